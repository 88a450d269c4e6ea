/*
 * Checks the route rules on plain strings first, then the functions that work on a file in a
 * temporary directory. The file tests cover duplicate domains, a missing file and the access
 * rights a file must have once it holds a route.
 */
#include "utility/gateway/mx_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testsupport.h"

namespace px::gateway {
namespace {

TEST(MxCache, ReadingRules) {
  // The number of commas after the port decides what each field means. One field is the password
  // alone, two are the flag and the password, and from three on they are flag, user and password,
  // with further commas left in the password. The stamp ends at the first ";", so "stamp;a;b:1"
  // has the address "a;b".
  struct Case {
    const char* value;
    Route want;
  } const cases[] = {
      {"2020 1 14 10 10 48;10.1.1.5", {"10.1.1.5", "25", "0", "", ""}},
      {"2020 1 14 10 10 48;10.1.1.5:2525,1,gw,", {"10.1.1.5", "2525", "1", "gw", ""}},
      {"2020 1 14 10 10 48;mail.test:25,1,gw,se,cr,et", {"mail.test", "25", "1", "gw", "se,cr,et"}},
      {"2020 1 14 10 10 48;mail.test:2525", {"mail.test", "2525", "0", "", ""}},  // short form
      {"2020 1 14 10 10 48;host:2525,1", {"host", "2525", "", "", "1"}},
      {"2020 1 14 10 10 48;host:2525,1,gw", {"host", "2525", "1", "", "gw"}},
      {"10.1.1.5:26", {"10.1.1.5", "26", "0", "", ""}},  // no ";": read from the start
      {"10.1.1.5", {"10.1.1.5", "25", "0", "", ""}},
      {"stamp;a;b:1,0,u,p", {"a;b", "1", "0", "u", "p"}},
      {"", {"", "25", "0", "", ""}},
  };
  // The value is printed on a failure, which tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(ReadRoute(c.value), c.want) << c.value;

  const Route full{"mail.test", " 2525 ", "1", "gw", "p,w"};
  EXPECT_EQ(RouteValue(full), "2020 1 14 10 10 48;mail.test:2525,1,gw,p,w");
  // Only the port may differ after the round trip, because writing trims it.
  Route back = full;
  back.port = "2525";
  EXPECT_EQ(ReadRoute(RouteValue(full)), back);
}

class MxCacheFile : public ::testing::Test {
 protected:
  // Must stay declared before file_, which is built from it.
  test::TempRoot root_{"mxcache"};
  std::string file_ = root_.sub("mxcache.ini");
};

TEST_F(MxCacheFile, KeepsEveryLineAndReportsDuplicates) {
  ASSERT_TRUE(test::write_file(file_,
                               "[Domains]\r\n"
                               "a.test=2020 1 14 10 10 48;10.0.0.1:25,0,,\r\n"
                               " b.test =10.0.0.2\r\n"
                               "; a note\r\n"
                               "A.TEST=2020 1 14 10 10 48;10.0.0.3:25,0,,\r\n"
                               "a.test=x;10.0.0.4\r\n"
                               "[Other]\r\nc.test=1\r\n"));
  const auto lines = LoadRoutes(file_);
  // The note and the key of [Other] are not counted.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].domain, "b.test");
  EXPECT_EQ(ReadRoute(lines[3].value).address, "10.0.0.4");
  // Three lines share the domain, yet it is reported once, in the spelling of its second line.
  EXPECT_EQ(DuplicateDomains(lines), std::vector<std::string>{"A.TEST"});
  EXPECT_TRUE(HasRoute(file_, "B.Test"));
  EXPECT_FALSE(HasRoute(file_, "c.test"));

  // A save replaces the first line of the domain and leaves the others.
  ASSERT_TRUE(SaveRoute(file_, "a.test", Route{"10.9.9.9", "2525", "1", "u", "p"}));
  auto after = LoadRoutes(file_);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].value, "2020 1 14 10 10 48;10.9.9.9:2525,1,u,p");
  EXPECT_EQ(after[2].domain, "A.TEST");

  // Removing "A.TEST" takes the line of exactly that key, not the first
  // one that equals it ignoring case.
  ASSERT_TRUE(RemoveRoute(file_, " A.TEST "));
  after = LoadRoutes(file_);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].domain, "a.test");
  EXPECT_EQ(after[2].domain, "a.test");
  ASSERT_TRUE(RemoveRoute(file_, "B.TEST"));  // no exact key: the first ignoring case
  EXPECT_EQ(LoadRoutes(file_).size(), 2u);
  // The note now stands right before the last a.test line, so the removals took whole lines and
  // left the hand-written text alone.
  EXPECT_NE(test::read_file(file_).find("; a note\r\na.test=x;10.0.0.4\r\n[Other]\r\nc.test=1"), std::string::npos);
}

TEST_F(MxCacheFile, MissingFileReadsEmptyAndIsCreatedForOwnerAndGroup) {
  EXPECT_TRUE(LoadRoutes(file_).empty());
  EXPECT_TRUE(RemoveRoute(file_, "a.test"));
  // Removing from a missing file succeeds but must not create it.
  EXPECT_FALSE(std::filesystem::exists(file_));
  ASSERT_TRUE(SaveRoute(file_, "new.test", Route{"10.0.0.1", "25", "0", "", ""}));
  EXPECT_EQ(test::read_file(file_), "[Domains]\r\nnew.test=2020 1 14 10 10 48;10.0.0.1:25,0,,\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask leaves out the file type bits; 0660 is read and write for owner and group, nothing
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// A file that others could read does not receive a password so.
TEST_F(MxCacheFile, AnOpenFileIsMadePrivateBeforeARouteGoesIn) {
  ASSERT_TRUE(test::write_file(file_, "[Domains]\r\n"));
  // 0644 lets others read, so the save has to change the rights of a file that already exists.
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  ASSERT_TRUE(SaveRoute(file_, "a.test", Route{"10.0.0.1", "25", "1", "gw", "pw"}));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

}  // namespace
}  // namespace px::gateway
