#include "engine/mime/message.h"

#include <gtest/gtest.h>

#include <string>

namespace px::engine {
namespace {

// Marks applied in order ('D' deletion, 'Q' quarantine) to a message whose
// fate starts as given, and the fate they leave.
TEST(MessageFateTest, MarksCombineInTheOrderTheyCome) {
  using F = MessageFate;
  struct Case {
    F start;
    const char* marks;
    F fate;
  } cases[] = {
      {F::kDeliver, "", F::kDeliver},
      {F::kDeliver, "D", F::kDelete},
      {F::kDeliver, "Q", F::kQuarantine},
      {F::kDeliver, "QQ", F::kQuarantine},
      // Deleted and quarantined, whichever came first: kept in the quarantine
      // when there is one, else deleted.
      {F::kDeliver, "DQ", F::kQuarantineOrDelete},
      {F::kDeliver, "QD", F::kQuarantineOrDelete},
      {F::kQuarantineOrSetAside, "D", F::kQuarantineOrDelete},
      {F::kQuarantineOrSetAside, "Q", F::kQuarantineOrSetAside},
      // Not looked into part by part: held by a quarantine mark; a deletion
      // (the virus actions of the whole scan) wins over the hold.
      {F::kPassOn, "Q", F::kHold},
      {F::kPassOn, "D", F::kDelete},
      {F::kHold, "D", F::kDelete},
      {F::kHold, "Q", F::kHold},
  };
  for (const auto& c : cases) {
    MessageState m;
    m.fate = c.start;
    for (const char mark : std::string(c.marks)) mark == 'D' ? MarkForDeletion(m) : MarkForQuarantine(m);
    EXPECT_EQ(m.fate, c.fate) << static_cast<int>(c.start) << " " << c.marks;
    EXPECT_EQ(MarkedForDeletion(m), c.fate == F::kDelete || c.fate == F::kQuarantineOrDelete)
        << static_cast<int>(c.start) << " " << c.marks;
  }
}

}  // namespace
}  // namespace px::engine
