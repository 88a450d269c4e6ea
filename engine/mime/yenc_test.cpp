// yEnc blocks: whole ones decoded to their bytes (lines fed whole and a
// character at a time), parts of a file, and every way a block fails to
// be whole, decoded as far as it goes.
#include "engine/mime/yenc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/engine_test_support.h"
#include "engine/mime/yenc_test_support.h"

namespace px::engine {

namespace {

// The outcome of one Feed run, copied out so that tests can check it after the block itself is
// gone. `steps` gets one entry for each line fed after the begin line, even when that line went in
// piece by piece.
struct Fed {
  std::string bytes;
  bool whole = false;
  std::string fault;
  std::string name;
  std::vector<YencBlock::Step> steps;
};

// Feeds `text` (a begin line, then the block's lines, CR LF each) to a
// block, each data line whole or, `one_by_one`, a character a piece.
Fed Feed(const std::string& text, bool one_by_one = false) {
  std::vector<std::string> lines;
  // `at` jumps past both characters of the CR LF, so a text that ends in CR LF gives no empty last
  // line, while a text that ends without one still gives its rest as a line.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  Fed fed;
  // The begin line goes to the constructor and not to Line, so `text` must hold at least one line;
  // front() of an empty vector is undefined.
  YencBlock block(lines.front());
  fed.name = block.name();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Control lines (=ypart, =yend, a second =ybegin) go in whole even in `one_by_one` mode. An
    // empty line has no character to feed singly, so it goes in whole too.
    const bool data = !line.empty() && line.compare(0, 2, "=y") != 0;
    YencBlock::Step step = YencBlock::Step::kData;
    if (one_by_one && data) {
      // The flag is false for a line's first character and true for the rest: "ab" is fed as ("a",
      // false), ("b", true). Only the step of the last piece is kept.
      for (std::size_t k = 0; k < line.size(); ++k) step = block.Line(line.substr(k, 1), k > 0, fed.bytes);
    } else {
      step = block.Line(line, false, fed.bytes);
    }
    fed.steps.push_back(step);
    // The first step other than kData ends the run, so the lines after it never reach the block.
    if (step != YencBlock::Step::kData) break;
  }
  // Asked only once feeding has stopped, be it at a closing line or because the text ran out; the
  // case without a =yend line relies on the latter.
  fed.whole = block.whole();
  fed.fault = block.fault();
  return fed;
}

// All 256 byte values in order, `times` over, so that each critical byte turns up. AllBytes(2) is
// 512 bytes long, the number that the part tests write in size= and end=.
std::string AllBytes(int times) {
  std::string s;
  for (int t = 0; t < times; ++t)
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

}  // namespace

// Pins the match: the exact lower-case word at the very start of the line, then a blank, a TAB or
// nothing. "=ybeginx" shares the first seven characters and must still be refused.
TEST(YencBeginLine, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"=ybegin line=128 size=3 name=a.bin", true},
      {"=ybegin", true},
      {"=ybegin\tname=a", true},
      {"=ybeginx line=1", false},
      {" =ybegin line=1", false},
      {"=YBEGIN line=1", false},
      {"text =ybegin line=1", false},
      {"=yend size=3", false},
  };
  for (const auto& [line, begins] : cases) EXPECT_EQ(IsYencBeginLine(line), begins) << line;
}

// Whole blocks decode to their bytes, under the name that runs to the end
// of the begin line, with lines fed whole and a character at a time.
TEST(YencBlockTest, WholeBlocksDecodeToTheirBytes) {
  // Line length 1 puts the eight bytes of its case on eight lines, and the empty case has no data
  // line at all. The last name holds "size=9" while the data has 10 bytes, so reading a parameter
  // out of the name would show up as a wrong size.
  struct Case {
    const char* label;
    std::string data;
    std::size_t line;
    std::string name;
  } cases[] = {
      {"every byte", AllBytes(3), 128, "every byte.bin"},
      {"EICAR", px::test::kEicar, 128, "eicar.com"},
      {"lines of one", "ab=\r\n. \t", 1, "x"},
      {"lines of two", AllBytes(1), 2, "two.bin"},
      {"empty", "", 128, "empty.txt"},
      {"blanks in the name", "MsgBox 1\r\n", 128, "my file size=9 .vbs"},
  };
  for (const auto& c : cases) {
    for (const bool one_by_one : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (one_by_one ? " piece by piece" : " whole"));
      const Fed fed = Feed(yenctest::Block(c.name, c.data, c.line), one_by_one);
      EXPECT_TRUE(fed.whole) << fed.fault;
      EXPECT_EQ(fed.fault, "");
      EXPECT_EQ(fed.bytes, c.data);
      EXPECT_EQ(fed.name, c.name);
      // An ASSERT because back() of an empty vector is undefined: the test has to stop before the
      // next line.
      ASSERT_FALSE(fed.steps.empty());
      EXPECT_EQ(fed.steps.back(), YencBlock::Step::kEnd);
    }
  }
}

// One part of a file: its range, its own size and checksum; the whole
// file's checksum counts on a part that is the whole file.
TEST(YencBlockTest, PartsOfAFile) {
  const std::string file = AllBytes(2);
  // Offsets 100 to 299. A =ypart range counts from 1 and includes both ends, so the same 200 bytes
  // are begin=101 end=300.
  const std::string piece = file.substr(100, 200);
  // The closing line carries the whole file's checksum beside the part's own. The part must come
  // out whole all the same, so crc32 is not held against these 200 bytes.
  const std::string part2 = "=ybegin part=2 total=3 line=128 size=512 name=a.bin\r\n=ypart begin=101 end=300\r\n" +
                            yenctest::DataLines(piece) + "=yend size=200 part=2 pcrc32=" + yenctest::Crc(piece) +
                            " crc32=" + yenctest::Crc(file) + "\r\n";
  Fed fed = Feed(part2);
  EXPECT_TRUE(fed.whole) << fed.fault;
  EXPECT_EQ(fed.bytes, piece);
  // The range 1 to 512 covers the file and pcrc32 is right, which leaves crc32 as the one wrong
  // value the fault can come from.
  const std::string all = "=ybegin part=1 total=1 line=128 size=512 name=a.bin\r\n=ypart begin=1 end=512\r\n" +
                          yenctest::DataLines(file) + "=yend size=512 part=1 pcrc32=" + yenctest::Crc(file) +
                          " crc32=00000000\r\n";
  fed = Feed(all);
  EXPECT_FALSE(fed.whole);
  EXPECT_EQ(fed.fault, "its checksum does not agree");
  EXPECT_EQ(fed.bytes, file);
}

// Every way a block fails to be whole; what it holds is decoded as far as
// it goes all the same.
TEST(YencBlockTest, BlocksThatAreNotWhole) {
  const std::string data = px::test::kEicar;
  // Sixteen characters a line agree with line=16 in the good begin line; the "long line" case
  // announces line=8 over these same lines.
  const std::string lines = yenctest::DataLines(data, 16);
  const std::string size = std::to_string(data.size()), crc = yenctest::Crc(data);
  const std::string begin = "=ybegin line=16 size=" + size + " name=eicar.com\r\n";
  const std::string end = "=yend size=" + size + " crc32=" + crc + "\r\n";
  // Each case spoils the block in one respect. The fault texts are compared word for word, so new
  // wording in the block has to be carried over here.
  struct Case {
    const char* label;
    std::string text;
    const char* fault;
  } cases[] = {
      {"checksum", begin + lines + "=yend size=" + size + " crc32=0badc0de\r\n", "its checksum does not agree"},
      {"checksum not a number", begin + lines + "=yend size=" + size + " crc32=xyz\r\n", "its checksum does not agree"},
      {"closing size", begin + lines + "=yend size=7 crc32=" + crc + "\r\n",
       "its closing line gives another size than the bytes decoded"},
      {"closing line without size", begin + lines + "=yend crc32=" + crc + "\r\n", "its closing line gives no size"},
      {"begin size", "=ybegin line=16 size=9 name=eicar.com\r\n" + lines + end,
       "its begin line gives another size than the bytes decoded"},
      {"no closing line", begin + lines, "its closing =yend line is missing"},
      {"a new block before the closing line", begin + lines + "=ybegin line=16 size=1 name=b\r\n" + end,
       "its closing =yend line is missing"},
      {"long line", "=ybegin line=8 size=" + size + " name=eicar.com\r\n" + lines + end,
       "a data line is longer than its line length"},
      {"escape at a line's end", begin + "=\r\n" + lines + end, "a data line ends in an escape"},
      {"no name", "=ybegin line=16 size=" + size + "\r\n" + lines + end, "its begin line names no file"},
      {"empty name", "=ybegin line=16 size=" + size + " name= \r\n" + lines + end, "its begin line names no file"},
      {"no line length", "=ybegin size=" + size + " name=eicar.com\r\n" + lines + end,
       "its begin line gives no line length"},
      {"line length 0", "=ybegin line=0 size=" + size + " name=eicar.com\r\n" + lines + end,
       "its begin line gives no line length"},
      {"no size", "=ybegin line=16 name=eicar.com\r\n" + lines + end, "its begin line gives no size"},
      {"repeated size", "=ybegin line=16 size=" + size + " size=1 name=eicar.com\r\n" + lines + end,
       "a parameter of its begin line stands twice with different values"},
      {"part without its range", "=ybegin part=1 line=16 size=" + size + " name=eicar.com\r\n" + lines + end,
       "the =ypart line its begin line asks for is missing"},
      {"range of another length",
       "=ybegin part=1 line=16 size=" + size + " name=eicar.com\r\n=ypart begin=1 end=9\r\n" + lines +
           "=yend size=" + size + " part=1\r\n",
       "its part holds another number of bytes than its range"},
      {"range outside the file",
       "=ybegin part=1 line=16 size=5 name=eicar.com\r\n=ypart begin=1 end=" + size + "\r\n" + lines +
           "=yend size=" + size + " part=1\r\n",
       "its part lies outside the file"},
      {"part checksum",
       "=ybegin part=1 line=16 size=" + size + " name=eicar.com\r\n=ypart begin=1 end=" + size + "\r\n" + lines +
           "=yend size=" + size + " part=1 pcrc32=12345678\r\n",
       "the checksum of its part does not agree"},
      {"closing line of another part",
       "=ybegin part=1 line=16 size=" + size + " name=eicar.com\r\n=ypart begin=1 end=" + size + "\r\n" + lines +
           "=yend size=" + size + " part=2\r\n",
       "its closing line names another part than its begin line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Fed fed = Feed(c.text);
    EXPECT_FALSE(fed.whole);
    EXPECT_EQ(fed.fault, c.fault);
    // The data must be complete in each case. A lone escape at a line's end, for instance, adds no
    // byte and does not swallow the first character of the next line.
    EXPECT_EQ(fed.bytes, data);
  }
}

}  // namespace px::engine
