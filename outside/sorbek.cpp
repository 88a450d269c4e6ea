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
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace {

constexpr std::uint32_t kPollMs = 100;
constexpr std::uint32_t kEngineGraceMs = 30000;

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? std::string(argv[1]) : px::module_dir();
  const std::string lock_path = px::join_path(dir, "sorbek.lck");
  const std::string stop_path = px::join_path(dir, "SORBEK.SEM");
  const std::string exitscan_path = px::join_path(dir, "EXITSCAN.SEM");

  px::File lock = px::File::open(lock_path, px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                                 px::Disposition::OpenAlways);
  if (!lock) {
    std::fprintf(stderr, "sorbek: %s is held by another dispatcher\n", lock_path.c_str());
    return 1;
  }

  std::string program = px::profile_get_string(px::join_path(dir, "Sorbek.ini"), "Parcelox", "Program");
  if (!program.empty() && program.find('/') == std::string::npos && program.find('\\') == std::string::npos) {
    program = px::join_path(dir, program);
  }
  px::StartOptions options;
  options.working_dir = dir;

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  px::Process engine;
  while (!g_stop && !px::file_exists(stop_path)) {
    if (!program.empty()) {
      std::uint32_t code = 0;
      const bool ended = !engine || (engine.exit_code(&code) && code != px::STILL_ACTIVE);
      // An engine started now would take the stop request that is meant for
      // the one that just ended.
      if (ended && !px::file_exists(exitscan_path)) {
        engine = px::Process::start({program, "/M:1"}, options);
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
