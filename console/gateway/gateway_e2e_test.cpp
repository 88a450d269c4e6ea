// The gateway page end to end: a local domain added on the page is local
// for the engine's next message (mail for it is delivered, while mail for
// a remote domain is parked by the Router values), and the SMTP server
// starter then finds every local domain routed and starts the server.
#include <gtest/gtest.h>

#include <filesystem>

#include "console/gateway/domain_route_dialog.h"
#include "console/gateway/gateway.h"
#include "console/shell/console_test_support.h"
#include "desktop/common/gui_test_support.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px {
namespace {

namespace fs = std::filesystem;

std::string Mail(const std::string& to, const std::string& id) {
  return "X-Really-To: <" + to + ">\r\nFrom: Bob <bob@partner.example>\r\nTo: " + to +
         "\r\nSubject: Hello\r\nMessage-ID: <" + id + "@partner.example>\r\n\r\nHello.\r\n";
}

TEST(GatewayEndToEnd, NewLocalDomainIsDeliveredAndTheServerStarts) {
  test::app();
  test::TempDir dir("gateway-e2e");
  const std::string sys = dir.make_sysroot();
  const std::string install = dir.mkdir("install") + "/";
  for (const char* program : {"parcelox", "welbrin", "brinmore", "calderby", "smtp"})
    ASSERT_TRUE(test::install_program(PX_BIN_DIR, program, install));
  fs::create_directories(install + "spool/in");
  fs::create_directories(install + "spool/out");
  ASSERT_TRUE(test::write_file(install + "Parcelox.ini", "[General]\r\nPrimaryDomain=a.test\r\n"));
  ASSERT_TRUE(test::write_file(install + "smtp.ini",
                               "[Config]\r\nThisDomain=a.test\r\nOutDir=spool/out\r\nInDir=spool/in\r\n"
                               "[SMTP]\r\nDnsServers=10.0.0.1 \r\n[LocalDomains]\r\na.test=#\r\n"));
  ASSERT_TRUE(test::write_file(install + "mxcache.ini", "[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.1:25,0,,\r\n"));

  // Parking on for remote mail: an hour's delay.
  const std::string router = "HKLM\\SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\Router";
  for (const auto& [name, value] : {std::pair{"EnableMailDelay", "1"}, std::pair{"MailDelayInMin", "60"}}) {
    const test::ProgramRun set =
        test::run_program({std::string(PX_BIN_DIR) + "/pxreg", "set", router, name, "REG_SZ", value});
    ASSERT_EQ(set.code, 0) << set.err;
  }
  auto engineRun = [&](const std::string& tag) {
    const std::string in = dir.mkdir(tag + "-in"), out = dir.mkdir(tag + "-out");
    EXPECT_TRUE(test::write_file(in + "/B0000001.MSG", Mail("carol@b.test", tag + "b")));
    EXPECT_TRUE(test::write_file(in + "/C0000001.MSG", Mail("dave@c.test", tag + "c")));
    const test::ProgramRun engine = test::run_program({install + "parcelox", in, out}, install);
    EXPECT_EQ(engine.code, 0) << engine.out << engine.err;
    return out + "/";
  };

  // Before: b.test is remote and waits like c.test.
  const std::string before = engineRun("before");
  EXPECT_TRUE(fs::exists(before + "B0000001.MS#"));
  EXPECT_TRUE(fs::exists(before + "C0000001.MS#"));

  // b.test with its route, added on the page.
  {
    test::TestHost host(install);
    test::MessageBoxRecorder boxes;
    Tgatewayf page(host);
    page.execDialog = [](QDialog& d) {
      auto& dialog = dynamic_cast<TDomaintoipmap&>(d);
      dialog.txtipaddress->setText("10.1.1.2");
      dialog.btnaddClick();
      return dialog.result();
    };
    page.edlocaldomain->setText("b.test");
    page.btnaddlocaldomainClick();
    EXPECT_TRUE(boxes.shown().empty());
  }

  const std::string after = engineRun("after");
  EXPECT_EQ(test::read_file(after + "B0000001.MSG"), Mail("carol@b.test", "afterb"));
  EXPECT_TRUE(fs::exists(after + "C0000001.MS#"));
  EXPECT_FALSE(fs::exists(after + "B0000001.MS#"));

  // Every local domain has its route: the starter starts the server.
  const std::string boxLog = dir.sub("boxes.log");
  ::setenv("PARCELOX_MSGBOX_LOG", boxLog.c_str(), 1);
  const test::ProgramRun starter = test::run_program({install + "calderby"}, install);
  ::unsetenv("PARCELOX_MSGBOX_LOG");
  EXPECT_EQ(starter.code, 0) << starter.err;
  EXPECT_EQ(test::read_file(boxLog), "");
  const std::string log = test::read_file(windows_dir() + "/CALDERBY.LOG");
  EXPECT_NE(log.find("starting process " + install + "smtp."), std::string::npos) << log;
  // Its record is whole once the line ends, not as soon as the file is there.
  std::string started;
  ASSERT_TRUE(test::spinUntil([&] {
    started = test::read_file(install + "smtp-start.log");
    return !started.empty() && started.back() == '\n';
  })) << started;
  EXPECT_NE(started.find("PARCELOX_SYSROOT=" + sys), std::string::npos) << started;
}

}  // namespace
}  // namespace px
