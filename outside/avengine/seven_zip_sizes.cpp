#include "outside/avengine/seven_zip_sizes.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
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
  kNumUnpackStream = 0x0D,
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

  const unsigned char* At() const { return p_; }

  // A count of things each of which takes at least one byte that follows.
  bool Count(std::uint64_t& n) { return Number(n) && n <= left(); }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

// A list of checksums for `n` items: all of them, or those a bit says
// (`defined`, when given, says which).
bool SkipDigests(HeaderBytes& h, std::uint64_t n, std::vector<bool>* defined_ones = nullptr) {
  unsigned char all = 0;
  if (!h.Byte(all)) return false;
  if (defined_ones) defined_ones->assign(n, all != 0);
  std::uint64_t defined = n;
  if (all == 0) {
    defined = 0;
    for (std::uint64_t i = 0; i < (n + 7) / 8; ++i) {
      unsigned char bits = 0;
      if (!h.Byte(bits)) return false;
      for (std::uint64_t b = 0; b < 8 && 8 * i + b < n; ++b) {
        if ((bits & (0x80u >> b)) == 0) continue;
        ++defined;
        if (defined_ones) (*defined_ones)[8 * i + b] = true;
      }
    }
  }
  return defined <= h.left() / 4 && h.Skip(defined * 4);
}

// What a streams info describes that the header's own decoding needs: the
// first packed stream, and the one folder of the header with its coder.
struct Streams {
  std::uint64_t pack_position = 0, pack_size = 0;
  bool one_pack = false;
  std::uint64_t folders = 0;
  std::uint64_t unpack_size = 0;     // the last folder's last stream
  std::vector<unsigned char> coder;  // the first folder's, when it has one coder
  std::vector<unsigned char> properties;
  bool encrypted = false;  // a coder of some folder is 7-Zip's AES
};

// One folder's coders: how many streams come out of them.
bool Folder(HeaderBytes& h, std::uint64_t& outs, Streams& s, bool first) {
  std::uint64_t coders = 0, ins = 0;
  outs = 0;
  if (!h.Count(coders) || coders == 0) return false;
  for (std::uint64_t i = 0; i < coders; ++i) {
    unsigned char flags = 0;
    if (!h.Byte(flags) || (flags & 0x80) != 0 || (flags & 0x0Fu) > h.left()) return false;
    const std::vector<unsigned char> id(h.At(), h.At() + (flags & 0x0Fu));
    h.Skip(id.size());
    if (id == std::vector<unsigned char>{0x06, 0xF1, 0x07, 0x01}) s.encrypted = true;
    std::uint64_t in = 1, out = 1;
    if ((flags & 0x10) != 0 && !(h.Count(in) && h.Count(out))) return false;
    std::uint64_t properties = 0;
    if ((flags & 0x20) != 0 && !(h.Number(properties) && properties <= h.left())) return false;
    if (first && coders == 1) {
      s.coder = id;
      s.properties.assign(h.At(), h.At() + properties);
    }
    h.Skip(properties);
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

// Substreams info: how many files each folder holds (no more than `files`
// together), their sizes and checksums.
SevenZipSizes SubStreamsInfo(HeaderBytes& h, const std::vector<bool>& folder_sums, std::uint64_t files) {
  std::vector<std::uint64_t> streams(folder_sums.size(), 1);
  std::uint64_t id = 0, total = folder_sums.size();
  if (!h.Number(id)) return SevenZipSizes::kDamaged;
  if (id == kNumUnpackStream) {
    total = 0;
    for (auto& n : streams) {
      if (!h.Number(n)) return SevenZipSizes::kDamaged;
      total += std::min<std::uint64_t>(n, files + 1);
    }
    if (!h.Number(id)) return SevenZipSizes::kDamaged;
  }
  if (total > files) return SevenZipSizes::kTooManyFiles;
  if (id == kSize) {
    for (const std::uint64_t n : streams)
      for (std::uint64_t i = 1; i < n; ++i) {
        std::uint64_t size = 0;
        if (!h.Number(size)) return SevenZipSizes::kDamaged;
      }
    if (!h.Number(id)) return SevenZipSizes::kDamaged;
  }
  if (id == kCrc) {
    std::uint64_t sums = 0;
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (streams[i] != 1 || !folder_sums[i]) sums += streams[i];
    if (!SkipDigests(h, sums) || !h.Number(id)) return SevenZipSizes::kDamaged;
  }
  return id == kEnd ? SevenZipSizes::kFit : SevenZipSizes::kDamaged;
}

// Streams info: the packed streams lie within the `stored` bytes after the
// start header; no stream is declared larger than `limit`, no folder
// holds more than `files` files.
SevenZipSizes StreamsInfo(HeaderBytes& h, std::uint64_t stored, std::uint64_t limit, std::uint64_t files, Streams& s) {
  std::vector<bool> folder_sums;
  for (;;) {
    std::uint64_t id = 0;
    if (!h.Number(id)) return SevenZipSizes::kDamaged;
    if (id == kEnd) return SevenZipSizes::kFit;
    if (id == kPackInfo) {
      std::uint64_t position = 0, streams = 0;
      if (!h.Number(position) || !h.Count(streams) || position > stored) return SevenZipSizes::kDamaged;
      s.pack_position = position;
      s.one_pack = streams == 1;
      std::uint64_t room = stored - position;
      for (;;) {
        if (!h.Number(id)) return SevenZipSizes::kDamaged;
        if (id == kEnd) break;
        if (id == kSize) {
          for (std::uint64_t i = 0; i < streams; ++i) {
            std::uint64_t packed = 0;
            if (!h.Number(packed) || packed > room) return SevenZipSizes::kDamaged;
            if (i == 0) s.pack_size = packed;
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
      s.folders = folders;
      std::vector<std::uint64_t> outs(folders);
      for (std::uint64_t i = 0; i < folders; ++i)
        if (!Folder(h, outs[i], s, i == 0)) return SevenZipSizes::kDamaged;
      if (!h.Number(id) || id != kCodersUnpackSize) return SevenZipSizes::kDamaged;
      bool over = false;
      for (const std::uint64_t out : outs) {
        for (std::uint64_t i = 0; i < out; ++i) {
          std::uint64_t unpacked = 0;
          if (!h.Number(unpacked)) return SevenZipSizes::kDamaged;
          over = over || unpacked > limit;
          s.unpack_size = unpacked;
        }
      }
      if (over) return SevenZipSizes::kOverTheLimit;
      folder_sums.assign(folders, false);
      for (;;) {
        if (!h.Number(id)) return SevenZipSizes::kDamaged;
        if (id == kEnd) break;
        if (id != kCrc || !SkipDigests(h, folders, &folder_sums)) return SevenZipSizes::kDamaged;
      }
    } else if (id == kSubStreamsInfo) {
      if (const SevenZipSizes sub = SubStreamsInfo(h, folder_sums, files); sub != SevenZipSizes::kFit) return sub;
    } else {
      return SevenZipSizes::kDamaged;
    }
  }
}

// A header as plain bytes: its streams, and how many files it lists.
SevenZipSizes PlainHeader(HeaderBytes& h, std::uint64_t stored, std::uint64_t limit, std::uint64_t files) {
  std::uint64_t id = 0;
  if (!h.Number(id) || id != kHeader || !h.Number(id)) return SevenZipSizes::kDamaged;
  if (id == kArchiveProperties) {
    for (;;) {
      std::uint64_t property = 0, length = 0;
      if (!h.Number(property)) return SevenZipSizes::kDamaged;
      if (property == kEnd) break;
      if (!h.Number(length) || !h.Skip(length)) return SevenZipSizes::kDamaged;
    }
    if (!h.Number(id)) return SevenZipSizes::kDamaged;
  }
  if (id == kMainStreamsInfo) {
    Streams s;
    if (const SevenZipSizes main = StreamsInfo(h, stored, limit, files, s); main != SevenZipSizes::kFit) return main;
    if (!h.Number(id)) return SevenZipSizes::kDamaged;
  }
  if (id == kEnd) return SevenZipSizes::kFit;
  if (id != kFilesInfo) return SevenZipSizes::kDamaged;
  // libarchive takes memory for every file listed before it reads a byte
  // of their descriptions.
  std::uint64_t listed = 0;
  if (!h.Number(listed)) return SevenZipSizes::kDamaged;
  return listed > files ? SevenZipSizes::kTooManyFiles : SevenZipSizes::kFit;
}

// The header packed in the archive's one LZMA or LZMA2 stream (how 7-Zip
// packs headers), decoded into `header`: false when it is packed otherwise
// or does not decode to the size declared.
bool DecodeHeader(const unsigned char* packed, std::size_t packed_size, const Streams& s,
                  std::vector<unsigned char>& header) {
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (s.coder == std::vector<unsigned char>{0x03, 0x01, 0x01})
    filters[0].id = LZMA_FILTER_LZMA1;
  else if (s.coder == std::vector<unsigned char>{0x21})
    filters[0].id = LZMA_FILTER_LZMA2;
  else
    return false;
  if (lzma_properties_decode(&filters[0], nullptr, s.properties.data(), s.properties.size()) != LZMA_OK) return false;
  // No match reaches further back than the header is long: a dictionary
  // as large as the header does.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  options->dict_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(s.unpack_size, LZMA_DICT_SIZE_MIN)));
  lzma_stream z = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&z, filters);
  std::free(filters[0].options);
  if (init != LZMA_OK) return false;
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&z, lzma_end);
  header.resize(static_cast<std::size_t>(s.unpack_size));
  z.next_in = packed;
  z.avail_in = packed_size;
  z.next_out = header.data();
  z.avail_out = header.size();
  lzma_ret rc = LZMA_OK;
  while (z.avail_out > 0 && rc == LZMA_OK) {
    const std::size_t before = z.avail_in + z.avail_out;
    rc = lzma_code(&z, LZMA_RUN);
    if (z.avail_in + z.avail_out == before && rc == LZMA_OK) break;  // the packed bytes ran out
  }
  return z.avail_out == 0 && (rc == LZMA_OK || rc == LZMA_STREAM_END);
}

}  // namespace

SevenZipSizes CheckSevenZipSizes(const unsigned char* data, std::size_t size, std::uint64_t unpack_limit,
                                 std::uint64_t files_limit) {
  if (size < kSevenZipStartHeader) return SevenZipSizes::kDamaged;
  const std::uint64_t stored = size - kSevenZipStartHeader;
  const std::uint64_t header_at = Le64(data + 12), header_size = Le64(data + 20);
  if (header_size == 0) return SevenZipSizes::kFit;  // no files
  if (header_at > stored || header_size > stored - header_at) return SevenZipSizes::kDamaged;
  const unsigned char* header = data + kSevenZipStartHeader + header_at;
  if (header[0] != kEncodedHeader) {
    HeaderBytes h(header, static_cast<std::size_t>(header_size));
    return PlainHeader(h, stored, unpack_limit, files_limit);
  }
  HeaderBytes h(header + 1, static_cast<std::size_t>(header_size - 1));
  Streams s;
  const SevenZipSizes streams =
      StreamsInfo(h, stored, std::min<std::uint64_t>(unpack_limit, kSevenZipHeaderMax), files_limit, s);
  if (streams != SevenZipSizes::kFit) return streams;
  // An encrypted header is not read here, nor by libarchive, which has no key.
  if (s.encrypted) return SevenZipSizes::kFit;
  // The header lies in the archive's first packed stream, before itself.
  if (!s.one_pack || s.folders != 1 || s.pack_size == 0 || s.pack_position + s.pack_size > header_at)
    return SevenZipSizes::kDamaged;
  std::vector<unsigned char> decoded;
  if (!DecodeHeader(data + kSevenZipStartHeader + s.pack_position, static_cast<std::size_t>(s.pack_size), s, decoded))
    return SevenZipSizes::kDamaged;
  HeaderBytes plain(decoded.data(), decoded.size());
  return PlainHeader(plain, stored, unpack_limit, files_limit);
}

}  // namespace pxav
