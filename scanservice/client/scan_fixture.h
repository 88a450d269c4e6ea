#pragma once
// Test fixture of the scanning service: a system root and an install
// directory of their own, a tiny ClamAV database, the scan server started as
// a real process, and brannock.so loaded the way the engine loads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/library.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "scanservice/client/brannock_entries.h"

extern char** environ;

namespace px::test {

namespace fs = std::filesystem;

inline const std::string kMarker = "PARCELOX-OWN-TEST-MARKER-4711";
// A line of a signature file that does not load (and with it no database).
inline const std::string kBrokenSignature = "Broken.Signature:0:*:zz\n";
// The ways a database folder is found unusable: missing, empty, holding only
// other files, holding a signature file that does not load.
inline constexpr const char* kUnusableDatabases[] = {"missing", "empty", "other files", "corrupt"};

// Lays out the database folder `folder` as `how` says: "good" (the test
// signatures: EICAR and the marker) or one of kUnusableDatabases.
inline void MakeDatabaseFolder(const std::string& folder, std::string_view how) {
  fs::remove_all(folder);
  if (how == "missing") return;
  fs::create_directories(folder);
  if (how == "good") {
    px::test::write_ndb(folder + "/parcelox-test.ndb",
                        {{px::test::kEicarName, kEicar}, {"Parcelox.Test.Marker", kMarker}});
  } else if (how == "other files") {
    px::test::write_file(folder + "/readme.txt", "not a database\n");
    px::test::write_file(folder + "/AVP.SET", "parcelox-test.ndb\r\n");
  } else if (how == "corrupt") {
    px::test::write_ndb(folder + "/parcelox-test.ndb");
    px::test::write_file(folder + "/broken.ndb", kBrokenSignature);
  }
}

using Brannock = BrannockEntries;

// A process that takes the named mutex `name` (pxnamed) and is then stopped
// while it holds it, as a client frozen in the middle of its work; killed
// when this goes.
class StoppedMutexHolder {
 public:
  explicit StoppedMutexHolder(const std::string& name) : name_of_mutex_(name) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    px::StartOptions options;
    options.stdout_fd = fds[1];
    process_ = px::Process::start({std::string(PX_BIN_DIR) + "/pxnamed", "wait", name, "--hold", "inf"}, options);
    ::close(fds[1]);
    std::string said;
    char c = 0;
    while (said.find('\n') == std::string::npos && ::read(fds[0], &c, 1) == 1) said += c;
    ::close(fds[0]);
    held_ = said.rfind("signaled", 0) == 0 || said.rfind("abandoned", 0) == 0;
    if (held_) ::kill(process_.pid(), SIGSTOP);
  }
  ~StoppedMutexHolder() {
    if (!process_) return;
    ::kill(process_.pid(), SIGKILL);
    process_.wait(20000);
  }
  StoppedMutexHolder(const StoppedMutexHolder&) = delete;
  StoppedMutexHolder& operator=(const StoppedMutexHolder&) = delete;

  // It took the mutex and is stopped.
  bool held() const { return held_; }
  // It still holds it (as the named objects' list says).
  bool still_holds() const {
    for (const auto& o : px::list_named_objects())
      if (o.name == name_of_mutex_ && o.state == "owned by " + std::to_string(process_.pid())) return true;
    return false;
  }

 private:
  std::string name_of_mutex_;
  px::Process process_;
  bool held_ = false;
};

class ScanServiceTest : public ::testing::Test {
 protected:
  // `engine`: "kavssdi.so" (libclamav) or "kavfake.so".
  void SetUpService(const std::string& engine = "kavssdi.so", const std::string& perform_local_scan = "1") {
    tmp_.emplace("svc");
    tmp_->make_sysroot("sys");
    root_ = tmp_->path();
    install_ = (root_ / "install").string();
    logs_ = (root_ / "logs").string();
    db_ = (root_ / "install" / "AVPLITE").string();
    fs::create_directories(install_);
    fs::create_directories(logs_);
    const std::string bin = PX_BIN_DIR;
    for (const char* lib : {"skelwith.so", "tresswell.so", "orrington.so", "brannock.so"})
      fs::create_symlink(bin + "/" + lib, install_ + "/" + lib);
    // The server loads the engine from its own directory.
    fs::copy_file(bin + "/dunmere", install_ + "/dunmere");
    fs::create_symlink(bin + "/" + engine, install_ + "/kavssdi.so");

    MakeDatabaseFolder(db_, "good");
    std::string ini = "[General]\r\nDebug=5\r\nReportDirectory=" + logs_ + "\r\n";
    if (perform_local_scan != "-") ini += "PerformLocalScan=" + perform_local_scan + "\r\n";
    write_file(install_ + "/parcelox.ini", ini);
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "InstallDirectory", install_));
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "1"));
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH", db_));
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Fernhaven\\Oxbarrow AntiVirus\\Plug-in\\Updates",
                                   "AppPath", install_));
    fake_ctl_ = (root_ / "fake.ctl").string();
    fake_log_ = (root_ / "fake.log").string();
    SetFake("");
    setenv("PARCELOX_FAKE_ENGINE", fake_ctl_.c_str(), 1);

    clean_ = (root_ / "clean.txt").string();
    eicar_ = (root_ / "eicar.com").string();
    marked_ = (root_ / "marked.bin").string();
    write_file(clean_, std::string(4096, 'a'));
    write_file(eicar_, kEicar);
    write_file(marked_, "some data " + kMarker + " more data");
  }

  void TearDown() override {
    if (brannock_.lib) {
      if (brannock_.uninit) brannock_.uninit();
      brannock_.lib.reset();
    }
    for (pid_t p : servers_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    if (tmp_ && HasFailure()) tmp_->keep();
    tmp_.reset();
  }

  // Makes the database folder unusable `how` (one of kUnusableDatabases).
  void MakeDatabaseUnusable(std::string_view how) { MakeDatabaseFolder(db_, how); }

  // The stand-in engine reads its control file at every call, in the server
  // too while the test goes on: the new one takes the old one's place whole,
  // never read half written (its calls would go unlogged).
  void SetFake(const std::string& lines) {
    const std::string next = fake_ctl_ + ".next";
    ASSERT_TRUE(write_file(next, lines + "\nlog=" + fake_log_ + "\n"));
    std::filesystem::rename(next, fake_ctl_);
  }

  // Starts the scan server and waits until it reports that it serves. With
  // `err_file` its standard error goes into that file and it runs in the
  // test's folder (a log whose folder it cannot tell lands there).
  pid_t StartServer(const std::vector<std::string>& env_extra = {}, bool wait_started = true,
                    const std::string& err_file = {}) {
    auto started = px::NamedEvent::create("SKELWITH_STARTED", true, false);
    started->reset();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& e : env_extra) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = install_ + "/dunmere";
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int err_fd = -1;
    if (!err_file.empty()) {
      err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      EXPECT_GE(err_fd, 0) << err_file;
      posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
      posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    }
    pid_t pid = -1;
    EXPECT_EQ(0, ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()));
    posix_spawn_file_actions_destroy(&actions);
    if (err_fd >= 0) ::close(err_fd);
    if (wait_started) {
      EXPECT_EQ(px::WaitResult::Signaled, started->wait(20000)) << "scan server did not start";
      servers_.push_back(pid);
    }
    return pid;
  }

  static int WaitExit(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // The same for a process that is to end by itself: one still running
  // after `ms` is killed and counts as -1.
  static int WaitExitWithin(pid_t pid, int ms = 20000) {
    int st = 0;
    for (int waited = 0; waited < ms; waited += 20) {
      const pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      if (r < 0) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  // Runs the scan server to its end (within `ms`, as above): its exit code
  // and what it wrote on standard error.
  std::pair<int, std::string> RunServerToEnd(int ms = 20000) {
    const std::string err = (root_ / "dunmere.err").string();
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::string path = install_ + "/dunmere";
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    const int code = spawned ? WaitExitWithin(pid, ms) : -1;
    return {code, read_file(err)};
  }
  void Forget(pid_t pid) { std::erase(servers_, pid); }

  void LoadBrannock() {
    ASSERT_TRUE(brannock_.load(install_)) << px::library_error_detail();
    ASSERT_TRUE(brannock_.complete());
  }
  std::int32_t Init() { return brannock_.init((install_ + "/AVPLITE").c_str()); }
  std::int32_t Scan(const std::string& path, std::string* name = nullptr) {
    char buf[260] = {};
    std::int32_t rc = brannock_.scan(path.c_str(), buf, nullptr);
    if (name) *name = buf;
    return rc;
  }

  // A scan of "held.txt" beside the clean file from another thread, held in
  // the engine (kavfake.so) until the file "hold" beside it goes, 60 s at
  // most: a slot busy for as long as a test needs one. Back once the engine
  // has the file.
  struct HeldScan {
    std::string hold;                  // its removal lets the scan end
    std::future<std::int32_t> answer;  // the scan's result
  };
  HeldScan HoldAScan() {
    const fs::path dir = fs::path(clean_).parent_path();
    const std::string held = (dir / "held.txt").string();
    HeldScan h{(dir / "hold").string(), {}};
    write_file(held, "held");
    write_file(h.hold, "");
    SetFake("hang_ms=60000\nhang_if=held\nhang_while=" + h.hold);
    h.answer = std::async(std::launch::async, [this, held] { return Scan(held); });
    EXPECT_TRUE(wait_for([&] { return read_file(fake_log_).find("scan " + held) != std::string::npos; }, 60000));
    return h;
  }

  std::string ComponentLog() { return read_file(logs_ + "/tbnXface.log"); }
  std::string IpcLog() { return read_file(logs_ + "/ipcLsrvr.log"); }

  std::optional<px::test::TempDir> tmp_;
  fs::path root_;
  std::string install_, logs_, db_, fake_ctl_, fake_log_;
  std::string clean_, eicar_, marked_;
  std::vector<pid_t> servers_;
  Brannock brannock_;
};

}  // namespace px::test
