#pragma once
// Yarrowick: makes the mail dispatcher start with the session as a 95/98
// run-service and starts it in that mode.
//
//   yarrowick -install   registers "<dir>/yarrowick -start" as the run
//                        service (and its user unit), stops a running
//                        dispatcher and starts "-start"
//   yarrowick -remove    replaces that entry by a Run entry for "launch"
//                        (and its autostart file) and starts "launch"
//   yarrowick -start     starts "launch -d", or the tray monitor and the
//                        dispatcher, by [General] HideParceloxServiceWindow
//
// It refuses to work on the NT family ("REPORT.LOG": "Yarrowick is only for
// 95/98 platforms.", exit code 1). Its lines go into the engine's
// "REPORT.LOG" as "<time of start> => <text>".
#include <functional>
#include <string>

namespace px::launchers {

// The help box: caption and the three lines of its text.
inline constexpr const char* kHelpCaption = "Yarrowick Message";
inline constexpr const char* kHelpText =
    "Yarrowick -install to install Parcelox as Win 95/98 service\n"
    "Yarrowick -remove to remove Parcelox Win 95/98 service\n"
    "Yarrowick -start to start Parcelox Win 95/98 service\n";

struct YarrowickRun {
  // The whole argument text (the arguments joined by one blank).
  std::string arguments;
  // The directory of the program, ending with "/".
  std::string programDir;
  // Shows the help box (caption, text).
  std::function<void(const std::string&, const std::string&)> showHelp;
};

// One run; the exit code.
int RunYarrowick(const YarrowickRun& run);

}  // namespace px::launchers
