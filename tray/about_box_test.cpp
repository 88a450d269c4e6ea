// The about box: the version label from the family version, the service
// pack, the product version and the edition, the picture it needs, and the
// click that closes it.
#include "tray/about_box.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTest>

#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace {

// Gives each test its own install directory holding a plain splash.bmp. No language file is
// written there, so the expected labels are the English defaults built into Tabout.
class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    ctx_.program = QStringLiteral("lanter");
    // The closing slash is needed because file names are appended directly to appDir.
    ctx_.appDir = QString::fromStdString(dir_.str()) + u'/';
    ctx_.languageFile = ctx_.appDir + QStringLiteral("lanter.lan");
    // The later size checks depend on these 240 by 150 pixels.
    QImage splash(240, 150, QImage::Format_RGB32);
    splash.fill(QColor(30, 90, 160));
    ASSERT_TRUE(splash.save(ctx_.appDir + QStringLiteral("splash.bmp"), "BMP"));
  }

  px::test::TempDir dir_{"about"};
  px::DesktopContext ctx_;
};

// Covers two, three and one dots, and the empty text. The kept dot in "3." is intended.
TEST(About, Getbuild) {
  EXPECT_EQ(px::lanter::getbuild(QStringLiteral("5.0.12")), "12");
  EXPECT_EQ(px::lanter::getbuild(QStringLiteral("5.0.3.4")), "3.");
  EXPECT_EQ(px::lanter::getbuild(QStringLiteral("5.0")), "");
  EXPECT_EQ(px::lanter::getbuild(QStringLiteral("")), "");
}

TEST_F(AboutTest, VersionLabel) {
  struct Row {
    px::lanter::AboutVersions versions;
    bool shown;
    const char* label;
  };
  // An empty label in a row means that the text is not compared, because Tabout sets none when it
  // has no product version to show. The partner row does have a text, which shows that hiding the
  // label and leaving it unset are separate cases.
  const Row rows[] = {
      {{"5.0.12", "2", "4.1", "0", false}, true, "Version : 4.1 - Build : 12 SP: 2 "},
      {{"5.0.12", "0", "4.1", "0", false}, true, "Version : 4.1 - Build : 12 "},
      {{"1.2.3.4", "", "4.1", "0", false}, true, "Version : 4.1 - Build : 3. "},
      {{"5.12", "3", "4.1", "0", false}, true, "Version : 4.1 SP: 3 "},
      {{"", "", "4.1", "", false}, true, "Version : 4.1 "},
      {{"5.0.12", "2", "4.1", "1", false}, false, ""},  // the edition shows none
      {{"5.0.12", "2", "", "0", false}, false, ""},
      {{"5.0.12", "2", "4.1", "0", true}, false, "Version : 4.1 - Build : 12 SP: 2 "},  // partner: hidden
  };
  for (const Row& r : rows) {
    px::lanter::Tabout about(ctx_, r.versions);
    ASSERT_TRUE(about.loaded());
    // The box itself is not shown here, so isVisible() would be false for each row; isVisibleTo()
    // tells whether the label would appear along with its parent.
    EXPECT_EQ(about.mailversion->isVisibleTo(&about), r.shown) << r.label;
    if (*r.label != '\0') {
      EXPECT_EQ(about.mailversion->text(), r.label);
    }
  }
}

TEST_F(AboutTest, ThePictureSizesTheBoxAndAClickClosesIt) {
  px::lanter::Tabout about(ctx_, {"5.0.12", "2", "4.1", "0", false});
  ASSERT_TRUE(about.loaded());
  EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
  bool allowed = false;
  QObject::connect(&about, &px::lanter::Tabout::allowAgain, [&] { allowed = true; });
  about.show();
  // The size and the label's position are set in showEvent, so they can be checked only once the
  // box has been shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_EQ(about.size(), QSize(240, 150));
  // QRect::bottom() is the last row inside the rectangle, hence the + 1: a label ending in row 134
  // gives 135, which is 150 - 15.
  EXPECT_EQ(about.mailversion->geometry().bottom() + 1, 150 - 15);
  QTest::qWait(200);  // its picture is taken
  // mouseClick sends a press and a release, and the box reacts to the release.
  QTest::mouseClick(about.Image1, Qt::LeftButton);
  EXPECT_TRUE(allowed);
  EXPECT_FALSE(about.isVisible());
}

TEST_F(AboutTest, WithoutItsPictureItSaysSoAndIsNotShown) {
  // The file has to go before the box is built, because the constructor reads the picture.
  ASSERT_TRUE(QFile::remove(ctx_.appDir + QStringLiteral("splash.bmp")));
  px::lanter::Tabout about(ctx_, {"5.0.12", "2", "4.1", "0", false});
  EXPECT_FALSE(about.loaded());
  EXPECT_TRUE(about.loadError().contains(QStringLiteral("splash.bmp")));
}

}  // namespace
