#pragma once
// Test fixture shared by the platform's file and process tests: a fresh
// temporary directory per test, also holding the test's system root.
#include <gtest/gtest.h>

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

}  // namespace px::test
