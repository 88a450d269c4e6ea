// brockle: the product family's program that stops a running program of
// the family before it is installed again or removed.
//
//   brockle NAME.EXE ...
//
// Each run appends its arguments to "<system root>/brockle.log"
// (recording.h). For each name it reads the pid the program left in
// "<system root>/<name>.pid" (name in lower case without its extension),
// checks that this process still runs the program of that name, sends it
// SIGTERM and waits up to ten seconds for it to end. Processes are only
// ever found by that pid, never by their name. Exit status 0; 1 when a
// program did not end in time.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "outside/recording.h"

namespace {

std::string stem(std::string name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (const auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The process runs and is not a zombie.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::string stat;
  if (!px::read_file("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// The pid's program file is `name` (checked so a reused pid is left alone).
bool runs(pid_t pid, const std::string& name) {
  std::string cmdline;
  if (!px::read_file("/proc/" + std::to_string(pid) + "/cmdline", &cmdline)) return false;
  return stem(cmdline.substr(0, cmdline.find('\0'))) == name;
}

}  // namespace

int main(int argc, char** argv) {
  (void)px::outside::record_own_run(argc, argv);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string name = stem(argv[i]);
    if (name.empty()) continue;
    std::string text;
    if (!px::read_file(px::sysroot_path(name + ".pid"), &text)) continue;
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    if (pid <= 1 || !alive(static_cast<pid_t>(pid)) || !runs(static_cast<pid_t>(pid), name)) continue;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    bool ended = false;
    for (int t = 0; t < 500 && !ended; ++t) {
      ended = !alive(static_cast<pid_t>(pid));
      if (!ended) ::usleep(20000);
    }
    if (!ended) status = 1;
  }
  return status;
}
