/*
 * Reads the product's settings, offers small path and string helpers, and writes the component
 * log. The settings readers keep a missing value, which gives the default, apart from one that
 * cannot be read, which gives an empty string. LoadSettings uses them to go from the install
 * directory in WIN.INI to parcelox.ini and on to the debug level and log path. The logging calls
 * end in Write, which appends one line, under the shared mutex if it can get it. Until a path is
 * set, Write drops its lines.
 */
#include "scanservice/common/helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/error.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "scanservice/common/codes.h"

namespace pxscan {

// ---- settings ----

std::string GetPrivateProfileStringX(const std::string& section, const std::string& key, const std::string& def,
                                     const std::string& ini_path, std::string* unread) {
  std::string mirror = px::ini_mirror_key(ini_path) + "\\" + section;
  if (px::reg_key_exists(px::HKEY_LOCAL_MACHINE, mirror)) {
    auto v = px::reg_get_string(px::HKEY_LOCAL_MACHINE, mirror, key);
    if (v) return *v;
    // An absent value and a failed read both come back empty from reg_get_string; reg_read_failed
    // tells them apart, so a broken store is not taken for a default.
    if (!px::reg_read_failed()) return def;
    if (unread) *unread = px::registry_diagnostic();
    return {};
  }
  // Without its mirror key (or a store to find it in) the file itself is
  // read: the mirror is its copy. A file that cannot be read whole gives
  // no default either.
  std::optional<std::string> v = px::profile_find(ini_path, section, key);
  // Readability is checked only when the key was not found, since the file's state may be the
  // reason. A value that was found is returned without that check.
  if (!v) {
    if (std::optional<std::string> why = px::profile_unreadable(ini_path)) {
      if (unread) *unread = ini_path + ": " + *why;
      px::set_last_error(px::ERROR_SUCCESS);  // no registry fault to tell
      return {};
    }
  }
  px::set_last_error(px::ERROR_SUCCESS);  // the file was read: no registry fault to tell
  return v ? *v : px::profile_get_string(ini_path, section, key, def);
}

bool IsTerminalServer() {
  auto facts = px::platform_facts();
  return facts.nt_family && facts.terminal_server;
}

std::string ReadWinIniDirect(const std::string& section, const std::string& key, const std::string& def) {
  return px::profile_get_string(px::win_ini_path(), section, key, def);
}

std::string ReadWinIniValue(const std::string& section, const std::string& key, const std::string& def) {
  if (IsTerminalServer() && !section.empty()) {
    const std::string top = "Software\\Tarnbridge\\WIN.INI";
    // Once the top key exists the WIN.INI file is out of play: a missing section or value gives
    // the default, even if the file has one. If the lookup of the key itself failed, the answer is
    // empty rather than the file's value.
    if (px::reg_key_exists(px::HKEY_LOCAL_MACHINE, top)) {
      auto v = px::reg_get_string(px::HKEY_LOCAL_MACHINE, top + "\\" + section, key);
      if (v) return *v;
      return px::reg_read_failed() ? std::string() : TrimBlanks(def);
    }
    if (px::reg_read_failed()) return {};
  }
  return ReadWinIniDirect(section, key, def);
}

std::string ReadParceloxInstallDirectory() { return ReadWinIniValue("Parcelox", "InstallDirectory", ""); }

std::string GetWindowsDirectoryX() { return px::windows_dir(); }

bool GetRegValue(const std::string& key, const std::string& value, std::string& out) {
  auto v = px::reg_get_string(px::HKEY_LOCAL_MACHINE, key, value);
  if (!v) return false;
  out = *v;
  return true;
}

bool GetEngineDatabaseFolder(std::string& folder) {
  std::string v;
  if (!GetRegValue("SOFTWARE\\Tarnbridge", "AVPLitePATH", v) && !GetRegValue("SOFTWARE\\Tarnbridge", "Path", v))
    return false;
  folder = StripTrailingSeparator(v);
  return true;
}

bool WriteIniFileValue(const std::string& section, const std::string& key, const std::string& value,
                       const std::string& ini_path) {
  return px::profile_write_string(ini_path, section, key, value);
}

// ---- small helpers ----

std::string AddTrailingSeparator(std::string path) {
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return path;
}

std::string StripTrailingSeparator(std::string path) {
  // Takes off one separator: "/a//" becomes "/a/" and "/" becomes empty.
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::string TrimBlanks(const std::string& s) {
  // Line ends are trimmed at the back but not at the front. A text of blanks gives an empty
  // string, as the second loop stops at b.
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  std::size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(px::resolve_case(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CopyBounded(char* dst, std::size_t size, const char* src) {
  if (!dst || size == 0) return;
  // n + 1 < size keeps room for the zero: size 4 and "abcdef" give "abc". A null src gives an
  // empty string.
  std::size_t n = 0;
  if (src)
    while (n + 1 < size && src[n]) {
      dst[n] = src[n];
      ++n;
    }
  dst[n] = '\0';
}

std::string ProgramDirectory() {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string p(buf, static_cast<std::size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

std::uint32_t TickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cut to 32 bits wraps after about 49.7 days of clock time; an unsigned difference of two
  // ticks stays right across one wrap. 2 s and 500000000 ns give 2500.
  return static_cast<std::uint32_t>(std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u);
}

unsigned ThreadNumber() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

// ---- named objects ----
// Named objects are always created owner+group only by the platform layer;
// that is the "open to every product process" security of this system.

std::unique_ptr<px::NamedMutex> CreateOpenMutex(bool initial_owner, const std::string& name) {
  return px::NamedMutex::create(name, initial_owner);
}

std::unique_ptr<px::NamedEvent> CreateOpenEvent(bool manual_reset, bool initial_state, const std::string& name) {
  return px::NamedEvent::create(name, manual_reset, initial_state);
}

int OpenSharedLogFile(const std::string& path) {
  // The product group's when made, never through a link.
  return px::open_group_file(px::resolve_case(path), O_WRONLY | O_CREAT | O_APPEND);
}

// ---- the component log ----

namespace {
// How long a line waits for "LOGFILE_MUTEX": a holder that lives writes one
// line in far less.
constexpr std::uint32_t kLogMutexWaitMs = 1000;
}  // namespace

// Replaces the first %s without treating the text as a format, so other percent signs in it or in
// arg stay as they are.
std::string SubstituteText(const std::string& text, const std::string& arg) {
  auto pos = text.find("%s");
  if (pos == std::string::npos) return text;
  return text.substr(0, pos) + arg + text.substr(pos + 2);
}

std::string FormatComponentLogLine(unsigned thread, const std::string& tag, const std::string& text) {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm tm;
  ::localtime_r(&tv.tv_sec, &tm);
  char prefix[96];
  // tm_mon counts from 0 and tm_year from 1900, hence the additions; 123456 microseconds print as
  // 123.
  std::snprintf(prefix, sizeof prefix, "[%05d] %02d/%02d/%04d %02d:%02d:%02d:%03d :", static_cast<int>(thread),
                tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  std::string line = prefix;
  if (!tag.empty()) line += "[" + tag + "]";
  line += text;
  line += "\r\n";
  return line;
}

bool ComponentLog::LoadSettings(const char* missing_dir_msg, const char* missing_ini_msg) {
  std::string dir = ReadParceloxInstallDirectory();
  if (dir.empty()) {
    LastError();
    Write(false, SubstituteText(missing_dir_msg, dir));
    return false;
  }
  std::string ini = AddTrailingSeparator(px::to_native_separators(dir)) + "parcelox.ini";
  if (!FileExists(ini)) {
    Write(false, SubstituteText(missing_ini_msg, ini));
    return false;
  }
  // The fields change only after both checks, so a failed load leaves the earlier install
  // directory, ini, level and path in force.
  install_dir_ = dir;
  main_ini_ = px::resolve_case(ini);
  std::string unread;
  // An unreadable or non-numeric Debug becomes 0 through atoi, which switches informational lines
  // off while error lines go on.
  debug_ = std::atoi(GetPrivateProfileStringX("General", "Debug", "0", main_ini_, &unread).c_str());
  std::string unread_report;
  std::string report = GetPrivateProfileStringX("General", "ReportDirectory", "", main_ini_, &unread_report);
  if (unread.empty()) unread = unread_report;
  // Without a report directory the bare file name is used, which opens relative to the current
  // directory.
  if (!report.empty())
    set_path(AddTrailingSeparator(px::to_native_separators(report)) + file_name_);
  else
    set_path(file_name_);
  // Settings that could not be read are said where the log can be written.
  if (!unread.empty()) Error("ERROR!!! The settings of %s cannot be read: %s", main_ini_.c_str(), unread.c_str());
  Info("Log File Path: %s and Debug Value = %d", path().c_str(), debug_.load());
  return true;
}

bool ComponentLog::CreateMutexHolder() {
  auto m = CreateOpenMutex(false, "LOGFILE_MUTEX");
  std::lock_guard<std::mutex> lk(holder_mu_);
  if (!m) return false;
  holder_ = std::shared_ptr<px::NamedMutex>(std::move(m));
  return true;
}

bool ComponentLog::HasMutex() const {
  std::lock_guard<std::mutex> lk(holder_mu_);
  return holder_ != nullptr;
}

bool ComponentLog::DestroyMutex() {
  std::lock_guard<std::mutex> lk(holder_mu_);
  // Drops this reference only: a Write under way holds its own copy, so the mutex object lives
  // until that line has released it.
  holder_.reset();
  return true;
}

void ComponentLog::Error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VWrite(false, fmt, ap);
  va_end(ap);
}

void ComponentLog::Info(const char* fmt, ...) {
  if (debug_ < 5) return;
  va_list ap;
  va_start(ap, fmt);
  VWrite(true, fmt, ap);
  va_end(ap);
}

void ComponentLog::VWrite(bool informational, const char* fmt, va_list ap) {
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  Write(informational, buf);
}

void ComponentLog::LastError() { Write(false, SystemErrorText(px::last_error())); }

void ComponentLog::Write(bool informational, const std::string& text) {
  if (informational && debug_ < 5) return;
  const std::string log_path = path();
  if (log_path.empty() || text.empty()) return;
  std::shared_ptr<px::NamedMutex> holder;
  {
    std::lock_guard<std::mutex> lk(holder_mu_);
    holder = holder_;
  }
  // Saved and put back at the end, so a caller can log between a failed call and reading its error
  // code.
  std::uint32_t saved = px::last_error();
  bool locked = false;
  if (holder) {
    // After one timeout the following lines try without waiting, so ten lines against a stuck
    // holder cost about one second, not ten; a wait that ends otherwise clears the flag. An
    // abandoned mutex counts as owned, as its former owner ended without releasing it, and so must
    // be released below.
    const px::WaitResult r = holder->wait(holder_stuck_ ? 0 : kLogMutexWaitMs);
    locked = r == px::WaitResult::Signaled || r == px::WaitResult::Abandoned;
    holder_stuck_ = r == px::WaitResult::Timeout;
  }
  std::string line = FormatComponentLogLine(ThreadNumber(), tag_, text);
  // Opened anew for each line, so a log file removed in between is made again at the next line.
  int fd = OpenSharedLogFile(log_path);
  if (fd >= 0) {
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    ::close(fd);
  }
  if (locked) holder->release();
  px::set_last_error(saved);
}

}  // namespace pxscan
