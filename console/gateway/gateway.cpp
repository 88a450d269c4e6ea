/*
 * Runs the gateway page: it shows the switches, local domains, DNS servers and relay entries of
 * the SMTP settings file and the routes of mxcache.ini, and writes them back. Switches, DNS
 * servers and relay entries wait on the page for Save, while local domains and routes are written
 * at once by their own buttons. loaded_ holds the settings as last read or written; a save weighs
 * the page against it and against a fresh read, so another console's changes survive. Writes to
 * the two files happen under lockForSave, and the lists are then shown again from what is stored.
 */
#include "console/gateway/gateway.h"

#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

#include "console/gateway/domain_route_dialog.h"
#include "console/gateway/route_edit_dialog.h"
#include "console/shell/admin_glyphs.h"
#include "console/shell/form_texts.h"
#include "desktop/common/form_build.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/loaded_value.h"
#include "desktop/common/local_path.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "utility/gateway/gateway_ini.h"
#include "utility/gateway/smtp_registry.h"
#include "utility/gateway/validators.h"

namespace px {

namespace {

namespace gw = gateway;

// A group of an edit with its Add button above a list with its Delete button.
QGroupBox* ListGroup(const char* name, const char* caption, const char* labelName, const char* label, QLineEdit* edit,
                     QPushButton* add, QListWidget* list, QPushButton* del) {
  auto* box = Named(new QGroupBox(QString::fromLatin1(caption)), name);
  auto* grid = new QGridLayout(box);
  grid->addWidget(Named(new QLabel(QString::fromLatin1(label)), labelName), 0, 0, 1, 2);
  grid->addWidget(edit, 1, 0);
  grid->addWidget(add, 1, 1);
  // The list takes two rows and the Delete button only the first of them, beside the list's upper
  // part.
  grid->addWidget(list, 2, 0, 2, 1);
  grid->addWidget(del, 2, 1);
  return box;
}

std::string Local(const QString& s) { return s.toStdString(); }
QString Qt8(const std::string& s) { return QString::fromStdString(s); }

QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Keeps the order shown, which is the order a save puts into the settings.
std::vector<std::string> LocalItems(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(Local(list->item(i)->text()));
  return out;
}

// The grid's columns.
enum Column { kSno, kDomain, kArrow, kAddress, kPort, kAuth, kUser, kPassword, kColumns };
// One width per column, in the order of Column. A new column also needs a heading in
// initialisegrid and a cell in setRow; an entry left out here would silently become width 0.
constexpr int kWidths[kColumns] = {35, 175, 25, 175, 39, 100, 100, 100};
const QString kArrowText = QStringLiteral("  =>");
// What the grid shows for a password.
QString Masked(const std::string& password) { return password.empty() ? QString() : QStringLiteral("********"); }

// The route of `domain` as mxcache.ini holds it now: its first line of that
// name, ignoring case, as a route's write finds it; nullopt when there is
// none (nobody's save).
std::optional<gw::Route> StoredRoute(const std::string& file, const QString& domain) {
  // Only the domain asked for is trimmed. With stored lines "A.example" and "a.example", asking
  // for " a.example" gives the first one.
  for (const gw::MxLine& line : gw::LoadRoutes(file))
    if (Qt8(line.domain).compare(domain.trimmed(), Qt::CaseInsensitive) == 0) return gw::ReadRoute(line.value);
  return std::nullopt;
}

// A route edited from `was` (as the grid showed it) into `mine`: a field
// left as it was keeps what another console saved since (`now`). Without
// authentication the route has no login.
void KeepTheirsRoute(gw::Route& mine, const gw::Route& was, const std::optional<gw::Route>& now) {
  // Nothing stored means nothing to merge, so the edited route stays as entered.
  if (!now) return;
  // Each field is weighed alone. If the grid showed port 25, the user changed only the address,
  // and another console has saved port 2525 since, the result is the new address with port 2525.
  for (std::string gw::Route::*field :
       {&gw::Route::address, &gw::Route::port, &gw::Route::auth, &gw::Route::user, &gw::Route::password})
    KeepTheirs(mine.*field, was.*field, std::optional(*now.*field));
  // Must follow the loop: the merge may have brought in another console's "0" for the
  // authentication while the login came from this edit.
  if (mine.auth != "1") {
    mine.user.clear();
    mine.password.clear();
  }
}

}  // namespace

ConsolePage* MakeGatewayPage(PageHost& host, QWidget* parent) { return new Tgatewayf(host, parent); }

// Builds the widgets, connects them and fills them last. The texts must be loaded before
// initialisegrid, which asks for the column headings by message(), and readdetails needs the
// finished widgets.
Tgatewayf::Tgatewayf(PageHost& host, QWidget* parent) : ConsolePage(host, kGatewayPage, parent) {
  setProperty("helpFile", host.helpFile());
  auto* layout = new QVBoxLayout(this);

  // Header: the page's picture and caption.
  auto* head = new QHBoxLayout;
  auto* image = Named(new QLabel, "Image1");
  image->setPixmap(host.partnerEdition() ? host.partnerPicture(kGatewayPage.partnerPicture)
                                         : GlyphPixmap(Glyph::kGateway, 32, false));
  auto* pnlhead = Named(new QLabel(QStringLiteral("Gateway Configuration")), "PNLhead");
  pnlhead->setTextFormat(Qt::PlainText);
  pnlhead->setFrameShape(QFrame::Panel);
  pnlhead->setFrameShadow(QFrame::Raised);
  QFont headFont = pnlhead->font();
  headFont.setBold(true);
  headFont.setPointSize(headFont.pointSize() + 4);
  pnlhead->setFont(headFont);
  head->addWidget(image);
  head->addWidget(pnlhead, 1);
  layout->addLayout(head);

  // General configuration: switches and local domains.
  auto* general = Named(new QGroupBox(QStringLiteral("General Configuration")), "GBgeneralconfiguration");
  cbincoming = Named(new QCheckBox(QStringLiteral("Incoming Enabled")), "cbincoming");
  cboutgoing = Named(new QCheckBox(QStringLiteral("Outgoing Enabled")), "cboutgoing");
  edlocaldomain = Named(new QLineEdit, "edlocaldomain");
  lstlocaldomainlist = Named(new QListWidget, "lstlocaldomainlist");
  // The list sorts itself, so its order can differ from the order in which domains were added;
  // saveSmtpIni relies on this after a merge.
  lstlocaldomainlist->setSortingEnabled(true);
  btnaddlocaldomain = MakeButton("btnaddlocaldomain", "Add");
  btnremovelocaldomain = MakeButton("btnremovelocaldomain", "Remove");
  btnSubstituteDomains = MakeButton("btnSubstituteDomains", "Advanced Options");
  auto* g = new QGridLayout(general);
  g->addWidget(cbincoming, 0, 0);
  g->addWidget(cboutgoing, 0, 1);
  g->addWidget(Named(new QLabel(QStringLiteral("List of Local Domains")), "LBLlistoflocaldomains"), 1, 0, 1, 2);
  g->addWidget(edlocaldomain, 2, 0);
  g->addWidget(btnaddlocaldomain, 2, 1);
  g->addWidget(lstlocaldomainlist, 3, 0, 3, 1);
  g->addWidget(btnremovelocaldomain, 3, 1);
  g->addWidget(btnSubstituteDomains, 4, 1);

  // Inbound mail: the route grid.
  auto* inbound = Named(new QGroupBox(QStringLiteral("Inbound Mails")), "GBInboundMails");
  edorigdomain = Named(new QLineEdit, "edorigdomain");
  eddestdomain = Named(new QLineEdit, "eddestdomain");
  eddestport = Named(new QLineEdit, "eddestport");
  btnadddtoipmap = MakeButton("btnadddtoipmap", "Add");
  btndeletedtoipmap = MakeButton("btndeletedtoipmap", "Delete");
  btnflushdns = MakeButton("btnflushdns", "Flush DNS");
  GRDdomaingrid = Named(new QTableWidget(0, kColumns), "GRDdomaingrid");
  // Cells cannot be typed into; a double click opens the edit dialog instead, which checks the
  // entry before it is written.
  GRDdomaingrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GRDdomaingrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  GRDdomaingrid->setSelectionMode(QAbstractItemView::SingleSelection);
  GRDdomaingrid->verticalHeader()->hide();
  GRDdomaingrid->setTextElideMode(Qt::ElideNone);
  GRDdomaingrid->verticalHeader()->setDefaultSectionSize(16);
  auto* in = new QGridLayout(inbound);
  in->addWidget(Named(new QLabel(QStringLiteral("Mails for Local Domain")), "LBLMailsforLocalDomains"), 0, 0);
  in->addWidget(Named(new QLabel(QStringLiteral("Forward to Host")), "LBLforwardtohost"), 0, 1);
  in->addWidget(Named(new QLabel(QStringLiteral("Port")), "LBLport"), 0, 2);
  in->addWidget(edorigdomain, 1, 0);
  in->addWidget(eddestdomain, 1, 1);
  in->addWidget(eddestport, 1, 2);
  in->addWidget(btnadddtoipmap, 1, 3);
  in->addWidget(GRDdomaingrid, 2, 0, 3, 3);
  in->addWidget(btndeletedtoipmap, 2, 3);
  in->addWidget(btnflushdns, 3, 3);

  // Outbound mail: relaying, DNS servers, relay list.
  auto* outbound = Named(new QGroupBox(QStringLiteral("Outbound Mails")), "GBOutboundMails");
  cbosmtprelay = Named(new QCheckBox(QStringLiteral("Reject unauthorised relaying")), "cbosmtprelay");
  eddnsname = Named(new QLineEdit, "eddnsname");
  lstdnsnamelist = Named(new QListWidget, "lstdnsnamelist");
  BTNadddnsname = MakeButton("BTNadddnsname", "Add");
  BTNdeletednsname = MakeButton("BTNdeletednsname", "Delete");
  QGroupBox* dnsBox = ListGroup("GBdnsserversetting", "DNS Server Setting", "LBLdnssersveripaddress",
                                "DNS Server IP Address", eddnsname, BTNadddnsname, lstdnsnamelist, BTNdeletednsname);
  edrelayfromipaddress = Named(new QLineEdit, "edrelayfromipaddress");
  lstrelayipaddresslist = Named(new QListWidget, "lstrelayipaddresslist");
  // Several relay entries can be selected and deleted together, unlike the DNS servers and local
  // domains, which go one by one.
  lstrelayipaddresslist->setSelectionMode(QAbstractItemView::ExtendedSelection);
  BTNaddrelayipaddress = MakeButton("BTNaddrelayipaddress", "Add");
  BTNdeleterelayipaddress = MakeButton("BTNdeleterelayipaddress", "Delete");
  QGroupBox* relayBox =
      ListGroup("GBrelaysetting", "Relay Setting", "LBLallowrelay", "Allow relay from", edrelayfromipaddress,
                BTNaddrelayipaddress, lstrelayipaddresslist, BTNdeleterelayipaddress);
  auto* o = new QGridLayout(outbound);
  o->addWidget(cbosmtprelay, 0, 0, 1, 2);
  o->addWidget(dnsBox, 1, 0);
  o->addWidget(relayBox, 1, 1);

  auto* top = new QHBoxLayout;
  top->addWidget(general);
  top->addWidget(outbound, 1);
  layout->addLayout(top);
  layout->addWidget(inbound, 1);

  btnsave = MakeButton("btnsave", "&Save");
  btnrefresh = MakeButton("btnrefresh", "&Refresh");
  btnexit = MakeButton("btnexit", "E&xit");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnsave);
  buttons->addWidget(btnrefresh);
  buttons->addWidget(btnexit);
  layout->addLayout(buttons);

  // These start disabled. Add buttons wait for text, delete buttons for a click in their list, and
  // the advanced options for setAdvancedOptions.
  for (QPushButton* b : {btnaddlocaldomain, btnremovelocaldomain, BTNadddnsname, BTNdeletednsname, BTNaddrelayipaddress,
                         BTNdeleterelayipaddress, btnadddtoipmap, btnSubstituteDomains})
    b->setEnabled(false);

  // Edits enable their Add buttons; Enter adds a local domain or DNS server.
  auto addFollows = [this](QLineEdit* edit, QPushButton* add) {
    // textChanged also fires when code changes the edit, so the clear() after an addition turns
    // the button off again without further code.
    connect(edit, &QLineEdit::textChanged, this, [edit, add] { add->setEnabled(!edit->text().isEmpty()); });
  };
  addFollows(edlocaldomain, btnaddlocaldomain);
  addFollows(eddnsname, BTNadddnsname);
  addFollows(edrelayfromipaddress, BTNaddrelayipaddress);
  // Enter reaches the handler even while the Add button is disabled, so the handlers have to check
  // the text themselves.
  connect(edlocaldomain, &QLineEdit::returnPressed, this, [this] { btnaddlocaldomainClick(); });
  connect(eddnsname, &QLineEdit::returnPressed, this, [this] { BTNadddnsnameClick(); });
  for (QLineEdit* e : {edorigdomain, eddestdomain, eddestport})
    connect(e, &QLineEdit::textChanged, this, [this] { routeEditsChanged(); });
  connect(lstlocaldomainlist, &QListWidget::itemClicked, this, [this] { btnremovelocaldomain->setEnabled(true); });
  connect(lstdnsnamelist, &QListWidget::itemClicked, this, [this] { BTNdeletednsname->setEnabled(true); });
  connect(lstrelayipaddresslist, &QListWidget::itemClicked, this,
          [this] { BTNdeleterelayipaddress->setEnabled(true); });

  connect(btnaddlocaldomain, &QPushButton::clicked, this, [this] { btnaddlocaldomainClick(); });
  connect(btnremovelocaldomain, &QPushButton::clicked, this, [this] { btnremovelocaldomainClick(); });
  connect(BTNadddnsname, &QPushButton::clicked, this, [this] { BTNadddnsnameClick(); });
  connect(BTNdeletednsname, &QPushButton::clicked, this, [this] { BTNdeletednsnameClick(); });
  connect(BTNaddrelayipaddress, &QPushButton::clicked, this, [this] { BTNaddrelayipaddressClick(); });
  connect(BTNdeleterelayipaddress, &QPushButton::clicked, this, [this] { BTNdeleterelayipaddressClick(); });
  connect(cbosmtprelay, &QCheckBox::clicked, this, [this] { cbosmtprelayClick(); });
  // Connected to clicked and not to toggled: showIni sets the boxes by code, which must not mark
  // the page as modified.
  connect(cbincoming, &QCheckBox::clicked, this, [this] { setModified(); });
  connect(cboutgoing, &QCheckBox::clicked, this, [this] { setModified(); });
  connect(btnflushdns, &QPushButton::clicked, this, [this] { btnflushdnsClick(); });
  connect(btnadddtoipmap, &QPushButton::clicked, this, [this] { btnadddtoipmapClick(); });
  connect(btndeletedtoipmap, &QPushButton::clicked, this, [this] { btndeletedtoipmapClick(); });
  // The cell's position is not taken from the signal; the handler reads the grid's current row.
  connect(GRDdomaingrid, &QTableWidget::cellDoubleClicked, this, [this] { GRDdomaingridDblClick(); });
  connect(btnSubstituteDomains, &QPushButton::clicked, this, [this] { btnSubstituteDomainsClick(); });
  connect(btnsave, &QPushButton::clicked, this, [this] { saveallgateway(); });
  connect(btnrefresh, &QPushButton::clicked, this, [this] { refreshClicked(); });
  connect(btnexit, &QPushButton::clicked, this, [this] { BTNexitClick(); });

  LoadGatewayTexts(this, context());
  initialisegrid();
  readdetails();
}

QString Tgatewayf::smtpIni() const { return Qt8(files().PathOf(SettingFile::kSmtpIni)); }
QString Tgatewayf::mxcacheIni() const { return Qt8(files().PathOf(SettingFile::kMxCacheIni)); }

void Tgatewayf::say(Caption caption, const char* name) const { ask(1, caption, message(name)); }

void Tgatewayf::writeFailed() const {
  ask(1, Caption::kError, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
}

// The path goes in as a single argument, so a program folder with blanks in its name is not split.
// The outcome of the run is not looked at, so a failed start goes unreported here.
void Tgatewayf::startBrinmore() const {
  const QString dir = context().appDir;
  RunAndWait(Qt8(join_command_line({Local(dir + QStringLiteral("Brinmore.exe"))})), QString(), dir, 0, false);
}

// ---------------------------------------------------------------------------
// Load and save

void Tgatewayf::showIni(const gw::GatewayIni& ini) {
  // Remembered because the page has no field for it, while the delete handlers need it to protect
  // the primary domain.
  thisDomain_ = Qt8(ini.this_domain);
  cbosmtprelay->setChecked(ini.dont_relay);
  // setChecked sends no clicked signal, so the relay fields have to be adjusted by hand here.
  relayEnabling(ini.dont_relay);
  lstlocaldomainlist->clear();
  for (const std::string& domain : ini.local_domains) AddListBoxItem(lstlocaldomainlist, Qt8(domain));
  lstdnsnamelist->clear();
  for (const std::string& dns : ini.dns_servers) lstdnsnamelist->addItem(Qt8(dns));
  lstrelayipaddresslist->clear();
  for (const std::string& relay : ini.relay) lstrelayipaddresslist->addItem(Qt8(relay));
  cbincoming->setChecked(ini.enable_incoming);
  cboutgoing->setChecked(ini.smtp_send);
}

// Replaces everything on the page, unsaved edits included, by what the files hold. loaded_ is set
// from the same read that is shown, which makes it the base for the next save's comparison. The
// page is marked as saved only after it has been filled.
void Tgatewayf::readdetails() {
  loaded_ = gw::LoadGatewayIni(Local(smtpIni()));
  showIni(loaded_);
  cleargrid();
  initialisegrid();
  loadgrid();
  setSaved();
  const int cached = gw::DnsCacheEntries();
  // A negative count leaves the button as it was; 0 disables it and 3, say, enables it.
  if (cached >= 0) btnflushdns->setEnabled(cached > 0);
}

// Renews the local domains only. Unsaved switches, DNS servers and relay entries stay on the page,
// which is why the domain handlers call this and not readdetails.
void Tgatewayf::showStoredDomains() {
  const std::string path = Local(smtpIni());
  // A file that exists but cannot be read leaves the list and loaded_ untouched; a missing file
  // goes on to the read below.
  if (path_exists(path) && profile_unreadable(path)) return;  // nothing to show instead
  // Local domains are written when they are added or removed, never held
  // by the page: the list shows them as stored, and a later Save weighs
  // them against these.
  loaded_.local_domains = gw::LoadGatewayIni(path).local_domains;
  lstlocaldomainlist->clear();
  for (const std::string& domain : loaded_.local_domains) AddListBoxItem(lstlocaldomainlist, Qt8(domain));
}

// On failure nothing else happens and the caller reports it. The caller also marks the page as
// saved, since only it knows what comes next.
bool Tgatewayf::SaveDetails() {
  if (!saveSmtpIni()) return false;
  startBrinmore();
  btnflushdns->setEnabled(true);
  return true;
}

bool Tgatewayf::saveSmtpIni() {
  // No other console's save comes between the re-read below and the
  // write; the callers' failure box says why when one holds it too long.
  const SettingsSaveLock lock = lockForSave(false);
  // Returns before anything on the page or in loaded_ was changed, so the user can simply save
  // again.
  if (!lock.held()) return false;
  gw::GatewayIni ini;
  ini.dont_relay = cbosmtprelay->isChecked();
  // The page's values are collected before the re-read, because showIni further down overwrites
  // the widgets they come from.
  ini.local_domains = LocalItems(lstlocaldomainlist);
  ini.dns_servers = LocalItems(lstdnsnamelist);
  ini.relay = LocalItems(lstrelayipaddresslist);
  ini.enable_incoming = cbincoming->isChecked();
  ini.smtp_send = cboutgoing->isChecked();
  // Another console may have saved this file since the page loaded it: a
  // value this page left as it was keeps what the other one saved, and
  // shows it. A file that is gone or cannot be read holds nobody's save:
  // the page's values are written, and a write that fails says so.
  const std::string path = Local(smtpIni());
  const bool readable = path_exists(path) && !profile_unreadable(path);
  // With no readable file the base stands in for the stored state. Every comparison below then
  // finds no foreign change, and the page's own values go through.
  const gw::GatewayIni now = readable ? gw::LoadGatewayIni(path) : loaded_;
  // A list both changed is theirs with this page's additions and removals
  // (entries compared exactly, as Add compares them).
  const auto keepOrMerge = [](std::vector<std::string>& mine, const std::vector<std::string>& was,
                              const std::vector<std::string>& stored) {
    // False covers two cases: the page left the list alone and took over the stored one, or nobody
    // else changed it and the page's list stands. Only a list changed on both sides goes on to the
    // merge.
    if (KeepTheirs(mine, was, stored) || stored == was) return false;
    // If the page loaded A and B and now shows A, B and C, while the file now holds only B, the
    // stored B is kept, C is added, and the result is B and C.
    mine = MergeList(was, mine, stored);
    return true;
  };
  // A switch has only two values, so if this page and another console both changed it since
  // loading, they already agree and no conflict remains to be settled.
  KeepTheirs(ini.dont_relay, loaded_.dont_relay, now.dont_relay);
  const bool domainsMerged = keepOrMerge(ini.local_domains, loaded_.local_domains, now.local_domains);
  keepOrMerge(ini.dns_servers, loaded_.dns_servers, now.dns_servers);
  keepOrMerge(ini.relay, loaded_.relay, now.relay);
  KeepTheirs(ini.enable_incoming, loaded_.enable_incoming, now.enable_incoming);
  KeepTheirs(ini.smtp_send, loaded_.smtp_send, now.smtp_send);
  // The page offers no edit for this value, so the one just read is passed through; leaving it out
  // would write an empty one.
  ini.this_domain = now.this_domain;
  // The merged values are shown before the write, so after a failed write the page already
  // displays what the next attempt will start from.
  showIni(ini);                                                           // the boxes say a change by their clicks only
  if (domainsMerged) ini.local_domains = LocalItems(lstlocaldomainlist);  // stored sorted, as the list shows them
  aligngrid();
  // An optional hook between the re-read and the write; it runs with the lock held, so whatever it
  // does prolongs the wait of other consoles.
  if (savePause_) savePause_();
  if (!gw::SaveGatewayIni(path, ini)) return false;
  // Moves on only after a successful write. After a failure the old base remains, and a repeated
  // save still recognises which changes are this page's.
  loaded_ = ini;
  return true;
}

void Tgatewayf::saveallgateway() {
  if (dnsEmpty()) {
    say(Caption::kConfirmation, "MSGNoDNSIPaddressspecified");
    eddnsname->setFocus();
  }
  // A failed save leaves the page marked as modified, so deactivated and refreshClicked still ask
  // about the edits.
  if (!SaveDetails()) {
    writeFailed();
    return;
  }
  setSaved();
  btnexit->setFocus();
}

// Shows the message itself when the text is refused; callers only set the focus and stop.
bool Tgatewayf::checkipnumber(const QString& text) const {
  if (gw::checkipnumber(Local(text), gw::IpRange::kPage)) return true;
  say(Caption::kConfirmation, "MSGInvalidIPaddressspecified");
  return false;
}

// ---------------------------------------------------------------------------
// Page protocol

bool Tgatewayf::closeQuery() {
  // Set before the check, so that even a refused close makes deactivated watch the page from now
  // on.
  armed_ = true;
  if (dnsEmpty()) {
    say(Caption::kConfirmation, "MSGNoDNSIPaddressspecified");
    eddnsname->setFocus();
    return false;
  }
  return ConsolePage::closeQuery();
}

void Tgatewayf::BTNexitClick() {
  // Armed before closePage, because leaving the page is what deactivated reacts to.
  armed_ = true;
  closePage();
}

void Tgatewayf::deactivated() {
  // Until an exit or close has been tried, leaving the page neither asks nor drops anything: the
  // edits simply stay on it.
  if (!armed_) return;
  if (dnsEmpty()) {
    ask(2, Caption::kConfirmation, message("MSGNoDNSIPaddressspecified"));
    eddnsname->setFocus();
    return;
  }
  if (!isModified()) return;
  // An answer other than "Yes" reads the files again and so discards the edits. After a failed
  // save the function returns early and the edits remain marked as unsaved.
  if (ask(2, Caption::kConfirmation, saveQuestion()) == u"Yes") {
    if (!SaveDetails()) {
      writeFailed();
      return;
    }
  } else {
    readdetails();
  }
  setSaved();
  btnexit->setFocus();
}

void Tgatewayf::refreshClicked() {
  if (isModified()) {
    // "Yes" saves first and the reload then shows the stored state; another answer goes straight
    // to the reload and loses the edits. An empty DNS list or a failed save returns before the
    // reload, which would otherwise wipe what the user entered.
    if (ask(2, Caption::kConfirmation, saveQuestion()) == u"Yes") {
      if (dnsEmpty()) {
        say(Caption::kConfirmation, "MSGNoDNSIPaddressspecified");
        eddnsname->setFocus();
        return;
      }
      if (!SaveDetails()) {
        writeFailed();
        return;
      }
    }
    readdetails();
  }
  setSaved();
  btnexit->setFocus();
}

// ---------------------------------------------------------------------------
// Local domains

QString Tgatewayf::notNewLocalDomain(const QString& domain) const {
  // An empty result means the domain may be added. The answer is only as fresh as the list and
  // grid, so btnaddlocaldomainClick asks once before the dialog and again after reloading both
  // under the lock.
  if (Items(lstlocaldomainlist).contains(domain)) return message("MSGLocaldomainalreadyexists");
  const QString trimmed = domain.trimmed();
  // A domain that already has a route in the grid is refused too, since adding it as a local
  // domain would write a route of its own.
  if (searchgridforduplicates(trimmed) > 0)
    return message("MSGCannotaddhosttolocaldomainsetc") + u' ' + trimmed + QStringLiteral(" and retry adding.");
  return {};
}

// Adds a local domain together with its route: check the name, let the dialog collect the route,
// then check again and write under the lock. The outcome is only noted inside the lock and
// reported after it.
void Tgatewayf::btnaddlocaldomainClick() {
  const QString domain = edlocaldomain->text();
  if (gw::checkdomainname(Local(domain)) != 1) {
    say(Caption::kConfirmation, "MSGInvaliddomainnamespecified");
    edlocaldomain->setFocus();
    return;
  }
  if (const QString why = notNewLocalDomain(domain); !why.isEmpty()) {
    ask(1, Caption::kInformation, why);
    // A name already in the list is cleared away; one refused because of its route stays, so the
    // user can remove the route and try again.
    if (Items(lstlocaldomainlist).contains(domain)) edlocaldomain->clear();
    return;
  }
  host().lanmess();
  TDomaintoipmap dialog(context(), message("MSGInvalidIPaddressspecified"), this);
  dialog.Txtdomainname->setText(domain);
  Outcome outcome = Outcome::kNone;
  QString refused;
  if (execDialog(dialog) == QDialog::Accepted) {
    // The dialog's domain is used from here on, not the text typed on the page, because the user
    // may have changed it there.
    const QString added = dialog.domain();
    const gw::Route route = dialog.route();
    // No other console's change comes between the checks on what is stored
    // and the writes. Boxes wait until the lock is let go.
    const SettingsSaveLock lock = lockForSave(false);
    if (!lock.held()) {
      // The lock was not obtained, so this box keeps no other console waiting.
      writeFailed();
    } else {
      // Another console may have added this domain, or a route for it,
      // since the page showed them (and the dialog may have changed the
      // domain): the checks run again on what is stored.
      showStoredDomains();
      reloadRoutes();
      // Relies on the two reloads just above; without them it would repeat the check on what the
      // page showed before the dialog.
      refused = notNewLocalDomain(added);
      if (!refused.isEmpty()) {
        outcome = Outcome::kExists;
      } else if (addtogrid(added, route)) {
        // A local domain without its route stops the SMTP server's start:
        // when either cannot be written, neither is kept.
        outcome = Outcome::kNotWritten;
        // The route goes first and the domain key second. If the route fails, no key is written;
        // if the key fails, the route is taken out again. The outcome was set to not written
        // beforehand, so only the branch where both succeeded has to change it.
        if (!addmxentries(added, route)) {
          dropAddedRow();
        } else if (!gw::AddLocalDomainKey(Local(smtpIni()), Local(added))) {
          (void)gw::RemoveRoute(Local(mxcacheIni()), Local(added));
          dropAddedRow();
        } else {
          outcome = Outcome::kWritten;
        }
        // Whatever happened, the list and the grid end up showing the files' content instead of
        // the row added by hand.
        showStoredDomains();
        reloadRoutes();
      }
    }
  }
  // The lock has left its scope here, so boxes and the program start hold up no other console. An
  // outcome still at kNone says nothing more: the dialog was cancelled or the reason was already
  // shown.
  if (outcome == Outcome::kExists) ask(1, Caption::kInformation, refused);
  if (outcome == Outcome::kNotWritten) writeFailed();
  if (outcome == Outcome::kWritten) startBrinmore();
  edlocaldomain->clear();
  edlocaldomain->setFocus();
}

void Tgatewayf::btnremovelocaldomainClick() {
  QListWidgetItem* item = lstlocaldomainlist->currentItem();
  // Qt can keep a current item that is not selected, so both are tested before anything is
  // deleted.
  if (item == nullptr || !item->isSelected()) {
    say(Caption::kConfirmation, "MSGPleaseselectthedomainyouwishtodelete");
    return;
  }
  // A copy, because showStoredDomains below clears the list and destroys the item.
  const QString domain = item->text();
  if (domain == thisDomain_) {
    say(Caption::kInformation, "MSGPrimaryDomaincannotbedeleted");
    return;
  }
  const int routes = searchgridforduplicates(domain);
  if (routes > 0) {
    QString question = message("MSGAlltheIPmappingsforthedomain");
    // Only the first "%s" is filled in. A loaded text without it is shown as it is, so a changed
    // translation cannot break the question.
    const int at = question.indexOf(QStringLiteral("%s"));
    if (at >= 0) question.replace(at, 2, domain);
    if (ask(2, Caption::kConfirmation, question) != u"Yes") return;
  }
  bool written = true;
  {
    // No other console's save comes between its re-read of the local
    // domains and its write, putting this one back without its route.
    const SettingsSaveLock lock = lockForSave(false);
    if (!lock.held()) {
      writeFailed();
      return;
    }
    // Every route of the domain goes, as the question says.
    for (int i = 0; i < routes && written; ++i) written = gw::RemoveRoute(Local(mxcacheIni()), Local(domain));
    // The && skips this call when a route could not be removed, so the domain stays local while it
    // may still have routes.
    written = written && gw::RemoveLocalDomainKey(Local(smtpIni()), Local(domain));
    showStoredDomains();
  }
  if (!written) writeFailed();
  // With no route removed the grid is still right and needs no reload.
  if (routes == 0) return;
  // Reloaded once the lock is let go: it may say that a domain has several
  // routes.
  cleargrid();
  initialisegrid();
  loadgrid();
  btnremovelocaldomain->setEnabled(false);
  startBrinmore();
}

// ---------------------------------------------------------------------------
// DNS servers and relaying

void Tgatewayf::BTNadddnsnameClick() {
  const QString trimmed = eddnsname->text().trimmed();
  // Several servers may be typed at once, separated by commas. All pieces are checked before the
  // first is added, so one bad piece in a list of three adds none of them.
  const QStringList pieces = trimmed.split(u',');
  for (const QString& piece : pieces) {
    if (!checkipnumber(piece)) {
      eddnsname->setFocus();
      return;
    }
  }
  eddnsname->setText(trimmed);
  const QStringList present = Items(lstdnsnamelist);
  for (const QString& piece : pieces) {
    // A single piece that is already in the list refuses the whole entry and clears the edit.
    if (present.contains(piece)) {
      say(Caption::kConfirmation, "MSGDNSnamealreadyexists");
      eddnsname->clear();
      eddnsname->setFocus();
      return;
    }
  }
  setModified();
  if (pieces.size() == 1) {
    lstdnsnamelist->addItem(trimmed);
  } else {
    for (const QString& piece : pieces) {
      if (!Items(lstdnsnamelist).contains(piece.trimmed())) lstdnsnamelist->addItem(piece.trimmed());
    }
  }
  eddnsname->clear();
  eddnsname->setFocus();
}

void Tgatewayf::BTNdeletednsnameClick() {
  // The last server cannot be deleted, which keeps the user from reaching the empty list that
  // closeQuery refuses.
  if (lstdnsnamelist->count() == 1) {
    say(Caption::kConfirmation, "MSGAtleastoneDNSIPaddressisrequired");
    return;
  }
  QListWidgetItem* item = lstdnsnamelist->currentItem();
  if (item == nullptr || !item->isSelected()) {
    say(Caption::kConfirmation, "MSGDNSnamenotselected");
    return;
  }
  // takeItem only detaches the item and passes its ownership to the caller, so it has to be
  // deleted here.
  delete lstdnsnamelist->takeItem(lstdnsnamelist->row(item));
  setModified();
  // The next deletion needs a fresh click in the list, which enables the button again.
  BTNdeletednsname->setEnabled(false);
}

void Tgatewayf::BTNaddrelayipaddressClick() {
  const QString text = edrelayfromipaddress->text().trimmed();
  edrelayfromipaddress->setText(text);
  if (text.isEmpty()) {
    say(Caption::kConfirmation, "MSGNothingtoAdd");
    return;
  }
  QString entry = text;
  if (text.front().isDigit()) {
    if (!checkipnumber(text)) {
      edrelayfromipaddress->setFocus();
      return;
    }
  } else {
    entry = Qt8(gw::getaddress(Local(text)));
    edrelayfromipaddress->setText(entry);
  }
  const std::vector<std::string> present = LocalItems(lstrelayipaddresslist);
  // Two tests: the same text in the list, and isfound, which compares the entry with the present
  // ones in its own way.
  if (Items(lstrelayipaddresslist).contains(entry) || gw::isfound(Local(entry), present)) {
    say(Caption::kConfirmation, "MSGRelayIPaddressalreadyexist");
  } else {
    setModified();
    lstrelayipaddresslist->addItem(entry);
  }
  // Cleared after a duplicate as well; only a refused address stays in the edit for correction.
  edrelayfromipaddress->clear();
  edrelayfromipaddress->setFocus();
}

void Tgatewayf::BTNdeleterelayipaddressClick() {
  if (lstrelayipaddresslist->selectedItems().isEmpty()) {
    say(Caption::kConfirmation, "MSGRelayIPnotselected");
    return;
  }
  DeleteSelectedListItems(lstrelayipaddresslist, BTNdeleterelayipaddress);
  setModified();
}

// Switching on leaves the two buttons alone, since they follow the typed text and the clicks in
// the list. Switching off has to disable them, or they would still act on disabled fields.
void Tgatewayf::relayEnabling(bool on) {
  edrelayfromipaddress->setEnabled(on);
  lstrelayipaddresslist->setEnabled(on);
  if (!on) {
    BTNaddrelayipaddress->setEnabled(false);
    BTNdeleterelayipaddress->setEnabled(false);
  }
}

void Tgatewayf::cbosmtprelayClick() {
  relayEnabling(cbosmtprelay->isChecked());
  setModified();
}

void Tgatewayf::btnflushdnsClick() {
  // Stays disabled until a successful save or a reload that finds cached entries enables it again.
  btnflushdns->setEnabled(false);
  gw::FlushDnsCache();
}

// An empty function is accepted and disables the button, so the button is usable only while there
// is something to open.
void Tgatewayf::setAdvancedOptions(std::function<void(QWidget* owner)> open) {
  advancedOptions_ = std::move(open);
  btnSubstituteDomains->setEnabled(static_cast<bool>(advancedOptions_));
}

void Tgatewayf::btnSubstituteDomainsClick() {
  if (advancedOptions_) advancedOptions_(this);
}

// ---------------------------------------------------------------------------
// Routes

void Tgatewayf::cleargrid() {
  // takeItem hands over ownership, hence the delete; for a blank cell it returns null, which
  // delete ignores. The rows themselves remain.
  for (int row = 0; row < GRDdomaingrid->rowCount(); ++row) {
    for (int column = 0; column < kColumns; ++column) delete GRDdomaingrid->takeItem(row, column);
  }
}

void Tgatewayf::initialisegrid() {
  // Nine blank rows as a starting state; showRoutes then sets the count to the number of routes.
  // The blank rows have no items, so code that reads cells must expect null.
  GRDdomaingrid->setRowCount(9);
  GRDdomaingrid->setColumnCount(kColumns);
  GRDdomaingrid->verticalHeader()->setDefaultSectionSize(16);
  for (int column = 0; column < kColumns; ++column) GRDdomaingrid->setColumnWidth(column, kWidths[column]);
  GRDdomaingrid->setHorizontalHeaderLabels(
      {message("GRDsno"), message("GRDlocaldomain"), kArrowText, message("GRDsmtpserveripadd"), message("GRDport"),
       message("grdAuthentication"), message("grdusername"), message("grdpassword")});
  // The arrow column as wide as its text needs in the grid's font.
  const int margin = GRDdomaingrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, GRDdomaingrid);
  // The text width plus the margin on both sides and 6 pixels more. With a text of 24 and a margin
  // of 3 this gives 36, which wins over the preset 25; a smaller result leaves the preset width.
  const int arrow = GRDdomaingrid->fontMetrics().horizontalAdvance(kArrowText) + 2 * margin + 6;
  GRDdomaingrid->setColumnWidth(kArrow, std::max(kWidths[kArrow], arrow));
}

// The row must exist already. setItem deletes the cell's former item, so pointers to items of this
// row are invalid afterwards.
void Tgatewayf::setRow(int row, const QString& domain, const gw::Route& route) {
  const QString cells[kColumns] = {QString::number(row + 1), domain,          kArrowText,      Qt8(route.address),
                                   Qt8(route.port),          Qt8(route.auth), Qt8(route.user), Masked(route.password)};
  for (int column = 0; column < kColumns; ++column) {
    auto* item = new QTableWidgetItem(cells[column]);
    // The cell shows eight asterisks whatever the password's length; the real one travels in the
    // item's user data, where gridRoute picks it up for the edit dialog.
    if (column == kPassword) item->setData(Qt::UserRole, Qt8(route.password));
    GRDdomaingrid->setItem(row, column, item);
  }
}

// Reports duplicates, possibly with a box, so it is called outside the save lock; reloadRoutes is
// the silent form for use under it.
void Tgatewayf::loadgrid() { showRoutes(gw::LoadRoutes(Local(mxcacheIni())), true); }

void Tgatewayf::reloadRoutes() {
  const std::string path = Local(mxcacheIni());
  // An existing file that cannot be read leaves the grid as it is instead of emptying it.
  if (path_exists(path) && profile_unreadable(path)) return;  // nothing to show instead
  showRoutes(gw::LoadRoutes(path), false);
}

void Tgatewayf::showRoutes(const std::vector<gw::MxLine>& lines, bool reportDuplicates) {
  GRDdomaingrid->setRowCount(static_cast<int>(lines.size()));
  QSet<QString> seen;
  bool duplicate = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QString domain = Qt8(lines[i].domain);
    // Names are compared in lower case. Three lines of one domain give two log entries, for the
    // second and the third, but a single box after the loop. Duplicates are still shown as rows of
    // their own.
    if (reportDuplicates && seen.contains(domain.toLower())) {
      QString line = message("LOGduplicate");
      const int at = line.indexOf(QStringLiteral("%s"));
      if (at >= 0) line.replace(at, 2, domain);
      host().updatelog(line);
      duplicate = true;
    }
    seen.insert(domain.toLower());
    // Rows follow the order of the file's lines, so the number in the first column is the line's
    // position among the routes.
    setRow(static_cast<int>(i), domain, gw::ReadRoute(lines[i].value));
  }
  if (duplicate) say(Caption::kInformation, "MSGduplicate");
}

// Puts the route into the grid only; addmxentries writes it. On a refusal the message is already
// shown, the grid is unchanged and the caller needs no box of its own.
bool Tgatewayf::addtogrid(const QString& domain, const gw::Route& route) {
  if (domain.isEmpty()) {
    say(Caption::kConfirmation, "MSGInvalidlocaldomainspecified");
    edorigdomain->clear();
    edorigdomain->setFocus();
    return false;
  }
  if (route.address.empty()) {
    say(Caption::kConfirmation, "MSGInvaliddestinationaddressspecified");
    eddestdomain->clear();
    eddestdomain->setFocus();
    return false;
  }
  // Looks at the first character only, so "25x" would pass here. The full test is IsPortNumber,
  // which both ways of adding a route run beforehand.
  if (route.port.empty() || route.port[0] < '0' || route.port[0] > '9') {
    say(Caption::kConfirmation, "MSGInvalidportspecified");
    eddestport->clear();
    eddestport->setFocus();
    return false;
  }
  const int row = GRDdomaingrid->rowCount();
  GRDdomaingrid->setRowCount(row + 1);
  setRow(row, domain, route);
  return true;
}

bool Tgatewayf::addmxentries(const QString& domain, const gw::Route& route) {
  return gw::SaveRoute(Local(mxcacheIni()), Local(domain), route);
}

// Removes whatever row is last, so it may only follow addtogrid directly, before a reload changes
// the rows.
void Tgatewayf::dropAddedRow() { GRDdomaingrid->setRowCount(std::max(0, GRDdomaingrid->rowCount() - 1)); }

void Tgatewayf::aligngrid() {
  for (int row = 0; row < GRDdomaingrid->rowCount(); ++row) {
    if (QTableWidgetItem* item = GRDdomaingrid->item(row, kSno)) item->setText(QString::number(row + 1));
  }
}

// Counts exact matches, letter case included. The callers use the number itself: how many routes
// to remove, or whether this is a domain's only one.
int Tgatewayf::searchgridforduplicates(const QString& domain) const {
  int count = 0;
  for (int row = 0; row < GRDdomaingrid->rowCount(); ++row) {
    const QTableWidgetItem* item = GRDdomaingrid->item(row, kDomain);
    if (item != nullptr && item->text() == domain) ++count;
  }
  return count;
}

// Ignores case and gives the last match, or -1 when there is none.
int Tgatewayf::searchlocaldomain(const QString& domain) const {
  int found = -1;
  for (int i = 0; i < lstlocaldomainlist->count(); ++i) {
    if (lstlocaldomainlist->item(i)->text().compare(domain, Qt::CaseInsensitive) == 0) found = i;
  }
  return found;
}

// Cells without an item count as empty, so a blank row gives an empty route.
gw::Route Tgatewayf::gridRoute(int row) const {
  auto cell = [&](int column) {
    const QTableWidgetItem* item = GRDdomaingrid->item(row, column);
    return item != nullptr ? Local(item->text()) : std::string();
  };
  gw::Route route;
  route.address = cell(kAddress);
  route.port = cell(kPort);
  route.auth = cell(kAuth);
  route.user = cell(kUser);
  const QTableWidgetItem* password = GRDdomaingrid->item(row, kPassword);
  // Taken from the user data and not from the text: otherwise an edit that leaves the password
  // alone would store the asterisks.
  route.password = password != nullptr ? Local(password->data(Qt::UserRole).toString()) : std::string();
  return route;
}

void Tgatewayf::routeEditsChanged() {
  btnadddtoipmap->setEnabled(!edorigdomain->text().isEmpty() && !eddestdomain->text().isEmpty() &&
                             !eddestport->text().isEmpty());
}

void Tgatewayf::btnadddtoipmapClick() {
  // Normalised in the edit first, so the user sees the port that is checked and stored, such as 25
  // for "SMTP".
  eddestport->setText(Qt8(gw::setmyport(Local(eddestport->text()))));
  const QString domain = edorigdomain->text();
  if (gw::checkdomainname(Local(domain)) != 1) {
    say(Caption::kConfirmation, "MSGInvaliddomainnamespecified");
    edorigdomain->setFocus();
    return;
  }
  if (!gw::IsPortNumber(Local(eddestport->text()))) {
    say(Caption::kConfirmation, "MSGInvalidportspecified");
    eddestport->setFocus();
    return;
  }
  if (gw::CheckRouteFields(Local(eddestdomain->text()), "", "") != gw::RouteField::kNone) {
    say(Caption::kConfirmation, "MSGInvaliddestinationaddressspecified");
    eddestdomain->setFocus();
    return;
  }
  Outcome outcome = Outcome::kNone;
  {
    // No other console adds the same domain between the check and the
    // write; a console that holds the lock too long costs this add only
    // (the edits keep it). Boxes wait until the lock is let go.
    const SettingsSaveLock lock = lockForSave(false);
    if (!lock.held()) {
      writeFailed();
      return;
    }
    // Asks the file and not the grid, since another console may have added the route after the
    // grid was filled.
    if (gw::HasRoute(Local(mxcacheIni()), Local(domain))) {
      outcome = Outcome::kExists;
    } else {
      if (savePause_) savePause_();
      // Only address and port are set; this form has no login, which can be given later in the
      // edit dialog.
      gw::Route route;
      route.address = Local(eddestdomain->text());
      route.port = Local(eddestport->text());
      if (addtogrid(domain, route)) {
        // The new row is already in the grid at this point, so a failed write has to take it back.
        outcome = addmxentries(domain, route) ? Outcome::kWritten : Outcome::kNotWritten;
        // The grid shows only what mxcache.ini holds.
        if (outcome == Outcome::kNotWritten) dropAddedRow();
      }
    }
    // The grid shows what mxcache.ini holds, another console's routes
    // too.
    reloadRoutes();
  }
  // At most one of the three applies. The edits are cleared in each case, while a lock that could
  // not be had returned earlier and left them for another try.
  if (outcome == Outcome::kExists) say(Caption::kInformation, "MSGLocaldomainalreadyexists");
  if (outcome == Outcome::kNotWritten) writeFailed();
  if (outcome == Outcome::kWritten) startBrinmore();
  edorigdomain->clear();
  eddestdomain->clear();
  eddestport->clear();
  edorigdomain->setFocus();
}

void Tgatewayf::btndeletedtoipmapClick() {
  const int row = GRDdomaingrid->currentRow();
  // The row is -1 when no cell is current, and the item is null in a blank row; both end in the
  // same message.
  const QTableWidgetItem* cell = row >= 0 ? GRDdomaingrid->item(row, kDomain) : nullptr;
  if (cell == nullptr || cell->text().isEmpty()) {
    say(Caption::kConfirmation, "MSGNothingtodelete");
    return;
  }
  // A copy, because the reload below deletes the item behind the cell pointer.
  const QString domain = cell->text();
  const int rows = searchgridforduplicates(domain);
  // The primary domain's only route is kept. With two or more rows this guard does not apply.
  if (domain == thisDomain_ && rows == 1) {
    say(Caption::kConfirmation, "MSGAtleastonemappingrequiredforPrimaryDomain");
    return;
  }
  const QString question =
      message("MSGTheselectedmappingwillbedeletedfromMXrecordsimmediately") + u' ' + domain + QStringLiteral(" ?");
  if (ask(2, Caption::kConfirmation, question) == u"Yes" && rows == 1) {
    // Removing the only route of a local domain removes the local domain as well, which is why a
    // second question is asked in that case.
    const bool local = searchlocaldomain(domain) != -1;
    const QString again = message("MSGAtleastoneIPmappingforlocaldomain") + u' ' + domain + QStringLiteral(" ?");
    if (!local || ask(2, Caption::kConfirmation, again) == u"Yes") {
      bool written = false;
      {
        // No other console's save comes between its re-read of the local
        // domains and its write, putting this one back without its route.
        const SettingsSaveLock lock = lockForSave(false);
        if (!lock.held()) {
          writeFailed();
          return;
        }
        written = gw::RemoveRoute(Local(mxcacheIni()), Local(domain));
        if (local) {
          // The call stands left of the &&, so the domain key is removed even when the route's
          // removal failed; a failure of either leaves written false and is reported once.
          written = gw::RemoveLocalDomainKey(Local(smtpIni()), Local(domain)) && written;
          showStoredDomains();
        }
      }
      // Reloaded once the lock is let go: it may say that a domain has
      // several routes.
      cleargrid();
      initialisegrid();
      loadgrid();
      if (!written) writeFailed();
      startBrinmore();
      return;
    }
  }
  // Reached when nothing was deleted; the grid is still read afresh.
  cleargrid();
  initialisegrid();
  loadgrid();
}

void Tgatewayf::GRDdomaingridDblClick() {
  const int row = GRDdomaingrid->currentRow();
  const QTableWidgetItem* cell = row >= 0 ? GRDdomaingrid->item(row, kDomain) : nullptr;
  if (cell == nullptr || cell->text().isEmpty()) return;
  host().lanmess();
  // Kept unchanged as the base of the later comparison. Only against it can a field the user
  // edited be told from one that another console changed while the dialog was open.
  const gw::Route shown = gridRoute(row);
  Tedittoipmap dialog(context(), message("MSGInvalidIPaddressspecified"), cell->text(), shown, this);
  if (execDialog(dialog) != QDialog::Accepted) return;
  // From here on the dialog's text is used and not the cell, whose item reloadRoutes replaces.
  const QString domain = dialog.txtdomain->text();
  gw::Route route = dialog.route();
  bool written = false;
  std::optional<QString> refused;
  {
    // No other console's save comes between the re-read and the write.
    const SettingsSaveLock lock = lockForSave(false);
    if (!lock.held()) {
      writeFailed();
      return;
    }
    const std::string path = Local(mxcacheIni());
    const std::optional<std::string> unreadable = path_exists(path) ? profile_unreadable(path) : std::nullopt;
    // An unreadable file and a deleted route both leave this empty; the reason kept in unreadable
    // tells them apart, so each gets its own message.
    const std::optional<gw::Route> now = unreadable ? std::nullopt : StoredRoute(path, domain);
    if (unreadable) {
      refused = QStringLiteral("Cannot read ") + Qt8(path) + QStringLiteral(": ") + Qt8(*unreadable) +
                QStringLiteral(". The change is not saved.");
    } else if (!now) {
      // Another console deleted the route since the grid showed it: the
      // edit would write it again, so it is refused.
      refused = QStringLiteral("The route of ") + domain +
                QStringLiteral(" has been deleted meanwhile, by another console. The change is not saved.");
    } else {
      // The merge needs all three states: the edited route, the one shown, and the one stored now.
      // Writing the edited route directly would undo another console's change to a field untouched
      // here.
      KeepTheirsRoute(route, shown, now);
      written = addmxentries(domain, route);
    }
    // The grid shows what mxcache.ini holds, another console's routes too.
    reloadRoutes();
  }
  // Shown after the lock is let go. A refusal attempted no write, so it returns before the check
  // of written, which would otherwise add a second box.
  if (refused) {
    ask(1, Caption::kError, *refused);
    return;
  }
  if (!written) {
    writeFailed();
    return;
  }
  startBrinmore();
}

}  // namespace px
