#pragma once
// Test helpers shared by the platform's file and process tests: a fresh
// temporary directory per test (also the test's system root) and plain
// whole-file reads and writes that bypass the code under test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sysroot.h"

namespace px::testutil {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put(const std::filesystem::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// "<tmp>/<tag><pid>_<test name>", emptied before and removed after each
// test; "<root>/sys" is the system root.
class TempDirTest : public ::testing::Test {
 protected:
  explicit TempDirTest(const char* tag) : tag_(tag) {}
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            (tag_ + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "sys");
    set_sysroot((root_ / "sys").string());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  std::string p(const std::string& rel) const { return (root_ / rel).string(); }

  std::filesystem::path root_;

 private:
  std::string tag_;
};

}  // namespace px::testutil
