// The tray monitor's main form in the test process, on a temporary
// installation: start-up, the lock test and the icon, the tip, the menu
// refresh, the window messages, the POP3 timer, the settings mirror, the
// message box and the small menu commands.
#include "tray/tray_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <memory>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/seam_log.h"
#include "platform/msg_bus.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "tray/about_box.h"
#include "tray/tray_test_support.h"
#include "tray/update_check.h"
#include "tray/update_notice.h"

namespace {

using px::traytest::Installation;
using px::traytest::wait_for;

// Each test gets a temporary installation of its own. Most tests write its files, call start() and
// then invoke the form's handlers directly, so timer behaviour is checked without waiting a minute
// for a tick.
class TrayFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A QWidget can only be constructed once an application object exists, so this comes before
    // any test builds a form.
    px::test::app();
    ::setenv("PARCELOX_SHELL_LOG", inst_.root().sub("shell.log").c_str(), 1);
    ::unsetenv("PARCELOX_MSGBOX_LOG");
    ::unsetenv("PARCELOX_MSGBOX_ANSWER");
  }
  void TearDown() override {
    // The form is destroyed while PARCELOX_SHELL_LOG is still set and the installation's directory
    // still exists.
    form_.reset();
    ::unsetenv("PARCELOX_SHELL_LOG");
  }

  // Writes the main ini first, because FormCreate refuses to start without one. The checks are
  // EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a value. The
  // reference is valid until TearDown; a second call would destroy the earlier form.
  px::lanter::TFLantern& start(const std::string& ini = "[General]\r\n") {
    EXPECT_TRUE(inst_.writeIni(ini));
    form_ = std::make_unique<px::lanter::TFLantern>(inst_.context());
    EXPECT_TRUE(form_->FormCreate());
    return *form_;
  }
  // Reads the ini from disk, not from the form. The default "<missing>" keeps an absent key apart
  // from one that is there but empty.
  std::string ini(const char* section, const char* key) const {
    return px::profile_get_string(inst_.path("Parcelox.ini"), section, key, "<missing>");
  }
  // The shell opens recorded: file and parameters of each.
  std::vector<std::string> shellOpens() const {
    // Keeps the third tab-separated field of each line. In "a\tbb\tccc\td" the tabs are at 1, 4
    // and 8, so substr(5, 3) gives "ccc". Without a third tab the rest of the line is taken.
    std::vector<std::string> out;
    for (const std::string& line : px::traytest::file_lines(inst_.root().sub("shell.log"))) {
      const auto f1 = line.find('\t'), f2 = line.find('\t', f1 + 1), f3 = line.find('\t', f2 + 1);
      out.push_back(line.substr(f2 + 1, f3 - f2 - 1));
    }
    return out;
  }

  // Must stay declared before form_: members are destroyed in reverse order, so the form goes
  // before the directory it works on.
  Installation inst_;
  std::unique_ptr<px::lanter::TFLantern> form_;
};

// Every setting here differs from what a bare ini would give, so the checks show that the values
// were read. The ini counts in minutes and the timers in milliseconds: DNSlookupinterval=5 becomes
// 300000.
TEST_F(TrayFormTest, StartReadsItsSettingsAndWritesTheFirstLine) {
  const std::string logs = inst_.root().mkdir("logs");
  px::lanter::TFLantern& f = start("[Config]\r\nLogFilePath=" + logs +
                                   "\r\nDNSlookupinterval=5\r\nDebugLevel=5\r\n"
                                   "Destdir=" +
                                   inst_.path("AVPLite") +
                                   "\r\n[General]\r\nLanterAliveCheck=10\r\n"
                                   "ReportDirectory=" +
                                   logs + "\r\n");
  // Comparing with a one-element list also proves that start-up logs nothing else, and that the
  // line went to LogFilePath, not to the install directory.
  EXPECT_EQ(inst_.autoFtp(logs + "/"), std::vector<std::string>{"Starting Parcelox Updater - Build 1.0"});
  EXPECT_TRUE(f.download->enabled());
  EXPECT_EQ(f.download->interval(), 5 * 60000);
  EXPECT_EQ(f.lanterchk->interval(), 10 * 60000);
  EXPECT_TRUE(f.lanterchk->enabled());
  EXPECT_TRUE(f.quenby->enabled());
  EXPECT_EQ(f.quenby->interval(), 60000);
  // Update gets its interval at start-up but stays off; it is switched on when a running
  // dispatcher is seen.
  EXPECT_FALSE(f.Update->enabled());
  EXPECT_EQ(f.Update->interval(), 15000);
  EXPECT_TRUE(f.Ico->enabled());
  // A DebugLevel of 5 in the ini ends up as detail level 2, so the two numbers are not
  // interchangeable.
  EXPECT_EQ(f.detailLevel(), 2);
  EXPECT_EQ(f.updateListFile().toStdString(), inst_.path("AVPLite/update.txt"));
  EXPECT_EQ(f.virusListFile().toStdString(), inst_.path("AVPLite/vlist.txt"));
  // The ini has no Lastupdate, so the tip is the bare caption without the "(Updated: ...)" part.
  EXPECT_EQ(f.trayIcon().tip(), "Parcelox");
  EXPECT_FALSE(f.isVisible());
  // The service items are not in the menu.
  EXPECT_FALSE(f.PopupMenu->actions().contains(f.InstallParceloxasservice1));
  EXPECT_FALSE(f.PopupMenu->actions().contains(f.StopParceloxService1));
  EXPECT_FALSE(f.DownloadMails1->isVisible());

  // The icon goes in with the first tick of Ico; no dispatcher: not running.
  f.IcoTimer();
  EXPECT_TRUE(f.trayIcon().added());
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  // Ico works as a one-shot: the tick that adds the icon also switches the timer off.
  EXPECT_FALSE(f.Ico->enabled());
  EXPECT_FALSE(f.Update->enabled());
  EXPECT_FALSE(f.shownRunning());
}

TEST_F(TrayFormTest, LogDirectoryFallsBackToTheInstallDirectory) {
  // The directory "gone" is never created, which is what triggers the fallback.
  start("[Config]\r\nLogFilePath=" + inst_.root().sub("gone") + "\r\n");
  EXPECT_EQ(form_->logDirectory().toStdString(), inst_.dir());
  EXPECT_EQ(inst_.autoFtp(), std::vector<std::string>{"Starting Parcelox Updater - Build 1.0"});
}

// The form made by start() stays alive in form_ and so holds lanter.lck while the second one
// tries. A second tray ends silently with exit code 0, unlike a lock that fails for another
// reason, which gives a box and 1.
TEST_F(TrayFormTest, ASecondTrayOfTheInstallationEndsAtOnce) {
  start();
  px::lanter::TFLantern second(inst_.context());
  px::test::MessageBoxRecorder boxes;
  EXPECT_FALSE(second.FormCreate());
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(boxes.shown().empty());
  // The first one keeps its lock.
  EXPECT_TRUE(px::traytest::is_held(inst_.path("lanter.lck")));
}

// A lock that cannot be made for another reason (another member's link or
// a folder in its place) is no second tray: said, and the program ends
// with 1.
TEST_F(TrayFormTest, ALockThatCannotBeMadeIsSaid) {
  // start() cannot be used because it expects FormCreate to succeed. The ini is written here so
  // that a missing one cannot be the cause of the box.
  ASSERT_TRUE(inst_.writeIni("[General]\r\n"));
  px::test::MessageBoxRecorder boxes;
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link);
    // Clears what the previous round left. On a symlink remove_all deletes the link itself and
    // does not follow it.
    std::filesystem::remove_all(inst_.path("lanter.lck"));
    if (link) {
      // The link's target does not exist, so opening the lock through the link with a creating
      // open would make a file outside the installation.
      std::filesystem::create_symlink(inst_.root().sub("elsewhere"), inst_.path("lanter.lck"));
    } else {
      std::filesystem::create_directory(inst_.path("lanter.lck"));
    }
    px::lanter::TFLantern f(inst_.context());
    EXPECT_FALSE(f.FormCreate());
    EXPECT_EQ(f.exitCode(), 1);
    ASSERT_FALSE(boxes.shown().empty());
    EXPECT_EQ(boxes.shown().back().caption, "Parcelox Admin - Error");
    EXPECT_TRUE(boxes.shown().back().text.startsWith(QString::fromStdString(
        "The tray monitor cannot start: its lock " + inst_.path("lanter.lck") + " cannot be made: ")))
        << boxes.shown().back().text.toStdString();
    // The refusal must not have created the link's target.
    EXPECT_FALSE(std::filesystem::exists(inst_.root().sub("elsewhere")));
  }
  // One box for the link and one for the folder; a retry that reported twice would show up here.
  EXPECT_EQ(boxes.shown().size(), 2u);
}

TEST_F(TrayFormTest, MissingMainIniShowsTheErrorAndEnds) {
  px::test::MessageBoxRecorder boxes;
  // No ini has been written, so the constructor has to cope without one and leave the complaint to
  // FormCreate.
  px::lanter::TFLantern f(inst_.context());
  EXPECT_FALSE(f.FormCreate());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin - Error");
  EXPECT_EQ(boxes.shown()[0].text, "Unable to find PARCELOX.INI!!!");
  EXPECT_EQ(boxes.shown()[0].buttons, QStringList{"Ok"});
}

TEST_F(TrayFormTest, TheLockDecidesTheIconAndAStaleLockGoes) {
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start();
  f.IcoTimer();
  EXPECT_EQ(f.trayIcon().picture(), "MAINICON");
  EXPECT_TRUE(f.Update->enabled());
  EXPECT_TRUE(f.shownRunning());

  // Killing the dispatcher leaves its lock file behind with nobody holding it. The next two lines
  // establish exactly that, since otherwise the deletion checked below would prove nothing.
  inst_.killDispatcher();
  ASSERT_TRUE(px::traytest::is_held(inst_.path("sorbek.lck")) == false);
  ASSERT_TRUE(px::traytest::fs::exists(inst_.path("sorbek.lck")));
  // One pointer move brings everything back in line: it removes the stale file, changes the icon,
  // stops Update and clears the running mark.
  f.FormMouseMove(px::lanter::kMouseMove);
  EXPECT_FALSE(px::traytest::fs::exists(inst_.path("sorbek.lck")));
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  EXPECT_FALSE(f.Update->enabled());
  EXPECT_FALSE(f.shownRunning());
}

// The pointer resting over the entry of a system tray (which reports no
// other move) tests the lock as a move does: the icon follows a dispatcher
// started or ended since, without a click.
TEST_F(TrayFormTest, ThePointerRestingOverTheIconTestsTheLock) {
  px::lanter::TFLantern& f = start();
  f.IcoTimer();
  ASSERT_EQ(f.trayIcon().picture(), "XDISABLE");
  ASSERT_TRUE(inst_.startDispatcher());
  QObject entry;  // stands for the system tray's entry
  // The tray icon is installed as an event filter and so sees the tooltip event sent to the entry.
  // sendEvent delivers synchronously, so the result can be checked at once, and the event on the
  // stack can be sent twice.
  entry.installEventFilter(&f.trayIcon());
  QHelpEvent rest(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
  QCoreApplication::sendEvent(&entry, &rest);
  EXPECT_EQ(f.trayIcon().picture(), "MAINICON");
  EXPECT_TRUE(f.shownRunning());
  inst_.killDispatcher();
  QCoreApplication::sendEvent(&entry, &rest);
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  EXPECT_FALSE(f.shownRunning());
}

// What the tray cannot test or read is never shown as a state: a folder in
// the dispatcher lock's place is not a running dispatcher, and a main ini
// with a NUL byte is no switched-off AutoDownload; the status lines say why.
TEST_F(TrayFormTest, ALockOrMainIniTheTrayCannotReadIsShownAsSuch) {
  px::lanter::TFLantern& f = start("[Config]\r\nAutomaticdownload=1\r\n");
  ASSERT_TRUE(px::traytest::fs::create_directory(inst_.path("sorbek.lck")));
  f.IcoTimer();
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  EXPECT_FALSE(f.shownRunning());
  EXPECT_FALSE(f.Update->enabled());
  // The length is given because a plain C string would end at the NUL. It counts 10 for the
  // section line, 21 for the key line, 1 for the NUL and 2 for the line end, 34 in all. It must be
  // recounted if the text changes.
  ASSERT_TRUE(inst_.write("Parcelox.ini", std::string("[Config]\r\nAutomaticdownload=1\r\n\0\r\n", 34)));
  f.PopupMenuPopup();
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  EXPECT_FALSE(f.shownRunning());
  // The icon has only two states, so an unreadable lock gets the disabled picture, and the menu
  // line carries the difference between "not running" and "unknown".
  EXPECT_EQ(f.ParceloxEnabled1->text(), "Parcelox state unknown: Sorbek.lck is a folder, not the dispatcher's lock");
  EXPECT_TRUE(f.autodownload->text().startsWith("AutoDownload unknown: Parcelox.ini cannot be read whole"))
      << f.autodownload->text().toStdString();
  f.FormMouseMove(px::lanter::kMouseMove);
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
}

TEST_F(TrayFormTest, PartnerEditionHasItsOwnIconsTipAndNotice) {
  // Set before start() because the edition decides the tip and the notice text while the form is
  // being set up.
  ASSERT_TRUE(px::WriteProfileString("Parcelox", "Oxbarrow", "1"));
  ASSERT_TRUE(inst_.write("lanter.lan", "[MainForm]\r\nTrayTipCap=Oxbarrow Parcelox Monitor\r\n"));
  px::lanter::TFLantern& f = start();
  EXPECT_TRUE(f.partnerEdition());
  EXPECT_EQ(f.trayIcon().tip(), "Oxbarrow Parcelox Monitor");
  f.IcoTimer();
  EXPECT_EQ(f.trayIcon().picture(), "OXBDIS");
  ASSERT_TRUE(inst_.startDispatcher());
  f.FormMouseMove(px::lanter::kMouseMove);
  EXPECT_EQ(f.trayIcon().picture(), "OXBENA");
  EXPECT_EQ(f.noticeContent().text, "Oxbarrow Parcelox Database has Updated.");
  EXPECT_FALSE(f.noticeContent().picture);
}

TEST_F(TrayFormTest, TipCarriesTheLastUpdateAndChangesOnlyWhenItDoes) {
  px::lanter::TFLantern& f = start("[Config]\r\nLastupdate=03-Mar-2003  9:15 PM\r\n");
  EXPECT_EQ(f.trayIcon().tip(), "Parcelox (Updated: 03-Mar-2003  9:15 PM)");
  f.IcoTimer();
  // The count is taken after the icon is in, so adding it does not count. A move that finds the
  // same tip must not touch the icon again, and a changed Lastupdate must cost exactly one
  // modification.
  const int before = f.trayIcon().modifications();
  f.FormMouseMove(px::lanter::kMouseMove);
  EXPECT_EQ(f.trayIcon().modifications(), before);
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "Lastupdate", "04-Mar-2003  8:00 AM"));
  f.FormMouseMove(px::lanter::kMouseMove);
  EXPECT_EQ(f.trayIcon().tip(), "Parcelox (Updated: 04-Mar-2003  8:00 AM)");
  EXPECT_EQ(f.trayIcon().modifications(), before + 1);
}

// The menu is worked out afresh at each opening, so one form is taken through several states by
// changing files between calls to PopupMenuPopup.
TEST_F(TrayFormTest, MenuRefreshFollowsTheFilesAndSettings) {
  inst_.installRecorder("vantaro");
  inst_.installRecorder("quenby");
  ASSERT_TRUE(inst_.write("popserv.dat", "[Config]\r\nActive=1\r\n"));
  px::lanter::TFLantern& f = start("[Config]\r\nAutomaticdownload=1\r\n[General]\r\nInstallasntservice=1\r\n");
  f.PopupMenuPopup();
  EXPECT_EQ(f.autodownload->text(), "AutoDownload is Enabled");
  EXPECT_TRUE(f.vantaror->isVisible());
  EXPECT_EQ(f.vantaror->text(), "System Information");
  EXPECT_EQ(f.ParceloxEnabled1->text(), "Parcelox is Inactive");
  // This item names the action, not the state: it offers to enable while the dispatcher is down
  // and to disable while it runs. The trailing space is part of the built-in text.
  EXPECT_EQ(f.Parceloxdisable->text(), "Enable Parcelox ");
  EXPECT_TRUE(f.Parceloxdisable->isEnabled());
  EXPECT_FALSE(f.InstallParceloxasservice1->isEnabled());
  EXPECT_TRUE(f.StopParceloxService1->isEnabled());
  // Two separate conditions apply: the item is visible if the quenby program is there, and enabled
  // if popserv.dat has Active=1.
  EXPECT_TRUE(f.DownloadMails1->isVisible());
  EXPECT_TRUE(f.DownloadMails1->isEnabled());
  EXPECT_EQ(f.DownloadMails1->text(), "Download POP3 Mails");

  ASSERT_TRUE(inst_.startDispatcher());
  ASSERT_TRUE(inst_.write("popserv.dat", "[Config]\r\nActive=0\r\n"));
  // The new ini also lacks Installasntservice, which is what swaps the enabled states of the
  // install and stop items below.
  ASSERT_TRUE(inst_.writeIni("[Config]\r\nAutomaticdownload=0\r\n"));
  px::traytest::fs::remove(inst_.path("vantaro"));
  f.PopupMenuPopup();
  EXPECT_EQ(f.autodownload->text(), "AutoDownload is Disabled");
  EXPECT_FALSE(f.vantaror->isVisible());
  EXPECT_EQ(f.ParceloxEnabled1->text(), "Parcelox is Active");
  EXPECT_EQ(f.Parceloxdisable->text(), "Disable Parcelox");
  // Opening the menu tests the lock as a pointer move does, so the timer, the mark and the icon
  // follow as well as the captions.
  EXPECT_TRUE(f.Update->enabled());
  EXPECT_TRUE(f.shownRunning());
  EXPECT_EQ(f.trayIcon().picture(), "MAINICON");
  EXPECT_TRUE(f.InstallParceloxasservice1->isEnabled());
  EXPECT_FALSE(f.StopParceloxService1->isEnabled());
  EXPECT_FALSE(f.DownloadMails1->isEnabled());
  EXPECT_EQ(f.DownloadMails1->text(), "POP3 Downloader Inactive");

  px::traytest::fs::remove(inst_.path("quenby"));
  f.PopupMenuPopup();
  EXPECT_FALSE(f.DownloadMails1->isVisible());
  EXPECT_FALSE(f.DownloadMails1->isEnabled());
}

TEST_F(TrayFormTest, ListItemsAreEnabledByTheirFilesWhenTheMenuOpens) {
  px::lanter::TFLantern& f = start("[Config]\r\nDestdir=" + inst_.path("AVPLite") + "\r\n");
  // Only one of the two list files is written, so the test would notice if both items followed the
  // same file.
  ASSERT_TRUE(inst_.write("AVPLite/vlist.txt", "EICAR\r\n"));
  f.FormMouseMove(px::lanter::kRightButtonUp);
  EXPECT_FALSE(f.menuviewweek->isEnabled());
  EXPECT_TRUE(f.menufullvirus->isEnabled());
  // Closes the menu that the right click opened, so that it does not stay up into the next test.
  f.PopupMenu->hide();
}

TEST_F(TrayFormTest, MenuCaptionsComeFromTheLanguageFile) {
  ASSERT_TRUE(
      inst_.write("lanter.lan", "[MainForm]\r\nPPExit=Beenden\r\nPPViewLogs=Protokolle\r\nPPAboutParcelox=\r\n"));
  px::lanter::TFLantern& f = start();
  EXPECT_EQ(f.exit1->text(), "Beenden");
  EXPECT_EQ(f.ViewLogs1->menuAction()->text(), "Protokolle");
  EXPECT_EQ(f.aboutparcelox->text(), "About Parcelox");  // empty keeps the built-in text
}

TEST_F(TrayFormTest, EnableAndDisableMessagesFollowTheLockOnly) {
  px::lanter::TFLantern& f = start();
  f.IcoTimer();
  // Registering the same name gives the same id in the form and in the test, so the id can be
  // passed straight to WndProc.
  const std::uint32_t enabled = px::register_window_message("UM_PARCELOXENABLED");
  const std::uint32_t disabled = px::register_window_message("UM_PARCELOXDISABLED");
  // The message is only a hint: the form tests the lock itself and acts only when the lock agrees
  // with the message.
  f.WndProc(enabled);  // no dispatcher: nothing
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  ASSERT_TRUE(inst_.startDispatcher());
  f.WndProc(disabled);  // it runs: nothing
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  // Through the bus.
  ASSERT_GE(px::post_broadcast(enabled), 1);
  // A broadcast reaches the form through the event loop, so the test has to spin until the icon
  // changes.
  ASSERT_TRUE(px::test::spinUntil([&] { return f.trayIcon().picture() == "MAINICON"; }));
  EXPECT_TRUE(f.Update->enabled());
  // The messages change the icon and the Update timer but not shownRunning, whereas a pointer move
  // or an opened menu sets all three.
  EXPECT_FALSE(f.shownRunning());  // the mark stays
  inst_.stopDispatcher();
  f.WndProc(disabled);
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  EXPECT_FALSE(f.Update->enabled());
}

TEST_F(TrayFormTest, VirusDataUpdatedWritesShowPopupAndShowsTheNotice) {
  px::lanter::TFLantern& f = start();
  // openCount is shared by all notices of the process, so the test compares with a starting value
  // and not with zero.
  const int before = px::lanter::UpdateNotice::openCount();
  f.WndProc(px::register_window_message("VIRUSDATAUPDATED"));
  // The key was missing, so the handler wrote its default of 1 into the ini and then acted on it.
  EXPECT_EQ(ini("General", "ShowPopup"), "1");
  ASSERT_EQ(px::lanter::UpdateNotice::openCount(), before + 1);
  px::lanter::UpdateNotice* notice = nullptr;
  // The form has no accessor for the notice, so it is looked up among the application's top-level
  // windows.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* n = qobject_cast<px::lanter::UpdateNotice*>(w)) notice = n;
  }
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->title->text(), "Parcelox");
  EXPECT_EQ(notice->text->text(), "Parcelox Database has Updated.");
  EXPECT_EQ(notice->size(), QSize(148, 121));
  EXPECT_TRUE(notice->windowFlags() & Qt::FramelessWindowHint);
  QTest::qWait(300);  // its picture is taken
  notice->close();
  ASSERT_TRUE(px::test::spinUntil([&] { return px::lanter::UpdateNotice::openCount() == before; }));

  // With ShowPopup at 0 the same message must leave the count where it was.
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "General", "ShowPopup", "0"));
  f.WndProc(px::register_window_message("VIRUSDATAUPDATED"));
  EXPECT_EQ(px::lanter::UpdateNotice::openCount(), before);
}

TEST_F(TrayFormTest, TaskbarCreatedBringsTheIconBack) {
  px::lanter::TFLantern& f = start();
  f.IcoTimer();
  EXPECT_FALSE(f.Ico->enabled());
  // The shell broadcasts TaskbarCreated when it builds a new taskbar, which has lost its icons.
  // The handler only switches Ico on again; its next tick adds the icon.
  f.WndProc(px::register_window_message("TaskbarCreated"));
  EXPECT_TRUE(f.Ico->enabled());
}

TEST_F(TrayFormTest, QuenbyTimerStartsTheDownloaderByItsSettings) {
  inst_.installRecorder("quenby");
  px::lanter::TFLantern& f = start();
  // Written after the form has started, so the settings must be read at the tick and not
  // remembered from start-up.
  ASSERT_TRUE(inst_.write("popserv.dat", "[Config]\r\nActive=1\r\nQuenbyDownloadTimer=2\r\n"));
  f.QuenbyTimer();  // the dispatcher does not run: nothing
  EXPECT_EQ(f.quenby->interval(), 60000);
  EXPECT_FALSE(px::traytest::fs::exists(inst_.sys("quenby.log")));

  ASSERT_TRUE(inst_.startDispatcher());
  f.QuenbyTimer();
  // The interval is in minutes: QuenbyDownloadTimer=2 gives 2 * 60000 = 120000 ms.
  EXPECT_EQ(f.quenby->interval(), 120000);
  EXPECT_TRUE(f.quenby->enabled());
  // The downloader is a separate process that writes its record in its own time, hence the wait.
  ASSERT_TRUE(wait_for([&] { return inst_.records("quenby").size() == 1; }));

  ASSERT_TRUE(inst_.write("popserv.dat", "[Config]\r\nActive=1\r\nQuenbyDownloadTimer=soon\r\n"));
  f.QuenbyTimer();  // not a number: nothing, the interval stays
  EXPECT_EQ(f.quenby->interval(), 120000);

  ASSERT_TRUE(inst_.write("popserv.dat", "[Config]\r\nActive=1\r\n"));
  f.QuenbyTimer();  // no interval: started once more, then the timer stands still
  EXPECT_EQ(f.quenby->interval(), 0);
  EXPECT_FALSE(f.quenby->isRunning());
  ASSERT_TRUE(wait_for([&] { return inst_.records("quenby").size() == 2; }));

  ASSERT_TRUE(inst_.write("popserv.dat", "[Config]\r\nActive=0\r\nQuenbyDownloadTimer=3\r\n"));
  f.QuenbyTimer();
  // The new interval of 3 minutes is taken over even though Active=0 keeps the downloader from
  // being started.
  EXPECT_EQ(f.quenby->interval(), 180000);
  // Gives a wrongly started downloader time to leave its record; without the wait the count would
  // pass too early.
  QTest::qWait(200);
  EXPECT_EQ(inst_.records("quenby").size(), 2u);

  // Settings that cannot be read whole: the downloader starts to say why,
  // at the interval the timer has.
  ASSERT_TRUE(inst_.write("popserv.dat", std::string("[Config]\r\nActive=1\r\n\0QuenbyDownloadTimer=1\r\n", 44)));
  f.QuenbyTimer();
  // The QuenbyDownloadTimer=1 behind the NUL must not take effect, so the 3 minutes from the step
  // before remain.
  EXPECT_EQ(f.quenby->interval(), 180000);
  ASSERT_TRUE(wait_for([&] { return inst_.records("quenby").size() == 3; }));
}

TEST_F(TrayFormTest, ChangedMainIniGoesToItsMirrorOnce) {
  // Has to be in place before start(), because start-up itself hands the ini to welbrin.
  inst_.installRecorder("welbrin");
  ASSERT_TRUE(inst_.writeIni("[General]\r\n"));
  start("[General]\r\n");  // a fresh file reads as changed
  ASSERT_TRUE(wait_for([&] { return inst_.records("welbrin").size() == 1; }));
  EXPECT_EQ(inst_.records("welbrin")[0], inst_.dir() + "parcelox.ini");
  // After the hand-over the file carries no attribute but NORMAL, and in that state runinttoreg
  // starts nothing.
  EXPECT_EQ(px::get_file_attributes(inst_.path("Parcelox.ini")), px::FILE_ATTRIBUTE_NORMAL);
  form_->runinttoreg();  // unchanged since: nothing
  QTest::qWait(200);
  EXPECT_EQ(inst_.records("welbrin").size(), 1u);
}

TEST_F(TrayFormTest, MessageBoxButtonsResultsAndOneBoxAtATime) {
  px::lanter::TFLantern& f = start();
  int nested = -1;
  std::vector<px::MessageBoxRequest> shown;
  QStringList answers{"Yes", "No", "Ok", "Close"};
  // The handler is global and captures locals of this test by reference, so the previous one must
  // be put back before the test ends.
  auto previous = px::setMessageBoxHandler([&](const px::MessageBoxRequest& r) {
    shown.push_back(r);
    // The request is recorded first, so a size of 1 marks the first box, and the second call is
    // made while that box is still open.
    if (shown.size() == 1) nested = f.mymessage(1, "Parcelox Admin - Error", "second");
    return answers.takeFirst();
  });
  // The results are the Windows button numbers: 6 for Yes, 7 for No and 1 for Ok.
  EXPECT_EQ(f.mymessage(2, "Q", "Sure?"), 6);
  EXPECT_EQ(nested, 0);  // a box was open: nothing shown
  EXPECT_EQ(f.mymessage(2, "Q", "Sure?"), 7);
  EXPECT_EQ(f.mymessage(1, "I", "Done."), 1);
  // A question closed without an answer gives 1, not 0, so a caller must compare with 6 to know
  // that the user agreed.
  EXPECT_EQ(f.mymessage(2, "Q", "Closed?"), 1);
  px::setMessageBoxHandler(previous);
  // Four and not five: the nested call was turned away before it reached the handler.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].buttons, (QStringList{"Yes", "No"}));
  EXPECT_EQ(shown[2].buttons, QStringList{"Ok"});
}

TEST_F(TrayFormTest, MessageBoxTakesTheTrayLanguageFileButOverridesItsCaptions) {
  // The tray sets its own captions, so the language file's do not show.
  ASSERT_TRUE(inst_.write("lanter.lan", "[MesgDlg]\r\nBtnYes=Ja\r\nBtnNo=Nein\r\n"));
  px::lanter::TFLantern& f = start();
  px::test::MessageBoxRecorder boxes({"No"});
  EXPECT_EQ(f.mymessage(2, "Parcelox Admin  ", "Do you wish to disable Parcelox?"), 7);
  // The buttons are still the English ones although the language file holds "Ja" and "Nein".
  EXPECT_EQ(boxes.shown()[0].buttons, (QStringList{"Yes", "No"}));
}

TEST_F(TrayFormTest, SmallCommandsStartTheirProgramsOrSayWhatIsMissing) {
  px::lanter::TFLantern& f = start();
  {
    // The inner block ends this recorder before the programs are installed, so the later check for
    // no boxes starts from nothing.
    px::test::MessageBoxRecorder boxes;
    f.DownloadMails1Click();
    f.ParceloxUpdate1Click();
    f.MailTarristo1Click();
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_EQ(boxes.shown()[0].text, "Cannot find Quenby.exe!");
    EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin - Error");
    EXPECT_EQ(boxes.shown()[1].text, "Cannot find Download.exe!");
    EXPECT_EQ(boxes.shown()[2].text, "Unable to find TARRIST.EXE. Failed to create debug information.");
    EXPECT_EQ(boxes.shown()[2].caption, "Parcelox Admin  - Information");
  }
  for (const char* p : {"quenby", "download", "tarrist", "vantaro"}) inst_.installRecorder(p);
  px::test::MessageBoxRecorder boxes;
  f.DownloadMails1Click();
  f.ParceloxUpdate1Click();
  f.MailTarristo1Click();
  f.vantarorClick();
  EXPECT_TRUE(boxes.shown().empty());
  for (const char* p : {"quenby", "download", "tarrist", "vantaro"}) {
    // A single empty record means that the program was started exactly once and without
    // parameters.
    EXPECT_TRUE(wait_for([&] { return inst_.records(p) == std::vector<std::string>{""}; })) << p;
  }
  EXPECT_EQ(inst_.autoFtp().back(), "Manually Invoking downloader...");
}

TEST_F(TrayFormTest, LogCommandsOpenTheLogsOrSayTheyAreEmpty) {
  const std::string reports = inst_.root().mkdir("reports");
  px::lanter::TFLantern& f = start("[General]\r\nReportDirectory=" + reports + "\r\n");
  px::test::MessageBoxRecorder boxes;
  f.ViewParceloxLogs1Click();
  f.ViewFTPLog1Click();
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].text, "Report.log is empty.");
  EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin  - Information");
  EXPECT_EQ(boxes.shown()[1].text, "Download.log is empty.");

  ASSERT_TRUE(px::test::write_file(reports + "/REPORT.LOG", "x\r\n"));
  ASSERT_TRUE(inst_.write("download.log", "y\r\n"));
  f.ViewParceloxLogs1Click();
  // AutoFtp.log needs no preparation here, as start-up has already written its first line into it.
  f.ViewAutoftplogClick();
  f.ViewFTPLog1Click();
  EXPECT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(shellOpens(),
            (std::vector<std::string>{reports + "/REPORT.LOG", inst_.path("AutoFtp.log"), inst_.path("download.log")}));

  // What stands there and is no file is named, neither empty nor opened.
  std::filesystem::remove(reports + "/REPORT.LOG");
  std::filesystem::create_directory(reports + "/REPORT.LOG");
  std::filesystem::remove(inst_.path("download.log"));
  // Opening a FIFO for reading blocks until a writer comes, so the form has to find out what kind
  // of file it is without a plain open, or the tray would hang.
  ASSERT_EQ(::mkfifo(inst_.path("download.log").c_str(), 0660), 0);
  f.ViewParceloxLogs1Click();
  f.ViewFTPLog1Click();
  ASSERT_EQ(boxes.shown().size(), 4u);
  EXPECT_EQ(boxes.shown()[2].text.toStdString(),
            reports + "/REPORT.LOG cannot be read: it is a directory, not a file.");
  EXPECT_EQ(boxes.shown()[2].caption, "Parcelox Admin - Error");
  EXPECT_EQ(boxes.shown()[3].text.toStdString(),
            inst_.path("download.log") + " cannot be read: it is a FIFO (named pipe), not a file.");
  EXPECT_EQ(shellOpens().size(), 3u);

  // A desktop with no program that opens a text file: said, not a click
  // that does nothing.
  ASSERT_TRUE(px::test::write_file(inst_.path("AutoFtp.log"), "z\r\n"));
  ::unsetenv("PARCELOX_SHELL_LOG");
  // PATH is pointed at an empty directory so that no opener is found. It is restored before the
  // ASSERT lines, because a failing ASSERT leaves the function at once.
  const std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
  ::setenv("PATH", inst_.root().mkdir("nothing").c_str(), 1);
  ::unsetenv("BROWSER");
  ::unsetenv("DEFAULT_BROWSER");
  f.ViewAutoftplogClick();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(boxes.shown().size(), 5u);
  EXPECT_EQ(boxes.shown()[4].text.toStdString(),
            inst_.path("AutoFtp.log") + " cannot be opened: no program of this desktop opens it (error 31).");
  EXPECT_EQ(boxes.shown()[4].caption, "Parcelox Admin - Error");
}

TEST_F(TrayFormTest, AShownBoxIsAnsweredByTheScript) {
  px::lanter::TFLantern& f = start();
  // Shown (and photographed), then answered.
  ::setenv("PARCELOX_MSGBOX_ANSWER", "No", 1);
  // The answer comes from the environment and no handler is installed, so the real box is put on
  // the screen.
  EXPECT_EQ(f.mymessage(2, "Parcelox Admin  ", "Do you wish to disable Parcelox?"), 7);
  ::unsetenv("PARCELOX_MSGBOX_ANSWER");
}

// A verinfo.ini that cannot be read (here a FIFO in its place) is said in
// the about box where the version stands, not left out.
TEST_F(TrayFormTest, AboutBoxSaysWhyTheVersionCannotBeRead) {
  px::lanter::TFLantern& f = start();
  // The about box does not open without splash.bmp, so the test supplies a picture.
  QImage splash(200, 120, QImage::Format_RGB32);
  splash.fill(Qt::darkBlue);
  ASSERT_TRUE(splash.save(QString::fromStdString(inst_.path("splash.bmp")), "BMP"));
  ASSERT_EQ(::mkfifo(inst_.path("verinfo.ini").c_str(), 0660), 0);
  QString shown;
  bool visible = false;
  // aboutparceloxClick returns only when the box is closed, so the checks are queued beforehand
  // and run from the event loop while the box is up.
  QTimer::singleShot(0, &f, [&] {
    const QList<px::lanter::Tabout*> up = f.findChildren<px::lanter::Tabout*>();
    if (up.isEmpty()) return;
    shown = up[0]->mailversion->text();
    visible = up[0]->mailversion->isVisibleTo(up[0]);
    // The click on the picture closes the box; without it the call below would not return.
    QTest::mouseClick(up[0]->Image1, Qt::LeftButton);
  });
  f.aboutparceloxClick();
  EXPECT_TRUE(visible);
  EXPECT_EQ(shown, "Version : verinfo.ini cannot be read: it is a FIFO (named pipe), not a file ");
}

TEST_F(TrayFormTest, AboutBoxOpensOnceAtATime) {
  px::lanter::TFLantern& f = start();
  {
    // Without its picture it says so and may be opened again.
    px::test::MessageBoxRecorder boxes({"Ok"});
    f.aboutparceloxClick();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin - Error");
    // The failed attempt must release the guard again, or the box could not be opened for the rest
    // of the run.
    EXPECT_TRUE(f.aboutAllowed());
  }
  QImage splash(200, 120, QImage::Format_RGB32);
  splash.fill(Qt::darkBlue);
  ASSERT_TRUE(splash.save(QString::fromStdString(inst_.path("splash.bmp")), "BMP"));
  int seen = 0;
  QTimer::singleShot(0, &f, [&] {
    const QList<px::lanter::Tabout*> up = f.findChildren<px::lanter::Tabout*>();
    seen = static_cast<int>(up.size());
    if (up.isEmpty()) return;
    f.aboutparceloxClick();  // while it is up: nothing
    // With one box up this gives 1 + 1 - 1 = 1; a second box would make it 2.
    seen += static_cast<int>(f.findChildren<px::lanter::Tabout*>().size()) - 1;
    EXPECT_FALSE(f.aboutAllowed());
    QTest::mouseClick(up[0]->Image1, Qt::LeftButton);
  });
  f.aboutparceloxClick();
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(f.aboutAllowed());
}

}  // namespace
