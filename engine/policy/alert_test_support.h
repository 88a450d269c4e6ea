#pragma once
// Records the desktop alerts of a test: puts a recording stand-in into the
// install directory as the alert program "msg" (it appends its arguments to
// "<system root>/msg.log") and reads back what it wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px::engine {

class AlertRecorder {
 public:
  explicit AlertRecorder(const std::string& install_dir) {
    // A link of its own, so that it records under the name it runs as.
    EXPECT_TRUE(px::test::install_program(PX_BIN_DIR, "pendrow", install_dir, "msg"));
  }

  // Alert programs are started, not waited for: waits until none started by
  // this process runs any more, then returns the lines written since the
  // last call.
  std::vector<std::string> NewAlerts() {
    for (int i = 0; i < 3000 && AlertProgramsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(AlertProgramsRunning());
    std::vector<std::string> lines;
    std::ifstream in(px::sysroot_path("msg.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(seen_, lines.size())), lines.end());
    seen_ = lines.size();
    return fresh;
  }

 private:
  static bool AlertProgramsRunning() {
    const std::string me = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      if (!std::getline(in, stat) || stat.find("(msg)") == std::string::npos) continue;
      // pid (comm) state ppid ...
      std::istringstream rest(stat.substr(stat.rfind(')') + 1));
      std::string state, ppid;
      rest >> state >> ppid;
      if (ppid == me && state != "Z") return true;
    }
    return false;
  }

  std::size_t seen_ = 0;
};

}  // namespace px::engine
