#pragma once
// The order of a report list by one of its columns (a header click, "Sort
// by extension" and the report viewer's jumps).
//
// Every row's value is read once into a sort key, and the keys are sorted:
// numbers and dates by value (values that are no number or date after the
// valid ones, by their bytes), texts by their collation key under the
// platform's comparison, case ignored (the comparison QCollator makes for
// the default locale: ICU's collation of that locale, or in the C locale
// the UTF-16 code units of the case-folded text). A missing value comes
// after every present one. The sort is stable: equal rows keep the order
// they were shown in, in both directions.
//
// SortedOrder only reads the list, so it runs on any thread while nothing
// changes the list; the window thread then shows the order (applyOrder).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/reports/report_files.h"

namespace px {

// How a column sorts.
enum class RowOrder { kText, kNumber, kDate };

// Sort keys of texts: two keys compare (bytes, then length) as QCollator
// with case ignored compares their texts in the default locale.
class TextCollation {
 public:
  TextCollation();
  ~TextCollation();
  TextCollation(const TextCollation&) = delete;
  TextCollation& operator=(const TextCollation&) = delete;

  // True when keys need more than the folded text (a locale other than C).
  bool localeAware() const;
  // Appends the key of a report value (its bytes as stored) to `key`.
  void appendKey(std::string_view value, std::string& key) const;

 private:
  struct Icu;
  std::unique_ptr<Icu> icu_;
};

// Shared by a sort on another thread and the window that waits for it.
struct SortControl {
  std::atomic<bool> cancel{false};
  std::atomic<int> percent{0};  // of the keys read so far
};

// The stored rows of `list` in the order of `column` (for applyOrder);
// descending reverses the comparison, equal rows keep their display order.
// Empty when `control` cancelled it. Memory: about 32 bytes a row, and the
// text keys of values that need them.
std::vector<std::uint32_t> SortedOrder(const ReportList& list, int column, RowOrder order, bool ascending,
                                       SortControl* control = nullptr);

// Sorts `list` by `column` on this thread.
void SortReportList(ReportList& list, int column, RowOrder order, bool ascending);

}  // namespace px
