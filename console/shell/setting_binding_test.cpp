#include "console/shell/setting_binding.h"

#include <gtest/gtest.h>

#include "console/shell/console_test_support.h"
#include "console/shell/stub_page.h"
#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace {

using px::test::find;

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    dir_.make_sysroot();
    install_ = dir_.mkdir("install");
  }
  std::string ini(const char* name) const { return px::test::read_file(install_ + "/" + name); }
  void write(const char* name, const std::string& text) const {
    ASSERT_TRUE(px::test::write_file(install_ + "/" + name, text));
  }

  px::test::TempDir dir_{"binding"};
  std::string install_;
};

TEST_F(BindingTest, GenericWalkOverEveryKindOfRow) {
  px::test::TestHost host(install_);
  px::test::WalkBindings(
      px::kCompressionPage,
      [](px::PageHost& h, QWidget*) { return new px::stub::StubPage(h, px::kCompressionPage, nullptr); }, host);
}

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
  EXPECT_EQ(find<QLineEdit>(&page, "edRatio")->text(), "0");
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
  EXPECT_EQ(items("lstscanmailsonlyfromuser"), (QStringList{"a@x.example", "", "b@x.example", ""}));
  EXPECT_FALSE(page.isModified());
  EXPECT_EQ(host.status, "");

  // Saved back: the choice nobody made stays as stored; numbers are scaled.
  find<QComboBox>(&page, "CBMaxQuarsize")->setEditText("12");
  find<QLineEdit>(&page, "edRatio")->setText("150");
  ASSERT_TRUE(page.save());
  const std::string text = ini("Parcelox.ini");
  EXPECT_NE(text.find("CompressionMethod=4\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MaxQuarantineSize=12000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MinCompressionPercentage=150\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DoNotCompressAttachmentsOfExtensions=*.doc,,*.xls\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ScanMailsOnlyFromUser=a@x.example,,b@x.example,\r\n"), std::string::npos) << text;
}

TEST_F(BindingTest, AnEditSetsTheModifiedFlagAndARefusedValueSaysWhyAndWritesNothing) {
  write("language.ini", "[Comctrl]\nMSGInvalidpercentagespecified=Prozent falsch\n[Common]\nTXTmodified=Geaendert\n");
  px::test::TestHost host(install_);
  host.ctx.captions.information = "Hinweis";
  px::stub::StubPage page(host, px::kCompressionPage, nullptr);
  page.show();
  EXPECT_FALSE(find<QPushButton>(&page, "btnsave")->isEnabled());

  find<QLineEdit>(&page, "edRatio")->setText("00");
  EXPECT_TRUE(page.isModified());
  EXPECT_EQ(host.status, "Geaendert");
  EXPECT_TRUE(find<QPushButton>(&page, "btnsave")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(&page, "btnrefresh")->isEnabled());

  px::test::MessageBoxRecorder boxes({"Ok"});
  find<QCheckBox>(&page, "chbtips")->setChecked(false);
  find<QPushButton>(&page, "btnsave")->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].caption, "Hinweis");
  EXPECT_EQ(boxes.shown()[0].text, "Prozent falsch");
  EXPECT_FALSE(std::filesystem::exists(install_ + "/Parcelox.ini"));
  EXPECT_TRUE(page.isModified());

  find<QLineEdit>(&page, "edRatio")->setText("25");
  find<QPushButton>(&page, "btnsave")->click();
  EXPECT_FALSE(page.isModified());
  EXPECT_EQ(host.status, "");
  EXPECT_FALSE(find<QPushButton>(&page, "btnsave")->isEnabled());
  EXPECT_NE(ini("Parcelox.ini").find("EnableTips=0\r\n"), std::string::npos);
}

TEST_F(BindingTest, AValueLongerThanItsKeyTakesIsRefused) {
  px::test::TestHost host(install_);
  static constexpr px::Binding kRows[] = {
      px::bind::Text(px::keys::warning::kSubject, "edsubject").In("VirusWarningToAdmin")};
  QWidget page;
  auto* edit = new QLineEdit(&page);
  edit->setObjectName("edsubject");
  const px::SettingFiles files(install_);
  edit->setText(QString(px::keys::warning::kSubject.max, u's'));
  EXPECT_EQ(px::RefusedBinding(kRows, &page), nullptr);
  edit->setText(QString(px::keys::warning::kSubject.max + 1, u's'));
  const px::Binding* refused = nullptr;
  EXPECT_FALSE(px::StoreBindings(kRows, &page, files, &refused));
  EXPECT_EQ(refused, &kRows[0]);
  EXPECT_FALSE(std::filesystem::exists(install_ + "/Parcelox.ini"));
}

}  // namespace
