// Tfrmdlist: the Advanced Options dialog over the SMTP server's settings.
#include "console/gateway/advanced/advanced_options_dialog.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QVBoxLayout>

#include "console/gateway/advanced/mail_parking_dialog.h"
#include "console/gateway/advanced/routing_by_user_dialog.h"
#include "console/gateway/advanced/sender_domain_check_dialog.h"
#include "console/gateway/advanced/user_seal.h"
#include "console/shell/form_texts.h"
#include "desktop/common/input_rule.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/msgbox_seam.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "platform/files.h"
#include "platform/msg_bus.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "utility/gateway/numbered_keys.h"
#include "utility/gateway/validators.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace k = keys;
using advopt::MailList;
using advopt::spin;

namespace {

// Tabs down the left edge with their captions written across: eleven
// captions side by side would not fit a screen's width.
class CaptionsAcrossStyle : public QProxyStyle {
 public:
  // Exchanges width and height of a tab. For a vertical tab bar Qt asks with the tall, narrow size
  // of a turned caption, say 24 by 150; exchanged it becomes 150 by 24, which is what the level
  // caption drawn below needs.
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_TabBarTab) s.transpose();
    return s;
  }
  // Draws the caption from a copy of the option whose shape claims a tab bar along the top, so the
  // base style does not turn the text. The copy is needed because the option passed in is const.
  // Other elements go to the base style unchanged.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_TabBarTabLabel) {
      if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
        QStyleOptionTab across(*tab);
        across.shape = QTabBar::RoundedNorth;
        QProxyStyle::drawControl(element, &across, painter, widget);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// The ten feature switches: never shown, all set by the load.
constexpr const char* kFeatureSwitches[] = {"cbesd",   "cbefmf",    "cbefmt", "cbermf",  "cbermt",
                                            "cbednam", "cbednamip", "cbeam",  "cbeamip", "cbednamti"};

// A list group made below `parent` and laid out in `grid` from `row` on. Its
// edit takes the keys of `set`, Enter with text running Add; the entries
// are sorted ignoring case, as list boxes sort, unless `order` says
// otherwise.
void makeGroup(ListEdit& g, QWidget* parent, QGridLayout* grid, int row, int col, ListEditDesign design,
               const char* set, ListEdit::Order order = ListEdit::Order::kIgnoringCase) {
  g.order = order;
  // The group itself leaves Enter alone because the key filter made below calls Add for it; two
  // handlers would answer the same key press.
  g.enter = ListEdit::Enter::kNothing;
  g.build(design, parent);
  g.layBelow(grid, row, col);
  // The callback holds the group by reference, so a group passed here must stay at its address
  // while its edit can take keys. The callers pass members of the dialog.
  new advopt::KeyFilter(g.edit, set, [&g] { g.Add(); });
}

// The group's Add takes the trimmed entry that `check` answers; "" refuses
// it (`check` said why).
void checkWith(ListEdit& g, std::function<QString(const QString& typed)> check) {
  // The steps run in this order: the typed text is trimmed and then given to the check. An empty
  // answer is turned into nullopt, so a refused entry ends the Add before it reaches the list, and
  // a check has no way to accept an empty entry.
  g.steps = {ListEdit::Trimmed(),
             ListEdit::Check([check = std::move(check)](const QString& typed) -> std::optional<QString> {
               QString entry = check(typed);
               if (entry.isEmpty()) return std::nullopt;
               return entry;
             })};
}

QStringList toQ(const std::vector<std::string>& v) {
  QStringList out;
  for (const auto& s : v) out << QString::fromStdString(s);
  return out;
}

std::vector<std::string> toStd(const QStringList& l) {
  std::vector<std::string> out;
  for (const QString& s : l) out.push_back(s.toStdString());
  return out;
}

// A whole number made of digits only that fits an int.
std::optional<long long> WholeNumber(const QString& text) {
  // The length limit keeps the conversion from overflowing: ten digits give at most 9,999,999,999,
  // which fits a long long. Callers compare the result with their own limit before they use it. An
  // empty text, a sign or an eleventh digit gives no number.
  if (text.isEmpty() || text.size() > 10) return std::nullopt;
  for (QChar c : text)
    if (!c.isDigit()) return std::nullopt;
  return text.toLongLong();
}

QString ServerText(const SettingKey& key, RegistryReadFault& fault) {
  return QString::fromStdString(gateway::ReadServerText(key, fault));
}

// The registry editor: in the Windows directory, else in the system
// directory, else found by name.
QString RegistryEditor() {
  for (const QString& dir : {GetWindowsDirPath(), GetSystemDirPath()}) {
    const std::string path = resolve_case(toLocalPath(dir + QStringLiteral("/regedit")));
    if (file_exists(path)) return fromLocalPath(path);
  }
  return QStringLiteral("regedit");
}

}  // namespace

void ShowAdvancedOptions(const DesktopContext& ctx, QWidget* owner, const RelayListQuery* relay) {
  // The constructor has already loaded the settings when exec runs, so the dialog opens filled. It
  // lives on the stack and is gone when this returns; the result of exec is dropped because saving
  // happens inside the dialog.
  Tfrmdlist dlg(ctx, relay, owner);
  dlg.exec();
}

// Builds the tabs, loads the settings into them and takes a snapshot of what was loaded. From then
// on an edit marks its group in changed_, and savedetails writes the marked groups: it reads a
// group's stored values again, merges what another console saved since the snapshot, writes the
// result and takes a new snapshot. The snapshots hold both the stored value and the value as the
// widgets showed it, since the two can differ.
Tfrmdlist::Tfrmdlist(const DesktopContext& ctx, const RelayListQuery* relay, QWidget* owner)
    : QDialog(owner), ctx_(ctx), relay_(relay) {
  setObjectName(QStringLiteral("Tfrmdlist"));
  setWindowTitle(QStringLiteral("Advanced Options"));
  // A fixed frame with a caption and no close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
  auto* top = new QVBoxLayout(this);
  PageControl1 = MakeNamed<QTabWidget>(this, "PageControl1");
  PageControl1->setTabPosition(QTabWidget::West);
  // setStyle does not take ownership of the style. Making it a child of the tab widget frees it
  // together with the tabs.
  auto* across = new CaptionsAcrossStyle;
  across->setParent(PageControl1);
  PageControl1->tabBar()->setStyle(across);
  PageControl1->setUsesScrollButtons(false);
  PageControl1->setElideMode(Qt::ElideNone);
  top->addWidget(PageControl1);
  auto* buttons = new QHBoxLayout;
  btnmainsave = MakeNamed<QPushButton>(this, "btnmainsave", QStringLiteral("Save"));
  btnexit = MakeNamed<QPushButton>(this, "btnexit", QStringLiteral("Exit"));
  btnmainsave->setEnabled(false);
  buttons->addStretch();
  buttons->addWidget(btnmainsave);
  buttons->addWidget(btnexit);
  top->addLayout(buttons);
  // The ten feature switches are never shown; the load sets them all.
  for (const char* name : kFeatureSwitches) MakeNamed<QCheckBox>(this, name)->setVisible(false);
  // Controls of the form that are never shown either; the language file
  // still names them.
  for (const char* name : {"btnadd", "btninadd", "btnedit", "btninedit", "btnclose", "btninclose"})
    MakeNamed<QPushButton>(this, name)->setVisible(false);
  for (const char* name : {"GBIncoming", "GBOutgoing"}) MakeNamed<QGroupBox>(this, name)->setVisible(false);
  for (const char* name : {"LBLproxyuser", "LBLproxypass"}) MakeNamed<QLabel>(this, name)->setVisible(false);

  // The builders create the widgets and connect their signals but read no settings. Their order is
  // the order of the tabs, except that buildMailLists adds two. They have to run before the code
  // below that searches for buttons and places the texts.
  buildSubstitute();
  buildAuthentication();
  buildMailLists();
  buildInternet();
  buildRestriction();
  buildSmtpSettings();
  buildCluster();
  buildSmtpControls();
  buildSpamControl();
  buildAcknowledgement();

  connect(btnmainsave, &QPushButton::clicked, this, &Tfrmdlist::btnmainsaveClick);
  connect(btnexit, &QPushButton::clicked, this, &Tfrmdlist::btnexitClick);

  // Enter presses no button: in a list edit it adds, elsewhere it does
  // nothing (no default button would save every tab behind Exit's back).
  for (QPushButton* b : findChildren<QPushButton*>()) {
    // QDialog makes its push buttons auto-default, which lets Enter press one of them. The loop
    // runs after the builders so that the buttons on the tabs are reached too.
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  // The order matters from here on. The texts are placed once the controls exist, and loaded_
  // turns true after Readdetails, because filling edits and spin boxes sends the same change
  // signals as typing and would mark untouched groups as changed.
  LoadDListTexts(this, ctx_);
  configureMessage_ = register_window_message("TBNESMTP_CONFIGURE");
  Readdetails();
  loaded_ = true;
}

Tfrmdlist::~Tfrmdlist() = default;

// The const_cast is there because the form's texts are looked up through a non-const widget, while
// this method is also of use to const callers.
QString Tfrmdlist::text(const char* key) const {
  return FormTexts::of(const_cast<Tfrmdlist*>(this))->message(QString::fromLatin1(key));
}

void Tfrmdlist::warn(const QString& message) { ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message); }

QString Tfrmdlist::iniPath(const char* name) const {
  // The directory and the name are joined with nothing between them, so appDir has to end with its
  // separator. resolve_case then matches the letter case found on the disk.
  return QString::fromStdString(resolve_case(toLocalPath(ctx_.appDir) + name));
}

bool Tfrmdlist::anyChanged() const {
  for (bool c : changed_)
    if (c) return true;
  return false;
}

// The one place that marks a group as changed. savedetails writes the marked groups and leaves the
// others alone, so a handler that edits a setting without calling this would have its edit
// dropped. Save is enabled in the same step to keep the button and the flags together.
void Tfrmdlist::setChanged(Group g) {
  changed_[g] = true;
  btnmainsave->setEnabled(true);
}

// ---- Tabs ------------------------------------------------------------------

void Tfrmdlist::buildSubstitute() {
  // An entry of this tab is one string, "domain,replacement". The list sorts itself, and
  // savedetails numbers the keys in list order, so the stored numbers follow the sorting and not
  // the order of entry.
  auto* tab = MakeNamed<QWidget>(PageControl1, "tabsub");
  PageControl1->addTab(tab, QStringLiteral("Substitute Domains"));
  auto* g = new QGridLayout(tab);
  lstdomainlist = MakeNamed<QListWidget>(tab, "lstdomainlist");
  lstdomainlist->setSortingEnabled(true);
  lstdomainlist->setSelectionMode(QAbstractItemView::ExtendedSelection);
  eddomain = MakeNamed<QLineEdit>(tab, "eddomain");
  edforward = MakeNamed<QLineEdit>(tab, "edforward");
  btnsave = MakeNamed<QPushButton>(tab, "btnsave", QStringLiteral("Add"));
  btndelete = MakeNamed<QPushButton>(tab, "btndelete", QStringLiteral("Delete"));
  btncancel = MakeNamed<QPushButton>(tab, "btncancel", QStringLiteral("Remove All"));
  g->addWidget(MakeNamed<QLabel>(tab, "lblavai", QStringLiteral("Available Domain List")), 0, 0, 1, 3);
  g->addWidget(lstdomainlist, 1, 0, 1, 3);
  g->addWidget(MakeNamed<QLabel>(tab, "lbldomainname", QStringLiteral("Domain name")), 2, 0);
  g->addWidget(eddomain, 2, 1, 1, 2);
  g->addWidget(MakeNamed<QLabel>(tab, "lblreplace", QStringLiteral("Replace To")), 3, 0);
  g->addWidget(edforward, 3, 1, 1, 2);
  g->addWidget(btnsave, 4, 0);
  g->addWidget(btndelete, 4, 1);
  g->addWidget(btncancel, 4, 2);
  for (QPushButton* b : {btnsave, btndelete, btncancel}) b->setEnabled(false);
  new advopt::KeyFilter(eddomain, advopt::kNameSet);
  new advopt::KeyFilter(edforward, advopt::kNameSet);
  auto addRule = [this] { btnsave->setEnabled(!eddomain->text().isEmpty() && !edforward->text().isEmpty()); };
  connect(eddomain, &QLineEdit::textChanged, this, addRule);
  connect(edforward, &QLineEdit::textChanged, this, addRule);
  connect(lstdomainlist, &QListWidget::itemClicked, this, [this] {
    btndelete->setEnabled(true);
    btnsave->setEnabled(false);
  });
  connect(btnsave, &QPushButton::clicked, this, [this] {
    // addRule tests the raw text, so a field with a single blank enables Add. Trimming here finds
    // it empty and puts the cursor back instead of adding half a pair.
    const QString domain = eddomain->text().trimmed(), replacement = edforward->text().trimmed();
    if (domain.isEmpty() || replacement.isEmpty()) {
      eddomain->setFocus();
      return;
    }
    // The part before the first comma is what counts: with "a.test,b.test" in the list, typing
    // "A.TEST" is a duplicate whatever its replacement is.
    bool listed = false;
    for (int i = 0; i < lstdomainlist->count(); ++i)
      listed = listed || lstdomainlist->item(i)->text().section(u',', 0, 0).compare(domain, Qt::CaseInsensitive) == 0;
    if (listed) {
      warn(text("Msgalreadyexists"));
    } else if ((domain + u',' + replacement).toUtf8().size() > k::general::kReplaceDomain.max) {
      // Longer than the engine reads of a ReplaceDomain key.
      warn(text("MSGinvalidentry"));
      // Leaves the typed text in place so that it can be shortened. A duplicate does not return
      // here and has its fields cleared below. The length is counted in UTF-8 bytes, the comma
      // included.
      return;
    } else {
      AddListBoxItem(lstdomainlist, domain + u',' + replacement);
      btncancel->setEnabled(true);
      setChanged(kSubstitute);
    }
    eddomain->clear();
    edforward->clear();
    btnsave->setEnabled(false);
    lstdomainlist->setFocus();
    // AddListBoxItem or a refusal may leave an earlier selection standing, so Delete follows what
    // is selected now.
    btndelete->setEnabled(!lstdomainlist->selectedItems().isEmpty());
  });
  connect(btndelete, &QPushButton::clicked, this, [this] {
    setChanged(kSubstitute);
    if (!lstdomainlist->selectedItems().isEmpty()) {
      DeleteSelectedListItems(lstdomainlist, btndelete);
      btncancel->setEnabled(lstdomainlist->count() > 0);
      eddomain->clear();
      edforward->clear();
    }
    lstdomainlist->setFocus();
  });
  connect(btncancel, &QPushButton::clicked, this, [this] {
    lstdomainlist->clear();
    btndelete->setEnabled(false);
    btncancel->setEnabled(false);
    setChanged(kSubstitute);
  });
}

void Tfrmdlist::buildAuthentication() {
  // The account list is a view of users_: the handlers change the vector and call refreshUsers,
  // and the save writes the vector. The force authentication controls share the tab and its group,
  // but savedetails writes them in a later step than the accounts.
  auto* tab = MakeNamed<QWidget>(PageControl1, "tabincome");
  PageControl1->addTab(tab, QStringLiteral("Authentication"));
  auto* g = new QGridLayout(tab);
  cbauthan = MakeNamed<QCheckBox>(tab, "cbauthan", QStringLiteral("Allow Client for  Authentication"));
  cbproxyaut = MakeNamed<QCheckBox>(tab, "cbproxyaut", QStringLiteral("Enable Proxy Authentication"));
  g->addWidget(cbauthan, 0, 0, 1, 3);
  g->addWidget(cbproxyaut, 1, 0, 1, 3);
  clbuserlist = MakeNamed<QListWidget>(tab, "clbuserlist");
  eduser = MakeNamed<QLineEdit>(tab, "eduser");
  edpass = MakeNamed<QLineEdit>(tab, "edpass");
  // The password is never shown: each character echoes as "*".
  edpass->setEchoMode(QLineEdit::Password);
  edpass->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  cbaccauthen = MakeNamed<QCheckBox>(tab, "cbaccauthen", QStringLiteral("Use this Account as a Authentication"));
  btninsave = MakeNamed<QPushButton>(tab, "btninsave", QStringLiteral("Add"));
  btnindelete = MakeNamed<QPushButton>(tab, "btnindelete", QStringLiteral("Delete"));
  btnincancel = MakeNamed<QPushButton>(tab, "btnincancel", QStringLiteral("Remove All"));
  btnimport = MakeNamed<QPushButton>(tab, "btnimport", QStringLiteral("Import"));
  g->addWidget(MakeNamed<QLabel>(tab, "lbluserlist", QStringLiteral("Available User List")), 2, 0, 1, 3);
  g->addWidget(clbuserlist, 3, 0, 1, 3);
  g->addWidget(MakeNamed<QLabel>(tab, "lbluser", QStringLiteral("User Name")), 4, 0);
  g->addWidget(eduser, 4, 1, 1, 2);
  g->addWidget(MakeNamed<QLabel>(tab, "lblpass", QStringLiteral("Password")), 5, 0);
  g->addWidget(edpass, 5, 1, 1, 2);
  g->addWidget(cbaccauthen, 6, 0, 1, 3);
  g->addWidget(btninsave, 7, 0);
  g->addWidget(btnindelete, 7, 1);
  g->addWidget(btnincancel, 7, 2);
  g->addWidget(btnimport, 8, 0);
  for (QPushButton* b : {btninsave, btnindelete, btnincancel}) b->setEnabled(false);

  CBforceauth = MakeNamed<QCheckBox>(tab, "CBforceauth", QStringLiteral("Enable Force Authentication"));
  g->addWidget(CBforceauth, 0, 3, 1, 3);
  makeGroup(forceAuth, tab, g, 1, 3,
            {.label = "LBLforceauth",
             .labelCaption = "Authentication IP",
             .edit = "EDforceauth",
             .list = "LSTforceauth",
             .add = "BTNforceadd",
             .del = "BTNforcedel",
             .removeAll = "BTNforcedelall",
             .delCaption = "Del",
             .removeAllCaption = "Del All"},
            advopt::kIpSet, ListEdit::Order::kAsAdded);
  // isfound is also how SameEntry compares two entries when a save merges this list, so Add and
  // the merge agree on what a duplicate is.
  checkWith(forceAuth, [this](const QString& t) -> QString {
    if (forceAuth.contains(t) || gateway::isfound(t.toStdString(), toStd(forceAuth.items()))) {
      warn(text("Msgalreadyexists"));
      return {};
    }
    return t;
  });
  forceAuth.changed = [this] { setChanged(kAuthentication); };

  new advopt::KeyFilter(eduser, advopt::kNameSet);
  new advopt::KeyFilter(edpass, advopt::kNameSet);
  // Add needs both fields, so an account with an empty password cannot be entered here. The click
  // handler tests the trimmed texts again, since blanks alone pass this rule.
  auto addRule = [this] { btninsave->setEnabled(!eduser->text().isEmpty() && !edpass->text().isEmpty()); };
  connect(eduser, &QLineEdit::textChanged, this, addRule);
  connect(edpass, &QLineEdit::textChanged, this, addRule);
  // clicked is sent for the user's action and not for setChecked, so the check boxes need no
  // loaded_ test: neither the load nor a merge during a save marks the group through them.
  connect(cbauthan, &QCheckBox::clicked, this, [this] {
    applyAuthRule();
    setChanged(kAuthentication);
  });
  connect(cbproxyaut, &QCheckBox::clicked, this, [this] { setChanged(kAuthentication); });
  connect(CBforceauth, &QCheckBox::clicked, this, [this] {
    applyForceRule();
    setChanged(kAuthentication);
  });
  connect(clbuserlist, &QListWidget::itemClicked, this,
          [this] { btnindelete->setEnabled(!clbuserlist->selectedItems().isEmpty()); });
  connect(btninsave, &QPushButton::clicked, this, [this] {
    const QString name = eduser->text().trimmed(), pass = edpass->text().trimmed();
    if (name.isEmpty() || pass.isEmpty()) {
      eduser->setFocus();
      return;
    }
    // The name becomes a registry subkey, and registry key names ignore letter case: "Bob" and
    // "bob" would end up in one key. Hence the comparison without case.
    bool listed = false;
    for (const auto& u : users_)
      listed = listed || QString::fromStdString(u.name).compare(name, Qt::CaseInsensitive) == 0;
    if (listed) {
      warn(text("Msgalreadyexists"));
    } else if (!gateway::StorableSubkeyName(name.toStdString())) {
      // The name is a registry key's: at most 255 characters.
      warn(text("MSGinvalidentry"));
      eduser->setFocus();
      return;
    } else {
      // The third member is the tick of "Use this Account", which refreshUsers shows behind the
      // name as ",1" or ",0".
      users_.push_back({name.toStdString(), pass.toStdString(), cbaccauthen->isChecked()});
      refreshUsers();
      btnincancel->setEnabled(true);
      setChanged(kAuthentication);
    }
    cbaccauthen->setChecked(false);
    eduser->clear();
    edpass->clear();
    btninsave->setEnabled(false);
    clbuserlist->setFocus();
    btnindelete->setEnabled(!clbuserlist->selectedItems().isEmpty());
  });
  connect(btnindelete, &QPushButton::clicked, this, [this] {
    setChanged(kAuthentication);
    btnindelete->setEnabled(false);
    // The row can serve as an index into users_ because refreshUsers adds one line per user in
    // vector order and this list is not sorted. Turning sorting on would make Delete remove the
    // wrong account.
    const int row = clbuserlist->currentRow();
    if (row >= 0 && !clbuserlist->selectedItems().isEmpty()) {
      users_.erase(users_.begin() + row);
      refreshUsers();
      btnincancel->setEnabled(!users_.empty());
      eduser->clear();
      edpass->clear();
    }
    clbuserlist->setFocus();
  });
  connect(btnincancel, &QPushButton::clicked, this, [this] {
    users_.clear();
    refreshUsers();
    btnindelete->setEnabled(false);
    btnincancel->setEnabled(false);
    setChanged(kAuthentication);
    enablebtns();
  });
  connect(btnimport, &QPushButton::clicked, this, &Tfrmdlist::btnimportClick);
}

void Tfrmdlist::buildMailLists() {
  // The host carries what a list needs from the dialog: message texts, the warning box and a
  // change callback. The callback is left empty here and filled in a copy per tab, so that an edit
  // marks the group of its own tab.
  const MailList::Host host{[this](const char* key) { return text(key); }, [this](const QString& m) { warn(m); }, {}};
  auto box = [](QWidget* tab, QVBoxLayout* v, const char* name) {
    auto* b = MakeNamed<QGroupBox>(tab, name);
    v->addWidget(b);
    return b;
  };
  // This tab and the next hold two lists each, one that forwards copies and one that routes. The
  // two lists of a tab are saved together as one group.
  auto* from = MakeNamed<QWidget>(PageControl1, "TABmailfromuser");
  PageControl1->addTab(from, QStringLiteral("Mails From User"));
  auto* fv = new QVBoxLayout(from);
  MailList::Host fromHost = host;
  fromHost.changed = [this] { setChanged(kMailsFrom); };
  forwardFrom = new MailList(box(from, fv, "GBforwardfrom"),
                             {"lblmfud1", "edmailfrom1", "lbmailfrom1", "btnmf1add", "btnmf1del", "btnmf1delall",
                              "lblsct1", "edsend1", "lbsend1", "btnsct1add", "btnsct1del", "btnsct1delall"},
                             QStringLiteral("Mail From Users/Domain"), QStringLiteral("Send Copy To "), fromHost);
  routeFrom = new MailList(box(from, fv, "GBroutefrom"),
                           {"lblmfud2", "edmailfrom2", "lbmailfrom2", "btnmf2add", "btnmf2del", "btnmf2delall",
                            "lblrt1", "edroute1", "lbroute1", "btnrt1add", "btnrt1del", "btnrt1delall"},
                           QStringLiteral("Mails From Users/Domain"), QStringLiteral("Route To"), fromHost);
  auto* to = MakeNamed<QWidget>(PageControl1, "TABmailtouser");
  PageControl1->addTab(to, QStringLiteral("Mails To User"));
  auto* tv = new QVBoxLayout(to);
  MailList::Host toHost = host;
  toHost.changed = [this] { setChanged(kMailsTo); };
  forwardTo = new MailList(box(to, tv, "GBforwardto"),
                           {"lblmtud1", "edmailto1", "lbmailto1", "btnmt1add", "btnmt1del", "btnmt1delall", "lblsct2",
                            "edsend2", "lbsend2", "btnsct2add", "btnsct2del", "btnsct2delall"},
                           QStringLiteral("Mail To Users/Domain"), QStringLiteral("Send Copy To"), toHost);
  routeTo = new MailList(box(to, tv, "GBrouteto"),
                         {"lblmtud2", "edmailto2", "lbmailto2", "btnmt2add", "btnmt2del", "btnmt2delall", "lblrt2",
                          "edroute2", "lbroute2", "btnrt2add", "btnrt2del", "btnrt2delall"},
                         QStringLiteral("Mail To Users/Domain"), QStringLiteral("Route To"), toHost);
  // The partners are set after both lists of a pair exist, as each needs the pointer of the other.
  // A list is paired within its own tab: senders with senders, recipients with recipients.
  forwardFrom->setPartner(routeFrom);
  routeFrom->setPartner(forwardFrom);
  forwardTo->setPartner(routeTo);
  routeTo->setPartner(forwardTo);
}

void Tfrmdlist::buildInternet() {
  auto* tab = MakeNamed<QWidget>(PageControl1, "TABinternet");
  PageControl1->addTab(tab, QStringLiteral("Internet"));
  auto* g = new QGridLayout(tab);
  auto* size = MakeNamed<QGroupBox>(tab, "gbmmsize");
  size->setTitle(QStringLiteral("Maximum Message Size "));
  auto* sg = new QGridLayout(size);
  cbenablemailsize = MakeNamed<QCheckBox>(size, "cbenablemailsize", QStringLiteral("Enable Mail Size"));
  cbloctoint = MakeNamed<QCheckBox>(size, "cbloctoint", QStringLiteral("Local to Internet"));
  cbinttoloc = MakeNamed<QCheckBox>(size, "cbinttoloc", QStringLiteral("Internet to Local"));
  cbloctoloc = MakeNamed<QCheckBox>(size, "cbloctoloc", QStringLiteral("Local to Local"));
  sploctoint = spin(size, "sploctoint", 0);
  spinttoloc = spin(size, "spinttoloc", 0);
  sploctoloc = spin(size, "sploctoloc", 0);
  sg->addWidget(cbenablemailsize, 0, 0, 1, 3);
  // row runs on past the loop: the three size rows take 1 to 3 and the parking button lands on row
  // 4.
  int row = 1;
  for (auto [box, sp, kb] : {std::tuple{cbloctoint, sploctoint, "kb1"}, std::tuple{cbinttoloc, spinttoloc, "kb2"},
                             std::tuple{cbloctoloc, sploctoloc, "kb3"}}) {
    sg->addWidget(box, row, 0);
    sg->addWidget(sp, row, 1);
    sg->addWidget(MakeNamed<QLabel>(size, kb, QStringLiteral("Kb")), row, 2);
    ++row;
    // A tick changes which fields of the row can be used, so the rule is applied before the group
    // is marked. The values of a switched off row stay in their boxes and are still saved.
    connect(box, &QCheckBox::clicked, this, [this] {
      applySizeRule();
      setChanged(kInternet);
    });
    // valueChanged also fires when the program calls setValue. loaded_ keeps the load from marking
    // the group; a merge during a save sets values as well, but then the group is marked already.
    connect(sp, &QSpinBox::valueChanged, this, [this] {
      if (loaded_) setChanged(kInternet);
    });
  }
  connect(cbenablemailsize, &QCheckBox::clicked, this, [this] {
    applySizeRule();
    setChanged(kInternet);
  });
  BTNmailpark = MakeNamed<QPushButton>(size, "BTNmailpark", QStringLiteral("Mail Parking"));
  sg->addWidget(BTNmailpark, row, 0);
  connect(BTNmailpark, &QPushButton::clicked, this, &Tfrmdlist::BTNmailparkClick);
  g->addWidget(size, 0, 0, 1, 6);

  makeGroup(inter, tab, g, 1, 0,
            {.label = "lblinter",
             .labelCaption = "Do not allow the following users to send mails to Internet",
             .edit = "edinter",
             .list = "lbinter",
             .add = "btninteradd",
             .del = "btninterdel",
             .removeAll = "btninterall",
             .removeAllCaption = "Del All"},
            advopt::kAddressSet);
  makeGroup(donotreceive, tab, g, 1, 3,
            {.label = "lbldonnotrecieve",
             .labelCaption = "Do not allow the following users to receive mails from internet",
             .edit = "eddonotreceive",
             .list = "lstdonotreceive",
             .add = "btndonotreceiveadd",
             .del = "btndonotreceivedel",
             .removeAll = "btndonotreceivedelall",
             .removeAllCaption = "Del All"},
            advopt::kAddressSet);
  // Both lists share one check. The lambda keeps the pointer l by value, since the loop variable
  // is gone by the time Add is clicked, and the pointer leads to a member of the dialog.
  for (ListEdit* l : {&inter, &donotreceive}) {
    checkWith(*l, [this, l](const QString& t) -> QString {
      if (gateway::isfound(t.toStdString(), toStd(l->items()))) {
        warn(text("Msgalreadyexists"));
        return {};
      }
      if (!t.contains(u'@')) {
        const QString entry = t + u'@' + primaryDomain_;
        if (l->contains(entry)) {
          warn(text("Msgalreadyexists"));
          return {};
        }
        return entry;
      }
      return t;
    });
    l->changed = [this] { setChanged(kInternet); };
  }
}

void Tfrmdlist::buildRestriction() {
  auto* tab = MakeNamed<QWidget>(PageControl1, "TABrestriction");
  PageControl1->addTab(tab, QStringLiteral("Restriction"));
  auto* g = new QGridLayout(tab);
  makeGroup(dnamails, tab, g, 0, 0,
            {.label = "lbldonnotaccept",
             .labelCaption = "Do not accept mails from the following IP/Host/Users",
             .edit = "eddnamail",
             .list = "lbdnamails",
             .add = "Btndnamailadd",
             .del = "Btndnamaildel",
             .removeAll = "Btndnamailall"},
            advopt::kAddressSet);
  makeGroup(amails, tab, g, 0, 3,
            {.label = "lblaccept",
             .labelCaption = "Accept  Mails *ONLY* from Following  IP/Host/Users",
             .edit = "edamail",
             .list = "lbamails",
             .add = "Btnamailadd",
             .del = "Btnamaildel",
             .removeAll = "Btnamailall"},
            advopt::kAddressSet);
  // Gives the entry in the form in which it is stored. An IP number stays as typed; other text is
  // passed through getaddress1 and written back to the edit, so the user sees what is going to be
  // added even if a check then refuses it.
  auto normalise = [](ListEdit& l) {
    QString t = l.edit->text().trimmed();
    if (!gateway::checkipnumber(t.toStdString())) {
      l.edit->setText(QString::fromStdString(gateway::getaddress1(l.edit->text().toStdString())));
      t = l.edit->text().trimmed();
    }
    return t;
  };
  // The argument is not used: normalise reads and may rewrite the edit, and its answer is what
  // counts. The relay list is asked first, then the accept list, then this list itself, and the
  // first hit names the list that holds the entry.
  checkWith(dnamails, [this, normalise](const QString&) -> QString {
    const QString t = normalise(dnamails);
    // relay_ is null when the dialog was opened without a relay list; the check then goes on with
    // the lists of this tab.
    if (relay_ != nullptr && relay_->relayListHolds(t)) {
      warn(text("Msgalreadyinanother") + QStringLiteral(" \"") + relay_->relayListCaption() + u'"');
      return {};
    }
    if (amails.contains(t)) {
      warn(text("Msgalreadyinanother") + QStringLiteral(" \"") + amails.label->text() + u'"');
      return {};
    }
    if (gateway::isfound(t.toStdString(), toStd(dnamails.items()))) {
      warn(text("Msgalreadyexists"));
      return {};
    }
    return t;
  });
  // The counterpart of the check above for the accept list. It looks in the reject list and in its
  // own, and does not ask the relay list: an address that may relay can also be one whose mails
  // are accepted.
  checkWith(amails, [this, normalise](const QString&) -> QString {
    const QString t = normalise(amails);
    if (dnamails.contains(t)) {
      warn(text("Msgalreadyinanother") + QStringLiteral(" \"") + dnamails.label->text() + u'"');
      return {};
    }
    if (gateway::isfound(t.toStdString(), toStd(amails.items()))) {
      warn(text("Msgalreadyexists"));
      return {};
    }
    return t;
  });
  for (ListEdit* l : {&dnamails, &amails}) {
    // Add stays off for an empty edit and for a lone dot.
    l->addRule = [](const QString& t) { return !t.isEmpty() && t != QStringLiteral("."); };
    l->changed = [this] { setChanged(kRestriction); };
  }
}

void Tfrmdlist::buildSmtpSettings() {
  auto* tab = MakeNamed<QWidget>(PageControl1, "Tabsmtpsetting");
  PageControl1->addTab(tab, QStringLiteral("SMTP Settings"));
  auto* g = new QGridLayout(tab);
  edsmtport = MakeNamed<QLineEdit>(tab, "edsmtport");
  semaxin = spin(tab, "semaxin", 0, 1024);
  semaxout = spin(tab, "semaxout", 0, 1024);
  cbsendehlo = MakeNamed<QCheckBox>(tab, "cbsendehlo", QStringLiteral("Send EHLO"));
  g->addWidget(MakeNamed<QLabel>(tab, "lblsmtplisenport", QStringLiteral("SMTP Server to Listen on Port :")), 0, 0);
  g->addWidget(edsmtport, 0, 1);
  g->addWidget(MakeNamed<QLabel>(tab, "lblmaxinthreads", QStringLiteral("Maximum Incoming Threads")), 1, 0);
  g->addWidget(semaxin, 1, 1);
  g->addWidget(MakeNamed<QLabel>(tab, "lblmaxoutthreads", QStringLiteral("Maximum Outgoing Threads")), 2, 0);
  g->addWidget(semaxout, 2, 1);
  g->addWidget(cbsendehlo, 3, 0);
  // Runs on typing, pasting and setText alike. The second half of the test catches digits too long
  // for WholeNumber: "70000" is caught by its value, "123456789012" by its length. Other text is
  // left for setmyport to judge.
  connect(edsmtport, &QLineEdit::textChanged, this, [this](const QString& t) {
    // A number above 65535 becomes 25 while it is typed.
    if (const auto n = WholeNumber(t);
        (n && *n > 65535) ||
        (!n && t.size() > 10 && t.toStdString().find_first_not_of("0123456789") == std::string::npos)) {
      // setText sends textChanged again with "25", and that inner call does the marking. Returning
      // afterwards keeps the outer call from handling the text it has just replaced.
      edsmtport->setText(QStringLiteral("25"));
      return;
    }
    if (loaded_) setChanged(kSmtpSettings);
  });
  // The lower limit is checked when the field is left and not while typing, since an empty field
  // is a normal step on the way to a new number.
  connect(edsmtport, &QLineEdit::editingFinished, this, &Tfrmdlist::setmyport);
  for (QSpinBox* s : {semaxin, semaxout})
    connect(s, &QSpinBox::valueChanged, this, [this] {
      if (loaded_) setChanged(kSmtpSettings);
    });
  connect(cbsendehlo, &QCheckBox::clicked, this, [this] { setChanged(kSmtpSettings); });

  // The retry schedule and the warning levels keep their order.
  makeGroup(retry, tab, g, 4, 0,
            {.label = "lblretrydelay",
             .labelCaption = "Retry Delays In Minutes",
             .edit = "edretrydelay",
             .list = "lstretrydelay",
             .add = "btnsmtpadd",
             .del = "btnsmtpdelete",
             .removeAll = "btnsmtpremoveall",
             .removeAllCaption = "Del All"},
            advopt::kDigitSet, ListEdit::Order::kAsAdded);
  makeGroup(warning, tab, g, 4, 3,
            {.label = "lblwarningwhen",
             .labelCaption = "Warning When Entering Level",
             .edit = "edwarningwhen",
             .list = "lstwarningwhen",
             .add = "btnwhenadd",
             .del = "btnwhendel",
             .removeAll = "btnwhenremoveall",
             .removeAllCaption = "Del All"},
            advopt::kDigitSet, ListEdit::Order::kAsAdded);
  checkWith(retry, [this](const QString& t) -> QString {
    const auto n = WholeNumber(t);
    // A refused delay is replaced in the edit by the largest one allowed and not added; the user
    // has to press Add again to take it. So "20000" shows 10100 first and is listed as 10100 on
    // the second click.
    if (!n || *n > 10100) {
      retry.edit->setText(QStringLiteral("10100"));
      return {};
    }
    return t;
  });
  retry.afterDeleteClick = [this] {
    // Whether or not a delay was deleted: a warning level beyond the retry
    // levels left goes (one at most).
    const int levels = retry.list->count();
    for (int i = 0; i < warning.list->count(); ++i) {
      const auto n = WholeNumber(warning.list->item(i)->text());
      if (!n || *n > levels) {
        delete warning.list->takeItem(i);
        break;
      }
    }
    warning.refreshRemoveAll();
  };
  // Without delays there are no levels to warn at, so the warnings go too.
  retry.afterRemoveAll = [this] {
    warning.list->clear();
    warning.refreshRemoveAll();
  };
  // A warning level has to exist in the retry list: with three delays a level of 4 is refused, and
  // the message names the 3. With no delays yet, a level of 1 is refused as well, so delays are
  // entered first.
  checkWith(warning, [this](const QString& t) -> QString {
    const auto n = WholeNumber(t);
    if (!n || *n > retry.list->count()) {
      QString m = text("MSGOnlylevelsareallowed");
      m.replace(QStringLiteral("%s"), QString::number(retry.list->count()));
      warn(m);
      return {};
    }
    if (warning.contains(t, Qt::CaseSensitive)) {
      warn(text("Msgalreadyexists"));
      return {};
    }
    return t;
  });
  for (ListEdit* l : {&retry, &warning}) l->changed = [this] { setChanged(kSmtpSettings); };

  RBallowconnection =
      MakeNamed<QRadioButton>(tab, "RBallowconnection", QStringLiteral("Allow Connections coming in on any interface"));
  RBbintoip = MakeNamed<QRadioButton>(tab, "RBbintoip", QStringLiteral("Bind To IP"));
  COBbindtoip = MakeNamed<QComboBox>(tab, "COBbindtoip");
  COBbindtoip->setEditable(true);
  g->addWidget(RBallowconnection, 8, 0, 1, 3);
  g->addWidget(RBbintoip, 9, 0);
  g->addWidget(COBbindtoip, 9, 1, 1, 2);
  // The combo box keeps its text while it is disabled. bindIPText looks at the radio button first,
  // so that text has no effect on the save.
  connect(RBallowconnection, &QRadioButton::clicked, this, [this] {
    COBbindtoip->setEnabled(false);
    setChanged(kSmtpSettings);
  });
  connect(RBbintoip, &QRadioButton::clicked, this, [this] {
    COBbindtoip->setEnabled(true);
    if (COBbindtoip->currentText().isEmpty() && COBbindtoip->count() > 0)
      COBbindtoip->setEditText(COBbindtoip->itemText(0));
    setChanged(kSmtpSettings);
  });
  connect(COBbindtoip, &QComboBox::currentTextChanged, this, [this] {
    if (loaded_) setChanged(kSmtpSettings);
  });
}

void Tfrmdlist::buildCluster() {
  auto* tab = MakeNamed<QWidget>(PageControl1, "tscluster");
  PageControl1->addTab(tab, QStringLiteral("Cluster Settings"));
  auto* g = new QGridLayout(tab);
  cbcluster = MakeNamed<QCheckBox>(tab, "cbcluster", QStringLiteral("Clustering Enabled"));
  g->addWidget(cbcluster, 0, 0, 1, 4);
  // Builds one half of the tab in columns col and col + 1 and hands its widgets back through the
  // last four pointers. Column 0 is the input side and 2 the output side. The directory field is
  // read-only, as its text comes from pickShare.
  auto side = [&](int col, const char* title, const char* ipLbl, const char* shLbl, const char* dirLbl, const char* ip,
                  const char* share, const char* dir, const char* button, QLineEdit** eIp, QLineEdit** eShare,
                  QLineEdit** eDir, QPushButton** b) {
    g->addWidget(MakeNamed<QLabel>(tab, title,
                                   col == 0 ? QStringLiteral("Cluster Input :") : QStringLiteral("Cluster Output :")),
                 1, col, 1, 2);
    g->addWidget(MakeNamed<QLabel>(tab, ipLbl, QStringLiteral("IP No. of Cluster PC")), 2, col);
    g->addWidget(*eIp = MakeNamed<QLineEdit>(tab, ip), 2, col + 1);
    g->addWidget(MakeNamed<QLabel>(tab, shLbl, QStringLiteral("Share Name")), 3, col);
    g->addWidget(*eShare = MakeNamed<QLineEdit>(tab, share), 3, col + 1);
    g->addWidget(MakeNamed<QLabel>(tab, dirLbl, QStringLiteral("Directory Name")), 4, col);
    g->addWidget(*eDir = MakeNamed<QLineEdit>(tab, dir), 4, col + 1);
    (*eDir)->setReadOnly(true);
    g->addWidget(*b = MakeNamed<QPushButton>(tab, button, QStringLiteral(". . .")), 5, col + 1);
  };
  side(0, "LBLclusterinput", "lblclterinipno", "lblclterinshare", "lblclterindir", "edclterinipno", "edclterinshare",
       "edclterindir", "btndir1", &edclterinipno, &edclterinshare, &edclterindir, &btndir1);
  side(2, "LBLclusteroutput", "lblclteroutipno", "lblclteroutshare", "lblclteroutdir", "edclteroutipno",
       "edclteroutshare", "edclteroutdir", "btndir2", &edclteroutipno, &edclteroutshare, &edclteroutdir, &btndir2);
  lstcluster = MakeNamed<QListWidget>(tab, "lstcluster");
  lstcluster->setSortingEnabled(true);
  lstcluster->setSelectionMode(QAbstractItemView::ExtendedSelection);
  btnclsteradd = MakeNamed<QPushButton>(tab, "btnclsteradd", QStringLiteral("Add"));
  btnclsterdel = MakeNamed<QPushButton>(tab, "btnclsterdel", QStringLiteral("Delete"));
  btnclsterremoveall = MakeNamed<QPushButton>(tab, "btnclsterremoveall", QStringLiteral("Remove All"));
  g->addWidget(MakeNamed<QLabel>(tab, "LBLpair", QStringLiteral("Cluster Pair")), 6, 0);
  g->addWidget(lstcluster, 7, 0, 1, 4);
  g->addWidget(btnclsteradd, 8, 0);
  g->addWidget(btnclsterdel, 8, 1);
  g->addWidget(btnclsterremoveall, 8, 2);
  for (QPushButton* b : {btnclsteradd, btnclsterdel, btnclsterremoveall, btndir1, btndir2}) b->setEnabled(false);

  connect(cbcluster, &QCheckBox::clicked, this, [this] {
    setChanged(kCluster);
    applyClusterRule();
  });
  // Typing on the input side is copied to the output side, since both directories often sit on one
  // machine. The copy goes one way: an output field can be changed afterwards, but the next change
  // of the input field overwrites it.
  connect(edclterinipno, &QLineEdit::textChanged, this, [this](const QString& t) {
    edclteroutipno->setText(t);
    clusterEditsChanged();
  });
  connect(edclterinshare, &QLineEdit::textChanged, this, [this](const QString& t) {
    edclteroutshare->setText(t);
    clusterEditsChanged();
  });
  for (QLineEdit* e : {edclterindir, edclteroutipno, edclteroutshare, edclteroutdir})
    connect(e, &QLineEdit::textChanged, this, [this] { clusterEditsChanged(); });
  for (QLineEdit* e : {edclterinshare, edclteroutshare})
    connect(e, &QLineEdit::editingFinished, this, [this, e] {
      // Catches names such as "C$", the administrative share of a drive. A longer name with a
      // dollar sign passes.
      if (e->text().size() == 2 && e->text().contains(u'$')) {
        warn(text("MSGDefaultsharednotallowed"));
        e->setFocus();
      }
    });
  connect(btndir1, &QPushButton::clicked, this, [this] { pickShare(true); });
  connect(btndir2, &QPushButton::clicked, this, [this] { pickShare(false); });
  connect(lstcluster, &QListWidget::itemClicked, this, [this] { btnclsterdel->setEnabled(true); });
  connect(btnclsteradd, &QPushButton::clicked, this, [this] {
    // The input address has to be an IP number. The rest of the input side needs no test here, as
    // Add is enabled only with its address, share and directory filled in.
    if (!gateway::checkipnumber(edclterinipno->text().trimmed().toStdString())) {
      warn(text("MSGInvalidipadd"));
      edclterinipno->setFocus();
      return;
    }
    QString pair = edclterindir->text();
    // The output side is optional. An entry is the input directory alone or, with the three output
    // fields filled, "input,output"; an output side filled in part is left out of the entry
    // without a message.
    if (!edclteroutipno->text().isEmpty() && !edclteroutshare->text().isEmpty() && !edclteroutdir->text().isEmpty()) {
      if (!gateway::checkipnumber(edclteroutipno->text().trimmed().toStdString())) {
        warn(text("MSGInvalidipadd"));
        edclteroutipno->setFocus();
        return;
      }
      pair += u',' + edclteroutdir->text();
    }
    // Entries are compared whole, so the same input directory may appear again with another output
    // directory.
    for (int i = 0; i < lstcluster->count(); ++i) {
      if (lstcluster->item(i)->text().compare(pair, Qt::CaseInsensitive) == 0) {
        warn(text("Msgalreadyexists"));
        return;
      }
    }
    // A directory name the main ini cannot hold (a line break in it), or a
    // pair longer than the engine reads of its key.
    if (!InputRule(nullptr, InputRule::Kind::kText).takes(pair) ||
        pair.toUtf8().size() > k::general::kClusterInputOutputDirectory.max) {
      warn(text("MSGinvalidentry"));
      return;
    }
    AddListBoxItem(lstcluster, pair);
    btnclsterremoveall->setEnabled(true);
    setChanged(kCluster);
  });
  connect(btnclsterdel, &QPushButton::clicked, this, [this] {
    // Leaves before marking the group, so a click with nothing selected does not count as a
    // change.
    if (lstcluster->selectedItems().isEmpty()) return;
    setChanged(kCluster);
    DeleteSelectedListItems(lstcluster, btnclsterdel);
    btnclsterremoveall->setEnabled(lstcluster->count() > 0);
  });
  connect(btnclsterremoveall, &QPushButton::clicked, this, [this] {
    setChanged(kCluster);
    lstcluster->clear();
    btnclsterdel->setEnabled(false);
    btnclsterremoveall->setEnabled(false);
  });
}

void Tfrmdlist::buildSmtpControls() {
  auto* tab = MakeNamed<QWidget>(PageControl1, "tabsmtpcontrol");
  PageControl1->addTab(tab, QStringLiteral("SMTP Controls"));
  auto* g = new QGridLayout(tab);
  // The values of this tab live in the registry. Their order in the snapshot controls_ is fixed by
  // kControlSwitches and kControlSpins, so a new box has to be added there and in the two methods
  // that list the widgets.
  CBsendmailline = MakeNamed<QCheckBox>(tab, "CBsendmailline", QStringLiteral("Send Mail Line By Line "));
  CBsmtptrafic = MakeNamed<QCheckBox>(tab, "CBsmtptrafic", QStringLiteral("Control SMTP Trafic"));
  CBsmtptrafic->setVisible(false);
  SEprogress = spin(tab, "SEprogress", 1);
  EDextrachar = MakeNamed<QLineEdit>(tab, "EDextrachar");
  // At most 256 characters, typed or pasted: a longer paste is refused,
  // not cut.
  SetTextRule(EDextrachar)->setMaximumLength(256);
  SErcptlimit = spin(tab, "SErcptlimit", 0);
  SEtarpitcount = spin(tab, "SEtarpitcount", 5);
  SEtarpitdelay = spin(tab, "SEtarpitdelay", 5);
  SEnoofconnection = spin(tab, "SEnoofconnection", 1);
  g->addWidget(CBsendmailline, 0, 0, 1, 3);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLshowprogress", QStringLiteral("Show Progress After Byte")), 1, 0);
  g->addWidget(SEprogress, 1, 1);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLBytes", QStringLiteral("Bytes")), 1, 2);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLExtrachar", QStringLiteral("Extra Char in eMailID")), 2, 0);
  g->addWidget(EDextrachar, 2, 1, 1, 2);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLrcptlimit", QStringLiteral("RCPT Limit")), 3, 0);
  g->addWidget(SErcptlimit, 3, 1);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLunlimited", QStringLiteral("( 0 = Unlimited)")), 3, 2);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLtarpitcount", QStringLiteral("Tarpit Count")), 4, 0);
  g->addWidget(SEtarpitcount, 4, 1);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLtarbitdelay", QStringLiteral("Tarpit Delay")), 5, 0);
  g->addWidget(SEtarpitdelay, 5, 1);
  g->addWidget(MakeNamed<QLabel>(tab, "Lblsecond", QStringLiteral("Seconds")), 5, 2);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLnofoconnection", QStringLiteral("No. of Connections Per IP")), 6, 0);
  g->addWidget(SEnoofconnection, 6, 1);
  g->setRowStretch(7, 1);
  for (QCheckBox* b : {CBsendmailline, CBsmtptrafic})
    connect(b, &QCheckBox::clicked, this, [this] { setChanged(kSmtpControls); });
  for (QSpinBox* s : {SEprogress, SErcptlimit, SEtarpitcount, SEtarpitdelay, SEnoofconnection})
    connect(s, &QSpinBox::valueChanged, this, [this] {
      // Runs before the loaded_ test and for whichever of the five boxes changed, so the tarpit
      // fields follow the RCPT limit during the load as well.
      applyRcptRule();
      if (loaded_) setChanged(kSmtpControls);
    });
  connect(EDextrachar, &QLineEdit::textChanged, this, [this] {
    if (loaded_) setChanged(kSmtpControls);
  });
}

void Tfrmdlist::buildSpamControl() {
  auto* tab = MakeNamed<QWidget>(PageControl1, "TabSpamcontrol");
  PageControl1->addTab(tab, QStringLiteral("Spam Control"));
  auto* g = new QGridLayout(tab);
  CBOsenderdomain = MakeNamed<QCheckBox>(tab, "CBOsenderdomain",
                                         QStringLiteral("Check if Sender Domain is valid before accepting email"));
  btnnew = MakeNamed<QPushButton>(tab, "btnnew", QStringLiteral("..."));
  CBrbl = MakeNamed<QCheckBox>(tab, "CBrbl", QStringLiteral("Realtime Blockhole List (RBL)"));
  EDrbl = MakeNamed<QLineEdit>(tab, "EDrbl");
  CBdul = MakeNamed<QCheckBox>(tab, "CBdul", QStringLiteral("Dial_Up Users List (DUL)"));
  EDdul = MakeNamed<QLineEdit>(tab, "EDdul");
  g->addWidget(CBOsenderdomain, 0, 0, 1, 2);
  g->addWidget(btnnew, 0, 2);
  g->addWidget(CBrbl, 1, 0, 1, 3);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLrbl", QStringLiteral("Suffix to add to the IP address for queries")), 2, 0);
  g->addWidget(EDrbl, 2, 1, 1, 2);
  g->addWidget(CBdul, 3, 0, 1, 3);
  g->addWidget(MakeNamed<QLabel>(tab, "LBLdul", QStringLiteral("Suffix to add to the IP address for queries")), 4, 0);
  g->addWidget(EDdul, 4, 1, 1, 2);
  g->setRowStretch(5, 1);
  // Ticking the box opens the small dialog at once, while the button next to it opens the same
  // dialog again later. Clearing the box just switches the button off.
  connect(CBOsenderdomain, &QCheckBox::clicked, this, [this](bool on) {
    setChanged(kSpamControl);
    btnnew->setEnabled(on);
    if (on && loaded_) btnnewClick();
  });
  connect(btnnew, &QPushButton::clicked, this, &Tfrmdlist::btnnewClick);
  for (auto [box, label, edit] : {std::tuple{CBrbl, "LBLrbl", EDrbl}, std::tuple{CBdul, "LBLdul", EDdul}}) {
    connect(box, &QCheckBox::clicked, this, [this, label, edit](bool on) {
      // The label is found by its object name when the box is clicked, so the name given to
      // MakeNamed above has to stay the same. applyBlocklistRule does the same work for values set
      // by the program.
      findChild<QLabel*>(QString::fromLatin1(label))->setEnabled(on);
      edit->setEnabled(on);
      setChanged(kSpamControl);
    });
    connect(edit, &QLineEdit::textChanged, this, [this] {
      if (loaded_) setChanged(kSpamControl);
    });
  }
}

void Tfrmdlist::buildAcknowledgement() {
  auto* tab = MakeNamed<QWidget>(PageControl1, "TABacknow");
  PageControl1->addTab(tab, QStringLiteral("Acknowledgement && Routing by Users"));
  auto* v = new QVBoxLayout(tab);
  auto* gb = MakeNamed<QGroupBox>(tab, "GBack");
  gb->setTitle(QStringLiteral("Acknowledgement"));
  auto* g = new QGridLayout(gb);
  CBsendack = MakeNamed<QCheckBox>(gb, "CBsendack", QStringLiteral("Send Acknowledgment"));
  CBackfornon = MakeNamed<QCheckBox>(gb, "CBackfornon", QStringLiteral("Acknowledgment for Non Local User"));
  g->addWidget(CBsendack, 0, 0, 1, 3);
  g->addWidget(CBackfornon, 1, 0, 1, 3);
  makeGroup(ack, gb, g, 2, 0,
            {.label = "LBLAckuser",
             .labelCaption = "Do not send Acknowledgment for the following users",
             .edit = "EDack",
             .list = "LSTack",
             .add = "BTNackadd",
             .del = "BTNackdel",
             .removeAll = "BTNackremove"},
            advopt::kAddressSet);
  // As on the Restriction tab, the check works on the edit and not on its argument. The cleaned
  // address is written back first, so the comparison and the stored entry use the same text.
  checkWith(ack, [this](const QString&) -> QString {
    ack.edit->setText(QString::fromStdString(gateway::getaddress(ack.edit->text().toStdString())));
    const QString t = ack.edit->text().trimmed();
    if (gateway::isfound(t.toStdString(), toStd(ack.items()))) {
      showStandardMessage(this, QMessageBox::Critical, windowTitle(), QStringLiteral("Already exists"));
      return {};
    }
    return t;
  });
  ack.changed = [this] { setChanged(kAckRouting); };
  v->addWidget(gb);
  // The tick governs the second check box and the whole list below it. What they hold stays and is
  // saved even while they are disabled.
  connect(CBsendack, &QCheckBox::clicked, this, [this](bool on) {
    CBackfornon->setEnabled(on);
    ack.setGroupEnabled(on);
    setChanged(kAckRouting);
  });
  connect(CBackfornon, &QCheckBox::clicked, this, [this] { setChanged(kAckRouting); });

  auto* rb = MakeNamed<QGroupBox>(tab, "GBRoutingbyUser");
  rb->setTitle(QStringLiteral("Routing by User"));
  auto* rv = new QVBoxLayout(rb);
  CHKrouting = MakeNamed<QCheckBox>(rb, "CHKrouting", QStringLiteral("Enable Routing by User"));
  LSVrouting = MakeNamed<QTreeWidget>(rb, "LSVrouting");
  LSVrouting->setRootIsDecorated(false);
  LSVrouting->setSelectionBehavior(QAbstractItemView::SelectRows);
  LSVrouting->setHeaderLabels({QStringLiteral("Emailid"), QStringLiteral("Ip"), QStringLiteral("Port")});
  LSVrouting->setColumnWidth(0, 150);
  LSVrouting->setColumnWidth(1, 100);
  LSVrouting->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu belongs to the tree widget and is made once; the handler below just shows it.
  auto* menu = new QMenu(LSVrouting);
  menu->setObjectName(QStringLiteral("PopupMenu1"));
  auto* popadd = menu->addAction(QStringLiteral("Add"));
  popadd->setObjectName(QStringLiteral("popadd"));
  auto* popdel = menu->addAction(QStringLiteral("Delete"));
  popdel->setObjectName(QStringLiteral("popdel"));
  auto* popremove = menu->addAction(QStringLiteral("Remove All"));
  popremove->setObjectName(QStringLiteral("popremove"));
  // The position arrives in the coordinates of the viewport, which begins below the header, so it
  // is the viewport that maps it to the screen.
  connect(LSVrouting, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& at) { menu->popup(LSVrouting->viewport()->mapToGlobal(at)); });
  connect(popadd, &QAction::triggered, this, &Tfrmdlist::popaddClick);
  connect(popdel, &QAction::triggered, this, [this] {
    if (auto* item = LSVrouting->currentItem()) {
      // Deleting a QTreeWidgetItem takes it out of its tree, so no separate removal is needed.
      delete item;
      setChanged(kAckRouting);
    }
  });
  connect(popremove, &QAction::triggered, this, [this] {
    LSVrouting->clear();
    setChanged(kAckRouting);
  });
  connect(CHKrouting, &QCheckBox::clicked, this, [this](bool on) {
    LSVrouting->setEnabled(on);
    setChanged(kAckRouting);
  });
  rv->addWidget(CHKrouting);
  rv->addWidget(LSVrouting);
  v->addWidget(rb);
}

// ---- Rules -------------------------------------------------------------------

void Tfrmdlist::applyAuthRule() {
  cbproxyaut->setEnabled(cbauthan->isChecked());
  if (!cbauthan->isChecked()) cbproxyaut->setChecked(false);
}

void Tfrmdlist::applyForceRule() { forceAuth.setGroupEnabled(CBforceauth->isChecked()); }

// Two conditions decide a row: the main switch enables its check box, and the size and its label
// need both ticks. With the main switch on and only the first row ticked, the other rows offer
// their check box and keep their sizes grey.
void Tfrmdlist::applySizeRule() {
  const bool on = cbenablemailsize->isChecked();
  const std::tuple<QCheckBox*, QSpinBox*, const char*> rows[] = {
      {cbloctoint, sploctoint, "kb1"}, {cbinttoloc, spinttoloc, "kb2"}, {cbloctoloc, sploctoloc, "kb3"}};
  for (auto [box, sp, kb] : rows) {
    box->setEnabled(on);
    sp->setEnabled(on && box->isChecked());
    findChild<QLabel*>(QString::fromLatin1(kb))->setEnabled(on && box->isChecked());
  }
}

void Tfrmdlist::applyRcptRule() {
  // Tests the text and not the value: a field emptied while typing is not "0", so the tarpit
  // fields are disabled until a zero stands there. They matter without a limit: 0 means unlimited
  // recipients.
  const bool unlimited = SErcptlimit->text() == QStringLiteral("0");
  for (const char* name : {"LBLtarpitcount", "LBLtarbitdelay", "Lblsecond"})
    findChild<QLabel*>(QString::fromLatin1(name))->setEnabled(unlimited);
  SEtarpitcount->setEnabled(unlimited);
  SEtarpitdelay->setEnabled(unlimited);
}

void Tfrmdlist::applyClusterRule() {
  const bool on = cbcluster->isChecked();
  for (const char* name : {"LBLclusterinput", "LBLclusteroutput", "lblclterinipno", "lblclterinshare",
                           "lblclteroutipno", "lblclteroutshare"})
    findChild<QLabel*>(QString::fromLatin1(name))->setEnabled(on);
  for (QLineEdit* e : {edclterinipno, edclterinshare, edclteroutipno, edclteroutshare}) e->setEnabled(on);
  lstcluster->setEnabled(on);
  // Switching on does not enable Add and the directory buttons outright. clusterEditsChanged
  // decides from the fields, and Delete waits for a click on an entry.
  if (on) {
    clusterEditsChanged();
    btnclsterremoveall->setEnabled(lstcluster->count() > 0);
  } else {
    for (QPushButton* b : {btnclsteradd, btnclsterdel, btnclsterremoveall, btndir1}) b->setEnabled(false);
  }
}

// A directory can be picked once its side has an address and a share, because pickShare builds the
// path from those two. Add also needs the input directory; the output side does not count here, as
// an entry can do without it.
void Tfrmdlist::clusterEditsChanged() {
  const bool in = !edclterinipno->text().isEmpty() && !edclterinshare->text().isEmpty();
  btnclsteradd->setEnabled(in && !edclterindir->text().isEmpty());
  btndir1->setEnabled(in);
  btndir2->setEnabled(!edclteroutipno->text().isEmpty() && !edclteroutshare->text().isEmpty());
}

// Lets the user pick a directory on the share named by one side's address and share fields and
// writes it as a "\\machine\share\..." path. This is how text gets into the read-only directory
// fields.
void Tfrmdlist::pickShare(bool input) {
  QLineEdit* ip = input ? edclterinipno : edclteroutipno;
  QLineEdit* share = input ? edclterinshare : edclteroutshare;
  QLineEdit* dir = input ? edclterindir : edclteroutdir;
  // A share "\\machine\share" is reached below the system root's "shares"
  // directory, as the console's network picker sees it.
  const std::string root =
      sysroot_path("shares/" + ip->text().trimmed().toStdString() + "/" + share->text().trimmed().toStdString());
  // A share that cannot be reached clears the directory chosen before, so a pair cannot be added
  // with a directory of another share.
  if (!directory_exists(root)) {
    warn(text("MSGSharenotfound"));
    dir->clear();
    ip->setFocus();
    return;
  }
  QFileDialog picker(this, QString(), QString::fromStdString(root));
  picker.setObjectName(QStringLiteral("TRPath"));
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly);
  picker.setOption(QFileDialog::DontUseNativeDialog);
  QString chosen;
  if (execDialog(picker) == QDialog::Accepted && !picker.selectedFiles().isEmpty()) {
    const std::string local = picker.selectedFiles().first().toStdString();
    if (local.rfind(root, 0) == 0) {
      // What follows the share's own directory is carried over with its slashes turned: with
      // machine "pc" and share "mail", a choice of ".../shares/pc/mail/in/new" becomes
      // "\\pc\mail\in\new". Choosing the share itself leaves the rest empty.
      std::string rest = local.substr(root.size());
      for (char& c : rest)
        if (c == '/') c = '\\';
      chosen = QStringLiteral("\\\\") + ip->text().trimmed() + u'\\' + share->text().trimmed() +
               QString::fromStdString(rest);
    }
  }
  // After a cancel, chosen is still empty and the field is cleared. The change signal then lets
  // clusterEditsChanged switch Add off if this was the input side.
  dir->setText(chosen);
}

// Brings the port into a form that can be saved. What the gateway's own rule leaves of the text
// must be a whole number of at least 1, otherwise 25 is taken: an empty field or "0" becomes 25.
// Numbers above 65535 do not get this far, as the edit replaces them while they are typed.
void Tfrmdlist::setmyport() {
  QString t = QString::fromStdString(gateway::setmyport(edsmtport->text().toStdString()));
  const auto n = WholeNumber(t);
  if (!n || *n < 1) {
    t = QStringLiteral("25");
    edsmtport->setFocus();
  }
  // Set only when it differs, since setText would otherwise reset the cursor for nothing.
  if (t != edsmtport->text()) edsmtport->setText(t);
}

// Rebuilds the visible list from users_. The lines have to keep the order of the vector, because
// Delete uses the row as an index. Clearing the list drops the selection, so the callers look
// after the Delete button.
void Tfrmdlist::refreshUsers() {
  clbuserlist->clear();
  for (const auto& u : users_)
    clbuserlist->addItem(QString::fromStdString(u.name) + (u.access ? QStringLiteral(",1") : QStringLiteral(",0")));
}

// Brings the Remove All buttons in line with lists that were filled by the program. The Add and
// Delete handlers look after their own button, but the load goes past them.
void Tfrmdlist::enablebtns() {
  for (MailList* m : {forwardFrom, routeFrom, forwardTo, routeTo}) m->enablebtns();
  for (const ListEdit* l : {&dnamails, &amails, &inter, &donotreceive, &retry, &warning}) l->refreshRemoveAll();
  btncancel->setEnabled(lstdomainlist->count() > 0);
  btnincancel->setEnabled(!users_.empty());
}

void Tfrmdlist::addRoutingRow(const QString& address, const QString& ip, const QString& port) {
  new QTreeWidgetItem(LSVrouting, {address, ip, port});
}

// Collects the IPv4 addresses of this machine for the bind field. The loopback address is left out
// while collecting and added last, so the answer has at least one entry even if the interfaces
// cannot be listed, and the first entry is an outside address when there is one.
QStringList Tfrmdlist::LocalIP() {
  QStringList out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      // An interface without an address has a null ifa_addr, so that test has to come before the
      // family is read.
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
      const QString ip = QString::fromLatin1(text);
      // An address found on two interfaces is listed once.
      if (!ip.startsWith(QStringLiteral("127.")) && !out.contains(ip)) out << ip;
    }
    ::freeifaddrs(list);
  }
  out << QStringLiteral("127.0.0.1");
  return out;
}

// ---- Load --------------------------------------------------------------------

namespace {

// The index ties these keys to the check boxes: rememberInternet and keepTheirsInternet list their
// widgets in the same order. Moving an entry in one place alone would compare a switch with the
// stored value of another.
const std::array<const SettingKey*, 4> kSizeSwitches{&k::smtp_server::kEnableSizeCheck, &k::smtp_server::kLoctoInt,
                                                     &k::smtp_server::kInttoLoc, &k::smtp_server::kLoctoLoc};
// One shorter than the switches, as the main switch has no size. The order is that of the three
// spin boxes.
const std::array<const SettingKey*, 3> kSizes{&k::smtp_server::kLoctoIntsize, &k::smtp_server::kInttoLocsize,
                                              &k::smtp_server::kLoctoLocsize};

// The forwarding and routing lists, in the order of Tfrmdlist::mailList.
const std::array<gateway::AddressList, 4> kMailLists{
    gateway::AddressList::kForwardMailFrom, gateway::AddressList::kRoutingMailFrom,
    gateway::AddressList::kForwardMailTo, gateway::AddressList::kRoutingMailTo};
bool IsToList(gateway::AddressList list) {
  return list == gateway::AddressList::kForwardMailTo || list == gateway::AddressList::kRoutingMailTo;
}

// A size as the save writes it: "0" for a blank field.
std::string SizeText(const QSpinBox* s) { return s->text().isEmpty() ? std::string("0") : s->text().toStdString(); }

// Two entries of an address or IP list are one as the lists' Add checks
// compare them.
bool SameEntry(const std::string& a, const std::string& b) { return gateway::isfound(a, {b}); }

// A list as the load read it (`stored`) and showed it (`shown`).
using LoadedList = LoadedValue<std::vector<std::string>>;

// To be called after the list has been filled: the second half is the text as the widget gives it
// back, which may differ from what was stored. Later comparisons with the user's state use that
// half.
LoadedList Remember(const ListEdit& list, std::vector<std::string> stored) {
  return {std::move(stored), toStd(list.items())};
}

// What a save reads again of the registry, as stored now; nullopt when
// this or an earlier read of the save found the registry unreadable: the
// default it answered is nobody's save, and nothing of it is kept.
template <class T>
std::optional<T> Now(const RegistryReadFault& fault, T value) {
  // The caller's read is an argument and so has finished before this test runs. fault is a
  // reference, so a failure of that very read is seen here too, and once set it turns the later
  // reads of the save into nullopt as well.
  if (fault.failed()) return std::nullopt;
  return value;
}

// A list this dialog edits, with another console's changes of it since it
// was loaded kept: theirs where this dialog left it as it showed it, theirs
// with this dialog's additions and removals where both changed it. Nullopt
// when the dialog's own list stands (`now` nullopt: nothing readable
// stored, nobody's save).
template <class T, class Same>
std::optional<std::vector<T>> Kept(const LoadedValue<std::vector<T>>& loaded, const std::vector<T>& mine,
                                   const std::optional<std::vector<std::type_identity_t<T>>>& now, Same same) {
  // The user left the list alone and another console changed it: their list is taken whole.
  if (TheirsSince(loaded, mine, now)) return *now;
  // Three cases in which the dialog's list stands: nothing readable is stored, the stored list is
  // the one loaded, or the user changed nothing. What is left is the case where both sides changed
  // it.
  if (!now || now == loaded.stored || mine == loaded.shown) return std::nullopt;
  // Example: shown a, b; the user removed b and added c; stored now is a, b, d. The user's changes
  // applied to their list give a, d and c.
  return MergeList(loaded.shown, mine, *now, same);
}

// As Kept, for a list whose entries carry a key (a pattern, a user name)
// and compare whole: of a key both consoles gave an entry of their own,
// this dialog's stays (the last save wins) and theirs goes.
template <class T, class Same, class SameKey>
std::optional<std::vector<T>> KeptKeyed(const LoadedValue<std::vector<T>>& loaded, const std::vector<T>& mine,
                                        const std::optional<std::vector<std::type_identity_t<T>>>& now, Same same,
                                        SameKey sameKey) {
  // Kept compares whole entries, so an entry edited on both sides comes out twice, once in each
  // version. The step below removes the other console's version.
  auto kept = Kept(loaded, mine, now, same);
  if (!kept) return kept;
  const auto holds = [&same](const std::vector<T>& list, const T& entry) {
    return std::any_of(list.begin(), list.end(), [&](const T& e) { return same(e, entry); });
  };
  // An entry goes when it is not one of the dialog's own, and the dialog has an entry with the
  // same key that is new or edited since the load. Shown "p,a", edited here to "p,b" and elsewhere
  // to "p,c": the merge holds both, and "p,c" is dropped. An entry the user did not touch drops
  // nothing.
  std::erase_if(*kept, [&](const T& entry) {
    return !holds(mine, entry) && std::any_of(mine.begin(), mine.end(),
                                              [&](const T& m) { return sameKey(m, entry) && !holds(loaded.shown, m); });
  });
  return kept;
}

void KeepTheirsList(ListEdit& list, const LoadedList& loaded, const std::optional<std::vector<std::string>>& now) {
  // The widget is written only when the merge has something to say, so an undisturbed list keeps
  // its selection.
  if (const auto kept = Kept(loaded, toStd(list.items()), now, SameEntry)) list.setItems(toQ(*kept));
}

// A forwarding or routing list's data lines ("pattern,target,..."), one
// as a whole ignoring case, keyed by their pattern.
void KeepTheirsList(advopt::MailList& list, const LoadedList& loaded,
                    const std::optional<std::vector<std::string>>& now) {
  // Takes the text before the first comma. A line without a comma is its own pattern, since find
  // then answers npos and substr takes the whole line.
  const auto pattern = [](const std::string& line) { return line.substr(0, line.find(',')); };
  const auto samePattern = [&](const std::string& a, const std::string& b) {
    return SameIgnoringCase(pattern(a), pattern(b));
  };
  // Whole lines decide whether an entry changed, and the pattern decides whether two entries
  // compete: new targets for one pattern are an edit of the same entry and not a second one.
  if (const auto kept = KeptKeyed(loaded, toStd(list.lines()), now, SameIgnoringCase, samePattern))
    list.load(toQ(*kept));
}

// The substitute domains of the main ini: ReplaceDomain1, 2, ... up to the
// first "*" (or an empty or missing key).
std::vector<std::string> ReadSubstitutes(const SettingReader& reader) {
  std::vector<std::string> pairs;
  // The numbers have to run without a gap: with keys 1, 2 and 4 the loop ends at the missing 3 and
  // the fourth is not read. RewriteNumberedKeys gets the whole list on a save.
  for (int n = 1;; ++n) {
    const auto v = ReadSetting(k::general::kReplaceDomain, reader, {.number = n});
    if (!v || v->empty() || *v == "*") break;
    pairs.push_back(*v);
  }
  return pairs;
}

// Two substitute domain pairs are one when their domains are, ignoring
// case, as Add compares them.
bool SameDomain(const std::string& a, const std::string& b) {
  // The replacement plays no part: "a.test,x.test" and "A.TEST,y.test" count as one entry, so a
  // merge does not produce two replacements for one domain.
  return QString::fromStdString(a)
             .section(u',', 0, 0)
             .compare(QString::fromStdString(b).section(u',', 0, 0), Qt::CaseInsensitive) == 0;
}

QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// True when an ini file of the installation can be read whole now: what it
// holds is someone's save. A file that is gone or cannot be read is nobody's.
bool ReadableNow(const SettingFiles& files, SettingFile file) {
  // Asked before a merge with an ini file. For a missing file the readers would answer empty
  // values, which a merge would take for another console having deleted everything; a false here
  // makes the callers pass nullopt, and the dialog's values stand.
  const std::string path = files.PathOf(file);
  return path_exists(path) && !profile_unreadable(path);
}

// The cluster pairs of the main ini: ClusterInputOutputDirectory1, 2, ... up
// to the first empty or missing key.
std::vector<std::string> ReadClusterPairs(const SettingReader& reader) {
  std::vector<std::string> pairs;
  // Unlike the substitute domains, a "*" does not end this list.
  for (int n = 1;; ++n) {
    const auto v = ReadSetting(k::general::kClusterInputOutputDirectory, reader, {.number = n});
    if (!v || v->empty()) break;
    pairs.push_back(*v);
  }
  return pairs;
}

// The comma list of an smtp.ini key as the SMTP Settings tab shows it.
std::vector<std::string> CommaItems(const std::optional<std::string>& value) {
  // Blank pieces are dropped and the others trimmed, so "5, 10,,20" gives 5, 10 and 20. A missing
  // key gives an empty list.
  std::vector<std::string> out;
  for (const QString& s : QString::fromStdString(value.value_or("")).split(u',', Qt::SkipEmptyParts))
    if (!s.trimmed().isEmpty()) out.push_back(s.trimmed().toStdString());
  return out;
}

// A value shown in a spin box or an edit, as loaded; another console's since
// is shown when the rule keeps it.
void KeepTheirsText(QSpinBox* spin, const LoadedValue<std::string>& loaded, const std::optional<std::string>& now) {
  // Compares the text and not the number, in the form in which the snapshot kept it. toInt gives 0
  // for a stored text that is no number, and the box then fits that to its range.
  if (TheirsSince(loaded, spin->text().toStdString(), now)) spin->setValue(QString::fromStdString(*now).toInt());
}
void KeepTheirsText(QLineEdit* edit, const LoadedValue<std::string>& loaded, const std::optional<std::string>& now) {
  if (TheirsSince(loaded, edit->text().toStdString(), now)) edit->setText(QString::fromStdString(*now));
}
// A registry switch.
void KeepTheirsSwitch(QAbstractButton* box, bool was, const std::optional<bool>& now) {
  // KeepTheirs changes its first argument when the other console's value is to be taken, so a
  // local copy is passed and the box is set from it.
  bool mine = box->isChecked();
  if (KeepTheirs(mine, was, now)) box->setChecked(mine);
}
// An ini switch: `reads` how the stored text reads.
void KeepTheirsSwitch(QAbstractButton* box, const LoadedValue<std::string, bool>& loaded,
                      const std::optional<std::string>& now, bool (*reads)(const std::string&)) {
  // The stored text and the tick are compared separately, because several texts mean the same
  // tick. The function passed as reads must be the rule that the load uses for this key.
  if (TheirsSince(loaded, box->isChecked(), now)) box->setChecked(reads(*now));
}
// The two rules differ for an empty or odd text: Exactly1 reads it as off, Not0 as on. Sending
// EHLO and clustering use the first, the sender domain check the second.
bool Exactly1(const std::string& v) { return v == "1"; }
bool Not0(const std::string& v) { return v != "0"; }

// A list whose repeats count (the retry schedule): each entry with the
// number of its occurrence, so that a merge adds and removes a repeat as an
// entry of its own.
using Counted = std::vector<std::pair<std::string, int>>;
Counted Count(const std::vector<std::string>& list) {
  // Example: 5, 5, 10 becomes (5,1), (5,2), (10,1). Taking out one of the fives leaves (5,1),
  // (10,1), so a merge sees one removal where plain strings would show the 5 as still there. The
  // count looks at what is already in out, and so numbers from 1.
  Counted out;
  for (const std::string& entry : list)
    out.emplace_back(
        entry,
        static_cast<int>(std::count_if(out.begin(), out.end(), [&](const auto& e) { return e.first == entry; })) + 1);
  return out;
}
std::vector<std::string> Uncount(const Counted& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.first);
  return out;
}
std::optional<Counted> Count(const std::optional<std::vector<std::string>>& list) {
  // Keeps "nothing readable" apart from an empty list: nullopt stays nullopt, so Kept leaves the
  // dialog's list alone.
  if (!list) return std::nullopt;
  return Count(*list);
}

}  // namespace

// Fills users_ and the visible list from the registry, at the load and after an import. If the
// registry cannot be read, fault says so and the list is not what is stored; both callers then see
// to it that nothing is saved.
void Tfrmdlist::readUsers(RegistryReadFault& fault) {
  users_ = gateway::ReadUsers(fault);
  // After an import the passwords come back sealed: open them and put them
  // back in the clear, where the SMTP server reads them.
  QStringList lost;
  for (auto& u : users_) {
    // Accounts that were not imported have their password as it is and are skipped, so the
    // registry is written only for sealed ones.
    if (!advopt::IsSealedPassword(u.pass)) continue;
    // The user's name goes into the unsealing, so a sealed password belongs to its name. One that
    // cannot be opened becomes empty, in the list and in the registry, and its user is named in
    // the warning.
    const auto clear = advopt::UnsealPassword(u.name, u.pass);
    u.pass = clear.value_or("");
    if (!clear) lost << QString::fromStdString(u.name);
    reg_set_string(HKEY_LOCAL_MACHINE, std::string(k::smtp_server::kUsers) + "\\" + u.name,
                   k::smtp_server::kUserPass.name, u.pass);
  }
  refreshUsers();
  eduser->clear();
  edpass->clear();
  // One box for the whole list of names, shown after the loop, so the accounts are complete on the
  // screen when it comes up.
  if (!lost.isEmpty())
    warn(QStringLiteral("The password of these users could not be restored and is now empty: ") +
         lost.join(QStringLiteral(", ")));
}

// Loads every tab and takes the snapshots that a later save compares with. One fault is passed
// through the registry reads, so a failure anywhere is known at the end. A remember call has to
// come after its widgets are filled, because it also stores what they show; many widgets are
// followed by the rule that enables their neighbours.
void Tfrmdlist::Readdetails() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const auto reader = files.Reader();
  // The SMTP server's registry settings: a store that cannot be read gives
  // the readers' defaults, which are not its settings.
  RegistryReadFault fault;
  auto raw = [&](const SettingKey& key, const SettingPlace& place = {}) { return ReadSetting(key, reader, place); };

  lstdomainlist->clear();
  const std::vector<std::string> substitutes = ReadSubstitutes(reader);
  for (const std::string& pair : substitutes) AddListBoxItem(lstdomainlist, QString::fromStdString(pair));
  // Passes the list read above instead of reading the file again, so what is stored and what is
  // shown come from the same moment.
  rememberSubstitutes(substitutes);
  for (std::size_t i = 0; i < kMailLists.size(); ++i)
    mailList(i)->load(toQ(gateway::ReadAddressList(kMailLists[i], fault)));
  // Reads the four lists again for their stored half and takes the shown half from the widgets
  // that were just loaded.
  rememberMailLists(true, true, fault);
  dnamails.setItems(toQ(gateway::ReadRestriction(gateway::Restriction::kReject, fault)));
  amails.setItems(toQ(gateway::ReadRestriction(gateway::Restriction::kAccept, fault)));

  // smtp.ini [SMTP].
  edsmtport->setText(QString::fromStdString(raw(k::smtp::kPort).value_or("")));
  // A missing key shows 32 threads; a text that is no number gives 0 through atoi. The snapshot
  // keeps the missing key beside the 32, so an untouched default is not mistaken for a stored
  // value.
  semaxin->setValue(std::atoi(raw(k::smtp::kMaxInThreads).value_or("32").c_str()));
  semaxout->setValue(std::atoi(raw(k::smtp::kMaxOutThreads).value_or("32").c_str()));
  cbsendehlo->setChecked(raw(k::smtp::kSendEHLO).value_or("") == "1");
  // On unless the key says "0", so a missing key counts as on. The merge uses Not0 for the same
  // reason.
  CBOsenderdomain->setChecked(raw(k::smtp::kCheckFromDomains).value_or("") != "0");
  btnnew->setEnabled(CBOsenderdomain->isChecked());
  retry.setItems(toQ(CommaItems(raw(k::smtp::kRetryDelaysInMinutes))));
  warning.setItems(toQ(CommaItems(raw(k::smtp::kWarningWhenEnteringLevel))));

  inter.setItems(toQ(gateway::ReadList(gateway::NumberedList::kInternetRestrictusers, fault)));
  donotreceive.setItems(toQ(gateway::ReadList(gateway::NumberedList::kFromInternetRestrictusers, fault)));

  gateway::EnsureServerKeys();
  cbproxyaut->setChecked(gateway::ReadServerSwitch(k::smtp_server::kProxyAuth, fault));
  // The feature switches: all on, which enables their lists.
  for (const char* name : kFeatureSwitches)
    findChild<QCheckBox*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly)->setChecked(true);
  for (MailList* m : {forwardFrom, routeFrom, forwardTo, routeTo}) m->setListEnabled(true);
  for (const ListEdit* l : {&dnamails, &amails, &inter}) l->setGroupEnabled(true);
  lstdomainlist->setEnabled(true);

  cbenablemailsize->setChecked(gateway::ReadServerSwitch(k::smtp_server::kEnableSizeCheck, fault));
  cbloctoint->setChecked(gateway::ReadServerSwitch(k::smtp_server::kLoctoInt, fault));
  cbinttoloc->setChecked(gateway::ReadServerSwitch(k::smtp_server::kInttoLoc, fault));
  cbloctoloc->setChecked(gateway::ReadServerSwitch(k::smtp_server::kLoctoLoc, fault));
  sploctoint->setValue(ServerText(k::smtp_server::kLoctoIntsize, fault).toInt());
  spinttoloc->setValue(ServerText(k::smtp_server::kInttoLocsize, fault).toInt());
  sploctoloc->setValue(ServerText(k::smtp_server::kLoctoLocsize, fault).toInt());
  applySizeRule();
  // Comes after the three sizes and both lists are in their widgets, as it stores what those show.
  rememberInternet(fault);
  rememberRestriction(fault);
  cbauthan->setChecked(gateway::ReadServerSwitch(k::smtp_server::kShowAuth, fault));
  applyAuthRule();

  readUsers(fault);
  // Needed by the Internet tab, which completes a bare user name with this domain when Add is
  // clicked.
  primaryDomain_ = QString::fromStdString(ReadText(k::smtp_config::kThisDomain, reader));
  btnindelete->setEnabled(cbauthan->isChecked() && !clbuserlist->selectedItems().isEmpty());
  // Import is offered only if the export file lies in the Windows directory when the dialog opens.
  // saveUsers writes a file there under another spelling, and resolve_case is what lets either
  // spelling be found.
  btnimport->setEnabled(file_exists(resolve_case(toLocalPath(GetWindowsDirPath() + QStringLiteral("/USERDATA.REG")))));

  cbcluster->setChecked(raw(k::general::kEnableClustering).value_or("0") == "1");
  lstcluster->clear();
  for (const std::string& pair : ReadClusterPairs(reader)) AddListBoxItem(lstcluster, QString::fromStdString(pair));
  applyClusterRule();

  CBsendmailline->setChecked(gateway::ReadServerSwitch(k::smtp_server::kSendMailLineByLine, fault));
  CBsmtptrafic->setChecked(gateway::ReadServerSwitch(k::smtp_server::kControlSMTPTraffic, fault));
  SEprogress->setValue(ServerText(k::smtp_server::kShowProgressAfterByte, fault).toInt());
  EDextrachar->setText(ServerText(k::smtp_server::kExtraCharInEmailID, fault));
  SErcptlimit->setValue(ServerText(k::smtp_server::kRcptLimit, fault).toInt());
  SEtarpitcount->setValue(ServerText(k::smtp_server::kTarpitCount, fault).toInt());
  SEtarpitdelay->setValue(ServerText(k::smtp_server::kTarpitDelay, fault).toInt());
  SEnoofconnection->setValue(ServerText(k::smtp_server::kConnectionLimitPerIp, fault).toInt());

  CBrbl->setChecked(gateway::ReadServerSwitch(k::smtp_server::kRBL, fault));
  CBdul->setChecked(gateway::ReadServerSwitch(k::smtp_server::kDUL, fault));
  EDrbl->setText(ServerText(k::smtp_server::kRBLServer, fault));
  EDdul->setText(ServerText(k::smtp_server::kDULServer, fault));
  applyBlocklistRule();

  COBbindtoip->clear();
  // The addresses go in first: adding items to an empty editable combo box puts the first one into
  // its edit, and showBindIP then replaces that with the stored address.
  COBbindtoip->addItems(LocalIP());
  showBindIP(ServerText(k::smtp_server::kBindIP, fault));

  const gateway::RouterValues router = gateway::ReadRouter(fault);
  CBsendack->setChecked(router.send_ack);
  CBackfornon->setChecked(router.ack_for_non_local_user);
  ack.setItems(toQ(gateway::ReadList(gateway::NumberedList::kNoAckUsers, fault)));
  CBackfornon->setEnabled(router.send_ack);
  ack.setGroupEnabled(router.send_ack);
  CHKrouting->setChecked(gateway::ReadUserRoutingEnabled(fault));
  LSVrouting->clear();
  for (const auto& r : gateway::ReadUserRoutes(fault))
    addRoutingRow(QString::fromStdString(r.address), QString::fromStdString(r.ip), QString::fromStdString(r.port));
  LSVrouting->setEnabled(CHKrouting->isChecked());

  CBforceauth->setChecked(gateway::ReadServerSwitch(k::smtp_server::kForceAuth, fault));
  forceAuth.setItems(toQ(gateway::ReadList(gateway::NumberedList::kForceAuthIp, fault)));
  applyForceRule();
  // Has to wait for readUsers and for the force authentication list, since the whole tab shares
  // one snapshot.
  rememberAuthentication(fault);
  applyRcptRule();
  enablebtns();
  rememberSmtpSettings(files, fault);
  rememberCluster(files);
  rememberSmtpControls(fault);
  rememberSpamControl(files, fault);
  rememberAckRouting(fault);

  // Filling the widgets may have enabled Save or marked a group. This resets both, so the dialog
  // opens with nothing to save.
  btnmainsave->setEnabled(false);
  eddomain->clear();
  edforward->clear();
  btndelete->setEnabled(false);
  changed_.fill(false);
  // An empty text stands for a readable registry. savedetails tests this member and refuses the
  // whole save while it holds a reason, the groups kept in ini files included.
  unreadable_ = QString::fromStdString(fault.why);
  if (fault.failed()) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                   QStringLiteral("The SMTP server's settings cannot be read from the registry: %1. The dialog does "
                                  "not show what they are, and nothing is saved over them.")
                       .arg(unreadable_));
  }
}

// ---- Save --------------------------------------------------------------------

void Tfrmdlist::rememberInternet(RegistryReadFault& fault) {
  const std::array<const QCheckBox*, 4> boxes{cbenablemailsize, cbloctoint, cbinttoloc, cbloctoloc};
  const std::array<const QSpinBox*, 3> spins{sploctoint, spinttoloc, sploctoloc};
  for (std::size_t i = 0; i < boxes.size(); ++i) internet_.switches[i] = boxes[i]->isChecked();
  for (std::size_t i = 0; i < spins.size(); ++i)
    internet_.sizes[i] = {gateway::ReadServerText(*kSizes[i], fault), SizeText(spins[i])};
  internet_.inter = Remember(inter, gateway::ReadList(gateway::NumberedList::kInternetRestrictusers, fault));
  internet_.donotreceive =
      Remember(donotreceive, gateway::ReadList(gateway::NumberedList::kFromInternetRestrictusers, fault));
}

// The flags choose the groups whose snapshot is renewed. After a save only a group that was
// written gets a new one; the other keeps the snapshot it was edited from, so its next save still
// finds the other console's changes.
void Tfrmdlist::rememberMailLists(bool from, bool to, RegistryReadFault& fault) {
  for (std::size_t i = 0; i < kMailLists.size(); ++i) {
    if (IsToList(kMailLists[i]) ? to : from)
      mailLists_[i] = {gateway::ReadAddressList(kMailLists[i], fault), toStd(mailList(i)->lines())};
  }
}

// Merges the two lists of one tab with what is stored now. A read that fails sets fault, Now
// answers nullopt, and the lists stay as they are for the caller to hold back.
void Tfrmdlist::keepTheirsMailLists(bool to, RegistryReadFault& fault) {
  for (std::size_t i = 0; i < kMailLists.size(); ++i) {
    if (IsToList(kMailLists[i]) == to)
      KeepTheirsList(*mailList(i), mailLists_[i], Now(fault, gateway::ReadAddressList(kMailLists[i], fault)));
  }
}

// Ties the index of kMailLists and mailLists_ to the widget. The order is the same in the three
// places; an index beyond 3 is outside the array.
advopt::MailList* Tfrmdlist::mailList(std::size_t i) const {
  const std::array<advopt::MailList*, 4> lists{forwardFrom, routeFrom, forwardTo, routeTo};
  return lists[i];
}

// An optional, since the caller hands over what it knows to be stored: the list as read at the
// load, or the one just written by a save.
void Tfrmdlist::rememberSubstitutes(std::optional<std::vector<std::string>> stored) {
  substitutes_ = {std::move(stored), toStd(Items(lstdomainlist))};
}

void Tfrmdlist::keepTheirsSubstitutes(const SettingFiles& files) {
  const auto now =
      ReadableNow(files, SettingFile::kMainIni) ? std::optional(ReadSubstitutes(files.Reader())) : std::nullopt;
  // Compared by domain alone. If both consoles gave one domain a different replacement, the two
  // pairs count as the same entry.
  if (const auto kept = Kept(substitutes_, toStd(Items(lstdomainlist)), now, SameDomain)) {
    lstdomainlist->clear();
    for (const std::string& pair : *kept) AddListBoxItem(lstdomainlist, QString::fromStdString(pair));
  }
}

// The switches are stored in the order proxy, client, force, which keepTheirsAuthentication
// repeats. users_ is the shown half of the accounts, as the visible lines leave out the password.
void Tfrmdlist::rememberAuthentication(RegistryReadFault& fault) {
  auth_.switches = {cbproxyaut->isChecked(), cbauthan->isChecked(), CBforceauth->isChecked()};
  auth_.users = {gateway::ReadUsers(fault), users_};
  auth_.ips = Remember(forceAuth, gateway::ReadList(gateway::NumberedList::kForceAuthIp, fault));
}

// The accounts, the force list and the three switches are merged one by one, so another console's
// new account survives a save that changed a switch here.
void Tfrmdlist::keepTheirsAuthentication(RegistryReadFault& fault) {
  const std::array<QCheckBox*, 3> boxes{cbproxyaut, cbauthan, CBforceauth};
  const std::array<const SettingKey*, 3> keys{&k::smtp_server::kProxyAuth, &k::smtp_server::kShowAuth,
                                              &k::smtp_server::kForceAuth};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    bool mine = boxes[i]->isChecked();
    if (KeepTheirs(mine, auth_.switches[i], Now(fault, gateway::ReadServerSwitch(*keys[i], fault))))
      boxes[i]->setChecked(mine);
  }
  // Applied after the switches: their list may bring client authentication off, and the proxy tick
  // must not stay on then.
  applyAuthRule();
  applyForceRule();
  // Users are one by name, ignoring case, as Add compares them.
  const auto same = [](const gateway::SmtpUser& a, const gateway::SmtpUser& b) {
    return SameIgnoringCase(a.name, b.name) && a.pass == b.pass && a.access == b.access;
  };
  const auto sameName = [](const gateway::SmtpUser& a, const gateway::SmtpUser& b) {
    return SameIgnoringCase(a.name, b.name);
  };
  // If two consoles changed the password of one account, the one typed here wins; accounts added
  // or removed elsewhere are taken over. The view is rebuilt to keep its rows in step with the
  // vector.
  if (auto kept = KeptKeyed(auth_.users, users_, Now(fault, gateway::ReadUsers(fault)), same, sameName)) {
    users_ = std::move(*kept);
    refreshUsers();
  }
  KeepTheirsList(forceAuth, auth_.ips, Now(fault, gateway::ReadList(gateway::NumberedList::kForceAuthIp, fault)));
}

void Tfrmdlist::rememberRestriction(RegistryReadFault& fault) {
  // Called after both lists are filled or written. The two snapshots are kept apart, since a merge
  // treats the accept and the reject list separately.
  accept_ = Remember(amails, gateway::ReadRestriction(gateway::Restriction::kAccept, fault));
  reject_ = Remember(dnamails, gateway::ReadRestriction(gateway::Restriction::kReject, fault));
}

// Merges the switches first, then the sizes, then applySizeRule sets what can be edited, and the
// two user lists come last. Everything goes into the widgets, because the save writes from there.
void Tfrmdlist::keepTheirsInternet(RegistryReadFault& fault) {
  const std::array<QCheckBox*, 4> boxes{cbenablemailsize, cbloctoint, cbinttoloc, cbloctoloc};
  const std::array<QSpinBox*, 3> spins{sploctoint, spinttoloc, sploctoloc};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    bool mine = boxes[i]->isChecked();
    if (KeepTheirs(mine, internet_.switches[i], Now(fault, gateway::ReadServerSwitch(*kSizeSwitches[i], fault))))
      boxes[i]->setChecked(mine);
  }
  for (std::size_t i = 0; i < spins.size(); ++i) {
    const std::optional<std::string> now = Now(fault, gateway::ReadServerText(*kSizes[i], fault));
    // SizeText is used here and in the snapshot, so a blank field counts as "0" both times and
    // does not look like an edit.
    if (TheirsSince(internet_.sizes[i], SizeText(spins[i]), now))
      spins[i]->setValue(QString::fromStdString(*now).toInt());
  }
  applySizeRule();
  KeepTheirsList(inter, internet_.inter,
                 Now(fault, gateway::ReadList(gateway::NumberedList::kInternetRestrictusers, fault)));
  KeepTheirsList(donotreceive, internet_.donotreceive,
                 Now(fault, gateway::ReadList(gateway::NumberedList::kFromInternetRestrictusers, fault)));
}

void Tfrmdlist::keepTheirsRestriction(RegistryReadFault& fault) {
  KeepTheirsList(amails, accept_, Now(fault, gateway::ReadRestriction(gateway::Restriction::kAccept, fault)));
  KeepTheirsList(dnamails, reject_, Now(fault, gateway::ReadRestriction(gateway::Restriction::kReject, fault)));
}

namespace {

// The SMTP Controls tab's values, in the order of Tfrmdlist::controls_.
const std::array<const SettingKey*, 2> kControlSwitches{&k::smtp_server::kSendMailLineByLine,
                                                        &k::smtp_server::kControlSMTPTraffic};
const std::array<const SettingKey*, 5> kControlSpins{
    &k::smtp_server::kShowProgressAfterByte, &k::smtp_server::kRcptLimit, &k::smtp_server::kTarpitCount,
    &k::smtp_server::kTarpitDelay, &k::smtp_server::kConnectionLimitPerIp};

}  // namespace

std::string Tfrmdlist::bindIPText() const {
  return RBallowconnection->isChecked() ? std::string("0.0.0.0") : COBbindtoip->currentText().trimmed().toStdString();
}

void Tfrmdlist::showBindIP(const QString& bind) {
  // Qt does not let setChecked(false) clear the checked button of such a pair. Setting both leaves
  // it to the one that gets true to clear the other, in either direction.
  RBallowconnection->setChecked(bind == QStringLiteral("0.0.0.0"));
  RBbintoip->setChecked(bind != QStringLiteral("0.0.0.0"));
  // The wildcard address is shown as an empty field, so it does not appear as a choice beside the
  // radio button that already says it.
  COBbindtoip->setEditText(bind == QStringLiteral("0.0.0.0") ? QString() : bind);
  COBbindtoip->setEnabled(RBbintoip->isChecked());
}

// The load and the merge set the boxes by program, which sends no clicked, so the enabling done in
// the click handlers is repeated here.
void Tfrmdlist::applyBlocklistRule() {
  for (auto [box, label, edit] : {std::tuple{CBrbl, "LBLrbl", EDrbl}, std::tuple{CBdul, "LBLdul", EDdul}}) {
    findChild<QLabel*>(QString::fromLatin1(label))->setEnabled(box->isChecked());
    edit->setEnabled(box->isChecked());
  }
}

// Reads the routes back from the tree, which is their only copy while the dialog is open. The
// columns are address, IP and port, as addRoutingRow fills them.
std::vector<gateway::UserRoute> Tfrmdlist::userRoutes() const {
  std::vector<gateway::UserRoute> routes;
  for (int i = 0; i < LSVrouting->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = LSVrouting->topLevelItem(i);
    routes.push_back({item->text(0).toStdString(), item->text(1).toStdString(), item->text(2).toStdString()});
  }
  return routes;
}

// Takes values from smtp.ini and, for the bind address, from the registry. A missing key stays a
// missing value beside the default on the screen: no thread count stored, 32 shown.
void Tfrmdlist::rememberSmtpSettings(const SettingFiles& files, RegistryReadFault& fault) {
  const auto reader = files.Reader();
  const std::array<const SettingKey*, 3> keys{&k::smtp::kPort, &k::smtp::kMaxInThreads, &k::smtp::kMaxOutThreads};
  const std::array<QString, 3> shown{edsmtport->text(), semaxin->text(), semaxout->text()};
  for (std::size_t i = 0; i < keys.size(); ++i)
    smtpSettings_.values[i] = {ReadSetting(*keys[i], reader), shown[i].toStdString()};
  smtpSettings_.ehlo = {ReadSetting(k::smtp::kSendEHLO, reader), cbsendehlo->isChecked()};
  smtpSettings_.retry = Remember(retry, CommaItems(ReadSetting(k::smtp::kRetryDelaysInMinutes, reader)));
  smtpSettings_.warning = Remember(warning, CommaItems(ReadSetting(k::smtp::kWarningWhenEnteringLevel, reader)));
  smtpSettings_.bind = {gateway::ReadServerText(k::smtp_server::kBindIP, fault), bindIPText()};
}

// Merges this tab with what is stored now. False means that the merged retry and warning lists do
// not fit together; in that case no widget has been changed yet and the caller gives up the save.
bool Tfrmdlist::keepTheirsSmtpSettings(const SettingFiles& files, RegistryReadFault& fault) {
  const auto reader = files.Reader();
  // Asked once for the whole method, so the values are either merged together or left alone
  // together.
  const bool readable = ReadableNow(files, SettingFile::kSmtpIni);
  const auto now = [&](const SettingKey& key) { return readable ? ReadSetting(key, reader) : std::nullopt; };
  const auto list = [&](const SettingKey& key) {
    return readable ? std::optional(CommaItems(ReadSetting(key, reader))) : std::nullopt;
  };
  // A repeated retry delay is a retry level of its own; warning levels are
  // one when they are equal, as Add compares them.
  const auto& loadedRetry = smtpSettings_.retry;
  // The repeats are numbered in the snapshot, in the dialog's list and in the stored one alike; a
  // single one left as plain text could not be compared with the others.
  const auto retryKept =
      Kept(LoadedValue<Counted>{Count(loadedRetry.stored), Count(loadedRetry.shown)}, Count(toStd(retry.items())),
           Count(list(k::smtp::kRetryDelaysInMinutes)), std::equal_to<>());
  const auto warningKept =
      Kept(smtpSettings_.warning, toStd(warning.items()), list(k::smtp::kWarningWhenEnteringLevel), std::equal_to<>());
  // If neither list takes anything over, the lists are as the user arranged them, and Add and
  // Delete have kept them in order, so the test can be skipped.
  if (retryKept || warningKept) {
    // The SMTP server warns at a retry level: none beyond the last.
    const auto levels = static_cast<long long>(retryKept ? retryKept->size() : retry.items().size());
    for (const std::string& level : warningKept ? *warningKept : toStd(warning.items())) {
      const auto n = WholeNumber(QString::fromStdString(level));
      if (n && *n > levels) {
        NoteWriteFailureText(
            "smtp.ini: the warning levels saved by another console and this dialog's would go "
            "beyond the " +
            std::to_string(levels) + " retry levels");
        return false;
      }
    }
  }
  // From here on the widgets are changed. The comparison with the snapshot still sees the user's
  // own text, because each widget is looked at before it is set.
  KeepTheirsText(edsmtport, smtpSettings_.values[0], now(k::smtp::kPort));
  KeepTheirsText(semaxin, smtpSettings_.values[1], now(k::smtp::kMaxInThreads));
  KeepTheirsText(semaxout, smtpSettings_.values[2], now(k::smtp::kMaxOutThreads));
  KeepTheirsSwitch(cbsendehlo, smtpSettings_.ehlo, now(k::smtp::kSendEHLO), Exactly1);
  // The numbers that told repeats apart are taken off again before the list is shown and saved.
  if (retryKept) retry.setItems(toQ(Uncount(*retryKept)));
  if (warningKept) warning.setItems(toQ(*warningKept));
  retry.refreshRemoveAll();
  warning.refreshRemoveAll();
  const std::optional<std::string> bind = Now(fault, gateway::ReadServerText(k::smtp_server::kBindIP, fault));
  // The bind address is compared as the text that a save would write, so a change of the radio
  // button counts just as a change of the field does.
  if (TheirsSince(smtpSettings_.bind, bindIPText(), bind)) showBindIP(QString::fromStdString(*bind));
  return true;
}

void Tfrmdlist::rememberCluster(const SettingFiles& files) {
  const auto reader = files.Reader();
  // The stored text and the tick are kept side by side; a missing key shows as no tick.
  cluster_.on = {ReadSetting(k::general::kEnableClustering, reader), cbcluster->isChecked()};
  cluster_.pairs = {ReadClusterPairs(reader), toStd(Items(lstcluster))};
}

void Tfrmdlist::keepTheirsCluster(const SettingFiles& files) {
  const auto reader = files.Reader();
  const bool readable = ReadableNow(files, SettingFile::kMainIni);
  // Exactly1 is the reading used by the load: "1" is on, a missing or other text is off.
  KeepTheirsSwitch(cbcluster, cluster_.on, readable ? ReadSetting(k::general::kEnableClustering, reader) : std::nullopt,
                   Exactly1);
  // Pairs are one ignoring case, as Add compares them.
  if (const auto kept = Kept(cluster_.pairs, toStd(Items(lstcluster)),
                             readable ? std::optional(ReadClusterPairs(reader)) : std::nullopt, SameIgnoringCase)) {
    lstcluster->clear();
    for (const std::string& pair : *kept) AddListBoxItem(lstcluster, QString::fromStdString(pair));
  }
  // The merge may have switched clustering or emptied the list, so the buttons are worked out
  // again.
  applyClusterRule();
}

void Tfrmdlist::rememberSmtpControls(RegistryReadFault& fault) {
  const std::array<const QCheckBox*, 2> boxes{CBsendmailline, CBsmtptrafic};
  const std::array<const QSpinBox*, 5> spins{SEprogress, SErcptlimit, SEtarpitcount, SEtarpitdelay, SEnoofconnection};
  for (std::size_t i = 0; i < boxes.size(); ++i) controls_.switches[i] = boxes[i]->isChecked();
  // The extra characters are free text and go through the QLineEdit overload at the merge; the
  // five numbers go through the one for spin boxes.
  controls_.extraChar = {gateway::ReadServerText(k::smtp_server::kExtraCharInEmailID, fault),
                         EDextrachar->text().toStdString()};
  for (std::size_t i = 0; i < spins.size(); ++i)
    controls_.spins[i] = {gateway::ReadServerText(*kControlSpins[i], fault), spins[i]->text().toStdString()};
}

void Tfrmdlist::keepTheirsSmtpControls(RegistryReadFault& fault) {
  const std::array<QCheckBox*, 2> boxes{CBsendmailline, CBsmtptrafic};
  const std::array<QSpinBox*, 5> spins{SEprogress, SErcptlimit, SEtarpitcount, SEtarpitdelay, SEnoofconnection};
  for (std::size_t i = 0; i < boxes.size(); ++i)
    KeepTheirsSwitch(boxes[i], controls_.switches[i],
                     Now(fault, gateway::ReadServerSwitch(*kControlSwitches[i], fault)));
  KeepTheirsText(EDextrachar, controls_.extraChar,
                 Now(fault, gateway::ReadServerText(k::smtp_server::kExtraCharInEmailID, fault)));
  for (std::size_t i = 0; i < spins.size(); ++i)
    KeepTheirsText(spins[i], controls_.spins[i], Now(fault, gateway::ReadServerText(*kControlSpins[i], fault)));
  // Their RCPT limit may have come in, and the tarpit fields depend on whether it is 0.
  applyRcptRule();
}

// This tab spans two stores: the sender check is in smtp.ini, the two block lists with their
// suffixes are in the registry. Hence both parameters.
void Tfrmdlist::rememberSpamControl(const SettingFiles& files, RegistryReadFault& fault) {
  spam_.senderCheck = {ReadSetting(k::smtp::kCheckFromDomains, files.Reader()), CBOsenderdomain->isChecked()};
  spam_.switches = {CBrbl->isChecked(), CBdul->isChecked()};
  spam_.zones = {
      LoadedValue<std::string>{gateway::ReadServerText(k::smtp_server::kRBLServer, fault), EDrbl->text().toStdString()},
      LoadedValue<std::string>{gateway::ReadServerText(k::smtp_server::kDULServer, fault),
                               EDdul->text().toStdString()}};
}

void Tfrmdlist::keepTheirsSpamControl(const SettingFiles& files, RegistryReadFault& fault) {
  KeepTheirsSwitch(CBOsenderdomain, spam_.senderCheck,
                   ReadableNow(files, SettingFile::kSmtpIni) ? ReadSetting(k::smtp::kCheckFromDomains, files.Reader())
                                                             : std::nullopt,
                   Not0);
  // Set by hand, since setChecked does not run the click handler, which would also open the sender
  // domain dialog in the middle of a save.
  btnnew->setEnabled(CBOsenderdomain->isChecked());
  KeepTheirsSwitch(CBrbl, spam_.switches[0], Now(fault, gateway::ReadServerSwitch(k::smtp_server::kRBL, fault)));
  KeepTheirsSwitch(CBdul, spam_.switches[1], Now(fault, gateway::ReadServerSwitch(k::smtp_server::kDUL, fault)));
  KeepTheirsText(EDrbl, spam_.zones[0], Now(fault, gateway::ReadServerText(k::smtp_server::kRBLServer, fault)));
  KeepTheirsText(EDdul, spam_.zones[1], Now(fault, gateway::ReadServerText(k::smtp_server::kDULServer, fault)));
  applyBlocklistRule();
}

void Tfrmdlist::rememberAckRouting(RegistryReadFault& fault) {
  ackRouting_.switches = {CBsendack->isChecked(), CBackfornon->isChecked(), CHKrouting->isChecked()};
  ackRouting_.noAck = Remember(ack, gateway::ReadList(gateway::NumberedList::kNoAckUsers, fault));
  // userRoutes reads the tree, so the rows have to be in place before this is called.
  ackRouting_.routes = {gateway::ReadUserRoutes(fault), userRoutes()};
}

void Tfrmdlist::keepTheirsAckRouting(RegistryReadFault& fault) {
  // Read once for two switches. Both then come from the same moment, and both are left alone if
  // the read fails.
  const std::optional<gateway::RouterValues> router = Now(fault, gateway::ReadRouter(fault));
  KeepTheirsSwitch(CBsendack, ackRouting_.switches[0], router ? std::optional(router->send_ack) : std::nullopt);
  KeepTheirsSwitch(CBackfornon, ackRouting_.switches[1],
                   router ? std::optional(router->ack_for_non_local_user) : std::nullopt);
  KeepTheirsSwitch(CHKrouting, ackRouting_.switches[2], Now(fault, gateway::ReadUserRoutingEnabled(fault)));
  // The enabled state follows the boxes after the merge and not the values read, since the user's
  // tick may have won.
  CBackfornon->setEnabled(CBsendack->isChecked());
  ack.setGroupEnabled(CBsendack->isChecked());
  LSVrouting->setEnabled(CHKrouting->isChecked());
  KeepTheirsList(ack, ackRouting_.noAck, Now(fault, gateway::ReadList(gateway::NumberedList::kNoAckUsers, fault)));
  // Routes are one by address, ignoring case, as Add compares them.
  const auto same = [](const gateway::UserRoute& a, const gateway::UserRoute& b) {
    return SameIgnoringCase(a.address, b.address) && a.ip == b.ip && a.port == b.port;
  };
  const auto sameAddress = [](const gateway::UserRoute& a, const gateway::UserRoute& b) {
    return SameIgnoringCase(a.address, b.address);
  };
  // Two consoles that gave one address a different IP or port are in conflict, and the route
  // entered here stays. Routes for other addresses are added or removed as the other console left
  // them.
  if (const auto kept =
          KeptKeyed(ackRouting_.routes, userRoutes(), Now(fault, gateway::ReadUserRoutes(fault)), same, sameAddress)) {
    LSVrouting->clear();
    for (const auto& r : *kept)
      addRoutingRow(QString::fromStdString(r.address), QString::fromStdString(r.ip), QString::fromStdString(r.port));
  }
}

// Writes the accounts to the registry, then has the registry editor export their key to a file and
// seals the passwords in it. The answer is about the registry alone: an export that fails brings a
// warning but does not make the group count as unsaved.
bool Tfrmdlist::saveUsers() {
  const bool written = gateway::WriteUsers(users_);
  const QString windows = GetWindowsDirPath();
  const QString file = windows + QStringLiteral("/UserData.reg");
  // /E exports the key to the file. The call waits while the dialog keeps handling events, and the
  // file is looked for once it returns.
  RunAndWaitPumping(RegistryEditor(),
                    QStringLiteral("/E  \"") + file + QStringLiteral("\" \"HKEY_LOCAL_MACHINE\\") +
                        QString::fromLatin1(k::smtp_server::kUsers) + u'"',
                    windows, 0, true);
  const std::string path = resolve_case(toLocalPath(file));
  // An editor that could not be run or wrote nothing leaves nothing to seal. That is not reported.
  if (!file_exists(path)) return written;
  advopt::is2000(path);
  std::string error;
  if (!advopt::SealUserDataFile(path, &error)) {
    // No export rather than one with passwords in the clear.
    delete_file(path);
    warn(QStringLiteral("The users were saved, but their export could not be written: ") +
         QString::fromStdString(error));
  }
  return written;
}

// Writes the changed groups and answers true when all of them were written. The groups follow one
// pattern: merge what is stored now, test for a read fault, write, and take a new snapshot if the
// writes worked. A group that fails stays marked while the others go on; a read fault, once noted,
// also holds back the registry groups that follow.
bool Tfrmdlist::savedetails() {
  // No other console's save comes between the re-reads below and the
  // writes; taken before any writer's lock. Not had: nothing is written,
  // every group stays changed, and the failure box says why.
  const SettingsSaveLock lock;
  if (!lock.held()) return false;
  if (!unreadable_.isEmpty()) {
    // What the dialog shows of the registry are defaults, not settings.
    NoteWriteFailureText("the registry could not be read when the dialog opened (" + unreadable_.toStdString() +
                         "): nothing was saved over the SMTP server's settings");
    return false;
  }
  // The re-reads of the save: one that finds the registry unreadable keeps
  // nothing, and the groups from there on are not written (their change
  // stays).
  RegistryReadFault fault;
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const auto writer = files.Writer();
  const std::string mainIni = files.PathOf(SettingFile::kMainIni);
  // Which groups were written whole: a group whose write failed stays
  // changed, so the dialog still offers to save it.
  std::array<bool, kGroupCount> failed{};
  // The results arrive in an initializer list, so the writes in a call have run before the first
  // one is looked at. A write that fails does not stop those after it, which chaining the calls
  // with && would do.
  auto all = [](std::initializer_list<bool> results) {
    bool ok = true;
    for (bool r : results) ok = ok && r;
    return ok;
  };
  // A group of registry values whose re-read failed (or an earlier one of
  // this save) is not written.
  auto unread = [&](Group g) {
    // Marks the group and answers in one step. fault is shared and is not cleared during the save,
    // so a failure in one group also shows for those asked later.
    if (fault.failed()) failed[g] = true;
    return fault.failed();
  };
  // Before anything is written: lists the SMTP server could not take are
  // refused whole.
  if (changed_[kSmtpSettings] && !keepTheirsSmtpSettings(files, fault)) return false;
  if (changed_[kCluster]) {
    keepTheirsCluster(files);
    QStringList pairs;
    // The pairs are taken from the list after the merge, so pairs added by another console are
    // written along with the dialog's own.
    for (int i = 0; i < lstcluster->count(); ++i) pairs << lstcluster->item(i)->text();
    failed[kCluster] =
        !all({WriteOn(k::general::kEnableClustering, writer, cbcluster->isChecked()),
              gateway::RewriteNumberedKeys(mainIni, k::general::kClusterInputOutputDirectory.section,
                                           k::general::kClusterInputOutputDirectory.name, toStd(pairs))});
    // After a failed write the old snapshot stays, and the next attempt compares with the state
    // from which the user began.
    if (!failed[kCluster]) rememberCluster(files);
  }
  if (changed_[kSubstitute]) {
    // Works on the main ini alone, so a fault of the registry does not hold this group back.
    keepTheirsSubstitutes(files);
    QStringList pairs;
    for (int i = 0; i < lstdomainlist->count(); ++i) pairs << lstdomainlist->item(i)->text();
    failed[kSubstitute] = !gateway::RewriteNumberedKeys(mainIni, k::general::kReplaceDomain.section,
                                                        k::general::kReplaceDomain.name, toStd(pairs));
    if (!failed[kSubstitute]) rememberSubstitutes(toStd(pairs));
  }
  // The comma operator runs the merge before the fault is tested, and neither runs for an
  // unchanged group. The switches and accounts are written here; the force authentication part of
  // the group follows near the end.
  if (changed_[kAuthentication] && (keepTheirsAuthentication(fault), !unread(kAuthentication))) {
    failed[kAuthentication] =
        !all({gateway::WriteServerSwitch(k::smtp_server::kProxyAuth, cbproxyaut->isChecked()),
              gateway::WriteServerSwitch(k::smtp_server::kShowAuth, cbauthan->isChecked()), saveUsers()});
  }
  auto lines = [](const MailList* m) { return toStd(m->lines()); };
  // Both tabs are merged before either is written, so a fault met while reading the second one
  // also holds back the first.
  if (changed_[kMailsFrom]) keepTheirsMailLists(false, fault);
  if (changed_[kMailsTo]) keepTheirsMailLists(true, fault);
  if (changed_[kMailsFrom] && !unread(kMailsFrom)) {
    failed[kMailsFrom] = !all({gateway::WriteAddressList(gateway::AddressList::kForwardMailFrom, lines(forwardFrom)),
                               gateway::WriteAddressList(gateway::AddressList::kRoutingMailFrom, lines(routeFrom))});
  }
  if (changed_[kMailsTo] && !unread(kMailsTo)) {
    failed[kMailsTo] = !all({gateway::WriteAddressList(gateway::AddressList::kForwardMailTo, lines(forwardTo)),
                             gateway::WriteAddressList(gateway::AddressList::kRoutingMailTo, lines(routeTo))});
  }
  // Runs even if neither group was saved; the two flags then make it do nothing. It reads the
  // lists back, so the snapshot holds what the registry now has.
  rememberMailLists(changed_[kMailsFrom] && !failed[kMailsFrom], changed_[kMailsTo] && !failed[kMailsTo], fault);
  // The reading back may have failed as well. Then the snapshot cannot be relied on, and a changed
  // group is kept as changed.
  for (const Group g : {kMailsFrom, kMailsTo}) {
    if (changed_[g]) unread(g);
  }
  if (changed_[kInternet] && (keepTheirsInternet(fault), !unread(kInternet))) {
    const auto size = SizeText;
    failed[kInternet] =
        !all({gateway::WriteServerSwitch(k::smtp_server::kEnableSizeCheck, cbenablemailsize->isChecked()),
              gateway::WriteServerSwitch(k::smtp_server::kLoctoInt, cbloctoint->isChecked()),
              gateway::WriteServerSwitch(k::smtp_server::kInttoLoc, cbinttoloc->isChecked()),
              gateway::WriteServerSwitch(k::smtp_server::kLoctoLoc, cbloctoloc->isChecked()),
              gateway::WriteServerText(k::smtp_server::kLoctoIntsize, size(sploctoint)),
              gateway::WriteServerText(k::smtp_server::kInttoLocsize, size(spinttoloc)),
              gateway::WriteServerText(k::smtp_server::kLoctoLocsize, size(sploctoloc)),
              gateway::WriteList(gateway::NumberedList::kInternetRestrictusers, toStd(inter.items())),
              gateway::WriteList(gateway::NumberedList::kFromInternetRestrictusers, toStd(donotreceive.items()))});
    if (!failed[kInternet]) rememberInternet(fault);
    // Asked again because rememberInternet reads the registry: a failure there leaves the group
    // marked, although its values were written.
    unread(kInternet);
  }
  if (changed_[kRestriction] && (keepTheirsRestriction(fault), !unread(kRestriction))) {
    failed[kRestriction] = !all({gateway::WriteRestriction(gateway::Restriction::kAccept, toStd(amails.items())),
                                 gateway::WriteRestriction(gateway::Restriction::kReject, toStd(dnamails.items()))});
    if (!failed[kRestriction]) rememberRestriction(fault);
    unread(kRestriction);
  }
  if (changed_[kSmtpSettings] && !unread(kSmtpSettings)) {
    // The merge may have brought in another console's port, and a field still being edited has not
    // sent editingFinished yet, so the port is put in order once more before it is written.
    setmyport();
    failed[kSmtpSettings] =
        !all({WriteText(k::smtp::kMaxInThreads, writer, semaxin->text().toStdString()),
              WriteText(k::smtp::kPort, writer, edsmtport->text().toStdString()),
              WriteText(k::smtp::kMaxOutThreads, writer, semaxout->text().toStdString()),
              WriteOn(k::smtp::kSendEHLO, writer, cbsendehlo->isChecked()),
              WriteText(k::smtp::kRetryDelaysInMinutes, writer, retry.items().join(u',').toStdString()),
              WriteText(k::smtp::kWarningWhenEnteringLevel, writer, warning.items().join(u',').toStdString()),
              gateway::WriteServerText(k::smtp_server::kBindIP, bindIPText())});
    if (!failed[kSmtpSettings]) rememberSmtpSettings(files, fault);
    unread(kSmtpSettings);
  }
  if (changed_[kSmtpControls] && (keepTheirsSmtpControls(fault), !unread(kSmtpControls))) {
    const auto must = gateway::KeyOpen::kMustExist;
    // The four values below are written only where their key is (a
    // missing key is no failure).
    const bool server = reg_key_exists(HKEY_LOCAL_MACHINE, k::smtp_server::kRcptLimit.section);
    // NoteMissing may record a fault about the absent key. fault.failed() is tested first in the
    // expression below, so such a fault stops the group before its first write.
    if (!server) fault.NoteMissing();
    failed[kSmtpControls] =
        fault.failed() ||
        !all({gateway::WriteServerSwitch(k::smtp_server::kSendMailLineByLine, CBsendmailline->isChecked()),
              gateway::WriteServerSwitch(k::smtp_server::kControlSMTPTraffic, CBsmtptrafic->isChecked()),
              gateway::WriteServerText(k::smtp_server::kShowProgressAfterByte, SEprogress->text().toStdString()),
              gateway::WriteServerText(k::smtp_server::kExtraCharInEmailID, EDextrachar->text().toStdString()),
              !server || gateway::WriteServerText(k::smtp_server::kRcptLimit, SErcptlimit->text().toStdString(), must),
              !server ||
                  gateway::WriteServerText(k::smtp_server::kTarpitCount, SEtarpitcount->text().toStdString(), must),
              !server ||
                  gateway::WriteServerText(k::smtp_server::kTarpitDelay, SEtarpitdelay->text().toStdString(), must),
              !server || gateway::WriteServerText(k::smtp_server::kConnectionLimitPerIp,
                                                  SEnoofconnection->text().toStdString(), must)});
    if (!failed[kSmtpControls]) rememberSmtpControls(fault);
    unread(kSmtpControls);
  }
  // The suffixes are written even while their block list is off, so they are there when it is
  // switched on again.
  if (changed_[kSpamControl] && (keepTheirsSpamControl(files, fault), !unread(kSpamControl))) {
    failed[kSpamControl] = !all({CBOsenderdomain->isChecked() || WriteText(k::smtp::kCheckFromDomains, writer, "0"),
                                 gateway::WriteServerSwitch(k::smtp_server::kRBL, CBrbl->isChecked()),
                                 gateway::WriteServerSwitch(k::smtp_server::kDUL, CBdul->isChecked()),
                                 gateway::WriteServerText(k::smtp_server::kRBLServer, EDrbl->text().toStdString()),
                                 gateway::WriteServerText(k::smtp_server::kDULServer, EDdul->text().toStdString())});
    if (!failed[kSpamControl]) rememberSpamControl(files, fault);
    unread(kSpamControl);
  }
  if (changed_[kAckRouting] && (keepTheirsAckRouting(fault), !unread(kAckRouting))) {
    gateway::RouterValues r;
    // Taken from the boxes after the merge. The tick for non local users is saved as it stands
    // even when acknowledgements are off and its box is disabled.
    r.send_ack = CBsendack->isChecked();
    r.ack_for_non_local_user = CBackfornon->isChecked();
    failed[kAckRouting] = !all({gateway::WriteAcknowledgement(r),
                                gateway::WriteList(gateway::NumberedList::kNoAckUsers, toStd(ack.items())),
                                gateway::WriteUserRoutes(CHKrouting->isChecked(), userRoutes())});
    if (!failed[kAckRouting]) rememberAckRouting(fault);
    unread(kAckRouting);
  }
  // The second half of the Authentication group. It is tried even if writing the accounts failed,
  // and the two results are joined below.
  if (changed_[kAuthentication] && !unread(kAuthentication)) {
    const bool forced = gateway::WriteServerSwitch(k::smtp_server::kForceAuth, CBforceauth->isChecked());
    const bool server = reg_key_exists(HKEY_LOCAL_MACHINE, k::smtp_server::kServer);
    if (!server) fault.NoteMissing();
    // A missing server key counts as nothing to write, while a key that could not be looked at, if
    // NoteMissing recorded that, counts as a failure.
    const bool ips = !fault.failed() &&
                     (!server || gateway::WriteList(gateway::NumberedList::kForceAuthIp, toStd(forceAuth.items())));
    // Keeps a failure of the first half. The snapshot covers both halves and is renewed only when
    // both were written.
    failed[kAuthentication] = failed[kAuthentication] || !forced || !ips;
    if (!failed[kAuthentication]) rememberAuthentication(fault);
    unread(kAuthentication);
  }
  if (fault.failed())
    NoteWriteFailureText("the registry cannot be read (" + fault.why +
                         "): nothing was saved over what could not be read");
  // Has to come before the flags are cleared below, because notify reads them to decide whom to
  // tell. It runs after a partly failed save too, since other groups may have been written.
  notify();
  bool ok = true;
  for (std::size_t g = 0; g < kGroupCount; ++g) {
    if (failed[g])
      ok = false;
    else
      changed_[g] = false;
  }
  return ok;
}

void Tfrmdlist::startConverter() {
  // As in iniPath, the program's name is put straight behind appDir.
  RunAndWait(ctx_.appDir + QStringLiteral("brinmore"), QString(), ctx_.appDir, 0, false);
}

void Tfrmdlist::notify() {
  // These four groups have values in the ini files, so the converter is started for them. If the
  // rest alone changed, registry values were written and the configure message goes out; a 0 means
  // that registering the message failed, and then nothing is sent.
  if (changed_[kSubstitute] || changed_[kSmtpSettings] || changed_[kCluster] || changed_[kSpamControl]) {
    startConverter();
  } else if (configureMessage_ != 0) {
    send_broadcast(configureMessage_, 0, 0);
  }
}

// The answer tells btnexitClick whether it may close the dialog. After a failure Save is enabled
// again, so the groups still marked can be tried once more.
bool Tfrmdlist::btnmainsaveClick() {
  if (!savedetails()) {
    // The groups that were not written stay changed, Save stays on.
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    btnmainsave->setEnabled(true);
    return false;
  }
  btnmainsave->setEnabled(false);
  return true;
}

void Tfrmdlist::btnexitClick() {
  // Message boxes and programs run from here let further events in. The flag turns a second Escape
  // or click on Exit during that time into nothing.
  if (closing_) return;
  closing_ = true;
  if (anyChanged()) {
    // Any answer but "Yes" skips the save and drops the changes below. The save runs only after
    // "Yes", as && stops at the first false.
    if (ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, text("Msgdouwantchange")) == QLatin1String("Yes") &&
        !btnmainsaveClick()) {
      // Not saved: the dialog stays open with its changes.
      closing_ = false;
      return;
    }
    btnmainsave->setEnabled(false);
    // Reached after a good save as well as after a refusal to save; in both cases there is nothing
    // left to ask about.
    changed_.fill(false);
  }
  // Set by the small dialogs for parking and sender domains. Their change needs the converter even
  // if no group of this dialog was saved, so it is started on the way out and the request is
  // cleared.
  if (converter_) {
    startConverter();
    converter_ = false;
  }
  // Calls done directly, because reject is overridden to come back to this method.
  QDialog::done(QDialog::Rejected);
  closing_ = false;
}

// Escape takes the same way as Exit, with its question about unsaved changes; other keys go on to
// the base class.
void Tfrmdlist::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    btnexitClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Other ways of closing, such as the window system's close request, end in reject, so they cannot
// get past the question either.
void Tfrmdlist::reject() { btnexitClick(); }

// ---- Buttons that open the small dialogs ----------------------------------------

void Tfrmdlist::btnimportClick() {
  // Marked before the import so that a later save writes the accounts and makes a new export,
  // whatever comes of the import itself.
  setChanged(kAuthentication);
  btnimport->setEnabled(false);
  const QString windows = GetWindowsDirPath();
  const QString file = windows + QStringLiteral("/USERDATA.REG");
  std::string error;
  // The file is checked before the registry editor sees it; a file that does not pass is not
  // imported, and the account list stays as it was.
  if (!advopt::CheckUserDataFile(resolve_case(toLocalPath(file)), &error)) {
    warn(QStringLiteral("Nothing was imported. ") + QString::fromStdString(error));
  } else {
    // /S imports without asking. The call waits until the editor is done, since the accounts are
    // read right afterwards.
    RunAndWaitPumping(RegistryEditor(), QStringLiteral("/S \"") + file + u'"', windows, 0, true);
    RegistryReadFault fault;
    readUsers(fault);
    if (fault.failed()) {
      // The list now shows no users: a save would remove every one.
      unreadable_ = QString::fromStdString(fault.why);
      ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                     QStringLiteral("The users cannot be read from the registry: %1. Nothing is saved over the "
                                    "SMTP server's settings.")
                         .arg(unreadable_));
    }
  }
  btnimport->setEnabled(true);
}

void Tfrmdlist::BTNmailparkClick() {
  // The small dialog calls back when the converter has work to do. The request waits in converter_
  // until this dialog is closed.
  Tfrmparking dlg(
      ctx_, [this] { converter_ = true; }, this);
  execDialog(dlg);
}

void Tfrmdlist::btnnewClick() {
  Tfrmchkdomain dlg(ctx_, this);
  execDialog(dlg);
  // OR-ed: closing it unchanged keeps the parking dialog's request.
  converter_ = converter_ || dlg.changed();
}

// The small dialog gets two callbacks: one tells whether an address has a route already, ignoring
// case, the other adds a row. The tree stays the only copy of the routes, and an added row marks
// the group at once.
void Tfrmdlist::popaddClick() {
  TFrmruser dlg(
      ctx_,
      [this](const QString& address) {
        for (int i = 0; i < LSVrouting->topLevelItemCount(); ++i)
          if (LSVrouting->topLevelItem(i)->text(0).compare(address, Qt::CaseInsensitive) == 0) return true;
        return false;
      },
      [this](const QString& address, const QString& ip, const QString& port) {
        addRoutingRow(address, ip, port);
        setChanged(kAckRouting);
      },
      this);
  execDialog(dlg);
}

}  // namespace px
