#pragma once
// What a page or dialog loaded of one value it edits, and the one rule by
// which its save keeps what another administrator saved since.
//
// Two administrators may have the same page open at once (two consoles, or
// Ketterby's list editor beside the downloader's quick add). Each value the
// page edits is remembered as it was stored (read from the file or the
// registry) and as the page showed it when loaded. At a save:
//  - a value this page left as it showed it, and that reads differently
//    now, was saved by someone else meanwhile: theirs stays, and the page
//    shows it;
//  - a value this page changed is written, whatever is stored now (of one
//    value both changed, the last save wins), except a list: of a list both
//    changed, what is written is theirs with this page's own additions and
//    removals made to it (MergeList), so neither administrator's entries
//    are lost;
//  - a value that reads as missing now (its file gone or unreadable) is
//    nobody's save: the page's is written, and a write that fails says so.
// With nobody else writing, every value is written as before.
#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>

namespace px {

// One value as it was loaded. `Stored` is what the file held (compared with
// what it holds at the save), `Shown` what the page showed, in the form it
// would be written.
template <class Stored, class Shown = Stored>
struct LoadedValue {
  std::optional<Stored> stored;  // nullopt: missing or unreadable
  Shown shown;
};

// True when the value is another writer's to keep: `now` (what is stored
// at the save; nullopt when missing or unreadable) differs from what was
// loaded, and the page still shows `shown` as it did then.
template <class Stored, class Shown>
bool TheirsSince(const LoadedValue<Stored, Shown>& loaded, const std::type_identity_t<Shown>& shown,
                 const std::optional<std::type_identity_t<Stored>>& now) {
  return now.has_value() && now != loaded.stored && shown == loaded.shown;
}

// For a value a page holds in the form it stores it: `mine` becomes what
// is stored `now` when the rule keeps theirs (`was`: the value as loaded).
// True when it did.
template <class T>
bool KeepTheirs(T& mine, const std::type_identity_t<T>& was, const std::optional<std::type_identity_t<T>>& now) {
  if (!TheirsSince(LoadedValue<T>{was, was}, mine, now)) return false;
  mine = *now;
  return true;
}

// A list this page and another writer both changed since it was loaded,
// merged three ways: `base` the list as this page loaded it, `ours` as the
// page holds it now, `theirs` as it is stored now. The result is theirs,
// less every entry this page removed (in base, not in ours), plus every
// entry it added (in ours, not in base) that theirs does not hold already:
// theirs' order first, then the additions in this page's order. `same`
// compares two entries as the list's reader does (ignoring case where the
// entries are names). When theirs is still the base, ours is the result as
// it stands (order and repeats included).
template <class List, class Same = std::equal_to<>>
List MergeList(const List& base, const List& ours, const List& theirs, Same same = {}) {
  if (theirs == base) return ours;
  const auto holds = [&same](const List& list, const auto& entry) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return same(e, entry); });
  };
  List merged;
  for (const auto& entry : theirs) {
    if (!holds(base, entry) || holds(ours, entry)) merged.push_back(entry);
  }
  for (const auto& entry : ours) {
    if (!holds(base, entry) && !holds(merged, entry)) merged.push_back(entry);
  }
  return merged;
}

}  // namespace px
