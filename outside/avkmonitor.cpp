// avkmonitor: the on-access virus monitor the engine's monitor and
// background ways of scanning hand attachment files to.
//
//   avkmonitor [--rename] [--log FILE] [--db FOLDER] [--quarantine FOLDER] [--notify-only] [--chase-ms N]
//              [--trace] FOLDER...
//
// Watches every FOLDER and the folders below it (also those made later) and
// checks files with the anti-virus engine kavssdi.so of its own directory:
//
//  - on access: every open of a file in a watched folder by another process
//    waits until the file is scanned; an infected file is taken away and the
//    open fails once the file's log line (below) is written, so the opener
//    finds the virus name there at once (fanotify permission events; needs
//    CAP_SYS_ADMIN, otherwise, or with --notify-only, this part is off and
//    says so on standard error);
//  - on write: what is there at start and every file written or moved into
//    a watched folder is scanned as soon as it arrives (inotify). Without
//    the on-access part a file that is gone when its event is taken is
//    looked for again at the same place for a short while (--chase-ms,
//    default 50): the engine moves a file in and out again and again until
//    it sees a verdict. A file so found is scanned and acted on through its
//    handle, wherever its name has gone in the meantime.
//
// A file found clean is not scanned again while its size and time stay.
//
// An infected file is deleted (on write its content is cut to nothing first,
// so it is emptied wherever it was moved meanwhile), or with --rename kept
// under its name with ".vir" appended (files so named are never scanned; a
// file whose name has gone elsewhere before it could be renamed is deleted).
// Each action adds one line to the monitor's log:
//
//   dd.mm.yyyy hh:mm:ss  Virus found  File: "<path>"  Virus: "<name>"  File disinfected: no  Action: file deleted
//
// ("Action: file renamed to "<path>.vir"" with --rename).
//
// A file the engine could not look into whole (a suspect finding, result 3)
// may be clean: before it is deleted a copy is kept in the quarantine folder
// (--quarantine FOLDER, otherwise [General] QuarantineDirectory of the main
// ini "PARCELOX.INI" beside this program, the Windows directory when that is
// empty; outside/avengine/suspect_copy.h), and the action reads "file
// deleted, a copy kept in the quarantine as "<copy>"". When no copy can be
// kept the file is renamed as with --rename (said on standard error) and
// deleted only when that fails too. Files in the quarantine folder are never
// acted on. Quotes and control
// characters of a path or a name are written as "?", so a line is always one
// line and its quoted texts are the path and the name.
//
// The log is configured under HKLM "Software\G Data\AVKWaechter", where the
// engine reads it too: DWORD "Log" (1 = write the log), string "LogFileName",
// DWORD "LogSize" (1 = limit the log to DWORD "LogSizeKB" kilobytes: a full
// log stays at the limit, the oldest bytes go first, so the engine finds
// the newest lines in its last 2 KB). At start --log FILE sets "LogFileName"
// and "Log" 1; a missing "Log" reads 1 and a missing "LogFileName" becomes
// "AVKWAECHTER.LOG" beside this program; both are written back, so the
// engine finds them.
//
// --db FOLDER names the engine's database folder (otherwise the engine's own
// default: PARCELOX_AVENGINE_DBDIR). The engine does not start without a usable
// database there (the folder missing or empty, holding only other files or
// a signature file that does not load), and the monitor then does not
// serve. Once every folder is watched and the files there were scanned it
// holds the named event "AVKWaechterServing" (abi/outside_scanners.h), the
// sign of life the engine looks for, and prints "ready on-access" (or
// "ready on-write" without the on-access part) on standard output; it ends
// on SIGTERM, SIGINT or SIGHUP with exit code 0. Exit code 1: the engine
// could not be loaded or started (why on standard error), the registry
// could not be read (the log settings are then unknown: said on standard
// error, nothing written there), a folder could not be watched or the sign
// of life not be made; 2: bad arguments.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "abi/kavssdi.h"
#include "abi/outside_scanners.h"
#include "outside/avengine/loaded_engine.h"
#include "outside/avengine/suspect_copy.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/named.h"
#include "platform/path_case.h"
#include "platform/registry.h"
#include "platform/replace_file.h"

namespace {

const char* kMonitorKey = "Software\\G Data\\AVKWaechter";
const char* kRenamedSuffix = ".vir";
constexpr std::size_t kKnownMax = 64;
constexpr std::size_t kCleanMax = 256;

bool g_trace = false;  // --trace: every folder watched, every file looked at and its verdict on standard error

void Complain(const std::string& text) { std::fprintf(stderr, "avkmonitor: %s\n", text.c_str()); }
void Trace(const std::string& text) {
  if (g_trace) Complain(text);
}

std::string ProgramDirectory() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos || cut == 0 ? "/" : path.substr(0, cut);
}

std::string HandlePath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool EndsWithIgnoringCase(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && px::iequals(std::string_view(s).substr(s.size() - n), tail);
}

// A path or a virus name as it may stand between the log's double quotes.
std::string LogSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

// ---------------------------------------------------------------------------
// The log

struct LogSettings {
  bool enabled = false;
  std::string path;
  std::int64_t limit = 0;  // bytes; 0 = none
  // Why the registry could not be read ("" when it could): the settings
  // are then unknown, not their defaults.
  std::string unreadable;
};

// Completes the registry values and reads them. A store that cannot be read
// is said on the settings and nothing is written over it.
LogSettings SetUpLog(const std::string& log_option) {
  using px::HKEY_LOCAL_MACHINE;
  LogSettings s;
  // Whether the "missing" answer a read just gave means the store could
  // not be read; the first reason stays.
  const auto failed = [&s] {
    if (!px::reg_read_failed()) return false;
    if (s.unreadable.empty()) {
      const std::string diag = px::registry_diagnostic();
      s.unreadable = diag.empty() ? "error " + std::to_string(px::last_error()) : diag;
    }
    return true;
  };
  if (!log_option.empty()) {
    px::reg_set_string(HKEY_LOCAL_MACHINE, kMonitorKey, "LogFileName", log_option);
    px::reg_set_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "Log", 1);
  }
  if (!px::reg_get_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "Log")) {
    if (failed()) return s;
    px::reg_set_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "Log", 1);
  }
  const std::optional<std::string> name = px::reg_get_string(HKEY_LOCAL_MACHINE, kMonitorKey, "LogFileName");
  if (!name && failed()) return s;
  if (name.value_or("").empty())
    px::reg_set_string(HKEY_LOCAL_MACHINE, kMonitorKey, "LogFileName", ProgramDirectory() + "/AVKWAECHTER.LOG");

  const std::optional<px::DWORD> log = px::reg_get_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "Log");
  if (!log && failed()) return s;
  const std::optional<std::string> path = px::reg_get_string(HKEY_LOCAL_MACHINE, kMonitorKey, "LogFileName");
  if (!path && failed()) return s;
  const std::optional<px::DWORD> limited = px::reg_get_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "LogSize");
  if (!limited && failed()) return s;
  const std::optional<px::DWORD> kb = px::reg_get_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "LogSizeKB");
  if (!kb && failed()) return s;
  s.enabled = log.value_or(0) == 1;
  s.path = px::to_native_separators(path.value_or(""));
  if (limited.value_or(0) == 1) s.limit = static_cast<std::int64_t>(kb.value_or(0)) * 1024;
  return s;
}

// A FIFO or a device in the log's place is no log: never waited on or read
// without end.
bool ReadAll(const std::string& path, std::string& out) { return px::read_regular_file(path, &out); }

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Keeps a log over its limit to its newest `limit` bytes. A full log stays
// at its limit (its first line may be cut): a reader that starts 2 KB before
// the limit finds the newest lines there.
void TrimLog(const LogSettings& log) {
  std::string text;
  if (log.limit <= 0 || !ReadAll(log.path, text) || static_cast<std::int64_t>(text.size()) <= log.limit) return;
  const std::size_t start = text.size() - static_cast<std::size_t>(log.limit);
  if (!px::replace_file(log.path, std::string_view(text).substr(start)))
    Complain("cannot trim the log " + log.path + ": " + std::strerror(errno));
}

void AppendLogLine(const LogSettings& log, const std::string& path, const std::string& virus,
                   const std::string& action) {
  if (!log.enabled || log.path.empty()) return;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &tm);
  const std::string line = std::string(stamp) + "  Virus found  File: \"" + LogSafe(path) + "\"  Virus: \"" +
                           LogSafe(virus) + "\"  File disinfected: no  Action: " + action + "\r\n";
  int fd = px::open_group_file(log.path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) {
    Complain("cannot write the log " + log.path + ": " + std::strerror(errno));
    return;
  }
  WriteAll(fd, line);
  ::close(fd);
  TrimLog(log);
}

// ---------------------------------------------------------------------------
// Verdicts and actions, shared by the on-access and the on-write watcher

struct Known {  // content already found infected
  std::int64_t size;
  std::int64_t mtime_sec, mtime_nsec;
  std::uint64_t hash;
  std::string virus;
  bool suspect;  // the engine could not look into it whole (result 3)
};

struct LogLine {
  std::string path, virus, action;
};

struct Clean {  // a file found clean
  dev_t dev;
  ino_t ino;
  std::int64_t size;
  std::int64_t mtime_sec, mtime_nsec;
};

class Verdicts {
 public:
  Verdicts(const pxav::LoadedEngine& engine, LogSettings log, bool rename, std::string quarantine)
      : engine_(engine),
        log_(std::move(log)),
        rename_(rename),
        quarantine_(std::move(quarantine)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Verdicts() {
    for (const auto& r : refusals_) ::close(r.event);  // let through when the group closes
    if (wake_ >= 0) ::close(wake_);
  }

  // Readable when log lines or refusals wait for FlushLog.
  int wake_fd() const { return wake_; }

  // Refuses the open waiting as `event` (of the fanotify group `group`) once
  // the log lines queued so far are written: whoever finds the open refused
  // reads the virus name from the log straight away. The main thread gives
  // the answer; the caller does not wait for it.
  void RefuseAfterLog(int group, int event) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      refusals_.push_back({group, event});
    }
    Wake();
  }

  // Writes the waiting log lines, then answers the refusals queued with
  // them. Only the main thread writes the log: an open by the on-access
  // thread itself, of a log in a watched folder, would wait for that very
  // thread.
  void FlushLog() {
    std::uint64_t count;
    if (::read(wake_, &count, sizeof count) < 0 && errno != EAGAIN) Complain("cannot read the log queue");
    // A refusal is queued after the line of its file (the other side, when
    // it took the file first, queued its line before it came back here).
    std::vector<LogLine> lines;
    std::vector<Refusal> refusals;
    {
      std::lock_guard<std::mutex> lk(mu_);
      lines.swap(pending_);
      refusals.swap(refusals_);
    }
    for (const auto& l : lines) AppendLogLine(log_, l.path, l.virus, l.action);
    for (const auto& r : refusals) {
      const fanotify_response answer{r.event, FAN_DENY};
      if (::write(r.group, &answer, sizeof answer) < 0) Complain("cannot answer an open");
      ::close(r.event);
    }
  }

  // True when this file was found clean and has not changed since (same
  // file, size and time): the engine opens a file many times in a row.
  bool KnownClean(const struct stat& st) {
    std::lock_guard<std::mutex> lk(mu_);
    return std::any_of(clean_.begin(), clean_.end(), [&](const Clean& c) {
      return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size && c.mtime_sec == st.st_mtim.tv_sec &&
             c.mtime_nsec == st.st_mtim.tv_nsec;
    });
  }

  // The virus in the file open as `fd` (read through `scan_path`); empty
  // when it is clean or could not be scanned. A copy of an infected file
  // keeps its size and time: known content is not scanned again. `suspect`
  // tells whether the finding is what the engine could not look into.
  std::string Scan(int fd, const struct stat& st, const std::string& scan_path, bool& suspect) {
    suspect = false;
    if (KnownClean(st)) return "";
    const bool candidate = MayBeKnown(st);
    const std::uint64_t hash = candidate ? Hash(fd) : 0;
    if (candidate) {
      std::lock_guard<std::mutex> lk(mu_);
      for (const auto& k : known_)
        if (Matches(k, st) && k.hash == hash) {
          suspect = k.suspect;
          return k.virus;
        }
    }
    KavScanRecord rec{};
    const std::int32_t rc = engine_.Scan(scan_path, rec);
    if (rc < 0 || (rec.code != 1 && rec.code != 3)) {
      Trace(scan_path + ": result " + std::to_string(rc) + ", code " + std::to_string(rec.code));
      if (rc >= 0 && rec.code == 0) {
        std::lock_guard<std::mutex> lk(mu_);
        if (clean_.size() >= kCleanMax) clean_.pop_front();
        clean_.push_back({st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
      }
      return "";
    }
    rec.virus_name[sizeof rec.virus_name - 1] = '\0';
    std::string virus = rec.virus_name[0] ? rec.virus_name : "Unknown";
    suspect = rec.code == 3;
    const std::uint64_t h = candidate ? hash : Hash(fd);
    std::lock_guard<std::mutex> lk(mu_);
    if (known_.size() >= kKnownMax) known_.pop_front();
    known_.push_back({st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, h, virus, suspect});
    return virus;
  }

  // Takes away the infected file open as `fd`, last seen as `path`. With
  // `empty` (the on-write side, in the main thread, which writes the log
  // itself) its content is cut to nothing first, wherever it is now, and its
  // log line is written before its name goes; an open of the file meanwhile
  // is refused once the line is written (BeingEmptied). A `suspect` file is
  // copied into the quarantine before it is deleted; when no copy can be kept
  // it is renamed instead where it can be. False when nothing was done (the
  // file had gone already).
  bool Act(int fd, const struct stat& st, const std::string& path, const std::string& virus, bool empty, bool suspect) {
    // The on-access and the on-write side may meet the same file at once:
    // the first to claim it takes it away, and it is logged once. No lock is
    // held while acting: an open in a watched folder waits for the on-access
    // thread, which may be the other side.
    // The file as it was scanned: an inode number alone may come back for a
    // new file once this one is gone.
    const ActedFile id{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (InQuarantine(path)) return false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (std::find(acted_.begin(), acted_.end(), id) != acted_.end()) return false;
      if (acted_.size() >= kKnownMax) acted_.pop_front();
      acted_.push_back(id);
      if (empty) emptying_.push_back({st.st_dev, st.st_ino});
    }
    const bool done = ActOnce(fd, st, path, virus, empty, suspect);
    if (empty) FlushLog();
    std::lock_guard<std::mutex> lk(mu_);
    if (empty) emptying_.erase(std::find(emptying_.begin(), emptying_.end(), std::pair(st.st_dev, st.st_ino)));
    if (done) return true;
    if (auto it = std::find(acted_.begin(), acted_.end(), id); it != acted_.end()) acted_.erase(it);
    return false;
  }

  // True while the on-write side empties this file and its log line is not
  // written yet.
  bool BeingEmptied(const struct stat& st) {
    std::lock_guard<std::mutex> lk(mu_);
    return std::any_of(emptying_.begin(), emptying_.end(),
                       [&](const auto& f) { return f.first == st.st_dev && f.second == st.st_ino; });
  }

 private:
  bool InQuarantine(const std::string& path) const {
    return path.size() > quarantine_.size() && path.compare(0, quarantine_.size(), quarantine_) == 0 &&
           path[quarantine_.size()] == '/';
  }

  // Renames the file `path` (still the one scanned) to a name ending in
  // ".vir". False when it could not.
  bool RenameAway(const struct stat& st, const std::string& path, const std::string& virus) {
    if (!SameFile(path, st)) return false;
    std::string target = path + kRenamedSuffix;
    for (int n = 1; n < 1000; ++n) {
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        Report(path, virus, "file renamed to \"" + LogSafe(target) + "\"");
        return true;
      }
      if (errno != EEXIST) break;
      target = path + "." + std::to_string(n) + kRenamedSuffix;
    }
    return false;
  }

  bool ActOnce(int fd, const struct stat& st, const std::string& path, const std::string& virus, bool empty,
               bool suspect) {
    if (rename_ && RenameAway(st, path, virus)) return true;
    std::string kept;
    if (suspect) {
      kept = pxav::KeepSuspectCopy(fd, path, quarantine_);
      if (kept.empty()) {
        Complain(path + ": no copy kept in the quarantine " + quarantine_ + ": " + std::strerror(errno));
        if (!rename_ && RenameAway(st, path, virus)) return true;
      }
    }
    struct stat now;
    if (::fstat(fd, &now) != 0 || now.st_nlink == 0) return false;  // nobody links it any more
    int wfd = -1;
    bool emptied = false;
    if (empty) {
      wfd = ::open(HandlePath(fd).c_str(), O_WRONLY | O_CLOEXEC);
      emptied = wfd >= 0 && ::ftruncate(wfd, 0) == 0;
      if (!emptied) Complain(path + ": cannot empty: " + std::strerror(errno));
    }
    const std::string action =
        kept.empty() ? "file deleted" : "file deleted, a copy kept in the quarantine as \"" + LogSafe(kept) + "\"";
    // Whoever finds the file empty or gone finds its line.
    if (emptied) {
      Report(path, virus, action);
      FlushLog();
    }
    const bool unlinked = SameFile(path, st) && ::unlink(path.c_str()) == 0;
    if (wfd >= 0) ::close(wfd);
    if (!emptied && !unlinked) return false;
    if (!emptied) Report(path, virus, action);
    return true;
  }

  static bool Matches(const Known& k, const struct stat& st) {
    return k.size == st.st_size && k.mtime_sec == st.st_mtim.tv_sec && k.mtime_nsec == st.st_mtim.tv_nsec;
  }
  bool MayBeKnown(const struct stat& st) {
    std::lock_guard<std::mutex> lk(mu_);
    return std::any_of(known_.begin(), known_.end(), [&](const Known& k) { return Matches(k, st); });
  }
  static std::uint64_t Hash(int fd) {
    std::uint64_t h = 1469598103934665603ull;
    char buf[65536];
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
      at += n;
    }
    return h;
  }
  static bool SameFile(const std::string& path, const struct stat& st) {
    struct stat now;
    return ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  }
  void Report(const std::string& path, const std::string& virus, const std::string& action) {
    Complain(path + ": infected by " + virus + ", " + action);
    {
      std::lock_guard<std::mutex> lk(mu_);
      pending_.push_back({path, virus, action});
    }
    Wake();
  }
  void Wake() {
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) Complain("cannot wake the log writer");
  }

  const pxav::LoadedEngine& engine_;
  LogSettings log_;
  bool rename_;
  std::string quarantine_;
  std::mutex mu_;
  struct ActedFile {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t mtime_sec;
    long mtime_nsec;
    bool operator==(const ActedFile&) const = default;
  };
  std::deque<ActedFile> acted_;                    // files already taken away
  std::vector<std::pair<dev_t, ino_t>> emptying_;  // files the on-write side is emptying
  std::deque<Known> known_;
  std::deque<Clean> clean_;
  int wake_;
  std::vector<LogLine> pending_;
  struct Refusal {
    int group, event;
  };
  std::vector<Refusal> refusals_;  // opens refused once the lines before them are written
};

// ---------------------------------------------------------------------------
// On access: fanotify permission events, answered by a thread of their own

class AccessGuard {
 public:
  explicit AccessGuard(Verdicts& verdicts) : verdicts_(verdicts) {}
  ~AccessGuard() { Stop(); }

  // False when the system refuses (no CAP_SYS_ADMIN, no support).
  bool Start() {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd_ < 0) {
      Complain(std::string("no on-access checks (fanotify: ") + std::strerror(errno) + ")");
      return false;
    }
    // Files are scanned from a private copy: opening them again here would
    // wait for this very thread.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/avkmonitor.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      Complain("no private folder: " + std::string(std::strerror(errno)));
      ::close(std::exchange(fd_, -1));
      return false;
    }
    private_dir_ = pattern;
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  bool active() const { return fd_ >= 0; }

  void Mark(const std::string& dir) {
    if (fd_ < 0 || dir == private_dir_) return;
    if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        dir.c_str()) != 0)
      Complain("cannot check opens in " + dir + ": " + std::strerror(errno));
  }

  // Ends the on-access thread; the opens it refused can still be answered.
  void Join() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      if (::write(stop_, &one, sizeof one) < 0) Complain("cannot stop the on-access thread");
      thread_.join();
    }
  }

  void Stop() {
    Join();
    if (stop_ >= 0) ::close(std::exchange(stop_, -1));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));  // opens still waiting are let through
    if (!private_dir_.empty()) {
      ::unlink((private_dir_ + "/scan").c_str());
      ::rmdir(private_dir_.c_str());
      private_dir_.clear();
    }
  }

 private:
  void Run() {
    alignas(fanotify_event_metadata) char buf[8192];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      auto* ev = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (; FAN_EVENT_OK(ev, n); ev = FAN_EVENT_NEXT(ev, n)) {
        if (ev->vers != FANOTIFY_METADATA_VERSION) return;
        if (ev->fd < 0) continue;
        if (!Decide(*ev)) {
          verdicts_.RefuseAfterLog(fd_, ev->fd);
          continue;
        }
        const fanotify_response answer{ev->fd, FAN_ALLOW};
        if (::write(fd_, &answer, sizeof answer) < 0) Complain("cannot answer an open");
        ::close(ev->fd);
      }
    }
  }

  // True: the open may go on.
  bool Decide(const fanotify_event_metadata& ev) {
    if (ev.pid == ::getpid()) return true;  // the on-write watcher's own look
    struct stat st;
    if (::fstat(ev.fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    if (verdicts_.BeingEmptied(st)) return false;
    if (st.st_size == 0) return true;
    char buf[4096];
    const ssize_t len = ::readlink(HandlePath(ev.fd).c_str(), buf, sizeof buf - 1);
    if (len <= 0) return true;
    const std::string path(buf, static_cast<std::size_t>(len));
    if (EndsWithIgnoringCase(path, kRenamedSuffix) || verdicts_.KnownClean(st)) return true;
    const std::string copy = private_dir_ + "/scan";
    const bool copied = CopyOut(ev.fd, copy);
    bool suspect = false;
    const std::string virus = copied ? verdicts_.Scan(ev.fd, st, copy, suspect) : std::string();
    ::unlink(copy.c_str());
    // The on-write side may have begun to empty the file while it was
    // copied: the look then saw a part of it, and the open waits for the
    // file's log line like any other open of a file being emptied.
    if (verdicts_.BeingEmptied(st)) return false;
    if (!copied) return true;
    if (virus.empty()) {
      Trace(path + ": clean on access");
      return true;
    }
    verdicts_.Act(ev.fd, st, path, virus, false, suspect);
    return false;
  }

  static bool CopyOut(int fd, const std::string& to) {
    const int out = px::open_group_file(to, O_WRONLY | O_CREAT | O_TRUNC);
    if (out < 0) return false;
    const bool ok = pxav::CopyWhole(fd, out);
    ::close(out);
    return ok;
  }

  Verdicts& verdicts_;
  int fd_ = -1;
  int stop_ = -1;
  std::string private_dir_;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// On write: inotify, in the main thread

class Watcher {
 public:
  Watcher(Verdicts& verdicts, AccessGuard& guard, int chase_ms)
      : verdicts_(verdicts), guard_(guard), chase_ms_(chase_ms) {}
  ~Watcher() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Open() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) Complain(std::string("inotify: ") + std::strerror(errno));
    return fd_ >= 0;
  }
  int fd() const { return fd_; }

  // Watches `dir` and everything below it; its files join `files`.
  bool WatchTree(const std::string& dir, std::vector<std::string>& files) {
    const int wd =
        ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR | IN_EXCL_UNLINK);
    if (wd < 0) {
      Complain("cannot watch " + dir + ": " + std::strerror(errno));
      return false;
    }
    dirs_[wd] = dir;
    guard_.Mark(dir);
    Trace(dir + ": watched");
    std::vector<std::string> subdirs;
    List(dir, files, &subdirs);
    for (const auto& sub : subdirs) WatchTree(sub, files);
    return true;
  }

  // Takes every waiting event; false when the queue could not be read.
  bool TakeEvents() {
    std::vector<std::string> files;
    alignas(inotify_event) char buf[65536];
    bool overflow = false;
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return false;
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) overflow = true;
        if (ev->mask & IN_IGNORED) {
          dirs_.erase(ev->wd);
          continue;
        }
        auto dir = dirs_.find(ev->wd);
        if (dir == dirs_.end() || ev->len == 0) continue;
        const std::string path = dir->second + "/" + ev->name;
        if (ev->mask & IN_ISDIR) {
          if (ev->mask & (IN_CREATE | IN_MOVED_TO)) WatchTree(path, files);
        } else if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
          files.push_back(path);
        }
      }
    }
    if (overflow) {
      // Events were lost: look at everything again.
      std::vector<std::string> all;
      for (const auto& [wd, dir] : dirs_) all.push_back(dir);
      for (const auto& dir : all) List(dir, files, nullptr);
    }
    // A file named by several events is looked at once.
    std::vector<std::string> unique;
    for (const auto& f : files)
      if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
    for (const auto& f : unique) Check(f);
    return true;
  }

  // Scans `path` and acts on it when it is infected.
  void Check(const std::string& path) {
    if (EndsWithIgnoringCase(path, kRenamedSuffix)) return;
    const int fd = OpenChasing(path);
    if (fd < 0) {
      Trace(path + ": not there");
      return;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      bool suspect = false;
      const std::string virus = verdicts_.Scan(fd, st, HandlePath(fd), suspect);
      if (!virus.empty()) verdicts_.Act(fd, st, path, virus, true, suspect);
    }
    ::close(fd);
  }

 private:
  static void List(const std::string& dir, std::vector<std::string>& files, std::vector<std::string>* subdirs) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISREG(st.st_mode))
        files.push_back(path);
      else if (S_ISDIR(st.st_mode) && subdirs)
        subdirs->push_back(path);
    }
    ::closedir(d);
  }

  // Opens `path` for reading. Without the on-access part a file that is not
  // there is looked for again until the chase time is over.
  int OpenChasing(const std::string& path) {
    const int chase_ms = guard_.active() ? 0 : chase_ms_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(chase_ms);
    for (;;) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0 || errno != ENOENT || std::chrono::steady_clock::now() >= until) return fd;
      ::sched_yield();  // the mover comes first
    }
  }

  Verdicts& verdicts_;
  AccessGuard& guard_;
  int chase_ms_;
  int fd_ = -1;
  std::map<int, std::string> dirs_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: avkmonitor [--rename] [--log FILE] [--db FOLDER] [--quarantine FOLDER] [--notify-only] "
               "[--chase-ms N] [--trace] FOLDER...\n");
  return 2;
}

bool MakeDirectories(const std::string& dir) { return px::make_group_folders(dir); }

}  // namespace

int main(int argc, char** argv) {
  bool rename = false, notify_only = false;
  int chase_ms = 50;
  std::string log, db, quarantine;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rename") {
      rename = true;
    } else if (a == "--notify-only") {
      notify_only = true;
    } else if (a == "--trace") {
      g_trace = true;
    } else if ((a == "--log" || a == "--db" || a == "--quarantine" || a == "--chase-ms") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--log")
        log = v;
      else if (a == "--db")
        db = v;
      else if (a == "--quarantine")
        quarantine = px::to_native_separators(v);
      else
        chase_ms = std::atoi(v.c_str());
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      folders.push_back(px::to_native_separators(a));
    }
  }
  if (folders.empty() || chase_ms < 0) return Usage();

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);  // before the on-access thread starts: it inherits the mask
  const int sfd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  if (sfd < 0) return 1;

  pxav::LoadedEngine engine;
  if (const std::string why = engine.Start(KAV_LIBRARY_NAME, db); !why.empty()) {
    Complain(why);
    return 1;
  }
  if (quarantine.empty()) quarantine = pxav::InstallationQuarantine(ProgramDirectory());
  while (quarantine.size() > 1 && quarantine.back() == '/') quarantine.pop_back();
  LogSettings log_settings = SetUpLog(log);
  if (!log_settings.unreadable.empty()) {
    // Serving without the log would hide from the engine what was taken away.
    Complain("the registry cannot be read, so the log settings are not known: " + log_settings.unreadable);
    return 1;
  }
  Verdicts verdicts(engine, std::move(log_settings), rename, quarantine);
  AccessGuard guard(verdicts);
  if (!notify_only) guard.Start();
  Watcher watcher(verdicts, guard, chase_ms);
  if (!watcher.Open()) return 1;
  std::vector<std::string> files;
  for (auto& folder : folders) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!MakeDirectories(folder) || !watcher.WatchTree(folder, files)) return 1;
  }
  for (const auto& f : files) watcher.Check(f);
  verdicts.FlushLog();
  // The sign of life the engine looks for before it trusts a file the
  // monitor left alone.
  auto serving = px::NamedEvent::create(pxscan::kMonitorServingEvent, true, true);
  if (!serving) {
    Complain("cannot show that the monitor serves (named event " + std::string(pxscan::kMonitorServingEvent) + ")");
    return 1;
  }
  std::fputs(guard.active() ? "ready on-access\n" : "ready on-write\n", stdout);
  std::fflush(stdout);

  pollfd fds[3] = {{watcher.fd(), POLLIN, 0}, {sfd, POLLIN, 0}, {verdicts.wake_fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents && !watcher.TakeEvents()) break;
    if (fds[2].revents) verdicts.FlushLog();
  }
  serving.reset();
  guard.Join();
  verdicts.FlushLog();
  guard.Stop();
  engine.Stop();
  ::close(sfd);
  return 0;
}
