#pragma once
// The engine's own notices carry "X-Originator: Parcelox" and a proof that
// this installation wrote them: a keyed hash of the Message-ID under a
// random key kept in the system root, readable by the product only. Mail
// from outside that copies the first line cannot copy the second.
#include <openssl/types.h>

#include <memory>
#include <string>

namespace px::engine {

inline constexpr const char* kOwnMailProofHeader = "X-Parcelox-Proof";

// Hex HMAC-SHA256 of `message_id` under the installation's key (made on
// first use). "" when the key cannot be had.
std::string OwnMailProof(const std::string& message_id);

// A key made ready for a run of proofs (the notices of a pass): the hash is
// keyed once, and each proof goes on from a copy of that state instead of
// looking the hash up and keying it anew.
class OwnMailProver {
 public:
  explicit OwnMailProver(const std::string& key);
  ~OwnMailProver();
  OwnMailProver(const OwnMailProver&) = delete;
  OwnMailProver& operator=(const OwnMailProver&) = delete;
  // False when the hash could not be keyed.
  bool ok() const { return keyed_ != nullptr; }
  // Hex HMAC-SHA256 of `message_id`; "" when it cannot be computed.
  std::string Proof(const std::string& message_id) const;

 private:
  EVP_MAC_CTX* keyed_ = nullptr;
};

// The installation's key (made on first use) ready for a run of proofs;
// null when it cannot be had.
std::shared_ptr<const OwnMailProver> MakeOwnMailProver();

// True when `proof` is this installation's proof for `message_id`.
bool IsOwnMail(const std::string& message_id, const std::string& proof);

}  // namespace px::engine
