// The main window's dialogs and commands that are no pages: tips, the
// console's own message dialog, the log commands, the splash switch, the
// test-mail sender, help, links and about.
#include "console/shell/admin_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "console/shell/about_box.h"
#include "console/shell/common_message.h"
#include "console/shell/log_viewer.h"
#include "console/shell/main_window.h"
#include "console/shell/splash.h"
#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/profile.h"
#include "platform/testsupport.h"
#include "utility/win_ini.h"

namespace {

namespace fs = std::filesystem;
using px::test::MessageBoxRecorder;

// "a#b\r\n\r\n" gives no tips: once the empty rest after the last line end is gone, the last line
// is "\r", which is cut to nothing, and the tips above it do not count. In "a##b" the empty tip in
// the middle stays, while the empty rest of "a#b#" goes.
TEST(Tips, OnlyTheLastLineCutAtEachHash) {
  struct Case {
    const char* file;
    QStringList tips;
  } cases[] = {
      {"a#b#c", {"a", "b", "c"}}, {"old#tips\r\nnew one#two\r\n", {"new one", "two"}},
      {"a#b#", {"a", "b"}},       {"a##b", {"a", "", "b"}},
      {"a#b\r\n\r\n", {}},        {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(px::TipsOf(c.file), c.tips) << c.file;
}

// The captions are German and the answers English, which shows that an answer comes from the
// caption a button matches and not from its own text. "Whatever" matches no caption and gives an
// empty answer.
TEST(OwnMessage, GeometryAndAnswers) {
  px::test::app();
  const px::OwnMessageCaptions captions{"Ja", "Nein", "Gut", "Abbruch", "Hilfe", "Abbruch", "Nochmal", "Egal"};
  struct Case {
    QStringList buttons;
    std::vector<int> lefts;
    QStringList answers;
  } cases[] = {
      {{"Gut"}, {102}, {"Ok"}},
      {{"Ja", "Nein"}, {56, 146}, {"Yes", "No"}},
      // "Abbruch" is both Cancel and Abort: the last match wins.
      {{"Abbruch", "Egal", "Whatever"}, {10, 100, 190}, {"Abort", "Ignore", ""}},
  };
  for (const Case& c : cases) {
    px::Tcommonmessage box("quarvel", captions, "Fehler", "Etwas ging schief.", c.buttons, 2);
    EXPECT_EQ(box.size(), QSize(279, 86));
    EXPECT_EQ(box.label->geometry(), QRect(70, 10, 200, 40));
    EXPECT_EQ(box.picture->geometry(), QRect(16, 11, 81, 57));
    ASSERT_EQ(box.buttons.size(), c.buttons.size());
    for (int i = 0; i < box.buttons.size(); ++i) {
      EXPECT_EQ(box.buttons[i]->geometry(), QRect(c.lefts[i], 50, 80, 25)) << i;
      EXPECT_EQ(box.answerOf(c.buttons[i]), c.answers[i]);
    }
    if (c.buttons.size() == 3) {
      box.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
      px::takeScreenshot(&box);
    }
  }
  // The recorder answers in place of a user and keeps what was shown. The empty second button is
  // left out, so two buttons are recorded and not three.
  MessageBoxRecorder boxes({"Ignore"});
  EXPECT_EQ(px::ownmessage("quarvel", captions, "Fehler", "Text", "Abbruch", "", "Egal", 1), "Ignore");
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].buttons, (QStringList{"Abbruch", "Egal"}));
  EXPECT_EQ(px::ownmessage("quarvel", captions, "Fehler", "Text", "", "", "", 1), "");
  EXPECT_EQ(boxes.shown().size(), 1u);  // no button: no dialog
}

// Gives each test an installation directory and a log directory of its own. Both paths end in "/"
// because the code under test joins Apppath and file names without adding one.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    dir_.make_sysroot();
    install_ = dir_.mkdir("install") + "/";
    logs_ = dir_.mkdir("logs") + "/";
    // The files have to be in place before start(), which reads them. Tips.txt belongs to them
    // because with EnableTips=1 a start without it asks a question.
    write("Parcelox.ini", "[General]\r\nDisplaySplash=0\r\nEnableTips=1\r\nReportDirectory=" + logs_ + "\r\n");
    write("smtp.ini", "[Config]\r\nThisDomain=example.org\r\n");
    write("Tips.txt", "A tip#Another\r\n");
    px::RegisterShellUnits(units_);
    ::unsetenv("PARCELOX_SHELL_LOG");
  }
  // The environment belongs to the whole process, so a variable left set here would reach the
  // tests that run afterwards.
  void TearDown() override { ::unsetenv("PARCELOX_SHELL_LOG"); }
  // ASSERT_TRUE needs a void function and leaves only this helper: a test whose file could not be
  // written runs on with the failure recorded.
  void write(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(px::test::write_file(install_ + name, text));
  }
  // A REPORT.LOG of at least `slices` of the viewer's parts, opened in
  // `viewer` (shown) with its last part read; the log's bytes.
  std::string openLargeLog(px::Tlogeditfile& viewer, std::size_t slices) const {
    // Set before loadFile, so that a log of a few times 16384 bytes is already read in parts.
    viewer.sliceBytes = 16 << 10;
    std::string log;
    for (int i = 0; log.size() < slices * static_cast<std::size_t>(viewer.sliceBytes); ++i) {
      log += "[99] => line " + std::to_string(i) + " of the day\r\n";
    }
    // EXPECT stands here because ASSERT cannot be used in a function that returns a value. Callers
    // ask HasFailure() straight afterwards and stop there.
    EXPECT_TRUE(px::test::write_file(logs_ + "REPORT.LOG", log));
    viewer.show();
    EXPECT_TRUE(viewer.loadFile(QString::fromStdString(logs_ + "REPORT.LOG")));
    // loadFile returns before the text has arrived, so the log's last part counts as shown only
    // once the viewer is idle.
    EXPECT_TRUE(px::test::spinUntil([&] { return viewer.idle(); }));
    return log;
  }
  // Builds a new main window on the files as they are at this moment; a test that needs other
  // settings writes them first.
  std::unique_ptr<px::TAdmin> start() {
    return std::make_unique<px::TAdmin>(units_, QStringList{}, QString::fromStdString(install_));
  }
  // Reads the file itself and not the window's state, so it shows what was really saved. The
  // default "(missing)" tells an absent key from an empty one.
  std::string ini(const char* key) const {
    return px::profile_get_string(install_ + "Parcelox.ini", "General", key, "(missing)");
  }
  // Closes the next modal window once it shows; its picture is taken first.
  static void closeNextModal(QString* title = nullptr) {
    // Has to be called before the command that opens the window, since exec() blocks that command
    // until the window closes. The timer fires inside the window's own event loop, waits up to 10
    // seconds for it to become active, and closes it. `title` is written then, so the string it
    // points to must still exist.
    QTimer::singleShot(0, [title] {
      px::test::spinUntil([] { return QApplication::activeModalWidget() != nullptr; }, 10000);
      if (QWidget* w = QApplication::activeModalWidget()) {
        (void)QTest::qWaitForWindowExposed(w);
        px::takeScreenshot(w);
        if (title != nullptr) *title = w->windowTitle() + "|" + w->objectName();
        w->close();
      }
    });
  }

  px::test::TempDir dir_{"commands"};
  std::string install_, logs_;
  px::ConsoleUnits units_;
};

// The tips are the last line of the file, so "first" and "line" may not turn up. Four ticks over
// three tips show the return to the first one.
TEST_F(CommandsTest, TipsTickInTurnAndStopWhenSwitchedOff) {
  write("Tips.txt", "first#line\r\nOne#Two#Three\r\n");
  auto admin = start();
  ASSERT_FALSE(admin->terminated());
  EXPECT_TRUE(admin->tipsTimer->isRunning());
  // Read on another thread.
  ASSERT_TRUE(px::test::spinUntil([&] { return !admin->tips.isEmpty(); }));
  EXPECT_EQ(admin->tipsTimer->interval(), 4000);
  QStringList shown;
  for (int i = 0; i < 4; ++i) {
    // The signal is emitted by hand, so the test need not wait 4000 ms for each tick.
    emit admin->tipsTimer->timeout();
    shown << admin->statusPanel1->text();
  }
  EXPECT_EQ(shown, (QStringList{"Tip :One", "Tip :Two", "Tip :Three", "Tip :One"}));
  // The switch is changed in the file while the window is running. After four ticks the position
  // is 1, so a tick that ignored the switch would show "Tip :Two".
  ASSERT_TRUE(px::profile_write_string(install_ + "Parcelox.ini", "General", "EnableTips", "0"));
  emit admin->tipsTimer->timeout();
  EXPECT_EQ(admin->statusPanel1->text(), "Tip :One");
}

// A tip longer than the window is wide asks for no room beyond it: the panel
// shows what fits (ending in "…") and has the whole tip as its tool tip.
TEST_F(CommandsTest, ALongTipDoesNotWidenTheWindow) {
  // The tip is much wider than the window. A panel that asked for room for its whole text would
  // raise the status bar's minimum width above the window's.
  const QString tip = QStringLiteral(
      "To keep mail flowing while the scanner is being updated, switch the fail-safe "
      "on in the tray monitor and set how many messages may wait before it acts, "
      "then check the report of the next day.");
  write("Tips.txt", tip.toStdString() + "\r\n");
  auto admin = start();
  ASSERT_TRUE(px::test::spinUntil([&] { return !admin->tips.isEmpty(); }));
  admin->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(admin.get()));
  emit admin->tipsTimer->timeout();
  // Lets the pending layout work finish, so that the widths and the geometry checked below belong
  // to the new text.
  QCoreApplication::processEvents();
  px::takeScreenshot(admin.get());
  EXPECT_EQ(admin->statusPanel1->text(), "Tip :" + tip);
  EXPECT_EQ(admin->statusPanel1->toolTip(), "Tip :" + tip);
  EXPECT_LE(admin->statusBar()->minimumSizeHint().width(), admin->width());
  EXPECT_LE(admin->statusPanel1->geometry().right(), admin->statusBar()->contentsRect().right());
}

// Only the end of the file is read: a last line longer than that gives the
// tips of its end, the one cut at the front left out.
TEST_F(CommandsTest, TipsComeFromTheEndOfTheFileOnly) {
  // With kTipsBytes at 65536, a line of 200000 bytes is never read whole. In the second case the
  // slice is 65530 times "y" and then "#C#D\r\n", so the cut first tip goes and C and D stay. In
  // the third it is 65534 times "z" and "#E", which leaves E. "F#G" is read from its start and
  // keeps both tips.
  const std::string many = std::string(200000, 'x') + "\r\n";
  struct Case {
    std::string file;
    QStringList tips;
  } cases[] = {
      {many + many + "A#B\r\n", {"A", "B"}},
      {many + std::string(100000, 'y') + "#C#D\r\n", {"C", "D"}},
      {many + "#" + std::string(100000, 'z') + "#E", {"E"}},
      {"F#G", {"F", "G"}},
  };
  for (const Case& c : cases) {
    write("Tips.txt", c.file);
    EXPECT_EQ(px::LastTips(QString::fromStdString(install_ + "Tips.txt")), c.tips) << c.file.size();
  }
}

// Both answers leave the timer stopped, as there is nothing to show; they differ in what the
// settings file holds afterwards.
TEST_F(CommandsTest, MissingTipsFileOffersToSwitchTipsOff) {
  fs::remove(install_ + "Tips.txt");
  // "No" has to come first: "Yes" stores EnableTips=0, and a start after that would return before
  // it asks anything.
  for (const char* answer : {"No", "Yes"}) {
    MessageBoxRecorder boxes({answer});
    auto admin = start();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Error reading tips from tips file. Do you wish to disable tips? ");
    EXPECT_EQ(ini("EnableTips"), QString(answer) == "Yes" ? "0" : "1");
    EXPECT_FALSE(admin->tipsTimer->isRunning());
  }
}

// The files cover each reason to go or stay. REPORT.LOG, x.Txt and ivrel.hdr match a pattern
// whatever their case; keep.doc and keep.ini match none. inner.log lies in a subdirectory whose
// own name fits "*.log", and link.log is a link, so neither it nor its target may be touched.
TEST_F(CommandsTest, FlushLogDeletesOnlyTheLogFilesDirectlyInTheDirectories) {
  const std::string family = dir_.mkdir("family") + "/";
  // The family's directory is found through this entry; Flush Log adds "log" to it, which is why
  // the directory "family/log" is made next.
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "InstallDirectory", family.c_str()));
  dir_.mkdir("family/log");
  const std::string outside = dir_.sub("outside.log");
  auto fill = [&] {
    for (const std::string& f : {logs_ + "REPORT.LOG", logs_ + "x.Txt", logs_ + "keep.doc", logs_ + "sub.log/inner.log",
                                 family + "log/ivrel.hdr", family + "log/keep.ini", outside})
      ASSERT_TRUE(px::test::write_file(f, "log line\r\n"));
    // create_symlink throws when the name is already taken, hence the test before it.
    if (!fs::is_symlink(logs_ + "link.log")) fs::create_symlink(outside, logs_ + "link.log");
  };
  fs::create_directories(logs_ + "sub.log");
  fill();
  auto admin = start();
  auto present = [&] {
    std::vector<std::string> out;
    for (const std::string& f : {logs_ + "REPORT.LOG", logs_ + "x.Txt", logs_ + "keep.doc", logs_ + "sub.log/inner.log",
                                 logs_ + "link.log", family + "log/ivrel.hdr", family + "log/keep.ini", outside})
      if (fs::exists(fs::symlink_status(f))) out.push_back(fs::path(f).filename().string());
    return out;
  };
  const std::vector<std::string> all{"REPORT.LOG", "x.Txt",     "keep.doc", "inner.log",
                                     "link.log",   "ivrel.hdr", "keep.ini", "outside.log"};
  {
    // The block ends this recorder's life before the next one, with the other answer, is set up.
    MessageBoxRecorder boxes({"No"});
    admin->menuItem("MenuFLog")->trigger();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Do you wish to delete all logs?");
    EXPECT_EQ(present(), all);
  }
  MessageBoxRecorder boxes({"Yes"});
  admin->menuItem("MenuFLog")->trigger();
  // The question is the only box: both directories could be listed, so no notice follows the
  // deletion.
  EXPECT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(present(), (std::vector<std::string>{"keep.doc", "inner.log", "link.log", "keep.ini", "outside.log"}));

  // Nothing left to flush (a link and a directory are no logs): "No logs
  // found!"; an empty or missing report directory says the same.
  for (const std::string& reportDir : {logs_, std::string(), dir_.sub("missing")}) {
    ASSERT_TRUE(px::profile_write_string(install_ + "Parcelox.ini", "General", "ReportDirectory", reportDir));
    // No answer is prepared, because a notice and no question is expected here. The settings are
    // written while the window is running, and the command reads the directory afresh each time.
    MessageBoxRecorder none;
    admin->menuItem("MenuFLog")->trigger();
    ASSERT_EQ(none.shown().size(), 1u);
    EXPECT_EQ(none.shown()[0].text, "No logs found!");
    EXPECT_EQ(none.shown()[0].caption, "Information");
  }
}

// First a log that is missing, then one opened through the menu, then the viewer used directly for
// what cannot be checked while the modal window blocks the test.
TEST_F(CommandsTest, LogViewersShowTheLogOrSayItIsEmpty) {
  auto admin = start();
  {
    MessageBoxRecorder boxes;
    admin->menuItem("MenuViewDownLog")->trigger();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Log file is empty!");
  }
  ASSERT_TRUE(px::test::write_file(logs_ + "REPORT.LOG", "[99] => one line\r\n"));
  QString title;
  // Set up before the trigger, which does not return until the viewer has been closed.
  closeNextModal(&title);
  admin->menuItem("MenuViewParcelox")->trigger();
  // The title is the caption given at registration, "Report.Log", although the file on disk is
  // called REPORT.LOG.
  EXPECT_EQ(title, "Report.Log|Tlogeditfile");
  px::Tlogeditfile viewer;
  ASSERT_TRUE(viewer.loadFile(QString::fromStdString(logs_ + "REPORT.LOG")));
  ASSERT_TRUE(px::test::spinUntil([&] { return viewer.idle(); }));
  EXPECT_EQ(viewer.logfileedit->toPlainText(), "[99] => one line\n");
  EXPECT_TRUE(viewer.logfileedit->isReadOnly());
  // Room for a log's lines.
  EXPECT_GT(viewer.width(), 438);
  EXPECT_GT(viewer.height(), 310);
  EXPECT_FALSE(viewer.loadFile(QString::fromStdString(logs_ + "missing.log")));
}

// A log cut short while it is viewed (rotated away, emptied) is said in a
// box when the part before what is shown is read, once: no text of another
// file is shown as the part before, and what was read stays.
TEST_F(CommandsTest, LogViewerSaysALogCutShortWhileViewed) {
  px::Tlogeditfile viewer;
  // Two parts are enough: the last one is shown and at least one stays unread, which the check of
  // `first` below makes sure of. With nothing left to read, scrolling up would not touch the file
  // again.
  openLargeLog(viewer, 2);
  ASSERT_FALSE(HasFailure());
  const std::string path = logs_ + "REPORT.LOG";
  const QString shown = viewer.logfileedit->toPlainText();
  const qint64 first = viewer.shownFrom();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(px::test::write_file(path, "[99] => a new log\r\n"));
  MessageBoxRecorder boxes;
  QScrollBar* bar = viewer.logfileedit->verticalScrollBar();
  // Reaching the top is what makes the viewer ask for the part before.
  bar->setValue(bar->minimum());
  ASSERT_TRUE(px::test::spinUntil([&] { return viewer.idle() && !boxes.shown().empty(); }));
  EXPECT_EQ(boxes.shown()[0].text.toStdString(),
            path + " cannot be read: it is shorter than when it was opened (cut short or replaced).");
  EXPECT_EQ(viewer.logfileedit->toPlainText(), shown);
  EXPECT_EQ(viewer.shownFrom(), first);
  // A scroll bar set to the value it already has sends no signal, so it goes down first and then
  // up again to ask a second time.
  bar->setValue(bar->maximum());
  bar->setValue(bar->minimum());
  // That no second box comes cannot be waited for as a condition, so the event loop is given 200
  // ms in which one could appear.
  QTest::qWait(200);
  EXPECT_EQ(boxes.shown().size(), 1u);
}

// A large log opens at its end with only its last part read; scrolling to
// the top reads the part before, the lines in sight staying in sight.
TEST_F(CommandsTest, LogViewerOpensAtTheEndAndReadsBackwardsOnDemand) {
  px::Tlogeditfile viewer;
  const std::string log = openLargeLog(viewer, 3);
  ASSERT_FALSE(HasFailure());
  QPlainTextEdit* edit = viewer.logfileedit;
  QScrollBar* bar = edit->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(edit->toPlainText().endsWith(" of the day\n"));
  const qint64 first = viewer.shownFrom();
  EXPECT_GT(first, 0);
  // The shown part may be shorter than a slice, as it begins at a line start, but never longer.
  EXPECT_LE(static_cast<qint64>(log.size()) - first, viewer.sliceBytes);
  // The shown part begins with a whole line.
  EXPECT_TRUE(edit->toPlainText().startsWith("[99] => line "));
  px::takeScreenshot(&viewer);

  bar->setValue(bar->minimum());
  ASSERT_TRUE(px::test::spinUntil([&] { return viewer.idle() && viewer.shownFrom() < first; }));
  // QPlainTextEdit scrolls by lines, so the bar's value is the number of the top line. It has to
  // be the line at byte `first`, the one that was at the top before the earlier part was put in
  // front of it.
  const QString top = edit->document()->findBlockByNumber(bar->value()).text();
  EXPECT_EQ(top, QString::fromStdString(log.substr(static_cast<std::size_t>(first), log.find('\r', first) - first)));
  // Reading on to the top shows the whole log.
  while (viewer.shownFrom() > 0) {
    const qint64 at = viewer.shownFrom();
    bar->setValue(bar->minimum());
    ASSERT_TRUE(px::test::spinUntil([&] { return viewer.idle() && viewer.shownFrom() < at; }));
  }
  std::string plain = log;
  // The editor gives plain "\n" line ends, so the "\r" are taken out of the expected text. After
  // an erase the search goes on at the same place, where the next character now stands.
  for (std::size_t at = 0; (at = plain.find('\r', at)) != std::string::npos;) plain.erase(at, 1);
  EXPECT_EQ(edit->toPlainText().toStdString(), plain);
}

// The logs hold names from mail: a direction control in one is shown as a
// mark, in the part read first and in the parts read before it, so no
// line is read reversed.
TEST_F(CommandsTest, LogViewerShowsADirectionControlAsAMark) {
  px::Tlogeditfile viewer;
  viewer.sliceBytes = 16 << 10;
  // The literal is in two pieces because a hex escape takes in as many hex digits as follow:
  // joined up, the "e" of "exe" would become part of \xAE. The three bytes are U+202E in UTF-8.
  const std::string line =
      "[99] => blocked invoice\xE2\x80\xAE"
      "exe.txt\r\n";
  std::string log;
  int lines = 0;
  // The lines are counted while the log grows past three parts, so the expected text can be built
  // as one line repeated that many times.
  for (; log.size() < 3 * static_cast<std::size_t>(viewer.sliceBytes); ++lines) log += line;
  ASSERT_TRUE(px::test::write_file(logs_ + "REPORT.LOG", log));
  viewer.show();
  ASSERT_TRUE(viewer.loadFile(QString::fromStdString(logs_ + "REPORT.LOG")));
  ASSERT_TRUE(px::test::spinUntil([&] { return viewer.idle(); }));
  px::takeScreenshot(&viewer);
  QScrollBar* bar = viewer.logfileedit->verticalScrollBar();
  // Reads on to the start of the log, so the check below covers the parts put in front as well as
  // the one loaded first.
  while (viewer.shownFrom() > 0) {
    const qint64 at = viewer.shownFrom();
    bar->setValue(bar->minimum());
    ASSERT_TRUE(px::test::spinUntil([&] { return viewer.idle() && viewer.shownFrom() < at; }));
  }
  EXPECT_EQ(viewer.logfileedit->toPlainText(),
            QStringLiteral("[99] => blocked invoice<U+202E>exe.txt\n").repeated(lines));
}

// Goes through the commands that need no window of their own, first with their files missing and
// then with them in place.
TEST_F(CommandsTest, SplashSwitchTestMailHelpAndLinks) {
  auto admin = start();
  admin->show();
  QAction* splash = admin->menuItem("MenuSpScreen");
  EXPECT_FALSE(splash->isChecked());
  EXPECT_EQ(splash->text(), "Splash Screen Disabled");
  // trigger() toggles the checkable item and then runs the command, just as a click does. The text
  // and the file have to follow the new state.
  splash->trigger();
  EXPECT_TRUE(splash->isChecked());
  EXPECT_EQ(splash->text(), "Splash Screen Enabled");
  EXPECT_EQ(ini("DisplaySplash"), "1");
  splash->trigger();
  EXPECT_EQ(ini("DisplaySplash"), "0");

  {
    MessageBoxRecorder boxes;
    admin->menuItem("MenuEicarVirus")->trigger();
    admin->menuItem("MenuScanHelp")->trigger();
    admin->menuItem("menulinks")->trigger();
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_EQ(boxes.shown()[0].text, "Cannot find Tessmark.exe!");
    EXPECT_EQ(boxes.shown()[1].text, "No Help files found!");
    EXPECT_EQ(boxes.shown()[2].text, "Cannot find Links.htm!");
    EXPECT_EQ(boxes.shown()[2].caption, "Error");
  }
  // With the variable set to this path, calls of ShellExecute are written to the file as one line
  // each: program, verb, file, then the third and fourth arguments, parted by tabs.
  const std::string log = dir_.sub("shell.log");
  ::setenv("PARCELOX_SHELL_LOG", log.c_str(), 1);
  // A program named plain "tessmark" satisfies the search for "tessmark.exe", while the recorded
  // call keeps the name with ".exe".
  write("tessmark", "#!/bin/sh\n");
  fs::permissions(install_ + "tessmark", fs::perms::owner_all);
  // Looked up as "pxlsmtp.hlp" and "links.htm" but written here with capitals: the recorded paths
  // show the names as they are on disk.
  write("PxlSmtp.hlp", "help");
  write("Links.htm", "<p>links</p>");
  admin->menuItem("MenuEicarVirus")->trigger();
  admin->toolButton("tbtneicarvirus")->click();
  admin->menuItem("MenuScanHelp")->trigger();
  admin->menuItem("menulinks")->trigger();
  const std::string p = px::test::read_file(log);
  const std::string i = install_;
  const std::string prog = fs::path(px::module_path()).filename().string();
  EXPECT_EQ(p, prog + "\topen\t" + i + "tessmark.exe\t" + i + "\t\n" +  // the menu item passes the directory
                   prog + "\topen\t" + i + "tessmark.exe\t\t\n" +       // the tool button does not
                   prog + "\topen\t" + i + "PxlSmtp.hlp\t\t" + i + "\n" + prog + "\topen\t" + i + "Links.htm\t" + i +
                   "\t\n");
}

// The help page an installation ships goes before a help file.
TEST_F(CommandsTest, HelpOpensTheInstalledHelpPage) {
  // Both help files are present, so the order of the lookup decides. The page has to be the one
  // recorded, with no box shown.
  auto admin = start();
  const std::string log = dir_.sub("shell.log");
  ::setenv("PARCELOX_SHELL_LOG", log.c_str(), 1);
  write("PxlSmtp.hlp", "help");
  write("pxlsmtp.htm", "<p>help</p>");
  MessageBoxRecorder boxes;
  admin->menuItem("MenuScanHelp")->trigger();
  EXPECT_TRUE(boxes.shown().empty());
  const std::string prog = fs::path(px::module_path()).filename().string();
  EXPECT_EQ(px::test::read_file(log), prog + "\topen\t" + install_ + "pxlsmtp.htm\t\t" + install_ + "\n");
}

TEST_F(CommandsTest, AboutAndSplashWindows) {
  write("verinfo.ini", "[General]\r\nVersion=3.0.7\r\n");
  auto admin = start();
  QString title;
  // As with the log viewer, the closing has to be arranged before the command blocks in the
  // dialog.
  closeNextModal(&title);
  admin->menuItem("MenuAbout")->trigger();
  EXPECT_EQ(title, "About Parcelox Administrator|TAbout");
  px::TAbout about(admin->context(), false);
  EXPECT_EQ(about.lbltitle->text(), "Administrator for Parcelox  3.0.7");
  // The edition changes the name in the label but not the window's title.
  px::TAbout partner(admin->context(), true);
  EXPECT_EQ(partner.lbltitle->text(), "Administrator for Oxbarrow Parcelox for SMTP Servers  3.0.7");
  EXPECT_EQ(partner.windowTitle(), "About Parcelox Administrator");
  // A verinfo.ini that cannot be read whole is said where the version stands.
  write("verinfo.ini", std::string("[General]\r\nVersion=3.0\0.7\r\n", 27));
  px::TAbout unread(admin->context(), false);
  EXPECT_EQ(unread.lbltitle->text(),
            "Administrator for Parcelox  verinfo.ini cannot be read: it holds a NUL byte at offset 22 inside its text");

  // Made before a "splash.bmp" is saved, so this one shows the built-in picture at its fixed size.
  px::TSplash splash(admin->context());
  EXPECT_FALSE(splash.pictureFromFile());
  EXPECT_EQ(splash.Timer1->interval(), 3000);
  splash.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
  px::takeScreenshot(&splash);
  EXPECT_EQ(splash.size(), QSize(392, 193));
  // A click closes the splash at once with Accepted, without waiting for the 3000 ms of its timer.
  QTest::mouseClick(splash.Image1, Qt::LeftButton);
  EXPECT_EQ(splash.result(), QDialog::Accepted);
  // A "splash.bmp" of its own gives the window its size.
  QPixmap own(200, 100);
  own.fill(Qt::darkGreen);
  ASSERT_TRUE(own.save(QString::fromStdString(install_ + "splash.bmp"), "BMP"));
  px::TSplash mine(admin->context());
  EXPECT_TRUE(mine.pictureFromFile());
  mine.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&mine));
  EXPECT_EQ(mine.size(), QSize(200, 100));
}

}  // namespace
