// Black-box: "quenby /a" against Dovecot and the scripted fault server,
// read back through the spool files, the mailboxes and the logs; Exit is
// clicked on the window of a run in this process.
#include "pop3/downloader_window.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "desktop/common/gui_test_support.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "pop3/pop3_test_support.h"
#include "pop3/sender_quick_add.h"

namespace px::pop3 {
namespace {

namespace fs = std::filesystem;
using test::FaultServer;
using test::QuenbyInstall;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::size_t MailboxSize(const test::Dovecot& d, const std::string& user) {
  std::size_t n = 0;
  for (const char* sub : {"/new", "/cur"})
    for (const auto& e : fs::directory_iterator(d.Maildir(user) + sub)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

std::string Message(const std::string& from, const std::string& to, const std::string& subject, const std::string& id,
                    const std::string& body) {
  return "From: " + from + "\nTo: " + to + "\nSubject: " + subject + (id.empty() ? "" : "\nMessage-ID: " + id) +
         "\n\n" + body + "\n";
}

class QuenbyDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
    dovecot_ = std::make_unique<test::Dovecot>(root_);
  }
  void Start() {
    ASSERT_TRUE(dovecot_->Start()) << dovecot_->log();
    inst_.Host("127.0.0.1", dovecot_->port());
  }

  px::test::TempRoot root_{"quenby"};
  QuenbyInstall inst_{root_};
  std::unique_ptr<test::Dovecot> dovecot_;
};

TEST_F(QuenbyDovecot, ThreeAccountTypesSpoolAndEmptyTheirMailboxes) {
  dovecot_->AddUser("plain", "pw one");
  dovecot_->AddUser("multi", "pw,\"two\"");
  dovecot_->AddUser("wild", "pw3");
  dovecot_->Deliver("plain", "1.M1.t",
                    Message("Ann <ann@remote.test>", "someone@remote.test", "one", "<p1@r>", "body plain\n..dots"));
  dovecot_->Deliver("multi", "2.M2.t",
                    "From: bob@remote.test\nTo: list@remote.test\nX-Rcpt: carol@a.test\nSubject: two\n\nbody multi\n");
  dovecot_->Deliver("wild", "3.M3.t",
                    Message("dan@remote.test", "erin@a.test, frank@other.test", "three", "", "body wild"));
  Start();
  inst_.Account("ID1", "127.0.0.1", "plain", "pw one", 0, "user1@a.test");
  inst_.Account("ID2", "127.0.0.1", "multi", "pw,\"two\"", 1, "X-Rcpt");
  inst_.Account("ID3", "127.0.0.1", "wild", "pw3", 2, "a.test");

  ASSERT_EQ(inst_.Run(), 0) << inst_.Log();
  const auto files = inst_.SpoolFiles();
  ASSERT_EQ(files.size(), 3u) << inst_.Log() << inst_.AccountLog("plain", "127.0.0.1");
  std::string plain, multi, wild;
  for (const auto& f : files) (Has(f, "body plain") ? plain : Has(f, "body multi") ? multi : wild) = f;
  EXPECT_EQ(plain.substr(0, plain.find("From:")),
            "X-Really-To: user1@a.test\r\nX-Download-Type: Account\r\nX-Downloader: QUENBY\r\n"
            "Return-Path:  <ann@remote.test>\r\n");
  EXPECT_TRUE(Has(plain, "\r\n\r\nbody plain\r\n..dots\r\n")) << plain;
  EXPECT_TRUE(multi.starts_with("X-Really-To: carol@a.test\r\n")) << multi;
  EXPECT_TRUE(Has(multi, "X-Download-Type: Multi-Pop")) << multi;
  EXPECT_TRUE(wild.starts_with("X-Really-To: erin@a.test\r\nX-Download-Type: Wildcard\r\n")) << wild;
  EXPECT_FALSE(Has(wild, "X-Really-To: frank@other.test")) << wild;
  for (const char* user : {"plain", "multi", "wild"}) EXPECT_EQ(MailboxSize(*dovecot_, user), 0u) << user;

  const std::string log = inst_.AccountLog("plain", "127.0.0.1");
  EXPECT_TRUE(Has(log, std::string(76, '*'))) << log;
  EXPECT_TRUE(Has(log, "Processing:   plain @ 127.0.0.1 ...<account transfer>")) << log;
  EXPECT_TRUE(Has(log, "No. of Messages On Server:1  Transferred: 1  Deleted: 1")) << log;
  EXPECT_TRUE(Has(log, "Quenby POP Downloader Terminating..............")) << log;
  EXPECT_TRUE(Has(inst_.AccountLog("multi", "127.0.0.1"), "<multipop transfer>"));
  EXPECT_TRUE(Has(inst_.AccountLog("wild", "127.0.0.1"), "<wildcard transfer>"));
  for (const std::string& text : {inst_.Log(), log, inst_.AccountLog("multi", "127.0.0.1")}) {
    EXPECT_FALSE(Has(text, "pw one")) << text;
    EXPECT_FALSE(Has(text, "\"two\"")) << text;
  }
  // No partial file stays; the stores of an emptied mailbox are empty.
  EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
  EXPECT_EQ(fs::file_size(inst_.prog() + "/ID1.uid"), 0u);
}

// An account list under the name of the settings section is no host: the
// run says so and serves the other hosts; nothing is tried on "Config".
TEST_F(QuenbyDovecot, AHostNamedLikeTheSettingsIsLeftOutAndTheOthersServed) {
  dovecot_->AddUser("ann", "pw");
  dovecot_->Deliver("ann", "1.M1.t", Message("x@remote.test", "y@remote.test", "one", "", "for ann"));
  Start();
  inst_.Account("ID1", "Config", "eve", "pw", 0, "eve@a.test");
  inst_.Account("ID2", "127.0.0.1", "ann", "pw", 0, "ann@a.test");
  ASSERT_EQ(inst_.Run(), 0) << inst_.Log();
  const std::string log = inst_.Log();
  EXPECT_TRUE(Has(log, " account left out - ID1 (eve @ Config): the host name is reserved in popserv.dat")) << log;
  EXPECT_FALSE(fs::exists(AccountLogPath(inst_.prog(), "eve", "Config")));
  ASSERT_EQ(inst_.SpoolFiles().size(), 1u) << log;
  EXPECT_TRUE(Has(inst_.SpoolFiles()[0], "X-Really-To: ann@a.test\r\n"));
  EXPECT_EQ(MailboxSize(*dovecot_, "ann"), 0u);
}

TEST_F(QuenbyDovecot, KeepDays) {
  dovecot_->AddUser("keep", "k");
  dovecot_->AddUser("two", "t");
  dovecot_->Deliver("keep", "1.M1.t", Message("a@remote.test", "x@a.test", "kept", "<k1@r>", "never deleted"));
  dovecot_->Deliver("two", "2.M2.t", Message("a@remote.test", "x@a.test", "two days", "<t1@r>", "deleted later"));
  Start();
  inst_.Account("ID1", "127.0.0.1", "keep", "k", 0, "x@a.test", -1);
  inst_.Account("ID2", "127.0.0.1", "two", "t", 0, "y@a.test", 2);

  ASSERT_EQ(inst_.Run({"PARCELOX_CLOCK=2026-05-04 10:00:00"}), 0);
  EXPECT_EQ(inst_.SpoolFiles().size(), 2u) << inst_.Log();
  EXPECT_EQ(MailboxSize(*dovecot_, "keep"), 1u);
  EXPECT_EQ(MailboxSize(*dovecot_, "two"), 1u);

  // The next day nothing is fetched again and nothing deleted.
  ASSERT_EQ(inst_.Run({"PARCELOX_CLOCK=2026-05-05 11:00:00"}), 0);
  EXPECT_EQ(inst_.SpoolFiles().size(), 2u);
  EXPECT_EQ(MailboxSize(*dovecot_, "two"), 1u);

  // Two days after the download the message goes, unfetched; -1 keeps it.
  ASSERT_EQ(inst_.Run({"PARCELOX_CLOCK=2026-05-06 10:30:00"}), 0);
  EXPECT_EQ(inst_.SpoolFiles().size(), 2u);
  EXPECT_EQ(MailboxSize(*dovecot_, "two"), 0u) << inst_.AccountLog("two", "127.0.0.1");
  EXPECT_EQ(MailboxSize(*dovecot_, "keep"), 1u);
}

TEST_F(QuenbyDovecot, OneMessageIdThroughTwoAccountsSpoolsOnce) {
  dovecot_->AddUser("first", "f");
  dovecot_->AddUser("second", "s");
  const std::string mail = Message("a@remote.test", "team@a.test", "same", "<same@remote.test>", "one copy");
  dovecot_->Deliver("first", "1.M1.t", mail);
  dovecot_->Deliver("second", "2.M2.t", mail);
  Start();
  inst_.Account("ID1", "127.0.0.1", "first", "f", 0, "team@a.test");
  inst_.Account("ID2", "127.0.0.1", "second", "s", 0, "team@a.test");
  ASSERT_EQ(inst_.Run(), 0);
  EXPECT_EQ(inst_.SpoolFiles().size(), 1u);
  EXPECT_EQ(MailboxSize(*dovecot_, "second"), 0u);
  EXPECT_TRUE(Has(inst_.AccountLog("second", "127.0.0.1"), "          Duplicate Message to team@a.test ..deleted"))
      << inst_.AccountLog("second", "127.0.0.1");
}

TEST_F(QuenbyDovecot, PerSessionLimitServesTheAccountAgain) {
  dovecot_->AddUser("many", "m");
  for (int i = 0; i < 25; ++i)
    dovecot_->Deliver("many", std::to_string(100 + i) + ".M" + std::to_string(i) + ".t",
                      Message("a@remote.test", "x@a.test", "n" + std::to_string(i), "", std::string(i * 10, 'x')));
  Start();
  inst_.Config("active=1\r\nostranepath=" + inst_.prog() + "\r\nMessagePath=" + inst_.spool() +
               "\r\nnoofmsgtodownload=10\r\n");
  inst_.Host("127.0.0.1", dovecot_->port());
  inst_.Account("ID1", "127.0.0.1", "many", "m", 0, "x@a.test");
  ASSERT_EQ(inst_.Run({"PARCELOX_TEST_TIMESCALE=0.05"}), 0);
  EXPECT_EQ(inst_.SpoolFiles().size(), 25u);
  EXPECT_EQ(MailboxSize(*dovecot_, "many"), 0u);
  EXPECT_EQ(Count(inst_.Log(), "processing account in loop - "), 2) << inst_.Log();
  EXPECT_EQ(Count(inst_.AccountLog("many", "127.0.0.1"), "Processing:   many @ 127.0.0.1"), 3);
}

TEST_F(QuenbyDovecot, WrongPasswordDeletesNothing) {
  dovecot_->AddUser("box", "right");
  dovecot_->Deliver("box", "1.M1.t", Message("a@remote.test", "x@a.test", "s", "", "b"));
  Start();
  inst_.Account("ID1", "127.0.0.1", "box", "wrong secret", 0, "x@a.test");
  ASSERT_EQ(inst_.Run(), 0);
  EXPECT_TRUE(inst_.SpoolFiles().empty());
  EXPECT_EQ(MailboxSize(*dovecot_, "box"), 1u);
  const std::string log = inst_.AccountLog("box", "127.0.0.1");
  EXPECT_TRUE(Has(log, "Error Occured :     -ERR")) << log;
  EXPECT_TRUE(Has(inst_.Log(), "Invalid password defined for account box @ 127.0.0.1")) << inst_.Log();
  EXPECT_FALSE(Has(log + inst_.Log(), "wrong secret"));
}

// Accounts the downloader cannot log in with (no Password key, an empty
// user name) are named in Quenby.log and never tried at the server; the
// account after them is still served.
TEST_F(QuenbyDovecot, AnAccountWithoutALoginIsNamedAndSkipped) {
  dovecot_->AddUser("nopw", "secret");
  dovecot_->AddUser("good", "g");
  dovecot_->Deliver("nopw", "1.M1.t", Message("a@remote.test", "x@a.test", "kept", "", "not fetched"));
  dovecot_->Deliver("good", "2.M2.t", Message("a@remote.test", "y@a.test", "fetched", "", "fetched"));
  Start();
  inst_.AccountLines("ID1", "127.0.0.1", "USR=nopw\r\nDEL=0\r\nSIZ=0\r\nActive=1\r\nMPOP=0\r\nADR=x@a.test\r\n");
  inst_.Account("ID2", "127.0.0.1", "", "secret", 0, "x@a.test");
  inst_.Account("ID3", "127.0.0.1", "good", "g", 0, "y@a.test");
  ASSERT_EQ(inst_.Run(), 0) << inst_.Log();
  const std::string log = inst_.Log();
  EXPECT_TRUE(Has(log, "account left out - ID1 (nopw @ 127.0.0.1): no password")) << log;
  EXPECT_TRUE(Has(log, "account left out - ID2 ( @ 127.0.0.1): no user name")) << log;
  EXPECT_FALSE(Has(log, "Invalid password")) << log;
  EXPECT_FALSE(fs::exists(AccountLogPath(inst_.prog(), "nopw", "127.0.0.1")));
  EXPECT_FALSE(fs::exists(AccountLogPath(inst_.prog(), "", "127.0.0.1")));
  EXPECT_EQ(MailboxSize(*dovecot_, "nopw"), 1u);
  const auto files = inst_.SpoolFiles();
  ASSERT_EQ(files.size(), 1u) << log;
  EXPECT_TRUE(Has(files[0], "X-Really-To: y@a.test\r\n")) << files[0];
  EXPECT_EQ(MailboxSize(*dovecot_, "good"), 0u);
}

TEST_F(QuenbyDovecot, KillNineLosesNothing) {
  dovecot_->AddUser("bulk", "b");
  std::set<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    const std::string mark = "mark-" + std::to_string(i) + "-end";
    sent.insert(mark);
    dovecot_->Deliver("bulk", std::to_string(1000 + i) + ".M" + std::to_string(i) + ".t",
                      Message("a@remote.test", "x@a.test", "bulk", "", mark + "\n" + std::string(i * 37 % 3000, 'y')));
  }
  Start();
  inst_.Account("ID1", "127.0.0.1", "bulk", "b", 0, "x@a.test");

  std::mt19937 random(31);
  int kills = 0;
  for (int round = 0; round < 6; ++round) {
    px::Process p = inst_.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 2500)(random)));
    if (p.wait(0) == px::WaitResult::Timeout) {
      ::kill(p.pid(), SIGKILL);
      ++kills;
    }
    p.wait();
  }
  ASSERT_EQ(inst_.Run(), 0);
  ASSERT_EQ(inst_.Run(), 0);  // what a killed run left undeleted goes now

  std::map<std::string, int> spooled;
  for (const auto& f : inst_.SpoolFiles())
    for (const auto& mark : sent)
      if (Has(f, "\r\n" + mark + "\r\n")) ++spooled[mark];
  int twice = 0;
  for (const auto& mark : sent) {
    EXPECT_GE(spooled[mark], 1) << mark << " lost";
    twice += spooled[mark] > 1 ? 1 : 0;
  }
  EXPECT_LE(twice, kills);
  EXPECT_EQ(MailboxSize(*dovecot_, "bulk"), 0u);
  // What a killed run was writing is gone too.
  EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
}

// Dovecot hangs (every process of it stopped) at a point of the session:
// before its greeting, or inside the RETR of a large message. The run gives
// up at its time-out and says so; nothing half fetched reaches the spool and
// nothing is deleted. Once the server answers again the next run fetches
// the message once. Hung once the message is spooled (before its DELE or
// QUIT is answered), the message stays spooled once: the next run deletes
// it on the server without fetching it again.
TEST_F(QuenbyDovecot, FrozenServerSpoolsNothingHalfAndDeletesNothing) {
  dovecot_->AddUser("big", "b");
  Start();
  inst_.Account("ID1", "127.0.0.1", "big", "b", 0, "x@a.test");
  std::string body;
  for (int i = 0; i < 400000; ++i) body += "line " + std::to_string(i) + " of a large message\n";
  for (const char* stage : {"greeting", "retr", "whole"}) {
    SCOPED_TRACE(stage);
    const bool whole = std::string(stage) == "whole";
    dovecot_->Deliver("big", std::string("1000.M1.") + stage, Message("a@remote.test", "x@a.test", stage, "", body));
    if (std::string(stage) == "greeting") dovecot_->Freeze();
    px::Process run = inst_.Start({"PARCELOX_TEST_TIMESCALE=0.01"});
    // The largest spool file of an extension, by its size on disk.
    const auto largest = [&](const std::string& ext) {
      std::uintmax_t size = 0;
      for (const auto& e : fs::directory_iterator(inst_.spool()))
        if (e.path().filename().string().ends_with(ext)) size = std::max(size, e.file_size());
      return size;
    };
    if (whole) {
      ASSERT_TRUE(px::test::wait_for([&] { return largest(".msg") > 0; }, 120000)) << inst_.Log();
      dovecot_->Freeze();
    }
    if (std::string(stage) == "retr") {
      // A part of the message is in its partial spool file.
      ASSERT_TRUE(px::test::wait_for([&] { return largest(".ms_") > 100000; }, 120000)) << inst_.Log();
      dovecot_->Freeze();
    }
    ASSERT_EQ(run.wait(120000), px::WaitResult::Signaled);
    EXPECT_TRUE(dovecot_->Frozen());
    EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
    // Frozen inside RETR, the rest of the message may still have been in the
    // sockets' buffers: then it came whole, as in the last stage.
    if (!whole && (std::string(stage) == "greeting" || inst_.SpoolFiles().empty())) {
      EXPECT_TRUE(Has(inst_.AccountLog("big", "127.0.0.1"), "User Timed Out")) << inst_.AccountLog("big", "127.0.0.1");
      EXPECT_TRUE(inst_.SpoolFiles().empty());
      EXPECT_EQ(MailboxSize(*dovecot_, "big"), 1u);
    }

    dovecot_->Thaw();
    ASSERT_EQ(inst_.Run({"PARCELOX_TEST_TIMESCALE=0.01"}), 0);
    ASSERT_EQ(inst_.SpoolFiles().size(), 1u);
    EXPECT_TRUE(Has(inst_.SpoolFiles()[0], "line 399999 of a large message\r\n"));
    EXPECT_EQ(MailboxSize(*dovecot_, "big"), 0u);
    for (const auto& e : fs::directory_iterator(inst_.spool())) fs::remove(e.path());
  }
}

// Dovecot hangs at a command of the session: at PASS (the login never
// answered), at the first command after the login (STAT), at DELE once the
// message is spooled, or at QUIT once the message is spooled and its DELE
// answered (the server never reads the QUIT, so it deletes nothing). Either
// way the run gives up at its time-out and says so, nothing half fetched is
// spooled and the mailbox keeps its message; once the server answers again
// the next run leaves the message spooled exactly once and the mailbox empty.
TEST_F(QuenbyDovecot, FrozenAfterTheLoginLosesNothingAndSpoolsNothingTwice) {
  dovecot_->AddUser("late", "pw");
  Start();
  inst_.Account("ID1", "127.0.0.1", "late", "pw", 0, "x@a.test");
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + " of the message\n";
  for (const char* command : {"PASS", "STAT", "DELE", "QUIT"}) {
    SCOPED_TRACE(command);
    const bool spooled_first = std::string(command) == "DELE" || std::string(command) == "QUIT";
    const std::string mark = std::string("mark-") + command + "-end";
    dovecot_->Deliver("late", std::string("1000.M1.") + command,
                      Message("a@remote.test", "x@a.test", command, "", mark + "\n" + body));
    test::TriggerRelay relay(dovecot_->port(), command, [&] { dovecot_->Freeze(); });
    ASSERT_NE(relay.port(), 0);
    inst_.Host("127.0.0.1", relay.port());
    px::Process run = inst_.Start({"PARCELOX_TEST_TIMESCALE=0.01"});
    ASSERT_EQ(run.wait(120000), px::WaitResult::Signaled);
    ASSERT_TRUE(relay.triggered()) << inst_.AccountLog("late", "127.0.0.1");
    EXPECT_TRUE(dovecot_->Frozen());
    EXPECT_TRUE(Has(inst_.AccountLog("late", "127.0.0.1"), "User Timed Out")) << inst_.AccountLog("late", "127.0.0.1");
    EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
    EXPECT_EQ(MailboxSize(*dovecot_, "late"), 1u);
    const auto spooled = inst_.SpoolFiles();
    ASSERT_EQ(spooled.size(), spooled_first ? 1u : 0u);
    if (spooled_first) {
      EXPECT_TRUE(Has(spooled[0], "line 19999 of the message\r\n"));
    }

    dovecot_->Thaw();
    ASSERT_EQ(inst_.Run({"PARCELOX_TEST_TIMESCALE=0.01"}), 0) << inst_.AccountLog("late", "127.0.0.1");
    ASSERT_EQ(inst_.SpoolFiles().size(), 1u) << inst_.AccountLog("late", "127.0.0.1");
    EXPECT_EQ(Count(inst_.SpoolFiles()[0], "\r\n" + mark + "\r\n"), 1);
    EXPECT_EQ(MailboxSize(*dovecot_, "late"), 0u);
    for (const auto& e : fs::directory_iterator(inst_.spool())) fs::remove(e.path());
  }
}

// The server stops answering one account's session (its RETR never read):
// that account is given up at the time-out with its line, nothing of it is
// spooled or deleted, and the run goes on with the next account, which
// fetches and empties its mailbox. The next run fetches the first account's
// message once.
TEST_F(QuenbyDovecot, AHungSessionGivesWayToTheNextAccountAndTheNextRun) {
  dovecot_->AddUser("hung", "h");
  dovecot_->AddUser("next", "n");
  dovecot_->Deliver("hung", "1000.M1.h", Message("a@remote.test", "x@a.test", "hung", "", "mark-hung-end"));
  dovecot_->Deliver("next", "1000.M2.n", Message("a@remote.test", "y@a.test", "next", "", "mark-next-end"));
  Start();
  test::TriggerRelay relay(dovecot_->port(), "RETR", [] {});
  ASSERT_NE(relay.port(), 0);
  inst_.Host("127.0.0.1", relay.port());
  inst_.Account("ID1", "127.0.0.1", "hung", "h", 0, "x@a.test");
  inst_.Account("ID2", "127.0.0.1", "next", "n", 0, "y@a.test");

  ASSERT_EQ(inst_.Run({"PARCELOX_TEST_TIMESCALE=0.01"}), 0) << inst_.Log();
  ASSERT_TRUE(relay.triggered());
  const std::string hung = inst_.AccountLog("hung", "127.0.0.1");
  EXPECT_TRUE(Has(hung, "Error Occured :     User Timed Out, Very Less Bandwidth")) << hung;
  EXPECT_EQ(MailboxSize(*dovecot_, "hung"), 1u);
  const std::string next = inst_.AccountLog("next", "127.0.0.1");
  EXPECT_TRUE(Has(next, "No. of Messages On Server:1  Transferred: 1  Deleted: 1")) << next;
  EXPECT_EQ(MailboxSize(*dovecot_, "next"), 0u);
  EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
  auto spooled = inst_.SpoolFiles();
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_TRUE(Has(spooled[0], "\r\nmark-next-end\r\n")) << spooled[0];

  ASSERT_EQ(inst_.Run({"PARCELOX_TEST_TIMESCALE=0.01"}), 0) << inst_.Log();
  EXPECT_EQ(MailboxSize(*dovecot_, "hung"), 0u) << inst_.AccountLog("hung", "127.0.0.1");
  int hung_spooled = 0;
  for (const auto& f : inst_.SpoolFiles()) hung_spooled += Count(f, "\r\nmark-hung-end\r\n");
  EXPECT_EQ(hung_spooled, 1);
}

// Killed at each step of a batch's commit (the batch written, its files in
// place, its records written; no DELE sent yet), the next run spools every
// message exactly once and empties the mailbox.
TEST_F(QuenbyDovecot, KilledWhileABatchIsCommittedSpoolsEveryMessageOnce) {
  const int count = static_cast<int>(SpoolBatch::kMessages) + 6;
  const char* const points[] = {"journaled", "spooled", "recorded"};
  for (const char* point : points) {
    dovecot_->AddUser(point, "pw");
    for (int i = 0; i < count; ++i)
      dovecot_->Deliver(point, std::to_string(1000 + i) + ".M" + std::to_string(i) + ".t",
                        Message("a@remote.test", "x@a.test", "bulk", "<" + std::to_string(i) + "." + point + "@r>",
                                std::string(point) + "-" + std::to_string(i) + "-end"));
  }
  Start();
  int account = 0;
  for (const char* point : points) {
    SCOPED_TRACE(point);
    const std::string id = "ID" + std::to_string(++account);
    inst_.ClearAccounts();
    inst_.Account(id, "127.0.0.1", point, "pw", 0, "x@a.test");
    px::Process killed = inst_.Start({std::string("PARCELOX_TEST_KILL=") + point});
    ASSERT_EQ(killed.wait(300000), px::WaitResult::Signaled);
    EXPECT_EQ(MailboxSize(*dovecot_, point), static_cast<std::size_t>(count));  // no DELE went out
    const std::string batch = inst_.prog() + "/" + id + ".batch";
    EXPECT_EQ(fs::file_size(batch) > 0, std::string(point) != "recorded");

    ASSERT_EQ(inst_.Run(), 0) << inst_.Log();
    std::map<std::string, int> spooled;
    for (const auto& f : inst_.SpoolFiles())
      for (int i = 0; i < count; ++i)
        if (Has(f, "\r\n" + std::string(point) + "-" + std::to_string(i) + "-end\r\n")) ++spooled[std::to_string(i)];
    for (int i = 0; i < count; ++i) EXPECT_EQ(spooled[std::to_string(i)], 1) << "message " << i;
    EXPECT_EQ(MailboxSize(*dovecot_, point), 0u) << inst_.AccountLog(point, "127.0.0.1");
    EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
    EXPECT_EQ(fs::file_size(batch), 0u);
  }
  EXPECT_TRUE(Has(inst_.Log(),
                  "finished " + std::to_string(SpoolBatch::kMessages) + " spool files of ID1 left by an earlier run"))
      << inst_.Log();
}

// ---- The scripted fault server -------------------------------------------------------------

using test::kClose;
using test::kNext;
using test::kRecv;
using test::Send;

const std::string kHeader = "From: a@remote.test\r\nSubject: s\r\n";

// Greeting to LIST of one message "uid-a" of 60 bytes.
std::vector<std::string> UpToList() {
  return {Send("+OK ready\r\n"),
          kRecv,
          Send("+OK\r\n"),
          kRecv,
          Send("+OK\r\n"),
          kRecv,
          Send("+OK 1 60\r\n"),
          kRecv,
          Send("+OK\r\n1 uid-a\r\n.\r\n"),
          kRecv,
          Send("+OK\r\n1 60\r\n.\r\n")};
}

std::vector<std::string> Then(std::vector<std::string> script, const std::vector<std::string>& more) {
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

class QuenbyFaults : public ::testing::Test {
 protected:
  void Serve(const std::vector<std::string>& script, const std::vector<std::string>& env = {}) {
    server_ = std::make_unique<FaultServer>(script, root_);
    ASSERT_NE(server_->port(), 0);
    inst_.Config(config_);
    inst_.Host("127.0.0.1", server_->port());
    ASSERT_EQ(inst_.Run(env), 0) << inst_.Log();
    received_ = server_->received();
    server_.reset();
    hosts_reset_ = true;
  }
  void SetUp() override {
    config_ = "active=1\r\nostranepath=" + inst_.prog() + "\r\nMessagePath=" + inst_.spool() + "\r\n";
    inst_.Account("ID1", "127.0.0.1", "u", "p", 0, "x@a.test");
  }
  std::string Log() const { return inst_.AccountLog("u", "127.0.0.1"); }

  px::test::TempRoot root_{"quenbyfault"};
  QuenbyInstall inst_{root_};
  std::unique_ptr<FaultServer> server_;
  std::string config_, received_;
  bool hosts_reset_ = false;
};

// The whole of message 1, its DELE and QUIT.
std::vector<std::string> FullFetch() {
  return Then(UpToList(),
              {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv, Send("+OK\r\n" + kHeader + "\r\nbody\r\n.\r\n"),
               kRecv, Send("+OK\r\n"), kRecv, Send("+OK bye\r\n"), kClose});
}

// One message fetched whole: its TOP and RETR answered (its DELE comes
// with the batch's, after the last message here).
std::vector<std::string> Fetch(const std::string& body) {
  return {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv,
          Send("+OK\r\n" + kHeader + "\r\n" + body + "\r\n.\r\n")};
}

// Unique ids that differ only in letter case, ids missing from the listing,
// an id that runs on in bytes outside "!" to "~" and an id the listing gives
// two messages: each message is fetched, none is deleted unread.
TEST_F(QuenbyFaults, EveryMessageIsFetchedWhateverItsUniqueId) {
  std::string uidl = "+OK\r\n", list = "+OK\r\n";
  for (const char* line : {"1 Xk9a", "2 XK9A", "5 Q", "6 Q\xC3\xA9", "7 D", "8 D"}) uidl += std::string(line) + "\r\n";
  for (int n = 1; n <= 8; ++n) list += std::to_string(n) + " " + std::to_string(100 + n) + "\r\n";
  std::vector<std::string> script = {Send("+OK ready\r\n"), kRecv, Send("+OK\r\n"),       kRecv,
                                     Send("+OK\r\n"),       kRecv, Send("+OK 8 900\r\n"), kRecv,
                                     Send(uidl + ".\r\n"),  kRecv, Send(list + ".\r\n")};
  for (int n = 1; n <= 8; ++n) script = Then(script, Fetch("body " + std::to_string(n)));
  for (int n = 1; n <= 8; ++n) script = Then(script, {kRecv, Send("+OK\r\n")});
  Serve(Then(script, {kRecv, Send("+OK bye\r\n"), kClose}));
  // The DELEs follow once the batch is on disk.
  std::string order;
  for (int n = 1; n <= 8; ++n) order += "TOP " + std::to_string(n) + " 0\r\nRETR " + std::to_string(n) + "\r\n";
  for (int n = 1; n <= 8; ++n) order += "DELE " + std::to_string(n) + "\r\n";
  EXPECT_TRUE(Has(received_, "LIST\r\n" + order + "QUIT\r\n")) << received_;
  std::set<std::string> bodies;
  for (const auto& f : inst_.SpoolFiles())
    for (int n = 1; n <= 8; ++n)
      if (Has(f, "\r\nbody " + std::to_string(n) + "\r\n")) bodies.insert(std::to_string(n));
  EXPECT_EQ(bodies.size(), 8u) << Log();
  EXPECT_TRUE(Has(Log(), "Message 3 has no usable unique id: taken as new")) << Log();
}

// A DELE answered and a QUIT that is not: the server rolls the DELE back,
// so the session ended in error; the message stays recorded as fetched and
// the next run deletes it without fetching it again. A QUIT answered with
// "-ERR" is no commit either.
TEST_F(QuenbyFaults, QuitWithoutItsOwnOkIsAFailedSession) {
  Serve(Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv,
                          Send("+OK\r\n" + kHeader + "\r\nbody\r\n.\r\n"), kRecv, Send("+OK\r\n"), kRecv, kClose}));
  EXPECT_TRUE(Has(received_, "RETR 1\r\nDELE 1\r\nQUIT\r\n")) << received_;
  std::string log = Log();
  EXPECT_TRUE(Has(log, "Error Occured :      no reply to QUIT: the server deleted nothing")) << log;
  EXPECT_FALSE(Has(log, "Deleted: 1")) << log;
  ASSERT_EQ(inst_.SpoolFiles().size(), 1u);

  Serve(Then(UpToList(), {kRecv, Send("+OK\r\n"), kRecv, Send("-ERR some deleted messages not removed\r\n"), kClose}));
  EXPECT_TRUE(Has(received_, "LIST\r\nDELE 1\r\nQUIT\r\n")) << received_;
  EXPECT_TRUE(Has(Log().substr(log.size()), "Error Occured :      -ERR some deleted messages not removed")) << Log();
  log = Log();

  Serve(Then(UpToList(), {kRecv, Send("+OK\r\n"), kRecv, Send("+OK bye\r\n"), kClose}));
  EXPECT_TRUE(Has(received_, "LIST\r\nDELE 1\r\nQUIT\r\n")) << received_;
  EXPECT_TRUE(Has(Log().substr(log.size()), "Transferred: 0  Deleted: 1")) << Log();
  EXPECT_EQ(inst_.SpoolFiles().size(), 1u);
}

// One line every half second keeps no answer alive: the time-out is for the
// whole answer, renewed only while it comes in at the minimum rate.
TEST_F(QuenbyFaults, TricklingServerTimesOut) {
  config_ += "timeoutminutes=1\r\n";  // 3 s at this time scale
  std::vector<std::string> script =
      Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv, Send("+OK\r\n" + kHeader + "\r\n")});
  for (int i = 0; i < 60; ++i) script = Then(script, {"sleep 500", Send("a slow line of the body\r\n")});
  Serve(Then(script, {Send(".\r\n"), kRecv, Send("+OK\r\n"), kRecv, Send("+OK bye\r\n"), kClose}),
        {"PARCELOX_TEST_TIMESCALE=0.05"});
  EXPECT_TRUE(Has(Log(), "Error Occured :     User Timed Out, Very Less Bandwidth")) << Log();
  EXPECT_FALSE(Has(received_, "DELE")) << received_;
  EXPECT_TRUE(inst_.SpoolFiles().empty());
  EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
}

// An answer that takes longer than the time-out but keeps coming at a
// useful rate is read to its end.
TEST_F(QuenbyFaults, SlowButSteadyAnswerIsReadWhole) {
  config_ += "timeoutminutes=1\r\n";  // 3 s at this time scale
  const std::string chunk(8000, 'c');
  std::vector<std::string> script =
      Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv, Send("+OK\r\n" + kHeader + "\r\n")});
  for (int i = 0; i < 12; ++i) script = Then(script, {"sleep 400", Send(chunk + "\r\n")});
  Serve(Then(script, {Send(".\r\n"), kRecv, Send("+OK\r\n"), kRecv, Send("+OK bye\r\n"), kClose}),
        {"PARCELOX_TEST_TIMESCALE=0.05"});
  EXPECT_FALSE(Has(Log(), "User Timed Out")) << Log();
  EXPECT_TRUE(Has(received_, "DELE 1\r\n")) << received_;
  ASSERT_EQ(inst_.SpoolFiles().size(), 1u);
  EXPECT_EQ(Count(inst_.SpoolFiles()[0], chunk + "\r\n"), 12);
}

// The size limit holds for the bytes that arrive, whatever LIST said: the
// fetch stops at the limit, nothing of the message is spooled, and when
// the account is served again at once the message is handled as oversized
// (its header only, the notice to its sender, deleted).
TEST_F(QuenbyFaults, SizeLimitCountsTheBytesAsTheyArrive) {
  inst_.ClearAccounts();
  inst_.Account("ID1", "127.0.0.1", "u", "p", 0, "x@a.test", 0, "SIZ=1\r\n");  // 1,000 bytes
  std::string body;
  for (int i = 0; i < 60; ++i) body += "filler line " + std::string(80, 'f') + "\r\n";
  const std::vector<std::string> second = Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv,
                                                            Send("+OK\r\n"), kRecv, Send("+OK bye\r\n"), kClose});
  Serve(Then(Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv,
                               Send("+OK\r\n" + kHeader + "\r\n" + body + ".\r\n"), kRecv, Send("+OK\r\n"), kRecv,
                               Send("+OK bye\r\n"), kNext}),
             second),
        {"PARCELOX_TEST_TIMESCALE=0.05"});
  EXPECT_EQ(Count(received_, "RETR 1\r\n"), 1) << received_;
  EXPECT_TRUE(Has(received_, "LIST\r\nTOP 1 0\r\nDELE 1\r\nQUIT\r\n")) << received_;
  const auto files = inst_.SpoolFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("X-Really-To: a@remote.test\r\n")) << files[0];
  EXPECT_TRUE(Has(files[0], "Subject: Mailsize exceeds permissable limit")) << files[0];
  EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
  EXPECT_TRUE(Has(Log(), "Message 1 passed size limit 1000 while it was fetched (listed as 60 bytes)")) << Log();
  EXPECT_TRUE(Has(inst_.Log(), "processing account in loop - ")) << inst_.Log();
}

// An oversized message whose From line gives no address is deleted with a
// line that names it.
TEST_F(QuenbyFaults, OversizedMessageWithoutSenderIsNamedInTheLog) {
  inst_.ClearAccounts();
  inst_.Account("ID1", "127.0.0.1", "u", "p", 0, "x@a.test", 0, "SIZ=1\r\n");
  Serve({Send("+OK ready\r\n"), kRecv, Send("+OK\r\n"), kRecv, Send("+OK\r\n"), kRecv, Send("+OK 1 5000\r\n"), kRecv,
         Send("+OK\r\n1 big\r\n.\r\n"), kRecv, Send("+OK\r\n1 5000\r\n.\r\n"), kRecv,
         Send("+OK\r\nFrom: Nobody Known\r\nSubject: huge\r\n\r\n.\r\n"), kRecv, Send("+OK\r\n"), kRecv,
         Send("+OK bye\r\n"), kClose});
  EXPECT_TRUE(Has(received_, "TOP 1 0\r\nDELE 1\r\nQUIT\r\n")) << received_;
  EXPECT_TRUE(inst_.SpoolFiles().empty());
  EXPECT_TRUE(Has(Log(),
                  "Deleted.. message 1 of 5000 bytes exceeds size limit 1000; no sender address to notify, "
                  "From : Nobody Known"))
      << Log();
}

// The Add button beside the From field takes the sender's address through
// the From parsing, not the field's raw text.
TEST_F(QuenbyFaults, QuickAddOfTheSenderStoresItsAddress) {
  px::test::app();
  server_ = std::make_unique<FaultServer>(
      Then(UpToList(),
           {kRecv, Send("+OK\r\nFrom: \"Bob Smith\" <Bob@X.test>\r\nSubject: s\r\n\r\n.\r\n"), kRecv, "sleep 60000"}),
      root_);
  ASSERT_NE(server_->port(), 0);
  inst_.Config(config_ + "Details=1\r\n");
  inst_.Host("127.0.0.1", server_->port());
  quenby::QuenbyContext ctx;
  ctx.desktop.program = QStringLiteral("quenby");
  ctx.desktop.appDir = QString::fromStdString(inst_.prog() + "/");
  quenby::TForm1 form(ctx);
  ASSERT_TRUE(form.FormCreate());
  form.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.btnaddfrom->isEnabled(); }, 60000)) << Log();
  EXPECT_EQ(form.edfrom->text(), "\"bob smith\" <bob@x.test>");

  form.btnaddfrom->click();
  auto* dlg = form.findChild<quenby::Tdeletemail*>();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->Edit1->text(), "bob@x.test");
  px::test::find<QPushButton>(dlg, "btnyes")->click();
  EXPECT_EQ(profile_get_string(inst_.prog() + "/Delete.dat", "NewGw", "Mailsfromuserrouteto1"), "bob@x.test");
  form.Button1->click();
  EXPECT_TRUE(form.finished());
}

TEST(QuickAdd, SenderOfTheFromField) {
  const struct {
    const char* field;
    const char* sender;
  } cases[] = {
      {"\"bob smith\" <bob@x.test>", "bob@x.test"},
      {"bob@x.test", "bob@x.test"},
      {"'bob@x.test'", "bob@x.test"},
      {"<ann@y.test> (Ann)", "ann@y.test"},
      {"  no address here ", "no address here"},
  };
  for (const auto& c : cases) EXPECT_EQ(quenby::QuickAddSenderOf(c.field), c.sender) << c.field;
}

TEST_F(QuenbyFaults, DropInsideRetrLeavesNothingAndTheNextRunFetches) {
  Serve(Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv,
                          Send("+OK\r\n" + kHeader + "\r\nhalf a bo"), kClose}));
  EXPECT_TRUE(Has(received_, "RETR 1\r\n")) << received_;
  EXPECT_FALSE(Has(received_, "DELE")) << received_;
  EXPECT_TRUE(inst_.SpoolFiles().empty());
  EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
  EXPECT_TRUE(Has(Log(), "Error Occured :      ")) << Log();

  Serve(FullFetch());
  EXPECT_TRUE(Has(received_, "DELE 1\r\n")) << received_;
  ASSERT_EQ(inst_.SpoolFiles().size(), 1u);
  EXPECT_TRUE(Has(inst_.SpoolFiles()[0], "\r\nbody\r\n"));
}

TEST_F(QuenbyFaults, DropAfterRetrBeforeQuitDeletesNextTimeWithoutFetching) {
  Serve(Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv,
                          Send("+OK\r\n" + kHeader + "\r\nbody\r\n.\r\n"), kRecv, kClose}));
  EXPECT_TRUE(Has(received_, "DELE 1\r\n")) << received_;
  ASSERT_EQ(inst_.SpoolFiles().size(), 1u);

  Serve(Then(UpToList(), {kRecv, Send("+OK\r\n"), kRecv, Send("+OK bye\r\n"), kClose}));
  EXPECT_TRUE(Has(received_, "LIST\r\nDELE 1\r\nQUIT\r\n")) << received_;
  EXPECT_EQ(inst_.SpoolFiles().size(), 1u);
}

TEST_F(QuenbyFaults, SilentServerTimesOut) {
  config_ += "timeoutminutes=1\r\n";
  Serve({Send("+OK ready\r\n"), kRecv, "sleep 20000"}, {"PARCELOX_TEST_TIMESCALE=0.05"});
  EXPECT_TRUE(Has(Log(), "Error Occured :     User Timed Out, Very Less Bandwidth")) << Log();
}

TEST_F(QuenbyFaults, GarbageAndErrRepliesQuitAndDeleteNothing) {
  Serve({Send("+OK ready\r\n"), kRecv, Send("what is this\r\n"), kRecv, Send("+OK\r\n"), kClose});
  EXPECT_TRUE(Has(received_, "USER u\r\nQUIT\r\n")) << received_;
  EXPECT_TRUE(Has(Log(), "Error Occured :     what is this")) << Log();

  Serve(Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv, Send("-ERR no such message\r\n"),
                          kRecv, Send("+OK\r\n"), kClose}));
  EXPECT_TRUE(Has(received_, "RETR 1\r\nQUIT\r\n")) << received_;
  EXPECT_FALSE(Has(received_, "DELE"));
  EXPECT_TRUE(Has(Log(), "Error Occured :     -ERR no such message")) << Log();
  EXPECT_TRUE(inst_.SpoolFiles().empty());
}

// Exit in the middle of a message: the partial spool file goes, nothing is
// deleted on the server, the account log says the user aborted, and the
// run ends.
TEST_F(QuenbyFaults, ExitInsideRetrLeavesTheMessageOnTheServerAndEndsTheRun) {
  px::test::app();
  server_ =
      std::make_unique<FaultServer>(Then(UpToList(), {kRecv, Send("+OK\r\n" + kHeader + "\r\n.\r\n"), kRecv,
                                                      Send("+OK\r\n" + kHeader + "\r\nhalf a bo"), "sleep 60000"}),
                                    root_);
  ASSERT_NE(server_->port(), 0);
  inst_.Config(config_);
  inst_.Host("127.0.0.1", server_->port());
  quenby::QuenbyContext ctx;
  ctx.desktop.program = QStringLiteral("quenby");
  ctx.desktop.appDir = QString::fromStdString(inst_.prog() + "/");
  ctx.arguments = QStringList{QStringLiteral("/a")};
  quenby::TForm1 form(ctx);
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !inst_.SpoolFiles(".ms_").empty(); }, 60000)) << Log();
  ASSERT_TRUE(form.Button1->isEnabled());

  form.Button1->click();
  EXPECT_TRUE(form.finished());
  EXPECT_FALSE(form.Button1->isEnabled());
  EXPECT_TRUE(inst_.SpoolFiles(".ms_").empty());
  EXPECT_TRUE(inst_.SpoolFiles().empty());
  EXPECT_TRUE(Has(Log(), "Error Occured:     User Aborted")) << Log();
  const std::string received = server_->received();
  EXPECT_TRUE(Has(received, "RETR 1\r\n")) << received;
  EXPECT_FALSE(Has(received, "DELE")) << received;
}

// ---- Start-up --------------------------------------------------------------------------------

TEST(QuenbyStart, LockFilesSettingsAndCobbet) {
  px::test::TempRoot root("quenbystart");
  QuenbyInstall inst(root);
  // Another instance holds "Quenby.lck": this one ends at once, writing nothing.
  inst.Config("MultipleInstance=0\r\nactive=1\r\nMessagePath=/nonexistent\r\n");
  {
    px::File held = px::File::open(inst.prog() + "/Quenby.lck", px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                                   px::Disposition::OpenAlways);
    ASSERT_TRUE(held);
    EXPECT_EQ(inst.Run(), 0);
    EXPECT_EQ(inst.Log(), "");
  }
  // Bad settings: the exit status says so.
  EXPECT_EQ(inst.Run(), 1);
  EXPECT_TRUE(Has(inst.Log(), " Error in Popserv.dat")) << inst.Log();

  // Not active: nothing is served; Messageextention is filled in.
  inst.Config("active=0\r\nostranepath=" + inst.prog() + "\r\n");
  EXPECT_EQ(inst.Run(), 0);
  EXPECT_EQ(profile_get_string(inst.prog() + "/popserv.dat", "Config", "Messageextention"), "msg");

  // Cobbet starts at start-up from the gateway directory.
  inst.Config("active=1\r\nExecuteCobbet=1\r\ndebug=1\r\nostranepath=" + inst.prog() +
              "\r\nMessagePath=" + inst.spool() + "\r\n");
  EXPECT_EQ(inst.Run(), 0);
  // Cobbet runs on its own: wait for its whole line, not for the file.
  std::string cobbet;
  EXPECT_TRUE(px::test::wait_for(
      [&] {
        cobbet = px::test::read_file(root.sysroot() + "/cobbet.log");
        return !cobbet.empty() && cobbet.back() == '\n';
      },
      60000));
  EXPECT_EQ(cobbet, inst.prog() + "\n");
  EXPECT_TRUE(Has(px::test::read_file(inst.prog() + "/debug.log"), "executed cobbet.exe"));
}

// Account files the downloader cannot read whole, and a spool directory that
// is a plain file: Quenby.log names the file and the reason at once, and the
// run ends without a session.
TEST(QuenbyStart, UnreadableAccountFilesAreNamedInTheLog) {
  struct Case {
    const char* what;
    std::function<void(const QuenbyInstall&)> lay;
    std::string said;  // after the time stamp
  } cases[] = {
      {"popserv.dat with a stray NUL",
       [](const QuenbyInstall& inst) {
         ASSERT_TRUE(
             px::test::write_file(inst.prog() + "/popserv.dat", std::string("[Config]\r\nactive=1\r\n\0x", 23)));
       },
       "Error: cannot read {prog}/popserv.dat whole: it holds a NUL byte at offset 20 inside its text"},
      {"popacct.dat in UTF-16 cut short",
       [](const QuenbyInstall& inst) {
         ASSERT_TRUE(px::test::write_file(inst.prog() + "/popacct.dat", std::string("\xFF\xFE[\0I\0D\0", 7)));
       },
       "Error: cannot read {prog}/popacct.dat whole: it is UTF-16 text with an odd number of bytes (cut short)"},
      {"popacct.dat a directory",
       [](const QuenbyInstall& inst) {
         fs::remove(inst.prog() + "/popacct.dat");
         fs::create_directory(inst.prog() + "/popacct.dat");
       },
       "Error: cannot read {prog}/popacct.dat whole: it is a directory, not a file"},
      {"the spool directory a plain file",
       [](const QuenbyInstall& inst) {
         ASSERT_TRUE(px::test::write_file(inst.prog() + "/spoolfile", ""));
         ASSERT_TRUE(px::profile_write_string(inst.prog() + "/popserv.dat", "Config", "MessagePath",
                                              inst.prog() + "/spoolfile"));
       },
       "Error in Popserv.dat: MessagePath {prog}/spoolfile is not a directory"},
      {"the registry store a directory",
       [](const QuenbyInstall&) {
         const std::string db = px::sysroot_path("registry.db");
         if (fs::exists(db)) fs::rename(db, db + ".aside");
         fs::create_directory(db);
       },
       "Error: the registry cannot be read: not a regular file (registry store {db})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    px::test::TempRoot root("quenbyunread" + std::to_string(n++));
    QuenbyInstall inst(root);
    inst.Host("127.0.0.1", px::test::free_loopback_port());
    inst.Account("ID1", "127.0.0.1", "u", "p", 0, "x@a.test");
    c.lay(inst);
    std::string said = c.said;
    if (const std::size_t at = said.find("{prog}"); at != std::string::npos) said.replace(at, 6, inst.prog());
    if (const std::size_t at = said.find("{db}"); at != std::string::npos)
      said.replace(at, 4, px::sysroot_path("registry.db"));
    EXPECT_EQ(inst.Run(), 1);
    EXPECT_TRUE(Has(inst.Log(), " " + said + "\r\n")) << inst.Log();
    EXPECT_EQ(inst.AccountLog("u", "127.0.0.1"), "");  // no session
  }
}

TEST(QuenbyStart, AccountHeldByAnotherRunIsSkipped) {
  px::test::TempRoot root("quenbyheld");
  QuenbyInstall inst(root);
  inst.Host("127.0.0.1", px::test::free_loopback_port());
  inst.Account("ID1", "127.0.0.1", "u", "p", 0, "x@a.test");
  px::File held =
      px::File::open(inst.prog() + "/ID1.lck", px::GENERIC_WRITE, px::FILE_SHARE_NONE, px::Disposition::OpenAlways);
  ASSERT_TRUE(held);
  EXPECT_EQ(inst.Run(), 0);
  EXPECT_TRUE(Has(inst.Log(), "account served by another run - 127.0.0.1,u,****,ID1")) << inst.Log();
  EXPECT_EQ(inst.AccountLog("u", "127.0.0.1"), "");
  held.close();
  // Free, the account is served (here: nobody listens).
  EXPECT_EQ(inst.Run(), 0);
  EXPECT_TRUE(Has(inst.AccountLog("u", "127.0.0.1"), "Error Occured :")) << inst.AccountLog("u", "127.0.0.1");
}

// A run removes the partial files killed runs left in its spool
// directories; a file a running download holds, and files of other
// programs, stay.
TEST(QuenbyStart, PartialFilesOfKilledRunsGoAtStart) {
  px::test::TempRoot root("quenbystale");
  QuenbyInstall inst(root);
  const std::string own = root.mkdir("own");
  inst.Host("127.0.0.1", px::test::free_loopback_port());
  inst.Account("ID1", "127.0.0.1", "u", "p", 0, "x@a.test", 0, "Messagepath=" + own + "\r\n");
  for (const std::string& name : {inst.spool() + "/POP12345671.ms_", own + "/POP42.ms_", inst.spool() + "/POP1.MS_",
                                  inst.spool() + "/other.ms_", inst.spool() + "/POP12x.ms_"})
    ASSERT_TRUE(px::test::write_file(name, "partial"));
  px::File held = px::File::open(inst.spool() + "/POP76543212.ms_", px::GENERIC_WRITE, px::FILE_SHARE_READ,
                                 px::Disposition::CreateNew);
  ASSERT_TRUE(held);
  EXPECT_EQ(inst.Run(), 0);
  EXPECT_FALSE(fs::exists(inst.spool() + "/POP12345671.ms_")) << inst.Log();
  EXPECT_FALSE(fs::exists(own + "/POP42.ms_")) << inst.Log();
  EXPECT_TRUE(Has(inst.Log(), "removed " + inst.spool() + "/POP12345671.ms_ left by an earlier run")) << inst.Log();
  for (const char* stays : {"/POP76543212.ms_", "/POP1.MS_", "/other.ms_", "/POP12x.ms_"})
    EXPECT_TRUE(fs::exists(inst.spool() + stays)) << stays;
}

// A batch a run cannot read whole (one too large to read, one that is no
// batch of this program) may name partial files whose messages count as
// fetched: the sweep removes none of them and says why.
TEST(QuenbyStart, NoPartialFileGoesWhileABatchCannotBeRead) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
    const char* said;
  } cases[] = {
      {"too large", [](const std::string& p) { return px::test::plant(p, px::test::Planted::kHuge); }, "larger than"},
      {"no batch", [](const std::string& p) { return px::test::write_file(p, "not a batch\n"); },
       "is not a batch of this program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    px::test::TempRoot root("quenbybatch");
    QuenbyInstall inst(root);
    inst.Host("127.0.0.1", px::test::free_loopback_port());
    inst.Account("ID1", "127.0.0.1", "u", "p", 0, "x@a.test");
    ASSERT_TRUE(c.make(inst.prog() + "/ID1.batch"));
    ASSERT_TRUE(px::test::write_file(inst.spool() + "/POP12345671.ms_", "fetched"));
    EXPECT_EQ(inst.Run(), 0);
    EXPECT_EQ(px::test::read_file(inst.spool() + "/POP12345671.ms_"), "fetched") << inst.Log();
    EXPECT_TRUE(Has(inst.Log(), "files left by earlier runs stay: ")) << inst.Log();
    EXPECT_TRUE(Has(inst.Log(), c.said)) << inst.Log();
  }
}

// Directories named by settings are found whatever their letter case: the
// log path and the message path of another spelling serve the account.
TEST(QuenbyStart, SettingPathsFollowTheLetterCaseRule) {
  px::test::TempRoot root("quenbycase");
  QuenbyInstall inst(root);
  const std::string logs = root.mkdir("prog/Log");
  const std::string spool_other_case = root.sub("SPOOL");
  FaultServer server(FullFetch(), root);
  ASSERT_NE(server.port(), 0);
  inst.Config("active=1\r\nostranepath=" + inst.prog() + "\r\nMessagePath=" + spool_other_case +
              "\r\nLogPath=" + inst.prog() + "/log\r\n");
  inst.Host("127.0.0.1", server.port());
  inst.Account("ID1", "127.0.0.1", "u", "p", 0, "x@a.test");
  EXPECT_EQ(inst.Run(), 0);
  const std::string log = px::test::read_file(logs + "/u@127.0.0.1.log");
  EXPECT_TRUE(Has(log, "Transferred: 1  Deleted: 1")) << log << px::test::read_file(logs + "/Quenby.log");
  ASSERT_EQ(inst.SpoolFiles().size(), 1u);
  EXPECT_TRUE(Has(inst.SpoolFiles()[0], "\r\nbody\r\n"));
}

// An account that cannot be served says why in Quenby.log.
TEST(QuenbyStart, AccountsThatCannotBeServedSayWhy) {
  px::test::TempRoot root("quenbywhy");
  QuenbyInstall inst(root);
  inst.Host("127.0.0.1", px::test::free_loopback_port());
  inst.Account("ID1", "127.0.0.1", "nopw", "p", 0, "x@a.test", 0, "Password=\r\n");
  inst.Account("ID2", "127.0.0.1", "days", "p", 0, "x@a.test", 0, "DEL=soon\r\n");
  inst.Account("ID3", "127.0.0.1", "nolog", "p", 0, "x@a.test");
  ASSERT_TRUE(fs::create_directory(inst.prog() + "/nolog@127.0.0.1.log"));  // the log cannot be opened
  EXPECT_EQ(inst.Run(), 0);
  const std::string log = inst.Log();
  EXPECT_TRUE(Has(log, " account left out - ID1 (nopw @ 127.0.0.1): no password")) << log;
  EXPECT_TRUE(Has(log,
                  " account skipped - 127.0.0.1,days,****,ID2,soon,0,2,0,*,x@a.test: keep days (DEL) or size "
                  "limit (SIZ) is not a number in range"))
      << log;
  EXPECT_TRUE(Has(log, " account skipped - 127.0.0.1,nolog,****,ID3,0,0,2,0,*,x@a.test: cannot open its log " +
                           inst.prog() + "/nolog@127.0.0.1.log ("))
      << log;
}

// The automatic run waits for no click: a Quenby.log it cannot write ends
// it with 1 and no box, with a display and without one (where it still
// starts).
TEST(QuenbyStart, AnAutomaticRunThatCannotLogEndsWithoutAClick) {
  px::test::TempRoot root("quenbynolog");
  QuenbyInstall inst(root);
  inst.Host("127.0.0.1", px::test::free_loopback_port());
  inst.Account("ID1", "127.0.0.1", "nopw", "p", 0, "x@a.test", 0, "Password=\r\n");  // to be said in the log
  inst.Account("ID2", "127.0.0.1", "u", "p", 0, "x@a.test");
  ASSERT_TRUE(fs::create_directory(inst.prog() + "/Quenby.log"));
  const std::string boxes = root.str() + "/boxes.log";
  EXPECT_EQ(inst.Run({"PARCELOX_MSGBOX_LOG=" + boxes}), 1);
  EXPECT_EQ(px::test::read_file(boxes), "");
  EXPECT_EQ(inst.Run({"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="}), 1);
  EXPECT_EQ(inst.AccountLog("u", "127.0.0.1"), "");  // no session
}

}  // namespace
}  // namespace px::pop3
