#include "desktop/common/loaded_value.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace px {
namespace {

// The rule each page's save follows, over one value loaded as "a" from the
// file and shown as "A".
TEST(LoadedValueTest, TheirsStayOnlyWhenTheyChangedItAndThisPageDidNot) {
  const LoadedValue<std::string> loaded{"a", "A"};
  struct Case {
    const char* what;
    std::string shown;
    std::optional<std::string> now;
    bool theirs;
  } cases[] = {
      {"nobody changed it", "A", "a", false},
      {"another writer changed it", "A", "b", true},
      {"this page changed it", "B", "a", false},
      {"both changed it: the last save's", "B", "b", false},
      {"it reads as missing now: nobody's save", "A", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TheirsSince(loaded, c.shown, c.now), c.theirs);
  }
  // A value missing when loaded and saved by another writer since.
  EXPECT_TRUE(TheirsSince(LoadedValue<std::string>{std::nullopt, "A"}, "A", std::optional<std::string>("b")));
}

TEST(LoadedValueTest, KeepTheirsTakesTheirValueIntoThePage) {
  int mine = 1;
  EXPECT_TRUE(KeepTheirs(mine, 1, 2));
  EXPECT_EQ(mine, 2);
  mine = 3;
  EXPECT_FALSE(KeepTheirs(mine, 1, 2));
  EXPECT_EQ(mine, 3);
  mine = 1;
  EXPECT_FALSE(KeepTheirs(mine, 1, std::nullopt));
  EXPECT_EQ(mine, 1);
}

// Two administrators changed one list since this page loaded it ("base");
// the save writes theirs with this page's own additions and removals.
TEST(LoadedValueTest, MergeListKeepsBothAdministratorsEntries) {
  using L = std::vector<std::string>;
  struct Case {
    const char* what;
    L base, ours, theirs, merged;
  } cases[] = {
      {"both add: theirs first, then ours", {"a"}, {"a", "c"}, {"a", "b"}, {"a", "b", "c"}},
      {"both remove", {"a", "b", "c"}, {"a", "c"}, {"b", "c"}, {"c"}},
      {"ours removes, theirs adds", {"a", "b"}, {"a"}, {"a", "b", "c"}, {"a", "c"}},
      {"ours adds, theirs removes", {"a", "b"}, {"a", "b", "c"}, {"b"}, {"b", "c"}},
      {"both add the same entry: once, theirs' place", {"a"}, {"a", "x"}, {"x", "a"}, {"x", "a"}},
      {"ours removes what theirs kept and reordered", {"a", "b", "c"}, {"a", "c"}, {"c", "b", "a"}, {"c", "a"}},
      {"ours changes an entry theirs removed", {"a", "b"}, {"a", "b2"}, {"a"}, {"a", "b2"}},
      {"ours removes an entry theirs changed: theirs' change stays", {"a", "b"}, {"a"}, {"a", "b2"}, {"a", "b2"}},
      {"ours adds several, in its order", {}, {"z", "y"}, {"m"}, {"m", "z", "y"}},
      {"both empty the list", {"a"}, {}, {}, {}},
      {"theirs as loaded: ours stands, order and repeats too",
       {"b", "a"},
       {"a", "a", "b"},
       {"b", "a"},
       {"a", "a", "b"}},
      {"ours as loaded: theirs stands", {"a", "b"}, {"a", "b"}, {"b", "c"}, {"b", "c"}},
      {"a repeated entry of theirs that ours removed goes whole", {"a", "b"}, {"b"}, {"a", "b", "a"}, {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MergeList(c.base, c.ours, c.theirs), c.merged);
  }
}

// Names compare as their reader compares them: ignoring case, theirs'
// spelling kept.
TEST(LoadedValueTest, MergeListComparesEntriesAsTheReaderDoes) {
  const auto ignoringCase = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
  const QStringList base{"A.test", "b.test"};
  // Both added one name, spelt differently; this page removed b.test, which
  // the other spelt anew.
  EXPECT_EQ(
      MergeList(base, QStringList{"A.test", "New.test"}, QStringList{"a.test", "B.TEST", "new.TEST"}, ignoringCase),
      (QStringList{"a.test", "new.TEST"}));
  // Compared exactly, the spellings are different entries.
  EXPECT_EQ(MergeList(base, QStringList{"A.test", "New.test"}, QStringList{"a.test", "B.TEST", "new.TEST"}),
            (QStringList{"a.test", "B.TEST", "new.TEST", "New.test"}));
}

}  // namespace
}  // namespace px
