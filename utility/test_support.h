#pragma once
// Test helpers of the utility library: a fresh system root and work
// directory per test.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sysroot.h"

namespace px_test {

// A fresh directory under the temp dir, removed again at the end. The system
// root lives in "<dir>/root", the test's files in "<dir>/work".
class TempRoot {
 public:
  TempRoot() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("pxutil-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "root");
    std::filesystem::create_directories(dir_ / "work");
    px::set_sysroot((dir_ / "root").string());
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  std::string work() const { return (dir_ / "work").string(); }
  std::string path(const std::string& rel) const { return (dir_ / "work" / rel).string(); }

 private:
  std::filesystem::path dir_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace px_test
