#pragma once
// The key-to-widget table of a settings page: each row binds one key of the
// settings catalogue (utility/setting_catalogue.h) to the widget that shows
// it, so loading, saving and the "modified" flag are the same code for every
// page and only a page's special cases are written by hand.
//
//   static constexpr px::Binding kBindings[] = {
//       px::bind::Switch(px::keys::zip::kCompressOutGoingAttachments, "CBOCompAttachment"),
//       px::bind::Number(px::keys::zip::kMinCompressionPercentage, "edRatio")
//           .Range(1, px::kNoLimit).Invalid("MSGInvalidpercentagespecified", px::Caption::kInformation),
//       px::bind::Choice(px::keys::zip::kCompressionMethod, "CBOCompMethod", "1,6,9"),
//       px::bind::List(px::keys::zip::kDoNotCompressAttachmentsOfExtensions, "LstAttachments"),
//   };
//
// Reading a row takes the stored text, or the key's default when the value
// is missing (the catalogue's reading of a missing or empty value), and
// shows it:
//  - Switch: a check box (any checkable button) is checked when the text is
//    exactly "1" (ReadsInteger: when it reads as the whole number 1); it is
//    written "1" or "0". Inverted swaps both ways.
//  - Text: a line edit, plain-text edit or editable combo box holds the
//    text as stored.
//  - Number: a line edit, spin box or editable combo box holds a whole
//    number: the stored number divided by the scale (halves to the even
//    neighbour); a text that is no whole number reads as the default. It is
//    written as the shown number times the scale; a text that is no whole
//    number, or one outside the range, is refused.
//  - Choice: a combo box, a button group or radio buttons (their names
//    separated by ",") select the choice whose stored value equals the text;
//    another value leaves the selection as it is. It is written as the
//    value of the selected choice; with none selected (or a combo text that
//    is none of its items) the key is left as stored.
//  - List: a list box is emptied and gets the comma-separated pieces of the
//    text, untrimmed (an empty piece between two commas is an item, a
//    trailing comma adds none); Items: the same through SplitCommaToListBox,
//    so a trailing comma adds an empty item. Both are written as the items
//    joined with ",".
//  - A text longer than the key's limit is refused.
// A page saves a table only when no row is refused: then every row is
// written, in table order; otherwise nothing is written and the page shows
// the refused row's message (`Invalid`; "Invalid Entry" without one) and
// focuses its widget.
//
// Two administrators may have the same page open at once. A save given
// what the table showed when it was loaded (LoadedTable) leaves a row alone
// when its stored value changed since the load and the row still shows
// what it showed then: the other administrator's value stays, and the row
// now shows it. A row this page changed is written whatever the file holds
// (the last save of one value wins), except a list row both changed: it is
// written as theirs with this page's additions and removals (MergeList of
// desktop/common/loaded_value.h, items compared ignoring case), shown so,
// and refused (nothing written) when that runs past the key's limit. With
// nobody else writing every row is written as before.
//
// Rows whose value depends on another control (a list whose key follows a
// mode switch) or that need more than the kinds above stay out of the table
// and are written by the page by hand.
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/common/loaded_value.h"
#include "utility/setting_keys.h"

class QWidget;

namespace px {

enum class BindAs : unsigned char { kSwitch, kText, kNumber, kChoice, kList, kItems };

// The window caption a message is shown under (the main window's four).
enum class Caption : unsigned char { kWarning, kError, kInformation, kConfirmation };

struct Binding {
  const SettingKey* key = nullptr;
  const char* widget = "";
  BindAs as = BindAs::kText;
  const char* section = nullptr;  // the section of a per-warning or per-domain key
  bool inverted = false;          // Switch: "0" checks
  bool readsInteger = false;      // Switch: checked when the text reads as the number 1
  const char* choices = nullptr;  // Choice: the stored value of each choice, separated by ","
  std::int64_t min = -kNoLimit - 1;
  std::int64_t max = kNoLimit;
  std::int64_t scale = 1;                // Number: stored = shown * scale
  const char* invalidMessage = nullptr;  // the page's message shown when the row is refused
  Caption invalidCaption = Caption::kWarning;

  // Defined before its callers: clang evaluates them in constant tables
  // before it would reach a later definition.
  template <class F>
  constexpr Binding With(F f) const {
    Binding copy = *this;
    f(copy);
    return copy;
  }
  constexpr Binding In(const char* s) const {
    return With([&](Binding& b) { b.section = s; });
  }
  constexpr Binding Inverted() const {
    return With([](Binding& b) { b.inverted = true; });
  }
  constexpr Binding ReadsInteger() const {
    return With([](Binding& b) { b.readsInteger = true; });
  }
  constexpr Binding Range(std::int64_t lo, std::int64_t hi) const {
    return With([&](Binding& b) {
      b.min = lo;
      b.max = hi;
    });
  }
  constexpr Binding Scale(std::int64_t s) const {
    return With([&](Binding& b) { b.scale = s; });
  }
  constexpr Binding Invalid(const char* message, Caption caption = Caption::kWarning) const {
    return With([&](Binding& b) {
      b.invalidMessage = message;
      b.invalidCaption = caption;
    });
  }
  // The place of the key (its section, for per-warning and per-domain keys).
  SettingPlace place() const { return SettingPlace{section != nullptr ? section : ""}; }
};

namespace bind {
constexpr Binding Make(const SettingKey& key, const char* widget, BindAs as) {
  Binding b;
  b.key = &key;
  b.widget = widget;
  b.as = as;
  return b;
}
constexpr Binding Switch(const SettingKey& key, const char* widget) { return Make(key, widget, BindAs::kSwitch); }
constexpr Binding Text(const SettingKey& key, const char* widget) { return Make(key, widget, BindAs::kText); }
constexpr Binding Number(const SettingKey& key, const char* widget) { return Make(key, widget, BindAs::kNumber); }
constexpr Binding Choice(const SettingKey& key, const char* widget, const char* choices) {
  Binding b = Make(key, widget, BindAs::kChoice);
  b.choices = choices;
  return b;
}
constexpr Binding List(const SettingKey& key, const char* widget) { return Make(key, widget, BindAs::kList); }
constexpr Binding Items(const SettingKey& key, const char* widget) { return Make(key, widget, BindAs::kItems); }
}  // namespace bind

// What a row's widget holds, as it would be stored.
struct BoundValue {
  enum class State { kValue, kRefused, kUnchanged } state = State::kValue;
  QString text;
  friend bool operator==(const BoundValue&, const BoundValue&) = default;
};

// One row as it was loaded: the value stored then (nullopt: missing) and
// what the row showed, as it would be written; a save keeps another
// writer's value by the rule of desktop/common/loaded_value.h.
using LoadedRow = LoadedValue<std::string, BoundValue>;
using LoadedTable = std::vector<LoadedRow>;

// Shows a stored value (nullopt: missing) in the row's widget below `page`,
// without emitting its change signals.
void ShowBinding(const Binding& b, QWidget* page, const std::optional<std::string>& stored);
// The row's value as it would be written.
BoundValue ReadBinding(const Binding& b, QWidget* page);
// The row's widgets below `page` (several for radio buttons); empty when
// the names are missing.
QList<QWidget*> BindingWidgets(const Binding& b, QWidget* page);

// Reads every row from the files and shows it; what each row showed.
LoadedTable LoadBindings(std::span<const Binding> table, QWidget* page, const SettingFiles& files);
// The first refused row, or null.
const Binding* RefusedBinding(std::span<const Binding> table, QWidget* page);
// Writes every row unless one is refused (then nothing is written and that
// row is returned through `refused`). False when a row was refused or a
// write failed. With `loaded` (what LoadBindings answered for this page),
// a row another writer changed since and this page did not is left as
// stored and shown anew, and `loaded` becomes what the table now holds.
bool StoreBindings(std::span<const Binding> table, QWidget* page, const SettingFiles& files,
                   const Binding** refused = nullptr, LoadedTable* loaded = nullptr);
// Calls `changed` whenever the user changes a bound widget (list boxes are
// changed by the page's own buttons, which say so themselves).
void WatchBindings(std::span<const Binding> table, QWidget* page, const std::function<void()>& changed);

}  // namespace px
