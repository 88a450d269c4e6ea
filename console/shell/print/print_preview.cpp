/*
 * Shows one page of a print job in a scroll area, on a page panel with a shadow behind it. Changes
 * of look, page or scale, the job's notices and resizes lead to Update, which places the panel,
 * records the page into a QPicture, asks for a repaint and then tells the companions and OnUpdate.
 * Qt paints later through PageFrame, whose callback runs PaintPage and draws in page pixels scaled
 * to the panel. The job is not owned: the preview observes it and ends the link when either of
 * them goes away.
 */
#include "console/shell/print/print_preview.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace px {

namespace {

// Room around the page in the scroll box, and the scroll step.
constexpr int kGap = 8;
// Smaller than kGap, so the shadow stays inside the room left around the page.
constexpr int kShadowOffset = 4;

// A zero divisor gives 0. Halves go away from zero, so 2.5 becomes 3.
int RoundDiv(double a, double b) { return b == 0 ? 0 : static_cast<int>(std::lround(a / b)); }

// A child widget leaves its background to its parent unless autoFillBackground is on, so the
// palette color alone would not show.
void SetBackground(QWidget* w, QColor color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// Fills what lies between `outer` and `inner`.
void FillBand(QPainter& p, const PrintRect& outer, const PrintRect& inner, QColor fill) {
  // Subtracting the paths leaves a ring; if inner covers outer completely, nothing is filled.
  QPainterPath band;
  band.addRect(outer.ToQRect());
  QPainterPath hole;
  hole.addRect(inner.ToQRect());
  p.fillPath(band.subtracted(hole), fill);
}

// The page panel: paints the page through its preview.
class PageFrame : public QFrame {
 public:
  PageFrame(QWidget* parent, std::function<void(QPainter&, const QRect&)> paint)
      : QFrame(parent), paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The frame is drawn first, and its painter is finished before another one opens on the same
    // widget. The page then gets contentsRect, which leaves the border line free.
    QFrame::paintEvent(event);
    QPainter p(this);
    paint_(p, contentsRect());
  }

 private:
  std::function<void(QPainter&, const QRect&)> paint_;
};

}  // namespace

bool Relink(TPreviewCompanion* companion, TCustomPreview*& link, TCustomPreview* preview) {
  if (preview == link) return false;
  // The old preview is called here, so the link must not outlive it; companions learn of its end
  // through PreviewDestroyed.
  if (link) link->UnregisterCompanion(companion);
  link = preview;
  if (link) link->RegisterCompanion(companion);
  return true;
}

QString ScaleText(const TCustomPreview* preview) {
  if (!preview) return QStringLiteral("not linked");
  switch (preview->ViewMode()) {
    case vmWholePage:
      return QStringLiteral("Whole page (%1%)").arg(preview->ViewScale());
    case vmPageWidth:
      return QStringLiteral("Page width (%1%)").arg(preview->ViewScale());
    case vmCustom:
      break;
  }
  return QStringLiteral("%1%").arg(preview->ViewScale());
}

TCustomPreview::TCustomPreview(QWidget* parent) : QWidget(parent) {
  // No scroll box exists yet, but Qt holds back the resize event of a hidden widget until it is
  // shown, so resizeEvent does not run here.
  resize(100, 150);
  setFocusPolicy(Qt::StrongFocus);
  scrollBox_ = new QScrollArea(this);
  scrollBox_->setObjectName(QStringLiteral("ScrollBox"));
  // Keeps the keyboard focus on the preview itself, whose keyPressEvent does the scrolling and
  // paging.
  scrollBox_->setFocusPolicy(Qt::NoFocus);
  // LayOut sets the size of canvas_, so the scroll area must not resize it.
  scrollBox_->setWidgetResizable(false);
  scrollBox_->setFrameShape(QFrame::StyledPanel);
  scrollBox_->setFrameShadow(QFrame::Plain);
  scrollBox_->setGeometry(rect());
  for (QScrollBar* bar : {scrollBox_->horizontalScrollBar(), scrollBox_->verticalScrollBar()}) {
    bar->setSingleStep(kGap);
    bar->setTracking(scrollTracking_);
  }
  // Needs no parent here: setWidget makes the scroll area its owner.
  canvas_ = new QWidget;
  canvas_->setObjectName(QStringLiteral("ScrollArea"));
  scrollBox_->setWidget(canvas_);
  // Both get the color, because the canvas can be smaller than the viewport, as with a short page
  // in vmPageWidth.
  SetBackground(scrollBox_->viewport(), color_);
  SetBackground(canvas_, color_);

  shadowPanel_ = new QFrame(canvas_);
  shadowPanel_->setObjectName(QStringLiteral("ShadowPanel"));
  shadowPanel_->setGeometry(16, 16, 46, 67);
  SetBackground(shadowPanel_, shadowColor_);

  pagePanel_ = new PageFrame(canvas_, [this](QPainter& p, const QRect& client) { PaintPage(p, client); });
  pagePanel_->setObjectName(QStringLiteral("PagePanel"));
  pagePanel_->setGeometry(kGap, kGap, 46, 67);
  pagePanel_->setFrameStyle(QFrame::Box | QFrame::Plain);
  pagePanel_->setLineWidth(1);
  SetBackground(pagePanel_, Qt::white);
  // Mouse events on the page go to the panel, not to the preview; the filter brings them to
  // HandlePageMouse.
  pagePanel_->installEventFilter(this);
}

TCustomPreview::~TCustomPreview() {
  // Loops over a copy, since a companion may unregister itself in this call and change
  // companions_.
  for (TPreviewCompanion* c : std::vector<TPreviewCompanion*>(companions_)) c->PreviewDestroyed(this);
  if (job_) job_->UnregisterPreview(this);
}

int TCustomPreview::PageCount() const { return job_ ? job_->PageCount() : 1; }

void TCustomPreview::SetPrintJob(TCustomPrintJob* job) {
  if (job == job_) return;
  if (job_) job_->UnregisterPreview(this);
  job_ = job;
  if (job_) job_->RegisterPreview(this);
  Update();
}

void TCustomPreview::PrintJobUpdated(TCustomPrintJob*) { Update(); }

void TCustomPreview::PrintJobDestroyed(TCustomPrintJob* job) {
  if (job != job_) return;
  // The job is already being destroyed, so it is forgotten without a call to UnregisterPreview.
  job_ = nullptr;
  Update();
}

void TCustomPreview::SetColor(QColor color) {
  if (color == color_) return;
  color_ = color;
  SetBackground(scrollBox_->viewport(), color_);
  SetBackground(canvas_, color_);
  Update();
}

void TCustomPreview::SetShadowColor(QColor color) {
  if (color == shadowColor_) return;
  shadowColor_ = color;
  SetBackground(shadowPanel_, shadowColor_);
  Update();
}

void TCustomPreview::SetViewMode(TViewMode mode) {
  if (mode == viewMode_) return;
  viewMode_ = mode;
  // A fitted scale can lie outside the zoom limits. Going from whole page at 6% to vmCustom starts
  // at 10%; the fitted modes work out a new scale in LayOut anyway.
  viewScale_ = std::clamp(viewScale_, kMinViewScale, kMaxViewScale);
  Update();
}

void TCustomPreview::SetViewScale(int percent) {
  // In the fitted modes the scale is a result of the layout, so a caller must switch to vmCustom
  // first, as ZoomIn and ZoomOut do.
  if (viewMode_ != vmCustom) return;
  percent = std::clamp(percent, kMinViewScale, kMaxViewScale);
  if (percent == viewScale_) return;
  viewScale_ = percent;
  Update();
}

void TCustomPreview::SetPageIndex(int page) {
  page = std::clamp(page, 1, PageCount());
  if (page != pageIndex_) {
    pageIndex_ = page;
    Update();
  }
  // Fires even when the page stays the same, for instance on Page Down at the last page.
  if (OnPageChanged) OnPageChanged(this);
}

void TCustomPreview::SetScrollTracking(bool on) {
  scrollTracking_ = on;
  scrollBox_->horizontalScrollBar()->setTracking(on);
  scrollBox_->verticalScrollBar()->setTracking(on);
  Update();
}

void TCustomPreview::SetBorderStyle(bool single) {
  scrollBox_->setFrameShape(single ? QFrame::StyledPanel : QFrame::NoFrame);
  // The frame takes room from the viewport, so the page has to be fitted again.
  Update();
}

void TCustomPreview::SetPageCursor(const QCursor& cursor) {
  // Kept so that the end of a drag can put it back.
  pageCursor_ = cursor;
  pagePanel_->setCursor(cursor);
}

// Goes to the next larger step from whatever scale is in use: a page fitted at 37% keeps that
// scale in vmCustom and then goes to 50%, while ZoomOut would go to 25%. At 1000% no step is
// larger and the scale stays.
void TCustomPreview::ZoomIn() {
  SetViewMode(vmCustom);
  for (int step : kZoomSteps) {
    if (step > viewScale_) {
      SetViewScale(step);
      return;
    }
  }
}

void TCustomPreview::ZoomOut() {
  SetViewMode(vmCustom);
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
    if (*it < viewScale_) {
      SetViewScale(*it);
      return;
    }
  }
}

void TCustomPreview::RegisterCompanion(TPreviewCompanion* companion) {
  if (companion && std::find(companions_.begin(), companions_.end(), companion) == companions_.end()) {
    companions_.push_back(companion);
  }
}

void TCustomPreview::UnregisterCompanion(TPreviewCompanion* companion) {
  companions_.erase(std::remove(companions_.begin(), companions_.end(), companion), companions_.end());
}

bool TCustomPreview::Showable() const { return job_ && job_->PrinterAvailable(); }

void TCustomPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // LayOut measures the scroll box, so it must have its new size before Update.
  scrollBox_->setGeometry(rect());
  Update();
}

void TCustomPreview::Update() {
  // A layout can resize the scroll box, which reports back here.
  if (inUpdate_) return;
  inUpdate_ = true;
  if (!Showable()) {
    shadowPanel_->hide();
    pagePanel_->hide();
    // Has to be reset on this way out too, or later calls would return at once. Companions and
    // OnUpdate are not told here.
    inUpdate_ = false;
    return;
  }
  shadowPanel_->hide();
  // The job may have fewer pages than at the last update.
  pageIndex_ = std::clamp(pageIndex_, 1, PageCount());
  LayOut();
  Record();
  pagePanel_->show();
  pagePanel_->update();
  shadowPanel_->setGeometry(pagePanel_->geometry().translated(kShadowOffset, kShadowOffset));
  shadowPanel_->show();
  shadowPanel_->lower();
  // Cleared before the callbacks, so a companion that changes the preview gets a full update of
  // its own.
  inUpdate_ = false;
  for (TPreviewCompanion* c : std::vector<TPreviewCompanion*>(companions_)) c->Update();
  if (OnUpdate) OnUpdate(this);
}

void TCustomPreview::LayOut() {
  const PrintRect page = job_->GetPageRect();
  // At least 1, because both serve as divisors below.
  const double W = std::max(1, page.Width()), H = std::max(1, page.Height());
  QScrollBar* hbar = scrollBox_->horizontalScrollBar();
  QScrollBar* vbar = scrollBox_->verticalScrollBar();
  const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scrollBox_);
  const int screenPpi = std::lround(screen() ? screen()->logicalDotsPerInchX() : 96.0);
  const int printerPpi = job_->PixelsPerInch(false);
  // The client area with no scroll bar shown.
  const QSize whole = scrollBox_->maximumViewportSize();
  QRect panel;
  QSize area;
  switch (viewMode_) {
    case vmWholePage: {
      scrollBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scrollBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // Fits the height first and falls back to the width. A 6000 by 4800 page in 400 by 300 gets
      // h = 284 and w = 355, which fits; in 300 by 400 it gets w = 480, too wide, so w becomes 284
      // and h 227.
      int h = whole.height() - 2 * kGap;
      int w = RoundDiv(h * W, H);
      if (w > whole.width() - 2 * kGap) {
        w = whole.width() - 2 * kGap;
        h = RoundDiv(w * H, W);
      }
      w = std::max(w, 1);
      h = std::max(h, 1);
      panel = QRect((whole.width() - w) / 2, (whole.height() - h) / 2, w, h);
      area = whole;
      break;
    }
    case vmPageWidth: {
      scrollBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scrollBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      // Room for the vertical bar is set aside even when it is hidden, so the page width does not
      // depend on whether the bar shows.
      const int w = std::max(1, scrollBox_->width() - 20 - barWidth);
      const int h = std::max(1, RoundDiv(w * H, W));
      panel = QRect(kGap, kGap, w, h);
      area = QSize(whole.width() - (h + 2 * kGap > whole.height() ? barWidth : 0), h + 2 * kGap);
      break;
    }
    case vmCustom: {
      scrollBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      scrollBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      // Printer pixels become screen pixels: 4800 at 600 per inch are 8 inches, or 768 pixels on a
      // 96 per inch screen, and 384 at 50%.
      const int w = std::max(1, RoundDiv(W * viewScale_ * screenPpi, double(printerPpi) * 100));
      const int h = std::max(1, RoundDiv(w * H, W));
      panel = QRect(kGap, kGap, w, h);
      // The client area once the scroll bars that the page needs are shown.
      QSize client = whole;
      // One bar can make the other necessary. With 400 by 300 of room, bars of 16 and a page of
      // 380 by 290, the width of 396 fits, but the height of 306 needs a vertical bar; that leaves
      // 384 across, so a horizontal bar is needed too.
      const bool wide = w + 2 * kGap > client.width();
      const bool tall = h + 2 * kGap > client.height() - (wide ? barWidth : 0);
      if (tall) client.rwidth() -= barWidth;
      if (wide || w + 2 * kGap > client.width()) client.rheight() -= barWidth;
      if (w + 2 * kGap <= client.width()) panel.moveLeft((client.width() - w) / 2);
      if (h + 2 * kGap <= client.height()) panel.moveTop((client.height() - h) / 2);
      area = QSize(std::max(w + 2 * kGap, client.width()), std::max(h + 2 * kGap, client.height()));
      break;
    }
  }
  canvas_->resize(area);
  pagePanel_->setGeometry(panel);
  // Each layout returns to the top left corner, so a newly chosen page is seen from its start.
  hbar->setValue(0);
  vbar->setValue(0);
  // The fitted modes derive the scale from the panel without its border: 382 pixels for a 4800
  // pixel page at 600 per inch, on a 96 per inch screen, make 49.7, shown as 50. In vmCustom the
  // scale is the input and must stay.
  if (viewMode_ != vmCustom) {
    const int client = pagePanel_->contentsRect().width();
    viewScale_ = RoundDiv(client * 100.0 * printerPpi, W * screenPpi);
  }
}

void TCustomPreview::Record() {
  const QSize physical = job_->PhysicalPageSize();
  metafile_ = QPicture();
  metafile_.setBoundingRect(QRect(QPoint(0, 0), physical));
  QPainter canvas(&metafile_);
  // Drawn before the page, so that its content lies on top of the bands and frames.
  DrawDecorations(canvas);
  job_->DrawPage(canvas, pageIndex_, dtMetafile);
  canvas.end();
}

void TCustomPreview::PaintPage(QPainter& p, const QRect& client) {
  if (!job_) {
    p.fillRect(client, Qt::white);
    return;
  }
  const PrintRect page = job_->GetPageRect();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Clip coordinates are logical, so this must come before setWindow, after which client would be
  // read as page pixels.
  p.setClipRect(client);
  p.setViewport(client);
  p.setWindow(0, 0, std::max(1, page.Width()), std::max(1, page.Height()));
  // Replaying the recording leaves the job's drawing handlers alone; the other branch runs them
  // again on each repaint.
  if (useMetafile_) {
    p.drawPicture(0, 0, metafile_);
  } else {
    DrawDecorations(p);
    job_->DrawPage(p, pageIndex_, dtScreen);
  }
}

void TCustomPreview::DrawDecorations(QPainter& canvas) {
  const QSize physical = job_->PhysicalPageSize();
  const QPoint offset = job_->PhysicalOffset();
  // The printable area is measured from its own corner; adding the offset puts it in paper
  // coordinates, like the margins.
  const PrintRect printable = job_->GetPrintableRect().Moved(offset.x(), offset.y());
  const PrintRect margins = job_->GetMarginsRect();
  PrintRect outer{0, 0, physical.width(), physical.height()};
  canvas.save();
  if (nonPrintableVisible_) {
    FillBand(canvas, outer, printable, nonPrintableFill_);
    // Keeps the margins band from painting over the non-printable edge.
    outer = printable;
  }
  if (marginsVisible_) FillBand(canvas, outer, margins, marginsFill_);
  canvas.setBrush(Qt::NoBrush);
  auto frame = [&](const PrintRect& r, QColor color) {
    // A pen of width 0 is cosmetic: one pixel wide at any scale.
    canvas.setPen(QPen(color, 0, Qt::SolidLine));
    canvas.drawRect(QRect(r.Left - 2, r.Top - 2, r.Width() + 3, r.Height() + 3));
  };
  if (nonPrintableVisible_) frame(printable, nonPrintableBorder_);
  if (marginsVisible_) frame(margins, marginsBorder_);
  canvas.restore();
}

// ---- keyboard and mouse ----

void TCustomPreview::keyPressEvent(QKeyEvent* event) {
  QScrollBar* h = scrollBox_->horizontalScrollBar();
  QScrollBar* v = scrollBox_->verticalScrollBar();
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const int clientW = scrollBox_->viewport()->width(), clientH = scrollBox_->viewport()->height();
  // The whole scrollable height: with 1000 of canvas in a viewport of 300 it is 700 + 300. Page
  // Down scrolls while the value is below 1000 - 300 = 700 and turns the page once the bottom is
  // reached.
  const int vRange = v->maximum() + v->pageStep();
  switch (event->key()) {
    case Qt::Key_PageUp:
      if (ctrl)
        v->setValue(0);
      else if (v->value() > 0)
        v->setValue(v->value() - clientH + kGap);
      else
        SetPageIndex(pageIndex_ - 1);
      break;
    case Qt::Key_PageDown:
      if (ctrl)
        v->setValue(v->maximum());
      else if (vRange - clientH > v->value())
        v->setValue(v->value() + clientH - kGap);
      else
        SetPageIndex(pageIndex_ + 1);
      break;
    case Qt::Key_Up:
      v->setValue(v->value() - kGap);
      break;
    case Qt::Key_Down:
      v->setValue(v->value() + kGap);
      break;
    case Qt::Key_Home:
      h->setValue(0);
      if (ctrl) v->setValue(0);
      break;
    case Qt::Key_End:
      h->setValue(h->maximum());
      if (ctrl) v->setValue(v->maximum());
      break;
    case Qt::Key_Left:
      h->setValue(h->value() - (ctrl ? clientW - kGap : kGap));
      break;
    case Qt::Key_Right:
      h->setValue(h->value() + (ctrl ? clientW - kGap : kGap));
      break;
    // Left to QWidget, which ignores the event so that the parent can have it; hence the return
    // before accept.
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

bool TCustomPreview::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pagePanel_) HandlePageMouse(event);
  // The base class returns false, so the panel still handles the event itself.
  return QWidget::eventFilter(watched, event);
}

void TCustomPreview::HandlePageMouse(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      // Taken even when drag scrolling is off, so that the keys work after a click on the page.
      setFocus(Qt::MouseFocusReason);
      if (!dragScroll_) return;
      dragging_ = true;
      dragStart_ = static_cast<QMouseEvent*>(event)->position().toPoint();
      pagePanel_->setCursor(Qt::SizeAllCursor);
      break;
    }
    case QEvent::MouseMove: {
      if (!dragging_) return;
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      QScrollBar* h = scrollBox_->horizontalScrollBar();
      QScrollBar* v = scrollBox_->verticalScrollBar();
      // Positions are relative to the panel, which moves as it scrolls. From 100 to 90 the value
      // grows by 10, the panel shifts left by 10 and the mouse is over 100 again, so dragStart_
      // must not be updated here.
      h->setValue(h->value() - (at.x() - dragStart_.x()));
      v->setValue(v->value() - (at.y() - dragStart_.y()));
      break;
    }
    case QEvent::MouseButtonRelease:
      // Tests dragging_ and not dragScroll_, so the cursor comes back even if drag scrolling was
      // switched off during the drag.
      if (!dragging_) return;
      dragging_ = false;
      pagePanel_->setCursor(pageCursor_);
      break;
    default:
      break;
  }
}

}  // namespace px
