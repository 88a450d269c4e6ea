// pxprinttable FILE [--preview]: prints a tab-separated table (first line
// the column captions) the way the console prints a report list: in a list
// view, as landscape pages of 20 rows inside 1-inch margins with 1-inch
// header and footer bands, on the default printer; or shows it in a preview
// window made of the tool bar, the preview and the status bar.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "console/shell/print/list_view_job.h"
#include "console/shell/print/preview_status_bar.h"
#include "console/shell/print/preview_tool_bar.h"
#include "console/shell/print/print_preview.h"
#include "desktop/common/file_reading.h"
#include "desktop/common/printer_seam.h"
#include "desktop/common/screenshot.h"

namespace {

// Returns 1, so that main can report an error and end with a failing exit code in one statement.
int Fail(const QString& message) {
  std::fprintf(stderr, "pxprinttable: %s\n", qPrintable(message));
  return 1;
}

// Fills `list` from the tab-separated `text`: the first line gives the
// columns, every further non-empty line one item.
void FillList(QTreeWidget& list, const QString& text) {
  // Empty parts are kept: a text ending in a line break gives a last empty line, skipped below,
  // and an empty text gives one empty line, thus a single column without caption.
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    // Lines ending in CR LF would otherwise carry the CR into the text of their last column.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  }
  if (lines.isEmpty()) return;
  const QStringList captions = lines.takeFirst().split(QLatin1Char('\t'));
  list.setColumnCount(static_cast<int>(captions.size()));
  list.setHeaderLabels(captions);
  for (const QString& line : lines) {
    if (line.isEmpty()) continue;
    auto* item = new QTreeWidgetItem(&list);
    const QStringList fields = line.split(QLatin1Char('\t'));
    // Fields beyond the last caption are dropped and missing ones stay empty: under 4 captions a
    // line of 6 fields loses two.
    for (int c = 0; c < fields.size() && c < captions.size(); ++c) item->setText(c, fields[c]);
  }
  // Each column as wide as its longest text, up to 40 average characters;
  // the last one too.
  list.header()->setStretchLastSection(false);
  const QFontMetrics fm(list.font());
  for (int c = 0; c < list.columnCount(); ++c) {
    int widest = fm.horizontalAdvance(captions[c]);
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
      widest = std::max(widest, fm.horizontalAdvance(list.topLevelItem(i)->text(c)));
    }
    // The limit applies before the 2 characters of padding: at an average width of 7 pixels, a
    // text of 350 gives 280 + 14 = 294, one of 100 gives 114.
    list.setColumnWidth(c, std::min(widest, 40 * fm.averageCharWidth()) + 2 * fm.averageCharWidth());
  }
}

QFont ArialOf(int points) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(points);
  return font;
}

// The console's report printing settings.
void SetUpReportJob(px::TListViewPrintJob& job, QTreeWidget& list) {
  job.BeginUpdate();
  job.SetListView(&list);
  job.SetDrawIcons(false);
  job.SetSelectedOnly(false);
  job.SetHeaderFont(ArialOf(12));
  job.SetFooterFont(ArialOf(12));
  job.SetPageFont(ArialOf(10));
  job.SetClipMode(px::cmEllipsis);
  job.SetRowsPerPage(20);
  job.SetTableBorders({});
  const px::TCellBorders all{px::cbTop, px::cbLeft, px::cbRight, px::cbBottom};
  job.SetHeaderCellBorders(all);
  job.SetPageCellBorders(all);
  job.SetFooterCellBorders({});
  job.SetIndexColumn(false);
  job.SetTitle(QStringLiteral("Parcelox Report Printing"));
  // Each unit is set ahead of its value, so that the 1 that follows is given in inches.
  job.SetMarginsUnits(px::unInches);
  job.SetMargins({1, 1, 1, 1});
  job.SetHeaderUnits(px::unInches);
  job.SetHeader(1);
  job.SetFooterUnits(px::unInches);
  job.SetFooter(1);
  job.SetPageMode(px::pmDefault);
  job.SetOrientation(px::orLandscape);
  job.SetOptions({px::joMargins, px::joHeader, px::joFooter});
  job.EndUpdate();
  job.Update();
}

}  // namespace

// Checks the arguments, the file and the printer in that order, and the first failure is the one
// reported. Printing returns 0 or 1 without building a window; a preview runs the event loop and
// returns its result.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("pxprinttable"));
  px::installScreenshotSeam();
  const QStringList args = app.arguments().mid(1);
  const bool preview = args.contains(QStringLiteral("--preview"));
  QStringList files = args;
  files.removeAll(QStringLiteral("--preview"));
  // The option may stand before or after the file. An unknown option counts as a file, so together
  // with a real one it leads to the usage message.
  if (files.size() != 1) return Fail(QStringLiteral("usage: pxprinttable FILE [--preview]"));

  QString why;
  const std::optional<QByteArray> bytes = px::readWholeFile(files[0], &why);
  if (!bytes) return Fail(files[0] + ": " + why);
  QTreeWidget list;
  FillList(list, QString::fromUtf8(*bytes));

  if (!px::HasDefaultPrinter()) return Fail(QStringLiteral("no default printer"));
  // Declared after the list and before the window: locals end in reverse order, so the window and
  // its preview go first, then the job, and the list it points to goes last.
  px::TListViewPrintJob job;
  job.setObjectName(QStringLiteral("ListViewPrintJob1"));
  SetUpReportJob(job, list);

  if (!preview) return job.Print() ? 0 : Fail(QStringLiteral("printing failed"));

  QWidget window;
  // The test waits for a picture named pxprinttable-PreviewWindow.png, so a new object name here
  // has to be followed there.
  window.setObjectName(QStringLiteral("PreviewWindow"));
  window.setWindowTitle(QStringLiteral("Preview"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* toolbar = new px::TPreviewToolbar(&window);
  toolbar->setObjectName(QStringLiteral("PreviewToolbar1"));
  auto* view = new px::TPreview(&window);
  view->setObjectName(QStringLiteral("Preview1"));
  auto* status = new px::TPreviewStatusBar(&window);
  status->setObjectName(QStringLiteral("PreviewStatusBar1"));
  layout->addWidget(toolbar);
  layout->addWidget(view, 1);
  layout->addWidget(status);

  toolbar->SetButtons({px::btnPrint, px::btnPrintDialog, px::btnPrinterSetupDialog, px::btnFirstPage, px::btnPrevPage,
                       px::btnNextPage, px::btnLastPage, px::btnWholePage, px::btnPageWidth, px::btnZoomOut,
                       px::btnZoomIn, px::btnClose, px::btnUser});
  toolbar->SetScaleBoxPos(px::btnZoomOut);
  toolbar->SetUserButtonEnabled(true);
  status->SetPanels({px::pnPage, px::pnScale});
  status->SetPagePanelWidth(100);
  status->SetScalePanelWidth(100);
  status->SetSizeGrip(true);
  view->SetViewMode(px::vmWholePage);
  // The preview gets its job before the tool bar and the status bar get the preview, so both are
  // linked to one that already has pages to show.
  view->SetPrintJob(&job);
  toolbar->SetPreview(view);
  status->SetPreview(view);
  view->SetPageIndex(1);

  window.resize(1024, 720);
  window.show();
  // The preview handles the paging and scrolling keys itself, so it takes the focus for them to
  // work at once.
  view->setFocus();
  return app.exec();
}
