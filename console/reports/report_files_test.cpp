#include "console/reports/report_files.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <random>

#include "console/reports/report_sort.h"
#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace px {
namespace {

using Values = std::vector<std::string>;

Values Split(std::string_view line, bool numbered, bool attachments, bool* end = nullptr) {
  bool ended = false;
  Values out;
  for (std::string_view v : SplitReportLine(line, numbered, attachments, ended)) out.emplace_back(v);
  if (end != nullptr) *end = ended;
  return out;
}

TEST(ReportLine, FieldsAsTheReaderSplitsThem) {
  struct Case {
    const char* line;
    bool numbered, attachments;
    Values values;
    bool end;
  } cases[] = {
      {"12 ;345 ;6", true, false, {"12", "345", "6"}, false},
      {"12 ; 345 ;6", true, false, {"12", " 345", "6"}, false},  // a blank after ";" stays
      {"12;345 ;6", true, false, {"1", "345", "6"}, false},      // the character before ";" goes
      {"a ;b ;", true, false, {"a", "b", ""}, false},            // a trailing " ;" adds an empty value
      {"", true, false, {}, true},                               // an empty line ends a numbered file
      {" ;x ;y", true, false, {}, true},                         // so does an empty first field
      {"no separator", true, false, {}, true},
      {"", false, false, {""}, false},  // an empty row elsewhere
      {"no separator", false, false, {""}, false},
      {"7 ;report.final.doc ;10 ;1 ;0 ;1",
       false,
       true,
       {"7", "report.final.doc", "10", "1", "0", "1", "final.doc"},
       false},
      {"8 ;readme ;10 ;0 ;0 ;0", false, true, {"8", "readme", "10", "0", "0", "0", ""}, false},
  };
  for (const Case& c : cases) {
    bool end = false;
    EXPECT_EQ(Split(c.line, c.numbered, c.attachments, &end), c.values) << c.line;
    EXPECT_EQ(end, c.end) << c.line;
  }
}

TEST(ReportValues, NumbersDatesAndFolderNames) {
  EXPECT_EQ(ReportNumber("900"), 900);
  EXPECT_EQ(ReportNumber(" 1200 "), 1200);
  EXPECT_EQ(ReportNumber("-3"), -3);
  for (const char* bad : {"", "x", "12a", "1 2", "99999999999999999999"}) EXPECT_FALSE(ReportNumber(bad)) << bad;

  EXPECT_EQ(ReportDate("12/31/2002"), QDate(2002, 12, 31));
  EXPECT_EQ(ReportDate("03-02-2003 10:11:12"), QDate(2003, 3, 2));  // any separator, time after the tenth character
  for (const char* bad : {"13/01/2003", "02/30/2003", "1/2/2003", "", "ab/cd/efgh"}) {
    EXPECT_FALSE(ReportDate(bad).isValid()) << bad;
  }

  EXPECT_EQ(FolderDate(QStringLiteral("01-03-2003")), QDate(2003, 3, 1));
  EXPECT_EQ(FolderDate(QStringLiteral(" 31-12-2002 ")), QDate(2002, 12, 31));
  for (const char* bad : {"1-3-2003", "31-02-2003", "01/03/2003", "backup", "01-03-2003x", ""}) {
    EXPECT_FALSE(FolderDate(QString::fromLatin1(bad)).isValid()) << bad;
  }
  EXPECT_EQ(FolderName(QDate(2003, 3, 2)), QStringLiteral("02-03-2003"));
}

TEST(ReportValues, TextIsUtf8OrWindows1252) {
  EXPECT_EQ(ReportText("plain"), QStringLiteral("plain"));
  EXPECT_EQ(ReportText("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
  EXPECT_EQ(ReportText("caf\xe9 \x80"), QStringLiteral("caf\u00e9 \u20ac"));
}

TEST(ReportCompare, StrictWeakOrders) {
  using V = std::optional<std::string_view>;
  const V none;
  struct Case {
    V a, b;
    int number, date;
  } cases[] = {
      {"900", "1200", -1, 1},  // numbers by value, not text
      {"1200", "1200", 0, 0},  // equal numbers are equal; as dates both invalid, then equal text
      {"12/31/2002", "01/02/2003", 1, -1},
      {"01/02/2003", "01/02/2003", 0, 0},
      {"5", "x", -1, -1},   // "x" is no number; neither is a date: text
      {"x", "y", -1, -1},   // invalid among themselves by text
      {"7", none, -1, -1},  // missing values last
      {none, none, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareRowNumber(c.a, c.b), c.number) << c.a.value_or("-") << " " << c.b.value_or("-");
    EXPECT_EQ(CompareRowNumber(c.b, c.a), -c.number) << c.a.value_or("-") << " " << c.b.value_or("-");
    EXPECT_EQ(CompareRowDate(c.a, c.b), c.date) << c.a.value_or("-") << " " << c.b.value_or("-");
    EXPECT_EQ(CompareRowDate(c.b, c.a), -c.date) << c.a.value_or("-") << " " << c.b.value_or("-");
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  using T = std::optional<QString>;
  EXPECT_EQ(CompareRowText(collator, T(QStringLiteral("Alpha")), T(QStringLiteral("alpha"))), 0);
  EXPECT_LT(CompareRowText(collator, T(QStringLiteral("alpha")), T(QStringLiteral("Beta"))), 0);
  EXPECT_LT(CompareRowText(collator, T(QStringLiteral("zeta")), T()), 0);
  EXPECT_EQ(CompareRowText(collator, T(), T()), 0);
}

class ReportListTest : public ::testing::Test {
 protected:
  void SetUp() override { test::app(); }
  QString file(const std::string& name, const std::string& text) {
    const std::string path = dir_.path().string() + "/" + name;
    EXPECT_TRUE(test::write_file(path, text));
    return QString::fromStdString(path);
  }
  static QStringList Column(const ReportList& list, int column) {
    QStringList out;
    for (int r = 0; r < list.rows(); ++r) out << list.value(r, column).value_or(QStringLiteral("(none)"));
    return out;
  }
  test::TempDir dir_{"reportlist"};
};

TEST_F(ReportListTest, NumberedFileEndsAtItsFirstEmptyLineAndNumbersContinue) {
  ReportList list(true);
  list.setTitles({QStringLiteral("S.No"), QStringLiteral("A"), QStringLiteral("B")});
  ReadReportFile(file("a.txt", "x ;1\r\ny ;2\r\n\r\nz ;3\r\n"), list, {});
  EXPECT_EQ(Column(list, 0), QStringList({"1", "2"}));
  EXPECT_EQ(Column(list, 1), QStringList({"x", "y"}));
  EXPECT_EQ(Column(list, 2), QStringList({"1", "2"}));
  ReadReportFile(file("b.txt", "w ;9"), list, {});  // no line end at the end
  EXPECT_EQ(Column(list, 0), QStringList({"1", "2", "3"}));
  EXPECT_EQ(list.value(2, 1), QStringLiteral("w"));
  EXPECT_EQ(list.value(2, 3), std::nullopt);  // the row lacks a third value
  ReadReportFile(QString::fromStdString(dir_.path().string() + "/nothing.txt"), list, {});
  EXPECT_EQ(list.rows(), 3);
  list.clear();
  ReadReportFile(file("c.txt", "v ;5\n"), list, {});
  EXPECT_EQ(Column(list, 0), QStringList({"1"}));
}

// The generator ends every line it writes: bytes after a file's last line
// end are a line cut short, read as a row and told to the caller, also
// when that line is longer than a read chunk. A numbered read that ended
// at its empty line never reached them.
TEST_F(ReportListTest, ALastLineWithoutItsLineEndIsToldCutShort) {
  struct Case {
    std::string text;
    bool numbered;
    int rows;
    bool unended;
  } cases[] = {
      {"a ;1\r\nb ;2\r\n", false, 2, false},
      {"a ;1\nb ;2\n", false, 2, false},
      {"", false, 0, false},
      {"a ;1\r\nb ;2", false, 2, true},
      {"a ;1\r\nb ;2\r", false, 2, true},
      {"a ;1\r\nb ;" + std::string((std::size_t{3} << 20) / 2, 'x'), false, 2, true},
      {"a ;1\r\n\r\nb ;2", true, 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    ReportRows rows;
    const LoadOutcome outcome =
        LoadReportRows(file("u" + std::to_string(++n) + ".txt", c.text), c.numbered, 100, rows, nullptr);
    EXPECT_EQ(outcome.result, LoadResult::kRead);
    EXPECT_EQ(static_cast<int>(rows.size()), c.rows);
    EXPECT_EQ(outcome.unended, c.unended);
  }
}

TEST_F(ReportListTest, AttachmentFileGetsTheExtensionAndLinesCrossingReadChunks) {
  ReportList list(false);
  // Lines long enough that some cross the reader's 1 MiB chunks.
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += std::to_string(i) + " ;file" + std::to_string(i) + (i % 2 ? ".tar.gz" : "") + " ;" + std::string(40, 'x') +
            " ;0 ;0 ;0\r\n";
  }
  ReadReportFile(file("ATTDETAILS.TXT", text), list, {});
  ASSERT_EQ(list.rows(), 20000);
  for (int r : {0, 1, 17000, 19999}) {
    EXPECT_EQ(list.value(r, 0), QString::number(r));
    EXPECT_EQ(list.value(r, 6), r % 2 ? QStringLiteral("tar.gz") : QString());
    EXPECT_EQ(list.valueCount(r), 7);
  }
  // Only "Attdetails.txt" gets the extension.
  ReportList other(false);
  ReadReportFile(file("Maildetails.txt", "1 ;a.b ;3\n"), other, {});
  EXPECT_EQ(other.valueCount(0), 3);
}

TEST_F(ReportListTest, ReaderStopsWhenItsPumpSaysSo) {
  ReportList list(false);
  std::string text;
  for (int i = 0; i < 300000; ++i) text += std::to_string(i) + " ;x\n";
  const QString path = file("Maildetails.txt", text);
  int calls = 0;
  ReadReportFile(path, list, [&] { return ++calls < 1; });
  EXPECT_EQ(list.rows(), 0);  // asked before the first line
  ReadReportFile(path, list, [&] { return true; });
  EXPECT_EQ(list.rows(), 300000);
}

// Long values, wherever the reader's 1 MiB chunks fall in their line: the
// row is the one the whole line gives, every value kept to the limit.
TEST_F(ReportListTest, LongValuesAreKeptCutAtACharacterWhereverTheReadsChunksFall) {
  const std::size_t cap = kReportValueBytes;
  const std::string e2 = "\xc3\xa9";  // "é"
  std::string utf8 = "b";
  for (int i = 0; i < 40000; ++i) utf8 += e2;
  std::string utf8_3 = "bc";  // "€" of three bytes: the limit falls inside one
  for (int i = 0; i < 30000; ++i) utf8_3 += "\xe2\x82\xac";
  struct Case {
    std::string line;
    std::vector<QString> values;  // the first values of the row
    bool cut;
  } cases[] = {
      {"1 ;" + std::string(70000, 'a') + " ;x", {"1", QString(cap, u'a') + kCutMark, "x"}, true},
      // A value of the limit plus one is cut; one of the limit is not.
      {"2 ;" + std::string(cap + 1, 'a') + " ;y", {"2", QString(cap, u'a') + kCutMark, "y"}, true},
      {"3 ;" + std::string(cap, 'a') + " ;z", {"3", QString(cap, u'a'), "z"}, false},
      {"4 ;" + std::string(cap, 'a') + "\r", {"4", QString(cap, u'a')}, false},
      {"5 ;" + std::string(cap + 1, 'a'), {"5", QString(cap, u'a') + kCutMark}, true},
      // Only the CR of the line end goes: one more is the value's.
      {"7 ;" + std::string(cap, 'c') + "\r\r", {"7", QString(cap, u'c') + kCutMark}, true},
      // Cut before a character, never inside one.
      {"6 ;" + utf8, {"6", "b" + QString(32767, u'\u00e9') + kCutMark}, true},
      {"8 ;" + utf8_3, {"8", "bc" + QString(21844, u'\u20ac') + kCutMark}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const std::size_t into : {std::size_t{1}, std::size_t{3}, cap, cap + 2, c.line.size() - 1}) {
      // Short rows that end `into` bytes before the first chunk's end.
      const std::size_t before = (std::size_t{1} << 20) - into;
      const std::string row = "0 ;" + std::string(59, 'p') + "\r\n";
      std::string text;
      while (text.size() + 2 * row.size() <= before) text += row;
      text += "0 ;" + std::string(before - text.size() - 5, 'q') + "\r\n";
      const int at = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      text += c.line + "\n9 ;after\r\n";
      ReportList list(false);
      ReportRows rows;
      const LoadOutcome outcome =
          LoadReportRows(file("f" + std::to_string(++n) + ".txt", text), false, 100000, rows, nullptr);
      list.appendRows(std::move(rows));
      ASSERT_EQ(list.rows(), at + 2) << c.line.substr(0, 3) << into;
      EXPECT_EQ(outcome.cut, c.cut) << c.line.substr(0, 3) << into;
      for (std::size_t v = 0; v < c.values.size(); ++v) {
        EXPECT_EQ(list.value(at, static_cast<int>(v)), c.values[v]) << c.line.substr(0, 3) << " at " << into;
      }
      EXPECT_EQ(list.value(at + 1, 1), QStringLiteral("after"));
      // The whole line cut at once gives the same row.
      list.appendLine(std::string_view(c.line).substr(0, c.line.size() - (c.line.back() == '\r' ? 1 : 0)), false);
      EXPECT_EQ(list.values(at + 2), list.values(at)) << c.line.substr(0, 3) << " at " << into;
    }
  }
  // A long line keeps its first values; a cell shows a thousand characters.
  ReportList list(false);
  list.setTitles({"A", "B"});
  list.appendLine("7 ;" + std::string(100000, ';'), false);
  list.appendLine("8 ;" + std::string(3000, 'w'), false);
  EXPECT_EQ(list.valueCount(0), kReportKeptFields + 1);
  EXPECT_EQ(list.data(list.index(1, 1)).toString(), QString(kReportShownChars, u'w') + kCutMark);
  EXPECT_EQ(list.value(1, 1), QString(3000, u'w'));
}

// A name from mail with a direction control in it is shown with the
// control as a mark, in the list and in what is printed of it, never read
// reversed; its value stays the name's own for sorting and finding.
TEST_F(ReportListTest, ADirectionControlInANameIsShownAsAMark) {
  ReportList list(false);
  list.setTitles({"A", "B", "C"});
  list.appendLine(
      "1 ;invoice\xE2\x80\xAE"
      "exe.txt ;a\xE2\x81\xA7"
      "b@c.example",
      false);
  list.appendLine("2 ;" + std::string(kReportShownChars - 1, 'w') +
                      "\xE2\x80\xAE"
                      "exe.txt",
                  false);
  EXPECT_EQ(list.data(list.index(0, 1)).toString(), QStringLiteral("invoice<U+202E>exe.txt"));
  EXPECT_EQ(list.data(list.index(0, 2)).toString(), QStringLiteral("a<U+2067>b@c.example"));
  EXPECT_EQ(list.value(0, 1), QString::fromUtf8("invoice\xE2\x80\xAE"
                                                "exe.txt"));
  EXPECT_EQ(list.data(list.index(1, 1)).toString(),
            QString(kReportShownChars - 1, u'w') + QStringLiteral("<U+202E>") + kCutMark);
}

TEST_F(ReportListTest, ReadTakesNoMoreRowsThanTheListHasRoomFor) {
  const QString path = file("Maildetails.txt", "1 ;a\r\n2 ;b\r\n3 ;c\r\n");
  struct Case {
    std::size_t room;
    LoadResult result;
    std::size_t rows;
  } cases[] = {{2, LoadResult::kFull, 2}, {3, LoadResult::kRead, 3}, {0, LoadResult::kFull, 0}};
  for (const Case& c : cases) {
    ReportRows rows;
    EXPECT_EQ(LoadReportRows(path, false, c.room, rows, nullptr).result, c.result) << c.room;
    EXPECT_EQ(rows.size(), c.rows) << c.room;
  }
  ReportRows none;
  EXPECT_EQ(LoadReportRows(path + "x", false, 5, none, nullptr).result, LoadResult::kMissing);
  LoadControl stop;
  stop.cancel = true;
  EXPECT_EQ(LoadReportRows(path, false, 5, none, &stop).result, LoadResult::kCancelled);
  EXPECT_TRUE(none.empty());
}

TEST_F(ReportListTest, SortIsStableInBothDirectionsAndKeepsInvalidValuesTogether) {
  ReportList list(false);
  ReadReportFile(file("Maildetails.txt",
                      "1 ;01/02/2003 ;b ;x ;1200\n"
                      "2 ;12/31/2002 ;a ;x ;900\n"
                      "3 ;12/31/2002 ;c ;x ;big\n"
                      "4 ;01/02/2003 ;d ;x ;900\n"
                      "5 ;bad ;e ;x ;abc\n"),
                 list, {});
  SortReportList(list, 4, RowOrder::kNumber, true);
  EXPECT_EQ(Column(list, 0), QStringList({"2", "4", "1", "5", "3"}));
  SortReportList(list, 4, RowOrder::kNumber, false);
  EXPECT_EQ(Column(list, 0), QStringList({"3", "5", "1", "2", "4"}));
  SortReportList(list, 1, RowOrder::kDate, true);
  EXPECT_EQ(Column(list, 0), QStringList({"3", "2", "1", "4", "5"}));
  SortReportList(list, 2, RowOrder::kText, false);
  EXPECT_EQ(Column(list, 0), QStringList({"5", "4", "3", "1", "2"}));
  EXPECT_EQ(list.findRow({{3, QStringLiteral("x")}, {2, QStringLiteral("c")}}), 2);
  EXPECT_EQ(list.findRow({{3, QStringLiteral("X")}}), -1);  // exact, case-sensitive
}

}  // namespace
}  // namespace px
