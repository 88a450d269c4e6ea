#pragma once
// A temporary installation for the tray monitor's tests: its own system
// root, an install directory ("Parcel Ox/", with a blank) with the main
// ini, the programs a test copies in (the recording stand-ins record their
// starts in "<root>/<name>.log"), a dispatcher stand-in to hold
// "sorbek.lck", and readers of "AutoFtp.log" and of the order in which
// files appear.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/common/context.h"
#include "desktop/common/gui_test_support.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace px::traytest {

namespace fs = std::filesystem;

using px::test::file_lines;
using px::test::is_held;
using px::test::wait_for;

// The texts of "AutoFtp.log" lines without their "dd-mmm-yyyy hh:mm:ss "
// stamp.
inline std::vector<std::string> LogTexts(const std::string& path) {
  std::vector<std::string> texts;
  for (const std::string& line : file_lines(path)) texts.push_back(line.size() > 21 ? line.substr(21) : "?" + line);
  return texts;
}

// The names of the files created in a directory, in the order they came.
class CreationOrder {
 public:
  explicit CreationOrder(const std::string& dir) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
  }
  ~CreationOrder() {
    if (fd_ >= 0) ::close(fd_);
  }
  CreationOrder(const CreationOrder&) = delete;
  CreationOrder& operator=(const CreationOrder&) = delete;

  // Every name created since the last call (names matching `only` when it
  // is given: a suffix).
  std::vector<std::string> take(const std::string& only = "") {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0) {
          const std::string name = e->name;
          if (only.empty() ||
              (name.size() >= only.size() && name.compare(name.size() - only.size(), only.size(), only) == 0)) {
            names_.push_back(name);
          }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    std::vector<std::string> out;
    out.swap(names_);
    return out;
  }

 private:
  int fd_ = -1;
  std::vector<std::string> names_;
};

class Installation {
 public:
  explicit Installation(const std::string& tag = "tray") : dir_(tag) { inst_ = dir_.mkdir("Parcel Ox") + "/"; }
  ~Installation() { stopDispatcher(); }

  const px::test::TempRoot& root() const { return dir_; }
  // The install directory, with "/".
  const std::string& dir() const { return inst_; }
  std::string path(const std::string& name) const { return inst_ + name; }
  std::string sys(const std::string& name) const { return dir_.sub("sys/" + name); }

  bool writeIni(const std::string& text) const { return px::test::write_file(inst_ + "Parcelox.ini", text); }
  bool write(const std::string& name, const std::string& text) const {
    fs::create_directories(fs::path(inst_ + name).parent_path());
    return px::test::write_file(inst_ + name, text);
  }

  // Copies the program `program` of the build under the name `as`.
  void install(const std::string& program, const std::string& as = "") const {
    const fs::path from = fs::path(PX_BIN_DIR) / program;
    const fs::path to = inst_ + (as.empty() ? program : as);
    std::error_code ec;
    fs::remove(to, ec);
    fs::create_hard_link(from, to, ec);  // the program sees the link's name as its own
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }
  // A recording stand-in that records under `name` ("download", "quenby" ...).
  void installRecorder(const std::string& name) const { install("pendrow", name); }
  // What the recording stand-in `name` recorded, one line per start.
  std::vector<std::string> records(const std::string& name) const { return file_lines(sys(name + ".log")); }

  px::DesktopContext context() const {
    px::DesktopContext ctx;
    ctx.program = QStringLiteral("lanter");
    ctx.appDir = QString::fromStdString(inst_);
    ctx.languageFile = ctx.appDir + QStringLiteral("lanter.lan");
    return ctx;
  }

  // A dispatcher that holds "sorbek.lck" until stopDispatcher().
  bool startDispatcher() {
    if (!fs::exists(inst_ + "sorbek")) install("sorbek");
    px::StartOptions o;
    o.working_dir = inst_;
    dispatcher_ = px::Process::start({inst_ + "sorbek"}, o);
    return dispatcher_ && wait_for([&] { return is_held(inst_ + "sorbek.lck"); });
  }
  // Kills it: the lock stays behind, stale.
  void killDispatcher() {
    if (!dispatcher_) return;
    dispatcher_.terminate(9);
    dispatcher_.wait(20000);
    dispatcher_ = px::Process();
  }
  void stopDispatcher() {
    if (!dispatcher_) return;
    px::test::write_file(inst_ + "SORBEK.SEM", "");
    if (dispatcher_.wait(20000) == px::WaitResult::Timeout) dispatcher_.terminate(9);
    dispatcher_ = px::Process();
    fs::remove(inst_ + "SORBEK.SEM");
  }

  std::vector<std::string> autoFtp(const std::string& logDir = "") const {
    return LogTexts((logDir.empty() ? inst_ : logDir) + "AutoFtp.log");
  }

 private:
  px::test::TempRoot dir_;
  std::string inst_;
  px::Process dispatcher_;
};

}  // namespace px::traytest
