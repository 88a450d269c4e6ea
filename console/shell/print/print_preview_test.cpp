/*
 * Drives a preview widget through setters, key clicks and mouse events and compares panel
 * geometry, scroll values, page index and callbacks with worked-out numbers. Each test builds its
 * own PreviewRig, which links a PDF printer, a job and a shown preview, so no state passes between
 * tests. The default 600 x 400 view starts fitted to the whole page, at page 1. Counting handlers
 * are attached after the rig is built, so its set-up is not counted.
 */
#include "console/shell/print/print_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <algorithm>

#include "console/shell/print/print_test_support.h"

namespace {

using px::test::PreviewRig;

TEST(PreviewTest, WholePageFitsThePageIntoTheViewportCentred) {
  struct Case {
    QSize viewport;
    QRect panel;
    int scale;
  };
  // The page is 4,800 x 6,000 printer pixels at 600 per inch; the screen
  // has 96 per inch; 8 pixels stay free around the page.
  for (const Case& c : {Case{{600, 400}, {146, 8, 307, 384}, 40}, Case{{300, 600}, {8, 122, 284, 355}, 37}}) {
    // In 600 x 400 the height limits: 384 pixels are free, the width is 384 * 0.8 = 307 and the
    // left edge (600 - 307) / 2 = 146. In 300 x 600 the width limits: 284 wide, 284 * 1.25 = 355
    // high, top (600 - 355) / 2 = 122.
    PreviewRig rig(3, c.viewport);
    ASSERT_EQ(rig.preview.ScrollBox()->maximumViewportSize(), c.viewport);
    EXPECT_EQ(rig.preview.PagePanel()->geometry(), c.panel) << c.viewport.width();
    EXPECT_EQ(rig.preview.ShadowPanel()->geometry(), c.panel.translated(4, 4));
    EXPECT_TRUE(rig.preview.PagePanel()->isVisible());
    EXPECT_EQ(rig.preview.ViewScale(), c.scale);
    EXPECT_FALSE(rig.preview.ScrollBox()->verticalScrollBar()->isVisible());
  }
}

TEST(PreviewTest, PageWidthAndCustomScaleSizeThePanelAndTheScrollRange) {
  PreviewRig rig;
  // The bar's thickness depends on the style, so it is asked for. At page width the page is higher
  // than the view, and the vertical bar takes its share of the 600 pixels.
  const int bar = rig.preview.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, rig.preview.ScrollBox());
  rig.preview.SetViewMode(px::vmPageWidth);
  const int w = 600 - 20 - bar;
  EXPECT_EQ(rig.preview.PagePanel()->geometry(), QRect(8, 8, w, qRound(w * 1.25)));
  // The scale counts the panel less 2 pixels: with a 14-pixel bar w is 566, and 564 of the 768
  // pixels that 8 inches need at 100 percent give 73.
  EXPECT_EQ(rig.preview.ViewScale(), qRound((w - 2) * 100.0 * 600 / 4800 / 96));
  EXPECT_EQ(rig.preview.ScrollBox()->widget()->height(), qRound(w * 1.25) + 16);

  rig.preview.SetViewMode(px::vmCustom);
  rig.preview.SetViewScale(100);
  // 4,800 pixels at 600 per inch are 8 inches, 768 pixels on the screen.
  EXPECT_EQ(rig.preview.PagePanel()->geometry(), QRect(8, 8, 768, 960));
  // The scrolled widget is the page plus 8 pixels on each side: 768 + 16 and 960 + 16.
  EXPECT_EQ(rig.preview.ScrollBox()->widget()->size(), QSize(784, 976));
  rig.preview.SetViewScale(25);  // 192 x 240 fits: centred, no scroll bars
  EXPECT_EQ(rig.preview.PagePanel()->geometry(), QRect(204, 80, 192, 240));
  EXPECT_EQ(rig.preview.ScrollBox()->widget()->size(), QSize(600, 400));
}

TEST(PreviewTest, ZoomStepsThroughTheScalesAndCustomScalesStayInRange) {
  PreviewRig rig;
  struct Case {
    int from;
    bool in;
    int want;
  };
  for (const Case& c : {Case{75, true, 100}, Case{1000, true, 1000}, Case{12, false, 10}, Case{10, false, 10},
                        Case{33, true, 50}, Case{33, false, 25}}) {
    rig.preview.SetViewMode(px::vmCustom);
    rig.preview.SetViewScale(c.from);
    // 12 and 33 are no zoom steps but are kept as set. Zooming then moves to the neighbouring
    // step, 33 to 50 or 25, and stays put at the ends, 10 and 1000.
    ASSERT_EQ(rig.preview.ViewScale(), c.from);
    c.in ? rig.preview.ZoomIn() : rig.preview.ZoomOut();
    EXPECT_EQ(rig.preview.ViewScale(), c.want) << c.from << (c.in ? " in" : " out");
  }
  rig.preview.SetViewScale(5000);
  EXPECT_EQ(rig.preview.ViewScale(), 1000);
  rig.preview.SetViewScale(3);
  EXPECT_EQ(rig.preview.ViewScale(), 10);
  // From a fitted view the zoom starts at the scale shown.
  rig.preview.SetViewMode(px::vmWholePage);
  ASSERT_EQ(rig.preview.ViewScale(), 40);
  rig.preview.SetViewScale(300);  // only in vmCustom
  EXPECT_EQ(rig.preview.ViewScale(), 40);
  rig.preview.ZoomIn();
  EXPECT_EQ(rig.preview.ViewMode(), px::vmCustom);
  EXPECT_EQ(rig.preview.ViewScale(), 50);
}

TEST(PreviewTest, PageKeysScrollThroughThePageThenTurnIt) {
  PreviewRig rig(3);
  rig.preview.SetViewMode(px::vmCustom);
  rig.preview.SetViewScale(100);
  QScrollBar* v = rig.preview.ScrollBox()->verticalScrollBar();
  const int client = rig.preview.ScrollBox()->viewport()->height();
  // The range must exceed one view height, or the first Page Down would already reach the bottom.
  // With a 14-pixel bar the view is 386 high and the maximum 976 - 386 = 590.
  ASSERT_GT(v->maximum(), client);

  QTest::keyClick(&rig.preview, Qt::Key_PageDown);
  // A page step keeps 8 pixels of the old view in sight. The arrow key moves by 8, which brings
  // the value to exactly one view height.
  EXPECT_EQ(v->value(), client - 8);
  EXPECT_EQ(rig.preview.PageIndex(), 1);
  QTest::keyClick(&rig.preview, Qt::Key_Down);
  EXPECT_EQ(v->value(), client);
  QTest::keyClick(&rig.preview, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(v->value(), v->maximum());
  // The view is at the bottom already, so the key turns the page and starts at its top. Page Up at
  // the top turns back.
  QTest::keyClick(&rig.preview, Qt::Key_PageDown);
  EXPECT_EQ(rig.preview.PageIndex(), 2);
  EXPECT_EQ(v->value(), 0);
  QTest::keyClick(&rig.preview, Qt::Key_PageUp);
  EXPECT_EQ(rig.preview.PageIndex(), 1);

  // The last page, scrolled to its bottom: Page Down changes nothing.
  rig.preview.SetPageIndex(3);
  QTest::keyClick(&rig.preview, Qt::Key_End, Qt::ControlModifier);
  const int bottom = v->value();
  ASSERT_EQ(bottom, v->maximum());
  QTest::keyClick(&rig.preview, Qt::Key_PageDown);
  EXPECT_EQ(rig.preview.PageIndex(), 3);
  EXPECT_EQ(v->value(), bottom);

  QScrollBar* h = rig.preview.ScrollBox()->horizontalScrollBar();
  QTest::keyClick(&rig.preview, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(h->value(), 0);
  EXPECT_EQ(v->value(), 0);
  QTest::keyClick(&rig.preview, Qt::Key_Right);
  EXPECT_EQ(h->value(), 8);
  QTest::keyClick(&rig.preview, Qt::Key_Left);
  EXPECT_EQ(h->value(), 0);
  // With Ctrl the key goes to the top of the page and does not turn it: the value is 0 already,
  // and page 3 stays.
  QTest::keyClick(&rig.preview, Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(rig.preview.PageIndex(), 3);
}

TEST(PreviewTest, DraggingThePageScrollsItAgainstTheMouse) {
  PreviewRig rig(1);
  rig.preview.SetViewMode(px::vmCustom);
  rig.preview.SetViewScale(100);
  QWidget* page = rig.preview.PagePanel();
  auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, page->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(page, &event);
  };
  QScrollBar* h = rig.preview.ScrollBox()->horizontalScrollBar();
  QScrollBar* v = rig.preview.ScrollBox()->verticalScrollBar();
  mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
  mouse(QEvent::MouseMove, {90, 80}, Qt::LeftButton);
  EXPECT_EQ(h->value(), 0) << "DragScroll is off";
  mouse(QEvent::MouseButtonRelease, {90, 80}, Qt::NoButton);

  rig.preview.SetPageCursor(Qt::CrossCursor);
  rig.preview.SetDragScroll(true);
  mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
  EXPECT_EQ(page->cursor().shape(), Qt::SizeAllCursor);
  mouse(QEvent::MouseMove, {90, 80}, Qt::LeftButton);
  // The mouse went 10 left and 20 up, so the scroll values grow by 10 and 20 and the page moves
  // along with the mouse.
  EXPECT_EQ(h->value(), 10);
  EXPECT_EQ(v->value(), 20);
  mouse(QEvent::MouseButtonRelease, {90, 80}, Qt::NoButton);
  EXPECT_EQ(page->cursor().shape(), Qt::CrossCursor);
  mouse(QEvent::MouseMove, {50, 50}, Qt::NoButton);
  EXPECT_EQ(h->value(), 10);
}

TEST(PreviewTest, WithUseMetafileThePanelPaintsTheRecordedPage) {
  PreviewRig rig(1);
  int live = 0;
  rig.job.OnDrawArea = [&](px::TCustomPrintJob*, QPainter& canvas, int, px::TDrawTarget target, px::TAreaKind,
                           const px::PrintRect& r) {
    // Counts just the calls that draw for the screen, so that the last check can tell live
    // painting from playing back the recording.
    live += target == px::dtScreen;
    canvas.fillRect(QRect(r.Left, r.Top, r.Width() / 2, r.Height() / 2), Qt::black);
  };
  rig.job.Update();
  auto darkTopLeft = [&] {
    const QImage shot = rig.preview.PagePanel()->grab().toImage();
    // The two points are the centres of the upper left and lower right quarters, far from the edge
    // of the black area, so smoothing does not affect them.
    return qGray(shot.pixel(shot.width() / 4, shot.height() / 4)) < 64 &&
           qGray(shot.pixel(shot.width() * 3 / 4, shot.height() * 3 / 4)) > 192;
  };
  EXPECT_TRUE(darkTopLeft());
  EXPECT_GT(live, 0);
  live = 0;
  rig.preview.SetUseMetafile(true);
  EXPECT_TRUE(darkTopLeft());
  EXPECT_EQ(live, 0);
}

TEST(PreviewTest, PageIndexIsClampedAndEveryAssignmentIsReported) {
  PreviewRig rig(3);
  int changes = 0, updates = 0;
  rig.preview.OnPageChanged = [&](px::TCustomPreview*) { ++changes; };
  rig.preview.OnUpdate = [&](px::TCustomPreview*) { ++updates; };
  rig.preview.SetPageIndex(9);
  EXPECT_EQ(rig.preview.PageIndex(), 3);
  rig.preview.SetPageIndex(3);
  rig.preview.SetPageIndex(-1);
  EXPECT_EQ(rig.preview.PageIndex(), 1);
  // All three assignments report a page change, even 3 to 3, but just the two that move the index,
  // 1 to 3 and 3 to 1, report an update.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(updates, 2);
  // A job update lays the preview out again; fewer pages pull the index in.
  rig.preview.SetPageIndex(3);
  rig.job.SetPageCount(2);
  EXPECT_EQ(rig.preview.PageIndex(), 2);
}

TEST(PreviewTest, TheRecordedPageHoldsWhatTheJobDrawsOnTheCurrentPage) {
  PreviewRig rig(3);
  rig.job.OnDrawArea = [](px::TCustomPrintJob*, QPainter& canvas, int page, px::TDrawTarget target, px::TAreaKind,
                          const px::PrintRect&) {
    canvas.drawText(1000, 1000, QString("page %1 target %2").arg(page).arg(target));
  };
  rig.preview.SetPageIndex(2);
  const px::test::Painted recorded = px::test::PlayBack(rig.preview.Metafile());
  ASSERT_EQ(recorded.texts.size(), 1u);
  EXPECT_EQ(recorded.texts[0].text, "page 2 target 2");
  EXPECT_EQ(rig.preview.Metafile().boundingRect(), QRect(0, 0, 4800, 6000));
  // Margins shown: their frame lies 2 pixels outside the margins.
  rig.job.SetMargins({600, 600, 600, 600});
  rig.job.SetOptions({px::joMargins});
  rig.preview.SetMarginsVisible(true);
  const px::test::Painted framed = px::test::PlayBack(rig.preview.Metafile());
  EXPECT_EQ(framed.shapes.size(), 2u) << "the filled band and the frame";
  // The margins leave pixels 600 to 4199 across and 600 to 5399 down. Two pixels further out are
  // 598, 4201 and 5401, so the frame measures 4201 - 598 = 3603 by 5401 - 598 = 4803.
  EXPECT_NE(std::find(framed.shapes.begin(), framed.shapes.end(), QRectF(598, 598, 3603, 4803)), framed.shapes.end());
}

TEST(PreviewTest, WithoutPrinterNoPageIsShown) {
  PreviewRig rig(3);
  int updates = 0;
  rig.preview.OnUpdate = [&](px::TCustomPreview*) { ++updates; };
  rig.job.SetPrinter(nullptr);
  rig.preview.Update();
  EXPECT_FALSE(rig.preview.PagePanel()->isVisible());
  EXPECT_FALSE(rig.preview.ShadowPanel()->isVisible());
  // Neither losing the printer nor the explicit Update reports an update while there is no page to
  // show.
  EXPECT_EQ(updates, 0);
}

TEST(PreviewTest, ALinkFollowsTheJobAndEndsWithIt) {
  PreviewRig rig(3);
  {
    px::TCustomPrintJob other;
    other.SetPrinter(rig.printer.get());
    rig.preview.SetPrintJob(&other);
    int updates = 0;
    rig.preview.OnUpdate = [&](px::TCustomPreview*) { ++updates; };
    rig.job.SetPageCount(5);  // the old job no longer reaches the preview
    EXPECT_EQ(updates, 0);
    other.SetPageCount(4);
    EXPECT_EQ(updates, 1);
    // The counter goes out of scope before the job does, and the end of the job reaches the
    // preview, so the handler that refers to the counter is dropped first.
    rig.preview.OnUpdate = nullptr;
  }
  EXPECT_EQ(rig.preview.PrintJob(), nullptr);
  EXPECT_FALSE(rig.preview.PagePanel()->isVisible());
}

}  // namespace
