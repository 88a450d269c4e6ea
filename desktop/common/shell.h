#pragma once
// The shell's "open" (ShellExecute): a web address goes to the desktop's
// browser, a program is started, any other file is opened with the
// desktop's default program. PARCELOX_SHELL_LOG=<file> records every open
// there instead of doing it: one line of program, verb, file, parameters,
// directory (seam_log.h).
#include <QString>

namespace px {

// Result as ShellExecute's: above 32 = done; 2 = no such file; 31 = nothing
// to open it with.
inline constexpr int kShellDone = 42;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellNoAssociation = 31;

int ShellExecute(const QString& verb, const QString& file, const QString& parameters = {},
                 const QString& directory = {});

}  // namespace px
