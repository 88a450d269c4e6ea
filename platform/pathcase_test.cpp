/*
 * Builds a small tree of mixed-case names for each test and checks that resolve_case gives back
 * the spelling on disk, then tests the ASCII case helpers by themselves.
 */
#include "platform/pathcase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testsupport.h"

namespace fs = std::filesystem;

class PathCase : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    tmp_.mkdir("Spool/OutDir");
    px::test::write_file(root_ / "Spool" / "OutDir" / "Msg1.MS$", "x");
  }
  px::test::TempDir tmp_{"case"};
  fs::path root_;
};

TEST_F(PathCase, ResolvesEveryComponentIgnoringCase) {
  EXPECT_EQ(px::resolve_case((root_ / "SPOOL/outdir/msg1.ms$").string()),
            (root_ / "Spool/OutDir/Msg1.MS$").string());
}

// The directories take their spelling from disk, while new.tmp, which is not there, keeps the
// caller's. Below the missing nope nothing is looked up, so Deeper/x comes back as written.
TEST_F(PathCase, KeepsMissingTailForCreation) {
  EXPECT_EQ(px::resolve_case((root_ / "spool/OUTDIR/new.tmp").string()),
            (root_ / "Spool/OutDir/new.tmp").string());
  EXPECT_EQ(px::resolve_case((root_ / "nope/Deeper/x").string()), (root_ / "nope/Deeper/x").string());
}

TEST_F(PathCase, BackslashesAreSeparators) {
  EXPECT_EQ(px::resolve_case(root_.string() + "\\spool\\outdir"), (root_ / "Spool/OutDir").string());
}

TEST(PathCaseCompare, Iequals) {
  EXPECT_TRUE(px::iequals("EXITSCAN.SEM", "exitscan.sem"));
  EXPECT_FALSE(px::iequals("a", "ab"));
  EXPECT_EQ(px::to_lower_ascii("Msg.MS$"), "msg.ms$");
}
