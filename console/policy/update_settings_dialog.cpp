/*
 * Lets the user choose where updates come from (FTP, HTTP or a network path), the proxy used on
 * the way and the recipient of update mails, and stores the choice as settings. The constructor
 * builds the controls and then loads them, ending with a snapshot in loaded_ of what was stored
 * and what was shown. User input marks the dialog modified, while the apply rules enable the
 * controls that fit the chosen mode. Saving validates first, then takes the settings lock, reads
 * again and uses the snapshot to leave another console's newer values alone. closeAgreed_ is
 * shared by the closing paths so that the question about unsaved changes is not put twice.
 */
#include "console/policy/update_settings_dialog.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "console/shell/form_texts.h"
#include "desktop/common/ftp_sites.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "utility/setting_catalogue.h"

namespace px {
namespace {

namespace config = keys::config;
namespace ftp = keys::ftp;
namespace http = keys::http;

// Every key the dialog writes.
constexpr std::array<const SettingKey*, 20> kWrittenKeys{
    &config::kFTPHost,         &config::kSourceDir,
    &config::kSourceURL,       &config::kSourceUNCpath,
    &config::kDownloadType,    &config::kConnectViaProxy,
    &ftp::kFTPProxyPort,       &ftp::kFTPProxyUserName,
    &ftp::kFTPProxyPassword,   &ftp::kFTPProxyServer,
    &ftp::kProxyLogonType,     &ftp::kSocksVersion,
    &http::kHTTPProxyServer,   &http::kHTTPProxyPort,
    &http::kHTTPProxyUserName, &http::kHTTPProxyPassword,
    &config::kUserName,        &config::kPassword,
    &config::kFTPPort,         &keys::general::kUpdatedMessageRecipient};
// The update FTP site: its host, directory, login and port go together.
constexpr std::array<const SettingKey*, 5> kSiteKeys{&config::kFTPHost, &config::kSourceDir, &config::kUserName,
                                                     &config::kPassword, &config::kFTPPort};

// Where the update files are fetched from when "httpsite.txt" is missing.
QString BuiltInUpdateAddress() { return QString::fromLatin1(keys::kMakerWebSite) + QStringLiteral("/pub/update"); }

// A whole number from 1 to 65535.
bool IsPort(const QString& text) {
  // Both tests are needed: "abc" and "" leave ok false, while "70000" converts well and fails on
  // the range.
  bool ok = false;
  const int port = text.trimmed().toInt(&ok, 10);
  return ok && port >= 1 && port <= 65535;
}

// A dotted IPv4 address: exactly three dots and accepted by inet_addr
// (INADDR_NONE counts as refused).
bool IsDottedAddress(const QString& text) {
  const QString t = text.trimmed();
  // The dots are counted because inet_addr also takes shorter forms such as "10.1", which it would
  // expand to a full address.
  if (t.count(u'.') != 3) return false;
  const QByteArray bytes = t.toLatin1();
  return inet_addr(bytes.constData()) != INADDR_NONE;
}

// The text between a line's first and second blank (to the end of the
// line without a second blank); "" for a line without a blank.
QString SecondField(const QString& line) {
  const qsizetype first = line.indexOf(u' ');
  if (first < 0) return {};
  const qsizetype second = line.indexOf(u' ', first + 1);
  // For "host /pub x" the blanks are at 4 and 9, so four characters from position 5 are taken:
  // "/pub". A length of -1 means up to the end of the line.
  return line.mid(first + 1, second < 0 ? -1 : second - first - 1);
}

// "SMTP" -> "25", "HTTP" -> "80" (trimmed, any case); other texts as typed.
QString NormalisedPort(const QString& text) {
  const QString word = text.trimmed().toUpper();
  if (word == u"SMTP") return QStringLiteral("25");
  if (word == u"HTTP") return QStringLiteral("80");
  return text;
}

// A directory whose files the dialog may delete when the update source
// changes: an existing directory, named by an absolute path that is no
// link, that is not the root, the home, the install directory or one above
// it, or a directory of the system.
bool MayEmptyDirectory(const std::filesystem::path& dir, const std::filesystem::path& installDir) {
  namespace fs = std::filesystem;
  // The error_code overloads report failures without throwing. A path that cannot be examined
  // comes back as "not a directory" and is refused.
  std::error_code ec;
  if (!dir.is_absolute() || fs::is_symlink(dir, ec) || !fs::is_directory(dir, ec)) return false;
  // The comparisons below need the resolved path. With links higher up and ".." removed,
  // "/var/../etc" is compared as "/etc" and refused.
  const fs::path real = fs::canonical(dir, ec);
  if (ec || real == real.root_path()) return false;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    // Only the home directory itself is refused here; a folder inside it passes this test.
    // weakly_canonical also accepts a path whose last parts do not exist.
    const fs::path h = fs::weakly_canonical(home, ec);
    if (!ec && real == h) return false;
  }
  const fs::path install = fs::weakly_canonical(installDir, ec);
  if (!ec) {
    // The install directory itself or one of its parents.
    for (fs::path p = install; !p.empty(); p = p.parent_path()) {
      // With the install directory "/opt/av/bin" this refuses "/opt/av/bin", "/opt/av" and "/opt",
      // whereas a folder below it such as "/opt/av/bin/temp" passes.
      if (p == real) return false;
      // The parent of the root is the root itself, never an empty path, so without this break the
      // loop would not end.
      if (p == p.parent_path()) break;
    }
  }
  // The system's own directories, and everything below the ones that are
  // the system's through and through.
  static const char* const kWhole[] = {"/bin",   "/boot",   "/dev",  "/etc",  "/lib", "/lib32",
                                       "/lib64", "/libx32", "/proc", "/sbin", "/sys", "/usr"};
  // These are refused by exact match only, since folders below them are ordinary places for data:
  // "/var/tmp" is refused, "/var/tmp/upd" is not.
  static const char* const kTop[] = {"/home", "/media", "/mnt", "/opt",     "/root",    "/run",
                                     "/srv",  "/tmp",   "/var", "/var/lib", "/var/tmp", "/var/log"};
  const std::string r = real.string();
  for (const char* d : kWhole) {
    const std::string s(d);
    // The added slash keeps the prefix test to whole directory names: "/etc/x" is refused, but
    // "/etcetera" is not taken for a part of "/etc".
    if (r == s || r.starts_with(s + "/")) return false;
  }
  for (const char* d : kTop) {
    if (r == d) return false;
  }
  return true;
}

// Like the helpers below, this makes the widget without a parent. The layout or tab it is put into
// gives it one, and that parent then deletes it.
QLabel* Label(const char* name, const QString& text) {
  auto* l = new QLabel(text);
  l->setObjectName(QString::fromLatin1(name));
  // Plain text keeps a wording that looks like markup from being interpreted.
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLineEdit* Edit(const char* name, bool secret = false) {
  auto* e = new QLineEdit;
  e->setObjectName(QString::fromLatin1(name));
  // Password mode hides the characters on the screen only; text() still returns them in clear for
  // the save.
  if (secret) e->setEchoMode(QLineEdit::Password);
  return e;
}

QComboBox* Combo(const char* name) {
  auto* c = new QComboBox;
  c->setObjectName(QString::fromLatin1(name));
  c->setEditable(true);
  // NoInsert keeps the Enter key from adding a typed text to the drop-down list, which holds just
  // the entries put in by code.
  c->setInsertPolicy(QComboBox::NoInsert);
  return c;
}

QRadioButton* Radio(const char* name, const QString& text) {
  auto* r = new QRadioButton(text);
  r->setObjectName(QString::fromLatin1(name));
  return r;
}

QWidget* Page(const char* name) {
  auto* w = new QWidget;
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// A proxy block: host and port, login name and password, each behind its
// label, in two rows of `grid` from `row` on. Returns the labels and edits.
QList<QWidget*> ProxyBlock(QGridLayout* grid, int row, const std::array<QLabel*, 4>& labels,
                           const std::array<QLineEdit*, 4>& edits) {
  QList<QWidget*> all;
  for (int i = 0; i < 4; ++i) {
    // The order is host, port, login, password. For i = 3 and row = 3 the label goes to row 4,
    // column 2 and its edit to column 3.
    grid->addWidget(labels[static_cast<std::size_t>(i)], row + i / 2, (i % 2) * 2);
    grid->addWidget(edits[static_cast<std::size_t>(i)], row + i / 2, (i % 2) * 2 + 1);
  }
  all.append(QList<QWidget*>(labels.begin(), labels.end()));
  all.append(QList<QWidget*>(edits.begin(), edits.end()));
  return all;
}

void SetEnabled(const QList<QWidget*>& group, bool on) {
  for (QWidget* w : group) w->setEnabled(on);
}

}  // namespace

TeUpdate::TeUpdate(const DesktopContext& ctx, bool notificationEnabled, QWidget* parent)
    : QDialog(parent), ctx_(ctx), files_(toLocalPath(ctx.appDir)), notificationEnabled_(notificationEnabled) {
  setObjectName(QStringLiteral("TeUpdate"));
  setWindowTitle(QStringLiteral("Anti Virus Update"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // The controls must exist before FormCreate fills them. build also connects the handlers, so
  // loading already runs the change handlers.
  build();
  FormCreate();
}

void TeUpdate::build() {
  auto* outer = new QVBoxLayout(this);
  PageControl1 = new QTabWidget;
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  outer->addWidget(PageControl1);

  // General  Config.
  TGeneral = Page("TGeneral");
  {
    auto* grid = new QGridLayout(TGeneral);
    auto* mode = new QGroupBox(QStringLiteral("Select Mode"));
    mode->setObjectName(QStringLiteral("gbselectmode"));
    auto* modeRow = new QHBoxLayout(mode);
    rbftp = Radio("rbftp", QStringLiteral("FTP"));
    rbhttp = Radio("rbhttp", QStringLiteral("HTTP"));
    rbnetwork = Radio("rbnetwork", QStringLiteral("Network"));
    auto* modes = new QButtonGroup(this);
    // These ids merely number the buttons inside the group. The stored download type runs from 1
    // to 3 and is worked out in written().
    int id = 0;
    for (QRadioButton* r : {rbftp, rbhttp, rbnetwork}) {
      modes->addButton(r, id++);
      modeRow->addWidget(r);
    }
    grid->addWidget(mode, 0, 0, 1, 4);
    LBLUpdateNoty = Label("LBLUpdateNoty", QStringLiteral("Update Notification Mails to User"));
    EDNotymailid = Edit("EDNotymailid");
    EDNotymailid->setToolTip(QStringLiteral("If it is blank notification mails send to "));
    grid->addWidget(LBLUpdateNoty, 1, 0, 1, 2);
    grid->addWidget(EDNotymailid, 1, 2, 1, 2);
    // In spite of its name the box switches the proxy for both FTP and HTTP downloads.
    CBOFTPProxy = new QCheckBox(QStringLiteral("Enable Download via Proxy"));
    CBOFTPProxy->setObjectName(QStringLiteral("CBOFTPProxy"));
    grid->addWidget(CBOFTPProxy, 2, 0, 1, 4);
    edHTTPProxyHost = Edit("edHTTPProxyHost");
    edHTTPProxyPort = Edit("edHTTPProxyPort");
    EDhttpuser = Edit("EDhttpuser");
    EDhttppassword = Edit("EDhttppassword", true);
    httpProxyGroup_ = ProxyBlock(
        grid, 3,
        {Label("lblhttpproxy", QStringLiteral("HTTP Proxy Server IP :")), Label("lblhttpport", QStringLiteral("Port:")),
         Label("lblhttplogin", QStringLiteral("Login name :")), Label("lblhttppassword", QStringLiteral("Password :"))},
        {edHTTPProxyHost, edHTTPProxyPort, EDhttpuser, EDhttppassword});
    grid->setRowStretch(5, 1);
  }
  PageControl1->addTab(TGeneral, QStringLiteral("General  Config"));

  // FTP Config.
  TFTP = Page("TFTP");
  {
    auto* grid = new QGridLayout(TFTP);
    auto* site = new QGroupBox(QStringLiteral("Select Download Site"));
    site->setObjectName(QStringLiteral("GBftpselectdownloadsite"));
    auto* siteGrid = new QGridLayout(site);
    auto* lblftpdownloadsite = Label("lblftpdownloadsite", QStringLiteral("FTP Download Site:"));
    auto* lbldownloaddir = Label("lbldownloaddir", QStringLiteral("Download Directory :"));
    auto* LBLFTPmainPort = Label("LBLFTPmainPort", QStringLiteral("Port"));
    CBOftpsite = Combo("CBOftpsite");
    // Wide enough for a site's whole name (an address such as 127.0.0.1 too).
    CBOftpsite->setMinimumContentsLength(28);
    CBOftpsite->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    txtdirectory = Edit("txtdirectory");
    // The directory is left out of ftpSiteGroup_, so the mode rules do not enable it. Its text
    // comes from the settings or from the line of a site in the list.
    txtdirectory->setEnabled(false);
    EDFTPMainPort = Edit("EDFTPMainPort");
    EDFTPMainPort->setToolTip(QStringLiteral("Set Port to 2021, If you Download from Tolvery."));
    siteGrid->addWidget(lblftpdownloadsite, 0, 0);
    siteGrid->addWidget(CBOftpsite, 0, 1);
    siteGrid->addWidget(LBLFTPmainPort, 0, 2);
    siteGrid->addWidget(EDFTPMainPort, 0, 3);
    siteGrid->addWidget(lbldownloaddir, 1, 0);
    siteGrid->addWidget(txtdirectory, 1, 1, 1, 3);
    grid->addWidget(site, 0, 0, 1, 4);
    ftpSiteGroup_ = {lblftpdownloadsite, lbldownloaddir, CBOftpsite, LBLFTPmainPort, EDFTPMainPort};

    edFTPAddress = Edit("edFTPAddress");
    edFTPProxyPort = Edit("edFTPProxyPort");
    edUsername = Edit("edUsername");
    edftppassword = Edit("edftppassword", true);
    ftpProxyGroup_ = ProxyBlock(
        grid, 1,
        {Label("Lblftpproxy", QStringLiteral("FTP Proxy Server IP:")), Label("Lblftpport", QStringLiteral("Port:")),
         Label("lblftplogin", QStringLiteral("Login Name:")), Label("lblftppassword", QStringLiteral("Password:"))},
        {edFTPAddress, edFTPProxyPort, edUsername, edftppassword});

    auto* logon = new QGroupBox(QStringLiteral("Logon Type"));
    logon->setObjectName(QStringLiteral("gblogontype"));
    auto* logonGrid = new QGridLayout(logon);
    rbuser = Radio("rbuser", QStringLiteral("User@siteaddress"));
    Rbopen = Radio("Rbopen", QStringLiteral("OPEN siteaddress"));
    RBPasv = Radio("RBPasv", QStringLiteral("PASV Mode"));
    RBSocks = Radio("RBSocks", QStringLiteral("Socks Ver :"));
    auto* logons = new QButtonGroup(this);
    int id = 0;
    // The same order is used when the logon type is loaded and saved, where it counts from 1:
    // rbuser is 1, RBSocks is 4.
    for (QRadioButton* r : {rbuser, Rbopen, RBPasv, RBSocks}) logons->addButton(r, id++);
    cbosocksver = Combo("cbosocksver");
    cbosocksver->addItems({QStringLiteral("4"), QStringLiteral("4A"), QStringLiteral("5")});
    // Adding items to an empty combo box selects the first one. Clearing the selection keeps "4"
    // from showing when no version is stored.
    cbosocksver->setCurrentIndex(-1);
    logonGrid->addWidget(rbuser, 0, 0);
    logonGrid->addWidget(Rbopen, 0, 1);
    logonGrid->addWidget(RBPasv, 1, 0);
    logonGrid->addWidget(RBSocks, 1, 1);
    logonGrid->addWidget(cbosocksver, 1, 2);
    grid->addWidget(logon, 3, 0, 1, 4);
    grid->setRowStretch(4, 1);
    // cbosocksver stays out of the group because it depends on RBSocks as well as on the proxy;
    // applyFtpProxyGroup handles it separately.
    ftpProxyGroup_ << rbuser << Rbopen << RBPasv << RBSocks;
  }
  PageControl1->addTab(TFTP, QStringLiteral("FTP Config"));

  // HTTP Config.
  THTTP = Page("THTTP");
  {
    auto* grid = new QGridLayout(THTTP);
    auto* site = new QGroupBox(QStringLiteral("Select Download Site"));
    site->setObjectName(QStringLiteral("GBhttpselectdownloadsite"));
    auto* siteGrid = new QGridLayout(site);
    auto* Lblhttpdownloadsite = Label("Lblhttpdownloadsite", QStringLiteral("HTTP Download Site:"));
    CboHttpserverlist = Combo("CboHttpserverlist");
    CboHttpserverlist->setMinimumWidth(320);
    siteGrid->addWidget(Lblhttpdownloadsite, 0, 0);
    siteGrid->addWidget(CboHttpserverlist, 0, 1);
    grid->addWidget(site, 0, 0);
    grid->setRowStretch(1, 1);
    httpSiteGroup_ = {Lblhttpdownloadsite, CboHttpserverlist};
  }
  PageControl1->addTab(THTTP, QStringLiteral("HTTP Config"));

  // UNC Config.
  tabuncpath = Page("tabuncpath");
  {
    auto* grid = new QGridLayout(tabuncpath);
    auto* Gbuncconfig = new QGroupBox;
    Gbuncconfig->setObjectName(QStringLiteral("Gbuncconfig"));
    auto* g = new QGridLayout(Gbuncconfig);
    auto* lbluncpath = Label("lbluncpath", QStringLiteral("Source UNC Path"));
    eduncpath = Edit("eduncpath");
    eduncpath->setMinimumWidth(320);
    g->addWidget(lbluncpath, 0, 0);
    g->addWidget(eduncpath, 0, 1);
    grid->addWidget(Gbuncconfig, 0, 0);
    grid->setRowStretch(1, 1);
    networkGroup_ = {Gbuncconfig, lbluncpath, eduncpath};
  }
  PageControl1->addTab(tabuncpath, QStringLiteral("UNC Config"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnSave = new QPushButton(QStringLiteral("&Save"));
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnExit = new QPushButton(QStringLiteral("&Exit"));
  btnExit->setObjectName(QStringLiteral("btnExit"));
  // Push buttons in a QDialog are auto-default otherwise, and Enter in an edit field would then
  // press one of them.
  btnSave->setAutoDefault(false);
  btnExit->setAutoDefault(false);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnExit);
  outer->addLayout(buttons);

  // The handlers.
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  // close() leads to closeEvent, so Exit asks about unsaved changes just like the window's close
  // button.
  connect(btnExit, &QPushButton::clicked, this, [this] { close(); });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int i) { PageControl1Change(i); });
  // Picking a different entry also changes the text, so both handlers run: the text change looks
  // up the directory, and this one takes over login and port. Typing goes through editTextChanged.
  connect(CBOftpsite, &QComboBox::activated, this, [this] {
    CBOftpsiteClick();
    setModified();
  });
  connect(CBOftpsite, &QComboBox::editTextChanged, this, [this](const QString& t) {
    CBOftpsiteChange(t);
    setModified();
  });
  connect(CboHttpserverlist, &QComboBox::editTextChanged, this, [this](const QString& t) {
    CboHttpserverlistChange(t);
    setModified();
  });
  connect(cbosocksver, &QComboBox::editTextChanged, this, [this] { setModified(); });
  // clicked is sent for user action and not for setChecked. Loading therefore does not run these
  // handlers, and ReadDetails1 has to apply the rules itself.
  for (QRadioButton* r : {rbftp, rbhttp}) {
    connect(r, &QRadioButton::clicked, this, [this] {
      applyAllRules();
      setModified();
    });
  }
  // Just the network page and the proxy controls are updated here. The FTP and HTTP pages catch up
  // in PageControl1Change when they are opened.
  connect(rbnetwork, &QRadioButton::clicked, this, [this] {
    applyNetworkGroup();
    applyNetworkRule();
    setModified();
  });
  connect(CBOFTPProxy, &QCheckBox::clicked, this, [this] {
    applyAllRules();
    setModified();
  });
  for (QRadioButton* r : {rbuser, Rbopen, RBPasv, RBSocks}) {
    connect(r, &QRadioButton::clicked, this, [this, r] {
      cbosocksver->setEnabled(r == RBSocks);
      setModified();
    });
  }
  for (QLineEdit* e : {EDNotymailid, edHTTPProxyHost, edHTTPProxyPort, EDhttpuser, EDhttppassword, txtdirectory,
                       EDFTPMainPort, edFTPAddress, edFTPProxyPort, edUsername, edftppassword, eduncpath}) {
    connect(e, &QLineEdit::textChanged, this, [this] { setModified(); });
  }
}

void TeUpdate::FormCreate() {
  installDir_ = ctx_.appDir;
  siteList_.clear();
  // These defaults remain when the stored download type or logon type is missing or unknown, since
  // ReadDetails1 checks a button only for a value it recognises.
  rbftp->setChecked(true);
  rbuser->setChecked(true);
  PageControl1->setCurrentWidget(TGeneral);
  ReadDetails1();
}

void TeUpdate::ReadDetails1() {
  const SettingReader reader = files_.Reader();
  // The stored text, "" when missing.
  auto raw = [&](const SettingKey& key) { return QString::fromStdString(ReadSetting(key, reader).value_or("")); };
  auto into = [](QString value, auto* control) {
    // An empty or missing value leaves the control as it is instead of clearing it.
    if (value.isEmpty()) return;
    // The choice is made at compile time because a combo box has setEditText where the line edits
    // have setText.
    if constexpr (std::is_same_v<std::remove_pointer_t<decltype(control)>, QComboBox>) {
      control->setEditText(value);
    } else {
      control->setText(value);
    }
  };

  automaticDownload_ = raw(config::kAutomaticDownload) == u"1";

  into(raw(http::kHTTPProxyServer).trimmed(), edHTTPProxyHost);
  into(raw(http::kHTTPProxyUserName), EDhttpuser);
  into(raw(http::kHTTPProxyPassword), EDhttppassword);
  // siteList_ is still empty, so CBOftpsiteChange finds no directory for this host, and the stored
  // directory set next stays in place.
  into(raw(config::kFTPHost), CBOftpsite);
  into(raw(config::kSourceDir), txtdirectory);
  into(raw(http::kHTTPProxyPort), edHTTPProxyPort);
  into(raw(config::kSourceURL), CboHttpserverlist);
  into(raw(config::kSourceUNCpath), eduncpath);
  into(raw(ftp::kFTPProxyServer), edFTPAddress);
  into(raw(ftp::kFTPProxyUserName), edUsername);
  into(raw(ftp::kFTPProxyPassword), edftppassword);
  into(raw(ftp::kFTPProxyPort), edFTPProxyPort);

  CBOFTPProxy->setChecked(raw(config::kConnectViaProxy) == u"1");

  const QString logon = raw(ftp::kProxyLogonType);
  QRadioButton* logons[] = {rbuser, Rbopen, RBPasv, RBSocks};
  for (int i = 0; i < 4; ++i) {
    // The stored value counts from 1, so "3" checks RBPasv. "0", or no value, leaves rbuser as set
    // in FormCreate.
    if (logon == QString::number(i + 1)) logons[i]->setChecked(true);
  }
  cbosocksver->setEnabled(logon == u"4");
  into(raw(ftp::kSocksVersion), cbosocksver);

  const QString type = raw(config::kDownloadType);
  if (type == u"1") {
    rbftp->setChecked(true);
    sourceInForce_ = CBOftpsite->currentText();
  } else if (type == u"2") {
    rbhttp->setChecked(true);
    sourceInForce_ = CboHttpserverlist->currentText();
  } else if (type == u"3") {
    rbnetwork->setChecked(true);
    sourceInForce_ = eduncpath->text();
  } else {
    // With no known source in force, a later FTP or HTTP save that names a site counts as a change
    // of source in SaveDetails.
    sourceInForce_.clear();
  }

  // User name and password have no control on the form. They are kept in members so that written()
  // can store them again.
  loginUser_ = QString::fromStdString(ReadText(config::kUserName, reader));
  loginPassword_ = QString::fromStdString(ReadText(config::kPassword, reader));
  loginPort_ = QString::fromStdString(ReadText(config::kFTPPort, reader));
  EDFTPMainPort->setText(loginPort_);

  // The flag given by the caller decides whether the recipient can be edited. A disabled field is
  // also left out of the address check in btnSaveClick.
  EDNotymailid->setEnabled(notificationEnabled_);
  LBLUpdateNoty->setEnabled(notificationEnabled_);
  // The engine reads the recipient in [General]; older settings kept it in
  // [Config], which counts only while [General] has no such key (a cleared
  // recipient stays cleared).
  const std::optional<std::string> recipient = ReadSetting(keys::general::kUpdatedMessageRecipient, reader);
  into(recipient ? QString::fromStdString(*recipient) : raw(config::kUpdatedMessageRecipient), EDNotymailid);

  // The site lists. Filling a list keeps the text loaded above.
  {
    const QSignalBlocker block(CBOftpsite);
    const QString text = CBOftpsite->currentText();
    CBOftpsite->clear();
    CBOftpsite->setEditText(text);
  }
  // Sets the controls from the loaded mode and proxy choice, as no click has done so.
  applyAllRules();
  siteList_ = ReadFtpSiteLines(installDir_ + QStringLiteral("ftpsites.txt"));
  {
    // siteList_ is filled now, so an unblocked text change would look up a directory and could
    // replace the one loaded from the settings.
    const QSignalBlocker block(CBOftpsite);
    const QString text = CBOftpsite->currentText();
    for (const QString& line : siteList_) {
      const FtpSite site = SplitFtpSiteLine(line);
      if (!site.host.trimmed().isEmpty()) CBOftpsite->addItem(site.host.trimmed());
    }
    // The first item added to an empty list becomes the current one and replaces the text. The
    // selection is cleared first and the kept text set afterwards, because clearing also empties
    // the edit.
    CBOftpsite->setCurrentIndex(-1);
    CBOftpsite->setEditText(text);
  }
  if (const std::optional<QStringList> sites = ReadSiteListLines(installDir_ + QStringLiteral("httpsite.txt"))) {
    const QSignalBlocker block(CboHttpserverlist);
    const QString text = CboHttpserverlist->currentText();
    CboHttpserverlist->addItems(*sites);
    CboHttpserverlist->setCurrentIndex(-1);
    CboHttpserverlist->setEditText(text);
  } else {
    // Without the list file the built-in address takes the place of the stored one in the field.
    CboHttpserverlist->setEditText(BuiltInUpdateAddress());
  }

  applyAllRules();
  // Filling the controls has run setModified through their signals. The reset must therefore
  // follow the last change to a control, or an untouched dialog would ask to be saved.
  btnSave->setEnabled(false);
  modified_ = false;
  // Takes down, per key, the stored value and what a save would write from the untouched controls.
  // The two may differ: a stored directory " /pub" is shown as "/pub". Taken before the last
  // change to a control, the snapshot would make untouched fields look edited. A key that
  // written() leaves out gets no shown value.
  const std::vector<std::pair<const SettingKey*, QString>> values = written();
  for (const SettingKey* key : kWrittenKeys) {
    const auto it = std::find_if(values.begin(), values.end(), [key](const auto& v) { return v.first == key; });
    loaded_[key] = {ReadSetting(*key, reader), it == values.end() ? std::nullopt : std::optional<QString>(it->second)};
  }
}

void TeUpdate::setModified() {
  modified_ = true;
  btnSave->setEnabled(true);
}

// ---- Enabling rules ---------------------------------------------------------

bool TeUpdate::ftpMode() const { return rbftp->isChecked(); }
bool TeUpdate::httpMode() const { return rbhttp->isChecked(); }
bool TeUpdate::networkMode() const { return rbnetwork->isChecked(); }

// Depends on the check box alone, not on the mode, because an FTP setup may need the HTTP proxy
// too (see the automatic download check in btnSaveClick). applyNetworkRule covers the network
// mode.
void TeUpdate::applyHttpProxyGroup() { SetEnabled(httpProxyGroup_, CBOFTPProxy->isChecked()); }
void TeUpdate::applyFtpSiteGroup() { SetEnabled(ftpSiteGroup_, ftpMode()); }
void TeUpdate::applyHttpSiteGroup() { SetEnabled(httpSiteGroup_, httpMode()); }
void TeUpdate::applyNetworkGroup() { SetEnabled(networkGroup_, networkMode()); }

void TeUpdate::applyFtpProxyGroup() {
  const bool on = ftpMode() && CBOFTPProxy->isChecked();
  SetEnabled(ftpProxyGroup_, on);
  // With the group on and RBSocks not checked, the version box is left as it is; the click
  // handlers of the logon buttons and ReadDetails1 have set it.
  if (!on) {
    cbosocksver->setEnabled(false);
  } else if (RBSocks->isChecked()) {
    cbosocksver->setEnabled(true);
  }
}

void TeUpdate::applyNetworkRule() {
  if (networkMode()) {
    // The box is disabled but keeps its tick, so the proxy choice is still saved and is there
    // again when the user returns to FTP or HTTP.
    CBOFTPProxy->setEnabled(false);
    SetEnabled(httpProxyGroup_, false);
  } else {
    CBOFTPProxy->setEnabled(true);
  }
}

// applyNetworkRule must come last. applyHttpProxyGroup looks at the tick alone and would enable
// the proxy fields again in network mode.
void TeUpdate::applyAllRules() {
  applyHttpProxyGroup();
  applyFtpSiteGroup();
  applyFtpProxyGroup();
  applyHttpSiteGroup();
  applyNetworkGroup();
  applyNetworkRule();
}

void TeUpdate::PageControl1Change(int index) {
  // Pages are compared by pointer, so the order of the tabs can change without touching this. An
  // index of -1 gives a null page and matches none.
  QWidget* page = PageControl1->widget(index);
  if (page == TFTP) {
    applyFtpSiteGroup();
    applyFtpProxyGroup();
  } else if (page == THTTP) {
    applyHttpSiteGroup();
  } else if (page == tabuncpath) {
    applyNetworkGroup();
  }
}

// ---- Site choice ------------------------------------------------------------

void TeUpdate::CBOftpsiteClick() {
  // Compares whole trimmed host names, the form in which ReadDetails1 put them into the list.
  // Without a match the login stays as it was; with several lines for one host the last one wins.
  const QString host = CBOftpsite->currentText().trimmed();
  for (const QString& line : siteList_) {
    const FtpSite site = SplitFtpSiteLine(line);
    if (site.host.isEmpty() || site.host.trimmed() != host) continue;
    // The downloader logs in to a site of the list by the same rule; the
    // port field shows the site's port, which is what is saved.
    loginUser_ = site.user;
    loginPassword_ = site.password;
    loginPort_ = site.port;
    EDFTPMainPort->setText(site.port);
  }
}

void TeUpdate::CBOftpsiteChange(const QString& text) {
  const QString t = text.trimmed();
  // lastSiteText_ stops a second lookup for the same text, for example when only a blank was added
  // at its end.
  if (t.isEmpty() || t == lastSiteText_) return;
  lastSiteText_ = t;
  QString directory;
  for (const QString& line : siteList_) {
    // The text may occur anywhere in the line, and the last matching line wins. With the lines
    // "alpha /a" and "beta /b", typing "be" already gives "/b", and a lone "a" matches both and
    // gives "/b" too.
    if (line.contains(t)) directory = SecondField(line);
  }
  // A text that matches no line, or a line without a directory, leaves the field unchanged.
  if (!directory.isEmpty()) txtdirectory->setText(directory);
}

void TeUpdate::CboHttpserverlistChange(const QString& text) {
  // Shares lastSiteText_ with the FTP box, so after a change here the earlier FTP text is looked
  // up again when it next comes in.
  const QString t = text.trimmed();
  if (!t.isEmpty() && t != lastSiteText_) lastSiteText_ = t;
}

// ---- Save -------------------------------------------------------------------

QString TeUpdate::message(const char* name) {
  // Loads the texts on first need, for a message wanted before the dialog was shown. showEvent
  // uses the same flag, so they are loaded once.
  if (!textsLoaded_) {
    LoadEUpdateTexts(this, ctx_);
    textsLoaded_ = true;
  }
  return FormTexts::of(this)->message(QString::fromLatin1(name));
}

bool TeUpdate::refuse(const char* name, QWidget* control) {
  ShowBmpMessage(ctx_, 1, ctx_.captions.information, message(name));
  for (QWidget* page : {TGeneral, TFTP, THTTP, tabuncpath}) {
    // The page is found from the control itself and brought to the front, so that the focus set
    // below lands on something the user can see.
    if (page->isAncestorOf(control)) PageControl1->setCurrentWidget(page);
  }
  control->setFocus();
  return false;
}

// Returns true once the settings are stored and the dialog is accepted. A refused entry or a
// failed save returns false and leaves it open, and FormCloseQuery relies on that to stop a close.
bool TeUpdate::btnSaveClick() {
  const bool proxy = CBOFTPProxy->isChecked();
  const QString recipient = EDNotymailid->text().trimmed();
  // A disabled field is not checked, because the user could not correct an old invalid address
  // there.
  if (EDNotymailid->isEnabled() && !recipient.isEmpty() && !IsValidEmailAddress(recipient)) {
    return refuse("MSGInvalidMailId", EDNotymailid);
  }
  // Done before the port checks, so that "smtp" becomes "25" and passes IsPort. It covers both
  // proxy ports in any mode, as both are written regardless.
  for (QLineEdit* port : {edHTTPProxyPort, edFTPProxyPort}) {
    const QString normal = NormalisedPort(port->text());
    if (normal != port->text()) port->setText(normal);
  }
  if (ftpMode() && CBOftpsite->currentText().trimmed().isEmpty()) {
    return refuse("MSGinvalidftpdownloadsiteselected", CBOftpsite);
  }
  if (httpMode() && CboHttpserverlist->currentText().trimmed().isEmpty()) {
    return refuse("MSGinvalidhttpdownloadsiteselected", CboHttpserverlist);
  }
  if (ftpMode() && !IsPort(EDFTPMainPort->text())) return refuse("MSGinvalidFTPPORTSpecified", EDFTPMainPort);
  if (networkMode() && eduncpath->text().trimmed().isEmpty()) return refuse("MSGinvaliduncpathSpecified", eduncpath);
  // The proxy fields are checked for the mode in use only. Network mode skips them even when the
  // disabled box still has its tick.
  if (proxy && httpMode()) {
    if (edHTTPProxyHost->text().trimmed().isEmpty()) {
      return refuse("MSGinvalidtcpipaddressspecifiedforhttpProxy", edHTTPProxyHost);
    }
    if (!IsPort(edHTTPProxyPort->text())) return refuse("MSGinvalidportspecifiedforhttpProxy", edHTTPProxyPort);
  }
  if (proxy && ftpMode()) {
    // Stricter than the HTTP proxy, where any non-blank host is taken: here a host name is refused
    // and a dotted address is required.
    if (!IsDottedAddress(edFTPAddress->text())) {
      return refuse("MSGinvalidtcpipaddressspecifiedforftpProxy", edFTPAddress);
    }
    if (!IsPort(edFTPProxyPort->text())) return refuse("MSGinvalidportspecifiedforftpProxy", edFTPProxyPort);
    if (edUsername->text().trimmed().isEmpty()) return refuse("MSGinvalidUserNamespecifiedforftpProxy", edUsername);
    if (edftppassword->text().trimmed().isEmpty()) {
      return refuse("MSGinvalidPasswordspecifiedforftpProxy", edftppassword);
    }
    static const QStringList kSocksVersions = {"4", "4a", "4A", "5"};
    // The version box can be typed into, so its text is checked against the list, but only when
    // RBSocks makes it count.
    if (RBSocks->isChecked() && !kSocksVersions.contains(cbosocksver->currentText().trimmed())) {
      return refuse("MSGinvalidSocksversionspecified", cbosocksver);
    }
    // The tray monitor's version poll goes through the HTTP proxy.
    if (automaticDownload_) {
      if (edHTTPProxyHost->text().trimmed().isEmpty()) {
        return refuse("MSGinvalidtcpipaddressspecifiedforhttpProxy", edHTTPProxyHost);
      }
      if (!IsPort(edHTTPProxyPort->text())) return refuse("MSGinvalidportspecifiedforhttpProxy", edHTTPProxyPort);
    }
  }
  if (!SaveDetails()) return false;
  // Both flags are settled before accept, so a closing path that runs afterwards does not ask
  // about changes again.
  modified_ = false;
  closeAgreed_ = true;
  accept();
  return true;
}

void TeUpdate::emptyTempDir() const {
  namespace fs = std::filesystem;
  const std::string configured = ReadText(config::kTempDir, files_.Reader());
  if (configured.empty()) return;
  const fs::path dir(resolve_case(to_native_separators(configured)));
  // The directory comes from the settings and could name any place on the disk, so nothing is
  // deleted unless this check passes.
  if (!MayEmptyDirectory(dir, fs::path(toLocalPath(installDir_)))) return;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    // Only the files directly inside (no links, no subdirectories); one
    // that cannot be deleted stays.
    if (e.is_regular_file(ec) && !e.is_symlink(ec)) (void)delete_file(e.path().string());
  }
}

std::vector<std::pair<const SettingKey*, QString>> TeUpdate::written() const {
  // Used for the snapshot at load and for the save, so both derive a value in the same way and can
  // be compared. A key added here must also go into kWrittenKeys; without a snapshot it would
  // count as edited and overwrite another console's value.
  std::vector<std::pair<const SettingKey*, QString>> w;
  w.emplace_back(&config::kFTPHost, CBOftpsite->currentText().trimmed());
  w.emplace_back(&config::kSourceDir, txtdirectory->text().trimmed());
  // An empty address is left out rather than written, so the stored one survives. The network path
  // below is treated alike.
  if (!CboHttpserverlist->currentText().isEmpty())
    w.emplace_back(&config::kSourceURL, CboHttpserverlist->currentText());
  if (!eduncpath->text().isEmpty()) w.emplace_back(&config::kSourceUNCpath, eduncpath->text());
  w.emplace_back(&config::kDownloadType, ftpMode()    ? QStringLiteral("1")
                                         : httpMode() ? QStringLiteral("2")
                                                      : QStringLiteral("3"));
  w.emplace_back(&config::kConnectViaProxy, CBOFTPProxy->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  w.emplace_back(&ftp::kFTPProxyPort, edFTPProxyPort->text().trimmed());
  w.emplace_back(&ftp::kFTPProxyUserName, edUsername->text().trimmed());
  w.emplace_back(&ftp::kFTPProxyPassword, edftppassword->text().trimmed());
  w.emplace_back(&ftp::kFTPProxyServer, edFTPAddress->text().trimmed());
  // "0" stands only when no button is checked. Otherwise it is the position counted from 1, as
  // ReadDetails1 expects: Rbopen gives "2".
  QString logon = QStringLiteral("0");
  const QRadioButton* logons[] = {rbuser, Rbopen, RBPasv, RBSocks};
  for (int i = 0; i < 4; ++i) {
    if (logons[i]->isChecked()) logon = QString::number(i + 1);
  }
  w.emplace_back(&ftp::kProxyLogonType, logon);
  // With another logon type the stored version is not touched.
  if (RBSocks->isChecked()) w.emplace_back(&ftp::kSocksVersion, cbosocksver->currentText().trimmed());
  w.emplace_back(&http::kHTTPProxyServer, edHTTPProxyHost->text().trimmed());
  w.emplace_back(&http::kHTTPProxyPort, edHTTPProxyPort->text().trimmed());
  w.emplace_back(&http::kHTTPProxyUserName, EDhttpuser->text().trimmed());
  w.emplace_back(&http::kHTTPProxyPassword, EDhttppassword->text().trimmed());
  w.emplace_back(&config::kUserName, loginUser_.trimmed());
  w.emplace_back(&config::kPassword, loginPassword_.trimmed());
  // Taken from the field and not from loginPort_, so a port typed by the user is the one saved.
  w.emplace_back(&config::kFTPPort, EDFTPMainPort->text().trimmed());
  w.emplace_back(&keys::general::kUpdatedMessageRecipient, EDNotymailid->text().trimmed());
  return w;
}

bool TeUpdate::SaveDetails() {
  const auto failed = [this] {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    // SaveDetails turns the button off before writing; after a failure it has to come back so the
    // user can try again.
    btnSave->setEnabled(true);
    return false;
  };
  // No other console's save comes between the re-read and the writes;
  // taken before any writer's lock.
  const SettingsSaveLock lock;
  if (!lock.held()) return failed();
  const SettingReader reader = files_.Reader();
  const SettingWriter writer = files_.Writer();
  bool ok = true;

  // sourceInForce_ is the text loaded for the mode then in use, so going from FTP to HTTP also
  // counts as a change when the two texts differ. A save in network mode leaves the directory
  // alone.
  if ((ftpMode() && CBOftpsite->currentText() != sourceInForce_) ||
      (httpMode() && CboHttpserverlist->currentText() != sourceInForce_)) {
    emptyTempDir();
  }
  btnSave->setEnabled(false);
  // A value another console saved since the load, and this dialog left as
  // it showed it, stays; the site's keys count as one value.
  const std::vector<std::pair<const SettingKey*, QString>> values = written();
  const auto mine = [&values](const SettingKey* key) -> std::optional<QString> {
    const auto it = std::find_if(values.begin(), values.end(), [key](const auto& v) { return v.first == key; });
    return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
  };
  // Suppose the proxy port was loaded as "8080" and another console has since saved "3128".
  // Untouched here, it is skipped below and "3128" stays; changed here to "80", it is written as
  // "80".
  const auto unchanged = [&](const SettingKey* key) { return mine(key) == loaded_[key].shown; };
  const auto savedSince = [&](const SettingKey* key) {
    const std::optional<std::string> now = ReadSetting(*key, reader);
    // A key that has been removed since the load does not count as saved by someone else, so it is
    // written again.
    return now.has_value() && now != loaded_[key].stored;
  };
  // The other console's site is kept only if none of the five keys was changed here. One edit here
  // writes all five, so a host is not stored with the login of a different site.
  const bool siteTheirs = std::all_of(kSiteKeys.begin(), kSiteKeys.end(), unchanged) &&
                          std::any_of(kSiteKeys.begin(), kSiteKeys.end(), savedSince);
  for (const auto& [key, value] : values) {
    const bool site = std::find(kSiteKeys.begin(), kSiteKeys.end(), key) != kSiteKeys.end();
    // Reads as: for a site key the common decision, for other keys their own. A key nobody changed
    // is written again with the value shown.
    if (site ? siteTheirs : unchanged(key) && savedSince(key)) continue;
    // The write stands before "&& ok" so that it still runs after an earlier failure; the other
    // way round, one failure would skip the remaining keys.
    ok = WriteText(*key, writer, value.toStdString()) && ok;
  }
  // The older place goes once the recipient is in [General].
  if (ok) ok = DeleteSetting(config::kUpdatedMessageRecipient, writer);
  if (!ok) return failed();
  return true;
}

// ---- Closing ----------------------------------------------------------------

bool TeUpdate::FormCloseQuery() {
  if (!modified_) return true;
  const QString answer = ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, message("MSGdoyouwishtosavechanges"));
  // "Yes" closes only if the save succeeds. Any other answer drops the changes and lets the dialog
  // close.
  if (answer == u"Yes") return btnSaveClick();
  return true;
}

void TeUpdate::reject() {
  // Escape arrives here directly. closeAgreed_ is already set when the question was settled in
  // closeEvent, so it is not asked again.
  if (!closeAgreed_ && !FormCloseQuery()) return;
  closeAgreed_ = true;
  // A save on the question has closed the dialog already.
  if (result() != QDialog::Accepted) QDialog::reject();
}

void TeUpdate::closeEvent(QCloseEvent* event) {
  if (!closeAgreed_ && !FormCloseQuery()) {
    event->ignore();
    return;
  }
  // Must be set before the base handler, because QDialog::closeEvent calls reject() on a visible
  // dialog and that would put the question a second time.
  closeAgreed_ = true;
  QDialog::closeEvent(event);
}

void TeUpdate::showEvent(QShowEvent* event) {
  // A dialog shown again, or one that has already needed a message, keeps the texts it has.
  if (!textsLoaded_) {
    LoadEUpdateTexts(this, ctx_);
    textsLoaded_ = true;
  }
  QDialog::showEvent(event);
}

void ShowTeUpdate(const DesktopContext& ctx, QWidget* parent) {
  bool enabled = false;
  // When the parent has this check box, its present state counts, even if it has not been saved
  // yet. Otherwise, or without a parent, the stored setting decides.
  if (auto* box = parent != nullptr ? parent->findChild<QCheckBox*>(QStringLiteral("ChBEnbleUpdate")) : nullptr) {
    enabled = box->isChecked();
  } else {
    const SettingFiles files(toLocalPath(ctx.appDir));
    enabled = ReadOn(keys::warning::kEnabled, files.Reader(), SettingPlace{"UpdatedMessageToAdmin"});
  }
  TeUpdate dialog(ctx, enabled, parent);
  dialog.exec();
}

}  // namespace px
