#include "tools/tarrist/debug_zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testsupport.h"

namespace px::tarrist {
namespace {

namespace fs = std::filesystem;

class DebugZip : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::write_file(source_, "a log line\r\n")); }

  test::TempDir dir_{"debugzip"};
  std::string source_ = dir_.sub("Problem.Txt");
  std::string archive_ = dir_.mkdir("Debug") + "/debugpxl.zip";
};

// Under a umask that keeps everything from the group, the archive is whole
// and the owner's and the product group's to read and write.
TEST_F(DebugZip, TheArchiveIsTheGroupsWhateverTheUmask) {
  const test::Umask closed(077);
  std::string error;
  ASSERT_TRUE(WriteZip(archive_, {{source_, "Log/Problem.Txt"}}, {}, &error)) << error;
  EXPECT_EQ(test::read_file(archive_).substr(0, 4), std::string("PK\x03\x04", 4));
  struct stat st {};
  ASSERT_EQ(::lstat(archive_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// Another member of the group puts a link where the work file beside the
// archive was just made: the link's target stays as it was, the archive is
// not made, and the error says so.
TEST_F(DebugZip, AWorkFileSwappedForALinkIsNeverWrittenThrough) {
  const std::string victim = dir_.sub("victim");
  ASSERT_TRUE(test::write_file(victim, "root's\n"));
  ZipProgress progress;
  progress.begun = [&](const std::string& partial) {
    ASSERT_EQ(::unlink(partial.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), partial.c_str()), 0);
  };
  std::string error;
  EXPECT_FALSE(WriteZip(archive_, {{source_, "Log/Problem.Txt"}}, progress, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(test::read_file(victim), "root's\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(archive_)));
  EXPECT_TRUE(fs::is_empty(dir_.sub("Debug")));
}

}  // namespace
}  // namespace px::tarrist
