// The calendar reader: the files iCalendar text carries inline, fed whole
// and byte by byte.
#include "engine/mime/calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace px::engine {
namespace {

// Equality takes the names in order and the joined base64 text, so comparing two lists also checks
// how many files there were and in which order they came.
struct File {
  std::vector<std::string> names;
  std::string base64;
  bool operator==(const File&) const = default;
};

// The files of `text`, fed in pieces of `step` bytes (0: whole).
std::vector<File> Read(const std::string& text, std::size_t step) {
  std::vector<File> files;
  // Begins less ends. It has to be back at 0 after Finish, which shows that each file begun was
  // also ended.
  int open = 0;
  CalendarReader::Handler h;
  h.begin = [&](const std::vector<std::string>& names) {
    ++open;
    files.push_back({names, ""});
  };
  // Goes to the file begun last, so a begin must come before the first data: back() on an empty
  // vector is undefined.
  h.data = [&](std::string_view chars) { files.back().base64 += chars; };
  h.end = [&] { --open; };
  CalendarReader reader(h);
  // A step of 0 needs its own branch, since the loop below would add 0 to its position and not
  // end.
  if (step == 0) {
    reader.Feed(text);
  } else {
    // substr shortens the last piece to what is left. An empty text makes no Feed call here, only
    // Finish.
    for (std::size_t at = 0; at < text.size(); at += step) reader.Feed(std::string_view(text).substr(at, step));
  }
  // Must run before the count is checked: a text may stop inside a value with no line end after
  // it, as in the two-file case below.
  reader.Finish();
  EXPECT_EQ(open, 0);
  return files;
}

// `event` must bring its own CR LF on its last line, because END:VEVENT is joined straight on.
std::string Calendar(const std::string& event) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
         "UID:1@example.org\r\nSUMMARY:Budget\r\n" +
         event + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Unfolding drops the line end and the one blank or tab after it, in values and parameters alike:
// "JVBERi0x", "LjQK" and "IGNs" on three lines make "JVBERi0xLjQKIGNs", and "ENCO" + "DING" is
// still the encoding parameter.
TEST(CalendarReader, InlineFilesTable) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<File> files;
  } cases[] = {
      {"folded value",
       Calendar("ATTACH;FMTTYPE=application/pdf;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=report.pdf:"
                "JVBERi0x\r\n LjQK\r\n\tIGNs\r\n"),
       {{{"report.pdf"}, "JVBERi0xLjQKIGNs"}}},
      {"LF line ends",
       "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=a.txt:QUJD\n REVG\nSUMMARY:x\n",
       {{{"a.txt"}, "QUJDREVG"}}},
      {"names folded, quoted, listed",
       Calendar(
           "ATTACH;ENCO\r\n DING=BASE64;X-FILE\r\n NAME=\"a;b:c\r\n .vbs\",other.txt;FILENAME=\r\n third.doc:QQ==\r\n"),
       {{{"a;b:c.vbs", "other.txt", "third.doc"}, "QQ=="}}},
      {"RFC 6868 escapes read both ways",
       "ATTACH;ENCODING=BASE64;X-APPLE-FILENAME=x^'y^^z.txt:QQ==\r\n",
       {{{"x^'y^^z.txt", "x\"y^z.txt"}, "QQ=="}}},
      {"vCalendar: the encoding by its value alone",
       "ATTACH;BASE64;FILENAME=old.exe:TVo=\r\n",
       {{{"old.exe"}, "TVo="}}},
      {"ENCODING=B, any letter case", "attach;encoding=b;x-filename=a.com:TVo=\r\n", {{{"a.com"}, "TVo="}}},
      {"unnamed", "ATTACH;ENCODING=BASE64;VALUE=BINARY:dW5uYW1lZA==\r\n", {{{}, "dW5uYW1lZA=="}}},
      {"a lone CR ends no line",
       "ATTACH;ENCODING=BASE64;X-FILENAME=cr.txt:Y3I=\rmore\r\n",
       {{{"cr.txt"}, "Y3I=\rmore"}}},
      {"two files, the text ending in a value",
       "ATTACH;ENCODING=BASE64;X-FILENAME=1.txt:MQ==\r\nATTACH;ENCODING=BASE64;X-FILENAME=2.txt:Mg==",
       {{{"1.txt"}, "MQ=="}, {{"2.txt"}, "Mg=="}}},
      {"many parameters before the encoding",
       [] {
         // The 200 parameters come to 101,490 bytes ahead of ENCODING, so the encoding and the
         // name must still be noticed after far more parameter text than a name needs.
         std::string t = "ATTACH";
         for (int i = 0; i < 200; ++i) t += ";X-P" + std::to_string(i) + "=" + std::string(500, 'v');
         return t + ";ENCODING=BASE64;X-FILENAME=late.vbs:QQ==\r\n";
       }(),
       {{{"late.vbs"}, "QQ=="}}},
      // Not files: a link, another property, no base64 encoding, a colon
      // inside a quoted name is no value.
      {"link", "ATTACH;FMTTYPE=application/pdf:https://example.org/x.pdf\r\n", {}},
      {"other property", "X-ATTACH;ENCODING=BASE64;X-FILENAME=a.vbs:QQ==\r\nDESCRIPTION;ENCODING=BASE64:QQ==\r\n", {}},
      {"no encoding", "ATTACH;VALUE=BINARY;X-FILENAME=a.vbs:QQ==\r\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    // Step 1 parts every CR from its LF and every fold from its blank; 2, 3 and 7 move the cuts to
    // other places. The expected files are the same for each step.
    for (std::size_t step : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.label) + " step " + std::to_string(step));
      EXPECT_EQ(Read(c.text, step), c.files);
    }
  }
}

// A name longer than is kept keeps its end, which readers and the policy
// go by.
TEST(CalendarReader, LongNameKeepsItsEnd) {
  // 20,004 characters, with the extension at the very end, where cutting off the tail would lose
  // it.
  const std::string long_name = std::string(20000, 'a') + ".vbs";
  for (std::size_t step : {0, 1}) {
    const std::vector<File> files = Read("ATTACH;ENCODING=BASE64;X-FILENAME=" + long_name + ":QQ==\r\n", step);
    // Stops the test here on a wrong count, since the indexing below would otherwise read past the
    // vector.
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].names.size(), 1u);
    const std::string& kept = files[0].names[0];
    // Only a range is fixed, from kCalendarValueMax up to just under twice that, so the reader is
    // free to choose when it trims.
    EXPECT_GE(kept.size(), kCalendarValueMax);
    EXPECT_LT(kept.size(), 2 * kCalendarValueMax);
    // Compares with the tail of the same length. A kept name longer than the original would wrap
    // the subtraction and make substr throw.
    EXPECT_EQ(long_name.substr(long_name.size() - kept.size()), kept);
  }
}

TEST(CalendarReader, CalendarTypesAndNames) {
  // Letter case does not matter but the whole type must match: "text/calendarx" is refused below.
  for (const char* type : {"text/calendar", "TEXT/Calendar", "application/ics", "text/x-vcalendar"})
    EXPECT_TRUE(IsCalendarType(type)) << type;
  for (const char* type : {"text/plain", "text/calendarx", "application/octet-stream"})
    EXPECT_FALSE(IsCalendarType(type)) << type;
  // The last extension decides: "a.ics.exe" is no calendar, nor is a bare "ics" without a dot.
  for (const char* name : {"invite.ics", "INVITE.ICS", "a.ical", "a.icalendar", "busy.ifb", "old.vcs"})
    EXPECT_TRUE(IsCalendarName(name)) << name;
  for (const char* name : {"ics", "a.ics.exe", "a.vcf"}) EXPECT_FALSE(IsCalendarName(name)) << name;
}

}  // namespace
}  // namespace px::engine
