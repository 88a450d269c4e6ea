#include "utility/product_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testsupport.h"

namespace px {
namespace {

// What stands under verinfo.ini's name and what the programs show for it:
// the version, an empty one for a missing file, the reason for anything
// that cannot be read whole.
TEST(ProductVersion, TheVersionOrWhyItCannotBeRead) {
  test::TempDir tmp("version");
  const std::string install = tmp.str() + "/";
  const SettingFiles files(install);
  EXPECT_TRUE(ProductVersion(files).read);
  EXPECT_EQ(ProductVersion(files).text, "");

  ASSERT_TRUE(test::write_file(install + "VerInfo.ini", "[General]\r\nVersion=3.0.7\r\n"));
  EXPECT_TRUE(ProductVersion(files).read);
  EXPECT_EQ(ProductVersion(files).text, "3.0.7");
  ASSERT_TRUE(test::write_file(install + "VerInfo.ini", std::string("[General]\r\nVer\0sion=3.0.7\r\n", 27)));
  EXPECT_FALSE(ProductVersion(files).read);
  EXPECT_EQ(ProductVersion(files).text, "VerInfo.ini cannot be read: it holds a NUL byte at offset 14 inside its text");
  std::filesystem::remove_all(install + "VerInfo.ini");

  for (const test::PlantedShape& planted : test::kPlantedShapes) {
    SCOPED_TRACE(planted.what);
    ASSERT_TRUE(test::plant(install + "verinfo.ini", planted.shape));
    const ShownVersion shown = ProductVersion(files);
    EXPECT_FALSE(shown.read);
    EXPECT_EQ(shown.text.rfind("verinfo.ini cannot be read: it is", 0), 0u) << shown.text;
    EXPECT_NE(shown.text.find(planted.said), std::string::npos) << shown.text;
    std::filesystem::remove_all(install + "verinfo.ini");
  }
}

}  // namespace
}  // namespace px
