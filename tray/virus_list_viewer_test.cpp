// The text viewer of the virus lists: its texts, the find dialog and the
// search that runs to the end of the text and starts again at the top.
#include "tray/virus_list_viewer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>

#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace {

class LogViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    ::unsetenv("PARCELOX_MSGBOX_LOG");
    ::unsetenv("PARCELOX_MSGBOX_ANSWER");
    ctx_.program = QStringLiteral("lanter");
    ctx_.appDir = QString::fromStdString(dir_.str()) + u'/';
    ctx_.languageFile = ctx_.appDir + QStringLiteral("lanter.lan");
    ASSERT_TRUE(px::test::write_file(dir_.sub("vlist.txt"), "Worm.Alpha\r\nTrojan.beta\r\nworm.Gamma\r\nWormy\r\n"));
  }
  void TearDown() override { ::unsetenv("PARCELOX_MSGBOX_ANSWER"); }

  px::test::TempDir dir_{"virus_list_viewer"};
  px::DesktopContext ctx_;
};

TEST_F(LogViewerTest, FindRunsToTheEndThenStartsAtTheTop) {
  px::lanter::Tlogeditfile v(ctx_);
  ASSERT_TRUE(v.loadFile(ctx_.appDir + QStringLiteral("vlist.txt")));
  EXPECT_TRUE(v.richedit1->isReadOnly());
  EXPECT_EQ(v.richedit1->lineWrapMode(), QPlainTextEdit::NoWrap);
  v.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));

  // Ctrl+F, in the text or on a button, opens the find dialog and locks
  // "&Close" while it is open.
  QTest::keyClick(v.Button1, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(v.findOpen());
  EXPECT_TRUE(v.FDialog->isVisible());
  EXPECT_FALSE(v.Button2->isEnabled());

  struct Row {
    const char* text;
    bool matchCase;
    bool wholeWord;
    std::vector<int> starts;  // where each press finds it, then the end
  };
  const Row rows[] = {
      {"worm", false, false, {0, 23, 34}},
      {"worm", true, false, {23}},
      {"Worm", false, true, {0, 23}},
      {"beta", true, true, {18}},
  };
  for (const Row& r : rows) {
    px::test::MessageBoxRecorder boxes({"Ok"});
    if (!v.findOpen()) v.Button1Click();
    v.FDialog->findText->setText(QString::fromLatin1(r.text));
    v.FDialog->matchCase->setChecked(r.matchCase);
    v.FDialog->wholeWord->setChecked(r.wholeWord);
    for (int start : r.starts) {
      v.FDialog->findNext->click();
      const QTextCursor c = v.richedit1->textCursor();
      EXPECT_EQ(c.selectionStart(), start) << r.text;
      EXPECT_EQ(c.selectedText().compare(QString::fromLatin1(r.text), Qt::CaseInsensitive), 0) << r.text;
    }
    EXPECT_TRUE(boxes.shown().empty()) << r.text;
    v.FDialog->findNext->click();
    ASSERT_EQ(boxes.shown().size(), 1u) << r.text;
    EXPECT_EQ(boxes.shown()[0].text, "End of document reached.");
    EXPECT_EQ(v.richedit1->textCursor().position(), 0) << r.text;
    EXPECT_FALSE(v.richedit1->textCursor().hasSelection());
    EXPECT_FALSE(v.findOpen());
    EXPECT_FALSE(v.FDialog->isVisible());
    EXPECT_TRUE(v.Button2->isEnabled());
  }

  // The end of the text, with the box shown (and photographed).
  ::setenv("PARCELOX_MSGBOX_ANSWER", "Ok", 1);
  v.Button1Click();
  v.FDialog->findText->setText(QStringLiteral("nowhere"));
  v.FDialog->findNext->click();
  EXPECT_FALSE(v.findOpen());

  // Closing the viewer closes an open find dialog too.
  QTest::keyClick(v.richedit1, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(v.FDialog->isVisible());
  v.close();
  EXPECT_FALSE(v.FDialog->isVisible());
  EXPECT_FALSE(v.findOpen());
}

// A list with a NUL byte is not shown cut: it cannot be read whole, and
// says why.
TEST_F(LogViewerTest, AListWithANulByteIsNotLoaded) {
  ASSERT_TRUE(px::test::write_file(dir_.sub("nul.txt"), std::string("EICAR\r\nTest\0Virus\r\n", 19)));
  px::lanter::Tlogeditfile v(ctx_);
  QString why;
  EXPECT_FALSE(v.loadFile(ctx_.appDir + QStringLiteral("nul.txt"), &why));
  EXPECT_EQ(why.toStdString(), "it holds a NUL byte on line 2");
  EXPECT_TRUE(v.richedit1->toPlainText().isEmpty());
}

TEST_F(LogViewerTest, TextsComeFromTheLanguageFile) {
  ASSERT_TRUE(px::test::write_file(dir_.sub("lanter.lan"),
                                   "[LogFlow]\r\nBtnFind=&Suchen\r\nBtnClose=\r\nEndOfDocument=Ende.\r\n"));
  px::lanter::Tlogeditfile v(ctx_);
  EXPECT_EQ(v.Button1->text(), "&Suchen");
  EXPECT_EQ(v.Button2->text(), "&Close");
  px::test::MessageBoxRecorder boxes({"Ok"});
  v.Button1Click();
  v.FDialog->findText->setText(QStringLiteral("x"));
  v.FDialog->findNext->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Ende.");
}

}  // namespace
