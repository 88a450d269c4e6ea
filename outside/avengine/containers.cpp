#include "outside/avengine/containers.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "outside/avengine/little_endian.h"
#include "outside/avengine/seven_zip_sizes.h"
#include "outside/avengine/signed_data.h"

namespace pxav {

namespace {

constexpr unsigned char k7zSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// A 7z start header at `p` (32 bytes): major version 0 and the checksum of
// its last 20 bytes.
bool Is7zStartHeader(const unsigned char* p) {
  if (std::memcmp(p, k7zSignature, sizeof k7zSignature) != 0 || p[6] != 0) return false;
  return ::crc32(0, p + 12, 20) == Le32(p + 8);
}

// A RAR signature at `p` (`n` bytes on) followed by a first header whose
// checksum holds: the main header of RAR 4 (CRC-32's low half over its
// bytes after the checksum), any header of RAR 5 (CRC-32 over its size and
// body).
bool IsRarStart(const unsigned char* p, std::size_t n) {
  static const unsigned char kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (n < 7 || std::memcmp(p, kRar, 6) != 0) return false;
  if (p[6] == 0x00) {
    const unsigned char* h = p + 7;
    if (n < 7 + 7) return false;
    const std::size_t head = h[5] | static_cast<std::size_t>(h[6]) << 8;
    if (h[2] != 0x73 || head < 7 || head > n - 7) return false;
    return (::crc32(0, h + 2, static_cast<uInt>(head - 2)) & 0xFFFF) == (h[0] | static_cast<std::uint32_t>(h[1]) << 8);
  }
  if (p[6] != 0x01 || n < 8 || p[7] != 0x00) return false;
  const unsigned char* h = p + 8;
  const std::size_t left = n - 8;
  if (left < 5) return false;
  std::uint64_t head = 0;
  std::size_t used = 0;
  for (int shift = 0; used < 3; shift += 7) {  // the size as a variable-length number of at most 3 bytes
    const unsigned char b = h[4 + used++];
    head |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
    if (used == 3 || 4 + used >= left) return false;
  }
  if (head == 0 || head > left - 4 - used) return false;
  return ::crc32(0, h + 4, static_cast<uInt>(used + head)) == Le32(h);
}

bool IsBzip2(const unsigned char* d, std::size_t size) {
  static const unsigned char kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static const unsigned char kEnd[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  return size >= 10 && d[0] == 'B' && d[1] == 'Z' && d[2] == 'h' && d[3] >= '1' && d[3] <= '9' &&
         (std::memcmp(d + 4, kBlock, 6) == 0 || std::memcmp(d + 4, kEnd, 6) == 0);
}

bool IsLzmaAlone(const unsigned char* d, std::size_t size) {
  if (size < 14 || d[0] >= 9 * 5 * 5) return false;  // lc < 9, lp < 5, pb < 5
  const std::uint32_t dict = Le32(d + 1);
  if (dict != 0xFFFFFFFFu) {
    std::uint32_t d2 = dict - 1;  // the next 2^n or 2^n + 2^(n-1) from it
    d2 |= d2 >> 2;
    d2 |= d2 >> 3;
    d2 |= d2 >> 4;
    d2 |= d2 >> 8;
    d2 |= d2 >> 16;
    if (++d2 != dict) return false;
  }
  const std::uint64_t length = Le64(d + 5);
  if (length != ~0ull && length >= (1ull << 38)) return false;
  return d[13] == 0;
}

bool IsZstd(const unsigned char* d, std::size_t size) {
  if (size < 4) return false;
  const std::uint32_t magic = Le32(d);
  return magic == 0xFD2FB528u || (magic & 0xFFFFFFF0u) == 0x184D2A50u;
}

// An LZ4 frame (its descriptor's version 01) or a legacy LZ4 stream.
bool IsLz4(const unsigned char* d, std::size_t size) {
  if (size < 7) return false;
  const std::uint32_t magic = Le32(d);
  return (magic == 0x184D2204u && (d[4] & 0xC0) == 0x40) || magic == 0x184C2102u;
}

// An lzip member: "LZIP", version 1 and a coded dictionary size of 4 KiB to
// 512 MiB.
bool IsLzip(const unsigned char* d, std::size_t size) {
  if (size < 6 || std::memcmp(d, "LZIP", 4) != 0 || d[4] != 1) return false;
  const unsigned bits = d[5] & 0x1F;
  return bits >= 12 && bits <= 29;
}

bool IsLzop(const unsigned char* d, std::size_t size) {
  static const unsigned char kLzop[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A};
  return size >= sizeof kLzop && std::memcmp(d, kLzop, sizeof kLzop) == 0;
}

}  // namespace

FoundContainer FindContainer(const unsigned char* data, std::size_t size,
                             const std::function<void(std::size_t)>& passed) {
  if (!data) return {};
  if (IsBzip2(data, size)) return {ContainerKind::kBzip2, 0};
  if (IsZstd(data, size)) return {ContainerKind::kZstd, 0};
  if (IsLz4(data, size)) return {ContainerKind::kLz4, 0};
  if (IsLzip(data, size)) return {ContainerKind::kLzip, 0};
  if (IsLzop(data, size)) return {ContainerKind::kLzop, 0};
  if (size >= 3 && data[0] == 0x1F && data[1] == 0x9D && (data[2] & 0x60) == 0 && (data[2] & 0x1F) >= 9 &&
      (data[2] & 0x1F) <= 16)
    return {ContainerKind::kCompress, 0};
  if (size >= 8 && std::memcmp(data, "!<arch>\n", 8) == 0) return {ContainerKind::kAr, 0};
  if (size >= 4 && std::memcmp(data, "\xED\xAB\xEE\xDB", 4) == 0) return {ContainerKind::kRpm, 0};
  if (IsSignedData(data, size)) return {ContainerKind::kPkcs7, 0};
  // 7z and RAR archives also after a self-extractor's stub: the first
  // signature whose header holds. Each byte is looked at once per mark,
  // a window of the data after the other.
  constexpr std::size_t kWindow = 4u << 20;
  const unsigned char* end = data + size;
  for (std::size_t w = 0; w < size; w += kWindow) {
    const unsigned char* stop = data + std::min(size, w + kWindow);  // where the window's signatures begin
    auto next = [stop](const unsigned char* from, unsigned char c) {
      const void* hit = from < stop ? std::memchr(from, c, static_cast<std::size_t>(stop - from)) : nullptr;
      return hit ? static_cast<const unsigned char*>(hit) : stop;
    };
    const unsigned char* seven = next(data + w, '7');
    const unsigned char* rar = next(data + w, 'R');
    while (seven < stop || rar < stop) {
      if (seven < rar) {
        if (static_cast<std::size_t>(end - seven) >= kSevenZipStartHeader && Is7zStartHeader(seven))
          return {ContainerKind::k7z, static_cast<std::size_t>(seven - data)};
        seven = next(seven + 1, '7');
      } else {
        if (IsRarStart(rar, static_cast<std::size_t>(end - rar)))
          return {ContainerKind::kRar, static_cast<std::size_t>(rar - data)};
        rar = next(rar + 1, 'R');
      }
    }
    if (passed) passed(static_cast<std::size_t>(stop - data));
  }
  if (IsLzmaAlone(data, size)) return {ContainerKind::kLzma, 0};
  return {};
}

bool IsMimeEntity(const unsigned char* data, std::size_t size) {
  bool content_field = false;
  std::size_t at = 0;
  while (at < size) {
    const auto* eol = static_cast<const unsigned char*>(std::memchr(data + at, '\n', size - at));
    if (!eol) return false;
    std::size_t end = static_cast<std::size_t>(eol - data);
    const std::size_t line_end = end > at && data[end - 1] == '\r' ? end - 1 : end;
    if (line_end == at) return content_field && at > 0;  // the empty line after the header
    if (data[at] == ' ' || data[at] == '\t') {
      if (at == 0) return false;  // a folded line goes on a field
    } else {
      std::size_t colon = at;
      while (colon < line_end && data[colon] > ' ' && data[colon] < 0x7F && data[colon] != ':') ++colon;
      if (colon == at || colon == line_end || data[colon] != ':') return false;
      // Any "Content-" field makes a part: without a Content-Type a reader
      // takes text/plain, and still decodes and offers what it carries.
      static constexpr char kContent[] = "content-";
      constexpr std::size_t kContentLength = sizeof kContent - 1;
      content_field |= colon - at > kContentLength &&
                       std::equal(data + at, data + at + kContentLength, kContent, [](unsigned char a, char b) {
                         return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == static_cast<unsigned char>(b);
                       });
    }
    at = end + 1;
  }
  return false;
}

bool WeakMark(ContainerKind kind) { return kind == ContainerKind::kLzma || kind == ContainerKind::kCompress; }

const char* ContainerName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::k7z:
      return "7z";
    case ContainerKind::kBzip2:
      return "BZip2";
    case ContainerKind::kLzma:
      return "LZMA";
    case ContainerKind::kZstd:
      return "Zstd";
    case ContainerKind::kCompress:
      return "Compress";
    case ContainerKind::kAr:
      return "Ar";
    case ContainerKind::kRar:
      return "RAR";
    case ContainerKind::kLz4:
      return "LZ4";
    case ContainerKind::kLzip:
      return "Lzip";
    case ContainerKind::kLzop:
      return "LZOP";
    case ContainerKind::kRpm:
      return "RPM";
    case ContainerKind::kPkcs7:
      return "PKCS7";
    case ContainerKind::kMail:
      return "Mail";
    case ContainerKind::kNone:
      break;
  }
  return "";
}

}  // namespace pxav
