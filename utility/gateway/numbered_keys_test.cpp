/*
 * Exercises the reading, rewriting and recognising of keys built from a prefix and a number in one
 * INI section. Each test has a temporary root of its own, and files are compared as raw text, so
 * line ends and the place of a key count. In the second test the steps build on each other: what
 * one rewrite leaves is the input of the next.
 */
#include "utility/gateway/numbered_keys.h"

#include <gtest/gtest.h>

#include "platform/profile.h"
#include "platform/testsupport.h"

namespace px::gateway {
namespace {

class NumberedKeys : public ::testing::Test {
 protected:
  test::TempRoot root_{"numbered"};
  // Declared after root_, as its initialiser calls root_.sub and members are built in declaration
  // order.
  std::string file_ = root_.sub("smtp.ini");
};

// A numbered key is the prefix in any letter case, then one or more digits and nothing else:
// leading zeros pass; a bare prefix, a sign or a trailing letter do not.
TEST_F(NumberedKeys, NamesOfTheList) {
  struct Case {
    const char* name;
    bool numbered;
  } const cases[] = {
      {"PermittedRelayIP1", true},   {"permittedrelayip12", true},  {"PERMITTEDRELAYIP007", true},
      {"PermittedRelayIP", false},   {"PermittedRelayIP1a", false}, {"PermittedRelayIPx", false},
      {"XPermittedRelayIP1", false}, {"PermittedRelayIP-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNumberedKey(c.name, "PermittedRelayIP"), c.numbered) << c.name;
}

TEST_F(NumberedKeys, GapsAreReadAndNothingStaleStays) {
  ASSERT_TRUE(test::write_file(file_,
                               "[Config]\r\nThisDomain=a.test\r\n"
                               "[SMTP]\r\nDontRelay=1\r\n"
                               "PermittedRelayIP1=10.0.0.1\r\n"
                               "permittedrelayip2=10.0.0.2\r\n"
                               "DnsServers=1.1.1.1 \r\n"
                               "PermittedRelayIP4=*@b.test\r\n"
                               "PermittedRelayIPx=kept\r\n"
                               "\r\n"
                               "[LocalDomains]\r\na.test=#\r\n"));
  // The section is asked for in lower case, and the missing number 3 does not end the reading: key
  // 4 supplies the third entry.
  EXPECT_EQ(ReadNumberedKeys(file_, "smtp", "PermittedRelayIP"),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "*@b.test"}));

  // The new block stands where the first old key stood, so DnsServers now follows both entries and
  // the old key 4 behind it is gone.
  ASSERT_TRUE(RewriteNumberedKeys(file_, "SMTP", "PermittedRelayIP", {"10.0.0.1", "*@b.test"}));
  EXPECT_EQ(test::read_file(file_),
            "[Config]\r\nThisDomain=a.test\r\n"
            "[SMTP]\r\nDontRelay=1\r\n"
            "PermittedRelayIP1=10.0.0.1\r\n"
            "PermittedRelayIP2=*@b.test\r\n"
            "DnsServers=1.1.1.1 \r\n"
            "PermittedRelayIPx=kept\r\n"
            "\r\n"
            "[LocalDomains]\r\na.test=#\r\n");
  EXPECT_EQ(ReadNumberedKeys(file_, "SMTP", "PermittedRelayIP"), (std::vector<std::string>{"10.0.0.1", "*@b.test"}));

  // An empty list leaves no key; a list written into a section without one
  // goes after its last line, before the blank line that ends it.
  ASSERT_TRUE(RewriteNumberedKeys(file_, "SMTP", "PermittedRelayIP", {}));
  EXPECT_TRUE(ReadNumberedKeys(file_, "SMTP", "PermittedRelayIP").empty());
  ASSERT_TRUE(RewriteNumberedKeys(file_, "SMTP", "PermittedRelayIP", {"1.2.3.4"}));
  EXPECT_NE(test::read_file(file_).find("PermittedRelayIPx=kept\r\nPermittedRelayIP1=1.2.3.4\r\n\r\n[LocalDomains]"),
            std::string::npos);
}

TEST_F(NumberedKeys, MissingSectionOrFileAndRefusedValues) {
  EXPECT_TRUE(ReadNumberedKeys(file_, "General", "ReplaceDomain").empty());
  // Nothing to remove and nothing to add counts as success and creates no file.
  ASSERT_TRUE(RewriteNumberedKeys(file_, "General", "ReplaceDomain", {}));
  EXPECT_FALSE(std::filesystem::exists(file_));
  ASSERT_TRUE(RewriteNumberedKeys(file_, "General", "ReplaceDomain", {"a.test,b.test", "c.test,d.test"}));
  EXPECT_EQ(test::read_file(file_), "[General]\r\nReplaceDomain1=a.test,b.test\r\nReplaceDomain2=c.test,d.test\r\n");
  EXPECT_EQ(profile_get_string(file_, "General", "replacedomain2"), "c.test,d.test");

  const std::string before = test::read_file(file_);
  // Written as it is, the line break would make the rest of the value a section header; the
  // refusal leaves the file as it was.
  EXPECT_FALSE(RewriteNumberedKeys(file_, "General", "ReplaceDomain", {"x\r\n[Evil]"}));
  EXPECT_EQ(test::read_file(file_), before);
}

}  // namespace
}  // namespace px::gateway
