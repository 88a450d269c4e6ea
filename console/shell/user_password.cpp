/*
 * Turns typed passwords into their stored text and checks typed ones against it. Whatever was
 * typed first goes through the same trimming and upper-casing, so making and checking a value
 * agree. A check classifies the stored text by its shape, then either repeats the key derivation
 * with the stored salt and rounds or rebuilds the letter form with the mixing value, and compares.
 * Reading fetches the stored text and mixing value together, while writing produces the hashed
 * form.
 */
#include "console/shell/user_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <vector>

#include "desktop/common/text_codec.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

constexpr std::string_view kPrefix = "$pbkdf2-sha256$";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Bounds of a stored round count: a damaged or hostile value must not make
// a check take minutes.
constexpr int kMaxIterations = 10'000'000;

std::string hex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// The reverse of hex(), and as strict: upper-case digits and odd lengths are refused. On false,
// out may hold the bytes read so far.
bool unhex(std::string_view text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

struct ParsedHash {
  int iterations = 0;
  std::vector<unsigned char> salt, hash;
};

// Splits rounds, salt and hash at the dollar signs and accepts nothing but the exact shape
// HashPassword writes. On false, out may be partly filled.
bool parseHash(std::string_view stored, ParsedHash& out) {
  if (!stored.starts_with(kPrefix)) return false;
  stored.remove_prefix(kPrefix.size());
  const std::size_t d1 = stored.find('$');
  if (d1 == std::string_view::npos) return false;
  const std::string_view rounds = stored.substr(0, d1);
  const auto [end, ec] = std::from_chars(rounds.data(), rounds.data() + rounds.size(), out.iterations);
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "40000x". A round count too large for an int is reported in ec.
  if (ec != std::errc() || end != rounds.data() + rounds.size() || out.iterations < 1 ||
      out.iterations > kMaxIterations)
    return false;
  stored.remove_prefix(d1 + 1);
  const std::size_t d2 = stored.find('$');
  if (d2 == std::string_view::npos) return false;
  // The sizes mean exactly 32 hex digits of salt and 64 of hash. A further dollar sign ends up in
  // the hash part and fails as a digit.
  return unhex(stored.substr(0, d2), out.salt) && out.salt.size() == kSaltBytes &&
         unhex(stored.substr(d2 + 1), out.hash) && out.hash.size() == kHashBytes;
}

bool derive(const QByteArray& password, const std::vector<unsigned char>& salt, int iterations,
            std::array<unsigned char, kHashBytes>& out) {
  return PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                           out.data()) == 1;
}

// Needs pairs of letters from A to P, one letter for each half byte. A hashed value cannot pass,
// as it begins with a dollar sign.
bool isLetterForm(std::string_view stored) {
  if (stored.empty() || stored.size() % 2 != 0) return false;
  for (char c : stored) {
    if (c < 'A' || c > 'P') return false;
  }
  return true;
}

}  // namespace

QString PasswordForm(const QString& typed) { return typed.trimmed().toUpper(); }

// An empty result has two meanings: an empty password, or a failure to get random bytes or to
// derive the hash. Callers must tell them apart, as WriteConsolePassword does. The salt is new on
// each call, so equal passwords give different texts.
std::string HashPassword(const QString& typed, int iterations) {
  const QByteArray password = PasswordForm(typed).toUtf8();
  if (password.isEmpty()) return {};
  std::vector<unsigned char> salt(kSaltBytes);
  std::array<unsigned char, kHashBytes> hash{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !derive(password, salt, iterations, hash)) {
    return {};
  }
  return std::string(kPrefix) + std::to_string(iterations) + "$" + hex(salt.data(), salt.size()) + "$" +
         hex(hash.data(), hash.size());
}

std::string LegacyPasswordText(const QString& typed, int mix) {
  const QByteArray bytes = encodeText(PasswordForm(typed), TextEncoding::Windows1252);
  std::string out;
  for (char c : bytes) {
    // Just the low eight bits of mix count. With mix 3, "A" is 0x41, becomes 0x42 and is written
    // as "EC".
    const auto v = static_cast<unsigned char>(static_cast<unsigned char>(c) ^ static_cast<unsigned char>(mix));
    out += static_cast<char>('A' + (v >> 4));
    out += static_cast<char>('A' + (v & 15));
  }
  return out;
}

StoredPasswordKind KindOfStoredPassword(std::string_view stored) {
  if (stored.empty()) return StoredPasswordKind::kNone;
  ParsedHash parsed;
  if (parseHash(stored, parsed)) return StoredPasswordKind::kHash;
  if (isLetterForm(stored)) return StoredPasswordKind::kLegacy;
  return StoredPasswordKind::kUnreadable;
}

bool PasswordMatches(const QString& typed, std::string_view stored, int mix) {
  switch (KindOfStoredPassword(stored)) {
    case StoredPasswordKind::kHash: {
      ParsedHash parsed;
      // The result can be ignored: KindOfStoredPassword has just parsed the same text
      // successfully.
      parseHash(stored, parsed);
      std::array<unsigned char, kHashBytes> hash{};
      const QByteArray password = PasswordForm(typed).toUtf8();
      // CRYPTO_memcmp takes the same time wherever the first difference lies, which the usual
      // memcmp does not promise.
      return !password.isEmpty() && derive(password, parsed.salt, parsed.iterations, hash) &&
             CRYPTO_memcmp(hash.data(), parsed.hash.data(), kHashBytes) == 0;
    }
    case StoredPasswordKind::kLegacy: {
      const std::string letters = LegacyPasswordText(typed, mix);
      // The lengths are compared first because the comparison reads that many bytes from both
      // sides. An empty typed password gives no letters and so cannot match here.
      return letters.size() == stored.size() && CRYPTO_memcmp(letters.data(), stored.data(), letters.size()) == 0;
    }
    // With no password stored nothing matches, not even an empty entry; callers have to ask
    // isSet() first.
    case StoredPasswordKind::kNone:
    case StoredPasswordKind::kUnreadable:
      break;
  }
  return false;
}

ConsolePassword ReadConsolePassword(const SettingFiles& files) {
  ConsolePassword p;
  p.stored = ReadText(keys::general::kUserpassword, files.Reader());
  p.mix = static_cast<int>(ReadNumber(keys::general::kPasswordMixValue, files.Reader()));
  return p;
}

bool WriteConsolePassword(const SettingFiles& files, const QString& typed) {
  const std::string value = HashPassword(typed);
  // Without this test a failed hash would be stored as an empty value, which means no password at
  // all.
  if (value.empty() && !PasswordForm(typed).isEmpty()) return false;  // no hash could be made
  return WriteText(keys::general::kUserpassword, files.Writer(), value);
}

}  // namespace px
