// The list parsers, the name check, the selection, the resume decision and
// the integrity check, as tables.
#include "tools/download/remote_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testsupport.h"

namespace {

using namespace px::download;
using px::test::read_file;
using px::test::write_file;

// Writes a list as "name=size" entries joined by blanks, with "?" after a size the source did not
// announce: {"avp.set", 0, false} becomes "avp.set=0?". The entries keep the list's order, so
// comparing two such strings checks names, sizes, order and the announced flag at once.
QString Names(const RemoteFiles& files) {
  QStringList out;
  for (const RemoteFile& f : files)
    out << QStringLiteral("%1=%2%3").arg(f.name).arg(f.size).arg(f.announced ? "" : "?");
  return out.join(u' ');
}

TEST(RemoteFiles, DirListRecords) {
  // In the CR LF row the text line "avp.set 1200" ends at the CR and holds no LF, and the LF
  // behind the CR belongs to the line end, so no record comes out and nothing is malformed either.
  // In the HTML row the first CR stands after "</html>", so "x.avc 5" lies in the same skipped
  // line, while "b.avc 7" starts the next one.
  struct Case {
    const char* name;
    QByteArray list;
    const char* files;
    const char* malformed;
  } cases[] = {
      {"bare LF after each record", "avp.set 1200\nkav0001.avc 51234\n", "avp.set=1200 kav0001.avc=51234", ""},
      {"CR LF line ends give none", "avp.set 1200\r\nkav0001.avc 51234\r\n", "", ""},
      {"text after the last LF", "a.avc 10\nb.avc 20", "a.avc=10", ""},
      {"an HTML line is skipped whole", "<html><body>\nx.avc 5\n</body></html>\rb.avc 7\n", "b.avc=7", ""},
      {"blanks around and between", "  a.avc    10  \n", "a.avc=10", ""},
      {"no size", "lonely\nc.avc 3\n", "c.avc=3", "lonely"},
      {"a size that is no number", "c.avc 3x\n", "", "c.avc 3x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList malformed;
    EXPECT_EQ(QString::fromLatin1(c.files), Names(ParseDirList(c.list, &malformed)));
    EXPECT_EQ(QString::fromLatin1(c.malformed), malformed.join(u'|'));
    // Byte by byte: the same list grown one byte at a time never yields a
    // record before its LF has come.
    RemoteFiles last;
    // The bound is inclusive so that the last prefix is the whole list. What is compared is the
    // count: for "a.avc 10\nb.avc 20" it stays 0 up to n = 8, becomes 1 at n = 9, where the LF
    // arrives, and must not fall again.
    for (qsizetype n = 0; n <= c.list.size(); ++n) {
      RemoteFiles now = ParseDirList(c.list.left(n), nullptr);
      EXPECT_GE(now.size(), last.size());
      last = now;
    }
  }
}

TEST(RemoteFiles, NameListAndNameCheck) {
  // The third line is empty yet keeps its place as "", and "c" counts although no line end follows
  // it. Dropping the empty name is left to the name check, which refuses "" in the table below.
  EXPECT_EQ(QStringList({"a.avc", "b.set", "", "c"}), ReadNameList(" a.avc \r\nb.set\n\r\nc"));
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"kav0001.avc", true}, {"AVP.SET", true},        {"..", false},
               {"../x", false},       {"a/b", false},           {".", false},
               {".hidden", true},     {"a\\b", false},          {"", false},
               {"a..b", false},       {"x\ty", false},          {"x\x7f", false},
               {"\xc2\x85x", false},  {"name with blank", true}};
  // The names are decoded as UTF-8 first, so the bytes C2 85 reach the check as the single control
  // character U+0085. Any ".." refuses a name, even inside "a..b", while one leading dot is
  // allowed.
  for (const auto& c : cases) EXPECT_EQ(c.safe, IsSafeRemoteName(QString::fromUtf8(c.name))) << c.name;
}

// A list file that cannot be read whole names no file and is said: it is
// never taken for an empty list (which a run records as a check that
// found nothing to fetch).
TEST(RemoteFiles, AListThatCannotBeReadIsRefusedNotEmpty) {
  px::test::TempDir dir("lists");
  write_file(dir / "names.lst", "a.avc\r\nb.avc\r\n");
  write_file(dir / "dir.lst", "a.avc 10\n");
  write_file(dir / "empty.lst", "");
  dir.mkdir("folder.lst");
  // A plain open for reading waits on a FIFO that has no writer, so this row also shows that the
  // reader returns. The result is asserted because a FIFO that was not made would be refused as a
  // missing file, and the row would pass for the wrong reason.
  ASSERT_EQ(0, ::mkfifo((dir / "fifo.lst").c_str(), 0600));
  struct Case {
    const char* file;
    bool dirList;
    // A name list carries no sizes, hence "=0?" here, whereas the directory list gives "a.avc=10"
    // with an announced size.
    const char* files;
    bool refused;
  } cases[] = {
      {"names.lst", false, "a.avc=0? b.avc=0?", false},
      {"dir.lst", true, "a.avc=10", false},
      {"empty.lst", false, "", false},
      {"empty.lst", true, "", false},
      {"missing.lst", false, "", true},
      {"folder.lst", true, "", true},
      {"fifo.lst", false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const CheckedList checked = ReadCheckedList(QString::fromStdString(dir / c.file), c.dirList);
    EXPECT_EQ(QString::fromLatin1(c.files), Names(checked.files));
    // Fatal on a mismatch, since refused[0] is read next and must exist.
    ASSERT_EQ(c.refused ? 1 : 0, checked.refused.size());
    if (c.refused) {
      EXPECT_TRUE(checked.refused[0].contains(QStringLiteral("cannot be read"))) << checked.refused[0].toStdString();
    }
  }
}

class Selection : public ::testing::Test {
 protected:
  // Must stay ahead of temp_ and dest_: members are initialised in the order they are declared,
  // and both initialisers call dir_.mkdir.
  px::test::TempDir dir_{"selection"};
  QString temp_ = QString::fromStdString(dir_.mkdir("temp"));
  QString dest_ = QString::fromStdString(dir_.mkdir("dest"));
  // Only the length of the content matters, as the selection compares sizes and never reads the
  // bytes.
  void Put(const QString& where, const char* name, std::size_t size) {
    write_file((where + u'/' + QString::fromLatin1(name)).toStdString(), std::string(size, 'd'));
  }
};

TEST_F(Selection, OnlyChangedFilesAndTheListWithADatabase) {
  // In the first row "AVP.SET" matches its copy of 4096 bytes and is dropped, "kav0001.avc"
  // differs (51234 against 50000) and stays, and the list is then appended with the local size,
  // unannounced. In the "Tempdir first" row the 60 bytes in Tempdir hide the complete copy in
  // DestDir, so the file is fetched; "avp.set" has no local copy and gets size 0.
  struct Case {
    const char* name;
    RemoteFiles remote;
    std::vector<std::pair<const char*, std::size_t>> temp, dest;
    const char* kept;
    bool fetchedBefore = false;  // a file left out lies in Tempdir
  } cases[] = {
      {"database changed, list the same: list appended under its remote name",
       {{"AVP.SET", 4096}, {"kav0001.avc", 51234}},
       {},
       {{"AVP.SET", 4096}, {"kav0001.avc", 50000}},
       "kav0001.avc=51234 AVP.SET=4096?"},
      {"a list named in another letter case keeps the site's name",
       {{"Avp.Set", 7}, {"k.avc", 100}},
       {},
       {{"avp.set", 7}},
       "k.avc=100 Avp.Set=7?"},
      {"only the list, the same", {{"AVP.SET", 4096}}, {}, {{"avp.set", 4096}}, ""},
      {"size 0 without a local copy is dropped", {{"x.dat", 0}}, {}, {}, ""},
      {"size 0 with a local copy of another length is fetched", {{"x.dat", 0}}, {}, {{"x.dat", 5}}, "x.dat=0"},
      {"Tempdir first: a partial there is fetched again",
       {{"k.avc", 100}},
       {{"k.avc", 60}},
       {{"k.avc", 100}},
       "k.avc=100 avp.set=0?"},
      {"Tempdir copy complete", {{"k.avc", 100}, {"avp.set", 7}}, {{"k.avc", 100}}, {}, "avp.set=7", true},
      {"a copy in another letter case counts",
       {{"k.avc", 100}, {"AVP.SET", 7}},
       {{"K.AVC", 100}},
       {{"avp.set", 7}},
       "",
       true},
      {"everything fetched before, nothing installed",
       {{"AVP.SET", 7}, {"k.avc", 100}},
       {{"AVP.SET", 7}, {"k.avc", 100}},
       {},
       "",
       true},
      {"the exact name before another letter case",
       {{"k.avc", 100}},
       {{"K.AVC", 100}, {"k.avc", 60}},
       {},
       "k.avc=100 avp.set=0?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so both directories are emptied and made again; a copy left by
    // an earlier row would otherwise be found and change the selection.
    px::test::remove_tree(temp_.toStdString());
    px::test::remove_tree(dest_.toStdString());
    std::filesystem::create_directories(temp_.toStdString());
    std::filesystem::create_directories(dest_.toStdString());
    for (const auto& [n, s] : c.temp) Put(temp_, n, s);
    for (const auto& [n, s] : c.dest) Put(dest_, n, s);
    // CompareFiles edits the list in place, so it works on a copy, and the kept names can be
    // compared only after the call.
    RemoteFiles files = c.remote;
    EXPECT_EQ(c.fetchedBefore, CompareFiles(files, temp_, dest_));
    EXPECT_EQ(QString::fromLatin1(c.kept), Names(files));
  }
}

TEST(RemoteFiles, CheckNamesKeepsTheOrderAndNamesWhatItRefused) {
  const CheckedList checked = CheckNames({{"a.avc", 1}, {"../x", 2}, {"b.avc", 3}, {".", 4}, {"c.avc", 5}}, {"lonely"});
  EXPECT_EQ(QStringLiteral("a.avc=1 b.avc=3 c.avc=5"), Names(checked.files));
  // The malformed records come first, then the refused names in list order.
  EXPECT_EQ(QStringList({"lonely", "../x", "."}), checked.refused);
}

TEST_F(Selection, ResumeOnlyForTheSameStampWithSomethingInTempdir) {
  // A stamp without seconds equals one with ":00". Month 13 reads as no stamp, so two identical
  // texts still do not resume.
  struct Case {
    const char* old_stamp;
    const char* current;
    bool file_in_temp;
    bool resume;
  } cases[] = {
      {"12/01/2003 10:00:00", "12/01/2003 10:00:00", true, true},
      {"12/01/2003 10:00:00", "12/1/2003 10:00", true, true},
      {"12/01/2003 10:00:00", "12/01/2003 10:00:01", true, false},
      {"12/01/2003 10:00:00", "12/01/2003 10:00:00", false, false},
      {"12/01/2003 10:00:00", "", true, false},
      {"13/01/2003 10:00:00", "13/01/2003 10:00:00", true, false},
      {"12/01/2003 10:00 PM", "12/01/2003 22:00:00", true, true},
  };
  // This directory stays in Tempdir for every row, so the row without a file shows that a
  // directory alone does not count as a partial download.
  std::filesystem::create_directories(temp_.toStdString() + "/only-a-directory");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_stamp) + " / " + c.current);
    // Removes the file the row before may have left; removing a missing file is no error here.
    std::filesystem::remove(temp_.toStdString() + "/part.avc");
    if (c.file_in_temp) Put(temp_, "part.avc", 10);
    EXPECT_EQ(c.resume, ToResumeDownload(QString::fromLatin1(c.old_stamp), QString::fromLatin1(c.current), temp_));
  }
}

// The stamps the tray monitor writes and the forms around them: what reads
// as a moment, and what is none (no resume).
TEST(RemoteFiles, VersionStampForms) {
  // Two-digit years fall in different centuries: "03" is 2003 and "99" is 1999. With a mark the
  // hour runs from 1 to 12, so "12:30:00am" is 00:30, and both "0:00 AM" and "13:00 PM" are none.
  // The bytes D9 A1 in the last row are U+0661, a decimal digit outside ASCII, which must not be
  // read as a 1.
  struct Case {
    const char* text;
    const char* moment;  // "" when it reads as none
  } cases[] = {
      {"12/01/2003 10:00:00", "2003-12-01T10:00:00"},
      {"12/1/2003 10:00", "2003-12-01T10:00:00"},
      {" \t12/01/03\r\n", "2003-12-01T00:00:00"},
      {"1/2/99 9:5:7", "1999-01-02T09:05:07"},
      {"12/01/2003\t10:00 PM", "2003-12-01T22:00:00"},
      {"12/01/2003 12:30:00am", "2003-12-01T00:30:00"},
      {"12/01/2003 10:00:00 Pm ", "2003-12-01T22:00:00"},
      {"12/01/2003 ", "2003-12-01T00:00:00"},
      {"", ""},
      {"   ", ""},
      {"12/01/2003x", ""},
      {"012/01/2003", ""},
      {"12/001/2003", ""},
      {"12/01/02003", ""},
      {"12/01/2003 10", ""},
      {"12/01/2003 10:", ""},
      {"12/01/2003 10:00:", ""},
      {"12/01/2003 100:00", ""},
      {"12/01/2003 10:00:000", ""},
      {"12/01/200310:00", ""},
      {"12/01/2003 10:00 P", ""},
      {"12/01/2003 13:00 PM", ""},
      {"12/01/2003 0:00 AM", ""},
      {"12/01/2003 24:00", ""},
      {"13/01/2003 10:00:00", ""},
      {"02/30/2003", ""},
      {"12-01-2003 10:00:00", ""},
      {"\xd9\xa1/01/2003", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<QDateTime> stamp = ParseVersionStamp(QString::fromUtf8(c.text));
    // A stamp that is none becomes a null QString, which compares equal to the empty text of the
    // table.
    EXPECT_EQ(QString::fromLatin1(c.moment), stamp ? stamp->toString(Qt::ISODate) : QString());
  }
}

// Builds a file of `length` bytes with `stated` written at offset 140, lowest byte first; 200
// gives C8 00 00 00. Bytes that would fall past the end are left out, which makes the short files
// of the table.
std::string AvcBytes(std::size_t length, std::uint32_t stated) {
  std::string d(length, 'x');
  for (std::size_t i = 0; i < 4 && 140 + i < length; ++i) d[140 + i] = static_cast<char>((stated >> (8 * i)) & 0xFF);
  return d;
}

TEST_F(Selection, IntegrityOfTheDatabaseFiles) {
  // 142 + 0x10000 is 8E 00 01 00 in file order. A file of 142 bytes holds only 8E 00, the rest
  // reads as 0, and the stated length is 142 again, so it passes. At 141 bytes the single byte 8D
  // is enough. At 100 bytes the number reads as 0, which is not 100.
  struct Case {
    const char* name;
    std::string bytes;
    bool passes;
  } cases[] = {
      {"200 bytes stating 200", AvcBytes(200, 200), true},
      {"200 bytes stating 199", AvcBytes(200, 199), false},
      {"142 bytes: two bytes at 140 count", AvcBytes(142, 142), true},
      {"142 bytes stating more in bytes past the end", AvcBytes(142, 142 + 0x10000), true},
      {"141 bytes stating 141 in its last byte", AvcBytes(141, 141), true},
      {"100 bytes: nothing at 140", AvcBytes(100, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The upper-case name also shows that "*.avc" is matched in any letter case.
    const std::string path = temp_.toStdString() + "/KAV.AVC";
    write_file(path, c.bytes);
    write_file(temp_.toStdString() + "/other.set", "not checked");
    QStringList failed;
    EXPECT_EQ(c.passes, CheckFiles(temp_, [&](const QString& p) { failed << p; }));
    EXPECT_EQ(c.passes, std::filesystem::exists(path));
    // A failing file must be reported exactly once, with its full path, besides being deleted.
    EXPECT_EQ(c.passes ? QStringList() : QStringList{QString::fromStdString(path)}, failed);
    EXPECT_TRUE(std::filesystem::exists(temp_.toStdString() + "/other.set"));
    std::filesystem::remove(path);
  }
}

}  // namespace
