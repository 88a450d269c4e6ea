#pragma once
// Processes and a few facts about the running program and machine, with
// Win32 meaning.
//
//  - Programs start from an argument vector, never through a shell.
//  - A program named "NAME.EXE" is the executable `name` (lower case,
//    extension dropped) found ignoring case; a library "NAME.DLL" is
//    `name.so`. A missing program is ERROR_FILE_NOT_FOUND (2).
//  - Children inherit no descriptor of ours (everything is close-on-exec),
//    so no lock. A child whose Process object is dropped before it ends is
//    reaped in the background, never left a zombie.
//  - Every failing call records the Win32 code with px::set_last_error.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named.h"  // kInfinite, WaitResult

namespace px {

// GetExitCodeProcess's answer while the process runs.
inline constexpr std::uint32_t STILL_ACTIVE = 259;

// Program lookup in `dir` ignoring case. "BH.EXE", "bh.exe" and "bh" all
// find the executable "bh" (or "BH", "Bh" ...); a name with a "/" is looked
// up in that path instead. Returns the full path, or "" with
// ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when `dir` is missing).
std::string find_program(std::string_view dir, std::string_view name);
// Library lookup in `dir` ignoring case: "NAME.DLL" and "name" find
// "name.so". "" with ERROR_MOD_NOT_FOUND when absent.
std::string find_library(std::string_view dir, std::string_view name);

// Where start() looks for argv[0]: a name with a "/" (or "\") is taken as a
// path (resolved ignoring case, ".exe" mapped as above); a bare name is
// searched in the running program's directory, the current directory, then
// PATH, as CreateProcess does. "" with ERROR_FILE_NOT_FOUND.
std::string resolve_program(std::string_view argv0);

// Splits a Windows command line ("prog arg1 \"arg 2\"") into arguments with
// the Microsoft C run time's rules: blanks and tabs separate, double quotes
// group, 2n backslashes before a quote give n backslashes and a quote mark
// that groups, 2n+1 give n and a literal quote, "" inside quotes is a
// literal quote, other backslashes are literal. The first argument (the
// program) ends at the first blank outside quotes and takes no escapes.
std::vector<std::string> split_command_line(std::string_view line);
// The inverse: quotes each argument as needed so split_command_line gives
// the same vector back.
std::string join_command_line(const std::vector<std::string>& args);

struct StartOptions {
  std::string working_dir;  // "" = the caller's current directory
  // Extra "NAME=value" entries added to (or replacing in) the caller's
  // environment.
  std::vector<std::string> extra_env;
  // Standard handles: -1 inherits ours; otherwise a descriptor that becomes
  // the child's stdin/stdout/stderr (it is duplicated, not consumed).
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

class Process {
 public:
  Process() = default;
  // Dropping a running process neither waits for nor kills it (like
  // CloseHandle); it is reaped in the background when it ends.
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // CreateProcess from an argument vector; argv[0] is looked up with
  // resolve_program. Errors: ERROR_FILE_NOT_FOUND for a missing program,
  // ERROR_DIRECTORY (267) for a missing working directory,
  // ERROR_ACCESS_DENIED for a file that is not executable,
  // ERROR_BAD_EXE_FORMAT (193) for one that cannot run,
  // ERROR_INVALID_PARAMETER for an empty vector. A calling thread bound to
  // one of the several processors this process started with is given them
  // all back first, so the program does not inherit the binding.
  static Process start(const std::vector<std::string>& argv, const StartOptions& options = {});
  // WinExec / CreateProcess with a command line: split_command_line, then
  // start().
  static Process start_command_line(std::string_view command_line, const StartOptions& options = {});

  bool valid() const { return pid_ > 0; }
  explicit operator bool() const { return valid(); }
  pid_t pid() const { return pid_; }

  // WaitForSingleObject: Signaled once the process has ended, Timeout after
  // `ms` milliseconds (kInfinite = no limit), Failed for an invalid object.
  WaitResult wait(std::uint32_t ms = kInfinite);
  // GetExitCodeProcess: STILL_ACTIVE while running; afterwards the exit
  // status (0..255), the code given to terminate(), or 128 + signal number
  // for a process killed by another signal.
  bool exit_code(std::uint32_t* code);
  // TerminateProcess: kills the process (SIGKILL); exit_code() then reports
  // `code`. True also when it had already ended.
  bool terminate(std::uint32_t code);
  // Forgets the process without waiting (reaped in the background).
  void detach();

 private:
  bool poll(bool block);
  void reap_later();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  std::uint32_t code_ = 0;
  bool terminated_ = false;
  std::uint32_t terminate_code_ = 0;
};

// Starts and waits: the exit code, or -1 when the start failed (last error
// set) or the wait timed out (the child is then killed; WAIT_TIMEOUT).
long run_and_wait(const std::vector<std::string>& argv, const StartOptions& options = {},
                  std::uint32_t timeout_ms = kInfinite);

// When process `pid` started, in clock ticks after boot (the kernel's own
// count, which tells it from a later process given the same number); 0 when
// it cannot be told (no such process, a zombie, no /proc).
std::uint64_t process_start_ticks(pid_t pid);
// Whether the process `pid` that started at `start_ticks` (0: not known)
// has ended: no such process, a zombie, or a process that started at
// another time under the same number. A process that lives, also a stopped
// one, or one that cannot be looked into, has not.
bool process_ended(pid_t pid, std::uint64_t start_ticks);

// ---------------------------------------------------------------------------
// The running program and the machine

// GetModuleFileName(NULL): the real path of the running program.
std::string module_path();
// Its directory (the install directory), without a trailing "/".
std::string module_dir();
// GetTempPath: $TMPDIR when set and a directory, otherwise "/tmp"; always
// ends with "/".
std::string temp_path();
// GetComputerName: the host name (up to the first dot).
std::string computer_name();
// GetUserName: the login name of the effective user ("" when unknown).
std::string user_name();
// GetTickCount: milliseconds since boot, wrapping at 2^32.
std::uint32_t tick_count();
// Sleep.
void sleep_ms(std::uint32_t ms);
// GetCurrentDirectory / SetCurrentDirectory (resolved ignoring case).
std::string current_directory();
bool set_current_directory(std::string_view dir);

}  // namespace px
