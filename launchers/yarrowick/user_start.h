#pragma once
// What the run-service launcher's two registry entries mean on a Linux
// desktop. Both are written and removed together with their values:
//
//  - the run-service entry ("...\runservices" "Parcelox Dispatcher"): the
//    systemd user unit "parcelox-dispatcher.service" in
//    "$XDG_CONFIG_HOME/systemd/user/", a oneshot service that stays active
//    after "<dir>/yarrowick -start" ends, kills only that process when
//    stopped (the dispatcher and the tray monitor it started live on), and
//    is enabled by its link in "default.target.wants/";
//  - the Run entry ("...\run" "Parcelox Dispatcher"): the XDG autostart
//    file "parcelox-dispatcher.desktop" in "$XDG_CONFIG_HOME/autostart/",
//    starting "<dir>/launch" when the user logs on.
//
// Nothing here calls systemctl: the user manager reads the unit at its next
// start (the next logon, or a daemon-reload).
#include <string>
#include <string_view>

namespace px::launchers {

// $XDG_CONFIG_HOME when it is an absolute path, else "<home>/.config"
// ($HOME, else the password database). No trailing "/".
std::string UserConfigDir();

std::string DispatcherUnitPath();       // <config>/systemd/user/parcelox-dispatcher.service
std::string DispatcherUnitLinkPath();   // <config>/systemd/user/default.target.wants/parcelox-dispatcher.service
std::string DispatcherAutostartPath();  // <config>/autostart/parcelox-dispatcher.desktop

// One word of a unit's command line: in double quotes, "\" and '"' escaped,
// "%" and "$" doubled, control characters as C escapes.
std::string SystemdWord(std::string_view word);
// One argument of a desktop entry's Exec value: in double quotes with '"',
// "`", "$" and "\" escaped, then written as a desktop entry string ("\"
// doubled, line breaks and tabs escaped) with "%" doubled.
std::string DesktopExecWord(std::string_view word);

// The files' texts; `programDir` ends with "/".
std::string DispatcherUnitText(const std::string& programDir);
std::string DispatcherAutostartText(const std::string& programDir);

// Writes the unit and its link / removes both / writes the autostart file.
// Files appear whole (written beside themselves and renamed). False when a
// file could not be written or removed.
bool WriteDispatcherUnit(const std::string& programDir);
bool RemoveDispatcherUnit();
bool WriteDispatcherAutostart(const std::string& programDir);

}  // namespace px::launchers
