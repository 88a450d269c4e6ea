#pragma once
// The dispatcher as a systemd service: the unit "parcelox-dispatcher.service"
// that the installer writes for the system's service manager or for the
// user's. Where this installation's unit is loaded, the tray switches the
// product on and off by starting and stopping it, so the dispatcher runs as
// its unit says and never a second time as the tray's user.
//
// systemctl is "/usr/bin/systemctl"; PARCELOX_SYSTEMCTL names another
// program in its place (tests give a script that answers as systemctl
// does). Each call waits for systemctl at most kSystemctlWaitMs.
#include <QString>
#include <optional>

namespace px::lanter {

inline constexpr const char* kDispatcherUnit = "parcelox-dispatcher.service";
inline constexpr int kSystemctlWaitMs = 60000;

struct DispatcherUnit {
  bool user = false;  // the user's service manager ("systemctl --user"), else the system's
};

// The manager that has this installation's unit loaded: the system's, else
// the user's. The unit counts only when its program is the dispatcher
// "sorbek" of `installDir` (ends with "/"); a unit of another installation,
// or the one that starts the session's programs through "yarrowick -start",
// does not. Nullopt when neither manager has it, or there is no systemctl
// or service manager to ask.
std::optional<DispatcherUnit> FindDispatcherUnit(const QString& installDir);

// "systemctl [--user] --no-block --no-ask-password <verb> <unit>" ("start",
// "stop"): the job is queued, not waited for. Empty when systemctl took it,
// else what it said (or why it could not be run).
QString DriveDispatcherUnit(const DispatcherUnit& unit, const QString& verb);

}  // namespace px::lanter
