#pragma once
// uLog: the log of the system-information viewer and its report writer.
// Each call appends "mm-dd-yyyy | hh:nn:ss.zzz -> <message>" and CR LF to
// "LOG/Tesquin.LOG" below the program's directory (the clock seam's time),
// making "LOG" when it is missing. A line that cannot be written is lost
// quietly; a "LOG" directory that cannot be made raises LogError
// ("Cannot create <program directory>LOG directory.").
#include <QString>
#include <stdexcept>

namespace px::sysinfo {

class LogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `programDirectory` ends with "/" ("" = the running program's directory).
void Log(const QString& message, const QString& programDirectory = {});

}  // namespace px::sysinfo
