// The first-run domain configuration.
#include "console/shell/config.h"

#include <gtest/gtest.h>

#include <QTest>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/profile.h"
#include "platform/testsupport.h"

namespace {

using px::test::MessageBoxRecorder;

TEST(FirstRunChecks, IpNumberTable) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"10.0.0.1", true},   {"300.1.1.1", true},  {"10.*.*.*", true},   {"10. 0.0.1", false}, {"10.0.0", false},
      {"10..0.1", false},   {"10.0.0.1a", false}, {"10.0.0.1.", false}, {"", false},          {"10.0*.0.1", false},
      {"1.2.3.4.5", false}, {"*.*.*.*", true},    {"10.0.0.-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(px::IsIpNumber(c.text), c.ok) << c.text;
}

TEST(FirstRunChecks, ValuesAsStored) {
  // The keyword must match as a whole word, so the "nameserverx" line adds nothing. Blanks before
  // it, a tab after it and blanks at the line's end do no harm. The addresses keep their order and
  // are joined by a comma without a space, the form the dialog's DNS field is filled with.
  EXPECT_EQ(px::NameServersOf("# resolv.conf\nsearch example.org\nnameserver 10.0.0.53\n nameserver\t10.0.0.54 \n"
                              "nameserverx 1.1.1.1\noptions ndots:1\n"),
            "10.0.0.53,10.0.0.54");
  EXPECT_EQ(px::NameServersOf(""), "");
  // Only what Finish takes: an IPv6 server is left out.
  EXPECT_EQ(px::NameServersOf("nameserver 2001:db8::53\nnameserver 10.0.0.53\nnameserver fe80::1%eth0\n"), "10.0.0.53");
  struct Dns {
    const char* field;
    const char* stored;
  } dns[] = {{"10.0.0.1, 10.0.0.2", "10.0.0.1  10.0.0.2"},
             {" 10.0.0.1 ", " 10.0.0.1 "},
             {" 1.1.1.1,2.2.2.2 ", "1.1.1.1 2.2.2.2"}};
  for (const Dns& d : dns) EXPECT_EQ(px::DnsServersValue(d.field), d.stored) << d.field;
  struct Port {
    const char* field;
    const char* port;
    const char* route;
  } ports[] = {{"25", "25", "2020 1 14 10 10 48;10.0.0.9"},
               {" smtp ", "25", "2020 1 14 10 10 48;10.0.0.9"},
               {"Http", "80", "2020 1 14 10 10 48;10.0.0.9:80"},
               {"2525", "2525", "2020 1 14 10 10 48;10.0.0.9:2525"}};
  for (const Port& p : ports) {
    EXPECT_EQ(px::PortWord(p.field), p.port) << p.field;
    EXPECT_EQ(px::RouteValue(" 10.0.0.9 ", px::PortWord(p.field)), p.route) << p.field;
  }
}

class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    ctx_.program = "quarvel";
    // The closing slash is needed, since file names are appended to appDir directly, as for
    // languageFile on the next line.
    ctx_.appDir = QString::fromStdString(dir_.mkdir("inst")) + "/";
    ctx_.languageFile = ctx_.appDir + "language.ini";
    // The dialog gets this file instead of the machine's own resolver settings, so the DNS servers
    // it shows at the start are known to the tests.
    resolv_ = QString::fromStdString(dir_.sub("resolv.conf"));
    ASSERT_TRUE(px::test::write_file(resolv_.toStdString(), "nameserver 192.0.2.53\nnameserver 192.0.2.54\n"));
    // Each file holds its own name, and none has the sections the dialog writes. A key found there
    // later therefore comes from the dialog.
    for (const char* f : {"SMTP.INI", "PARCELOX.INI", "SORBEK.INI"})
      ASSERT_TRUE(px::test::write_file(inst(f), std::string("[x]\r\nfrom=") + f + "\r\n"));
  }
  std::string inst(const std::string& name) const { return dir_.sub("inst/" + name); }
  // An absent key reads as "(missing)", which keeps it apart from a key stored with an empty
  // value.
  std::string ini(const char* file, const char* section, const std::string& key) const {
    return px::profile_get_string(inst(file), section, key, "(missing)");
  }
  // setText sends no key events, so values that could not be typed still reach the fields. The
  // refusal cases depend on this.
  void fill(px::Tunitconfig& d, const char* domain, const char* address, const char* port, const char* dns) {
    d.eddomainname->setText(domain);
    d.edipaddress->setText(address);
    d.txtport->setText(port);
    d.eddnsaddress->setText(dns);
  }

  px::test::TempDir dir_{"firstrun"};
  px::DesktopContext ctx_;
  QString resolv_;
};

// Follows one accepted set of answers into three files. SetUp does not lay down mxcache.ini, so
// finding the route in it also shows that the file gets created.
TEST_F(FirstRunTest, FinishWritesTheFourFacts) {
  MessageBoxRecorder boxes;
  px::Tunitconfig d(ctx_, {"SMTP.INI"}, resolv_);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  px::takeScreenshot(&d);
  EXPECT_EQ(d.windowTitle(), "Domain Configuration");
  EXPECT_EQ(d.size(), QSize(433, 342));
  EXPECT_EQ(d.txtport->text(), "25");
  EXPECT_EQ(d.eddnsaddress->text(), "192.0.2.53,192.0.2.54");
  fill(d, "example.org", "10.0.0.9", "smtp", "10.0.0.1, 10.0.0.2");
  d.BTNfinishClick();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The word "smtp" was entered, and Finish leaves its number in the field. As that number is 25,
  // the route expected below carries no port.
  EXPECT_EQ(d.txtport->text(), "25");
  EXPECT_EQ(ini("SMTP.INI", "LocalDomains", "example.org"), "#");
  EXPECT_EQ(ini("SMTP.INI", "Config", "ThisDomain"), "example.org");
  // Searches the raw bytes, so that the two spaces between the servers and the CRLF line end are
  // checked exactly as they are stored.
  EXPECT_EQ(px::test::read_file(inst("SMTP.INI")).find("DnsServers=10.0.0.1  10.0.0.2\r\n") != std::string::npos, true)
      << px::test::read_file(inst("SMTP.INI"));
  EXPECT_EQ(ini("mxcache.ini", "Domains", "example.org"), "2020 1 14 10 10 48;10.0.0.9");
  EXPECT_EQ(ini("PARCELOX.INI", "General", "AdminEmailId"), "Postmaster@example.org");
}

// Each row spoils one field and leaves the other three valid. Ports 0 and 65536 lie just outside
// the accepted range. A bad DNS list gives the same message as a bad address, so only the focused
// field tells the two apart.
TEST_F(FirstRunTest, FinishRefusesWhatTheKeyFiltersWouldHaveStopped) {
  struct Case {
    const char* domain;
    const char* address;
    const char* port;
    const char* dns;
    const char* message;
    const char* focus;
  } cases[] = {
      {"", "10.0.0.9", "25", "10.0.0.1", "Invalid local domain name specified!", "eddomainname"},
      {"exa mple.org", "10.0.0.9", "25", "10.0.0.1", "Invalid local domain name specified!", "eddomainname"},
      {"a=b", "10.0.0.9", "25", "10.0.0.1", "Invalid local domain name specified!", "eddomainname"},
      {"example.org", "10.0.0", "25", "10.0.0.1", "Invalid IP address specified!", "edipaddress"},
      {"example.org", "10.0.0.9", "25", "10.0.0.1,,10.0.0.2", "Invalid IP address specified!", "eddnsaddress"},
      {"example.org", "10.0.0.9", "25", "", "Invalid IP address specified!", "eddnsaddress"},
      {"example.org", "10.0.0.9", "0", "10.0.0.1", "Invalid port specified!", "txtport"},
      {"example.org", "10.0.0.9", "65536", "10.0.0.1", "Invalid port specified!", "txtport"},
      {"example.org", "10.0.0.9", "2x", "10.0.0.1", "Invalid port specified!", "txtport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + c.address + " " + c.port + " " + c.dns);
    // Made anew for each row, so that a count of one means this row's refusal and nothing left
    // from the row before.
    MessageBoxRecorder boxes;
    px::Tunitconfig d(ctx_, {}, resolv_);
    // The dialog has to be on screen: the application has no focus widget in a window that is not
    // shown, and the focus is compared below.
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    fill(d, c.domain, c.address, c.port, c.dns);
    d.BTNfinishClick();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, c.message);
    EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), c.focus);
    EXPECT_NE(d.result(), QDialog::Accepted);
    // The rows share one directory, so a refusal that had already written the domain would show
    // here.
    EXPECT_EQ(ini("SMTP.INI", "Config", "ThisDomain"), "(missing)");
  }
}

TEST_F(FirstRunTest, KeysOutsideTheFieldsSetAreSwallowed) {
  px::Tunitconfig d(ctx_, {}, resolv_);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  d.txtport->clear();
  // Only the digits arrive: the "a" and the blank are dropped one by one, and the keys after them
  // still count.
  QTest::keyClicks(d.txtport, "2a5 ");
  EXPECT_EQ(d.txtport->text(), "25");
  QTest::keyClicks(d.eddomainname, "my dom@in.org");
  EXPECT_EQ(d.eddomainname->text(), "mydomin.org");
  // Backspace is no character of a domain name, yet it has to pass the filter or a typing mistake
  // could not be corrected.
  QTest::keyClick(d.eddomainname, Qt::Key_Backspace);
  EXPECT_EQ(d.eddomainname->text(), "mydomin.or");
  // A paste obeys the same rule: refused whole when it holds what could
  // not be typed.
  for (QLineEdit* e : {d.txtport, d.eddomainname}) {
    const QString before = e->text();
    e->insert(QStringLiteral("smtp"));
    e->insert(QStringLiteral("b.org\n[x]"));
    // The cursor stands at the end after the typing, so accepted text is appended. The port field
    // refuses both inserts; the domain field takes "smtp" and refuses the second text whole,
    // without keeping its "b.org".
    EXPECT_EQ(e->text(), e == d.txtport ? before : before + "smtp");
  }
}

TEST_F(FirstRunTest, AbortDeletesOnlyTheFilesTheSetUpCreated) {
  const std::string sorbek = px::test::read_file(inst("SORBEK.INI"));
  {
    // With "No" the dialog has to keep both the typed domain and the files. The inner block ends
    // this recorder and dialog before the "Yes" run makes its own.
    MessageBoxRecorder boxes({"No"});
    px::Tunitconfig d(ctx_, {"SMTP.INI", "PARCELOX.INI"}, resolv_);
    fill(d, "example.org", "", "", "");
    d.BTNabortClick();
    EXPECT_EQ(boxes.shown().at(0).text, "Do you wish to abort setup?");
    EXPECT_EQ(d.eddomainname->text(), "example.org");
    EXPECT_TRUE(std::filesystem::exists(inst("SMTP.INI")));
  }
  MessageBoxRecorder boxes({"Yes"});
  // The list names the files the set-up created, and abort deletes by it. SORBEK.INI lies in the
  // same directory but is not listed, so it must survive byte for byte.
  px::Tunitconfig d(ctx_, {"SMTP.INI", "PARCELOX.INI"}, resolv_);
  d.BTNabortClick();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_FALSE(std::filesystem::exists(inst("SMTP.INI")));
  EXPECT_FALSE(std::filesystem::exists(inst("PARCELOX.INI")));
  EXPECT_EQ(px::test::read_file(inst("SORBEK.INI")), sorbek);
}

}  // namespace
