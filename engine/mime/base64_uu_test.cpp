#include "engine/mime/base64_uu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/mime/codec_test_util.h"
#include "engine/mime/faulty_stream_test_support.h"
#include "utility/text_file.h"

namespace px::engine {

using px::test::read_file;
using px::test::write_file;

namespace {

TEST(Base64, BufferCodec) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {std::string("\xFF\xFE\x00\x01", 4), "//4AAQ=="},
  };
  for (const auto& c : cases) {
    std::string enc, dec;
    EXPECT_EQ(Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                 static_cast<int>(c.bytes.size()), enc),
              static_cast<int>(c.text.size()));
    EXPECT_EQ(enc, c.text);
    // Whole groups only; "=" decodes as zero bits, the caller drops them.
    EXPECT_EQ(Base64DecodeBuffer(c.text.data(), static_cast<int>(c.text.size()), dec),
              static_cast<int>(c.text.size() / 4 * 3));
  }
  std::string dec;
  EXPECT_EQ(Base64DecodeBuffer("QUJDQU", 6, dec), 3);
  EXPECT_EQ(dec, "ABC");
}

TEST(Base64, EncodeFileLines) {
  px::test::TempDir dir;
  struct Case {
    size_t size;
    std::vector<size_t> lineLengths;
  };
  const std::vector<Case> cases = {{0, {}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {1, {4}}};
  for (const auto& c : cases) {
    write_file(dir / "in.bin", std::string(c.size, 'z'));
    std::remove((dir / "out.txt").c_str());
    Base64EncodeFile((dir / "in.bin").c_str(), (dir / "out.txt").c_str());
    std::string out = read_file(dir / "out.txt");
    std::vector<size_t> lengths;
    for (size_t pos = 0; pos < out.size();) {
      size_t e = out.find("\r\n", pos);
      ASSERT_NE(e, std::string::npos) << "every line ends with CR LF";
      lengths.push_back(e - pos);
      pos = e + 2;
    }
    EXPECT_EQ(lengths, c.lineLengths) << c.size;
  }
  write_file(dir / "in.bin", std::string(58, 'z'));
  std::remove((dir / "out.txt").c_str());
  Base64EncodeFile((dir / "in.bin").c_str(), (dir / "out.txt").c_str());
  EXPECT_EQ(read_file(dir / "out.txt").substr(78), "eg==\r\n");
  Base64EncodeFile((dir / "missing").c_str(), (dir / "out2.txt").c_str());
  EXPECT_FALSE(std::filesystem::exists(dir / "out2.txt"));
}

TEST(Base64, CleanLineTable) {
  struct Case {
    std::string in;
    int result;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"QUJD", 0, "QUJD"},
      {"QUJD\r\n", 0, "QUJD"},
      {"QU JD", 0, "QUJD"},  // foreign characters dropped, whole groups left
      {"  QUJD", 0, "QUJD"},
      {"   ", 1, ""},     // blanks alone are no base64 line
      {"QUJ", 0, "QUJ"},  // clean but short: may borrow
      {"QU J", 1, "QUJ"},
      {"Hello, world", 1, "Helloworld"},
      {"QQ==abcd", 0, "QQ=="},  // characters after the first "=" are dropped
      {"QQ===", 0, "QQ=="},     // a further "=" at a group boundary is dropped
      {"Q===", 0, "Q==="},
  };
  for (const auto& c : cases) {
    std::string line = c.in;
    int count = -1;
    EXPECT_EQ(CleanBase64Line(line, count), c.result) << c.in;
    EXPECT_EQ(line, c.kept) << c.in;
    EXPECT_EQ(count, static_cast<int>(c.kept.size())) << c.in;
  }
}

TEST(Base64, DecodeLineTable) {
  struct Case {
    std::string line;
    int result;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"", 1, ""},           {"QQ==", 1, "A"},     {"QUI=", 1, "AB"},    {"QUJD", 1, "ABC"},
      {"QUJ D", 1, "ABC"},   {"   ", 0, ""},       {"Hi there!", 0, ""}, {"A===", 1, ""},
      {"====", 1, ""},       {"QUJDQU", 1, "ABC"},  // no message file: the short group is ignored
      {"QUJDQQ=", 1, "ABC"},                        // a pad in the ignored group takes nothing from the whole ones
  };
  for (const auto& c : cases) {
    std::string line = c.line, out = "junk";
    EXPECT_EQ(DecodeBase64Line(line, out, nullptr), c.result) << c.line;
    EXPECT_EQ(out, c.bytes) << c.line;
  }
}

TEST(Base64, DecodeLineBorrowsFromTheMessage) {
  px::test::TempDir dir;
  struct Case {
    std::string line, rest;
    std::string bytes, restAfter;
  };
  const std::vector<Case> cases = {
      {"QUJDQU", "I=\r\nnext", "ABCAB", "\r\nnext"},
      {"QUJDQU", "I\r\nnext", "ABC", "\nnext"},  // the CR ends borrowing and is lost
      {"QUJDQUI", "=x", "ABCAB", "x"},
      {"QUJDQU", "", "ABC", ""},
  };
  for (const auto& c : cases) {
    write_file(dir / "msg.txt", c.rest);
    std::FILE* msg = std::fopen((dir / "msg.txt").c_str(), "rb");
    std::FILE* out = std::fopen((dir / "out.bin").c_str(), "wb");
    std::string line = c.line, bytes;
    EXPECT_EQ(DecodeBase64Line(line, bytes, out, msg), 1);
    std::fclose(out);
    std::string restAfter;
    for (int ch; (ch = std::fgetc(msg)) != EOF;) restAfter += static_cast<char>(ch);
    std::fclose(msg);
    EXPECT_EQ(bytes, c.bytes) << c.line << "|" << c.rest;
    EXPECT_EQ(read_file(dir / "out.bin"), c.bytes);
    EXPECT_EQ(restAfter, c.restAfter);
  }
}

// Encoding a file and decoding it line by line as the splitter does gives
// the bytes back, for random data of many sizes; Python agrees.
TEST(Base64, RoundTripThroughFiles) {
  px::test::TempDir dir;
  std::mt19937 rng(4711);
  std::vector<std::pair<std::string, std::string>> py;
  std::vector<std::string> expected;
  for (size_t size : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 100u, 1000u, 65536u, 100001u}) {
    std::string data = px::test::random_bytes(rng, size);
    write_file(dir / "in.bin", data);
    std::remove((dir / "enc.txt").c_str());
    Base64EncodeFile((dir / "in.bin").c_str(), (dir / "enc.txt").c_str());
    std::FILE* msg = std::fopen((dir / "enc.txt").c_str(), "rb");
    std::FILE* out = std::fopen((dir / "dec.bin").c_str(), "wb");
    char buf[1001];
    std::string line, bytes;
    while (myfgetsbin(buf, 990, msg, nullptr, nullptr, 0)) {
      line = buf;
      ASSERT_EQ(DecodeBase64Line(line, bytes, out, msg), 1);
    }
    std::fclose(out);
    std::fclose(msg);
    ASSERT_EQ(read_file(dir / "dec.bin"), data) << size;
    std::string n = std::to_string(expected.size());
    std::filesystem::rename(dir / "enc.txt", dir / ("enc" + n));
    py.emplace_back(dir / ("enc" + n), dir / ("py" + n));
    expected.push_back(data);
  }
  if (!px::test::have_python()) GTEST_SKIP() << "python3 not available for the oracle";
  px::test::python_decode_all("res = base64.decodebytes(src)", py);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(read_file(py[i].second), expected[i]) << i;
}

// ---- uuencode ----

std::string uu_block(const px::test::TempDir& dir, const std::string& data, const char* name) {
  write_file(dir / "in.bin", data);
  ::chmod((dir / "in.bin").c_str(), 0644);
  std::remove((dir / "uu.txt").c_str());
  UuencodeFile((dir / "in.bin").c_str(), (dir / "uu.txt").c_str(), name);
  return read_file(dir / "uu.txt");
}

TEST(Uuencode, Blocks) {
  px::test::TempDir dir;
  EXPECT_EQ(uu_block(dir, "", "empty.bin"), "begin 644 empty.bin\r\n`\r\nend\r\n");
  EXPECT_EQ(uu_block(dir, "Cat", "c.txt"), "begin 644 c.txt\r\n#0V%T\r\n`\r\nend\r\n");
  // Zero bits are written as backquotes, never as blanks.
  EXPECT_EQ(uu_block(dir, std::string(3, '\0'), "z"), "begin 644 z\r\n#````\r\n`\r\nend\r\n");
  std::string big = uu_block(dir, std::string(46, 'a'), "b");
  EXPECT_EQ(big.substr(0, big.find("\r\n", 13)).size(), 13u + 61u);  // "M" + 60 characters
  UuencodeFile((dir / "missing").c_str(), (dir / "uu2.txt").c_str(), "x");
  EXPECT_FALSE(std::filesystem::exists(dir / "uu2.txt"));
}

TEST(Uuencode, DecodeLineTable) {
  px::test::TempDir dir;
  struct Case {
    std::string line;
    int result;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"#0V%T", 1, "Cat"},
      {"#0v%t", 1, "AaT"},  // lower case reads like the characters 64 below
      {"#06%4", 1, "AaT"},
      {"$80", 1, std::string("a\0\0\0", 4)},  // trailing blanks stripped by a relay
      {"begin 644 x", 1, ""},
      {"END", 1, ""},
      {"endless", 1, ""},
      {"`", 1, ""},
      {"", 0, ""},
      {"M" + std::string(1998, 'a'), 0, ""},
  };
  for (const auto& c : cases) {
    std::FILE* out = std::fopen((dir / "o.bin").c_str(), "wb");
    EXPECT_EQ(UudecodeLine(c.line, out), c.result) << c.line;
    std::fclose(out);
    EXPECT_EQ(read_file(dir / "o.bin"), c.bytes) << c.line;
  }
  EXPECT_EQ(UudecodeLine("#0V%T", nullptr), 0);
}

struct StreamResult {
  int result;
  int lines;
  std::string bytes;
  long posAfter;
};

StreamResult run_stream(const px::test::TempDir& dir, const std::string& text) {
  write_file(dir / "msg.txt", text);
  std::FILE* msg = std::fopen((dir / "msg.txt").c_str(), "rb");
  std::FILE* out = std::fopen((dir / "o.bin").c_str(), "wb");
  StreamResult r{};
  r.result = UudecodeStream(msg, out, r.lines);
  r.posAfter = std::ftell(msg);
  std::fclose(out);
  std::fclose(msg);
  r.bytes = read_file(dir / "o.bin");
  return r;
}

TEST(Uuencode, DecodeStreamTable) {
  px::test::TempDir dir;
  struct Case {
    std::string text;
    int result, lines;
    std::string bytes;
    long posAfter;  // -1: not checked
  };
  const std::vector<Case> cases = {
      {"#0V%T\r\n`\r\nend\r\nrest", 1, 1, "Cat", -1},
      {"#0V%T\r\nEnd\r\n", 1, 1, "Cat", -1},
      {"#0V%T\r\nENDING\r\n", 1, 1, "Cat", -1},
      // "END" before any data line is skipped.
      {"end\r\n#0V%T\r\nend\r\n", 1, 1, "Cat", -1},
      // A data line whose length character is "E" followed by "ND" is the end.
      {"#0V%T\r\nEND" + std::string(49, 'A') + "\r\n", 1, 1, "Cat", -1},
      // Folded by a relay: LF and a blank join the line.
      {"#0V\r\n %T\r\nend\r\n", 1, 1, "Cat", -1},
      {"#0V\r\n%T\r\nend\r\n", 0, 0, "", 0},       // cut short without a blank
      {"#0V%TT\r\nend\r\n", 0, 0, "", 0},          // longer than its length says
      {"#0V\xA0T\r\nend\r\n", 0, 0, "", 0},        // a character above 159
      {"#0V\x9FT\r\n", 1, 1, "Co\xF4", -1},        // 159 is still in range
      {"#0V%T\r\n#0V\xA0T\r\n", 0, 1, "Cat", -1},  // damage after a line: no rewind
      {"#0V%T", 1, 1, "Cat", -1},                  // end of file ends it
      {"", 1, 0, "", -1},
  };
  for (const auto& c : cases) {
    StreamResult r = run_stream(dir, c.text);
    EXPECT_EQ(r.result, c.result) << testing::PrintToString(c.text);
    EXPECT_EQ(r.lines, c.lines) << testing::PrintToString(c.text);
    EXPECT_EQ(r.bytes, c.bytes) << testing::PrintToString(c.text);
    if (c.posAfter >= 0) {
      EXPECT_EQ(r.posAfter, c.posAfter) << testing::PrintToString(c.text);
    }
  }
}

TEST(Uuencode, RoundTripAndPython) {
  px::test::TempDir dir;
  std::mt19937 rng(31337);
  std::vector<std::pair<std::string, std::string>> py;
  std::vector<std::string> expected;
  for (size_t size : {1u, 2u, 44u, 45u, 46u, 90u, 1000u, 50000u}) {
    std::string data = px::test::random_bytes(rng, size);
    std::string block = uu_block(dir, data, "r.bin");
    // After the begin line, as the splitter hands it over.
    StreamResult r = run_stream(dir, block.substr(block.find("\r\n") + 2));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.bytes, data) << size;
    // Line by line through the body-line decoder's uuencode branch.
    std::FILE* out = std::fopen((dir / "o2.bin").c_str(), "wb");
    size_t pos = 0;
    for (size_t e; (e = block.find("\r\n", pos)) != std::string::npos; pos = e + 2)
      EXPECT_EQ(UudecodeLine(block.substr(pos, e - pos), out), 1);
    std::fclose(out);
    EXPECT_EQ(read_file(dir / "o2.bin"), data);
    std::string n = std::to_string(expected.size());
    write_file(dir / ("uu" + n), block);
    py.emplace_back(dir / ("uu" + n), dir / ("py" + n));
    expected.push_back(data);
  }
  if (!px::test::have_python()) GTEST_SKIP() << "python3 not available for the oracle";
  px::test::python_decode_all(
      "res = b''.join(binascii.a2b_uu(l) for l in src.split(b'\\r\\n')[1:] if l and l != b'end')", py);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(read_file(py[i].second), expected[i]) << i;
}

// Damage before any decoded line sets the stream back so its lines are read
// again as text; a stream that cannot go back that far is lost, and says so.
TEST(Uuencode, DecodeStreamSetBackThatFailsLosesTheStream) {
  px::test::TempDir dir;
  write_file(dir / "msg.txt", "M!!!!\r\nend\r\n");
  for (const long seek_back_max : {-1L, 3L}) {
    SCOPED_TRACE(seek_back_max);
    std::FILE* msg = OpenFaultyStream(dir / "msg.txt", {.seek_back_max = seek_back_max});
    ASSERT_NE(msg, nullptr);
    std::FILE* out = std::fopen((dir / "o.bin").c_str(), "wb");
    int lines = -1;
    const int r = UudecodeStream(msg, out, lines);
    EXPECT_EQ(lines, 0);
    if (seek_back_max < 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(std::ftell(msg), 0);
    } else {
      EXPECT_EQ(r, kStreamLost);
    }
    std::fclose(out);
    std::fclose(msg);
  }
}

TEST(Uuencode, PeekStreamChar) {
  px::test::TempDir dir;
  write_file(dir / "p.txt", "abc");
  std::FILE* f = std::fopen((dir / "p.txt").c_str(), "rb");
  std::fgetc(f);
  EXPECT_EQ(PeekStreamChar(f, 0), 'b');
  EXPECT_EQ(PeekStreamChar(f, 1), 'c');
  EXPECT_EQ(PeekStreamChar(f, 2), -1);
  EXPECT_EQ(std::ftell(f), 1);
  std::fclose(f);
}

// A uuencoded body decoded as one stream, as GMime decodes it (each want is
// what GMime 3.2 gave for the text as a whole body): whole and byte by byte.
TEST(Uudecode, AsOneStream) {
  const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"begin 644 a\r\n#86)C\r\n`\r\nend\r\n", "abc"},
      {"text\r\nbegin 644 a\n#86)C\n`\nend\n", "abc"},       // lines before the begin line
      {"xbegin 644 a\n#86)C\nbegin 644 b\n#86)C\n", "abc"},  // only a line that begins so
      {"BEGIN 644 a\n#86)C\n", ""},
      {"#86)C\n", ""},
      {"begin 644 a", ""},
      {"begin 644 a\n&86)C\n#86)C\n`\n", "abcabc"},                       // a short line: the next one's length counts
      {"begin 644 a\n&86)C86\n#)C\n`\n", "abcabc"},                       // its open group goes on into the next line
      {"begin 644 a\r\n&86)\r\n#86)C\r\n", "abmabc"},                     // a CR is data there
      {"begin 644 a\n#86)C#86)C\n", "abcabc"},                            // a long line: a length after the data
      {"begin 644 a\n#86)C\n`\n#86)C\n", "abc"},                          // a length of 0 ends it
      {"begin 644 a\n\n#86)C\n", "abc"},                                  // empty lines are passed over
      {"begin 644 a\n#86)C\nend\n#86)C\n", std::string("abc8F\x16", 6)},  // an "end" line is data
      {"begin 644 a\n#86)C\rend\r#86)C\n", std::string("abc\x14\xe1-\x0d\x85\x89", 9)},  // only LF ends a line
  };
  for (const auto& c : cases) px::test::ExpectDecodedWholeAndByteByByte(UuStreamDecoder(), c.text, c.want);
}

TEST(Uudecode, LinesReadOtherwiseAsOneStream) {
  // After the begin line, each line on its own.
  const struct {
    const char* raw;
    const char* term;
    bool otherwise;
  } cases[] = {
      {"#86)C", "\r\n", false}, {"#86)C", "\n", false},      {"#86)C", "", false},  // as long as its length says
      {"", "\r\n", false},      {"`", "\n", false},          {" ", "\n", false},    // passed over; the end of the data
      {"&86)C", "\n", true},    {"#86)C86)C", "\n", true},                          // shorter or longer
      {"#86)C", "\r", true},                                                        // read on after a lone CR
      {"end", "\n", true},      {"begin 644 b", "\n", true},                        // data to the stream
  };
  for (const auto& c : cases) {
    UuLineWatch watch;
    EXPECT_FALSE(watch.Note("begin 644 a", "\n"));
    EXPECT_EQ(watch.Note(c.raw, c.term), c.otherwise) << c.raw;
  }
  // Before the begin line and after a length of 0 nothing counts.
  UuLineWatch watch;
  EXPECT_FALSE(watch.Note("&86)C", "\n"));
  EXPECT_FALSE(watch.Note("begin 644 a", "\n"));
  EXPECT_FALSE(watch.Note("`", "\n"));
  EXPECT_FALSE(watch.Note("&86)C", "\n"));
}

}  // namespace

}  // namespace px::engine
