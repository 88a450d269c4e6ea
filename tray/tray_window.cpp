// TFLantern: the tray monitor's main form, never shown.
#include "tray/tray_window.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <string>
#include <tuple>

#include "desktop/common/clock.h"
#include "desktop/common/file_reading.h"
#include "desktop/common/local_path.h"
#include "desktop/common/picture_message_box.h"
#include "desktop/common/shell.h"
#include "desktop/common/system_services.h"
#include "desktop/common/text_codec.h"
#include "platform/error.h"
#include "platform/msg_bus.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "tray/about_box.h"
#include "tray/housekeeping.h"
#include "tray/service_control.h"
#include "tray/update_check.h"
#include "tray/virus_list_viewer.h"
#include "utility/general.h"
#include "utility/product_version.h"
#include "utility/setting_catalogue.h"

namespace px::lanter {

namespace {

namespace general = keys::general;
namespace config = keys::config;

// Interval of the Update timer after UM_UPDATENOW: 150000 ms, or two and a half minutes. The
// message also runs one check at once, so this is the wait before the next.
constexpr int kUpdateNowMs = 150000;

// The pop-up notice's links (deployment values).
constexpr const char* kPartnerFirmSite = "https://www.parcelox-partner.example";
// Link of the notice in the partner edition. kPartnerFirmSite is used only outside it, when
// IsProductInfoEditionOne holds; otherwise the maker's site is linked.
constexpr const char* kPartnerProductPage = "https://www.fernhaven.example/oxbarrow";

// The menu owns the action it returns. The object name stays the same in every language, so an
// item can be found by it when its caption cannot be relied on.
QAction* Item(QMenu* menu, const char* name, const QString& caption) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(QString::fromLatin1(name));
  return a;
}

}  // namespace

// Builds the timers, the tray entry, the menu and the helper objects, but reads no settings and
// adds no icon; FormCreate does the reading and IcoTimer the adding. The order counts: UpdateCheck
// and Housekeeping take references to timers, so those must exist first, and buildMenu ends by
// handing its menu to tray_.
TFLantern::TFLantern(const DesktopContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("FLantern"));
  setWindowTitle(QStringLiteral("Parcelox"));
  const auto timer = [this](const char* name, bool enabled, int interval) {
    auto* t = new WindowTimer(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setEnabled(enabled);
    t->setInterval(interval);
    return t;
  };
  // Ico, Update and download start switched off, because they depend on what FormCreate and
  // Readini find out. The intervals are milliseconds and partly provisional: Readini replaces that
  // of download, and may replace the 30 minutes (1800000) of lanterchk.
  Ico = timer("Ico", false, 1000);
  Update = timer("Update", false, 15000);
  download = timer("download", false, 3600000);
  lanterchk = timer("lanterchk", true, 1800000);
  quenby = timer("quenby", true, 60000);
  tray_ = new TrayIcon(this);
  buildMenu();
  update_ = std::make_unique<UpdateCheck>(*this, *Update, *download, this);
  housekeeping_ = std::make_unique<Housekeeping>(*this, *lanterchk);
  service_ = std::make_unique<ServiceControl>(*this);

  connect(Ico, &WindowTimer::timeout, this, &TFLantern::IcoTimer);
  connect(Update, &WindowTimer::timeout, this, [this] { update_->UpdateTimer(); });
  connect(download, &WindowTimer::timeout, this, [this] { update_->downloadTimer(); });
  connect(lanterchk, &WindowTimer::timeout, this, [this] { housekeeping_->lanterchkTimer(); });
  connect(quenby, &WindowTimer::timeout, this, &TFLantern::QuenbyTimer);
  connect(tray_, &TrayIcon::mouse, this, &TFLantern::FormMouseMove);
  // A system tray that turns up later has no entry yet, so Ico is switched on again and its next
  // tick adds one.
  connect(tray_, &TrayIcon::trayAppeared, this, [this] { Ico->setEnabled(true); });
}

// Repeats the clean-up of endProgram for a form that is destroyed without it. After a normal end
// both calls run a second time, so they must bear that.
TFLantern::~TFLantern() {
  Destroyinstance();
  tray_->remove();
}

// Runs before the language file is loaded, so all captions set here are the built-in ones. A new
// item with a translatable caption also needs an entry in the list in FormCreate, or a refresh in
// PopupMenuPopup as vantaror has.
void TFLantern::buildMenu() {
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  ParceloxEnabled1 = Item(PopupMenu, "ParceloxEnabled1", texts_.ParceloxEnabled1);
  // This item and the next only report a state; disabled, they cannot be clicked.
  ParceloxEnabled1->setEnabled(false);
  autodownload = Item(PopupMenu, "autodownload", texts_.autodownload);
  autodownload->setEnabled(false);
  PopupMenu->addSeparator();
  Parceloxdisable = Item(PopupMenu, "Parceloxdisable", texts_.Parceloxdisable);
  ParceloxUpdate1 = Item(PopupMenu, "ParceloxUpdate1", texts_.ParceloxUpdate1);
  DownloadMails1 = Item(PopupMenu, "DownloadMails1", texts_.DownloadMails1);
  // Stays hidden until PopupMenuPopup finds both popserv.dat and quenby.exe.
  DownloadMails1->setVisible(false);
  MailTarristo1 = Item(PopupMenu, "MailTarristo1", texts_.MailTarristo1);
  ViewLogs1 = PopupMenu->addMenu(texts_.ViewLogs1);
  ViewLogs1->setObjectName(QStringLiteral("ViewLogs1"));
  // A submenu is two objects, the QMenu and the QAction that stands for it in the parent menu.
  // Both get the name, so a search for either type finds it.
  ViewLogs1->menuAction()->setObjectName(QStringLiteral("ViewLogs1"));
  ViewParceloxLogs1 = Item(ViewLogs1, "ViewParceloxLogs1", texts_.ViewParceloxLogs1);
  ViewAutoftplog = Item(ViewLogs1, "ViewAutoftplog", texts_.ViewAutoftplog);
  ViewFTPLog1 = Item(ViewLogs1, "ViewFTPLog1", texts_.ViewFTPLog1);
  ViewLogs1->addSeparator();
  menuviewweek = Item(ViewLogs1, "menuviewweek", texts_.menuviewweek);
  menufullvirus = Item(ViewLogs1, "menufullvirus", texts_.menufullvirus);
  vantaror = Item(PopupMenu, "vantaror", texts_.Capsysteminformation);
  // The two service items are never shown, but the menu refresh keeps their
  // enabled state: they stay out of the menu (a hidden action reads as
  // disabled).
  for (auto [item, name, caption] :
       {std::tuple{&InstallParceloxasservice1, "InstallParceloxasservice1", texts_.InstallParceloxasservice1},
        std::tuple{&StopParceloxService1, "StopParceloxService1", texts_.StopParceloxService1}}) {
    *item = new QAction(caption, this);
    (*item)->setObjectName(QString::fromLatin1(name));
  }
  PopupMenu->addSeparator();
  aboutparcelox = Item(PopupMenu, "aboutparcelox", texts_.aboutparcelox);
  PopupMenu->addSeparator();
  exit1 = Item(PopupMenu, "exit1", texts_.exit1);

  // Brings the items up to date just before the menu is seen, whether the system tray or
  // popupMenu() opens it.
  connect(PopupMenu, &QMenu::aboutToShow, this, [this] {
    enableListItems();
    PopupMenuPopup();
  });
  connect(Parceloxdisable, &QAction::triggered, this, &TFLantern::ParceloxdisableClick);
  connect(ParceloxUpdate1, &QAction::triggered, this, &TFLantern::ParceloxUpdate1Click);
  connect(DownloadMails1, &QAction::triggered, this, &TFLantern::DownloadMails1Click);
  connect(MailTarristo1, &QAction::triggered, this, &TFLantern::MailTarristo1Click);
  connect(ViewParceloxLogs1, &QAction::triggered, this, &TFLantern::ViewParceloxLogs1Click);
  connect(ViewAutoftplog, &QAction::triggered, this, &TFLantern::ViewAutoftplogClick);
  connect(ViewFTPLog1, &QAction::triggered, this, &TFLantern::ViewFTPLog1Click);
  connect(menuviewweek, &QAction::triggered, this, &TFLantern::menuviewweekClick);
  connect(menufullvirus, &QAction::triggered, this, &TFLantern::menufullvirusClick);
  connect(vantaror, &QAction::triggered, this, &TFLantern::vantarorClick);
  connect(InstallParceloxasservice1, &QAction::triggered, this, &TFLantern::InstallParceloxasservice1Click);
  connect(StopParceloxService1, &QAction::triggered, this, &TFLantern::StopParceloxService1Click);
  connect(aboutparcelox, &QAction::triggered, this, &TFLantern::aboutparceloxClick);
  connect(exit1, &QAction::triggered, this, &TFLantern::Exit1Click);
  tray_->setMenu(PopupMenu);
}

// ---------------------------------------------------------------------------
// Start-up

bool TFLantern::FormCreate() {
  // From here the steps depend on each other: texts before the first box, the lock before anything
  // is read or logged, Readini before the messages and the icon. A false return means the program
  // does not go on. A second tray and a missing ini leave exitCode_ as it was; only a lock that
  // cannot be made sets it to 1.
  set_current_directory(toLocalPath(ctx_.appDir));
  texts_.load(LanguageFile(ctx_.languageFile));
  // Puts the loaded texts over the built-in captions of buildMenu. For the status items they hold
  // only until Readini or the opening menu sets the real state.
  const std::pair<QAction*, QString> captions[] = {
      {exit1, texts_.exit1},
      {ViewLogs1->menuAction(), texts_.ViewLogs1},
      {ViewFTPLog1, texts_.ViewFTPLog1},
      {menuviewweek, texts_.menuviewweek},
      {autodownload, texts_.autodownload},
      {menufullvirus, texts_.menufullvirus},
      {aboutparcelox, texts_.aboutparcelox},
      {MailTarristo1, texts_.MailTarristo1},
      {ViewAutoftplog, texts_.ViewAutoftplog},
      {DownloadMails1, texts_.DownloadMails1},
      {Parceloxdisable, texts_.Parceloxdisable},
      {ParceloxUpdate1, texts_.ParceloxUpdate1},
      {ParceloxEnabled1, texts_.ParceloxEnabled1},
      {ViewParceloxLogs1, texts_.ViewParceloxLogs1},
      {StopParceloxService1, texts_.StopParceloxService1},
      {InstallParceloxasservice1, texts_.InstallParceloxasservice1},
  };
  for (const auto& [item, caption] : captions) item->setText(caption);

  // One tray per installation: the lock stays open, shared with nobody,
  // for as long as the program runs.
  lock_ = File::open(toLocalPath(inInstall(QStringLiteral("lanter.lck"))), GENERIC_WRITE, FILE_SHARE_NONE,
                     Disposition::CreateAlways);
  if (!lock_) {
    // Read at once, before another call can replace the error code.
    const std::uint32_t error = last_error();
    if (error == ERROR_SHARING_VIOLATION) return false;  // another tray of the installation runs
    // Anything else in the lock's place (another account's link, a folder)
    // is no other tray: said, and the program ends with 1.
    std::string why;
    GetLastErrorTextx(why, 256, error);
    const QString text =
        QStringLiteral("The tray monitor cannot start: its lock %1 cannot be made: %2")
            .arg(QDir::toNativeSeparators(inInstall(QStringLiteral("lanter.lck"))), QString::fromStdString(why));
    std::fprintf(stderr, "lanter: %s\n", text.toLocal8Bit().constData());
    mymessage(1, texts_.ParceloxAdminError, text);
    exitCode_ = 1;
    return false;
  }

  // Folds the system kind into two cases: 1 stays 1 and any other value becomes 2. PopupMenuPopup
  // later uses it to choose which service setting counts.
  platform_ = GetOSKind() == 1 ? 1 : 2;
  InstallParceloxasservice1->setEnabled(true);
  StopParceloxService1->setEnabled(true);

  if (!Readini()) return false;

  boxOpen_ = false;
  aboutAllowed_ = true;
  // From here on WndProc can be called, and it uses notice_ and the update check, which Readini
  // has just set up.
  registerMessages();

  hide();
  // The entry starts with the "not running" picture; the first IcoTimer tick tests the dispatcher
  // and corrects it.
  tray_->setPicture(partnerEdition_ ? QStringLiteral("OXBDIS") : QStringLiteral("XDISABLE"));
  tray_->setTip(gettip(partnerEdition_ ? texts_.TrayTipCap : QStringLiteral("Parcelox")));

  runinttoreg();
  // There is no service-process registration on this system: the
  // 95/98 arrangement goes on without it.
  if (platform_ == 1) Updatelog(texts_.LogUnable2GetAddrOfRegisterServiceProcess);

  // The icon is not added here. IcoTimer does that after about a second and keeps trying for as
  // long as adding fails.
  Ico->setEnabled(true);
  if (reportsAtStartup_ == 1) housekeeping_->callcopyandreport();
  return true;
}

// Takes the settings from Parcelox.ini into members, timers and helper objects. It fails only when
// the file is missing; settings that are absent or unusable fall back to defaults. These values
// are read once, so most later changes to the ini count only after a restart, while the code that
// calls setting() again sees them sooner.
bool TFLantern::Readini() {
  if (!file_exists(toLocalPath(inInstall(QStringLiteral("Parcelox.ini"))))) {
    mymessage(1, texts_.ParceloxAdminError, texts_.LogParceloxIniNotFound);
    return false;
  }
  const SettingFiles files = settings();
  partnerEdition_ = IsPartnerEdition();
  notice_.title = texts_.PopupTitle;
  notice_.text = partnerEdition_ ? QStringLiteral("Oxbarrow Parcelox Database has Updated.") : texts_.Popuptext;
  notice_.picture = !partnerEdition_;
  if (partnerEdition_) {
    notice_.link = QString::fromLatin1(kPartnerProductPage);
  } else if (IsProductInfoEditionOne(ctx_.appDir)) {
    notice_.link = QString::fromLatin1(kPartnerFirmSite);
  } else {
    notice_.link = QString::fromLatin1(keys::kMakerWebSite);
  }

  // Two levels of detail come out of the number: 5 or more gives 2, while 4 or less gives 1.
  detailLevel_ = ReadNumber(config::kDebugLevel, files.Reader()) > 4 ? 2 : 1;
  update_->setDetailLevel(detailLevel_);
  autodownload->setText(setting(config::kAutomaticDownload) == u"1" ? texts_.CapAutoDownloadEnabled
                                                                    : texts_.CapAutoDownloadDisabled);
  update_->readAtStart();
  reportDir_ = setting(general::kReportDirectory);
  const QString logPath = setting(config::kLogFilePath);
  // logDir_ must end in "/", because file names are appended to it directly. An existing
  // "/var/log" becomes "/var/log/"; an empty path or one that is no directory gives the install
  // directory.
  logDir_ = (!logPath.isEmpty() && directory_exists(toLocalPath(logPath)))
                ? (logPath.endsWith(u'/') ? logPath : logPath + u'/')
                : ctx_.appDir;
  // One setting serves two users: the update check gets the minutes, the download timer the same
  // span in milliseconds. 60 minutes would give 3600000, the value the constructor starts with.
  const std::int64_t probeMinutes = ReadNumber(config::kDNSlookupinterval, files.Reader());
  update_->setProbeMinutes(probeMinutes);
  download->setInterval(MinutesToMs(probeMinutes));
  download->setEnabled(true);
  reportsAtStartup_ = static_cast<int>(ReadNumber(general::kSendReportsAtStartup, files.Reader()));
  housekeeping_->setReportsAtStartup(reportsAtStartup_);
  // The first log line of a run. It can only be written once logDir_ is set above.
  Updatelog(QStringLiteral("Starting Parcelox Updater - Build 1.0"));
  const QString alive = setting(general::kLanterAliveCheck);
  if (!alive.isEmpty()) {
    // Text that is no whole number is ignored, and the timer keeps its 30 minutes.
    if (const std::optional<int> minutes = WholeNumber(alive)) lanterchk->setInterval(MinutesToMs(*minutes));
  }
  const QString destination = setting(config::kDestDir);
  // Without a destination directory both list paths stay empty, which enableListItems and showList
  // take as "no list". A bare "/update.txt" would point to the root of the file system.
  updateListFile_ = destination.isEmpty() ? QString() : destination + QStringLiteral("/update.txt");
  virusListFile_ = destination.isEmpty() ? QString() : destination + QStringLiteral("/vlist.txt");
  return true;
}

void TFLantern::registerMessages() {
  // The ids are looked up by name, and WndProc compares incoming messages with them. They must
  // therefore be set before the listener is connected.
  msgUpdateNow_ = register_window_message("UM_UPDATENOW");
  msgEnabled_ = register_window_message("UM_PARCELOXENABLED");
  msgDisabled_ = register_window_message("UM_PARCELOXDISABLED");
  msgTaskbarCreated_ = register_window_message("TaskbarCreated");
  msgVirusDataUpdated_ = register_window_message("VIRUSDATAUPDATED");
  msgMoveSmtpLog_ = register_window_message("MOVE_SMTP_LOG_FILE");
  bus_ = new QtMessageListener(this);
  // Only the id is passed on; the two values that come with a message are dropped.
  connect(bus_, &QtMessageListener::message, this, [this](quint32 id, qint64, qint64) { WndProc(id); });
}

void TFLantern::runinttoreg() {
  const QString ini = inInstall(QStringLiteral("Parcelox.ini"));
  // The test is for equality, so an ini with the archive attribute and another one beside it does
  // not count. The attribute marks a file written since the last run: line by line, Welbrin.exe
  // gets it, and the attribute is then cleared so that the next start skips it. It is cleared even
  // where Welbrin.exe is not found.
  if (get_file_attributes(toLocalPath(ini)) != FILE_ATTRIBUTE_ARCHIVE) return;
  if (!program(QStringLiteral("Welbrin.exe")).isEmpty()) {
    const QString shortDir = GetShortPath(ctx_.appDir);
    runProgram(QStringLiteral("Welbrin.exe"), {shortDir + QStringLiteral("parcelox.ini")});
  }
  set_file_attributes(toLocalPath(ini), FILE_ATTRIBUTE_NORMAL);
}

// Appends the date of the last update to the base text: "Parcelox" and a stored "05-Jan" give
// "Parcelox (Updated: 05-Jan)" with the English text. With no date stored the base is returned
// alone. FormMouseMove relies on the "(" to find the base again.
QString TFLantern::gettip(const QString& base) const {
  const QString last = setting(config::kLastUpdate);
  if (last.isEmpty()) return base;
  return base + QStringLiteral(" (") + FormatText(texts_.TipLastupdated, {last}) + u')';
}

// Reading can also write: a missing value, or one that is "***", is replaced in the settings by
// the default, which is then returned. Any other stored value is returned as it stands.
QString TFLantern::ReadIniDefault(const SettingKey& key, const QString& def) {
  const std::optional<QString> value = storedSetting(key);
  if (value && *value != u"***") return *value;
  writeSetting(key, def);
  return def;
}

// ---------------------------------------------------------------------------
// Log, box, lock test, icon

void TFLantern::Updatelog(const QString& text) {
  // The line is stamp, blank, text, line end. The tests cut 21 characters from the front, the 20
  // of "dd-mmm-yyyy hh:mm:ss" and the blank, so a stamp of another length would break them.
  const QString line = LogLineStamp() + u' ' + text + u'\n';
  const std::string path = toLocalPath(logDir_ + QStringLiteral("AutoFtp.log"));
  append_to_endoffile(path.c_str(), line.toLocal8Bit().constData(), 0);
}

// Shows a modal box and returns its result. Kind 2 has Yes and No, kind 3 adds Cancel, and other
// kinds have a single Ok, which is the Yes button with another caption.
int TFLantern::mymessage(int kind, const QString& caption, const QString& text) {
  // Timers and messages go on while a box is open and may want to show one too. The second is
  // dropped, not queued, and its caller gets 0, so 0 must not be taken for an answer.
  if (boxOpen_) return 0;
  boxOpen_ = true;
  Tbmpmsg box(ctx_, Tbmpmsg::Variant::Tray);
  box.setKind(kind);
  box.setWindowTitle(caption);
  box.setText(text);
  switch (box.kind()) {
    case 3:
      box.btncancel->setText(QStringLiteral("Cancel"));
      [[fallthrough]];
    case 2:
      box.btnyes->setText(QStringLiteral("Yes"));
      box.btnno->setText(QStringLiteral("No"));
      break;
    default:
      box.btnyes->setText(QStringLiteral("Ok"));
  }
  const int result = box.showModal();
  boxOpen_ = false;
  return result;
}

// Mode 0 asks whether the file exists. Any other mode deletes it and returns true when it is gone
// afterwards, which includes a file that was never there.
bool TFLantern::Findfile(const QString& name, int mode) {
  const std::string path = toLocalPath(inInstall(name));
  const bool there = path_exists(path);
  if (mode == 0) return there;
  if (!there) return true;
  return delete_file(path);
}

// setPicture changes only the record; modify() brings it into the visible entry. shownRunning_ is
// not touched here and is left to the callers.
void TFLantern::setIcon(bool running) {
  const QString picture = running ? (partnerEdition_ ? QStringLiteral("OXBENA") : QStringLiteral("MAINICON"))
                                  : (partnerEdition_ ? QStringLiteral("OXBDIS") : QStringLiteral("XDISABLE"));
  tray_->setPicture(picture);
  tray_->modify();
}

void TFLantern::endProgram() {
  Destroyinstance();
  tray_->remove();
  // Set before the signal, so that whoever receives ended() already finds the flag and an entry
  // that is removed.
  ended_ = true;
  emit ended();
}

void TFLantern::Destroyinstance() {
  if (update_) update_->freeClients();
}

// ---------------------------------------------------------------------------
// Timers, mouse, menu, messages

void TFLantern::IcoTimer() {
  // Ticks once a second until the entry is in place, then switches itself off at the end. The
  // state is tested anew on each tick, so the picture is current at the moment the entry is added.
  const bool running = dispatcherRuns();
  setIcon(running);
  // Update checks run on the timer only while the dispatcher runs.
  Update->setEnabled(running);
  shownRunning_ = running;
  if (!tray_->add()) return;  // the shell is not ready: again in a second
  // The first check is made at once instead of after a full interval of Update. It stands after
  // add(), so the failed attempts before it do not each start a check.
  if (running) update_->UpdateTimer();
  Ico->setEnabled(false);
}

void TFLantern::QuenbyTimer() {
  // Mail is fetched only while the dispatcher runs and popserv.dat exists. Otherwise the timer
  // just ticks on with its interval.
  if (!dispatcherRuns() || !Findfile(QStringLiteral("popserv.dat"), 0)) return;
  // Settings that cannot be read whole are no reason to stay silent: the
  // downloader, started at the timer's interval, says in its log what is
  // wrong with which file.
  if (profile_unreadable(toLocalPath(inInstall(QStringLiteral("popserv.dat"))))) {
    shellStart(QStringLiteral("quenby.exe"), {});
    return;
  }
  const std::optional<int> minutes = WholeNumber(setting(keys::popserv::kQuenbyDownloadTimer));
  if (!minutes) return;  // the timer keeps its interval
  const bool active = setting(keys::popserv::kActive) == u"1";
  // The setting is read again on every tick, so a change takes effect without a restart: a value
  // of 5 makes the next tick come after 300000 ms.
  quenby->setInterval(MinutesToMs(*minutes));
  // The timer is off while the program is started and begins a new interval afterwards. It is
  // switched on again even when fetching is inactive, or a later activation would go unnoticed.
  quenby->setEnabled(false);
  if (active) shellStart(QStringLiteral("quenby.exe"), {});
  quenby->setEnabled(true);
}

void TFLantern::enableListItems() {
  // The list files can come and go while the tray runs, so they are looked for each time the menu
  // opens. An empty path means that no destination directory is set.
  menuviewweek->setEnabled(!updateListFile_.isEmpty() && file_exists(toLocalPath(updateListFile_)));
  menufullvirus->setEnabled(!virusListFile_.isEmpty() && file_exists(toLocalPath(virusListFile_)));
}

void TFLantern::FormMouseMove(int message) {
  // Called for each mouse message over the entry, which makes it the place where tip and picture
  // catch up with the settings and the dispatcher.
  const QString current = tray_->tip();
  // The old date is cut off before the new one is added: "Parcelox (Updated: A)" gives "Parcelox"
  // and then "Parcelox (Updated: B)". Without the cut each move would add another pair of
  // parentheses. The limit of 63 matches that of TrayIcon; a longer text would differ from the
  // stored tip every time and cause a modify() on every move.
  const QString tip = gettip(current.section(u'(', 0, 0).trimmed()).left(63);
  if (tip != current) {
    tray_->setTip(tip);
    tray_->modify();
  }
  if (message == kRightButtonUp) {
    enableListItems();
    tray_->popupMenu(QCursor::pos());
  }
  const bool running = dispatcherRuns();
  // The entry is changed only when the state has, not on every move.
  if (running != shownRunning_) {
    setIcon(running);
    Update->setEnabled(running);
    shownRunning_ = running;
  }
}

void TFLantern::PopupMenuPopup() {
  // A main ini that cannot be read whole says nothing of the switch: the
  // status line says why instead of "Disabled".
  const std::string mainIni = toLocalPath(inInstall(QStringLiteral("Parcelox.ini")));
  if (const auto why = profile_unreadable(mainIni)) {
    autodownload->setText(QStringLiteral("AutoDownload unknown: %1 cannot be read whole (%2)")
                              .arg(fromLocalPath(base_name(resolve_case(mainIni))), QString::fromStdString(*why)));
  } else {
    autodownload->setText(setting(config::kAutomaticDownload) == u"1" ? texts_.CapAutoDownloadEnabled
                                                                      : texts_.CapAutoDownloadDisabled);
  }
  // Looked up at each opening, so the item appears or goes away with the program.
  const bool systemInformation = !program(QStringLiteral("Vantaro.exe")).isEmpty();
  vantaror->setText(texts_.Capsysteminformation);
  vantaror->setVisible(systemInformation);

  const QString lock = QStringLiteral("Sorbek.lck");
  bool running = false;
  QString untested;
  // Without a lock file the dispatcher cannot be running, and the test is spared. When a test is
  // made but cannot be completed, untested holds the reason, and the status line shows that before
  // either state.
  if (Findfile(lock, 0)) {
    running = dispatcherRuns(&untested);
    shownRunning_ = running;
  }
  ParceloxEnabled1->setText(!untested.isEmpty() ? QStringLiteral("Parcelox state unknown: ") + untested
                            : running           ? texts_.CapParceloxIsEnabled
                                                : texts_.CapParceloxIsDisabled);
  Update->setEnabled(running);
  setIcon(running);

  // The service setting depends on the system kind. Installing and removing exclude each other, so
  // exactly one of the two actions is enabled.
  const SettingKey& service = platform_ == 1 ? general::kInstallAs95Service : general::kInstallAsNTService;
  const bool installed = setting(service) == u"1";
  InstallParceloxasservice1->setEnabled(!installed);
  StopParceloxService1->setEnabled(installed);
  if (platform_ != 1) Parceloxdisable->setEnabled(true);
  // The caption offers the opposite of the current state: "Disable" while the dispatcher runs,
  // "Enable" while it does not.
  Parceloxdisable->setText(running ? texts_.CapParceloxDisabled : texts_.CapParceloxEnabled);

  if (Findfile(QStringLiteral("popserv.dat"), 0)) {
    // The item shows only where the program exists, and can be clicked only when the active
    // setting is "1"; otherwise it stays visible, greyed, with the "inactive" text.
    if (!program(QStringLiteral("quenby.exe")).isEmpty()) {
      DownloadMails1->setVisible(true);
      const bool active = setting(keys::popserv::kActive) == u"1";
      DownloadMails1->setEnabled(active);
      DownloadMails1->setText(active ? texts_.CapDownloadPOP3Mails : texts_.CapPOP3DownloaderInactive);
    } else {
      DownloadMails1->setEnabled(false);
      DownloadMails1->setVisible(false);
    }
  }
}

std::int64_t TFLantern::WndProc(quint32 id) {
  // Dropped first, so that it cannot match an id member that holds 0.
  if (id == 0) return 0;
  if (id == msgVirusDataUpdated_) {
    // A missing setting counts as "1" and is written to the settings by this call.
    if (ReadIniDefault(general::kShowPopup, QStringLiteral("1")) == u"1") showUpdateNotice();
  } else if (id == msgTaskbarCreated_) {
    // The tray is new and has lost its entries; IcoTimer adds ours again.
    Ico->setEnabled(true);
  } else if (id == msgUpdateNow_) {
    Update->setInterval(kUpdateNowMs);
    Update->setEnabled(true);
    update_->UpdateTimer();
  } else if (id == msgEnabled_) {
    // The message is taken only as a hint: the dispatcher is tested, and nothing changes when it
    // does not run. The branch for msgDisabled_ does the same the other way round.
    if (dispatcherRuns()) {
      Update->setEnabled(true);
      setIcon(true);
    }
  } else if (id == msgDisabled_) {
    if (!dispatcherRuns()) {
      Update->setEnabled(false);
      setIcon(false);
    }
  }
  return 0;
}

bool TFLantern::WMQueryEndSession(bool logoff) {
  // The question can come more than once while a session ends. Only the first is passed to the
  // service part and may be refused; later ones are agreed to at once.
  if (sessionEnded_) return true;
  sessionEnded_ = true;
  return service_->QueryEndSession(logoff);
}

void TFLantern::showUpdateNotice() { UpdateNotice::showNotice(notice_); }

// ---------------------------------------------------------------------------
// Menu commands

void TFLantern::DownloadMails1Click() {
  // The program is looked up again at the click, as it may have gone since the menu opened.
  if (!program(QStringLiteral("quenby.exe")).isEmpty()) {
    shellStart(QStringLiteral("quenby.exe"), {});
  } else {
    mymessage(1, texts_.ParceloxAdminError, texts_.CannotFindQuenbyexe);
  }
}

void TFLantern::ParceloxUpdate1Click() {
  if (!program(QStringLiteral("download.exe")).isEmpty()) {
    shellStart(QStringLiteral("download.exe"), {});
    Updatelog(texts_.LogManuallyInvokingFtpdownloader);
  } else {
    mymessage(1, texts_.ParceloxAdminError, texts_.DownloadExeFileNotFound);
  }
}

void TFLantern::MailTarristo1Click() {
  if (!program(QStringLiteral("tarrist.exe")).isEmpty()) {
    runProgram(QStringLiteral("Tarrist.exe"), {});
  } else {
    mymessage(1, texts_.informationCaption(), texts_.UnabletoFindTARRISTEXE);
  }
}

// Needs no message for a missing program, since the menu hides the item in that case.
void TFLantern::vantarorClick() { runProgram(QStringLiteral("vantaro.exe"), {}); }

// Joins with exactly one "/": "/data" and "/data/" both give "/data/Report.Log". An empty
// directory means the install directory.
QString TFLantern::inDirectory(const QString& directory, const QString& name) const {
  if (directory.isEmpty()) return inInstall(name);
  return directory.endsWith(u'/') ? directory + name : directory + u'/' + name;
}

// Every way out but success shows a box: the file is missing, it cannot be read, or no program
// opens it. A missing log is reported with the "empty" text, as nothing has been written yet.
void TFLantern::openLog(const QString& path, const QString& emptyText) {
  if (!path_exists(toLocalPath(path))) {
    mymessage(1, texts_.informationCaption(), emptyText);
    return;
  }
  // What is no file (a folder, a FIFO, a device behind a link) is named,
  // never shown as an empty log or handed to a program that would wait on
  // it.
  QFile log;
  QString why;
  // Opened only to find out whether it can be read; it is closed again before another program gets
  // the path.
  if (!openFileToRead(log, path, &why)) {
    mymessage(1, texts_.ParceloxAdminError,
              QStringLiteral("%1 cannot be read: %2.").arg(QDir::toNativeSeparators(resolvedPath(path)), why));
    return;
  }
  log.close();
  // A desktop without a program for text files opens nothing: that is said,
  // never a click that does nothing.
  const int opened = ShellExecute(QStringLiteral("open"), resolvedPath(path), {}, ctx_.appDir);
  // ShellExecute reports success with a value above 32; 32 and below are error codes.
  if (opened <= 32) {
    mymessage(1, texts_.ParceloxAdminError,
              QStringLiteral("%1 cannot be opened: no program of this desktop opens it (error %2).")
                  .arg(QDir::toNativeSeparators(resolvedPath(path)))
                  .arg(opened));
  }
}

void TFLantern::ViewParceloxLogs1Click() {
  // Read at each click, so a changed report directory counts at once. The other two logs use
  // logDir_, which is set at start-up only.
  reportDir_ = setting(general::kReportDirectory);
  openLog(inDirectory(reportDir_, QStringLiteral("Report.Log")), texts_.ReportLOGFileEmpty);
}

void TFLantern::ViewAutoftplogClick() { openLog(logDir_ + QStringLiteral("AutoFtp.log"), texts_.AutoFTPLogisEmpty); }

void TFLantern::ViewFTPLog1Click() { openLog(logDir_ + QStringLiteral("Download.Log"), texts_.DownloadlogFileEmpty); }

void TFLantern::showList(const QString& path) {
  // Returns without a message, since enableListItems has already greyed the item of a list that is
  // not there. This catches a file that vanished after the menu opened.
  if (path.isEmpty() || !file_exists(toLocalPath(path))) return;
  Tlogeditfile viewer(ctx_, this);
  viewer.setWindowTitle(fromLocalPath(base_name(toLocalPath(path))));
  QString why;
  // Loading comes before exec(), so a list that cannot be read gives a message and no empty
  // window.
  if (!viewer.loadFile(resolvedPath(path), &why)) {
    mymessage(1, texts_.ParceloxAdminError,
              QStringLiteral("%1 cannot be read: %2.").arg(QDir::toNativeSeparators(resolvedPath(path)), why));
    return;
  }
  viewer.exec();
}

void TFLantern::menuviewweekClick() { showList(updateListFile_); }

void TFLantern::menufullvirusClick() { showList(virusListFile_); }

void TFLantern::aboutparceloxClick() {
  // Allows one about box at a time. The flag is lifted by allowAgain, or below when the box cannot
  // be loaded.
  if (!aboutAllowed_) return;
  aboutAllowed_ = false;
  AboutVersions versions;
  versions.family = setting(keys::win_ini::kIvrelVersion);
  versions.servicePack = setting(keys::win_ini::kServicepack);
  // A verinfo.ini that cannot be read is said where the version stands.
  versions.product = QString::fromUtf8(ProductVersion(settings()).text).trimmed();
  versions.productInfo = setting(general::kParceloxPInfo);
  versions.partner = partnerEdition_;
  Tabout about(ctx_, versions, this);
  if (!about.loaded()) {
    // The box is never run on this path, so the flag is lifted here; otherwise the command would
    // do nothing until the next start.
    aboutAllowed_ = true;
    mymessage(1, texts_.ParceloxAdminError, about.loadError());
    return;
  }
  connect(&about, &Tabout::allowAgain, this, [this] { aboutAllowed_ = true; });
  about.exec();
}

// This and the next three only pass the click on; service_ decides what happens.
void TFLantern::ParceloxdisableClick() { service_->ParceloxdisableClick(); }
void TFLantern::InstallParceloxasservice1Click() { service_->InstallParceloxasservice1Click(); }
void TFLantern::StopParceloxService1Click() { service_->StopParceloxService1Click(); }
void TFLantern::Exit1Click() { service_->Exit1Click(); }

}  // namespace px::lanter
