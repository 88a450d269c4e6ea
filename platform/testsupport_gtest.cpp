// The part of the test support that knows GoogleTest, linked into every
// test program: the running test's name for its temporary folders.
#include <gtest/gtest.h>

#include "platform/testsupport.h"

namespace px::test {

const char* running_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr ? info->name() : nullptr;
}

}  // namespace px::test
