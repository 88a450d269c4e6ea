// ivrelmx: the outside file-rights guard of the product family, as far as
// the console drives it.
//
//   ivrelmx /H   registers the guard's service (HKLM
//                "SYSTEM\CurrentControlSet\Services\ivrelmx") and starts
//                the guard, which serves the device "\\.\IVRELMX" until it
//                is stopped (SIGTERM); its pid is in "<system root>/ivrelmx.pid"
//   ivrelmx /U   removes the service's key
//
// Every run appends its arguments to "<system root>/ivrelmx.log"
// (recording.h); every request the running guard answers appends a line
// "device", TAB and what it was told: "on", "off", or "lists" and the four
// lists it was handed (TAB-separated, the final "," of each dropped). The
// guard answers every request as done. Exit status 0, 1 on failure.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/recording.h"
#include "platform/fake_device.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\ivrelmx";
constexpr const char* kDevice = "\\\\.\\IVRELMX";
constexpr std::uint32_t kSetLists = 0x8300002C;
constexpr std::uint32_t kSwitch = 0x83000030;
constexpr std::size_t kSlotBytes = 2048;

std::atomic<bool> g_stop{false};

void on_term(int) { g_stop = true; }

// One slot's UTF-16 text up to its terminator, as UTF-8.
std::string slot_text(const std::string& block, std::size_t slot) {
  std::string_view units = std::string_view(block).substr(std::min(block.size(), slot * kSlotBytes), kSlotBytes);
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    if (units[i] == '\0' && units[i + 1] == '\0') {
      units = units.substr(0, i);
      break;
    }
  }
  std::string out = px::utf16le_to_utf8(units);
  if (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

void record_fields(const std::vector<std::string>& fields) {
  std::vector<char*> argv{const_cast<char*>("")};
  for (const std::string& f : fields) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  px::outside::record_run("ivrelmx", static_cast<int>(argv.size() - 1), argv.data());
}

void record_request(const px::test::FakeDevice::Request& r) {
  if (r.code == kSwitch && r.block.size() >= 4) {
    record_fields({"device", r.block[0] != 0 ? "on" : "off"});
  } else if (r.code == kSetLists) {
    std::vector<std::string> fields{"device", "lists"};
    for (std::size_t s = 0; s < 4; ++s) fields.push_back(slot_text(r.block, s));
    record_fields(fields);
  } else {
    record_fields({"device", "request", std::to_string(r.code)});
  }
}

// The guard: serves the device until SIGTERM. `ready` gets one byte once
// the device listens (or the pipe closes when it cannot).
int serve(int ready) {
  struct sigaction sa {};
  sa.sa_handler = on_term;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  px::test::FakeDevice device(kDevice);
  if (!device.ok()) return 1;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (!px::write_file(px::sysroot_path("ivrelmx.pid"), pid)) return 1;
  const char one = 1;
  if (::write(ready, &one, 1) != 1) return 1;
  ::close(ready);
  std::size_t seen = 0;
  while (!g_stop) {
    ::usleep(20000);
    const auto requests = device.requests();
    for (; seen < requests.size(); ++seen) record_request(requests[seen]);
  }
  const auto requests = device.requests();
  for (; seen < requests.size(); ++seen) record_request(requests[seen]);
  px::delete_file(px::sysroot_path("ivrelmx.pid"));
  return 0;
}

int start_guard() {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(pipefd[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::_exit(serve(pipefd[1]));
  }
  ::close(pipefd[1]);
  char byte = 0;
  const bool ready = ::read(pipefd[0], &byte, 1) == 1;
  ::close(pipefd[0]);
  return ready ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!px::outside::record_own_run(argc, argv)) return 1;
  const std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "/H" || arg == "/h") {
    if (!px::reg_create_key(px::HKEY_LOCAL_MACHINE, kServiceKey)) return 1;
    if (!px::reg_set_string(px::HKEY_LOCAL_MACHINE, kServiceKey, "ImagePath", px::module_path())) return 1;
    return start_guard();
  }
  if (arg == "/U" || arg == "/u") {
    return px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, kServiceKey) ? 0 : 1;
  }
  return 0;
}
