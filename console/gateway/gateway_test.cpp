// The gateway page and its route dialogs, offscreen: what they load and
// write, the page protocol, and the checks of each entry.
#include "console/gateway/gateway.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "console/gateway/domain_route_dialog.h"
#include "console/gateway/gateway_test_support.h"
#include "console/gateway/route_edit_dialog.h"
#include "desktop/common/gui_test_support.h"
#include "desktop/common/settings_save_lock.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace px {
namespace {

using test::MessageBoxRecorder;

using gatewaytest::Items;

class GatewayPage : public gatewaytest::GatewayTest {
 protected:
  void smtp(const std::string& text) const { ASSERT_TRUE(test::write_file(install_ + "smtp.ini", text)); }
  void mx(const std::string& text) const { ASSERT_TRUE(test::write_file(install_ + "mxcache.ini", text)); }
  std::string smtpText() const { return test::read_file(install_ + "smtp.ini"); }
  std::string mxText() const { return test::read_file(install_ + "mxcache.ini"); }
  std::unique_ptr<Tgatewayf> page() { return std::make_unique<Tgatewayf>(*host_); }
  // The starts of brinmore: without the program each start leaves a line
  // in CPERROR.LOG, synchronously.
  int brinmoreStarts() const {
    const std::string log = test::read_file(windows_dir() + "/CPERROR.LOG");
    int n = 0;
    for (std::size_t at = log.find("Brinmore"); at != std::string::npos; at = log.find("Brinmore", at + 1)) ++n;
    return n;
  }
  // The texts of the boxes shown so far.
  static QStringList texts(const MessageBoxRecorder& boxes) {
    QStringList out;
    for (const MessageBoxRequest& r : boxes.shown()) out << r.text;
    return out;
  }
  // Opens the edit dialog on grid row `r`, changes it and saves it.
  static void editRoute(Tgatewayf& p, int r, std::function<void(Tedittoipmap&)> change) {
    p.GRDdomaingrid->setCurrentCell(r, 1);
    p.execDialog = [change = std::move(change)](QDialog& d) {
      auto& dialog = dynamic_cast<Tedittoipmap&>(d);
      change(dialog);
      dialog.btnsaveClick();
      return dialog.result();
    };
    p.GRDdomaingridDblClick();
  }
  // Adds the route of `domain` to `address`, port 25, on the page.
  static void addRoute(Tgatewayf& p, const char* domain, const char* address) {
    p.edorigdomain->setText(domain);
    p.eddestdomain->setText(address);
    p.eddestport->setText("25");
    p.btnadddtoipmapClick();
  }
  // The grid's row as shown.
  static QStringList row(const Tgatewayf& p, int r) {
    QStringList out;
    for (int c = 0; c < p.GRDdomaingrid->columnCount(); ++c) {
      const QTableWidgetItem* item = p.GRDdomaingrid->item(r, c);
      out << (item != nullptr ? item->text() : QString());
    }
    return out;
  }
};

constexpr char kSmtp[] =
    "[Config]\r\nThisDomain=a.test\r\n"
    "[SMTP]\r\nDontRelay=1\r\nPermittedRelayIP1=10.0.0.*\r\npermittedrelayip2=*@b.test\r\n"
    "DnsServers=10.0.0.1 10.0.0.2\r\nPermittedRelayIP4=postmaster@*\r\nEnableIncoming=1\r\nSmtpSend=0\r\n"
    "Port=25\r\n"
    "[LocalDomains]\r\na.test=#\r\n";

TEST_F(GatewayPage, LoadsSmtpIniAndSavesItInOneRewrite) {
  smtp(kSmtp);
  MessageBoxRecorder boxes;
  auto p = page();
  EXPECT_TRUE(p->cbosmtprelay->isChecked());
  EXPECT_TRUE(p->edrelayfromipaddress->isEnabled());
  EXPECT_TRUE(p->cbincoming->isChecked());
  EXPECT_FALSE(p->cboutgoing->isChecked());
  EXPECT_EQ(Items(p->lstlocaldomainlist), QStringList{"a.test"});
  EXPECT_EQ(Items(p->lstdnsnamelist), (QStringList{"10.0.0.1", "10.0.0.2"}));
  // Keys 1, 2 and 4, in any letter case.
  EXPECT_EQ(Items(p->lstrelayipaddresslist), (QStringList{"10.0.0.*", "*@b.test", "postmaster@*"}));
  EXPECT_FALSE(p->isModified());
  EXPECT_FALSE(p->btnsave->isEnabled());

  p->cboutgoing->click();
  EXPECT_TRUE(p->isModified());
  EXPECT_EQ(host_->status, "Modified");
  p->saveallgateway();
  EXPECT_FALSE(p->isModified());
  EXPECT_EQ(host_->status, "");
  EXPECT_EQ(smtpText(),
            "[Config]\r\nThisDomain=a.test\r\n"
            "[SMTP]\r\nDontRelay=1\r\nPermittedRelayIP1=10.0.0.*\r\nPermittedRelayIP2=*@b.test\r\n"
            "PermittedRelayIP3=postmaster@*\r\nDnsServers=10.0.0.1 10.0.0.2 \r\nEnableIncoming=1\r\nSmtpSend=1\r\n"
            "Port=25\r\n"
            "[LocalDomains]\r\na.test=#\r\n");
  EXPECT_EQ(brinmoreStarts(), 1);
  EXPECT_TRUE(boxes.shown().empty());

  // A missing file loads empty; an empty DNS value gives an empty list.
  ASSERT_TRUE(std::filesystem::remove(install_ + "smtp.ini"));
  p->readdetails();
  EXPECT_EQ(p->lstdnsnamelist->count(), 0);
  EXPECT_EQ(p->lstlocaldomainlist->count(), 0);
  EXPECT_FALSE(p->cbosmtprelay->isChecked());
  EXPECT_FALSE(p->edrelayfromipaddress->isEnabled());
}

// Two consoles with the page open: each saves what it changed, and
// neither puts back what the other saved since it loaded the page.
TEST_F(GatewayPage, TwoConsolesKeepWhatTheOtherSaved) {
  smtp(kSmtp);
  MessageBoxRecorder boxes;
  auto a = page(), b = page();
  a->lstdnsnamelist->addItem("10.0.0.3");
  delete a->lstrelayipaddresslist->takeItem(0);
  a->saveallgateway();
  b->cboutgoing->click();
  b->saveallgateway();
  const std::string both =
      "[Config]\r\nThisDomain=a.test\r\n"
      "[SMTP]\r\nDontRelay=1\r\nPermittedRelayIP1=*@b.test\r\nPermittedRelayIP2=postmaster@*\r\n"
      "DnsServers=10.0.0.1 10.0.0.2 10.0.0.3 \r\nEnableIncoming=1\r\nSmtpSend=1\r\nPort=25\r\n"
      "[LocalDomains]\r\na.test=#\r\n";
  EXPECT_EQ(smtpText(), both);
  // B's page shows what A saved; A's next save keeps what B saved.
  EXPECT_EQ(Items(b->lstdnsnamelist), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(Items(b->lstrelayipaddresslist), (QStringList{"*@b.test", "postmaster@*"}));
  a->saveallgateway();
  EXPECT_EQ(smtpText(), both);
  EXPECT_TRUE(a->cboutgoing->isChecked());
  // Lists both changed keep both changes: the DNS servers (one key), the
  // relay list (numbered keys) and the local domains (a key per domain).
  delete a->lstdnsnamelist->takeItem(0);
  a->lstrelayipaddresslist->addItem("10.1.1.*");
  a->lstlocaldomainlist->addItem("c.test");
  b->lstdnsnamelist->addItem("10.0.0.4");
  delete b->lstrelayipaddresslist->takeItem(0);
  b->lstlocaldomainlist->addItem("b.test");
  a->saveallgateway();
  b->saveallgateway();
  EXPECT_EQ(smtpText(),
            "[Config]\r\nThisDomain=a.test\r\n"
            "[SMTP]\r\nDontRelay=1\r\nPermittedRelayIP1=postmaster@*\r\nPermittedRelayIP2=10.1.1.*\r\n"
            "DnsServers=10.0.0.2 10.0.0.3 10.0.0.4 \r\nEnableIncoming=1\r\nSmtpSend=1\r\nPort=25\r\n"
            "[LocalDomains]\r\na.test=#\r\nc.test=#\r\nb.test=#\r\n");
  EXPECT_EQ(Items(b->lstdnsnamelist), (QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.4"}));
  EXPECT_EQ(Items(b->lstlocaldomainlist), (QStringList{"a.test", "b.test", "c.test"}));
  EXPECT_TRUE(boxes.shown().empty());
}

// The other console of the races below: this program started again by it,
// over its installation and system root (the environment names them). Before
// any test runs it loads the page, turns outgoing mail on and saves, or, with
// the role "route", adds the route of r.test to 10.9.9.9 on the page, and
// ends: 0 when that went through without a box, 2 when the one box said the
// domain has a route already, 1 otherwise.
constexpr char kOtherConsole[] = "PX_TEST_OTHER_CONSOLE";
constexpr char kOtherConsoleRoot[] = "PX_TEST_OTHER_CONSOLE_ROOT";
constexpr char kOtherConsoleRole[] = "PX_TEST_OTHER_CONSOLE_ROLE";

class OtherConsoleOfTheRace : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* install = std::getenv(kOtherConsole);
    const char* root = std::getenv(kOtherConsoleRoot);
    if (install == nullptr || root == nullptr) return;
    set_sysroot(root);
    test::app();
    const char* role = std::getenv(kOtherConsoleRole);
    int result = 1;
    {
      test::TestHost host(install);
      MessageBoxRecorder boxes;
      Tgatewayf b(host);
      if (role != nullptr && std::string_view(role) == "route") {
        b.edorigdomain->setText("r.test");
        b.eddestdomain->setText("10.9.9.9");
        b.eddestport->setText("25");
        b.btnadddtoipmapClick();
        if (boxes.shown().empty()) result = 0;
        if (boxes.shown().size() == 1 && boxes.shown()[0].text == "Local domain already exists!") result = 2;
      } else {
        b.cboutgoing->click();
        b.saveallgateway();
        if (!b.isModified() && boxes.shown().empty()) result = 0;
      }
    }
    std::fflush(nullptr);
    std::_Exit(result);
  }
};
[[maybe_unused]] ::testing::Environment* const kOtherConsoleOfTheRace =
    ::testing::AddGlobalTestEnvironment(new OtherConsoleOfTheRace);

// Starts this program as the other console of the race, over this test's
// installation, in `role`, running only `test` (whose race it is).
Process StartOtherConsole(const std::string& install, const char* role, const char* test) {
  StartOptions options;
  options.extra_env = {std::string(kOtherConsole) + "=" + install, std::string(kOtherConsoleRoot) + "=" + sysroot(),
                       std::string(kOtherConsoleRole) + "=" + role};
  return Process::start({module_path(), std::string("--gtest_filter=GatewayPage.") + test}, options);
}

// Until the other console waits for this one's lock, or is done.
bool OtherConsoleWaitsOrEnds(Process& other) {
  return test::wait_for([&] { return test::waits_for_a_lock(other.pid()) || other.wait(0) == WaitResult::Signaled; },
                        120000);
}

// Two consoles saving at the same moment, each a change of its own: the
// second one's save comes while the first has re-read smtp.ini and not yet
// written it. It waits for the first, and both changes are kept.
TEST_F(GatewayPage, TwoConsolesSavingAtOnceKeepBothChanges) {
  smtp(kSmtp);
  MessageBoxRecorder boxes;
  auto a = page();
  a->lstdnsnamelist->addItem("10.0.0.3");
  Process other;
  a->setSavePause([&] {
    other = StartOtherConsole(install_, "save", "TwoConsolesSavingAtOnceKeepBothChanges");
    ASSERT_TRUE(other.valid());
    EXPECT_TRUE(OtherConsoleWaitsOrEnds(other));
  });
  a->saveallgateway();
  ASSERT_TRUE(other.valid());
  ASSERT_EQ(other.wait(120000), WaitResult::Signaled);
  std::uint32_t code = 1;
  EXPECT_TRUE(other.exit_code(&code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(a->isModified());
  EXPECT_TRUE(boxes.shown().empty());
  const std::string text = smtpText();
  EXPECT_NE(text.find("DnsServers=10.0.0.1 10.0.0.2 10.0.0.3 \r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SmtpSend=1\r\n"), std::string::npos) << text;
}

// A console stopped in the middle of a save (it holds the settings save
// lock) costs the other console that save, said in a box, never the
// program; nothing is written and the page keeps its change. Once the lock
// is free the save goes through.
TEST_F(GatewayPage, AConsoleFrozenInItsSaveCostsTheOtherOnlyThatSave) {
  smtp(kSmtp);
  const std::string mx = "[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,0,,\r\n";
  this->mx(mx);
  { const SettingsSaveLock made; }  // its file
  test::FrozenLockHolder frozen(SettingsSaveLockPath());
  ASSERT_TRUE(frozen.held());
  MessageBoxRecorder boxes;
  auto p = page();
  p->cboutgoing->click();
  p->saveallgateway();
  ASSERT_EQ(boxes.shown().size(), 1u);
  const std::string said = boxes.shown()[0].text.toStdString();
  EXPECT_EQ(
      said.rfind("The settings could not be saved.\n\nanother administrator's save holds the settings save lock " +
                     SettingsSaveLockPath(),
                 0),
      0u)
      << said;
  EXPECT_NE(said.find("nothing was saved"), std::string::npos) << said;
  EXPECT_EQ(smtpText(), kSmtp);
  EXPECT_TRUE(p->isModified());
  EXPECT_EQ(brinmoreStarts(), 0);
  // A route edited meanwhile: the same box, the route and its row as they were.
  editRoute(*p, 0, [](Tedittoipmap& d) { d.txtport->setText("2525"); });
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[1].text.toStdString().rfind("The settings could not be saved.\n\nanother administrator's", 0),
            0u);
  EXPECT_EQ(mxText(), mx);
  EXPECT_EQ(p->GRDdomaingrid->item(0, 4)->text(), "25");
  EXPECT_EQ(brinmoreStarts(), 0);

  frozen.end();
  p->saveallgateway();
  EXPECT_EQ(boxes.shown().size(), 2u);
  EXPECT_FALSE(p->isModified());
  EXPECT_NE(smtpText().find("SmtpSend=1\r\n"), std::string::npos) << smtpText();
}

TEST_F(GatewayPage, ProtocolOfExitCloseRefreshAndLeaving) {
  smtp("[Config]\r\nThisDomain=a.test\r\n[SMTP]\r\nDnsServers=\r\nEnableIncoming=0\r\n");
  MessageBoxRecorder boxes;
  auto p = page();
  const QString noDns = "No DNS IP address specified!";

  // A change before any Exit or close: leaving the page neither asks nor saves.
  p->cbincoming->click();
  p->deactivated();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_TRUE(p->isModified());
  EXPECT_FALSE(p->deactivationArmed());

  // Exit with an empty DNS list is refused (and arms leaving).
  p->BTNexitClick();
  EXPECT_EQ(texts(boxes), QStringList{noDns});
  EXPECT_TRUE(host_->closedPages.empty());
  EXPECT_TRUE(p->deactivationArmed());
  // Refresh answered Yes with an empty DNS list: the message, the edits stay.
  boxes.answer("Yes");
  p->refreshClicked();
  EXPECT_EQ(texts(boxes).mid(1), (QStringList{"Do you wish to save changes?", noDns}));
  EXPECT_TRUE(p->isModified());
  // Leaving with an empty list: a Yes/No box whose answer does not count.
  p->deactivated();
  EXPECT_EQ(boxes.shown().back().text, noDns);
  EXPECT_EQ(boxes.shown().back().kind, 2);
  EXPECT_TRUE(p->isModified());
  // Save says so and saves anyway.
  p->saveallgateway();
  EXPECT_EQ(boxes.shown().back().text, noDns);
  EXPECT_FALSE(p->isModified());
  EXPECT_NE(smtpText().find("EnableIncoming=1"), std::string::npos);

  // With a DNS server: armed leaving asks; No reloads.
  p->eddnsname->setText("10.1.1.1");
  p->BTNadddnsnameClick();
  p->saveallgateway();
  p->cbincoming->click();
  const std::size_t before = boxes.shown().size();
  boxes.answer("No");
  p->deactivated();
  ASSERT_EQ(boxes.shown().size(), before + 1);
  EXPECT_EQ(boxes.shown().back().text, "Do you wish to save changes?");
  EXPECT_FALSE(p->isModified());
  EXPECT_TRUE(p->cbincoming->isChecked());  // as saved

  // Closing while modified: Cancel keeps the page, Yes saves and closes.
  p->cbincoming->click();
  boxes.answer("Cancel");
  p->BTNexitClick();
  EXPECT_EQ(boxes.shown().back().kind, 3);
  EXPECT_TRUE(host_->closedPages.empty());
  boxes.answer("Yes");
  p->BTNexitClick();
  EXPECT_EQ(host_->closedPages, std::vector<QString>{"Tgatewayf"});
  EXPECT_NE(smtpText().find("EnableIncoming=0"), std::string::npos);
}

TEST_F(GatewayPage, DnsEntries) {
  smtp("[SMTP]\r\nDnsServers=10.0.0.1\r\n");
  struct Case {
    const char* typed;
    QStringList list;  // after the add
    const char* message;
  } const cases[] = {
      {"10.0.0.2,10.0.0.3", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, nullptr},
      {" 10.0.0.4 ", {"10.0.0.1", "10.0.0.4"}, nullptr},
      {"10.0.0.2, 10.0.0.3", {"10.0.0.1"}, "Invalid IP address specified!"},
      {"1.2.3.255", {"10.0.0.1"}, "Invalid IP address specified!"},
      {"1.2.3.00", {"10.0.0.1"}, "Invalid IP address specified!"},
      {"10.0.0.1", {"10.0.0.1"}, "DNS name already exists!"},
      {"10.0.0.5,10.0.0.1", {"10.0.0.1"}, "DNS name already exists!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    MessageBoxRecorder boxes;
    auto p = page();
    p->eddnsname->setText(c.typed);
    p->BTNadddnsnameClick();
    EXPECT_EQ(Items(p->lstdnsnamelist), c.list);
    EXPECT_EQ(texts(boxes), c.message ? QStringList{c.message} : QStringList{});
    EXPECT_EQ(p->isModified(), c.message == nullptr);
  }
  MessageBoxRecorder boxes;
  auto p = page();
  p->BTNdeletednsnameClick();
  EXPECT_EQ(texts(boxes), QStringList{"Atleast one DNS IP address is required!"});
  EXPECT_EQ(p->lstdnsnamelist->count(), 1);
}

TEST_F(GatewayPage, RelayEntries) {
  struct Case {
    const char* present;
    const char* typed;
    const char* added;  // null: refused with the message
    const char* message;
  } const cases[] = {
      {"192.168.1.*", "192.168.1.20", nullptr, "Relay IP address already exist"},
      {"192.168.1.20", "192.168.1.*", "192.168.1.*", nullptr},
      {"10.*.*.*", "10.2.3.4", nullptr, "Relay IP address already exist"},
      {"", "example.com", "*@example.com", nullptr},
      {"", "postmaster", "postmaster@*", nullptr},
      {"", "*.*.*.*", "*@*.*.*.*", nullptr},
      {"", "@example.com", "*@example.com", nullptr},
      {"*@example.com", "bob@example.com", nullptr, "Relay IP address already exist"},
      {"bob@example.com", "example.com", "*@example.com", nullptr},
      {"", "1.2.3.255", nullptr, "Invalid IP address specified!"},
      {"", "   ", nullptr, "Nothing to Add "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    smtp(std::string("[SMTP]\r\nDontRelay=1\r\nDnsServers=10.0.0.1\r\n") +
         (*c.present ? std::string("PermittedRelayIP1=") + c.present + "\r\n" : ""));
    MessageBoxRecorder boxes;
    auto p = page();
    p->edrelayfromipaddress->setText(c.typed);
    p->BTNaddrelayipaddressClick();
    QStringList expected;
    if (*c.present) expected << c.present;
    if (c.added) expected << c.added;
    EXPECT_EQ(Items(p->lstrelayipaddresslist), expected);
    EXPECT_EQ(texts(boxes), c.message ? QStringList{c.message} : QStringList{});
  }
  // Deleting: nothing selected, then the selection.
  smtp("[SMTP]\r\nDontRelay=1\r\nDnsServers=10.0.0.1\r\nPermittedRelayIP1=10.0.0.*\r\n");
  MessageBoxRecorder boxes;
  auto p = page();
  p->BTNdeleterelayipaddressClick();
  EXPECT_EQ(texts(boxes), QStringList{"Relay IP not selected!"});
  p->lstrelayipaddresslist->item(0)->setSelected(true);
  p->BTNdeleterelayipaddressClick();
  EXPECT_EQ(p->lstrelayipaddresslist->count(), 0);
  EXPECT_TRUE(p->isModified());
}

// Answers the new-domain dialog with an address, port and login.
std::function<int(QDialog&)> NewDomain(const char* address, const char* port = "25", const char* user = nullptr,
                                       const char* password = nullptr) {
  return [=](QDialog& d) {
    auto& dialog = dynamic_cast<TDomaintoipmap&>(d);
    dialog.txtipaddress->setText(address);
    dialog.txtport->setText(port);
    if (user != nullptr) {
      dialog.cbauth->click();
      dialog.eduser->setText(user);
      dialog.edpass->setText(password);
    }
    dialog.btnaddClick();
    return dialog.result();
  };
}

TEST_F(GatewayPage, LocalDomainsComeAndGoWithTheirRoutes) {
  smtp(kSmtp);
  mx("[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.1:25,0,,\r\nrouted.test=2020 1 14 10 10 48;10.1.1.9\r\n");
  MessageBoxRecorder boxes;
  auto p = page();

  // A new local domain with its route and login.
  p->execDialog = NewDomain("10.1.1.5", "smtp", "gw", "p,w");
  p->edlocaldomain->setText("b.test");
  p->btnaddlocaldomainClick();
  EXPECT_TRUE(boxes.shown().empty()) << texts(boxes).join(u'|').toStdString();
  EXPECT_EQ(Items(p->lstlocaldomainlist), (QStringList{"a.test", "b.test"}));
  EXPECT_NE(smtpText().find("[LocalDomains]\r\na.test=#\r\nb.test=#\r\n"), std::string::npos);
  EXPECT_NE(mxText().find("b.test=2020 1 14 10 10 48;10.1.1.5:25,1,gw,p,w\r\n"), std::string::npos);
  EXPECT_EQ(row(*p, 2), (QStringList{"3", "b.test", "  =>", "10.1.1.5", "25", "1", "gw", "********"}));
  // The arrow is shown whole, not cut to "=:".
  EXPECT_GT(p->GRDdomaingrid->columnWidth(2),
            p->GRDdomaingrid->fontMetrics().horizontalAdvance(QStringLiteral("  =>")));
  EXPECT_EQ(p->gridRoute(2).password, "p,w");
  EXPECT_FALSE(p->isModified());
  EXPECT_EQ(brinmoreStarts(), 1);

  // Refused entries write nothing.
  struct Refused {
    const char* typed;
    std::function<int(QDialog&)> dialog;
    const char* message;
  } const refused[] = {
      {"b.test", NewDomain("10.1.1.6"), "Local domain already exists!"},
      {"bad domain", NewDomain("10.1.1.6"), "Invalid domain name specified!"},
      {"routed.test", NewDomain("10.1.1.6"),
       "Cannot add host to local domains! Mapping for host already exists in inbound mail configuration.Please "
       "delete the entries from inbound mail configuration for host  routed.test and retry adding."},
      {"c.test", NewDomain("10.1.1.6 x"), "Invalid IP address specified!"},
      {"c.test", NewDomain("10.1.1.6:26"), "Invalid IP address specified!"},
      {"c.test", NewDomain("10.1.1.6", "0"), "Invalid port specified!"},
      {"c.test", NewDomain("10.1.1.6", "25", "a,b", "x"), "Invalid User Name!"},
      {"c.test", NewDomain("10.1.1.6", "25", "gw", ""), "Invalid Password!"},
      {"c.test", NewDomain("10.1.1.6", "25", "gw", "pw  "), "Invalid Password!"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.typed);
    const auto files = test::snapshot(install_);
    MessageBoxRecorder inner;
    p->execDialog = r.dialog;
    p->edlocaldomain->setText(r.typed);
    p->btnaddlocaldomainClick();
    EXPECT_EQ(texts(inner), QStringList{r.message});
    EXPECT_EQ(test::snapshot(install_), files);
  }

  // The primary domain stays, even without a route.
  p->lstlocaldomainlist->setCurrentRow(0);
  p->btnremovelocaldomainClick();
  EXPECT_EQ(boxes.shown().back().text, "Primary Domain cannot be deleted!");
  // A domain with routes: asked, then route, key and entry go.
  boxes.answer("Yes");
  p->lstlocaldomainlist->setCurrentRow(1);
  p->btnremovelocaldomainClick();
  EXPECT_EQ(boxes.shown().back().text,
            "All the IP mappings for the domain b.test will be removed. Do you wish to continue?");
  EXPECT_EQ(Items(p->lstlocaldomainlist), QStringList{"a.test"});
  EXPECT_EQ(smtpText().find("b.test=#"), std::string::npos);
  EXPECT_EQ(mxText().find("b.test"), std::string::npos);
  EXPECT_EQ(p->GRDdomaingrid->rowCount(), 2);
  EXPECT_EQ(brinmoreStarts(), 2);
  // A domain without routes: written at once, no brinmore.
  ASSERT_TRUE(profile_write_string(install_ + "smtp.ini", "LocalDomains", "d.test", "#"));
  p->readdetails();
  p->lstlocaldomainlist->setCurrentRow(1);
  p->btnremovelocaldomainClick();
  EXPECT_EQ(smtpText().find("d.test"), std::string::npos);
  EXPECT_EQ(brinmoreStarts(), 2);
  // A route that cannot be written: said, and the domain is not added
  // (a local domain without its route stops the SMTP server's start).
  {
    const std::string keep = mxText();
    std::filesystem::remove(install_ + "mxcache.ini");
    std::filesystem::create_directory(install_ + "mxcache.ini");
    MessageBoxRecorder inner;
    p->execDialog = NewDomain("10.1.1.7");
    p->edlocaldomain->setText("e.test");
    p->btnaddlocaldomainClick();
    EXPECT_EQ(texts(inner), QStringList{QString::fromStdString("The settings could not be saved.\n\n" + install_ +
                                                               "mxcache.ini: it is a directory, not a file; the file "
                                                               "is left as it is.")});
    EXPECT_EQ(Items(p->lstlocaldomainlist), QStringList{"a.test"});
    EXPECT_EQ(p->GRDdomaingrid->rowCount(), 2);
    EXPECT_EQ(smtpText().find("e.test"), std::string::npos);
    std::filesystem::remove(install_ + "mxcache.ini");
    mx(keep);
    // A later Save writes no local domain without a route.
    p->setModified();
    p->saveAll();
    EXPECT_EQ(smtpText().find("e.test"), std::string::npos);
  }
}

TEST_F(GatewayPage, RouteGridReadsEveryLineAndDeletesByTheRules) {
  smtp(kSmtp);
  mx("[Domains]\r\n"
     "a.test=2020 1 14 10 10 48;10.1.1.5\r\n"
     "b.test=2020 1 14 10 10 48;10.1.1.6:2525,1,gw,\r\n"
     "c.test=host.example:587\r\n"
     "d.test=2020 1 14 10 10 48;h:25,1,u,pa,ss,word\r\n"
     "e.test=2020 1 14 10 10 48;host:2525,1\r\n"
     "B.TEST=2020 1 14 10 10 48;10.1.1.7:25,0,,\r\n"
     "b.test=2020 1 14 10 10 48;10.1.1.8:25,0,,\r\n");
  MessageBoxRecorder boxes;
  auto p = page();
  ASSERT_EQ(p->GRDdomaingrid->rowCount(), 7);
  EXPECT_EQ(row(*p, 0), (QStringList{"1", "a.test", "  =>", "10.1.1.5", "25", "0", "", ""}));
  EXPECT_EQ(row(*p, 1), (QStringList{"2", "b.test", "  =>", "10.1.1.6", "2525", "1", "gw", ""}));
  EXPECT_EQ(row(*p, 2), (QStringList{"3", "c.test", "  =>", "host.example", "587", "0", "", ""}));
  EXPECT_EQ(p->gridRoute(3).password, "pa,ss,word");
  EXPECT_EQ(row(*p, 4), (QStringList{"5", "e.test", "  =>", "host", "2525", "", "", "********"}));
  EXPECT_EQ(p->gridRoute(4).password, "1");
  // Two later lines repeat b.test (one in another case): a log line each,
  // one message.
  EXPECT_EQ(host_->logLines, (std::vector<QString>{"Duplicate entries found in MXCACHE.INI for Domain B.TEST.",
                                                   "Duplicate entries found in MXCACHE.INI for Domain b.test."}));
  EXPECT_EQ(texts(boxes),
            QStringList{"Duplicate entries found in MXCACHE.INI, Please check QUARVEL.LOG for more details."});

  // A domain on two lines: Yes changes nothing.
  const std::string before = mxText();
  boxes.answer("Yes");
  p->GRDdomaingrid->setCurrentCell(1, 1);
  p->btndeletedtoipmapClick();
  EXPECT_EQ(mxText(), before);
  // The primary domain's only route stays.
  p->GRDdomaingrid->setCurrentCell(0, 1);
  p->btndeletedtoipmapClick();
  EXPECT_EQ(boxes.shown().back().text, "Atleast one mapping required for Primary Domain!");
  EXPECT_EQ(mxText(), before);
  // A route of a domain that is not local goes after one question.
  boxes.answer("Yes");
  p->GRDdomaingrid->setCurrentCell(2, 1);
  p->btndeletedtoipmapClick();
  EXPECT_TRUE(texts(boxes).contains(
      "The selected mapping will be deleted from MX records immediately! Do you wish to delete entry for "
      " c.test ?"));
  EXPECT_EQ(mxText().find("c.test"), std::string::npos);
  // A local domain's only route: asked twice, the domain goes too.
  ASSERT_TRUE(profile_write_string(install_ + "smtp.ini", "LocalDomains", "e.test", "#"));
  p->readdetails();
  boxes.answer("Yes");
  boxes.answer("Yes");
  p->GRDdomaingrid->setCurrentCell(3, 1);
  ASSERT_EQ(row(*p, 3)[1], "e.test");
  p->btndeletedtoipmapClick();
  EXPECT_EQ(mxText().find("e.test"), std::string::npos);
  EXPECT_EQ(smtpText().find("e.test"), std::string::npos);
  EXPECT_EQ(Items(p->lstlocaldomainlist), QStringList{"a.test"});
}

TEST_F(GatewayPage, RoutesAddedAndEditedOnThePage) {
  smtp(kSmtp);
  mx("[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,1,gw,old,pw\r\n");
  MessageBoxRecorder boxes;
  auto p = page();
  p->edorigdomain->setText("x.test");
  p->eddestdomain->setText("mail.x.test");
  EXPECT_FALSE(p->btnadddtoipmap->isEnabled());
  p->eddestport->setText(" SMTP ");
  EXPECT_TRUE(p->btnadddtoipmap->isEnabled());
  p->btnadddtoipmapClick();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_NE(mxText().find("x.test=2020 1 14 10 10 48;mail.x.test:25,0,,\r\n"), std::string::npos);
  EXPECT_EQ(smtpText().find("x.test"), std::string::npos);  // no local domain
  // A domain that has a route already, in any case.
  p->edorigdomain->setText("X.TEST");
  p->eddestdomain->setText("other");
  p->eddestport->setText("25");
  p->btnadddtoipmapClick();
  EXPECT_EQ(texts(boxes), QStringList{"Local domain already exists!"});
  // A port that is no number.
  p->edorigdomain->setText("y.test");
  p->eddestdomain->setText("other");
  p->eddestport->setText("2x");
  p->btnadddtoipmapClick();
  EXPECT_EQ(boxes.shown().back().text, "Invalid port specified!");
  EXPECT_EQ(mxText().find("y.test"), std::string::npos);

  // The edit dialog shows the row with its real password and keeps the
  // row's place.
  p->GRDdomaingrid->setCurrentCell(0, 1);
  p->execDialog = [](QDialog& d) {
    auto& dialog = dynamic_cast<Tedittoipmap&>(d);
    EXPECT_EQ(dialog.txtdomain->text(), "a.test");
    EXPECT_TRUE(dialog.txtdomain->isReadOnly());
    EXPECT_EQ(dialog.edpass->text(), "old,pw");
    EXPECT_EQ(dialog.edpass->echoMode(), QLineEdit::Password);
    dialog.txtport->setText("0");
    dialog.btnsaveClick();  // refused: the row is shown again
    EXPECT_EQ(dialog.txtport->text(), "25");
    dialog.txtport->setText("2525");
    dialog.btnsaveClick();
    return dialog.result();
  };
  p->GRDdomaingridDblClick();
  EXPECT_EQ(boxes.shown().back().text, "Invalid port specified!");
  EXPECT_NE(mxText().find("a.test=2020 1 14 10 10 48;10.1.1.5:2525,1,gw,old,pw\r\n"), std::string::npos);
  EXPECT_EQ(row(*p, 0), (QStringList{"1", "a.test", "  =>", "10.1.1.5", "2525", "1", "gw", "********"}));
  EXPECT_EQ(host_->lanmesses, 1);
}

// One route edited in two consoles: each keeps the field the other changed.
TEST_F(GatewayPage, TwoConsolesKeepEachOthersRouteFields) {
  smtp(kSmtp);
  mx("[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,0,,\r\nb.test=2020 1 14 10 10 48;10.1.1.6\r\n");
  MessageBoxRecorder boxes;
  auto a = page(), b = page();
  editRoute(*a, 0, [](Tedittoipmap& d) { d.txtport->setText("2525"); });
  editRoute(*b, 0, [](Tedittoipmap& d) {
    d.txtipaddress->setText("10.1.1.9");
    d.cbauth->click();
    d.eduser->setText("gw");
    d.edpass->setText("pw");
  });
  EXPECT_TRUE(boxes.shown().empty()) << texts(boxes).join(u'|').toStdString();
  EXPECT_NE(mxText().find("a.test=2020 1 14 10 10 48;10.1.1.9:2525,1,gw,pw\r\n"), std::string::npos) << mxText();
  EXPECT_EQ(row(*b, 0), (QStringList{"1", "a.test", "  =>", "10.1.1.9", "2525", "1", "gw", "********"}));
  // The other route stays as it was.
  EXPECT_NE(mxText().find("b.test=2020 1 14 10 10 48;10.1.1.6\r\n"), std::string::npos);
}

// A local domain or route one console added, which the other's page does
// not show yet: the other never adds that domain over it (a local domain
// the dialog names instead of the page's edit is checked too), and its
// page then shows what is stored. An edit shows the other's new routes.
TEST_F(GatewayPage, TwoConsolesNeverAddADomainOverTheOthers) {
  smtp(kSmtp);
  mx("[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,0,,\r\n");
  MessageBoxRecorder boxes;
  auto a = page(), b = page();
  a->execDialog = NewDomain("10.1.1.6");
  a->edlocaldomain->setText("b.test");
  a->btnaddlocaldomainClick();
  addRoute(*a, "r.test", "10.1.1.7");
  ASSERT_TRUE(boxes.shown().empty()) << texts(boxes).join(u'|').toStdString();
  const std::string mxBefore = mxText(), smtpBefore = smtpText();

  const QString hasRoute =
      "Cannot add host to local domains! Mapping for host already exists in inbound mail configuration.Please "
      "delete the entries from inbound mail configuration for host  r.test and retry adding.";
  struct Case {
    const char* typed;  // in the page's edit
    const char* named;  // in the dialog's domain field
    QString said;
  } const cases[] = {
      {"b.test", "b.test", "Local domain already exists!"},
      {"r.test", "r.test", hasRoute},
      {"c.test", "b.test", "Local domain already exists!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " / " + c.named);
    MessageBoxRecorder inner;
    const auto fill = NewDomain("10.9.9.9");
    b->execDialog = [&](QDialog& d) {
      dynamic_cast<TDomaintoipmap&>(d).Txtdomainname->setText(c.named);
      return fill(d);
    };
    b->edlocaldomain->setText(c.typed);
    b->btnaddlocaldomainClick();
    EXPECT_EQ(texts(inner), QStringList{c.said});
    EXPECT_EQ(mxText(), mxBefore);
    EXPECT_EQ(smtpText(), smtpBefore);
  }
  EXPECT_EQ(Items(b->lstlocaldomainlist), (QStringList{"a.test", "b.test"}));
  ASSERT_EQ(b->GRDdomaingrid->rowCount(), 3);
  EXPECT_EQ(row(*b, 2), (QStringList{"3", "r.test", "  =>", "10.1.1.7", "25", "0", "", ""}));

  // A route B adds shows on A's page after A edits one.
  addRoute(*b, "s.test", "10.1.1.8");
  editRoute(*a, 0, [](Tedittoipmap& d) { d.txtport->setText("2525"); });
  ASSERT_EQ(a->GRDdomaingrid->rowCount(), 4);
  EXPECT_EQ(row(*a, 0), (QStringList{"1", "a.test", "  =>", "10.1.1.5", "2525", "0", "", ""}));
  EXPECT_EQ(row(*a, 3), (QStringList{"4", "s.test", "  =>", "10.1.1.8", "25", "0", "", ""}));
  // A Save of B's page keeps the local domain A added.
  b->cboutgoing->click();
  b->saveallgateway();
  EXPECT_NE(smtpText().find("[LocalDomains]\r\na.test=#\r\nb.test=#\r\n"), std::string::npos) << smtpText();
  EXPECT_TRUE(boxes.shown().empty()) << texts(boxes).join(u'|').toStdString();
}

// An edit of a route that another console has deleted since its grid
// showed it: refused in a box, nothing written, the grid reloaded; the
// route is not put back as a plain one.
TEST_F(GatewayPage, AnEditOfARouteAnotherConsoleDeletedIsRefused) {
  smtp(kSmtp);
  mx("[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,0,,\r\n");
  MessageBoxRecorder boxes;
  auto a = page(), b = page();
  addRoute(*a, "r.test", "10.1.1.7");
  b->readdetails();
  ASSERT_EQ(b->GRDdomaingrid->rowCount(), 2);
  ASSERT_EQ(row(*b, 1)[1], "r.test");
  boxes.answer("Yes");
  a->GRDdomaingrid->setCurrentCell(1, 1);
  a->btndeletedtoipmapClick();
  const std::string mxBefore = mxText();
  ASSERT_EQ(mxBefore.find("r.test"), std::string::npos);
  const int shown = static_cast<int>(boxes.shown().size());
  editRoute(*b, 1, [](Tedittoipmap& d) { d.txtport->setText("2525"); });
  ASSERT_EQ(static_cast<int>(boxes.shown().size()), shown + 1);
  EXPECT_EQ(boxes.shown().back().text,
            "The route of r.test has been deleted meanwhile, by another console. The change is not saved.");
  EXPECT_EQ(mxText(), mxBefore);
  ASSERT_EQ(b->GRDdomaingrid->rowCount(), 1);
  EXPECT_EQ(row(*b, 0)[1], "a.test");
  // A route still there is edited as ever.
  editRoute(*b, 0, [](Tedittoipmap& d) { d.txtport->setText("2525"); });
  EXPECT_NE(mxText().find("10.1.1.5:2525"), std::string::npos) << mxText();
}

// Two consoles adding the route of one domain at the same moment: the
// second one's add comes while the first has found no route and not yet
// written its own. It waits for the first and is refused; the first route
// stays.
TEST_F(GatewayPage, TwoConsolesAddingOneRouteAtOnceAddItOnce) {
  smtp(kSmtp);
  mx("[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,0,,\r\n");
  MessageBoxRecorder boxes;
  auto a = page();
  Process other;
  a->setSavePause([&] {
    other = StartOtherConsole(install_, "route", "TwoConsolesAddingOneRouteAtOnceAddItOnce");
    ASSERT_TRUE(other.valid());
    EXPECT_TRUE(OtherConsoleWaitsOrEnds(other));
  });
  addRoute(*a, "r.test", "10.1.1.7");
  ASSERT_TRUE(other.valid());
  ASSERT_EQ(other.wait(120000), WaitResult::Signaled);
  std::uint32_t code = 0;
  EXPECT_TRUE(other.exit_code(&code));
  EXPECT_EQ(code, 2u);
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(mxText(),
            "[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,0,,\r\nr.test=2020 1 14 10 10 48;10.1.1.7:25,0,,\r\n");
}

// A console stopped in the middle of a save (it holds the settings save
// lock) costs the other each route or local domain it adds or removes
// meanwhile, said in a box: nothing is written, the page shows what it
// showed, and a route's edits stay for the next try.
TEST_F(GatewayPage, AConsoleFrozenInItsSaveCostsTheOtherOnlyThatAddOrRemoval) {
  smtp(std::string(kSmtp) + "d.test=#\r\n");
  mx("[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,0,,\r\nd.test=2020 1 14 10 10 48;10.1.1.6:25,0,,\r\n"
     "x.test=2020 1 14 10 10 48;10.1.1.8:25,0,,\r\n");
  { const SettingsSaveLock made; }  // its file
  MessageBoxRecorder boxes;
  auto p = page();
  const auto selectDomain = [&](const char* domain) {
    p->lstlocaldomainlist->setCurrentItem(p->lstlocaldomainlist->findItems(domain, Qt::MatchExactly).value(0));
  };
  const auto selectRoute = [&](const char* domain) {
    p->GRDdomaingrid->setCurrentCell(p->GRDdomaingrid->findItems(domain, Qt::MatchExactly).value(0)->row(), 1);
  };
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"route added", [&] { addRoute(*p, "r.test", "10.1.1.7"); }},
      {"local domain added",
       [&] {
         p->execDialog = NewDomain("10.1.1.9");
         p->edlocaldomain->setText("b.test");
         p->btnaddlocaldomainClick();
       }},
      {"local domain with its route removed",
       [&] {
         boxes.answer("Yes");
         selectDomain("d.test");
         p->btnremovelocaldomainClick();
       }},
      {"route removed",
       [&] {
         boxes.answer("Yes");
         selectRoute("x.test");
         p->btndeletedtoipmapClick();
       }},
  };
  test::FrozenLockHolder frozen(SettingsSaveLockPath());
  ASSERT_TRUE(frozen.held());
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const auto files = test::snapshot(install_);
    const QStringList domains = Items(p->lstlocaldomainlist);
    const int rows = p->GRDdomaingrid->rowCount();
    const std::size_t shown = boxes.shown().size();
    change();
    if (boxes.shown().size() == shown) {
      ADD_FAILURE() << "no box";
      continue;
    }
    EXPECT_EQ(boxes.shown().back().text.toStdString().rfind(
                  "The settings could not be saved.\n\nanother administrator's save holds the settings save lock", 0),
              0u)
        << boxes.shown().back().text.toStdString();
    EXPECT_EQ(test::snapshot(install_), files);
    EXPECT_EQ(Items(p->lstlocaldomainlist), domains);
    EXPECT_EQ(p->GRDdomaingrid->rowCount(), rows);
  }
  EXPECT_EQ(brinmoreStarts(), 0);
  EXPECT_EQ(p->edorigdomain->text(), "r.test");
  frozen.end();
  const std::size_t shown = boxes.shown().size();
  p->btnadddtoipmapClick();
  EXPECT_EQ(boxes.shown().size(), shown);
  EXPECT_NE(mxText().find("r.test=2020 1 14 10 10 48;10.1.1.7:25,0,,\r\n"), std::string::npos);
  EXPECT_EQ(brinmoreStarts(), 1);
}

// Each route dialog reads its own section of the language file; the edit
// dialog's login texts come from the new-domain dialog's section.
TEST_F(GatewayPage, RouteDialogsReadTheirTextsAndShareTheLoginTexts) {
  ASSERT_TRUE(test::write_file(install_ + "language.ini",
                               "[Domainipno]\r\nbtnadd=Add it\r\nlblport=New port\r\nLBLusername=Login name\r\n"
                               "MSGinvalidusername=Bad login\r\nMSGInvalidportspecified=Bad new port\r\n"
                               "[edittoipmap]\r\nbtnsave=Keep it\r\nlblport=Port no.\r\nLBLusername=Not this\r\n"
                               "MSGinvalidusername=Nor this\r\nMSGInvalidportspecified=Bad port no.\r\n"));
  MessageBoxRecorder boxes;
  TDomaintoipmap add(host_->ctx, "Invalid IP address specified!");
  EXPECT_EQ(add.btnadd->text(), "Add it");
  EXPECT_EQ(add.lblport->text(), "New port");
  EXPECT_EQ(add.lblusername->text(), "Login name");
  // Authentication without a user name, then a port that is none.
  Tedittoipmap edit(host_->ctx, "Invalid IP address specified!", "a.test",
                    gateway::Route{"10.1.1.5", "25", "1", "", "pw"});
  EXPECT_EQ(edit.btnsave->text(), "Keep it");
  EXPECT_EQ(edit.lblport->text(), "Port no.");
  EXPECT_EQ(edit.lblusername->text(), "Login name");
  edit.btnsaveClick();
  Tedittoipmap port(host_->ctx, "Invalid IP address specified!", "a.test",
                    gateway::Route{"10.1.1.5", "25", "1", "gw", "pw"});
  port.txtport->setText("0");
  port.btnsaveClick();
  EXPECT_EQ(texts(boxes), (QStringList{"Bad login", "Bad port no."}));
}

TEST_F(GatewayPage, FlushDnsEmptiesTheCacheKeysAndKeepsItsValues) {
  smtp(kSmtp);
  const std::string cache = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\DnsCache";
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, cache, "Kept", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, cache + "\\mx.example", "IP", "10.0.0.9"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, cache + "\\mx.other\\deeper", "IP", "10.0.0.8"));
  auto p = page();
  EXPECT_TRUE(p->btnflushdns->isEnabled());
  p->btnflushdnsClick();
  EXPECT_FALSE(p->btnflushdns->isEnabled());
  EXPECT_TRUE(reg_subkeys(HKEY_LOCAL_MACHINE, cache).empty());
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, cache, "Kept"), "1");
  p->readdetails();
  EXPECT_FALSE(p->btnflushdns->isEnabled());
}

TEST_F(GatewayPage, Screenshots) {
  smtp(kSmtp);
  mx("[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.5:25,1,gw,secret\r\nb.test=2020 1 14 10 10 48;10.1.1.6\r\n");
  auto p = page();
  p->resize(1000, 680);
  test::Photograph(*p);
  TDomaintoipmap add(host_->ctx, "Invalid IP address specified!");
  add.Txtdomainname->setText("new.example");
  test::Photograph(add);
  Tedittoipmap edit(host_->ctx, "Invalid IP address specified!", "a.test", p->gridRoute(0));
  test::Photograph(edit);
}

}  // namespace
}  // namespace px
