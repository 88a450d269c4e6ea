/*
 * Runs the file helpers on real files below a temporary root that each test gets for itself. Many
 * tests create a name in one letter case and ask for it in another, since the helpers match any
 * case while the disk keeps the stored spelling. Mind the return codes: isfilepresent,
 * ChangeAttrib, myDeleteFile and RenameFile give 0 for success, while isdirpresent, MoveFilex and
 * makedirectory give 0 for failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testsupport.h"
#include "utility/general.h"

namespace px {

namespace {

using px::test::read_file;
using px::test::write_file;
using std::filesystem::exists;

class FileOps : public ::testing::Test {
 protected:
  px::test::TempRoot root;
  std::string w(const std::string& rel) const { return root.work(rel); }
};

TEST_F(FileOps, IsFilePresentTable) {
  std::filesystem::create_directories(w("Sub Dir"));
  write_file(w("a.txt"), "12345");
  write_file(w("Sub Dir/Mixed.TXT"), "x");
  struct C {
    std::string path;
    int rc;
  };
  for (const C& c : std::vector<C>{{w("a.txt"), 0},
                                   {w("A.TXT"), 0},  // any letter case
                                   {w("*.TXT"), 0},  // wildcards
                                   {w("*.doc"), 1},
                                   {w("Sub Dir"), 1},  // directories do not count
                                   {w("missing"), 1},
                                   {"", 1}}) {
    // Starts at 99 so that the reset to 0 on a miss shows. Each hit is the 5-byte a.txt; "*.TXT"
    // does not look into "Sub Dir", where Mixed.TXT has 1 byte.
    std::uint32_t size = 99;
    EXPECT_EQ(isfilepresent(c.path, &size), c.rc) << c.path;
    EXPECT_EQ(size, c.rc == 0 ? 5u : 0u) << c.path;
  }
}

TEST_F(FileOps, IsFilePresentGivesTimeAndShortensPathsWithBlanks) {
  std::filesystem::create_directories(w("Sub Dir"));
  write_file(w("Sub Dir/Mixed.TXT"), "x");
  std::int64_t mtime = 0;
  ASSERT_TRUE(px::get_file_time(w("Sub Dir/Mixed.TXT"), &mtime));
  const std::uint64_t ft = px::to_filetime(mtime);

  // A non-const string selects the overload that rewrites the path, and the blank in "sub dir"
  // makes it do so.
  std::string path = w("sub dir/mixed.txt");
  std::uint32_t lo = 0, hi = 0;
  EXPECT_EQ(isfilepresent(path, nullptr, &lo, &hi), 0);
  EXPECT_EQ((static_cast<std::uint64_t>(hi) << 32) | lo, ft);
  EXPECT_EQ(path, w("Sub Dir/Mixed.TXT"));  // the name as stored

  // The path does hold a blank, but no file is found, so the rewriting step is not reached.
  std::string no_blank = root.work() + "/SUB DIR/../a.txt";  // not found: unchanged
  EXPECT_EQ(isfilepresent(no_blank), 1);
  EXPECT_EQ(no_blank, root.work() + "/SUB DIR/../a.txt");
}

TEST_F(FileOps, IsDirPresentAndShortNames) {
  std::filesystem::create_directories(w("Dir"));
  write_file(w("Dir/f"), "");
  std::string d = w("DIR");
  EXPECT_EQ(isdirpresent(d), 1);
  EXPECT_EQ(d, w("Dir"));
  EXPECT_EQ(isdirpresent(w("Dir/f")), 1);  // files count too
  EXPECT_EQ(isdirpresent(w("nope")), 0);

  struct C {
    std::string in, out;
  };
  // Both functions must give the same result for every row, because each hands the paths it does
  // not handle to the other.
  for (const C& c : std::vector<C>{{w("dir/"), w("Dir")},
                                   {w("missing/"), w("missing")},
                                   {"\"" + w("dir") + "\" -x", w("Dir")},
                                   {"\"" + w("missing") + "\"", "\"" + w("missing") + "\""},
                                   {"", ""}}) {
    std::string s = c.in;
    gspn(s);
    EXPECT_EQ(s, c.out) << c.in;
    s = c.in;
    getshrtpath(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST_F(FileOps, GetWorkingDirectory) {
  std::filesystem::create_directories(w("Bin"));
  struct C {
    const char* line;
    std::string out;
  };
  // The line is cut at its first blank, so this row needs a temporary root without blanks in its
  // path. The result has the stored spelling "Bin", not the "bin" given here.
  const std::string prog = w("bin/engine") + " /M:1 x";
  const std::string quoted = "\"" + w("Bin/engine") + "\"";
  const std::string gone = w("gone/engine");
  for (const C& c : std::vector<C>{
           {prog.c_str(), w("Bin")}, {quoted.c_str(), ""}, {gone.c_str(), ""}, {"engine", ""}, {nullptr, ""}}) {
    // The old contents must be gone even in the rows that give no directory.
    std::string out = "junk";
    GetWorkingDirectory(c.line, out);
    EXPECT_EQ(out, c.out) << (c.line ? c.line : "(null)");
  }
}

TEST_F(FileOps, CreateDeleteAndAttributes) {
  write_file(w("EXITSCAN.SEM"), "keep");
  createfile(root.work(), "exitscan.sem");  // existing name in another case: kept
  EXPECT_EQ(read_file(w("EXITSCAN.SEM")), "keep");
  createfile(root.work(), "new.sem");
  EXPECT_TRUE(exists(w("new.sem")));
  // With either part empty the call returns before it opens anything.
  createfile("", "x.sem");
  createfile(root.work(), "");

  ASSERT_TRUE(px::set_file_attributes(w("new.sem"), px::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ChangeAttrib(w("new.sem")), 0);
  EXPECT_EQ(px::get_file_attributes(w("new.sem")), px::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ChangeAttrib(w("missing")), 1);

  // Read-only is set again because the ChangeAttrib call above cleared it; the delete has to clear
  // it by itself.
  ASSERT_TRUE(px::set_file_attributes(w("new.sem"), px::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(myDeleteFile(w("NEW.SEM")), 0);  // read-only goes too
  EXPECT_FALSE(exists(w("new.sem")));
  EXPECT_EQ(myDeleteFile(w("new.sem")), 1);
  EXPECT_EQ(myDeleteFile(""), 1);

  // While this handle shares nothing the delete is refused. The same call works after the close,
  // so the handle was the cause.
  px::File held = px::File::open(w("held.lck"), px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                                 px::Disposition::OpenAlways);
  ASSERT_TRUE(held);
  EXPECT_EQ(myDeleteFile(w("held.lck")), 1);
  held.close();
  EXPECT_EQ(myDeleteFile(w("held.lck")), 0);
}

TEST_F(FileOps, DeleteFilesAndDirectories) {
  std::filesystem::create_directories(w("work/sub1"));
  std::filesystem::create_directories(w("work/sub2/deep"));
  for (const char* f : {"work/1.ATT", "work/2.att", "work/3.HDR", "work/sub2/deep/x"}) write_file(w(f), "");
  myDeleteFiles(w("work"), "*.att");
  EXPECT_FALSE(exists(w("work/1.ATT")));
  EXPECT_FALSE(exists(w("work/2.att")));
  EXPECT_TRUE(exists(w("work/3.HDR")));
  // "*.*" matches the directories too, but myDeleteFiles skips them, so sub1 is left for the next
  // step.
  myDeleteFiles(w("work"), "*.*");
  EXPECT_FALSE(exists(w("work/3.HDR")));
  EXPECT_TRUE(exists(w("work/sub1")));

  // sub1 is empty and goes; sub2 still holds deep, and the call does not descend to empty it.
  myDeleteDirectories(w("work"));
  EXPECT_FALSE(exists(w("work/sub1")));
  EXPECT_TRUE(exists(w("work/sub2")));  // not empty: stays
  EXPECT_TRUE(exists(w("work")));
}

TEST_F(FileOps, RenameFile) {
  write_file(w("src"), "new");
  write_file(w("dst"), "old");
  // The old "dst" is deleted before the move, so the file takes the spelling asked for. The
  // exists() checks below are the standard library's and tell "DST" from "dst" on a case-sensitive
  // disk.
  EXPECT_EQ(RenameFile(w("src"), w("DST")), 0);  // replaces the target, under the new spelling
  EXPECT_EQ(read_file(w("DST")), "new");
  EXPECT_FALSE(exists(w("src")));
  EXPECT_FALSE(exists(w("dst")));
  // The source is checked first, so this failure leaves the target's contents alone.
  EXPECT_EQ(RenameFile(w("src"), w("dst")), 1);  // source gone
  EXPECT_EQ(read_file(w("DST")), "new");
  EXPECT_EQ(RenameFile("", w("dst")), 1);
  EXPECT_EQ(RenameFile(w("dst"), ""), 1);
}

TEST_F(FileOps, MoveFilex) {
  write_file(w("target"), "untouched");
  std::string err = "unset";
  // No source counts as done: 1 comes back, and neither the target nor the error text is touched.
  EXPECT_EQ(MoveFilex(w("missing"), w("target"), &err), 1);
  EXPECT_EQ(read_file(w("target")), "untouched");
  EXPECT_EQ(err, "unset");

  write_file(w("src"), "mail");
  // An empty target is refused without moving anything, so src is still there for the next call.
  EXPECT_EQ(MoveFilex(w("src"), "", &err), 0);
  EXPECT_EQ(MoveFilex(w("src"), w("fresh"), &err), 1);
  EXPECT_EQ(read_file(w("fresh")), "mail");

  write_file(w("src"), "second");
  EXPECT_EQ(MoveFilex(w("src"), w("fresh")), 1);  // the retry replaces the old target
  EXPECT_EQ(read_file(w("fresh")), "second");
  EXPECT_FALSE(exists(w("src")));
}

TEST_F(FileOps, MoveFilexGivesUpWithTheErrorText) {
  write_file(w("src"), "mail");
  // The open handle blocks both the delete and the move, so all 40 tries fail and this test takes
  // about two seconds.
  px::File held = px::File::open(w("target"), px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                                 px::Disposition::OpenAlways);
  ASSERT_TRUE(held);
  std::string err;
  EXPECT_EQ(MoveFilex(w("src"), w("target"), &err), 0);
  // Only a fragment is compared, so the wording of the system's message is left open.
  EXPECT_NE(err.find("(0x"), std::string::npos) << err;
  EXPECT_TRUE(exists(w("src")));
}

TEST_F(FileOps, MakeDirectory) {
  EXPECT_NE(makedirectory(w("one"), ""), 0);
  EXPECT_TRUE(std::filesystem::is_directory(w("one")));
  EXPECT_EQ(makedirectory(w("one"), ""), 0);              // exists
  // The parents a and a/b do not exist, and only the last level would be made.
  EXPECT_EQ(makedirectory(w("a/b/c"), ""), 0);            // no intermediate levels
  EXPECT_NE(makedirectory("two", root.work() + "/"), 0);  // prefix + path, no separator added
  EXPECT_TRUE(std::filesystem::is_directory(w("two")));
  EXPECT_EQ(makedirectory("", ""), 0);
}

}  // namespace

}  // namespace px
