/*
 * Carries out the on/off, service, exit and session-end commands for the dispatcher. Each command
 * picks its route from what the installation has: a service unit driven directly, the outside
 * programs pendrow.exe or yarrowick.exe, or launch.exe to start and stop files to end. Settings,
 * message boxes, program starts and the icon all go through TrayHost, so the class holds no state
 * of its own. Where the end of the dispatcher matters, the code watches the lock file sorbek.lck
 * for a limited time.
 */
#include "tray/service_control.h"

#include <QElapsedTimer>
#include <string>

#include "desktop/common/local_path.h"
#include "desktop/common/window_timer.h"
#include "platform/files.h"
#include "tray/dispatcher_unit.h"
#include "tray/tray_host.h"
#include "tray/tray_texts.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"

namespace px::lanter {

namespace {

// The ceiling is 24,000 ms in total, whatever step the caller polls with.
constexpr int kLockWaitMs = 120 * 200;
constexpr int kRemoveStepMs = 300;
constexpr int kLogoffStepMs = 100;
constexpr int kExitPauseMs = 3000;
constexpr int kYes = 6;

const QString kSorbekSem = QStringLiteral("sorbek.sem");
const QString kExitscanSem = QStringLiteral("exitscan.sem");
const QString kMailinitSem = QStringLiteral("mailinit.sem");

}  // namespace

ServiceControl::ServiceControl(TrayHost& host) : host_(host) {}

bool ServiceControl::asNtService() const { return host_.setting(keys::general::kInstallAsNTService) == u"1"; }

// One failure does not end the loop, so the remaining files are still tried. The result has one
// "path: reason" line for each file that failed, and callers take an empty result as full success.
QString ServiceControl::createStopFiles(const QStringList& names) {
  QStringList unmade;
  for (const QString& name : names) {
    File f = File::open(toLocalPath(host_.inInstall(name)), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        Disposition::CreateAlways);
    if (!f) {
      std::string reason;
      // Fetched straight after the failed open, before another call can replace the last error.
      GetLastErrorText(reason);
      unmade << QStringLiteral("%1: %2").arg(host_.inInstall(name), QString::fromLocal8Bit(reason.c_str()));
      continue;
    }
    f.close();
  }
  return unmade.join(QStringLiteral("\n"));
}

// Files made before or after a failed one stay in place; false means that at least one is absent,
// not that none was made.
bool ServiceControl::stopFilesMade(const QStringList& names) {
  const QString unmade = createStopFiles(names);
  if (unmade.isEmpty()) return true;
  host_.mymessage(1, host_.texts().ParceloxAdminError,
                  QStringLiteral("Parcelox is not stopped: its stop files cannot be made.\n") + unmade);
  return false;
}

int ServiceControl::chkqueue() {
  return static_cast<int>(ReadNumber(keys::win_ini::kQueuebased, host_.settings().Reader()));
}

// Gives advice only and returns nothing, so the caller's operation goes on either way. The box
// needs every test to pass: a first value starting with 4, a queue number of 0, no leading 5 in
// the next value and no leading 1 in the last two.
void ServiceControl::chkreboot() {
  namespace win = keys::win_ini;
  if (!host_.setting(keys::general::kParceloxPInfo).startsWith(u'4')) return;
  if (chkqueue() != 0) return;
  if (host_.setting(win::kParceloxforwhat).startsWith(u'5')) return;
  if (host_.setting(win::kCgatepro).startsWith(u'1') || host_.setting(win::kDMail).startsWith(u'1')) return;
  host_.mymessage(1, host_.texts().informationCaption(), host_.texts().PlsReStartURMachine);
}

bool ServiceControl::driveUnit(const DispatcherUnit& unit, bool on) {
  const QString verb = on ? QStringLiteral("start") : QStringLiteral("stop");
  const QString said = DriveDispatcherUnit(unit, verb);
  if (said.isEmpty()) return true;
  host_.mymessage(1, host_.texts().ParceloxAdminError,
                  QStringLiteral("Cannot %1 %2: %3").arg(verb, QString::fromLatin1(kDispatcherUnit), said));
  return false;
}

// A toggle that goes by whether the dispatcher runs now, not by the stored Enabled setting.
// Starting asks nothing, while stopping needs a Yes first.
void ServiceControl::ParceloxdisableClick() {
  const SettingKey& enabled = keys::general::kEnabled;
  // The dispatcher's service unit, when this installation has one, is the
  // one way to run it: never a second dispatcher beside it.
  const std::optional<DispatcherUnit> unit = FindDispatcherUnit(host_.context().appDir);
  if (!host_.dispatcherRuns()) {
    chkreboot();
    if (unit) {
      // A refused start leaves the timer and the Enabled setting as they were.
      if (!driveUnit(*unit, true)) return;
      host_.updateTimer().setEnabled(true);
      host_.writeSetting(enabled, QStringLiteral("1"));
      return;
    }
    host_.updateTimer().setEnabled(true);
    if (asNtService()) {
      host_.runProgram(QStringLiteral("pendrow.exe"), {QStringLiteral("-start")});
      host_.writeSetting(enabled, QStringLiteral("1"));
      host_.mymessage(1, host_.texts().ParceloxAdminError, host_.texts().NoServiceUnit);
    } else {
      // Stored before the launch, so launch.exe already finds the product enabled.
      host_.writeSetting(enabled, QStringLiteral("1"));
      host_.shellStart(QStringLiteral("launch.exe"), {});
    }
    return;
  }
  const TrayTexts& t = host_.texts();
  if (host_.mymessage(2, FormatText(t.ParceloxAdmin, {QString()}), t.DoUWish2DisableParcelox) != kYes) return;
  chkreboot();
  if (unit) {
    // A refused stop returns before the setting, timer and icon change, so the tray keeps showing
    // a running dispatcher.
    if (!driveUnit(*unit, false)) return;
    host_.writeSetting(enabled, QStringLiteral("0"));
    host_.updateTimer().setEnabled(false);
    host_.setIcon(false);
    host_.setShownRunning(false);
    return;
  }
  // Only the setting changes on this route; the timer and icon stay, because nothing here
  // establishes that the dispatcher has ended.
  if (asNtService()) {
    host_.runProgram(QStringLiteral("pendrow.exe"), {QStringLiteral("-stop")});
    host_.writeSetting(enabled, QStringLiteral("0"));
    host_.mymessage(1, t.ParceloxAdminError, t.NoServiceUnit);
    return;
  }
  // The dispatcher is tested again below because it may have ended while the question was open; in
  // that case no stop files are made.
  host_.writeSetting(enabled, QStringLiteral("0"));
  // A dispatcher that was not told to stop runs on: the icon goes on
  // showing what runs.
  if (host_.dispatcherRuns() && !stopFilesMade({kSorbekSem, kMailinitSem, kExitscanSem})) return;
  host_.updateTimer().setEnabled(false);
  host_.setIcon(false);
  host_.setShownRunning(false);
}

// The program must be found before any restart advice appears. On platform 1 the wait flag has no
// effect, as that branch returns right after starting yarrowick.exe.
void ServiceControl::serviceItem(const QString& argument, bool waitAfterNtRemove) {
  const TrayTexts& t = host_.texts();
  if (host_.platform() == 1) {
    if (host_.program(QStringLiteral("yarrowick.exe")).isEmpty()) {
      host_.mymessage(1, t.ParceloxAdminError, t.CannotFindYarrowickexe);
      return;
    }
    chkreboot();
    host_.shellStart(QStringLiteral("yarrowick.exe"), {argument});
    return;
  }
  if (host_.program(QStringLiteral("pendrow.exe")).isEmpty()) {
    host_.mymessage(1, t.ParceloxAdminError, t.CannotFindPendrowexe);
    return;
  }
  chkreboot();
  host_.runProgram(QStringLiteral("pendrow.exe"), {argument});
  if (waitAfterNtRemove) waitForDispatcherEnd(kRemoveStepMs);
}

void ServiceControl::InstallParceloxasservice1Click() { serviceItem(QStringLiteral("-install"), false); }

void ServiceControl::StopParceloxService1Click() { serviceItem(QStringLiteral("-remove"), true); }

// Returns nothing, so a caller cannot tell a freed lock from a timeout. The time is checked before
// each sleep, so the wait can overrun the ceiling by about one step.
void ServiceControl::waitForDispatcherEnd(int stepMs) {
  QElapsedTimer waited;
  waited.start();
  while (!host_.Findfile(QStringLiteral("sorbek.lck"), 1)) {
    if (waited.elapsed() >= TestScaled(kLockWaitMs)) return;  // the command goes on
    TraySleep(stepMs);
  }
}

void ServiceControl::Exit1Click() {
  // With nothing shown as running there is nothing to stop, so the tray ends without a question.
  if (!host_.shownRunning()) {
    host_.endProgram();
    return;
  }
  const QString caption = FormatText(QStringLiteral("Parcelox Admin  %s"), {QStringLiteral("Exit Parcelox")});
  if (host_.mymessage(2, caption, QStringLiteral("Parcelox will be stopped! Do you wish to continue?")) != kYes) return;
  // The service request does not replace the stop files; they are made on this route too.
  if (asNtService()) host_.runProgram(QStringLiteral("pendrow.exe"), {QStringLiteral("-tstop")});
  // Not told to stop, Parcelox runs on, and so does its monitor.
  if (!stopFilesMade({kSorbekSem, kMailinitSem, kExitscanSem})) return;
  // A fixed pause, not a wait on the lock: the tray ends afterwards even if the dispatcher is
  // still closing.
  TraySleep(kExitPauseMs);
  host_.endProgram();
}

// Every path returns true, so the session is never held up by a refusal. The logoff argument
// matters only on platform 1.
bool ServiceControl::QueryEndSession(bool logoff) {
  namespace general = keys::general;
  // A dispatcher that runs as this installation's service unit is its
  // service manager's, not the session's: the end of one administrator's
  // session stops nothing (the user's manager ends a user unit itself).
  if (FindDispatcherUnit(host_.context().appDir)) return true;
  const QStringList stopFiles{kSorbekSem, kExitscanSem, kMailinitSem};
  if (host_.platform() != 1) {
    // Calls createStopFiles directly and drops its result, since an error box would stand in the
    // way of the session's end. A value other than exactly 0 makes no files.
    if (host_.setting(general::kInstallAsNTService) == u"0") createStopFiles(stopFiles);
    return true;
  }
  if (!logoff) return true;
  if (host_.setting(general::kInstallAs95Service) != u"1") {
    createStopFiles(stopFiles);
    return true;
  }
  // A lock file can exist without being held. Such a leftover gets no stop files, and the wait
  // below ends at its first test.
  const bool lockThere = host_.Findfile(QStringLiteral("sorbek.lck"), 0);
  if (lockThere && !host_.Findfile(QStringLiteral("sorbek.lck"), 1)) createStopFiles(stopFiles);
  if (lockThere) waitForDispatcherEnd(kLogoffStepMs);
  // Reached after the wait, so the old dispatcher has had up to 24 seconds to free its lock before
  // a new start is requested.
  if (host_.setting(general::kHideParceloxServiceWindow) != u"1") {
    host_.shellStart(QStringLiteral("launch.exe"), {QStringLiteral("-d")});
  } else {
    QString dispatcher = host_.program(QStringLiteral("sorbek.exe"));
    // The install path stands in when the program is not found, so service.exe still receives a
    // full path.
    if (dispatcher.isEmpty()) dispatcher = host_.inInstall(QStringLiteral("sorbek.exe"));
    host_.shellStart(QStringLiteral("service.exe"), {dispatcher});
  }
  return true;
}

}  // namespace px::lanter
