#pragma once
// The list-view print job: the rows, columns, captions, widths and
// alignments of a report list, a tree or table view read through its model
// (a QTreeWidget or a view over a model of many rows): the model's header
// gives the column captions and alignments, display text 0 of a row is its
// caption and text k its sub-item k - 1, rows are taken in the view's
// order.
#include <QAbstractItemView>
#include <QModelIndex>
#include <QPointer>

#include "console/shell/print/text_grid_job.h"

namespace px {

class TCustomListViewPrintJob : public TSpecialTextGridPrintJob {
  Q_OBJECT

 public:
  using TSpecialTextGridPrintJob::TSpecialTextGridPrintJob;

  // The list printed; none when it is destroyed.
  QAbstractItemView* ListView() const { return listView_; }
  void SetListView(QAbstractItemView* list);
  bool DrawIcons() const { return drawIcons_; }
  void SetDrawIcons(bool on);
  bool SelectedOnly() const { return selectedOnly_; }
  void SetSelectedOnly(bool on);

  // Takes the column and item counts of the list, then updates.
  void Update() override;
  void DrawCell(QPainter& canvas, const PrintRect& rect, TDrawTarget target, int row, int column, int page) override;
  int ColumnWidth(QPainter& canvas, int column) override;
  QString GetCellText(int page, int column, int row) override;
  TAlignment GetCellAlignment(int column, int row) override;

 protected:
  // The model row printed in data row `row`, invalid for none.
  QModelIndex RowItem(int row) const;

 private:
  QPointer<QAbstractItemView> listView_;
  bool drawIcons_ = false;
  bool selectedOnly_ = false;
};

class TListViewPrintJob : public TCustomListViewPrintJob {
  Q_OBJECT

 public:
  using TCustomListViewPrintJob::TCustomListViewPrintJob;
};

}  // namespace px
