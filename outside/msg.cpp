// msg: the desktop alert program the engine starts for its alert boxes.
//
//   msg "<LF>text" style [title tip picture]
//
// There is no desktop to show a box on: the alert is recorded instead. Each
// run appends one line to "<system root>/msg.log" holding its arguments
// (argv[1] on), separated by one TAB, with backslash, line feed, carriage
// return and TAB written as \\, \n, \r and \t so the line stays one line.
// The line is appended with a single write, so alerts of several engines
// never interleave. Exit status 0, or 1 when the log cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/sysroot.h"

namespace {

void append_escaped(std::string& out, const char* arg) {
  for (const char* p = arg; *p; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += *p;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    append_escaped(line, argv[i]);
  }
  line += '\n';
  const std::string log = px::sysroot_path("msg.log");
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  if (fd < 0) return 1;
  ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  return written == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
