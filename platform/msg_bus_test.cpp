#include "platform/msg_bus.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "platform/error.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

// Long enough never to be reached by a working bus; only a stuck test ends on it.
constexpr int kSafetyMs = 20000;

// Reads one line from `fd`; "" when nothing came within kSafetyMs or at EOF.
std::string read_line(int fd) {
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kSafetyMs) <= 0) return line;
    if (::read(fd, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
}

void write_line(int fd, const std::string& s) {
  std::string l = s + "\n";
  if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ::_exit(90);
}

std::string fmt(const px::BusMessage& m) {
  return std::to_string(m.id) + " " + std::to_string(m.wparam) + " " + std::to_string(m.lparam);
}

// A child process running `body(out, in)`: it writes lines to the parent on
// `out` and reads the parent's lines from `in`.
struct Child {
  pid_t pid = -1;
  int from = -1;  // lines the child wrote
  int to = -1;    // lines for the child

  Child() = default;
  Child(pid_t p, int f, int t) : pid(p), from(f), to(t) {}
  Child(Child&& o) noexcept
      : pid(std::exchange(o.pid, -1)), from(std::exchange(o.from, -1)), to(std::exchange(o.to, -1)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  static Child start(const std::function<void(int out, int in)>& body) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      body(up[1], down[0]);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    return Child{pid, up[0], down[1]};
  }
  std::string line() const { return read_line(from); }
  void say(const std::string& s) const { write_line(to, s); }
  int wait() {
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
  ~Child() {
    kill();
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
  }
};

// A listener child: reports its socket path, then runs every message it gets
// (answering wparam + lparam) and reports each as "id wparam lparam".
void answering_listener(int out, int) {
  auto l = px::MessageListener::create([out](const px::BusMessage& m) -> std::int64_t {
    write_line(out, fmt(m));
    return m.wparam + m.lparam;
  });
  if (!l) ::_exit(91);
  write_line(out, l->socket_path());
  for (;;) l->wait_and_dispatch(-1);
}

// A listener that never reads its queue: a hung program.
void hung_listener(int out, int) {
  auto l = px::MessageListener::create();
  if (!l) ::_exit(91);
  write_line(out, l->socket_path());
  for (;;) ::pause();
}

// Sends datagrams to the socket at `path` until its queue takes no more. Each
// goes from a socket of its own, so the sender's buffer never is what is full.
bool fill_queue(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const char junk[48] = {};
  for (int i = 0; i < 1000000; ++i) {
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ssize_t n = -1;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
      n = ::send(s, junk, sizeof junk, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int err = errno;
    ::close(s);
    if (n != static_cast<ssize_t>(sizeof junk)) return n < 0 && err == EAGAIN;
  }
  return false;
}

class MsgBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    tmp_.make_sysroot("");
  }
  px::test::TempDir tmp_{"msgbus"};
  fs::path root_;
};

TEST_F(MsgBusTest, RegisteredNumbersAgreeAcrossProcesses) {
  const std::vector<std::string> names = {"UM_SHOWSMTP", "VIRUSDATAUPDATED", "UM_UPDATENOW", "REPORTCANCEL",
                                          "TBNESMTP_CONFIGURE"};
  std::vector<std::unique_ptr<Child>> kids;
  for (size_t k = 0; k < 4; ++k) {
    kids.push_back(std::make_unique<Child>(Child::start([&, k](int out, int) {
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[(i + k) % names.size()];
        std::string spelled = k % 2 ? px::to_lower_ascii(n) : n;
        write_line(out, px::to_upper_ascii(n) + " " + std::to_string(px::register_window_message(spelled)));
      }
    })));
  }
  std::map<std::string, std::set<std::uint32_t>> seen;
  for (auto& kid : kids)
    for (size_t i = 0; i < names.size(); ++i) {
      std::istringstream in(kid->line());
      std::string name;
      std::uint32_t id = 0;
      in >> name >> id;
      seen[name].insert(id);
    }
  std::set<std::uint32_t> distinct;
  for (const auto& n : names) {
    ASSERT_EQ(seen[n].size(), 1u) << n;  // one number per name in every process
    std::uint32_t id = *seen[n].begin();
    EXPECT_GE(id, px::kFirstRegisteredMessage);
    EXPECT_LE(id, px::kLastRegisteredMessage);
    EXPECT_EQ(px::register_window_message(px::to_lower_ascii(n)), id);
    EXPECT_TRUE(px::iequals(px::registered_message_name(id), n));
    distinct.insert(id);
  }
  EXPECT_EQ(distinct.size(), names.size());
  EXPECT_EQ(px::registered_message_name(0xBFFF), "");

  for (const std::string& bad : {std::string(), std::string(256, 'x'), std::string("A\nB")}) {
    px::set_last_error(0);
    EXPECT_EQ(px::register_window_message(bad), 0u) << bad.size();
    EXPECT_EQ(px::last_error(), px::ERROR_INVALID_PARAMETER);
  }
  EXPECT_NE(px::register_window_message(std::string(255, 'y')), 0u);
}

// A line of the names file cut short by a writer that crashed is no
// entry, before or after the next registration: a name it holds keeps the
// number it is given.
TEST_F(MsgBusTest, LineCutShortByACrashIsNoEntry) {
  ASSERT_EQ(px::register_window_message("UM_SHOWSMTP"), 0xC000u);
  {
    std::ofstream names(root_ / "msgbus" / "names", std::ios::binary | std::ios::app);
    names << "C005 UM_UPDATENOW";
    ASSERT_TRUE(names.flush());
  }
  const std::uint32_t id = px::register_window_message("UM_UPDATENOW");
  EXPECT_EQ(id, 0xC001u);
  EXPECT_EQ(px::register_window_message("um_updatenow"), id);
  EXPECT_EQ(px::registered_message_name(0xC005), "");
  EXPECT_EQ(px::register_window_message("UM_SHOWSMTP"), 0xC000u);
}

TEST_F(MsgBusTest, PostReachesEveryListenerProcess) {
  const std::uint32_t id = px::register_window_message("UM_UPDATENOW");
  Child a = Child::start(answering_listener), b = Child::start(answering_listener);
  ASSERT_FALSE(a.line().empty());
  ASSERT_FALSE(b.line().empty());
  EXPECT_EQ(px::post_broadcast(id, 7, -9), 2);
  const std::string want = std::to_string(id) + " 7 -9";
  EXPECT_EQ(a.line(), want);
  EXPECT_EQ(b.line(), want);
}

TEST_F(MsgBusTest, SendCountsAnswersAndDoesNotWaitOutAHungListener) {
  const std::uint32_t id = px::register_window_message("MOVE_SMTP_LOG_FILE");
  std::vector<px::BusMessage> mine;
  auto own = px::MessageListener::create([&](const px::BusMessage& m) -> std::int64_t {
    mine.push_back(m);
    return 0;
  });
  ASSERT_TRUE(own);
  Child answering = Child::start(answering_listener);
  Child hung = Child::start(hung_listener);
  ASSERT_FALSE(answering.line().empty());
  const std::string hung_socket = hung.line();
  ASSERT_FALSE(hung_socket.empty());

  // The sender's own listener runs inside the call; the answering child
  // before the call returns; the hung one is given up after the timeout.
  EXPECT_EQ(px::send_broadcast(id, 3, 4, 2000), 2);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_TRUE(mine[0].sent);
  EXPECT_EQ(fmt(mine[0]), std::to_string(id) + " 3 4");
  EXPECT_EQ(answering.line(), std::to_string(id) + " 3 4");

  // A hung listener whose queue has filled up is not waited for at all. The
  // queue is filled to the brim whatever length the system gives it.
  own.reset();
  ASSERT_TRUE(fill_queue(hung_socket));
  EXPECT_EQ(px::send_broadcast(id, 0, 0, 0xFFFFFFFFu), 1);
}

TEST_F(MsgBusTest, ListenersOfDeadProcessesAreRemoved) {
  const std::uint32_t id = px::register_window_message("VIRUSDATAUPDATED");
  const std::pair<const char*, std::function<int()>> ops[] = {
      {"post", [&] { return px::post_broadcast(id); }},
      {"send", [&] { return px::send_broadcast(id, 0, 0, 1000); }},
      {"count", [&] { return px::live_listener_count(); }},
      {"new listener", [&] { return px::MessageListener::create() ? 0 : -1; }},
  };
  for (const auto& [what, op] : ops) {
    Child dead = Child::start(hung_listener);
    const std::string sock = dead.line();
    ASSERT_TRUE(fs::exists(sock)) << what;
    dead.kill();
    ASSERT_TRUE(fs::exists(sock)) << what;  // SIGKILL leaves the file
    EXPECT_EQ(op(), 0) << what;
    EXPECT_FALSE(fs::exists(sock)) << what;
  }
}

TEST_F(MsgBusTest, ListenerInAPollLoop) {
  const std::uint32_t id = px::register_window_message("REPORTCANCEL");
  std::vector<std::string> got;
  auto l = px::MessageListener::create([&](const px::BusMessage& m) -> std::int64_t {
    got.push_back(fmt(m) + (m.sent ? " sent" : " posted"));
    return 0;
  });
  ASSERT_TRUE(l);
  struct stat st;
  ASSERT_EQ(::stat((root_ / "msgbus").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  ASSERT_EQ(::stat(l->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, px::product_gid());

  pollfd p{l->fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  EXPECT_EQ(px::post_broadcast(id, 1, 2), 1);
  EXPECT_EQ(px::post_broadcast(id, 3, 4), 1);
  EXPECT_EQ(::poll(&p, 1, kSafetyMs), 1);
  EXPECT_TRUE(got.empty());  // nothing runs outside a dispatch
  EXPECT_EQ(l->dispatch_pending(), 2);
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  EXPECT_EQ(l->dispatch_pending(), 0);
  EXPECT_EQ(px::send_broadcast(id, 5, 6, kSafetyMs), 1);  // own thread: called directly
  EXPECT_EQ(got, (std::vector<std::string>{std::to_string(id) + " 1 2 posted", std::to_string(id) + " 3 4 posted",
                                           std::to_string(id) + " 5 6 sent"}));

  const std::string path = l->socket_path();
  l.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(px::live_listener_count(), 0);
}

TEST_F(MsgBusTest, TwoProgramsSendingAtOnceAnswerEachOther) {
  const std::uint32_t ping = px::register_window_message("UM_SHOWSMTP");
  const std::uint32_t note = px::register_window_message("UM_PARCELOXENABLED");
  const std::uint32_t quit = px::register_window_message("QUIT");
  std::vector<std::string> events;
  auto own = px::MessageListener::create([&](const px::BusMessage& m) -> std::int64_t {
    events.push_back(fmt(m));
    return 0;
  });
  ASSERT_TRUE(own);

  // The other program posts a note, then sends synchronously while we send.
  Child other = Child::start([&](int out, int in) {
    bool done = false;
    auto l = px::MessageListener::create([&](const px::BusMessage& m) -> std::int64_t {
      if (m.id == quit) done = true;
      return 0;
    });
    write_line(out, "ready");
    read_line(in);
    px::post_broadcast(note, 1, 1);
    write_line(out, std::to_string(px::send_broadcast(ping, 2, 2, kSafetyMs)));
    while (!done) l->wait_and_dispatch(-1);
  });
  ASSERT_EQ(other.line(), "ready");
  other.say("go");
  EXPECT_EQ(px::send_broadcast(ping, 9, 9, kSafetyMs), 2);  // the other program and ourselves
  events.push_back("returned");
  EXPECT_EQ(other.line(), "2");

  // Its synchronous message ran inside our send; its post waited for our loop.
  const std::vector<std::string> during = {std::to_string(ping) + " 9 9", std::to_string(ping) + " 2 2", "returned"};
  EXPECT_EQ(events, during);
  while (events.size() < during.size() + 1 && own->wait_and_dispatch(kSafetyMs) > 0) {
  }
  ASSERT_EQ(events.size(), during.size() + 1);
  EXPECT_EQ(events.back(), std::to_string(note) + " 1 1");

  EXPECT_EQ(px::post_broadcast(quit), 2);
  EXPECT_EQ(other.wait(), 0);
}

// pxmsg, the way scripts and black-box tests drive the bus.
std::pair<int, std::string> run(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    std::string prog = std::string(PX_BIN_DIR) + "/pxmsg";
    argv.push_back(prog.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A program stopped while it holds the bus's list of names costs another
// program the look-up, said with its reason, never its run.
TEST_F(MsgBusTest, AProgramStoppedHoldingTheNamesHoldsNobodyUp) {
  ASSERT_NE(px::register_window_message("UM_SHOWSMTP"), 0u);
  px::test::FrozenLockHolder frozen((root_ / "msgbus" / "names").string());
  ASSERT_TRUE(frozen.held());
  ::setenv("PARCELOX_TEST_TIMESCALE", "0.01", 1);
  const px::test::ProgramRun other =
      px::test::run_program({std::string(PX_BIN_DIR) + "/pxmsg", "register", "UM_OTHER"}, "", 20000);
  ::unsetenv("PARCELOX_TEST_TIMESCALE");
  EXPECT_NE(other.code, px::test::kStillRunning) << "the look-up waits for the stopped program";
  EXPECT_NE(other.code, 0) << other.out;
  frozen.end();
  EXPECT_NE(px::register_window_message("UM_OTHER"), 0u);
}

TEST_F(MsgBusTest, PxmsgTool) {
  // A listener for two names: started through the tool, stdout and stderr piped.
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::string prog = std::string(PX_BIN_DIR) + "/pxmsg";
    ::execl(prog.c_str(), prog.c_str(), "listen", "UM_A", "um_b", "--count", "3", "--timeout",
            std::to_string(kSafetyMs).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ASSERT_EQ(read_line(err[0]), "pxmsg: listening");

  const std::uint32_t a = px::register_window_message("um_a");
  EXPECT_EQ(run({"register", "UM_A"}), std::make_pair(0, std::to_string(a) + "\n"));
  EXPECT_EQ(run({"listeners"}).second, "1\n");
  EXPECT_EQ(run({"post", "UM_A", "5", "-7"}).first, 0);
  EXPECT_EQ(run({"post", "OTHER"}).first, 0);  // not one it listens for
  EXPECT_EQ(run({"send", "UM_A", "--timeout", std::to_string(kSafetyMs), "0x10", "3"}).second, "1\n");
  EXPECT_EQ(run({"post", "UM_B"}).first, 0);
  EXPECT_EQ(read_line(out[0]), "UM_A 5 -7");
  EXPECT_EQ(read_line(out[0]), "UM_A 16 3");
  EXPECT_EQ(read_line(out[0]), "um_b 0 0");  // printed as first registered (by the listener)
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(out[0]);
  ::close(err[0]);

  // Without a time-out it listens until a stop signal, also one that comes
  // at once.
  for (const int stop : {SIGTERM, SIGINT}) {
    ASSERT_EQ(::pipe(err), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(err[1], 2);
      std::string prog = std::string(PX_BIN_DIR) + "/pxmsg";
      ::execl(prog.c_str(), prog.c_str(), "listen", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    ASSERT_EQ(read_line(err[0]), "pxmsg: listening");
    ::close(err[0]);
    ::kill(pid, stop);
    const bool ended = px::test::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kSafetyMs);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << stop;
  }

  EXPECT_EQ(run({"send", "UM_A", "--timeout", "0"}), std::make_pair(0, std::string("0\n")));
  EXPECT_EQ(run({"listen", "X", "--count", "1", "--timeout", "0"}).first, 1);
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {}, {"post"}, {"post", "A", "1"}, {"post", "A", "x", "1"}, {"send", "A", "--timeout"}, {"frob"}})
    EXPECT_EQ(run(bad).first, 2) << bad.size();
}

}  // namespace
