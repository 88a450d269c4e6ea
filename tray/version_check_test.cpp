/*
 * Pins down the exact results of the version page readers, mostly with tables of input and
 * expected output. The readers depend on nothing but their arguments, so no fixture is needed and
 * rows can stand in any order. The VersionTextAndItsTime test runs the whole chain from page to
 * time, so a change in how tokens are split shows up there as well.
 */
#include "tray/version_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/common/list_helpers.h"
#include "tray/tray_test_support.h"

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

TEST(VersionCheck, AnalyseResponseFindsTheRefreshPageAndItsDelay) {
  struct Row {
    const char* page;
    // nullopt means the page is no refresh page, which differs from a delay of 0: the row with
    // content "0" must give a value.
    std::optional<int> delay;
  };
  const std::vector<Row> rows = {
      {"<html><meta http-equiv=\"refresh\" content=\"5; url=/\"></html>", 5000},
      {"<META HTTP-EQUIV=\"REFRESH\" CONTENT=5>", 5000},
      {"<META HTTP-EQUIV=REFRESH CONTENT=30>", 3000},  // only the first digit counts
      {"<meta http-equiv=refresh content=X>", 10000},
      {"<meta http-equiv=refresh content=\"0\">", 0},
      {"<meta http-equiv=refresh content=", 10000},  // nothing after it
      // Both forms: the second one's character counts.
      {"<META HTTP-EQUIV=\"REFRESH\" CONTENT=7><META HTTP-EQUIV=REFRESH CONTENT=2>", 2000},
      {"<meta http-equiv=\"refresh\"  content=5>", std::nullopt},  // two blanks: not the pattern
      {"<BODY> 13 12 2026 22 05 00 </BODY>", std::nullopt},
  };
  // EXPECT lets the loop go on after a failure, and the streamed page tells which row failed.
  for (const Row& r : rows) EXPECT_EQ(px::lanter::AnalyseResponse(Q(r.page)), r.delay) << r.page;
}

TEST(VersionCheck, TextFromBody) {
  // The head is dropped, the "<" before BODY is kept and the rest comes back in capitals, closing
  // tag included.
  EXPECT_EQ(px::lanter::TextFromBody(Q("<html><head></head><body>\n13 12</body>")), Q("<BODY>\n13 12</BODY>"));
  EXPECT_EQ(px::lanter::TextFromBody(Q("body 1")), Q("BODY 1"));  // at the very start
  EXPECT_EQ(px::lanter::TextFromBody(Q("no page here")), Q("no page here"));
}

// The complete flag and the time are checked apart because they answer different questions:
// complete only says that tokens 1 to 6 were there, so 31 02 2026 is complete and still has no
// time.
TEST(VersionCheck, VersionTextAndItsTime) {
  struct Row {
    const char* page;
    const char* text;
    bool complete;
    const char* time;  // "" = no time
  };
  // Day and month change places on the way: in "1 2 03 4 5 6" token 2 is written first, giving
  // "2/1/03 4:5:6", and the two-digit year reads as 2003. With "13 12" building stops at token 3,
  // leaving "12/13/". Trimming touches only the ends, so line breaks from quoted tokens stay
  // inside the text.
  const std::vector<Row> rows = {
      {"<BODY> 13 12 2026 22 05 00", "12/13/2026 22:05:00", true, "2026-12-13 22:05:00"},
      {"<BODY>\r\n13,12,2026,22,05,00\r\n</BODY>", "12/13/2026 22:05:00", true, "2026-12-13 22:05:00"},
      {"<BODY> 1 2 03 4 5 6", "2/1/03 4:5:6", true, "2003-02-01 04:05:06"},
      {"<BODY> 13 12 2026 22", "12/13/2026 22:", false, ""},
      {"<BODY> 13 12", "12/13/", false, ""},
      {"<BODY> 31 02 2026 10 00 00", "02/31/2026 10:00:00", true, ""},  // no such day
      {"<BODY> 13 12 2026 25 00 00", "12/13/2026 25:00:00", true, ""},
      {"<BODY> aa 12 2026 10 00 00", "12/AA/2026 10:00:00", true, ""},
      // A quoted token may hold a line break: such a stamp is none (the
      // check would keep it in the ini as the last version); a tab is a
      // blank.
      {"<BODY> 13 12 \"2026\r\n\" 22 05 00 ", "12/13/2026\r\n 22:05:00", true, ""},
      {"<BODY> 13 12 2026 \"\n22\" 05 00 ", "12/13/2026 \n22:05:00", true, ""},
      {"<BODY> 13 12 \"2026\t\" 22 05 00 ", "12/13/2026\t 22:05:00", true, "2026-12-13 22:05:00"},
  };
  for (const Row& r : rows) {
    const QStringList tokens = px::CommaTextItems(px::lanter::TextFromBody(Q(r.page)));
    bool complete = false;
    const QString text = px::lanter::VersionText(tokens, &complete);
    EXPECT_EQ(text, Q(r.text)) << r.page;
    EXPECT_EQ(complete, r.complete) << r.page;
    const QDateTime time = px::lanter::ReadVersionTime(text);
    // An invalid time becomes a null QString, which compares equal to the empty text of the rows
    // without a time.
    EXPECT_EQ(time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString(), Q(r.time)) << r.page;
  }
  // Lastver as kept without seconds still reads.
  EXPECT_EQ(px::lanter::ReadVersionTime(Q("12/13/2026 22:05")), QDateTime(QDate(2026, 12, 13), QTime(22, 5)));
  EXPECT_EQ(px::lanter::ReadVersionTime(Q("12/13/2026")), QDateTime(QDate(2026, 12, 13), QTime(0, 0)));
}

TEST(VersionCheck, Changedate) {
  EXPECT_EQ(px::lanter::changedate(Q("03/04/2003")), QDate(2003, 3, 4));
  EXPECT_EQ(px::lanter::changedate(Q("03-04-2003 rest")), QDate(2003, 3, 4));  // any separator
  // Eight characters fall short of the ten that the fixed positions need, so one-digit fields are
  // refused here although ReadVersionTime takes them.
  EXPECT_FALSE(px::lanter::changedate(Q("3/4/2003")).isValid());
  // Long enough and all digits, so it is QDate itself that rejects month 13.
  EXPECT_FALSE(px::lanter::changedate(Q("13/04/2003")).isValid());
  EXPECT_FALSE(px::lanter::changedate(Q("")).isValid());
}

}  // namespace
