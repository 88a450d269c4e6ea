#pragma once
// Test fixture shared by the platform's file and process tests: a fresh
// temporary directory per test, also holding the test's system root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/testsupport.h"

namespace px::test {

// A fresh directory "<tmp>/px-<tag>-<pid>-<n>-<test name>" per test, removed
// after it; "<root>/sys" is the system root.
class TempDirTest : public ::testing::Test {
 protected:
  explicit TempDirTest(const char* tag) : tag_(tag) {}
  void SetUp() override {
    dir_.emplace(tag_);
    dir_->make_sysroot("sys");
    root_ = dir_->path();
  }
  void TearDown() override { dir_.reset(); }
  std::string p(const std::string& rel) const { return (root_ / rel).string(); }

  std::filesystem::path root_;

 private:
  std::string tag_;
  std::optional<px::test::TempDir> dir_;
};

// The record the attribute store of the system root `sysroot` keeps (or
// would keep) for the file `path`: named by the file's identity; "" when
// `path` cannot be looked at.
inline std::string attribute_record_of(const std::string& path, const std::string& sysroot) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  char name[64];
  std::snprintf(name, sizeof name, "/attrib/%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return sysroot + name;
}

}  // namespace px::test
