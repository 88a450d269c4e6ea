/*
 * Links a status bar to a small preview and reads the panel texts back after each change, on the
 * preview, on the job and on the bar itself. The second test covers the bar before a preview is
 * linked and after it is destroyed.
 */
#include "console/shell/print/preview_status_bar.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "console/shell/print/print_test_support.h"

namespace {

using px::test::PreviewRig;

TEST(PreviewStatusBarTest, PanelsShowPageScaleAndUserText) {
  PreviewRig rig(3);
  px::TPreviewStatusBar bar;
  EXPECT_TRUE(bar.SizeGrip());
  int updates = 0;
  bar.OnUpdate = [&](px::TCustomPreviewStatusBar*) { ++updates; };
  bar.SetPreview(&rig.preview);
  EXPECT_EQ(bar.PagePanel()->text(), "Page 1 from 3");
  EXPECT_EQ(bar.ScalePanel()->text(), "Whole page (40%)");
  EXPECT_EQ(bar.UserPanel()->text(), "");
  rig.preview.SetPageIndex(2);
  EXPECT_EQ(bar.PagePanel()->text(), "Page 2 from 3");
  rig.job.SetPageCount(7);
  EXPECT_EQ(bar.PagePanel()->text(), "Page 2 from 7");
  bar.SetUserText("41 items");
  EXPECT_EQ(bar.UserPanel()->text(), "41 items");
  // One update at least for each of linking, page change, page count change and user text.
  EXPECT_GE(updates, 4);

  EXPECT_GE(bar.PagePanel()->width(), 100);
  bar.SetPanels({px::pnScale});
  // The bar is never shown, so visibility is asked relative to it.
  EXPECT_FALSE(bar.PagePanel()->isVisibleTo(&bar));
  EXPECT_TRUE(bar.ScalePanel()->isVisibleTo(&bar));
  bar.SetScalePanelWidth(300);
  EXPECT_EQ(bar.ScalePanel()->width(), 300);
}

TEST(PreviewStatusBarTest, WithoutPreviewNothingIsWritten) {
  px::TPreviewStatusBar bar;
  bar.SetUserText("kept out");
  EXPECT_EQ(bar.UserPanel()->text(), "");
  {
    PreviewRig rig(2);
    bar.SetPreview(&rig.preview);
    EXPECT_EQ(bar.PagePanel()->text(), "Page 1 from 2");
  }
  EXPECT_EQ(bar.Preview(), nullptr);
  bar.SetUserText("still kept out");
  // The first text was stored and written on linking; the second is stored only, so the label
  // keeps the older one.
  EXPECT_EQ(bar.UserPanel()->text(), "kept out");
}

}  // namespace
