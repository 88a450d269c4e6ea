#include "outside/avengine/signed_data.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace pxav {

namespace {

// A ContentInfo's type signedData (1.2.840.113549.1.7.2) and the
// explicit tag of its content.
constexpr unsigned char kSignedDataType[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02, 0xA0};

// Base64 characters enough for the DER head below (18 bytes).
constexpr std::size_t kHeadChars = 24;

// Whether DER or BER bytes begin as a ContentInfo of signedData: a
// SEQUENCE (of a definite length in up to 4 bytes, or indefinite), its type
// and the content's tag.
bool SignedDataHead(const unsigned char* d, std::size_t n) {
  if (n < 2 || d[0] != 0x30) return false;
  std::size_t at = 2;
  if (d[1] > 0x80) {
    const std::size_t bytes = d[1] & 0x7Fu;
    if (bytes > 4) return false;
    at += bytes;
  }
  return n >= at + sizeof kSignedDataType && std::memcmp(d + at, kSignedDataType, sizeof kSignedDataType) == 0;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBase64(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Where base64 text begins in `data` (past blanks, and past the first line
// of a PEM block); `size` when there is none.
std::size_t TextStart(const unsigned char* data, std::size_t size) {
  std::size_t at = 0;
  while (at < size && IsBlank(data[at])) ++at;
  static constexpr char kBegin[] = "-----BEGIN ";
  if (size - at >= sizeof kBegin - 1 && std::memcmp(data + at, kBegin, sizeof kBegin - 1) == 0) {
    const void* eol = std::memchr(data + at, '\n', size - at);
    if (!eol) return size;
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(eol) - data) + 1;
  }
  return at;
}

// The length of the BER element at `d` (its `n` bytes on); 0 when it does
// not end within them or nests deeper than any signed data does.
std::size_t ElementLength(const unsigned char* d, std::size_t n, int depth = 0) {
  if (depth > 64 || n < 2) return 0;
  std::size_t at = 1;
  if ((d[0] & 0x1F) == 0x1F) {  // a tag number in the bytes after
    while (at < n && (d[at] & 0x80)) ++at;
    if (++at >= n) return 0;
  }
  const unsigned char first = d[at++];
  if (first == 0x80) {  // an indefinite length: constructed, up to an end-of-contents
    if (!(d[0] & 0x20)) return 0;
    for (;;) {
      if (n - at < 2) return 0;
      if (d[at] == 0 && d[at + 1] == 0) return at + 2;
      const std::size_t inner = ElementLength(d + at, n - at, depth + 1);
      if (inner == 0) return 0;
      at += inner;
    }
  }
  std::size_t length = first;
  if (first > 0x80) {
    const std::size_t bytes = first & 0x7Fu;
    if (bytes > sizeof length || n - at < bytes) return 0;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | d[at++];
  }
  return length <= n - at ? at + length : 0;
}

struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct EncodeFree {
  void operator()(EVP_ENCODE_CTX* p) const { EVP_ENCODE_CTX_free(p); }
};

// The base64 text from `data` (blanks skipped, ending at the end or at a
// PEM block's "-----END") decoded into `der`; false when it holds anything
// else.
bool DecodeBase64(const unsigned char* data, std::size_t size, std::string& der) {
  std::unique_ptr<EVP_ENCODE_CTX, EncodeFree> ctx(EVP_ENCODE_CTX_new());
  if (!ctx) return false;
  EVP_DecodeInit(ctx.get());
  der.resize(size / 4 * 3 + 3);
  std::size_t out = 0;
  constexpr std::size_t kPiece = 1u << 20;
  for (std::size_t at = 0; at < size; at += kPiece) {
    int made = 0;
    const int rc = EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(der.data() + out), &made, data + at,
                                    static_cast<int>(std::min(kPiece, size - at)));
    if (rc < 0 || made < 0) return false;
    out += static_cast<std::size_t>(made);
    if (rc == 0) break;  // the padding or a PEM block's end line: the rest is not read
  }
  int made = 0;
  if (EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(der.data() + out), &made) != 1) return false;
  der.resize(out + static_cast<std::size_t>(made));
  return true;
}

// The content of a signed data PKCS#7 reads where CMS does not (a content
// that is no octet string).
SignedRead Pkcs7Content(const unsigned char* der, long size,
                        const std::function<void(const unsigned char*, std::size_t)>& content) {
  const unsigned char* p = der;
  std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &p, size));
  if (!p7 || OBJ_obj2nid(p7->type) != NID_pkcs7_signed || !p7->d.sign) return SignedRead::kUnreadable;
  const PKCS7* inner = p7->d.sign->contents;
  const ASN1_OCTET_STRING* octets = nullptr;
  if (inner && OBJ_obj2nid(inner->type) == NID_pkcs7_data)
    octets = inner->d.data;
  else if (inner && inner->d.other && inner->d.other->type == V_ASN1_OCTET_STRING)
    octets = inner->d.other->value.octet_string;
  if (!octets) return SignedRead::kNoContent;
  content(ASN1_STRING_get0_data(octets), static_cast<std::size_t>(ASN1_STRING_length(octets)));
  return SignedRead::kContent;
}

}  // namespace

bool IsSignedData(const unsigned char* data, std::size_t size) {
  if (!data) return false;
  if (SignedDataHead(data, size)) return true;
  const std::size_t start = TextStart(data, size);
  char text[kHeadChars];
  std::size_t got = 0;
  for (std::size_t at = start; at < size && got < kHeadChars; ++at) {
    if (IsBlank(data[at])) continue;
    if (!IsBase64(data[at])) return false;
    text[got++] = static_cast<char>(data[at]);
  }
  unsigned char head[kHeadChars / 4 * 3];
  return got == kHeadChars &&
         EVP_DecodeBlock(head, reinterpret_cast<const unsigned char*>(text), static_cast<int>(kHeadChars)) ==
             static_cast<int>(sizeof head) &&
         SignedDataHead(head, sizeof head);
}

std::size_t SignedDataEnd(const unsigned char* data, std::size_t size) {
  return data && SignedDataHead(data, size) ? ElementLength(data, size) : 0;
}

SignedRead ReadSignedData(const unsigned char* data, std::size_t size,
                          const std::function<void(const unsigned char*, std::size_t)>& content) {
  if (!data || size > static_cast<std::size_t>(INT_MAX)) return SignedRead::kUnreadable;
  std::string decoded;
  const unsigned char* der = data;
  std::size_t der_size = size;
  if (!SignedDataHead(data, size)) {
    const std::size_t start = TextStart(data, size);
    if (!DecodeBase64(data + start, size - start, decoded)) {
      ERR_clear_error();
      return SignedRead::kUnreadable;
    }
    der = reinterpret_cast<const unsigned char*>(decoded.data());
    der_size = decoded.size();
  }
  // CMS first, as mail readers do; PKCS#7 for a content CMS refuses.
  const unsigned char* p = der;
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der_size)));
  SignedRead read = SignedRead::kUnreadable;
  if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed) {
    ASN1_OCTET_STRING** octets = CMS_get0_content(cms.get());
    if (octets && *octets) {
      content(ASN1_STRING_get0_data(*octets), static_cast<std::size_t>(ASN1_STRING_length(*octets)));
      read = SignedRead::kContent;
    } else {
      read = SignedRead::kNoContent;
    }
  } else if (!cms) {
    read = Pkcs7Content(der, static_cast<long>(der_size), content);
  }
  ERR_clear_error();
  return read;
}

}  // namespace pxav
