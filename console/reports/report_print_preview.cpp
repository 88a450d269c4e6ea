// Tfrmprintreport: the print preview of a report list.
#include "console/reports/report_print_preview.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "desktop/common/form_build.h"

namespace px {

namespace {

// The size is in pixels, so unlike a point size it does not follow the screen's DPI.
QFont ArialOfHeight(int pixels) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

// Builds the window and the job's settings but gives the job no list; SetListView does that
// afterwards. `exportPage` may be empty.
Tfrmprintreport::Tfrmprintreport(std::function<void()> exportPage, QWidget* parent)
    : QDialog(parent), exportPage_(std::move(exportPage)) {
  setObjectName(QStringLiteral("Tfrmprintreport"));
  setWindowTitle(QStringLiteral("Preview"));
  // setWindowFlags replaces the whole set, so every title bar button wanted has to be named here.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  PreviewToolbar1 = Named(new TPreviewToolbar(this), "PreviewToolbar1");
  Preview1 = Named(new TPreview(this), "Preview1");
  PreviewStatusBar1 = Named(new TPreviewStatusBar(this), "PreviewStatusBar1");
  // A child of the tool bar but in no layout, so it stays at its fixed place: from x = 468, 91
  // pixels wide, it ends before x = 559. Changing the tool bar's buttons below may call for a new
  // position.
  BTNexporttoexcel = Named(new QPushButton(QStringLiteral("Export to Excel"), PreviewToolbar1), "BTNexporttoexcel");
  BTNexporttoexcel->setGeometry(468, 1, 91, 24);
  layout->addWidget(PreviewToolbar1);
  // Stretch 1 gives the preview the height the two bars leave over.
  layout->addWidget(Preview1, 1);
  layout->addWidget(PreviewStatusBar1);

  ListViewPrintJob1 = Named(new TListViewPrintJob(this), "ListViewPrintJob1");
  TListViewPrintJob& job = *ListViewPrintJob1;
  job.BeginUpdate();
  job.SetDrawIcons(false);
  job.SetSelectedOnly(false);
  job.SetHeaderFont(ArialOfHeight(16));
  job.SetFooterFont(ArialOfHeight(16));
  job.SetPageFont(ArialOfHeight(13));
  job.SetClipMode(cmEllipsis);
  job.SetRowsPerPage(20);
  // No border around the table itself: the grid comes from the header and page cells, each with
  // all four sides.
  job.SetTableBorders({});
  const TCellBorders all{cbTop, cbLeft, cbRight, cbBottom};
  job.SetHeaderCellBorders(all);
  job.SetPageCellBorders(all);
  job.SetFooterCellBorders({});
  job.SetIndexColumn(false);
  job.SetTitle(QStringLiteral("Parcelox Report Printing"));
  job.SetMarginsUnits(unInches);
  job.SetMargins({1, 1, 1, 1});
  job.SetHeaderUnits(unInches);
  job.SetHeader(1);
  job.SetFooterUnits(unInches);
  job.SetFooter(1);
  job.SetPageMode(pmDefault);
  job.SetOrientation(orLandscape);
  job.SetOptions({joMargins, joHeader, joFooter});
  job.EndUpdate();

  PreviewToolbar1->SetButtons({btnPrint, btnPrintDialog, btnPrinterSetupDialog, btnFirstPage, btnPrevPage, btnNextPage,
                               btnLastPage, btnWholePage, btnPageWidth, btnZoomOut, btnZoomIn, btnClose, btnUser});
  PreviewToolbar1->SetFlat(true);
  PreviewToolbar1->SetScaleBoxPos(btnZoomOut);
  PreviewToolbar1->SetUserButtonEnabled(true);
  PreviewStatusBar1->SetPanels({pnPage, pnScale});
  PreviewStatusBar1->SetPagePanelWidth(100);
  PreviewStatusBar1->SetScalePanelWidth(100);
  PreviewStatusBar1->SetSizeGrip(true);
  Preview1->SetColor(Qt::gray);
  Preview1->SetShadowColor(QColor(0x40, 0x40, 0x40));
  Preview1->SetViewMode(vmWholePage);
  Preview1->SetMarginsVisible(false);
  Preview1->SetNonPrintableVisible(false);
  Preview1->setFocusPolicy(Qt::StrongFocus);
  // `job` refers to the heap object behind ListViewPrintJob1, so the pointer outlives this
  // constructor.
  Preview1->SetPrintJob(&job);
  PreviewToolbar1->SetPreview(Preview1);
  PreviewStatusBar1->SetPreview(Preview1);
  connect(BTNexporttoexcel, &QPushButton::clicked, this, &Tfrmprintreport::BTNexporttoexcelClick);
  // The size the window returns to when the user restores it from maximized.
  resize(1024, 720);
  setWindowState(Qt::WindowMaximized);
}

// The list is linked before Update, and the page is set last; pages count from 1, so a second list
// does not open at the page left by the first.
void Tfrmprintreport::SetListView(QAbstractItemView* list) {
  ListViewPrintJob1->SetListView(list);
  ListViewPrintJob1->Update();
  Preview1->SetPageIndex(1);
}

void Tfrmprintreport::BTNexporttoexcelClick() {
  // Calling an empty std::function would throw std::bad_function_call.
  if (exportPage_) exportPage_();
}

void Tfrmprintreport::keyPressEvent(QKeyEvent* event) {
  // Arrives here only if the focused child leaves the key unhandled. close() takes the same
  // closeEvent path as the title bar button.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace px
