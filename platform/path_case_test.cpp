#include "platform/path_case.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/testsupport.h"
#include "platform/time_scale.h"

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
  EXPECT_EQ(px::resolve_case((root_ / "SPOOL/outdir/msg1.ms$").string()), (root_ / "Spool/OutDir/Msg1.MS$").string());
}

TEST_F(PathCase, KeepsMissingTailForCreation) {
  EXPECT_EQ(px::resolve_case((root_ / "spool/OUTDIR/new.tmp").string()), (root_ / "Spool/OutDir/new.tmp").string());
  EXPECT_EQ(px::resolve_case((root_ / "nope/Deeper/x").string()), (root_ / "nope/Deeper/x").string());
}

TEST_F(PathCase, BackslashesAreSeparators) {
  EXPECT_EQ(px::resolve_case(root_.string() + "\\spool\\outdir"), (root_ / "Spool/OutDir").string());
}

// Names that differ only in case: whether the spellings are tried one by one
// (few letters, or a large directory) or the directory is read (many
// letters), the first match in byte order is taken, and a name with no
// match in any case stays as given.
TEST(PathCaseSpellings, FirstMatchInByteOrder) {
  px::test::TempDir tmp("spell");
  const fs::path small = tmp.mkdir("small");
  const fs::path big = tmp.mkdir("big");
  for (const char* name : {"12a.b", "12A.x", "12a.X", "Abc.MS$", "aBC.ms$", "LongerName.Msg", "longername.MSG"}) {
    px::test::write_file(small / name, "x");
    px::test::write_file(big / name, "x");
  }
  for (int i = 0; i < 3000; ++i) px::test::write_file(big / ("filler" + std::to_string(i)), "");
  struct Case {
    const char* asked;
    const char* found;
  } cases[] = {
      {"12A.B", "12a.b"},
      {"12a.x", "12A.x"},
      {"abc.ms$", "Abc.MS$"},
      {"ABC.MS$", "Abc.MS$"},
      {"LONGERNAME.MSG", "LongerName.Msg"},
      {"12b.b", "12b.b"},
      {"abd.ms$", "abd.ms$"},
      {"1234", "1234"},
  };
  for (const fs::path& dir : {small, big})
    for (const auto& c : cases)
      EXPECT_EQ(px::resolve_case((dir / c.asked).string()), (dir / c.found).string()) << dir << " " << c.asked;
}

// A name is free when its directories exist as spelt and no entry has the
// name in any letter case.
TEST_F(PathCase, FreeNames) {
  struct Case {
    const char* path;
    bool free;
  } cases[] = {
      {"Spool/OutDir/Msg1.MS$", false},                                    // exists as spelt
      {"Spool/OutDir/MSG1.ms$", false},                                    // exists in another case
      {"Spool/OutDir/Msg2.MS$", true},  {"Spool/outdir/Msg2.MS$", false},  // directory in another case
      {"Spool/Nope/Msg2.MS$", false},   {"Spool/OutDir", false},
  };
  for (const auto& c : cases) EXPECT_EQ(px::name_is_free((root_ / c.path).string()), c.free) << c.path;
}

// A directory that has not changed for a while keeps its listing for
// look-ups of long names; every entry made, renamed or removed there after
// is seen at the next look-up.
TEST_F(PathCase, SettledListingFollowsChanges) {
  const fs::path dir = root_ / "Spool" / "OutDir";
  px::test::write_file(dir / "ExitScanFile.SEM", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(px::test_scaled_ms(2300)));  // settles
  const std::string asked = (dir / "exitscanfile.sem").string();
  EXPECT_EQ(px::resolve_case(asked), (dir / "ExitScanFile.SEM").string());
  EXPECT_EQ(px::resolve_case(asked), (dir / "ExitScanFile.SEM").string());  // from the kept listing
  EXPECT_TRUE(px::name_is_free((dir / "OTHERLONGNAME.SEM").string()));
  px::test::write_file(dir / "OtherLongName.sem", "");
  EXPECT_FALSE(px::name_is_free((dir / "OTHERLONGNAME.SEM").string()));
  fs::rename(dir / "ExitScanFile.SEM", dir / "EXITSCANFILE.SEM");
  EXPECT_EQ(px::resolve_case(asked), (dir / "EXITSCANFILE.SEM").string());
  fs::remove(dir / "EXITSCANFILE.SEM");
  EXPECT_EQ(px::resolve_case(asked), asked);
}

// A directory looked into keeps its listing while every change made there,
// by this process or another, shows at the very next look-up: a name found
// missing is not looked at again, yet a file made under it in any letter
// case is found at once, as is a directory put in the place of the one read.
TEST_F(PathCase, KeptListingSeesEveryChangeAtOnce) {
  const fs::path dir = root_ / "Spool" / "OutDir";
  const std::string sem = (dir / "EXITSCAN.SEM").string();
  EXPECT_EQ(px::resolve_case(sem), sem);
  EXPECT_TRUE(px::known_missing(sem));
  EXPECT_FALSE(px::file_exists(sem));
  EXPECT_TRUE(px::name_is_free(sem));

  px::test::write_file(dir / "exitscan.sem", "");  // as another program makes it
  EXPECT_FALSE(px::known_missing(sem));
  EXPECT_TRUE(px::file_exists(sem));
  EXPECT_FALSE(px::name_is_free(sem));
  EXPECT_EQ(px::resolve_case(sem), (dir / "exitscan.sem").string());

  // A child made by fork() that looks there takes no notice from its parent.
  fs::remove(dir / "exitscan.sem");
  EXPECT_FALSE(px::file_exists(sem));
  px::test::write_file(dir / "exitscan.sem", "");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(px::file_exists(sem) ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(px::file_exists(sem));

  fs::rename(dir / "exitscan.sem", dir / "ExitScan.Sem");
  EXPECT_EQ(px::resolve_case(sem), (dir / "ExitScan.Sem").string());
  fs::remove(dir / "ExitScan.Sem");
  EXPECT_EQ(px::resolve_case(sem), sem);
  EXPECT_FALSE(px::file_exists(sem));
  EXPECT_TRUE(px::name_is_free(sem));

  // Another directory in the place of the one read.
  fs::rename(root_ / "Spool", root_ / "Old");
  tmp_.mkdir("Spool/OutDir");
  px::test::write_file(dir / "Exitscan.SEM", "");
  EXPECT_EQ(px::resolve_case(sem), (dir / "Exitscan.SEM").string());
  EXPECT_TRUE(px::file_exists(sem));
  EXPECT_FALSE(px::name_is_free(sem));
}
