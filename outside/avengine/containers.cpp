#include "outside/avengine/containers.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace pxav {

namespace {

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

constexpr unsigned char k7zSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t k7zStartHeader = 32;

// A 7z start header at `p` (32 bytes): major version 0 and the checksum of
// its last 20 bytes.
bool Is7zStartHeader(const unsigned char* p) {
  if (std::memcmp(p, k7zSignature, sizeof k7zSignature) != 0 || p[6] != 0) return false;
  return ::crc32(0, p + 12, 20) == Le32(p + 8);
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

}  // namespace

FoundContainer FindContainer(const unsigned char* data, std::size_t size) {
  if (!data) return {};
  if (IsBzip2(data, size)) return {ContainerKind::kBzip2, 0};
  if (IsZstd(data, size)) return {ContainerKind::kZstd, 0};
  if (size >= 3 && data[0] == 0x1F && data[1] == 0x9D && (data[2] & 0x60) == 0 && (data[2] & 0x1F) >= 9 &&
      (data[2] & 0x1F) <= 16)
    return {ContainerKind::kCompress, 0};
  if (size >= 8 && std::memcmp(data, "!<arch>\n", 8) == 0) return {ContainerKind::kAr, 0};
  if (size >= k7zStartHeader) {
    const unsigned char* last = data + size - k7zStartHeader;
    for (const unsigned char* p = data; p <= last;) {
      const void* hit = std::memchr(p, '7', static_cast<std::size_t>(last - p) + 1);
      if (!hit) break;
      p = static_cast<const unsigned char*>(hit);
      if (Is7zStartHeader(p)) return {ContainerKind::k7z, static_cast<std::size_t>(p - data)};
      ++p;
    }
  }
  if (IsLzmaAlone(data, size)) return {ContainerKind::kLzma, 0};
  return {};
}

bool WeakMark(ContainerKind kind) { return kind == ContainerKind::kLzma || kind == ContainerKind::kCompress; }

const char* ContainerName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::k7z: return "7z";
    case ContainerKind::kBzip2: return "BZip2";
    case ContainerKind::kLzma: return "LZMA";
    case ContainerKind::kZstd: return "Zstd";
    case ContainerKind::kCompress: return "Compress";
    case ContainerKind::kAr: return "Ar";
    case ContainerKind::kNone: break;
  }
  return "";
}

}  // namespace pxav
