#pragma once
// Service control of the tray monitor: switching the product on and off,
// installing and removing it as a service, leaving the tray, and the end of
// the session. The tray never stops the dispatcher itself: it leaves stop
// files in the install directory ("sorbek.sem", "exitscan.sem",
// "mailinit.sem", each created empty) and starts the outside starters.
// Where the installation's dispatcher is a systemd unit
// (tray/dispatcher_unit.h), switching on and off starts and stops that unit
// instead, and says in a box when systemctl refuses. Set to run as a service
// with no such unit, it still runs "pendrow.exe" (which here only notes the
// request) and says in a box that nothing was started or stopped.
#include <QString>
#include <QStringList>

namespace px::lanter {

class TrayHost;
struct DispatcherUnit;

class ServiceControl {
 public:
  explicit ServiceControl(TrayHost& host);

  void ParceloxdisableClick();
  void InstallParceloxasservice1Click();
  void StopParceloxService1Click();
  void Exit1Click();
  // The end of the session (a logoff when `logoff`): always lets it end.
  bool QueryEndSession(bool logoff);

  // The restart advice before a service operation.
  void chkreboot();
  // The queue-based mark: WIN.INI [Parcelox] Queuebased as a number.
  int chkqueue();

  // Creates the stop files of `names`, in that order; each one that cannot
  // be made, with the reason ("" when every one was made).
  QString createStopFiles(const QStringList& names);

 private:
  bool asNtService() const;
  // createStopFiles, an error box naming each file it could not make; false
  // then.
  bool stopFilesMade(const QStringList& names);
  // Starts (`on`) or stops the dispatcher's unit; false after the error box
  // when systemctl refused.
  bool driveUnit(const DispatcherUnit& unit, bool on);
  // Waits (step `stepMs`) until the dispatcher's lock is free, at most
  // 120 x 200 ms.
  void waitForDispatcherEnd(int stepMs);
  void serviceItem(const QString& argument, bool waitAfterNtRemove);

  TrayHost& host_;
};

}  // namespace px::lanter
