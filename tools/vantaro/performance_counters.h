#pragma once
// TfrmPerfLib "Performance Counters": the objects of the performance
// library with their counters in a tree; the list beside it shows the
// selected object's instances or the selected counter's values, read again
// every second. A double click opens TdlgCounter.
#include <QListWidget>
#include <QStatusBar>
#include <QTreeWidget>
#include <QWidget>

#include "desktop/common/window_timer.h"
#include "tools/vantaro/perf_objects.h"
#include "tools/vantaro/vantaro_context.h"

namespace px::vantaro {

class TdlgCounter;

class TfrmPerfLib : public QWidget {
  Q_OBJECT

 public:
  TfrmPerfLib(const VantaroContext& ctx, QWidget* owner);

  // Refills Box for the selected node (also at every tick of Timer).
  void RefreshBox();
  // The counters dialog of the selected node; null without a selection.
  TdlgCounter* OpenCounterDialog();

  QTreeWidget* Tree;
  QListWidget* Box;
  QStatusBar* StatusBar;
  WindowTimer* Timer;

 private:
  void tick();
  PerfLibrary library_;
};

}  // namespace px::vantaro
