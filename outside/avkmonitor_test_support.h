#pragma once
// The on-access monitor avkmonitor as a real process for tests: started
// from the build's bin directory, ready once it printed "ready", stopped
// with SIGTERM (and ended with the test process should that die first).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scanservice/client/scan_fixture.h"

namespace px::test {

// The test database of the monitor: EICAR and the test marker.
inline void WriteMonitorDatabase(const std::string& folder) { MakeDatabaseFolder(folder, "good"); }

// Waits until `done` holds, for at most `limit_ms`; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, int limit_ms = 30000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class AvkMonitor {
 public:
  // Runs avkmonitor with `args`; its standard error goes to `err_path`.
  AvkMonitor(const std::vector<std::string>& args, const std::string& err_path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{std::string(PX_BIN_DIR) + "/avkmonitor"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(out[1], 1);
      if (err >= 0) ::dup2(err, 2);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ready_ = line.rfind("ready", 0) == 0;
    on_access_ = line == "ready on-access";
  }
  ~AvkMonitor() { Stop(); }
  AvkMonitor(const AvkMonitor&) = delete;
  AvkMonitor& operator=(const AvkMonitor&) = delete;

  bool ready() const { return ready_; }
  // Opens in the watched folders wait for the monitor's verdict (otherwise
  // it only looks at files written or moved in).
  bool on_access() const { return on_access_; }

  // Ends the monitor; its exit code (-1 when it was not running).
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int st = 0;
    const pid_t got = ::waitpid(pid_, &st, 0);
    pid_ = -1;
    if (got < 0) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  bool on_access_ = false;
};

}  // namespace px::test
