/*
 * Checks how a console password is hashed, recognised and compared, and how it passes through the
 * main ini file. The first three tests work on strings alone: they make or spell out a stored
 * value, then try typed texts against it or ask for its kind. The last one works on an ini file in
 * a temporary directory, where an old-form value is read, replaced by a hash and then cleared.
 */
#include "console/shell/user_password.h"

#include <gtest/gtest.h>

#include "platform/testsupport.h"
#include "utility/setting_catalogue.h"

namespace {

using px::StoredPasswordKind;

// Few rounds keep the tests quick; the stored count is what a check uses.
constexpr int kRounds = 50;

TEST(ConsolePassword, HashMatchesIgnoringCaseAndBlanksOnly) {
  const std::string stored = px::HashPassword(" Secret7 ", kRounds);
  ASSERT_TRUE(stored.starts_with("$pbkdf2-sha256$50$")) << stored;
  // Salt of 16 bytes and hash of 32, both hex.
  EXPECT_EQ(stored.size(), std::string("$pbkdf2-sha256$50$").size() + 32 + 1 + 64);
  EXPECT_NE(px::HashPassword("Secret7", kRounds), stored);  // a fresh salt each time
  struct Case {
    const char* typed;
    bool matches;
  } cases[] = {{"Secret7", true},   {"secret7", true}, {"  SECRET7\t", true}, {"Secret", false},
               {"Secret77", false}, {"", false},       {"Sec ret7", false}};
  for (const Case& c : cases) EXPECT_EQ(px::PasswordMatches(c.typed, stored, 90), c.matches) << c.typed;
  // Blanks alone trim to nothing, and the stored form of nothing is the empty string, which reads
  // as kNone below.
  EXPECT_EQ(px::HashPassword("   "), "");
}

TEST(ConsolePassword, OldLetterFormStillReads) {
  // "AB" exclusive-or 0x5A: 0x1B 0x18.
  EXPECT_EQ(px::LegacyPasswordText("ab", 0x5A), "BLBI");
  // Each byte stands as two letters, A for 0 up to P for 15: 0x1B is B and L, 0x18 is B and I.
  EXPECT_TRUE(px::PasswordMatches(" Ab ", "BLBI", 0x5A));
  EXPECT_FALSE(px::PasswordMatches("ab", "BLBI", 0x5B));
  EXPECT_FALSE(px::PasswordMatches("abc", "BLBI", 0x5A));
}

TEST(ConsolePassword, KindsOfStoredValues) {
  const std::string good = px::HashPassword("x", kRounds);
  std::string badSalt = good;
  // Spoils the first salt digit only, so the length stays right and just the check for hex digits
  // can refuse it.
  badSalt[std::string("$pbkdf2-sha256$50$").size()] = 'G';
  // The last 97 characters of a hash are salt, separator and hash (32 + 1 + 64), so the two rows
  // cut there differ from a good value in the round count alone.
  struct Case {
    std::string stored;
    StoredPasswordKind kind;
  } cases[] = {
      {"", StoredPasswordKind::kNone},
      {good, StoredPasswordKind::kHash},
      {"BLBI", StoredPasswordKind::kLegacy},
      {"BLB", StoredPasswordKind::kUnreadable},   // odd length
      {"BLBQ", StoredPasswordKind::kUnreadable},  // a letter beyond "P"
      {"blbi", StoredPasswordKind::kUnreadable},
      {badSalt, StoredPasswordKind::kUnreadable},
      {"$pbkdf2-sha256$0$" + good.substr(good.size() - 97), StoredPasswordKind::kUnreadable},
      {"$pbkdf2-sha256$99999999$" + good.substr(good.size() - 97), StoredPasswordKind::kUnreadable},
      {good.substr(0, good.size() - 2), StoredPasswordKind::kUnreadable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(px::KindOfStoredPassword(c.stored), c.kind) << c.stored;
    if (c.kind == StoredPasswordKind::kUnreadable) {
      EXPECT_FALSE(px::PasswordMatches("x", c.stored, 90)) << c.stored;
    }
  }
}

TEST(ConsolePassword, ReadAndWrittenThroughTheMainIni) {
  px::test::TempDir dir("pass");
  const px::SettingFiles files(dir.str() + "/");
  ASSERT_TRUE(px::test::write_file(dir.sub("Parcelox.ini"), "[General]\r\nUserPassword=BLBI\r\n"));
  px::ConsolePassword p = px::ReadConsolePassword(files);
  EXPECT_EQ(p.mix, 90);  // missing: the older console's value
  EXPECT_TRUE(p.legacy());
  EXPECT_TRUE(p.matches("ab"));

  ASSERT_TRUE(px::WriteConsolePassword(files, "  New One "));
  p = px::ReadConsolePassword(files);
  // Written with the library's own round count, not with kRounds.
  EXPECT_TRUE(p.stored.starts_with("$pbkdf2-sha256$40000$")) << p.stored;
  EXPECT_TRUE(p.matches("new one"));
  EXPECT_EQ(px::test::read_file(dir.sub("Parcelox.ini")).find("New One"), std::string::npos);

  ASSERT_TRUE(px::WriteConsolePassword(files, ""));
  EXPECT_FALSE(px::ReadConsolePassword(files).isSet());

  ASSERT_TRUE(px::test::write_file(dir.sub("Parcelox.ini"), "[General]\r\nPasswordMixValue=7\r\n"));
  EXPECT_EQ(px::ReadConsolePassword(files).mix, 7);
}

}  // namespace
