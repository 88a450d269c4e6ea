#pragma once
// A console installation for the Advanced Options tests: its own system
// root (registry store, Windows directory with the registry editor), the
// console's directory with smtp.ini and Parcelox.ini, and a "brinmore" that
// only notes each start.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "desktop/common/context.h"
#include "desktop/common/gui_test_support.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px::advopt::test {

class ConsoleInstall {
 public:
  explicit ConsoleInstall(const std::string& tag) : root_(tag) {
    px::test::app();
    dir_ = root_.mkdir("console") + "/";
    std::filesystem::create_directories(windows_dir());
    std::filesystem::copy_file(std::string(PX_BIN_DIR) + "/regedit", windows_dir() + "/regedit",
                               std::filesystem::copy_options::overwrite_existing);
    ctx.program = QStringLiteral("quarvel");
    ctx.appDir = QString::fromStdString(dir_);
    write("smtp.ini", "[Config]\r\nThisDomain=example.com\r\n[SMTP]\r\nPort=25\r\n");
    write("Parcelox.ini", "[General]\r\nPrimaryDomain=example.com\r\n");
    // The converter stand-in: notes each start.
    write("brinmore", "#!/bin/sh\necho run >> \"" + dir_ + "brinmore.runs\"\n");
    ::chmod((dir_ + "brinmore").c_str(), 0755);
  }

  void write(const std::string& name, const std::string& text) const { px::test::write_file(dir_ + name, text); }
  std::string read(const std::string& name) const { return px::test::read_file(dir_ + name); }
  std::string dir() const { return dir_; }
  std::string root() const { return root_.str(); }
  std::string windows() const { return windows_dir(); }
  // How often the converter was started (it runs in the background).
  int converterRuns() const {
    const std::string runs = read("brinmore.runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
  bool waitForConverterRuns(int n) const {
    return px::test::spinUntil([&] { return converterRuns() >= n; }, 20000);
  }

  DesktopContext ctx;

 private:
  px::test::TempRoot root_;
  std::string dir_;
};

}  // namespace px::advopt::test
