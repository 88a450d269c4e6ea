#include "engine/base/own_mail.h"

#include <fcntl.h>
#include <cerrno>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files.h"
#include "platform/sysroot.h"

namespace px::engine {

namespace {

constexpr std::size_t kKeyBytes = 32;

bool LoadKey(std::string* key) {
  const std::string path = px::sysroot_path("engine.key");
  if (px::read_file(path, key) && key->size() == kKeyBytes) return true;
  unsigned char fresh[kKeyBytes];
  if (RAND_bytes(fresh, sizeof fresh) != 1) return false;
  // Create it exclusively so two engines starting together agree on one key.
  const std::string tmp = path + ".new" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  bool ok = ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh);
  ::close(fd);
  if (ok) ok = ::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  ::unlink(tmp.c_str());
  return ok && px::read_file(path, key) && key->size() == kKeyBytes;
}

}  // namespace

std::string OwnMailProof(const std::string& message_id) {
  std::string key;
  if (!LoadKey(&key)) return "";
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
