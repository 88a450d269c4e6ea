#pragma once
// The helper module shared by the scanning-service components: settings (the
// main ini through its registry mirror, WIN.INI through the Terminal Server
// store), the component log "tbnXface.log" guarded by "LOGFILE_MUTEX", and
// named objects every product process may open.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/named.h"

namespace pxscan {

// ---- settings ----

// A main-ini value: the registry mirror of `ini_path` first (a mirror key
// without the value gives `def`), the file itself when the mirror key is
// missing or cannot be looked up. A mirror value that cannot be read where
// its key opened, or a file that cannot be read whole, gives no default and
// no value: "", and `unread` (when given) receives why.
std::string GetPrivateProfileStringX(const std::string& section, const std::string& key, const std::string& def,
                                     const std::string& ini_path, std::string* unread = nullptr);

// WIN.INI through the Terminal Server store; "" with reg_read_failed()
// when the store's mirror cannot be read.
std::string ReadWinIniValue(const std::string& section, const std::string& key, const std::string& def);

// WIN.INI read directly (no Terminal Server store).
std::string ReadWinIniDirect(const std::string& section, const std::string& key, const std::string& def);

// [Parcelox] InstallDirectory through ReadWinIniValue.
std::string ReadParceloxInstallDirectory();

bool IsTerminalServer();

// The Windows directory of this system.
std::string GetWindowsDirectoryX();

// HKLM SOFTWARE\Tarnbridge AVPLitePATH, else Path, without a trailing
// separator; false when neither exists.
bool GetEngineDatabaseFolder(std::string& folder);

// A registry string value of HKLM; false when missing, and when the store
// cannot be read (reg_read_failed() tells the two apart).
bool GetRegValue(const std::string& key, const std::string& value, std::string& out);

// Writes a main-ini value into the file itself (plain profile write, flushed).
// False (last error set) when the write failed.
[[nodiscard]] bool WriteIniFileValue(const std::string& section, const std::string& key, const std::string& value,
                                     const std::string& ini_path);

// ---- small helpers ----
std::string AddTrailingSeparator(std::string path);
std::string StripTrailingSeparator(std::string path);
std::string TrimBlanks(const std::string& s);
bool FileExists(const std::string& path);
// Copies at most size-1 bytes and always terminates (size > 0).
void CopyBounded(char* dst, std::size_t size, const char* src);
// The directory of the running program, with a trailing "/".
std::string ProgramDirectory();
// Milliseconds of a monotonic clock, wrapping like GetTickCount.
std::uint32_t TickCount();
// Number of the calling thread (as the log prints it).
unsigned ThreadNumber();

// ---- named objects ----
// Creates (or opens) a mutex every product process may open.
std::unique_ptr<px::NamedMutex> CreateOpenMutex(bool initial_owner, const std::string& name);
std::unique_ptr<px::NamedEvent> CreateOpenEvent(bool manual_reset, bool initial_state, const std::string& name);

// Creates a file (or opens it for appending) readable and writable by owner
// and the product's group only. Returns the descriptor or -1.
int OpenSharedLogFile(const std::string& path);

// ---- the component log ----

// `text` with its first "%s" replaced by `arg` (texts that are not formats).
std::string SubstituteText(const std::string& text, const std::string& arg);

// One log line: "[%05d] %02d/%02d/%04d %02d:%02d:%02d:%03d :" + "[tag]" + text + CR LF.
std::string FormatComponentLogLine(unsigned thread, const std::string& tag, const std::string& text);

// The log settings of one component and its holder of "LOGFILE_MUTEX".
// Thread-safe once the settings are loaded.
class ComponentLog {
 public:
  explicit ComponentLog(std::string tag, std::string file_name = "tbnXface.log")
      : tag_(std::move(tag)), file_name_(std::move(file_name)) {}

  // The settings rule: install directory, main ini "parcelox.ini" there,
  // [General] Debug and ReportDirectory. False when the install directory is
  // empty or the main ini is missing (`missing_dir_msg` / `missing_ini_msg`
  // are logged with the path in place of %s).
  bool LoadSettings(const char* missing_dir_msg, const char* missing_ini_msg);

  const std::string& install_dir() const { return install_dir_; }
  const std::string& main_ini() const { return main_ini_; }
  // The log file and the level may change (LoadSettings again when the
  // service restarts) while a scan thread of the earlier start still writes.
  std::string path() const {
    std::lock_guard<std::mutex> lk(settings_mu_);
    return path_;
  }
  int debug() const { return debug_; }
  void set_path(std::string path) {
    std::lock_guard<std::mutex> lk(settings_mu_);
    path_ = std::move(path);
  }
  void set_debug(int level) { debug_ = level; }

  // The holder of "LOGFILE_MUTEX". A line waits for the mutex a bounded
  // time: the other process may be stopped while it holds it, and a log line
  // never holds up a scan. A line that does not get it is written all the
  // same (one appending write: it still lands whole).
  bool CreateMutexHolder();
  bool HasMutex() const;
  bool DestroyMutex();

  // Error lines are always written, informational ones at Debug 5 or more.
  void Error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Write(bool informational, const std::string& text);
  // Logs the text of the calling thread's last error as an error line.
  void LastError();

 private:
  void VWrite(bool informational, const char* fmt, va_list ap);
  std::string tag_;
  std::string file_name_;
  std::string install_dir_;
  std::string main_ini_;
  mutable std::mutex settings_mu_;
  std::string path_;  // under settings_mu_
  std::atomic<int> debug_{0};
  mutable std::mutex holder_mu_;
  std::shared_ptr<px::NamedMutex> holder_;
  // The last wait for "LOGFILE_MUTEX" ran out: its holder, a process of its
  // own, is stuck or stopped. Lines do not wait for it again until it is
  // free.
  std::atomic<bool> holder_stuck_{false};
};

}  // namespace pxscan
