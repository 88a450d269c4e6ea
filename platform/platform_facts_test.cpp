#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/files_testutil.h"
#include "platform/replace_file_testutil.h"
#include "platform/sysroot.h"

namespace px {
namespace {

class PlatformFactsFile : public test::TempDirTest {
 protected:
  PlatformFactsFile() : TempDirTest("facts") {}
};

// The facts are written whole; a write that fails is reported and leaves
// the facts before it.
TEST_F(PlatformFactsFile, WrittenWholeOrNotAtAll) {
  const std::string file = sysroot_path("platform.conf");
  ASSERT_TRUE(set_platform_facts({false, true}));
  EXPECT_EQ(test::read_file(file), "NTFamily=0\nTerminalServer=1\n");
  EXPECT_FALSE(platform_facts().nt_family);
  EXPECT_TRUE(platform_facts().terminal_server);

  ASSERT_TRUE(test::block_replacements(file));
  EXPECT_FALSE(set_platform_facts({true, false}));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(test::read_file(file), "NTFamily=0\nTerminalServer=1\n");
  EXPECT_FALSE(platform_facts().nt_family);
}

// What is no file of facts in its place is never waited on or read to its
// end: the defaults hold.
TEST_F(PlatformFactsFile, WhatIsNoFileGivesTheDefaultsWithoutWaiting) {
  const std::string file = sysroot_path("platform.conf");
  for (const test::PlantedShape& planted : test::kPlantedShapes) {
    SCOPED_TRACE(planted.what);
    std::error_code ec;
    std::filesystem::remove_all(file, ec);
    ASSERT_TRUE(test::plant(file, planted.shape));
    EXPECT_EQ(test::run_within(20000,
                               [] {
                                 const PlatformFacts facts = platform_facts();
                                 return facts.nt_family && !facts.terminal_server ? 0 : 1;
                               }),
              0);
  }
}

}  // namespace
}  // namespace px
