#pragma once
// PKCS#7 / CMS signed data ("name.pdf.p7m", "smime.p7m") as signature
// viewers and mail readers open it: the signed file, or the signed MIME
// entity, stands inside in clear (the signature is not verified here).
// Recognised by its content, never by a name: a ContentInfo of signedData
// in DER or BER, or the same as a PEM block or as base64 text.
//
// Enveloped (encrypted) data is no signed data here: nobody reads it
// without the recipient's key, and it stays what it was before, bytes the
// engine scans as they stand (neither clean by being looked into nor an
// error).
//
// The engine beside this stand-in has a reader of its own for the same
// blobs in mail: this one belongs to the outside product it stands in for,
// which may use nothing of the engine, and reads from memory within the
// limits of a scan.
#include <cstddef>
#include <functional>

namespace pxav {

// Whether the `size` bytes of `data` begin as signed data: the DER or BER
// head of a ContentInfo whose type is signedData, at the beginning, or
// decoded from the first base64 characters of a PEM block or of base64
// text (blanks before either passed over). Reads a few bytes only, past
// leading blanks.
bool IsSignedData(const unsigned char* data, std::size_t size);

// Where signed data in DER or BER at the beginning of `data` ends (the
// ContentInfo whole); 0 when the bytes do not begin so or it does not end
// within them. Reads its headers only (a length told is passed over).
std::size_t SignedDataEnd(const unsigned char* data, std::size_t size);

enum class SignedRead {
  kContent,     // its content was handed to `content`
  kNoContent,   // none to take out: a detached signature, certificates only,
                // or a content of another type than an octet string (a
                // catalog's list, a program's signed digest), which stands in
                // the blob's own bytes as it is
  kUnreadable,  // not decodable, or damaged
};

// Reads the signed data of the `size` bytes of `data` and hands its content
// (valid during the call) to `content`.
SignedRead ReadSignedData(const unsigned char* data, std::size_t size,
                          const std::function<void(const unsigned char*, std::size_t)>& content);

}  // namespace pxav
