#include "pop3/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/testsupport.h"

namespace px::pop3 {
namespace {

// Whether `fd` still stands for the file `st` describes (the number may have
// been given to another file since it was closed).
bool IsOpen(int fd, const struct stat& st) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

int OpenAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// Appends left to a group are written at once (a reader sees them before
// the flush) and flushed, closed, by the group's one flush.
TEST(SyncGroup, AppendsWaitForTheGroupsFlush) {
  test::TempRoot root{"durable"};
  const std::string dir = root.mkdir("stores");
  const std::string uid = dir + "/ID1.uid", mid = dir + "/ID1.mid";
  ASSERT_TRUE(test::write_file(uid, "0123"));
  ASSERT_TRUE(test::write_file(mid, "[a]\r\nDate=1"));

  SyncGroup group;
  ASSERT_TRUE(AppendDurably(uid, "4567", 4, &group));
  ASSERT_TRUE(AppendDurably(mid, "[b]\r\n", 0, &group));
  ASSERT_TRUE(AppendDurably(dir + "/new.mid", "[c]\r\n", 0, &group));  // created: its directory joins
  EXPECT_EQ(test::read_file(uid), "01234567");
  EXPECT_EQ(test::read_file(mid), "[a]\r\nDate=1\r\n[b]\r\n");
  EXPECT_EQ(test::read_file(dir + "/new.mid"), "[c]\r\n");
  EXPECT_TRUE(group.Flush());
  EXPECT_TRUE(group.Flush());  // nothing left
}

TEST(SyncGroup, FlushClosesItsFilesAndReportsAFailure) {
  test::TempRoot root{"durable"};
  const std::string dir = root.mkdir("spool");
  struct Case {
    const char* what;
    std::string directory;
    bool ok;
  };
  const Case cases[] = {
      {"a file and its directory", dir, true},
      {"a directory that is gone", dir + "/gone", false},
  };
  for (const auto& c : cases) {
    SyncGroup group;
    const int fd = OpenAppend(dir + "/POP1.msg");
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_EQ(::write(fd, "x", 1), 1) << c.what;
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0) << c.what;
    group.AddFile(fd);
    group.AddDirectory(c.directory);
    EXPECT_EQ(group.Flush(), c.ok) << c.what;
    EXPECT_FALSE(IsOpen(fd, st)) << c.what;
    EXPECT_TRUE(group.Flush()) << c.what << ": the group is empty after a flush";
  }
}

TEST(SyncGroup, AGroupDroppedUnflushedClosesItsFiles) {
  test::TempRoot root{"durable"};
  const int fd = OpenAppend(root.sub("POP1.msg"));
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  {
    SyncGroup group;
    group.AddFile(fd);
  }
  EXPECT_FALSE(IsOpen(fd, st));
}

}  // namespace
}  // namespace px::pop3
