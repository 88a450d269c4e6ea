// Service control in the test process: exit, enable and disable with their
// stop files and box answers, the service items, and the end of the
// session on both platforms.
#include "tray/service_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <memory>

#include "desktop/common/gui_test_support.h"
#include "platform/profile.h"
#include "tray/tray_test_support.h"
#include "tray/tray_window.h"

namespace {

using px::traytest::CreationOrder;
using px::traytest::Installation;
using px::traytest::wait_for;
using px::traytest::fs::exists;

// Expected creation order when the user exits or disables. The tests compare whole vectors, so a
// swap of the last two names fails as surely as a missing file.
const std::vector<std::string> kExitOrder{"sorbek.sem", "mailinit.sem", "exitscan.sem"};
// The end of a session makes the same three files, but exitscan.sem before mailinit.sem.
const std::vector<std::string> kSessionOrder{"sorbek.sem", "exitscan.sem", "mailinit.sem"};

// Gives each test an installation of its own and, through start(), a form built on it. A test
// first lays out programs, dispatcher and systemctl, then calls start(), then clicks; what
// happened is read back from the ini file, the stop files, the programs' records and the recorded
// boxes.
class ServiceControlTest : public ::testing::Test {
 protected:
  // The time scale has to be set before the first scaled wait, since ScaledMs() reads the variable
  // once per process and keeps the factor. TearDown() leaves it set for the same reason.
  void SetUp() override {
    ::setenv("PARCELOX_TEST_TIMESCALE", "0.01", 1);
    // No service manager unless a test gives one.
    ::setenv("PARCELOX_SYSTEMCTL", inst_.root().sub("no-systemctl").c_str(), 1);
    px::test::app();
  }
  void TearDown() override {
    // The form goes first, while PARCELOX_SYSTEMCTL still names the test's choice, so that nothing
    // it does on its way out meets another systemctl.
    form_.reset();
    ::unsetenv("PARCELOX_SYSTEMCTL");
    ::unsetenv("PARCELOX_MSGBOX_ANSWER");
  }

  // A systemctl that answers "show" for the dispatcher's unit as loaded in
  // the manager `scope` ("system" or "user") with `program` as its command,
  // takes "start" and "stop" or refuses them with `refusal`, and notes its
  // arguments in systemctl.log.
  void serviceManager(const std::string& scope, const std::string& program, const std::string& refusal = "") {
    const std::string script = inst_.root().sub("systemctl");
    // A call for the user manager has "--user" as its first word and "show" as its second; one for
    // the system manager starts with "show". The script compares $1 with this word, so with scope
    // "system" a "--user show" is answered with LoadState=not-found.
    const std::string mine = scope == "user" ? "--user" : "show";
    // Each call is logged before it is answered, queries included, which is why tests look at the
    // last line for a start or stop. Those commands have options as their first two words, so they
    // miss the *show* pattern and reach the last branch. `program` and `refusal` stand in single
    // quotes in the script and must not hold one themselves.
    ASSERT_TRUE(px::test::write_file(
        script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + inst_.root().sub("systemctl.log") +
                    "'\ncase \"$1 $2\" in\n  *show*)\n    if [ \"$1\" = '" + mine +
                    "' ]; then\n      printf 'ExecStart={ path=%s ; argv[]=%s /x ; ignore_errors=no "
                    "}\\nLoadState=loaded\\n' '" +
                    program + "' '" + program +
                    "'\n    else\n      printf 'ExecStart=\\nLoadState=not-found\\n'\n    fi ;;\n  *)\n" +
                    (refusal.empty() ? std::string("    exit 0 ;;\n") : "    echo '" + refusal + "' >&2; exit 1 ;;\n") +
                    "esac\n"));
    // The script is run as a program, so it needs its execute bits.
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    ::setenv("PARCELOX_SYSTEMCTL", script.c_str(), 1);
  }
  // One line per call, oldest first, with the arguments joined by blanks.
  std::vector<std::string> systemctlCalls() const { return px::test::file_lines(inst_.root().sub("systemctl.log")); }

  // Writes the ini file anew with `general` as its [General] lines and builds a form on it. The
  // reference holds until form_ is reset or start() is called again. The checks are EXPECT because
  // ASSERT needs a function that returns void.
  px::lanter::TFLantern& start(const std::string& general = "", bool nt = true) {
    EXPECT_TRUE(px::set_platform_facts({nt, false}));
    EXPECT_TRUE(inst_.writeIni("[General]\r\n" + general));
    // The new form is made before the assignment destroys an old one. Tests that start a second
    // form call form_.reset() first, so that two never live on one installation.
    form_ = std::make_unique<px::lanter::TFLantern>(inst_.context());
    EXPECT_TRUE(form_->FormCreate());
    // Called by hand so that the icon matches the dispatcher's lock when start() returns, without
    // waiting for a timer.
    form_->IcoTimer();
    return *form_;
  }
  // The default "<missing>" keeps an absent key apart from an empty one in a failed check.
  std::string ini(const char* key) const {
    return px::profile_get_string(inst_.path("Parcelox.ini"), "General", key, "<missing>");
  }
  // Clears what one pass left behind, so that the next one makes its stop files anew.
  void removeStopFiles() {
    for (const char* n : {"sorbek.sem", "exitscan.sem", "mailinit.sem"}) px::traytest::fs::remove(inst_.path(n));
  }

  // Declared before form_ and so destroyed after it: the form holds the installation's context and
  // must not outlive it.
  Installation inst_;
  std::unique_ptr<px::lanter::TFLantern> form_;
};

// With no dispatcher there is nothing to stop, so Exit neither asks nor leaves stop files.
TEST_F(ServiceControlTest, ExitWhileShownNotRunningEndsAtOnce) {
  px::lanter::TFLantern& f = start();
  // Set up after start(), so that it notes what the click makes and nothing from the form's
  // creation.
  CreationOrder created(inst_.dir());
  px::test::MessageBoxRecorder boxes;
  f.Exit1Click();
  EXPECT_TRUE(f.hasEnded());
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_TRUE(created.take(".sem").empty());
  EXPECT_FALSE(f.trayIcon().added());
}

TEST_F(ServiceControlTest, ExitAsksAndLeavesTheStopFiles) {
  // The dispatcher must hold its lock before start(), whose IcoTimer() call then shows it as
  // running. Exit asks its question in that state.
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start();
  ASSERT_TRUE(f.shownRunning());
  CreationOrder created(inst_.dir());
  // The answers are used up in order: the first click gets "No" and must change nothing, the
  // second gets "Yes".
  px::test::MessageBoxRecorder boxes({"No", "Yes"});
  f.Exit1Click();
  EXPECT_FALSE(f.hasEnded());
  EXPECT_TRUE(created.take(".sem").empty());
  f.Exit1Click();
  EXPECT_TRUE(f.hasEnded());
  EXPECT_EQ(created.take(".sem"), kExitOrder);
  // One question per click and no further box, so making the stop files raised no error.
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin  Exit Parcelox");
  EXPECT_EQ(boxes.shown()[0].text, "Parcelox will be stopped! Do you wish to continue?");
  EXPECT_EQ(boxes.shown()[0].buttons, (QStringList{"Yes", "No"}));
  EXPECT_FALSE(f.trayIcon().added());
  // The dispatcher took the hint.
  EXPECT_TRUE(wait_for([&] { return !px::traytest::is_held(inst_.path("sorbek.lck")); }));
}

// With Installasntservice=1 a confirmed Exit also runs Pendrow, with -tstop as its one argument.
TEST_F(ServiceControlTest, ExitAsNtServiceStopsTheServiceToo) {
  inst_.installRecorder("pendrow");
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start("Installasntservice=1\r\n");
  px::test::MessageBoxRecorder boxes({"Yes"});
  f.Exit1Click();
  EXPECT_TRUE(f.hasEnded());
  // The program is started without being waited for, so its record may come after Exit1Click()
  // returns.
  ASSERT_TRUE(wait_for([&] { return inst_.records("pendrow") == std::vector<std::string>{"-tstop"}; }));
}

// Disabling writes Enabled=0 and makes the stop files only after "Yes"; the icon and the Update
// timer follow in the same click.
TEST_F(ServiceControlTest, DisableAskedAndConfirmed) {
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start("Enabled=1\r\n");
  CreationOrder created(inst_.dir());
  px::test::MessageBoxRecorder boxes({"No", "Yes"});
  f.ParceloxdisableClick();
  // After "No" the setting is still as start() wrote it.
  EXPECT_EQ(ini("Enabled"), "1");
  EXPECT_TRUE(created.take(".sem").empty());
  f.ParceloxdisableClick();
  EXPECT_EQ(ini("Enabled"), "0");
  EXPECT_EQ(created.take(".sem"), kExitOrder);
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  EXPECT_FALSE(f.Update->enabled());
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin  ");
  EXPECT_EQ(boxes.shown()[0].text, "Do you wish to disable Parcelox?");
}

// A stop file that cannot be made tells no dispatcher to stop: switching
// off and Exit say so, and the icon goes on following what runs.
TEST_F(ServiceControlTest, StopFilesThatCannotBeMadeAreSaid) {
  // The dispatcher has to run, or Exit would end at once without trying to make a stop file.
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start("Enabled=1\r\n");
  // A folder under the stop file's name keeps the file from being made, and the entry inside keeps
  // a plain remove from clearing the folder away.
  px::traytest::fs::create_directories(inst_.path("sorbek.sem") + "/held");
  // Each of the two attempts takes two answers: "Yes" to the question and "Ok" to the error. Boxes
  // 0 and 2 are therefore the questions, 1 and 3 the errors.
  px::test::MessageBoxRecorder boxes({"Yes", "Ok", "Yes", "Ok"});
  f.ParceloxdisableClick();
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[1].caption, "Parcelox Admin - Error");
  EXPECT_TRUE(boxes.shown()[1].text.contains(u"Parcelox is not stopped")) << boxes.shown()[1].text.toStdString();
  EXPECT_TRUE(boxes.shown()[1].text.contains(QString::fromStdString(inst_.path("sorbek.sem"))))
      << boxes.shown()[1].text.toStdString();
  // The failed switch leaves the tray as it was: timer on, icon running.
  EXPECT_TRUE(f.Update->enabled());
  EXPECT_TRUE(f.shownRunning());
  f.Exit1Click();
  EXPECT_FALSE(f.hasEnded());
  ASSERT_EQ(boxes.shown().size(), 4u);
  EXPECT_TRUE(boxes.shown()[3].text.contains(u"Parcelox is not stopped")) << boxes.shown()[3].text.toStdString();
  // The folder is not empty, so it needs remove_all; removeStopFiles() then clears any of the
  // other names.
  px::traytest::fs::remove_all(inst_.path("sorbek.sem"));
  removeStopFiles();
}

// Uses programs that act, not mere recorders: launch brings up sorbek, which takes the lock.
TEST_F(ServiceControlTest, EnableStartsTheStarterAndTheIconTurnsWithTheLock) {
  inst_.install("launch");
  inst_.install("sorbek");
  px::lanter::TFLantern& f = start("Enabled=0\r\n");
  px::test::MessageBoxRecorder boxes;
  f.ParceloxdisableClick();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(ini("Enabled"), "1");
  EXPECT_TRUE(f.Update->enabled());
  // Right after the click the old picture still stands, because the icon follows the lock and not
  // the setting.
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  // A single empty string means one start without arguments.
  ASSERT_TRUE(wait_for([&] { return inst_.records("launch") == std::vector<std::string>{""}; }));
  ASSERT_TRUE(wait_for([&] { return px::traytest::is_held(inst_.path("sorbek.lck")); }));
  // The mouse move makes the form test the lock again. It comes after the wait for the lock, as an
  // earlier one could still find no dispatcher.
  f.FormMouseMove(px::lanter::kMouseMove);
  EXPECT_EQ(f.trayIcon().picture(), "MAINICON");
  // Stops the dispatcher this test started, so that it does not outlive the installation.
  f.serviceControl().createStopFiles({"sorbek.sem"});
  EXPECT_TRUE(wait_for([&] { return !px::traytest::is_held(inst_.path("sorbek.lck")); }));
}

// With the installation's dispatcher a service unit, switching on and off
// starts and stops the unit: no starter, no stop files, no second
// dispatcher.
TEST_F(ServiceControlTest, EnableAndDisableDriveTheDispatchersUnit) {
  for (const char* scope : {"system", "user"}) {
    SCOPED_TRACE(scope);
    // The user manager's calls carry "--user " in front; those to the system manager carry
    // nothing.
    const std::string flag = std::string(scope) == "user" ? "--user " : "";
    serviceManager(scope, inst_.path("sorbek"));
    inst_.installRecorder("launch");
    // Installasntservice=1 would send the switch to Pendrow if there were no unit. Here the unit
    // takes precedence, and no box says that nothing was done.
    px::lanter::TFLantern& f = start("Enabled=0\r\nInstallasntservice=1\r\n");
    f.ParceloxdisableClick();
    EXPECT_EQ(ini("Enabled"), "1");
    EXPECT_TRUE(f.Update->enabled());
    ASSERT_FALSE(systemctlCalls().empty());
    EXPECT_EQ(systemctlCalls().back(), flag + "--no-block --no-ask-password start parcelox-dispatcher.service");

    // The unit's dispatcher runs; switched off, the unit is stopped.
    ASSERT_TRUE(inst_.startDispatcher());
    CreationOrder created(inst_.dir());
    px::test::MessageBoxRecorder boxes({"Yes"});
    f.ParceloxdisableClick();
    EXPECT_EQ(ini("Enabled"), "0");
    EXPECT_EQ(systemctlCalls().back(), flag + "--no-block --no-ask-password stop parcelox-dispatcher.service");
    // No stop file, although a dispatcher holds the lock: the stop command to the unit takes their
    // place.
    EXPECT_TRUE(created.take(".sem").empty());
    EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
    EXPECT_FALSE(f.Update->enabled());
    EXPECT_TRUE(inst_.records("launch").empty());
    EXPECT_TRUE(inst_.records("pendrow").empty());
    inst_.stopDispatcher();
    form_.reset();
    // The log is appended to, so it is removed before the pass for the other manager; otherwise
    // that pass could read this one's calls.
    px::traytest::fs::remove(inst_.root().sub("systemctl.log"));
  }
}

TEST_F(ServiceControlTest, AUnitThatRefusesOrIsAnotherInstallations) {
  inst_.install("sorbek");
  {
    // The script prints this text to stderr and exits with 1, for "start" as for "stop"; "show"
    // still reports the unit as loaded.
    serviceManager("system", inst_.path("sorbek"), "Failed to start parcelox-dispatcher.service: Access denied");
    inst_.installRecorder("launch");
    px::lanter::TFLantern& f = start("Enabled=0\r\n");
    px::test::MessageBoxRecorder boxes;
    f.ParceloxdisableClick();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin - Error");
    // What systemctl wrote to stderr follows the tray's own "Cannot start <unit>: ".
    EXPECT_EQ(boxes.shown()[0].text,
              "Cannot start parcelox-dispatcher.service: Failed to start parcelox-dispatcher.service: Access denied");
    // A refused start must not leave the setting switched on.
    EXPECT_EQ(ini("Enabled"), "0");
    // That something does not happen cannot be polled for, so the test gives a wrongly started
    // launcher time to leave its record.
    QTest::qWait(300);
    EXPECT_TRUE(inst_.records("launch").empty());
    form_.reset();
  }
  // The unit of another installation is none of this one's: the starter runs.
  serviceManager("system", inst_.root().sub("elsewhere/sorbek"));
  // Replaces the recorder with a starter that brings up sorbek, so that the lock shows the start
  // went through.
  inst_.install("launch");
  px::lanter::TFLantern& f = start("Enabled=0\r\n");
  f.ParceloxdisableClick();
  EXPECT_EQ(ini("Enabled"), "1");
  ASSERT_TRUE(wait_for([&] { return inst_.records("launch").size() == 1; }));
  ASSERT_TRUE(wait_for([&] { return px::traytest::is_held(inst_.path("sorbek.lck")); }));
  // Ends the dispatcher started above before the installation goes.
  f.serviceControl().createStopFiles({"sorbek.sem"});
  EXPECT_TRUE(wait_for([&] { return !px::traytest::is_held(inst_.path("sorbek.lck")); }));
}

// With no unit to drive, Pendrow is only told: each switch says that it did
// nothing.
TEST_F(ServiceControlTest, EnableAndDisableAsNtService) {
  inst_.installRecorder("pendrow");
  px::lanter::TFLantern& f = start("Installasntservice=1\r\n");
  // "Ok" closes the notice after enabling; "Yes" and "Ok" answer the question and the notice when
  // disabling.
  px::test::MessageBoxRecorder boxes({"Ok", "Yes", "Ok"});
  f.ParceloxdisableClick();
  EXPECT_EQ(ini("Enabled"), "1");
  // Waiting for the first record before the second click keeps the two records in the order of the
  // clicks.
  ASSERT_TRUE(wait_for([&] { return inst_.records("pendrow").size() == 1; }));
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin - Error");
  EXPECT_TRUE(boxes.shown()[0].text.contains("nothing was started or stopped")) << boxes.shown()[0].text.toStdString();
  ASSERT_TRUE(inst_.startDispatcher());
  CreationOrder created(inst_.dir());
  f.ParceloxdisableClick();
  EXPECT_EQ(ini("Enabled"), "0");
  ASSERT_TRUE(wait_for([&] { return inst_.records("pendrow").size() == 2; }));
  EXPECT_EQ(inst_.records("pendrow"), (std::vector<std::string>{"-start", "-stop"}));
  // The dispatcher runs on its lock, yet as an NT service it is not told through stop files.
  EXPECT_TRUE(created.take(".sem").empty());
  ASSERT_EQ(boxes.shown().size(), 3u);
  EXPECT_EQ(boxes.shown()[1].text, "Do you wish to disable Parcelox?");
  EXPECT_EQ(boxes.shown()[2].text, boxes.shown()[0].text);
}

// The box that says so is shown (and photographed) like any other, then
// answered.
TEST_F(ServiceControlTest, NoServiceUnitBoxIsShown) {
  inst_.installRecorder("pendrow");
  // No recorder in this test: the answer comes from the environment variable, so the box itself
  // opens.
  px::lanter::TFLantern& f = start("Installasntservice=1\r\n");
  ::setenv("PARCELOX_MSGBOX_ANSWER", "Ok", 1);
  f.ParceloxdisableClick();
  ::unsetenv("PARCELOX_MSGBOX_ANSWER");
  EXPECT_EQ(ini("Enabled"), "1");
  EXPECT_TRUE(wait_for([&] { return inst_.records("pendrow").size() == 1; }));
}

// Each row sets one key in the [Parcelox] section and tells whether the reboot advice comes before
// the service is installed.
TEST_F(ServiceControlTest, RestartAdviceComesFirstOnlyForTheEditionThatNeedsIt) {
  struct Row {
    const char* winIni;  // [Parcelox] key=value
    bool advice;
  };
  // "Queuebased=no" still brings the advice: the key being there is not enough, its value counts.
  for (const Row& r : {Row{"", true}, Row{"Queuebased=1", false}, Row{"Parceloxforwhat=5x", false},
                       Row{"cgatepro=1", false}, Row{"DMail=1", false}, Row{"Queuebased=no", true}}) {
    // A profile section is a list of strings ended by an empty one, hence two NULs. The added '\0'
    // ends "Queuebased=1" and the one from c_str() ends the list. The row without a key passes
    // nullptr instead.
    ASSERT_TRUE(px::WriteProfileSection("Parcelox", r.winIni[0] ? (std::string(r.winIni) + '\0').c_str() : nullptr));
    // Pendrow has to be there, or the "Cannot find" box would upset the count of boxes.
    inst_.installRecorder("pendrow");
    px::lanter::TFLantern& f = start("ParceloxPInfo=4.1\r\n");
    px::test::MessageBoxRecorder boxes;
    f.InstallParceloxasservice1Click();
    if (r.advice) {
      ASSERT_EQ(boxes.shown().size(), 1u) << r.winIni;
      EXPECT_EQ(boxes.shown()[0].text, "Please reboot your PC or restart your Mail-Server after this Operation.");
      EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin  - Information");
    } else {
      EXPECT_TRUE(boxes.shown().empty()) << r.winIni;
    }
    form_.reset();
  }
  // Another edition: never.
  ASSERT_TRUE(px::WriteProfileSection("Parcelox", nullptr));
  // The section is empty as in the first row, which did bring the advice, so the edition value
  // alone makes the difference.
  px::lanter::TFLantern& f = start("ParceloxPInfo=3.0\r\n");
  px::test::MessageBoxRecorder boxes;
  f.InstallParceloxasservice1Click();
  EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(ServiceControlTest, ServiceItemsOnTheNtFamily) {
  px::lanter::TFLantern& f = start();
  {
    // Without Pendrow the item ends in one error box. The recorder is installed later, with the
    // form still open, so the program is looked for at each click.
    px::test::MessageBoxRecorder boxes;
    f.InstallParceloxasservice1Click();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Parcelox Admin - Error");
    EXPECT_EQ(boxes.shown()[0].text, "Cannot find Pendrow.exe!");
  }
  inst_.installRecorder("pendrow");
  f.InstallParceloxasservice1Click();
  // The program is started, not waited for: its record comes first before
  // the next one is asked for.
  ASSERT_TRUE(wait_for([&] { return inst_.records("pendrow").size() == 1; }));
  ASSERT_TRUE(inst_.startDispatcher());
  // The removal waits for the dispatcher's lock; it never goes here, so
  // the wait ends at its bound and the command goes on.
  f.StopParceloxService1Click();
  ASSERT_TRUE(wait_for([&] { return inst_.records("pendrow").size() == 2; }));
  // Both records are in by now, in the order of the clicks.
  EXPECT_EQ(inst_.records("pendrow"), (std::vector<std::string>{"-install", "-remove"}));
}

TEST_F(ServiceControlTest, ServiceItemsOn9598StartTheLauncher) {
  // With `nt` false the same menu items go to Yarrowick and not to Pendrow.
  px::lanter::TFLantern& f = start("", false);
  {
    px::test::MessageBoxRecorder boxes;
    f.StopParceloxService1Click();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Cannot find Yarrowick.exe!");
  }
  inst_.installRecorder("yarrowick");
  f.InstallParceloxasservice1Click();
  // Each start is awaited before the next click, so that the order of the records is that of the
  // clicks.
  ASSERT_TRUE(wait_for([&] { return inst_.records("yarrowick").size() == 1; }));
  f.StopParceloxService1Click();
  ASSERT_TRUE(wait_for([&] { return inst_.records("yarrowick").size() == 2; }));
  EXPECT_EQ(inst_.records("yarrowick"), (std::vector<std::string>{"-install", "-remove"}));
  // The 95/98 branch has no service-process registration to make.
  EXPECT_EQ(inst_.autoFtp().back(), "Unable to get address of function \"RegisterServiceProcess\"...");
}

TEST_F(ServiceControlTest, SessionEndOnTheNtFamily) {
  struct Row {
    const char* general;
    std::vector<std::string> files;
  };
  // A missing key counts as 0. The key is in lower case here and in mixed case in other tests: its
  // case does not matter. As an NT service the dispatcher gets no stop files.
  for (const Row& r :
       {Row{"", kSessionOrder}, Row{"installasntservice=0\r\n", kSessionOrder}, Row{"installasntservice=1\r\n", {}}}) {
    px::lanter::TFLantern& f = start(r.general);
    CreationOrder created(inst_.dir());
    EXPECT_TRUE(f.WMQueryEndSession(true));
    EXPECT_EQ(created.take(".sem"), r.files) << r.general;
    EXPECT_TRUE(f.WMQueryEndSession(true));  // once a run
    EXPECT_TRUE(created.take(".sem").empty());
    removeStopFiles();
    // A new form answers the end of the session afresh; the answer given once belongs to the form
    // and not to the process.
    form_.reset();
  }
}

// A dispatcher that runs as the installation's service unit outlives the
// session of the administrator whose tray ends: no stop files, no starts.
TEST_F(ServiceControlTest, SessionEndLeavesTheDispatchersUnitRunning) {
  for (const char* scope : {"system", "user"}) {
    for (const bool nt : {true, false}) {
      SCOPED_TRACE(std::string(scope) + (nt ? " nt" : " 95/98"));
      serviceManager(scope, inst_.path("sorbek"));
      // Recorders for both programs that could start a dispatcher again, so that a start would be
      // seen.
      inst_.installRecorder("launch");
      inst_.installRecorder("service");
      // On 95/98 this setting would have the dispatcher stopped and started again; the unit must
      // prevent that.
      px::lanter::TFLantern& f = start("installas95service=1\r\n", nt);
      CreationOrder created(inst_.dir());
      EXPECT_TRUE(f.WMQueryEndSession(true));
      EXPECT_TRUE(created.take(".sem").empty());
      EXPECT_TRUE(inst_.records("launch").empty());
      EXPECT_TRUE(inst_.records("service").empty());
      form_.reset();
    }
  }
}

TEST_F(ServiceControlTest, SessionEndOn9598) {
  inst_.install("launch");
  inst_.install("service");
  inst_.install("sorbek");
  {
    px::lanter::TFLantern& f = start("", false);  // a shutdown: nothing
    CreationOrder created(inst_.dir());
    // The argument tells a logoff (true) from a shutdown (false). The form's "once a run" does not
    // get in the way, as the shutdown call leaves the logoff call free to act.
    EXPECT_TRUE(f.serviceControl().QueryEndSession(false));
    EXPECT_TRUE(created.take(".sem").empty());
    EXPECT_TRUE(f.serviceControl().QueryEndSession(true));  // a logoff, no run-service
    EXPECT_EQ(created.take(".sem"), kSessionOrder);
    removeStopFiles();
    form_.reset();
  }
  // As a run-service the dispatcher is stopped and started again.
  ASSERT_TRUE(inst_.startDispatcher());
  {
    // The run-service setting, with the dispatcher already holding its lock: stop files first,
    // then a new start through "service".
    px::lanter::TFLantern& f = start("installas95service=1\r\n", false);
    CreationOrder created(inst_.dir());
    EXPECT_TRUE(f.serviceControl().QueryEndSession(true));
    EXPECT_EQ(created.take(".sem"), kSessionOrder);
    ASSERT_TRUE(wait_for([&] { return inst_.records("service").size() == 1; }));
    // "service" gets the dispatcher's full path as its argument and starts it.
    EXPECT_EQ(inst_.records("service")[0], inst_.path("sorbek"));
    ASSERT_TRUE(wait_for([&] { return px::traytest::is_held(inst_.path("sorbek.lck")); }));
    // The session's files are cleared first, so that sorbek.sem is made anew for the dispatcher
    // that runs now.
    removeStopFiles();
    f.serviceControl().createStopFiles({"sorbek.sem"});
    ASSERT_TRUE(wait_for([&] { return !px::traytest::is_held(inst_.path("sorbek.lck")); }));
    removeStopFiles();
    form_.reset();
  }
  {
    // With HideParceloxServiceWindow=0 the start goes through "launch -d" and not through
    // "service".
    px::lanter::TFLantern& f = start("installas95service=1\r\nHideParceloxServiceWindow=0\r\n", false);
    CreationOrder created(inst_.dir());
    EXPECT_TRUE(f.serviceControl().QueryEndSession(true));  // no lock: no stop files
    EXPECT_TRUE(created.take(".sem").empty());
    ASSERT_TRUE(wait_for([&] { return inst_.records("launch").size() == 1; }));
    EXPECT_EQ(inst_.records("launch")[0], "-d");
    ASSERT_TRUE(wait_for([&] { return px::traytest::is_held(inst_.path("sorbek.lck")); }));
    // This dispatcher too must let go of its lock before the test ends.
    f.serviceControl().createStopFiles({"sorbek.sem"});
    ASSERT_TRUE(wait_for([&] { return !px::traytest::is_held(inst_.path("sorbek.lck")); }));
  }
}

}  // namespace
