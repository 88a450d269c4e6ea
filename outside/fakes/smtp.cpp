// smtp: stands in for the SMTP server that calderby starts. Each start
// appends one line to "smtp-start.log" beside the program and ends (exit
// 0; 1 when the line cannot be written). The line's fields are separated
// by TAB (backslash, TAB, CR and LF inside a field written as \\, \t, \r
// and \n): the local time "YYYY-MM-DD HH:MM:SS", the working directory,
// the number of arguments, each argument, then every PARCELOX_*
// environment variable as NAME=value.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "outside/recording.h"
#include "platform/group_files.h"

extern char** environ;

int main(int argc, char** argv) {
  std::string line;
  bool first = true;
  auto field = [&line, &first](std::string_view text) {
    if (!first) line += '\t';
    first = false;
    px::outside::append_escaped(line, text);
  };
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  field(stamp);
  char cwd[PATH_MAX] = "";
  field(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
  field(std::to_string(argc - 1));
  for (int i = 1; i < argc; ++i) field(argv[i]);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "PARCELOX_", 9) == 0) field(*e);
  }
  line += '\n';
  const std::string log = px::module_dir() + "/smtp-start.log";
  const int fd = px::open_group_file(log, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return 1;
  const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  return written == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
