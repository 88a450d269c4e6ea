/*
 * Encrypts the passwords in a registry export file in place, and decrypts single values again,
 * with AES-256-GCM under a key kept in a file of its own. SealUserDataFile walks the export and
 * gives each clear "Pass" value, with the user taken from the key line above it, to SealPassword;
 * UnsealPassword needs that same user to open the value. CheckUserDataFile judges an export
 * without changing it. is2000 turns a UTF-16 export into single-byte text and has to run before
 * the sealing, which compares plain bytes.
 */
#include "console/gateway/advanced/user_seal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/key_file.h"
#include "platform/reg_file.h"
#include "platform/replace_file.h"
#include "platform/sysroot.h"
#include "platform/text.h"
#include "utility/secrets.h"
#include "utility/setting_catalogue.h"

namespace px::advopt {

namespace {

// The prefix marks a value as sealed and is not part of the Base64 text after it. Changing it
// would make values already stored look like clear text.
constexpr std::string_view kSealedPrefix = "PXSEALED1:";
constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

// Makes the key when there is none yet, so this belongs to sealing only; UnsealPassword reads the
// file itself, because a newly made key could not open an older value.
std::optional<std::string> ProductKey() { return load_or_create_key(UserDataKeyPath(), kKeyBytes, kGroupFileMode); }

// Folds ASCII letters only and leaves other bytes alone, independent of the locale. Sealing and
// unsealing must fold alike, or the tag check fails.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Base64(const std::string& bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text: 36 bytes need 48
  // characters, so the buffer has 49, and the resize below drops the last.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::optional<std::string> Unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // For 37 bytes the text has 52 characters ending in "==". The decoder reports 39, and the two
  // steps below bring that back to 37. Without them the tag, which is cut from the end, would be
  // shifted.
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

}  // namespace

std::string UserDataKeyPath() { return sysroot_path(kUserDataKeyFile); }

// Looks at the prefix alone and decodes nothing, so a damaged sealed value still counts as sealed.
// A value shorter than the prefix compares unequal.
bool IsSealedPassword(std::string_view value) { return value.substr(0, kSealedPrefix.size()) == kSealedPrefix; }

// The result is the prefix and the Base64 of nonce, ciphertext and tag. An 8-byte password gives
// 12 + 8 + 16 = 36 bytes, thus 48 characters after the 10 of the prefix. Sealing the same password
// twice gives different text, so sealed values cannot be compared for equality.
std::optional<std::string> SealPassword(std::string_view user, std::string_view clear) {
  const auto key = ProductKey();
  if (!key) return std::nullopt;
  std::string nonce(kNonceBytes, '\0');
  // The nonce: 12 fresh random bytes per value.
  {
    std::FILE* urandom = std::fopen("/dev/urandom", "rb");
    if (urandom == nullptr) return std::nullopt;
    const bool got = std::fread(nonce.data(), 1, nonce.size(), urandom) == nonce.size();
    std::fclose(urandom);
    if (!got) return std::nullopt;
  }
  // The user name is authenticated but not stored: a sealed value moved to another user's key no
  // longer opens, and renaming a user means sealing the password again.
  const std::string aad = Lower(user);
  std::string ct(clear.size(), '\0');
  std::string tag(kTagBytes, '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (c == nullptr) return std::nullopt;
  int len = 0;
  // The order matters: the cipher first, then the nonce length, then key and nonce. The update
  // with a null output feeds the user name as authenticated data and has to precede the password.
  bool ok = EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1;
  if (ok && !clear.empty())
    ok = EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(ct.data()), &len,
                           reinterpret_cast<const unsigned char*>(clear.data()), static_cast<int>(clear.size())) == 1;
  // GCM has the tag ready only after the final call, so it is fetched last.
  ok = ok && EVP_EncryptFinal_ex(c, nullptr, &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return std::string(kSealedPrefix) + Base64(nonce + ct + tag);
}

std::optional<std::string> UnsealPassword(std::string_view user, std::string_view sealed) {
  if (!IsSealedPassword(sealed)) return std::nullopt;
  const auto raw = Unbase64(sealed.substr(kSealedPrefix.size()));
  // An empty password still has a nonce and a tag, so 28 bytes is the shortest valid value; the
  // check also keeps the length subtraction below from wrapping.
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return std::nullopt;
  std::string key;
  if (!read_file(UserDataKeyPath(), &key) || key.size() != kKeyBytes) return std::nullopt;
  const std::string nonce = raw->substr(0, kNonceBytes);
  const std::string ct = raw->substr(kNonceBytes, raw->size() - kNonceBytes - kTagBytes);
  std::string tag = raw->substr(raw->size() - kTagBytes);
  const std::string aad = Lower(user);
  std::string clear(ct.size(), '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (c == nullptr) return std::nullopt;
  int len = 0;
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1;
  if (ok && !ct.empty())
    ok = EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(clear.data()), &len,
                           reinterpret_cast<const unsigned char*>(ct.data()), static_cast<int>(ct.size())) == 1;
  // The tag must be set before the final call, which compares it. A wrong key, another user or a
  // changed byte fails here, and the bytes already decrypted are then dropped instead of returned.
  ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
       EVP_DecryptFinal_ex(c, nullptr, &len) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return clear;
}

// The new text is built completely in memory and written only at the end, so an error at any line
// leaves the file as it was. Values already sealed are kept, so a second run does not seal them
// twice.
bool SealUserDataFile(const std::string& path, std::string* error) {
  std::string bytes;
  if (!read_file(path, &bytes)) {
    *error = "cannot read " + path;
    return false;
  }
  std::string out, user;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    // The line keeps its newline; a last line without one runs to the end of the bytes.
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string line = bytes.substr(pos, end - pos);
    pos = end;
    std::string body = line, eol;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
      // Inserting at the front keeps the order, so "\r\n" comes back as "\r\n" behind a replaced
      // value.
      eol.insert(eol.begin(), body.back());
      body.pop_back();
    }
    if (body.size() > 2 && body.front() == '[' && body.back() == ']') {
      const std::string key = body.substr(1, body.size() - 2);
      // The user is the last part of the key path: "A\B\bob" gives "bob". Without a backslash,
      // rfind gives npos, and adding 1 wraps to 0, which takes the whole key.
      user = key.substr(key.rfind('\\') + 1);
    } else if (istarts_with(body, "\"Pass\"=")) {
      const auto clear = reg_unquoted(body.substr(7));
      if (!clear) {
        *error = "cannot read the value \"Pass\" of " + user;
        return false;
      }
      if (!IsSealedPassword(*clear)) {
        const auto sealed = SealPassword(user, *clear);
        if (!sealed) {
          *error = "the product key " + UserDataKeyPath() + " cannot be read or made";
          return false;
        }
        line = "\"Pass\"=" + reg_quoted(*sealed) + eol;
      }
    }
    out += line;
  }
  if (!replace_file(path, out, kGroupFileMode)) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Stops at the first thing it does not accept and names it in *error; on success *error is left
// untouched.
bool CheckUserDataFile(const std::string& path, std::string* error) {
  std::string bytes;
  if (!read_file(path, &bytes)) {
    *error = "The file " + path + " cannot be read.";
    return false;
  }
  const std::string text = reg_file_text(bytes);
  if (!istarts_with(text, "REGEDIT4")) {
    *error = "The file " + path + " is not a REGEDIT4 registry file.";
    return false;
  }
  std::string parse_error;
  const auto keys = reg_parse_text(text, &parse_error);
  if (!keys) {
    *error = "The file " + path + " cannot be read: " + parse_error;
    return false;
  }
  // The local variable keys does not hide the namespace here, since a name before "::" is looked
  // up only among namespaces, types and templates.
  const std::string users = keys::smtp_server::kUsers;
  for (const RegFileKey& k : *keys) {
    // Accepts the users key itself or a key exactly one level below it. The backslash test refuses
    // a sibling whose name merely starts the same, and the last find refuses anything deeper, such
    // as "bob\x" under the users key.
    const bool below = k.hive == HKEY_LOCAL_MACHINE && !k.remove &&
                       (iequals(k.path, users) ||
                        (k.path.size() > users.size() + 1 && iequals(k.path.substr(0, users.size()), users) &&
                         k.path[users.size()] == '\\' && k.path.find('\\', users.size() + 1) == std::string::npos));
    if (!below) {
      *error = "The file " + path + " holds the key \"" + k.path + "\", which is not an SMTP user's key.";
      return false;
    }
    for (const RegFileValue& v : k.values) {
      if (v.remove || v.type != REG_SZ || !(iequals(v.name, "Pass") || iequals(v.name, "Access"))) {
        *error = "The file " + path + " holds the value \"" + v.name + "\" in \"" + k.path +
                 "\"; only the string values Pass and Access are imported.";
        return false;
      }
    }
  }
  return true;
}

// Acts only on files that start with the UTF-16 little-endian mark FF FE, so other files pass
// through unchanged. It reports nothing: after a failure the caller simply still has the old file.
void is2000(const std::string& path) {
  std::string bytes;
  if (!read_file(path, &bytes)) return;
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xFE)
    return;
  const std::size_t bracket = bytes.find('[', 2);
  if (bracket == std::string::npos) return;
  // Everything before the first "[" is dropped and this header takes its place.
  std::string copy = "REGEDIT4\n\r\n[";
  // Skip one byte, take the next: the low byte of every UTF-16 unit after
  // the first "[".
  for (std::size_t i = bracket + 2; i < bytes.size(); i += 2) copy += bytes[i];
  std::string target = path;
  const std::size_t dot = target.rfind('.');
  // A dot counts as an extension only in the file name: "dir/users.reg" gives "dir/users.re_", but
  // "/a.b/users" gives "/a.b/users.re_". The copy stays in the same directory as the original.
  const std::string copy_path =
      (dot == std::string::npos || dot < target.rfind('/') + 1 ? target : target.substr(0, dot)) + ".re_";
  if (!replace_file(copy_path, copy, kGroupFileMode)) return;
  // If the copy cannot take the original's place, it is deleted so that no second file with user
  // data stays behind.
  if (!put_file_in_place(copy_path, path)) ::unlink(copy_path.c_str());
}

}  // namespace px::advopt
