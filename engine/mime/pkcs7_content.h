#pragma once
// S/MIME and PKCS#7 (CMS) blobs as mail readers open them: an
// application/pkcs7-mime part ("smime.p7m") of signed data carries the
// signed MIME entity in clear, and every mail reader shows the parts inside
// it; a signed file ("report.pdf.p7m") carries the file. This reader takes
// that content out (with OpenSSL's CMS and PKCS#7 parsers; the signature is
// not verified). Enveloped (encrypted) data cannot be read without its key
// and stays as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace px::engine {

// application/pkcs7-mime or application/x-pkcs7-mime (the media type
// lower-cased, as MimeView gives it).
bool IsPkcs7MediaType(std::string_view media_type);
// A name ending ".p7m" (in any letter case).
bool IsPkcs7FileName(std::string_view name);

enum class Pkcs7Kind {
  kContent,     // signed data (or digested, or plain data) with its content: written out
  kNoContent,   // signed data without its content (a detached signature, certificates only)
  kEncrypted,   // enveloped or encrypted data: nothing to read without the key
  kOther,       // another content type (compressed data, ...): not read
  kUnreadable,  // not PKCS#7 or CMS, or damaged
  kTooLarge,    // larger than kPkcs7MaxBytes: not looked into
};

// A blob is read whole into memory to be parsed: a larger one is not.
inline constexpr std::int64_t kPkcs7MaxBytes = px::kReadFileMaxBytes;

struct Pkcs7Content {
  Pkcs7Kind kind = Pkcs7Kind::kUnreadable;
  std::string detail;  // kUnreadable, kTooLarge: why; otherwise the content type's name
  int error = 0;       // the system error (errno) of a content file that could not be written whole
};

// Reads the blob in the file `path` (DER or BER, PEM, or base64 text) and,
// for kContent, writes its content into `content_path` (created or
// truncated; left alone otherwise).
Pkcs7Content ReadPkcs7Content(const std::string& path, const std::string& content_path);

}  // namespace px::engine
