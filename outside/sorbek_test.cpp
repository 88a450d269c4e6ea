// The dispatcher as the service manager runs it: what it starts, what it
// refuses to start, and what it says on standard error when nothing runs
// or the engine keeps failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

class Dispatcher : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sorbek_ && sorbek_.wait(0) == px::WaitResult::Timeout) {
      ::kill(sorbek_.pid(), SIGTERM);
      if (sorbek_.wait(60000) == px::WaitResult::Timeout) sorbek_.terminate(1);
    }
    if (HasFailure()) std::cerr << "--- standard error\n" << err();
  }

  void Start() {
    px::StartOptions options;
    options.working_dir = dir_;
    const int fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    options.stderr_fd = fd;
    sorbek_ = px::Process::start({std::string(PX_BIN_DIR) + "/sorbek", dir_}, options);
    if (fd >= 0) ::close(fd);
    ASSERT_TRUE(sorbek_);
    ASSERT_TRUE(px::test::wait_for([&] { return px::test::is_held(dir_ + "/sorbek.lck"); }, 60000));
  }
  // Ends the dispatcher as the service manager does; its exit status.
  std::uint32_t Stop() {
    ::kill(sorbek_.pid(), SIGTERM);
    std::uint32_t code = 99;
    if (sorbek_.wait(60000) != px::WaitResult::Signaled || !sorbek_.exit_code(&code)) return 99;
    return code;
  }
  std::string err() const { return px::test::read_file(err_); }
  bool Said(const std::string& text) const {
    return px::test::wait_for([&] { return err().find(text) != std::string::npos; }, 60000);
  }
  std::size_t TimesSaid(const std::string& text) const {
    std::size_t n = 0;
    const std::string all = err();
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  // An executable shell script.
  static void Script(const std::string& path, const std::string& body) {
    ASSERT_TRUE(px::test::write_file(path, "#!/bin/sh\n" + body));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  // The engine of the directory: records each start ("engine.log"), then
  // polls until its stop file comes.
  void Engine() {
    Script(dir_ + "/engine", "echo \"$1\" >> " + log_ + "\nwhile [ ! -e " + dir_ +
                                 "/EXITSCAN.SEM ]; do sleep 0.02; done\nrm -f " + dir_ + "/EXITSCAN.SEM\n");
  }
  // Sorbek.ini naming `program`, renamed into place as the console writes it.
  void Names(const std::string& program) {
    ASSERT_TRUE(px::test::write_file(dir_ + "/.Sorbek.ini.new", "[Parcelox]\r\nProgram=" + program + "\r\n"));
    ASSERT_EQ(::rename((dir_ + "/.Sorbek.ini.new").c_str(), (dir_ + "/Sorbek.ini").c_str()), 0);
  }
  std::vector<std::string> Starts() const { return px::test::file_lines(log_); }

  px::test::TempRoot tmp_{"sorbek"};
  std::string dir_ = tmp_.mkdir("parcelox"), elsewhere_ = tmp_.mkdir("elsewhere");
  std::string err_ = tmp_.sub("stderr"), log_ = tmp_.sub("engine.log"), ran_ = tmp_.sub("ran-elsewhere");
  px::Process sorbek_;
};

// The tray and the tools look whether the lock is held by opening it for a
// moment: a dispatcher that starts just then still starts. A second
// dispatcher, while the first holds the lock, ends with 1 and says why.
TEST_F(Dispatcher, ALookAtTheLockAsItStartsStopsNothingAndASecondOneEnds) {
  Engine();
  Names("engine");
  {
    const px::File look = px::File::open(dir_ + "/sorbek.lck", px::GENERIC_READ,
                                         px::FILE_SHARE_READ | px::FILE_SHARE_WRITE, px::Disposition::OpenAlways);
    ASSERT_TRUE(look);
    sorbek_ = px::Process::start({std::string(PX_BIN_DIR) + "/sorbek", dir_}, {});
    ASSERT_TRUE(sorbek_);
    // Long enough for the dispatcher to find the lock shared, most of the
    // time: a look lasts far less.
    px::sleep_ms(200);
  }
  ASSERT_TRUE(px::test::wait_for([&] { return px::test::is_held(dir_ + "/sorbek.lck"); }, 60000));
  EXPECT_EQ(sorbek_.wait(0), px::WaitResult::Timeout);

  px::StartOptions options;
  const int fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  options.stderr_fd = fd;
  px::Process second = px::Process::start({std::string(PX_BIN_DIR) + "/sorbek", dir_}, options);
  if (fd >= 0) ::close(fd);
  ASSERT_TRUE(second);
  std::uint32_t code = 99;
  ASSERT_EQ(second.wait(60000), px::WaitResult::Signaled);
  ASSERT_TRUE(second.exit_code(&code));
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(Said("sorbek.lck is held by another dispatcher"));
  EXPECT_EQ(Stop(), 0u);
}

// What the dispatcher does not start, and the reason it gives; once the
// ini names the engine, that starts, and nothing of the refused ran.
TEST_F(Dispatcher, SaysWhyNothingRunsAndStartsOnlyAProgramOfItsDirectory) {
  struct Case {
    const char* name;
    std::function<void()> setup;  // Sorbek.ini and the files it names
    std::string said;
  };
  // The dispatcher speaks of real paths.
  const std::string real = fs::canonical(dir_).string(), ini = dir_ + "/Sorbek.ini";
  const std::string evil = fs::canonical(elsewhere_).string() + "/x.sh";
  const auto notOurs = [&](const std::string& program, const std::string& path) {
    return "the program " + program + " of " + ini + " is " + path + ", not a program of " + real +
           "; only the programs of the install directory are started";
  };
  const std::vector<Case> cases = {
      {"no Sorbek.ini", [] {}, ini + " is missing"},
      {"no Program", [&] { px::test::write_file(ini, "[Parcelox]\r\n"); }, ini + " names no program"},
      {"missing program", [&] { Names("nothere"); }, "the program nothere of " + ini + " is missing"},
      {"absolute path elsewhere", [&] { Names(evil); }, notOurs(evil, evil)},
      {"dot-dot escape", [&] { Names("../elsewhere/x.sh"); }, notOurs("../elsewhere/x.sh", evil)},
      {"symbolic link out",
       [&] {
         fs::create_symlink(evil, dir_ + "/link");
         Names("link");
       },
       notOurs("link", evil)},
      {"subdirectory",
       [&] {
         fs::create_directories(dir_ + "/in");
         Script(dir_ + "/in/x.sh", "touch " + ran_ + "\n");
         Names("in/x.sh");
       },
       notOurs("in/x.sh", real + "/in/x.sh")},
      {"not executable",
       [&] {
         px::test::write_file(dir_ + "/notes.txt", "text\n");
         Names("notes.txt");
       },
       "the program " + real + "/notes.txt cannot be run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    px::test::remove_tree(dir_);
    fs::create_directories(dir_);
    ::unlink(err_.c_str());
    Script(evil, "touch " + ran_ + "\n");
    c.setup();
    Start();
    ASSERT_TRUE(Said("sorbek: nothing runs: " + c.said));
    EXPECT_TRUE(px::test::is_held(dir_ + "/sorbek.lck"));
    // Looked at again, the ini now names the engine of the directory.
    Engine();
    Names("engine");
    ASSERT_TRUE(px::test::wait_for([&] { return !Starts().empty(); }, 60000));
    EXPECT_EQ(Starts().front(), "/M:1");
    EXPECT_EQ(TimesSaid("nothing runs"), 1u);  // said once, not at each look
    EXPECT_TRUE(Said("sorbek: running " + real + "/engine"));
    EXPECT_EQ(Stop(), 0u);
    EXPECT_FALSE(fs::exists(ran_));
    ::unlink(log_.c_str());
  }
}

// An engine that fails at once waits before each new start, twice as long
// each time, and the dispatcher says so; an engine that ends well is
// started again at once.
TEST_F(Dispatcher, EngineThatFailsAtOnceIsStartedAgainAfterGrowingPauses) {
  const std::string well = tmp_.sub("ends-well");
  Script(dir_ + "/engine", "echo \"$1\" >> " + log_ + "\n[ -e " + well + " ] && exit 0\nexit 3\n");
  Names("engine");
  Start();
  const std::string engine = fs::canonical(dir_).string() + "/engine";
  ASSERT_TRUE(Said(engine + " ended with status 3 "));
  ASSERT_TRUE(Said("starting it again in 4 s"));
  EXPECT_NE(err().find("starting it again in 2 s"), std::string::npos);
  // Two starts before the second pause, not one every poll.
  EXPECT_LE(Starts().size(), 3u);
  px::test::write_file(well, "");
  ASSERT_TRUE(Said(engine + " ended with status 0 after "));
  EXPECT_NE(err().find("; no more pauses before its starts"), std::string::npos);
  EXPECT_EQ(Stop(), 0u);
}

}  // namespace
