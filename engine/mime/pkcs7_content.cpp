/*
 * Takes the signed content out of a PKCS#7 or CMS blob held in one file and writes it to another.
 * ReadPkcs7Content drives it: ReadWhole loads the blob within the size bound, DerOf brings it to
 * DER bytes, OpenSSL's CMS parser and then its PKCS#7 parser try those, and WriteContent stores
 * the octet string found. Failures travel in the returned Pkcs7Content, with the system error
 * apart from the kind. The parsed structures own the content bytes, so these are written before
 * the structures are freed.
 */
#include "engine/mime/pkcs7_content.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/text.h"

namespace px::engine {

namespace {

struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

// The library's last error, for the report; its queue is left empty.
std::string LastOpenSslError(const char* fallback) {
  std::string text = fallback;
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

// The blob, at most kPkcs7MaxBytes of it: false with `too_large` set for a
// larger one, or with the system error.
bool ReadWhole(const std::string& path, std::string& out, bool& too_large, int& error) {
  std::FILE* f = px::fopen_group(path, "rb");
  if (!f) {
    // An error of 0 means no failure to the caller, so EIO stands in when errno was not set.
    error = errno != 0 ? errno : EIO;
    return false;
  }
  // Cleared so that a value left by an earlier call is not reported as this read's failure.
  errno = 0;
  const bool whole = px::read_rest(fileno(f), &out, kPkcs7MaxBytes);
  if (!whole) {
    // The cause is taken before fclose, which may change errno.
    too_large = px::last_error() == px::ERROR_FILE_TOO_LARGE;
    if (!too_large) error = errno != 0 ? errno : EIO;
  }
  std::fclose(f);
  return whole;
}

// Creates the file even for an empty content. fclose flushes what stdio still buffers, so its
// failure counts as a failed write, but an error from fwrite, being the first, is kept.
bool WriteWhole(const std::string& path, const unsigned char* data, std::size_t size, int& error) {
  std::FILE* f = px::fopen_group(path, "wb");
  if (!f) {
    error = errno != 0 ? errno : EIO;
    return false;
  }
  bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (!whole) error = errno != 0 ? errno : EIO;
  if (std::fclose(f) != 0 && whole) {
    whole = false;
    error = errno != 0 ? errno : EIO;
  }
  return whole;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The DER (or BER) bytes of the blob: as they stand (a view into the
// blob), from a PEM block (whatever its label), or decoded from base64 text
// (kept in `decoded`). False when it is none of these.
bool DerOf(const std::string& blob, std::string_view& view, std::string& decoded, std::string& why) {
  std::size_t at = 0;
  while (at < blob.size() && IsBlank(blob[at])) ++at;
  // 0x30 is the tag of an ASN.1 SEQUENCE. It is also the character '0', but base64 of such data
  // begins with 'M' (the top six bits of 0x30 are 12), so the two forms do not clash. The blob
  // must outlive the view.
  if (at < blob.size() && static_cast<unsigned char>(blob[at]) == 0x30) {
    view = std::string_view(blob).substr(at);
    return true;
  }
  std::string& der = decoded;
  if (blob.size() > std::numeric_limits<int>::max()) {
    why = "too large";
    return false;
  }
  if (blob.compare(at, 10, "-----BEGIN") == 0) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(blob.data() + at, static_cast<int>(blob.size() - at)));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      why = LastOpenSslError("a PEM block that cannot be read");
      return false;
    }
    der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    view = der;
    return true;
  }
  // Base64 text: every other character a blank.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  std::string text;
  // Line breaks inside the text must go first: EVP_DecodeBlock takes unbroken groups of four
  // characters.
  for (std::size_t i = at; i < blob.size(); ++i) {
    if (IsBlank(blob[i])) continue;
    if (kAlphabet.find(blob[i]) == std::string_view::npos) {
      why = "neither DER, PEM nor base64";
      return false;
    }
    text += blob[i];
  }
  if (text.empty() || text.size() % 4 != 0) {
    why = "neither DER, PEM nor base64";
    return false;
  }
  der.resize(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) {
    why = "base64 that cannot be decoded";
    return false;
  }
  // EVP_DecodeBlock counts the padding as data.
  std::size_t size = static_cast<std::size_t>(n);
  // "TQ==" decodes to a count of 3; its two padding characters bring that down to the 1 real byte.
  for (std::size_t pad = text.size(); pad > 0 && text[pad - 1] == '=' && size > 0; --pad) --size;
  der.resize(size);
  view = der;
  // Ordinary words can pass as base64: "test" decodes to a first byte of 0xB5 and is refused here,
  // with `why` left empty for the caller to fill.
  return !der.empty() && static_cast<unsigned char>(der[0]) == 0x30;
}

bool EncryptedType(int nid) {
  return nid == NID_pkcs7_enveloped || nid == NID_pkcs7_encrypted || nid == NID_pkcs7_signedAndEnveloped ||
         nid == NID_id_smime_ct_authEnvelopedData;
}

std::string TypeName(int nid) {
  const char* name = OBJ_nid2ln(nid);
  return name ? name : "unknown content type";
}

// A null content leaves the file alone, while an empty one creates an empty file. The kind stays
// kContent when writing fails, so callers must look at `error` too.
Pkcs7Content WriteContent(const ASN1_OCTET_STRING* content, int nid, const std::string& content_path) {
  Pkcs7Content result;
  result.detail = TypeName(nid);
  if (!content) {
    result.kind = Pkcs7Kind::kNoContent;
    return result;
  }
  result.kind = Pkcs7Kind::kContent;
  WriteWhole(content_path, ASN1_STRING_get0_data(content), static_cast<std::size_t>(ASN1_STRING_length(content)),
             result.error);
  return result;
}

}  // namespace

bool IsPkcs7MediaType(std::string_view media_type) {
  return px::iequals(media_type, "application/pkcs7-mime") || px::iequals(media_type, "application/x-pkcs7-mime");
}

// The name needs something before the extension: ".p7m" alone is refused.
bool IsPkcs7FileName(std::string_view name) { return name.size() > 4 && px::iends_with(name, ".p7m"); }

Pkcs7Content ReadPkcs7Content(const std::string& path, const std::string& content_path) {
  Pkcs7Content result;
  std::string blob;
  bool too_large = false;
  if (!ReadWhole(path, blob, too_large, result.error)) {
    if (too_large) {
      result.kind = Pkcs7Kind::kTooLarge;
      result.detail = px::read_failure(path, px::ERROR_FILE_TOO_LARGE, kPkcs7MaxBytes);
    } else {
      result.detail = "it cannot be read";
    }
    return result;
  }
  std::string_view der;
  std::string decoded;
  if (!DerOf(blob, der, decoded, result.detail)) {
    if (result.detail.empty()) result.detail = "neither DER, PEM nor base64";
    return result;
  }
  if (der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
    result.detail = "too large";
    return result;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  const long size = static_cast<long>(der.size());
  // CMS first (it reads PKCS#7 signed data too); PKCS#7 for what CMS
  // refuses (a content that is not an octet string).
  const unsigned char* p = bytes;
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &p, size));
  if (cms) {
    ERR_clear_error();
    const int nid = OBJ_obj2nid(CMS_get0_type(cms.get()));
    if (nid == NID_pkcs7_signed || nid == NID_pkcs7_digest || nid == NID_pkcs7_data) {
      // CMS_get0_content gives the address of the content field, still owned by `cms`; the field
      // is null for a detached signature.
      ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
      return WriteContent(content ? *content : nullptr, nid, content_path);
    }
    result.kind = EncryptedType(nid) ? Pkcs7Kind::kEncrypted : Pkcs7Kind::kOther;
    result.detail = TypeName(nid);
    return result;
  }
  // Kept as the reason if both parsers fail, and taken now because the second parser would add its
  // own errors to the queue.
  const std::string cms_error = LastOpenSslError("not CMS");
  p = bytes;
  std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &p, size));
  if (!p7) {
    ERR_clear_error();
    result.detail = cms_error;
    return result;
  }
  ERR_clear_error();
  const int nid = OBJ_obj2nid(p7->type);
  if (EncryptedType(nid)) {
    result.kind = Pkcs7Kind::kEncrypted;
    result.detail = TypeName(nid);
    return result;
  }
  // `d` is a union: the type decides which member may be read, so it is tested first, here and for
  // the inner content.
  if (nid == NID_pkcs7_signed && p7->d.sign && p7->d.sign->contents) {
    PKCS7* inner = p7->d.sign->contents;
    if (OBJ_obj2nid(inner->type) == NID_pkcs7_data) return WriteContent(inner->d.data, nid, content_path);
    if (!inner->d.other) return WriteContent(nullptr, nid, content_path);
    // An octet string under another content type is still written out; anything else, such as a
    // SEQUENCE, falls through to kOther with the outer type as the detail.
    if (inner->d.other->type == V_ASN1_OCTET_STRING)
      return WriteContent(inner->d.other->value.octet_string, nid, content_path);
  }
  result.kind = Pkcs7Kind::kOther;
  result.detail = TypeName(nid);
  return result;
}

}  // namespace px::engine
