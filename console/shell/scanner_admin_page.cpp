// TGenAdmin: the scanner administration page.
#include "console/shell/scanner_admin_page.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <limits>

#include "console/shell/admin_glyphs.h"
#include "console/shell/path_pickers.h"
#include "desktop/common/form_build.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/shell.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

// The second argument of a row is the string that build() passes to Named for the same widget, so
// renaming a widget means changing both places. The combo boxes, the delete list, the action and
// the scan mode are not in this table; SaveAdmin and the load functions handle them one by one
// because they need range checks, unit conversion or a choice between two keys.
constexpr Binding kBindings[] = {
    bind::Switch(keys::general::kReservedAttachmentsSendOriginalMailToUserAlso, "cbsendoriginalmail").ReadsInteger(),
    bind::Text(keys::general::kInputMailDirectory, "edInputPath"),
    bind::Text(keys::general::kReportDirectory, "edReportPath"),
    bind::Text(keys::general::kQuarantineDirectory, "edQuarentPath"),
    bind::Switch(keys::general::kReservedAttachmentsToBeQuarantined, "ChBStripMacros").ReadsInteger(),
    bind::Switch(keys::config::kAutomaticDownload, "ChBEnbleAuto").ReadsInteger(),
    bind::Switch(keys::warning::kEnabled, "ChBEnbleUpdate").In("UpdatedMessageToAdmin").ReadsInteger(),
    bind::Switch(keys::general::kQuarantineEveryFile, "ChBQntInfect").ReadsInteger(),
    bind::List(keys::general::kAttachmentsOfTypesForwardToAdmin, "lstforwardattachment"),
};

// The box is editable, so its items are suggestions and a value outside them can be typed.
// NoInsert keeps Enter from adding typed text to the drop-down. What was typed is therefore
// checked as free text when the box is left and again on saving.
QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& items) {
  auto* c = Named(new QComboBox(parent), name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->addItems(items);
  return c;
}

// A whole decimal number of 32 bits (blanks around it allowed).
std::optional<int> wholeNumber(const QString& text) {
  // toInt fails on an empty text, on trailing letters and on values outside 32 bits. " 30 " gives
  // 30, while "", "30kb" and "2147483648" give no value. Negative numbers pass, so callers test
  // the range themselves.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// The stored whole number, or `otherwise` when it is missing or no number.
std::int64_t storedNumber(const SettingKey& key, const SettingFiles& files, std::int64_t otherwise) {
  // A value that is present but unreadable counts the same as a missing one: with a fallback of 0,
  // a stored "12abc" gives 0. The result is 64 bits wide, so a stored number too large for an int
  // is still read as it stands.
  const std::optional<std::string> raw = ReadSetting(key, files.Reader());
  if (!raw) return otherwise;
  bool ok = false;
  const qlonglong v = QString::fromStdString(*raw).trimmed().toLongLong(&ok);
  return ok ? v : otherwise;
}

// a / b rounded to the nearest whole number, halves to the even neighbour.
std::int64_t roundHalfEven(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, which leaves a negative remainder for a negative a. The
  // correction below turns this into a floor with 0 <= r < b, so one rounding test serves both
  // signs. It needs b to be positive.
  std::int64_t q = a / b, r = a % b;
  if (r < 0) {
    r += b;
    --q;
  }
  // For b = 1000, a = 2500 gives q = 2 and r = 500, an exact half with an even q, so the result is
  // 2. With a = 3500, q = 3 is odd and goes up to 4. With a = 2501, 2 * r exceeds b and the result
  // is 3.
  if (2 * r > b || (2 * r == b && (q % 2 != 0))) ++q;
  return q;
}

// The comparison ignores case, so "*.EXE" is found in a list that holds "*.exe". It matches whole
// entries and does not expand wildcards: "happy99.exe" is not found through "*.exe".
bool holds(const QListWidget* list, const QString& text) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

QStringList ShowAttachments(const QString& commaText) {
  // Splitting an empty string would yield one empty part and so an empty row in the list box; the
  // early return gives no rows instead.
  if (commaText.isEmpty()) return {};
  QStringList parts = commaText.split(u',');
  // A closing comma leaves an empty last part, which is dropped once: "*.exe,*.com," gives two
  // entries. Empty parts elsewhere are kept, so "a,,b" gives three.
  if (commaText.endsWith(u',')) parts.removeLast();
  return parts;
}

QString checkdomainname(const QString& text) {
  // A refused text comes back as an empty string, which is how addType recognises it. Commas must
  // be refused because the list is stored as comma-separated text and such an entry would be read
  // back as two. The space test looks at the untrimmed text, so callers trim first. A hyphen is
  // refused too.
  const QString upper = text.trimmed().toUpper();
  if (text.contains(u' ') || upper.contains(u',') || upper.contains(u'-')) return {};
  return text;
}

QString SmtpLogFileOf(const QString& reportDirectory) {
  // Either kind of slash counts as an ending separator: "C:\Reports\" gives "C:\Reports\smtp.log",
  // and "C:\Reports" gives "C:\Reports/smtp.log". An empty directory would give "/smtp.log", so
  // SaveAdmin calls this only when there is a path.
  if (reportDirectory.endsWith(u'/') || reportDirectory.endsWith(u'\\'))
    return reportDirectory + QStringLiteral("smtp.log");
  return reportDirectory + QStringLiteral("/smtp.log");
}

// The order matters. build() must come first because the text loaders and ShowAdmin work on the
// widgets it creates. Clearing the modified flags and disabling Save come last, so that nothing
// done while filling the page leaves it looking changed.
TGenAdmin::TGenAdmin(PageHost& host, QWidget* parent) : ConsolePage(host, kScannerAdminPage, parent) {
  build();
  LoadGenAdminTexts(this, context());
  // The file name is appended to appDir without a separator, so appDir has to end in one.
  // BtnUpdateNowClick relies on the same.
  LoadBrowseCaption(BtnReport, context().appDir + QStringLiteral("Language.ini"));
  LoadBrowseCaption(BtnQuarent, context().appDir + QStringLiteral("Language.ini"));
  ShowAdmin();
  host.setStatusText(QString());
  BtndelattRemoveAll->setEnabled(lstdelAttachments->count() > 0);
  btnforwardattremoveall->setEnabled(lstforwardattachment->count() > 0);
  watchBindings();
  clearModifiedFlags();
  btnsavedisable();
}

// The span points at a constant array with static lifetime, so callers may keep it beyond the
// call.
std::span<const Binding> TGenAdmin::bindings() const { return kBindings; }

QString TGenAdmin::text(const char* message) const { return texts().message(QString::fromLatin1(message)); }

void TGenAdmin::warn(const char* message, Caption caption) { ask(1, caption, text(message)); }

// ---------------------------------------------------------------------------
// The window

void TGenAdmin::build() {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(4, 4, 4, 4);

  auto* head = new QHBoxLayout;
  PNLhead = Named(new QLabel(QStringLiteral(" Scanner Administration"), this), "PNLhead");
  PNLhead->setAutoFillBackground(true);
  PNLhead->setStyleSheet(QStringLiteral("background-color: navy; color: white; font-weight: bold;"));
  PNLhead->setMinimumHeight(40);
  Image1 = Named(new QLabel(this), "Image1");
  Image1->setPixmap(host().partnerEdition() ? host().partnerPicture(1) : GlyphPixmap(Glyph::kScanner, 40, false));
  Image1->setStyleSheet(QStringLiteral("background-color: navy;"));
  head->setSpacing(0);
  head->addWidget(PNLhead, 1);
  head->addWidget(Image1);
  page->addLayout(head);

  auto* columns = new QGridLayout;
  page->addLayout(columns, 1);

  // Scanner Configuration
  auto* config = Named(new QGroupBox(QStringLiteral("Scanner Configuration"), this), "GBScannerConfig");
  auto* cg = new QGridLayout(config);
  edInputPath = Named(new QLineEdit(config), "edInputPath");
  // The input path can be neither edited nor focused here. The box is filled and stored through
  // its row in kBindings like the other paths.
  edInputPath->setEnabled(false);
  edInputPath->setFocusPolicy(Qt::NoFocus);
  edReportPath = Named(new QLineEdit(config), "edReportPath");
  // Read-only rather than disabled, so the path can still be selected and copied. A new path
  // arrives through the Browse dialog, whose callback marks the page modified.
  edReportPath->setReadOnly(true);
  BtnReport = MakeNamed<QPushButton>(config, "BtnReport", "Browse");
  BtnReport->setToolTip(QStringLiteral("Select Reports Directory"));
  CBOMaxSize = comboBox(config, "CBOMaxSize", {"0", "10", "20", "30", "40", "50", "100", "200", "400", "500", "1000"});
  CBOMaxSize->setToolTip(QStringLiteral("Maximum size of Report file (0- Unlimited) "));
  cg->addWidget(Named(new QLabel(QStringLiteral("Message Input Path :"), config), "LBLinputpath"), 0, 0);
  cg->addWidget(edInputPath, 0, 1, 1, 3);
  cg->addWidget(Named(new QLabel(QStringLiteral("Report File Path :"), config), "LBLreportfilepath"), 1, 0);
  cg->addWidget(edReportPath, 1, 1);
  cg->addWidget(BtnReport, 1, 2);
  cg->addWidget(Named(new QLabel(QStringLiteral("Max Size(kb)"), config), "LBLmaxsize"), 2, 0);
  cg->addWidget(CBOMaxSize, 2, 1);
  cg->setColumnStretch(1, 1);
  columns->addWidget(config, 0, 0);

  // Delete Attachments of following Types
  auto* del =
      Named(new QGroupBox(QStringLiteral("Delete Attachments of following Types"), this), "GBDeleteAttachments");
  auto* dg = new QGridLayout(del);
  eddelAttachment = Named(new QLineEdit(del), "eddelAttachment");
  eddelAttachment->setToolTip(QStringLiteral("Delete Attachments eg *.exe,*.com,happy99.exe etc"));
  lstdelAttachments = Named(new QListWidget(del), "lstdelAttachments");
  // Sorting means the row order does not follow the order of adding, and the text built from the
  // list for comparing and saving is taken from the sorted rows.
  lstdelAttachments->setSortingEnabled(true);
  lstdelAttachments->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstdelAttachments->setToolTip(QStringLiteral("List of Attachment types To Delete"));
  BtndelattAdd = MakeNamed<QPushButton>(del, "BtndelattAdd", "A&dd");
  BtndelattDelete = MakeNamed<QPushButton>(del, "BtndelattDelete", "De&lete");
  BtndelattRemoveAll = MakeNamed<QPushButton>(del, "BtndelattRemoveAll", "Remo&ve All");
  BtndelattRemoveAll->hide();
  Button1 = MakeNamed<QPushButton>(del, "Button1", "- - -");
  rbblocklist = Named(new QRadioButton(QStringLiteral("Block List"), del), "rbblocklist");
  rballowlist = Named(new QRadioButton(QStringLiteral("Allow List"), del), "rballowlist");
  // The two buttons share a parent, so Qt makes them exclusive and checking one unchecks the
  // other. Save and load read the mode from them even while they are hidden, so one must stay
  // checked.
  rbblocklist->setChecked(true);
  rbblocklist->hide();
  rballowlist->hide();
  // The handlers connected below switch these on: Add when its edit line has text, Delete when an
  // entry is clicked.
  BtndelattAdd->setEnabled(false);
  BtndelattDelete->setEnabled(false);
  dg->addWidget(eddelAttachment, 0, 0);
  dg->addWidget(BtndelattAdd, 0, 1);
  dg->addWidget(lstdelAttachments, 1, 0, 3, 1);
  dg->addWidget(BtndelattDelete, 1, 1);
  dg->addWidget(BtndelattRemoveAll, 2, 1);
  dg->addWidget(Button1, 3, 1);
  // The block list runs down the whole column: the default list alone has
  // fifty entries.
  columns->addWidget(del, 1, 0, 2, 1);

  // Forward Attachments of following Types
  auto* fwd =
      Named(new QGroupBox(QStringLiteral("Forward Attachments of following Types"), this), "gbforwardattachments");
  auto* fg = new QGridLayout(fwd);
  cbsendoriginalmail = Named(new QCheckBox(QStringLiteral("Send Original Mail to User"), fwd), "cbsendoriginalmail");
  auto* fwdLabel = Named(new QLabel(QStringLiteral("Attachment  types To Forward:"), fwd), "lblforwardatttachtype");
  fwdLabel->setEnabled(false);
  edforwardattachment = Named(new QLineEdit(fwd), "edforwardattachment");
  edforwardattachment->setToolTip(QStringLiteral("Forward Attachments eg *.exe,*.com etc"));
  lstforwardattachment = Named(new QListWidget(fwd), "lstforwardattachment");
  lstforwardattachment->setSortingEnabled(true);
  lstforwardattachment->setSelectionMode(QAbstractItemView::ExtendedSelection);
  btnforwardattadd = MakeNamed<QPushButton>(fwd, "btnforwardattadd", "&Add");
  btnforwardattdelete = MakeNamed<QPushButton>(fwd, "btnforwardattdelete", "Dele&te");
  btnforwardattremoveall = MakeNamed<QPushButton>(fwd, "btnforwardattremoveall", "Rem&ove All");
  btnforwardattremoveall->hide();
  Button2 = MakeNamed<QPushButton>(fwd, "Button2", "- - -");
  btnforwardattadd->setEnabled(false);
  btnforwardattdelete->setEnabled(false);
  fg->addWidget(cbsendoriginalmail, 0, 0, 1, 2);
  fg->addWidget(fwdLabel, 1, 0, 1, 2);
  fg->addWidget(edforwardattachment, 2, 0);
  fg->addWidget(btnforwardattadd, 2, 1);
  fg->addWidget(lstforwardattachment, 3, 0, 3, 1);
  fg->addWidget(btnforwardattdelete, 3, 1);
  fg->addWidget(btnforwardattremoveall, 4, 1);
  fg->addWidget(Button2, 5, 1);
  columns->addWidget(fwd, 2, 1);

  // Action
  auto* action = Named(new QGroupBox(QStringLiteral("Action"), this), "GBAction");
  auto* ag = new QGridLayout(action);
  ChBFgrndSc = Named(new QCheckBox(QStringLiteral("Foreground Scanning"), action), "ChBFgrndSc");
  ChBFgrndSc->setChecked(true);
  // The user cannot toggle this box as built here. Its state follows the stored scan mode through
  // loadLists, and SaveAdmin writes it back from the box.
  ChBFgrndSc->setEnabled(false);
  ChBQntInfect = Named(new QCheckBox(QStringLiteral("Quarantine Infected Files"), action), "ChBQntInfect");
  ChBStripMacros = Named(new QCheckBox(QStringLiteral("Strip Macros From Documents "), action), "ChBStripMacros");
  ChBStripMacros->hide();
  RBDisinfect = Named(new QRadioButton(QStringLiteral("Disinfect"), action), "RBDisinfect");
  RBDelete = Named(new QRadioButton(QStringLiteral("Delete"), action), "RBDelete");
  RBDisinfect->setChecked(true);
  edQuarentPath = Named(new QLineEdit(action), "edQuarentPath");
  edQuarentPath->setReadOnly(true);
  BtnQuarent = MakeNamed<QPushButton>(action, "BtnQuarent", "Browse");
  BtnQuarent->setToolTip(QStringLiteral("Quarantine Directory"));
  QStringList sizes;
  // The suggestions run from 0 to 100, which is 101 entries in megabytes; larger values can be
  // typed. The setting itself is kept in units a thousand times smaller, and loadCombos and
  // SaveAdmin convert.
  for (int i = 0; i <= 100; ++i) sizes << QString::number(i);
  CBMaxQuarsize = comboBox(action, "CBMaxQuarsize", sizes);
  CBMaxQuarsize->setToolTip(QStringLiteral("Maximum size of Quarantine file (0- Unlimited) "));
  ag->addWidget(ChBFgrndSc, 0, 0, 1, 2);
  ag->addWidget(ChBQntInfect, 1, 0, 1, 2);
  ag->addWidget(RBDisinfect, 2, 0);
  ag->addWidget(RBDelete, 2, 1);
  ag->addWidget(Named(new QLabel(QStringLiteral("Quarantine Path :"), action), "LBLquarentpath"), 3, 0);
  ag->addWidget(edQuarentPath, 3, 1);
  ag->addWidget(BtnQuarent, 3, 2);
  ag->addWidget(Named(new QLabel(QStringLiteral("Max Size(Mb)"), action), "LBLmaxQuarsize"), 4, 0);
  ag->addWidget(CBMaxQuarsize, 4, 1);
  ag->setColumnStretch(1, 1);
  columns->addWidget(action, 0, 1);

  // Anti-Virus Update
  auto* update = Named(new QGroupBox(QStringLiteral("Anti-Virus Update"), this), "GBAntiVirusUpdate");
  auto* ug = new QGridLayout(update);
  btnafter = MakeNamed<QPushButton>(update, "btnafter", "After Update");
  ChBEnbleAuto = Named(new QCheckBox(QStringLiteral("Enable Auto Download"), update), "ChBEnbleAuto");
  ChBEnbleUpdate = Named(new QCheckBox(QStringLiteral("Enable Update Notification"), update), "ChBEnbleUpdate");
  BtnUpdateNow = MakeNamed<QPushButton>(update, "BtnUpdateNow", "&Update Now");
  CBOQinterval = comboBox(update, "CBOQinterval", {"30", "45", "60", "75", "90", "125", "240", "480", "750", "1000"});
  // Set before the change handler is connected, so this does not mark the page modified. ShowAdmin
  // later replaces it with the stored interval.
  CBOQinterval->setEditText(QStringLiteral("30"));
  BtnFtpConfig = MakeNamed<QPushButton>(update, "BtnFtpConfig", "Updat&e config");
  ug->addWidget(ChBEnbleAuto, 0, 0, 1, 2);
  ug->addWidget(ChBEnbleUpdate, 1, 0, 1, 2);
  ug->addWidget(Named(new QLabel(QStringLiteral("Query Interval :"), update), "LBLqueryinterval"), 2, 0);
  ug->addWidget(CBOQinterval, 2, 1);
  ug->addWidget(Named(new QLabel(QStringLiteral("Min."), update), "LBLmin"), 2, 2);
  ug->addWidget(BtnUpdateNow, 3, 0);
  ug->addWidget(BtnFtpConfig, 3, 1);
  ug->addWidget(btnafter, 3, 2);
  columns->addWidget(update, 1, 1);
  columns->setRowStretch(2, 1);

  // The bottom line
  auto* bottom = new QHBoxLayout;
  LblUpdate = Named(new QLabel(this), "LblUpdate");
  // The label shows a text read from the settings. Plain text format makes Qt display it literally
  // instead of interpreting any markup in it.
  LblUpdate->setTextFormat(Qt::PlainText);
  btnadvanced = MakeNamed<QPushButton>(this, "btnadvanced", "Advanced");
  btnsave = MakeNamed<QPushButton>(this, "btnsave", "&Save");
  btnrefresh = MakeNamed<QPushButton>(this, "btnrefresh", "&Refresh");
  btnexit = MakeNamed<QPushButton>(this, "btnexit", "&Exit");
  bottom->addWidget(LblUpdate, 1);
  for (QPushButton* b : {btnadvanced, btnsave, btnrefresh, btnexit}) bottom->addWidget(b);
  page->addLayout(bottom);

  // Help contexts as designed.
  const std::pair<QWidget*, int> help[] = {
      {edInputPath, 10},          {edReportPath, 76}, {CBOMaxSize, 76}, {lstdelAttachments, 16},
      {lstforwardattachment, 17}, {action, 78},       {BtnQuarent, 26}, {update, 79},
      {BtnFtpConfig, 21},         {btnadvanced, 27},  {btnafter, 18}};
  for (const auto& [w, context] : help) w->setProperty("helpContext", context);

  // What the handlers are bound to.
  connect(BtndelattAdd, &QPushButton::clicked, this, [this] { BtndelattAddClick(); });
  // Enter runs the same handler as the Add button, but it also works while that button is disabled
  // on an empty line. This is why addType has to deal with empty input itself.
  connect(eddelAttachment, &QLineEdit::returnPressed, this, [this] { BtndelattAddClick(); });
  connect(btnforwardattadd, &QPushButton::clicked, this, [this] { btnforwardattaddClick(); });
  connect(edforwardattachment, &QLineEdit::returnPressed, this, [this] { btnforwardattaddClick(); });
  connect(eddelAttachment, &QLineEdit::textChanged, this,
          [this](const QString& t) { BtndelattAdd->setEnabled(!t.isEmpty()); });
  connect(edforwardattachment, &QLineEdit::textChanged, this,
          [this](const QString& t) { btnforwardattadd->setEnabled(!t.isEmpty()); });
  // A click can also deselect an entry, for example with Ctrl held, and still enable Delete.
  // deleteTypes therefore checks the selection again.
  connect(lstdelAttachments, &QListWidget::itemClicked, this, [this] { BtndelattDelete->setEnabled(true); });
  connect(lstforwardattachment, &QListWidget::itemClicked, this, [this] { btnforwardattdelete->setEnabled(true); });
  connect(BtndelattDelete, &QPushButton::clicked, this, [this] { BtndelattDeleteClick(); });
  connect(btnforwardattdelete, &QPushButton::clicked, this, [this] { btnforwardattdeleteClick(); });
  // This empties the list on the page; the stored list changes at the next save. The buttons are
  // switched off because nothing is left to delete.
  connect(BtndelattRemoveAll, &QPushButton::clicked, this, [this] {
    lstdelAttachments->clear();
    setModified();
    BtndelattDelete->setEnabled(false);
    BtndelattRemoveAll->setEnabled(false);
  });
  connect(btnforwardattremoveall, &QPushButton::clicked, this, [this] {
    lstforwardattachment->clear();
    setModified();
    btnforwardattdelete->setEnabled(false);
    btnforwardattremoveall->setEnabled(false);
  });
  for (QRadioButton* r : {rbblocklist, rballowlist})
    connect(r, &QRadioButton::clicked, this, [this] { listModeClick(); });
  // clicked fires on user action and not on setChecked, so the load functions can set these
  // buttons without marking the page modified.
  for (QRadioButton* r : {RBDisinfect, RBDelete}) connect(r, &QRadioButton::clicked, this, [this] { setModified(); });
  for (QComboBox* c : {CBOMaxSize, CBMaxQuarsize, CBOQinterval}) {
    // Unlike clicked, currentTextChanged also fires when code sets the text. loading_ tells the
    // two apart, and loadCombos holds it true while it fills the boxes.
    connect(c, &QComboBox::currentTextChanged, this, [this] {
      if (!loading_) setModified();
    });
    // The filter lets eventFilter check the typed number when the user leaves the box.
    c->installEventFilter(this);
  }
  connect(BtnReport, &QPushButton::clicked, this, [this] { BtnReportClick(); });
  connect(BtnQuarent, &QPushButton::clicked, this, [this] { BtnQuarentClick(); });
  connect(BtnUpdateNow, &QPushButton::clicked, this, [this] { BtnUpdateNowClick(); });
  connect(BtnFtpConfig, &QPushButton::clicked, this, [this] { BtnFtpConfigClick(); });
  const std::pair<QPushButton*, const char*> dialogs[] = {
      {btnadvanced, "Tfrmscanset"}, {Button1, "Tfrmunsafeatt"}, {Button2, "Tfrmreservatt"}, {btnafter, "Tfrmafter"}};
  for (const auto& [b, dialog] : dialogs) {
    // pageDialog yields something callable, or an empty value when the host has no such dialog, in
    // which case the button stays disabled. The lambda keeps a pointer to the name, which stays
    // valid because it is a string literal.
    b->setEnabled(static_cast<bool>(host().pageDialog(QString::fromLatin1(dialog))));
    connect(b, &QPushButton::clicked, this, [this, name = dialog] { openDialog(name); });
  }
  connect(btnsave, &QPushButton::clicked, this, [this] {
    saveAll();
    btnexit->setFocus();
  });
  connect(btnrefresh, &QPushButton::clicked, this, [this] {
    refreshClicked();
    btnexit->setFocus();
  });
  connect(btnexit, &QPushButton::clicked, this, [this] { closePage(); });
}

// ---------------------------------------------------------------------------
// Load

void TGenAdmin::loadCombos() {
  const SettingFiles f = files();
  // The rollback restores the previous value of loading_ on every way out, including an exception,
  // so the change handler cannot stay muted.
  const QScopedValueRollback<bool> quiet(loading_, true);
  // A missing or unreadable report size shows as 0, which the tooltip of the box describes as
  // unlimited.
  CBOMaxSize->setEditText(QString::number(storedNumber(keys::general::kMaxReportSize, f, 0)));
  // The fallback is the default from the setting catalogue. std::stoll throws on a text that does
  // not begin with a number, so that default must remain a decimal number; the same holds for the
  // interval's fresh value below.
  const std::int64_t quarantineKb =
      storedNumber(keys::general::kMaxQuarantineSize, f, std::stoll(keys::general::kMaxQuarantineSize.def));
  // The setting is divided by 1000, not 1024, to match the multiplication in SaveAdmin: a stored
  // 5000 shows as 5 and is saved as 5000 again.
  CBMaxQuarsize->setEditText(QString::number(roundHalfEven(quarantineKb, 1000)));
  // The page shows the interval a fresh installation gets when none is stored.
  CBOQinterval->setEditText(QString::number(
      storedNumber(keys::config::kVersionRequestTime, f, std::stoll(keys::config::kVersionRequestTime.fresh))));
  // Must follow the three assignments, since it records the texts now shown as the starting point
  // for detecting changes.
  rememberCombos();
}

namespace {
// The keys of the three combo boxes, in the order of loadedNumbers_.
const SettingKey* const kComboKeys[] = {&keys::general::kMaxReportSize, &keys::general::kMaxQuarantineSize,
                                        &keys::config::kVersionRequestTime};
}  // namespace

// Pairs what is stored with what the page shows at this moment. A later save compares both halves:
// a changed text means this page was edited, and a changed stored value means another console
// saved. It must run again after a load or a successful save, or this page's own write would look
// like somebody else's.
void TGenAdmin::rememberCombos() {
  const SettingReader reader = files().Reader();
  const QComboBox* const boxes[] = {CBOMaxSize, CBMaxQuarsize, CBOQinterval};
  // The order is fixed across this array, kComboKeys and the calls in SaveAdmin: 0 is the report
  // size, 1 the quarantine size, 2 the interval. Reordering one without the others would compare a
  // box with the wrong key.
  for (int i = 0; i < 3; ++i) loadedNumbers_[i] = {ReadSetting(*kComboKeys[i], reader), boxes[i]->currentText()};
}

// Reads the setting afresh on each call, so the answer reflects the files now. SaveAdmin asks
// while holding the save lock, which keeps the answer valid until its write.
bool TGenAdmin::theirsSince(int index) const {
  const QComboBox* const boxes[] = {CBOMaxSize, CBMaxQuarsize, CBOQinterval};
  return TheirsSince(loadedNumbers_[index], boxes[index]->currentText(),
                     ReadSetting(*kComboKeys[index], files().Reader()));
}

void TGenAdmin::loadLists() {
  const SettingFiles f = files();
  // Just the value 1 selects the allow list; a missing, unreadable or different value falls back
  // to the block list. The two lists live under separate keys, so the mode has to be known before
  // the entries can be read.
  const bool allow = storedNumber(keys::general::kBlockListValue, f, 0) == 1;
  (allow ? rballowlist : rbblocklist)->setChecked(true);
  const SettingKey& key = allow ? keys::general::kAttachmentsAllowed : keys::general::kAttachmentsNotAllowed;
  // Cleared first because this also runs on a filled page, where the entries would otherwise pile
  // up on each reload.
  lstdelAttachments->clear();
  for (const QString& type : ShowAttachments(QString::fromStdString(ReadSetting(key, f.Reader()).value_or(""))))
    AddListBoxItem(lstdelAttachments, type);
  BtndelattDelete->setEnabled(false);
  showListHints();
  // Taken after the radio buttons and the rows are set, because it records exactly what they show.
  rememberList();
  // Background scanning only when "ScanType" reads as 1 (missing: 0).
  ChBFgrndSc->setChecked(storedNumber(keys::general::kScanType, f, 0) != 1);
  // Anything but 1 counts as disinfect. storedAction_ is what SaveAdmin compares with the chosen
  // button to decide whether the outside product's registry needs a write, so it is kept apart
  // from the button itself.
  storedAction_ = storedNumber(keys::general::kAction, f, 0) == 1 ? 1 : 0;
  (storedAction_ == 1 ? RBDelete : RBDisinfect)->setChecked(true);
  rememberModes();
}

// The stored halves are raw optional texts, so a missing key and a key holding "0" stay distinct,
// although the page shows both the same way.
void TGenAdmin::rememberModes() {
  const SettingReader reader = files().Reader();
  loadedScanType_ = {ReadSetting(keys::general::kScanType, reader), ChBFgrndSc->isChecked()};
  loadedAction_ = {ReadSetting(keys::general::kAction, reader), RBDelete->isChecked()};
}

void TGenAdmin::rememberList() {
  const SettingReader reader = files().Reader();
  const bool allow = rballowlist->isChecked();
  // The same pair of mode and entries is stored with both snapshots. Changing either one on the
  // page therefore counts as a local edit for both, and the mode and its list are kept or written
  // together.
  const ListShown shown{allow, ListBoxToCommaText(lstdelAttachments)};
  loadedList_ = LoadedList{
      {ReadSetting(keys::general::kBlockListValue, reader), shown},
      {ReadSetting(allow ? keys::general::kAttachmentsAllowed : keys::general::kAttachmentsNotAllowed, reader), shown}};
}

void TGenAdmin::showListHints() {
  FormTexts& t = texts();
  // The same edit line and list serve both modes, so the hints must be refreshed whenever the mode
  // may have changed; loadLists and listModeClick both do so.
  const bool allow = rballowlist->isChecked();
  eddelAttachment->setToolTip(allow ? t.freeText(QStringLiteral("HintAllowAttachment"))
                                    : t.freeText(QStringLiteral("HINTeddelattachment")));
  lstdelAttachments->setToolTip(allow ? t.freeText(QStringLiteral("HintListAllowAttachments"))
                                      : t.freeText(QStringLiteral("HINTlstdelattachments")));
}

void TGenAdmin::ShowAdmin() {
  // While loaded_ is false, Check does not give its warning about the scan mode. It turns true
  // once the first fill is complete.
  loaded_ = false;
  readBindings();
  loadCombos();
  loadLists();
  const std::string last = ReadText(keys::config::kLastUpdate, files().Reader());
  // "Last Update : " already ends in its colon; a text without one gets it.
  const QString lead = text("lbllastupdate").trimmed();
  // With a lead of "Last Update :" a space is added, and with "Last Update" a colon and a space.
  // If no update is recorded, the "not available" text stands in for the time.
  LblUpdate->setText(lead + (lead.endsWith(u':') ? QStringLiteral(" ") : QStringLiteral(": ")) +
                     (last.empty() ? text("lblnotavailable") : QString::fromStdString(last)));
  loaded_ = true;
}

void TGenAdmin::Check() {
  // The state has to be read before loadLists overwrites the box; the warning below compares the
  // state before the reload with the one after it.
  const bool foreground = ChBFgrndSc->isChecked();
  loadCombos();
  readBindings();
  loadLists();
  // The reload unchecking Foreground Scanning counts as the click it was.
  if (loaded_ && foreground && !ChBFgrndSc->isChecked()) warn("MsgPlscheckthattheAntiVirusinstalled");
}

// Check refills the lists but leaves the Remove All buttons alone, so they are brought into line
// with the new contents afterwards.
void TGenAdmin::discard() {
  Check();
  setRemoveAllButtons();
}

void TGenAdmin::setRemoveAllButtons() {
  BtndelattRemoveAll->setEnabled(lstdelAttachments->count() > 0);
  btnforwardattremoveall->setEnabled(lstforwardattachment->count() > 0);
}

// ---------------------------------------------------------------------------
// Save

bool TGenAdmin::checkReportSize() {
  // Called when the user leaves the box. The message comes before setFocus, because the message
  // box takes the focus and the user should end up back in the box. saveFailed_ stays set until a
  // later save or a declined question resets it.
  const std::optional<int> v = wholeNumber(CBOMaxSize->currentText());
  if (v && *v >= 0) return true;
  warn("MSGinvalidreportfilesize");
  CBOMaxSize->setFocus();
  saveFailed_ = true;
  return false;
}

bool TGenAdmin::checkInterval() {
  const std::optional<int> v = wholeNumber(CBOQinterval->currentText());
  // Intervals below 30 are refused, so 29 is replaced by 30 after the message. The two size checks
  // leave the typed text in place instead.
  if (v && *v >= 30) return true;
  warn("MSGinvalidqueryinterval");
  CBOQinterval->setEditText(QStringLiteral("30"));
  CBOQinterval->setFocus();
  saveFailed_ = true;
  return false;
}

bool TGenAdmin::checkQuarantineSize() {
  const std::optional<int> v = wholeNumber(CBMaxQuarsize->currentText());
  if (v && *v >= 0) return true;
  warn("MSGinvalidQuarantinefilesize");
  CBMaxQuarsize->setFocus();
  saveFailed_ = true;
  return false;
}

// Saving runs in stages. Checks that can stop everything come first and write nothing. Then the
// lock is taken, the delete list is merged, and the values are written in turn. From there on a
// bad value or failed write no longer stops the rest: saveFailed_ records that the save as a whole
// did not succeed, and written records whether the writes did. The function returns true only when
// both are clean.
bool TGenAdmin::SaveAdmin() {
  saveFailed_ = false;
  const SettingFiles f = files();
  const std::optional<int> reportSize = wholeNumber(CBOMaxSize->currentText());
  const std::optional<int> interval = wholeNumber(CBOQinterval->currentText());
  // Both numbers are examined before returning, so two bad boxes give two messages and the focus
  // ends on the interval.
  if (!reportSize) {
    warn("MSGinvalidreportfilesize");
    CBOMaxSize->setFocus();
    saveFailed_ = true;
  }
  if (!interval) {
    warn("MSGinvalidqueryinterval");
    CBOQinterval->setFocus();
    saveFailed_ = true;
  }
  // The writes further down dereference reportSize and interval without testing them again, which
  // depends on this return.
  if (saveFailed_) return false;
  // A text the engine could not take back whole stops the save as well.
  if (RefusedBinding(bindings(), this) != nullptr) {
    // saveBindings is called here for its message about the refused row, and its result becomes
    // the result of the save.
    saveFailed_ = true;
    return saveBindings();
  }
  // So does a delete list longer than the engine reads (typed into the file
  // by hand): it is never written cut or lost.
  const SettingKey& listKey =
      rbblocklist->isChecked() ? keys::general::kAttachmentsNotAllowed : keys::general::kAttachmentsAllowed;
  // The length is measured on the converted text, since that is the form written to the file and
  // the one the limit applies to. Its size can differ from the number of characters in the box.
  if (toLocalPath(ListBoxToCommaText(lstdelAttachments)).size() > listKey.max) {
    warn(kListFull);
    lstdelAttachments->setFocus();
    saveFailed_ = true;
    return false;
  }

  // No other console's save comes between the re-reads below and the
  // writes.
  const SettingsSaveLock lock = lockForSave();
  if (!lock.held()) {
    saveFailed_ = true;
    return false;
  }
  // Entries another console added to or removed from the same list since
  // this page loaded it, while this page changed entries of it too, stay
  // beside this page's; merged past what the engine reads, nothing is
  // written and the page keeps its change.
  if (!mergeDeleteList(listKey)) {
    warn(kListFull);
    lstdelAttachments->setFocus();
    saveFailed_ = true;
    return false;
  }

  // Every write is checked: one that fails is said once at the end, keeps
  // the page modified and costs none of the other values.
  bool written = true;
  // The write has already run by the time put receives its result, so an earlier failure does not
  // skip later writes. Once false, written stays false.
  const auto put = [&written](bool ok) { written = ok && written; };
  // A size or interval another console saved since the page loaded it,
  // and this page left as it was, stays as saved and shows.
  theirsKept_ = false;
  // Besides answering, this notes in theirsKept_ that at least one box shows an outdated value, so
  // the combo boxes are reloaded at the end.
  const auto theirs = [this](int index) {
    const bool kept = theirsSince(index);
    theirsKept_ = theirsKept_ || kept;
    return kept;
  };
  if (theirs(0)) {
    // as the other console saved it
  } else if (*reportSize >= 0) {
    // Reached only if no other console's value has to be kept. A negative size is reported here,
    // and the remaining settings are still written.
    put(WriteNumber(keys::general::kMaxReportSize, f.Writer(), *reportSize));
  } else {
    warn("MSGinvalidreportfilesize");
    CBOMaxSize->setFocus();
    saveFailed_ = true;
  }
  if (theirs(2)) {
    // as the other console saved it
  } else if (*interval >= 30) {
    put(WriteNumber(keys::config::kVersionRequestTime, f.Writer(), *interval));
  } else {
    warn("MSGinvalidqueryinterval");
    CBOQinterval->setEditText(QStringLiteral("30"));
    saveFailed_ = true;
  }
  const std::optional<int> quarantine = wholeNumber(CBMaxQuarsize->currentText());
  // Widened to 64 bits before multiplying, because an int times 1000 can overflow. A text that is
  // no number gives 0 here, but the test on quarantine below keeps that 0 from being written.
  const std::int64_t kb = quarantine ? static_cast<std::int64_t>(*quarantine) * 1000 : 0;
  // The product must fit in 32 bits: 2147483 gives 2147483000 and is written, while 2147484 gives
  // 2147484000, which is above 2147483647, so the box is set to 5 and the save counts as failed.
  if (theirs(1)) {
    // as the other console saved it
  } else if (quarantine && kb <= std::numeric_limits<std::int32_t>::max() &&
             kb >= std::numeric_limits<std::int32_t>::min()) {
    put(WriteNumber(keys::general::kMaxQuarantineSize, f.Writer(), kb));
  } else {
    warn("MSGinvalidQuarantinefilesize");
    CBMaxQuarsize->setEditText(QStringLiteral("5"));
    saveFailed_ = true;
  }

  // Switches, the three paths and the forward list.
  const Binding* refused = nullptr;
  // A failure with refused set means a text was not accepted, and saveBindings explains it. A
  // failure without it is a failed write and goes into the common message at the end.
  if (!StoreBindings(bindings(), this, f, &refused, &loadedBindings())) {
    if (refused != nullptr) {
      saveFailed_ = true;
      saveBindings();  // says why and focuses the row
    } else {
      written = false;
    }
  }

  // The logs of the SMTP server, the update downloader and the POP3
  // downloader go where the reports go.
  const QString reports = edReportPath->text();
  // With no report path the log settings stay as they are. The first key takes a file name, the
  // other two take the directory itself. The POP3 key is written only when its settings file
  // already exists.
  if (!reports.isEmpty()) {
    put(WriteText(keys::smtp_config::kLogFile, f.Writer(), toLocalPath(SmtpLogFileOf(reports))));
    put(WriteText(keys::config::kLogFilePath, f.Writer(), toLocalPath(reports)));
    if (file_exists(f.PathOf(SettingFile::kPopServDat)))
      put(WriteText(keys::popserv::kLogPath, f.Writer(), toLocalPath(reports)));
  }

  // The virus action, and the outside product's registry when it changed.
  // An action or scan mode another console saved since the page loaded
  // it, and this page left as it was, stays as saved (that console wrote
  // the registry) and shows.
  const SettingReader reader = f.Reader();
  // The action is kept or written independently of the scan mode. When another console's action is
  // kept, storedAction_ follows it, so the next save does not write the registry again for a
  // change already made there.
  if (TheirsSince(loadedAction_, RBDelete->isChecked(), ReadSetting(keys::general::kAction, reader))) {
    storedAction_ = storedNumber(keys::general::kAction, f, 0) == 1 ? 1 : 0;
    (storedAction_ == 1 ? RBDelete : RBDisinfect)->setChecked(true);
  } else if (RBDisinfect->isChecked()) {
    put(WriteNumber(keys::general::kAction, f.Writer(), 0));
    // Not reached the product: the next save tries again.
    if (storedAction_ == 1 && writetoreg(1)) {
      storedAction_ = 0;
    } else if (storedAction_ == 1) {
      put(false);
    }
  } else if (RBDelete->isChecked()) {
    // The same logic in the other direction: 2 asks for deletion, and storedAction_ moves to 1
    // only after the registry was written. Our own setting is written in either case.
    if (storedAction_ == 0 && writetoreg(2)) {
      storedAction_ = 1;
    } else if (storedAction_ == 0) {
      put(false);
    }
    put(WriteNumber(keys::general::kAction, f.Writer(), 1));
  }

  // The box is the reverse of the number: foreground is stored as "0" and background as "1".
  if (TheirsSince(loadedScanType_, ChBFgrndSc->isChecked(), ReadSetting(keys::general::kScanType, reader))) {
    ChBFgrndSc->setChecked(storedNumber(keys::general::kScanType, f, 0) != 1);
  } else {
    put(WriteText(keys::general::kScanType, f.Writer(), ChBFgrndSc->isChecked() ? "0" : "1"));
  }

  // The delete list, in the list the mode names; one that another console
  // saved since the page loaded it, while this page changed neither mode
  // nor entries, stays as saved and shows (a value that reads as missing
  // now is nobody's save).
  const QString types = ListBoxToCommaText(lstdelAttachments);
  const ListShown shown{rballowlist->isChecked(), types};
  // The stored list is looked up under the mode that was loaded, not the one now checked, because
  // the snapshot was read from that key.
  const bool loadedAllow = loadedList_.mode.shown.first;
  if (TheirsSince(loadedList_.mode, shown, ReadSetting(keys::general::kBlockListValue, reader)) ||
      TheirsSince(loadedList_.list, shown,
                  ReadSetting(loadedAllow ? keys::general::kAttachmentsAllowed : keys::general::kAttachmentsNotAllowed,
                              reader))) {
    // loadLists also refreshes the action and scan mode from the files, so this step has to come
    // after those two have been written.
    loadLists();
  } else if (rbblocklist->isChecked()) {
    // Mode and entries are written together. The list of the other mode keeps its stored entries.
    put(WriteText(keys::general::kBlockListValue, f.Writer(), "0"));
    put(WriteText(keys::general::kAttachmentsNotAllowed, f.Writer(), toLocalPath(types)));
  } else {
    put(WriteText(keys::general::kBlockListValue, f.Writer(), "1"));
    put(WriteText(keys::general::kAttachmentsAllowed, f.Writer(), toLocalPath(types)));
  }
  // The snapshots are renewed only if the writes went through. After a failure the old ones stay,
  // so the next save still compares against what was last loaded or saved. loadCombos takes its
  // own new snapshot, which is why rememberCombos is needed only in the other branch.
  if (written) {
    rememberList();
    rememberModes();
    if (theirsKept_) {
      loadCombos();  // shows what the other console saved
    } else {
      rememberCombos();
    }
  }
  if (!written) {
    ask(1, Caption::kError, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    saveFailed_ = true;
  }
  return !saveFailed_;
}

bool TGenAdmin::save() { return SaveAdmin(); }

// A three-way merge of the entries as loaded, as on this page now, and as stored now. It returns
// true when there is nothing to merge or the merge fitted, and false only when the result is too
// long. For example, if *.exe was loaded, this page added *.bat and another console added *.scr,
// the list ends up with the three of them.
bool TGenAdmin::mergeDeleteList(const SettingKey& key) {
  const SettingReader reader = files().Reader();
  const bool allow = rballowlist->isChecked();
  const QString base = loadedList_.list.shown.second, ours = ListBoxToCommaText(lstdelAttachments);
  // If the entries are unchanged here, SaveAdmin decides by itself whether to keep the other
  // console's list, so nothing is merged.
  if (allow != loadedList_.mode.shown.first || ours == base) return true;  // not both changing one list's entries
  // The stored mode has changed since loading, so the two consoles were not simply editing the
  // same list; the page's entries are left as they are.
  if (ReadSetting(keys::general::kBlockListValue, reader) != loadedList_.mode.stored) return true;
  const std::optional<std::string> now = ReadSetting(key, reader);
  // A missing value brings nothing to merge, and an unchanged one means nobody else saved.
  if (!now || now == loadedList_.list.stored) return true;
  const QStringList merged = MergeList(ShowAttachments(base), ShowAttachments(ours),
                                       ShowAttachments(QString::fromStdString(*now)), SameIgnoringCase);
  // Tested before the list box is touched, so on failure the page still shows the user's own
  // entries.
  if (toLocalPath(merged.join(u',')).size() > key.max) return false;
  lstdelAttachments->clear();
  for (const QString& type : merged) AddListBoxItem(lstdelAttachments, type);
  BtndelattDelete->setEnabled(false);
  BtndelattRemoveAll->setEnabled(lstdelAttachments->count() > 0);
  return true;
}

void TGenAdmin::saveAll() {
  // An emptied interval or report size: nothing at all is saved.
  if (CBOQinterval->currentText().isEmpty() || CBOMaxSize->currentText().isEmpty()) return;
  ConsolePage::saveAll();
  btnexit->setFocus();
}

// Mode 1 stands for disinfect and any other value for delete; SaveAdmin passes 1 or 2. A product
// whose key is absent is skipped and does not count as a failure, so the result is true when
// neither is installed.
bool TGenAdmin::writetoreg(int mode) {
  const bool disinfect = mode == 1;
  const SettingFiles f("");
  bool ok = true;
  // A registry that cannot be read is no product without its keys: the
  // save says so rather than skip the product.
  const auto installed = [](const char* key) {
    if (reg_key_exists(HKEY_LOCAL_MACHINE, key)) return true;
    // The reason is noted here so that the failure message at the end of SaveAdmin can include it.
    if (reg_read_failed()) NoteWriteFailureText("the registry cannot be read: " + registry_diagnostic());
    return false;
  };
  if (installed(keys::outside::kMonitor)) {
    // The write stands before && ok, so it is carried out even when an earlier one failed. The two
    // values are opposites: disinfect sets delete to 0 and quarantine to 1, and delete sets them
    // the other way round.
    ok = WriteNumber(keys::outside::kTryToDelete, f.Writer(), disinfect ? 0 : 1) && ok;
    ok = WriteNumber(keys::outside::kTryToQuarantine, f.Writer(), disinfect ? 1 : 0) && ok;
  } else if (reg_read_failed()) {
    return false;
  }
  if (installed(keys::outside::kAntiVirenKit)) {
    ok = WriteNumber(keys::outside::kInfectAction, f.Writer(), disinfect ? 1 : 3) && ok;
  } else if (reg_read_failed()) {
    return false;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// The lists

void TGenAdmin::addType(QLineEdit* edit, QListWidget* list, QListWidget* other, QPushButton* removeAll,
                        const char* presentInOther) {
  // The other list is checked first, because a type may not stand in both lists at once. The steps
  // after it reject empty input, forbidden characters, duplicates and an overfull list, in that
  // order, and each ends with the focus back on the edit line.
  const QString typed = edit->text().trimmed();
  if (holds(other, typed)) {
    warn(presentInOther, Caption::kInformation);
    edit->setFocus();
    return;
  }
  // This tests the untrimmed text. A line of blanks is not empty here, but it trims to nothing and
  // gets the "not valid" message below.
  if (edit->text().isEmpty()) {
    warn("MSGnothingtoadd");
    edit->setFocus();
    return;
  }
  const QString type = checkdomainname(typed);
  if (type.isEmpty()) {
    warn("MSGattachmenttypeisnotvalid", Caption::kInformation);
    edit->setFocus();
    return;
  }
  if (holds(list, type)) {
    warn("MSGattachmenttypealreadyexists", Caption::kInformation);
    // A duplicate is cleared from the line since there is nothing to correct, while an invalid
    // text is left for editing.
    edit->clear();
    edit->setFocus();
    return;
  }
  // The engine reads so much of the list and no more.
  const SettingKey& key = list == lstforwardattachment ? keys::general::kAttachmentsOfTypesForwardToAdmin
                          : rballowlist->isChecked()   ? keys::general::kAttachmentsAllowed
                                                       : keys::general::kAttachmentsNotAllowed;
  // Builds the text as it would be with the new entry, including its comma, so the limit is tested
  // before the list changes. With one entry *.exe, adding *.com tests "*.exe,*.com", 11 characters
  // long before conversion.
  const QString joined = list->count() > 0 ? ListBoxToCommaText(list) + u',' + type : type;
  if (toLocalPath(joined).size() > key.max) {
    warn(kListFull);
    edit->setFocus();
    return;
  }
  AddListBoxItem(list, type);
  edit->clear();
  setModified();
  removeAll->setEnabled(true);
  edit->setFocus();
}

void TGenAdmin::BtndelattAddClick() {
  addType(eddelAttachment, lstdelAttachments, lstforwardattachment, BtndelattRemoveAll,
          "MSGattachmenttypePresentInForward");
}

void TGenAdmin::btnforwardattaddClick() {
  addType(edforwardattachment, lstforwardattachment, lstdelAttachments, btnforwardattremoveall,
          "MSGattachmenttypePresentInBlock");
}

void TGenAdmin::deleteTypes(QLineEdit* edit, QListWidget* list, QPushButton* deleteButton, QPushButton* removeAll) {
  if (!list->selectedItems().isEmpty()) {
    DeleteSelectedListItems(list, deleteButton);
    setModified();
  } else {
    warn("MSGtypenotselected");
  }
  // Remove All is switched off once the last entry is gone; addType switches it on again.
  if (list->count() == 0) removeAll->setEnabled(false);
  edit->setFocus();
}

void TGenAdmin::BtndelattDeleteClick() {
  deleteTypes(eddelAttachment, lstdelAttachments, BtndelattDelete, BtndelattRemoveAll);
}

void TGenAdmin::btnforwardattdeleteClick() {
  deleteTypes(edforwardattachment, lstforwardattachment, btnforwardattdelete, btnforwardattremoveall);
}

// Switching the mode replaces the rows with the stored entries of the newly chosen list, so
// unsaved changes to the other list are not carried over.
void TGenAdmin::listModeClick() {
  modified_ = true;
  btnsaveenable();
  const bool allow = rballowlist->isChecked();
  const SettingKey& key = allow ? keys::general::kAttachmentsAllowed : keys::general::kAttachmentsNotAllowed;
  lstdelAttachments->clear();
  for (const QString& type : ShowAttachments(QString::fromStdString(ReadSetting(key, files().Reader()).value_or(""))))
    AddListBoxItem(lstdelAttachments, type);
  BtndelattDelete->setEnabled(false);
  showListHints();
  // The new list becomes the starting point for comparisons, so a later edit is measured against
  // the list now shown. The chosen mode is still written on saving, unless another console changed
  // the stored mode or list in the meantime.
  rememberList();
}

// ---------------------------------------------------------------------------
// Buttons

void TGenAdmin::BtnReportClick() {
  // The target pairs the edit line with a callback that marks the page modified and passes the
  // status on. exec() blocks until the dialog closes, so the picker on the stack and the captured
  // this stay valid throughout.
  TRPath picker(context(),
                PagePathTarget{edReportPath,
                               [this](const QString& status) {
                                 modified_ = true;
                                 btnsaveenable();
                                 host().setStatusText(status);
                               }},
                this);
  picker.exec();
}

void TGenAdmin::BtnQuarentClick() {
  TQuaPath picker(context(),
                  PagePathTarget{edQuarentPath,
                                 [this](const QString& status) {
                                   modified_ = true;
                                   btnsaveenable();
                                   host().setStatusText(status);
                                 }},
                  this);
  picker.exec();
}

void TGenAdmin::BtnUpdateNowClick() {
  const QString dir = context().appDir;
  // The program is looked for before starting it, so a missing downloader gives a clear message
  // instead of a launch that fails.
  if (find_program(toLocalPath(dir), "download.exe").empty()) {
    warn("MSGftpdownloadernotfound");
    return;
  }
  // The downloader runs on its own; the page does not wait for it.
  ShellExecute(QStringLiteral("open"), dir + QStringLiteral("download.exe"), {}, dir);
}

void TGenAdmin::afterQuestion() {
  // Runs after either answer. The page counts as saved once the changes were stored or dropped,
  // but stays modified if the save failed.
  if (!saveFailed_) setSaved();
  btnexit->setFocus();
}

void TGenAdmin::BtnFtpConfigClick() {
  if (isModified()) {
    // The update dialog opens only when this page has no pending changes: Yes saves them, any
    // other answer reloads the stored values.
    if (ask(2, Caption::kConfirmation, text("MSGdoyouwishtosavechanges")) == u"Yes") {
      SaveAdmin();
    } else {
      // A focus check may have left this set, for instance when a bad interval was typed just
      // before the button was clicked. Declining drops that input, so the flag must not block the
      // dialog.
      saveFailed_ = false;
      Check();
    }
    afterQuestion();
    // After a failed save the dialog stays closed, so the user can correct the page first.
    if (saveFailed_) return;
  }
  openDialog("TeUpdate");
}

void TGenAdmin::openDialog(const char* className) {
  const auto open = host().pageDialog(QString::fromLatin1(className));
  // A button without a dialog is disabled in build(), but BtnFtpConfigClick comes here without
  // such a check.
  if (!open) return;
  open(*this);
  // The two attachment dialogs keep a key this page shows as well.
  const QString name = QString::fromLatin1(className);
  if (name == u"Tfrmunsafeatt" || name == u"Tfrmreservatt") {
    // Just the row for the shared key is shown again. Reloading the other rows would overwrite
    // unsaved edits on this page. The box is hidden but takes part in saving, so it has to hold
    // what the dialog stored.
    for (const Binding& b : kBindings) {
      if (b.key == &keys::general::kReservedAttachmentsToBeQuarantined)
        ShowBinding(b, this, ReadSetting(*b.key, files().Reader(), b.place()));
    }
  }
}

bool TGenAdmin::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // The cast is valid because a FocusOut event is delivered as a QFocusEvent.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Only the user's leaving counts, not a message box taking the focus.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason) {
      if (watched == CBOMaxSize) checkReportSize();
      if (watched == CBOQinterval) checkInterval();
      if (watched == CBMaxQuarsize) checkQuarantineSize();
    }
  }
  // The event is passed on whatever the check found, so a bad number does not stop the focus
  // change itself; the check functions put the focus back.
  return ConsolePage::eventFilter(watched, event);
}

}  // namespace px
