#pragma once
// TFLantern: the tray monitor's main form. Never shown; it owns the tray
// icon with its popup menu, the five timers, the window messages it reacts
// to, and the tray's message box and log. The update check, the
// housekeeping and the service control live in units of their own and reach
// the form through TrayHost.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "desktop/common/context.h"
#include "desktop/common/msg_bus_qt.h"
#include "desktop/common/window_timer.h"
#include "platform/files.h"
#include "tray/tray_host.h"
#include "tray/tray_icon.h"
#include "tray/tray_texts.h"
#include "tray/update_notice.h"

namespace px::lanter {

class Housekeeping;
class ServiceControl;
class UpdateCheck;

class TFLantern : public QWidget, public TrayHost {
  Q_OBJECT

 public:
  // ctx.appDir is the install directory; ctx.languageFile "<program>.lan".
  explicit TFLantern(const DesktopContext& ctx, QWidget* parent = nullptr);
  ~TFLantern() override;

  // The start. False when the program is to end at once (another instance
  // runs, or the main ini is missing: then after its error box).
  bool FormCreate();
  // The program's exit code after a FormCreate that said no: 1 when its
  // lock could not be made for another reason than another tray.
  int exitCode() const { return exitCode_; }
  // The program ended (the exit command); the main loop leaves on ended().
  bool hasEnded() const { return ended_; }

  // TrayHost
  const DesktopContext& context() const override { return ctx_; }
  const TrayTexts& texts() const override { return texts_; }
  int platform() const override { return platform_; }
  QString logDirectory() const override { return logDir_; }
  void setLogDirectory(const QString& directory) override { logDir_ = directory; }
  void Updatelog(const QString& text) override;
  int mymessage(int kind, const QString& caption, const QString& text) override;
  bool Findfile(const QString& name, int mode) override;
  void setIcon(bool running) override;
  bool shownRunning() const override { return shownRunning_; }
  void setShownRunning(bool running) override { shownRunning_ = running; }
  WindowTimer& updateTimer() override { return *Update; }
  void endProgram() override;

  // Handlers.
  void IcoTimer();
  void QuenbyTimer();
  void FormMouseMove(int message);
  void PopupMenuPopup();
  // A window message of the bus; its answer.
  std::int64_t WndProc(quint32 id);
  // The end of the session, once per run (a logoff when `logoff`).
  bool WMQueryEndSession(bool logoff);
  void runinttoreg();
  QString gettip(const QString& base) const;
  // The key's text with "***" standing for a missing key: the default is
  // returned and written into the key when it is missing.
  QString ReadIniDefault(const SettingKey& key, const QString& def);
  void showUpdateNotice();
  void Destroyinstance();

  void DownloadMails1Click();
  void ParceloxUpdate1Click();
  void MailTarristo1Click();
  void vantarorClick();
  void ViewParceloxLogs1Click();
  void ViewAutoftplogClick();
  void ViewFTPLog1Click();
  void menuviewweekClick();
  void menufullvirusClick();
  void aboutparceloxClick();
  void ParceloxdisableClick();
  void InstallParceloxasservice1Click();
  void StopParceloxService1Click();
  void Exit1Click();

  // The parts.
  UpdateCheck& updateCheck() { return *update_; }
  Housekeeping& housekeeping() { return *housekeeping_; }
  ServiceControl& serviceControl() { return *service_; }
  TrayIcon& trayIcon() { return *tray_; }
  bool partnerEdition() const { return partnerEdition_; }
  int detailLevel() const { return detailLevel_; }
  bool aboutAllowed() const { return aboutAllowed_; }
  QString reportDirectory() const { return reportDir_; }
  QString updateListFile() const { return updateListFile_; }
  QString virusListFile() const { return virusListFile_; }
  const NoticeContent& noticeContent() const { return notice_; }

  WindowTimer* Ico;
  WindowTimer* Update;
  WindowTimer* download;
  WindowTimer* lanterchk;
  WindowTimer* quenby;

  QMenu* PopupMenu;
  QAction* ParceloxEnabled1;
  QAction* autodownload;
  QAction* Parceloxdisable;
  QAction* ParceloxUpdate1;
  QAction* DownloadMails1;
  QAction* MailTarristo1;
  QMenu* ViewLogs1;
  QAction* ViewParceloxLogs1;
  QAction* ViewAutoftplog;
  QAction* ViewFTPLog1;
  QAction* menuviewweek;
  QAction* menufullvirus;
  QAction* vantaror;
  QAction* InstallParceloxasservice1;
  QAction* StopParceloxService1;
  QAction* aboutparcelox;
  QAction* exit1;

 signals:
  void ended();

 private:
  void buildMenu();
  bool Readini();
  void registerMessages();
  // Opens a log in the desktop's text editor, or says it is empty.
  void openLog(const QString& path, const QString& emptyText);
  void showList(const QString& path);
  // Enables the two list items by whether their files exist.
  void enableListItems();
  QString inDirectory(const QString& directory, const QString& name) const;

  DesktopContext ctx_;
  TrayTexts texts_;
  File lock_;
  int platform_ = 2;
  bool partnerEdition_ = false;
  int detailLevel_ = 1;
  bool shownRunning_ = false;
  bool boxOpen_ = false;
  bool aboutAllowed_ = true;
  bool ended_ = false;
  int exitCode_ = 0;
  bool sessionEnded_ = false;
  QString logDir_;
  QString reportDir_;
  QString updateListFile_;
  QString virusListFile_;
  int reportsAtStartup_ = 0;
  NoticeContent notice_;

  TrayIcon* tray_;
  QtMessageListener* bus_ = nullptr;
  std::uint32_t msgUpdateNow_ = 0;
  std::uint32_t msgEnabled_ = 0;
  std::uint32_t msgDisabled_ = 0;
  std::uint32_t msgTaskbarCreated_ = 0;
  std::uint32_t msgVirusDataUpdated_ = 0;
  std::uint32_t msgMoveSmtpLog_ = 0;

  std::unique_ptr<UpdateCheck> update_;
  std::unique_ptr<Housekeeping> housekeeping_;
  std::unique_ptr<ServiceControl> service_;
};

}  // namespace px::lanter
