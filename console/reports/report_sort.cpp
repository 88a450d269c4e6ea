#include "console/reports/report_sort.h"

#include <unicode/ucol.h>

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace px {

namespace {

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The bytes of one compared value, kept so that byte order is its order:
// UTF-16 units as CESU-8 (one to three bytes, in unit order), a code point
// beyond them as UTF-8's four bytes (after every unit).
void AppendOrdered(char32_t v, std::string& out) { append_utf8(out, static_cast<unsigned>(v)); }

// A stored value as text: a cut value's "\n" does not count.
std::string_view Kept(std::string_view v) {
  if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
  return v;
}

struct Cancelled {};

// The made keys of one sort, in blocks that never move once filled (one
// growing string would hold up to twice its keys, and three times while it
// grows).
class KeyStore {
 public:
  // Stores `key`; its bytes stay where they are until the store goes.
  const char* keep(std::string_view key) {
    if (key.size() > room_) {
      const std::size_t size = std::max(kBlock, key.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      at_ = blocks_.back().get();
      room_ = size;
    }
    char* kept = at_;
    std::memcpy(kept, key.data(), key.size());
    at_ += key.size();
    room_ -= key.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t room_ = 0;
};

// One row to sort: its key (a number in `head`, or bytes whose first
// sixteen are in `head` and `next`) and its display position, which breaks
// ties. Most comparisons end at the two numbers, without going to the
// bytes.
struct Entry {
  std::uint64_t head = 0;
  std::uint64_t next = 0;
  std::uint64_t ref = 0;  // the key's bytes (a pointer)
  std::uint32_t len = 0;  // their length; kFold when ASCII letters count as lower case
  std::uint32_t pos = 0;
};
constexpr std::uint32_t kFold = 0x80000000u;
constexpr std::uint32_t kLength = ~kFold;
constexpr std::size_t kInline = 16;

const unsigned char* Bytes(const Entry& e) { return reinterpret_cast<const unsigned char*>(e.ref); }

// The key's first sixteen bytes as two numbers (zeros after its end).
void SetHead(Entry& e, bool fold) {
  const unsigned char* bytes = Bytes(e);
  const std::size_t len = e.len & kLength;
  std::uint64_t part[2] = {0, 0};
  for (std::size_t i = 0; i < kInline; ++i) {
    const unsigned char c = i < len ? (fold ? Fold(bytes[i]) : bytes[i]) : 0;
    part[i / 8] = (part[i / 8] << 8) | c;
  }
  e.head = part[0];
  e.next = part[1];
}

// Keys whose first sixteen bytes are alike, by their bytes, then length.
int CompareKeys(const Entry& a, const Entry& b) {
  const std::size_t la = a.len & kLength, lb = b.len & kLength;
  const std::size_t n = std::min(la, lb);
  const std::size_t from = std::min(kInline, n);
  const unsigned char* x = Bytes(a);
  const unsigned char* y = Bytes(b);
  if (((a.len | b.len) & kFold) == 0) {
    const int c = n == from ? 0 : std::memcmp(x + from, y + from, n - from);
    if (c != 0) return c;
  } else {
    const bool fa = (a.len & kFold) != 0, fb = (b.len & kFold) != 0;
    for (std::size_t i = from; i < n; ++i) {
      const unsigned char ca = fa ? Fold(x[i]) : x[i];
      const unsigned char cb = fb ? Fold(y[i]) : y[i];
      if (ca != cb) return ca < cb ? -1 : 1;
    }
  }
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Sorts by key in the direction asked, ties by display position; checks
// for a cancel now and then.
void SortEntries(std::vector<Entry>& entries, bool ascending, SortControl* control) {
  std::uint32_t calls = 0;
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (control != nullptr && (++calls & 0xFFFF) == 0 && control->cancel.load(std::memory_order_relaxed)) {
      throw Cancelled{};
    }
    if (a.head != b.head) return ascending ? a.head < b.head : a.head > b.head;
    if (a.next != b.next) return ascending ? a.next < b.next : a.next > b.next;
    const int c = (a.len | b.len) == 0 ? 0 : CompareKeys(a, b);
    if (c != 0) return ascending ? c < 0 : c > 0;
    return a.pos < b.pos;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Text keys

struct TextCollation::Icu {
  UCollator* collator = nullptr;
  mutable std::u16string text;
  ~Icu() {
    if (collator != nullptr) ucol_close(collator);
  }
};

TextCollation::TextCollation() {
  // As QCollator sets up its ICU collator for the default locale.
  const QLocale locale = QLocale().collation();
  if (locale.language() == QLocale::C) return;
  const QByteArray name = locale.bcp47Name().replace(u'-', u'_').toLatin1();
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(name.constData(), &status);
  if (U_FAILURE(status) || collator == nullptr) return;
  auto set = [&](UColAttribute attribute, UColAttributeValue value) {
    UErrorCode s = U_ZERO_ERROR;
    ucol_setAttribute(collator, attribute, value, &s);
  };
  set(UCOL_NORMALIZATION_MODE, UCOL_ON);
  set(UCOL_STRENGTH, UCOL_SECONDARY);  // case ignored
  set(UCOL_NUMERIC_COLLATION, UCOL_OFF);
  set(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE);
  icu_ = std::make_unique<Icu>();
  icu_->collator = collator;
}

TextCollation::~TextCollation() = default;

bool TextCollation::localeAware() const { return icu_ != nullptr; }

void TextCollation::appendKey(std::string_view value, std::string& key) const {
  value = Kept(value);
  if (icu_ == nullptr) {
    // The C locale: UTF-16 units of the text with each code point folded;
    // the second unit of a pair compares as the folded code point.
    if (IsAscii(value)) {
      for (char c : value) key += static_cast<char>(Fold(static_cast<unsigned char>(c)));
      return;
    }
    const QString text = ReportText(value);
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t unit = text[i].unicode();
      if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        AppendOrdered(unit, key);
        AppendOrdered(QChar::toCaseFolded(QChar::surrogateToUcs4(unit, text[i + 1].unicode())), key);
        ++i;
      } else {
        AppendOrdered(QChar::toCaseFolded(static_cast<char32_t>(unit)), key);
      }
    }
    return;
  }
  // An empty text comes before every other, whatever the collation says.
  if (value.empty()) {
    key += '\x01';
    return;
  }
  key += '\x02';
  std::u16string& text = icu_->text;
  text.clear();
  if (IsAscii(value)) {
    text.assign(value.begin(), value.end());
  } else {
    const QString decoded = ReportText(value);
    text.assign(reinterpret_cast<const char16_t*>(decoded.utf16()), static_cast<std::size_t>(decoded.size()));
  }
  const std::size_t at = key.size();
  std::size_t room = text.size() * 3 + 16;
  for (;;) {
    key.resize(at + room);
    const int32_t need =
        ucol_getSortKey(icu_->collator, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                        reinterpret_cast<uint8_t*>(key.data() + at), static_cast<int32_t>(room));
    if (need <= 0) {
      key.resize(at);
      return;
    }
    if (static_cast<std::size_t>(need) <= room) {
      key.resize(at + static_cast<std::size_t>(need) - 1);  // without its closing 0
      return;
    }
    room = static_cast<std::size_t>(need);
  }
}

// ---------------------------------------------------------------------------
// The order

std::vector<std::uint32_t> SortedOrder(const ReportList& list, int column, RowOrder order, bool ascending,
                                       SortControl* control) {
  const std::size_t n = static_cast<std::size_t>(list.rows());
  std::vector<std::uint32_t> result;
  auto cancelled = [&] { return control != nullptr && control->cancel.load(std::memory_order_relaxed); };
  try {
    if (list.numbered() && column == 0) {
      // The running number: the order the rows were read in.
      result.resize(n);
      for (std::size_t i = 0; i < n; ++i) result[i] = list.storedRow(static_cast<int>(i));
      if (ascending) {
        std::sort(result.begin(), result.end());
      } else {
        std::sort(result.begin(), result.end(), std::greater<>());
      }
      return result;
    }
    std::vector<Entry> valid;   // numbers, dates, texts
    std::vector<Entry> others;  // values that are no number or date
    std::vector<std::uint32_t> missing;
    KeyStore keys;
    std::string key;
    std::unique_ptr<TextCollation> collation;
    if (order == RowOrder::kText) collation = std::make_unique<TextCollation>();
    valid.reserve(n);
    auto bytesEntry = [](std::string_view raw, std::uint32_t pos, bool fold) {
      Entry e;
      e.ref = reinterpret_cast<std::uint64_t>(raw.data());
      e.len = static_cast<std::uint32_t>(raw.size()) | (fold ? kFold : 0);
      SetHead(e, fold);
      e.pos = pos;
      return e;
    };
    for (std::size_t i = 0; i < n; ++i) {
      if ((i & 0xFFFF) == 0) {
        if (cancelled()) return {};
        if (control != nullptr) control->percent = static_cast<int>(i * 90 / n);
      }
      const auto pos = static_cast<std::uint32_t>(i);
      const std::optional<std::string_view> raw = list.storedValue(list.storedRow(static_cast<int>(i)), column);
      if (!raw) {
        missing.push_back(pos);
        continue;
      }
      if (order != RowOrder::kText) {
        std::optional<std::int64_t> v;
        if (order == RowOrder::kNumber) {
          v = ReportNumber(*raw);
        } else if (const std::optional<int> d = ReportDateKey(*raw)) {
          v = *d;
        }
        if (v) {
          Entry e;
          e.head = static_cast<std::uint64_t>(*v) ^ (std::uint64_t{1} << 63);
          e.pos = pos;
          valid.push_back(e);
        } else {
          others.push_back(bytesEntry(*raw, pos, false));
        }
        continue;
      }
      const std::string_view text = Kept(*raw);
      if (!collation->localeAware() && IsAscii(text)) {
        valid.push_back(bytesEntry(text, pos, true));
        continue;
      }
      Entry e;
      key.clear();
      collation->appendKey(text, key);
      e.ref = reinterpret_cast<std::uint64_t>(keys.keep(key));
      e.len = static_cast<std::uint32_t>(key.size());
      SetHead(e, false);
      e.pos = pos;
      valid.push_back(e);
    }
    if (control != nullptr) control->percent = 90;
    SortEntries(valid, ascending, control);
    SortEntries(others, ascending, control);
    result.reserve(n);
    auto put = [&](const std::vector<Entry>& group) {
      for (const Entry& e : group) result.push_back(list.storedRow(static_cast<int>(e.pos)));
    };
    auto putMissing = [&] {
      for (std::uint32_t pos : missing) result.push_back(list.storedRow(static_cast<int>(pos)));
    };
    if (ascending) {
      put(valid);
      put(others);
      putMissing();
    } else {
      putMissing();
      put(others);
      put(valid);
    }
    if (control != nullptr) control->percent = 100;
  } catch (const Cancelled&) {
    return {};
  }
  return result;
}

void SortReportList(ReportList& list, int column, RowOrder order, bool ascending) {
  list.applyOrder(SortedOrder(list, column, order, ascending));
}

}  // namespace px
