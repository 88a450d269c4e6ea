// The update settings dialog offscreen: what it loads, the enabling rules,
// the site choice, the checks on save, what it writes, the download
// directory it empties, the question on closing; and the downloader run
// over what it saved.
#include "console/policy/update_settings_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <functional>
#include <memory>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/local_path.h"
#include "platform/testsupport.h"
#include "tools/download/download_test_support.h"

namespace {

using dltest::Installation;
using px::TeUpdate;
using px::test::find;
namespace fs = std::filesystem;

// Each test drives a real TeUpdate dialog over the fixture's own installation directory. Settings
// and site lists are put into the files first, because Open builds the dialog from them as they
// stand; the helpers then change its widgets by object name, btnSaveClick stores the values, and
// Ini reads them back from the file rather than from the dialog. One installation serves the whole
// test, so dialogs opened together or one after another share one ini file. The two-console test
// and the tests that open a second dialog after a save depend on that.
class UpdatePage : public ::testing::Test {
 protected:
  // The application comes first, since Qt cannot construct a widget without one. The stored host
  // lets a test in FTP mode save without choosing a site: a blank site is refused there.
  void SetUp() override {
    px::test::app();
    inst_.Set("Config", "FtpHost", "ftp.parcelox.example");
  }

  // With notification false the recipient field is disabled and its address is saved unchecked.
  // The dialog is shown and made the active window because the tests ask where the focus is and
  // whether a save or a close has hidden it.
  std::unique_ptr<TeUpdate> Open(bool notification = true) {
    px::DesktopContext ctx;
    ctx.program = QStringLiteral("quarvel");
    // The slash at the end is needed: the language file's path is made by plain concatenation.
    ctx.appDir = px::fromLocalPath(inst_.install()) + u'/';
    ctx.languageFile = ctx.appDir + QStringLiteral("language.ini");
    auto d = std::make_unique<TeUpdate>(ctx, notification);
    d->show();
    QApplication::setActiveWindow(d.get());
    return d;
  }
  template <class T = QWidget>
  static T* W(TeUpdate& d, const char* name) {
    return find<T>(&d, QString::fromLatin1(name));
  }
  // Setting the text in code emits textChanged but not textEdited. The closing tests still expect
  // the question about unsaved changes, so a change has to count without a textEdited signal.
  static void Type(TeUpdate& d, const char* edit, const QString& text) { W<QLineEdit>(d, edit)->setText(text); }
  // Setting the index in code does not emit activated, which Qt keeps for a choice made by the
  // user, so the signal is sent by hand. If the host is not listed, the assertion leaves only this
  // helper: the calling test is marked failed but runs on with the old site.
  static void Pick(TeUpdate& d, const QString& host) {
    auto* site = W<QComboBox>(d, "CBOftpsite");
    const int i = site->findText(host);
    ASSERT_GE(i, 0) << host.toStdString();
    site->setCurrentIndex(i);
    emit site->activated(i);
  }
  // The control has the focus (an editable combo box through its edit).
  static bool Focused(TeUpdate& d, const char* name) {
    QWidget* w = W(d, name);
    // focusWidget names the child that would have the focus when the window is active, so the
    // answer does not hang on an offscreen window really receiving the focus.
    QWidget* f = d.focusWidget();
    return f != nullptr && (f == w || w->isAncestorOf(f));
  }
  // An absent key reads as "<missing>" and an empty one as "", so a test can tell a deleted
  // setting from a cleared one.
  std::string Ini(const std::string& section, const std::string& key) const { return inst_.Get(section, key); }
  // A line holds the host, the directory and then, if wanted, user, password and port, with blanks
  // between them. A test that does not call this has no site list at all.
  void WriteSites(const std::string& ftp) const { dltest::write_file(inst_.install() + "/ftpsites.txt", ftp); }

  Installation inst_;
};

TEST_F(UpdatePage, LoadShowsTheStoredSettingsAndCountsNoChange) {
  // The other spellings of some keys name the same keys.
  inst_.Set("Config", "Ftphost", "ftp.two.example");
  // Mode 2 is HTTP, hence the check on rbhttp below. The save test shows the other two: 1 for FTP
  // and 3 for the network path.
  inst_.Set("Config", "DownloadType", "2");
  inst_.Set("Config", "SourceURL", "http://web.example/upd");
  inst_.Set("Config", "ConnectViaProxy", "1");
  inst_.Set("Config", "FTPPort", "2121");
  inst_.Set("HTTP", "HTTPProxyServer", "proxy.example");
  inst_.Set("HTTP", "HTTPProxyUsername", "webuser");
  inst_.Set("HTTP", "HTTPProxypassword", "webpw");
  inst_.Set("FTP", "FTPProxyUsername", "ftpuser");
  // Type 4 is the SOCKS button; Rbopen is stored as 2.
  inst_.Set("FTP", "ProxyLogonType", "4");
  inst_.Set("FTP", "SocksVersion", "5");
  inst_.Set("Config", "UpdatedMessageRecipient", "old@mail.example");
  // Four lines give two entries, as "noblank" and the empty line are passed over. The stored host
  // is the second entry, so a dialog that simply selected the first one would fail here.
  WriteSites("ftp.one.example /one u1 p1 21\r\nnoblank\r\n\r\nftp.two.example /two\r\n");
  // The blanks around the first address have to go for it to equal the stored SourceURL. It then
  // counts as the same entry, and the mirror stands at index 1.
  dltest::write_file(inst_.install() + "/httpsite.txt", " http://web.example/upd \r\nhttp://mirror.example/pub\r\n");

  auto d = Open();
  EXPECT_EQ("Anti Virus Update", d->windowTitle().toStdString());
  EXPECT_EQ(W(*d, "TGeneral"), W<QTabWidget>(*d, "PageControl1")->currentWidget());
  EXPECT_TRUE(W<QRadioButton>(*d, "rbhttp")->isChecked());
  EXPECT_TRUE(W<QCheckBox>(*d, "CBOFTPProxy")->isChecked());
  EXPECT_TRUE(W<QRadioButton>(*d, "RBSocks")->isChecked());
  EXPECT_EQ("5", W<QComboBox>(*d, "cbosocksver")->currentText().toStdString());
  EXPECT_EQ("proxy.example", W<QLineEdit>(*d, "edHTTPProxyHost")->text().toStdString());
  EXPECT_EQ("webuser", W<QLineEdit>(*d, "EDhttpuser")->text().toStdString());
  EXPECT_EQ(QLineEdit::Password, W<QLineEdit>(*d, "EDhttppassword")->echoMode());
  EXPECT_EQ(QLineEdit::Password, W<QLineEdit>(*d, "edftppassword")->echoMode());
  EXPECT_EQ("ftpuser", W<QLineEdit>(*d, "edUsername")->text().toStdString());
  EXPECT_EQ("2121", W<QLineEdit>(*d, "EDFTPMainPort")->text().toStdString());
  EXPECT_EQ("old@mail.example", W<QLineEdit>(*d, "EDNotymailid")->text().toStdString());
  // Hosts of the lines that hold a blank; the stored host stays the text.
  auto* sites = W<QComboBox>(*d, "CBOftpsite");
  ASSERT_EQ(2, sites->count());
  EXPECT_EQ("ftp.one.example", sites->itemText(0).toStdString());
  EXPECT_EQ("ftp.two.example", sites->itemText(1).toStdString());
  EXPECT_EQ("ftp.two.example", sites->currentText().toStdString());
  auto* web = W<QComboBox>(*d, "CboHttpserverlist");
  EXPECT_EQ("http://web.example/upd", web->currentText().toStdString());
  EXPECT_EQ("http://mirror.example/pub", web->itemText(1).toStdString());
  // Defaults of the kept login.
  EXPECT_EQ("Anonymous", d->loginUser().toStdString());
  EXPECT_EQ("Quillfen", d->loginPassword().toStdString());

  // Loading fills the same widgets a user edits, so it has to end with the dialog unmodified and
  // Save off. A single inserted character must then turn both.
  EXPECT_FALSE(W(*d, "btnSave")->isEnabled());
  EXPECT_FALSE(d->isModified());
  W<QLineEdit>(*d, "EDhttpuser")->insert(QStringLiteral("x"));
  EXPECT_TRUE(W(*d, "btnSave")->isEnabled());
  EXPECT_TRUE(d->isModified());
}

// Mode 7 and logon type 9 are outside the values in use, and the dialog falls back to FTP and
// rbuser instead of leaving no button checked. Without the list files the web box still offers a
// built-in address, and the port shows 21.
TEST_F(UpdatePage, AFreshFileAndMissingListsShowTheFirstChoices) {
  inst_.Set("Config", "DownloadType", "7");
  inst_.Set("FTP", "ProxyLogonType", "9");
  auto d = Open(false);
  EXPECT_TRUE(W<QRadioButton>(*d, "rbftp")->isChecked());
  EXPECT_TRUE(W<QRadioButton>(*d, "rbuser")->isChecked());
  // The count covers list entries only. The host stored by SetUp is not one of them, as there is
  // no ftpsites.txt.
  EXPECT_EQ(0, W<QComboBox>(*d, "CBOftpsite")->count());
  EXPECT_EQ("https://www.parcelox.example/pub/update",
            W<QComboBox>(*d, "CboHttpserverlist")->currentText().toStdString());
  EXPECT_EQ("21", W<QLineEdit>(*d, "EDFTPMainPort")->text().toStdString());
  // "Enable Update Notification" clear on the scanner page.
  EXPECT_FALSE(W(*d, "EDNotymailid")->isEnabled());
  EXPECT_FALSE(W(*d, "LBLUpdateNoty")->isEnabled());
}

// Read by column, the table gives the rules. The HTTP proxy fields need the proxy switch and any
// mode but network; the FTP site needs FTP mode; the FTP proxy fields need both FTP mode and the
// switch; the SOCKS version needs the SOCKS logon on top of that. Network mode disables even the
// proxy switch.
TEST_F(UpdatePage, EnablingRulesFollowTheModeAndTheProxySwitch) {
  struct Case {
    const char* mode;
    bool proxy;
    const char* logon;
    bool httpProxy, ftpSite, ftpProxy, socks, httpSite, network, proxySwitch;
  } cases[] = {
      {"rbftp", false, "rbuser", false, true, false, false, false, false, true},
      {"rbftp", true, "rbuser", true, true, true, false, false, false, true},
      {"rbftp", true, "RBSocks", true, true, true, true, false, false, true},
      {"rbhttp", true, "RBSocks", true, false, false, false, true, false, true},
      {"rbnetwork", true, "rbuser", false, false, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.proxy ? " proxy " : " direct ") + c.logon);
    auto d = Open();
    if (c.proxy) W<QCheckBox>(*d, "CBOFTPProxy")->click();
    // The logon type is picked in FTP mode and the mode under test is clicked last. click() does
    // nothing on a disabled button, and the other modes switch off the FTP proxy fields.
    W<QRadioButton>(*d, "rbftp")->click();
    W<QRadioButton>(*d, c.logon)->click();
    W<QRadioButton>(*d, c.mode)->click();
    // Each page applies its rule again when it comes to the front.
    auto* pages = W<QTabWidget>(*d, "PageControl1");
    for (int i = 0; i < pages->count(); ++i) pages->setCurrentIndex(i);
    EXPECT_EQ(c.httpProxy, W(*d, "edHTTPProxyHost")->isEnabled());
    EXPECT_EQ(c.httpProxy, W(*d, "EDhttppassword")->isEnabled());
    EXPECT_EQ(c.ftpSite, W(*d, "CBOftpsite")->isEnabled());
    EXPECT_EQ(c.ftpSite, W(*d, "EDFTPMainPort")->isEnabled());
    EXPECT_EQ(c.ftpProxy, W(*d, "edFTPAddress")->isEnabled());
    EXPECT_EQ(c.ftpProxy, W(*d, "RBPasv")->isEnabled());
    EXPECT_EQ(c.socks, W(*d, "cbosocksver")->isEnabled());
    EXPECT_EQ(c.httpSite, W(*d, "CboHttpserverlist")->isEnabled());
    EXPECT_EQ(c.network, W(*d, "eduncpath")->isEnabled());
    EXPECT_EQ(c.proxySwitch, W(*d, "CBOFTPProxy")->isEnabled());
    // The directory follows the chosen site and is not for typing, so it is disabled in all five
    // cases.
    EXPECT_FALSE(W(*d, "txtdirectory")->isEnabled());
  }
}

TEST_F(UpdatePage, PickingASiteTakesItsDirectoryAndLogin) {
  WriteSites(
      "ftp.a.example /dir-a\r\n"
      "ftp.b.example /dir-b bob bobpw 2021\r\n"
      "ftp.c.example /dir-c carol\r\n");
  struct Case {
    const char* host;
    const char* directory;
    const char* user;
    const char* password;
    const char* port;
  } cases[] = {
      {"ftp.a.example", "/dir-a", "Anonymous", "Quillfen", "21"},
      {"ftp.b.example", "/dir-b", "bob", "bobpw", "2021"},
      // A user name without password logs in as the downloader's failover would.
      {"ftp.c.example", "/dir-c", "carol", "Quillfen", "21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Each dialog opens on what the case before it saved. The third therefore starts with port
    // 2021 stored by ftp.b.example, and picking ftp.c.example has to bring the port back to 21 and
    // the password to the default, not merely leave alone what its line does not give.
    auto d = Open();
    Pick(*d, QString::fromLatin1(c.host));
    EXPECT_EQ(c.directory, W<QLineEdit>(*d, "txtdirectory")->text().toStdString());
    EXPECT_EQ(c.user, d->loginUser().toStdString());
    EXPECT_EQ(c.password, d->loginPassword().toStdString());
    EXPECT_EQ(c.port, W<QLineEdit>(*d, "EDFTPMainPort")->text().toStdString());
    ASSERT_TRUE(d->btnSaveClick());
    EXPECT_EQ(c.host, Ini("Config", "FtpHost"));
    EXPECT_EQ(c.directory, Ini("Config", "SourceDir"));
    EXPECT_EQ(c.user, Ini("Config", "UserName"));
    EXPECT_EQ(c.password, Ini("Config", "Password"));
    EXPECT_EQ(c.port, Ini("Config", "FtpPort"));
  }
  // Typing shows the directory of the last line holding the text; the login stays.
  auto d = Open();
  // The text "example" is in all three lines, and the last of them supplies /dir-c.
  W<QComboBox>(*d, "CBOftpsite")->setEditText(QStringLiteral("example"));
  EXPECT_EQ("/dir-c", W<QLineEdit>(*d, "txtdirectory")->text().toStdString());
  // A text that no line holds leaves the directory as it was instead of blanking it.
  W<QComboBox>(*d, "CBOftpsite")->setEditText(QStringLiteral("nowhere"));
  EXPECT_EQ("/dir-c", W<QLineEdit>(*d, "txtdirectory")->text().toStdString());
}

// Two administrators, each in his own dialog: one picks another site, the
// other sets the HTTP proxy and the recipient. The second save keeps the
// first one's site, with its directory and login, beside its own values.
TEST_F(UpdatePage, TwoConsolesKeepEachOthersChanges) {
  WriteSites("ftp.a.example /dir-a\r\nftp.b.example /dir-b bob bobpw 2021\r\n");
  auto a = Open();
  // Both dialogs have to be open before the first save. The second then still shows
  // ftp.parcelox.example, and a save that wrote every field as shown would put that host back over
  // ftp.b.example.
  auto b = Open();
  Pick(*a, QStringLiteral("ftp.b.example"));
  ASSERT_TRUE(a->btnSaveClick());
  Type(*b, "edHTTPProxyHost", QStringLiteral("webproxy"));
  Type(*b, "EDNotymailid", QStringLiteral("admin@mail.example"));
  ASSERT_TRUE(b->btnSaveClick());
  EXPECT_EQ("ftp.b.example", Ini("Config", "FtpHost"));
  EXPECT_EQ("/dir-b", Ini("Config", "SourceDir"));
  EXPECT_EQ("bob", Ini("Config", "UserName"));
  EXPECT_EQ("bobpw", Ini("Config", "Password"));
  EXPECT_EQ("2021", Ini("Config", "FtpPort"));
  EXPECT_EQ("webproxy", Ini("HTTP", "HTTPProxyServer"));
  EXPECT_EQ("admin@mail.example", Ini("General", "UpdatedMessageRecipient"));
}

// Values are typed with blanks around them and must arrive without them. The SOCKS version stored
// beforehand shows that a field outside the chosen logon type keeps its old value.
TEST_F(UpdatePage, SaveWritesEveryKeyTrimmed) {
  inst_.Set("FTP", "SocksVersion", "4");
  auto d = Open();
  W<QCheckBox>(*d, "CBOFTPProxy")->click();
  W<QComboBox>(*d, "CBOftpsite")->setEditText(QStringLiteral(" ftp.site.example "));
  Type(*d, "EDFTPMainPort", QStringLiteral(" 2021 "));
  Type(*d, "edFTPAddress", QStringLiteral(" 10.0.0.1 "));
  // A known service name is stored as its number: " smtp " becomes 25 and "Http", further down,
  // becomes 80, whatever the case of the letters. Not every name is taken, as "ftp" in this same
  // field is refused in ARefusedValueShowsWhyAndWritesNothing.
  Type(*d, "edFTPProxyPort", QStringLiteral(" smtp "));
  Type(*d, "edUsername", QStringLiteral(" puser "));
  Type(*d, "edftppassword", QStringLiteral(" ppw "));
  W<QRadioButton>(*d, "Rbopen")->click();
  Type(*d, "edHTTPProxyHost", QStringLiteral("webproxy"));
  Type(*d, "edHTTPProxyPort", QStringLiteral("Http"));
  Type(*d, "EDhttpuser", QStringLiteral("wuser"));
  Type(*d, "EDhttppassword", QStringLiteral("wpw"));
  Type(*d, "EDNotymailid", QStringLiteral(" admin@mail.example "));
  Type(*d, "eduncpath", QStringLiteral("/srv/updates"));
  ASSERT_TRUE(d->btnSaveClick());
  // A save that succeeds also closes the dialog; one that is refused or fails leaves it open.
  EXPECT_FALSE(d->isVisible());
  // A row is two pairs: section and key, then the expected value with an empty string that nothing
  // reads. The filler gives both halves the same type, so that they fit one array.
  const std::pair<const char*, const char*> expected[][2] = {
      {{"Config", "DownloadType"}, {"1", ""}},
      {{"Config", "ConnectViaProxy"}, {"1", ""}},
      {{"Config", "FtpHost"}, {"ftp.site.example", ""}},
      {{"Config", "FtpPort"}, {"2021", ""}},
      {{"Config", "SourceUNCpath"}, {"/srv/updates", ""}},
      {{"Config", "SourceURL"}, {"https://www.parcelox.example/pub/update", ""}},
      {{"FTP", "FTPProxyServer"}, {"10.0.0.1", ""}},
      {{"FTP", "FTPProxyPort"}, {"25", ""}},
      {{"FTP", "FTPProxyUserName"}, {"puser", ""}},
      {{"FTP", "FTPProxyPassword"}, {"ppw", ""}},
      {{"FTP", "ProxyLogonType"}, {"2", ""}},
      // Not the SOCKS type: the version is neither checked nor written.
      {{"FTP", "SocksVersion"}, {"4", ""}},
      {{"HTTP", "HTTPProxyServer"}, {"webproxy", ""}},
      {{"HTTP", "HTTPProxyPort"}, {"80", ""}},
      {{"HTTP", "HTTPProxyUserName"}, {"wuser", ""}},
      {{"HTTP", "HTTPProxyPassword"}, {"wpw", ""}},
      {{"Config", "UserName"}, {"Anonymous", ""}},
      {{"Config", "Password"}, {"Quillfen", ""}},
      // The engine reads the recipient in [General].
      {{"General", "UpdatedMessageRecipient"}, {"admin@mail.example", ""}},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(e[1].first, Ini(e[0].first, e[0].second)) << e[0].first << " " << e[0].second;
  }
  // A number port stays as typed; the network mode writes its type.
  auto again = Open();
  Type(*again, "edFTPProxyPort", QStringLiteral("8080"));
  // The network path was stored by the first save, so this mode passes its check without typing
  // one. The FTP proxy port typed above is written all the same, although the mode does not use
  // it.
  W<QRadioButton>(*again, "rbnetwork")->click();
  ASSERT_TRUE(again->btnSaveClick());
  EXPECT_EQ("8080", Ini("FTP", "FTPProxyPort"));
  EXPECT_EQ("3", Ini("Config", "DownloadType"));
}

// The recipient kept in [Config] by older settings counts only while
// [General] has none: once cleared, it stays cleared.
TEST_F(UpdatePage, AClearedRecipientStaysCleared) {
  inst_.Set("Config", "UpdatedMessageRecipient", "old@mail.example");
  auto d = Open();
  EXPECT_EQ("old@mail.example", W<QLineEdit>(*d, "EDNotymailid")->text().toStdString());
  Type(*d, "EDNotymailid", QString());
  ASSERT_TRUE(d->btnSaveClick());
  EXPECT_EQ("", Ini("General", "UpdatedMessageRecipient"));
  // The save deletes the older key instead of emptying it.
  EXPECT_EQ("<missing>", Ini("Config", "UpdatedMessageRecipient"));
  // Even were the old value still there, the empty [General] one holds.
  inst_.Set("Config", "UpdatedMessageRecipient", "old@mail.example");
  auto again = Open();
  EXPECT_EQ("", W<QLineEdit>(*again, "EDNotymailid")->text().toStdString());
  Type(*again, "EDFTPMainPort", QStringLiteral("21"));
  // Saving a page on which nobody touched the recipient must not carry the [Config] address over
  // into [General].
  ASSERT_TRUE(again->btnSaveClick());
  EXPECT_EQ("", Ini("General", "UpdatedMessageRecipient"));
}

// A save that cannot write says so, keeps the dialog open and modified.
TEST_F(UpdatePage, ASaveThatCannotWriteSaysSo) {
  px::test::MessageBoxRecorder boxes;
  auto d = Open();
  Type(*d, "EDNotymailid", QStringLiteral("admin@mail.example"));
  const std::string keep = px::test::read_file(inst_.ini());
  fs::remove(inst_.ini());
  // A directory in the ini file's place makes the write fail whatever rights the test runs with,
  // whereas a read-only file would not stop root.
  fs::create_directory(inst_.ini());
  EXPECT_FALSE(d->btnSaveClick());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text.toStdString(), "The settings could not be saved.\n\n" + inst_.ini() +
                                                     ": it is a directory, not a file; the file is left as it is.");
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(d->isModified());
  EXPECT_TRUE(W(*d, "btnSave")->isEnabled());
  // fs::remove takes a directory only when it is empty, so the failed save may not have left
  // anything inside. With the file back, the same dialog has to save without the address being
  // typed again.
  fs::remove(inst_.ini());
  ASSERT_TRUE(px::test::write_file(inst_.ini(), keep));
  EXPECT_TRUE(d->btnSaveClick());
}

TEST_F(UpdatePage, ARefusedValueShowsWhyAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(TeUpdate&)> edit;
    const char* text;
    const char* page;
    const char* focus;
  };
  // Fills in FTP proxy values that pass their own checks, so that a case using them spoils just
  // one. Used alone, they get as far as the HTTP proxy check. The HTTP proxy host is empty in the
  // cases that spoil an FTP field too, so their expected texts also fix the order: the FTP proxy
  // is checked first.
  auto ftpProxy = [](TeUpdate& d) {
    W<QCheckBox>(d, "CBOFTPProxy")->click();
    Type(d, "edFTPAddress", QStringLiteral("10.0.0.1"));
    Type(d, "edFTPProxyPort", QStringLiteral("21"));
    Type(d, "edUsername", QStringLiteral("u"));
    Type(d, "edftppassword", QStringLiteral("p"));
  };
  const Case cases[] = {
      {"bad recipient", [](TeUpdate& d) { Type(d, "EDNotymailid", QStringLiteral("not an address")); },
       "Invalid Email Id Specified!", "TGeneral", "EDNotymailid"},
      {"no FTP site", [](TeUpdate& d) { W<QComboBox>(d, "CBOftpsite")->setEditText(QStringLiteral("  ")); },
       "Invalid FTP download site selected!", "TFTP", "CBOftpsite"},
      {"no web address",
       [](TeUpdate& d) {
         W<QRadioButton>(d, "rbhttp")->click();
         W<QComboBox>(d, "CboHttpserverlist")->setEditText(QString());
       },
       "Invalid HTTP download site selected!", "THTTP", "CboHttpserverlist"},
      {"port not a number", [](TeUpdate& d) { Type(d, "EDFTPMainPort", QStringLiteral("ftp")); },
       "Invalid FTP Port Specified!", "TFTP", "EDFTPMainPort"},
      {"port out of range", [](TeUpdate& d) { Type(d, "EDFTPMainPort", QStringLiteral("65536")); },
       "Invalid FTP Port Specified!", "TFTP", "EDFTPMainPort"},
      {"no network path", [](TeUpdate& d) { W<QRadioButton>(d, "rbnetwork")->click(); }, "Invalid UNC Path Specified!",
       "tabuncpath", "eduncpath"},
      {"HTTP proxy without host",
       [](TeUpdate& d) {
         W<QCheckBox>(d, "CBOFTPProxy")->click();
         W<QRadioButton>(d, "rbhttp")->click();
       },
       "Invalid TCP/IP address specified for HTTP Proxy!", "TGeneral", "edHTTPProxyHost"},
      {"HTTP proxy port",
       [](TeUpdate& d) {
         W<QCheckBox>(d, "CBOFTPProxy")->click();
         W<QRadioButton>(d, "rbhttp")->click();
         Type(d, "edHTTPProxyHost", QStringLiteral("proxy"));
         // Zero is a number but not a valid port, so reading digits is not enough. The case with
         // 65536 covers the other end of the range.
         Type(d, "edHTTPProxyPort", QStringLiteral("0"));
       },
       "Invalid port specified for HTTP Proxy!", "TGeneral", "edHTTPProxyPort"},
      {"FTP proxy as a host name",
       [&](TeUpdate& d) {
         ftpProxy(d);
         Type(d, "edFTPAddress", QStringLiteral("proxy.example.net"));
       },
       "Invalid tcp/ip address specified for ftp Proxy! ", "TFTP", "edFTPAddress"},
      {"FTP proxy with two dots",
       [&](TeUpdate& d) {
         ftpProxy(d);
         Type(d, "edFTPAddress", QStringLiteral("10.0.0"));
       },
       "Invalid tcp/ip address specified for ftp Proxy! ", "TFTP", "edFTPAddress"},
      {"FTP proxy port",
       [&](TeUpdate& d) {
         ftpProxy(d);
         Type(d, "edFTPProxyPort", QStringLiteral("ftp"));
       },
       "Invalid port specified for FTP Proxy!", "TFTP", "edFTPProxyPort"},
      {"FTP proxy user",
       [&](TeUpdate& d) {
         ftpProxy(d);
         // A lone blank counts as no user name, because the value is trimmed before it is checked.
         Type(d, "edUsername", QStringLiteral(" "));
       },
       "Invalid UserName specified for FTP Proxy!", "TFTP", "edUsername"},
      {"FTP proxy password",
       [&](TeUpdate& d) {
         ftpProxy(d);
         Type(d, "edftppassword", QString());
       },
       "Invalid Password specified for FTP Proxy!", "TFTP", "edftppassword"},
      {"SOCKS version as the hint spells it",
       [&](TeUpdate& d) {
         ftpProxy(d);
         W<QRadioButton>(d, "RBSocks")->click();
         // The spelling that passes is "4a", as WhatPassesTheChecks shows.
         W<QComboBox>(d, "cbosocksver")->setEditText(QStringLiteral("4.A"));
       },
       "Invalid Socks version specified! Please select a valid socks version.", "TFTP", "cbosocksver"},
      // With automatic downloads the version poll needs the HTTP proxy, in FTP mode too.
      {"automatic download without HTTP proxy host", ftpProxy, "Invalid TCP/IP address specified for HTTP Proxy!",
       "TGeneral", "edHTTPProxyHost"},
      {"automatic download, HTTP proxy port",
       [&](TeUpdate& d) {
         ftpProxy(d);
         Type(d, "edHTTPProxyHost", QStringLiteral("proxy"));
         Type(d, "edHTTPProxyPort", QStringLiteral("x"));
       },
       "Invalid port specified for HTTP Proxy!", "TGeneral", "edHTTPProxyPort"},
  };
  // This holds for all the cases but matters only to those with the proxy switch on, where it
  // makes the HTTP proxy necessary in FTP mode as well.
  inst_.Set("Config", "AutomaticDownload", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    px::test::MessageBoxRecorder boxes;
    // Taken before the dialog opens, so the comparison at the end also catches a write made by
    // opening it. As no case changes the file, the cases do not depend on their order.
    const std::string before = dltest::read_file(inst_.ini());
    auto d = Open();
    c.edit(*d);
    EXPECT_FALSE(d->btnSaveClick());
    ASSERT_EQ(1u, boxes.shown().size());
    EXPECT_EQ(c.text, boxes.shown()[0].text.toStdString());
    EXPECT_EQ("Information", boxes.shown()[0].caption.toStdString());
    // Kind 1 is a plain notice; the question on closing has kind 2.
    EXPECT_EQ(1, boxes.shown()[0].kind);
    EXPECT_EQ(W(*d, c.page), W<QTabWidget>(*d, "PageControl1")->currentWidget());
    EXPECT_TRUE(Focused(*d, c.focus));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(before, dltest::read_file(inst_.ini()));
  }
}

TEST_F(UpdatePage, WhatPassesTheChecks) {
  struct Case {
    const char* name;
    std::function<void(TeUpdate&)> edit;
  } cases[] = {
      // The notification switch is off: the recipient is saved as typed.
      {"recipient unchecked", [](TeUpdate& d) { Type(d, "EDNotymailid", QStringLiteral(" not an address ")); }},
      {"SOCKS 4a",
       [](TeUpdate& d) {
         W<QCheckBox>(d, "CBOFTPProxy")->click();
         Type(d, "edFTPAddress", QStringLiteral("10.0.0.1"));
         Type(d, "edFTPProxyPort", QStringLiteral("1080"));
         Type(d, "edUsername", QStringLiteral("u"));
         Type(d, "edftppassword", QStringLiteral("p"));
         W<QRadioButton>(d, "RBSocks")->click();
         W<QComboBox>(d, "cbosocksver")->setEditText(QStringLiteral("4a"));
       }},
      // Network mode validates no proxy field.
      {"network mode with a bad proxy",
       [](TeUpdate& d) {
         W<QCheckBox>(d, "CBOFTPProxy")->click();
         Type(d, "edFTPAddress", QStringLiteral("bad"));
         Type(d, "eduncpath", QStringLiteral("/srv/upd"));
         W<QRadioButton>(d, "rbnetwork")->click();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    px::test::MessageBoxRecorder boxes;
    auto d = Open(false);
    c.edit(*d);
    EXPECT_TRUE(d->btnSaveClick());
    EXPECT_TRUE(boxes.shown().empty());
  }
  // The two later cases save over the same file without touching the recipient, so the first
  // case's address is still there, with its blanks trimmed.
  EXPECT_EQ("not an address", Ini("General", "UpdatedMessageRecipient"));
  EXPECT_EQ("4a", Ini("FTP", "SocksVersion"));
}

TEST_F(UpdatePage, ANewSourceEmptiesTheDownloadDirectory) {
  WriteSites("ftp.a.example /a\r\nftp.b.example /b\r\n");
  inst_.Set("Config", "FtpHost", "ftp.a.example");
  inst_.Set("Config", "DownloadType", "1");
  const std::string temp = inst_.temp();
  // Puts one file directly into the directory and one into a subdirectory. A new source may remove
  // the first; the second has to stay in every case.
  auto fill = [&] {
    dltest::write_file(temp + "/part.avc", "partial");
    fs::create_directories(temp + "/sub");
    dltest::write_file(temp + "/sub/keep", "x");
  };
  struct Case {
    const char* name;
    std::function<void(TeUpdate&)> edit;
    bool emptied;
  } cases[] = {
      {"same site", [](TeUpdate& d) { Type(d, "EDFTPMainPort", QStringLiteral("21")); }, false},
      {"another site", [](TeUpdate& d) { Pick(d, QStringLiteral("ftp.b.example")); }, true},
      {"FTP to HTTP", [](TeUpdate& d) { W<QRadioButton>(d, "rbhttp")->click(); }, true},
      {"network path",
       [](TeUpdate& d) {
         // Going over to the network path changes the mode too, yet the partial file stays, unlike
         // on the way from FTP to HTTP.
         Type(d, "eduncpath", QStringLiteral("/srv/u"));
         W<QRadioButton>(d, "rbnetwork")->click();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A change is judged against the stored source, and the case before may have saved another
    // site or mode, so both keys are put back before each dialog opens.
    inst_.Set("Config", "FtpHost", "ftp.a.example");
    inst_.Set("Config", "DownloadType", "1");
    fill();
    auto d = Open();
    c.edit(*d);
    ASSERT_TRUE(d->btnSaveClick());
    EXPECT_EQ(!c.emptied, fs::exists(temp + "/part.avc"));
    EXPECT_TRUE(fs::exists(temp + "/sub/keep"));
  }
  // Never the install directory (nor one above it), the root or a link.
  const std::string elsewhere = inst_.sub("elsewhere");
  const std::string link = inst_.dir() + "/temp-link";
  fs::create_directory_symlink(elsewhere, link);
  // Each round picks a new site, which would empty an ordinary download directory, and then looks
  // for the marker files. In the last round the marker lies behind the link, in the directory it
  // points to.
  for (const std::string& dir :
       {inst_.install(), fs::path(inst_.install()).parent_path().string(), std::string("/"), link}) {
    SCOPED_TRACE(dir);
    dltest::write_file(inst_.install() + "/keep.me", "x");
    dltest::write_file(elsewhere + "/keep.me", "x");
    inst_.Set("Config", "TempDir", dir);
    inst_.Set("Config", "FtpHost", "ftp.a.example");
    auto d = Open();
    Pick(*d, QStringLiteral("ftp.b.example"));
    ASSERT_TRUE(d->btnSaveClick());
    EXPECT_TRUE(fs::exists(inst_.install() + "/keep.me"));
    EXPECT_TRUE(fs::exists(inst_.install() + "/Parcelox.ini"));
    EXPECT_TRUE(fs::exists(elsewhere + "/keep.me"));
  }
}

TEST_F(UpdatePage, ClosingAsksAboutUnsavedChanges) {
  {
    // Yes with a refused port: open on the FTP page, focus in the port field.
    px::test::MessageBoxRecorder boxes({"Yes", "Ok"});
    auto d = Open();
    Type(*d, "EDFTPMainPort", QStringLiteral("x"));
    // Exit asks first, and Yes starts the save. The port check refuses "x" with a second box, and
    // the close is given up. The prepared answers serve the boxes in the order they appear.
    W<QPushButton>(*d, "btnExit")->click();
    EXPECT_TRUE(d->isVisible());
    ASSERT_EQ(2u, boxes.shown().size());
    EXPECT_EQ("Do you wish to save changes?", boxes.shown()[0].text.toStdString());
    EXPECT_EQ(2, boxes.shown()[0].kind);
    EXPECT_EQ("Confirmation", boxes.shown()[0].caption.toStdString());
    EXPECT_EQ(W(*d, "TFTP"), W<QTabWidget>(*d, "PageControl1")->currentWidget());
    EXPECT_TRUE(Focused(*d, "EDFTPMainPort"));
  }
  {
    // No: closes, nothing written.
    px::test::MessageBoxRecorder boxes({"No"});
    const std::string before = dltest::read_file(inst_.ini());
    auto d = Open();
    Type(*d, "EDFTPMainPort", QStringLiteral("2021"));
    // Esc ends a dialog through reject(), so this way out has to ask just as btnExit and close()
    // do in the other blocks.
    d->reject();  // Esc
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(1u, boxes.shown().size());
    EXPECT_EQ(before, dltest::read_file(inst_.ini()));
  }
  {
    // Yes: saved and closed.
    px::test::MessageBoxRecorder boxes({"Yes"});
    auto d = Open();
    Type(*d, "EDFTPMainPort", QStringLiteral("2021"));
    d->close();
    EXPECT_FALSE(d->isVisible());
    // The block before answered No and wrote nothing, so 2021 can only come from this save.
    EXPECT_EQ("2021", Ini("Config", "FtpPort"));
  }
  {
    // Unchanged: no question.
    px::test::MessageBoxRecorder boxes;
    auto d = Open();
    W<QPushButton>(*d, "btnExit")->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(boxes.shown().empty());
  }
}

// A site's name shows whole in the site box, an address as much as a long
// name.
TEST_F(UpdatePage, TheSiteBoxShowsTheWholeName) {
  // The first case has no list, so the box must find room for a text that is not among its
  // entries. The second lists the same address, and the third is a long name.
  struct Case {
    const char* host;
    const char* sites;  // ftpsites.txt
  } const cases[] = {{"127.0.0.1", ""},
                     {"127.0.0.1", "127.0.0.1 /pub/update\r\n"},
                     {"ftp.updates.parcelox.example", "ftp.updates.parcelox.example /pub/update\r\n"}};
  for (const Case& c : cases) {
    const char* host = c.host;
    SCOPED_TRACE(std::string(host) + " " + c.sites);
    inst_.Set("Config", "FtpHost", host);
    WriteSites(c.sites);
    auto d = Open();
    // A page behind the others need not have its final size, so the FTP page is brought to the
    // front and the pending events are handled before any width is measured.
    W<QTabWidget>(*d, "PageControl1")->setCurrentWidget(W(*d, "TFTP"));
    QCoreApplication::processEvents();
    QLineEdit* edit = W<QComboBox>(*d, "CBOftpsite")->lineEdit();
    ASSERT_EQ(edit->text(), QString::fromLatin1(host));
    // The text's width and the edit's margins of two pixels a side.
    EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()) + 4, edit->contentsRect().width());
  }
}

// A picture of every page (the screenshot seam photographs the front one).
TEST_F(UpdatePage, PicturesOfEveryPage) {
  WriteSites("ftp.parcelox.example /pub/update\r\nftp.tolvery.example /upd anon pw 2021\r\n");
  // With the proxy switched on, the pictures show the proxy fields enabled.
  inst_.Set("Config", "ConnectViaProxy", "1");
  auto d = Open();
  auto* pages = W<QTabWidget>(*d, "PageControl1");
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    // The page change has to be laid out and painted before the picture is taken, which is named
    // after the page's object name.
    QCoreApplication::processEvents();
    px::test::Photograph(*d, pages->widget(i)->objectName());
  }
}

// Picked, saved, and the downloader logs in with the picked site's values.
TEST_F(UpdatePage, TheDownloaderLogsInAsThePagePickedTheSite) {
  const std::string site = inst_.dir() + "/site/pub/update";
  dltest::WriteSite(site);
  dltest::Peers peers(inst_.dir() + "/peers");
  // The server's root is the directory above pub/update, so the path /pub/update in the site list
  // leads to the files written at site.
  dltest::Peer& ftp = peers.Pyftpd(inst_.dir() + "/site", "picked-user", "picked-pw");
  // The port is known only once the server runs, and it reaches the downloader as the fifth field
  // of this line. Another site stands first, so the values must come from the line picked and not
  // from the top of the list.
  WriteSites("ftp.other.example /x\r\n127.0.0.1 /pub/update picked-user picked-pw " + std::to_string(ftp.port()) +
             "\r\n");
  {
    auto d = Open();
    Pick(*d, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(d->btnSaveClick());
  }
  // The dialog is gone by now. What the downloader knows about the site it can only have from the
  // saved settings.
  const dltest::RunResult r = inst_.Start({"/b"});
  EXPECT_EQ(0, r.code) << r.log;
  EXPECT_TRUE(inst_.Exists("download.sem")) << r.log;
  EXPECT_EQ(dltest::read_file(site + "/kav0001.avc"), dltest::read_file(inst_.temp() + "/kav0001.avc"));
  // The server's own log shows which user logged in, so a download made under the default login
  // would not pass.
  EXPECT_NE(std::string::npos, peers.pyftpd_log().find("picked-user")) << peers.pyftpd_log();
}

}  // namespace
