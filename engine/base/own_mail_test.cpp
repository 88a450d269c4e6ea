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

// A prover keyed once gives HMAC-SHA256 (RFC 4231, test case 2) for every
// proof it makes, the first and the ones after it alike, and the
// installation's prover agrees with the installation's proof.
TEST(OwnMail, AProverKeyedOnceGivesTheSameHashForEveryProof) {
  const OwnMailProver prover("Jefe");
  ASSERT_TRUE(prover.ok());
  const std::string want = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  EXPECT_EQ(prover.Proof("what do ya want for nothing?"), want);
  EXPECT_NE(prover.Proof("<a@b>"), want);
  EXPECT_EQ(prover.Proof("what do ya want for nothing?"), want);

  TempInstall inst("proof3");
  const auto installation = MakeOwnMailProver();
  ASSERT_NE(installation, nullptr);
  EXPECT_EQ(installation->Proof("<a@b>"), OwnMailProof("<a@b>"));
  EXPECT_TRUE(IsOwnMail("<n1@x>", installation->Proof("<n1@x>")));
}

}  // namespace px::engine
