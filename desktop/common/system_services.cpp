// The system services of the desktop programs: platform, system paths and
// path macros.
#include "desktop/common/system_services.h"

#include <QAbstractButton>
#include <QFile>
#include <QUrl>

#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/shell.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "utility/win_ini.h"

namespace px {

namespace {

// Only one separator goes: "/a//" becomes "/a/", and "/" alone becomes "".
QString withoutTrailingSeparator(QString s) {
  if (s.endsWith(u'/') || s.endsWith(u'\\')) s.chop(1);
  return s;
}

}  // namespace

int GetOSKind() {
  const OsVersion v = current_os_version();
  // The family is tested before the version, so the numbers count for NT only: 5.0 gives 3, 5.1
  // gives 4, 6.0 gives 2.
  if (!v.nt_family) return 1;
  if (v.major == 5 && v.minor == 0) return 3;
  if (v.major == 5 && v.minor == 1) return 4;
  return 2;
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

QString GetSpoolDirPath(QString* unreadable) {
  const QString windows = GetWindowsDirPath();
  if (GetOSKind() == 1) return windows + QStringLiteral("/spool");
  const std::optional<std::string> spool = reg_get_string(
      HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", "DefaultSpoolDirectory");
  // A value that is merely absent is no reason; the read itself must have failed. The default
  // folder is still returned then, so a caller learns of the failure from *unreadable alone.
  if (!spool && reg_read_failed() && unreadable && unreadable->isEmpty())
    *unreadable = QStringLiteral("the registry cannot be read: ") + QString::fromStdString(registry_diagnostic());
  // "/var/Spool/PRINTERS" gives "/var/Spool"; an empty value falls through to the default.
  if (spool && !spool->empty()) return fromLocalPath(dir_name(*spool));
  return windows + QStringLiteral("/system32/spool");
}

QString GetSystemDrive() {
  std::string value;
  ReadWinIniString("Ivrel", "SysDrive", "", value, 512);
  return withoutTrailingSeparator(fromLocalPath(value));
}

QString ExpandPathMacros(const QString& list, QString* unreadable) {
  QString upper = list;
  // The list is folded before any value goes in, so "%win%" matches the table while the inserted
  // directory keeps its own case.
  for (QChar& c : upper) {
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
  }
  struct Macro {
    const char16_t* name;
    QString (*value)(QString* unreadable);
  };
  // The order of the table decides, not the order in the item: in "%TMP%%WIN%/x" the entry %WIN%
  // comes first and is replaced, and %TMP% stays as text.
  static const Macro kMacros[] = {{u"%WIN%", [](QString*) { return GetWindowsDirPath(); }},
                                  {u"%SYS%", [](QString*) { return GetSystemDirPath(); }},
                                  {u"%TMP%", [](QString*) { return GetTempDirPath(); }},
                                  {u"%SPOOL%", GetSpoolDirPath},
                                  {u"%SD%", [](QString*) { return GetSystemDrive(); }}};
  QString result;
  // Splitting comes before replacing, so a comma inside a value such as "/var/My Temp, Files" does
  // not cut its item in two.
  for (QString item : CommaTextToList(upper)) {
    for (const Macro& m : kMacros) {
      const QString name = QString::fromUtf16(m.name);
      const qsizetype at = item.indexOf(name);
      if (at < 0) continue;
      item.replace(at, name.size(), m.value(unreadable));
      // One replacement ends the item, so an inserted value is not searched for macros itself.
      break;
    }
    // The test looks at the text so far, not at the item's position: " , ,a" gives "A", but "a,
    // ,b" gives "A,,B".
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
  // For "/x.txt" the part before the slash is empty, so the root has to be named outright.
  const std::string dir = slash == 0 ? std::string("/") : native.substr(0, slash);
  const std::string name = native.substr(slash + 1);
  const std::string onDisk = resolve_case(dir);
  // Only the directory must exist. The name part is not looked up, so a pattern such as "x*.log"
  // passes through.
  if (!directory_exists(onDisk)) return {};
  // The root already ends in its separator; joining it like the others would give "//x.txt".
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
      // A folder called "dir.log" matches the pattern too and must not count.
      if (!f.is_directory) return true;
    }
  }
  return false;
}

bool IsPartnerEdition() {
  std::string value;
  ReadWinIniString("Parcelox", "Oxbarrow", "", value, 6);
  // Only the first character counts: "1xyz" is a yes, "01" is not.
  return !value.empty() && value[0] == '1';
}

bool IsProductInfoEditionOne(const QString& directory) {
  const std::string ini = join_path(toLocalPath(directory), "Parcelox.ini");
  const std::string value = profile_get_string(ini, "General", "ParceloxPInfo");
  return !value.empty() && value[0] == '1';
}

}  // namespace px
