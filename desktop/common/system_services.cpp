// The system services of the desktop programs: platform, process runner,
// system paths and path macros.
#include "desktop/common/system_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include "desktop/common/clock.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/shell.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "utility/general.h"
#include "utility/secrets.h"
#include "utility/win_ini.h"

namespace px {

namespace {

QString withoutTrailingSeparator(QString s) {
  if (s.endsWith(u'/') || s.endsWith(u'\\')) s.chop(1);
  return s;
}

enum class Waiting { Blocking, Pumping };

int runAndWait(const std::vector<std::string>& argv, const QString& commandLine, const QString& startDirectory,
               bool wait, Waiting how) {
  StartOptions options;
  options.working_dir = toLocalPath(startDirectory);
  Process child;
  if (argv.empty()) {
    set_last_error(ERROR_FILE_NOT_FOUND);
  } else {
    child = Process::start(argv, options);
  }
  if (!child) {
    const std::uint32_t code = last_error();
    LogCPError(fromLocalPath(module_path()) + QStringLiteral("     ") + commandLine + QStringLiteral("     ") +
               StartFailureText(code));
    return kStillActive;
  }
  if (!wait) return kStillActive;

  std::uint32_t code = STILL_ACTIVE;
  if (how == Waiting::Pumping && QCoreApplication::instance() != nullptr) {
    // The window keeps its event loop while the child runs; the exit code
    // is looked at once a second.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (child.wait(0) != WaitResult::Timeout) loop.quit();
    });
    poll.start(1000);
    if (child.wait(0) == WaitResult::Timeout) loop.exec();
  } else {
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
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "pxoutXXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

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
      const ssize_t n = ::pread(fd, buf, sizeof buf, at);
      if (n <= 0) break;
      text->append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    if (text->size() > kKept) text->resize(kKept);
    if (fd >= 0) ::close(fd);
  }
  return code;
}

QString StartFailureText(std::uint32_t code) {
  const char* text = SystemMessageText(code);
  QString s = text != nullptr ? QString::fromLatin1(text) : QStringLiteral("System error %1").arg(code);
  while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'.')) s.chop(1);
  return s;
}

int GetOSKind() {
  const OsVersion v = current_os_version();
  if (!v.nt_family) return 1;
  if (v.major == 5 && v.minor == 0) return 3;
  if (v.major == 5 && v.minor == 1) return 4;
  return 2;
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
  return runAndWait(argv, fromLocalPath(join_command_line(argv)), startDirectory, true, Waiting::Pumping);
}

QString LogAddress(const QString& address) { return QString::fromStdString(MaskAddressLogin(address.toStdString())); }

QString LogLineStamp() {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDateTime t = now();
  return QStringLiteral("%1-%2-%3 %4")
      .arg(t.date().day(), 2, 10, QLatin1Char('0'))
      .arg(QString::fromLatin1(kMonths[t.date().month() - 1]))
      .arg(t.date().year(), 4, 10, QLatin1Char('0'))
      .arg(t.time().toString(QStringLiteral("HH:mm:ss")));
}

void LogCPError(const QString& message) {
  const std::string path = join_path(toLocalPath(GetWindowsDirPath()), "CPERROR.LOG");
  const std::string line = toLocalPath(LogLineStamp() + u' ' + message) + "\n";
  append_to_endoffile(path.c_str(), line.c_str(), 0);
}

QString GetWindowsDirPath() {
  std::string dir;
  GetWindowsDir(dir, 4096);
  return withoutTrailingSeparator(fromLocalPath(dir));
}

QString GetSystemDirPath() { return withoutTrailingSeparator(fromLocalPath(system_dir())); }

QString GetTempDirPath() {
  std::string value;
  ReadWinIniString("Ivrel", "TempDir", "", value, 512);
  if (!value.empty()) return withoutTrailingSeparator(fromLocalPath(value));
  return withoutTrailingSeparator(fromLocalPath(temp_path()));
}

QString GetSpoolDirPath() {
  const QString windows = GetWindowsDirPath();
  if (GetOSKind() == 1) return windows + QStringLiteral("/spool");
  const std::optional<std::string> spool = reg_get_string(
      HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", "DefaultSpoolDirectory");
  if (spool && !spool->empty()) return fromLocalPath(dir_name(*spool));
  return windows + QStringLiteral("/system32/spool");
}

QString GetSystemDrive() {
  std::string value;
  ReadWinIniString("Ivrel", "SysDrive", "", value, 512);
  return withoutTrailingSeparator(fromLocalPath(value));
}

QString ExpandPathMacros(const QString& list) {
  QString upper = list;
  for (QChar& c : upper) {
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
  }
  struct Macro {
    const char16_t* name;
    QString (*value)();
  };
  static const Macro kMacros[] = {{u"%WIN%", GetWindowsDirPath},
                                  {u"%SYS%", GetSystemDirPath},
                                  {u"%TMP%", GetTempDirPath},
                                  {u"%SPOOL%", GetSpoolDirPath},
                                  {u"%SD%", GetSystemDrive}};
  QString result;
  for (QString item : CommaTextToList(upper)) {
    for (const Macro& m : kMacros) {
      const QString name = QString::fromUtf16(m.name);
      const qsizetype at = item.indexOf(name);
      if (at < 0) continue;
      item.replace(at, name.size(), m.value());
      break;
    }
    if (!result.isEmpty()) result += u',';
    result += item;
  }
  return result;
}

QString GetShortPath(const QString& path) { return path; }

QString GetLongPath(const QString& path) {
  const std::string native = to_native_separators(toLocalPath(path));
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string dir = slash == 0 ? std::string("/") : native.substr(0, slash);
  const std::string name = native.substr(slash + 1);
  const std::string onDisk = resolve_case(dir);
  if (!directory_exists(onDisk)) return {};
  return fromLocalPath(onDisk == "/" ? "/" + name : onDisk + "/" + name);
}

void LoadBrowseCaption(QAbstractButton* control, const QString& iniFileName) {
  if (control == nullptr) return;
  control->setText(
      LanguageFile(iniFileName).text(QStringLiteral("Common"), QStringLiteral("BTNBrowse"), QStringLiteral("Browse")));
}

void OpenUrl(const QString& url) {
  const QString scheme = QUrl(url.trimmed()).scheme().toLower();
  if (scheme != u"http" && scheme != u"https") return;
  ShellExecute(QStringLiteral("open"), url.trimmed());
}

bool HasLogFiles(const QString& directory) {
  for (const char* pattern : {"*.log", "*.txt", "*.rep", "*.hdr"}) {
    for (const FindData& f : list_directory(join_path(toLocalPath(directory), pattern))) {
      if (!f.is_directory) return true;
    }
  }
  return false;
}

bool IsPartnerEdition() {
  std::string value;
  ReadWinIniString("Parcelox", "Oxbarrow", "", value, 6);
  return !value.empty() && value[0] == '1';
}

bool IsProductInfoEditionOne(const QString& directory) {
  const std::string ini = join_path(toLocalPath(directory), "Parcelox.ini");
  const std::string value = profile_get_string(ini, "General", "ParceloxPInfo");
  return !value.empty() && value[0] == '1';
}

}  // namespace px
