#include "utility/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/testsupport.h"
#include "utility/text_file_test_support.h"

namespace px {

namespace fs = std::filesystem;

namespace {

class TextFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tmp_.sub(name); }
  std::string write(const std::string& name, const std::string& bytes) const {
    px::test::write_file(path(name), bytes);
    return path(name);
  }
  std::string read(const std::string& name) const { return px::test::read_file(path(name)); }

  px::test::TempDir tmp_{"textfile"};
  fs::path dir_ = tmp_.path();
};

// One call of a line reader: the line, whether it carried the 'Z' mark, and
// whether blank lines were reported during that call.
struct Line {
  std::string text;
  bool complete;
  int blanks;
  bool operator==(const Line& o) const { return text == o.text && complete == o.complete && blanks == o.blanks; }
};
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{\"" << l.text << "\", " << (l.complete ? "Z" : "cut") << ", " << l.blanks << "}";
}

std::vector<Line> read_lines_bin(FILE* f, int size, int keep) {
  std::vector<Line> out;
  std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
  for (int guard = 0; guard < 100; ++guard) {
    std::fill(buf.begin(), buf.end(), '#');
    int blanks = 0;
    if (!myfgetsbin(buf.data(), size, f, &blanks, nullptr, keep)) break;
    std::string text(buf.data());
    bool complete = static_cast<int>(text.size()) + 1 <= size && buf[text.size() + 1] == 'Z';
    out.push_back({text, complete, blanks});
  }
  return out;
}

TEST_F(TextFileTest, MyfgetsbinTable) {
  struct Case {
    std::string bytes;
    int size;
    int keep;
    std::vector<Line> lines;
  };
  const std::vector<Case> cases = {
      // CR LF message: the header's blank line is an empty line.
      {"a\r\n\r\nb", 100, 0, {{"a", true, 0}, {"", true, 0}, {"b", true, 0}}},
      // LF message: the blank line folds into the line before it.
      {"a\n\nb", 100, 0, {{"a", true, 1}, {"b", true, 0}}},
      {"a\n\nb", 100, 1, {{"a", true, 0}, {"", true, 0}, {"b", true, 0}}},
      // Further blank lines fold into the empty line.
      {"a\r\n\r\n\r\n\r\nb", 100, 0, {{"a", true, 0}, {"", true, 1}, {"b", true, 0}}},
      // Pieces of size - 1 characters; only the last is complete.
      {"abcdefgh\nx", 5, 0, {{"abcd", false, 0}, {"efgh", true, 0}, {"x", true, 0}}},
      {"abcd\r\n\r\nb", 5, 0, {{"abcd", true, 0}, {"", true, 0}, {"b", true, 0}}},
      {"abcd", 5, 0, {{"abcd", true, 0}}},
      // A lone CR ends a line and reports blanks; CR CR LF is one line end.
      {"a\rb", 100, 0, {{"a", true, 1}, {"b", true, 0}}},
      {"a\r\r\nb", 100, 0, {{"a", true, 0}, {"b", true, 0}}},
      // NUL bytes are dropped; one Ctrl-Z is skipped, a second one is data.
      {std::string("a\0b\n", 4), 100, 0, {{"ab", true, 0}}},
      {"\x1a"
       "ab\n",
       100,
       0,
       {{"ab", true, 0}}},
      {"a\x1a\x1a"
       "b\n",
       100,
       0,
       {{"a\x1a"
         "b",
         true, 0}}},
      // The end of the data ends a line; blank lines at the very end stay.
      {"abc", 100, 0, {{"abc", true, 0}}},
      {"a\n\n", 100, 0, {{"a", true, 0}, {"", true, 0}}},
      {"", 100, 0, {}},
      {std::string("\0\0", 2), 100, 0, {}},
      // Size 1 reads one character and writes no terminator.
      {"ab", 1, 0, {{"a", false, 0}, {"b", false, 0}}},
  };
  for (const auto& c : cases) {
    std::string p = write("in.bin", c.bytes);
    FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<Line> got;
    if (c.size == 1) {
      // One byte per call, no NUL: read the byte itself.
      char ch[2] = {'#', '#'};
      while (myfgetsbin(ch, 1, f)) {
        got.push_back({std::string(1, ch[0]), false, 0});
        EXPECT_EQ(ch[1], '#') << "wrote past a buffer of one byte";
      }
    } else {
      got = read_lines_bin(f, c.size, c.keep);
    }
    std::fclose(f);
    EXPECT_EQ(got, c.lines) << "input: " << testing::PrintToString(c.bytes) << " size " << c.size;
  }
}

TEST_F(TextFileTest, MyfgetsbinLongLinesComeIn989CharacterPieces) {
  std::string line(2000, 'q');
  std::string p = write("long.txt", line + "\r\nend\r\n");
  FILE* f = std::fopen(p.c_str(), "rb");
  auto got = read_lines_bin(f, 990, 0);
  std::fclose(f);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (Line{std::string(989, 'q'), false, 0}));
  EXPECT_EQ(got[1], (Line{std::string(989, 'q'), false, 0}));
  EXPECT_EQ(got[2], (Line{std::string(22, 'q'), true, 0}));
  EXPECT_EQ(got[3], (Line{"end", true, 0}));
}

TEST_F(TextFileTest, MyfgetsbinReportsLineStart) {
  std::string p = write("s.txt", "ab\r\n\r\ncd\n");
  FILE* f = std::fopen(p.c_str(), "rb");
  char buf[50];
  long start = -1;
  std::vector<long> starts;
  while (myfgetsbin(buf, sizeof buf, f, nullptr, &start, 0)) starts.push_back(start);
  std::fclose(f);
  EXPECT_EQ(starts, (std::vector<long>{0, 4, 6}));
}

TEST_F(TextFileTest, MyfgetsDispatchesOnStreamMode) {
  std::string p = write("m.txt",
                        "a\r\nb\rc\n\nd\x1a"
                        "e\n");
  struct Case {
    const char* mode;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // Text mode: CR LF is one line end, CR alone ends a line, Ctrl-Z ends the data.
      {"r", {"a", "b", "c", "", "d"}},
      // Binary mode goes to the mail reader: blank lines fold, Ctrl-Z skipped.
      {"rb", {"a", "b", "c", "de"}},
  };
  for (const auto& c : cases) {
    FILE* f = textfile_open(p.c_str(), c.mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(textfile_is_text(f), std::string(c.mode) == "r");
    std::vector<std::string> got;
    char buf[100];
    while (myfgets(buf, sizeof buf, f)) got.push_back(buf);
    textfile_close(f);
    EXPECT_EQ(got, c.lines) << c.mode;
  }
  EXPECT_EQ(myfgets(nullptr, 10, nullptr), nullptr);
}

TEST_F(TextFileTest, MyfgetstxtOnBinaryStreamEndsLinesOnCrAndLf) {
  std::string p = write("t.txt", "ab\r\ncdef\nghi\n");
  FILE* f = std::fopen(p.c_str(), "rb");
  char buf[5];  // size 4 plus the mark of a full-length line
  std::vector<std::string> got;
  std::vector<bool> complete;
  for (;;) {
    std::fill(std::begin(buf), std::end(buf), '#');
    if (!myfgetstxt(buf, 4, f)) break;
    got.push_back(buf);
    complete.push_back(buf[std::string(buf).size() + 1] == 'Z');
  }
  std::fclose(f);
  EXPECT_EQ(got, (std::vector<std::string>{"ab", "", "cde", "f", "ghi"}));
  EXPECT_EQ(complete, (std::vector<bool>{true, true, false, true, true}));
}

// Whole lines however long, on a text-mode and a binary stream: the
// reader's line ends, its Ctrl-Z, and the NUL bytes a line holds kept.
TEST_F(TextFileTest, ReadTextLineGivesWholeLines) {
  const std::string longer(5000, 'x');
  const std::string nul("nul\0in", 6);
  const std::string p = write("w.txt", longer + "\r\nb\rc\r\r\n" + nul +
                                           "\n\nlast\x1a"
                                           "after\n");
  struct Case {
    const char* mode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"r", {longer, "b", "c", "", nul, "", "last"}},
      {"rb",
       {longer, "", "b", "c", "", "", nul, "",
        "last\x1a"
        "after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FILE* f = c.mode == std::string("r") ? textfile_open(p.c_str(), c.mode) : std::fopen(p.c_str(), c.mode);
    ASSERT_NE(f, nullptr);
    std::vector<std::string> got;
    std::string line;
    while (ReadTextLine(f, line)) got.push_back(line);
    EXPECT_FALSE(ReadTextLine(f, line));
    if (c.mode == std::string("r"))
      textfile_close(f);
    else
      std::fclose(f);
    EXPECT_EQ(got, c.lines);
  }
  std::string none;
  EXPECT_FALSE(ReadTextLine(nullptr, none));
}

// A text read whole gives the lines a text-mode stream of it gives.
TEST_F(TextFileTest, NextTextLineTakesTheLinesOfATextModeStream) {
  const std::string texts[] = {
      "",
      "a",
      "a\n",
      "a\r",
      "a\r\n",
      "\r\n\r\n",
      "\n\r",
      "a\rb\r\nc\n",
      "a\x1a",
      "\x1a"
      "b",
      "a\r\x1a\nb",
      "a\n\x1a",
      "x\r\r\n\ny",
      "\r",
      std::string("n\0l\n", 4),
  };
  const test::TextModeFile file("nexttextline");
  for (const std::string& t : texts) {
    SCOPED_TRACE(testing::PrintToString(t));
    std::vector<std::string> streamed, taken;
    std::string line;
    FILE* f = file.open(t);
    ASSERT_NE(f, nullptr);
    while (ReadTextLine(f, line)) streamed.push_back(line);
    textfile_close(f);
    std::string_view rest = t;
    while (NextTextLine(rest, line)) taken.push_back(line);
    EXPECT_FALSE(NextTextLine(rest, line));
    EXPECT_EQ(taken, streamed);
  }
}

// A NUL byte ends a line reader's line early: where one stands in the text
// is named by line and offset; after the Ctrl-Z that ends the text it is
// none of the text's.
TEST_F(TextFileTest, TextNulProblemNamesTheLine) {
  struct Case {
    std::string bytes;
    const char* said;  // nullptr: none
  };
  const Case cases[] = {
      {"", nullptr},
      {"phrase,1,0,0,100\r\nother,0,1,0\r\n", nullptr},
      {std::string("\0x\n", 3), "it holds a NUL byte on line 1 (offset 0)"},
      {std::string("ab\r\ncd\ne\rf\0g\n", 13), "it holds a NUL byte on line 4 (offset 10)"},
      {std::string("ab\x1a\0\n", 5), nullptr},
      {std::string(70000, 'x') + '\n' + std::string("y\0", 2), "it holds a NUL byte on line 2 (offset 70002)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(px::test::hex(c.bytes.substr(0, 16)));
    const int fd = ::open(write("nul.txt", c.bytes).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
    const std::optional<std::string> why = text_nul_problem(fd);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 2);  // the reader's position is kept
    ::close(fd);
    if (c.said)
      EXPECT_EQ(why.value_or("none"), c.said);
    else
      EXPECT_FALSE(why) << *why;
  }
}

TEST_F(TextFileTest, MyfgetcFoldsLineEndsToSevenBitLf) {
  struct Case {
    std::string bytes;
    std::vector<int> chars;
  };
  const std::vector<Case> cases = {
      {"\xC1\r\n", {0x41, '\n', -1}},     {"a\rb", {'a', '\n', 'b', -1}},
      {"a\r\r\nb", {'a', '\n', 'b', -1}}, {std::string("\r\0x", 3), {0, 'x', -1}},
      {"a\r", {'a', '\n', -1}},           {"\x8D\n", {'\n', -1}},  // 0x8D is a CR once its high bit is cleared
  };
  for (const auto& c : cases) {
    std::string p = write("c.bin", c.bytes);
    FILE* f = std::fopen(p.c_str(), "rb");
    std::vector<int> got;
    for (int i = 0; i < 10; ++i) {
      int ch = myfgetc(f);
      got.push_back(ch);
      if (ch == -1) break;
    }
    std::fclose(f);
    EXPECT_EQ(got, c.chars) << testing::PrintToString(c.bytes);
  }
}

TEST_F(TextFileTest, PeekNextCharacter) {
  std::string p = write("p.bin", "abc\xFF");
  FILE* f = std::fopen(p.c_str(), "rb");
  EXPECT_EQ(PeekNextCharacter(f, 1), 'a');
  EXPECT_EQ(PeekNextCharacter(f, 3), 'c');
  EXPECT_EQ(PeekNextCharacter(f, 4), -1);  // 0xFF reads like the end
  EXPECT_EQ(PeekNextCharacter(f, 5), 0);   // past the data
  EXPECT_EQ(PeekNextCharacter(f, 6), 0);
  EXPECT_EQ(std::fgetc(f), 'a');  // position kept
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(PeekNextCharacter(f, 1), -1);
  std::fclose(f);
}

TEST_F(TextFileTest, LocalFgetsReadsUtf16LittleEndianAsAscii) {
  std::string bytes = "\xFF\xFE";
  for (char ch : std::string("Hi there\r\nnext\r\n")) bytes += std::string{ch, '\0'};
  std::string p = write("u.txt", bytes);
  int fd = ::open(p.c_str(), O_RDONLY);
  char buf[100];
  ASSERT_NE(local_fgets(buf, sizeof buf, fd), nullptr);
  EXPECT_STREQ(buf, "Hi there");
  char small[4];
  ASSERT_NE(local_fgets(small, sizeof small, fd), nullptr);  // the LF after CR
  EXPECT_STREQ(small, "");
  ASSERT_NE(local_fgets(small, sizeof small, fd), nullptr);
  EXPECT_STREQ(small, "nex");
  ::close(fd);
  EXPECT_EQ(local_fgets(buf, sizeof buf, -1), nullptr);
}

TEST_F(TextFileTest, AppendToEndOfFileTable) {
  struct Case {
    const char* before;  // nullptr: file missing
    const char* text;
    int addLineBreak;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"old", "x", 1, "old\r\nx"},
      {"old", "\n", 1, "old\r\n"},  // the line break is the text
      {"old", "x", 0, "oldx"},
      {"old\r\n", "x\n", 1, "old\r\nx\r\n"},
      {"old\n", "x", 1, "old\nx"},
      {nullptr, "x\n", 1, "x\r\n"},  // created, no leading line break
      {"", "x", 1, "x"},
      {"old\x1a", "x", 1, "old\r\nx"},            // Ctrl-Z replaced
      {"old\r\n\x1a", "x\n", 1, "old\r\nx\r\n"},  // the byte before Ctrl-Z decides
      {"\x1a", "x", 1, "\r\nx"},
      {"old\r", "x", 1, "old\r\r\nx"},
  };
  for (const auto& c : cases) {
    std::string p = path("log.txt");
    fs::remove(p);
    if (c.before) write("log.txt", c.before);
    EXPECT_EQ(append_to_endoffile(p.c_str(), c.text, c.addLineBreak), 0);
    EXPECT_EQ(read("log.txt"), c.after) << testing::PrintToString(std::string(c.before ? c.before : "<missing>"));
  }
  EXPECT_EQ(append_to_endoffile(nullptr, "x", 1), 1);
  EXPECT_EQ(append_to_endoffile(path("log.txt").c_str(), nullptr, 1), 1);
  EXPECT_EQ(append_to_endoffile(dir_.c_str(), "x", 1), 1);
  EXPECT_EQ(append_to_endoffile(path("no/such/dir.txt").c_str(), "x", 1), 1);
}

TEST_F(TextFileTest, AppendsOfTwoProgramsAtOnceLoseNoLine) {
  // Two programs log to one file at the same moment: each line lands after
  // the other's, none written over.
  const std::string p = path("shared.log");
  constexpr int kLines = 400;
  std::vector<pid_t> children;
  for (const char* tag : {"a", "b"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kLines; ++i)
        if (append_to_endoffile(p.c_str(), (std::string(tag) + std::to_string(i) + "\n").c_str(), 1) != 0) _exit(1);
      _exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = read("shared.log");
  for (const char* tag : {"a", "b"})
    for (int i = 0; i < kLines; ++i)
      EXPECT_NE(text.find(std::string(tag) + std::to_string(i) + "\r\n"), std::string::npos) << tag << i;
  EXPECT_EQ(text.size(), std::size_t{2 * (10 * 4 + 90 * 5 + 300 * 6)});
}

TEST_F(TextFileTest, AppendFindsFileWhateverItsCase) {
  write("Report.Log", "a\r\n");
  EXPECT_EQ(append_to_endoffile(path("REPORT.LOG").c_str(), "b\n", 1), 0);
  EXPECT_EQ(read("Report.Log"), "a\r\nb\r\n");
  EXPECT_FALSE(fs::exists(path("REPORT.LOG")));
}

TEST_F(TextFileTest, AddToStartOfFile) {
  std::string p = path("d.txt");
  EXPECT_EQ(add_to_startoffile(p.c_str(), "x\n"), 1);
  EXPECT_FALSE(fs::exists(p)) << "a missing file must not be created";

  write("d.txt", "l1\r\n\r\nl2\n" + std::string(1000, 'w'));
  ::chmod(p.c_str(), 0640);
  EXPECT_EQ(add_to_startoffile(p.c_str(), "head\n"), 0);
  EXPECT_EQ(read("d.txt"), "head\r\nl1\r\n\r\nl2\r\n" + std::string(989, 'w') + "\r\n" + std::string(11, 'w') + "\r\n");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TextFileTest, AddToStartOfFileFromFiles) {
  std::string t = write("t.txt", "old\r\n");
  std::string s = write("s.txt",
                        "s1\ns2\r\nlast\x1a"
                        "gone");
  EXPECT_EQ(add_to_startoffile_from_file(t.c_str(), s.c_str()), 0);
  EXPECT_EQ(read("t.txt"), "s1\r\ns2\r\nlastold\r\n");

  write("t.txt", "old\r\n");
  write("s.txt", "a\r\nb");
  EXPECT_EQ(add_to_startoffile_from_file_html(t.c_str(), s.c_str()), 0);
  EXPECT_EQ(read("t.txt"), "a<br>\r\nb<br>\r\nold\r\n");

  EXPECT_EQ(add_to_startoffile_from_file(t.c_str(), path("missing.txt").c_str()), 1);
  EXPECT_EQ(read("t.txt"), "a<br>\r\nb<br>\r\nold\r\n");
}

TEST_F(TextFileTest, AppendToEndOfFileFromFiles) {
  std::string t = write("t.txt", "top");
  std::string s = write("s.txt", "a\nb\r\n");
  EXPECT_EQ(append_to_endoffile_from_file(t.c_str(), s.c_str(), 1), 0);
  EXPECT_EQ(read("t.txt"), "top\r\na\r\nb\r\n");
  write("t.txt", "top");
  EXPECT_EQ(append_to_endoffile_from_file(t.c_str(), s.c_str(), 0), 0);
  EXPECT_EQ(read("t.txt"), "topa\r\nb\r\n");

  write("t.txt", "top");
  EXPECT_EQ(append_to_endoffile_from_file_html(t.c_str(), s.c_str()), 0);
  EXPECT_EQ(read("t.txt"), "top<br>\r\na<br>\r\nb<br>\r\n");
  write("t.txt", "top\r\n");
  EXPECT_EQ(append_to_endoffile_from_file_html(t.c_str(), s.c_str()), 0);
  EXPECT_EQ(read("t.txt"), "top\r\na<br>\r\nb<br>\r\n");

  // The target is never created; missing arguments and sources fail.
  std::string missing = path("none.txt");
  EXPECT_EQ(append_to_endoffile_from_file(missing.c_str(), s.c_str(), 1), 1);
  EXPECT_EQ(append_to_endoffile_from_file_html(missing.c_str(), s.c_str()), 1);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(append_to_endoffile_from_file(t.c_str(), missing.c_str(), 1), 1);
  EXPECT_EQ(append_to_endoffile_from_file_html(t.c_str(), missing.c_str()), 1);
  EXPECT_EQ(append_to_endoffile_from_file(nullptr, s.c_str(), 1), 1);
}

}  // namespace

}  // namespace px
