// The account session without Qt: a scripted POP3 client serving a
// mailbox held here, and a host whose steps for later run from a queue the
// test drains, as an event loop would.
#include "pop3/download_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "pop3/pop3_lines.h"
#include "utility/setting_catalogue.h"

namespace px::pop3 {
namespace {

namespace fs = std::filesystem;
using Command = SessionClient::Command;

struct Message {
  std::string uid;
  std::vector<std::string> lines;  // as the mailbox holds them
  std::int64_t Size() const {
    std::int64_t n = 0;
    for (const auto& l : lines) n += static_cast<std::int64_t>(l.size()) + 2;
    return n;
  }
};

// The notices of one event loop: what the client completes and what the
// session leaves for later run in the order they were posted.
class Loop {
 public:
  void Post(std::function<void()> f) { queue_.push_back(std::move(f)); }
  void Run() {
    for (int i = 0; i < 100000 && !queue_.empty(); ++i) {
      auto f = std::move(queue_.front());
      queue_.pop_front();
      f();
    }
  }

 private:
  std::deque<std::function<void()>> queue_;
};

// A POP3 server and its client in one: every command completes through the
// loop, with the notices the client component gives.
class ScriptedClient : public SessionClient {
 public:
  explicit ScriptedClient(Loop& loop) : loop_(loop) {}
  void Attach(DownloadSession* s) { session_ = s; }

  std::vector<Message> mailbox;
  std::string password = "pw";
  std::vector<std::string> sent;  // "RETR 2", ...
  bool refuse_commands = false;   // the connection went after the greeting: nothing can be sent

  bool Connect(const Login& login) override {
    login_ = login;
    sent.push_back("CONNECT " + login.host + ":" + login.port);
    connected_ = true;
    Complete(0);
    return true;
  }
  bool Send(Command command, int number, int lines) override {
    if (refuse_commands) {
      connected_ = false;
      return false;
    }
    const auto at = [&](int n) -> const Message& { return mailbox.at(static_cast<std::size_t>(n - 1)); };
    error_.clear();
    last_.clear();
    switch (command) {
      case Command::kUser:
        sent.push_back("USER " + login_.user);
        return Complete(0);
      case Command::kPass:
        sent.push_back("PASS");
        if (login_.password != password) {
          error_ = "-ERR [AUTH] Authentication failed.";
          return Complete(kPop3Error);
        }
        return Complete(0);
      case Command::kStat:
        sent.push_back("STAT");
        return Complete(0);
      case Command::kUidl:
        sent.push_back("UIDL");
        loop_.Post([this] {
          for (std::size_t i = 0; i < mailbox.size(); ++i) session_->UidlLine(static_cast<int>(i + 1), mailbox[i].uid);
        });
        return Complete(0);
      case Command::kList:
        sent.push_back("LIST");
        loop_.Post([this] {
          for (std::size_t i = 0; i < mailbox.size(); ++i)
            session_->ListLine(static_cast<int>(i + 1), mailbox[i].Size());
          session_->ListEnd();
        });
        return Complete(0);
      case Command::kTop:
      case Command::kRetr: {
        const bool top = command == Command::kTop;
        sent.push_back((top ? "TOP " : "RETR ") + std::to_string(number) + (top ? " " + std::to_string(lines) : ""));
        std::vector<std::string> out;
        for (const auto& l : at(number).lines) {
          if (top && l.empty()) break;
          // What the component hands on: the wire's line, or with one dot
          // of a ".." start taken.
          out.push_back(login_.keep_stuffed ? Stuff(l) : std::string(Unstuff(Stuff(l), false)));
        }
        loop_.Post([this, out, drop = drop_in_retr_ && !top] {
          session_->MessageBegin();
          for (std::size_t i = 0; i < out.size(); ++i) {
            if (drop && i == out.size() / 2) return;  // the test drops the session here
            session_->MessageLine(out[i]);
          }
          session_->MessageEnd();
        });
        if (drop_in_retr_ && !top) return true;  // no completion: the answer is still coming
        return Complete(0);
      }
      case Command::kDele:
        sent.push_back("DELE " + std::to_string(number));
        deleted_.push_back(number);
        return Complete(0);
      case Command::kNoop:
        sent.push_back("NOOP");
        return Complete(0);
      case Command::kQuit:
        sent.push_back("QUIT");
        loop_.Post([this] {
          // The server commits its deletions, answers and closes.
          std::sort(deleted_.rbegin(), deleted_.rend());
          for (int n : deleted_) mailbox.erase(mailbox.begin() + (n - 1));
          deleted_.clear();
          last_ = "+OK Logging out.";
          connected_ = false;
          session_->Closed(0);
          session_->RequestDone(0);
        });
        return true;
    }
    return false;
  }
  bool Connected() const override { return connected_; }
  std::int64_t MessageCount() const override { return static_cast<std::int64_t>(mailbox.size()); }
  const std::string& ErrorMessage() const override { return error_; }
  const std::string& LastResponse() const override { return last_; }

  bool drop_in_retr_ = false;

 private:
  bool Complete(int error) {
    loop_.Post([this, error] {
      if (error == 0) last_ = "+OK";
      session_->RequestDone(error);
    });
    return true;
  }
  Loop& loop_;
  DownloadSession* session_ = nullptr;
  Login login_;
  bool connected_ = false;
  std::string error_, last_;
  std::vector<int> deleted_;
};

class RecordingHost : public SessionHost {
 public:
  explicit RecordingHost(Loop& loop) : loop_(loop) {}
  void Later(std::function<void()> step) override { loop_.Post(std::move(step)); }
  void RestartTimeout() override { ++timeouts; }
  std::time_t Now() const override { return 1700000000; }
  void Ended(bool dropped) override { ended.push_back(dropped); }
  void PasswordRefused(const std::string& account, const std::string& error) override {
    refused = account + ": " + error;
  }
  void ShowAccount(const std::string& text) override { account = text; }
  void ShowMessageCount(std::int64_t count) override { messages = count; }
  void ShowMessageNumber(std::int64_t number) override { numbers.push_back(number); }
  void ShowSender(const std::string& from, const std::string&, bool) override { senders.push_back(from); }
  void ShowFetch(std::int64_t, std::int64_t) override { ++fetches; }
  void ShowLineFetched() override { ++lines; }
  void ShowFetchOver() override {}
  void ClearFields() override { account.clear(); }

  int timeouts = 0, fetches = 0, lines = 0;
  std::vector<bool> ended;
  std::string refused, account;
  std::int64_t messages = -1;
  std::vector<std::int64_t> numbers;
  std::vector<std::string> senders;

 private:
  Loop& loop_;
};

Message Mail(const std::string& uid, const std::string& from, const std::string& body) {
  return {uid,
          {"From: " + from, "To: bob@a.test", "Subject: s " + uid, "Message-ID: <" + uid + "@remote.test>", "", body}};
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.message_path = root_.mkdir("spool");
    settings_.thisdomain = "a.test";
    settings_.fields = {"to:", "cc:"};
    account_.host = "pop.test";
    account_.user = "bob";
    account_.password = "pw";
    account_.id = "ID1";
    account_.keep_days = "0";
    account_.size_kb = "0";
    account_.targets = {"bob@a.test"};
  }

  // One session to its end; the account log's lines.
  std::vector<std::string> Run() {
    log_.clear();
    DownloadSession session(
        dir_, settings_, account_, lists_, [this](const std::string& l) { log_.push_back(l); }, client_, host_);
    client_.Attach(&session);
    session.Start();
    EXPECT_EQ(session.state(), SessionState::kConnecting);
    loop_.Run();
    EXPECT_FALSE(session.active());
    repeat_ = session.repeat();
    return log_;
  }
  bool Logged(const std::string& text) const {
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::vector<std::string> Spooled() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(settings_.message_path)) out.push_back(test::read_file(e.path()));
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempRoot root_{"session"};
  std::string dir_ = root_.mkdir("prog");
  RunSettings settings_;
  PopAccount account_;
  RoutingLists lists_;
  Loop loop_;
  ScriptedClient client_{loop_};
  RecordingHost host_{loop_};
  std::vector<std::string> log_;
  bool repeat_ = false;
};

TEST_F(Session, FetchesSmallestFirstAndDeletesOnceSpooled) {
  client_.mailbox = {Mail("u1", "eve@remote.test", "the longest body of the three"), Mail("u2", "ann@remote.test", "b"),
                     Mail("u3", "joe@remote.test", "middle body")};
  Run();
  const std::vector<std::string> want = {"CONNECT pop.test:110",
                                         "USER bob",
                                         "PASS",
                                         "STAT",
                                         "UIDL",
                                         "LIST",
                                         "TOP 2 0",
                                         "RETR 2",
                                         "TOP 3 0",
                                         "RETR 3",
                                         "TOP 1 0",
                                         "RETR 1",
                                         "DELE 2",
                                         "DELE 3",
                                         "DELE 1",
                                         "QUIT"};
  EXPECT_EQ(client_.sent, want);
  EXPECT_TRUE(client_.mailbox.empty());
  EXPECT_EQ(Spooled().size(), 3u);
  EXPECT_EQ(host_.messages, 3);
  EXPECT_EQ(host_.fetches, 3);
  EXPECT_EQ(host_.ended, std::vector<bool>{false});
  EXPECT_EQ(host_.senders.size(), 3u);
  EXPECT_TRUE(Logged("No. of Messages On Server:3  Transferred: 3  Deleted: 3"));
  EXPECT_TRUE(Logged("Processing:   bob @ pop.test ...<account transfer>"));
  EXPECT_TRUE(Logged("Quenby POP Downloader Terminating"));
  // Every message deleted: the stores are written empty.
  EXPECT_EQ(fs::file_size(dir_ + "/ID1.uid"), 0u);
}

TEST_F(Session, EmptyMailboxQuitsAtOnceAndWritesEmptyStores) {
  Run();
  EXPECT_EQ(client_.sent, (std::vector<std::string>{"CONNECT pop.test:110", "USER bob", "PASS", "STAT", "QUIT"}));
  EXPECT_TRUE(fs::exists(dir_ + "/ID1.uid"));
  EXPECT_TRUE(fs::exists(dir_ + "/ID1.try"));
  EXPECT_TRUE(Logged("No. of Messages On Server:0  Transferred: 0  Deleted: 0"));
}

TEST_F(Session, RefusedPasswordIsNamedAndDeletesNothing) {
  client_.mailbox = {Mail("u1", "eve@remote.test", "x")};
  client_.password = "other";
  Run();
  EXPECT_EQ(host_.refused, "bob @ pop.test: -ERR [AUTH] Authentication failed.");
  EXPECT_EQ(client_.sent.back(), "QUIT");
  EXPECT_EQ(client_.mailbox.size(), 1u);
  EXPECT_TRUE(Logged("Error Occured :     -ERR [AUTH] Authentication failed."));
  EXPECT_TRUE(Spooled().empty());
}

// A list of what was fetched before that is there and cannot be read (no
// regular file, too large) ends the account's turn before anything is
// fetched, with the reason in the log; the list is left as it is.
TEST_F(Session, AStoreThatCannotBeReadFetchesNothing) {
  for (const char* store : {"ID1.uid", "ID1.try"}) {
    for (const test::PlantedShape& planted : test::kPlantedShapes) {
      SCOPED_TRACE(std::string(store) + " " + planted.what);
      const std::string path = dir_ + "/" + store;
      fs::remove_all(path);
      ASSERT_TRUE(test::plant(path, planted.shape));
      client_.mailbox = {Mail("u1", "eve@remote.test", "x")};
      client_.sent.clear();
      // Under a watchdog: a read that waited would fail, not hang the run.
      EXPECT_EQ(test::run_within(
                    20000,
                    [&] {
                      Run();
                      if (client_.sent != std::vector<std::string>{"CONNECT pop.test:110", "USER bob", "PASS", "QUIT"})
                        return 1;
                      if (!Logged("Error Occured :     cannot read " + path + ": it is")) return 2;
                      return Logged(planted.said) && Spooled().empty() ? 0 : 3;
                    }),
                0);
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path)) && planted.shape != test::Planted::kHuge);
      if (planted.shape == test::Planted::kHuge) {
        EXPECT_EQ(fs::file_size(path), std::uintmax_t{2} << 30);
      }
    }
    fs::remove_all(dir_ + "/" + store);
  }
}

// A registry that cannot be read when a foreign sender's recipients are
// checked against the Internet restriction list is no empty list: the
// message stays on the server unfetched, and the log says why; with the
// registry back, the list applies.
TEST_F(Session, ARegistryThatCannotBeReadLeavesTheMessageOnTheServer) {
  ASSERT_TRUE(
      reg_set_string(HKEY_LOCAL_MACHINE, keys::smtp_server::kFromInternetRestrictusers.section, "User1", "bob@a.test"));
  client_.mailbox = {Mail("u1", "eve@remote.test", "x")};
  {
    const test::BrokenRegistryStore broken;
    Run();
  }
  EXPECT_EQ(client_.mailbox.size(), 1u);
  EXPECT_TRUE(Spooled().empty());
  EXPECT_TRUE(Logged("Error: the registry cannot be read: ")) << testing::PrintToString(log_);
  EXPECT_TRUE(Logged("the message is left on the server"));
  Run();
  EXPECT_TRUE(client_.mailbox.empty());
  EXPECT_TRUE(Spooled().empty());
  EXPECT_TRUE(Logged("Deleted.. because eMailId in \"Do not allow the user to receive mails from Internet\" list"));
}

// A command the client cannot send (its connection gone) fails like a
// refused one, from the event loop: the session ends at once.
TEST_F(Session, CommandTheClientCannotSendEndsTheSession) {
  client_.mailbox = {Mail("u1", "eve@remote.test", "x")};
  client_.refuse_commands = true;
  Run();
  EXPECT_EQ(client_.sent, std::vector<std::string>{"CONNECT pop.test:110"});
  EXPECT_EQ(host_.ended, std::vector<bool>{false});
  EXPECT_EQ(client_.mailbox.size(), 1u);
  EXPECT_TRUE(Logged("Error Occured :"));
}

// noofmsgtodownload below the message count with keep days 0: that many
// messages are considered and the account is to be served again; with
// keep days 1 every message is considered in one session.
TEST_F(Session, PerSessionLimit) {
  const struct {
    const char* keep_days;
    std::size_t fetched;
    bool repeat;
  } cases[] = {{"0", 2, true}, {"1", 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep_days);
    client_.mailbox.clear();
    for (int i = 0; i < 5; ++i)
      client_.mailbox.push_back(Mail("c" + std::string(c.keep_days) + std::to_string(i), "eve@remote.test",
                                     std::string(static_cast<std::size_t>(i + 1), 'x')));
    client_.sent.clear();
    settings_.messages_per_session = 2;
    account_.keep_days = c.keep_days;
    Run();
    EXPECT_EQ(std::count_if(client_.sent.begin(), client_.sent.end(),
                            [](const std::string& s) { return s.starts_with("RETR"); }),
              static_cast<std::ptrdiff_t>(c.fetched));
    EXPECT_EQ(repeat_, c.repeat);
  }
}

// Two messages of one size: the first in LIST order is taken first.
TEST_F(Session, EqualSizesInListOrder) {
  client_.mailbox = {Mail("a1", "eve@remote.test", "same"), Mail("a2", "eve@remote.test", "same")};
  ASSERT_EQ(client_.mailbox[0].Size(), client_.mailbox[1].Size());
  Run();
  std::vector<std::string> retrs;
  for (const auto& s : client_.sent)
    if (s.starts_with("RETR")) retrs.push_back(s);
  EXPECT_EQ(retrs, (std::vector<std::string>{"RETR 1", "RETR 2"}));
}

// The time-out in the middle of a message: its partial file goes, nothing
// is deleted, the host drops the connection, every record stays.
TEST_F(Session, DropInsideAFetchLeavesNothing) {
  client_.mailbox = {Mail("d1", "eve@remote.test", "one"), Mail("d2", "eve@remote.test", "a longer one")};
  client_.drop_in_retr_ = true;
  DownloadSession session(
      dir_, settings_, account_, lists_, [this](const std::string& l) { log_.push_back(l); }, client_, host_);
  client_.Attach(&session);
  session.Start();
  loop_.Run();
  ASSERT_TRUE(session.active());
  EXPECT_EQ(session.state(), SessionState::kFateDue);
  EXPECT_TRUE(session.Drop());
  loop_.Run();
  EXPECT_FALSE(session.active());
  EXPECT_EQ(host_.ended, std::vector<bool>{true});
  EXPECT_TRUE(Spooled().empty());
  EXPECT_EQ(client_.mailbox.size(), 2u);
  EXPECT_TRUE(fs::exists(dir_ + "/ID1.uid"));
}

// Lines that begin with a dot reach the engine's spool dot-stuffed, with
// OutputForSMTPServer 0 and 1 alike.
TEST_F(Session, DotLinesReachTheEnginesSpoolStuffed) {
  for (const int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    fs::remove_all(settings_.message_path);
    fs::create_directories(settings_.message_path);
    settings_.engine_spool = settings_.message_path;
    settings_.output_for_smtp = keep;
    client_.mailbox = {Mail("k" + std::to_string(keep), "eve@remote.test", ".hidden line")};
    client_.mailbox[0].lines.push_back("..two dots");
    Run();
    const auto files = Spooled();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("\r\n\r\n..hidden line\r\n...two dots\r\n"), std::string::npos) << files[0];
  }
}

}  // namespace
}  // namespace px::pop3
