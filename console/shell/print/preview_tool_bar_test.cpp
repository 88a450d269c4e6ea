/*
 * Checks the toolbar's layout, tables, states and actions against a preview of three pages.
 * Positions are compared as whole vectors with one entry per button kind, so a button that is
 * wrongly shown or moved fails as well. Most actions go through ButtonClick directly; the test of
 * print, close and user button uses real clicks, which also run the signal connections. The last
 * test lets the preview die before the bar.
 */
#include "console/shell/print/preview_tool_bar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QToolButton>

#include "console/shell/print/preview_glyphs.h"
#include "console/shell/print/preview_hints.h"
#include "console/shell/print/print_test_support.h"
#include "console/shell/print/scale_box.h"

namespace {

using px::test::PreviewRig;

// One entry per kind, -1 for a hidden button. Visibility is asked relative to the bar because the
// bar itself is never shown.
std::vector<int> Lefts(const px::TPreviewToolbar& bar) {
  std::vector<int> lefts;
  for (int k = 0; k < px::kButtonKinds; ++k) {
    const QToolButton* b = bar.Button(static_cast<px::TButtonKind>(k));
    lefts.push_back(b->isVisibleTo(&bar) ? b->x() : -1);
  }
  return lefts;
}

TEST(PreviewToolbarTest, ButtonsStandInKindOrderWithTheScaleBoxBeforeItsButton) {
  px::TPreviewToolbar bar;
  EXPECT_EQ(bar.height(), 26);
  const int box = bar.ScaleBoxControl()->width();
  ASSERT_GE(box, 125);
  // The default buttons; the scale box stands between last page and zoom out.
  EXPECT_EQ(Lefts(bar),
            (std::vector<int>{1, -1, 25, 49, 73, 97, 121, -1, -1, 145 + box + 4, 169 + box + 4, -1, -1, -1}));
  // Print, setup and the four page buttons take 1 + 6 * 24 = 145, and the box stands 2 further in.
  EXPECT_EQ(bar.ScaleBoxControl()->x(), 147);
  EXPECT_TRUE(bar.ScaleBoxControl()->isVisibleTo(&bar));

  bar.SetScaleBox(false);
  EXPECT_FALSE(bar.ScaleBoxControl()->isVisibleTo(&bar));
  // With the box off the zoom buttons close up to 145 and 169.
  EXPECT_EQ(Lefts(bar), (std::vector<int>{1, -1, 25, 49, 73, 97, 121, -1, -1, 145, 169, -1, -1, -1}));

  // The scale box before a hidden button still takes that place.
  bar.SetScaleBox(true);
  bar.SetScaleBoxPos(px::btnRefresh);
  bar.SetButtons({px::btnPrint, px::btnRefresh, px::btnClose});
  // Only print stands before the box: 1 + 24 + 2 = 27. Refresh follows at 25 + box + 4 and close
  // 24 after it.
  EXPECT_EQ(bar.ScaleBoxControl()->x(), 27);
  EXPECT_EQ(Lefts(bar), (std::vector<int>{1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 25 + box + 4, 49 + box + 4, -1}));
}

TEST(PreviewToolbarTest, HintsAndGlyphsBelongToTheirKinds) {
  px::TPreviewToolbar bar;
  const char* hints[] = {
      "Print",     "Print dialog", "Printer setup dialog", "First page", "Previous page", "Next page",
      "Last page", "Whole page",   "Page width",           "Zoom out",   "Zoom in",       "Refresh",
      "Close"};
  // Stops at 13 to leave out the user button, which has no fixed hint or glyph.
  for (int k = 0; k < 13; ++k) {
    const auto* b = px::test::find<QToolButton>(&bar, px::ButtonName(static_cast<px::TButtonKind>(k)));
    EXPECT_EQ(b, bar.Button(static_cast<px::TButtonKind>(k)));
    EXPECT_EQ(b->toolTip(), hints[k]);
    EXPECT_EQ(b->property("tag").toInt(), k);
    EXPECT_EQ(b->size(), QSize(24, 24));
    EXPECT_FALSE(b->icon().isNull());
  }
  EXPECT_EQ(px::test::find<px::TPreviewComboBox>(&bar, "ScaleBox")->toolTip(), "View mode and scale");
  EXPECT_EQ(px::ButtonName(px::btnPrinterSetupDialog), "btnPrinterSetupDialog");
  bar.SetUserButtonHint("Export");
  EXPECT_EQ(bar.Button(px::btnUser)->toolTip(), "Export");

  // 13 glyphs of 16 x 16, each drawn and each its own.
  const QImage strip = px::SmallGlyphs().toImage();
  ASSERT_EQ(strip.size(), QSize(208, 16));
  std::vector<QImage> glyphs;
  for (int k = 0; k < 13; ++k) {
    // Cell k starts at k * 16. More than 12 pixels must be over half opaque, which catches an
    // empty cell, and the comparison with all earlier cells catches a drawing used twice.
    const QImage g = strip.copy(k * 16, 0, 16, 16);
    int opaque = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) opaque += qAlpha(g.pixel(x, y)) > 128;
    EXPECT_GT(opaque, 12) << "glyph " << k;
    for (const QImage& other : glyphs) EXPECT_NE(g, other) << "glyph " << k;
    glyphs.push_back(g);
  }
}

TEST(PreviewToolbarTest, ButtonStatesFollowPageAndScale) {
  PreviewRig rig(3);
  px::TPreviewToolbar bar;
  bar.SetPreview(&rig.preview);
  auto enabled = [&](px::TButtonKind k) { return bar.Button(k)->isEnabled(); };
  // On page 1 of 3 one can only go forward; on page 3 it is the other way round.
  EXPECT_FALSE(enabled(px::btnFirstPage));
  EXPECT_FALSE(enabled(px::btnPrevPage));
  EXPECT_TRUE(enabled(px::btnNextPage));
  EXPECT_TRUE(enabled(px::btnLastPage));
  bar.ButtonClick(px::btnNextPage);
  EXPECT_EQ(rig.preview.PageIndex(), 2);
  EXPECT_TRUE(enabled(px::btnPrevPage));
  bar.ButtonClick(px::btnLastPage);
  EXPECT_EQ(rig.preview.PageIndex(), 3);
  EXPECT_FALSE(enabled(px::btnNextPage));
  EXPECT_FALSE(enabled(px::btnLastPage));
  bar.ButtonClick(px::btnFirstPage);
  EXPECT_EQ(rig.preview.PageIndex(), 1);

  bar.ButtonClick(px::btnPageWidth);
  EXPECT_EQ(rig.preview.ViewMode(), px::vmPageWidth);
  rig.preview.SetViewMode(px::vmCustom);
  rig.preview.SetViewScale(700);
  bar.ButtonClick(px::btnZoomIn);
  // Zooming in from 700 reaches the upper limit of 1000, which switches the zoom-in button off;
  // below, zooming out from 25 reaches the lower limit of 10 in the same way.
  EXPECT_EQ(rig.preview.ViewScale(), 1000);
  EXPECT_FALSE(enabled(px::btnZoomIn));
  EXPECT_TRUE(enabled(px::btnZoomOut));
  rig.preview.SetViewScale(25);
  bar.ButtonClick(px::btnZoomOut);
  EXPECT_EQ(rig.preview.ViewScale(), 10);
  EXPECT_FALSE(enabled(px::btnZoomOut));
  bar.ButtonClick(px::btnWholePage);
  EXPECT_EQ(rig.preview.ViewMode(), px::vmWholePage);

  int refreshed = 0;
  // Set just before the click, so the updates caused by the steps above are not counted.
  rig.job.OnUpdate = [&](px::TCustomPrintJob*) { ++refreshed; };
  bar.ButtonClick(px::btnRefresh);
  EXPECT_EQ(refreshed, 1);
}

TEST(PreviewToolbarTest, WithoutPrinterTheButtonsStayAsTheyWere) {
  PreviewRig rig(3);
  rig.job.SetPrinter(nullptr);
  px::TPreviewToolbar bar;
  // Page 1 of 3 would switch this button on. Turning it off beforehand makes a skipped Update
  // visible: it stays off, while all the others stay on.
  bar.Button(px::btnNextPage)->setEnabled(false);
  bar.SetPreview(&rig.preview);
  rig.preview.Update();
  for (int k = 0; k < px::kButtonKinds; ++k) {
    EXPECT_EQ(bar.Button(static_cast<px::TButtonKind>(k))->isEnabled(), k != px::btnNextPage) << k;
  }
  EXPECT_FALSE(rig.preview.PagePanel()->isVisible());
}

TEST(PreviewToolbarTest, PrintCloseAndUserButtonsDoTheirWork) {
  PreviewRig rig(3);
  QWidget window;
  // Owned by the window, which is declared after the rig and so is destroyed, bar included, before
  // the preview.
  auto* bar = new px::TPreviewToolbar(&window);
  bar->SetPreview(&rig.preview);
  bar->SetButtons({px::btnPrint, px::btnClose, px::btnUser});
  int user = 0;
  bar->OnUserButtonClick = [&](px::TCustomPreviewToolbar*) { ++user; };
  bar->Button(px::btnUser)->click();
  EXPECT_EQ(user, 1);
  bar->SetUserButtonEnabled(false);
  // Qt ignores click() on a disabled button, so the count stays at 1.
  bar->Button(px::btnUser)->click();
  EXPECT_EQ(user, 1);

  bar->Button(px::btnPrint)->click();
  // The click prints the whole job, and the resulting PDF has one page for each of the three.
  EXPECT_EQ(px::test::PdfPages(rig.dir.sub("preview.pdf")), 3);

  window.show();
  ASSERT_TRUE(window.isVisible());
  // The button closes the top-level window that holds the bar, not just the bar.
  bar->Button(px::btnClose)->click();
  EXPECT_FALSE(window.isVisible());
}

TEST(PreviewToolbarTest, CompanionsUnlinkWhenThePreviewGoes) {
  // Declared outside the block so that it outlives the preview; both the bar and its scale box
  // must have dropped their pointers by then.
  px::TPreviewToolbar bar;
  {
    PreviewRig rig(3);
    bar.SetPreview(&rig.preview);
    EXPECT_EQ(bar.ScaleBoxControl()->Preview(), &rig.preview);
  }
  EXPECT_EQ(bar.Preview(), nullptr);
  EXPECT_EQ(bar.ScaleBoxControl()->Preview(), nullptr);
  bar.ButtonClick(px::btnNextPage);  // nothing to do, nothing breaks
}

}  // namespace
