#pragma once
// TfrmSL "Sharepoints": the shares of the machine with their connections,
// the sessions and the open files. Linux offers no such lists: each list
// shows the one row "Not Available in  <system> [major.minor.build]".
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include "tools/sysinfo/inventory.h"

namespace px::vantaro {

class TfrmSL : public QWidget {
  Q_OBJECT

 public:
  TfrmSL(const sysinfo::OsInfo& os, QWidget* owner);

  // The row every list shows.
  static QString notAvailableRow(const sysinfo::OsInfo& os);

  QTabWidget* PageControl;
  QWidget* tsShares;
  QWidget* tsSessions;
  QWidget* tsOpenFiles;
  QTreeWidget* List;
  QTreeWidget* ConnList;
  QTreeWidget* SessionList;
  QTreeWidget* FileList;
  QStatusBar* StatusBar;

 private:
  void pageChanged(int index);
};

}  // namespace px::vantaro
