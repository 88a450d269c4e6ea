#include "console/reports/report_sort.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <random>

#include "desktop/common/gui_test_support.h"

namespace px {
namespace {

// Values as a report file holds them: UTF-8, or Windows-1252 where not.
const char* const kTexts[] = {
    "",
    "a",
    "A",
    "ab",
    "Ab",
    "b",
    "Zebra",
    "zebra ",
    "z",
    "\xc3\xa4rger",  // "ärger"
    "Arger",
    "\xc3\x96l",  // "Öl"
    "ol",
    "o\xcc\x88l",  // "o" + combining diaeresis + "l"
    "\xc3\x9f",    // "ß"
    "ss",
    "SS",
    "\xce\xb1\xce\xb2",  // Greek
    "\xf0\x90\x90\x80",  // U+10400
    "\xf0\x90\x90\xa8",  // U+10428, its lower case
    "\xee\x80\x80",      // U+E000, after every surrogate in UTF-16
    "caf\xe9",           // Windows-1252
    "CAF\xc3\x89",       // "CAFÉ"
    "1",
    "10",
    "9",
    " lead",
    "\x01ctl",
    "_x0041_",
    "a;b",
};

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The locales the keys are checked in: the C locale and two whose
// collations differ about "ä".
class Locales : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    test::app();
    saved_ = QLocale();
    if (*GetParam() != 0) QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
  }
  void TearDown() override { QLocale::setDefault(saved_); }
  QLocale saved_;
};

TEST_P(Locales, TextKeysOrderAsTheCollatorComparesWithCaseIgnored) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const TextCollation collation;
  EXPECT_EQ(collation.localeAware(), *GetParam() != 0);
  std::vector<std::string> keys;
  for (const char* t : kTexts) {
    std::string key;
    collation.appendKey(t, key);
    keys.push_back(key);
  }
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    for (std::size_t j = 0; j < std::size(kTexts); ++j) {
      const int expected = Sign(collator.compare(ReportText(kTexts[i]), ReportText(kTexts[j])));
      EXPECT_EQ(Sign(keys[i].compare(keys[j])), expected) << GetParam() << ": " << kTexts[i] << " / " << kTexts[j];
    }
  }
}

// A list of random rows from the values above; every ninth row has only
// its mail id, so the sorted value is missing there.
void Fill(ReportList& list, unsigned seed, bool numbers) {
  std::mt19937 random(seed);
  const char* const kNumbers[] = {
      "900", "1200", " 7", "-3", "x", "12/31/2002", "01/02/2003", "02/30/2003", "", "99999999999999999999", "+5"};
  for (int r = 0; r < 1500; ++r) {
    const std::size_t pick = random();
    std::string line = std::to_string(r);
    if (r % 9 != 4)
      line += std::string(" ;") + (numbers ? kNumbers[pick % std::size(kNumbers)] : kTexts[pick % std::size(kTexts)]);
    // Some long texts: their keys fill more than one block of the sort's store.
    if (!numbers && r % 9 != 4 && r % 50 == 7) line += std::string(40000, "aAb"[pick % 3]);
    list.appendLine(line, false);
  }
}

// The order the row comparisons give with a stable sort, as the display
// order was before.
std::vector<std::uint32_t> Reference(const ReportList& list, int column, RowOrder order, bool ascending) {
  std::vector<int> rows(static_cast<std::size_t>(list.rows()));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const int sign = ascending ? 1 : -1;
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
    int c = 0;
    if (order == RowOrder::kText) {
      c = CompareRowText(collator, list.value(a, column), list.value(b, column));
    } else if (order == RowOrder::kNumber) {
      c = CompareRowNumber(list.rawValue(a, column), list.rawValue(b, column));
    } else {
      c = CompareRowDate(list.rawValue(a, column), list.rawValue(b, column));
    }
    return sign * c < 0;
  });
  std::vector<std::uint32_t> out;
  for (int r : rows) out.push_back(list.storedRow(r));
  return out;
}

TEST_P(Locales, SortedOrderIsTheStableOrderOfTheRowComparisons) {
  struct Case {
    RowOrder order;
    bool numbers;
  } cases[] = {{RowOrder::kText, false}, {RowOrder::kNumber, true}, {RowOrder::kDate, true}};
  for (const Case& c : cases) {
    ReportList list(false);
    Fill(list, 7, c.numbers);
    // Shown in reverse first, so equal values keep an order of their own.
    SortReportList(list, 0, RowOrder::kNumber, false);
    for (const bool ascending : {true, false}) {
      const std::vector<std::uint32_t> expected = Reference(list, 1, c.order, ascending);
      const std::vector<std::uint32_t> got = SortedOrder(list, 1, c.order, ascending);
      ASSERT_EQ(got, expected) << static_cast<int>(c.order) << " " << ascending;
      list.applyOrder(got);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ReportSort, Locales, ::testing::Values("", "de_DE", "sv_SE"));

TEST(ReportSort, RunningNumberAndCancel) {
  test::app();
  ReportList list(true);
  for (const char* line : {"b ;2", "a ;1", "c ;3"}) list.appendLine(line, false);
  SortReportList(list, 1, RowOrder::kText, true);
  EXPECT_EQ(list.value(0, 0), QStringLiteral("2"));
  SortReportList(list, 0, RowOrder::kNumber, false);
  EXPECT_EQ(list.value(0, 0), QStringLiteral("3"));
  EXPECT_EQ(list.value(2, 0), QStringLiteral("1"));

  SortControl control;
  control.cancel = true;
  EXPECT_TRUE(SortedOrder(list, 1, RowOrder::kText, true, &control).empty());
  // A list shown in a given order takes no order of another length.
  list.applyOrder({0, 1});
  EXPECT_EQ(list.value(0, 0), QStringLiteral("3"));
}

}  // namespace
}  // namespace px
