/*
 * Runs Stream against real files in a temporary directory and compares the bytes on disk with
 * those the caller sees. The cases cover translation both ways, positions, the Ctrl-Z mark, append
 * modes, switching between reading and writing, and share locks. Since writes wait in the stream's
 * buffer, each test closes or destroys the writing stream before it checks the file's content.
 */
#include "platform/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/files_testutil.h"
#include "platform/sysroot.h"

namespace fs = std::filesystem;
using namespace px;

class Streams : public px::test::TempDirTest {
 protected:
  Streams() : TempDirTest("pxstream") {}
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = p("f.txt");
  }
  std::string file_;
};

TEST_F(Streams, WriteTranslation) {
  struct Case {
    const char* mode;
    std::string written, on_disk;
  } cases[] = {
      {"w", "a\nb\n", "a\r\nb\r\n"}, {"wt", "x\r\ny", "x\r\r\ny"},  // an explicit CR stays, LF still gains one
      {"w", "\n\n", "\r\n\r\n"},     {"wb", "a\nb\r\n", "a\nb\r\n"}, {"w", "", ""},
  };
  // Each case reuses one file; "w" truncates it, so nothing of the case before is left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + std::string(" ") + c.written);
    Stream s;
    ASSERT_TRUE(s.open(file_, c.mode));
    ASSERT_TRUE(s.write(c.written));
    ASSERT_TRUE(s.close());
    EXPECT_EQ(test::read_file(file_), c.on_disk);
  }
}

TEST_F(Streams, ReadTranslation) {
  // The literals with a Ctrl-Z are split because a hex escape takes in every hex digit that
  // follows, here the "a" of "after" or the "b". In "a\r\r\nb" the first CR is followed by another
  // CR and stays; the second joins the LF.
  struct Case {
    const char* mode;
    std::string on_disk, read;
  } cases[] = {
      {"r", "a\r\nb\r\n", "a\nb\n"},
      {"r", "lone\rcr\r", "lone\rcr\r"},
      {"r", "a\r\r\nb", "a\r\nb"},
      {"r", "a\nb", "a\nb"},
      {"r",
       std::string("data\x1A"
                   "after",
                   10),
       "data"},  // Ctrl-Z ends the data
      {"rb",
       std::string("a\r\n\x1A"
                   "b",
                   5),
       std::string("a\r\n\x1A"
                   "b",
                   5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + std::string(" ") + c.on_disk);
    test::write_file(file_, c.on_disk);
    Stream s;
    ASSERT_TRUE(s.open(file_, c.mode));
    EXPECT_EQ(s.read_all(), c.read);
    EXPECT_TRUE(s.eof());
  }
}

TEST_F(Streams, CrLfSplitAcrossBufferRefill) {
  // The CR is the last byte of the first 64 KiB chunk, its LF the first of
  // the next.
  std::string disk(65535, 'x');
  disk += "\r\nend";
  test::write_file(file_, disk);
  Stream s;
  ASSERT_TRUE(s.open(file_, "r"));
  std::string got = s.read_all();
  // getc() meets the CR at index 65535 with nothing after it; fill() moves it to the front and
  // reads the LF in behind it. Without that look-ahead the CR would come through as well and make
  // 65535 + 5.
  EXPECT_EQ(got.size(), 65535u + 4u);
  EXPECT_EQ(got.substr(65535), "\nend");
}

TEST_F(Streams, LinesPositionsAndCtrlZAtEnd) {
  test::write_file(file_, std::string("one\r\ntwo\r\n\x1A", 11));
  Stream s;
  ASSERT_TRUE(s.open(file_, "r+"));
  std::string line;
  ASSERT_TRUE(s.read_line(&line));
  EXPECT_EQ(line, "one\n");
  // The whole file is already buffered by now; tell() still gives the reader's place, and counts
  // the CR the caller never saw.
  EXPECT_EQ(s.tell(), 5);  // positions are bytes on disk
  ASSERT_TRUE(s.read_line(&line));
  EXPECT_EQ(line, "two\n");
  // The mark ends the data before any byte is taken, so the line is empty and the result false.
  EXPECT_FALSE(s.read_line(&line));
  EXPECT_EQ(s.tell(), 10);  // stands on the Ctrl-Z

  // The append routine's last-byte test: one byte before the end reads
  // nothing (Ctrl-Z), two before reads the LF.
  ASSERT_TRUE(s.seek(-1, SEEK_END));
  EXPECT_EQ(s.getc(), Stream::kEof);
  ASSERT_TRUE(s.seek(-2, SEEK_END));
  EXPECT_EQ(s.getc(), '\n');
  // Offset 10 of 11 is the mark itself, so the new text overwrites it.
  ASSERT_TRUE(s.seek(-1, SEEK_END));
  ASSERT_TRUE(s.write("three\n"));
  ASSERT_TRUE(s.close());
  EXPECT_EQ(test::read_file(file_), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(Streams, AppendModes) {
  test::write_file(file_, std::string("abc\x1A", 4));
  {
    Stream s;
    ASSERT_TRUE(s.open(file_, "a"));  // plain "a" keeps the mark
    ASSERT_TRUE(s.write("d\n"));
  }
  // Four old bytes and "d\r\n" make 7. The literal is split because "d" would otherwise join the
  // hex escape.
  EXPECT_EQ(test::read_file(file_), std::string("abc\x1A"
                                                "d\r\n",
                                                7));
  test::write_file(file_, std::string("abc\x1A", 4));
  {
    Stream s;
    ASSERT_TRUE(s.open(file_, "a+"));  // "a+" text drops it
    ASSERT_TRUE(s.write("d\n"));
    // The seek flushes "d\r\n" and moves to 0, yet "e" still goes to the end, since the file is
    // open with O_APPEND.
    ASSERT_TRUE(s.seek(0, SEEK_SET));
    ASSERT_TRUE(s.write("e"));  // appends regardless of position
  }
  EXPECT_EQ(test::read_file(file_), "abcd\r\ne");
  {
    Stream s;
    ASSERT_TRUE(s.open((root_ / "NEW.LOG").string(), "a"));  // created when missing
    ASSERT_TRUE(s.write("x\n"));
  }
  EXPECT_EQ(test::read_file(root_ / "NEW.LOG"), "x\r\n");
}

TEST_F(Streams, ReadWriteSwitching) {
  test::write_file(file_, "0123456789");
  Stream s;
  ASSERT_TRUE(s.open(file_, "r+b"));
  char buf[4] = {};
  // The first read buffers all 10 bytes, so the descriptor is at 10 while tell() says 3; the write
  // has to go back to 3.
  EXPECT_EQ(s.read(buf, 3), 3u);
  EXPECT_EQ(s.tell(), 3);
  ASSERT_TRUE(s.write("ab"));  // lands where reading stopped
  // The two bytes are still pending here: descriptor offset 3 plus 2. The getc() below flushes
  // them before it reads on at 5.
  EXPECT_EQ(s.tell(), 5);
  EXPECT_EQ(s.getc(), '5');
  EXPECT_EQ(s.size(), 10);
  ASSERT_TRUE(s.close());
  EXPECT_EQ(test::read_file(file_), "012ab56789");
}

TEST_F(Streams, ErrorsAndSharing) {
  Stream s;
  EXPECT_FALSE(s.open((root_ / "missing").string(), "r"));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(s.open(file_, "q"));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(s.getc(), Stream::kEof);
  EXPECT_TRUE(s.error());

  // A successful open clears the error left by the getc() above, so the next check sees a fresh
  // one.
  ASSERT_TRUE(s.open(file_, "w"));
  EXPECT_EQ(s.getc(), Stream::kEof);  // not open for reading
  EXPECT_TRUE(s.error());
  // Like fopen on Windows: others may read and write, not delete.
  EXPECT_FALSE(delete_file(file_));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  Stream other;
  EXPECT_TRUE(other.open(file_, "r"));
  other.close();
  Stream excl;
  EXPECT_FALSE(excl.open(file_, "r", FILE_SHARE_NONE));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  // The last handle on the file goes here, which lets the delete that was refused above succeed.
  s.close();
  EXPECT_TRUE(delete_file(file_));
}
