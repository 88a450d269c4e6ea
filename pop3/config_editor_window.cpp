// TMainForm: ketterby's window, the editor of the POP3 downloader's files.
#include "pop3/config_editor_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <chrono>

#include "desktop/common/directory_chooser.h"
#include "desktop/common/form_build.h"
#include "desktop/common/input_rule.h"
#include "desktop/common/local_path.h"
#include "desktop/common/msgbox_seam.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "pop3/account_files.h"
#include "pop3/delete_list_editor.h"
#include "pop3/reject_subject_editor.h"
#include "utility/comma_text.h"
#include "utility/setting_catalogue.h"

namespace px::ketterby {

namespace {

namespace ps = px::keys::popserv;
namespace host_keys = px::keys::pop_host;
namespace pa = px::keys::popacct;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// A key of a file the editor is pointed at (the SMTP server's smtp.ini or
// the gateway's ostrane.ini, wherever they are), as it stands.
std::string StoredIn(const std::string& file, const SettingKey& key) {
  return profile_get_string(file, key.section, key.name, "");
}

// A field that takes only these characters, typed or pasted (the console's
// input rule).
void Only(QLineEdit* edit, const char* characters) { SetInputRule(edit, characters); }

// Empty text is no port, since toInt fails on it; callers that accept an empty field test for that
// first. Both ends count: 0 and 65535 pass, 65536 does not.
bool IsPort(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok && v >= 0 && v <= 65535;
}

}  // namespace

// Builds the three tabs and connects their signals, but reads no file: FormCreate does that and
// reports whether the window may be used, and FormShow fits the labels to the mode. Signals are
// connected after the widgets have their ranges and first states, so building the form runs none
// of the handlers.
TMainForm::TMainForm(const DesktopContext& ctx, QWidget* parent)
    : QMainWindow(parent),
      ctx_(ctx),
      dir_(no_trailing_slash(toLocalPath(ctx.appDir))),
      random_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("POP3 Download Administration"));
  // btngatewaypathClick opens its dialog only through this member, so another function put in its
  // place answers the question without a dialog. An empty result means that nothing was chosen.
  chooseFile = [this](const QString& dir, const QString& name, const QString& filter, const QString& title) {
    return QFileDialog::getOpenFileName(this, title, dir + u'/' + name, filter);
  };
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  setCentralWidget(PageControl1);

  // ---- Config
  auto* config = Named(new QWidget, "tsconfig");
  auto* cf = new QGridLayout(config);
  chkactive = Named(new QCheckBox(QStringLiteral("Active")), "chkactive");
  chkhidden = Named(new QCheckBox(QStringLiteral("Hidden mode")), "chkhidden");
  chkdebug = Named(new QCheckBox(QStringLiteral("Debug mode")), "chkdebug");
  chkcobbet = Named(new QCheckBox(QStringLiteral("Execute COBBET when started")), "chkcobbet");
  chkwildcard = Named(new QCheckBox(QStringLiteral("Wildcard Priority")), "chkwildcard");
  lblgatewaypath = Named(new QLabel(QStringLiteral("Gateway Path  ")), "lblgatewaypath");
  edgatewaypath = Named(new QLineEdit, "edgatewaypath");
  btngatewaypath = Named(new QPushButton(QStringLiteral("...")), "btngatewaypath");
  edthisdomain = Named(new QLineEdit, "edthisdomain");
  edmessagepath = Named(new QLineEdit, "edmessagepath");
  edlogpath = Named(new QLineEdit, "edlogpath");
  sptimeout = Named(new QSpinBox, "sptimeout");
  // A spin box pulls a value it is given into its range, so what is shown can differ from the
  // file: a TimeOutMinutes of 200 shows as 100. RememberConfig therefore keeps the shown value
  // beside the stored one.
  sptimeout->setRange(1, 100);
  spmaxtries = Named(new QSpinBox, "spmaxtries");
  spmaxtries->setRange(3, 25);
  spmaxdownload = Named(new QSpinBox, "spmaxdownload");
  spmaxdownload->setRange(0, 50000);
  lbldownloadtime = Named(new QLabel(QStringLiteral("Download Time (minutes)")), "lbldownloadtime");
  eddownloadtime = Named(new QLineEdit, "eddownloadtime");
  Only(eddownloadtime, kDigitChars);
  chkarchive = Named(new QCheckBox(QStringLiteral("Archive eMails")), "chkarchive");
  lblarchivedir = Named(new QLabel(QStringLiteral("Archive Directory")), "lblarchivedir");
  edarchivedir = Named(new QLineEdit, "edarchivedir");
  btnarchivedir = Named(new QPushButton(QStringLiteral("- - -")), "btnarchivedir");
  btndeletelist = Named(new QPushButton(QStringLiteral("Add Mail-ID to Delete List")), "btndeletelist");
  btnrejectsubject = Named(new QPushButton(QStringLiteral("Add Subject to Delete List")), "btnrejectsubject");
  save = Named(new QPushButton(QStringLiteral("&Save Configuration")), "save");
  int row = 0;
  cf->addWidget(chkactive, row, 0);
  cf->addWidget(chkhidden, row, 1);
  cf->addWidget(chkdebug, row++, 2);
  cf->addWidget(chkcobbet, row, 0, 1, 2);
  cf->addWidget(chkwildcard, row++, 2);
  cf->addWidget(lblgatewaypath, row, 0);
  cf->addWidget(edgatewaypath, row, 1);
  cf->addWidget(btngatewaypath, row++, 2);
  cf->addWidget(new QLabel(QStringLiteral("This Domain")), row, 0);
  cf->addWidget(edthisdomain, row++, 1);
  cf->addWidget(new QLabel(QStringLiteral("Message Path")), row, 0);
  cf->addWidget(edmessagepath, row++, 1);
  cf->addWidget(new QLabel(QStringLiteral("Log Path")), row, 0);
  cf->addWidget(edlogpath, row++, 1);
  cf->addWidget(new QLabel(QStringLiteral("Time Out (minutes)")), row, 0);
  cf->addWidget(sptimeout, row++, 1);
  cf->addWidget(new QLabel(QStringLiteral("Max retries")), row, 0);
  cf->addWidget(spmaxtries, row++, 1);
  cf->addWidget(new QLabel(QStringLiteral("Max download")), row, 0);
  cf->addWidget(spmaxdownload, row++, 1);
  cf->addWidget(lbldownloadtime, row, 0);
  cf->addWidget(eddownloadtime, row++, 1);
  cf->addWidget(chkarchive, row++, 0);
  cf->addWidget(lblarchivedir, row, 0);
  cf->addWidget(edarchivedir, row, 1);
  cf->addWidget(btnarchivedir, row++, 2);
  cf->addWidget(btndeletelist, row, 0);
  cf->addWidget(btnrejectsubject, row, 1);
  cf->addWidget(save, row++, 2);

  // ---- Hosts
  auto* hosts = Named(new QWidget, "tshosts");
  auto* hl = new QHBoxLayout(hosts);
  tvhosts = Named(new QTreeWidget, "tvhosts");
  tvhosts->setHeaderHidden(true);
  hl->addWidget(tvhosts);
  auto* hf = new QFormLayout;
  edhostname = Named(new QLineEdit, "edhostname");
  Only(edhostname, kNameChars);
  edport = Named(new QLineEdit, "edport");
  Only(edport, kDigitChars);
  chkhostactive = Named(new QCheckBox(QStringLiteral("Host Active")), "chkhostactive");
  hf->addRow(QStringLiteral("Host Name"), edhostname);
  hf->addRow(QStringLiteral("Port"), edport);
  hf->addRow(chkhostactive);
  btnnewhost = Named(new QPushButton(QStringLiteral("&New Host")), "btnnewhost");
  btnsavehost = Named(new QPushButton(QStringLiteral("&Save Host")), "btnsavehost");
  btndeletehost = Named(new QPushButton(QStringLiteral("&Delete Host")), "btndeletehost");
  hf->addRow(btnnewhost);
  hf->addRow(btnsavehost);
  hf->addRow(btndeletehost);
  hl->addLayout(hf);

  // ---- Accounts
  auto* accts = Named(new QWidget, "tsaccounts");
  auto* al = new QGridLayout(accts);
  cbhost = Named(new QComboBox, "cbhost");
  lstaccounts = Named(new QListWidget, "lstaccounts");
  btnnewacct = Named(new QPushButton(QStringLiteral("&New Account")), "btnnewacct");
  Saveacct = Named(new QPushButton(QStringLiteral("&Save Account")), "Saveacct");
  btndelacct = Named(new QPushButton(QStringLiteral("&Delete Account")), "btndelacct");
  chkacctactive = Named(new QCheckBox(QStringLiteral("Active")), "chkacctactive");
  edusername = Named(new QLineEdit, "edusername");
  edpassword = Named(new QLineEdit, "edpassword");
  edpassword->setEchoMode(QLineEdit::Password);
  spsize = Named(new QSpinBox, "spsize");
  spsize->setRange(0, 100000);
  spdel = Named(new QSpinBox, "spdel");
  // -1 is a value of its own here and is written to the file as it stands, so the range has to
  // start below zero.
  spdel->setRange(-1, 365);
  auto* type = Named(new QGroupBox(QStringLiteral("Download option")), "rgtype");
  rbaccount = Named(new QRadioButton(QStringLiteral("Account")), "rbaccount");
  rbmultipop = Named(new QRadioButton(QStringLiteral("Multi POP")), "rbmultipop");
  rbwildcard = Named(new QRadioButton(QStringLiteral("Wildcard")), "rbwildcard");
  auto* typeGroup = new QButtonGroup(this);
  typeGroup->addButton(rbaccount, 0);
  typeGroup->addButton(rbmultipop, 1);
  typeGroup->addButton(rbwildcard, 2);
  auto* tl = new QHBoxLayout(type);
  tl->addWidget(rbaccount);
  tl->addWidget(rbmultipop);
  tl->addWidget(rbwildcard);
  lbladdress = Named(new QLabel(QStringLiteral("Recipient Address (forward to)")), "lbladdress");
  edaddress = Named(new QLineEdit, "edaddress");
  cbdomains = Named(new QComboBox, "cbdomains");
  edremark = Named(new QLineEdit, "edremark");
  auto* priority = Named(new QGroupBox(QStringLiteral("Priority")), "rgpriority");
  rblargest = Named(new QRadioButton(QStringLiteral("Largest Messages")), "rblargest");
  rbnone = Named(new QRadioButton(QStringLiteral("None")), "rbnone");
  rbsmallest = Named(new QRadioButton(QStringLiteral("Smallest Messages")), "rbsmallest");
  rblargest->setEnabled(false);
  rbnone->setEnabled(false);
  rbsmallest->setChecked(true);
  auto* pl = new QHBoxLayout(priority);
  pl->addWidget(rbsmallest);
  pl->addWidget(rblargest);
  pl->addWidget(rbnone);
  // The row counter is shared with the Config grid above and starts again for this one. The field
  // lambda holds it by reference and advances it, so the order of the calls below is the order on
  // the form.
  row = 0;
  al->addWidget(new QLabel(QStringLiteral("Host Name")), row, 0);
  al->addWidget(cbhost, row++, 1, 1, 2);
  al->addWidget(lstaccounts, row, 0, 9, 1);
  auto field = [&](const QString& label, QWidget* w) {
    al->addWidget(new QLabel(label), row, 1);
    al->addWidget(w, row++, 2);
  };
  al->addWidget(chkacctactive, row++, 2);
  field(QStringLiteral("User Name"), edusername);
  field(QStringLiteral("Password"), edpassword);
  field(QStringLiteral("Max size (KB)"), spsize);
  field(QStringLiteral("Remove after (days)"), spdel);
  al->addWidget(type, row++, 1, 1, 2);
  al->addWidget(lbladdress, row, 1);
  al->addWidget(edaddress, row++, 2);
  al->addWidget(cbdomains, row++, 2);
  field(QStringLiteral("Description"), edremark);
  al->addWidget(priority, row++, 1, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnnewacct);
  buttons->addWidget(Saveacct);
  buttons->addWidget(btndelacct);
  al->addLayout(buttons, row, 0, 1, 3);

  // The order of these calls fixes the tab numbers: Accounts is 0, Hosts 1 and Config 2.
  // FormCreate and saveClick open the Config tab by the number 2, so moving a tab means changing
  // them too.
  PageControl1->addTab(accts, QStringLiteral("Accounts"));
  PageControl1->addTab(hosts, QStringLiteral("Hosts"));
  PageControl1->addTab(config, QStringLiteral("Config"));

  connect(save, &QPushButton::clicked, this, &TMainForm::saveClick);
  connect(btngatewaypath, &QPushButton::clicked, this, &TMainForm::btngatewaypathClick);
  connect(btnarchivedir, &QPushButton::clicked, this, &TMainForm::btnarchivedirClick);
  connect(btndeletelist, &QPushButton::clicked, this, &TMainForm::btndeletelistClick);
  connect(btnrejectsubject, &QPushButton::clicked, this, &TMainForm::btnrejectsubjectClick);
  // These signals also fire when the program itself sets a field. ConfigChanged tells the two
  // apart by loading_, which has to be true while stored values are being put into the form.
  for (QCheckBox* c : {chkactive, chkhidden, chkdebug, chkcobbet, chkwildcard, chkarchive})
    connect(c, &QCheckBox::toggled, this, &TMainForm::ConfigChanged);
  for (QLineEdit* e : {edgatewaypath, edthisdomain, edmessagepath, edlogpath, eddownloadtime, edarchivedir})
    connect(e, &QLineEdit::textChanged, this, &TMainForm::ConfigChanged);
  for (QSpinBox* s : {sptimeout, spmaxtries, spmaxdownload})
    connect(s, &QSpinBox::valueChanged, this, &TMainForm::ConfigChanged);
  // toggled is sent only when the state changes. A box that is unticked from the start and stays
  // so sends nothing, which is why readconfigdetails sets these three widgets once more at its
  // end.
  connect(chkarchive, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget* w : {static_cast<QWidget*>(edarchivedir), static_cast<QWidget*>(lblarchivedir),
                       static_cast<QWidget*>(btnarchivedir)})
      w->setEnabled(on);
  });

  connect(btnnewhost, &QPushButton::clicked, this, &TMainForm::btnnewhostClick);
  connect(btnsavehost, &QPushButton::clicked, this, &TMainForm::btnsavehostClick);
  connect(btndeletehost, &QPushButton::clicked, this, &TMainForm::btndeletehostClick);
  connect(tvhosts, &QTreeWidget::itemClicked, this, &TMainForm::tvhostsClick);
  // textEdited, unlike textChanged, is sent only for the user's own typing. tvhostsClick and
  // btnnewhostClick can therefore fill or clear the host fields without marking the host as
  // changed, and need no loading_ flag.
  for (QLineEdit* e : {edhostname, edport})
    connect(e, &QLineEdit::textEdited, this, [this] {
      host_changed_ = true;
      btnsavehost->setEnabled(!edhostname->text().isEmpty() || !edport->text().isEmpty());
    });
  connect(chkhostactive, &QCheckBox::clicked, this, [this] { host_changed_ = true; });
  // This only brings the user back to a bad port and does not keep the value from being saved;
  // btnsavehostClick checks it again. An empty field passes, because it is saved as 110.
  connect(edport, &QLineEdit::editingFinished, this, [this] {
    if (!edport->text().isEmpty() && !IsPort(edport->text())) {
      edport->selectAll();
      edport->setFocus();
    }
  });

  // activated is sent when the user picks an entry, not when the code sets the index. Code that
  // selects a host must call cbhostChange itself, as ChooseOnlyHost does.
  connect(cbhost, &QComboBox::activated, this, &TMainForm::cbhostChange);
  connect(lstaccounts, &QListWidget::itemClicked, this, &TMainForm::lstaccountsClick);
  connect(btnnewacct, &QPushButton::clicked, this, &TMainForm::btnnewacctClick);
  connect(Saveacct, &QPushButton::clicked, this, &TMainForm::SaveacctClick);
  connect(btndelacct, &QPushButton::clicked, this, &TMainForm::btndelacctClick);
  connect(cbdomains, &QComboBox::activated, this, &TMainForm::cbdomainsChange);
  for (QLineEdit* e : {edusername, edpassword, edaddress, edremark})
    connect(e, &QLineEdit::textChanged, this, &TMainForm::AccountEdited);
  connect(chkacctactive, &QCheckBox::toggled, this, &TMainForm::AccountEdited);
  connect(spsize, &QSpinBox::valueChanged, this, &TMainForm::AccountEdited);
  // A removal time of one day or more disables the Max download field, while 0 and -1 enable it.
  // This lies outside the loading_ check in AccountEdited, so it also follows the account that
  // ShowAccount is displaying.
  connect(spdel, &QSpinBox::valueChanged, this, [this](int v) {
    spmaxdownload->setEnabled(v <= 0);
    AccountEdited();
  });
  // idClicked comes from the user's clicks only. ShowAccount sets the buttons in code and so calls
  // TypeChanged itself to bring the label and the domain list into line.
  connect(typeGroup, &QButtonGroup::idClicked, this, [this] {
    TypeChanged();
    AccountEdited();
  });
  resize(620, 480);
}

std::string TMainForm::Serv() const { return SettingFiles(dir_).PathOf(SettingFile::kPopServDat); }
std::string TMainForm::Acct() const { return SettingFiles(dir_).PathOf(SettingFile::kPopAcctDat); }

// A missing key and an empty one both come back as "". Where the difference matters, as in
// RememberConfig and saveClick, ReadSetting is called directly and its optional kept.
std::string TMainForm::Stored(const SettingKey& key, const std::string& section) const {
  return ReadSetting(key, SettingFiles(dir_).Reader(), SettingPlace{section}).value_or("");
}

bool TMainForm::Store(const SettingKey& key, const std::string& value, const std::string& section) const {
  return WriteText(key, SettingFiles(dir_).Writer(), value, SettingPlace{section});
}

QString TMainForm::Ask(int kind, const QString& text) {
  return ShowBmpMessage(ctx_, kind, ctx_.captions.confirmation, text);
}

void TMainForm::Say(const QString& caption, const QString& text) { ShowBmpMessage(ctx_, 1, caption, text); }

void TMainForm::CannotWrite(const std::string& file) {
  Say(ctx_.captions.error, WithWriteFailure(QStringLiteral("Cannot write ") + Q(resolve_case(file)) + u'.'));
}

// ---- Start ----------------------------------------------------------------------------------

bool TMainForm::FormCreate() {
  set_current_directory(dir_);
  // Settings shown in part would be saved over the rest: an account file
  // that cannot be read whole is not edited.
  for (const std::string& file : {Serv(), Acct()}) {
    if (const auto why = profile_unreadable(file)) {
      Say(ctx_.captions.error, QStringLiteral("Cannot read ") + Q(resolve_case(file)) + QStringLiteral(": ") + Q(*why) +
                                   QStringLiteral(". The file is left as it is."));
      return false;
    }
  }
  // Asked before readconfigdetails, because in product mode that call writes a first popserv.dat
  // and the file would no longer look new.
  const bool fresh = !file_exists(Serv());
  FillHosts();
  product_ = file_exists(join_path(dir_, "parcelox.ini"));
  if (!readconfigdetails()) return false;
  // Loading may have left this button enabled, so it is switched off afterwards: nothing has been
  // edited yet.
  save->setEnabled(false);
  EnableAccountFields(false);
  btnnewacct->setEnabled(false);
  btnsavehost->setEnabled(false);
  btndeletehost->setEnabled(false);
  btndelacct->setEnabled(false);
  for (QWidget* w :
       {static_cast<QWidget*>(edhostname), static_cast<QWidget*>(edport), static_cast<QWidget*>(chkhostactive)})
    w->setEnabled(false);
  // Comes after the buttons are switched off, because choosing the host goes through cbhostChange,
  // which enables New Account and Delete Host again. The other way round, a single host would be
  // selected with its buttons dead.
  ChooseOnlyHost();
  if (fresh) PageControl1->setCurrentIndex(2);
  return true;
}

// Spares the user the choice when there is just one host. A host that is already chosen is left
// alone, so the accounts listed for it are not loaded again.
void TMainForm::ChooseOnlyHost() {
  if (cbhost->currentIndex() >= 0 || cbhost->count() != 1) return;
  cbhost->setCurrentIndex(0);
  cbhostChange();
}

// Relies on product_, so FormCreate has to run first. What is hidden here also has its counterpart
// in saving: ConfigFields leaves the download time out unless product_ is set.
void TMainForm::FormShow() {
  chkcobbet->setVisible(!product_);
  btndeletelist->setVisible(product_);
  lbldownloadtime->setVisible(product_);
  eddownloadtime->setVisible(product_);
  if (product_) lblgatewaypath->setText(QStringLiteral("PXL SMTP Path  "));
}

// Fills the Config tab from popserv.dat, or with defaults when there is no such file. loading_
// stays true while fields are set, so that they do not count as edits, and every way out sets it
// back to false. RememberConfig comes last, because it records what the form finally shows.
bool TMainForm::readconfigdetails() {
  loading_ = true;
  const std::string serv = Serv();
  if (file_exists(serv)) {
    chkarchive->setChecked(Stored(ps::kArchiveEnabled) == "1");
    edarchivedir->setText(Q(Stored(ps::kArchiveDirectory)));
    // Only "1" and "0" change the box. Any other value, a missing one included, leaves it in the
    // state it had.
    const auto box = [&](QCheckBox* c, const SettingKey& key) {
      const std::string v = Stored(key);
      if (v == "1") c->setChecked(true);
      if (v == "0") c->setChecked(false);
    };
    box(chkhidden, ps::kHiddenMode);
    box(chkactive, ps::kActive);
    box(chkwildcard, ps::kWildcardPriority);
    edgatewaypath->setText(Q(Stored(ps::kOstranePath)));
    edlogpath->setText(Q(Stored(ps::kLogPath)));
    edthisdomain->setText(Q(Stored(ps::kThisDomain)));
    edmessagepath->setText(Q(Stored(ps::kMessagePath)));
    // The editor's own defaults for empty fields.
    const struct {
      const SettingKey& key;
      const char* fallback;
    } numbers[] = {{ps::kTimeOutMinutes, "3"},
                   {ps::kMaxTries, "3"},
                   {ps::kNoOfMsgToDownload, "25"},
                   {ps::kQuenbyDownloadTimer, "5"}};
    std::int64_t values[4] = {};
    // Blanks around a number are dropped and an empty value takes the fallback, so a file without
    // MaxTries shows 3. Text that is not a whole number stops the loading, and FormCreate then
    // returns false: shown as a default, it would be replaced at the next save.
    for (int i = 0; i < 4; ++i) {
      std::string v = trim(Stored(numbers[i].key));
      if (v.empty()) v = numbers[i].fallback;
      const auto n = pop3::WholeNumber(v);
      if (!n) {
        loading_ = false;
        ShowBmpMessage(ctx_, 1, ctx_.captions.warning, QStringLiteral("Error in PopServ.dat"));
        return false;
      }
      values[i] = *n;
    }
    sptimeout->setValue(static_cast<int>(values[0]));
    spmaxtries->setValue(static_cast<int>(values[1]));
    spmaxdownload->setValue(static_cast<int>(values[2]));
    eddownloadtime->setText(QString::number(values[3]));
    chkdebug->setChecked(Stored(ps::kDebug) == "1");
    // The product has no gateway notifier to start: its box is not shown
    // there, and what is not shown is never switched on.
    const std::string cobbet = Stored(ps::kExecuteCobbet);
    // Outside the product a missing or empty value counts as switched on, so the box is unticked
    // only if the file holds some other value, such as "0".
    chkcobbet->setChecked(!product_ && (cobbet == "1" || cobbet.empty()));
  } else {
    chkcobbet->setChecked(!product_);
    spmaxtries->setValue(3);
    sptimeout->setValue(3);
    spmaxdownload->setValue(25);
    eddownloadtime->setText(QStringLiteral("5"));
    if (product_) {
      // In product mode a missing file is created at once from paths beside the program. No values
      // have been remembered at this point, so saveClick finds nothing to compare with and writes
      // every field. Outside the product nothing is written until the user saves.
      parceloxpath();
      loading_ = false;
      saveClick();
    }
  }
  const bool archive = chkarchive->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(edarchivedir), static_cast<QWidget*>(lblarchivedir),
                     static_cast<QWidget*>(btnarchivedir)})
    w->setEnabled(archive);
  loading_ = false;
  RememberConfig();
  return true;
}

// The one list of what the Config tab saves; RememberConfig and saveClick both walk it, so a field
// added here is remembered, compared and written without further code. Keys are held by address,
// and loaded_config_ is looked up by that address, so each entry must point to the shared key
// object and not to a copy.
std::vector<TMainForm::ConfigField> TMainForm::ConfigFields() const {
  std::vector<ConfigField> fields = {
      {&ps::kArchiveDirectory, edarchivedir}, {&ps::kLogPath, edlogpath},
      {&ps::kMessagePath, edmessagepath},     {&ps::kOstranePath, edgatewaypath},
      {&ps::kThisDomain, edthisdomain},       {&ps::kHiddenMode, chkhidden},
      {&ps::kArchiveEnabled, chkarchive},     {&ps::kActive, chkactive},
      {&ps::kWildcardPriority, chkwildcard},  {&ps::kExecuteCobbet, chkcobbet},
      {&ps::kMaxTries, spmaxtries},           {&ps::kNoOfMsgToDownload, spmaxdownload},
      {&ps::kTimeOutMinutes, sptimeout},
  };
  if (product_) fields.push_back({&ps::kQuenbyDownloadTimer, eddownloadtime});  // shown in product mode only
  fields.push_back({&ps::kDebug, chkdebug});
  return fields;
}

// Gives a field's content as the text that would be stored: "1" or "0" for a check box, the number
// for a spin box. Whatever is neither is cast to QLineEdit unchecked, so another kind of widget in
// ConfigFields needs a branch of its own here and in Show.
std::string TMainForm::Shown(const ConfigField& f) const {
  if (const auto* box = qobject_cast<const QCheckBox*>(f.field)) return box->isChecked() ? "1" : "0";
  if (const auto* spin = qobject_cast<const QSpinBox*>(f.field)) return std::to_string(spin->value());
  const std::string text = S(static_cast<const QLineEdit*>(f.field)->text());
  return f.key == &ps::kThisDomain ? trim(text) : text;
}

void TMainForm::Show(const ConfigField& f, const std::string& stored) {
  if (auto* box = qobject_cast<QCheckBox*>(f.field)) {
    box->setChecked(stored == "1");
  } else if (auto* spin = qobject_cast<QSpinBox*>(f.field)) {
    // A stored value that is no whole number leaves the spin box as it is, rather than setting it
    // to zero.
    if (const auto n = pop3::WholeNumber(trim(stored))) spin->setValue(static_cast<int>(*n));
  } else {
    static_cast<QLineEdit*>(f.field)->setText(Q(stored));
  }
}

// Keeps two values for each field: what the file holds, possibly nothing, and what the form shows.
// They can differ without any edit, as when a missing TimeOutMinutes shows as 3. saveClick needs
// the shown one to see whether the user changed the field, and the stored one to see whether the
// file changed.
void TMainForm::RememberConfig() {
  const SettingReader reader = SettingFiles(dir_).Reader();
  loaded_config_.clear();
  for (const ConfigField& f : ConfigFields()) loaded_config_[f.key] = {ReadSetting(*f.key, reader), Shown(f)};
}

void TMainForm::parceloxpath() {
  edgatewaypath->setText(Q(dir_));
  edthisdomain->setText(Q(StoredIn(SettingFiles(dir_).PathOf(SettingFile::kSmtpIni), keys::smtp_config::kThisDomain)));
  edmessagepath->setText(Q(join_path(dir_, "in")));
  edlogpath->setText(Q(join_path(dir_, "log")));
}

void TMainForm::ConfigChanged() {
  if (!loading_) save->setEnabled(true);
}

void TMainForm::btngatewaypathClick() {
  const QString current = edgatewaypath->text();
  const QString start = !current.isEmpty() && directory_exists(S(current)) ? current : QStringLiteral("/");
  const QString file = product_ ? QStringLiteral("Smtp.ini") : QStringLiteral("ostrane.ini");
  const QString chosen = chooseFile(
      start, file, product_ ? QStringLiteral("smtp.ini (smtp.ini)") : QStringLiteral("ostrane.ini (ostrane.ini)"),
      product_ ? QStringLiteral("Select Smtp.ini") : QStringLiteral("Select ostrane.ini"));
  if (chosen.isEmpty()) return;
  // Only the directory of the chosen file is used. The ini file is then looked for there under its
  // expected name, and if it is missing all fields stay as they were.
  const std::string d = dir_name(toLocalPath(chosen));
  const std::string ini = join_path(d, product_ ? "smtp.ini" : "ostrane.ini");
  if (!file_exists(ini)) return;
  edgatewaypath->setText(Q(d));
  if (product_) {
    edthisdomain->setText(Q(StoredIn(ini, keys::smtp_config::kThisDomain)));
    edmessagepath->setText(Q(join_path(d, "in")));
    edlogpath->setText(Q(join_path(d, "log")));
  } else {
    edthisdomain->setText(Q(StoredIn(ini, keys::ostrane::kThisDomain)));
    const std::string internet = StoredIn(ini, keys::ostrane::kInternet);
    // The message path includes the gateway's own Internet folder if one is set: with Internet=net
    // it is net/spool/in below the chosen directory, without it spool/in.
    edmessagepath->setText(Q(d + "/" + (internet.empty() ? "spool/in" : internet + "/spool/in")));
    edlogpath->setText(Q(join_path(d, "Log")));
  }
}

void TMainForm::btnarchivedirClick() {
  Tfrmdir dlg(ctx_, Tfrmdir::Variant::NoLanguageFile, this);
  const QString current = edarchivedir->text();
  // The dialog opens at the current archive directory if that exists, otherwise at the program's
  // own. The field changes only if the dialog is confirmed.
  const QString start = !current.isEmpty() && directory_exists(S(current)) ? current : Q(dir_);
  dlg.setDrive(start);
  dlg.DirectoryListBox->setDirectory(start);
  dlg.exec();
  if (dlg.ok()) edarchivedir->setText(dlg.DirectoryListBox->directory());
}

// Writes the Config tab field by field and merges it with what others have saved meanwhile. The
// archive directory is checked before anything is written. After a failed write the button stays
// enabled and the remembered values stay as they were, so the same edits can be saved again.
void TMainForm::saveClick() {
  if (chkarchive->isChecked() && !directory_exists(S(edarchivedir->text()))) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, QStringLiteral("Directory not Exists!"));
    PageControl1->setCurrentIndex(2);
    edarchivedir->setFocus();
    return;
  }
  // No console's save (the console writes LogPath too) comes between the
  // re-read and the writes; taken before any writer's lock.
  const SettingsSaveLock lock;
  if (!lock.held()) {
    CannotWrite(Serv());
    return;
  }
  const SettingReader reader = SettingFiles(dir_).Reader();
  bool ok = true;
  const bool was_loading = loading_;
  for (const ConfigField& f : ConfigFields()) {
    // Read again under the lock, not taken from loaded_config_. Say MaxTries was 3 when loaded and
    // another program has since stored 7: if the box still shows 3, the 7 is kept and shown, but
    // if the user has set it to 5, the 5 is written.
    const std::optional<std::string> now = ReadSetting(*f.key, reader);
    const auto was = loaded_config_.find(f.key);
    if (was != loaded_config_.end() && TheirsSince(was->second, Shown(f), now)) {
      // Saved by another since this tab read it, and left here as it was
      // shown: theirs stays, and shows.
      loading_ = true;
      Show(f, *now);
      loading_ = was_loading;
      continue;
    }
    // The &= keeps the loop going after a failure: the remaining fields are still written, and one
    // message at the end covers them all.
    ok &= Store(*f.key, Shown(f));
  }
  if (!ok) {
    CannotWrite(Serv());
    return;
  }
  RememberConfig();
  save->setEnabled(false);
}

// The window does not close while archiving is ticked and its directory is missing. Choosing an
// existing directory or unticking the box lets it close.
void TMainForm::closeEvent(QCloseEvent* event) {
  if (chkarchive->isChecked() && !directory_exists(S(edarchivedir->text()))) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, QStringLiteral("Directory not Exists!"));
    event->ignore();
    return;
  }
  event->accept();
}

// ---- Hosts ----------------------------------------------------------------------------------

void TMainForm::FillHosts() {
  tvhosts->clear();
  const auto sections = profile_sections(Serv());
  for (std::size_t i = 1; i < sections.size(); ++i) {
    const std::string& s = sections[i];
    // Neither the settings nor an account list is a host, whatever the
    // letter case: saved as one, it would change what that section says.
    if (pop3::ReservedHostName(s)) continue;
    // Duplicates are compared with their letter case, so a section that occurs twice is listed
    // once, but two spellings of a name are listed as two hosts.
    if (!tvhosts->findItems(Q(s), Qt::MatchFixedString | Qt::MatchCaseSensitive).isEmpty()) continue;
    tvhosts->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(s)}));
  }
  tvhosts->sortItems(0, Qt::AscendingOrder);
  RefreshHostBox();
}

// Rebuilds the Accounts tab's host box from the tree, which has to be up to date first. The chosen
// host is kept by its text, because its position may have changed.
void TMainForm::RefreshHostBox() {
  const QString current = cbhost->currentText();
  cbhost->clear();
  for (int i = 0; i < tvhosts->topLevelItemCount(); ++i) cbhost->addItem(tvhosts->topLevelItem(i)->text(0));
  // Needed even if nothing was chosen before: a combo box selects the first item added to it by
  // itself. findText gives -1 for a host that is gone, which clears the choice. The account list
  // is not refilled here, since setting the index does not call cbhostChange.
  cbhost->setCurrentIndex(cbhost->findText(current));
}

void TMainForm::btnnewhostClick() {
  for (QWidget* w :
       {static_cast<QWidget*>(edhostname), static_cast<QWidget*>(edport), static_cast<QWidget*>(chkhostactive)})
    w->setEnabled(true);
  chkhostactive->setChecked(true);
  edhostname->clear();
  edport->clear();
  // With no host selected, SaveHostFields adds an entry to the tree instead of changing the
  // current one. The tree's own selection is cleared as well, but that alone does not reset its
  // current item.
  host_selected_ = false;
  selected_host_.clear();
  tvhosts->clearSelection();
  edhostname->setFocus();
}

void TMainForm::tvhostsClick() {
  QTreeWidgetItem* item = tvhosts->currentItem();
  if (item == nullptr) return;
  if (host_changed_ && btnsavehost->isEnabled()) {
    const QString name = item->text(0);
    if (Ask(2, QStringLiteral("Do you want to save changes ?")) == QStringLiteral("Yes")) {
      if (RefusedHostName()) return;
      if (!SaveHostFields()) {
        // Said, and the edit stays in the form, its host still the chosen
        // one, rather than the host clicked.
        CannotWrite(Serv());
        tvhosts->clearSelection();
        if (host_selected_)
          for (auto* i : tvhosts->findItems(Q(selected_host_), Qt::MatchFixedString | Qt::MatchCaseSensitive))
            tvhosts->setCurrentItem(i);
        return;
      }
    }
    item = nullptr;
    for (auto* i : tvhosts->findItems(name, Qt::MatchFixedString | Qt::MatchCaseSensitive)) item = i;
    if (item == nullptr) return;
    tvhosts->setCurrentItem(item);
  }
  host_changed_ = false;
  selected_host_ = S(item->text(0));
  host_selected_ = true;
  for (QWidget* w :
       {static_cast<QWidget*>(edhostname), static_cast<QWidget*>(edport), static_cast<QWidget*>(chkhostactive)})
    w->setEnabled(true);
  edhostname->setText(item->text(0));
  const QString port = Q(Stored(host_keys::kPort, selected_host_));
  // A missing port or one out of range shows as 110, the value the downloader falls back to for
  // the POP3 port: Port=70000 appears as 110.
  edport->setText(IsPort(port) ? port : QStringLiteral("110"));
  chkhostactive->setChecked(Stored(host_keys::kActive, selected_host_) == "1");
  btndeletehost->setEnabled(true);
  btnsavehost->setEnabled(false);
}

// True means that the name was refused and the user has been told, so callers just return. Both
// ways to save a host ask this first. Reserved names have to be stopped here, since saving a host
// called Config would write its Active and Port into the settings section itself.
bool TMainForm::RefusedHostName() {
  const QString name = edhostname->text();
  if (!name.isEmpty() && !pop3::ReservedHostName(S(name))) return false;
  Say(ctx_.captions.error, name.isEmpty() ? QStringLiteral("Please enter a host name!")
                                          : u'"' + name +
                                                QStringLiteral("\" cannot be a host name: popserv.dat keeps its own "
                                                               "settings under that name."));
  edhostname->setFocus();
  return true;
}

bool TMainForm::SaveHostFields() {
  const std::string name = S(edhostname->text());
  if (name.empty()) return false;
  const bool listed = !profile_sections(Serv()).empty();
  // The form changes only once the host is written: a write that fails
  // leaves the edit in the fields, to be saved again.
  if (!Store(host_keys::kActive, chkhostactive->isChecked() ? "1" : "0", name) ||
      !Store(host_keys::kPort, edport->text().isEmpty() ? "110" : S(edport->text()), name))
    return false;
  for (QWidget* w :
       {static_cast<QWidget*>(edhostname), static_cast<QWidget*>(edport), static_cast<QWidget*>(chkhostactive)})
    w->setEnabled(false);
  if (listed) {
    QTreeWidgetItem* selected = host_selected_ ? tvhosts->currentItem() : nullptr;
    if (selected != nullptr) {
      selected->setText(0, Q(name));
    } else if (tvhosts->findItems(Q(name), Qt::MatchFixedString).isEmpty()) {
      tvhosts->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(name)}));
    }
    tvhosts->sortItems(0, Qt::AscendingOrder);
  }
  host_changed_ = false;
  btnsavehost->setEnabled(false);
  RefreshHostBox();
  ChooseOnlyHost();
  return true;
}

void TMainForm::btnsavehostClick() {
  // The check when the port field loses focus does not stop a click on this button, so the port is
  // tested again before it can reach the file.
  if (!edport->text().isEmpty() && !IsPort(edport->text())) {
    edport->selectAll();
    edport->setFocus();
    return;
  }
  if (RefusedHostName()) return;
  if (!SaveHostFields()) CannotWrite(Serv());
}

// The accounts of a host are the keys of its list section: with ID1=1 and ID2=1 under
// [USR:pop.one] this gives ID1 and ID2, in the file's order. Each id is also the name of the
// account's section in popacct.dat.
std::vector<std::string> TMainForm::AccountIds(const std::string& host) const {
  return profile_keys(Serv(), SectionOf(host_keys::kAccounts, {host}));
}

void TMainForm::btndeletehostClick() {
  const std::string host = host_selected_ ? selected_host_ : S(cbhost->currentText());
  if (host.empty()) return;
  if (Ask(3, QStringLiteral("Delete Hostname: ") + Q(host)) != QStringLiteral("Yes")) return;
  // Three steps: the host's section, then each account's section in popacct.dat, then the host's
  // account list. The list goes last because it is the only record of which accounts belong to the
  // host; removed earlier, it would leave their sections behind with nothing pointing to them. A
  // failure ends the work at that step and leaves the host on the form.
  if (!profile_delete_section(Serv(), host)) {
    CannotWrite(Serv());
    return;
  }
  for (const auto& id : AccountIds(host)) {
    if (!profile_delete_section(Acct(), id)) {
      CannotWrite(Acct());
      return;
    }
  }
  if (!profile_delete_section(Serv(), SectionOf(host_keys::kAccounts, {host}))) {
    CannotWrite(Serv());
    return;
  }
  for (auto* item : tvhosts->findItems(Q(host), Qt::MatchFixedString)) delete item;
  host_selected_ = false;
  selected_host_.clear();
  btndeletehost->setEnabled(false);
  RefreshHostBox();
  lstaccounts->clear();
  ChooseOnlyHost();
}

// ---- Accounts -------------------------------------------------------------------------------

void TMainForm::EnableAccountFields(bool on) {
  for (QWidget* w :
       {static_cast<QWidget*>(chkacctactive), static_cast<QWidget*>(edusername), static_cast<QWidget*>(edpassword),
        static_cast<QWidget*>(spsize), static_cast<QWidget*>(spdel), static_cast<QWidget*>(rbaccount),
        static_cast<QWidget*>(rbmultipop), static_cast<QWidget*>(rbwildcard), static_cast<QWidget*>(edaddress),
        static_cast<QWidget*>(cbdomains), static_cast<QWidget*>(edremark)})
    w->setEnabled(on);
  // Save stays off even when the fields are switched on: AccountEdited enables it once the user
  // has changed something and the required details are there.
  Saveacct->setEnabled(false);
}

// The fields send textChanged and valueChanged when they are cleared, so loading_ is held true
// meanwhile; otherwise an empty form would count as edited. account_changed_ is reset here too, so
// anything that depends on it must be read before this call.
void TMainForm::ClearAccountFields() {
  loading_ = true;
  chkacctactive->setChecked(true);
  edusername->clear();
  edpassword->clear();
  spsize->setValue(0);
  spdel->setValue(0);
  for (QRadioButton* r : {rbaccount, rbmultipop, rbwildcard}) {
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
  }
  edaddress->clear();
  edremark->clear();
  loading_ = false;
  account_changed_ = false;
}

// Fills the account list for the host in the box. The list shows user names, which may repeat, so
// each item carries its id as hidden data, and the other methods find the account by that id.
// Clearing the list deletes its items: a caller must not use an item pointer it fetched before
// this call.
void TMainForm::cbhostChange() {
  lstaccounts->clear();
  const std::string host = S(cbhost->currentText());
  for (const auto& id : AccountIds(host)) {
    auto* item = new QListWidgetItem(Q(Stored(pa::kUsr, id)));
    item->setData(Qt::UserRole, Q(id));
    lstaccounts->addItem(item);
  }
  btnnewacct->setEnabled(true);
  btndeletehost->setEnabled(true);
  selected_host_ = host;
  FillDomains();
}

// Text made of blanks counts as missing. The same test enables the Save button and guards
// SaveacctClick, which is also reached from lstaccountsClick without that button.
bool TMainForm::AccountDetailsGiven() const {
  for (const QLineEdit* e : {edusername, edpassword, edaddress})
    if (e->text().trimmed().isEmpty()) return false;
  return true;
}

void TMainForm::AccountEdited() {
  if (loading_) return;
  account_changed_ = true;
  Saveacct->setEnabled(AccountDetailsGiven());
}

void TMainForm::TypeChanged() {
  if (rbaccount->isChecked()) lbladdress->setText(QStringLiteral("Recipient Address (forward to)"));
  if (rbmultipop->isChecked()) lbladdress->setText(QStringLiteral("Multi POP field name"));
  if (rbwildcard->isChecked()) lbladdress->setText(QStringLiteral("Wildcard Domain"));
  FillDomains();
}

// Goes by the gateway path as the form shows it now, saved or not, so the domains offered follow
// an edit of that field the next time they are read.
std::string TMainForm::SmtpIni() const {
  const std::string base = S(edgatewaypath->text());
  return product_ ? join_path(base, "smtp.ini") : join_path(base, "gateways/internet/smtp/smtp.ini");
}

// The keys of the two sections are themselves the domain names. New ones, which saveaddress adds,
// come after the established ones.
std::vector<std::string> TMainForm::LocalDomains() const {
  std::vector<std::string> out = profile_keys(SmtpIni(), keys::smtp_domains::kLocalDomains.section);
  for (auto& d : profile_keys(SmtpIni(), keys::smtp_domains::kNewLocalDomains.section)) out.push_back(std::move(d));
  return out;
}

void TMainForm::FillDomains() {
  cbdomains->clear();
  for (const auto& d : LocalDomains())
    cbdomains->addItem(rbaccount->isChecked() ? edusername->text() + u'@' + Q(d) : Q(d));
  // The first item added becomes current by itself. Clearing it leaves the box without a choice,
  // so that any pick by the user is a fresh one.
  cbdomains->setCurrentIndex(-1);
}

void TMainForm::cbdomainsChange(int index) {
  if (index < 0) return;
  const QString entry = cbdomains->itemText(index);
  edaddress->setText(edaddress->text().isEmpty() ? entry : edaddress->text() + u',' + entry);
}

// Loads one account from popacct.dat into the form. loading_ covers all of it, so the signals the
// fields send are not taken for edits, and at the end the account counts as unchanged with nothing
// to save.
void TMainForm::ShowAccount(const std::string& id) {
  loading_ = true;
  chkacctactive->setChecked(Stored(pa::kActive, id) == "1");
  edusername->setText(Q(Stored(pa::kUsr, id)));
  edpassword->setText(Q(pop3::DecodePassword(Stored(pa::kPassword, id))));
  spsize->setValue(static_cast<int>(pop3::WholeNumber(Stored(pa::kSiz, id)).value_or(0)));
  // A missing or unreadable number shows as 0. The spin box then limits the rest to its range, so
  // a Del of 400 would show as 365.
  spdel->setValue(static_cast<int>(pop3::WholeNumber(Stored(pa::kDel, id)).value_or(0)));
  const std::string mpop = Stored(pa::kMpop, id);
  rbaccount->setChecked(mpop == "0");
  rbmultipop->setChecked(mpop == "1");
  rbwildcard->setChecked(mpop == "2");
  // Forwarding accounts keep their address under one key, and the other types keep a header field
  // or domain under another, but both share this one field. SaveacctClick makes the same split
  // when it writes.
  edaddress->setText(Q(mpop == "0" ? Stored(pa::kAdr, id) : Stored(pa::kMpopField, id)));
  edremark->setText(Q(Stored(pa::kRmk, id)));
  TypeChanged();
  loading_ = false;
  account_changed_ = false;
  Saveacct->setEnabled(false);
}

void TMainForm::lstaccountsClick() {
  QListWidgetItem* item = lstaccounts->currentItem();
  if (item == nullptr) return;
  // The id is copied before anything is saved: a successful save refills the list through
  // cbhostChange, which deletes the clicked item, and item must not be used after that.
  const std::string id = S(item->data(Qt::UserRole).toString());
  if (account_changed_ && (new_account_ || !selected_account_.empty())) {
    // Answering No drops the edits and goes on to the clicked account. Yes goes on only if
    // SaveacctClick succeeds, which has already told the user about any failure.
    if (Ask(2, QStringLiteral("Do you want to save changes ?")) == QStringLiteral("Yes") && !SaveacctClick()) {
      // Said, and the edits stay in the form on their own account rather
      // than give way to the account clicked.
      lstaccounts->setCurrentItem(nullptr);
      // A new account has no entry in the list to go back to, so nothing is selected for it. An
      // existing one is found again by its id.
      for (int i = 0; i < lstaccounts->count() && !new_account_; ++i)
        if (S(lstaccounts->item(i)->data(Qt::UserRole).toString()) == selected_account_) lstaccounts->setCurrentRow(i);
      return;
    }
  }
  new_account_ = false;
  selected_account_ = id;
  EnableAccountFields(true);
  ShowAccount(id);
  btndelacct->setEnabled(true);
  // The current row is set again by id, since a save on the way here has rebuilt the list and lost
  // the selection.
  for (int i = 0; i < lstaccounts->count(); ++i)
    if (S(lstaccounts->item(i)->data(Qt::UserRole).toString()) == id) lstaccounts->setCurrentRow(i);
}

// No id is assigned yet: new_account_ tells SaveacctClick to draw one, so giving up the new
// account uses no number and writes nothing. The fields are enabled before they are cleared, and
// Save stays off until the details are filled in.
void TMainForm::btnnewacctClick() {
  new_account_ = true;
  selected_account_.clear();
  lstaccounts->clearSelection();
  EnableAccountFields(true);
  ClearAccountFields();
  edusername->setFocus();
}

// Checks the form, writes the account into popacct.dat and then lists it in popserv.dat. False
// means that the user has been told and the edits are still in the form, which lstaccountsClick
// relies on to stay on the account. All checks of the form come before the lock and the first
// write.
bool TMainForm::SaveacctClick() {
  if (!new_account_ && selected_account_.empty()) {
    Say(ctx_.captions.warning, QStringLiteral("No Account created. Please click on new account"));
    return false;
  }
  const std::string host = S(cbhost->currentText());
  if (host.empty()) {
    Say(ctx_.captions.warning, QStringLiteral("Please Select a Hostname!"));
    return false;
  }
  if (cbhost->findText(Q(host), Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
    Say(ctx_.captions.error, QStringLiteral("Host name does not exist!"));
    cbhost->setCurrentIndex(-1);
    return false;
  }
  if (!rbaccount->isChecked() && !rbmultipop->isChecked() && !rbwildcard->isChecked()) {
    Say(ctx_.captions.warning, QStringLiteral("No download option selected!"));
    return false;
  }
  if (!AccountDetailsGiven()) {
    Say(ctx_.captions.warning, QStringLiteral("Important detail missing!"));
    return false;
  }
  // Encoded before anything is written, so a password with a character that cannot be stored, a
  // NUL for example, ends the save with both files untouched.
  const auto stored = pop3::EncodePassword(S(edpassword->text()), random_);
  if (!stored) {
    Say(ctx_.captions.error, QStringLiteral("The password holds a character that cannot be stored."));
    return false;
  }
  const std::string serv = Serv(), acct = Acct();
  // No console's save comes between the account number's re-read and the
  // writes, nor between the host lists' re-read and their rewrite below.
  const SettingsSaveLock lock;
  if (!lock.held()) {
    CannotWrite(serv);
    return false;
  }
  // The password goes only into a file others cannot read.
  if (path_exists(acct) && !make_private(acct)) {
    Say(ctx_.captions.error, QStringLiteral("Cannot write the account files."));
    return false;
  }
  // A new account is written whole before its number is published: its
  // section first, then LastIndex and its entry in the host's "USR:"
  // section in one rewrite of popserv.dat. A save that fails costs
  // nothing: a publication that cannot be made takes the section back.
  std::string id = selected_account_;
  const bool fresh = new_account_ || id.empty();
  std::string next;
  if (fresh) {
    // A number read from a file that cannot be read whole would hand out
    // an id that is taken.
    if (profile_unreadable(serv)) {
      CannotWrite(serv);
      return false;
    }
    // With LastIndex=7 the new account is ID8, and a LastIndex that is missing or no number counts
    // as 0 and gives ID1. The number is read under the lock, so two programs that use it cannot
    // draw the same one. It is only reserved once the publication below has stored it.
    const auto last = pop3::WholeNumber(Stored(ps::kLastIndex));
    next = std::to_string((last ? *last : 0) + 1);
    id = "ID" + next;
  }
  const std::string user = S(edusername->text());
  std::string address = S(edaddress->text());
  const std::string thisdomain = trim(Stored(ps::kThisDomain));
  std::vector<SettingFiles::Value> values = {
      {&pa::kUsr, user, {id}},
      {&pa::kPassword, *stored, {id}},
      {&pa::kRmk, S(edremark->text()), {id}},
      {&pa::kDel, std::to_string(spdel->value()), {id}},
      {&pa::kSiz, std::to_string(spsize->value()), {id}},
      {&pa::kInternetAcctName, user + "@" + host, {id}},
      {&pa::kActive, chkacctactive->isChecked() ? "1" : "0", {id}},
  };
  if (rbaccount->isChecked()) {
    if (address.find('@') == std::string::npos && !thisdomain.empty()) address += "@" + thisdomain;
    values.push_back({&pa::kMpop, "0", {id}});
    values.push_back({&pa::kAdr, address, {id}});
  } else {
    values.push_back({&pa::kMpop, rbmultipop->isChecked() ? "1" : "2", {id}});
    values.push_back({&pa::kMpopField, address, {id}});
  }
  // What the new account's section held before (normally nothing), to be
  // put back when the account cannot be published.
  bool hadSection = false;
  std::vector<std::string> before;
  if (fresh) {
    // The entries alone cannot show whether the section existed, because an empty section and a
    // missing one both give an empty list. hadSection decides later between writing the old
    // section back and deleting the new one. Section names are compared without regard to letter
    // case.
    for (const std::string& section : profile_sections(acct)) hadSection = hadSection || iequals(section, id);
    before = profile_section_entries(acct, id);
  }
  if (!SettingFiles(dir_).PutAll(values)) {
    CannotWrite(acct);
    return false;
  }
  std::vector<IniValue> publish{{SectionOf(host_keys::kAccounts, {host}), id, "1"}};
  // For a new ID8 the rewrite carries LastIndex=8 and ID8=1 together, so the number is never used
  // up without its account being listed, nor the reverse. An existing account only has its entry
  // written again, and LastIndex stays as it is.
  if (fresh) publish.insert(publish.begin(), {SectionOf(ps::kLastIndex), NameOf(ps::kLastIndex), next});
  if (!NotedWrite(profile_write_strings(serv, publish), serv)) {
    // The message is put together before the take-back writes to a file again, so it speaks of the
    // write that failed first.
    const QString failed = WithWriteFailure(QStringLiteral("Cannot write ") + Q(resolve_case(serv)) + u'.');
    // For an existing account nothing is taken back and this is true at once. For a new one it
    // tells whether popacct.dat could be restored, and if not, the message names the section that
    // was left there.
    const bool takenBack =
        !fresh ||
        NotedWrite(hadSection ? profile_write_section(acct, id, before) : profile_delete_section(acct, id), acct);
    if (takenBack) {
      Say(ctx_.captions.error, failed);
    } else {
      Say(ctx_.captions.error,
          WithWriteFailure(failed + QStringLiteral("\n\nThe account written into ") + Q(resolve_case(acct)) +
                           QStringLiteral(" as [") + Q(id) + QStringLiteral("] cannot be taken back.")));
    }
    return false;
  }
  // Reads the address from the form, so it has to run before ClearAccountFields. The account is
  // already published by now: a failure in here is reported but does not undo the save.
  saveaddress();
  // True if this save was started by a click on another account in the list, whose item is then
  // already current. The focus must then not move to the New button. It is worked out here because
  // the calls below reset account_changed_ and new_account_ and rebuild the list.
  const bool reselect = account_changed_ && !new_account_ && lstaccounts->currentItem() != nullptr &&
                        S(lstaccounts->currentItem()->data(Qt::UserRole).toString()) != id;
  ClearAccountFields();
  EnableAccountFields(false);
  new_account_ = false;
  selected_account_.clear();
  cbhostChange();
  if (!reselect) btnnewacct->setFocus();
  if (chkwildcard->isChecked()) callrearrange();
  return true;
}

void TMainForm::saveaddress() {
  const std::string ini = SmtpIni();
  // If the directory of smtp.ini does not exist, there is no mail server there to tell about new
  // domains, and the account is saved without this step.
  if (!directory_exists(dir_name(ini))) return;
  const std::vector<std::string> known = LocalDomains();
  for (const auto& item : SplitCommaText(S(edaddress->text()))) {
    const std::size_t at = item.find('@');
    const std::string domain = at == std::string::npos ? item : item.substr(at + 1);
    if (domain.empty() || std::find(known.begin(), known.end(), domain) != known.end()) continue;
    if (!profile_write_string(ini, keys::smtp_domains::kNewLocalDomains.section, domain, "#")) {
      CannotWrite(ini);
      return;
    }
  }
}

// Puts the wildcard accounts first in every host's list, which sets the order the downloader takes
// them in, since ReadAccounts follows the file. Both groups keep their own order: with ID2 and ID4
// as wildcards, ID1, ID2, ID3, ID4 becomes ID2, ID4, ID1, ID3. It runs while SaveacctClick still
// holds the save lock.
void TMainForm::callrearrange() {
  const std::string serv = Serv(), acct = Acct();
  for (const auto& section : profile_sections(serv)) {
    if (to_upper_ascii(section).find(host_keys::kAccounts.section) == std::string::npos) continue;
    std::vector<std::string> wild, other;
    for (const auto& line : profile_section_entries(serv, section)) {
      // Takes the id from the line, so "ID3=1" gives ID3, while the whole line is kept for the
      // rewrite and no value is lost.
      const std::string id = trim(line.substr(0, line.find('=')));
      (trim(Stored(pa::kMpop, id)) == "2" ? wild : other).push_back(line);
    }
    wild.insert(wild.end(), other.begin(), other.end());
    if (!profile_write_section(serv, section, wild)) {
      CannotWrite(serv);
      return;
    }
  }
}

void TMainForm::btndelacctClick() {
  QListWidgetItem* item = lstaccounts->currentItem();
  if (item == nullptr) return;
  // Id and user name are copied now because cbhostChange below deletes the item, and the user name
  // is still needed afterwards for the log's path.
  const std::string id = S(item->data(Qt::UserRole).toString());
  const std::string user = S(item->text());
  if (Ask(3, QStringLiteral("Delete POP account: ") + Q(user)) != QStringLiteral("Yes")) return;
  // The account's section goes first and its entry in the host's list second. If the first step
  // fails, nothing has changed; if the second fails, the entry is still listed and the account can
  // be chosen again.
  if (!profile_delete_section(Acct(), id)) {
    CannotWrite(Acct());
    return;
  }
  if (!profile_delete_key(Serv(), SectionOf(host_keys::kAccounts, {S(cbhost->currentText())}), id)) {
    CannotWrite(Serv());
    return;
  }
  cbhostChange();
  // Its log where the downloader writes it.
  const std::string log_dir = pop3::LogDirectory(dir_, trim(Stored(ps::kLogPath)));
  const std::string log = pop3::AccountLogPath(log_dir, user, S(cbhost->currentText()));
  if (file_exists(log)) delete_file(log);
  ClearAccountFields();
  EnableAccountFields(false);
  selected_account_.clear();
  btndelacct->setEnabled(false);
}

void TMainForm::btndeletelistClick() {
  Tdeletemail dlg(ctx_, this);
  dlg.exec();
}

void TMainForm::btnrejectsubjectClick() {
  Tdelsubject dlg(ctx_, this);
  dlg.exec();
}

}  // namespace px::ketterby
