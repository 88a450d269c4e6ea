// End to end: mail fetched by "quenby /a" from a real Dovecot into the
// spool of an installation is scanned by the engine's spool pass with no
// hand step: the engine (scanning in process through brannock with the
// ClamAV adapter and our own test signature database) delivers the message
// with the EICAR attachment removed; lines that begin with a dot reach the
// SMTP sink byte for byte as the POP3 server held them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "engine/base/engine_test_support.h"
#include "engine/notices/smtp_sink_test_support.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "pop3/pop3_test_support.h"

namespace px::pop3 {
namespace {

namespace fs = std::filesystem;
using px::engine::CrLf;
using px::engine::SpoolGateway;

std::vector<std::string> Names(const std::string& dir, const std::string& ending) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().ends_with(ending)) out.push_back(e.path().filename().string());
  return out;
}

// The engine's installation below a root of its own: its spool "spool/out"
// (smtp.ini OutDir), the delivered mail in "spool/in", in-process scanning
// over our database; quenby installed beside it, and a Dovecot with bob's
// mailbox.
struct QuenbyBesideEngine {
  explicit QuenbyBesideEngine(const char* tag)
      : root(tag),
        install(root.mkdir("install") + "/"),
        gw(root.str(), install, "ReportDirectory=" + install + "\nPerformLocalScan=1\n"),
        dovecot(root) {
    dovecot.AddUser("bob", "pw");
  }

  void Install() const {
    const std::string avplite = install + "AVPLITE";
    fs::create_directories(avplite);
    ASSERT_TRUE(px::test::write_ndb(avplite + "/parcelox-test.ndb"));
    for (const char* lib : {"orrington.so", "brannock.so", "kavssdi.so"})
      fs::create_symlink(std::string(PX_BIN_DIR) + "/" + lib, install + lib);
    ASSERT_TRUE(profile_write_string(win_ini_path(), "Parcelox", "InstallDirectory", install));
    ASSERT_TRUE(profile_write_string(win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "1"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH", avplite));
    ASSERT_TRUE(px::test::install_program(PX_BIN_DIR, "quenby", install));
  }

  // One "quenby /a" run to its end over bob's account, forwarded to
  // bob@example.com, into `message_path`; `config`: further [Config] lines.
  void Fetch(const std::string& message_path, const std::string& config = "") {
    ASSERT_TRUE(dovecot.Start()) << dovecot.log();
    std::mt19937 random(5);
    px::test::write_file(install + "popserv.dat",
                         "[Config]\r\nactive=1\r\nostranepath=" + install + "\r\nMessagePath=" + message_path +
                             "\r\nthisdomain=example.com\r\n" + config + "[127.0.0.1]\r\nActive=1\r\nPort=" +
                             std::to_string(dovecot.port()) + "\r\n[USR:127.0.0.1]\r\nID1=1\r\n");
    px::test::write_file(install + "popacct.dat",
                         "[ID1]\r\nUSR=bob\r\nPassword=" + *EncodePassword("pw", random) +
                             "\r\nDEL=0\r\nSIZ=0\r\nActive=1\r\nMPOP=0\r\nADR=bob@example.com\r\n");
    px::StartOptions o;
    o.working_dir = install;
    o.extra_env = {"PARCELOX_SYSROOT=" + root.sysroot(), "QT_QPA_PLATFORM=offscreen"};
    px::Process quenby = px::Process::start({install + "quenby", "/a"}, o);
    ASSERT_EQ(quenby.wait(300000), px::WaitResult::Signaled);
  }
  std::string AccountLog() const { return px::test::read_file(install + "bob@127.0.0.1.log"); }

  px::test::TempRoot root;
  std::string install;
  SpoolGateway gw;
  test::Dovecot dovecot;
};

TEST(QuenbyToEngine, FetchedEicarIsScannedAndRemoved) {
  if (!test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
  QuenbyBesideEngine in("quenbyscan");
  in.Install();
  if (HasFatalFailure()) return;
  const SpoolGateway& gw = in.gw;

  // The downloader beside the engine, as installed: its message path is the
  // engine's spool (spelt in another letter case), its extension the
  // default one.
  in.dovecot.Deliver(
      "bob", "1.M1.t",
      "From: Eve <eve@remote.net>\nTo: bob@example.com\nSubject: fetched\nMessage-ID: <e2e@remote.net>\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
      "Hello through POP3.\n--b1\nContent-Type: application/octet-stream; name=\"eicar.com\"\n"
      "Content-Disposition: attachment; filename=\"eicar.com\"\n\n" +
          px::test::kEicar + "\n--b1--\n");
  in.Fetch(in.install + "SPOOL/Out");
  if (HasFatalFailure()) return;
  const auto waiting = Names(gw.out(), ".MS$");
  ASSERT_EQ(waiting.size(), 1u) << in.AccountLog();
  EXPECT_TRUE(Names(gw.out(), ".msg").empty());

  // The engine's spool pass takes it.
  ASSERT_EQ(gw.run(), 0) << gw.output();
  EXPECT_TRUE(Names(gw.out(), ".MS$").empty()) << gw.output();
  std::string base = waiting[0];
  base.resize(base.size() - 4);
  const std::string delivered = gw.delivered(base + ".MSG");
  ASSERT_NE(delivered, "") << gw.output() << gw.report();
  EXPECT_TRUE(delivered.starts_with("X-Really-To: ")) << delivered;
  EXPECT_NE(delivered.find("bob@example.com"), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("Hello through POP3."), std::string::npos) << delivered;
  EXPECT_EQ(delivered.find(px::test::kEicar), std::string::npos) << delivered;
  EXPECT_NE(gw.report().find(px::test::kEicarName), std::string::npos) << gw.report();
}

// The SMTP server's delivery of a spool file as the README's spool contract
// has it: its envelope lines give the recipients, the bytes after them go
// out as the DATA unchanged, then the "." line. The server's last reply,
// or what went wrong.
std::string DeliverOverSmtp(int port, const std::string& spool_file) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "no socket";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string buffer, last;
  const auto reply = [&]() -> bool {  // one whole reply, its last line in `last`
    for (;;) {
      const std::size_t end = buffer.find("\r\n");
      if (end != std::string::npos) {
        last = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (last.size() < 4 || last[3] != '-') return last.starts_with('2') || last.starts_with('3');
        continue;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  };
  const auto send = [&](const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  std::vector<std::string> rcpt;
  std::size_t at = 0;
  while (spool_file.compare(at, 13, "X-Really-To: ") == 0) {
    const std::size_t end = spool_file.find("\r\n", at);
    rcpt.push_back(spool_file.substr(at + 13, end - at - 13));
    at = end + 2;
  }
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && reply() && send("HELO gw.test\r\n") &&
            reply() && send("MAIL FROM:<>\r\n") && reply();
  for (const std::string& r : rcpt) ok = ok && send("RCPT TO:<" + r + ">\r\n") && reply();
  ok = ok && send("DATA\r\n") && reply() && send(spool_file.substr(at) + ".\r\n") && reply();
  const std::string result = ok ? last : "failed after: " + last;
  if (send("QUIT\r\n")) reply();
  ::close(fd);
  return result;
}

// Lines that begin with a dot, in a message delivered unchanged and in the
// text part of one the engine rebuilds (its EICAR attachment removed),
// fetched with OutputForSMTPServer at 0 (as installed: the key is missing)
// and at 1: the SMTP sink receives each line as the mailbox holds it.
TEST(QuenbyToEngine, DotLinesArriveAsTheMailboxHoldsThem) {
  if (!test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
  const std::string dots = ".\n..\n...\n.hidden line\n..two dots\n. \n.\t\nx.\n\n.\n";
  const std::string plain =
      "Return-Path: <eve@remote.net>\nFrom: Eve <eve@remote.net>\nTo: bob@example.com\nSubject: dots plain\n"
      "Message-ID: <plain@remote.net>\n\n" +
      dots + "last line\n";
  const std::string text_part = "Before the dots.\n" + dots + "After the dots.\n";
  const std::string infected =
      "Return-Path: <eve@remote.net>\nFrom: Eve <eve@remote.net>\nTo: bob@example.com\nSubject: dots rebuilt\n"
      "Message-ID: <rebuilt@remote.net>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
      "--b1\nContent-Type: text/plain\n\n" +
      text_part +
      "--b1\nContent-Type: application/octet-stream; name=\"eicar.com\"\n"
      "Content-Disposition: attachment; filename=\"eicar.com\"\n\n" +
      px::test::kEicar + "\n--b1--\n";
  for (const char* setting : {"", "OutputForSMTPServer=1\r\n"}) {
    SCOPED_TRACE(*setting ? "OutputForSMTPServer 1" : "OutputForSMTPServer missing (0)");
    QuenbyBesideEngine in("quenbydots");
    in.Install();
    if (HasFatalFailure()) return;
    const SpoolGateway& gw = in.gw;
    in.dovecot.Deliver("bob", "1.M1.t", plain);
    in.dovecot.Deliver("bob", "2.M2.t", infected);
    in.Fetch(in.install + "spool/out", setting);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Names(gw.out(), ".MS$").size(), 2u) << in.AccountLog();

    ASSERT_EQ(gw.run(), 0) << gw.output();
    const auto delivered = Names(gw.in(), ".MSG");
    ASSERT_EQ(delivered.size(), 2u) << gw.output() << gw.report();
    px::engine::SmtpSink sink(in.root.sub("sink"));
    ASSERT_TRUE(sink.ok());
    for (const std::string& name : delivered) {
      const std::string reply = DeliverOverSmtp(sink.port(), gw.delivered(name));
      EXPECT_TRUE(reply.starts_with("250")) << name << ": " << reply;
    }
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string marks = "X-Download-Type: Account\r\nX-Downloader: QUENBY\r\n";
    bool plain_seen = false, rebuilt_seen = false;
    for (const auto& m : messages) {
      EXPECT_EQ(m.rcpt, std::vector<std::string>{"bob@example.com"});
      if (m.data.find("Subject: dots plain") != std::string::npos) {
        plain_seen = true;
        EXPECT_EQ(px::test::hex(m.data), px::test::hex(marks + CrLf(plain)));
      } else {
        rebuilt_seen = true;
        EXPECT_NE(m.data.find(CrLf(text_part)), std::string::npos) << m.data;
        EXPECT_EQ(m.data.find(px::test::kEicar), std::string::npos) << m.data;
      }
    }
    EXPECT_TRUE(plain_seen && rebuilt_seen);
  }
}

}  // namespace
}  // namespace px::pop3
