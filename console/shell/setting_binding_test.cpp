/*
 * Checks how a settings page moves values between ini keys and widgets: what it shows for missing
 * or odd values, what a save writes or refuses, and when the page counts as modified. Most tests
 * share one path: write an ini into a temporary install directory, build a page over it, edit
 * widgets found by object name, save, and compare the file's text. Files must be in place before
 * the page is built, since its constructor reads them. The later tests change the file behind an
 * open page, through a second page or by swapping in something unreadable.
 */
#include "console/shell/setting_binding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/shell/console_test_support.h"
#include "console/shell/stub_page.h"
#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace {

using px::test::find;

// GoogleTest builds a new fixture for each test, so no test sees an ini left by another.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    dir_.make_sysroot();
    install_ = dir_.mkdir("install");
  }
  std::string ini(const char* name) const { return px::test::read_file(install_ + "/" + name); }
  // ASSERT_TRUE leaves just this helper when it fails; the calling test is marked failed but runs
  // on.
  void write(const char* name, const std::string& text) const {
    ASSERT_TRUE(px::test::write_file(install_ + "/" + name, text));
  }

  px::test::TempDir dir_{"binding"};
  std::string install_;
};

TEST_F(BindingTest, GenericWalkOverEveryKindOfRow) {
  px::test::TestHost host(install_);
  // The walk takes a factory instead of a finished page, so it decides itself when a page is
  // built. The null argument turns off the stub's event record.
  px::test::WalkBindings(
      px::kCompressionPage,
      [](px::PageHost& h, QWidget*) { return new px::stub::StubPage(h, px::kCompressionPage, nullptr); }, host);
}

// Loads awkward stored values, then saves. The first half fixes what each kind of row shows, the
// second what goes back to the file, so reading oddly must not mean rewriting oddly.
TEST_F(BindingTest, MissingValuesShowTheCatalogueDefaultsAndOddValuesReadSafely) {
  write("Parcelox.ini",
        "[General]\r\nScanType= 1 \r\nMaxQuarantineSize=2500\r\nScanMailsOnlyFromUser=a@x.example,,b@x.example,\r\n"
        "WarningMailsFromUser=\r\n[ZipUnzip]\r\nDoNotCompressAttachmentsOfExtensions=*.doc,,*.xls,\r\n"
        "CompressionMethod=4\r\n[UpdatedMessageToAdmin]\r\nEnabled=1\r\n");
  px::test::TestHost host(install_);
  px::stub::StubPage page(host, px::kCompressionPage, nullptr);
  EXPECT_TRUE(find<QCheckBox>(&page, "chbtips")->isChecked());      // missing: "1"
  EXPECT_FALSE(find<QCheckBox>(&page, "ChBFgrndSc")->isChecked());  // " 1 " is not 0
  EXPECT_TRUE(find<QCheckBox>(&page, "ChBEnbleUpdate")->isChecked());
  EXPECT_EQ(find<QLineEdit>(&page, "edsender")->text(), "postmaster");  // empty reads as its default
  // The key is missing and its default lies below the row's lower limit of 1. Showing it is
  // allowed; the limit matters when a value is saved.
  EXPECT_EQ(find<QLineEdit>(&page, "edRatio")->text(), "0");
  // The row scales by 1000, so the stored 2500 is 2.5 in the box's unit and rounds to 2, not 3.
  EXPECT_EQ(find<QComboBox>(&page, "CBMaxQuarsize")->currentText(), "2");  // 2.5 to the even neighbour
  EXPECT_EQ(find<QComboBox>(&page, "CBOCompMethod")->currentIndex(), -1);  // no choice of "4"
  auto items = [&](const char* name) {
    QStringList out;
    auto* list = find<QListWidget>(&page, name);
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  };
  // A trailing comma adds nothing to a list, an empty item through the splitter.
  EXPECT_EQ(items("LstAttachments"), (QStringList{"*.doc", "", "*.xls"}));
  // The same trailing comma counts here: three commas split the text into four items, the last one
  // empty.
  EXPECT_EQ(items("lstscanmailsonlyfromuser"), (QStringList{"a@x.example", "", "b@x.example", ""}));
  // Filling the widgets is not an edit, even where the text shown differs from the stored one, as
  // with 2500 shown as 2.
  EXPECT_FALSE(page.isModified());
  EXPECT_EQ(host.status, "");

  // Saved back: the choice nobody made stays as stored; numbers are scaled.
  find<QComboBox>(&page, "CBMaxQuarsize")->setEditText("12");
  // 150 is accepted: the row has a lower limit of 1 and no upper one, although the key is a
  // percentage.
  find<QLineEdit>(&page, "edRatio")->setText("150");
  ASSERT_TRUE(page.save());
  const std::string text = ini("Parcelox.ini");
  EXPECT_NE(text.find("CompressionMethod=4\r\n"), std::string::npos) << text;
  // The scale works in reverse on saving: 12 in the box becomes 12 * 1000 = 12000. The row's range
  // of 0 to 100 therefore applies to the number shown, not to the stored one.
  EXPECT_NE(text.find("MaxQuarantineSize=12000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MinCompressionPercentage=150\r\n"), std::string::npos) << text;
  // The list was stored with a trailing comma and comes back without it, since that comma never
  // became an item. The row below keeps its comma because there it stands for an empty fourth
  // item.
  EXPECT_NE(text.find("DoNotCompressAttachmentsOfExtensions=*.doc,,*.xls\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ScanMailsOnlyFromUser=a@x.example,,b@x.example,\r\n"), std::string::npos) << text;
}

TEST_F(BindingTest, AnEditSetsTheModifiedFlagAndARefusedValueSaysWhyAndWritesNothing) {
  // Written before the page exists, because the stub loads its texts while it is being
  // constructed.
  write("language.ini", "[Comctrl]\nMSGInvalidpercentagespecified=Prozent falsch\n[Common]\nTXTmodified=Geaendert\n");
  px::test::TestHost host(install_);
  // The ratio row asks for the information caption, so the refusal box has to carry this text.
  host.ctx.captions.information = "Hinweis";
  px::stub::StubPage page(host, px::kCompressionPage, nullptr);
  page.show();
  EXPECT_FALSE(find<QPushButton>(&page, "btnsave")->isEnabled());

  // With no ini the edit starts at "0". "00" is a different text, so it counts as an edit, but it
  // is still the number 0 and below the limit of 1, so the save must refuse it.
  find<QLineEdit>(&page, "edRatio")->setText("00");
  EXPECT_TRUE(page.isModified());
  EXPECT_EQ(host.status, "Geaendert");
  EXPECT_TRUE(find<QPushButton>(&page, "btnsave")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(&page, "btnrefresh")->isEnabled());

  px::test::MessageBoxRecorder boxes({"Ok"});
  // A valid change in a row that comes before the refused one. It must not reach the file either,
  // which shows that a refusal stops the whole save and not just its own row.
  find<QCheckBox>(&page, "chbtips")->setChecked(false);
  find<QPushButton>(&page, "btnsave")->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].caption, "Hinweis");
  EXPECT_EQ(boxes.shown()[0].text, "Prozent falsch");
  // The file did not exist before, so its mere presence would prove a partial write.
  EXPECT_FALSE(std::filesystem::exists(install_ + "/Parcelox.ini"));
  EXPECT_TRUE(page.isModified());

  find<QLineEdit>(&page, "edRatio")->setText("25");
  find<QPushButton>(&page, "btnsave")->click();
  EXPECT_FALSE(page.isModified());
  EXPECT_EQ(host.status, "");
  EXPECT_FALSE(find<QPushButton>(&page, "btnsave")->isEnabled());
  // The switch changed before the refused save was kept on the page and is written by the save
  // that succeeds.
  EXPECT_NE(ini("Parcelox.ini").find("EnableTips=0\r\n"), std::string::npos);
}

// Tests the length limit at its edge: exactly max characters pass, max + 1 are refused.
TEST_F(BindingTest, AValueLongerThanItsKeyTakesIsRefused) {
  px::test::TestHost host(install_);
  static constexpr px::Binding kRows[] = {
      px::bind::Text(px::keys::warning::kSubject, "edsubject").In("VirusWarningToAdmin")};
  // A plain widget is enough here: the binding functions take any parent and find the edit by its
  // object name.
  QWidget page;
  auto* edit = new QLineEdit(&page);
  edit->setObjectName("edsubject");
  const px::SettingFiles files(install_);
  edit->setText(QString(px::keys::warning::kSubject.max, u's'));
  EXPECT_EQ(px::RefusedBinding(kRows, &page), nullptr);
  edit->setText(QString(px::keys::warning::kSubject.max + 1, u's'));
  const px::Binding* refused = nullptr;
  EXPECT_FALSE(px::StoreBindings(kRows, &page, files, &refused));
  // The refused row is handed back as a pointer into the caller's own table, not as a copy, so the
  // table must outlive the result.
  EXPECT_EQ(refused, &kRows[0]);
  EXPECT_FALSE(std::filesystem::exists(install_ + "/Parcelox.ini"));
}

// Two administrators with the same page open: what one saved is not put
// back by the other's save of what his page still showed when it loaded;
// a value both changed is the last save's. Each row: what A changes and
// saves, then what B changes and saves, over one file.
TEST_F(BindingTest, TwoConsolesOnOnePageKeepWhatTheOtherSaved) {
  const std::string start =
      "[General]\r\nEnableTips=1\r\nWarningMailsFromUser=postmaster\r\n[ZipUnzip]\r\n"
      "MinCompressionPercentage=50\r\nDoNotCompressAttachmentsOfExtensions=*.doc\r\n";
  using Edit = std::function<void(QWidget*)>;
  const Edit tips = [](QWidget* p) { find<QCheckBox>(p, "chbtips")->setChecked(false); };
  const Edit sender = [](QWidget* p) { find<QLineEdit>(p, "edsender")->setText("mailer"); };
  const Edit ratioA = [](QWidget* p) { find<QLineEdit>(p, "edRatio")->setText("70"); };
  const Edit ratioB = [](QWidget* p) { find<QLineEdit>(p, "edRatio")->setText("80"); };
  const Edit list = [](QWidget* p) { find<QListWidget>(p, "LstAttachments")->addItem("*.xls"); };
  // One round: the edits of A and B, the lines the file must hold after both saves, and the ratio
  // B's page must show once it has saved.
  struct Case {
    const char* what;
    Edit a, b;
    std::vector<std::string> lines;  // the file holds each afterwards
    std::string ratioShownToB;
  } cases[] = {
      {"a switch and a text", tips, sender, {"EnableTips=0\r\n", "WarningMailsFromUser=mailer\r\n"}, "50"},
      {"a number and a switch", ratioA, tips, {"MinCompressionPercentage=70\r\n", "EnableTips=0\r\n"}, "70"},
      {"a list and a text",
       list,
       sender,
       {"DoNotCompressAttachmentsOfExtensions=*.doc,*.xls\r\n", "WarningMailsFromUser=mailer\r\n"},
       "50"},
      {"one number by both: the last save's", ratioA, ratioB, {"MinCompressionPercentage=80\r\n"}, "80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from the same file, since the round before left its own changes in it.
    write("Parcelox.ini", start);
    px::test::TestHost hostA(install_), hostB(install_);
    // Both pages are built before either saves, so both have loaded the starting values. Built
    // later, B would simply load A's change and the test would prove nothing.
    px::stub::StubPage a(hostA, px::kCompressionPage, nullptr), b(hostB, px::kCompressionPage, nullptr);
    c.a(&a);
    ASSERT_TRUE(a.save());
    c.b(&b);
    // In the second case B still shows the ratio 50 it loaded while the file already holds A's 70.
    // B changed just the switch, so its save must leave the 70 alone.
    ASSERT_TRUE(b.save());
    const std::string text = ini("Parcelox.ini");
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // B's page now shows what A saved, and B's next save keeps it too.
    EXPECT_EQ(find<QLineEdit>(&b, "edRatio")->text().toStdString(), c.ratioShownToB);
    ASSERT_TRUE(b.save());
    // With no edit in between, the second save must reproduce the file byte for byte.
    EXPECT_EQ(ini("Parcelox.ini"), text);
    // A, whose page still shows what it loaded of B's change, saves again:
    // B's change stays.
    ASSERT_TRUE(a.save());
    // In the last case A's own 70 was saved before B wrote 80. A has not touched the field since,
    // so saving again must not bring the 70 back.
    for (const std::string& line : c.lines) EXPECT_NE(ini("Parcelox.ini").find(line), std::string::npos) << line;
  }
}

// A settings file another member made unreadable while a page is open (a
// NUL byte in it, a folder or a link in its place): the save says it cannot
// be made and why, writes nothing over it, and the page stays modified; a
// reload says so instead of showing the defaults as the file's values.
TEST_F(BindingTest, ASettingsFileThatCannotBeReadWholeWhileOpenIsNeitherSavedOverNorShownAsDefaults) {
  const std::string start = "[ZipUnzip]\r\nMinCompressionPercentage=50\r\n";
  const std::string file = install_ + "/Parcelox.ini";
  // The link's target lies outside the install directory and holds valid settings, so the link row
  // fails for being a link and not for its contents.
  const std::string other = dir_.mkdir("other") + "/theirs.ini";
  ASSERT_TRUE(px::test::write_file(other, start));
  // Each row puts something unreadable at the file's path and names a word the message must
  // contain. The NUL row passes its length, 12 + 29 + 3 = 44 characters, because a string built
  // from a plain literal would end at the NUL.
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* said;
  } cases[] = {
      {"NUL", [&] { write("Parcelox.ini", std::string("[ZipUnzip]\r\nMinCompressionPercentage=50\r\n\0\r\n", 44)); },
       "NUL"},
      {"folder", [&] { std::filesystem::create_directory(file); }, "directory"},
      {"link", [&] { std::filesystem::create_symlink(other, file); }, "link"},
  };
  // Owner and group get full access, and the set-group-ID bit gives new files the directory's
  // group. chmod sets the mode exactly, without the umask.
  ASSERT_EQ(::chmod(install_.c_str(), 02770), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous round may have left a folder or a link here. remove_all takes away either, and
    // removes a link itself, not its target; writing through a leftover link would change the
    // other file.
    std::filesystem::remove_all(file);
    write("Parcelox.ini", start);
    px::test::TestHost host(install_);
    px::stub::StubPage page(host, px::kCompressionPage, nullptr);
    EXPECT_EQ(find<QLineEdit>(&page, "edRatio")->text(), "50");
    // The path must be free first, as neither a directory nor a symlink can be created over an
    // existing file.
    std::filesystem::remove(file);
    c.make();
    find<QLineEdit>(&page, "edRatio")->setText("70");
    ASSERT_TRUE(page.isModified());
    {
      // The block ends this recorder before the next one starts, so the save and the reload are
      // each checked for exactly one box.
      px::test::MessageBoxRecorder boxes;
      EXPECT_FALSE(page.save());
      EXPECT_EQ(boxes.shown().size(), 1u);
      // EXPECT_EQ does not stop the test, so this keeps the next line from indexing an empty list.
      if (boxes.shown().empty()) continue;
      EXPECT_TRUE(boxes.shown()[0].text.contains(QString::fromLatin1(c.said))) << boxes.shown()[0].text.toStdString();
    }
    // A save that followed the link would have put 70 into this file.
    EXPECT_EQ(px::test::read_file(other), start);
    EXPECT_TRUE(page.isModified());
    px::test::MessageBoxRecorder boxes;
    // Discarding reads the file again, which still cannot be read, so it has to report that as
    // well.
    page.discard();
    EXPECT_EQ(boxes.shown().size(), 1u);
    if (boxes.shown().empty()) continue;
    EXPECT_TRUE(boxes.shown()[0].text.contains(QStringLiteral("cannot be read whole")))
        << boxes.shown()[0].text.toStdString();
  }
}

}  // namespace
