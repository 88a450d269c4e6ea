// TAdmin: the console's main window.
#include "console/shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QShowEvent>
#include <QStatusBar>
#include <algorithm>

#include "console/shell/admin_glyphs.h"
#include "console/shell/default_settings.h"
#include "console/shell/form_texts.h"
#include "desktop/common/file_rights.h"
#include "desktop/common/local_path.h"
#include "desktop/common/msg_bus_qt.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "desktop/common/text_codec.h"
#include "platform/msg_bus.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "utility/product_version.h"
#include "utility/setting_catalogue.h"
#include "utility/text_file.h"
#include "utility/win_ini.h"

namespace px {

namespace {

// The length is passed along, so a stored text is not cut at a zero byte.
QString fromStored(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A status panel whose text may be longer than the panel: it asks for no
// more room than a few characters, shows what fits ending in "…", and its
// whole text is its tool tip.
class ElidingPanel : public QLabel {
 public:
  using QLabel::QLabel;
  // A plain label asks for the width of its whole text, and a long tip would then force the window
  // wider. Here the width is capped at that of a short sample plus frame and margin on both sides;
  // a shorter text still asks only for its own width.
  QSize minimumSizeHint() const override {
    QSize s = QLabel::minimumSizeHint();
    s.setWidth(std::min(
        s.width(), fontMetrics().horizontalAdvance(QStringLiteral("Tip :\u2026")) + 2 * (frameWidth() + margin())));
    return s;
  }
  // The preferred width equals the minimum; the panel gets its real width from the stretch factor
  // buildStatusBar gives it.
  QSize sizeHint() const override { return QSize(minimumSizeHint().width(), QLabel::sizeHint().height()); }

 protected:
  // Calls the frame's painting and skips the label's, which would draw the full text underneath
  // the shortened one.
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    painter.drawText(room, static_cast<int>(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};

// The menus as designed: object name, caption, shortcut, help context.
struct Item {
  // The name is also the key under which pages and commands are looked up in the units, so
  // changing it disconnects the item. An empty shortcut means none is set.
  const char* name;
  const char* caption;
  const char* shortcut;
  int helpContext;
};

constexpr Item kAdminItems[] = {
    {"menugateway", "Gateway Administration", "Ctrl+G", 9}, {"MenuScAdmin", "&Scanner Administration", "Ctrl+Z", 15},
    {"MenuCCon", "C&ontent Control", "Ctrl+O", 31},         {"MenuComCtrl", "Com&pression Control", "Ctrl+P", 36},
    {"MenuScanMsg", "Parcelox &Messages", "Ctrl+M", 38},    {"menuscancctrl", "Scan Control", "Ctrl+R", 37},
};
constexpr Item kExitItem{"MenuExit", "E&xit", "Ctrl+T", 43};
constexpr Item kLogItems[] = {
    {"MenuViewParcelox", "&Parcelox Log", "Ctrl+E", 45},
    {"MenuViewAutoFLog", "&Auto Update Log", "Ctrl+A", 45},
    {"MenuViewDownLog", "&Download Log", "Ctrl+D", 45},
    {"menusmtplog", "&SMTP Log", "Ctrl+U", 45},
};
constexpr Item kViewItems[] = {
    {"MenuFLog", "&Flush Log", "Ctrl+F", 46},
    {"menureports", "Reports", "", 47},
    {"MenuSpScreen", "Splash Screen", "", 49},
};
constexpr Item kHelpItems[] = {
    {"MenuEicarVirus", "Send Eicar Virus Test Mail", "", 51},
    {"MenuScanHelp", "Parcelox Help", "", 52},
    {"menulinks", "Links", "Ctrl+K", 33},
    {"menuchangepass", "Change Password", "Ctrl+W", 53},
    {"MenuAbout", "A&bout", "Ctrl+B", 54},
};

// The tool bar, top to bottom: button, the item whose action it takes,
// glyph, designed hint.
struct Button {
  const char* name;
  // Pages and commands are looked up by the button's own name; this one is compared only to
  // recognise Exit.
  const char* item;
  Glyph glyph;
  const char* hint;
};
constexpr Button kButtons[] = {
    {"tbtngateway", "menugateway", Glyph::kGateway, "Gateway Administration"},
    {"tbtnscadmin", "MenuScAdmin", Glyph::kScanner, "Scanner Administration"},
    {"tbtnccon", "MenuCCon", Glyph::kContent, "Content Control"},
    {"tbtncomctrl", "MenuComCtrl", Glyph::kCompression, "Compression Control"},
    {"tbtnscanmsg", "MenuScanMsg", Glyph::kMessages, "Parcelox Messages"},
    {"tbtnscancctrl", "menuscancctrl", Glyph::kScanControl, "Scan Control"},
    {"tbtneicarvirus", "MenuEicarVirus", Glyph::kTestMail, "Send Eicar Virus Test Mail"},
    {"tbtnexit", "MenuExit", Glyph::kExit, "Exit"},
};

}  // namespace

// FormCreate has to come last: it disables menu items, changes the buttons' pictures and may hand
// this window to the splash, password and first-run units, all of which need the parts built
// before it.
TAdmin::TAdmin(const ConsoleUnits& units, const QStringList& arguments, const QString& programDir, QWidget* parent)
    : QMainWindow(parent), units_(units) {
  setObjectName(QStringLiteral("TAdmin"));
  // A minimise button, no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Parcelox Administrator "));
  resize(980, 700);
  tipsTimer = new WindowTimer(this);
  tipsTimer->setEnabled(false);
  tipsTimer->setInterval(4000);

  mdiArea = new QMdiArea(this);
  mdiArea->setObjectName(QStringLiteral("MDIClient"));
  mdiArea->setBackground(QColor(0x80, 0x80, 0x80));
  setCentralWidget(mdiArea);
  connect(mdiArea, &QMdiArea::subWindowActivated, this, &TAdmin::subWindowActivated);
  buildMenus();
  buildToolBar();
  buildStatusBar();

  FormCreate(arguments, programDir);
}

TAdmin::~TAdmin() {
  // The frame and its pages go while the window is still whole: closing
  // them activates others, which this window would hear of.
  disconnect(mdiArea, nullptr, this, nullptr);
  delete mdiArea;
}

// ---------------------------------------------------------------------------
// The window's parts

void TAdmin::buildMenus() {
  auto addItem = [this](QMenu* menu, const Item& item) {
    auto* action = new QAction(QString::fromUtf8(item.caption), this);
    action->setObjectName(QString::fromLatin1(item.name));
    if (*item.shortcut != '\0') action->setShortcut(QKeySequence(QString::fromLatin1(item.shortcut)));
    action->setProperty("helpContext", item.helpContext);
    menu->addAction(action);
    // Keyed in lower case, because the names are written in mixed case; menuItem lowers the name
    // it is asked for in the same way.
    items_.insert(action->objectName().toLower(), action);
    return action;
  };
  auto addMenu = [this](QMenu* parentMenu, const char* name, const char* title) {
    QMenu* menu = parentMenu != nullptr ? parentMenu->addMenu(QString::fromUtf8(title))
                                        : menuBar()->addMenu(QString::fromUtf8(title));
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
  };
  menuBar()->setObjectName(QStringLiteral("MainMenu1"));

  QMenu* admin = addMenu(nullptr, "MENUadmin", "&Admin");
  for (const Item& item : kAdminItems) {
    QAction* action = addItem(admin, item);
    action->setCheckable(true);
    const QString name = action->objectName();
    const ConsoleUnits::Page* registered = units_.pageFor(name);
    action->setEnabled(registered != nullptr);
    if (registered == nullptr) continue;
    // The slot's address is also the key of pages_, so it must stay valid and unchanged as long as
    // the window lives.
    const PageSlot* slot = registered->slot;
    connect(action, &QAction::triggered, this, [this, action, slot, name] {
      // The item is checked exactly while its page exists; the click that
      // toggled it changes nothing by itself.
      action->setChecked(page(*slot) != nullptr);
      openPage(name);
    });
  }
  admin->addSeparator();
  QAction* exit = addItem(admin, kExitItem);
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QMenu* view = addMenu(nullptr, "MENUview", "&View");
  QMenu* logs = addMenu(view, "MENUviewlogfiles", "View &Log File");
  for (const Item& item : kLogItems) addCommand(addItem(logs, item));
  for (const Item& item : kViewItems) addCommand(addItem(view, item));
  // Its mark is set when the window is first shown, from the stored splash setting.
  menuItem(QStringLiteral("MenuSpScreen"))->setCheckable(true);

  QMenu* help = addMenu(nullptr, "MENUhelp", "&Help");
  for (const Item& item : kHelpItems) addCommand(addItem(help, item));
  // Hidden but still created, so menuItem goes on finding it.
  menuItem(QStringLiteral("menulinks"))->setVisible(false);
}

// A command of another unit: enabled when that unit is there.
void TAdmin::addCommand(QAction* action) {
  const QString name = action->objectName();
  const auto it = units_.commands.constFind(name);
  action->setEnabled(it != units_.commands.constEnd());
  if (it == units_.commands.constEnd()) return;
  // The command is copied into the connection, so the click does not depend on the entry in the
  // units' table.
  const AdminCommand command = *it;
  connect(action, &QAction::triggered, this, [this, command] { command(*this); });
}

void TAdmin::buildToolBar() {
  toolBar = new QToolBar(this);
  toolBar->setObjectName(QStringLiteral("ToolBar1"));
  toolBar->setOrientation(Qt::Vertical);
  toolBar->setMovable(false);
  toolBar->setFloatable(false);
  toolBar->setIconSize(QSize(32, 32));
  // Qt lists this action in the main window's context menu, where it would let the user hide the
  // tool bar.
  toolBar->toggleViewAction()->setEnabled(false);
  addToolBar(Qt::LeftToolBarArea, toolBar);
  for (const Button& b : kButtons) {
    auto* button = new QToolButton(toolBar);
    button->setObjectName(QString::fromLatin1(b.name));
    button->setIcon(GlyphIcon(b.glyph, false));
    button->setToolTip(QString::fromUtf8(b.hint));
    button->setAutoRaise(true);
    toolBar->addWidget(button);
    buttons_.insert(button->objectName().toLower(), button);
    const QString item = QString::fromLatin1(b.item);
    const QString name = button->objectName();
    // The first match decides: a page, then Exit, then a command of another unit. A button that
    // matches none of them is disabled.
    if (units_.pageFor(name) != nullptr) {
      connect(button, &QToolButton::clicked, this, [this, name] { openPage(name); });
    } else if (item == u"MenuExit") {
      connect(button, &QToolButton::clicked, this, &QWidget::close);
    } else if (const auto it = units_.commands.constFind(name); it != units_.commands.constEnd()) {
      const AdminCommand command = *it;
      connect(button, &QToolButton::clicked, this, [this, command] { command(*this); });
    } else {
      button->setEnabled(false);
    }
  }
}

void TAdmin::buildStatusBar() {
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  statusBar()->setSizeGripEnabled(false);
  statusPanel0 = new QLabel(statusBar());
  statusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  statusPanel0->setMinimumWidth(60);
  statusPanel0->setTextFormat(Qt::PlainText);
  statusPanel1 = new ElidingPanel(statusBar());
  statusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
  statusPanel1->setMinimumWidth(50);
  statusPanel1->setTextFormat(Qt::PlainText);
  // The first panel keeps the width it needs and the second, with stretch 1, takes what is left.
  // Both are set to plain text, so markup in a message is shown as typed.
  for (QLabel* panel : {statusPanel0, statusPanel1}) panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  statusBar()->addWidget(statusPanel0, 0);
  statusBar()->addWidget(statusPanel1, 1);
}

// Gives null for an unknown name; callers that take names from a page's slot test for that.
QAction* TAdmin::menuItem(const QString& name) const { return items_.value(name.toLower()); }

QToolButton* TAdmin::toolButton(const QString& name) const { return buttons_.value(name.toLower()); }

QString TAdmin::message(const QString& name) const { return FormTexts::of(const_cast<TAdmin*>(this))->message(name); }

QString TAdmin::statusText() const { return statusPanel0->text(); }

void TAdmin::setStatusText(const QString& text) { statusPanel0->setText(text); }

QPixmap TAdmin::partnerPicture(int index) const { return PartnerHeaderPicture(index); }

// ---------------------------------------------------------------------------
// Start-up

QString TAdmin::getApppath() const {
  // The result always ends in "/", so callers append file names directly. Once FormCreate has
  // stored the directory in the context, later calls start from that one and no longer from the
  // program's own.
  QString dir = GetShortPath(ctx_.appDir.isEmpty() ? programDir() : ctx_.appDir);
  if (!dir.endsWith(u'/')) dir += u'/';
  return dir;
}

void TAdmin::FormCreate(const QStringList& arguments, const QString& programDir) {
  // Empty when the program was started without arguments, which runSwitch treats as a normal
  // start.
  switch_ = arguments.value(0);
  firstInstance = true;
  if (IsPartnerEdition()) {
    setWindowIcon(ConsoleIcon(true));
    QApplication::setWindowIcon(ConsoleIcon(true));
  } else {
    setWindowIcon(ConsoleIcon(false));
  }
  ctx_ = DesktopContext::forRunningProgram();
  // A directory given by the caller replaces the one found for the running program. This must
  // happen before Apppath is taken, as the language, help, lock and settings files are all located
  // from it.
  if (!programDir.isEmpty()) ctx_.appDir = programDir.endsWith(u'/') ? programDir : programDir + u'/';
  Apppath = getApppath();
  ctx_.appDir = Apppath;
  ctx_.languageFile = Apppath + QStringLiteral("language.ini");
  HelpFile = Apppath + QStringLiteral("PxlSmtp.hlp");
  // Needs the language file's path set above, and must run before any message can be shown:
  // runSwitch already uses these texts and captions.
  LoadAdminTexts(this, ctx_);
  lanmess();
  QDir::setCurrent(Apppath);
  showMessageId = register_window_message("UM_SHOWSMTP");

  // One console per installation: the lock is created anew and held.
  lock_ = File::open(toLocalPath(Apppath + QStringLiteral("quarvel.lck")), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_NONE, Disposition::CreateAlways);
  // The file is opened without sharing, so the open fails while another console holds it. This
  // instance then broadcasts the message that brings the running one to the front, marks itself
  // terminated and leaves before reading any settings.
  if (!lock_) {
    tipsTimer->setEnabled(false);
    firstInstance = false;
    send_broadcast(showMessageId, 0, 0);
    terminated_ = true;
    return;
  }
  // Made only once the lock is held, so an instance that is about to end never answers its own
  // broadcast.
  listener_ = std::make_unique<QtMessageListener>();
  connect(
      listener_.get(), &QtMessageListener::message, this, [this](quint32 id, qint64, qint64) { showSmtpMessage(id); },
      Qt::DirectConnection);

  startupComplete = true;
  fileRightsChanged_ = false;
  if (QAction* reports = menuItem(QStringLiteral("menureports"))) {
    // Both are needed: the command's unit, which addCommand has already tested, and the report
    // program in the console's directory.
    reports->setEnabled(reports->isEnabled() && !find_program(toLocalPath(Apppath), "Report.exe").empty());
  }
  const SettingFiles files(toLocalPath(Apppath));
  reportDirectory = fromStored(ReadText(keys::general::kReportDirectory, files.Reader()));
  std::string oxbarrow;
  ReadWinIniString(keys::win_ini::kOxbarrow.section, keys::win_ini::kOxbarrow.name, "", oxbarrow, 6);
  partnerFlag = fromStored(oxbarrow);
  if (partnerEdition()) {
    for (const Button& b : kButtons) toolButton(QString::fromLatin1(b.name))->setIcon(GlyphIcon(b.glyph, true));
  }
  runSwitch(switch_);
  // Tips belong to a normal start only, and only if runSwitch did not decide to end the program.
  if (!terminated_ && (switch_.isEmpty() || switch_ == u"/g") && units_.readtips) units_.readtips(*this);
}

// An empty switch or "/g" is a normal start, which goes through the checks below in order and ends
// at the first that fails. "/l" shows the splash and ends, "/a" runs the set-up and ends, and any
// other switch ends at once.
void TAdmin::runSwitch(const QString& s) {
  const SettingFiles files(toLocalPath(Apppath));
  const std::string mainIni = files.PathOf(SettingFile::kMainIni);
  if (s.isEmpty() || s == u"/g") {
    // Set-up ends the program too, so a first start only creates the files and the next one opens
    // the console.
    if (!file_exists(mainIni)) {
      setUpAndQuit();
      return;
    }
    // Settings shown in part would be saved over the rest: a settings file
    // that cannot be read whole is named and left as it is.
    for (const std::string& file : {mainIni, files.PathOf(SettingFile::kSmtpIni)}) {
      // Checked before any setting is read. Unlike settingsError, this path does not move the main
      // ini aside, so the next start meets the same file again and not a fresh set-up.
      if (const auto why = profile_unreadable(file)) {
        if (units_.splash) units_.splash(*this);
        ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                       QStringLiteral("Cannot read ") + fromLocalPath(file) + QStringLiteral(" whole: ") +
                           QString::fromStdString(*why) + QStringLiteral(". The console changes nothing in it."));
        // Keeps showEvent from creating the pages, which would load the partly read settings.
        startupComplete = false;
        terminated_ = true;
        return;
      }
    }
    if (!file_exists(files.PathOf(SettingFile::kSmtpIni))) {
      if (units_.splash) units_.splash(*this);
      settingsError(QStringLiteral("MSGcannotfindsmtpini"), true);
      return;
    }
    // A file without the domain is handled like a missing one, except that the unit's own message
    // is not used.
    if (ReadText(keys::smtp_config::kThisDomain, files.Reader()).empty()) {
      if (units_.splash) units_.splash(*this);
      settingsError(QStringLiteral("MSGerrorinsmtpini"), false);
      return;
    }
    // Asked only when a user password is stored. This comes after the file checks, since the
    // password itself is read from the settings.
    if (!ReadText(keys::general::kUserpassword, files.Reader()).empty() && units_.passwordPrompt) {
      passwordAccepted = units_.passwordPrompt(*this);
      if (!passwordAccepted) {
        terminated_ = true;
        return;
      }
    }
    // On a normal start the splash waits until the checks and the password are done, and appears
    // only when the setting is exactly 1.
    if (ReadNumber(keys::general::kDisplaySplash, files.Reader()) == 1 && units_.splash) units_.splash(*this);
    return;
  }
  if (s == u"/l") {
    if (units_.splash) units_.splash(*this);
    terminated_ = true;
    return;
  }
  if (s == u"/a") {
    setUpAndQuit();
    return;
  }
  terminated_ = true;
}

void TAdmin::settingsError(const QString& messageName, bool ownMessageToo) {
  const QString text = message(messageName);
  ShowBmpMessage(ctx_, 1, ctx_.captions.error, text);
  if (ownMessageToo && units_.ownmessage)
    units_.ownmessage(*this, ctx_.captions.error, text, ctx_.buttons.ok, {}, {}, 2);
  // The main ini goes aside, not away: the next start sets up a fresh one
  // and the old policy can be taken back.
  const SettingFiles files(toLocalPath(Apppath));
  move_file_unique(files.PathOf(SettingFile::kMainIni), toLocalPath(Apppath + QStringLiteral("Parcelox.ini.bak")));
  // Together these stop showEvent from opening pages and FormCreate from reading tips. With the
  // main ini moved away, the next normal start takes the set-up path in runSwitch.
  startupComplete = false;
  terminated_ = true;
}

void TAdmin::setUpAndQuit() {
  if (units_.splash) units_.splash(*this);
  Apppath = getApppath();
  const SettingFiles files(toLocalPath(Apppath));
  // Must be found out before createparcelox writes the files; afterwards the main ini would exist
  // and the first-run dialog would never be offered.
  const bool fresh = !file_exists(files.PathOf(SettingFile::kMainIni));
  // Likewise listed before the defaults are written, so it names just the files that were missing
  // when set-up began.
  createdBySetUp.clear();
  for (const auto& [file, name] :
       {std::pair{SettingFile::kSmtpIni, "SMTP.INI"}, std::pair{SettingFile::kMainIni, "PARCELOX.INI"},
        std::pair{SettingFile::kSorbekIni, "SORBEK.INI"}}) {
    if (!file_exists(files.PathOf(file))) createdBySetUp << QString::fromLatin1(name);
  }
  createparcelox();
  // With "/a" and a main ini already in place, neither the dialog nor the hand-over runs. On a
  // fresh set-up the hand-over comes second, so that it passes on what the dialog stored.
  if (fresh) {
    if (units_.firstRun) units_.firstRun(*this);
    inifilestoreg();
  }
  terminated_ = true;
}

void TAdmin::createparcelox() {
  Apppath = getApppath();
  WriteDefaultSettings(toLocalPath(Apppath), partnerEdition());
}

void TAdmin::showSmtpMessage(quint32 id) {
  // The listener passes on whatever message it hears, so others are sorted out by their registered
  // id. A minimised window has to be restored first, because raising it alone would not show it.
  if (id != showMessageId || !firstInstance) return;
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// ---------------------------------------------------------------------------
// Texts and logs

void TAdmin::lanmess() {
  // Each text is asked for by key together with its built-in English wording. The results go into
  // the context that the message boxes are given, so this has to run before the first of them.
  const LanguageFile lan(ctx_.languageFile);
  auto text = [&lan](const char* key, const char* builtIn) {
    return lan.text(QStringLiteral("Common"), QString::fromLatin1(key), QString::fromUtf8(builtIn));
  };
  ctx_.captions.warning = text("warningcaption", "Warning");
  ctx_.captions.error = text("errorcaption", "Error");
  ctx_.captions.information = text("informationcaption", "Information");
  ctx_.captions.confirmation = text("confirmationcaption", "Confirmation");
  ctx_.buttons.yes = text("btnyes", "Yes");
  ctx_.buttons.no = text("btnno", "No");
  ctx_.buttons.ok = text("BTNok", "Ok");
  ctx_.buttons.cancel = text("BTNcancel", "Cancel");
  helpCaption = text("BTNhelp", "Help");
  abortCaption = text("BTNabort", "Abort");
  retryCaption = text("BTNretry", "Retry");
  ignoreCaption = text("BTNignore", "Ignore");
}

void TAdmin::updatelog(const QString& text) {
  // The log goes to the report directory when one is set, else beside the program. Either kind of
  // slash counts as an ending, so a stored path that ends in a backslash gets no second separator.
  QString dir = reportDirectory.isEmpty() ? Apppath : reportDirectory;
  if (!dir.endsWith(u'/') && !dir.endsWith(u'\\')) dir += u'/';
  const std::string path = toLocalPath(dir + QStringLiteral("quarvel.log"));
  const std::string line = toLocalPath(LogLineStamp() + u' ' + text) + "\n";  // written as CR LF
  append_to_endoffile(path.c_str(), line.c_str(), 0);
}

void TAdmin::updatecaption() {
  // With title T, version 5.1 and domain example.com the caption reads "T v5.1-example.com". With
  // a blank version it is "T -example.com", and when the version could not be read its text stands
  // in brackets: "T [...] -example.com".
  const SettingFiles files(toLocalPath(Apppath));
  const ShownVersion shown = ProductVersion(files);
  const QString version = fromStored(shown.text);
  const QString domain = fromStored(ReadText(keys::smtp_config::kThisDomain, files.Reader()));
  const QString title = message(QStringLiteral("FRMcaption"));
  // A verinfo.ini that cannot be read is said where the version stands.
  if (!shown.read)
    setWindowTitle(title + QStringLiteral(" [") + version + QStringLiteral("] -") + domain);
  else
    setWindowTitle(version.trimmed().isEmpty() ? title + QStringLiteral(" -") + domain
                                               : title + QStringLiteral(" v") + version + u'-' + domain);
}

// ---------------------------------------------------------------------------
// Pages

ConsolePage* TAdmin::page(const PageSlot& slot) const { return pages_.value(&slot).data(); }

// Collects the open pages, sorted by whichever order field of the slot the caller names. Pages
// with equal numbers keep the order in which they were registered. The result is a separate list,
// so a page that leaves pages_ during a caller's loop does not upset the iteration.
std::vector<ConsolePage*> TAdmin::pagesBy(int PageSlot::*order) const {
  std::vector<ConsolePage*> out;
  for (const auto& p : units_.pages) {
    if (ConsolePage* open = page(*p.slot)) out.push_back(open);
  }
  std::stable_sort(out.begin(), out.end(),
                   [order](ConsolePage* a, ConsolePage* b) { return a->slot().*order < b->slot().*order; });
  return out;
}

ConsolePage* TAdmin::createPage(const ConsoleUnits::Page& p) {
  // The page is made without a parent because addSubWindow puts it into its frame below. That
  // frame becomes its parent widget, which is how bringToFront and openPage find it again.
  ConsolePage* made = p.create ? p.create(*this, nullptr) : nullptr;
  if (made == nullptr) return nullptr;
  QMdiSubWindow* frame = mdiArea->addSubWindow(made, Qt::FramelessWindowHint);
  frame->setObjectName(QString::fromLatin1(p.slot->className) + QStringLiteral("Frame"));
  // Closing the frame deletes it together with its page, so reopening always means creating a new
  // page.
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->setWindowTitle(message(QString::fromLatin1(p.slot->title)));
  made->setWindowTitle(frame->windowTitle());
  pages_.insert(p.slot, made);
  frame->showMaximized();
  return made;
}

void TAdmin::bringToFront(ConsolePage* p) {
  // Callers pass on the result of a lookup or creation unchecked, and either may give null.
  if (p == nullptr) return;
  auto* frame = qobject_cast<QMdiSubWindow*>(p->parentWidget());
  // The title is fetched again each time, so page and frame show the text as it stands now.
  const QString title = message(QString::fromLatin1(p->slot().title));
  p->setWindowTitle(title);
  if (frame != nullptr) {
    frame->setWindowTitle(title);
    mdiArea->setActiveSubWindow(frame);
    frame->raise();
  }
  p->setFocus();
}

void TAdmin::openPage(const QString& name) {
  const ConsoleUnits::Page* p = units_.pageFor(name);
  if (p == nullptr) return;
  QAction* item = menuItem(QString::fromLatin1(p->slot->menuItem));
  ConsolePage* open = page(*p->slot);
  // An open page is reused only if a frame exists, its item is checked and the page is still
  // there. Anything else creates a new one, which is why the menu handler restores the item's mark
  // before calling this.
  if (mdiArea->subWindowList().isEmpty() || item == nullptr || !item->isChecked() || open == nullptr) {
    pageClosedFlag = false;
    if (item != nullptr) item->setChecked(true);
    open = createPage(*p);
  }
  setStatusText(QString());
  bringToFront(open);
  if (open == nullptr) return;
  auto* frame = qobject_cast<QMdiSubWindow*>(open->parentWidget());
  // The flag is set whenever a page closes and cleared when this method creates one. A minimised
  // frame is therefore enlarged again only if no page has closed since.
  if (!pageClosedFlag && frame != nullptr && frame->isMinimized()) frame->showMaximized();
}

void TAdmin::allformcreate() {
  // Pointers are sorted, not the pages themselves, so the units' own list keeps its registration
  // order, which pagesBy relies on for ties.
  std::vector<const ConsoleUnits::Page*> order;
  for (const auto& p : units_.pages) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->slot->createOrder < b->slot->createOrder; });
  for (const ConsoleUnits::Page* p : order) {
    if (QAction* item = menuItem(QString::fromLatin1(p->slot->menuItem))) item->setChecked(true);
    createPage(*p);
    if (p->slot->createOrder == 4 || p->slot->createOrder == 5) pageClosedFlag = false;
  }
}

void TAdmin::pageClosed(ConsolePage& p) {
  // Unchecking the item makes the next openPage build the page anew.
  if (QAction* item = menuItem(QString::fromLatin1(p.slot().menuItem))) item->setChecked(false);
  pageClosedFlag = true;
  pages_.remove(&p.slot());
  // Forgotten here so that the activation of the next page does not call deactivated on one that
  // is closing.
  if (activePage_ == &p) activePage_ = nullptr;
}

// Drops the edits of each modified page. The flags are cleared last, so a change marked while the
// page puts its values back does not remain.
void TAdmin::refreshallno() {
  for (ConsolePage* p : pagesBy(&PageSlot::refreshOrder)) {
    if (!p->isModified()) continue;
    p->discard();
    p->clearModifiedFlags();
  }
}

// Calls saveAll, not save, and leaves the modified flags alone, unlike closeallqyes below.
void TAdmin::saveall() {
  for (ConsolePage* p : pagesBy(&PageSlot::refreshOrder)) {
    if (p->isModified()) p->saveAll();
  }
}

void TAdmin::closeallqyes() {
  for (ConsolePage* p : pagesBy(&PageSlot::refreshOrder)) {
    if (!p->isModified()) continue;
    p->save();
    p->clearModifiedFlags();
  }
}

void TAdmin::closeallqno() {
  for (ConsolePage* p : pagesBy(&PageSlot::refreshOrder)) {
    // A modified page whose slot is not marked for this keeps both its edits and its flags.
    if (!p->isModified() || !p->slot().reloadedByCloseAllNo) continue;
    p->discard();
    p->clearModifiedFlags();
  }
}

void TAdmin::refreshallyes() {
  for (ConsolePage* p : pagesBy(&PageSlot::refreshOrder)) {
    // readyToSave is asked only of modified pages; one that is not ready is passed over with its
    // edits and flags intact.
    if (!p->isModified() || !p->readyToSave()) continue;
    if (p->save()) p->discard();
    p->clearModifiedFlags();
  }
}

void TAdmin::subWindowActivated(QMdiSubWindow* window) {
  auto* now = window != nullptr ? qobject_cast<ConsolePage*>(window->widget()) : nullptr;
  if (now == nullptr) return;  // the frame lost the focus; the page stays the active one
  // Held by a guarded pointer, which turns null if the page has been deleted in the meantime.
  // Going from page A to no window and back to A calls nothing; going from A to none to B calls
  // deactivated on A, since A stayed the active page in between.
  const QPointer<ConsolePage> before = activePage_;
  activePage_ = now;
  if (before != nullptr && before != now) before->deactivated();
}

// ---------------------------------------------------------------------------
// Showing and closing

void TAdmin::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Runs once: a window is also shown again after being hidden or restored, and the pages must not
  // be created a second time. After a failed start nothing is opened.
  if (shown_ || !startupComplete) return;
  shown_ = true;
  updatecaption();
  const SettingFiles files(toLocalPath(Apppath));
  if (QAction* splash = menuItem(QStringLiteral("MenuSpScreen"))) {
    const bool on = ReadNumber(keys::general::kDisplaySplash, files.Reader()) == 1;
    splash->setChecked(on);
    splash->setText(message(on ? QStringLiteral("MENUsplashscreenenable") : QStringLiteral("MENUsplashscreendisable")));
  }
  // The pages must exist first, since bringToFront only raises one that is open. "/g" starts on
  // the gateway page, other starts on scanner administration.
  allformcreate();
  bringToFront(page(switch_ == u"/g" ? kGatewayPage : kScannerAdminPage));
}

void TAdmin::inifilestoreg() {
  const SettingFiles files(toLocalPath(Apppath));
  for (SettingFile f : {SettingFile::kMainIni, SettingFile::kVerInfoIni, SettingFile::kSorbekIni,
                        SettingFile::kMxCacheIni, SettingFile::kSmtpIni}) {
    // A file that is not there has nothing to hand over (a fresh set-up
    // closed before its first-run dialog wrote mxcache.ini, say).
    if (!file_exists(files.PathOf(f))) continue;
    // Each file gets its own run of the program, and the next starts only after the last has
    // ended.
    RunAndWait(QStringLiteral("Welbrin.exe"), fromLocalPath(join_command_line({files.PathOf(f)})), Apppath, 0, true);
  }
  if (fileRightsChanged_) {
    // Cleared before the rights are applied, so one change leads to one application even though
    // this method may run again later.
    fileRightsChanged_ = false;
    ApplyFileRights(Apppath);
  }
}

void TAdmin::endSession() {
  sessionEnding_ = true;
  // Shares its flag with closeEvent, so the hand-over runs once whichever of the two comes first.
  // The pages are not asked here, and closeEvent then accepts without asking either.
  if (!closeStepsDone_) {
    closeStepsDone_ = true;
    tipsTimer->setEnabled(false);
    tips.clear();
    inifilestoreg();
  }
}

void TAdmin::closeEvent(QCloseEvent* event) {
  if (sessionEnding_) {
    event->accept();
    return;
  }
  if (asking_) {
    // A second close (another SIGTERM) while the pages are being asked.
    event->ignore();
    return;
  }
  if (!closeStepsDone_) {
    // A page's question may keep events running, so a second close can arrive inside the loop; the
    // flag makes that one be ignored.
    asking_ = true;
    for (QMdiSubWindow* frame : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
      auto* p = qobject_cast<ConsolePage*>(frame->widget());
      // The first page that refuses stops the close. closeStepsDone_ stays false, so the next
      // attempt asks all pages again from the start, including those that had agreed.
      if (p != nullptr && !p->closeQuery()) {
        asking_ = false;
        event->ignore();
        return;
      }
    }
    asking_ = false;
    // Reached only when every page has agreed. The timer is stopped and the settings handed over
    // after that, so they include what the pages saved while being asked.
    closeStepsDone_ = true;
    tipsTimer->setEnabled(false);
    tips.clear();
    inifilestoreg();
    if (ConsolePage* content = page(kContentControlPage)) content->setFocus();
  }
  event->accept();
}

}  // namespace px
