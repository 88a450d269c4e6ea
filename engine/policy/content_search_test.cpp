// Phrase search, the scanners' report files and the virus-database folder.
#include "engine/policy/content_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <filesystem>

#include "engine/base/engine_test_support.h"
#include "engine/base/report_log.h"
#include "platform/files.h"

namespace px::engine {

namespace {

int SearchText(std::string phrase, const std::string& text, std::string* used = nullptr) {
  int count = -1;
  int r = FindPhraseInFile(nullptr, phrase, count, text, false);
  EXPECT_EQ(count, r == kPhraseFound ? 1 : 0);
  if (used) *used = phrase;
  return r;
}

TEST(PhraseSearch, WordsPhrasesAndBoundaries) {
  struct Case {
    const char* phrase;
    const char* text;
    int want;
  } cases[] = {
      // Unquoted single word: boundary before, none needed after.
      {"bad", "Bad news", kPhraseFound},
      {"bad", "badly", kPhraseFound},
      {"bad", "xbad", kPhraseNotFound},
      {"bad", "(bad;", kPhraseNotFound},
      {"bad", "line\r\nbad", kPhraseFound},
      {"  bad\t\r\n", "so bad", kPhraseFound},
      // Quoted single word: boundary on both sides (or block ends).
      {"\"bad\"", "a bad day", kPhraseFound},
      {"\"bad\"", "a BAD", kPhraseFound},
      {"\"bad\"", "it is bad.", kPhraseNotFound},
      {"\"bad\"", "badly", kPhraseNotFound},
      // Unquoted phrases: text normalised like the phrase, no boundaries.
      {"don't stop", "dont stop", kPhraseFound},
      {"free money", "FREE\nmoney", kPhraseFound},
      {"free money", "get free, money!", kPhraseFound},
      {"free money", "freemoney", kPhraseNotFound},
      {"e-mail", "send e-mail now", kPhraseFound},
      // A TAB stands between words as a blank does (a folded subject).
      {"free money", "get free\tmoney", kPhraseFound},
      {"free money", "get free\t\t money", kPhraseFound},
      {"free\tmoney", "get free money", kPhraseFound},
      // Quoted phrases: as written, a line break is no blank.
      {"\"free money\"", "FREE money", kPhraseFound},
      {"\"free money\"", "free\nmoney", kPhraseNotFound},
      {"\"free money\"", "free\tmoney", kPhraseNotFound},
      {"\"free money\"", "xfree moneyx", kPhraseFound},
      // Phrases that are empty before or after normalising.
      {"", "anything", kPhraseError},
      {"   ", "anything", kPhraseError},
      {"\"\"", "anything", kPhraseError},
      {"!!!", "!!!", kPhraseError},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchText(c.phrase, c.text), c.want) << c.phrase << " in " << c.text;
}

TEST(PhraseSearch, PhraseIsLeftAsUsed) {
  std::string used;
  SearchText("  \"Hello  World\"  ", "x", &used);
  EXPECT_EQ(used, "Hello  World");
  SearchText("Don't-Stop, now", "x", &used);
  EXPECT_EQ(used, "Dont Stop now");
}

TEST(PhraseSearch, QuotedPhraseStopsAtNul) {
  EXPECT_EQ(SearchText("\"free money\"", std::string("abc\0free money", 14)), kPhraseNotFound);
  EXPECT_EQ(SearchText("money", std::string("abc\0 money", 10)), kPhraseFound);
}

class PhraseFile : public ::testing::Test {
 protected:
  PhraseFile() : inst_("phrase") {}
  std::string Write(const std::string& body) {
    const std::string path = inst_.dir() + "part.ATT";
    px::write_file(path, body);
    return path;
  }
  int Search(const std::string& path, std::string phrase, bool strip) {
    int count = 0;
    return FindPhraseInFile(path.c_str(), phrase, count, "ignored bad text", strip);
  }
  TempInstall inst_;
};

TEST_F(PhraseFile, MarkupIsSkippedOnlyWhenAsked) {
  const std::string path = Write("<p>Hello b<i>ad</i> g<p>ood <a title=\"top secret\">link</a></p>");
  EXPECT_EQ(Search(path, "bad", true), kPhraseFound);      // an inline tag inside a word leaves it whole
  EXPECT_EQ(Search(path, "good", true), kPhraseNotFound);  // a block tag breaks it
  EXPECT_EQ(Search(path, "secret", true), kPhraseNotFound);
  EXPECT_EQ(Search(path, "link", true), kPhraseFound);
  EXPECT_EQ(Search(path, "secret", false), kPhraseFound);
  EXPECT_EQ(Search(path, "bad", false), kPhraseNotFound);
  // The text argument is not used when a path is given.
  EXPECT_EQ(Search(path, "ignored", false), kPhraseNotFound);
}

// A text the search cannot open or read to its end is said to be so, never
// "not found": the caller keeps the mail rather than pass it unsearched.
TEST_F(PhraseFile, TextThatCannotBeReadIsNeverNotFound) {
  const std::string folder = inst_.dir() + "folder.ATT";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing", inst_.dir() + "gone.ATT"},
      {"a folder", folder},
      {"a file whose reads fail", "/proc/self/mem"},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(Search(c.path, "anything", false), kPhraseUnreadable) << c.what;
    EXPECT_NE(errno, 0) << c.what;
  }
  EXPECT_EQ(Search(Write("nothing here"), "anything", false), kPhraseNotFound);
}

// Phrases hidden by HTML are found as a mail reader shows them; text that
// only resembles them stays unmatched.
TEST_F(PhraseFile, PhrasesHiddenByHtmlAreFound) {
  struct Case {
    const char* html;
    const char* phrase;
    int want;
  } cases[] = {
      {"wire&#32;the f&#117;nds", "wire the funds", kPhraseFound},
      {"wire&#x20;the&nbsp;f&#X75nds", "wire the funds", kPhraseFound},
      {"wi<b></b>re the <span class=x>funds</span>", "wire the funds", kPhraseFound},
      {"wi<!-- x -->re&shy; the fu&#8203;nds", "wire the funds", kPhraseFound},
      {"<div>wire</div><div>the funds</div>", "wire the funds", kPhraseFound},
      {"wire <i>the</i> funds", "\"wire the funds\"", kPhraseFound},
      {"x&nbsp;wire&#10;", "\"wire\"", kPhraseFound},
      // Controls: a real break inside a word, a blank inside a word.
      {"<td>wi</td><td>re the funds</td>", "wire the funds", kPhraseNotFound},
      {"wi<br>re the funds", "wire the funds", kPhraseNotFound},
      {"wi<p>re the funds", "wire the funds", kPhraseNotFound},
      {"wire the fun ds", "wire the funds", kPhraseNotFound},
      {"wire the fun&#32;ds", "wire the funds", kPhraseNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(Search(Write(c.html), c.phrase, true), c.want);
  }
}

// A phrase across the end of a block is found as a reader shows it whole,
// by every kind of phrase, with the boundary rules kept where blocks meet;
// one wholly in a block searched before is judged there.
TEST_F(PhraseFile, SearchesEveryBlockAndAcrossBlocks) {
  // `before` and `after` meet at the end of the first block (the search
  // buffer keeps one byte of its 25,000 for an end mark), after padding;
  // further blocks follow.
  auto body = [](const std::string& before, const std::string& after) {
    std::string b(kPhraseBlockMax - 1 - before.size(), 'x');
    return b + before + after + std::string(2 * kPhraseBlockMax, ' ') + "winner here";
  };
  struct Case {
    const char* what;
    std::string body;
    const char* phrase;
    bool strip;
    int want;
  } cases[] = {
      {"a word", body(" jack", "pot"), "jackpot", false, kPhraseFound},
      {"a word at the next block's start", body(" ", "jackpot"), "jackpot", false, kPhraseFound},
      {"a quoted word", body(" jack", "pot now"), "\"jackpot\"", false, kPhraseFound},
      {"an unquoted phrase", body(" wire th", "e\r\nfunds"), "wire the funds", false, kPhraseFound},
      {"an unquoted phrase, a blank where the blocks meet", body(" wire the", " funds"), "wire the funds", false,
       kPhraseFound},
      {"a quoted phrase", body(" wire th", "e funds"), "\"wire the funds\"", false, kPhraseFound},
      {"a word in markup", body(" <b>jack</b>", "pot"), "jackpot", true, kPhraseFound},
      {"a word in markup, a tag across the blocks' end", body(" <b>jack</b", "><i>pot</i>"), "jackpot", true,
       kPhraseFound},
      {"a word in markup, a tag holding a \"<\" across the blocks' end", body(" jack<a x <b", "c>pot"), "jackpot", true,
       kPhraseFound},
      {"a word in markup, a comment across the blocks' end", body(" jack<!-- a > b", " -->pot"), "jackpot", true,
       kPhraseFound},
      {"a word in markup, a reference across the blocks' end", body(" jack&#11", "2;ot"), "jackpot", true,
       kPhraseFound},
      {"a tag never closed", body(" jack<b", ""), "jackpot", true, kPhraseNotFound},
      {"a word in a later block", body(" ", ""), "winner", false, kPhraseFound},
      // Boundaries where the blocks meet, and a word the first block ends with.
      {"a word after a letter", body("x", "jackpot"), "jackpot", false, kPhraseNotFound},
      {"a word ending the block after a letter", body("xjackpot", ""), "jackpot", false, kPhraseNotFound},
      {"a word ending the block after a blank", body(" jackpot", ""), "jackpot", false, kPhraseFound},
      {"a quoted word going on in the next block", body(" jackpot", "s"), "\"jackpots\"", false, kPhraseFound},
      {"a quoted word ending the block, the word going on in the next", body(" jackpot", "s"), "\"jackpot\"", false,
       kPhraseNotFound},
      {"the same in markup", body(" jackpot<b>", "s</b>"), "\"jackpot\"", true, kPhraseNotFound},
      {"a quoted word ending the block, a blank in the next", body(" jackpot", " now"), "\"jackpot\"", false,
       kPhraseFound},
      {"a quoted word ending the text at the end of a block", std::string(kPhraseBlockMax - 9, 'x') + " jackpot",
       "\"jackpot\"", false, kPhraseFound},
      {"a quoted word ending the text after the end of a block", std::string(kPhraseBlockMax - 9, 'x') + " jackpot!",
       "\"jackpot\"", false, kPhraseNotFound},
      {"a quoted phrase after a NUL", body(std::string("\0 wire th", 9), "e funds"), "\"wire the funds\"", false,
       kPhraseNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Search(Write(c.body), c.phrase, c.strip), c.want);
  }
}

class ReportFiles : public ::testing::Test {
 protected:
  ReportFiles() : inst_("avreport") {}
  std::string Write(const std::string& name, const std::string& text) {
    inst_.write(name, text);  // CR LF, as the scanners write
    return inst_.dir() + name;
  }
  TempInstall inst_;
};

TEST_F(ReportFiles, CommandLineReportTable) {
  const std::string file = "/w/12345678.ATT";
  struct Case {
    const char* body;
    const char* virus;
    const char* action;
  } cases[] = {
      {"\xFE start\n/w/12345678.ATT\tinfected: EICAR-Test-File\n", "\"EICAR-Test-File\"", "Deleted"},
      {"\xFE start\n/W/12345678.att\tdisinfected: Mel.A\n", "\"Mel.A\"", "Disinfected"},
      {"\xFE start\n/w/12345678.ATT\tsuspicion: Type_Win\n", "\"Type_Win\"", "Deleted"},
      {"\xFE start\n/w/12345678.ATT\tarchive: damaged file corrupted.\n", "Corrupted-File", "Deleted"},
      {"\xFE start\n/w/12345678.ATT\tok\n", "", ""},
      // The last line of the run counts; a line for another file ends it.
      {"\xFE s\n\n/w/12345678.ATT\tok\n/w/12345678.ATT\tinfected: B\n/w/other\tinfected: C\n"
       "/w/12345678.ATT\tinfected: D\n",
       "\"B\"", "Deleted"},
      // Lines before the 0xFE start line are not looked at.
      {"/w/12345678.ATT\tinfected: Early\n", "", ""},
      // No TAB: no status, nothing found, nothing fails.
      {"\xFE s\n/w/12345678.ATT infected: X\n", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const std::string path = Write("REPORT.LOG", c.body);
    std::string virus = "stale", action = "stale";
    ParseAvReportFile(path, 0, virus, action, file);
    EXPECT_EQ(virus, c.virus) << c.body;
    EXPECT_EQ(action, c.action) << c.body;
  }
}

TEST_F(ReportFiles, CommandLineReportFromOffset) {
  const std::string old = "\xFE old\n/w/a.ATT\tinfected: Old\n";
  const std::string path = Write("REPORT.LOG", old + "\xFE new\n/w/a.ATT\tinfected: New\n");
  std::string virus, action;
  ParseAvReportFile(path, static_cast<std::int64_t>(old.size() + 2), virus, action, "/w/a.ATT");
  EXPECT_EQ(virus, "\"New\"");
  ParseAvReportFile(path, -1, virus, action, "/w/a.ATT");
  EXPECT_EQ(virus, "");
  ParseAvReportFile(inst_.dir() + "missing.log", 0, virus, action, "/w/a.ATT");
  EXPECT_EQ(action, "");
}

TEST_F(ReportFiles, CatalogueGivesTheActionTexts) {
  inst_.write("PARCELOX.LAN", "[PARCELOX]\nM89=Desinfiziert\nM90=Geloescht\n");
  const std::string path = Write("REPORT.LOG", "\xFE\n/w/a.ATT\tdisinfected: V\n");
  std::string virus, action;
  ParseAvReportFile(path, 0, virus, action, "/w/a.ATT");
  EXPECT_EQ(action, "Desinfiziert");
}

TEST_F(ReportFiles, MonitorLogTable) {
  const std::string ending = "PXLTEMP/1234/A.EXE";
  struct Case {
    const char* body;
    const char* virus;
    const char* action;
  } cases[] = {
      {"Virus found in \"/i/PXLTEMP/1234/A.EXE\" \"W32.Bad\" File disinfected: yes\n", "\"W32.Bad\"", "Disinfected"},
      {"VIRUS \"/i/PXLTEMP/1234/A.EXE\" \"W32.Bad\" file disinfected: NO\n", "\"W32.Bad\"", "Deleted"},
      // Another file's line first, then ours.
      {"Virus \"/i/PXLTEMP/1234/B.EXE\" \"X\"\nVirus \"/i/PXLTEMP/1234/A.EXE\" \"Y\"\n", "\"Y\"", "Deleted"},
      // The path ending is compared exactly (letter case counts).
      {"Virus \"/i/pxltemp/1234/a.exe\" \"Y\"\n", "", ""},
      // Lines without "Virus" are passed over; no name after the path: empty.
      {"Scanned \"/i/PXLTEMP/1234/A.EXE\" \"Y\"\n", "", ""},
      {"Virus \"/i/PXLTEMP/1234/A.EXE\" no name\n", "", ""},
  };
  for (const auto& c : cases) {
    const std::string path = Write("MON.LOG", c.body);
    std::string virus = "stale", action = "stale";
    ParseAvReportVirus(path, 0, virus, action, ending);
    EXPECT_EQ(virus, c.virus) << c.body;
    EXPECT_EQ(action, c.action) << c.body;
  }
}

void SetTime(const std::string& path, std::time_t when) {
  struct utimbuf t {
    when, when
  };
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

TEST(AvDatabase, NewestFileButReadmeWhenAvcFilesAreThere) {
  TempInstall inst("avdb");
  const std::string dir = inst.dir() + "AVPLITE";
  px::create_directory(dir);
  const std::time_t base = 1700000000;
  struct File {
    const char* name;
    int age;
    std::size_t size;
  } files[] = {{"AVP.SET", 50, 10}, {"DAILY.AVC", 20, 1234}, {"BASE.AVC", 30, 5}, {"README.TXT", 0, 7}};
  for (const auto& f : files) {
    px::write_file(dir + "/" + f.name, std::string(f.size, 'x'));
    SetTime(dir + "/" + f.name, base - f.age);
  }
  px::create_directory(dir + "/NEWER");  // sub-folders are passed over

  std::string time_text = "stale", path;
  std::uint64_t size = 0;
  GetAvDatabaseInfo(dir, &time_text, path, size);
  EXPECT_EQ(path, dir + "/DAILY.AVC");
  EXPECT_EQ(size, 1234u);
  std::tm tm{};
  const std::time_t t = base - 20;
  localtime_r(&t, &tm);
  char want[64];
  std::snprintf(want, sizeof want, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec & ~1);
  EXPECT_EQ(time_text, want);

  // Without .AVC files the readme counts.
  px::delete_file(dir + "/DAILY.AVC");
  px::delete_file(dir + "/BASE.AVC");
  GetAvDatabaseInfo(dir + "/", nullptr, path, size);
  EXPECT_EQ(path, dir + "/README.TXT");

  // A FIFO, newer than every file, is no database file and is not waited on.
  ASSERT_TRUE(px::test::plant(dir + "/NEWEST.AVC", px::test::Planted::kFifo));
  path.clear();
  EXPECT_EQ(px::test::run_within(20000,
                                 [&] {
                                   GetAvDatabaseInfo(dir, nullptr, path, size);
                                   return path == dir + "/README.TXT" ? 0 : 1;
                                 }),
            0);
}

TEST(AvDatabase, EmptyFolderLeavesPathAndSize) {
  TempInstall inst("avdb-empty");
  std::string time_text = "stale", path = "keep";
  std::uint64_t size = 42;
  GetAvDatabaseInfo(inst.dir() + "nothing", &time_text, path, size);
  EXPECT_EQ(time_text, "");
  EXPECT_EQ(path, "keep");
  EXPECT_EQ(size, 42u);
}

}  // namespace

}  // namespace px::engine
