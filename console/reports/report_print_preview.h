#pragma once
// Tfrmprintreport: the print preview of a report list. The list of the
// viewer's page in front, as landscape pages of 20 rows inside 1-inch
// margins with 1-inch header (the column titles) and footer ("Page %d from
// %d") bands, titled "Parcelox Report Printing"; paged, zoomed and printed
// from its tool bar, whose "Export to Excel" button hands the same page to
// the viewer's export. Escape closes it.
#include <QDialog>
#include <QPushButton>
#include <functional>

#include "console/shell/print/list_view_job.h"
#include "console/shell/print/preview_status_bar.h"
#include "console/shell/print/preview_tool_bar.h"
#include "console/shell/print/print_preview.h"

namespace px {

class Tfrmprintreport : public QDialog {
  Q_OBJECT

 public:
  // `exportPage` is what "Export to Excel" runs (the viewer's Selectpage).
  Tfrmprintreport(std::function<void()> exportPage, QWidget* parent = nullptr);

  TPreviewStatusBar* PreviewStatusBar1;
  TPreviewToolbar* PreviewToolbar1;
  QPushButton* BTNexporttoexcel;
  TPreview* Preview1;
  TListViewPrintJob* ListViewPrintJob1;

  // Links the job to the list and shows its first page.
  void SetListView(QAbstractItemView* list);
  void BTNexporttoexcelClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> exportPage_;
};

}  // namespace px
