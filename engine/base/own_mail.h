#pragma once
// The engine's own notices carry "X-Originator: Parcelox" and a proof that
// this installation wrote them: a keyed hash of the Message-ID under a
// random key kept in the system root, readable by the product only. Mail
// from outside that copies the first line cannot copy the second.
#include <optional>
#include <string>

namespace px::engine {

inline constexpr const char* kOwnMailProofHeader = "X-Parcelox-Proof";

// Hex HMAC-SHA256 of `message_id` under the installation's key (made on
// first use). "" when the key cannot be had.
std::string OwnMailProof(const std::string& message_id);
// The installation's key (made on first use), for a run of proofs; nullopt
// when it cannot be had.
std::optional<std::string> OwnMailKey();
// The proof under a key OwnMailKey gave.
std::string OwnMailProof(const std::string& message_id, const std::string& key);

// True when `proof` is this installation's proof for `message_id`.
bool IsOwnMail(const std::string& message_id, const std::string& proof);

}  // namespace px::engine
