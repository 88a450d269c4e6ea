// A scriptable stand-in for the anti-virus engine, with the same five calls,
// for tests of hangs and failures. It reads the control file named by the
// environment variable PARCELOX_FAKE_ENGINE at every call; lines "key=value":
//   init=N       answer of Initialize (default 0)
//   uninit=N     answer of Uninitialize (default 0)
//   scan_fail=N  answer of every scan (negative: the call fails)
//   hang_ms=N    every scan sleeps N ms first ...
//   hang_if=S    ... only when the path contains S
//   hang_while=P ... ending sooner once the file P is gone (so a test holds
//                a scan for as long as it needs to look, hang_ms its limit)
//   result=N     result code of a scan (default 0, clean)
//   virus=NAME   virus name reported with a result of 1, 2 or 3
//   virus_if=S   result 1 with NAME (default "Fake.Virus") when the file holds S
//   reload=N     answer of ReloadDatabases;  setdb=N  answer of SetDatabaseFolder
//   log=PATH     every call appends one line ("init", "scan <path>", ...)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "abi/kavssdi.h"
#include "platform/test_seams.h"

#define KAV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::map<std::string, std::string> Control() {
  std::map<std::string, std::string> m;
  const char* path = px::seam::Value(px::seam::kFakeEngine);
  if (!path) return m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

std::int32_t Num(const std::map<std::string, std::string>& c, const char* key, std::int32_t def) {
  auto it = c.find(key);
  if (it == c.end() || it->second.empty()) return def;
  return static_cast<std::int32_t>(std::strtoll(it->second.c_str(), nullptr, 0));
}

std::string Text(const std::map<std::string, std::string>& c, const char* key, const std::string& def = "") {
  auto it = c.find(key);
  return it == c.end() ? def : it->second;
}

void Log(const std::map<std::string, std::string>& c, const std::string& what) {
  std::string path = Text(c, "log");
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  if (fd < 0) return;
  std::string line = what + "\n";
  ssize_t w = ::write(fd, line.data(), line.size());
  (void)w;
  ::close(fd);
}

}  // namespace

KAV_EXPORT std::int32_t kavssdif05(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  auto c = Control();
  Log(c, "init");
  return Num(c, "init", 0);
}

KAV_EXPORT std::int32_t kavssdif06() {
  auto c = Control();
  Log(c, "uninit");
  return Num(c, "uninit", 0);
}

KAV_EXPORT std::int32_t kavssdif12(const char* path, const char*, const std::int32_t*, std::int32_t, KavScanRecord* rec,
                                   std::int32_t) {
  auto c = Control();
  std::string p = path ? path : "";
  Log(c, "scan " + p);
  std::int32_t hang = Num(c, "hang_ms", 0);
  std::string hang_if = Text(c, "hang_if");
  if (hang > 0 && (hang_if.empty() || p.find(hang_if) != std::string::npos)) {
    const std::string hang_while = Text(c, "hang_while");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hang);
    if (hang_while.empty()) {
      std::this_thread::sleep_until(until);
    } else {
      while (std::chrono::steady_clock::now() < until && ::access(hang_while.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Log(c, "woke " + p);
  }
  std::int32_t fail = Num(c, "scan_fail", 0);
  if (fail < 0) return fail;
  if (!rec) return static_cast<std::int32_t>(0x80070057u);
  std::memset(rec, 0, sizeof *rec);
  rec->code = Num(c, "result", 0);
  std::string name = Text(c, "virus", "Fake.Virus");
  std::string marker = Text(c, "virus_if");
  if (!marker.empty()) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().find(marker) != std::string::npos) rec->code = 1;
  }
  if (rec->code >= 1 && rec->code <= 3) std::strncpy(rec->virus_name, name.c_str(), sizeof rec->virus_name - 1);
  return 0;
}

KAV_EXPORT std::int32_t kavssdif18(const char* folder) {
  auto c = Control();
  Log(c, std::string("setdb ") + (folder ? folder : ""));
  return Num(c, "setdb", 0);
}

KAV_EXPORT std::int32_t kavssdif26() {
  auto c = Control();
  Log(c, "reload");
  return Num(c, "reload", 0);
}
