#pragma once
// TfrmDetails: the inventory window the Details button opens, one page per
// section of the inventory (tools/sysinfo/report.h) and, in the extended
// mode, the Processes page with every process of the machine.
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include "tools/vantaro/vantaro_context.h"

namespace px::vantaro {

class TfrmDetails : public QWidget {
  Q_OBJECT

 public:
  TfrmDetails(const VantaroContext& ctx, QWidget* owner);

  // Reads the inventory (and the processes) again.
  void Refresh();

  QTabWidget* PageControl;
  QTreeWidget* ProcessList = nullptr;  // extended mode only
  QPushButton* btnRefresh;
  QPushButton* btnClose;

 private:
  VantaroContext ctx_;
};

}  // namespace px::vantaro
