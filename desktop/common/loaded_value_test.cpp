#include "desktop/common/loaded_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace px
