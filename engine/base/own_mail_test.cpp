#include "engine/base/own_mail.h"

#include <gtest/gtest.h>

#include "engine/base/engine_test_support.h"

namespace px::engine {

TEST(OwnMail, ProofIsStablePerInstallationAndBoundToTheMessageId) {
  std::string first, other_install;
  {
    TempInstall inst("proof1");
    first = OwnMailProof("<a@b>");
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(OwnMailProof("<a@b>"), first);
    EXPECT_TRUE(IsOwnMail("<a@b>", first));
    EXPECT_FALSE(IsOwnMail("<a@c>", first));
    EXPECT_FALSE(IsOwnMail("<a@b>", ""));
    EXPECT_FALSE(IsOwnMail("<a@b>", std::string(64, '0')));
  }
  {
    TempInstall inst("proof2");
    other_install = OwnMailProof("<a@b>");
  }
  EXPECT_NE(first, other_install);
}

}  // namespace px::engine
