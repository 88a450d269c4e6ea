/*
 * Turns the job's stored properties and the printer's measurements into page rectangles, and
 * draws, prints and reports changes from them. Most setters store a value and then update, which
 * re-applies page settings, checks the margins and tells the observers. The rectangles build on
 * one another: page, then margins, then header and footer, then the body between them. Printing
 * runs through PrintPages, which calls DrawPage for each page with the events around it. The
 * printer and the observers are plain pointers the job never deletes, so a printer has to outlive
 * its use here, and an observer has to unregister before it goes away.
 */
#include "console/shell/print/print_job.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <cmath>
#include <ostream>

#include "desktop/common/printer_seam.h"
#include "desktop/common/show_message.h"

namespace px {

namespace {

// Without a printer the page is this size, at this resolution.
constexpr int kNoPrinterWidth = 2000;
constexpr int kNoPrinterHeight = 3000;
constexpr int kNoPrinterDpi = 300;

// `value` rounded to `decimals` places, halves to the even neighbour. The
// noise of the binary fractions goes first, so that 0.35 is a half.
double RoundHalfEven(double value, int decimals) {
  // With one decimal, 0.35 scales to 3.5 once the noise is gone and rounds to 4, giving 0.4, while
  // 0.25 scales to 2.5 and rounds to 2, giving 0.2. The halves go to even because nearbyint
  // follows the default floating-point rounding mode.
  const double scale = std::pow(10.0, decimals);
  const double cleaned = std::nearbyint(value * scale * 1e6) / 1e6;
  return std::nearbyint(cleaned) / scale;
}

// Unlike RoundHalfEven, lround takes halves away from zero: 2.5 becomes 3.
int Pixels(double value) { return static_cast<int>(std::lround(value)); }

// Asks whether margins outside the printable area are to be fixed.
bool AskFixMargins();

}  // namespace

std::ostream& operator<<(std::ostream& out, const PrintRect& r) {
  return out << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}

TCustomPrintJob::TCustomPrintJob(QObject* owner) : QObject(owner), printer_(DefaultPrinter()) {
  // Inside the constructor this virtual call reaches this class's version, so an override in a
  // concrete job does not run yet.
  ApplyPageSettings();
  if (OnCreate) OnCreate(this);
}

TCustomPrintJob::~TCustomPrintJob() {
  if (OnDestroy) OnDestroy(this);
  // The loops walk copies, so an observer may unregister itself from within the call. A copy still
  // holds an observer removed meanwhile, so one observer's handler must not destroy another. The
  // derived part of the job is already gone here: handlers can rely only on this base class.
  for (TPrintJobObserver* o : std::vector<TPrintJobObserver*>(previews_)) o->PrintJobDestroyed(this);
  for (TPrintJobObserver* o : std::vector<TPrintJobObserver*>(dependents_)) o->PrintJobDestroyed(this);
}

void TCustomPrintJob::SetPrinter(QPrinter* printer) {
  if (printer == printer_) return;
  printer_ = printer;
  ApplyPageSettings();
  Update();
}

// Does not update: the title affects no geometry and is handed to the printer when printing
// starts.
void TCustomPrintJob::SetTitle(const QString& title) { title_ = title; }

void TCustomPrintJob::SetMargins(const TMargins& margins) {
  if (margins == margins_) return;
  TMargins proposed = margins;
  // May change `proposed` to fit, or throw in the raising mode, in which case the old margins
  // stay. If the user declines the fix, the margins are stored as given.
  CheckMargins(proposed);
  margins_ = proposed;
  // The margins were checked just now: the update does not ask again.
  marginsChecked_ = true;
  Update();
  marginsChecked_ = false;
}

// Only the unit changes, the numbers stay: a margin of 10 in millimeters becomes 10 percent. The
// same holds for the header and footer units.
void TCustomPrintJob::SetMarginsUnits(TUnits units) { Change(marginsUnits_, units); }
void TCustomPrintJob::SetHeader(double height) { Change(header_, height); }
void TCustomPrintJob::SetHeaderUnits(TUnits units) { Change(headerUnits_, units); }
void TCustomPrintJob::SetFooter(double height) { Change(footer_, height); }
void TCustomPrintJob::SetFooterUnits(TUnits units) { Change(footerUnits_, units); }
// On a switch to pmCustom the size fields keep what pmDefault last computed, so the custom size
// starts from the printer's page.
void TCustomPrintJob::SetPageMode(TPageMode mode) { ChangePageSetting(pageMode_, mode); }
void TCustomPrintJob::SetPageUnits(TUnits units) { ChangePageSetting(pageUnits_, units); }
void TCustomPrintJob::SetOrientation(TPageOrientation orientation) { ChangePageSetting(orientation_, orientation); }
void TCustomPrintJob::SetOptions(TJobOptionsSet options) { Change(options_, options); }

// In pmDefault a new size only re-applies the printer's.
void TCustomPrintJob::SetPageSize(double& field, double value) {
  if (value == field) return;
  if (pageMode_ == pmCustom) field = value;
  ApplyPageSettings();
  Update();
}

void TCustomPrintJob::SetPageWidth(double width) { SetPageSize(pageWidth_, width); }
void TCustomPrintJob::SetPageHeight(double height) { SetPageSize(pageHeight_, height); }

// A count below 1 is stored as 1, so Print has at least one page to run.
void TCustomPrintJob::SetPageCount(int count) { Change(pageCount_, std::max(1, count)); }

// ---- units and geometry ----

int TCustomPrintJob::PixelsPerInch(bool vertical) const {
  if (!PrinterAvailable()) return kNoPrinterDpi;
  return vertical ? printer_->logicalDpiY() : printer_->logicalDpiX();
}

QSize TCustomPrintJob::PhysicalPageSize() const {
  if (!PrinterAvailable()) return {kNoPrinterWidth, kNoPrinterHeight};
  const QRectF paper = printer_->paperRect(QPrinter::DevicePixel);
  return {Pixels(paper.width()), Pixels(paper.height())};
}

QPoint TCustomPrintJob::PhysicalOffset() const {
  if (!PrinterAvailable()) return {0, 0};
  // The difference of the two corners is the unprintable strip at the left and top, in device
  // pixels.
  const QPointF at =
      printer_->pageRect(QPrinter::DevicePixel).topLeft() - printer_->paperRect(QPrinter::DevicePixel).topLeft();
  return {Pixels(at.x()), Pixels(at.y())};
}

// Goes through millimeters, then rounds to the target's precision: whole pixels, two decimals for
// percents and inches, one for millimeters. At 300 dpi, 10 percent of 2480 pixels is 248 pixels,
// or 20.997 mm, returned as 21.0. Equal units return the value unrounded, which is why callers
// wanting an int still apply Pixels.
double TCustomPrintJob::ConvertUnits(double value, TUnits from, TUnits to, int reference, bool vertical) const {
  if (from == to) return value;
  const double ppi = PixelsPerInch(vertical);
  double mm = value;
  switch (from) {
    case unPixels:
      mm = value * 25.4 / ppi;
      break;
    case unPercents:
      mm = value * reference / 100.0 * 25.4 / ppi;
      break;
    case unInches:
      mm = value * 25.4;
      break;
    case unMillimeters:
      break;
  }
  switch (to) {
    case unPixels:
      return RoundHalfEven(mm * ppi / 25.4, 0);
    case unPercents:
      // A zero reference has no percentage; 0 avoids the division.
      return reference == 0 ? 0 : RoundHalfEven(mm * ppi / 25.4 * 100.0 / reference, 2);
    case unInches:
      return RoundHalfEven(mm / 25.4, 2);
    case unMillimeters:
      return RoundHalfEven(mm, 1);
  }
  return value;
}

// The size comes back from its rounded unit value, so it can differ slightly from the physical
// page: 2480 pixels at 300 dpi are stored as 8.27 inches, which read back as 2481.
PrintRect TCustomPrintJob::GetPageRect() const {
  if (!PrinterAvailable()) return {0, 0, kNoPrinterWidth, kNoPrinterHeight};
  const QSize physical = PhysicalPageSize();
  return {0, 0, Pixels(ConvertUnits(pageWidth_, pageUnits_, unPixels, physical.width(), false)),
          Pixels(ConvertUnits(pageHeight_, pageUnits_, unPixels, physical.height(), true))};
}

// Gives the size of the printable area with its corner at 0, 0. To compare it with the other
// rectangles, add PhysicalOffset, as CheckMargins does.
PrintRect TCustomPrintJob::GetPrintableRect() const {
  if (!PrinterAvailable()) return {0, 0, kNoPrinterWidth, kNoPrinterHeight};
  return {0, 0, printer_->width(), printer_->height()};
}

PrintRect TCustomPrintJob::GetMarginsRect() const {
  PrintRect r = GetPageRect();
  if (!options_.Contains(joMargins)) return r;
  // Taken before any edge moves, so that percents refer to the whole page. With 10 percent all
  // round on a 2000 by 3000 page the result is 200, 300, 1800, 2700; measured after Left had
  // moved, the right margin would be 180 instead of 200.
  const int w = r.Width(), h = r.Height();
  r.Left += Pixels(ConvertUnits(margins_.Left, marginsUnits_, unPixels, w, false));
  r.Top += Pixels(ConvertUnits(margins_.Top, marginsUnits_, unPixels, h, true));
  r.Right -= Pixels(ConvertUnits(margins_.Right, marginsUnits_, unPixels, w, false));
  r.Bottom -= Pixels(ConvertUnits(margins_.Bottom, marginsUnits_, unPixels, h, true));
  return r;
}

PrintRect TCustomPrintJob::GetHeaderRect() const {
  if (!options_.Contains(joHeader)) return {};
  PrintRect r = GetMarginsRect();
  // Percents here are of the height between the margins, not of the page: with Top 300 and Bottom
  // 2700, a header of 5 percent is 120 pixels high and ends at 420.
  r.Bottom = r.Top + Pixels(ConvertUnits(header_, headerUnits_, unPixels, r.Height(), true));
  return r;
}

PrintRect TCustomPrintJob::GetFooterRect() const {
  if (!options_.Contains(joFooter)) return {};
  PrintRect r = GetMarginsRect();
  r.Top = r.Bottom - Pixels(ConvertUnits(footer_, footerUnits_, unPixels, r.Height(), true));
  return r;
}

PrintRect TCustomPrintJob::GetPageAreaRect() const {
  PrintRect r = GetMarginsRect();
  // The option is tested first because a header or footer that is off returns an all-zero
  // rectangle, whose edges would pull the body to the top of the page.
  if (options_.Contains(joHeader)) r.Top = GetHeaderRect().Bottom;
  if (options_.Contains(joFooter)) r.Bottom = GetFooterRect().Top;
  return r;
}

void TCustomPrintJob::ApplyPageSettings() {
  if (!PrinterAvailable()) {
    pageWidth_ = kNoPrinterWidth;
    pageHeight_ = kNoPrinterHeight;
    return;
  }
  // DrawPage comes through here for each printed page, so the orientation is left alone while the
  // printer is active. orDefault keeps whatever the printer has now; it does not undo an earlier
  // choice.
  if (orientation_ != orDefault && printer_->printerState() != QPrinter::Active) {
    printer_->setPageOrientation(orientation_ == orLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  }
  if (pageMode_ == pmDefault) {
    const QSize physical = PhysicalPageSize();
    pageWidth_ = ConvertUnits(physical.width(), unPixels, pageUnits_, physical.width(), false);
    pageHeight_ = ConvertUnits(physical.height(), unPixels, pageUnits_, physical.height(), true);
  }
}

bool TCustomPrintJob::PrinterAvailable() const { return printer_ != nullptr && printer_->isValid(); }

// ---- drawing ----

void TCustomPrintJob::DrawPageTo(QPainter& canvas, int page) { DrawPage(canvas, page, dtCanvas); }

void TCustomPrintJob::SetCanvasFont(QPainter& canvas, const QFont& font) const {
  QFont f = font;
  // pointSizeF is not positive for a font given in pixels. A 16 pixel font counts as 12 points,
  // which at 300 dpi becomes 50 pixels. Setting a pixel size keeps the painter from scaling points
  // by the canvas's own resolution, which would put text out of proportion to the rectangles.
  const double points = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / 96.0;
  f.setPixelSize(std::max(1, Pixels(points * PixelsPerInch(true) / 72.0)));
  canvas.setFont(f);
}

void TCustomPrintJob::InitCanvas(QPainter& canvas, TDrawTarget target) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(10);
  SetCanvasFont(canvas, font);
  // Width 0 is a cosmetic pen: one device pixel wide under any transformation.
  canvas.setPen(QPen(Qt::black, 0, Qt::SolidLine));
  canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
  canvas.setBrush(QBrush(Qt::white, Qt::SolidPattern));
  // Comes last, so that the handler's settings win over the defaults above. DrawPage repeats all
  // of this per page, so changes made on one page do not reach the next through these settings.
  if (OnInitCanvas) OnInitCanvas(this, canvas, target);
}

void TCustomPrintJob::DrawPage(QPainter& canvas, int page, TDrawTarget target) {
  if (drawingLock_ > 0) return;
  ApplyPageSettings();
  InitCanvas(canvas, target);
  const QPoint offset = target == dtPrinter ? PhysicalOffset() : QPoint(0, 0);
  struct Band {
    TAreaKind kind;
    bool shown;
    PrintRect rect;
  };
  // All rectangles are computed before the first band is drawn, so a handler that changes the job
  // while drawing does not move the later bands of this page.
  const Band bands[] = {{akHeader, options_.Contains(joHeader), GetHeaderRect()},
                        {akPageBody, true, GetPageAreaRect()},
                        {akFooter, options_.Contains(joFooter), GetFooterRect()}};
  for (const Band& band : bands) {
    if (!band.shown) continue;
    PrintRect r = band.rect;
    // Keeps the translation, and whatever a band's drawing sets on the painter, from leaking into
    // the next band.
    canvas.save();
    if (bandLocal_) {
      canvas.translate(r.Left, r.Top);
      r = {0, 0, r.Width(), r.Height()};
    }
    // Applies in both coordinate modes, so a band lands in the same place. With Left 300 and an
    // offset of 50, page coordinates give 250; local ones give -50 under a translation of 300,
    // again 250.
    r = r.Moved(-offset.x(), -offset.y());
    DrawArea(canvas, page, target, band.kind, r);
    canvas.restore();
  }
}

void TCustomPrintJob::DrawArea(QPainter& canvas, int page, TDrawTarget target, TAreaKind area, const PrintRect& rect) {
  if (OnDrawArea) OnDrawArea(this, canvas, page, target, area, rect);
}

// The image is stretched to fill the rectangle, without keeping its proportions; the target makes
// no difference.
void TCustomPrintJob::DrawBitmap(QPainter& canvas, const PrintRect& rect, TDrawTarget, const QImage& bitmap) {
  canvas.drawImage(rect.ToQRect(), bitmap);
}

// ---- events ----

void TCustomPrintJob::DoPrinterSetupChange() {
  if (OnPrinterSetupChange) OnPrinterSetupChange(this);
}

bool TCustomPrintJob::CanPrint() {
  // Without a handler printing is allowed.
  bool allow = true;
  if (OnCanPrint) OnCanPrint(this, allow);
  return allow;
}

void TCustomPrintJob::DoStartPrint() {
  if (OnStartPrint) OnStartPrint(this);
}

void TCustomPrintJob::DoEndPrint() {
  if (OnEndPrint) OnEndPrint(this);
}

void TCustomPrintJob::DoPrintProgress(int pos, int min, int max) {
  if (OnPrintProgress) OnPrintProgress(this, pos, min, max);
}

void TCustomPrintJob::DoStartPrintPage(int page) {
  if (OnStartPrintPage) OnStartPrintPage(this, page);
}

void TCustomPrintJob::DoEndPrintPage(int page) {
  if (OnEndPrintPage) OnEndPrintPage(this, page);
}

// ---- printing ----

std::vector<int> TCustomPrintJob::PageRun(int first, int last, bool reverse) const {
  std::vector<int> run;
  for (int page = first; page <= last; ++page) run.push_back(page);
  if (reverse) std::reverse(run.begin(), run.end());
  return run;
}

// Prints one document with a page feed before each page but the first, or, with kPrintSeparate,
// begins and ends a document for each page. A failed begin, feed or end stops the run and makes
// the result false; an abort only stops it.
bool TCustomPrintJob::PrintPages(int first, int last, int flags) {
  if (!CanPrint() || !PrinterAvailable()) return false;
  aborted_ = false;
  printer_->setDocName(title_);
  DoStartPrint();
  const bool separate = (flags & kPrintSeparate) != 0;
  const QString file = printer_->outputFileName();
  const std::vector<int> run = PageRun(first, last, (flags & kPrintReverse) != 0);
  QPainter painter;
  bool ok = separate || painter.begin(printer_);
  int done = 0;
  for (int page : run) {
    if (!ok) break;
    // Tested before a page begins, so an abort lets the current page finish.
    if (aborted_) {
      aborted_ = false;
      break;
    }
    if (separate) {
      // Files are numbered in printing order, not by page: in a reversed run of pages 1 to 3, page
      // 3 gets number 1.
      if (!file.isEmpty()) printer_->setOutputFileName(SeparateDocumentFile(file, done + 1));
      if (!painter.begin(printer_)) {
        ok = false;
        break;
      }
    } else if (done > 0 && !printer_->newPage()) {
      ok = false;
      break;
    }
    DoStartPrintPage(page);
    DrawPage(painter, page, dtPrinter);
    DoEndPrintPage(page);
    if (separate) ok = painter.end();
    ++done;
    DoPrintProgress(done, 1, static_cast<int>(run.size()));
    // Lets the user interface deliver a call to Abort between pages. Handlers run here in the
    // middle of the job, so they must not destroy it or its printer.
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
  }
  // The end call stands first so that the document is closed even when `ok` is already false.
  if (painter.isActive()) ok = painter.end() && ok;
  // The loop changed the printer's file name for each page; the next job needs the original one.
  if (separate) printer_->setOutputFileName(file);
  // Also reached when the painter could not begin, so every DoStartPrint above is matched on the
  // ordinary ways out.
  DoEndPrint();
  return ok && printer_->printerState() != QPrinter::Error;
}

bool TCustomPrintJob::Print() { return PrintPages(1, pageCount_, separateDocuments_ ? kPrintSeparate : 0); }

int TCustomPrintJob::ExecDialog(QDialog& dialog) { return dialog.exec(); }

bool TCustomPrintJob::PrintDialog() {
  if (!PrinterAvailable()) return false;
  QPrintDialog dialog(printer_);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  dialog.setMinMax(1, pageCount_);
  dialog.setFromTo(1, pageCount_);
  if (ExecDialog(dialog) != QDialog::Accepted) return false;
  // Every choice in the dialog other than a page range prints all pages.
  int first = 1, last = pageCount_;
  if (dialog.printRange() == QAbstractPrintDialog::PageRange) {
    first = dialog.fromPage();
    last = dialog.toPage();
  }
  aborted_ = false;
  printer_->setDocName(title_);
  // The dialog works on the printer itself and may have changed its paper, so geometry and
  // previews are refreshed before the handler runs and the pages are printed.
  Update();
  DoPrinterSetupChange();
  return PrintPages(first, last, separateDocuments_ ? kPrintSeparate : 0);
}

bool TCustomPrintJob::PrinterSetupDialog() {
  if (!PrinterAvailable()) return false;
  QPageSetupDialog dialog(printer_);
  if (ExecDialog(dialog) != QDialog::Accepted) return false;
  Update();
  DoPrinterSetupChange();
  return true;
}

void TCustomPrintJob::Abort() { aborted_ = true; }

// ---- margins check and updates ----

bool TCustomPrintJob::CheckMargins(TMargins& proposed) {
  if (checkMode_ == kCheckNone || !PrinterAvailable()) return false;
  const PrintRect page = GetPageRect();
  const int w = page.Width(), h = page.Height();
  const int left = page.Left + Pixels(ConvertUnits(proposed.Left, marginsUnits_, unPixels, w, false));
  const int top = page.Top + Pixels(ConvertUnits(proposed.Top, marginsUnits_, unPixels, h, true));
  const int right = page.Right - Pixels(ConvertUnits(proposed.Right, marginsUnits_, unPixels, w, false));
  const int bottom = page.Bottom - Pixels(ConvertUnits(proposed.Bottom, marginsUnits_, unPixels, h, true));
  const QPoint offset = PhysicalOffset();
  const QSize physical = PhysicalPageSize();
  const int printableW = printer_->width(), printableH = printer_->height();
  // An edge exactly on the limit is inside. With an offset of 50 and a printable width of 2380,
  // left may be 50 and right may be 2430.
  const bool badLeft = left < offset.x();
  const bool badTop = top < offset.y();
  const bool badRight = right > offset.x() + printableW;
  const bool badBottom = bottom > offset.y() + printableH;
  if (!badLeft && !badTop && !badRight && !badBottom) return false;
  if (checkMode_ == kCheckAsk && !AskFixMargins()) return false;
  if (checkMode_ == kCheckRaise) throw EPrintJobException(kMarginsOutsideText);
  // A margin in the job's units that is at least `pixels` wide: rounded to
  // the unit's decimals it could otherwise fall back outside.
  auto units = [&](int pixels, int reference, bool vertical) {
    // The step is one unit in the last decimal kept, as a smaller one would be rounded away again.
    // For 100 pixels at 300 dpi in inches, 0.33 gives back only 99, so the loop moves to 0.34,
    // which is 102.
    const double step = marginsUnits_ == unPixels ? 1 : marginsUnits_ == unMillimeters ? 0.1 : 0.01;
    double value = ConvertUnits(pixels, unPixels, marginsUnits_, reference, vertical);
    while (Pixels(ConvertUnits(value, marginsUnits_, unPixels, reference, vertical)) < pixels) {
      value = RoundHalfEven(value + step, marginsUnits_ == unMillimeters ? 1 : 2);
    }
    return value;
  };
  if (badLeft) proposed.Left = units(offset.x(), w, false);
  if (badTop) proposed.Top = units(offset.y(), h, true);
  if (badRight) proposed.Right = units(physical.width() - (offset.x() + printableW), w, false);
  if (badBottom) proposed.Bottom = units(physical.height() - (offset.y() + printableH), h, true);
  // DoUpdate passes a copy of the margins and ignores the result, so it depends on the correction
  // being stored here.
  margins_ = proposed;
  return true;
}

void TCustomPrintJob::Update() { DoUpdate(); }

void TCustomPrintJob::DoUpdate() {
  // An update skipped under the lock is not made up later: EndUpdate only lowers the counter, so
  // the caller has to call Update itself. Without a printer neither the observers nor OnUpdate
  // hear of a change.
  if (updateLock_ > 0 || !PrinterAvailable()) return;
  // Page size first, since the margins check measures against it; observers come last and so see
  // settled geometry. In the raising mode the check can throw, and then nobody is told.
  ApplyPageSettings();
  TMargins current = margins_;
  if (!marginsChecked_) CheckMargins(current);
  if (dependentsLock_ == 0) {
    for (TPrintJobObserver* o : std::vector<TPrintJobObserver*>(dependents_)) o->PrintJobUpdated(this);
  }
  if (previewLock_ == 0) {
    for (TPrintJobObserver* o : std::vector<TPrintJobObserver*>(previews_)) o->PrintJobUpdated(this);
  }
  if (OnUpdate) OnUpdate(this);
}

namespace {

// Null and repeated registrations are ignored, so one removal is enough.
void AddOnce(std::vector<TPrintJobObserver*>& list, TPrintJobObserver* o) {
  if (o && std::find(list.begin(), list.end(), o) == list.end()) list.push_back(o);
}

void RemoveAll(std::vector<TPrintJobObserver*>& list, TPrintJobObserver* o) {
  list.erase(std::remove(list.begin(), list.end(), o), list.end());
}

bool AskFixMargins() {
  QString answer;
  ShowBmpMessage(2, QGuiApplication::applicationDisplayName(),
                 QStringLiteral("%1\n%2").arg(kMarginsOutsideText, kFixMarginsQuestion), QStringLiteral("Yes"),
                 QStringLiteral("No"), QStringLiteral("Ok"), QStringLiteral("Cancel"), answer);
  // Anything but exactly "Yes", an empty answer included, leaves the margins as they are.
  return answer == QLatin1String("Yes");
}

}  // namespace

void TCustomPrintJob::RegisterPreview(TPrintJobObserver* preview) { AddOnce(previews_, preview); }
void TCustomPrintJob::UnregisterPreview(TPrintJobObserver* preview) { RemoveAll(previews_, preview); }
void TCustomPrintJob::RegisterDependent(TPrintJobObserver* dependent) { AddOnce(dependents_, dependent); }
void TCustomPrintJob::UnregisterDependent(TPrintJobObserver* dependent) { RemoveAll(dependents_, dependent); }

}  // namespace px
