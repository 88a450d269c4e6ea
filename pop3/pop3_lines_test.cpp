/*
 * Checks the line splitter, the dot rules and the listing parsers against tables of literal input.
 * Split pushes the bytes through a fresh LineSplitter in one piece or one at a time, so a result
 * that depends on where reads happen to fall shows up as a difference. The splitter keeps state
 * between calls: bytes without a line end stay pending, and a line over kMaxLine blocks it until
 * Clear().
 */
#include "pop3/pop3_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace px::pop3 {
namespace {

using Lines = std::vector<std::string>;

// Feeds `bytes` whole and byte by byte; both must give the same lines.
Lines Split(const std::string& bytes, bool byte_by_byte, std::size_t* pending = nullptr) {
  LineSplitter s;
  Lines out;
  std::string line;
  // Takes the finished lines after each Append; the loop stops at kNeedMore and at kTooLong alike.
  auto drain = [&] {
    while (s.Next(&line) == LineSplitter::Result::kLine) out.push_back(line);
  };
  if (byte_by_byte) {
    for (char c : bytes) {
      s.Append(std::string_view(&c, 1));
      drain();
    }
  } else {
    s.Append(bytes);
    drain();
  }
  if (pending) *pending = s.Pending();
  return out;
}

TEST(Pop3Lines, EveryByteKept) {
  struct Case {
    std::string bytes;
    Lines lines;
    std::size_t pending;
  } const cases[] = {
      {"+OK ready\r\n", {"+OK ready"}, 0},
      {"a\nb\r\n", {"a", "b"}, 0},  // a bare LF ends a line
      {"a\rb\r\n", {"a\rb"}, 0},    // a lone CR is data
      {"a\r\r\n", {"a\r"}, 0},
      {"\r\n\n", {"", ""}, 0},
      {"x\r", {}, 2},  // may still become CR LF
      {"partial", {}, 7},
      {std::string("n\0ul\r\n", 6), {std::string("n\0ul", 4)}, 0},
      {"..dot\r\n.\r\n", {"..dot", "."}, 0},
  };
  for (const auto& c : cases) {
    for (bool bytewise : {false, true}) {
      // Starts at a value no case expects, so a count that Split failed to store cannot pass.
      std::size_t pending = 99;
      EXPECT_EQ(Split(c.bytes, bytewise, &pending), c.lines) << c.bytes << (bytewise ? " byte by byte" : "");
      EXPECT_EQ(pending, c.pending) << c.bytes;
    }
  }
}

TEST(Pop3Lines, LongLinesUpToTheBound) {
  const std::string hundred_kb(100 * 1024, 'x');
  EXPECT_EQ(Split(hundred_kb + "\r\n", false), Lines{hundred_kb});
  // The bound counts the text without its line end: kMaxLine bytes followed by CR LF still pass.
  const std::string max(kMaxLine, 'y');
  EXPECT_EQ(Split(max + "\r\nnext\n", false), (Lines{max, "next"}));

  // One byte more fails, with or without a line end in sight.
  for (const std::string& bytes : {max + "z\r\n", max + "zz"}) {
    LineSplitter s;
    s.Append(bytes);
    std::string line;
    EXPECT_EQ(s.Next(&line), LineSplitter::Result::kTooLong);
    s.Append("\r\nmore\r\n");
    EXPECT_EQ(s.Next(&line), LineSplitter::Result::kTooLong);  // spent until cleared
    s.Clear();
    s.Append("fresh\r\n");
    ASSERT_EQ(s.Next(&line), LineSplitter::Result::kLine);
    EXPECT_EQ(line, "fresh");
  }
}

TEST(Pop3Lines, DotRules) {
  EXPECT_TRUE(IsEndOfReply("."));
  EXPECT_FALSE(IsEndOfReply(".\r"));
  EXPECT_FALSE(IsEndOfReply(".."));
  EXPECT_EQ(Unstuff("..", false), ".");
  EXPECT_EQ(Unstuff("..x", false), ".x");
  EXPECT_EQ(Unstuff("..x", true), "..x");
  EXPECT_EQ(Unstuff(".x", false), ".x");
  EXPECT_EQ(Unstuff("x..", false), "x..");
  EXPECT_EQ(Stuff("."), "..");
  EXPECT_EQ(Stuff(".x"), "..x");
  EXPECT_EQ(Stuff("x."), "x.");
  EXPECT_EQ(Stuff(""), "");
}

TEST(Pop3Lines, ListingNumbers) {
  // A leading word that is no number is skipped, so "+OK 2 320" reads like "2 320". Both numbers
  // are needed: "3" and "5 abc" give 0 and 0, as does a first number too large for 64 bits.
  // 5000000000 passes, being past 32 bits only.
  struct List {
    const char* line;
    std::int64_t number, size;
  } const lists[] = {
      {"+OK 2 320", 2, 320},
      {"1 120", 1, 120},
      {"3", 0, 0},
      {"x 5\t7", 5, 7},
      {"5 abc", 0, 0},
      {"7  \t 12 extra", 7, 12},
      {"", 0, 0},
      {"99999999999999999999 1", 0, 0},
      {"4 5000000000", 4, 5000000000},
  };
  for (const auto& c : lists) {
    const ListingLine l = ParseListLine(c.line);
    EXPECT_EQ(l.number, c.number) << c.line;
    EXPECT_EQ(l.size, c.size) << c.line;
  }
  // Here the number counts even without an id: "7" gives 7 and an empty uid. The literal with \x01
  // is split in two because the hex escape would otherwise swallow the "cd" after it.
  struct Uidl {
    const char* line;
    std::int64_t number;
    const char* uid;
  } const uidls[] = {
      {"3 abc def", 3, "abc"},
      {"1 \t00000001.x~y!", 1, "00000001.x~y!"},
      {"+OK 5 u-5", 5, "u-5"},
      {"7", 7, ""},
      {"2 \xC3\xA9x", 2, ""},
      {"none", 0, ""},
      // An id that runs on in bytes outside "!" to "~" is no id at all.
      {"2 X\xC3\xA9", 2, ""},
      {"4 ab\x01"
       "cd",
       4, ""},
      {"6 ab\t\x01", 6, "ab"},
  };
  for (const auto& c : uidls) {
    const UidlLine u = ParseUidlLine(c.line);
    EXPECT_EQ(u.number, c.number) << c.line;
    EXPECT_EQ(u.uid, c.uid) << c.line;
  }
}

}  // namespace
}  // namespace px::pop3
