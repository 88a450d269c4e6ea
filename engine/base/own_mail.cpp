#include "engine/base/own_mail.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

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

std::optional<std::string> OwnMailKey() {
  std::string key;
  if (!LoadKey(&key)) return std::nullopt;
  return key;
}

std::string OwnMailProof(const std::string& message_id) {
  std::string key;
  if (!LoadKey(&key)) return "";
  return OwnMailProof(message_id, key);
}

std::string OwnMailProof(const std::string& message_id, const std::string& key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message_id.data()), message_id.size(), mac, &len))
    return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

bool IsOwnMail(const std::string& message_id, const std::string& proof) {
  std::string want = OwnMailProof(message_id);
  return !want.empty() && want.size() == proof.size() && CRYPTO_memcmp(want.data(), proof.data(), want.size()) == 0;
}

}  // namespace px::engine
