#include "engine/mime/qp_codec.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/mime/codec_test_util.h"
#include "engine/mime/qp_codec_test_support.h"

namespace px::engine {

using px::test::read_file;
using px::test::write_file;

namespace {

std::string encode_file(const px::test::TempDir& dir, const std::string& input) {
  write_file(dir / "in.bin", input);
  std::remove((dir / "out.txt").c_str());
  QpEncodeFile((dir / "in.bin").c_str(), (dir / "out.txt").c_str());
  return read_file(dir / "out.txt");
}

std::vector<std::string> split_crlf(const std::string& s) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t e = s.find("\r\n", pos);
    if (e == std::string::npos) {
      lines.push_back(s.substr(pos));
      break;
    }
    lines.push_back(s.substr(pos, e - pos));
    pos = e + 2;
  }
  return lines;
}

TEST(QpEncode, FileTable) {
  px::test::TempDir dir;
  const std::string x74(74, 'x'), x73(73, 'x'), x72(72, 'x');
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc\r\n"},
      {"a\r\nb\nc\rd", "a\r\nb\r\ncd\r\n"},  // CR LF, lone LF, lone CR
      {x74 + "\n", x73 + "=\r\nx\r\n"},
      {x73 + "\n", x73 + "\r\n"},
      {x72 + "=", x72 + "=\r\n=3D\r\n"},  // the escape moves whole
      {std::string(71, 'x') + "\xFF"
                              "ab",
       std::string(71, 'x') + "=\r\n=FFab\r\n"},
      {".abc\n.", "=2Eabc\r\n=2E\r\n"},
      {"ab \ncd\t\n", "ab=20\r\ncd=09\r\n"},
      {"a=b\tc\x80\x7f\x01\n", "a=3Db\tc=80=7F=01\r\n"},
      {"~ !\"#\n", "~ !\"#\r\n"},
      // A blank before the limit takes the break and stays on the first line.
      {std::string(10, 'a') + " " + std::string(70, 'b') + "\n",
       std::string(10, 'a') + " =\r\n" + std::string(70, 'b') + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_file(dir, c.in), c.out) << testing::PrintToString(c.in);
}

TEST(QpEncode, AppendsAndReportsMissingFiles) {
  px::test::TempDir dir;
  write_file(dir / "in.bin", "x");
  write_file(dir / "out.txt", "head\r\n");
  QpEncodeFile((dir / "in.bin").c_str(), (dir / "out.txt").c_str());
  EXPECT_EQ(read_file(dir / "out.txt"), "head\r\nx\r\n");
  QpEncodeFile((dir / "missing").c_str(), (dir / "out.txt").c_str());
  QpEncodeFile((dir / "in.bin").c_str(), (dir / "no/such/out.txt").c_str());
  EXPECT_EQ(read_file(dir / "out.txt"), "head\r\nx\r\n");
}

// Random binary data whose CR and LF bytes form CR LF pairs survives a round
// trip; every line stays within the limits.
TEST(QpEncode, RoundTripAndLineLimits) {
  px::test::TempDir dir;
  std::mt19937 rng(12345);
  for (size_t size : {1u, 2u, 57u, 73u, 74u, 75u, 76u, 150u, 1023u, 1024u, 1025u, 5000u, 70000u}) {
    for (int variant = 0; variant < 3; ++variant) {
      std::string raw = px::test::random_bytes(rng, size);
      if (variant == 1)  // mostly text with blanks and dots
        for (auto& c : raw) c = " .=ab\t\nxyz"[static_cast<unsigned char>(c) % 11];
      std::string in;
      for (char c : raw) {
        if (c == '\r' || c == '\n')
          in += "\r\n";
        else
          in += c;
      }
      if (variant == 2) in = std::string(size, ' ');
      std::string enc = encode_file(dir, in);
      std::string expect = in;
      if (!expect.empty() && expect.substr(expect.size() - std::min<size_t>(2, expect.size())) != "\r\n")
        expect += "\r\n";
      ASSERT_EQ(px::test::qp_decode_whole(enc, true), expect) << "size " << size << " variant " << variant;
      for (const auto& line : split_crlf(enc)) {
        ASSERT_LE(line.size(), 74u) << line;
        if (line.empty() || line.back() != '=') {
          ASSERT_LE(line.size(), 73u) << line;
        }
        if (!line.empty()) {
          ASSERT_NE(line.back(), ' ');
          ASSERT_NE(line.back(), '\t');
          ASSERT_NE(line.front(), '.');
        }
      }
    }
  }
}

// The encoder can stop at any byte of input or output and resume.
TEST(QpEncode, ResumesAtAnyByte) {
  px::test::TempDir dir;
  std::mt19937 rng(7);
  std::string in = px::test::random_bytes(rng, 3000) + std::string(200, 'q') + " x .y\n";
  std::string whole = encode_file(dir, in);
  EXPECT_EQ(px::test::qp_encode_in_blocks(in, 1, 1), whole);
}

TEST(QpDecode, LineTable) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"=3d=3D", "=="},
      {"a=G1b", "a=G1b"},
      {"a=4", "a=4"},  // "=" and one digit at the end: kept, as any broken escape
      {"a=4x", "a=4x"},
      {"ab= \t", "ab"},  // a soft break followed by blanks
      {"ab=", "ab"},
      {"ab  \t", "ab"},  // blanks at the end vanish
      {"a  b", "a  b"},
      {"a \r\nb", "a\nb"},  // blanks before a line break vanish, CR dropped
      {"a=\r\nb", "ab"},
      {"a= x", "a= x"},
      {"==41", "=A"},
      {"\x80\x01\x7f"
       "a",
       "\x80\x01\x7f"
       "a"},  // high and control bytes kept
      {std::string("2\0\0\0", 4) + "\nx", std::string("2\0\0\0", 4) + "\nx"},
      {"x_y", "x_y"},
      // A run of blanks comes out whole, however long.
      {std::string(150, ' ') + "z", std::string(150, ' ') + "z"},
      {"a" + std::string(300, '\t') + " b", "a" + std::string(300, '\t') + " b"},
      {"=" + std::string(120, ' ') + "q", "=" + std::string(120, ' ') + "q"},
      {"a" + std::string(250, ' ') + "\nb", "a\nb"},
      {"a=" + std::string(250, ' ') + "\nb", "ab"},
  };
  for (const auto& c : cases) {
    std::string out;
    QpDecodeLine(c.in, out);
    EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
  }
}

// The decoder can stop at any byte of input or output and resume.
TEST(QpDecode, ResumesAtAnyByte) {
  std::mt19937 rng(99);
  const char alphabet[] = "=3Dab \t\r\nF0g";
  for (int round = 0; round < 50; ++round) {
    std::string in;
    for (int i = 0; i < 300; ++i) in += alphabet[rng() % (sizeof alphabet - 1)];
    std::string whole = px::test::qp_decode_whole(in, true);
    ASSERT_EQ(px::test::qp_decode_byte_by_byte(in, true), whole) << in;
  }
}

TEST(QpDecode, BodyLinesJoinUnlessSoftBroken) {
  px::test::TempDir dir;
  struct Case {
    std::vector<std::string> lines;
    std::string file;
  };
  const std::vector<Case> cases = {
      {{"ab=", "cd"}, "abcd"},
      {{"ab", "cd"}, "ab\r\ncd"},
      {{"ab= ", "cd"}, "abcd"},  // transport padding after the "="
      {{"a=3D=", "=41", ""}, "a=A\r\n"},
      {{"x"}, "x"},
      {{"a \t b  ", "=4", "c=4x= \t", "d"}, "a \t b\r\n=4\r\nc=4xd"},
      {{std::string(300, ' ') + "x" + std::string(300, '\t'), "=3d=\r"}, std::string(300, ' ') + "x\r\n="},
  };
  for (const auto& c : cases) {
    // Each line whole, and fed byte by byte as a line too long to hold.
    for (const bool pieces : {false, true}) {
      SCOPED_TRACE(c.file + (pieces ? " in pieces" : ""));
      std::FILE* f = std::fopen((dir / "part.att").c_str(), "wb");
      int first = 0;
      std::string out;
      for (const auto& l : c.lines) {
        if (!pieces) {
          DecodeBodyLine(l, out, first, f, false);
          continue;
        }
        std::size_t at = std::min<std::size_t>(1, l.size());
        DecodeBodyLinePieces(
            l.substr(0, at),
            [&](std::string& piece) {
              if (at >= l.size()) return false;
              piece = l.substr(at++, 1);
              return true;
            },
            first, f);
      }
      std::fclose(f);
      EXPECT_EQ(first, 1);
      EXPECT_EQ(read_file(dir / "part.att"), c.file);
    }
  }
  // Without a file the decoded line is only in the buffer.
  int first = 0;
  std::string out;
  DecodeBodyLine("caf=E9", out, first, nullptr, false);
  EXPECT_EQ(out, "caf\xE9");
}

TEST(QpOracle, PythonDecodesOurEncoding) {
  if (!px::test::have_python()) GTEST_SKIP() << "python3 not available";
  px::test::TempDir dir;
  std::mt19937 rng(2024);
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, std::string>> q, a;
  for (size_t size : {0u, 1u, 100u, 4096u, 30000u}) {
    std::string raw = px::test::random_bytes(rng, size), in;
    for (char c : raw) {
      if (c == '\r' || c == '\n')
        in += "\r\n";
      else
        in += c;
    }
    in += "line with trailing blank \r\n.dot\r\n";
    std::string n = std::to_string(inputs.size());
    write_file(dir / ("enc" + n), encode_file(dir, in));
    q.emplace_back(dir / ("enc" + n), dir / ("q" + n));
    a.emplace_back(dir / ("enc" + n), dir / ("a" + n));
    inputs.push_back(in);
  }
  px::test::python_decode_all("res = quopri.decodestring(src)", q);
  px::test::python_decode_all("res = binascii.a2b_qp(src)", a);
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(read_file(q[i].second), inputs[i]) << "quopri, case " << i;
    EXPECT_EQ(read_file(a[i].second), inputs[i]) << "a2b_qp, case " << i;
  }
}

// Broken escapes read as Python's email reads a quoted-printable body (as
// one text, line ends included), fed whole and byte by byte.
TEST(QpOracle, TextDecoderReadsBrokenEscapesAsPython) {
  if (!px::test::have_python()) GTEST_SKIP() << "python3 not available";
  px::test::TempDir dir;
  const std::vector<std::string> texts = {
      "a= \r\nb", "a=\t\t\nb", "a==41",       "a=\rjunk\r\nb", "a=\r", "a=",     "a=4",
      "a=4\r\nb", "a=4g=41",   "=41=42=\r\n", "x=\r\ny",       "a==",  "a=4=41", "a=\n b=3d",
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    write_file(dir / ("in" + std::to_string(i)), texts[i]);
    files.emplace_back(dir / ("in" + std::to_string(i)), dir / ("out" + std::to_string(i)));
  }
  px::test::python_decode_all("res = binascii.a2b_qp(src)", files);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string want = read_file(files[i].second);
    QpTextDecoder whole;
    std::string out;
    whole.Feed(texts[i], out);
    whole.Finish(out);
    EXPECT_EQ(out, want) << "whole: " << texts[i];
    QpTextDecoder bytes;
    out.clear();
    for (char c : texts[i]) bytes.Feed(std::string_view(&c, 1), out);
    bytes.Finish(out);
    EXPECT_EQ(out, want) << "byte by byte: " << texts[i];
  }
}

// The standing form, as GMime decodes a quoted-printable body (each want
// is what GMime 3.2 gave for the text as a whole body): whole and byte by
// byte.
TEST(QpDecode, StandingFormAsOneText) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"x=41=\r\nb", "xAb"},
      {"x=4a=4A", "xJJ"},
      {"x=\nb", "xb"},
      {"a==41", "a==41"},
      {"x= \r\nb", "x= \r\nb"},
      {"x=4\r\nb", "x=4\r\nb"},
      {"x=\r\rb", "x=\r\rb"},
      {"x=g1y", "x=g1y"},
      {"x=\r=41", "x=\r=41"},
      {"a=4", "a"},
      {"a=", "a"},
      {"a=\r", "a"},
  };
  for (const auto& c : cases)
    px::test::ExpectDecodedWholeAndByteByByte(QpTextDecoder(QpTextForm::kStanding), c.text, c.want);
}

TEST(QpDecode, LinesReadOtherwiseAsOneText) {
  struct Case {
    const char* raw;
    const char* term;
    bool complete;
    bool otherwise;
  } cases[] = {
      {"ab=", "\r\n", true, false},                                  // a soft break to both
      {"ab=", "\r", true, true},                                     // a lone CR: the rest up to LF goes
      {"ab=", "", false, true},                                      // the line goes on in the next piece
      {"a==41", "\r\n", true, true}, {"a= \t", "\r\n", true, true},  // "=" and blanks stand as they are
      {"a= b", "\r\n", true, false}, {"a=41=4", "\n", true, false}, {"abc", "\r", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(QpLineReadOtherwise(c.raw, c.term, c.complete), c.otherwise) << c.raw;
  const Case standing[] = {
      {"ab=", "\r\n", true, false}, {"ab=", "\r", true, true},     {"ab=", "", false, true},
      {"a=41", "\n", true, false},  {"a==41", "\r\n", true, true}, {"a= b", "\r\n", true, true},
      {"a=4", "\n", true, true},    {"a=g1", "\n", true, true},    {"abc", "\r", true, false},
  };
  for (const Case& c : standing)
    EXPECT_EQ(QpLineReadOtherwise(c.raw, c.term, c.complete, QpTextForm::kStanding), c.otherwise) << c.raw;
}

}  // namespace

}  // namespace px::engine
