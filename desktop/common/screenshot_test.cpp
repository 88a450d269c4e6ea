/*
 * Checks that a blocked write reports false and keeps the old file, and that a second window is
 * then saved at its own size.
 */
#include "desktop/common/screenshot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <cstdlib>

#include "desktop/common/gui_test_support.h"
#include "platform/replace_file_testutil.h"
#include "platform/testsupport.h"

namespace {

// A picture is written whole; one that cannot be written is reported and
// leaves the picture taken before.
TEST(Screenshot, WrittenWholeOrNotAtAll) {
  px::test::app();
  px::test::TempDir dir("shot");
  const char* before = std::getenv("PARCELOX_SCREENSHOT_DIR");
  // Copied, because setenv below may invalidate the pointer getenv returned.
  const std::string kept = before ? before : "";
  ::setenv("PARCELOX_SCREENSHOT_DIR", dir.str().c_str(), 1);
  QWidget window;
  window.setObjectName("window");
  window.resize(40, 30);
  const std::string picture = px::screenshotPath(&window).toStdString();
  ASSERT_FALSE(picture.empty());
  ASSERT_TRUE(px::test::write_file(picture, "the picture before"));
  // From here the replacement of this file must fail, while the file itself can still be read.
  ASSERT_TRUE(px::test::block_replacements(picture));
  EXPECT_FALSE(px::takeScreenshot(&window));
  EXPECT_EQ(px::test::read_file(picture), "the picture before");

  // A new window is needed: the failed attempt has already marked the first one as taken.
  QWidget other;
  other.setObjectName("other");
  other.resize(40, 30);
  EXPECT_TRUE(px::takeScreenshot(&other));
  EXPECT_EQ(QImage(px::screenshotPath(&other)).size(), QSize(40, 30));
  if (before)
    ::setenv("PARCELOX_SCREENSHOT_DIR", kept.c_str(), 1);
  else
    ::unsetenv("PARCELOX_SCREENSHOT_DIR");
}

}  // namespace
