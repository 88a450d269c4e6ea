#pragma once
// Test helpers of the utility library: a fresh system root and work
// directory per test.
#include <filesystem>
#include <string>

#include "platform/testsupport.h"

namespace px_test {

// A fresh directory under the temp dir, removed again at the end. The system
// root lives in "<dir>/root", the test's files in "<dir>/work".
class TempRoot {
 public:
  TempRoot() : dir_("util") {
    dir_.mkdir("work");
    dir_.make_sysroot("root");
  }

  std::string work() const { return dir_.sub("work"); }
  std::string path(const std::string& rel) const { return (dir_.path() / "work" / rel).string(); }

 private:
  px::test::TempDir dir_;
};

using px::test::read_file;
using px::test::write_file;

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace px_test
