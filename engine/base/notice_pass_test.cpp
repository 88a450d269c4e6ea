#include "engine/base/notice_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testsupport.h"

namespace px::engine {
namespace {

// What one pass hands to a second run comes back whole.
TEST(NoticePassFile, RelaysGoAndComeBackWhole) {
  px::test::TempDir dir("noticepass");
  NoticePass pass;
  pass.NoteSilent("127.0.0.1:25");
  pass.NoteSilent("10.0.0.7:2525");
  std::string why;
  ASSERT_TRUE(WriteNoticePassFile(pass, dir.str(), &why)) << why;
  EXPECT_EQ(px::test::read_file(dir / kNoticePassFile), "10.0.0.7:2525\n127.0.0.1:25\n");
  NoticePass back;
  back.NoteSilent("192.0.2.1:25");  // what it knew before stays
  bool present = false;
  ASSERT_TRUE(ReadNoticePassFile(dir.str(), back, &present, &why)) << why;
  EXPECT_TRUE(present);
  EXPECT_EQ(back.silent_relays(), (std::set<std::string>{"10.0.0.7:2525", "127.0.0.1:25", "192.0.2.1:25"}));
  // An empty pass is a file without lines.
  ASSERT_TRUE(WriteNoticePassFile(NoticePass{}, dir.str(), &why)) << why;
  NoticePass none;
  ASSERT_TRUE(ReadNoticePassFile(dir.str(), none, &present, &why)) << why;
  EXPECT_TRUE(present);
  EXPECT_TRUE(none.silent_relays().empty());
}

TEST(NoticePassFile, NoFileIsNoHandOver) {
  px::test::TempDir dir("noticepass");
  NoticePass pass;
  bool present = true;
  std::string why;
  EXPECT_TRUE(ReadNoticePassFile(dir.str(), pass, &present, &why)) << why;
  EXPECT_FALSE(present);
  EXPECT_TRUE(pass.silent_relays().empty());
}

// A file not read whole, or holding what is no relay, is refused with its
// reason and changes nothing: the pass keeps what it knew.
TEST(NoticePassFile, FileNotReadWholeIsRefused) {
  const struct {
    const char* name;
    std::string text;  // the file's bytes; "" with `link`: a link instead
    bool link;
    const char* reason;
  } cases[] = {
      {"line cut short", "127.0.0.1:25\n10.0.0.7:25", false, "cut short"},
      {"no relay", "127.0.0.1:25\nnot a relay\n", false, "names no relay"},
      {"control character", "127.0.0.1:25\r\n", false, "names no relay"},
      {"empty line", "127.0.0.1:25\n\n", false, "names no relay"},
      {"too large", std::string(70000, 'a') + ":25\n", false, "larger than"},
      {"link", "", true, "symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    px::test::TempDir dir("noticepass");
    const std::string file = dir / kNoticePassFile;
    if (c.link) {
      px::test::write_file(dir / "elsewhere", "127.0.0.1:25\n");
      ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), file.c_str()), 0);
    } else {
      px::test::write_file(file, c.text);
    }
    NoticePass pass;
    pass.NoteSilent("192.0.2.1:25");
    bool present = false;
    std::string why;
    EXPECT_FALSE(ReadNoticePassFile(dir.str(), pass, &present, &why));
    EXPECT_TRUE(present);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(pass.silent_relays(), std::set<std::string>{"192.0.2.1:25"});
    if (c.link) {
      // Nor is one written through a link put in its place.
      NoticePass other;
      other.NoteSilent("10.0.0.7:25");
      EXPECT_FALSE(WriteNoticePassFile(other, dir.str(), &why));
      EXPECT_EQ(px::test::read_file(dir / "elsewhere"), "127.0.0.1:25\n");
    }
  }
}

}  // namespace
}  // namespace px::engine
