// The viewer's windows offscreen, in process over a fixture machine, and
// the program itself for its single instance.
#include "tools/vantaro/main_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <chrono>
#include <thread>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "tools/sysinfo/report.h"
#include "tools/vantaro/counter_properties.h"
#include "tools/vantaro/details.h"
#include "tools/vantaro/performance_counters.h"
#include "tools/vantaro/share_points.h"
#include "tools/vantaro/window_enumeration.h"

namespace px::vantaro {
namespace {

using test::find;
using test::spinUntil;

// The root of the fixture machine: the windows read their files below it instead of those of the
// running system.
const QString kFull = QStringLiteral(PX_SOURCE_DIR "/tools/sysinfo/testdata/full");

// Fixed values stand in for what the session would report, so the results do not depend on the
// display, network or printers of the machine that runs the tests.
sysinfo::Facts facts() {
  sysinfo::Facts f;
  f.userName = QStringLiteral("admin");
  f.architecture = QStringLiteral("x86_64");
  f.screens = {{QStringLiteral("HDMI-1"), 1920, 1080, 24, true}};
  f.interfaces = {{QStringLiteral("eth0"), QString(), {QStringLiteral("192.168.1.10")}, false}};
  f.printers = {{QStringLiteral("Office"), QString(), true}};
  return f;
}

VantaroContext context(bool extended) {
  VantaroContext ctx;
  ctx.desktop = DesktopContext::forRunningProgram();
  ctx.root = kFull;
  ctx.facts = facts;
  ctx.extended = extended;
  return ctx;
}

// Waits until the window's picture is taken (when pictures are taken at all).
void photographed(QWidget* w) {
  // An empty path means that no pictures are taken, and there is nothing to wait for.
  if (screenshotPath(w).isEmpty()) return;
  EXPECT_TRUE(spinUntil([&] { return QFileInfo::exists(screenshotPath(w)); }, 10000))
      << screenshotPath(w).toStdString();
}

class Vantaro : public ::testing::Test {
 protected:
  // Qt needs its application object before the first widget is made.
  void SetUp() override { test::app(); }
  test::TempRoot root_{"vantaro"};
};

TEST_F(Vantaro, TheSummaryAndTheGauge) {
  TfrmMain form(context(false));
  form.FormCreate();
  form.show();
  QStringList shown;
  for (int i = 0; i < form.ListBox->count(); ++i) shown << form.ListBox->item(i)->text();
  // The expected lines come from the same functions, root and facts. This checks that the list
  // shows all of them in order, not that their wording is right.
  EXPECT_EQ(shown, sysinfo::summaryLines(sysinfo::collectInventory(kFull, facts())));
  EXPECT_EQ(form.windowTitle(), "System Information 1.0.9");
  EXPECT_FALSE(form.TitlePanel->text().isEmpty());
  // The height comes from the list's own delegate, so this also shows that the delegate is in
  // place.
  EXPECT_EQ(form.ListBox->sizeHintForRow(0), 25);
  // The gauge runs whatever the system; the fixture's /proc/stat does not
  // move, so after its first reading it stands at 0.
  EXPECT_TRUE(form.Gauge->isVisible());
  EXPECT_TRUE(form.Label1->isVisible());
  EXPECT_TRUE(form.CpuTimer->isRunning());
  EXPECT_EQ(form.CpuTimer->interval(), 1000);
  // A value no tick would give here; only a tick of the timer can bring it back to 0.
  form.Gauge->setValue(50);
  EXPECT_TRUE(spinUntil([&] { return form.Gauge->value() == 0; }, 5000));
  photographed(&form);

  // Emptied first, so that the lines can only come from the click on Refresh.
  form.ListBox->clear();
  QTest::mouseClick(form.Button5, Qt::LeftButton);
  EXPECT_EQ(form.ListBox->count(), shown.size());
}

TEST_F(Vantaro, ExtendedModeFromTheRegistry) {
  const char* key = "SOFTWARE\\TARNBRIDGE\\VANTARO";
  RegistryReadFault fault;
  // A missing key is simply off.
  EXPECT_FALSE(ExtendedModeOn(fault));
  ASSERT_TRUE(reg_set_dword(HKEY_LOCAL_MACHINE, key, "EnableAll", 0));
  EXPECT_FALSE(ExtendedModeOn(fault));
  // Written with other capitals than the key and value above, it must reach the same entry and
  // turn the switch on.
  ASSERT_TRUE(reg_set_dword(HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Vantaro", "enableall", 1));
  EXPECT_TRUE(ExtendedModeOn(fault));
  // None of the three reads above, the one without a key included, may count as a fault.
  EXPECT_EQ(fault.why, "");
  // A registry that cannot be read is no missing switch: off, and said.
  EXPECT_EQ(test::ReadersOverBrokenStores([](bool readable) {
              // The function returns "" for the outcome wanted and a short text otherwise, so a
              // failed comparison prints what went wrong. A readable registry must give the switch
              // set above, an unreadable one off and a reason naming the file.
              RegistryReadFault f;
              const bool on = ExtendedModeOn(f);
              if (readable) return std::string(on && !f.failed() ? "" : "not on; ");
              return std::string(!on && f.why.find("registry.db") != std::string::npos ? "" : "said: " + f.why);
            }),
            "");
  // The type counts as well as the value: the string "1" replaces the number and reads as off, yet
  // it is no fault.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, key, "EnableAll", "1"));  // not a boolean
  EXPECT_FALSE(ExtendedModeOn(fault));
  EXPECT_EQ(fault.why, "");
}

TEST_F(Vantaro, OnlyDetailsAndSharepointsWithoutTheExtendedMode) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    TfrmMain form(context(extended));
    form.FormCreate();
    form.show();
    EXPECT_TRUE(form.Details->isVisible());
    EXPECT_TRUE(form.Sharepoints->isVisible());
    EXPECT_EQ(form.Performance->isVisible(), extended);
    EXPECT_EQ(form.Performance->isEnabled(), extended);
    EXPECT_EQ(form.Windows->isVisible(), extended);
    EXPECT_EQ(form.Windows->isEnabled(), extended);

    form.DetailsClick();
    TfrmDetails* details = form.lastDetailsWindow();
    ASSERT_NE(details, nullptr);
    QStringList tabs;
    for (int i = 0; i < details->PageControl->count(); ++i) tabs << details->PageControl->tabText(i);
    // The pages stand in the order of the report's sections, with the processes behind them in the
    // extended mode.
    QStringList expected{"Machine", "Processor", "Memory",   "Operating System", "Display",
                         "Sound",   "Network",   "Printers", "Storage"};
    if (extended) expected << "Processes";
    EXPECT_EQ(tabs, expected);
    EXPECT_EQ(details->ProcessList != nullptr, extended);
    if (extended) {
      EXPECT_EQ(details->ProcessList->topLevelItemCount(), 2);
      // The table is sorted by PID, so this is the higher of the two. A name with a space and
      // parentheses must come through whole.
      EXPECT_EQ(details->ProcessList->topLevelItem(1)->text(1), "my (odd) name");
    }
    auto* cpu = find<QTreeWidget>(details, "tvProcessor");
    EXPECT_EQ(cpu->topLevelItem(2)->text(1), "2400 MHz");
    // Puts the page to be photographed in front: Processes in the extended mode, else Processor at
    // index 1.
    details->PageControl->setCurrentIndex(extended ? details->PageControl->count() - 1 : 1);
    photographed(details);
    details->close();
  }
}

TEST_F(Vantaro, SharepointsSayWhatLinuxLacks) {
  TfrmMain form(context(false));
  form.FormCreate();
  form.show();
  form.SharepointsClick();
  TfrmSL* sl = form.sharesWindow();
  ASSERT_NE(sl, nullptr);
  // The two spaces after "in" belong to the text.
  const QString row = "Not Available in  Debian GNU/Linux 12 (bookworm) [6.1.0]";
  for (QTreeWidget* l : {sl->List, sl->SessionList, sl->FileList}) {
    ASSERT_EQ(l->topLevelItemCount(), 1) << l->objectName().toStdString();
    EXPECT_EQ(l->topLevelItem(0)->text(0), row);
  }
  // The connection list stays empty, while each of the other three has a single row saying that it
  // is not available.
  EXPECT_EQ(sl->ConnList->topLevelItemCount(), 0);
  // That row is not counted as a share; the same goes for sessions and files below.
  EXPECT_EQ(sl->StatusBar->currentMessage(), "No share(s)");
  sl->PageControl->setCurrentWidget(sl->tsSessions);
  EXPECT_EQ(sl->StatusBar->currentMessage(), "0 session(s)");
  sl->PageControl->setCurrentWidget(sl->tsOpenFiles);
  EXPECT_EQ(sl->StatusBar->currentMessage(), "0 file(s)");
  sl->PageControl->setCurrentWidget(sl->tsShares);
  photographed(sl);
  form.SharepointsClick();
  // The window is still open, so the second click must bring up the same one.
  EXPECT_EQ(form.sharesWindow(), sl);
}

TEST_F(Vantaro, PerformanceCountersAndTheirDialog) {
  TfrmMain form(context(true));
  form.FormCreate();
  form.show();
  form.PerformanceClick();
  TfrmPerfLib* pl = form.performanceWindow();
  ASSERT_NE(pl, nullptr);
  EXPECT_EQ(pl->StatusBar->currentMessage(), "Performance Library 6.1");
  QStringList objects;
  for (int i = 0; i < pl->Tree->topLevelItemCount(); ++i) objects << pl->Tree->topLevelItem(i)->text(0);
  // The order matters to the rest of the test, which picks the objects by position: 1 is Memory, 2
  // Network Interface and 4 System.
  EXPECT_EQ(objects, (QStringList{"Processor", "Memory", "Network Interface", "PhysicalDisk", "System"}));
  EXPECT_TRUE(pl->Timer->isRunning());

  QTreeWidgetItem* network = pl->Tree->topLevelItem(2);
  pl->Tree->setCurrentItem(network);
  // With an object selected the list names its instances; with one of its counters selected it
  // shows a value for each instance.
  EXPECT_EQ(pl->Box->count(), 2);               // lo and eth0
  pl->Tree->setCurrentItem(network->child(0));  // Bytes Received
  ASSERT_EQ(pl->Box->count(), 2);
  EXPECT_EQ(pl->Box->item(1)->text(), "eth0 = 5000000");
  pl->Tree->setCurrentItem(pl->Tree->topLevelItem(1)->child(0));  // MemTotal: no instances
  // A counter of an object without instances gives one line, the bare value with no "name ="
  // before it.
  ASSERT_EQ(pl->Box->count(), 1);
  EXPECT_EQ(pl->Box->item(0)->text(), "8167848 kB");
  // The list follows the timer.
  pl->Box->clear();
  // The selection has not changed since the list was emptied, so only the timer can have filled it
  // again.
  EXPECT_TRUE(spinUntil([&] { return pl->Box->count() == 1; }, 5000));
  photographed(pl);

  pl->Tree->setCurrentItem(network->child(8));
  TdlgCounter* dlg = pl->OpenCounterDialog();
  ASSERT_NE(dlg, nullptr);
  // The dialog is modal, yet OpenCounterDialog has already returned; otherwise the test could not
  // go on to look at it.
  EXPECT_TRUE(dlg->isModal());
  EXPECT_EQ(dlg->valueOf("Type"), "Rate per second");
  EXPECT_EQ(dlg->valueOf("Instance Count"), "2");
  EXPECT_EQ(dlg->valueOf("Counter Count"), "10");
  // The dialog passes an empty code page, which must show as the not-available text.
  EXPECT_EQ(dlg->valueOf("Code Page"), "Not Available");
  EXPECT_EQ(dlg->valueOf("Performance Time"), "93784.52 s");
  photographed(dlg);
  dlg->close();

  pl->Tree->setCurrentItem(pl->Tree->topLevelItem(4));  // an object
  dlg = pl->OpenCounterDialog();
  ASSERT_NE(dlg, nullptr);
  // With an object selected there is no counter to describe, so the counter group is hidden and
  // only the object's rows answer valueOf().
  EXPECT_FALSE(dlg->gbCounter->isVisibleTo(dlg));
  EXPECT_EQ(dlg->valueOf("Instance Count"), "0");
  dlg->close();
  // Below a thousand no comma may appear.
  EXPECT_EQ(TdlgCounter::frequencyText(100), "100");
  EXPECT_EQ(TdlgCounter::frequencyText(1000000), "1,000,000");
}

TEST_F(Vantaro, WindowsEnumerationOfOurOwnWindows) {
  TfrmMain form(context(true));
  form.FormCreate();
  form.show();
  form.WindowsClick();
  TfrmWI* wi = form.windowsWindow();
  ASSERT_NE(wi, nullptr);
  form.WindowsClick();
  EXPECT_EQ(form.windowsWindow(), wi);  // shown again, not a second one

  QTreeWidgetItem* root = wi->tv->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->isExpanded());
  EXPECT_EQ(wi->tv->currentItem(), root);
  // The desktop is the root of the tree and has an empty title, hence the two quotes with nothing
  // between them.
  EXPECT_TRUE(root->text(0).startsWith("Window ") && root->text(0).endsWith("\"\" :Desktop"))
      << root->text(0).toStdString();
  QTreeWidgetItem* mainNode = nullptr;
  // Searched for by the end of its text, because the position among the other windows is not fixed
  // and the text begins with a handle that differs from run to run.
  for (int i = 0; i < root->childCount(); ++i)
    if (root->child(i)->text(0).endsWith("\"System Information 1.0.9\" :px::vantaro::TfrmMain"))
      mainNode = root->child(i);
  ASSERT_NE(mainNode, nullptr);
  EXPECT_EQ(mainNode->data(0, Qt::UserRole).toInt(), 2);  // visible
  EXPECT_TRUE(wi->StatusBar->currentMessage().endsWith(" windows"));
  photographed(wi);

  // Without a current item there is nothing to show properties of, so the change of page must be
  // undone.
  wi->tv->setCurrentItem(nullptr);
  wi->PageControl->setCurrentWidget(wi->tsProps);
  EXPECT_EQ(wi->PageControl->currentWidget(), wi->tsTree);  // refused without a selection

  wi->tv->setCurrentItem(mainNode);
  wi->PageControl->setCurrentWidget(wi->tsProps);
  ASSERT_EQ(wi->PageControl->currentWidget(), wi->tsProps);
  QMap<QString, QString> props;
  for (int i = 0; i < wi->PropList->topLevelItemCount(); ++i)
    props[wi->PropList->topLevelItem(i)->text(0)] = wi->PropList->topLevelItem(i)->text(1);
  EXPECT_EQ(props["Class"], "px::vantaro::TfrmMain");
  EXPECT_EQ(props["Text"], "System Information 1.0.9");
  // The node's text starts with "Window ", which is 7 characters, so the 8 from position 7 on are
  // the handle.
  EXPECT_EQ(props["Handle"], mainNode->text(0).mid(7, 8));
  EXPECT_EQ(props["Thread"], "Not Available");
  // A client rectangle starts at its own origin wherever the window stands on the screen.
  EXPECT_TRUE(props["Client Rect"].startsWith("(0,0)-(")) << props["Client Rect"].toStdString();
  photographed(wi);

  wi->close();
  // Closing deletes the window only when the event loop runs again, so the pointer has to be
  // waited for. The next click must then make a new window.
  EXPECT_TRUE(spinUntil([&] { return form.windowsWindow() == nullptr; }, 5000));
  form.WindowsClick();
  EXPECT_NE(form.windowsWindow(), nullptr);
}

// The program itself: it shows its window, and a second start while it
// runs ends at once.
TEST_F(Vantaro, ASecondInstanceEndsAtOnce) {
  test::TempDir shots("vantaro-shots");
  StartOptions options;
  // The picture serves as the sign that a window was shown: the program runs in a process of its
  // own and its widgets cannot be examined from here.
  options.extra_env = {"PARCELOX_SCREENSHOT_DIR=" + shots.str()};
  // The program's pictures are sent to `shots`, so one wanted in the outer directory is copied
  // there afterwards. The null check is needed because a string cannot be made from a null
  // pointer.
  const std::string screenshotDir =
      std::getenv("PARCELOX_SCREENSHOT_DIR") ? std::getenv("PARCELOX_SCREENSHOT_DIR") : "";
  Process first = Process::start({std::string(PX_BIN_DIR) + "/vantaro"}, options);
  ASSERT_TRUE(first);
  const std::string picture = shots.sub("vantaro-TfrmMain.png");
  ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(picture); }, 60000));
  if (!screenshotDir.empty())
    std::filesystem::copy_file(picture, screenshotDir + "/vantaro-TfrmMain.png",
                               std::filesystem::copy_options::overwrite_existing);

  // Removed while the first program still runs, so that a picture found later could only come from
  // another start.
  std::filesystem::remove(picture);
  const auto started = std::chrono::steady_clock::now();
  const long code = run_and_wait({std::string(PX_BIN_DIR) + "/vantaro"}, options, 60000);
  EXPECT_EQ(code, 0);
  // The call above would wait up to 60 seconds; the tighter limit shows that the second start does
  // not wait for the first to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(std::filesystem::exists(picture));
  first.terminate(1);
  // The first program must be gone before the test creates the mutex itself, or its lock could
  // still be in the way.
  first.wait();

  // Held by another process (here the test), the mutex keeps every start out.
  auto held = NamedMutex::create(kInstanceMutex, true);
  ASSERT_NE(held, nullptr);
  // A lock held elsewhere is an orderly end with status 0, whoever the holder is; the test after
  // this one expects 1 when the lock cannot be made.
  EXPECT_EQ(run_and_wait({std::string(PX_BIN_DIR) + "/vantaro"}, options, 60000), 0);
  EXPECT_FALSE(std::filesystem::exists(picture));
}

// A start whose single-instance lock cannot be made (another member's link
// in its place in the system root) is no second start: it says why, in a
// box and on standard error, and ends with 1 without a window; the link's
// target is left as it was.
TEST_F(Vantaro, ALockThatCannotBeMadeIsSaidNotTakenForASecondStart) {
  test::TempDir shots("vantaro-shots");
  const std::string boxes = root_.sub("boxes.log");
  const std::string target = root_.sub("theirs");
  // The content is known beforehand so that the last check can tell whether the program wrote
  // through the link.
  ASSERT_TRUE(test::write_file(target, "theirs\n"));
  std::filesystem::create_directories(root_.sysroot() + "/named");
  std::filesystem::create_symlink(target, root_.sysroot() + "/named/" + kInstanceMutex);
  const std::string err = root_.sub("err");
  // The descriptor is closed on exec, so the started program gets the file only through stderr_fd.
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err_fd, 0);
  StartOptions options;
  // The text of message boxes is read back from this file, as nobody is there to see them.
  options.extra_env = {"PARCELOX_SCREENSHOT_DIR=" + shots.str(), "PARCELOX_MSGBOX_LOG=" + boxes};
  options.stderr_fd = err_fd;
  EXPECT_EQ(run_and_wait({std::string(PX_BIN_DIR) + "/vantaro"}, options, 60000), 1);
  ::close(err_fd);
  // The reason has to reach both places: standard error for a start from a terminal, the box for
  // one from the desktop.
  EXPECT_NE(test::read_file(err).find("single-instance lock"), std::string::npos) << test::read_file(err);
  EXPECT_NE(test::read_file(boxes).find("cannot start"), std::string::npos) << test::read_file(boxes);
  EXPECT_FALSE(std::filesystem::exists(shots.sub("vantaro-TfrmMain.png")));
  EXPECT_EQ(test::read_file(target), "theirs\n");
}

}  // namespace
}  // namespace px::vantaro
