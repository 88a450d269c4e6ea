#pragma once
// Support shared by the tests, fuzz targets and benchmarks of the tree: a
// temporary directory of their own (also the system root when asked), plain
// whole-file reads and writes that bypass the code under test, hex of a
// string, a file's lines, the shapes planted in a file's place, a wait for a condition, the test whether a file is
// held, the EICAR test file with a tiny ClamAV signature database that finds
// it, a program run with its output captured (with a deadline, and a watchdog
// for code that might block), a umask for a block, and a
// free port and a listening test on loopback for the peers a test starts.
//
// Header only and free of GoogleTest. In a test program (which links
// platform/testsupport_gtest.cpp) its directory names also carry the running
// test's name (only to tell them apart when reading; pid and counter keep
// them unique).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/sysroot.h"
#include "platform/test_seams.h"

namespace px::test {

// A port on loopback that nobody listens on right now.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Whether something accepts connections on `port` of loopback.
inline bool loopback_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The whole file, "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How many times `what` (not empty) occurs in `text`.
inline std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Creates or replaces `path` with `data`, byte for byte; false on failure.
inline bool write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

// The lines of a file, each without its CR LF or LF; none when it cannot
// be read.
inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  const std::string all = read_file(path);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// Polls `done` every 20 ms until it holds or `ms` have passed; its last
// answer.
template <typename Pred>
bool wait_for(Pred done, int ms = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether every thread of process `pid` is seen stopped (state "T"): kill()
// only asks for the stop, and on a busy machine a thread may go on a while.
inline bool every_thread_stopped(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", ec);
  bool any = false;
  for (; !ec && task != std::filesystem::directory_iterator(); task.increment(ec)) {
    const std::string stat = read_file(task->path() / "stat");
    const std::size_t name_end = stat.rfind(')');  // the state follows the name in parentheses
    if (name_end == std::string::npos || stat.compare(name_end, 3, ") T") != 0) return false;
    any = true;
  }
  return !ec && any;
}

// A thread of the process waits for a file lock (flock or fcntl): a "->"
// line of /proc/locks with its process id.
inline bool waits_for_a_lock(pid_t pid) {
  const std::string locks = read_file("/proc/locks");
  const std::string mine = " " + std::to_string(pid) + " ";
  for (std::size_t at = 0; at < locks.size();) {
    const std::size_t end = std::min(locks.find('\n', at), locks.size());
    const std::string line = locks.substr(at, end - at);
    if (line.find("->") != std::string::npos && line.find(mine) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

// The process is stopped (SIGSTOP): a peer frozen in the middle of an
// exchange.
inline bool is_stopped(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
}

// A child process that takes a lock on `path` and is then stopped while it
// holds it, as a program frozen in the middle of its work; killed when this
// goes. `ofd_byte` >= 0: an open-file-description write lock on that byte
// (fcntl); otherwise an exclusive flock().
class FrozenLockHolder {
 public:
  FrozenLockHolder(const std::string& path, off_t ofd_byte = -1) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = ofd_byte;
      lock.l_len = 1;
      const bool held =
          fd >= 0 && (ofd_byte >= 0 ? ::fcntl(fd, F_OFD_SETLK, &lock) == 0 : ::flock(fd, LOCK_EX | LOCK_NB) == 0);
      if (!held) ::_exit(1);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    held_ = pid_ > 0 && wait_for([this] { return is_stopped(pid_); });
  }
  ~FrozenLockHolder() { end(); }
  FrozenLockHolder(const FrozenLockHolder&) = delete;
  FrozenLockHolder& operator=(const FrozenLockHolder&) = delete;
  // It took the lock and is stopped.
  bool held() const { return held_; }
  // Kills it, which lets the lock go.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Whether the process holds a write lock on a named object's file: it is
// then in the few calls in which it attaches to an object or lets it go.
// The process shares this one's system root, whose named-object folder
// (as /proc names it: without links) holds those files.
inline bool in_named_object_guard(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string named = px::sysroot_path("named");
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(named, ec);
  const std::string objects = (ec ? named : real.string()) + "/";
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (link_ec || target.compare(0, objects.size(), objects) != 0) continue;
    const std::string info = read_file(proc + "/fdinfo/" + fd.path().filename().string());
    for (std::size_t at = info.find("OFDLCK"); at != std::string::npos; at = info.find("OFDLCK", at + 1)) {
      const std::size_t end = info.find('\n', at);
      if (info.substr(at, end - at).find("WRITE") != std::string::npos) return true;
    }
  }
  return false;
}

// Stops the process (SIGSTOP) at a moment when it is not attaching to a
// named object or letting one go, so that the others can: a test that
// holds a program still to order events must not freeze it inside those
// calls. False when it cannot.
inline bool stop_outside_named_object_calls(pid_t pid) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!every_thread_stopped(pid)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!in_named_object_guard(pid)) return true;
    ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What someone who can write a shared folder may put where a program
// reads a file, and a word the program's answer names it by.
enum class Planted { kFifo, kDirectory, kEndlessDevice, kRandomDevice, kHuge };
struct PlantedShape {
  Planted shape;
  const char* what;  // for the test's trace
  const char* said;  // part of the reason the reader gives
};
inline constexpr PlantedShape kPlantedShapes[] = {
    {Planted::kFifo, "a FIFO without a writer", "FIFO"},
    {Planted::kDirectory, "a directory", "directory"},
    {Planted::kEndlessDevice, "a link to /dev/zero", "device"},
    {Planted::kRandomDevice, "a link to /dev/urandom", "device"},
    {Planted::kHuge, "a sparse file of 2 GiB", "larger than"},
};

// Puts `shape` at `path` (nothing must be there). False when it cannot.
inline bool plant(const std::string& path, Planted shape) {
  switch (shape) {
    case Planted::kFifo:
      return ::mkfifo(path.c_str(), 0660) == 0;
    case Planted::kDirectory:
      return ::mkdir(path.c_str(), 0770) == 0;
    case Planted::kEndlessDevice:
      return ::symlink("/dev/zero", path.c_str()) == 0;
    case Planted::kRandomDevice:
      return ::symlink("/dev/urandom", path.c_str()) == 0;
    case Planted::kHuge: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
      if (fd < 0) return false;
      const bool sized = ::ftruncate(fd, std::int64_t{2} << 30) == 0;
      return ::close(fd) == 0 && sized;
    }
  }
  return false;
}

// The file is open somewhere, shared with nobody: held by a running program
// (a live lock file).
inline bool is_held(const std::string& path) {
  px::File f =
      px::File::open(path, px::GENERIC_READ, px::FILE_SHARE_READ | px::FILE_SHARE_WRITE, px::Disposition::OpenExisting);
  return !f && px::last_error() == px::ERROR_SHARING_VIOLATION;
}

// Lower-case hex digits of every byte of `s`.
inline std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// `text` (ASCII) as UTF-16 with its byte-order mark, as a Windows editor
// saves it.
inline std::string utf16(std::string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : text) {
    out += big_endian ? '\0' : c;
    out += big_endian ? c : '\0';
  }
  return out;
}

// The standard anti-virus test file.
inline const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
// The signature name the test databases give the EICAR file.
inline const std::string kEicarName = "Parcelox.Test.EICAR";

// One ClamAV body signature: a virus name and the bytes it matches anywhere.
struct Signature {
  std::string name;
  std::string bytes;
};

// The lines of a ClamAV .ndb database ("<name>:0:*:<hex>") for `sigs`.
inline std::string ndb_text(std::initializer_list<Signature> sigs) {
  std::string text;
  for (const auto& s : sigs) text += s.name + ":0:*:" + hex(s.bytes) + "\n";
  return text;
}

// Writes a .ndb database with `sigs` (by default only EICAR) to `path`.
inline bool write_ndb(const std::filesystem::path& path,
                      std::initializer_list<Signature> sigs = {{kEicarName, kEicar}}) {
  return write_file(path, ndb_text(sigs));
}

// Removes `path` and everything below it, first giving the owner back the
// rights a test may have taken away (read-only directories, no search
// right), which would otherwise leave parts of the tree behind.
inline void remove_tree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return;
  if (fs::is_directory(st)) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) remove_tree(it->path());
    }
  }
  fs::remove_all(path, ec);
}

// The running test's name, null outside a test. Defined by the test
// programs' own unit (platform/testsupport_gtest.cpp); a program without
// GoogleTest (a benchmark, a fuzz target) leaves it out.
[[gnu::weak]] const char* running_test_name();

// The running test's name as it may stand in a file name ("" outside a
// test), cut short to keep socket paths below the system's limit.
inline std::string current_test_name() {
  std::string name;
  if (running_test_name != nullptr)
    if (const char* running = running_test_name()) name = running;
  for (char& c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) c = '_';
  }
  return name.substr(0, 40);
}

// "<temp dir>/px-<tag>-<pid>-<counter>[-<test name>]": a name no other
// test, process or earlier call of this one uses.
inline std::filesystem::path unique_temp_path(std::string_view tag) {
  static std::atomic<unsigned> counter{0};
  std::string name = "px-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::string test = current_test_name();
  if (!test.empty()) name += "-" + test;
  return std::filesystem::temp_directory_path() / name;
}

// The process's umask for as long as the object lives, put back afterwards.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// A fresh, empty temporary directory, removed with everything in it when
// the object goes (also where the test took rights away).
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "test") : path_(unique_temp_path(tag)) {
    remove_tree(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    if (!keep_) remove_tree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // `rel` below the directory (also written `dir / rel`).
  std::string sub(std::string_view rel) const { return (path_ / rel).string(); }
  std::string operator/(std::string_view rel) const { return sub(rel); }
  // Creates `rel` (with its parents) below the directory; its path.
  std::string mkdir(std::string_view rel) const {
    std::filesystem::create_directories(path_ / rel);
    return sub(rel);
  }
  // Makes `rel` below the directory ("" for the directory itself) the system
  // root of this process and of the children it starts; its path.
  std::string make_sysroot(std::string_view rel = "sys") const {
    std::string root = rel.empty() ? str() : mkdir(rel);
    px::set_sysroot(root);
    return root;
  }
  // Leaves the directory on disk (to look at after a failure).
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// What a program run by run_program did: its exit code (-1 when it did not
// exit normally or could not be started) and what it wrote.
struct ProgramRun {
  int code;
  std::string out, err;
};

// Waits for the child `pid` up to `deadline_ms` (0: as long as it runs);
// one still running then is killed. Its exit code, -1 when it did not exit
// normally, kStillRunning when the deadline killed it.
inline constexpr int kStillRunning = -2;
inline int wait_child(pid_t pid, int deadline_ms) {
  int status = 0;
  if (deadline_ms <= 0) return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (got < 0) return -1;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return kStillRunning;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs `body` in a child process (a fork of this one) and gives its result
// (0..255), or kStillRunning when it had not ended after `deadline_ms`: a
// watchdog for code that might block for ever (a read of a FIFO), which
// fails the test instead of hanging the run.
template <typename Body>
int run_within(int deadline_ms, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() & 0xFF);
  if (pid < 0) return -1;
  return wait_child(pid, deadline_ms);
}

// Runs `argv` (argv[0] the program's path) in `cwd` ("" for this process's
// working directory) with standard output and error captured, and waits
// for it: up to `deadline_ms` when given (code kStillRunning: it was still
// running and is killed).
inline ProgramRun run_program(const std::vector<std::string>& argv, const std::string& cwd = "", int deadline_ms = 0) {
  TempDir capture("run");
  const std::string out = capture.sub("out"), err = capture.sub("err");
  std::vector<char*> args;  // made before the fork: the child only calls what is safe there
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (args[0]) ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return {-1, "", ""};
  const int code = wait_child(pid, deadline_ms);
  return {code, read_file(out), read_file(err)};
}

// Puts the built program `name` of PX_BIN_DIR-like `bin_dir` into `dir`
// under `as` (default: the same name), so that it runs from there and
// takes `dir` for its own directory: a hard link where the file system
// allows one, else a copy. False when neither works.
inline bool install_program(const std::string& bin_dir, const std::string& name, const std::string& dir,
                            const std::string& as = "") {
  namespace fs = std::filesystem;
  const fs::path from = fs::path(bin_dir) / name, to = fs::path(dir) / (as.empty() ? name : as);
  std::error_code ec;
  fs::remove(to, ec);
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// A temporary directory whose "sys" directory is the system root; the
// test's own files go to "work".
class TempRoot : public TempDir {
 public:
  explicit TempRoot(std::string_view tag = "root") : TempDir(tag), sysroot_(make_sysroot("sys")) {}
  const std::string& sysroot() const { return sysroot_; }
  // The work directory (made at the first call), or `rel` below it.
  std::string work(std::string_view rel = "") const {
    const std::string dir = mkdir("work");
    return rel.empty() ? dir : dir + "/" + std::string(rel);
  }

 private:
  std::string sysroot_;
};

// The system root's registry store broken from construction until mend()
// or the end of the object, which put the store back as it was: a folder in
// its place (a restore gone wrong), a damaged file, or a file no account
// but its owner may read (root reads it all the same: read it InAnotherAccount).
class BrokenRegistryStore {
 public:
  enum class Kind { kFolder, kDamaged, kUnreadable };
  explicit BrokenRegistryStore(Kind kind = Kind::kFolder) : kind_(kind) {
    std::error_code ec;
    if (kind_ == Kind::kUnreadable) {
      struct stat st {};
      if (::stat(db_.c_str(), &st) == 0) mode_ = st.st_mode & 07777;
      ::chmod(db_.c_str(), 0);
      return;
    }
    std::filesystem::rename(db_, db_ + ".aside", ec);
    moved_ = !ec;
    // Its journal too: pages of the store kept there would still be read.
    for (const char* journal : {"-wal", "-shm"}) std::filesystem::rename(db_ + journal, db_ + journal + ".aside", ec);
    if (kind_ == Kind::kFolder) {
      std::filesystem::create_directory(db_);
    } else {
      std::ofstream(db_) << "SQLite format 3" << std::string(8192, 'Z');
    }
  }
  ~BrokenRegistryStore() { mend(); }
  BrokenRegistryStore(const BrokenRegistryStore&) = delete;
  BrokenRegistryStore& operator=(const BrokenRegistryStore&) = delete;
  void mend() {
    if (mended_) return;
    mended_ = true;
    if (kind_ == Kind::kUnreadable) {
      ::chmod(db_.c_str(), mode_);
      return;
    }
    std::error_code ec;
    std::filesystem::remove(db_, ec);
    for (const char* journal : {"-wal", "-shm"}) {
      if (std::filesystem::exists(db_ + journal + ".aside")) {
        std::filesystem::remove(db_ + journal, ec);
        std::filesystem::rename(db_ + journal + ".aside", db_ + journal, ec);
      }
    }
    if (moved_) std::filesystem::rename(db_ + ".aside", db_, ec);
  }
  const std::string& path() const { return db_; }

 private:
  Kind kind_;
  std::string db_ = px::sysroot_path("registry.db");
  bool moved_ = false;
  bool mended_ = false;
  mode_t mode_ = 0644;
};

// One registry value that cannot be read, from construction until the end
// of the object, in this process and the programs it starts: its key opens
// and lists as ever, a read of the value fails with ERROR_ACCESS_DENIED
// (reg_read_failed()). `value` is "HIVE\\key path\\value name".
class UnreadableRegistryValue {
 public:
  explicit UnreadableRegistryValue(const std::string& value) { ::setenv(seam::kRegUnreadableValue, value.c_str(), 1); }
  ~UnreadableRegistryValue() { ::unsetenv(seam::kRegUnreadableValue); }
  UnreadableRegistryValue(const UnreadableRegistryValue&) = delete;
  UnreadableRegistryValue& operator=(const UnreadableRegistryValue&) = delete;
};

// What `body` answers when run in a child process as another account than
// root (nobody), where a file this account may not read cannot be read;
// "the child failed" when it did not answer.
template <class Body>
std::string InAnotherAccount(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return "the child failed: no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "the child failed: no fork";
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string said = body();
    const bool written = ::write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(fds[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed: status " + std::to_string(status);
  return said;
}

// The table of a registry reader family: `wrong(readable)` reads with the
// store as it is (readable: what is not there reads as absent) and broken each way
// BrokenRegistryStore breaks it (an unreadable file read InAnotherAccount),
// and names what went otherwise than `readable` says. The answer names each
// case that went wrong, with what its reads said; "" when none did. The
// store must exist before.
template <class Wrong>
std::string ReadersOverBrokenStores(Wrong wrong) {
  using Kind = BrokenRegistryStore::Kind;
  const std::pair<const char*, std::optional<Kind>> cases[] = {
      {"absent", std::nullopt},
      {"a folder in its place", Kind::kFolder},
      {"a damaged file", Kind::kDamaged},
      {"a file this account may not read", Kind::kUnreadable},
  };
  std::string out;
  for (const auto& [what, how] : cases) {
    std::optional<BrokenRegistryStore> broken;
    if (how) broken.emplace(*how);
    const std::string said = how == Kind::kUnreadable ? InAnotherAccount([&] { return wrong(false); }) : wrong(!how);
    if (!said.empty()) out += std::string(what) + ": " + said + "\n";
  }
  return out;
}

// Benchmarks: the median of some figures (0 for none).
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Benchmarks: the machine's load average, as printed beside every figure
// ("load average 1.00, 0.50, 0.25").
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return "load average " + one + ", " + five + ", " + fifteen;
}

}  // namespace px::test
