/*
 * Finds programs and libraries ignoring case, converts between Windows command lines and argument
 * vectors, runs child processes and answers questions about the program and machine. A command
 * line is split, its first argument is looked up along the search directories, and posix_spawn
 * starts the file found. The resulting Process owns the child's pid and, where the kernel gives
 * one, a pidfd. Waiting, reading the exit code and killing all go through poll(), which reaps the
 * child once and records how it ended; a child dropped earlier is reaped by a detached thread.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/path_case.h"

extern char** environ;

namespace px {

namespace {

// The processors this process started with, read as it starts, before any
// of its threads is bound to one of them for a while (as the scan client's
// threads are, between their calls).
struct StartProcessors {
  cpu_set_t set;
  bool known;
  StartProcessors() { known = ::sched_getaffinity(0, sizeof set, &set) == 0; }
};
const StartProcessors g_start_processors;

// A thread bound to one of the several processors this process started
// with gets them back before it starts a program, which would otherwise
// inherit that one processor for its whole life.
void unbind_before_start() {
  // With processors 0 to 3 at the start and this thread now on 2 alone, the thread gets 0 to 3
  // back. A process that started on a single processor has nothing to restore, and a thread
  // allowed two or more is left as it is.
  if (!g_start_processors.known || CPU_COUNT(&g_start_processors.set) < 2) return;
  cpu_set_t mine;
  if (::sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) != 1) return;
  // Refused (the processors the system lets it use changed since), the program runs where this thread does.
  (void)::sched_setaffinity(0, sizeof g_start_processors.set, &g_start_processors.set);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  // The size test must come first: with a shorter `s` the unsigned subtraction would wrap and
  // substr would throw.
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

// Finds an entry of `dir` named `want` ignoring case (first in byte order)
// that passes `ok`; the exact name is preferred.
std::string find_entry(const std::string& dir, const std::string& want, bool (*ok)(const std::string&)) {
  std::string exact = join_path(dir, want);
  // An exact name that fails `ok`, such as a directory called like the program, does not end the
  // search; another spelling in the directory may still pass.
  if (ok(exact)) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return "";
  std::string best;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string_view name(e->d_name);
    if (!iequals(name, want)) continue;
    std::string cand = join_path(dir, name);
    // Both paths begin with the same directory, so comparing them whole orders them by entry name.
    // The result therefore does not depend on the order readdir gives.
    if (ok(cand) && (best.empty() || cand < best)) best = cand;
  }
  return best;
}

// "dir" + a name that may carry its own directory part.
bool split_lookup(std::string_view dir, std::string_view name, std::string* out_dir, std::string* out_name) {
  std::string n = to_native_separators(name);
  std::string d(dir.empty() ? "." : dir);
  size_t slash = n.rfind('/');
  if (slash != std::string::npos) {
    std::string sub = slash == 0 ? "/" : n.substr(0, slash);
    // A relative directory part goes below `dir`, an absolute one replaces it: with dir "/opt",
    // "sub\a.exe" is sought in "/opt/sub" and "/bin/a" in "/bin".
    d = sub[0] == '/' ? sub : join_path(d, sub);
    n = n.substr(slash + 1);
  }
  *out_dir = resolve_case(d);
  *out_name = n;
  if (n.empty()) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // resolve_case returns a path even when part of it is missing, so whether the directory exists
  // has to be asked here.
  if (!is_dir(*out_dir)) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

std::string find_program(std::string_view dir, std::string_view name) {
  std::string d, n;
  if (!split_lookup(dir, name, &d, &n)) return "";
  for (std::string_view ext : {".exe", ".com", ".bat", ".cmd"}) {
    // One extension at most is dropped, so "a.bat.exe" becomes "a.bat". A name that is nothing but
    // an extension stays whole, as it would otherwise become empty.
    if (ends_with_ci(n, ext) && n.size() > ext.size()) {
      n = n.substr(0, n.size() - ext.size());
      break;
    }
  }
  std::string found = find_entry(d, to_lower_ascii(n), is_regular);
  if (found.empty()) set_last_error(ERROR_FILE_NOT_FOUND);
  return found;
}

std::string find_library(std::string_view dir, std::string_view name) {
  std::string d, n;
  if (!split_lookup(dir, name, &d, &n)) {
    // Replaces the file or path error that split_lookup recorded, so a caller sees one code for
    // every library that is not found.
    set_last_error(ERROR_MOD_NOT_FOUND);
    return "";
  }
  if (ends_with_ci(n, ".dll")) n = n.substr(0, n.size() - 4);
  // "Name.DLL" has become "Name" by now and gets ".so"; a name given as "name.so" is not extended
  // twice.
  if (!ends_with_ci(n, ".so")) n += ".so";
  std::string found = find_entry(d, to_lower_ascii(n), is_regular);
  if (found.empty()) set_last_error(ERROR_MOD_NOT_FOUND);
  return found;
}

std::string resolve_program(std::string_view argv0) {
  std::string n = to_native_separators(argv0);
  // A NUL inside the name would cut it short at the system calls, and a different file from the
  // one named could be found.
  if (n.empty() || n.find('\0') != std::string::npos) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return "";
  }
  if (n.find('/') != std::string::npos) {
    // No test for execute permission here, unlike the search below: a file found by path but not
    // executable is left to posix_spawn, whose error start() reports as access denied.
    return find_program(".", n);
  }
  std::vector<std::string> dirs = {module_dir(), current_directory()};
  if (const char* path = std::getenv("PATH")) {
    std::string_view p(path);
    while (!p.empty()) {
      size_t colon = p.find(':');
      std::string_view part = p.substr(0, colon);
      // A shell reads an empty PATH part as the current directory; it can be dropped because that
      // directory is already in the list.
      if (!part.empty()) dirs.emplace_back(part);
      if (colon == std::string_view::npos) break;
      p.remove_prefix(colon + 1);
    }
  }
  for (const auto& d : dirs) {
    // The module or current directory is empty when it could not be read, and find_program would
    // take an empty name as ".".
    if (d.empty()) continue;
    std::string r = find_program(d, n);
    // A file without execute permission does not end the search, so a usable program of the same
    // name in a later directory is still found.
    if (!r.empty() && ::access(r.c_str(), X_OK) == 0) return r;
  }
  set_last_error(ERROR_FILE_NOT_FOUND);
  return "";
}

// ---------------------------------------------------------------------------
// Command lines

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < line.size() && blank(line[i])) ++i;
  if (i >= line.size()) return args;
  // The program: quotes group, no escapes.
  {
    std::string prog;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"')
        quoted = !quoted;
      else if (!quoted && blank(c))
        break;
      else
        prog += c;
    }
    args.push_back(std::move(prog));
  }
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        // Backslashes count as escapes only in front of a quote. Three of them and a quote give
        // one backslash and a literal quote; four give two backslashes, and the quote is left for
        // the next turn, where it opens or closes a group.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside a group adds one quote and the group stays open: "a""b c" is the
        // single argument a"b c.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      arg += c;
      ++i;
    }
    // Reached also when nothing was collected, so a bare pair of quotes yields an empty argument
    // instead of vanishing.
    args.push_back(std::move(arg));
  }
  return args;
}

std::string join_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (k) out += ' ';
    // An empty argument needs quotes to be seen at all. Backslashes alone need none, as they are
    // literal unless a quote follows.
    bool needs = a.empty() || a.find_first_of(" \t\n\r\"") != std::string::npos;
    if (k == 0) {  // the program takes no escapes
      if (needs)
        out += '"' + a + '"';
      else
        out += a;
      continue;
    }
    if (!needs) {
      out += a;
      continue;
    }
    out += '"';
    // Backslashes are held back until the next character shows whether they must be doubled. One
    // backslash before a quote comes out as three and the quote, which split_command_line reads
    // back as one backslash and a literal quote.
    size_t slashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      if (c == '"') {
        out.append(slashes * 2 + 1, '\\');
      } else {
        out.append(slashes, '\\');
      }
      slashes = 0;
      out += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled; otherwise the last
    // one would turn that quote into a literal and the argument would run on.
    out.append(slashes * 2, '\\');
    out += '"';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Process

namespace {

// A result of -1 is not an error for the caller: wait() then looks at the child at short intervals
// instead of sleeping on the descriptor.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

std::uint32_t spawn_error(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
    case ELIBBAD:
      return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return win32_from_errno(err);
  }
}

// Builds the child's environment: ours with `extra` added or replaced.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view cur(*e);
    // An entry without "=" counts as all key. Names are compared with case, so "Path=x" in `extra`
    // does not replace "PATH=y".
    std::string_view key = cur.substr(0, cur.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      if (std::string_view(x).substr(0, x.find('=')) == key) replaced = true;
    if (!replaced) env.emplace_back(cur);
  }
  for (const auto& x : extra) env.push_back(x);
  return env;
}

}  // namespace

Process::~Process() { reap_later(); }

// The members already hold their defaults here, so the assignment finds no child of its own to
// give up.
Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // The child held so far must be handed to the background before its pid is overwritten, or
    // nobody would wait for it.
    reap_later();
    pid_ = o.pid_;
    pidfd_ = o.pidfd_;
    ended_ = o.ended_;
    code_ = o.code_;
    terminated_ = o.terminated_;
    terminate_code_ = o.terminate_code_;
    // Ownership moves with the pid. Left in place, the source's destructor would also wait for
    // this child and close the same descriptor.
    o.pid_ = -1;
    o.pidfd_ = -1;
    o.ended_ = false;
  }
  return *this;
}

Process Process::start(const std::vector<std::string>& argv, const StartOptions& options) {
  Process p;
  if (argv.empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return p;
  }
  std::string prog = resolve_program(argv[0]);
  if (prog.empty()) return p;
  std::string wd;
  if (!options.working_dir.empty()) {
    wd = resolve_case(options.working_dir);
    if (!is_dir(wd)) {
      set_last_error(ERROR_DIRECTORY);
      return p;
    }
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (!wd.empty()) posix_spawn_file_actions_addchdir_np(&fa, wd.c_str());
  // Actions run in the child in the order they are added. The duplicates have to come before the
  // closing of 3 and up, which would otherwise close their sources.
  if (options.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, options.stdin_fd, 0);
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, options.stdout_fd, 1);
  if (options.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&fa, options.stderr_fd, 2);
  // Nothing of ours beyond the standard handles reaches the child, whatever
  // a library forgot to mark close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // A blocked mask and ignored signals both survive exec. The child therefore starts with nothing
  // blocked and default handling, whatever the calling thread had set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> cargv;
  // These pointers, like those into `env` below, refer to the strings' own storage, so neither
  // vector may change before the spawn. The child sees argv[0] as the caller wrote it, not the
  // path that was found.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options.extra_env);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = -1;
  // Changes the calling thread itself, and the wider set stays with it after the start.
  unbind_before_start();
  int rc = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno, so `rc` is what gets translated.
    set_last_error(spawn_error(rc));
    return p;
  }
  p.pid_ = pid;
  p.pidfd_ = pidfd_open(pid);
  set_last_error(ERROR_SUCCESS);
  return p;
}

Process Process::start_command_line(std::string_view command_line, const StartOptions& options) {
  return start(split_command_line(command_line), options);
}

bool Process::poll(bool block) {
  // Once reaped, the pid may belong to another process, so waitpid must not be asked again.
  // Callers check valid() first, because a pid of -1 would make waitpid take any child.
  if (ended_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  ended_ = true;
  if (r < 0) {
    code_ = 0;  // reaped elsewhere; the status is lost
  } else if (WIFEXITED(status)) {
    code_ = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // The code given to terminate() counts only if SIGKILL ended the child; one that exited by
    // itself just before keeps its own status. Signal 11 gives 128 + 11 = 139.
    code_ = (terminated_ && sig == SIGKILL) ? terminate_code_ : 128u + static_cast<std::uint32_t>(sig);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  return true;
}

WaitResult Process::wait(std::uint32_t ms) {
  if (!valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return WaitResult::Failed;
  }
  // Looking before any deadline is worked out lets a wait of 0 ms report a child that has already
  // ended.
  if (poll(false)) return WaitResult::Signaled;
  if (ms == kInfinite) {
    poll(true);
    return WaitResult::Signaled;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return poll(false) ? WaitResult::Signaled : WaitResult::Timeout;
    if (pidfd_ >= 0) {
      struct pollfd pfd = {pidfd_, POLLIN, 0};
      // `ms` can exceed what ::poll takes: 3000000000 is slept as 2147483647 first, and the loop
      // then waits out the rest.
      int slice = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
      int r = ::poll(&pfd, 1, slice);
      if (r < 0 && errno != EINTR) return WaitResult::Failed;
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 10) * 1000));
    }
    if (poll(false)) return WaitResult::Signaled;
  }
}

bool Process::exit_code(std::uint32_t* code) {
  if (!valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  *code = poll(false) ? code_ : STILL_ACTIVE;
  return true;
}

bool Process::terminate(std::uint32_t code) {
  if (!valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  // An ended child keeps its real status, and no signal is sent to a pid that has been given up.
  if (poll(false)) return true;
  terminated_ = true;
  terminate_code_ = code;
  // The child is not reaped yet, so its pid cannot have been reused.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
    set_last_error_from_errno();
    return false;
  }
  // Waits for the kill to take effect, so the child is reaped and its code recorded when this
  // returns.
  poll(true);
  return true;
}

void Process::reap_later() {
  if (pid_ > 0 && !ended_) {
    // The thread gets a copy of the pid because it may outlive this object. It waits until the
    // child ends, however long that takes.
    pid_t pid = pid_;
    if (pidfd_ >= 0) ::close(pidfd_);
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } else if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
  pid_ = -1;
  pidfd_ = -1;
  ended_ = false;
}

void Process::detach() { reap_later(); }

long run_and_wait(const std::vector<std::string>& argv, const StartOptions& options, std::uint32_t timeout_ms) {
  Process p = Process::start(argv, options);
  if (!p) return -1;
  if (p.wait(timeout_ms) != WaitResult::Signaled) {
    p.terminate(1);
    // Set after terminate(), which may record an error of its own.
    set_last_error(WAIT_TIMEOUT);
    return -1;
  }
  std::uint32_t code = 0;
  p.exit_code(&code);
  return static_cast<long>(code);
}

// ---------------------------------------------------------------------------
// The running program and the machine

std::string module_path() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    set_last_error_from_errno();
    return "";
  }
  return std::string(buf, static_cast<size_t>(n));
}

std::string module_dir() { return dir_name(module_path()); }

std::string temp_path() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t && is_dir(t)) ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string computer_name() {
  // Zeroed and passed one byte short, so the name is terminated even if gethostname cuts it.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    set_last_error_from_errno();
    return "";
  }
  std::string name(buf);
  return name.substr(0, name.find('.'));
}

namespace {

// The state letter and start time of /proc/<pid>/stat (fields 3 and 22).
// False when the file cannot be read or parsed.
bool read_proc_stat(pid_t pid, char* state, std::uint64_t* start_ticks) {
  std::string stat;
  if (!read_file("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
  // The name in parentheses may hold anything, blanks and ")" too: the
  // fields go on after its last ")".
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char* p = stat.c_str() + paren + 2;
  *state = *p;
  // `p` stands on field 3, the state; nineteen steps, each past one blank, bring it to field 22.
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return false;
    ++p;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(p, &end, 10);
  if (end == p || errno != 0) return false;
  *start_ticks = v;
  return true;
}

}  // namespace

std::uint64_t process_start_ticks(pid_t pid) {
  char state = 0;
  std::uint64_t start = 0;
  if (pid <= 0 || !read_proc_stat(pid, &state, &start) || state == 'Z' || state == 'X') return 0;
  return start;
}

bool process_ended(pid_t pid, std::uint64_t start_ticks) {
  // kill() reads 0 and negative numbers as process groups or everything it may signal, so they are
  // never passed on.
  if (pid <= 0) return false;
  // Signal 0 only tests for existence. A refusal for lack of permission means the process is
  // there, so only ESRCH counts as ended.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char state = 0;
  std::uint64_t start = 0;
  if (!read_proc_stat(pid, &state, &start)) {
    // Gone between the two looks, or no /proc to look into.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  }
  if (state == 'Z' || state == 'X') return true;
  // If 5000 was noted and the file now says 9200, the number has gone to a later process. With 0
  // there is nothing to compare, and the process counts as alive.
  return start_ticks != 0 && start != start_ticks;
}

std::string user_name() {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // The entry's strings lie in `buf`, so the name is copied out on return. A failed lookup or an
  // unknown user falls back to $USER.
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res) return res->pw_name;
  const char* u = std::getenv("USER");
  return u ? u : "";
}

std::uint32_t tick_count() {
  struct timespec ts;
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // The cut to 32 bits wraps after about 49.7 days. Unsigned subtraction still gives the time
  // passed across a wrap: from 4294967290 to 5 is 11 ms.
  std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string current_directory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) {
    set_last_error_from_errno();
    return "";
  }
  return buf;
}

bool set_current_directory(std::string_view dir) {
  std::string d;
  if (!detail::resolve_path(dir, &d)) return false;
  // The directory belongs to the whole process: a change reaches every thread, and with it the
  // places where resolve_program looks for a bare name.
  if (::chdir(d.c_str()) != 0) {
    detail::fail_errno(errno, d);
    return false;
  }
  return true;
}

}  // namespace px
