// The content control page: "Phrases.txt" read as the engine reads it and
// written whole, the lines and scores of others kept, the phrase edits and
// their messages, the switches as the engine reads them, and the file never
// missing or partial for a reader while the page saves.
#include "console/policy/content_control_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "console/policy/policy_test_support.h"
#include "platform/files.h"
#include "utility/setting_catalogue.h"

namespace {

using namespace std::string_literals;

using px::PhraseEntry;
using px::TCCtrl;
using px::test::MessageBoxRecorder;
namespace general = px::keys::general;

class ContentPageTest : public px::policytest::PolicyTest {
 protected:
  std::string phrases() const { return px::test::read_file(install() + "Phrases.txt"); }
  void phrases(const std::string& text) const { ASSERT_TRUE(px::test::write_file(install() + "Phrases.txt", text)); }
  // The grid as "phrase:QDF[:score]" per row.
  static QStringList grid(const TCCtrl& page) {
    QStringList out;
    for (const PhraseEntry& e : page.rows()) {
      QString row =
          e.phrase + u':' + (e.quarantine ? u'Q' : u'-') + (e.remove ? u'D' : u'-') + (e.forward ? u'F' : u'-');
      if (!e.score.isEmpty()) row += u':' + e.score;
      out << row;
    }
    return out;
  }
};

TEST(PhraseFile, LinesReadAsTheEngineReadsThem) {
  struct Case {
    const char* line;
    const char* shown;  // "" : not shown
    bool kept;
  };
  const Case cases[] = {
      {"money,1,0,0", "money:Q--", false},
      {" money , 0 , 1 , 0 ", "money:-D-", false},
      {"money,0,1,1,50", "money:-DF:50", false},
      {"money,0,0,1, -5 ", "money:--F:-5", false},
      {"winner,0,1,0,-1", "", true},
      // An exempting score with blanks after it: kept too, as the page writes it
      // back it would be.
      {"winner,0,1,0,-1 ", "", true},
      {" winner , 0 , 1 , 0 , -1\t", "", true},
      {"no comma here", "", false},
      {"short,1", "short:Q--", false},
      {",1,0,0", "", false},
      {"spaces,0,0,0", "spaces:---", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (const char* end : {"\r\n", "\n", ""}) {
      const px::PhraseList list = px::ParsePhrases(QString::fromLatin1(c.line) + QString::fromLatin1(end));
      QString shown;
      if (!list.entries.empty()) {
        const PhraseEntry& e = list.entries.front();
        shown = e.phrase + u':' + (e.quarantine ? u'Q' : u'-') + (e.remove ? u'D' : u'-') + (e.forward ? u'F' : u'-');
        if (!e.score.isEmpty()) shown += u':' + e.score;
      }
      EXPECT_EQ(shown, QString::fromLatin1(c.shown));
      EXPECT_EQ(list.kept.size(), c.kept ? 1 : 0);
      // Written and read again: the same list.
      const px::PhraseList again = px::ParsePhrases(px::PhrasesText(list.kept, list.entries));
      EXPECT_EQ(again.kept, list.kept);
      EXPECT_EQ(again.entries, list.entries);
    }
  }
  // Written back: the kept lines first, every entry with its score.
  const px::PhraseList list = px::ParsePhrases("a,1,0,0,30\r\nb,0,0,1,-1\r\nc,0,1,0\r\n");
  EXPECT_EQ(px::PhrasesText(list.kept, list.entries), "b,0,0,1,-1\r\na,1,0,0,30\r\nc,0,1,0\r\n");
}

TEST_F(ContentPageTest, SwitchesShowWhatTheEngineReads) {
  struct Row {
    const char* line;
    bool content, disclaimer;
  };
  const Row rows[] = {
      {"", false, false},
      {"ContentControlEnabled=\r\nDisclaimerEnabled=", false, false},
      {"ContentControlEnabled=1\r\nDisclaimerEnabled=1", true, true},
      {"ContentControlEnabled=01\r\nDisclaimerEnabled=12", false, true},
      {"ContentControlEnabled=1x\r\nDisclaimerEnabled=01", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    ini(std::string("[General]\r\n") + r.line + "\r\n");
    EXPECT_EQ(px::SettingOn(general::kContentControlEnabled, stored(general::kContentControlEnabled)), r.content);
    EXPECT_EQ(px::SettingOn(general::kDisclaimerEnabled, stored(general::kDisclaimerEnabled)), r.disclaimer);
    MessageBoxRecorder boxes;
    TCCtrl page(host());
    EXPECT_EQ(page.ChBContentChecking->isChecked(), r.content);
    EXPECT_EQ(page.CboAddDisclaimer->isChecked(), r.disclaimer);
    for (QWidget* w :
         std::initializer_list<QWidget*>{page.GRDPhraseGrid, page.edPhrase, page.BtnAdd, page.BtnDelete, page.btnadv}) {
      EXPECT_EQ(w->isEnabled(), r.content) << w->objectName().toStdString();
    }
    EXPECT_EQ(page.RichEdit->isEnabled(), r.disclaimer);
    EXPECT_FALSE(page.isModified());
    page.ChBContentChecking->click();
    page.ChBContentChecking->click();
    page.btnsave->click();
    EXPECT_EQ(text(general::kContentControlEnabled), r.content ? "1" : "0");
    EXPECT_EQ(text(general::kDisclaimerEnabled), r.disclaimer ? "1" : "0");
  }
}

TEST_F(ContentPageTest, KeptLinesAndScoresSurviveEditsDeletionsAndSorting) {
  ini("[General]\r\nContentControlEnabled=1\r\n");
  phrases("winner,0,1,0,-1\r\nbeta,1,0,0,40\r\nno comma\r\nalpha,0,1,0\r\ngamma,0,0,1,70\r\n");
  MessageBoxRecorder boxes;
  TCCtrl page(host());
  page.show();
  EXPECT_EQ(grid(page), (QStringList{"beta:Q--:40", "alpha:-D-", "gamma:--F:70"}));
  EXPECT_EQ(page.keptLines(), QStringList{"winner,0,1,0,-1"});
  EXPECT_TRUE(page.RBQuarantMail->isChecked());  // the first row's action

  // The first header click sorts descending.
  page.headerClick();
  EXPECT_EQ(grid(page), (QStringList{"gamma:--F:70", "beta:Q--:40", "alpha:-D-"}));
  EXPECT_FALSE(page.isModified());
  // Edit "beta" into "bets" with Delete: the row keeps its score.
  page.gridClick(1);
  EXPECT_EQ(page.edPhrase->text(), "beta");
  EXPECT_TRUE(page.RBQuarantMail->isChecked());
  page.edPhrase->setText(QStringLiteral("bets"));
  page.RBDelMail->click();
  page.BtnAdd->click();
  EXPECT_EQ(grid(page), (QStringList{"gamma:--F:70", "bets:-D-:40", "alpha:-D-"}));
  // Deleting a row leaves the others as they were.
  page.GRDPhraseGrid->selectRow(0);
  page.BtnDelete->click();
  EXPECT_EQ(grid(page), (QStringList{"bets:-D-:40", "alpha:-D-"}));
  EXPECT_TRUE(boxes.shown().empty());
  page.btnsave->click();
  EXPECT_EQ(phrases(), "winner,0,1,0,-1\r\nbets,0,1,0,40\r\nalpha,0,1,0\r\n");

  // Refresh answered No twice, then Save: the kept line once.
  page.edPhrase->setText(QStringLiteral("delta"));
  page.BtnAdd->click();
  boxes.answer(QStringLiteral("No"));
  page.btnrefresh->click();
  page.ChBContentChecking->click();
  boxes.answer(QStringLiteral("No"));
  page.btnrefresh->click();
  page.ChBContentChecking->click();
  page.ChBContentChecking->click();
  page.btnsave->click();
  EXPECT_EQ(phrases(), "winner,0,1,0,-1\r\nbets,0,1,0,40\r\nalpha,0,1,0\r\n");
}

TEST_F(ContentPageTest, PhraseMessagesAndTheOnlyPhrase) {
  ini("[General]\r\nContentControlEnabled=1\r\n");
  phrases("keep,1,0,0,-1\r\nmoney,0,1,0\r\n");
  MessageBoxRecorder boxes;
  TCCtrl page(host());
  page.show();
  // A comma or a line break never gets into the edit, typed or pasted: a
  // pasted phrase that holds one is refused whole.
  QTest::keyClicks(page.edPhrase, "a,b");
  EXPECT_EQ(page.edPhrase->text(), "ab");
  for (const QString& pasted : {QStringLiteral("cheap pills, now"), QStringLiteral("two\nlines")}) {
    page.edPhrase->clear();
    page.edPhrase->insert(pasted);
    EXPECT_EQ(page.edPhrase->text(), "");
  }
  page.edPhrase->clear();
  page.BtnAdd->click();
  EXPECT_EQ(boxes.shown().back().text, "Nothing To Add!");
  page.edPhrase->setText(QStringLiteral(" MONEY "));
  page.BtnAdd->click();
  EXPECT_EQ(boxes.shown().back().text, "Phrase already present!");
  EXPECT_EQ(boxes.shown().back().caption, "Confirmation");
  page.edPhrase->clear();

  boxes.answer(QStringLiteral("Yes"));
  page.BtnDelete->click();
  EXPECT_EQ(boxes.shown().back().text, "You want to delete  money ?");
  EXPECT_EQ(grid(page), QStringList{":---"});
  page.BtnDelete->click();
  EXPECT_EQ(boxes.shown().back().text, "Nothing to delete!");
  page.btnsave->click();
  EXPECT_EQ(phrases(), "keep,1,0,0,-1\r\n\r\n");

  // A phrase added with Forward (the radio button at start).
  page.edPhrase->setText(QStringLiteral("offer"));
  page.RBForwardmail->click();
  page.BtnAdd->click();
  page.btnsave->click();
  EXPECT_EQ(phrases(), "keep,1,0,0,-1\r\noffer,0,0,1\r\n");
}

// Phrases.txt is 8-bit text: a phrase with a character Windows-1252 lacks
// would be written as "?" and never match, so it is refused at Add.
TEST_F(ContentPageTest, APhraseThePhraseFileCannotHoldIsRefused) {
  ini("[General]\r\nContentControlEnabled=1\r\n");
  MessageBoxRecorder boxes;
  TCCtrl page(host());
  page.show();
  page.edPhrase->setText(QStringLiteral("\u65E5\u672C"));
  page.BtnAdd->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown().back().text, "Phrases.txt cannot hold this phrase: use only the characters of Windows-1252.");
  EXPECT_EQ(page.edPhrase->text(), QStringLiteral("\u65E5\u672C"));
  page.edPhrase->setText(QStringLiteral("gift \u20AC"));  // the euro sign is there
  page.BtnAdd->click();
  EXPECT_EQ(boxes.shown().size(), 1u);
  page.btnsave->click();
  EXPECT_EQ(phrases(), "gift \x80,0,0,1\r\n");
}

TEST_F(ContentPageTest, DisclaimerTextIsWrittenOnlyWhenThereIsSome) {
  ini("[General]\r\nDisclaimerEnabled=1\r\n");
  ASSERT_TRUE(px::test::write_file(install() + "Disclaim.txt", "Old words\r\n"));
  MessageBoxRecorder boxes;
  TCCtrl page(host());
  EXPECT_EQ(page.RichEdit->toPlainText(), "Old words\n");
  page.RichEdit->clear();
  EXPECT_TRUE(page.isModified());
  page.btnsave->click();
  EXPECT_EQ(px::test::read_file(install() + "Disclaim.txt"), "Old words\r\n");
  page.RichEdit->setPlainText(QStringLiteral("New words"));
  page.btnsave->click();
  EXPECT_EQ(px::test::read_file(install() + "Disclaim.txt"), "New words\r\n");
}

// Two consoles with the page open: a save writes what its page changed
// and keeps what the other console saved since the page was loaded (the
// switches, the phrase list, the disclaimer); what both changed is the last
// save's.
TEST_F(ContentPageTest, TwoConsolesKeepWhatTheOtherSaved) {
  ini("[General]\r\nContentControlEnabled=1\r\nDisclaimerEnabled=1\r\n");
  phrases("alpha,0,1,0\r\n");
  const std::string disclaimer = install() + "Disclaim.txt";
  ASSERT_TRUE(px::test::write_file(disclaimer, "Old words\r\n"));
  MessageBoxRecorder boxes;
  TCCtrl a(host()), b(host());
  a.show();
  b.show();
  a.edPhrase->setText(QStringLiteral("beta"));
  a.RBDelMail->click();
  a.BtnAdd->click();
  a.RichEdit->setPlainText(QStringLiteral("A's words"));
  a.btnsave->click();
  b.ChBContentChecking->click();
  b.btnsave->click();
  EXPECT_EQ(phrases(), "alpha,0,1,0\r\nbeta,0,1,0\r\n");
  EXPECT_EQ(px::test::read_file(disclaimer), "A's words\r\n");
  EXPECT_EQ(text(general::kContentControlEnabled), "0");
  // B's page shows what A saved; A's next save keeps B's switch.
  EXPECT_EQ(grid(b), (QStringList{"alpha:-D-", "beta:-D-"}));
  EXPECT_EQ(b.RichEdit->toPlainText(), "A's words\n");
  a.CboAddDisclaimer->click();
  a.btnsave->click();
  EXPECT_EQ(text(general::kContentControlEnabled), "0");
  EXPECT_EQ(text(general::kDisclaimerEnabled), "0");
  EXPECT_FALSE(a.ChBContentChecking->isChecked());
  // B switches content checking on again; A's next save (of another
  // change) keeps it and shows it.
  b.ChBContentChecking->click();
  b.btnsave->click();
  a.RichEdit->setPlainText(QStringLiteral("A's new words"));
  a.btnsave->click();
  EXPECT_TRUE(a.ChBContentChecking->isChecked());
  EXPECT_EQ(text(general::kContentControlEnabled), "1");
  EXPECT_EQ(px::test::read_file(disclaimer), "A's new words\r\n");
  // The phrase list both changed: B's save keeps A's addition beside its
  // own removal and addition, and shows it.
  b.edPhrase->setText(QStringLiteral("delta"));
  b.RBQuarantMail->click();
  b.BtnAdd->click();
  b.GRDPhraseGrid->selectRow(0);
  b.BtnDelete->click();
  a.edPhrase->setText(QStringLiteral("gamma"));
  a.RBDelMail->click();
  a.BtnAdd->click();
  EXPECT_EQ(grid(b), (QStringList{"beta:-D-", "delta:Q--"}));
  EXPECT_EQ(grid(a), (QStringList{"alpha:-D-", "beta:-D-", "gamma:-D-"}));
  a.btnsave->click();
  EXPECT_EQ(phrases(), "alpha,0,1,0\r\nbeta,0,1,0\r\ngamma,0,1,0\r\n");
  b.btnsave->click();
  EXPECT_EQ(phrases(), "beta,0,1,0\r\ngamma,0,1,0\r\ndelta,1,0,0\r\n");
  EXPECT_EQ(grid(b), (QStringList{"beta:-D-", "gamma:-D-", "delta:Q--"}));
  EXPECT_TRUE(boxes.shown().empty());
}

// A list that is there and cannot be read (no regular file, too large) is
// named in a box, shown empty and never written over by a save.
TEST_F(ContentPageTest, AListThatCannotBeReadIsNamedAndLeftAsItIs) {
  ini("[General]\r\nContentControlEnabled=1\r\nDisclaimerEnabled=1\r\n");
  for (const px::test::PlantedShape& planted : px::test::kPlantedShapes) {
    if (planted.shape == px::test::Planted::kRandomDevice) continue;  // the same as /dev/zero here
    SCOPED_TRACE(planted.what);
    for (const char* name : {"Phrases.txt", "Disclaim.txt"}) {
      std::filesystem::remove_all(install() + name);
      ASSERT_TRUE(px::test::plant(install() + name, planted.shape));
    }
    struct stat before {};
    ASSERT_EQ(::lstat((install() + "Phrases.txt").c_str(), &before), 0);
    MessageBoxRecorder boxes;
    TCCtrl page(host());
    ASSERT_EQ(boxes.shown().size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const QString& text = boxes.shown()[static_cast<std::size_t>(i)].text;
      EXPECT_TRUE(text.contains(QStringLiteral(" cannot be read: it is"))) << text.toStdString();
      EXPECT_TRUE(text.contains(QString::fromLatin1(planted.said))) << text.toStdString();
    }
    for (const PhraseEntry& e : page.rows()) EXPECT_TRUE(e.phrase.isEmpty());
    page.ChBContentChecking->click();
    page.RichEdit->setPlainText(QStringLiteral("New words"));
    page.btnsave->click();
    struct stat after {};
    ASSERT_EQ(::lstat((install() + "Phrases.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(install() + "Disclaim.txt")) &&
                 planted.shape != px::test::Planted::kHuge);
  }
}

// A list with a NUL byte is not the list the engine uses (which refuses
// it): it is named with the line, shown empty and never written over.
TEST_F(ContentPageTest, AListWithANulByteIsNamedAndLeftAsItIs) {
  ini("[General]\r\nContentControlEnabled=1\r\nDisclaimerEnabled=1\r\n");
  const std::string phrases("first,0,1,0\r\nmoved to\0 Tuesday,1,0,0,100\r\n", 42);
  const std::string disclaimer("Sent from\r\nour\0 office\r\n", 24);
  px::test::write_file(install() + "Phrases.txt", phrases);
  px::test::write_file(install() + "Disclaim.txt", disclaimer);
  MessageBoxRecorder boxes;
  TCCtrl page(host());
  ASSERT_EQ(boxes.shown().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const QString& text = boxes.shown()[static_cast<std::size_t>(i)].text;
    EXPECT_TRUE(text.contains(QStringLiteral(" cannot be read: it holds a NUL byte on line 2"))) << text.toStdString();
  }
  for (const PhraseEntry& e : page.rows()) EXPECT_TRUE(e.phrase.isEmpty());
  page.RichEdit->setPlainText(QStringLiteral("New words"));
  page.btnsave->click();
  EXPECT_EQ(px::test::read_file(install() + "Phrases.txt"), phrases);
  EXPECT_EQ(px::test::read_file(install() + "Disclaim.txt"), disclaimer);
}

// A list that another program gave a NUL byte after the page read it
// cannot be read whole when the save looks again: it is no other console's
// save to keep, and the page writes what it shows over it.
TEST_F(ContentPageTest, AListGivenANulByteSinceItWasReadIsWrittenAsThePageShowsIt) {
  ini("[General]\r\nContentControlEnabled=1\r\nDisclaimerEnabled=1\r\n");
  phrases("first,0,1,0\r\n");
  const std::string disclaimer = install() + "Disclaim.txt";
  ASSERT_TRUE(px::test::write_file(disclaimer, "Sent from\r\nour office\r\n"));
  MessageBoxRecorder boxes;
  TCCtrl page(host());
  page.show();
  px::test::write_file(install() + "Phrases.txt", "first,0,1,0\r\nsecond\0,0,1,0\r\n"s);
  px::test::write_file(disclaimer, "Sent from\r\nour\0 office\r\n"s);
  page.ChBContentChecking->click();
  page.btnsave->click();
  EXPECT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(phrases(), "first,0,1,0\r\n");
  EXPECT_EQ(px::test::read_file(disclaimer), "Sent from\r\nour office\r\n");
  EXPECT_EQ(grid(page), (QStringList{"first:-D-"}));
}

TEST_F(ContentPageTest, AReaderNeverSeesThePhraseListMissingOrPartial) {
  ini("[General]\r\nContentControlEnabled=1\r\n");
  std::string whole = "exempt,0,1,0,-1\r\n";
  for (int i = 0; i < 200; ++i) whole += "phrase number " + std::to_string(i) + ",0,1,0\r\n";
  phrases(whole);
  MessageBoxRecorder boxes;
  TCCtrl page(host());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  const std::string path = install() + "Phrases.txt";
  std::thread reader([&] {
    while (!done) {
      std::string text;
      if (!px::read_file(path, &text) || text != whole) ++bad;
      ++reads;
    }
  });
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(page.SaveCCtrl());
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(phrases(), whole);
}

}  // namespace
