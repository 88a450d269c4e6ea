/*
 * Computes and checks the keyed hash that marks the engine's own mail. MakeOwnMailProver loads the
 * key and builds an OwnMailProver, whose constructor keys one HMAC context that Proof then copies
 * for each message. OwnMailProof and IsOwnMail make a new prover, and so load the key, at each
 * call. A failure on the way ends as a null prover or an empty proof, which IsOwnMail takes as
 * false.
 */
#include "engine/base/own_mail.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <optional>

#include "platform/group_files.h"
#include "platform/key_file.h"
#include "platform/sysroot.h"

namespace px::engine {

namespace {

constexpr std::size_t kKeyBytes = 32;

// The product's key, made at the first use (of two engines that start
// together, one key stands); the product group's to read, as every member's
// engine proves and checks the engine's own mail with it.
bool LoadKey(std::string* key) {
  const std::optional<std::string> loaded =
      px::load_or_create_key(px::sysroot_path("engine.key"), kKeyBytes, px::kGroupFileMode);
  if (!loaded) return false;
  *key = *loaded;
  return true;
}

}  // namespace

OwnMailProver::OwnMailProver(const std::string& key) {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!hmac) return;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
  EVP_MAC_free(hmac);  // the context holds its own reference
  if (!ctx) return;
  char digest[] = "SHA256";
  // The length 0 has OpenSSL measure the digest name itself.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return;
  }
  // Set only after keying worked, so every early return leaves ok() false.
  keyed_ = ctx;
}

OwnMailProver::~OwnMailProver() { EVP_MAC_CTX_free(keyed_); }

std::string OwnMailProver::Proof(const std::string& message_id) const {
  if (!keyed_) return "";
  // EVP_MAC_final ends a computation, so it runs on a copy and keyed_ stays ready for the next
  // proof.
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(keyed_);
  if (!ctx) return "";
  unsigned char mac[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  const bool done =
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message_id.data()), message_id.size()) == 1 &&
      EVP_MAC_final(ctx, mac, &len, sizeof mac) == 1;
  EVP_MAC_CTX_free(ctx);
  if (!done) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (std::size_t i = 0; i < len; ++i) {
    // High half first: byte 0x5b gives "5", then "b"; 32 bytes give 64 characters.
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

std::shared_ptr<const OwnMailProver> MakeOwnMailProver() {
  std::string key;
  if (!LoadKey(&key)) return nullptr;
  auto prover = std::make_shared<const OwnMailProver>(key);
  return prover->ok() ? prover : nullptr;
}

std::string OwnMailProof(const std::string& message_id) {
  const auto prover = MakeOwnMailProver();
  return prover ? prover->Proof(message_id) : "";
}

bool IsOwnMail(const std::string& message_id, const std::string& proof) {
  std::string want = OwnMailProof(message_id);
  // Without the empty check, a failed computation would match an empty `proof`; equal sizes keep
  // the constant-time compare inside both strings.
  return !want.empty() && want.size() == proof.size() && CRYPTO_memcmp(want.data(), proof.data(), want.size()) == 0;
}

}  // namespace px::engine
