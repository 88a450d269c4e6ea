#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/testsupport.h"

namespace px {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
 protected:
  test::TempDir tmp_{"replace"};
  std::string dir_ = tmp_.str();

  // The names in the directory other than `keep`.
  std::vector<std::string> others(const std::string& keep) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    return names;
  }
};

unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(ReplaceFile, ReplacesWholeAndKeepsOrSetsTheMode) {
  const std::string f = dir_ + "/a.ini";
  ASSERT_TRUE(replace_file(f, std::string_view("new file")));
  EXPECT_EQ(test::read_file(f), "new file");
  EXPECT_EQ(mode_of(f), 0660u);  // settings may hold passwords

  // A file kept: the product group's to read and write whatever it was,
  // others' rights gone; a read-only one stays read-only.
  ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  ASSERT_TRUE(replace_file(f, std::string_view("second")));
  EXPECT_EQ(test::read_file(f), "second");
  EXPECT_EQ(mode_of(f), 0660u);
  ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
  ASSERT_TRUE(replace_file(f, std::string_view("read-only")));
  EXPECT_EQ(mode_of(f), 0440u);

  ASSERT_TRUE(replace_file(f, std::string_view("third"), 0600));
  EXPECT_EQ(mode_of(f), 0600u);

  // Through a symbolic link: the file it names is replaced, the link stays.
  const std::string link = dir_ + "/link.ini";
  fs::create_symlink(f, link);
  ASSERT_TRUE(replace_file(link, std::string_view("through")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(f), "through");

  std::vector<std::string> left = others("a.ini");
  EXPECT_EQ(left, std::vector<std::string>{"link.ini"});
}

// Every way a replacement can fail leaves the old file and no temporary.
TEST_F(ReplaceFile, FailuresLeaveTheOldFileAndNoTemporary) {
  const std::string f = dir_ + "/keep.ini";
  ASSERT_TRUE(test::write_file(f, "old"));
  struct Case {
    const char* what;
    std::string path;
    std::function<bool(int)> fill;
    std::uint32_t error;
  } cases[] = {
      {"the writer gives up", f, [](int) { return false; }, ERROR_WRITE_FAULT},
      {"the writer fails with a reason", f,
       [](int) {
         set_last_error(ERROR_DISK_FULL);
         return false;
       },
       ERROR_DISK_FULL},
      {"a write after a few bytes fails", f, [](int fd) { return write_all(fd, "par") && write_all(-1, "t"); },
       ERROR_INVALID_HANDLE},
      {"the target is a directory", dir_, [](int fd) { return write_all(fd, "x"); }, ERROR_ACCESS_DENIED},
      {"no such directory", dir_ + "/none/x.ini", [](int fd) { return write_all(fd, "x"); }, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(replace_file(c.path, c.fill)) << c.what;
    EXPECT_EQ(last_error(), c.error) << c.what;
    EXPECT_EQ(test::read_file(f), "old") << c.what;
    EXPECT_TRUE(others("keep.ini").empty()) << c.what;
  }
  {
    FileReplacement dropped(f);
    ASSERT_TRUE(dropped.ready());
    ASSERT_TRUE(write_all(dropped.fd(), "never committed"));
    EXPECT_EQ(others("keep.ini").size(), 1u);
  }
  EXPECT_EQ(test::read_file(f), "old");
  EXPECT_TRUE(others("keep.ini").empty());
}

// A writer that is killed leaves its temporary; the next writer removes it,
// but never the temporary of a writer that is still at work.
TEST_F(ReplaceFile, NextWriteRemovesWhatDeadWritersLeft) {
  const std::string f = dir_ + "/parcelox.ini";
  ASSERT_TRUE(test::write_file(f, "old"));
  // A first write: the folder's listing is kept from here on, and the
  // temporaries made after are seen in it.
  ASSERT_TRUE(replace_file(f, std::string_view("old")));
  // Children that begin a replacement, write half of it and wait.
  auto start_writer = [&] {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      FileReplacement r(f);
      const bool ok = r.ready() && write_all(r.fd(), "[General]\r\nhalf a setting");
      (void)!::write(ready[1], ok ? "1" : "0", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    ::close(ready[0]);
    return pid;
  };
  const pid_t dead = start_writer();
  const pid_t live = start_writer();
  ASSERT_EQ(others("parcelox.ini").size(), 2u);
  ::kill(dead, SIGKILL);
  ::waitpid(dead, nullptr, 0);

  ASSERT_TRUE(replace_file(f, std::string_view("[General]\r\nDebug=3\r\n")));
  EXPECT_EQ(test::read_file(f), "[General]\r\nDebug=3\r\n");
  // The live writer's temporary is there still, whole as it wrote it.
  std::vector<std::string> left = others("parcelox.ini");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(test::read_file(dir_ + "/" + left[0]), "[General]\r\nhalf a setting");

  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  ASSERT_TRUE(replace_file(f, std::string_view("[General]\r\nDebug=4\r\n")));
  EXPECT_TRUE(others("parcelox.ini").empty());
}

// A file written under a name its format fixes is put in place whole.
TEST_F(ReplaceFile, PutsAWrittenFileInPlace) {
  const std::string message = dir_ + "/A.MS$", rebuilt = dir_ + "/a.OUT";
  ASSERT_TRUE(test::write_file(message, "old message"));
  ASSERT_TRUE(test::write_file(rebuilt, "new message"));
  ASSERT_TRUE(put_file_in_place(rebuilt, message));
  EXPECT_EQ(test::read_file(message), "new message");
  EXPECT_FALSE(fs::exists(rebuilt));
  EXPECT_FALSE(put_file_in_place(rebuilt, message));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(test::read_file(message), "new message");
}

}  // namespace
}  // namespace px
