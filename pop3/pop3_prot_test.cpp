/*
 * Plays whole sessions between TPop3Cli and a server on the loopback address, scripted for the
 * fault cases and a real Dovecot for the last test. Probe connects to the client's signals and
 * stores what they carry; Run starts a request and spins the event loop until its requestDone has
 * come in. As that notice is queued, none arrives without the spinning. A login through
 * Probe::Open leaves three notices in `done`, so the counts expected after it start from there.
 */
#include "pop3/pop3_prot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <functional>

#include "pop3/pop3_test_support.h"

namespace px::pop3 {
namespace {

using test::kClose;
using test::kRecv;
using test::Send;
using Lines = std::vector<std::string>;

QCoreApplication& App() {
  // QCoreApplication keeps a reference to argc and the argv pointer, so both are static like the
  // object itself, which is created once and never deleted.
  static int argc = 1;
  static char name[] = "pop3prot_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` holds or `ms` have passed. The default
// limit only catches a hang: on a busy machine a round trip to the Python
// peer may take long.
bool SpinUntil(const std::function<bool()>& done, int ms = 180000) {
  App();
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  // Asked once more, so a condition met during the last pass still counts. With a condition that
  // is never true the function serves as a plain wait for late events.
  return done();
}

// A client with every event recorded.
struct Probe {
  TPop3Cli cli;
  std::vector<std::pair<TPop3Request, int>> done;
  Lines display, message, uidl, list;
  int begins = 0, ends = 0, closed = 0, closed_error = -1;

  Probe() {
    App();
    QObject::connect(&cli, &TPop3Cli::requestDone, [this](TPop3Request r, int e) { done.emplace_back(r, e); });
    QObject::connect(&cli, &TPop3Cli::display, [this](const std::string& t) { display.push_back(t); });
    QObject::connect(&cli, &TPop3Cli::messageBegin, [this] { ++begins; });
    QObject::connect(&cli, &TPop3Cli::messageEnd, [this] { ++ends; });
    QObject::connect(&cli, &TPop3Cli::messageLine, [this] { message.push_back(cli.LastResponse()); });
    QObject::connect(&cli, &TPop3Cli::uidlLine,
                     [this] { uidl.push_back(std::to_string(cli.MsgNum) + " " + cli.MsgUidl()); });
    QObject::connect(&cli, &TPop3Cli::listLine,
                     [this] { list.push_back(std::to_string(cli.MsgNum) + " " + std::to_string(cli.MsgSize())); });
    QObject::connect(&cli, &TPop3Cli::sessionClosed, [this](int e) {
      ++closed;
      closed_error = e;
    });
  }

  // Runs a request and waits for its request-done; its error.
  int Run(const std::function<void()>& request) {
    // Counted before the call, so only a new notice ends the wait. The result -1 means none came
    // in time; an exception from the request passes through to the test.
    const std::size_t before = done.size();
    request();
    if (!SpinUntil([&] { return done.size() > before; })) return -1;
    return done.back().second;
  }

  int Open(int port) {
    cli.Host = "127.0.0.1";
    cli.Port = std::to_string(port);
    cli.UserName = "box";
    cli.PassWord = "s3cret";
    // Three separate requests, each with its own notice, and the first failure skips the rest;
    // cli.Open() is the composite form and has its own test.
    int e = Run([&] { cli.Connect(); });
    if (e == 0) e = Run([&] { cli.User(); });
    if (e == 0) e = Run([&] { cli.Pass(); });
    return e;
  }
};

const std::string kGreeting = Send("+OK ready <1.2@pop.test>\r\n");
// Uses kGreeting and so must stay below it: objects in one file are initialised from top to
// bottom.
const std::vector<std::string> kLogin = {kGreeting, kRecv, Send("+OK\r\n"), kRecv, Send("+OK logged in\r\n")};

// Appends a test's own steps to the login, so they start at the first command after PASS.
std::vector<std::string> Script(std::vector<std::string> tail) {
  std::vector<std::string> s = kLogin;
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

class Pop3Client : public ::testing::Test {
 protected:
  px::test::TempDir dir_{"pop3cli"};
};

TEST_F(Pop3Client, NegativeGreetingClosesTheSession) {
  test::FaultServer server({Send("-ERR go away\r\n"), kRecv}, dir_);
  ASSERT_GT(server.port(), 0);
  Probe p;
  p.cli.Host = "127.0.0.1";
  p.cli.Port = std::to_string(server.port());
  // The request ends through the closed connection, so its error is kConnectionClosed, while
  // ErrorMessage() keeps the server's line.
  EXPECT_EQ(p.Run([&] { p.cli.Connect(); }), kConnectionClosed);
  EXPECT_EQ(p.cli.ErrorMessage(), "-ERR go away");
  EXPECT_EQ(p.closed, 1);
  EXPECT_EQ(p.done.size(), 1u);
  EXPECT_EQ(p.done[0].first, TPop3Request::Connect);
  EXPECT_EQ(p.cli.ProtocolState(), TPop3ProtocolState::pop3Disconnected);
}

TEST_F(Pop3Client, ErrRepliesAndMaskedPassword) {
  test::FaultServer server(
      {kGreeting, kRecv, Send("+OK\r\n"), kRecv, Send("-ERR wrong password\r\n"), kRecv, Send("+OK bye\r\n"), kClose},
      dir_);
  Probe p;
  EXPECT_EQ(p.Open(server.port()), kPop3Error);
  EXPECT_EQ(p.done.back().first, TPop3Request::Pass);
  EXPECT_EQ(p.cli.ErrorMessage(), "-ERR wrong password");
  // A refusal does not move the protocol state, so the failed PASS leaves what USER had reached.
  EXPECT_EQ(p.cli.ProtocolState(), TPop3ProtocolState::pop3WaitingPass);
  // The password reaches the server but never the display.
  EXPECT_NE(std::find(p.display.begin(), p.display.end(), "> PASS ****"), p.display.end());
  for (const auto& d : p.display) EXPECT_EQ(d.find("s3cret"), std::string::npos) << d;
  EXPECT_NE(server.received().find("PASS s3cret\r\n"), std::string::npos);

  // A QUIT raises one request-done, with error 0, once the connection has closed.
  EXPECT_EQ(p.Run([&] { p.cli.Quit(); }), 0);
  EXPECT_EQ(p.done.back().first, TPop3Request::Quit);
  EXPECT_EQ(p.closed, 1);
  // Waits 200 ms for a second QUIT notice that must not come. The four are Connect, User, Pass and
  // Quit.
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(p.done.size(), 4u);
}

// The reply to the command before is no reply to QUIT: a QUIT the server
// never answers leaves no "+OK" behind.
TEST_F(Pop3Client, QuitWithoutItsOwnReplyLeavesNoResponse) {
  test::FaultServer server(Script({kRecv, Send("+OK deleted\r\n"), kRecv, kClose}), dir_);
  Probe p;
  ASSERT_EQ(p.Open(server.port()), 0);
  p.cli.MsgNum = 1;
  ASSERT_EQ(p.Run([&] { p.cli.Dele(); }), 0);
  EXPECT_EQ(p.cli.LastResponse(), "+OK deleted");
  EXPECT_EQ(p.Run([&] { p.cli.Quit(); }), 0);
  EXPECT_EQ(p.cli.LastResponse(), "");
  EXPECT_NE(server.received().find("DELE 1\r\nQUIT\r\n"), std::string::npos) << server.received();
}

TEST_F(Pop3Client, StateChecksRaise) {
  Probe p;
  // Without a connection the two calls fail at different checks: STAT at the protocol state, USER
  // only later in Send, as a disconnected session is not among the states User() refuses.
  EXPECT_THROW(p.cli.Stat(), Pop3Exception);
  EXPECT_EQ(p.display.back(), "-ERR STAT command invalid now");
  EXPECT_THROW(p.cli.User(), Pop3Exception);
  EXPECT_EQ(p.display.back(), "POP3 component not connected");

  test::FaultServer server(Script({kRecv, Send("+OK\r\n"), kRecv}), dir_);
  ASSERT_EQ(p.Open(server.port()), 0);
  EXPECT_THROW(p.cli.User(), Pop3Exception);
  EXPECT_EQ(p.display.back(), "-ERR USER command invalid now");
  EXPECT_THROW(p.cli.Pass(), Pop3Exception);
  EXPECT_THROW(p.cli.Connect(), Pop3Exception);
  EXPECT_EQ(p.display.back(), "POP3 component already connected");
  p.cli.MsgLines = -1;
  EXPECT_THROW(p.cli.Top(), Pop3Exception);
  p.cli.Noop();
  EXPECT_THROW(p.cli.Noop(), Pop3Exception);  // the first has not completed
  EXPECT_EQ(p.display.back(), "POP3 component not ready");
  // Three notices from the login and one for the first Noop; the calls that raised added none.
  SpinUntil([&] { return p.done.size() == 4u; });
  EXPECT_EQ(p.done.back(), (std::pair{TPop3Request::Noop, 0}));
}

TEST_F(Pop3Client, MessageLinesLossless) {
  const std::string long_line(100 * 1024, 'x');
  for (int keep : {0, 1}) {
    // The reply mixes a bare LF, a lone CR, stuffed and plain dots, an empty line and a line of
    // 100 KiB, and its last part has a stuffed dot right before the closing one.
    test::FaultServer server(Script({kRecv, Send("+OK message follows\n"), Send("Subject: a\nbare\rcr\r\n"),
                                     Send("..stuffed\r\n.single\r\n" + long_line + "\r\n\r\n"), Send("..\r\n.\r\n"),
                                     kRecv, Send("+OK\r\n"), kClose}),
                             dir_);
    Probe p;
    p.cli.OutputForSMTPServer = keep;
    ASSERT_EQ(p.Open(server.port()), 0);
    p.cli.MsgNum = 1;
    ASSERT_EQ(p.Run([&] { p.cli.Retr(); }), 0);
    // Only a doubled dot at the start differs between the modes: "..stuffed" arrives as ".stuffed"
    // or unchanged, while ".single" is the same in both.
    const std::string dots = keep ? ".." : ".";
    EXPECT_EQ(p.message, (Lines{"Subject: a", "bare\rcr", dots + "stuffed", ".single", long_line, "", dots}));
    EXPECT_EQ(p.begins, 1);
    EXPECT_EQ(p.ends, 1);
    EXPECT_NE(server.received().find("RETR 1\r\n"), std::string::npos);
  }
}

TEST_F(Pop3Client, OverlongLineFailsTheRequest) {
  // Ten bytes over the bound and no line end, so the client must give up without waiting for one.
  test::FaultServer server(Script({kRecv, Send("+OK\r\n"), Send(std::string(kMaxLine + 10, 'y')), kRecv}), dir_);
  Probe p;
  ASSERT_EQ(p.Open(server.port()), 0);
  p.cli.MsgNum = 1;
  EXPECT_EQ(p.Run([&] { p.cli.Retr(); }), kPop3Error);
  EXPECT_EQ(p.cli.ErrorMessage(), "-ERR line too long");
  EXPECT_EQ(p.ends, 0);
  EXPECT_FALSE(p.cli.Connected());
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(p.done.size(), 4u);  // one request-done per request
}

TEST_F(Pop3Client, DropInsideRetrIsNoMessageEnd) {
  test::FaultServer server(Script({kRecv, Send("+OK\r\nline one\r\npartial"), kClose}), dir_);
  Probe p;
  ASSERT_EQ(p.Open(server.port()), 0);
  p.cli.MsgNum = 1;
  // "partial" has no line end and is never delivered; "line one" was, so only the error and the
  // missing messageEnd tell that the message is cut.
  EXPECT_EQ(p.Run([&] { p.cli.Retr(); }), kConnectionClosed);
  EXPECT_EQ(p.message, Lines{"line one"});
  EXPECT_EQ(p.ends, 0);
  EXPECT_EQ(p.closed, 1);
  EXPECT_EQ(p.cli.ErrorMessage(), "-ERR Disconneced unexpectedly");
}

TEST_F(Pop3Client, ListingsAndOneLineReplies) {
  // The replies stand in the order of the calls below: STAT, UIDL and LIST for all, UIDL and LIST
  // for message 2, TOP, DELE.
  test::FaultServer server(
      Script({kRecv, Send("+OK 3 600\r\n"), kRecv, Send("+OK\r\n1 aaa\r\n3 word1 word2\r\n.\r\n"), kRecv,
              Send("+OK\r\n1 100\r\n3 500\r\n.\r\n"), kRecv, Send("+OK 2 uid-two\r\n"), kRecv, Send("+OK 2 250\r\n"),
              kRecv, Send("+OK\r\nSubject: top\r\n\r\n.\r\n"), kRecv, Send("+OK deleted\r\n")}),
      dir_);
  Probe p;
  ASSERT_EQ(p.Open(server.port()), 0);
  ASSERT_EQ(p.Run([&] { p.cli.Stat(); }), 0);
  EXPECT_EQ(p.cli.MsgCount(), 3);
  EXPECT_EQ(p.cli.MsgSize(), 600);
  p.cli.MsgNum = 0;
  ASSERT_EQ(p.Run([&] { p.cli.Uidl(); }), 0);
  EXPECT_EQ(p.uidl, (Lines{"1 aaa", "3 word1"}));
  EXPECT_EQ(p.cli.MsgNum, 3);  // set by the last listing line
  // Left at 3, it would make List() ask for that message alone.
  p.cli.MsgNum = 0;
  ASSERT_EQ(p.Run([&] { p.cli.List(); }), 0);
  EXPECT_EQ(p.list, (Lines{"1 100", "3 500"}));
  // Stays 2 through the next calls, because the replies to UIDL 2 and LIST 2 write the same number
  // back; TOP and DELE then use it too.
  p.cli.MsgNum = 2;
  ASSERT_EQ(p.Run([&] { p.cli.Uidl(); }), 0);
  EXPECT_EQ(p.cli.MsgUidl(), "uid-two");
  ASSERT_EQ(p.Run([&] { p.cli.List(); }), 0);
  EXPECT_EQ(p.cli.MsgSize(), 250);
  p.cli.MsgLines = 0;
  ASSERT_EQ(p.Run([&] { p.cli.Top(); }), 0);
  EXPECT_EQ(p.message, (Lines{"Subject: top", ""}));
  ASSERT_EQ(p.Run([&] { p.cli.Dele(); }), 0);
  EXPECT_NE(server.received().find("UIDL\r\nLIST\r\nUIDL 2\r\nLIST 2\r\nTOP 2 0\r\nDELE 2\r\n"), std::string::npos);
}

// Requests the downloader does not use: the composite Open, APOP, LAST
// and RSET.
TEST_F(Pop3Client, OpenApopLastAndRset) {
  {
    test::FaultServer server(Script({kRecv, Send("+OK 4\r\n"), kRecv, Send("+OK\r\n")}), dir_);
    Probe p;
    p.cli.Host = "127.0.0.1";
    p.cli.Port = std::to_string(server.port());
    p.cli.UserName = "box";
    p.cli.PassWord = "s3cret";
    EXPECT_EQ(p.Run([&] { p.cli.Open(); }), 0);
    ASSERT_EQ(p.done.size(), 1u);  // one request-done for the three steps
    EXPECT_EQ(p.done[0].first, TPop3Request::Open);
    EXPECT_EQ(p.cli.ProtocolState(), TPop3ProtocolState::pop3Transaction);
    EXPECT_EQ(p.Run([&] { p.cli.Last(); }), 0);
    EXPECT_EQ(p.cli.MsgNum, 4);
    EXPECT_EQ(p.Run([&] { p.cli.RSet(); }), 0);
    EXPECT_NE(server.received().find("LAST\r\nRSET\r\n"), std::string::npos);
  }
  test::FaultServer server({kGreeting, kRecv, Send("+OK\r\n")}, dir_);
  Probe p;
  p.cli.Host = "127.0.0.1";
  p.cli.Port = std::to_string(server.port());
  p.cli.UserName = "box";
  p.cli.PassWord = "tanstaaf";
  // APOP is allowed only straight after the greeting, so this session connects without USER and
  // PASS.
  ASSERT_EQ(p.Run([&] { p.cli.Connect(); }), 0);
  EXPECT_EQ(p.Run([&] { p.cli.APop(); }), 0);
  // The digest of the greeting's time stamp and the password.
  const std::string digest =
      QCryptographicHash::hash("<1.2@pop.test>tanstaaf", QCryptographicHash::Md5).toHex().toStdString();
  EXPECT_NE(server.received().find("APOP box " + digest + "\r\n"), std::string::npos) << server.received();
}

TEST_F(Pop3Client, ConnectionRefused) {
  Probe p;
  p.cli.Host = "127.0.0.1";
  p.cli.Port = std::to_string(px::test::free_loopback_port());
  // Nothing listens on the port, so the connection fails before it is up: the notice carries the
  // mapped number and sessionClosed is not raised.
  EXPECT_EQ(p.Run([&] { p.cli.Connect(); }), 10061);
  EXPECT_NE(p.cli.LastResponse().find("(Winsock error #10061)"), std::string::npos) << p.cli.LastResponse();
  EXPECT_EQ(p.cli.LastResponse().rfind("-ERR ", 0), 0u);
  EXPECT_EQ(p.closed, 0);
}

// The real server: every command the downloader uses, and the retrieved
// bytes equal to the maildir files once unstuffed.
TEST_F(Pop3Client, AgainstDovecot) {
  if (!test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
  test::Dovecot dovecot(dir_);
  dovecot.AddUser("box", "s3cret");
  // The second mail has lines that begin with dots, one of them a lone ".", which the server must
  // stuff and the client unstuff; the third has a line of 100 KiB.
  const std::vector<std::string> mails = {
      "From: a@b.test\nSubject: one\n\nfirst body\n",
      "From: c@d.test\nSubject: two\n\n.starts with a dot\n..two dots\n.\nend\n",
      "From: e@f.test\nSubject: three\n\n" + std::string(100 * 1024, 'z') + "\n",
  };
  for (std::size_t i = 0; i < mails.size(); ++i)
    dovecot.Deliver("box", "100" + std::to_string(i) + ".M" + std::to_string(i) + ".test", mails[i]);
  ASSERT_TRUE(dovecot.Start()) << dovecot.log();

  Probe p;
  ASSERT_EQ(p.Open(dovecot.port()), 0) << p.cli.ErrorMessage() << dovecot.log();
  ASSERT_EQ(p.Run([&] { p.cli.Stat(); }), 0);
  EXPECT_EQ(p.cli.MsgCount(), 3);
  p.cli.MsgNum = 0;
  ASSERT_EQ(p.Run([&] { p.cli.Uidl(); }), 0);
  ASSERT_EQ(p.uidl.size(), 3u);
  EXPECT_EQ(p.uidl[2].substr(0, 2), "3 ");
  p.cli.MsgNum = 0;
  ASSERT_EQ(p.Run([&] { p.cli.List(); }), 0);
  ASSERT_EQ(p.list.size(), 3u);
  // The order of the messages is the server's; each retrieved text is one
  // of the files, byte for byte.
  std::vector<std::string> retrieved;
  for (int n = 1; n <= 3; ++n) {
    p.message.clear();
    p.cli.MsgNum = n;
    ASSERT_EQ(p.Run([&] { p.cli.Retr(); }), 0);
    std::string text;
    // Lines come without their ends; the files use a bare LF, so that is what joins them.
    for (const auto& l : p.message) text += l + "\n";
    retrieved.push_back(text);
  }
  std::vector<std::string> sorted = retrieved, want = mails;
  std::sort(sorted.begin(), sorted.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
  p.message.clear();
  p.cli.MsgNum = 2;
  p.cli.MsgLines = 0;
  ASSERT_EQ(p.Run([&] { p.cli.Top(); }), 0);
  std::string header;
  for (const auto& l : p.message) header += l + "\n";
  // TOP with 0 lines gives the header and the blank line after it, hence the 2 added for "\n\n".
  EXPECT_EQ(header, retrieved[1].substr(0, retrieved[1].find("\n\n") + 2));
  p.cli.MsgNum = 2;
  ASSERT_EQ(p.Run([&] { p.cli.Dele(); }), 0);
  ASSERT_EQ(p.Run([&] { p.cli.Quit(); }), 0);

  // A new session, because a POP3 server removes marked messages only after QUIT: of three mails,
  // two remain.
  Probe again;
  ASSERT_EQ(again.Open(dovecot.port()), 0);
  ASSERT_EQ(again.Run([&] { again.cli.Stat(); }), 0);
  EXPECT_EQ(again.cli.MsgCount(), 2);
  ASSERT_EQ(again.Run([&] { again.cli.Noop(); }), 0);
  ASSERT_EQ(again.Run([&] { again.cli.Quit(); }), 0);
}

}  // namespace
}  // namespace px::pop3
