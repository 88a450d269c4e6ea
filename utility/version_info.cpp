// GetVersionInformation: the version texts of a Windows program (a PE
// file's RT_VERSION resource). Every offset taken from the file is checked
// against the file's size before it is used.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "utility/install.h"

namespace px {

namespace {

// Digs the version texts out of a program file without loading it as a program.
// GetVersionInformation holds the file's bytes in one string; VersionResource goes through the
// headers, the section table and the resource tree to a byte range, and ReadBlock and Child then
// walk the nested blocks inside that range. Reads go through Bytes, so a cut or malformed file
// shows up as nullopt or a shortened slice and ends in a false return. Bytes and Block::value are
// views into that one string, which must outlive them.
constexpr std::uint32_t kRtVersion = 16;
constexpr int kResourceDirectory = 2;  // index among the data directories
// Larger files are not read.
constexpr std::size_t kMaxFileSize = 256u << 20;

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  std::optional<std::uint16_t> u16(std::size_t at) const {
    // The first test keeps the subtraction from wrapping. Written as `at + 2 > size`, an offset
    // near the top of size_t would wrap and pass.
    if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    auto lo = u16(at), hi = u16(at + 2);
    // `at + 2 < at` catches an offset whose upper half wrapped round to the start of the data.
    if (!lo || !hi || at + 2 < at) return std::nullopt;
    return static_cast<std::uint32_t>(*lo | static_cast<std::uint32_t>(*hi) << 16);
  }
  std::size_t size() const { return data_.size(); }
  // Cut short at the end of the data, and empty when `at` lies past it. Comparing a slice with a
  // signature therefore needs no length check of its own.
  std::string_view slice(std::size_t at, std::size_t n) const {
    if (at > data_.size()) return {};
    return data_.substr(at, n);
  }

 private:
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }
  std::string_view data_;
};

struct Section {
  // `span` is the larger of the section's virtual and raw sizes, so an address within either one
  // maps to the file. The offset may still lie past the file's end; the reads that follow catch
  // that.
  std::uint32_t va, span, raw;
};

// The file offset of a relative virtual address.
std::optional<std::size_t> FileOffset(const std::vector<Section>& sections, std::uint32_t rva) {
  for (const Section& s : sections)
    if (rva >= s.va && rva - s.va < s.span) return static_cast<std::size_t>(s.raw) + (rva - s.va);
  return std::nullopt;
}

// The file offset and size of the first RT_VERSION resource.
std::optional<std::pair<std::size_t, std::size_t>> VersionResource(const Bytes& f) {
  if (f.slice(0, 2) != "MZ") return std::nullopt;
  const auto pe = f.u32(0x3C);
  if (!pe || f.slice(*pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  // The COFF header follows the 4-byte signature and is 20 bytes long; the optional header comes
  // after it, and its magic decides the layout.
  const std::size_t coff = *pe + 4;
  const auto count = f.u16(coff + 2), optional_size = f.u16(coff + 16);
  const std::size_t opt = coff + 20;
  const auto magic = f.u16(opt);
  if (!count || !optional_size || !magic) return std::nullopt;
  std::size_t dirs = 0, dir_count_at = 0;
  // PE32 has its data directories at 96, PE32+ at 112 because some of its fields are wider. In
  // both, the count of directories is the 4 bytes just before them.
  if (*magic == 0x10B) {
    dir_count_at = opt + 92;
    dirs = opt + 96;
  } else if (*magic == 0x20B) {
    dir_count_at = opt + 108;
    dirs = opt + 112;
  } else {
    return std::nullopt;
  }
  const auto dir_count = f.u32(dir_count_at);
  if (!dir_count || *dir_count <= kResourceDirectory) return std::nullopt;
  const auto rsrc_rva = f.u32(dirs + 8 * kResourceDirectory);
  if (!rsrc_rva || *rsrc_rva == 0) return std::nullopt;

  std::vector<Section> sections;
  // The section table starts where the optional header ends by its stated size, not by the size
  // the magic implies.
  const std::size_t table = opt + *optional_size;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = table + 40 * i;
    const auto vsize = f.u32(at + 8), va = f.u32(at + 12), raw_size = f.u32(at + 16), raw = f.u32(at + 20);
    if (!vsize || !va || !raw_size || !raw) return std::nullopt;
    sections.push_back({*va, std::max(*vsize, *raw_size), *raw});
  }
  const auto base = FileOffset(sections, *rsrc_rva);
  if (!base) return std::nullopt;

  // Type, name, language (three levels, never followed further): the entry
  // with id 16 at the first level, the first entry below it.
  std::size_t dir = *base;
  for (int level = 0; level < 3; ++level) {
    // A directory has a 16-byte header, with its counts of named and numbered entries at 12 and
    // 14, then 8 bytes an entry.
    const auto named = f.u16(dir + 12), ids = f.u16(dir + 14);
    if (!named || !ids) return std::nullopt;
    const std::size_t entries = static_cast<std::size_t>(*named) + *ids;
    std::optional<std::uint32_t> target;
    for (std::size_t i = 0; i < entries; ++i) {
      const auto name = f.u32(dir + 16 + 8 * i), data = f.u32(dir + 20 + 8 * i);
      if (!name || !data) return std::nullopt;
      if (level == 0 && ((*name & 0x80000000u) != 0 || *name != kRtVersion)) continue;
      target = *data;
      break;
    }
    if (!target) return std::nullopt;
    const bool subdirectory = (*target & 0x80000000u) != 0;
    // The top bit of a target marks a subdirectory. Levels 0 and 1 must lead to one and level 2 to
    // a data entry; anything else is refused, which also keeps the walk from looping.
    if (subdirectory != (level < 2)) return std::nullopt;
    // Targets count from the start of the resource section, not from the directory that holds
    // them. After the last level `dir` is the data entry.
    dir = *base + (*target & 0x7FFFFFFFu);
  }
  // The data entry gives a relative virtual address, unlike the targets above, so it goes through
  // the section table again.
  const auto data_rva = f.u32(dir), data_size = f.u32(dir + 4);
  if (!data_rva || !data_size) return std::nullopt;
  const auto data = FileOffset(sections, *data_rva);
  if (!data || *data > f.size() || f.size() - *data < *data_size) return std::nullopt;
  return std::make_pair(*data, static_cast<std::size_t>(*data_size));
}

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One block of a version resource: its key, its value and its children.
struct Block {
  std::string key;  // UTF-8
  std::string_view value;
  bool text = false;
  std::size_t children = 0, end = 0;  // offsets into the resource
};

std::optional<Block> ReadBlock(const Bytes& r, std::size_t at, std::size_t limit) {
  const auto length = r.u16(at), value_length = r.u16(at + 2), type = r.u16(at + 4);
  // 6 bytes are the three header words. The limit is the parent's end, so a child cannot reach
  // beyond the block that holds it.
  if (!length || !value_length || !type || *length < 6 || at + *length > limit) return std::nullopt;
  Block b;
  b.end = at + *length;
  std::size_t p = at + 6;
  std::string units;
  for (;; p += 2) {
    const auto u = r.u16(p);
    if (!u || p + 2 > b.end) return std::nullopt;
    if (*u == 0) break;
    units += r.slice(p, 2);
  }
  b.key = px::utf16le_to_utf8(units);
  // Padding counts from the start of the resource. For "Translation" at offset 0, 6 bytes of
  // header and 24 of key end at 30, so the value starts at 32.
  p = Align4(p + 2);
  b.text = *type == 1;
  // A text value's length is counted in 16-bit units, a binary one's in bytes.
  const std::size_t value_bytes = b.text ? 2u * *value_length : *value_length;
  // Padding can step past the end of a block without a value; without this clamp `b.end - p` would
  // wrap.
  if (p > b.end) p = b.end;
  b.value = r.slice(p, std::min(value_bytes, b.end - p));
  b.children = std::min(Align4(p + b.value.size()), b.end);
  return b;
}

// The child of `parent` whose key is `key` (ignoring case).
std::optional<Block> Child(const Bytes& r, const Block& parent, std::string_view key) {
  for (std::size_t at = parent.children; at + 6 <= parent.end;) {
    const auto b = ReadBlock(r, at, parent.end);
    if (!b) return std::nullopt;
    if (px::iequals(b->key, key)) return b;
    // Siblings start on 4-byte boundaries. A block read here is longer than its header, so `at`
    // moves on each time and the loop ends.
    at = Align4(b->end);
  }
  return std::nullopt;
}

// A text value up to its first NUL.
std::string Text(std::string_view value) {
  std::string units;
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    if (value[i] == 0 && value[i + 1] == 0) break;
    units += value.substr(i, 2);
  }
  return px::utf16le_to_utf8(units);
}

}  // namespace

bool GetVersionInformation(const char* file, std::string* fileVersion, std::string* productVersion,
                           std::string* description) {
  // Cleared before anything can fail, so a false return leaves no old text behind.
  for (std::string* out : {fileVersion, productVersion, description})
    if (out) out->clear();
  if (file == nullptr) return false;
  std::string data;
  if (!px::read_file(file, &data) || data.size() > kMaxFileSize) return false;
  const Bytes f(data);
  const auto where = VersionResource(f);
  if (!where) return false;
  const Bytes r(f.slice(where->first, where->second));
  const auto root = ReadBlock(r, 0, r.size());
  if (!root || root->key != "VS_VERSION_INFO") return false;
  const auto vars = Child(r, *root, "VarFileInfo");
  const auto translation = vars ? Child(r, *vars, "Translation") : std::nullopt;
  if (!translation || translation->value.size() < 4) return false;
  const Bytes t(translation->value);
  char table_name[16];
  // The table's key is language and code page in hex: the words 0x0409 and 0x04B0 give "040904b0".
  // Only the first pair of the value is used, and the size check above is what makes both
  // dereferences valid.
  std::snprintf(table_name, sizeof table_name, "%04x%04x", static_cast<unsigned>(*t.u16(0)),
                static_cast<unsigned>(*t.u16(2)));
  const auto strings = Child(r, *root, "StringFileInfo");
  const auto table = strings ? Child(r, *strings, table_name) : std::nullopt;
  if (!table) return false;
  const auto take = [&](const char* key, std::string* out) {
    if (!out) return;
    // A key missing from the table leaves its output empty, and the call still returns true.
    if (const auto b = Child(r, *table, key)) *out = Text(b->value);
  };
  take("FileVersion", fileVersion);
  take("ProductVersion", productVersion);
  take("FileDescription", description);
  return true;
}

}  // namespace px
