// Starting programs and waiting for them.
#include "desktop/common/program_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include "desktop/common/clock.h"
#include "desktop/common/local_path.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "utility/general.h"
#include "utility/secrets.h"
#include "utility/text_file.h"
#include "utility/win_ini.h"

namespace px {

namespace {

// Blocking holds up the calling thread until the child ends; Pumping runs an event loop on it
// meanwhile.
enum class Waiting { Blocking, Pumping };

// The common core of the functions that start and wait. `argv` is what runs; `commandLine` serves
// only for the log line. The result 259 covers a failed start, a call without waiting and an exit
// code that cannot be read.
int runAndWait(const std::vector<std::string>& argv, const QString& commandLine, const QString& startDirectory,
               bool wait, Waiting how) {
  StartOptions options;
  options.working_dir = toLocalPath(startDirectory);
  Process child;
  if (argv.empty()) {
    // Nothing is started for an empty vector, so the error that the log line below reports is set
    // by hand.
    set_last_error(ERROR_FILE_NOT_FOUND);
  } else {
    child = Process::start(argv, options);
  }
  if (!child) {
    // Read before anything else, since the calls that build the log line could change the last
    // error.
    const std::uint32_t code = last_error();
    LogCPError(fromLocalPath(module_path()) + QStringLiteral("     ") + commandLine + QStringLiteral("     ") +
               StartFailureText(code));
    return kStillActive;
  }
  if (!wait) return kStillActive;

  std::uint32_t code = STILL_ACTIVE;
  // An event loop needs the application object; without one the wait falls back to blocking.
  if (how == Waiting::Pumping && QCoreApplication::instance() != nullptr) {
    // The window keeps its event loop while the child runs; the exit code
    // is looked at once a second.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (child.wait(0) != WaitResult::Timeout) loop.quit();
    });
    poll.start(1000);
    // A child that has already ended is noticed here, which saves waiting up to a second for the
    // first tick.
    if (child.wait(0) == WaitResult::Timeout) loop.exec();
  } else {
    // Waits in slices of one second with no limit on the total.
    while (child.wait(1000) == WaitResult::Timeout) {
    }
  }
  if (!child.exit_code(&code)) return kStillActive;
  return static_cast<int>(code);
}

int runAndWait(const QString& program, const QString& parameters, const QString& startDirectory, bool wait,
               Waiting how) {
  const QString commandLine = program + u' ' + parameters;
  return runAndWait(split_command_line(toLocalPath(commandLine)), commandLine, startDirectory, wait, how);
}

}  // namespace

int UnnamedTempFile() {
  const std::string dir = temp_path();
  // Not every file system supports O_TMPFILE. Where it fails, a named file is made and its name
  // removed at once; the data then lives until the last descriptor is closed.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "pxoutXXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// The output goes to files rather than pipes, so a child that writes a lot cannot block on a full
// pipe while nobody reads. `out` and `err` must not be null; both are cleared even when the start
// fails.
long RunCapturing(const std::vector<std::string>& argv, std::uint32_t timeoutMs, std::string* out, std::string* err) {
  constexpr std::size_t kKept = 64 * 1024;
  const int outFd = UnnamedTempFile(), errFd = UnnamedTempFile();
  StartOptions options;
  options.stdout_fd = outFd;
  options.stderr_fd = errFd;
  const long code = outFd >= 0 && errFd >= 0 ? run_and_wait(argv, options, timeoutMs) : -1;
  for (const auto& [fd, text] : {std::pair{outFd, out}, std::pair{errFd, err}}) {
    text->clear();
    char buf[4096];
    for (off_t at = 0; fd >= 0 && text->size() < kKept;) {
      // The child writes through the same open file and so moves its shared position; pread() with
      // its own offset reads from the start regardless.
      const ssize_t n = ::pread(fd, buf, sizeof buf, at);
      if (n <= 0) break;
      text->append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    // The loop checks the size before each read, so after short reads the last one can go past the
    // limit by less than one buffer.
    if (text->size() > kKept) text->resize(kKept);
    if (fd >= 0) ::close(fd);
  }
  return code;
}

QString StartFailureText(std::uint32_t code) {
  const char* text = SystemMessageText(code);
  // A code without a known text gives, for example, "System error 1234".
  QString s = text != nullptr ? QString::fromLatin1(text) : QStringLiteral("System error %1").arg(code);
  while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'.')) s.chop(1);
  return s;
}

int RunAndWait(const QString& program, const QString& parameters, const QString& startDirectory, int, bool wait) {
  return runAndWait(program, parameters, startDirectory, wait, Waiting::Blocking);
}

int RunAndWaitPumping(const QString& program, const QString& parameters, const QString& startDirectory, int,
                      bool wait) {
  return runAndWait(program, parameters, startDirectory, wait, Waiting::Pumping);
}

int RunAndWaitPumping(const QStringList& arguments, const QString& startDirectory) {
  std::vector<std::string> argv;
  for (const QString& a : arguments) argv.push_back(toLocalPath(a));
  // The joined line is only for the log; the child gets the vector itself.
  return runAndWait(argv, fromLocalPath(join_command_line(argv)), startDirectory, true, Waiting::Pumping);
}

QString LogAddress(const QString& address) { return QString::fromStdString(MaskAddressLogin(address.toStdString())); }

QString LogLineStamp() {
  // A fixed table, since month names from the locale could differ from English.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Taken once, so that the date and the time of the stamp belong to the same moment even around
  // midnight.
  const QDateTime t = now();
  return QStringLiteral("%1-%2-%3 %4")
      .arg(t.date().day(), 2, 10, QLatin1Char('0'))
      .arg(QString::fromLatin1(kMonths[t.date().month() - 1]))
      .arg(t.date().year(), 4, 10, QLatin1Char('0'))
      .arg(t.time().toString(QStringLiteral("HH:mm:ss")));
}

void LogCPError(const QString& message) {
  std::string windows;
  GetWindowsDir(windows, 4096);
  const std::string path = join_path(windows, "CPERROR.LOG");
  const std::string line = toLocalPath(LogLineStamp() + u' ' + message) + "\n";
  append_to_endoffile(path.c_str(), line.c_str(), 0);
}

}  // namespace px
