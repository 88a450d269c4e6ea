#include "outside/avengine/zip_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace pxav {

namespace {

constexpr const char* kTruncated = "Heuristics.Broken.Zip.Truncated";
constexpr const char* kMethod = "Heuristics.Zip.UnsupportedMethod";
constexpr const char* kZip64 = "Heuristics.Zip.Zip64";
constexpr const char* kUnlisted = "Heuristics.Zip.UnlistedEntry";
constexpr const char* kSizes = "Heuristics.Zip.SizeMismatch";
constexpr const char* kInconsistent = "Heuristics.Zip.Inconsistent";
constexpr const char* kTooManyEntries = "Heuristics.Limits.Exceeded.MaxFiles";

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50, kEnd64Sig = 0x06064b50,
                        kLocator64Sig = 0x07064b50, kDescriptorSig = 0x08074b50;
constexpr std::uint64_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kEnd64Size = 56, kLocatorSize = 20;
constexpr std::uint64_t kMaxComment = 65535;
constexpr std::uint32_t kWide32 = 0xFFFFFFFFu;  // the value is in the zip64 extra field
constexpr std::uint16_t kWide16 = 0xFFFF;

constexpr std::uint16_t kStored = 0, kDeflated = 8;
constexpr std::uint16_t kFlagEncrypted = 1, kFlagDescriptor = 8;

// Declared content beyond this is not inflated for the check: archives that
// large meet the engine's own limits.
constexpr std::uint64_t kInflateBudget = 512ull << 20;

// Little-endian reads of a byte range, every one checked by the caller
// against has().
class Bytes {
 public:
  Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool has(std::uint64_t at, std::uint64_t length) const { return at <= size_ && length <= size_ - at; }
  std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8); }
  std::uint32_t u32(std::uint64_t at) const { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; }
  std::uint64_t u64(std::uint64_t at) const { return u32(at) | static_cast<std::uint64_t>(u32(at + 4)) << 32; }
  std::string_view text(std::uint64_t at, std::uint64_t length) const {
    return {reinterpret_cast<const char*>(data_ + at), static_cast<std::size_t>(length)};
  }
  const unsigned char* at(std::uint64_t at) const { return data_ + at; }
  std::uint64_t size() const { return size_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

struct Sizes {
  std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
};

// Takes the values that stand as 0xFFFFFFFF from the zip64 block (id 1) of
// the extra field at `at` (`length` bytes): uncompressed size, compressed
// size, offset, in that order. False when a needed value is missing. `wide`
// (when given) tells whether a size came from there.
bool TakeZip64(const Bytes& b, std::uint64_t at, std::uint64_t length, Sizes& s, bool with_offset,
               bool* wide = nullptr) {
  const bool big_u = s.uncompressed == kWide32, big_c = s.compressed == kWide32,
             big_o = with_offset && s.offset == kWide32;
  if (wide) *wide = big_u || big_c;
  if (!big_u && !big_c && !big_o) return true;
  for (std::uint64_t p = at; p + 4 <= at + length;) {
    const std::uint16_t id = b.u16(p), size = b.u16(p + 2);
    if (p + 4 + size > at + length) return false;
    if (id == 1) {
      std::uint64_t q = p + 4;
      const std::uint64_t block_end = q + size;
      for (auto [big, value] : {std::pair{big_u, &s.uncompressed}, {big_c, &s.compressed}, {big_o, &s.offset}}) {
        if (!big) continue;
        if (q + 8 > block_end) return false;
        *value = b.u64(q);
        q += 8;
      }
      return true;
    }
    p += 4 + size;
  }
  return false;
}

// The raw deflate stream of `length` bytes inflates to exactly `expected`
// bytes and ends exactly where its data end.
bool InflatesTo(const unsigned char* data, std::uint64_t length, std::uint64_t expected) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  unsigned char out[1 << 16];
  std::uint64_t fed = 0, produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0 && fed < length) {
      const std::uint64_t n = std::min<std::uint64_t>(length - fed, 1u << 30);
      z.next_in = const_cast<unsigned char*>(data + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += sizeof out - z.avail_out;
    if (produced > expected) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == length) break;  // the data end inside the stream
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && fed == length && produced == expected;
  inflateEnd(&z);
  return whole;
}

bool HasLocalHeader(const Bytes& b, std::uint64_t from, std::uint64_t to) {
  static const unsigned char kSig[4] = {'P', 'K', 3, 4};
  if (to <= from || to - from < 4) return false;
  const unsigned char* begin = b.at(from);
  const unsigned char* end = b.at(to);
  return std::search(begin, end, kSig, kSig + 4) != end;
}

struct Extent {
  std::uint64_t begin, end;
  bool descriptor;  // its sizes follow its data
};

// One entry of the central directory against its local header, its data
// descriptor and its data. `directory` is where the central directory
// begins: every entry lies before it.
const char* CheckEntry(const Bytes& b, std::uint64_t record, const Sizes& central, std::uint64_t directory,
                       std::uint64_t& budget, std::vector<Extent>& extents) {
  const std::uint16_t flags = b.u16(record + 8), method = b.u16(record + 10);
  const std::string_view name = b.text(record + kCentralSize, b.u16(record + 28));

  const std::uint64_t at = central.offset;
  if (at >= directory || directory - at < kLocalSize || b.u32(at) != kLocalSig) return kInconsistent;
  const std::uint16_t local_flags = b.u16(at + 6), local_method = b.u16(at + 8);
  const std::uint64_t name_length = b.u16(at + 26), extra_length = b.u16(at + 28);
  const std::uint64_t data = at + kLocalSize + name_length + extra_length;
  if (data > directory) return kInconsistent;
  if (local_method != kStored && local_method != kDeflated) return kMethod;
  if (local_method != method || (local_flags & kFlagEncrypted) != (flags & kFlagEncrypted) ||
      b.text(at + kLocalSize, name_length) != name)
    return kInconsistent;

  Sizes local{b.u32(at + 18), b.u32(at + 22), 0};
  bool local_wide = false;
  if (!TakeZip64(b, at + kLocalSize + name_length, extra_length, local, false, &local_wide)) return kInconsistent;
  const bool descriptor = local_flags & kFlagDescriptor;
  // The engine takes the sizes of the local header as they stand.
  if (local_wide && !descriptor) return kZip64;
  // With a data descriptor the local sizes may be left 0.
  const bool local_sizes = !descriptor || local.compressed != 0 || local.uncompressed != 0;
  if (local_sizes && (local.compressed != central.compressed || local.uncompressed != central.uncompressed))
    return kSizes;
  if (central.compressed > directory - data) return kSizes;
  std::uint64_t end = data + central.compressed;

  if (descriptor) {
    // Its signature is optional; its sizes take 8 bytes each in a zip64 entry.
    std::uint64_t d = end;
    if (b.has(d, 4) && d + 4 <= directory && b.u32(d) == kDescriptorSig) d += 4;
    auto matches = [&](bool wide) {
      const std::uint64_t length = wide ? 20 : 12;
      if (d > directory || directory - d < length) return false;
      const std::uint64_t c = wide ? b.u64(d + 4) : b.u32(d + 4);
      const std::uint64_t u = wide ? b.u64(d + 12) : b.u32(d + 8);
      if (c != central.compressed || u != central.uncompressed) return false;
      end = d + length;
      return true;
    };
    if (!matches(local_wide) && !matches(!local_wide)) return kSizes;
  }

  if (!(flags & kFlagEncrypted)) {
    if (method == kStored && central.compressed != central.uncompressed) return kSizes;
    if (method == kDeflated && central.uncompressed <= budget) {
      budget -= central.uncompressed;
      if (!InflatesTo(b.at(data), central.compressed, central.uncompressed)) return kSizes;
    }
  }
  extents.push_back({at, end, descriptor});
  return nullptr;
}

// The end record: the last one whose comment fits the file; `size` when
// there is none.
std::uint64_t FindEndRecord(const Bytes& b) {
  const std::uint64_t size = b.size();
  if (size < kEndSize) return size;
  const std::uint64_t lowest = size > kEndSize + kMaxComment ? size - kEndSize - kMaxComment : 0;
  for (std::uint64_t i = size - kEndSize + 1; i-- > lowest;)
    if (b.u32(i) == kEndSig && i + kEndSize + b.u16(i + 20) <= size) return i;
  return size;
}

struct Directory {
  std::uint64_t disk = 0, directory_disk = 0, count_here = 0, count = 0, size = 0, offset = 0;
  std::uint64_t records_end = 0;  // the directory ends before the end records
};

// The directory the end record at `end_at` describes; null when it is
// read, otherwise why not. `behind_prefix`: the archive may stand after a
// prefix its zip64 locator does not count (it says where the zip64 end
// record stands in the archive, not in the file): the record is then taken
// where writers put it, just before the locator.
const char* ReadDirectory(const Bytes& b, std::uint64_t end_at, Directory& d, bool behind_prefix = false) {
  d.disk = b.u16(end_at + 4);
  d.directory_disk = b.u16(end_at + 6);
  d.count_here = b.u16(end_at + 8);
  d.count = b.u16(end_at + 10);
  d.size = b.u32(end_at + 12);
  d.offset = b.u32(end_at + 16);
  d.records_end = end_at;
  if (d.count_here == kWide16 || d.count == kWide16 || d.size == kWide32 || d.offset == kWide32) {
    // zip64: its locator stands just before the end record.
    if (end_at < kLocatorSize || b.u32(end_at - kLocatorSize) != kLocator64Sig) return kInconsistent;
    const std::uint64_t locator = end_at - kLocatorSize;
    auto is_record = [&](std::uint64_t at) {
      return at <= locator && locator - at >= kEnd64Size && b.u32(at) == kEnd64Sig;
    };
    std::uint64_t end64 = b.u64(locator + 8);
    if (!is_record(end64) && behind_prefix && locator >= kEnd64Size && end64 < locator - kEnd64Size)
      end64 = locator - kEnd64Size;
    if (!is_record(end64)) return kInconsistent;
    d.disk = b.u32(end64 + 16);
    d.directory_disk = b.u32(end64 + 20);
    d.count_here = b.u64(end64 + 24);
    d.count = b.u64(end64 + 32);
    d.size = b.u64(end64 + 40);
    d.offset = b.u64(end64 + 48);
    d.records_end = end64;
  }
  return nullptr;
}

// The archive of `b` (beginning at its first byte, or at an offset of 0
// after a prefix) with its end record at `end_at`. `entries` (when given)
// is set to what its entries are.
struct Entries {
  std::uint64_t start = 0;   // where the lowest one begins
  bool descriptors = false;  // one of them has its sizes after its data
};
const char* CheckArchive(const Bytes& b, std::uint64_t end_at, std::uint64_t max_entries, Entries* entries = nullptr) {
  Directory d;
  if (const char* why = ReadDirectory(b, end_at, d)) return why;
  std::uint64_t disk = d.disk, directory_disk = d.directory_disk, count_here = d.count_here, count = d.count;
  std::uint64_t directory_size = d.size, directory = d.offset, records_end = d.records_end;
  // Archives spanning several files are not read as one.
  if (disk != 0 || directory_disk != 0 || count_here != count) return kInconsistent;
  if (directory > records_end || directory_size > records_end - directory) return kTruncated;
  if (count > max_entries) return kTooManyEntries;

  std::vector<Extent> extents;
  std::uint64_t budget = kInflateBudget, records = 0;
  const std::uint64_t directory_end = directory + directory_size;
  for (std::uint64_t p = directory; p < directory_end; ++records) {
    if (directory_end - p < kCentralSize || b.u32(p) != kCentralSig) return kInconsistent;
    const std::uint64_t name_length = b.u16(p + 28), extra_length = b.u16(p + 30), comment_length = b.u16(p + 32);
    const std::uint64_t next = p + kCentralSize + name_length + extra_length + comment_length;
    if (next > directory_end) return kInconsistent;
    Sizes central{b.u32(p + 20), b.u32(p + 24), b.u32(p + 42)};
    if (!TakeZip64(b, p + kCentralSize + name_length, extra_length, central, true)) return kInconsistent;
    const std::uint16_t method = b.u16(p + 10);
    if (method != kStored && method != kDeflated) return kMethod;
    if (const char* why = CheckEntry(b, p, central, directory, budget, extents)) return why;
    p = next;
  }
  if (records != count) return kInconsistent;

  // Every byte before the directory belongs to a listed entry; a local
  // header anywhere else is an entry only some readers see.
  std::sort(extents.begin(), extents.end(), [](const Extent& x, const Extent& y) { return x.begin < y.begin; });
  std::uint64_t covered = 0;
  for (const Extent& e : extents) {
    if (e.begin < covered) return kInconsistent;  // entries that share bytes
    if (HasLocalHeader(b, covered, e.begin)) return kUnlisted;
    covered = e.end;
  }
  if (HasLocalHeader(b, covered, directory)) return kUnlisted;
  // The engine reads no directory that only zip64 end records tell (one of
  // more than 65,535 entries or beyond 4 GiB, past its limits anyway, or a
  // writer's choice): it would find none of the entries.
  if (records_end != end_at) return kZip64;
  if (entries && !extents.empty()) {
    entries->start = extents.front().begin;
    entries->descriptors = std::any_of(extents.begin(), extents.end(), [](const Extent& e) { return e.descriptor; });
  }
  return nullptr;
}

}  // namespace

const char* ZipSuspect(const unsigned char* data, std::size_t size, std::uint64_t max_entries, std::size_t* prefix) {
  if (prefix) *prefix = 0;
  const Bytes whole(data, size);
  if (size < 4) return nullptr;
  const std::uint64_t end_at = FindEndRecord(whole);
  if (whole.u32(0) == kLocalSig) return end_at == size ? kTruncated : CheckArchive(whole, end_at, max_entries);
  if (end_at == size) return nullptr;
  // An archive after a prefix (a self-extractor's stub, a document it is
  // appended to, junk) is one when its end record leads to a central
  // directory record where unzip looks for one: just before the end records,
  // the archive then beginning where the directory stands less the offset
  // the end record gives it (the prefix: offsets count from the archive's
  // start), or else at that offset itself (offsets count from the file's
  // start, as zip -A writes them). Other files may hold the end record's
  // bytes by chance (PDF, images, other archives): they lead to no such
  // record and the file is no archive. Once it is one, every disagreement
  // is a finding as for any archive: a first entry that is not where the
  // offsets say is one (unzip gives up on such entries, 7-Zip finds them by
  // their local headers).
  Directory d;
  if (ReadDirectory(whole, end_at, d, true) || d.size == 0 || d.size > d.records_end) return nullptr;
  auto is_directory = [&](std::uint64_t at) {
    return at >= d.offset && whole.has(at, kCentralSize) && whole.u32(at) == kCentralSig;
  };
  std::uint64_t at = d.records_end - d.size;
  if (!is_directory(at)) at = d.offset;
  if (!is_directory(at)) return nullptr;
  const std::uint64_t base = at - d.offset;  // where the archive begins
  const std::uint64_t names = whole.u16(at + 28), extra = whole.u16(at + 30);
  Sizes first{whole.u32(at + 20), whole.u32(at + 24), whole.u32(at + 42)};
  if (!whole.has(at + kCentralSize, names + extra) ||
      !TakeZip64(whole, at + kCentralSize + names, extra, first, true) || first.offset > size - base ||
      !whole.has(base + first.offset, 4) || whole.u32(base + first.offset) != kLocalSig)
    return kInconsistent;
  if (base == 0) {
    // Offsets counted from the file's start: the archive begins at its
    // lowest entry. The engine finds no directory whose offsets count a
    // prefix and walks the local headers instead: an entry whose sizes
    // follow its data is one it does not unpack.
    Entries entries;
    if (const char* why = CheckArchive(whole, end_at, max_entries, &entries)) return why;
    if (entries.descriptors) return kInconsistent;
    if (prefix) *prefix = static_cast<std::size_t>(entries.start);
    return nullptr;
  }
  const char* why = CheckArchive(Bytes(data + base, size - base), end_at - base, max_entries);
  if (prefix && !why) *prefix = static_cast<std::size_t>(base);
  return why;
}

}  // namespace pxav
