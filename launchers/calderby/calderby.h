#pragma once
// Calderby: checks the SMTP configuration in its own directory and, when it
// is complete, starts the SMTP server "smtp" from there. It refuses when
// "SMTP.INI" is missing, [config] outdir or indir names no directory (a
// relative name is taken relative to its own directory, as the engine takes
// it), [config] ThisDomain is empty, "MXCACHE.INI" is missing, or the
// primary domain or a local domain of [LocalDomains] (other than those
// holding "*") has no route in MXCACHE.INI [Domains]; it says why in a box
// and in "CALDERBY.LOG" in the Windows directory ("<time> => <text>").
// Without "PARCELOX.INI" beside it the checks run and nothing is started.
// The server starts hidden when PARCELOX.INI [General] InstallAs95Service
// begins with "1" or the whole argument text is "/X" (any case). One copy
// runs at a time (the mutex "calderby_mutex"). The exit code is always 0.
#include <functional>
#include <string>

namespace px::launchers {

// The caption of every box but the one for a missing server program.
inline constexpr const char* kBoxCaption = "Parcelox SMTP";
inline constexpr const char* kNotFoundCaption = "CALDERBY Parcelox Process";

struct CalderbyRun {
  // The whole argument text (the arguments joined by one blank).
  std::string arguments;
  // The directory of the program, ending with "/".
  std::string programDir;
  // Shows a box: caption, text, and whether it carries the warning icon.
  std::function<void(const std::string& caption, const std::string& text, bool warning)> showBox;
};

// One run; the exit code (0).
int RunCalderby(const CalderbyRun& run);

}  // namespace px::launchers
