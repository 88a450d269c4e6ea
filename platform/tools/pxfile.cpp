// pxfile: file and process chores from the command line, for tests and
// administrators. The exit status is the Win32 error code of the operation
// (0 = done), so scripts can tell a held file (32) from a missing one (2).
//
//   pxfile hold PATH ACCESS SHARE   open and keep open until stdin closes;
//                                   prints "held" once open
//   pxfile open PATH ACCESS SHARE   open and close again
//   pxfile delete PATH
//   pxfile move FROM TO [replace]
//   pxfile attrib PATH              prints the attributes in hex
//   pxfile list PATTERN             one matching name per line
//   pxfile exit N                   ends with status N
//   pxfile sleep MS
//   pxfile pwd                      prints the current directory
//   pxfile args ARG...              prints each argument on its own line
//   pxfile fds                      prints descriptors other than 0, 1, 2
//   pxfile start PROGRAM ARG...     starts PROGRAM as the programs do, waits
//                                   for it and ends with its exit code
//
// ACCESS is a combination of "r" and "w" ("-" for none); SHARE of "r", "w"
// and "d" ("-" for none).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

std::uint32_t parse_access(const char* s) {
  std::uint32_t a = 0;
  for (; *s; ++s) {
    if (*s == 'r') a |= px::GENERIC_READ;
    if (*s == 'w') a |= px::GENERIC_WRITE;
  }
  return a;
}

std::uint32_t parse_share(const char* s) {
  std::uint32_t a = 0;
  for (; *s; ++s) {
    if (*s == 'r') a |= px::FILE_SHARE_READ;
    if (*s == 'w') a |= px::FILE_SHARE_WRITE;
    if (*s == 'd') a |= px::FILE_SHARE_DELETE;
  }
  return a;
}

int result(bool ok) { return ok ? 0 : static_cast<int>(px::last_error() & 0xFF); }

int usage() {
  std::fprintf(stderr,
               "usage: pxfile hold|open PATH ACCESS SHARE | delete PATH | move FROM TO [replace] |\n"
               "       attrib PATH | list PATTERN | exit N | sleep MS | pwd | args ... | fds\n");
  return 87;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if ((cmd == "hold" || cmd == "open") && argc == 5) {
    px::File f = px::File::open(argv[2], parse_access(argv[3]), parse_share(argv[4]), px::Disposition::OpenAlways);
    if (!f) return result(false);
    if (cmd == "hold") {
      std::printf("held\n");
      std::fflush(stdout);
      char buf[64];
      while (::read(0, buf, sizeof buf) > 0) {
      }
    }
    return 0;
  }
  if (cmd == "delete" && argc == 3) return result(px::delete_file(argv[2]));
  if (cmd == "move" && (argc == 4 || argc == 5)) {
    std::uint32_t flags = px::MOVEFILE_COPY_ALLOWED;
    if (argc == 5 && std::strcmp(argv[4], "replace") == 0) flags |= px::MOVEFILE_REPLACE_EXISTING;
    return result(px::move_file_ex(argv[2], argv[3], flags));
  }
  if (cmd == "attrib" && argc == 3) {
    std::uint32_t a = px::get_file_attributes(argv[2]);
    if (a == px::INVALID_FILE_ATTRIBUTES) return result(false);
    std::printf("%X\n", a);
    return 0;
  }
  if (cmd == "list" && argc == 3) {
    auto entries = px::list_directory(argv[2]);
    for (const auto& e : entries) std::printf("%s\n", e.name.c_str());
    return result(!entries.empty());
  }
  if (cmd == "exit" && argc == 3) return std::atoi(argv[2]);
  if (cmd == "sleep" && argc == 3) {
    ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
    return 0;
  }
  if (cmd == "pwd") {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return 5;
    std::printf("%s\n", buf);
    return 0;
  }
  if (cmd == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (cmd == "start" && argc >= 3) {
    px::Process p = px::Process::start(std::vector<std::string>(argv + 2, argv + argc));
    if (!p) return static_cast<int>(px::last_error());
    std::uint32_t code = 0;
    if (p.wait() != px::WaitResult::Signaled || !p.exit_code(&code)) return static_cast<int>(px::last_error());
    return static_cast<int>(code);
  }
  if (cmd == "fds") {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return 5;
    int self = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != self) std::printf("%d\n", fd);
    }
    ::closedir(d);
    return 0;
  }
  return usage();
}
