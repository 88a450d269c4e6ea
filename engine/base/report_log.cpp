#include "engine/base/report_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "engine/base/engine.h"
#include "engine/base/settings.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/named.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sysroot.h"
#include "platform/text.h"
#include "utility/general.h"
#include "utility/setting_keys.h"

namespace px::engine {

namespace {

std::string Catalogue() { return Engine().install_dir + "PARCELOX.LAN"; }

std::string LookUp(const char* id, const std::string& builtin, std::size_t max) {
  std::string out;
  GetPrivateProfileStringReg("PARCELOX", id ? id : "XXX", builtin.c_str(), out, max + 1, Catalogue());
  return out;
}

std::string DropTrailingLineFeed(const char* text) {
  std::string s = text ? text : "";
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsConversion(char c) { return std::strchr("sdiuxXc", c) != nullptr; }

// Lines held back by a ReportLogBatch: the log they go to and the text.
struct PendingLines {
  int depth = 0;
  std::string path;
  std::string text;
  unsigned long appends = 0;  // how often held lines were appended
};
PendingLines& Pending() {
  static PendingLines pending;
  return pending;
}

std::string ToCrLf(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\n' && (i == 0 || line[i - 1] != '\r')) out += '\r';
    out += line[i];
  }
  return out;
}

}  // namespace

std::string FormatCatalogueText(const std::string& text, const std::vector<std::string>& args) {
  if (args.empty()) return text;
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[flags][width][.precision][h|l]conversion
    std::size_t j = i + 1;
    bool left = false;
    while (j < text.size() && IsFlag(text[j])) left |= text[j++] == '-';
    std::size_t width = 0, precision = std::string::npos;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width < 100000)
      width = width * 10 + static_cast<std::size_t>(text[j++] - '0');
    if (j < text.size() && text[j] == '.') {
      precision = 0;
      ++j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && precision < 100000)
        precision = precision * 10 + static_cast<std::size_t>(text[j++] - '0');
    }
    while (j < text.size() && (text[j] == 'l' || text[j] == 'h')) ++j;
    if (j >= text.size() || !IsConversion(text[j]) || next >= args.size()) {
      out += '%';  // not a conversion we fill: keep it as it stands
      continue;
    }
    std::string value = args[next++];
    if (text[j] == 's' && precision != std::string::npos && value.size() > precision) value.resize(precision);
    if (value.size() < width) {
      std::string pad(width - value.size(), ' ');
      value = left ? value + pad : pad + value;
    }
    out += value;
    i = j;
  }
  return out;
}

void ExpandCatalogueEscapes(std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 't') {
      text[i] = ' ';
      text[i + 1] = '\t';
      ++i;
    } else if (text[i + 1] == 'n') {
      text[i] = ' ';
      text[i + 1] = '\n';
      ++i;
    }
  }
}

std::string MakeReportLine(const char* id, const char* text, const char* arg1, const char* arg2) {
  std::string message = LookUp(id, DropTrailingLineFeed(text), kCatalogueTextMax);
  ExpandCatalogueEscapes(message);
  // The arguments carry text from mail (subjects, names, addresses): none of
  // it may start a line of its own.
  std::vector<std::string> args;
  if (arg1 || arg2) args.push_back(arg1 ? OneLineText(arg1) : "(null)");
  if (arg2) args.push_back(OneLineText(arg2));
  message = FormatCatalogueText(message, args);
  if (message.size() > kReportLineMax) message.resize(kReportLineMax);
  std::string line = "[" + Engine().mode_text + "] => " + message;
  if (line.size() > kReportLineMax) line.resize(kReportLineMax);
  return line + "\n";
}

void ReportMessage(const char* id, const char* text, const char* arg1, const char* arg2) {
  if (text == nullptr) return;
  const std::string line = MakeReportLine(id, text, arg1, arg2);
  if (!Engine().console_quiet) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  const std::string& log = Engine().report_log;
  if (log.empty()) return;
  auto& pending = Pending();
  if (pending.depth > 0) {
    if (!pending.text.empty() && pending.path != log) ReportLogBatch::flush();
    pending.path = log;
    pending.text += line;
    return;
  }
  AppendReportLog(log, line);
}

void ReportUnwrittenKey(const px::SettingKey& key, const std::string& ini_path) {
  const std::string& path = ini_path.empty() ? Engine().main_ini : ini_path;
  const std::string reason = px::WriteFailureText(path);
  const std::string what = "[" + std::string(key.section) + "] " + key.name + " into " + path;
  ReportMessage("xxx", "Unable to write %s! Reason: %s.", what.c_str(), reason.c_str());
}

ReportLogBatch::ReportLogBatch() { ++Pending().depth; }

ReportLogBatch::~ReportLogBatch() {
  if (--Pending().depth == 0) flush();
}

void ReportLogBatch::flush() {
  auto& pending = Pending();
  if (pending.text.empty()) return;
  std::string text;
  text.swap(pending.text);
  ++pending.appends;
  AppendReportLog(pending.path, text);
}

ReportLogHold::ReportLogHold() : from_(Pending().text.size()), appends_(Pending().appends) { ++Pending().depth; }

ReportLogHold::~ReportLogHold() {
  auto& pending = Pending();
  // Lines appended meanwhile are in the log; what is held now came since.
  if (!kept_) pending.text.resize(pending.appends == appends_ ? std::min(from_, pending.text.size()) : 0);
  if (--pending.depth == 0) ReportLogBatch::flush();
}

std::string GetLangMessage(const char* id, const char* builtin, std::size_t size) {
  std::string text = LookUp(id, DropTrailingLineFeed(builtin), size ? size - 1 : 0);
  ExpandCatalogueEscapes(text);
  return text;
}

std::string GetLanguageText(const char* id, const char* builtin) {
  return LookUp(id, builtin ? builtin : "", kCatalogueTextMax);
}

// The run's handle of "ReportLogBusy": opened at the first append and kept,
// so that each append only takes and gives back the mutex. Another engine
// or Yarrowick holding it makes the append wait; an owner that died hands
// it on.
px::NamedMutex* ReportLogMutex() {
  static std::unique_ptr<px::NamedMutex> mutex;
  static std::string root;  // the namespace the handle belongs to
  if (mutex && root != px::sysroot()) mutex.reset();
  if (!mutex) {
    mutex = px::NamedMutex::create("ReportLogBusy", false);
    root = px::sysroot();
  }
  return mutex.get();
}

namespace {

// A report log that cannot be written (a link or a folder put in its place,
// a file nobody of the group may write, a full disk) is said on standard
// error (the dispatcher's journal), once for each new reason, and a line it
// loses goes there too when the console is quiet: a message is never
// handed on with its lines lost unseen. `error` is 0 once the log is
// written again, so that a later failure is said anew.
void SayWhetherLogWritten(const std::string& path, int error, const std::string& line) {
  static std::string said;
  if (error == 0) {
    said.clear();
    return;
  }
  const std::string why = error == ELOOP    ? "it is a symbolic link, which is not followed"
                          : error == EISDIR ? "it is a directory, not a file"
                                            : std::strerror(error);
  std::string reason = path + ": " + why;
  if (reason != said) {
    std::fprintf(stderr, "parcelox: the report log %s cannot be written: %s\n", path.c_str(), why.c_str());
    said = std::move(reason);
  }
  if (Engine().console_quiet) std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void AppendReportLog(const std::string& path, const std::string& line, bool break_before) {
  ReportLogAppender(path, break_before, false).Append(line);
}

ReportLogAppender::ReportLogAppender(std::string path, bool break_before, bool keep_open)
    : path_(std::move(path)), break_before_(break_before), keep_open_(keep_open) {}

ReportLogAppender::~ReportLogAppender() { Close(); }

void ReportLogAppender::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  end_ = -1;
}

// The log opened (never through a link put in the log folder; a log made is
// the group's): 0, or the error. The last byte is read only where a line
// break may be wanted.
int ReportLogAppender::Open() {
  const int access = break_before_ ? O_RDWR : O_WRONLY;
  opened_ = path_;
  struct stat st;
  fd_ = px::open_group_file(opened_, access | O_APPEND, nullptr, &st);
  if (fd_ < 0 && errno == ENOENT) {
    opened_ = px::resolve_case(path_);
    fd_ = px::open_group_file(opened_, access | O_APPEND | O_CREAT, nullptr, &st);
  }
  if (fd_ < 0) return errno;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  opened_size_ = st.st_size;
  end_ = -1;
  return 0;
}

void ReportLogAppender::Append(const std::string& line) {
  px::NamedMutex* guard = nullptr;
  if (Engine().report_mutex) {
    guard = ReportLogMutex();  // cannot be had: go on without it
    if (guard && guard->wait(px::kInfinite) == px::WaitResult::Failed) guard = nullptr;
  }
  std::string data = ToCrLf(line);
  // The log kept open is written while its path still names it (not
  // renamed, deleted or replaced meanwhile); its size comes with that look.
  struct stat st;
  long long size = -1;
  if (fd_ >= 0) {
    if (::lstat(opened_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_)
      size = st.st_size;
    else
      Close();
  }
  int error = 0;
  if (fd_ < 0) {
    error = Open();
    if (fd_ >= 0) size = opened_size_;  // as the open showed it
  }
  if (fd_ >= 0 && break_before_) {
    // Where this instance's last line ended it, the log ends in a line end.
    char last = '\n';
    if (size > 0 && size != end_ && ::pread(fd_, &last, 1, size - 1) == 1 && last != '\n') data = "\r\n" + data;
  }
  if (fd_ >= 0) {
    // One write keeps the line whole against other appenders.
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0)
      error = errno;
    else if (static_cast<std::size_t>(n) != data.size())
      error = ENOSPC;
    // Where the line ends the log in a line end, the next line of this
    // instance need not look at the log's last byte again.
    end_ = error == 0 && size >= 0 && !data.empty() && data.back() == '\n' ? size + n : -1;
    if (error != 0 || !keep_open_) {
      if (::close(fd_) != 0 && error == 0) error = errno;
      fd_ = -1;
      end_ = -1;
    }
  }
  if (guard) guard->release();
  SayWhetherLogWritten(path_, error, line);
}

void ReportLastError(bool to_box) {
  const std::uint32_t code = px::last_error();
  std::string text;
  GetLastErrorTextx(text, 256, code);
  if (text.empty()) text = FormatCatalogueText("Error %s", {std::to_string(code)});
  if (!to_box)
    ReportMessage("XXX", text.c_str());
  else
    ShowAlert(text, "Error", 0x40);
}

void RotateLog(const std::string& path, long limit_kb) {
  std::int64_t size = px::get_file_size(path);
  if (size < 0 || size <= static_cast<std::int64_t>(limit_kb) * 1024) return;
  const std::string old = path + ".OLD";
  px::delete_file(old);
  px::move_file(path, old);
}

namespace {

// Local midnight of today.
std::time_t StartOfToday() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Whether `path` was last written today (false when it cannot be looked at).
bool WrittenToday(const std::string& path, std::time_t today) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_mtime >= today;
}

}  // namespace

void RotateReportLog(const std::string& path, long limit_kb) {
  const std::int64_t size = px::get_file_size(path);
  if (size < 0 || size <= static_cast<std::int64_t>(limit_kb) * 1024) return;
  const std::string old = path + ".OLD";
  const std::time_t today = StartOfToday();
  // The numbered parts: an earlier day's go, the day's stay.
  const std::string prefix = px::base_name(old) + ".";
  long last = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(px::dir_name(path), ec)) {
    const std::string name = entry.path().filename().string();
    if (!px::istarts_with(name, prefix) || name.size() == prefix.size() ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos || name.size() > prefix.size() + 9)
      continue;
    const std::string part = entry.path().string();
    if (!WrittenToday(part, today)) {
      px::delete_file(part);
      continue;
    }
    last = std::max(last, std::stol(name.substr(prefix.size())));
  }
  if (WrittenToday(old, today)) {
    px::move_file(old, old + "." + std::to_string(last + 1));
  } else {
    px::delete_file(old);
  }
  px::move_file(path, old);
}

void TrimLogs() {
  const std::int64_t limit = KeyNumber(keys::general::kMaxReportSize);
  if (limit <= 0) return;
  const std::string& report = Engine().report_log;
  if (report.empty() || !px::file_exists(report)) return;
  RotateReportLog(report, limit);
  std::string log_dir = KeyText(keys::config::kLogFilePath);
  std::string smtp_log = KeyText(keys::smtp_config::kLogFile);
  RotateLog(log_dir + "/DOWNLOAD.LOG", limit);
  // The SMTP server's log may live anywhere (the console points it at the
  // report directory); a relative name is below the install directory.
  MakeInstallRelative(smtp_log);
  if (!smtp_log.empty()) RotateLog(smtp_log, limit);
  RotateLog(log_dir + "/AUTOFTP.LOG", limit);
  RotateLog(log_dir + "/SMTP.LOG", limit);
}

long RunShownProgram(const std::vector<std::string>& argv, bool wait) {
  px::Process p = px::Process::start(argv);
  if (!p) return -1;
  if (!wait) {
    p.detach();
    return px::STILL_ACTIVE;
  }
  p.wait(px::kInfinite);
  std::uint32_t code = 0;
  p.exit_code(&code);
  return static_cast<long>(code);
}

void ShowAlert(const std::string& text, const std::string& title, unsigned style) {
  const std::string program = px::find_program(Engine().install_dir, "MSG.EXE");
  if (program.empty()) {
    // No desktop here: the message box becomes a line on standard error.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return;
  }
  std::string picture_dir = KeyText(keys::win_ini::kIvrelInstallDirectory);
  if (picture_dir.empty() || picture_dir.back() != '/') picture_dir += '/';
  const std::string picture = picture_dir + "ABOUT.BMP";

  std::vector<std::string> argv = {program, "\n" + text, std::to_string(style)};
  if (px::file_exists(picture)) {
    const std::string tip = KeyText(keys::win_ini::kTrayTip);
    argv.push_back(title);
    argv.push_back(tip);
    argv.push_back(picture);
  }
  const std::string lock = Engine().install_dir + "MSG.LCK";
  if (px::path_exists(lock) && !px::delete_file(lock)) return;  // an alert is on screen
  RunShownProgram(argv, false);
}

void ShowAlertById(const char* id, const char* builtin_text, const char* builtin_title, unsigned style, const char* a1,
                   const char* a2, const char* a3) {
  std::string title = GetLangMessage("M106", builtin_title, 100);
  std::string text = LookUp(id, builtin_text ? builtin_text : "", kCatalogueTextMax);
  ExpandCatalogueEscapes(text);
  text += "\n";
  std::vector<std::string> args;
  for (const char* a : {a1, a2, a3})
    if (a) args.push_back(a);
  ShowAlert(FormatCatalogueText(text, args), title, style);
}

}  // namespace px::engine
