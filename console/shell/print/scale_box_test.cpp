/*
 * Drives a combo box against the preview of a PreviewRig, by activating items and by sending keys
 * to its line edit, and checks the mode, scale and text that result. Each test builds its own rig
 * and box, so no state passes between them. The whole-page fit comes to 40% in this rig, and the
 * texts expected in two tests depend on it.
 */
#include "console/shell/print/scale_box.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "console/shell/print/print_test_support.h"

namespace {

using px::test::PreviewRig;

TEST(PreviewComboBoxTest, ItemsAndTheTextShownFollowThePreview) {
  px::TPreviewComboBox box;
  EXPECT_EQ(box.currentText(), "not linked");
  EXPECT_GE(box.width(), 125);
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  EXPECT_EQ(items, (QStringList{"Whole page", "Page width", "10%", "25%", "50%", "75%", "100%", "150%", "200%", "300%",
                                "500%", "700%", "1000%"}));
  // Declared after the box, so the preview is destroyed first, while the box is still linked to
  // it; the other tests end in the opposite order.
  PreviewRig rig;
  box.SetPreview(&rig.preview);
  EXPECT_EQ(box.currentText(), "Whole page (40%)");
  rig.preview.SetViewMode(px::vmPageWidth);
  EXPECT_EQ(box.currentText(), QString("Page width (%1%)").arg(rig.preview.ViewScale()));
  rig.preview.SetViewMode(px::vmCustom);
  rig.preview.SetViewScale(150);
  EXPECT_EQ(box.currentText(), "150%");
}

TEST(PreviewComboBoxTest, ChoosingAnItemSetsModeOrScale) {
  PreviewRig rig;
  px::TPreviewComboBox box;
  box.SetPreview(&rig.preview);
  struct Case {
    int item;
    px::TViewMode mode;
    int scale;  // 0: the fitted scale
  };
  // Items 0 and 1 are the fitted modes and scales start at 2, so item 6 is "100%". The cases
  // alternate between custom and fitted, so each one has to change the mode.
  for (const Case& c : {Case{6, px::vmCustom, 100}, Case{1, px::vmPageWidth, 0}, Case{12, px::vmCustom, 1000},
                        Case{0, px::vmWholePage, 0}, Case{2, px::vmCustom, 10}}) {
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it.
    box.setCurrentIndex(c.item);
    emit box.activated(c.item);
    EXPECT_EQ(rig.preview.ViewMode(), c.mode) << c.item;
    if (c.scale) {
      EXPECT_EQ(rig.preview.ViewScale(), c.scale) << c.item;
    }
    EXPECT_EQ(box.currentText(), px::ScaleText(&rig.preview));
  }
}

TEST(PreviewComboBoxTest, EnterTakesTheFirstNumberOfTheText) {
  struct Case {
    const char* text;
    int want;
  };
  for (const Case& c : {Case{"33", 33}, Case{"33.5", 34}, Case{"Whole page (37%)", 37}, Case{"150%", 150},
                        Case{".6", 1}, Case{"12.", 12}, Case{"007", 7}, Case{"abc", -1}, Case{".", -1}, Case{"", -1},
                        Case{"99999999999999", 1000000000}}) {
    EXPECT_EQ(px::TPreviewComboBox::ScaleOfText(c.text), c.want) << c.text;
  }

  PreviewRig rig;
  px::TPreviewComboBox box;
  box.SetPreview(&rig.preview);
  QLineEdit* edit = box.lineEdit();
  auto enter = [&](const QString& text) {
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
  };
  enter("33");
  EXPECT_EQ(rig.preview.ViewMode(), px::vmCustom);
  EXPECT_EQ(rig.preview.ViewScale(), 33);
  EXPECT_EQ(box.currentText(), "33%");
  enter("5000");
  EXPECT_EQ(rig.preview.ViewScale(), 1000);
  EXPECT_EQ(box.currentText(), "1000%");
  enter("5000");  // unchanged scale: the text still comes back
  EXPECT_EQ(box.currentText(), "1000%");
  enter("...");
  EXPECT_EQ(rig.preview.ViewScale(), 1000);
  // Two modes and eleven scales; an editable QComboBox by default inserts the entered text as a
  // new item.
  EXPECT_EQ(box.count(), 13) << "nothing is added to the list";
}

TEST(PreviewComboBoxTest, TypingTakesDigitsAndPointsAndEscapeRestores) {
  PreviewRig rig;
  px::TPreviewComboBox box;
  box.SetPreview(&rig.preview);
  QLineEdit* edit = box.lineEdit();
  edit->clear();
  // Only 1, 2, the point and 5 get through.
  QTest::keyClicks(edit, "1a2 .%5x");
  EXPECT_EQ(edit->text(), "12.5");
  // Backspace is no digit either, yet it must still edit.
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "12.");
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(edit->text(), "Whole page (40%)");
  EXPECT_EQ(rig.preview.ViewMode(), px::vmWholePage);
}

}  // namespace
