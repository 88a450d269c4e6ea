#pragma once
// What the recording stand-ins share: each run appends one line to
// "<system root>/<name>.log" holding its arguments (argv[1] on), separated
// by one TAB, with backslash, line feed, carriage return and TAB written as
// \\, \n, \r and \t so the line stays one line. The line goes out in a
// single write, so runs of several programs never interleave.
//
// A stand-in that records under the name it runs as (record_own_run) can
// be copied into a test installation under the name of any program whose
// starts a test checks ("download", "quenby", ...).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/process.h"
#include "platform/sysroot.h"

namespace px::outside {

inline void append_escaped(std::string& out, std::string_view arg) {
  for (char c : arg) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
}

// Appends the line of this run to "<system root>/<name>.log"; false when
// the log cannot be written.
inline bool record_run(std::string_view name, int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    append_escaped(line, argv[i]);
  }
  line += '\n';
  const std::string log = px::sysroot_path(std::string(name) + ".log");
  int fd = px::open_group_file(log, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  return written == static_cast<ssize_t>(line.size());
}

// The running program's file name in lower case, without an extension.
inline std::string own_name() {
  std::string name = px::base_name(px::module_path());
  if (const auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

inline bool record_own_run(int argc, char** argv) { return record_run(own_name(), argc, argv); }

}  // namespace px::outside
