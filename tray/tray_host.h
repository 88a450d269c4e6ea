#pragma once
// What the tray monitor's main form offers the parts of its work that live
// in units of their own (update check, housekeeping, service control): its
// installation, texts, log, message box, lock test, icon and the `Update`
// timer. The form implements it; the units never reach the form otherwise.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/common/context.h"
#include "utility/setting_keys.h"

namespace px {
class WindowTimer;
}  // namespace px

namespace px::lanter {

// The whole text as a decimal number (blanks around it allowed); nullopt
// when it is none.
std::optional<int> WholeNumber(const QString& text);
// Sleeps the fixed wait `ms` (TestScaled) with the window thread blocked.
void TraySleep(int ms);
// Minutes as a timer interval in ms; beyond what a timer holds the longest
// one (a negative count gives a timer that never fires).
int MinutesToMs(std::int64_t minutes);

struct TrayTexts;

class TrayHost {
 public:
  virtual ~TrayHost() = default;

  // The installation: appDir is the install directory, with "/".
  virtual const DesktopContext& context() const = 0;
  virtual const TrayTexts& texts() const = 0;
  // 1 for Windows 95/98/Me, 2 for the NT family.
  virtual int platform() const = 0;

  // The directory of "AutoFtp.log" and of the moved logs, with "/".
  virtual QString logDirectory() const = 0;
  virtual void setLogDirectory(const QString& directory) = 0;
  // Appends "dd-mmm-yyyy hh:mm:ss <text>" to "AutoFtp.log".
  virtual void Updatelog(const QString& text) = 0;
  // The tray's message box: 1 Ok (or closed), 6 Yes, 7 No, 2 Cancel; 0 at
  // once while another box is open.
  virtual int mymessage(int kind, const QString& caption, const QString& text) = 0;

  // The lock test: mode 1 true when the file of the install directory is
  // absent or could be deleted (a stale lock goes on the way); mode 0 true
  // when it exists.
  virtual bool Findfile(const QString& name, int mode) = 0;

  // The icon ("running" or not) with its entry modified.
  virtual void setIcon(bool running) = 0;
  virtual bool shownRunning() const = 0;
  virtual void setShownRunning(bool running) = 0;
  virtual WindowTimer& updateTimer() = 0;

  // Ends the program (the icon goes first).
  virtual void endProgram() = 0;

  // ---- helpers every unit uses ----

  // The settings of the installation, read and written directly.
  SettingFiles settings() const { return SettingFiles(toStd(context().appDir)); }
  // The key's text (its default when missing), trimmed.
  QString setting(const SettingKey& key) const;
  // The stored text, trimmed; nullopt when missing.
  std::optional<QString> storedSetting(const SettingKey& key) const;
  bool writeSetting(const SettingKey& key, const QString& value) const;
  // The install directory followed by `name`.
  QString inInstall(const QString& name) const { return context().appDir + name; }
  // The program's path when the install directory holds it ("download.exe"
  // finds "download"); empty otherwise.
  QString program(const QString& name) const;
  // The dispatcher runs: its lock is held by its running owner. Something
  // under the lock's name that the test cannot delete for another reason (a
  // folder) tells nothing of the dispatcher: it is not taken for running,
  // and `why`, when given, says why the test could not tell ("" otherwise).
  bool dispatcherRuns(QString* why = nullptr);

  // RunAndWait of a program of the install directory (hidden or shown makes
  // no difference here), not waited for.
  void runProgram(const QString& name, const QStringList& arguments);
  // A program of the install directory started as the shell starts it:
  // from its argument vector, in the install directory, not waited for.
  // False when it could not be started.
  bool shellStart(const QString& name, const QStringList& arguments);

  static std::string toStd(const QString& s);
};

}  // namespace px::lanter
