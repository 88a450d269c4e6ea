#pragma once
// The print preview: one page of a print job at a time, fitted to the
// window (whole page, page width) or at a zoom scale, scrollable, paged by
// keyboard. Its companions (tool bar, scale box, status bar) link to it and
// are told to update whenever it lays itself out; it lays itself out on
// every update of its job, every change of its own properties and every
// resize.
#include <QColor>
#include <QCursor>
#include <QPicture>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "console/shell/print/print_job.h"

class QScrollArea;
class QFrame;

namespace px {

enum TViewMode { vmWholePage, vmPageWidth, vmCustom };

// The zoom steps, in percent.
inline constexpr int kZoomSteps[] = {10, 25, 50, 75, 100, 150, 200, 300, 500, 700, 1000};
inline constexpr int kMinViewScale = 10;
inline constexpr int kMaxViewScale = 1000;

class TCustomPreview;

// A control that follows a preview.
class TPreviewCompanion {
 public:
  virtual void Update() = 0;
  virtual void PreviewDestroyed(TCustomPreview* preview) = 0;

 protected:
  ~TPreviewCompanion() = default;
};

// Moves `companion`'s link (held in `link`) to `preview`, or only drops it
// for nullptr; false when it was linked there already.
bool Relink(TPreviewCompanion* companion, TCustomPreview*& link, TCustomPreview* preview);

// The scale as the scale box and the status bar show it: "Whole page
// (37%)", "Page width (52%)", "150%", or "not linked" without a preview.
QString ScaleText(const TCustomPreview* preview);

class TCustomPreview : public QWidget, public TPrintJobObserver {
  Q_OBJECT

 public:
  explicit TCustomPreview(QWidget* parent = nullptr);
  ~TCustomPreview() override;

  TCustomPrintJob* PrintJob() const { return job_; }
  void SetPrintJob(TCustomPrintJob* job);

  QColor Color() const { return color_; }
  void SetColor(QColor color);
  QColor ShadowColor() const { return shadowColor_; }
  void SetShadowColor(QColor color);
  TViewMode ViewMode() const { return viewMode_; }
  void SetViewMode(TViewMode mode);
  int ViewScale() const { return viewScale_; }
  void SetViewScale(int percent);
  bool MarginsVisible() const { return marginsVisible_; }
  void SetMarginsVisible(bool on) { ChangeLook(marginsVisible_, on); }
  QColor MarginsFill() const { return marginsFill_; }
  void SetMarginsFill(QColor c) { ChangeLook(marginsFill_, c); }
  QColor MarginsBorder() const { return marginsBorder_; }
  void SetMarginsBorder(QColor c) { ChangeLook(marginsBorder_, c); }
  bool NonPrintableVisible() const { return nonPrintableVisible_; }
  void SetNonPrintableVisible(bool on) { ChangeLook(nonPrintableVisible_, on); }
  QColor NonPrintableFill() const { return nonPrintableFill_; }
  void SetNonPrintableFill(QColor c) { ChangeLook(nonPrintableFill_, c); }
  QColor NonPrintableBorder() const { return nonPrintableBorder_; }
  void SetNonPrintableBorder(QColor c) { ChangeLook(nonPrintableBorder_, c); }
  int PageIndex() const { return pageIndex_; }
  void SetPageIndex(int page);
  bool ScrollTracking() const { return scrollTracking_; }
  void SetScrollTracking(bool on);
  bool DragScroll() const { return dragScroll_; }
  void SetDragScroll(bool on) { dragScroll_ = on; }
  bool UseMetafile() const { return useMetafile_; }
  void SetUseMetafile(bool on) { ChangeLook(useMetafile_, on); }
  // The frame of the scroll box; the page panel's cursor.
  void SetBorderStyle(bool single);
  void SetPageCursor(const QCursor& cursor);

  std::function<void(TCustomPreview*)> OnUpdate, OnPageChanged;

  // Lays the page out, records it and redraws it; tells the companions.
  void Update();
  void ZoomIn();
  void ZoomOut();
  void RegisterCompanion(TPreviewCompanion* companion);
  void UnregisterCompanion(TPreviewCompanion* companion);

  // The inner parts.
  QScrollArea* ScrollBox() const { return scrollBox_; }
  QFrame* PagePanel() const { return pagePanel_; }
  QFrame* ShadowPanel() const { return shadowPanel_; }
  // The current page as last recorded.
  const QPicture& Metafile() const { return metafile_; }
  // The page count of the job, 1 without one.
  int PageCount() const;

  void PrintJobUpdated(TCustomPrintJob* job) override;
  void PrintJobDestroyed(TCustomPrintJob* job) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  template <typename T>
  void ChangeLook(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Update();
  }
  bool Showable() const;
  void LayOut();
  void Record();
  void PaintPage(QPainter& painter, const QRect& client);
  void DrawDecorations(QPainter& canvas);
  void HandlePageMouse(QEvent* event);

  TCustomPrintJob* job_ = nullptr;
  QColor color_{0x80, 0x80, 0x80};
  QColor shadowColor_{0x40, 0x40, 0x40};
  TViewMode viewMode_ = vmWholePage;
  int viewScale_ = 100;
  bool marginsVisible_ = false;
  QColor marginsFill_{0xC0, 0xC0, 0xC0};
  QColor marginsBorder_{0x80, 0x80, 0x80};
  bool nonPrintableVisible_ = false;
  QColor nonPrintableFill_{0x80, 0x80, 0x80};
  QColor nonPrintableBorder_{0, 0, 0};
  int pageIndex_ = 1;
  bool scrollTracking_ = false;
  bool dragScroll_ = false;
  bool useMetafile_ = false;

  QScrollArea* scrollBox_ = nullptr;
  QWidget* canvas_ = nullptr;  // the scrolled area
  QFrame* shadowPanel_ = nullptr;
  QFrame* pagePanel_ = nullptr;
  QPicture metafile_;
  std::vector<TPreviewCompanion*> companions_;
  QCursor pageCursor_;
  bool dragging_ = false;
  QPoint dragStart_;
  bool inUpdate_ = false;
};

class TPreview : public TCustomPreview {
  Q_OBJECT

 public:
  using TCustomPreview::TCustomPreview;
};

}  // namespace px
