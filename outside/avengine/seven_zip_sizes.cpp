#include "outside/avengine/seven_zip_sizes.h"

#include <vector>

#include "outside/avengine/little_endian.h"

namespace pxav {

namespace {

// The property marks of a 7z header that the walk below passes.
enum : std::uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kEncodedHeader = 0x17,
};

// The bytes of the header, read front to back; false once they run out.
class HeaderBytes {
 public:
  HeaderBytes(const unsigned char* p, std::size_t n) : p_(p), end_(p + n) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

  bool Byte(unsigned char& b) {
    if (p_ == end_) return false;
    b = *p_++;
    return true;
  }

  bool Skip(std::uint64_t n) {
    if (n > left()) return false;
    p_ += n;
    return true;
  }

  // A number as 7z writes it: the leading one bits of the first byte say
  // how many bytes follow, least significant first.
  bool Number(std::uint64_t& v) {
    unsigned char first = 0;
    if (!Byte(first)) return false;
    v = 0;
    unsigned char mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        v |= static_cast<std::uint64_t>(first & (mask - 1u)) << (8 * i);
        return true;
      }
      unsigned char b = 0;
      if (!Byte(b)) return false;
      v |= static_cast<std::uint64_t>(b) << (8 * i);
      mask = static_cast<unsigned char>(mask >> 1);
    }
    return true;
  }

  // A count of things each of which takes at least one byte that follows.
  bool Count(std::uint64_t& n) { return Number(n) && n <= left(); }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

// A list of checksums for `n` items: all of them, or those a bit says.
bool SkipDigests(HeaderBytes& h, std::uint64_t n) {
  unsigned char all = 0;
  if (!h.Byte(all)) return false;
  std::uint64_t defined = n;
  if (all == 0) {
    defined = 0;
    for (std::uint64_t i = 0; i < (n + 7) / 8; ++i) {
      unsigned char bits = 0;
      if (!h.Byte(bits)) return false;
      for (; bits; bits = static_cast<unsigned char>(bits & (bits - 1))) ++defined;
    }
  }
  return defined <= h.left() / 4 && h.Skip(defined * 4);
}

// One folder's coders: how many streams come out of them.
bool Folder(HeaderBytes& h, std::uint64_t& outs) {
  std::uint64_t coders = 0, ins = 0;
  outs = 0;
  if (!h.Count(coders) || coders == 0) return false;
  for (std::uint64_t i = 0; i < coders; ++i) {
    unsigned char flags = 0;
    if (!h.Byte(flags) || (flags & 0x80) != 0 || !h.Skip(flags & 0x0Fu)) return false;
    std::uint64_t in = 1, out = 1;
    if ((flags & 0x10) != 0 && !(h.Count(in) && h.Count(out))) return false;
    std::uint64_t properties = 0;
    if ((flags & 0x20) != 0 && !(h.Number(properties) && h.Skip(properties))) return false;
    ins += in;
    outs += out;
  }
  if (outs == 0 || ins < outs - 1) return false;
  const std::uint64_t bind_pairs = outs - 1;
  for (std::uint64_t i = 0; i < 2 * bind_pairs; ++i) {
    std::uint64_t index = 0;
    if (!h.Number(index)) return false;
  }
  const std::uint64_t packed = ins - bind_pairs;
  if (packed == 0) return false;
  for (std::uint64_t i = 0; packed > 1 && i < packed; ++i) {
    std::uint64_t index = 0;
    if (!h.Number(index)) return false;
  }
  return true;
}

// Streams info: the packed streams lie within the `stored` bytes after the
// start header; no stream is declared larger than `limit`. The walk ends
// at the substreams (the files' own sizes, which are charged as they come
// out).
SevenZipSizes StreamsInfo(HeaderBytes& h, std::uint64_t stored, std::uint64_t limit) {
  for (;;) {
    std::uint64_t id = 0;
    if (!h.Number(id)) return SevenZipSizes::kDamaged;
    if (id == kEnd || id == kSubStreamsInfo) return SevenZipSizes::kFit;
    if (id == kPackInfo) {
      std::uint64_t position = 0, streams = 0;
      if (!h.Number(position) || !h.Count(streams) || position > stored) return SevenZipSizes::kDamaged;
      std::uint64_t room = stored - position;
      for (;;) {
        if (!h.Number(id)) return SevenZipSizes::kDamaged;
        if (id == kEnd) break;
        if (id == kSize) {
          for (std::uint64_t i = 0; i < streams; ++i) {
            std::uint64_t packed = 0;
            if (!h.Number(packed) || packed > room) return SevenZipSizes::kDamaged;
            room -= packed;
          }
        } else if (id != kCrc || !SkipDigests(h, streams)) {
          return SevenZipSizes::kDamaged;
        }
      }
    } else if (id == kUnpackInfo) {
      std::uint64_t folders = 0;
      unsigned char external = 0;
      if (!h.Number(id) || id != kFolder || !h.Count(folders) || !h.Byte(external) || external != 0)
        return SevenZipSizes::kDamaged;
      std::vector<std::uint64_t> outs(folders);
      for (auto& out : outs)
        if (!Folder(h, out)) return SevenZipSizes::kDamaged;
      if (!h.Number(id) || id != kCodersUnpackSize) return SevenZipSizes::kDamaged;
      bool over = false;
      for (const std::uint64_t out : outs) {
        for (std::uint64_t i = 0; i < out; ++i) {
          std::uint64_t unpacked = 0;
          if (!h.Number(unpacked)) return SevenZipSizes::kDamaged;
          over = over || unpacked > limit;
        }
      }
      if (over) return SevenZipSizes::kOverTheLimit;
      for (;;) {
        if (!h.Number(id)) return SevenZipSizes::kDamaged;
        if (id == kEnd) break;
        if (id != kCrc || !SkipDigests(h, folders)) return SevenZipSizes::kDamaged;
      }
    } else {
      return SevenZipSizes::kDamaged;
    }
  }
}

}  // namespace

SevenZipSizes CheckSevenZipSizes(const unsigned char* data, std::size_t size, std::uint64_t unpack_limit) {
  if (size < kSevenZipStartHeader) return SevenZipSizes::kDamaged;
  const std::uint64_t stored = size - kSevenZipStartHeader;
  const std::uint64_t header_at = Le64(data + 12), header_size = Le64(data + 20);
  if (header_size == 0) return SevenZipSizes::kFit;  // no files
  if (header_at > stored || header_size > stored - header_at) return SevenZipSizes::kDamaged;
  HeaderBytes h(data + kSevenZipStartHeader + header_at, static_cast<std::size_t>(header_size));
  std::uint64_t id = 0;
  if (!h.Number(id)) return SevenZipSizes::kDamaged;
  if (id == kEncodedHeader) return StreamsInfo(h, stored, unpack_limit);
  if (id != kHeader || !h.Number(id)) return SevenZipSizes::kDamaged;
  if (id == kArchiveProperties) {
    for (;;) {
      std::uint64_t property = 0, length = 0;
      if (!h.Number(property)) return SevenZipSizes::kDamaged;
      if (property == kEnd) break;
      if (!h.Number(length) || !h.Skip(length)) return SevenZipSizes::kDamaged;
    }
    if (!h.Number(id)) return SevenZipSizes::kDamaged;
  }
  if (id == kMainStreamsInfo) return StreamsInfo(h, stored, unpack_limit);
  // Files without streams (empty ones, folders), or none: nothing is unpacked.
  return id == kEnd || id == kFilesInfo ? SevenZipSizes::kFit : SevenZipSizes::kDamaged;
}

}  // namespace pxav
