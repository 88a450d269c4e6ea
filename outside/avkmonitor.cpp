// avkmonitor: the on-access virus monitor the engine's monitor and
// background ways of scanning hand attachment files to.
//
//   avkmonitor [--rename] [--log FILE] [--db FOLDER] [--chase-ms N] [--trace] FOLDER...
//
// Watches every FOLDER and the folders below it (also those made later),
// scans what is there at start and every file written or moved into them
// through the anti-virus engine kavssdi.so of its own directory, and acts on
// an infected file: it is deleted (its content is cut to nothing first, so
// the file is emptied wherever it was moved meanwhile), or with --rename kept
// under its name with ".vir" appended (files so named are never scanned;
// a file whose name has gone elsewhere before it could be renamed is deleted).
// Each action adds one line to the monitor's log:
//
//   dd.mm.yyyy hh:mm:ss  Virus found  File: "<path>"  Virus: "<name>"  File disinfected: no  Action: file deleted
//
// ("Action: file renamed to "<path>.vir"" with --rename). Quotes and control
// characters of a path or a name are written as "?", so a line is always one
// line and its quoted texts are the path and the name.
//
// The log is configured under HKLM "Software\G Data\AVKWaechter", where the
// engine reads it too: DWORD "Log" (1 = write the log), string "LogFileName",
// DWORD "LogSize" (1 = limit the log to DWORD "LogSizeKB" kilobytes; the
// oldest lines go first). At start --log FILE sets "LogFileName" and "Log" 1;
// a missing "Log" reads 1 and a missing "LogFileName" becomes
// "AVKWAECHTER.LOG" beside this program; both are written back, so the engine
// finds them.
//
// The engine moves a file into a watched folder and out again at once, and
// does so again and again until it sees a verdict. A file that is gone when
// an event for it is taken is therefore looked for at the same place for a
// short while (--chase-ms, default 50). Once opened, the file is scanned and
// acted on through that handle, wherever its name has gone in the meantime.
//
// --db FOLDER names the engine's database folder (otherwise the engine's own
// default: PX_AVENGINE_DBDIR). Prints "ready" on standard output once every
// folder is watched and its files were scanned; ends on SIGTERM, SIGINT or
// SIGHUP with exit code 0. Exit code 1: the engine could not be loaded or
// initialised, or a folder could not be watched; 2: bad arguments.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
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
#include <string>
#include <vector>

#include "outside/avengine/kavssdi_abi.h"
#include "platform/library.h"
#include "platform/pathcase.h"
#include "platform/registry.h"

namespace {

const char* kMonitorKey = "Software\\G Data\\AVKWaechter";
const char* kRenamedSuffix = ".vir";
constexpr std::size_t kKnownMax = 64;

bool g_trace = false;  // --trace: every file looked at and its verdict on standard error

void Complain(const std::string& text) { std::fprintf(stderr, "avkmonitor: %s\n", text.c_str()); }
void Trace(const std::string& text) {
  if (g_trace)
    Complain(std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count() /
                            100 % 1000000) +
             " " + text);
}

std::string ProgramDirectory() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos || cut == 0 ? "/" : path.substr(0, cut);
}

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
};

// Completes the registry values and reads them.
LogSettings SetUpLog(const std::string& log_option) {
  using px::HKEY_LOCAL_MACHINE;
  if (!log_option.empty()) {
    px::reg_set_string(HKEY_LOCAL_MACHINE, kMonitorKey, "LogFileName", log_option);
    px::reg_set_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "Log", 1);
  }
  if (!px::reg_get_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "Log"))
    px::reg_set_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "Log", 1);
  if (px::reg_get_string(HKEY_LOCAL_MACHINE, kMonitorKey, "LogFileName").value_or("").empty())
    px::reg_set_string(HKEY_LOCAL_MACHINE, kMonitorKey, "LogFileName", ProgramDirectory() + "/AVKWAECHTER.LOG");

  LogSettings s;
  s.enabled = px::reg_get_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "Log").value_or(0) == 1;
  s.path = px::to_native_separators(px::reg_get_string(HKEY_LOCAL_MACHINE, kMonitorKey, "LogFileName").value_or(""));
  if (px::reg_get_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "LogSize").value_or(0) == 1)
    s.limit = static_cast<std::int64_t>(px::reg_get_dword(HKEY_LOCAL_MACHINE, kMonitorKey, "LogSizeKB").value_or(0)) *
              1024;
  return s;
}

bool ReadAll(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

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

// Keeps a log over its limit to the newest whole lines that fit.
void TrimLog(const LogSettings& log) {
  std::string text;
  if (log.limit <= 0 || !ReadAll(log.path, text) || static_cast<std::int64_t>(text.size()) <= log.limit) return;
  std::size_t start = text.size() - static_cast<std::size_t>(log.limit);
  if (start > 0 && text[start - 1] != '\n') {
    const std::size_t lf = text.find('\n', start);
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  const std::string temp = log.path + ".trim";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool ok = WriteAll(fd, text.substr(start));
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), log.path.c_str()) != 0) ::unlink(temp.c_str());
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
  int fd = ::open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    Complain("cannot write the log " + log.path + ": " + std::strerror(errno));
    return;
  }
  WriteAll(fd, line);
  ::close(fd);
  TrimLog(log);
}

// ---------------------------------------------------------------------------
// The engine

struct Engine {
  px::Library lib;
  KavInitializeFn init = nullptr;
  KavUninitializeFn uninit = nullptr;
  KavScanAndCleanFileFn scan = nullptr;
  KavSetDatabaseFolderFn set_db = nullptr;

  bool Start(const std::string& db) {
    if (!lib.load("KAVSSDI.DLL")) {
      Complain("cannot load kavssdi.so: " + px::library_error_detail());
      return false;
    }
    init = lib.proc<KavInitializeFn>(KAV_INITIALIZE);
    uninit = lib.proc<KavUninitializeFn>(KAV_UNINITIALIZE);
    scan = lib.proc<KavScanAndCleanFileFn>(KAV_SCANANDCLEANFILE);
    set_db = lib.proc<KavSetDatabaseFolderFn>(KAV_SETDATABASEFOLDER);
    if (!init || !uninit || !scan || !set_db) {
      Complain("kavssdi.so lacks an engine call");
      return false;
    }
    if (!db.empty() && set_db(db.c_str()) < 0) {
      Complain("bad database folder " + db);
      return false;
    }
    if (init(0, 0, 0, 0) < 0) {
      Complain("the engine could not be initialised");
      return false;
    }
    return true;
  }
  void Stop() {
    if (uninit) uninit();
  }
};

// ---------------------------------------------------------------------------
// The monitor

struct Known {  // content already found infected
  std::int64_t size;
  std::int64_t mtime_sec, mtime_nsec;
  std::uint64_t hash;
  std::string virus;
};

class Monitor {
 public:
  Monitor(Engine& engine, LogSettings log, bool rename, int chase_ms)
      : engine_(engine), log_(std::move(log)), rename_(rename), chase_ms_(chase_ms) {}
  ~Monitor() {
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
    const int wd = ::inotify_add_watch(fd_, dir.c_str(),
                                       IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR | IN_EXCL_UNLINK);
    if (wd < 0) {
      Complain("cannot watch " + dir + ": " + std::strerror(errno));
      return false;
    }
    dirs_[wd] = dir;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return true;
    std::vector<std::string> subdirs;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        subdirs.push_back(path);
      else if (S_ISREG(st.st_mode))
        files.push_back(path);
    }
    ::closedir(d);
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
      std::vector<std::string> roots;
      for (const auto& [wd, dir] : dirs_) roots.push_back(dir);
      for (const auto& dir : roots) ListFiles(dir, files);
    }
    // A file named by several events is looked at once.
    std::vector<std::string> unique;
    for (const auto& f : files)
      if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
    Trace("batch of " + std::to_string(files.size()));
    for (const auto& f : unique) Check(f);
    return true;
  }

  // Scans `path` and acts on it when it is infected.
  void Check(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (EndsWithIgnoringCase(name, kRenamedSuffix)) return;
    const int fd = OpenChasing(path);
    if (fd < 0) {
      Trace(path + ": not there (" + std::strerror(errno) + ")");
      return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
      ::close(fd);
      return;
    }
    std::string virus;
    if (!KnownInfected(fd, st, virus)) {
      const std::string through = "/proc/self/fd/" + std::to_string(fd);
      KavScanRecord rec{};
      const std::int32_t rc = engine_.scan(through.c_str(), nullptr, nullptr, 0, &rec, 0);
      if (rc < 0 || (rec.code != 1 && rec.code != 3)) {
        Trace(path + ": result " + std::to_string(rc) + ", code " + std::to_string(rec.code));
        ::close(fd);
        return;
      }
      rec.virus_name[sizeof rec.virus_name - 1] = '\0';
      virus = rec.virus_name[0] ? rec.virus_name : "Unknown";
      Remember(fd, st, virus);
    }
    Act(fd, st, path, virus);
    ::close(fd);
  }

 private:
  void ListFiles(const std::string& dir, std::vector<std::string>& files) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    ::closedir(d);
  }

  // Opens `path` for reading; a file that is not there is looked for again
  // until the chase time is over.
  int OpenChasing(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(chase_ms_);
    for (;;) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0 || errno != ENOENT) return fd;
      if (std::chrono::steady_clock::now() >= until) return -1;
    }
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

  // True (and the name) when this content was found infected before: a copy
  // of an infected file keeps its size and time.
  bool KnownInfected(int fd, const struct stat& st, std::string& virus) {
    bool candidate = false;
    for (const auto& k : known_)
      candidate = candidate || (k.size == st.st_size && k.mtime_sec == st.st_mtim.tv_sec &&
                                k.mtime_nsec == st.st_mtim.tv_nsec);
    if (!candidate) return false;
    const std::uint64_t h = Hash(fd);
    for (const auto& k : known_) {
      if (k.size == st.st_size && k.mtime_sec == st.st_mtim.tv_sec && k.mtime_nsec == st.st_mtim.tv_nsec &&
          k.hash == h) {
        virus = k.virus;
        return true;
      }
    }
    return false;
  }

  void Remember(int fd, const struct stat& st, const std::string& virus) {
    if (known_.size() >= kKnownMax) known_.pop_front();
    known_.push_back({st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, Hash(fd), virus});
  }

  static bool SameFile(const std::string& path, const struct stat& st) {
    struct stat now;
    return ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  }

  void Act(int fd, const struct stat& st, const std::string& path, const std::string& virus) {
    if (rename_ && SameFile(path, st)) {
      std::string target = path + kRenamedSuffix;
      for (int n = 1; n < 1000; ++n) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
          Complain(path + ": infected by " + virus + ", renamed");
          AppendLogLine(log_, path, virus, "file renamed to \"" + LogSafe(target) + "\"");
          return;
        }
        if (errno != EEXIST) break;
        target = path + "." + std::to_string(n) + kRenamedSuffix;
      }
    }
    // The content goes first, through the handle: the name may already be
    // somewhere else. A file nobody links any more is left alone.
    struct stat now;
    if (::fstat(fd, &now) != 0 || now.st_nlink == 0) return;
    const std::string through = "/proc/self/fd/" + std::to_string(fd);
    const int wfd = ::open(through.c_str(), O_WRONLY | O_CLOEXEC);
    bool emptied = wfd >= 0 && ::ftruncate(wfd, 0) == 0;
    if (!emptied) Complain(path + ": cannot empty: " + std::strerror(errno));
    const bool unlinked = SameFile(path, st) && ::unlink(path.c_str()) == 0;
    if (wfd >= 0) ::close(wfd);
    if (!emptied && !unlinked) return;
    Complain(path + ": infected by " + virus + ", deleted");
    AppendLogLine(log_, path, virus, "file deleted");
  }

  Engine& engine_;
  LogSettings log_;
  bool rename_;
  int chase_ms_;
  int fd_ = -1;
  std::map<int, std::string> dirs_;
  std::deque<Known> known_;
};

int Usage() {
  std::fprintf(stderr, "usage: avkmonitor [--rename] [--log FILE] [--db FOLDER] [--chase-ms N] [--trace] FOLDER...\n");
  return 2;
}

bool MakeDirectories(const std::string& dir) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  bool rename = false;
  int chase_ms = 50;
  std::string log, db;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rename") {
      rename = true;
    } else if (a == "--trace") {
      g_trace = true;
    } else if ((a == "--log" || a == "--db" || a == "--chase-ms") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--log")
        log = v;
      else if (a == "--db")
        db = v;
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
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int sfd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  if (sfd < 0) return 1;

  Engine engine;
  if (!engine.Start(db)) return 1;
  Monitor monitor(engine, SetUpLog(log), rename, chase_ms);
  if (!monitor.Open()) return 1;
  std::vector<std::string> files;
  for (auto& folder : folders) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!MakeDirectories(folder) || !monitor.WatchTree(folder, files)) return 1;
  }
  for (const auto& f : files) monitor.Check(f);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  pollfd fds[2] = {{monitor.fd(), POLLIN, 0}, {sfd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents && !monitor.TakeEvents()) break;
  }
  engine.Stop();
  ::close(sfd);
  return 0;
}
