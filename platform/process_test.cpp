/*
 * Exercises the process layer against real children: the tests start the pxfile helper from
 * PX_BIN_DIR, or a system tool, and compare exit codes, last_error() values or captured output
 * with fixed expectations. Tests on the Processes fixture can put files under its root_ folder,
 * while the command-line and environment tests at the end start nothing. Output checks go through
 * capture(), which drains the child's stdout before waiting for it. last_error() has to be read
 * straight after the call under test, since a later call may replace it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/files_testutil.h"
#include "platform/sysroot.h"

namespace fs = std::filesystem;
using namespace px;

namespace {

std::string pxfile() { return std::string(PX_BIN_DIR) + "/pxfile"; }

// Runs argv with stdout captured; returns the exit code (or -1).
long capture(const std::vector<std::string>& argv, std::string* out, const StartOptions& base = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  StartOptions o = base;
  o.stdout_fd = fds[1];
  Process p = Process::start(argv, o);
  ::close(fds[1]);
  // The parent's write end must be closed by now: read() answers 0 only once no write end is open,
  // so the loop would otherwise hang after the child exits. Reading before p.wait() matters too,
  // because a child that fills the pipe blocks until somebody reads.
  out->clear();
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // Tested only here, so that a failed start closes both pipe ends as well.
  if (!p) return -1;
  p.wait();
  std::uint32_t code = 0;
  p.exit_code(&code);
  return code;
}

}  // namespace

class Processes : public px::test::TempDirTest {
 protected:
  Processes() : TempDirTest("pxproc") {}
  void SetUp() override {
    TempDirTest::SetUp();
    // Mixed case and a space: the working-directory test asks for "WORK DIR" and expects this
    // spelling back.
    fs::create_directories(root_ / "Work Dir");
  }
};

TEST_F(Processes, ExitCodesAndPolling) {
  // 255 is the largest status an exit can carry, so the loop covers both ends of the range.
  for (int code : {0, 1, 7, 255}) {
    Process p = Process::start({pxfile(), "exit", std::to_string(code)});
    ASSERT_TRUE(p);
    EXPECT_EQ(p.wait(), WaitResult::Signaled);
    // 1234 is no possible exit status here, so a call that returned true without writing would
    // show.
    std::uint32_t got = 1234;
    ASSERT_TRUE(p.exit_code(&got));
    EXPECT_EQ(got, std::uint32_t(code));
  }
  Process slow = Process::start({pxfile(), "sleep", "10000"});
  ASSERT_TRUE(slow);
  std::uint32_t got = 0;
  // Asking for the code of a running process succeeds and gives STILL_ACTIVE; only wait() tells
  // that it has ended.
  ASSERT_TRUE(slow.exit_code(&got));
  EXPECT_EQ(got, STILL_ACTIVE);
  EXPECT_EQ(slow.wait(0), WaitResult::Timeout);
  EXPECT_EQ(slow.wait(20), WaitResult::Timeout);
  ASSERT_TRUE(slow.terminate(42));
  // A poll that does not wait must already see the end, so terminate() may not return while the
  // child still counts as running.
  EXPECT_EQ(slow.wait(0), WaitResult::Signaled);
  ASSERT_TRUE(slow.exit_code(&got));
  EXPECT_EQ(got, 42u);
  EXPECT_TRUE(slow.terminate(1));  // already ended
  // The second terminate(1) succeeded but must not overwrite the recorded code: still 42, not 1.
  ASSERT_TRUE(slow.exit_code(&got));
  EXPECT_EQ(got, 42u);

  EXPECT_EQ(run_and_wait({pxfile(), "exit", "3"}), 3);
  EXPECT_EQ(run_and_wait({pxfile(), "sleep", "10000"}, {}, 10), -1);
  // The result -1 alone does not say why; the last error marks it as a timeout.
  EXPECT_EQ(last_error(), WAIT_TIMEOUT);
}

TEST_F(Processes, StartErrors) {
  struct Case {
    std::vector<std::string> argv;
    std::string dir;
    std::uint32_t code;
  } cases[] = {
      {{}, "", ERROR_INVALID_PARAMETER},
      {{(root_ / "NOPROG.EXE").string()}, "", ERROR_FILE_NOT_FOUND},
      {{"surely-no-such-program-here"}, "", ERROR_FILE_NOT_FOUND},
      {{(root_ / "nodir" / "prog").string()}, "", ERROR_PATH_NOT_FOUND},
      {{pxfile(), "exit", "0"}, (root_ / "missing").string(), 267},
      {{(root_ / "plain.txt").string()}, "", ERROR_ACCESS_DENIED},
  };
  // The table holds only this path, so the file may be made after it but must exist before the
  // loop. It is created without execute permission, hence ERROR_ACCESS_DENIED instead of a
  // not-found error.
  std::ofstream(root_ / "plain.txt") << "not a program";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv[0]);
    StartOptions o;
    o.working_dir = c.dir;
    Process p = Process::start(c.argv, o);
    EXPECT_FALSE(p);
    EXPECT_EQ(last_error(), c.code);
  }
  // An object that never started a child fails both calls at once instead of blocking.
  Process none;
  std::uint32_t code;
  EXPECT_FALSE(none.exit_code(&code));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(none.wait(0), WaitResult::Failed);
}

TEST_F(Processes, WorkingDirectoryArgumentsAndEnvironment) {
  std::string out;
  StartOptions o;
  o.working_dir = (root_ / "WORK DIR").string();  // found ignoring case
  EXPECT_EQ(capture({pxfile(), "pwd"}, &out, o), 0);
  EXPECT_EQ(out, (root_ / "Work Dir").string() + "\n");

  // Arguments pass untouched: no shell sees them.
  std::vector<std::string> args = {pxfile(), "args", "a b", "$(touch x)", "*", "\"q\"", ""};
  EXPECT_EQ(capture(args, &out), 0);
  // pxfile prints one argument per line, so the empty last argument shows as the second of the two
  // closing line ends.
  EXPECT_EQ(out, "a b\n$(touch x)\n*\n\"q\"\n\n");

  StartOptions e;
  e.extra_env = {"PX_TEST_VALUE=hello"};
  EXPECT_EQ(capture({"/usr/bin/env"}, &out, e), 0);
  EXPECT_NE(out.find("PX_TEST_VALUE=hello\n"), std::string::npos);
  // extra_env adds to the child's environment instead of replacing it: this variable arrives
  // although e does not name it.
  EXPECT_NE(out.find("PARCELOX_SYSROOT="), std::string::npos);
}

TEST_F(Processes, ChildInheritsNoDescriptors) {
  File held = File::open((root_ / "held.lck").string(), GENERIC_READ | GENERIC_WRITE, 0, Disposition::OpenAlways);
  ASSERT_TRUE(held);
  int leaky = ::open("/dev/null", O_RDONLY);  // even one without close-on-exec
  std::string out;
  EXPECT_EQ(capture({pxfile(), "fds"}, &out), 0);
  // Nothing may be listed, although the parent has leaky and the read end of capture()'s pipe open
  // while the child starts.
  EXPECT_EQ(out, "");
  ::close(leaky);
}

// A thread bound for the moment to one processor (as the scan client's
// threads are, between their calls) starts a program on every processor
// this process started with; a process started on one processor starts its
// programs there.
TEST_F(Processes, ProgramStartedFromABoundThreadRunsOnTheProcessorsTheProcessStartedWith) {
  cpu_set_t started;
  ASSERT_EQ(0, ::sched_getaffinity(0, sizeof started, &started));
  int first = -1;
  for (int i = 0; i < CPU_SETSIZE && first < 0; ++i) {
    if (CPU_ISSET(i, &started)) first = i;
  }
  if (CPU_COUNT(&started) < 2) GTEST_SKIP() << "needs two processors";
  // The child reads its own status, so the returned line shows the mask it was given; comparing
  // two such lines compares whole masks.
  auto allowed_of_child = [] {
    std::string out;
    EXPECT_EQ(capture({"/bin/grep", "^Cpus_allowed_list:", "/proc/self/status"}, &out), 0);
    return out;
  };
  const std::string all = allowed_of_child();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(first), &one);
  // Process number 0 means the calling thread, so only this thread is bound.
  ASSERT_EQ(0, ::sched_setaffinity(0, sizeof one, &one));
  EXPECT_EQ(all, allowed_of_child());
  // Undone so that later tests on this thread are not confined to one processor.
  ASSERT_EQ(0, ::sched_setaffinity(0, sizeof started, &started));

  // The same with this process started on one processor.
  std::string out;
  // taskset sets the mask before it runs pxfile, so one processor is what pxfile started with.
  // With first = 2, the grep it starts must report a list of just 2.
  EXPECT_EQ(capture({"/usr/bin/taskset", "-c", std::to_string(first), pxfile(), "start", "/bin/grep",
                     "^Cpus_allowed_list:", "/proc/self/status"},
                    &out),
            0);
  EXPECT_EQ("Cpus_allowed_list:\t" + std::to_string(first) + "\n", out);
}

TEST_F(Processes, ProgramAndLibraryLookup) {
  fs::path bin = root_ / "Bin";
  fs::create_directories(bin);
  // A real executable, since the end of this test runs it; the files below are only looked up by
  // name and can be empty.
  fs::copy_file(pxfile(), bin / "Welbrin");
  std::ofstream(bin / "brannock.so") << "";
  std::ofstream(bin / "bh") << "";
  struct Case {
    std::string name, found;
  } programs[] = {
      {"WELBRIN.EXE", "Welbrin"}, {"welbrin.exe", "Welbrin"}, {"Welbrin", "Welbrin"}, {"BH.EXE", "bh"}, {"bh", "bh"},
      {"MISSING.EXE", ""},
  };
  for (const auto& c : programs) {
    std::string got = find_program(bin.string(), c.name);
    EXPECT_EQ(got, c.found.empty() ? "" : (bin / c.found).string()) << c.name;
    if (c.found.empty()) {
      EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
    }
  }
  // The name may carry a folder: backslashes separate, BIN matches Bin, and BH.EXE falls back to
  // bh.
  EXPECT_EQ(find_program(root_.string(), "BIN\\BH.EXE"), (bin / "bh").string());
  EXPECT_EQ(find_program((root_ / "nodir").string(), "x.exe"), "");
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);

  EXPECT_EQ(find_library(bin.string(), "BRANNOCK.DLL"), (bin / "brannock.so").string());
  EXPECT_EQ(find_library(bin.string(), "brannock"), (bin / "brannock.so").string());
  EXPECT_EQ(find_library(bin.string(), "SKELWITH.DLL"), "");
  EXPECT_EQ(last_error(), ERROR_MOD_NOT_FOUND);

  // Starting "NAME.EXE" by path runs the lower-case executable.
  EXPECT_EQ(run_and_wait({(bin / "WELBRIN.EXE").string(), "exit", "9"}), 9);
  // A bare name is found first in the running program's own directory.
  std::string out;
  // This holds only while the test program and pxfile are built into the same folder.
  EXPECT_EQ(capture({"PXFILE.EXE", "args", "x"}, &out), 0);
  EXPECT_EQ(out, "x\n");
}

TEST_F(Processes, DroppedChildrenAreReaped) {
  pid_t pid;
  {
    Process p = Process::start({pxfile(), "exit", "0"});
    ASSERT_TRUE(p);
    pid = p.pid();
  }  // dropped while perhaps still running
  // Wait (bounded) until the child is gone from the process table; a zombie
  // would stay.
  bool gone = false;
  // At most 500 rounds of 10 ms, about 5 s.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !fs::exists("/proc/" + std::to_string(pid));
    if (!gone) sleep_ms(10);
  }
  EXPECT_TRUE(gone);
}

// A process is told from a later one given its number by when it started:
// one that lives, also stopped, has not ended; a zombie, one gone from the
// table and one that started at another time under the same number have.
TEST_F(Processes, EndedProcessIsToldFromALaterOneWithItsNumber) {
  const pid_t self = ::getpid();
  const std::uint64_t start = process_start_ticks(self);
  ASSERT_NE(0u, start);
  EXPECT_FALSE(process_ended(self, start));
  EXPECT_FALSE(process_ended(self, 0));  // start not known: the number alone
  // The number is alive, but a start one tick off means another process, so the one asked about
  // has ended.
  EXPECT_TRUE(process_ended(self, start + 1));

  Process child = Process::start({pxfile(), "sleep", "60000"});
  ASSERT_TRUE(child);
  const pid_t pid = child.pid();
  const std::uint64_t child_start = process_start_ticks(pid);
  ASSERT_NE(0u, child_start);
  // Start times are counted in ticks, so a child started soon after its parent may share its
  // value; equality is allowed.
  EXPECT_GE(child_start, start);
  ASSERT_EQ(0, ::kill(pid, SIGSTOP));
  EXPECT_FALSE(process_ended(pid, child_start));
  ASSERT_EQ(0, ::kill(pid, SIGKILL));
  // Not reaped yet: a zombie (or, on its way there, still dying).
  EXPECT_TRUE(px::test::wait_for([&] { return process_ended(pid, child_start); }));
  EXPECT_EQ(0u, process_start_ticks(pid));
  // process_ended() must only look, not reap: the Process object still has to collect the child's
  // end itself.
  EXPECT_EQ(WaitResult::Signaled, child.wait(20000));
  EXPECT_TRUE(process_ended(pid, child_start));
  EXPECT_EQ(0u, process_start_ticks(pid));
  EXPECT_FALSE(process_ended(0, 0));
}

TEST(CommandLine, SplitLikeTheCRunTime) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" /s", {"C:\\Program Files\\x.exe", "/s"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\\\b", {"prog", "a\\\\b"}},
      {"prog a\\\"b", {"prog", "a\"b"}},
      {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},
      {"prog \"\"", {"prog", ""}},
      {"c:\\dir\\prog.exe c:\\in\\", {"c:\\dir\\prog.exe", "c:\\in\\"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;

  // Only the round trip is fixed, not how join_command_line() quotes. The entry "dir with\" needs
  // quotes for its blank, and its last backslash must then be doubled, or it would turn the
  // closing quote into text.
  std::vector<std::vector<std::string>> round = {
      {"prog", "a b", "", "q\"uote", "tail\\", "x\\\"y", "dir with\\"},
      {"my prog", "x"},
  };
  for (const auto& r : round) EXPECT_EQ(split_command_line(join_command_line(r)), r);
}

TEST(Environment, ModuleAndMachine) {
  std::string self = module_path();
  // canonical() resolves links, so module_path() must give the resolved path too.
  EXPECT_EQ(self, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(module_dir(), fs::path(self).parent_path().string());
  std::string tmp = temp_path();
  EXPECT_EQ(tmp.back(), '/');
  EXPECT_FALSE(computer_name().empty());
  EXPECT_EQ(computer_name().find('.'), std::string::npos);
  EXPECT_FALSE(user_name().empty());
  std::uint32_t t0 = tick_count();
  sleep_ms(5);
  // Compared for difference, not order, so a 32-bit counter that wraps during the sleep still
  // passes.
  EXPECT_NE(tick_count(), t0);
  std::string cwd = current_directory();
  EXPECT_FALSE(set_current_directory("/no/such/dir"));
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
  // A refused change must leave the current directory as it was.
  EXPECT_EQ(current_directory(), cwd);
}
