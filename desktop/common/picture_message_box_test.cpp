/*
 * Drives the message box Tbmpmsg through its public widgets and checks what the user sees and what
 * the caller gets back. The kind set before showing decides which of the three buttons appear and
 * what closing without a button means; applyLayout() then sizes the box from the picture and the
 * text. The tests share a fixture whose temporary directory serves as the program directory, so a
 * picture or language file must be written there before the box that should find it is
 * constructed.
 */
#include "desktop/common/picture_message_box.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace {

using px::Tbmpmsg;

class TbmpmsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    ctx_.program = "lanter";
    // The slash matters: picture() builds its path by plain concatenation, so without it the file
    // would land beside the directory instead of in it.
    ctx_.appDir = QString::fromStdString(dir_.str()) + "/";
  }
  void picture(const char* name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(ctx_.appDir + name, "BMP"));
  }

  px::test::TempDir dir_{"bmpmsg"};
  px::DesktopContext ctx_;
};

TEST_F(TbmpmsgTest, AnswerByKindAndButtonOrClose) {
  struct Case {
    int kind;
    const char* action;  // button name, or "close"
    const char* answer;
    int result;
  };
  // Kinds outside 1 to 3 (here 0 and 7) act like kind 1. Closing without a button gives "Cancel"
  // for kind 3 but "Ok" for kind 2, although kind 2 offers only Yes and No.
  const Case cases[] = {
      {1, "btnyes", "Ok", 1},    {1, "close", "Ok", 1},   {2, "btnyes", "Yes", 6}, {2, "btnno", "No", 7},
      {2, "close", "Ok", 1},     {3, "btnyes", "Yes", 6}, {3, "btnno", "No", 7},   {3, "btncancel", "Cancel", 2},
      {3, "close", "Cancel", 2}, {0, "btnyes", "Ok", 1},  {7, "close", "Ok", 1},
  };
  for (Tbmpmsg::Variant variant : {Tbmpmsg::Variant::Console, Tbmpmsg::Variant::Tray}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.kind) + " " + c.action);
      // A new box for each case, so that no answer is carried over from the case before.
      Tbmpmsg box(ctx_, variant);
      box.setKind(c.kind);
      box.setText("Save the changes?");
      box.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
      if (std::string(c.action) == "close") {
        box.close();
      } else {
        QTest::mouseClick(px::test::find<QPushButton>(&box, c.action), Qt::LeftButton);
      }
      EXPECT_FALSE(box.isVisible());
      EXPECT_EQ(box.answer(), c.answer);
      EXPECT_EQ(box.modalResult(), c.result);
    }
  }
}

TEST_F(TbmpmsgTest, EscapeClosesWithoutAButton) {
  for (int kind : {2, 3}) {
    Tbmpmsg box(ctx_);
    box.setKind(kind);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::keyClick(&box, Qt::Key_Escape);
    // Escape must answer as closing the window does, not as a press of No.
    EXPECT_EQ(box.answer(), kind == 3 ? "Cancel" : "Ok");
  }
}

TEST_F(TbmpmsgTest, LayoutFollowsThePicture) {
  struct Case {
    bool withPicture;
    int w, h;
  };
  // The case without a picture has to come first: the file written for the second case stays in
  // the directory for the rest of the test. 105 by 89 is the picture area when there is none.
  for (const Case c : {Case{false, 105, 89}, Case{true, 200, 100}}) {
    if (c.withPicture) picture("About.bmp", c.w, c.h);
    for (int kind : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(c.w) + " kind " + std::to_string(kind));
      Tbmpmsg box(ctx_);
      box.setKind(kind);
      box.setText("Short text.");
      box.applyLayout();
      EXPECT_EQ(box.hasPicture(), c.withPicture);
      // Window W + 315 by H + 65 less the dialog frame of 6 by 25.
      EXPECT_EQ(box.size(), QSize(c.w + 309, c.h + 40));
      EXPECT_EQ(box.Panel2->geometry(), QRect(17, 18, c.w, c.h));
      // With a picture 200 wide, Panel2 ends at 217 and Panel1 starts 18 further on at 235, ending
      // at 490 in a window 509 wide.
      EXPECT_EQ(box.Panel1->geometry(), QRect(c.w + 35, 18, 255, c.h));
      EXPECT_EQ(box.Label1->geometry().topLeft(), QPoint(10, 18));
      EXPECT_EQ(box.Label1->width(), 220);
      // One row for each kind, one column for each button in the order Yes, No, Cancel; -1 means
      // hidden. Kind 1 uses the Yes button, at the right, as its only one.
      const int lefts[3][3] = {{175, -1, -1}, {90, 175, -1}, {11, 93, 175}};
      QPushButton* buttons[] = {box.btnyes, box.btnno, box.btncancel};
      for (int i = 0; i < 3; ++i) {
        // The box is never shown in this test, so isVisible() would be false for each button;
        // isVisibleTo() tells whether it would appear with the box.
        EXPECT_EQ(buttons[i]->isVisibleTo(&box), lefts[kind - 1][i] >= 0) << i;
        if (lefts[kind - 1][i] >= 0) {
          EXPECT_EQ(buttons[i]->geometry(), QRect(lefts[kind - 1][i], c.h - 40, 75, 25));
        }
      }
    }
  }
}

TEST_F(TbmpmsgTest, ALongTextMakesTheBoxTallerInsteadOfBeingCutOff) {
  Tbmpmsg box(ctx_);
  box.setKind(3);
  // The path at the end has no blank to wrap at, so the layout must also cope with a single word
  // wider than the 220 pixels of the label.
  box.setText(QString("A long message that needs many lines. ").repeated(8) +
              "/a/very/long/path/without/any/blanks/that/is/wider/than/the/label/itself.ini");
  box.applyLayout();
  const int textBottom = box.Label1->geometry().bottom();
  EXPECT_GT(box.Label1->height(), 100);
  EXPECT_LT(textBottom, box.btnyes->y());
  EXPECT_LE(box.btnyes->geometry().bottom(), box.Panel1->height());
  // What Panel1 gains over its usual 89 is added to the usual window height of 129: a panel of 200
  // gives a box of 240. The width stays as it was.
  EXPECT_EQ(box.height(), 89 + 40 + box.Panel1->height() - 89);
  EXPECT_EQ(box.width(), 105 + 309);
}

// A text far taller than the screen: the box stops at the screen's height
// with its buttons on it, and the text scrolls.
TEST_F(TbmpmsgTest, ATextTallerThanTheScreenScrollsInsteadOfGrowingTheBox) {
  Tbmpmsg box(ctx_);
  box.setKind(2);
  box.setText(QString("word ").repeated(2000));
  box.applyLayout();
  const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
  // The 25 is the part of the frame above and below the client area, which height() leaves out.
  EXPECT_LE(box.height() + 25, screen);
  EXPECT_LE(box.btnyes->geometry().bottom(), box.Panel1->height());
  EXPECT_TRUE(box.LabelScroll->isVisibleTo(&box));
  EXPECT_GT(box.LabelScroll->maximum(), 0);
  EXPECT_LT(box.Label1->geometry().bottom(), box.btnyes->y());
  // Scrolled to the end first, so that the value 0 expected below shows that the new layout resets
  // the position.
  box.LabelScroll->setValue(box.LabelScroll->maximum());
  // A short text after it needs no scrolling.
  box.setText("Short text.");
  box.applyLayout();
  EXPECT_FALSE(box.LabelScroll->isVisibleTo(&box));
  EXPECT_EQ(box.LabelScroll->value(), 0);
}

TEST_F(TbmpmsgTest, TrayVariantTakesItsCaptionsFromTheProgramsLanFile) {
  // Three cases in one file: a caption that is given, one that is empty and one that is absent.
  // The last two keep the built-in English text.
  ASSERT_TRUE(px::test::write_file(dir_.sub("LANTER.LAN"), "[MesgDlg]\r\nBtnYes=Ja\r\nBtnNo=\r\n"));
  picture("ABOUT.BMP", 60, 70);
  Tbmpmsg tray(ctx_, Tbmpmsg::Variant::Tray);
  EXPECT_EQ(tray.btnyes->text(), "Ja");
  EXPECT_EQ(tray.btnno->text(), "No");
  EXPECT_EQ(tray.btncancel->text(), "Cancel");
  EXPECT_TRUE(tray.hasPicture());
  EXPECT_EQ(tray.Image1->size(), QSize(60, 70));
  EXPECT_EQ(tray.modalResult(), px::kIdOk);

  Tbmpmsg console(ctx_, Tbmpmsg::Variant::Console);
  // The console variant keeps its English captions although the same language file is present.
  EXPECT_EQ(console.btnyes->text(), "Yes");
  EXPECT_TRUE(console.hasPicture());  // found whatever its letter case
}

TEST_F(TbmpmsgTest, APictureThatCannotBeLoadedLeavesNoPictureAndTheOkAnswer) {
  // The file has the two letters a bitmap starts with but no valid header, so it is found and then
  // fails to load.
  ASSERT_TRUE(px::test::write_file(dir_.sub("About.bmp"), "BM not really a bitmap"));
  Tbmpmsg box(ctx_);
  EXPECT_FALSE(box.hasPicture());
  EXPECT_EQ(box.answer(), "Ok");
  EXPECT_EQ(box.Panel2->size(), QSize(105, 89));
}

}  // namespace
