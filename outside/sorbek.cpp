// sorbek: the mail dispatcher, as much of it as the system relies on.
//
//   sorbek [directory]
//
// directory defaults to the program's own directory. While it runs it keeps
// "sorbek.lck" there open, shared with nobody (held), and runs the engine
// named by Sorbek.ini [Parcelox] Program in polling mode ("/M:1"), starting
// it again whenever it ends (but not while "EXITSCAN.SEM" waits for it). "SORBEK.SEM" in the directory ends it: it
// stops restarting, lets the running engine finish (the stop request also
// leaves "EXITSCAN.SEM" for it), deletes "SORBEK.SEM" and its lock, and
// exits 0. SIGTERM or SIGINT (the service manager's stop) is a stop
// request as well: the dispatcher leaves "EXITSCAN.SEM" for the running
// engine itself and ends the same way. Exits 1 when the lock is held by
// another dispatcher.
//
// Sorbek.ini is read afresh before each start. Only a program of the
// directory is started: a bare name or a relative path is taken in the
// directory, and the file's real path (symbolic links and ".." resolved)
// must lie directly in the directory's real path. When nothing can be
// started (Sorbek.ini missing or unreadable, no Program, a program
// elsewhere, one that is missing or not executable) the dispatcher says
// why on standard error, once for each new reason, keeps its lock and looks
// again every second.
//
// An engine that fails (a status other than 0, or a signal) within
// kQuickFailureMs of its start is started again only after a pause: that
// long at first, doubled at each further quick failure up to a minute.
// Standard error says each new pause, and that the pauses are over once
// the engine ends otherwise (well, or after running longer).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace {

constexpr std::uint32_t kPollMs = 100;
constexpr std::uint32_t kEngineGraceMs = 30000;
constexpr std::uint32_t kLookAgainMs = 1000;     // while nothing can be started
constexpr std::uint32_t kQuickFailureMs = 2000;  // a failure this soon after the start pauses the restarts
constexpr std::uint32_t kLongestPauseMs = 60000;
constexpr std::uint32_t kLockLookMs = 1000;  // how long a lock found shared is tried again

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void Say(const std::string& text) { std::fprintf(stderr, "sorbek: %s\n", text.c_str()); }

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  return out;
}

// The engine Sorbek.ini names, as the real path to start; nullopt with the
// reason in `why` when there is none to start.
std::optional<std::string> EngineToStart(const std::string& dir, const std::string& real_dir, std::string* why) {
  const std::string ini = px::profile_path(px::join_path(dir, "Sorbek.ini"));
  const int fd = px::open_to_read(ini);  // a FIFO in its place is refused, not waited on
  if (fd < 0) {
    const std::uint32_t error = px::last_error();
    *why = "nothing runs: " + ini + " " +
           (error == px::ERROR_FILE_NOT_FOUND ? "is missing" : "cannot be read: " + px::read_failure(ini, error));
    return std::nullopt;
  }
  ::close(fd);
  const std::string program = px::profile_get_string(ini, "Parcelox", "Program");
  if (program.empty()) {
    *why = "nothing runs: " + ini + " names no program ([Parcelox] Program)";
    return std::nullopt;
  }
  const std::string given = program[0] == '/' ? program : px::join_path(dir, program);
  const std::string found = px::find_program(dir, given);
  const std::string real = found.empty() ? "" : RealPath(found);
  if (real.empty()) {
    *why = "nothing runs: the program " + program + " of " + ini + " is missing";
    return std::nullopt;
  }
  if (px::dir_name(real) != real_dir) {
    *why = "nothing runs: the program " + program + " of " + ini + " is " + real + ", not a program of " + real_dir +
           "; only the programs of the install directory are started";
    return std::nullopt;
  }
  if (::access(real.c_str(), X_OK) != 0) {
    *why = "nothing runs: the program " + real + " cannot be run: " + std::strerror(errno);
    return std::nullopt;
  }
  return real;
}

// The pauses between the starts of an engine that keeps failing at once.
class Restarts {
 public:
  // The engine `program`, started at `started_ms`, ended with `code` at
  // `now_ms`.
  void Ended(const std::string& program, std::uint32_t code, std::uint64_t started_ms, std::uint64_t now_ms) {
    const std::uint64_t ran = now_ms - started_ms;
    if (code != 0 && ran < kQuickFailureMs) {
      const std::uint32_t pause = pause_ms_ == 0 ? kQuickFailureMs : std::min(pause_ms_ * 2, kLongestPauseMs);
      if (pause != pause_ms_) {
        char text[160];
        std::snprintf(text, sizeof text, " ended with status %u %.1f s after its start; starting it again in %u s",
                      static_cast<unsigned>(code), static_cast<double>(ran) / 1000.0, pause / 1000);
        Say(program + text);
      }
      pause_ms_ = pause;
      next_ms_ = now_ms + pause;
    } else {
      if (pause_ms_ != 0) {
        char text[160];
        std::snprintf(text, sizeof text, " ended with status %u after %.1f s; no more pauses before its starts",
                      static_cast<unsigned>(code), static_cast<double>(ran) / 1000.0);
        Say(program + text);
      }
      pause_ms_ = 0;
      next_ms_ = now_ms;
    }
  }
  bool Due(std::uint64_t now_ms) const { return now_ms >= next_ms_; }
  void WaitUntil(std::uint64_t ms) { next_ms_ = ms; }

 private:
  std::uint32_t pause_ms_ = 0;
  std::uint64_t next_ms_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? std::string(argv[1]) : px::module_dir();
  const std::string lock_path = px::join_path(dir, "sorbek.lck");
  const std::string stop_path = px::join_path(dir, "SORBEK.SEM");
  const std::string exitscan_path = px::join_path(dir, "EXITSCAN.SEM");

  // The tray and the tools look whether the lock is held by opening it for
  // a moment: a dispatcher starting just then finds it shared and tries
  // again for a while. Another dispatcher holds it for as long as it runs.
  px::File lock;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockLookMs);;) {
    lock = px::File::open(lock_path, px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                          px::Disposition::OpenAlways);
    if (lock || px::last_error() != px::ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= until) break;
    px::sleep_ms(10);
  }
  if (!lock) {
    std::fprintf(stderr, "sorbek: %s is held by another dispatcher\n", lock_path.c_str());
    return 1;
  }
  const std::string real_dir = RealPath(dir);

  px::StartOptions options;
  options.working_dir = dir;

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  px::Process engine;
  std::string engine_path;
  std::uint64_t started_ms = 0;
  Restarts restarts;
  std::string said;  // the reason last given for running nothing
  while (!g_stop && !px::file_exists(stop_path)) {
    std::uint32_t code = 0;
    if (engine && engine.exit_code(&code) && code != px::STILL_ACTIVE) {
      restarts.Ended(engine_path, code, started_ms, NowMs());
      engine = px::Process();
    }
    // An engine started now would take the stop request that is meant for
    // the one that just ended.
    if (!engine && restarts.Due(NowMs()) && !px::file_exists(exitscan_path)) {
      std::string why;
      const std::optional<std::string> program = EngineToStart(dir, real_dir, &why);
      if (program) {
        engine = px::Process::start({*program, "/M:1"}, options);
        if (!engine) {
          why = "nothing runs: " + *program + " cannot be started (error " + std::to_string(px::last_error()) + ")";
        }
      }
      if (engine) {
        if (*program != engine_path || !said.empty()) Say("running " + *program);
        engine_path = *program;
        started_ms = NowMs();
        said.clear();
      } else {
        if (why != said) Say(why);
        said = why;
        restarts.WaitUntil(NowMs() + kLookAgainMs);
      }
    }
    px::sleep_ms(kPollMs);
  }

  if (g_stop && engine && !px::file_exists(exitscan_path) && !px::write_file(exitscan_path, "")) {
    std::fprintf(stderr, "sorbek: cannot create %s; the engine is stopped after %u ms\n", exitscan_path.c_str(),
                 static_cast<unsigned>(kEngineGraceMs));
  }
  if (engine && engine.wait(kEngineGraceMs) == px::WaitResult::Timeout) {
    engine.terminate(1);
    engine.wait(px::kInfinite);
  }
  px::delete_file(stop_path);
  lock.close();
  px::delete_file(lock_path);
  return 0;
}
