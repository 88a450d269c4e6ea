/*
 * Implements the helpers that the tray's units share, on top of the form's virtual methods.
 * Settings go through SettingFiles, programs are found or started in the install directory, and
 * the dispatcher's state is read from its lock. The class keeps no state of its own.
 */
#include "tray/tray_host.h"

#include <QThread>
#include <algorithm>
#include <limits>
#include <vector>

#include "desktop/common/local_path.h"
#include "desktop/common/system_services.h"
#include "desktop/common/window_timer.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"

namespace px::lanter {

std::optional<int> WholeNumber(const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

void TraySleep(int ms) { QThread::msleep(static_cast<unsigned long>(TestScaled(ms))); }

// The count is clamped before it is multiplied, so the product fits an int: 5 gives 300000,
// anything above 35791 gives 2147460000, and -7 gives -60000.
int MinutesToMs(std::int64_t minutes) {
  constexpr std::int64_t kMinuteMs = 60000;
  return static_cast<int>(std::clamp<std::int64_t>(minutes, -1, std::numeric_limits<int>::max() / kMinuteMs) *
                          kMinuteMs);
}

std::string TrayHost::toStd(const QString& s) { return toLocalPath(s); }

bool TrayHost::dispatcherRuns(QString* why) {
  if (why != nullptr) why->clear();
  const QString lock = QStringLiteral("Sorbek.lck");
  if (Findfile(lock, 1)) return false;
  // Read right after Findfile(), before another call can replace the error. A sharing violation
  // means that a running owner holds the lock.
  const std::uint32_t error = last_error();
  if (error == ERROR_SHARING_VIOLATION) return true;
  if (why != nullptr) {
    const std::string path = resolve_case(toStd(inInstall(lock)));
    *why = directory_exists(path) ? QStringLiteral("%1 is a folder, not the dispatcher's lock").arg(lock)
                                  : QStringLiteral("%1 cannot be tested (error %2)").arg(lock).arg(error);
  }
  return false;
}

QString TrayHost::setting(const SettingKey& key) const {
  return QString::fromUtf8(ReadText(key, settings().Reader())).trimmed();
}

// Unlike setting(), keeps a missing key apart from an empty one.
std::optional<QString> TrayHost::storedSetting(const SettingKey& key) const {
  const std::optional<std::string> raw = ReadSetting(key, settings().Reader());
  if (!raw) return std::nullopt;
  return QString::fromUtf8(*raw).trimmed();
}

bool TrayHost::writeSetting(const SettingKey& key, const QString& value) const {
  return WriteText(key, settings().Writer(), value.toStdString());
}

QString TrayHost::program(const QString& name) const {
  const std::string found = find_program(toStd(context().appDir), toStd(name));
  return found.empty() ? QString() : fromLocalPath(found);
}

void TrayHost::runProgram(const QString& name, const QStringList& arguments) {
  std::vector<std::string> words;
  for (const QString& a : arguments) words.push_back(toStd(a));
  // The program's path stays one word whatever it holds.
  const QString path = fromLocalPath(join_command_line({toStd(inInstall(name))}));
  // The arguments are joined into one command line, which keeps an argument with blanks a single
  // word.
  RunAndWait(path, fromLocalPath(join_command_line(words)), context().appDir, 0, false);
}

bool TrayHost::shellStart(const QString& name, const QStringList& arguments) {
  std::vector<std::string> argv{toStd(inInstall(name))};
  for (const QString& a : arguments) argv.push_back(toStd(a));
  StartOptions options;
  options.working_dir = toStd(context().appDir);
  Process child = Process::start(argv, options);
  if (!child) return false;
  // Lets go of the child before its Process object leaves scope, since nobody waits for it.
  child.detach();
  return true;
}

}  // namespace px::lanter
