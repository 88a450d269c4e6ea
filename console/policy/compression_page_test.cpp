/*
 * Drives the compression page through its widgets and compares what the user sees with what
 * reaches the [ZipUnzip] section. A test first writes the ini, and in one case a language file,
 * then opens the page, because the page takes its values as it opens. Edits and a click on the
 * save button follow, and the stored keys are read back. A MessageBoxRecorder must exist before
 * the step that raises a box: it gathers texts and captions and supplies prepared answers.
 */
#include "console/policy/compression_page.h"

#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QTest>

#include "console/policy/policy_test_support.h"
#include "utility/setting_catalogue.h"

namespace {

using px::TComCtrl;
using px::test::MessageBoxRecorder;
namespace zip = px::keys::zip;

using px::policytest::Items;

class CompressionTest : public px::policytest::PolicyTest {
 protected:
  // Each call builds a new page, which loads whatever the ini holds at that moment, so the ini has
  // to be written first. The caller owns the page.
  std::unique_ptr<TComCtrl> open() {
    auto page = std::make_unique<TComCtrl>(host());
    page->show();
    return page;
  }
};

TEST_F(CompressionTest, AMissingSectionShowsTheEngineDefaults) {
  auto page = open();
  EXPECT_FALSE(page->CBOCompAttachment->isChecked());
  EXPECT_FALSE(page->CBOZips->isChecked());
  // The self-extracting box depends on CBOCompAttachment and the local mail box on
  // CBOUncompAttachment; with both of those off, the dependent ones are disabled whatever their
  // own state.
  EXPECT_FALSE(page->CBOZips->isEnabled());
  EXPECT_FALSE(page->CBOUncompAttachment->isChecked());
  // The engine unpacks local mail too unless told otherwise.
  EXPECT_TRUE(page->CBoUnCompDomain->isChecked());
  EXPECT_FALSE(page->CBoUnCompDomain->isEnabled());
  EXPECT_EQ(page->edRatio->text(), "0");
  EXPECT_EQ(page->edSize->text(), "0");
  // Without a stored level no entry is selected, although the three entries are present.
  EXPECT_EQ(page->CBOCompMethod->currentIndex(), -1);
  EXPECT_FALSE(page->btnsave->isEnabled());
  EXPECT_EQ(page->CBOCompMethod->itemText(0), "Best Compression");
  EXPECT_EQ(page->CBOCompMethod->itemText(1), "Default");
  EXPECT_EQ(page->CBOCompMethod->itemText(2), "Best Speed");
}

TEST_F(CompressionTest, NumbersAreCheckedBeforeAnythingIsWritten) {
  ini("[ZipUnzip]\r\nMinCompressionPercentage=25\r\nCompressIfAttachmentsSizeTotalAbove=50\r\n");
  struct Case {
    QString ratio, size;
    QStringList messages;  // empty: saved
    const char* caption;
  } cases[] = {
      {"150", "1", {}, ""},
      {"0", "50", {"Invalid percentage specified! "}, "Information"},
      {"0", "0", {"Invalid percentage specified! ", "Invalid size specified !"}, "Information"},
      {"25", "", {"Invalid size specified !"}, "Warning"},
  };
  // The passes share one ini. The first saves 150 and 1, and each later page loads those, so 0/50,
  // 0/0 and 25 with a blank size are all true edits.
  for (const Case& c : cases) {
    SCOPED_TRACE((c.ratio + u'/' + c.size).toStdString());
    auto page = open();
    page->edRatio->setText(c.ratio);
    page->edSize->setText(c.size);
    const std::string before = iniText();
    MessageBoxRecorder boxes;
    page->btnsave->click();
    QStringList shown;
    for (const auto& b : boxes.shown()) {
      shown << b.text;
      // A zero is refused under "Information", a blank edit under "Warning".
      EXPECT_EQ(b.caption, c.caption);
    }
    // The order counts too: the percentage is checked first, and its refusal does not stop the
    // size check, so 0/0 gives two boxes.
    EXPECT_EQ(shown, c.messages);
    if (c.messages.isEmpty()) {
      EXPECT_EQ(text(zip::kMinCompressionPercentage), c.ratio.toStdString());
      EXPECT_EQ(text(zip::kCompressIfAttachmentsSizeTotalAbove), c.size.toStdString());
      EXPECT_FALSE(page->isModified());
    } else {
      // The whole ini is compared, so a refused size also holds back an accepted percentage: 25
      // with a blank size leaves the 150 of the first pass.
      EXPECT_EQ(iniText(), before);
      EXPECT_TRUE(page->isModified());
    }
  }
}

TEST_F(CompressionTest, ClosingWithARefusedNumberKeepsThePageOpen) {
  ini("[ZipUnzip]\r\nMinCompressionPercentage=25\r\nCompressIfAttachmentsSizeTotalAbove=50\r\n");
  auto page = open();
  page->edRatio->setText(QStringLiteral("0"));
  const std::string before = iniText();
  // The "Yes" answers the question about saving; the save that follows is then refused, and that
  // refusal has to stop the close.
  MessageBoxRecorder boxes({"Yes"});
  EXPECT_FALSE(page->closeQuery());
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].text, "Do you wish to save Changes?");
  EXPECT_EQ(boxes.shown()[1].text, "Invalid percentage specified! ");
  EXPECT_TRUE(page->isModified());
  EXPECT_TRUE(page->btnsave->isEnabled());
  EXPECT_EQ(iniText(), before);
}

TEST_F(CompressionTest, LeavingANumberEditWithARefusedValueOffersADefault) {
  auto page = open();
  MessageBoxRecorder boxes;
  // The event is sent straight to the edit, so the page reacts without a real change of keyboard
  // focus.
  const auto leave = [](QWidget* edit) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &out);
  };
  leave(page->edRatio);  // with "0"
  EXPECT_EQ(page->edRatio->text(), "25");
  leave(page->edSize);
  EXPECT_EQ(page->edSize->text(), "50");
  leave(page->edSize);  // "50" is taken as it is
  EXPECT_EQ(page->edSize->text(), "50");
  // Three exits but two boxes: the accepted 50 raised none.
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].text, "Invalid percentage specified! ");
  EXPECT_EQ(boxes.shown()[1].text, "Invalid size specified !");
  // Only digits can be typed.
  page->edSize->clear();
  QTest::keyClicks(page->edSize, QStringLiteral("4x2"));
  EXPECT_EQ(page->edSize->text(), "42");
}

TEST_F(CompressionTest, LevelsAndSwitches) {
  ini("[ZipUnzip]\r\nMinCompressionPercentage=25\r\nCompressIfAttachmentsSizeTotalAbove=50\r\nCompressionMethod=6\r\n"
      "UnCompressIncomingZip=1\r\n");
  auto page = open();
  EXPECT_EQ(page->CBOCompMethod->currentText(), "Default");
  EXPECT_TRUE(page->CBoUnCompDomain->isEnabled());
  page->CBOCompMethod->setCurrentIndex(2);
  page->CBOCompAttachment->click();
  EXPECT_TRUE(page->CBOZips->isEnabled());
  page->CBOZips->click();
  // No value for local mail is stored, so the box starts checked and this one click turns it off,
  // which is saved as 0.
  page->CBoUnCompDomain->click();
  page->btnsave->click();
  EXPECT_EQ(text(zip::kCompressionMethod), "9");
  EXPECT_EQ(text(zip::kCompressOutGoingAttachments), "1");
  EXPECT_EQ(text(zip::kSelfExtracting), "1");
  EXPECT_EQ(text(zip::kUncompressIncomingZIP), "1");
  EXPECT_EQ(text(zip::kUncompressLocalMails), "0");
  // A typed level that is none of the entries leaves the key as stored.
  page->CBOCompMethod->setEditText(QStringLiteral("Fastest"));
  ASSERT_TRUE(page->isModified());
  page->btnsave->click();
  EXPECT_EQ(text(zip::kCompressionMethod), "9");
  page->CBOCompMethod->setCurrentIndex(0);
  page->btnsave->click();
  EXPECT_EQ(text(zip::kCompressionMethod), "1");
}

// Level 9 selects the third entry, so the third name of the list has to appear, here "Schnell".
TEST_F(CompressionTest, TheLanguageFileNamesTheLevelsInOrder) {
  ASSERT_TRUE(px::test::write_file(install() + "language.ini",
                                   "[Comctrl]\r\nCBOcompressionleveltouse=Stark,Normal,Schnell\r\n"));
  ini("[ZipUnzip]\r\nCompressionMethod=9\r\n");
  auto page = open();
  EXPECT_EQ(page->CBOCompMethod->currentText(), "Schnell");
}

TEST_F(CompressionTest, ListEntries) {
  ini("[ZipUnzip]\r\nDoNotCompressAttachmentsOfExtensions=*.PDF,,*.doc,\r\nCompressWhenSendingToDomains=a.example\r\n"
      "MinCompressionPercentage=25\r\nCompressIfAttachmentsSizeTotalAbove=50\r\n");
  auto page = open();
  // The double comma yields one blank entry and the trailing comma none. The order ignores case,
  // which puts "*.doc" before "*.PDF".
  EXPECT_EQ(Items(page->attachments().list), (QStringList{"", "*.doc", "*.PDF"}));
  struct Case {
    int list;
    QString typed;
    QString message;  // "" when taken
  } cases[] = {
      {0, "", "Nothing to add! "},
      {0, "*.d oc", "Attachment type is not valid!"},
      {0, "*.pdf", "File type Already Exists!"},
      {0, "  *.zip", ""},
      {0, "TXT", ""},   // kept as "*.TXT", the form the engine matches
      {0, ".log", ""},  // kept as "*.log"
      {0, "*.txt", "File type Already Exists!"},
      {1, "", "Invalid Domain name specified! "},
      {1, "*.example", "Invalid Domain name specified! "},
      {1, "b .example", "Invalid Domain name specified! "},
      {1, "A.EXAMPLE", "Domain name Already Exists!"},
      {2, "a.example", ""},
  };
  // The cases build on each other: "*.txt" is refused because "TXT" was taken before it.
  // Duplicates count within one list, so "a.example" is still free in the third list although the
  // second holds it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    auto& part = page->lists[c.list];
    const int before = part.list->count();
    MessageBoxRecorder boxes;
    part.edit->setText(c.typed);
    QTest::keyClick(part.edit, Qt::Key_Return);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_EQ(part.list->count(), before + 1);
      EXPECT_TRUE(part.edit->text().isEmpty());
    } else {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text, c.message);
      EXPECT_EQ(part.list->count(), before);
    }
  }
  MessageBoxRecorder boxes;
  // Nothing is selected yet, which accounts for the single box expected below; the click on the
  // delete button then removes the only entry without one.
  page->excludeDomains().Delete();
  page->excludeDomains().list->item(0)->setSelected(true);
  page->excludeDomains().del->click();
  EXPECT_FALSE(page->excludeDomains().removeAll->isEnabled());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Domain name not selected! ");
  page->btnsave->click();
  // The leading comma is the blank entry loaded at the start, which survives the save.
  EXPECT_EQ(text(zip::kDoNotCompressAttachmentsOfExtensions), ",*.doc,*.log,*.PDF,*.TXT,*.zip");
  EXPECT_EQ(text(zip::kCompressWhenSendingToDomains), "a.example");
  EXPECT_EQ(text(zip::kDoNotCompressWhenSendingToDomains), "");
}

}  // namespace
