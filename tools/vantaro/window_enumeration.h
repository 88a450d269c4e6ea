#pragma once
// TfrmWI "Windows Enumeration": the tree of windows below the desktop
// (tools/vantaro/window_list.h) and the properties of the selected one.
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <memory>

#include "tools/vantaro/vantaro_context.h"

namespace px::vantaro {

class TfrmWI : public QWidget {
  Q_OBJECT

 public:
  TfrmWI(const VantaroContext& ctx, QWidget* owner);

  // Rebuilds the tree (also bRefresh).
  void bRefreshClick();

  QTabWidget* PageControl;
  QWidget* tsTree;
  QWidget* tsProps;
  QTreeWidget* tv;
  QTreeWidget* PropList;
  QPushButton* bRefresh;
  QPushButton* bOK;
  QStatusBar* StatusBar;

 private:
  void pageChanging(int index);

  std::unique_ptr<WindowSource> source_;
  bool turningBack_ = false;
};

}  // namespace px::vantaro
