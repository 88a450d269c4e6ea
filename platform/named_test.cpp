/*
 * Exercises named mutexes, events, semaphores and file mappings, first among the threads of one
 * process and then among several processes. Each test gets a temporary root of its own, in whose
 * "named" directory the objects' files can be counted. Other processes are pxnamed children, or
 * plain forks in the counter test. Tests that need a holder read its "created" and "holding" lines
 * before they go on, which puts the two processes in a known order without sleeping. Error codes
 * are read with last_error() straight after the call they belong to.
 */
#include "platform/named.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;
using px::WaitResult;

namespace {

// A pxnamed child with its standard output on a pipe.
class Tool {
 public:
  // The arguments are taken by value because argv holds pointers into them until the exec. The
  // array is complete before the fork, so the child has nothing left to allocate.
  explicit Tool(std::vector<std::string> args) {
    int fds[2];
    // Close-on-exec keeps these descriptors out of other tools started later, where a stray write
    // end would hold back the end of output. dup2() clears the flag on descriptor 1, so the
    // child's output survives the exec. If the pipe fails, pid_ and out_ stay -1 and the
    // destructor does nothing.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::string exe = std::string(PX_BIN_DIR) + "/pxnamed";
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its write end by now, so a read reports end of output once the child
    // is gone.
    out_ = fds[0];
  }
  ~Tool() {
    // A test left early by a failed ASSERT still ends its child here. A reaped child is skipped,
    // since its pid may already belong to another process.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    if (out_ >= 0) ::close(out_);
  }
  // Next line of output ("" at end of output).
  std::string line() {
    for (;;) {
      // The buffer is searched before reading: "created" and "holding" may arrive in one chunk,
      // and the second call must find its line without blocking.
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // At the end, an unfinished last line is handed out once. The swap empties the buffer, so
      // the next call returns "".
      if (n <= 0) {
        std::string rest;
        rest.swap(buf_);
        return rest;
      }
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Everything left on the output.
  std::string rest() {
    std::string all;
    // An empty line stops this loop just as the end of output does. Each line gets back the
    // newline that line() removed.
    for (std::string l = line(); !l.empty(); l = line()) all += l + "\n";
    return all;
  }
  // Exit code, or 128 + signal.
  int finish() {
    // The child is waited for once and its status kept, so finish() may be called again, by the
    // destructor too.
    if (!reaped_) {
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  // With WNOHANG, waitpid() returns 0 while the child exists and has not ended, so this does not
  // block.
  bool running() const { return !reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Of two running tools, the first to end.
  static Tool& first_to_end(Tool& a, Tool& b) {
    int status = 0;
    pid_t pid;
    // Waits for any child of this process, so the two tools must be the only children outstanding:
    // a pid other than a's is taken to be b's. The status is stored in the tool, and a later
    // finish() returns it without waiting again.
    while ((pid = ::waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
    }
    Tool& t = pid == a.pid_ ? a : b;
    t.status_ = status;
    t.reaped_ = true;
    return t;
  }
  void kill(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  // Set once the child has been waited for; from then on pid_ must not be signalled or waited for.
  bool reaped_ = false;
  int status_ = 0;
  // Bytes read from the pipe beyond the last line returned.
  std::string buf_;
};

class Named : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    tmp_.make_sysroot("");
  }

  std::vector<std::string> object_files() const {
    std::vector<std::string> out;
    // The directory may not exist yet, which counts as no objects. The entries come in no
    // particular order.
    if (fs::exists(root_ / "named"))
      for (const auto& e : fs::directory_iterator(root_ / "named")) out.push_back(e.path().filename());
    return out;
  }

  // googletest builds a new fixture for each test, so names used in one test do not meet those of
  // another.
  px::test::TempDir tmp_{"named"};
  fs::path root_;
};

// One way to create and to open each kind of object.
struct KindCase {
  const char* kind;
  // shared_ptr<void> hides the type but keeps the deleter of the real one, so dropping the pointer
  // closes the handle properly. The flag reports whether the object existed.
  std::function<std::shared_ptr<void>(const std::string&, bool*)> create;
  std::function<std::shared_ptr<void>(const std::string&)> open;
};

// Lets one test body run over all four kinds. The semaphore starts at 0 of 3 and the mapping has
// 100 bytes; the test using them depends on neither figure.
std::vector<KindCase> kinds() {
  return {
      {"mutex",
       [](const std::string& n, bool* e) { return std::shared_ptr<void>(px::NamedMutex::create(n, false, e)); },
       [](const std::string& n) { return std::shared_ptr<void>(px::NamedMutex::open(n)); }},
      {"event",
       [](const std::string& n, bool* e) { return std::shared_ptr<void>(px::NamedEvent::create(n, false, false, e)); },
       [](const std::string& n) { return std::shared_ptr<void>(px::NamedEvent::open(n)); }},
      {"semaphore",
       [](const std::string& n, bool* e) { return std::shared_ptr<void>(px::NamedSemaphore::create(n, 0, 3, e)); },
       [](const std::string& n) { return std::shared_ptr<void>(px::NamedSemaphore::open(n)); }},
      {"mapping",
       [](const std::string& n, bool* e) { return std::shared_ptr<void>(px::FileMapping::create(n, 100, e)); },
       [](const std::string& n) { return std::shared_ptr<void>(px::FileMapping::open(n)); }},
  };
}

TEST_F(Named, CreateReportsExistenceAndOpenNeedsALiveObject) {
  for (const auto& k : kinds()) {
    SCOPED_TRACE(k.kind);
    std::string name = std::string("Obj-") + k.kind;
    EXPECT_EQ(k.open(name), nullptr);
    EXPECT_EQ(px::last_error(), px::ERROR_FILE_NOT_FOUND);
    // Starts as the opposite of what is expected, so the check also proves that create() wrote it.
    // The other tests do the same.
    bool existed = true;
    auto first = k.create(name, &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(px::last_error(), px::ERROR_SUCCESS);
    auto second = k.create(name, &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_EQ(px::last_error(), px::ERROR_ALREADY_EXISTS);
    // The handle opened here is a temporary and closes at the end of the statement, so it does not
    // count as a holder below.
    EXPECT_NE(k.open(name), nullptr);
    first.reset();
    EXPECT_NE(k.open(name), nullptr) << "still held by the second handle";
    second.reset();
    EXPECT_TRUE(object_files().empty()) << "the last holder removes the object's file";
    EXPECT_EQ(k.open(name), nullptr);
    EXPECT_EQ(px::last_error(), px::ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(Named, KindsShareOneNamespace) {
  auto m = px::NamedMutex::create("Shared");
  ASSERT_NE(m, nullptr);
  // A name in use by another kind is refused with an error of its own, distinct from "not found",
  // for create and open alike.
  EXPECT_EQ(px::NamedEvent::create("Shared", true, false), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_INVALID_HANDLE);
  EXPECT_EQ(px::FileMapping::open("Shared"), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_INVALID_HANDLE);
  auto map = px::FileMapping::create("Map", 10);
  // open_waitable() finds the kind by itself, but a mapping cannot be waited for and is refused.
  EXPECT_EQ(px::open_waitable("Map"), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_INVALID_HANDLE);
  EXPECT_NE(dynamic_cast<px::NamedMutex*>(px::open_waitable("Shared").get()), nullptr);
}

TEST_F(Named, NamesAreCaseSensitiveAndStayInsideTheNamespace) {
  bool existed = true;
  // 260 characters is the longest name accepted, and more than the 255 bytes Linux file systems
  // usually allow for a file name. The two differ only in their last character, so cutting them
  // short would make them one object.
  std::string long1(260, '%'), long2 = std::string(259, '%') + "x";
  std::vector<std::unique_ptr<px::NamedEvent>> keep;
  // "a/b" and "a%2Fb" would meet if a slash were simply percent-encoded, and "../escape" would
  // leave the directory if used as a path. All handles are kept open so that any clash shows up as
  // existed.
  for (const std::string& name :
       std::vector<std::string>{"spool.ms$", "SPOOL.MS$", "../escape", "a/b", "a%2Fb", ".hidden", long1, long2}) {
    SCOPED_TRACE(name);
    keep.push_back(px::NamedEvent::create(name, true, false, &existed));
    ASSERT_NE(keep.back(), nullptr);
    EXPECT_FALSE(existed);
  }
  EXPECT_NE(px::NamedEvent::create("Global\\spool.ms$", true, false, &existed), nullptr);
  EXPECT_TRUE(existed);
  EXPECT_NE(px::NamedEvent::open("Local\\a/b"), nullptr);
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  EXPECT_EQ(object_files().size(), keep.size());

  struct Bad {
    std::string name;
    std::uint32_t error;
  };
  // A backslash left in the name, 261 characters (one over the limit) and a prefix with nothing
  // after it each fail with a different error.
  for (const Bad& bad : {Bad{"a\\b", px::ERROR_PATH_NOT_FOUND}, Bad{std::string(261, 'n'), 206u},
                         Bad{"Global\\", px::ERROR_INVALID_NAME}}) {
    SCOPED_TRACE(bad.name);
    EXPECT_EQ(px::NamedEvent::create(bad.name, true, false), nullptr);
    EXPECT_EQ(px::last_error(), bad.error);
  }
}

TEST_F(Named, ObjectsAreOwnerAndGroupOnly) {
  auto m = px::FileMapping::create("Perm", 64);
  ASSERT_NE(m, nullptr);
  struct stat dir, file;
  ASSERT_EQ(::stat((root_ / "named").c_str(), &dir), 0);
  ASSERT_EQ(::stat((root_ / "named" / "Perm").c_str(), &file), 0);
  // The mask drops the file type and keeps the special bits. In 02770 the 2 is set-group-ID, which
  // on Linux makes new files take the directory's group; the 770 shuts out everybody else.
  EXPECT_EQ(dir.st_mode & 07777, 02770u);
  EXPECT_EQ(file.st_mode & 07777, 0660u);
  EXPECT_EQ(file.st_gid, px::product_gid());
}

TEST_F(Named, UnnamedObjectsArePrivate) {
  auto e = px::NamedEvent::create("", false, true);
  auto m = px::FileMapping::create("", 4096);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(m->data())[4095], 0);
  // Created signalled and auto-reset, so the first wait succeeds and uses up the signal, and the
  // second times out.
  EXPECT_EQ(e->wait(0), WaitResult::Signaled);
  EXPECT_EQ(e->wait(0), WaitResult::Timeout);
  EXPECT_EQ(px::NamedEvent::open(""), nullptr);
  EXPECT_TRUE(px::list_named_objects().empty());
  EXPECT_TRUE(object_files().empty());
}

TEST_F(Named, MutexIsRecursivePerThreadAndOnlyTheOwnerReleases) {
  // Creating it owned gives this thread the first level without a wait.
  auto m = px::NamedMutex::create("Rec", true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->wait(0), WaitResult::Signaled);  // second level
  // Tries both operations from a new thread: the release must fail for a thread that owns nothing,
  // and the wait shows whether the mutex is free. If it was taken it is given back, or the
  // thread's end would leave it abandoned.
  auto other = [&] {
    WaitResult r;
    bool released;
    std::thread t([&] {
      released = m->release();
      r = m->wait(0);
      if (r == WaitResult::Signaled) m->release();
    });
    t.join();
    return std::make_pair(released, r);
  };
  EXPECT_EQ(other(), std::make_pair(false, WaitResult::Timeout));
  // Two levels are held: this release leaves one, so others still time out. The next leaves none,
  // and the third fails because this thread no longer owns the mutex.
  EXPECT_TRUE(m->release());
  EXPECT_EQ(other(), std::make_pair(false, WaitResult::Timeout)) << "one level still held";
  EXPECT_TRUE(m->release());
  EXPECT_FALSE(m->release());
  EXPECT_EQ(px::last_error(), px::kErrorNotOwner);
  EXPECT_EQ(other(), std::make_pair(false, WaitResult::Signaled));
}

TEST_F(Named, MutexOfAnEndedThreadIsAbandoned) {
  auto m = px::NamedMutex::create("Gone");
  ASSERT_NE(m, nullptr);
  // The thread ends while it owns the mutex.
  std::thread([&] { EXPECT_EQ(m->wait(px::kInfinite), WaitResult::Signaled); }).join();
  // Abandoned still hands over ownership, so a release must follow as after Signaled.
  EXPECT_EQ(m->wait(px::kInfinite), WaitResult::Abandoned);
  EXPECT_TRUE(m->release());
  EXPECT_EQ(m->wait(0), WaitResult::Signaled) << "abandoned only once";
  EXPECT_TRUE(m->release());
}

// A thread blocked in a system call: its number in /proc (the first field
// of "syscall"), or -1 while it runs.
long BlockedIn(pid_t tid) {
  const std::string s = px::test::read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  // The file starts with "running" or with the call number: "202 0x7f..." gives 202, which is
  // futex on x86-64, as atol() stops at the space.
  return s.empty() || s[0] == 'r' ? -1 : std::atol(s.c_str());
}

// A wait with a time limit that finds the mutex taken blocks until the
// owner lets go; what the owner wrote under the mutex is then the taker's
// to read. The sanitizer build checks that it knows of that order too.
TEST_F(Named, MutexWaitedForWithALimitHandsOverWhatItsOwnerWrote) {
  auto m = px::NamedMutex::create("Handed", true);
  ASSERT_NE(m, nullptr);
  // Deliberately not atomic: the mutex alone orders the write and the read, and that is what is
  // being tested.
  int written = 0;  // guarded by m
  std::atomic<pid_t> waiter{0};
  int seen = -1;
  WaitResult r = WaitResult::Failed;
  std::thread t([&] {
    waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    // The long limit selects the timed wait; the mutex is expected well before it runs out.
    r = m->wait(60000);
    if (r == WaitResult::Signaled) {
      seen = written;
      m->release();
    }
  });
  // Let go only once the waiter sleeps on the taken mutex.
  while (waiter == 0 || BlockedIn(waiter) != SYS_futex) std::this_thread::yield();
  // Written while the mutex is still held; after the release it would race with the waiter's read.
  written = 1;
  EXPECT_TRUE(m->release());
  // r and seen are plain variables of the waiter, so they are read after the join.
  t.join();
  EXPECT_EQ(r, WaitResult::Signaled);
  EXPECT_EQ(seen, 1);
}

TEST_F(Named, ClosingAnOwnedMutexIsSafe) {
  auto a = px::NamedMutex::create("Kept", true);
  ASSERT_NE(a, nullptr);
  a.reset();  // still owned by this thread, as on Windows
  auto b = px::NamedMutex::create("Other");
  // Uses another mutex twice while this thread still owns one whose handle is closed, to show that
  // the leftover ownership does not disturb it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(b->wait(0), WaitResult::Signaled);
    EXPECT_TRUE(b->release());
  }
  a = px::NamedMutex::open("Kept");
  ASSERT_NE(a, nullptr) << "an owned mutex outlives its handles";
  // The same thread still owns the first level, so this wait adds a second and two releases are
  // needed.
  EXPECT_EQ(a->wait(0), WaitResult::Signaled);
  EXPECT_TRUE(a->release());
  EXPECT_TRUE(a->release());
  a.reset();
  EXPECT_EQ(px::NamedMutex::open("Kept"), nullptr) << "released, it goes with its last handle";
}

TEST_F(Named, EventsAndSemaphoreKeepTheirSignal) {
  auto autoe = px::NamedEvent::create("Auto", false, false);
  auto manual = px::NamedEvent::create("Manual", true, false);
  ASSERT_NE(autoe, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(autoe->wait(20), WaitResult::Timeout);
  autoe->set();
  // Two sets with no wait in between leave a single signal: the first wait below takes it and the
  // second finds none.
  autoe->set();
  EXPECT_EQ(autoe->wait(px::kInfinite), WaitResult::Signaled) << "a set with nobody waiting is kept";
  EXPECT_EQ(autoe->wait(0), WaitResult::Timeout) << "and consumed once";
  manual->set();
  EXPECT_EQ(manual->wait(0), WaitResult::Signaled);
  EXPECT_EQ(manual->wait(0), WaitResult::Signaled);
  manual->reset();
  EXPECT_EQ(manual->wait(0), WaitResult::Timeout);

  // An initial count of 3 above a maximum of 2 is refused.
  EXPECT_EQ(px::NamedSemaphore::create("Bad", 3, 2), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_INVALID_PARAMETER);
  auto sem = px::NamedSemaphore::create("Sem", 1, 2);
  ASSERT_NE(sem, nullptr);
  long previous = -1;
  // 1 + 2 would exceed the maximum of 2. The release fails as a whole: the count stays 1 and
  // previous is not written.
  EXPECT_FALSE(sem->release(2, &previous));
  EXPECT_EQ(px::last_error(), px::kErrorTooManyPosts);
  EXPECT_EQ(previous, -1);
  // Raises the count from 1 to 2 and reports the old value. The semaphore is now full, so the next
  // release fails and exactly two waits succeed.
  EXPECT_TRUE(sem->release(1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(sem->release());
  EXPECT_EQ(sem->wait(0), WaitResult::Signaled);
  EXPECT_EQ(sem->wait(0), WaitResult::Signaled);
  EXPECT_EQ(sem->wait(0), WaitResult::Timeout);
}

TEST_F(Named, WaitAnyTakesTheLowestSignalledOnly) {
  auto e0 = px::NamedEvent::create("E0", false, false);
  auto s1 = px::NamedSemaphore::create("S1", 1, 1);
  auto e2 = px::NamedEvent::create("E2", false, true);
  auto m3 = px::NamedMutex::create("M3");
  std::vector<px::Waitable*> all{e0.get(), s1.get(), e2.get(), m3.get()};
  std::size_t index = 99;
  // e0 is unset, so the semaphore at index 1 is taken and drops to 0. The same call then finds the
  // event at 2, and after that the free mutex at 3, since each success consumes just the object it
  // reports.
  EXPECT_EQ(px::wait_any(all, 0, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(px::wait_any(all, 0, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(px::wait_any(all, 0, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 3u);
  std::vector<px::Waitable*> events{e0.get(), e2.get()};
  index = 99;
  // On a timeout index keeps its old value, here 99.
  EXPECT_EQ(px::wait_any(events, 20, &index), WaitResult::Timeout);
  EXPECT_EQ(index, 99u);
  EXPECT_EQ(px::last_error(), px::WAIT_TIMEOUT);

  std::thread setter([&] { e2->set(); });
  EXPECT_EQ(px::wait_any(events, px::kInfinite, &index), WaitResult::Signaled);
  // The index counts within the list passed in: e2 was 2 in the first list and is 1 in this one.
  EXPECT_EQ(index, 1u);
  setter.join();
  // An empty list is an error even with a limit of 0, not a timeout.
  EXPECT_EQ(px::wait_any({}, 0, &index), WaitResult::Failed);
}

// Any other Waitable may stand beside the named objects in one wait_any():
// it is tested every few milliseconds, the named ones wake the waiter at once.
class Flag final : public px::Waitable {
 public:
  std::atomic<bool> raised{false};
  WaitResult wait(std::uint32_t ms) override {
    for (std::uint32_t waited = 0;; ++waited) {
      // Testing and clearing in one step means each raise satisfies one wait, as with an
      // auto-reset event.
      if (raised.exchange(false)) return WaitResult::Signaled;
      // Checked after the flag, so a limit of 0 still tests it once. The count is of sleeps of at
      // least 1 ms, so the wait may last longer than asked but not shorter.
      if (waited >= ms) return WaitResult::Timeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(Named, WaitAnyTakesOtherWaitablesBesideNamedObjects) {
  auto ev = px::NamedEvent::create("E", false, false);
  Flag flag;
  std::vector<px::Waitable*> both{ev.get(), &flag};
  std::size_t index = 99;
  EXPECT_EQ(px::wait_any(both, 0, &index), WaitResult::Timeout);
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Storing the flag wakes nobody; the waiter notices it because wait_any() tests such objects
    // repeatedly.
    flag.raised = true;
  });
  EXPECT_EQ(px::wait_any(both, px::kInfinite, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 1u);
  raiser.join();
  ev->set();
  flag.raised = true;
  // Both are ready and the lower index wins. The flag is left raised, which is why the wait on it
  // alone below succeeds.
  EXPECT_EQ(px::wait_any(both, 0, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 0u);
  std::vector<px::Waitable*> alone{&flag};
  index = 99;
  EXPECT_EQ(px::wait_any(alone, 1000, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 0u);
}

// ---- several processes ------------------------------------------------------

TEST_F(Named, AutoResetEventReleasesOneOfTwoWaitingProcesses) {
  auto e = px::NamedEvent::create("Ping", false, false);
  ASSERT_NE(e, nullptr);
  // The children need not be waiting yet when the event is set, because an auto-reset event keeps
  // its signal until a wait takes it.
  Tool a({"wait", "Ping"}), b({"wait", "Ping"});
  e->set();
  // Whichever woke, exactly one did: the other still waits for a second set.
  Tool& winner = Tool::first_to_end(a, b);
  Tool& other = &winner == &a ? b : a;
  EXPECT_EQ(winner.finish(), 0);
  // What the child wrote stays in the pipe after its end, so reading after finish() works.
  EXPECT_EQ(winner.line(), "signaled 0");
  EXPECT_TRUE(other.running()) << "the second waiter must still wait";
  e->set();
  EXPECT_EQ(other.line(), "signaled 0");
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(e->wait(0), WaitResult::Timeout) << "each set released exactly one process";
}

TEST_F(Named, ManualResetEventReleasesEveryWaitingProcess) {
  auto e = px::NamedEvent::create("Go", true, false);
  Tool a({"wait", "Go"}), b({"wait", "Go"});
  e->set();
  EXPECT_EQ(a.line(), "signaled 0");
  EXPECT_EQ(b.line(), "signaled 0");
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);
  // Both children have come through and the event is still signalled: waits do not reset a manual
  // one.
  EXPECT_EQ(e->wait(0), WaitResult::Signaled);
}

TEST_F(Named, WaitAnyAcrossProcessesPicksTheLowestIndex) {
  auto e0 = px::NamedEvent::create("A0", false, false);
  auto e1 = px::NamedEvent::create("A1", false, true);
  auto e2 = px::NamedEvent::create("A2", false, true);
  Tool both({"wait", "A0", "A1", "A2"});
  // A1 and A2 are both set; A1 has the lower index and is the one consumed.
  EXPECT_EQ(both.line(), "signaled 1");
  EXPECT_EQ(both.finish(), 0);
  EXPECT_EQ(e1->wait(0), WaitResult::Timeout);
  // This wait also clears A2, so the next child starts with none of the three signalled.
  EXPECT_EQ(e2->wait(0), WaitResult::Signaled) << "only the lowest was consumed";

  Tool sleeper({"wait", "A0", "A1", "A2"});
  e2->set();
  EXPECT_EQ(sleeper.line(), "signaled 2");
  EXPECT_EQ(sleeper.finish(), 0);
}

TEST_F(Named, MutexOfAKilledOwnerIsAbandonedToTheNextWaiter) {
  Tool owner({"hold", "mutex", "Server", "--own"});
  ASSERT_EQ(owner.line(), "created");
  // The child owns the mutex by the time this line is read. Without it the waits below might find
  // the mutex free.
  ASSERT_EQ(owner.line(), "holding");
  auto m = px::NamedMutex::open("Server");
  ASSERT_NE(m, nullptr);
  // Tries both the immediate attempt and the wait with a limit, as each must see an owner in
  // another process.
  EXPECT_EQ(m->wait(0), WaitResult::Timeout);
  EXPECT_EQ(m->wait(20), WaitResult::Timeout);
  // A process blocked in the mutex itself.
  Tool waiter({"wait", "Server", "--hold", "inf"});
  owner.kill(SIGKILL);
  // Having printed this, the waiter owns the mutex and keeps it because of --hold inf. It is thus
  // the second owner to be killed.
  EXPECT_EQ(waiter.line(), "abandoned 0");
  // A thread blocked in wait_any, while the new owner is killed in turn.
  auto e = px::NamedEvent::create("Other", false, false);
  std::vector<px::Waitable*> objects{e.get(), m.get()};
  std::thread killer([&] {
    ::usleep(30000);
    // The delay of 30 ms gives the main thread time to block in wait_any() first.
    waiter.kill(SIGKILL);
  });
  std::size_t index = 9;
  EXPECT_EQ(px::wait_any(objects, px::kInfinite, &index), WaitResult::Abandoned);
  EXPECT_EQ(index, 1u);
  killer.join();
  // Abandoned made this thread the owner, so the release succeeds.
  EXPECT_TRUE(m->release());
}

TEST_F(Named, ObjectDisappearsWhenItsOnlyHolderIsKilled) {
  // Found missing first (the namespace's listing is kept from then on), the
  // object another process makes is found at the next look.
  EXPECT_EQ(px::NamedEvent::open("Alive"), nullptr);
  // Created set, so that a signal carried over into the later object of the same name would be
  // noticed.
  Tool holder({"hold", "event", "Alive", "--set"});
  ASSERT_EQ(holder.line(), "created");
  ASSERT_EQ(holder.line(), "holding");
  EXPECT_NE(px::NamedEvent::open("Alive"), nullptr);
  holder.kill(SIGKILL);
  // Also makes sure that the process is gone before the name is looked up again.
  EXPECT_EQ(holder.finish(), 128 + SIGKILL);
  EXPECT_EQ(px::NamedEvent::open("Alive"), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(object_files().empty()) << "the dead object's file is cleared away";
  bool existed = true;
  auto fresh = px::NamedEvent::create("Alive", false, false, &existed);
  EXPECT_FALSE(existed);
  EXPECT_EQ(fresh->wait(0), WaitResult::Timeout) << "a new object, not the dead one's state";
  fresh.reset();
  Tool polite({"hold", "mapping", "Polite", "10"});
  ASSERT_EQ(polite.line(), "created");
  ASSERT_EQ(polite.line(), "holding");
  // Unlike SIGKILL, SIGTERM lets the tool end by itself with code 0. The file must be gone without
  // any lookup in between to clear it.
  polite.kill(SIGTERM);
  EXPECT_EQ(polite.finish(), 0);
  EXPECT_TRUE(object_files().empty()) << "a holder ended by SIGTERM closes its handles";
}

TEST_F(Named, StoppedOrCrashedProcessesLeaveTheNamespaceUsable) {
  Tool stopped({"hold", "semaphore", "Slots", "0", "1"});
  ASSERT_EQ(stopped.line(), "created");
  ASSERT_EQ(stopped.line(), "holding");
  // The holder still exists but cannot run, so the semaphore's operations must work without its
  // help.
  stopped.kill(SIGSTOP);
  auto s = px::NamedSemaphore::open("Slots");
  ASSERT_NE(s, nullptr);
  // Takes the count from 0 to its maximum of 1, which the wait takes back.
  EXPECT_TRUE(s->release());
  EXPECT_EQ(s->wait(px::kInfinite), WaitResult::Signaled);
  stopped.kill(SIGKILL);
  // Garbage where an object file would be, left by a crash during creation.
  fs::create_directories(root_ / "named");
  {
    // Written by hand, so no process holds it as an object: open() must report it as not found,
    // and create() must make a new object in its place.
    std::FILE* f = std::fopen((root_ / "named" / "Torn").c_str(), "w");
    std::fputs("half", f);
    std::fclose(f);
  }
  EXPECT_EQ(px::NamedMutex::open("Torn"), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_FILE_NOT_FOUND);
  bool existed = true;
  EXPECT_NE(px::NamedMutex::create("Torn", false, &existed), nullptr);
  EXPECT_FALSE(existed);
}

// A process stopped in the few calls in which it attaches to an object or
// lets it go holds that object's guard. Nobody else waits for it without
// end: another process's attach gives up after a while and says so, and a
// holder that lets go does not wait at all.
TEST_F(Named, AProcessStoppedInTheMiddleOfAnAttachHoldsNobodyUp) {
  auto mine = px::NamedMutex::create("Guarded");
  ASSERT_NE(mine, nullptr);
  const std::vector<std::string> files = object_files();
  // The file's name is taken from the listing, so there must be exactly one entry.
  ASSERT_EQ(files.size(), 1u);
  const std::string file = (root_ / "named" / files[0]).string();
  px::test::FrozenLockHolder frozen(file, 1);  // the guard byte
  ASSERT_TRUE(frozen.held());

  ::setenv("PARCELOX_TEST_TIMESCALE", "0.01", 1);
  // The time scale is in the environment just for this child and is removed afterwards, so the
  // rest of the test runs without it. The 20000 limit keeps a hanging attach from hanging the
  // test.
  const px::test::ProgramRun other =
      px::test::run_program({std::string(PX_BIN_DIR) + "/pxnamed", "open", "mutex", "Guarded"}, "", 20000);
  ::unsetenv("PARCELOX_TEST_TIMESCALE");
  EXPECT_NE(other.code, px::test::kStillRunning) << "the attach waits for the stopped process";
  if (other.code == px::test::kStillRunning) frozen.end();
  // The attach has to fail by itself: a non-zero exit code together with the timeout error on its
  // error output.
  EXPECT_NE(other.code, 0) << other.out;
  EXPECT_NE(other.err.find("error " + std::to_string(px::ERROR_TIMEOUT)), std::string::npos) << other.err;

  std::atomic<bool> let_go{false};
  // The handle is closed in a thread of its own, so that a close that blocks shows up as a failed
  // check and not as a hung test.
  std::thread closer([&] {
    mine.reset();
    let_go = true;
  });
  const bool closed = px::test::wait_for([&] { return let_go.load(); });
  EXPECT_TRUE(closed) << "letting go waits for the stopped process";
  // Ending the frozen process frees a closer that is stuck, so that the join below can return.
  if (!closed) frozen.end();
  closer.join();

  // Once the stopped process is gone the name is free to use again.
  frozen.end();
  bool existed = true;
  EXPECT_NE(px::NamedMutex::create("Guarded", false, &existed), nullptr);
  // The object went with its last handle although the guard was held by another process at the
  // time.
  EXPECT_FALSE(existed);
}

TEST_F(Named, MappingKeepsItsContentsWhileAnyHolderLives) {
  Tool holder({"hold", "mapping", "ShredFileMapMemory", "8192"});
  ASSERT_EQ(holder.line(), "created");
  ASSERT_EQ(holder.line(), "holding");
  Tool writer({"write", "ShredFileMapMemory", "100", "hello"});
  ASSERT_EQ(writer.finish(), 0);
  // Opened before the holder is killed: from then on this handle keeps the mapping and its
  // contents alive.
  auto m = px::FileMapping::open("ShredFileMapMemory");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->size(), 8192u);
  EXPECT_EQ(std::memcmp(static_cast<char*>(m->data()) + 100, "hello", 5), 0);
  holder.kill(SIGKILL);
  holder.finish();
  Tool dump({"dump", "ShredFileMapMemory", "96", "16"});
  // The dump starts at 96, which is 0x60. The text was written at 100, so four zero bytes come
  // before it.
  EXPECT_EQ(dump.line(), "00000060  00 00 00 00 68 65 6c 6c 6f 00 00 00 00 00 00 00  |....hello.......|");
  EXPECT_EQ(dump.finish(), 0);
  m.reset();
  bool existed = true;
  // With the last handle closed the name is free, so the new size of 4096 applies and not the old
  // 8192.
  m = px::FileMapping::create("ShredFileMapMemory", 4096, &existed);
  EXPECT_FALSE(existed);
  EXPECT_EQ(m->size(), 4096u);
  const auto* p = static_cast<const unsigned char*>(m->data());
  EXPECT_EQ(std::count(p, p + 4096, 0), 4096) << "a new mapping is zero-filled";
}

TEST_F(Named, EightProcessesKeepASharedCounterExact) {
  constexpr int kProcs = 8, kRounds = 10000;
  auto mutex = px::NamedMutex::create("ServerMutex");
  auto map = px::FileMapping::create("Counter", sizeof(long));
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(map, nullptr);
  std::vector<pid_t> kids;
  for (int k = 0; k < kProcs; ++k) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int rc = 0;
      {
        // Each child opens its own handles, in a block that closes them before _exit().
        auto m = px::NamedMutex::open("ServerMutex");
        auto c = px::FileMapping::open("Counter");
        if (!m || !c) ::_exit(2);
        // volatile makes every round really load and store the shared value.
        volatile long* counter = static_cast<volatile long*>(c->data());
        for (int i = 0; i < kRounds; ++i) {
          // Anything but Signaled counts as a failure, Abandoned included, since no child should
          // end while it owns the mutex.
          if (m->wait(px::kInfinite) != WaitResult::Signaled) rc = 1;
          long v = *counter;
          // Yielding between the read and the write, in 104 of the 10000 rounds, invites another
          // child in. Without exclusion an update would be lost.
          if (i % 97 == 0) sched_yield();
          *counter = v + 1;
          if (!m->release()) rc = 1;
        }
      }
      ::_exit(rc);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 8 children with 10000 rounds each must give exactly 80000.
  EXPECT_EQ(*static_cast<long*>(map->data()), long{kProcs} * kRounds);
}

// A start of the engine sweeps what killed holders left: their files go,
// live objects stay.
TEST_F(Named, DeadObjectsFilesAreSweptLiveOnesStay) {
  auto live = px::NamedMutex::create("Live", false);
  Tool dead({"hold", "event", "Dead"});
  ASSERT_EQ(dead.line(), "created");
  ASSERT_EQ(dead.line(), "holding");
  dead.kill(SIGKILL);
  dead.finish();
  // The killed holder could not remove its file, so both are there until the sweep.
  ASSERT_EQ(object_files().size(), 2u);
  px::remove_dead_named_objects();
  EXPECT_EQ(object_files().size(), 1u);
  EXPECT_NE(px::NamedMutex::open("Live"), nullptr);
}

TEST_F(Named, ListShowsLiveObjectsWithTheirState) {
  // Owned by this thread; the listing shows the owner as this process's id.
  auto m = px::NamedMutex::create("M", true);
  auto e = px::NamedEvent::create("E", true, true);
  auto s = px::NamedSemaphore::create("S", 2, 5);
  auto f = px::FileMapping::create("F", 4096);
  Tool dead({"hold", "event", "Dead"});
  ASSERT_EQ(dead.line(), "created");
  ASSERT_EQ(dead.line(), "holding");
  dead.kill(SIGKILL);
  dead.finish();
  std::string me = std::to_string(::getpid());
  Tool list({"list"});
  // The lines come ordered by kind, not by creation, and the killed holder's event is not among
  // them.
  EXPECT_EQ(list.rest(),
            "event\tE\tsignalled, manual reset\n"
            "mapping\tF\tsize 4096\n"
            "mutex\tM\towned by " +
                me +
                "\n"
                "semaphore\tS\tcount 2/5\n");
  EXPECT_EQ(list.finish(), 0);
}

TEST_F(Named, ToolReportsResultsWithDistinctExitCodes) {
  auto e = px::NamedEvent::create("Clear", false, false);
  auto s = px::NamedSemaphore::create("Full", 1, 1);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  // The cases run in order and build on each other. The second wait takes Full from 1 to 0, a
  // release of 2 exceeds the maximum of 1 and fails, and a release of 1 then reports the previous
  // count 0. Likewise the set of Clear feeds the wait after it.
  for (const Case& c : std::vector<Case>{
           {{"wait", "Clear", "--timeout", "0"}, "timeout\n", 4},
           {{"wait", "Clear", "Full", "--timeout", "10"}, "signaled 1\n", 0},
           {{"release", "Full", "2"}, "", 1},
           {{"release", "Full"}, "previous 0\n", 0},
           {{"open", "any", "Nobody"}, "not found\n", 1},
           {{"open", "event", "Clear"}, "opened\n", 0},
           {{"create", "event", "Clear"}, "existed\n", 0},
           {{"set", "Clear"}, "", 0},
           {{"wait", "Clear"}, "signaled 0\n", 0},
           {{"bogus"}, "", 2},
       }) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Tool t(c.args);
    // The pipe carries standard output alone, so a failing case can expect "" here and show its
    // result in the exit code.
    EXPECT_EQ(t.rest(), c.out);
    EXPECT_EQ(t.finish(), c.code);
  }
}

}  // namespace
