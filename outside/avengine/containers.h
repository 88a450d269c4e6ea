#pragma once
// Where a file holds a container the engine cannot unpack whole, as the
// readers of that container find it:
//   7z        its signature and a start header whose checksum holds, at the
//             beginning or anywhere after it (behind a self-extractor's
//             stub); the engine knows only some of its coders and filters
//   bzip2     a stream at the beginning; the engine reads only the first of
//             several streams, bzip2 -dc all of them
//   LZMA      a legacy .lzma ("LZMA-alone") header at the beginning, as xz
//             recognises one by itself: properties, a dictionary size of
//             2^n or 2^n + 2^(n-1), a size unknown or below 256 GiB, and
//             the first byte of the range coder
//   Zstd      a Zstandard frame (or a skippable one) at the beginning
//   Compress  a compress (.Z) stream at the beginning (code width 9 to 16)
//   Ar        an ar archive (Debian packages) at the beginning
//   LZ4       an LZ4 frame (or a legacy LZ4 stream) at the beginning
//   Lzip      an lzip member (version 1) at the beginning
//   RPM       an RPM package (its lead at the beginning): a cpio archive
//             after its headers, packed with gzip, bzip2, xz, LZMA, Zstandard
//             or not at all; libclamav reads its bytes as one file
//   LZOP      an lzop file at the beginning; the engine has no decoder of
//             its own for it (libarchive would run the outside program)
//   RAR       its signature and a first header whose checksum holds (RAR 4
//             or 5), at the beginning or anywhere after it; libclamav as
//             Debian builds it has no RAR decoder
//   PKCS7     PKCS#7 / CMS signed data at the beginning (signed_data.h: DER,
//             BER, PEM or base64), whose content (a signed file, a signed
//             MIME entity) libclamav sees as opaque bytes
// ZIP archives are checked on their own (zip_check.h); gzip, xz, tar, CAB,
// ARJ, ISO and the other formats the engine unpacks are left to it.
#include <cstddef>
#include <functional>

namespace pxav {

// kMail is never found by its mark (FindContainer): a MIME entity that
// libclamav took for text is unpacked as one (IsMimeEntity).
enum class ContainerKind {
  kNone,
  k7z,
  kBzip2,
  kLzma,
  kZstd,
  kCompress,
  kAr,
  kRar,
  kLz4,
  kLzip,
  kLzop,
  kRpm,
  kPkcs7,
  kMail
};

struct FoundContainer {
  ContainerKind kind = ContainerKind::kNone;
  std::size_t offset = 0;  // where it begins in the file
};

// The first such container in the `size` bytes of `data` (kind kNone when
// there is none). Reads nothing outside them. The search for a container
// after a stub reads the bytes in order: `passed` (when given) hears now
// and then how far it went, the bytes before that are not read again.
FoundContainer FindContainer(const unsigned char* data, std::size_t size,
                             const std::function<void(std::size_t)>& passed = {});

// Whether the kind's mark is a few bytes only that other files may begin
// with too (LZMA, Compress): what such a "container" gives is looked at,
// but one that does not unpack is taken for another file, not a container
// that hides something.
bool WeakMark(ContainerKind kind);

// Whether `data` begins with a MIME entity's header holding a "Content-"
// field (a mail, the signed part of an S/MIME message): header lines up to
// an empty line, read to their end however long the header is.
bool IsMimeEntity(const unsigned char* data, std::size_t size);

// The container's name in finding names ("7z", "BZip2", ...).
const char* ContainerName(ContainerKind kind);

}  // namespace pxav
