// Process starters, platform tests, the Windows directory, error texts, the
// window-message broadcast and the stop request to the mail dispatcher.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysroot.h"
#include "utility/general.h"

namespace px {

namespace {

// The system's message texts of the codes this system reports (each ends
// in CR LF, as the system gives it).
struct ErrorText {
  std::uint32_t code;
  const char* text;
};
// The literals carry no CR LF; GetLastErrorTextx adds 2 for it when it checks the size. A code
// that is not listed has no text.
constexpr ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {13, "The data is invalid."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {29, "The system cannot write to the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The program is not a valid application."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {1009, "The configuration registry database is corrupt."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {1460, "This operation returned because the timeout period expired."},
};

const char* system_text(std::uint32_t code) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == code) return e.text;
  }
  return nullptr;
}

// Returns 0 once the child is started, otherwise an error code. The child's own exit code is not
// passed on, even after a wait.
int start(const std::vector<std::string>& argv, const std::string& working_dir, int wait) {
  px::StartOptions options;
  options.working_dir = working_dir;
  px::Process child = px::Process::start(argv, options);
  if (!child) {
    const std::uint32_t code = px::last_error();
    // A failed start must not return 0, which means success here, so a missing error code becomes
    // file not found.
    return code == 0 ? static_cast<int>(px::ERROR_FILE_NOT_FOUND) : static_cast<int>(code);
  }
  // Waiting on the process itself: a child that ends with the code the
  // system uses for "still active" cannot keep the caller waiting.
  if (wait == 1) child.wait(px::kInfinite);
  return 0;
}

int start_line(const char* commandLine, int wait) {
  if (commandLine == nullptr) return static_cast<int>(px::ERROR_INVALID_PARAMETER);
  std::string dir;
  GetWorkingDirectory(commandLine, dir);
  return start(px::split_command_line(commandLine), dir, wait);
}

// The elements go on as a list and are not joined into a line, so blanks inside an argument do not
// split it. The start directory is that of the program.
int start_argv(const std::vector<std::string>& argv, int wait) {
  if (argv.empty()) return static_cast<int>(px::ERROR_INVALID_PARAMETER);
  std::string dir;
  getdirectory(argv[0], dir);
  removeslash(dir);
  // Without a directory that exists, the child is started with an empty working_dir. Note that
  // isdirpresent gives 1 for present, while for isfilepresent in ExitSorbek 0 means present.
  if (isdirpresent(dir) != 1) dir.clear();
  return start(argv, dir, wait);
}

}  // namespace

const char* SystemMessageText(std::uint32_t code) { return system_text(code); }

// The plain and hidden starters run the same code, so wait and the result mean the same in both.
int startprocess(const char* commandLine, int wait) { return start_line(commandLine, wait); }
int start_hidden_process(const char* commandLine, int wait) { return start_line(commandLine, wait); }
int startprocess(const std::vector<std::string>& argv, int wait) { return start_argv(argv, wait); }
int start_hidden_process(const std::vector<std::string>& argv, int wait) { return start_argv(argv, wait); }

void IsIt95orNT(int& isNT, int* is98, int* is2000, int* isME, int* isXP) {
  IsIt95orNT(current_os_version(), isNT, is98, is2000, isME, isXP);
}

// Writes 0 or 1 to isNT and to the optional flags that are not null. The flags stand for exact
// versions: 5.1 in the NT family sets isNT and isXP, while 5.2 sets isNT alone.
void IsIt95orNT(const OsVersion& v, int& isNT, int* is98, int* is2000, int* isME, int* isXP) {
  isNT = v.nt_family ? 1 : 0;
  const auto set = [](int* flag, bool value) {
    if (flag != nullptr) *flag = value ? 1 : 0;
  };
  set(is98, !v.nt_family && v.minor == 10);
  set(isME, !v.nt_family && v.minor == 90);
  set(is2000, v.nt_family && v.major == 5 && v.minor == 0);
  set(isXP, v.nt_family && v.major == 5 && v.minor == 1);
}

void GetWindowsDirectoryx(std::string& out, std::size_t size) {
  out.clear();
  const OsVersion v = current_os_version();
  std::string dir = (v.nt_family && v.major >= 5) ? px::windows_dir() : px::dir_name(px::system_dir());
  // size counts a closing NUL as for a C buffer, so 10 keeps at most 9 characters. Zero has to
  // leave before size - 1 is formed, because the unsigned value would wrap round and nothing would
  // be cut.
  if (size == 0) return;
  if (dir.size() > size - 1) dir.resize(size - 1);
  out = dir;
}

std::string& GetLastErrorTextx(std::string& out, std::size_t size, std::uint32_t code) {
  out.clear();
  const char* text = system_text(code);
  if (text == nullptr) return out;
  const std::size_t system_length = std::char_traits<char>::length(text) + 2;  // with its CR LF
  // Room for the longest code part is required whatever the code: " (0x", eight digits and ")"
  // make 13, and one more makes 14. Code 2 has a text of 42 characters, so 42 + 2 + 14 = 58 is the
  // least size that works. Below that the result is empty, not cut short.
  if (size < system_length + 14) return out;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
  out = std::string(text) + " (0x" + hex + ")";
  return out;
}

std::string& GetLastErrorText(std::string& out, std::size_t size) {
  return GetLastErrorTextx(out, size, px::last_error());
}

// Gives no result, so a caller that must know whether the dispatcher ended has to look at the lock
// afterwards.
void ExitSorbek(const std::string& directory) {
  if (directory.empty()) return;
  std::string dir = directory;
  addslash(dir);
  const std::string lock = dir + "sorbek.lck";
  // Present and not deletable: the dispatcher holds it. A deletable lock was
  // stale and is gone now.
  if (isfilepresent(lock) != 0 || myDeleteFile(lock) == 0) return;
  // Made after the lock proved to be held, so that a call with nothing running leaves no stop
  // files behind.
  for (const char* stop : {"EXITSCAN.SEM", "MAILINIT.SEM", "MAILSYNC.SEM", "SORBEK.SEM"}) createfile(dir, stop);
  // At most 120 rounds of 200 ms, about 24 seconds of sleep. The lock is tried before each sleep,
  // and deleting it is itself the sign that the dispatcher has let go.
  for (int attempt = 0; attempt < 120; ++attempt) {
    if (isfilepresent(lock) != 0 || myDeleteFile(lock) == 0) return;
    px::sleep_ms(200);
  }
}

}  // namespace px
