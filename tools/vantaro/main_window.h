#pragma once
// TfrmMain: the system-information viewer's main window. The summary of
// the machine in an owner-drawn list, the CPU gauge, and the buttons that
// open the detail windows (Details; Sharepoints; Performance and Windows in
// the extended mode only).
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "desktop/common/window_timer.h"
#include "tools/sysinfo/procfs.h"
#include "tools/vantaro/vantaro_context.h"

namespace px::vantaro {

class TfrmDetails;
class TfrmSL;
class TfrmPerfLib;
class TfrmWI;

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(VantaroContext ctx, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Extended mode, the summary, the CPU monitor.
  void FormCreate();
  // The summary (the Refresh button): the list is filled anew.
  void BuildSummary();

  QLabel* TitlePanel;
  QListWidget* ListBox;
  QFrame* LeftPanel;
  QPushButton* Details;
  QPushButton* Sharepoints;
  QPushButton* Performance;
  QPushButton* Windows;
  QPushButton* Button5;
  QPushButton* Button3;
  QProgressBar* Gauge;
  QLabel* Label1;
  WindowTimer* CpuTimer;

  // The windows open now (null when closed).
  TfrmSL* sharesWindow() const;
  TfrmPerfLib* performanceWindow() const;
  TfrmWI* windowsWindow() const;
  TfrmDetails* lastDetailsWindow() const;

 public slots:
  void DetailsClick();
  void SharepointsClick();
  void PerformanceClick();
  void WindowsClick();
  void Button5Click() { BuildSummary(); }
  void Button3Click() { close(); }

 private:
  void cpuTick();
  // Shows `window` when it is open, else makes it with `make` and shows it.
  template <class W, class Make>
  void showOrMake(QPointer<W>& window, Make make);

  VantaroContext ctx_;
  sysinfo::CpuMonitor cpu_;
  sysinfo::OsInfo os_;  // remembered from the last summary
  QPointer<TfrmDetails> details_;
  QPointer<TfrmSL> shares_;
  QPointer<TfrmPerfLib> performance_;
  QPointer<TfrmWI> windows_;
};

}  // namespace px::vantaro
