#pragma once
// TAdmin: the console's main window. A frame (QMdiArea) holding the six
// settings pages as borderless, maximised MDI children, with the Admin,
// View and Help menus, a vertical tool bar at the left and a status bar of
// two panels (0: the active page's "modified" text, 1: the tips). It owns
// the captions every console message passes to the picture message box,
// the change log "quarvel.log", the routines that save or discard the
// edits of all open pages, the start-up rules (switches, single instance,
// checks of the settings files) and the close that hands the ini files to
// the registry mirror.
//
// Start-up runs in the constructor; when it decides the program ends
// without its window (a second console, a switch that only sets up, an
// error in the settings files) terminated() is true and the window must
// not be shown.
#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QPointer>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "console/shell/console_page.h"
#include "console/shell/console_units.h"
#include "desktop/common/context.h"
#include "desktop/common/window_timer.h"
#include "platform/files.h"

class QMdiSubWindow;

namespace px {

class QtMessageListener;

class TAdmin : public QMainWindow, public PageHost {
  Q_OBJECT

 public:
  // `arguments`: the command line after the program's name; only the
  // first counts. `programDir` stands in for the running program's
  // directory when not empty (tests).
  TAdmin(const ConsoleUnits& units, const QStringList& arguments, const QString& programDir = {},
         QWidget* parent = nullptr);
  ~TAdmin() override;

  // The start-up ended the program: the window is never shown.
  bool terminated() const { return terminated_; }

  // ---- State (set at start-up) ------------------------------------------
  QString Apppath;            // the console's directory, ending in "/"
  QString HelpFile;           // Apppath + "PxlSmtp.hlp"
  quint32 showMessageId = 0;  // "UM_SHOWSMTP"
  bool firstInstance = false;
  bool startupComplete = false;
  QString reportDirectory;  // main ini [General] "ReportDirectory", read once
  QString partnerFlag;      // WIN.INI [Parcelox] "Oxbarrow" (its first five characters)
  bool passwordAccepted = false;
  // The settings files ("SMTP.INI", "PARCELOX.INI", "SORBEK.INI") the
  // set-up of this run created (the only ones the first-run dialog's Abort
  // deletes).
  QStringList createdBySetUp;
  bool pageClosedFlag = false;
  // The captions of the shared message boxes besides those of the context.
  QString helpCaption = QStringLiteral("Help");
  QString abortCaption = QStringLiteral("Abort");
  QString retryCaption = QStringLiteral("Retry");
  QString ignoreCaption = QStringLiteral("Ignore");
  // The tips (their timer, list and position).
  WindowTimer* tipsTimer = nullptr;
  QStringList tips;
  int tipPosition = 0;

  // ---- Controls -----------------------------------------------------------
  QMdiArea* mdiArea = nullptr;
  QToolBar* toolBar = nullptr;
  QLabel* statusPanel0 = nullptr;
  QLabel* statusPanel1 = nullptr;
  QAction* menuItem(const QString& name) const;
  QToolButton* toolButton(const QString& name) const;

  // ---- The main window's routines ---------------------------------------------
  // The shared captions from "language.ini" [Common].
  void lanmess() override;
  void updatelog(const QString& text) override;
  void refreshallno() override;
  void saveall();
  void closeallqyes();
  void closeallqno();
  void refreshallyes();
  // Makes the pages at the first showing, in their order.
  void allformcreate();
  // A page's menu item or tool button.
  void openPage(const QString& menuItemOrButton);
  // The open page of a slot, or null.
  ConsolePage* page(const PageSlot& slot) const;
  // The window caption: the title text, " v", the version and "-" with the domain.
  void updatecaption();
  // Writes the missing default settings.
  void createparcelox();
  // Hands the five ini files to the registry mirror, then the file rights
  // to the driver when they changed.
  void inifilestoreg();
  // The session ends (SIGTERM): nobody is there to answer a question, so
  // none is asked; the pages' unsaved edits stay unsaved, the hand-over to
  // the registry runs (once), and the window may close at once. The caller
  // then ends the program's event loops.
  void endSession();
  // The directory of the program file, ending in "/".
  QString getApppath() const;
  // The message of LoadAdminTexts of that name.
  QString message(const QString& name) const;

  // ---- PageHost -------------------------------------------------------------
  const DesktopContext& context() const override { return ctx_; }
  QString helpFile() const override { return HelpFile; }
  bool partnerEdition() const override { return partnerFlag.startsWith(u'1'); }
  QPixmap partnerPicture(int index) const override;
  QString statusText() const override;
  void setStatusText(const QString& text) override;
  bool fileRightsChanged() const override { return fileRightsChanged_; }
  void setFileRightsChanged(bool changed) override { fileRightsChanged_ = changed; }
  void pageClosed(ConsolePage& page) override;
  std::function<void(ConsolePage& owner)> pageDialog(const QString& className) const override {
    return units_.dialogs.value(className);
  }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate(const QStringList& arguments, const QString& programDir);
  // The start-up steps after the lock, by switch.
  void runSwitch(const QString& switchText);
  // The error exit of a settings file: the message, the main ini moved
  // aside, the end.
  void settingsError(const QString& messageName, bool ownMessageToo);
  void setUpAndQuit();
  void buildMenus();
  void buildToolBar();
  void buildStatusBar();
  void addCommand(QAction* action);
  void connectItem(const QString& name, QAction* action);
  void subWindowActivated(QMdiSubWindow* window);
  void showSmtpMessage(quint32 id);
  ConsolePage* createPage(const ConsoleUnits::Page& page);
  void bringToFront(ConsolePage* page);
  // Open pages in an order of slots.
  std::vector<ConsolePage*> pagesBy(int PageSlot::*order) const;

  const ConsoleUnits& units_;
  DesktopContext ctx_;
  QString switch_;
  bool terminated_ = false;
  bool fileRightsChanged_ = false;
  bool shown_ = false;
  bool closeStepsDone_ = false;
  bool asking_ = false;  // the pages are being asked whether they may close
  bool sessionEnding_ = false;
  File lock_;
  std::unique_ptr<QtMessageListener> listener_;
  QHash<QString, QAction*> items_;
  QHash<QString, QToolButton*> buttons_;
  QHash<const PageSlot*, QPointer<ConsolePage>> pages_;
  QPointer<ConsolePage> activePage_;
};

}  // namespace px
