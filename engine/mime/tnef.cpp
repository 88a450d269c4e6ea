#include "engine/mime/tnef.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/group_files.h"
#include "platform/text.h"

namespace px::engine {

namespace {

constexpr std::size_t kBlock = 10240;
constexpr std::size_t kTitleField = 260;     // title kept: at most 259 bytes
constexpr std::size_t kStringBuffer = 4000;  // subject kept: at most 3,999 bytes

std::string c_string(const std::string& bytes) {
  std::size_t nul = bytes.find('\0');
  return nul == std::string::npos ? bytes : bytes.substr(0, nul);
}

// A string attribute or property as written, less the NULs that end it (a
// NUL inside stays: readers differ on what follows it).
std::string without_final_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

constexpr std::size_t kPropertiesMax = 1 << 20;  // MAPI properties read for names

// What is not cut out stays packed (in the tail piece, or in the checksum
// piece of the attachment in hand), said in the parts report.
constexpr const char* kPastAttachmentBound = "TNEF: more than %s attachments; the rest is left packed.";
constexpr const char* kPastPropertiesBound =
    "TNEF: attachment properties of more than %s bytes are not read; the rest is left packed.";
std::string PastAttachmentBound(int bound) { return "it packs more than " + std::to_string(bound) + " attachments"; }
std::string PastPropertiesBound() {
  return "it holds attachment properties of more than " + std::to_string(kPropertiesMax) + " bytes";
}

// What an attachment's MAPI properties (MS-OXTNEF) tell of it: its names
// (long file name 0x3707 first, then the 8.3 file name 0x3704, the display
// name 0x3001 and the last parts of the path names 0x370D and 0x3708;
// strings in 8-bit (0x001E) or UTF-16 (0x001F) form) and its content when
// they hold it (0x3701, binary or an object after its 16-byte interface
// identifier; TNEF readers take it as the file's content when it comes
// last). The list is read as far as it is whole.
struct AttachmentProperties {
  std::vector<std::string> names;
  std::optional<std::pair<std::size_t, std::size_t>> data;  // where in the list, and its length
};
AttachmentProperties attachment_properties(std::string_view data) {
  AttachmentProperties found;
  std::size_t at = 0;
  auto u32 = [&](std::uint32_t& v) {
    if (data.size() - at < 4) return false;
    v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24);
    at += 4;
    return true;
  };
  auto skip = [&](std::uint64_t n) {
    n = (n + 3) / 4 * 4;  // values are padded to 4 bytes
    if (n > data.size() - at) return false;
    at += static_cast<std::size_t>(n);
    return true;
  };
  const std::uint16_t wanted[] = {0x3707, 0x3704, 0x3001, 0x370D, 0x3708};
  std::vector<std::string> by_id[5];
  std::uint32_t count = 0;
  if (!u32(count)) return found;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t tag = 0;
    if (!u32(tag)) break;
    const std::uint16_t type = static_cast<std::uint16_t>(tag & 0xFFFF);
    const std::uint16_t id = static_cast<std::uint16_t>(tag >> 16);
    if (id >= 0x8000) {  // a named property: its GUID and name
      std::uint32_t kind = 0, n = 0;
      if (!skip(16) || !u32(kind) || !u32(n)) break;
      if (kind == 1 && !skip(n)) break;
    }
    const std::uint16_t base = type & 0x0FFF;
    const bool variable = base == 0x001E || base == 0x001F || base == 0x0102 || base == 0x000D;
    std::uint32_t values = 1;
    if (((type & 0x1000) != 0 || variable) && !u32(values)) break;
    if (values > data.size()) break;
    bool whole = true;
    for (std::uint32_t v = 0; v < values && whole; ++v) {
      if (variable) {
        std::uint32_t size = 0;
        if (!u32(size) || size > data.size() - at) {
          whole = false;
          break;
        }
        const std::string_view value = data.substr(at, size);
        whole = skip(size);
        if (id == 0x3701 && v == 0 && (base == 0x0102 || (base == 0x000D && value.size() >= 16))) {
          const std::size_t skipped = base == 0x000D ? 16 : 0;
          found.data = {static_cast<std::size_t>(value.data() - data.data()) + skipped, value.size() - skipped};
        }
        const auto slot = std::find(std::begin(wanted), std::end(wanted), id);
        if (slot == std::end(wanted) || (base != 0x001E && base != 0x001F)) continue;
        std::string text = without_final_nuls(base == 0x001F ? utf16le_to_utf8(value) : std::string(value));
        if (id == 0x370D || id == 0x3708) text = text.substr(text.find_last_of("\\/") + 1);
        by_id[slot - std::begin(wanted)].push_back(std::move(text));
        continue;
      }
      std::uint64_t size = 4;
      switch (base) {
        case 0x0002:
          size = 2;
          break;  // 16-bit integer
        case 0x0005:
        case 0x0006:
        case 0x0007:
        case 0x0014:
        case 0x0040:
          size = 8;
          break;
        case 0x0048:
          size = 16;
          break;  // GUID
        default:
          break;
      }
      whole = skip(size);
    }
    if (!whole) break;
  }
  std::vector<std::string>& names = found.names;
  for (auto& list : by_id)
    for (auto& text : list)
      if (!text.empty() && std::find(names.begin(), names.end(), text) == names.end()) names.push_back(std::move(text));
  return found;
}

// One decode: the open TNEF file and where the previous piece ended.
class TnefCutter {
 public:
  TnefCutter(PartList& list, std::string_view path, std::string_view work_dir, const TnefLimits& limits)
      : list_(list), source_(path), work_dir_(work_dir), limits_(limits) {}
  ~TnefCutter() {
    if (f_) std::fclose(f_);
  }

  void Run();
  // The first failure to read the file or write a piece whole (errno), 0
  // when none.
  int error() const { return error_; }
  // Why the stream was not read to its end ("" when it was).
  const std::string& unread() const { return unread_; }

 private:
  bool ReadExact(void* buf, std::size_t n, const char* short_report);
  std::uint32_t geti32();
  // At most `keep` bytes of the `length` bytes of data at `at` (fewer
  // where the file ends first).
  std::string ReadAt(std::int64_t at, std::uint32_t length, std::size_t keep);
  // True when the checksum after the `length` bytes of data at `at` is
  // their sum (`known`: the sum, taken as they were copied).
  bool ChecksumMatches(std::int64_t at, std::uint32_t length, std::optional<std::uint32_t> known);
  // The stream is not read to its end, for `why` (the first reason stays).
  void Unread(std::string why);
  // `at`: where the attribute begins (its level byte); `data_at`: where
  // its data begins.
  void HandleAttachmentAttribute(std::int64_t at, std::uint32_t id, std::uint32_t length, std::int64_t data_at);
  // Ends the attribute group of the attachment in hand at `at`: its
  // checksum and the attributes that followed its content become its
  // checksum piece. A group without a content attribute that readers show
  // (it has a name, or its properties hold its content) becomes pieces of
  // its own: all of it the leading piece, its content (what its properties
  // hold, or nothing) held in that piece, an empty checksum piece.
  void EndGroup(std::int64_t at);
  // A content the group's properties hold: a piece of the attribute in
  // the file (where `data` says), held in the piece `holder`.
  void WriteHeldContent(std::pair<std::int64_t, std::int64_t> data, const std::string& holder);
  // Nothing more is cut out: the attachment in hand ends its pieces as
  // usual, and the rest of the file stays in the tail piece as it came.
  // The parts report says why (`report` filled with `bound`), once.
  void LeaveRestPacked(const char* report, std::size_t bound, const std::string& why);
  // Copies [start, start+length) (length < 0: to the end) into a new work
  // file, leaves the file at the end of the copied range and enters the
  // piece. Returns the bytes copied; `sum` receives their sum.
  std::int64_t WriteTnefPiece(std::int64_t start, std::int64_t length, int kind, bool attachment,
                              std::optional<std::string_view> name, std::string* out_path = nullptr,
                              std::uint32_t* sum = nullptr);
  std::int64_t Tell() const { return static_cast<std::int64_t>(::ftello(f_)); }
  void Seek(std::int64_t at) { ::fseeko(f_, static_cast<off_t>(at), SEEK_SET); }
  void ReadFailed() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }

  PartList& list_;
  std::string source_;
  std::string work_dir_;
  TnefLimits limits_;
  std::FILE* f_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t prev_end_ = 0;
  std::string title_;
  // The names of the attachment in hand (title, transport file name, MAPI
  // names) and its content node once it is cut out; while there is one,
  // its checksum piece is still open from checksum_start_.
  std::vector<std::string> names_;
  PartNode* content_ = nullptr;
  std::int64_t checksum_start_ = 0;
  // A group has begun (its rendering attribute, or a name) whose content
  // attribute has not come (yet).
  bool group_open_ = false;
  // Where the content the group's properties hold lies in the file
  // (offset, length): the group's content when it has no content attribute
  // or when the properties follow it (readers take the last).
  std::optional<std::pair<std::int64_t, std::int64_t>> held_data_;
  void AddNames(const std::vector<std::string>& names, bool first);
  bool attachment_level_seen_ = false;
  bool rest_packed_ = false;
  int error_ = 0;
  std::string unread_;
  // The sum of the content attribute in hand, taken as it was copied.
  std::optional<std::uint32_t> content_sum_;
  int attachments_ = 0;
};

bool TnefCutter::ReadExact(void* buf, std::size_t n, const char* short_report) {
  std::size_t got = std::fread(buf, 1, n, f_);
  if (got == n) return true;
  if (std::ferror(f_)) ReadFailed();
  std::memset(static_cast<char*>(buf) + got, 0, n - got);
  parts_report("XXX", short_report);
  return false;
}

std::uint32_t TnefCutter::geti32() {
  std::uint8_t b[4];
  if (!ReadExact(b, 4, "Unexpected end of input in geti32().")) return 0;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string TnefCutter::ReadAt(std::int64_t at, std::uint32_t length, std::size_t keep) {
  Seek(at);
  std::string text(std::min<std::size_t>(length, keep), '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f_));
  if (std::ferror(f_)) ReadFailed();
  return text;
}

bool TnefCutter::ChecksumMatches(std::int64_t at, std::uint32_t length, std::optional<std::uint32_t> known) {
  Seek(known ? at + length : at);
  std::uint32_t sum = known.value_or(0);
  unsigned char block[kBlock];
  for (std::uint32_t left = known ? 0 : length; left > 0;) {
    const std::size_t want = std::min<std::size_t>(left, kBlock);
    const std::size_t got = std::fread(block, 1, want, f_);
    for (std::size_t i = 0; i < got; ++i) sum += block[i];
    if (got < want) {
      if (std::ferror(f_)) ReadFailed();
      return false;
    }
    left -= static_cast<std::uint32_t>(got);
  }
  unsigned char stated[2];
  if (std::fread(stated, 1, 2, f_) != 2) {
    if (std::ferror(f_)) ReadFailed();
    return false;
  }
  return (sum & 0xFFFFu) == (static_cast<std::uint32_t>(stated[0]) | (static_cast<std::uint32_t>(stated[1]) << 8));
}

void TnefCutter::Unread(std::string why) {
  if (unread_.empty()) unread_ = std::move(why);
}

std::int64_t TnefCutter::WriteTnefPiece(std::int64_t start, std::int64_t length, int kind, bool attachment,
                                        std::optional<std::string_view> name, std::string* out_path,
                                        std::uint32_t* sum) {
  if (sum) *sum = 0;
  Seek(start);
  auto failed = [&](int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
  };
  std::string path = NewWorkFile(work_dir_, ".ATT");
  if (path.empty()) {
    failed(errno);
    return 0;
  }
  std::FILE* out = px::fopen_group(path.c_str(), "wb");
  if (!out) {
    failed(errno);
    return 0;
  }
  std::int64_t done = 0;
  char block[kBlock];
  while (length < 0 || done < length) {
    std::size_t want = kBlock;
    if (length >= 0) want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, kBlock));
    std::size_t got = std::fread(block, 1, want, f_);
    if (got > 0 && std::fwrite(block, 1, got, out) != got) failed(errno);
    if (sum)
      for (std::size_t i = 0; i < got; ++i) *sum += static_cast<unsigned char>(block[i]);
    done += static_cast<std::int64_t>(got);
    if (got < want) break;
  }
  if (std::ferror(f_)) failed(errno);
  if (std::fclose(out) != 0) failed(errno);
  PartNode& node = list_.AddPartNode(path, kind, kEncodingNone, attachment ? 1 : 0, name, 0);
  node.tnef_source = source_;
  if (out_path) *out_path = path;
  return done;
}

// Names of the attachment in hand, `first`: before the others it has (its
// long file name). They go to its content node once there is one.
void TnefCutter::AddNames(const std::vector<std::string>& names, bool first) {
  std::vector<std::string> all = first ? names : names_;
  for (const std::string& n : first ? names_ : names)
    if (std::find(all.begin(), all.end(), n) == all.end()) all.push_back(n);
  all.erase(std::remove(all.begin(), all.end(), std::string()), all.end());
  names_ = std::move(all);
  if (!content_ || names_.empty()) return;
  content_->name = names_.front();
  content_->other_names.assign(names_.begin() + 1, names_.end());
}

void TnefCutter::WriteHeldContent(std::pair<std::int64_t, std::int64_t> data, const std::string& holder) {
  std::optional<std::string_view> name;
  if (!names_.empty()) name = names_.front();
  std::string path;
  WriteTnefPiece(data.first, data.second, kTnefContent, true, name, &path);
  PartNode& held = *std::prev(list_.end());
  if (!names_.empty()) held.other_names.assign(names_.begin() + 1, names_.end());
  // Never written on its own: when it is removed, cleaned or changed, its
  // group goes (RebuildTnef).
  held.embedded_in = holder;
  NoteContent(held);
  parts_report("XXX", "TNEF-Attachment: %s (%s)", {held.name.value_or(""), path});
}

void TnefCutter::LeaveRestPacked(const char* report, std::size_t bound, const std::string& why) {
  if (rest_packed_) return;
  rest_packed_ = true;
  parts_report("XXX", report, {std::to_string(bound)});
  Unread(why);
}

void TnefCutter::EndGroup(std::int64_t at) {
  const std::int64_t here = Tell();
  const bool open = group_open_;
  group_open_ = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> held = std::move(held_data_);
  held_data_.reset();
  std::string checksum_path;
  const bool had_content = content_ != nullptr;
  if (had_content) {
    content_ = nullptr;
    prev_end_ = checksum_start_ + WriteTnefPiece(checksum_start_, std::max<std::int64_t>(0, at - checksum_start_),
                                                 kTnefChecksum, false, std::nullopt, &checksum_path);
  }
  // One more content to cut out: the one the properties hold, or a group
  // without a content attribute that readers list.
  const bool more = had_content ? held.has_value() : open && (!names_.empty() || held) && at > prev_end_;
  if (more && !rest_packed_ && attachments_ >= limits_.max_attachments)
    LeaveRestPacked(kPastAttachmentBound, static_cast<std::size_t>(limits_.max_attachments),
                    PastAttachmentBound(limits_.max_attachments));
  if (more && !rest_packed_) {
    ++attachments_;
    if (had_content) {
      WriteHeldContent(*held, checksum_path);
    } else {
      std::string group_path;
      prev_end_ += WriteTnefPiece(prev_end_, at - prev_end_, kTnefLeading, false, std::nullopt, &group_path);
      WriteHeldContent(held.value_or(std::pair<std::int64_t, std::int64_t>{at, 0}), group_path);
      WriteTnefPiece(prev_end_, 0, kTnefChecksum, false, std::nullopt);
    }
  }
  Seek(here);
}

void TnefCutter::HandleAttachmentAttribute(std::int64_t at, std::uint32_t id, std::uint32_t length,
                                           std::int64_t data_at) {
  if ((id & 0xFFFF) == (kTnefAttachRendData & 0xFFFF)) {
    // A new attachment begins (readers know the rendering attribute by its
    // identifier, whatever its type): nothing named so far is its name.
    EndGroup(at);
    title_.clear();
    names_.clear();
    group_open_ = true;
    return;
  }
  // A title or transport file name after the content of the attachment in
  // hand begins the next one (its rendering attribute may be missing), and
  // so does a second content.
  if ((id == kTnefAttachTitle || id == kTnefAttachTransportFilename || id == kTnefAttachData) && content_) {
    EndGroup(at);
    title_.clear();
    names_.clear();
    if (rest_packed_) return;
  }
  if (id != kTnefAttachData) group_open_ = true;
  if (id == kTnefAttachTitle) {
    std::string title = ReadAt(data_at, length, kTitleField - 1);
    title_ = c_string(title);
    AddNames({without_final_nuls(title)}, false);
    return;
  }
  if (id == kTnefAttachTransportFilename || id == kTnefAttachment) {
    if (length > kPropertiesMax) {
      // Names and a content not looked at would pass as if there were none.
      LeaveRestPacked(kPastPropertiesBound, kPropertiesMax, PastPropertiesBound());
      return;
    }
    std::string data = ReadAt(data_at, length, length);
    if (id != kTnefAttachment) {
      AddNames({without_final_nuls(data)}, true);
      return;
    }
    AttachmentProperties properties = attachment_properties(data);
    AddNames(properties.names, true);
    if (properties.data)
      held_data_ = {data_at + static_cast<std::int64_t>(properties.data->first),
                    static_cast<std::int64_t>(properties.data->second)};
    return;
  }
  if (id != kTnefAttachData) return;
  // The content attribute comes after what the properties held: readers
  // take it.
  held_data_.reset();
  group_open_ = false;
  if (attachments_ >= limits_.max_attachments) {
    LeaveRestPacked(kPastAttachmentBound, static_cast<std::size_t>(limits_.max_attachments),
                    PastAttachmentBound(limits_.max_attachments));
    return;
  }
  ++attachments_;
  const std::int64_t length_field = at + 5;  // after the level and the identifier
  WriteTnefPiece(prev_end_, length_field - prev_end_, kTnefLeading, false, std::nullopt);
  std::string content_path;
  std::optional<std::string_view> name;
  if (!title_.empty()) name = title_;
  std::uint32_t sum = 0;
  const std::int64_t copied = WriteTnefPiece(data_at, length, kTnefContent, true, name, &content_path, &sum);
  if (copied == static_cast<std::int64_t>(length)) content_sum_ = sum;
  content_ = &*std::prev(list_.end());
  AddNames({}, false);
  parts_report("XXX", "TNEF-Attachment: %s (%s)", {c_string(content_->name.value_or(title_)), content_path});
  prev_end_ = data_at + copied;
  // The checksum piece stays open: the attributes of this attachment that
  // follow its content (its MAPI properties, as Outlook writes them) belong
  // to it, so that an attachment left out leaves none of them behind and
  // one kept keeps them all.
  checksum_start_ = prev_end_;
}

void TnefCutter::Run() {
  f_ = px::fopen_group(source_.c_str(), "rb");
  if (!f_) {
    ReadFailed();
    return;
  }
  struct stat st {};
  if (::fstat(::fileno(f_), &st) != 0) {
    ReadFailed();
    return;
  }
  size_ = static_cast<std::int64_t>(st.st_size);
  if (geti32() != kTnefSignature) {
    parts_report("XXX", "Seems not to be a TNEF file.");
    return;
  }
  std::uint8_t key[2];
  if (!ReadExact(key, 2, "Unexpected end of input in geti16().")) {
    Unread("it ends inside its header");
    return;
  }
  prev_end_ = 0;
  title_.clear();
  for (;;) {
    // Left packed: once the attachment in hand has its pieces, the tail
    // piece takes the rest.
    if (rest_packed_ && !content_) break;
    const std::int64_t noted = Tell();
    const int level = std::fgetc(f_);
    if (level == EOF) {
      if (std::ferror(f_)) ReadFailed();
      EndGroup(noted);
      break;
    }
    const std::string where = "the attribute at offset " + std::to_string(noted);
    if (level != 1 && level != 2) {
      EndGroup(noted);
      parts_report("XXX", "Coding Error in TNEF file.");
      Unread("at offset " + std::to_string(noted) + " stands no attribute level (" + std::to_string(level) + ")");
      break;
    }
    std::uint8_t head[8];
    if (!ReadExact(head, sizeof head, "Unexpected end of input in geti32().")) {
      EndGroup(noted);
      Unread("it ends inside the header of " + where);
      break;
    }
    auto le32 = [&head](int at) {
      return static_cast<std::uint32_t>(head[at]) | (static_cast<std::uint32_t>(head[at + 1]) << 8) |
             (static_cast<std::uint32_t>(head[at + 2]) << 16) | (static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    const std::uint32_t id = le32(0), length = le32(4);
    const std::int64_t data_at = noted + 9;
    if (level == 1) {
      EndGroup(noted);
      if (id == kTnefSubject)
        parts_report("XXX", "TNEF Subject: %s", {c_string(ReadAt(data_at, length, kStringBuffer - 1))});
    } else {
      if (!attachment_level_seen_) {
        attachment_level_seen_ = true;
        WriteTnefPiece(0, noted, kTnefHead, false, std::nullopt);
        prev_end_ = noted;
      }
      HandleAttachmentAttribute(noted, id, length, data_at);
    }
    const std::optional<std::uint32_t> known_sum = std::exchange(content_sum_, std::nullopt);
    // On after the attribute by its stated length, whatever its type.
    const std::int64_t left = size_ - data_at;
    if (length > left || left - length < 2) {
      if (length > left) parts_report("XXX", "Unexpected end of input in geti8().");
      parts_report("XXX", "Unexpected end of input in geti16().");
      Unread(where + " runs past the end of the stream");
      Seek(size_);
      continue;
    }
    if (!ChecksumMatches(data_at, length, known_sum)) Unread("the checksum of " + where + " does not match its data");
    Seek(data_at + length + 2);
  }
  if (attachment_level_seen_) WriteTnefPiece(prev_end_, -1, kTnefTail, false, std::nullopt);
}

bool put_le32(std::FILE* out, std::uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return std::fwrite(b, 1, 4, out) == 4;
}

// Appends the file at `path` from byte `from` on, adding its bytes to
// `sum` (when given). Returns the bytes appended, -1 when it could not be
// read whole or they could not be written.
std::int64_t append_file(const std::string& path, std::FILE* out, std::int64_t from, std::uint32_t* sum) {
  std::FILE* in = px::fopen_group(path, "rb");
  if (!in) return -1;
  std::int64_t done = 0;
  bool whole = ::fseeko(in, static_cast<off_t>(from), SEEK_SET) == 0;
  unsigned char block[kBlock];
  while (whole) {
    const std::size_t got = std::fread(block, 1, kBlock, in);
    if (sum)
      for (std::size_t i = 0; i < got; ++i) *sum += block[i];
    if (got > 0 && std::fwrite(block, 1, got, out) != got) whole = false;
    done += static_cast<std::int64_t>(got);
    if (got < kBlock) break;
  }
  if (std::ferror(in)) whole = false;
  std::fclose(in);
  return whole ? done : -1;
}

}  // namespace

bool IsTnefFile(std::string_view path) {
  std::FILE* f = px::fopen_group(std::string(path).c_str(), "rb");
  if (!f) return false;
  unsigned char b[4];
  bool yes = std::fread(b, 1, 4, f) == 4 &&
             (static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
              (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24)) == kTnefSignature;
  std::fclose(f);
  return yes;
}

TnefDecodeResult DecodeTnef(PartList& list, std::string_view tnef_path, std::string_view work_dir,
                            const TnefLimits& limits) {
  TnefCutter cutter(list, tnef_path, work_dir, limits);
  cutter.Run();
  return {cutter.error(), cutter.unread()};
}

std::int64_t GetFileSizeOf(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t AppendPartFile(const PartNode& node, std::FILE* out) {
  if (!out) return 0;
  std::FILE* in = px::fopen_group(node.path.c_str(), "rb");
  if (!in) return 0;
  std::int64_t done = CopyBytesBetweenFiles(in, out, GetFileSizeOf(node.path));
  std::fclose(in);
  return done;
}

int RebuildTnef(PartList& list, PartList::iterator start, std::string_view target) {
  if (start == list.end()) return 0;
  const std::string source = start->path;
  // The pieces of this container, in list order; nodes of other kinds (or
  // of another container) are passed over.
  auto next_piece = [&](PartList::iterator it) {
    for (++it; it != list.end(); ++it)
      if (it->kind >= kTnefHead && it->kind <= kTnefTail && it->tnef_source == source) break;
    return it;
  };
  std::FILE* out = nullptr;
  int error = 0;
  // A piece goes in whole, or the rebuilt file is wrong.
  auto append = [&](const PartNode& piece) {
    if (AppendPartFile(piece, out) != GetFileSizeOf(piece.path) && error == 0) error = errno != 0 ? errno : EIO;
  };
  for (auto it = next_piece(start); it != list.end(); it = next_piece(it)) {
    if (it->kind == kTnefHead) {
      if (out) break;  // a second head: not ours to write
      out = px::fopen_group(std::string(target).c_str(), "wb");
      if (!out) return errno != 0 ? errno : EIO;
      append(*it);
    } else if (it->kind == kTnefLeading) {
      if (!out) continue;
      auto content = next_piece(it);
      if (content == list.end() || content->kind != kTnefContent) continue;
      auto checksum = next_piece(content);
      if (checksum == list.end() || checksum->kind != kTnefChecksum) continue;
      // A content the group's own attributes hold (a group without a
      // content attribute, or the content its properties hold) is never
      // written on its own: when it is removed, cleaned or changed, the
      // whole group goes.
      auto held_gone = [](const PartNode& n) {
        return n.state == kPartRemoved || n.state == kPartCleaned || ContentChanged(n);
      };
      const bool attribute = content->embedded_in != it->path;  // the content has an attribute of its own
      const std::int64_t size = GetFileSizeOf(content->path);
      bool gone = content->state == kPartRemoved || (attribute ? size == 0 : held_gone(*content));
      auto last = checksum;
      for (auto held = next_piece(checksum);
           held != list.end() && held->kind == kTnefContent && held->embedded_in == checksum->path;
           held = next_piece(held)) {
        gone = gone || held_gone(*held);
        last = held;
      }
      if (!gone) {
        append(*it);
        if (!attribute) {
          append(*checksum);
        } else {
          // The content with its length and the checksum of its bytes as
          // they go out (unchanged, the ones it came with), then the rest
          // of its group.
          std::uint32_t sum = 0;
          const std::int64_t rest = GetFileSizeOf(checksum->path) - 2;
          auto wrote = [&](bool whole) {
            if (!whole && error == 0) error = errno != 0 ? errno : EIO;
          };
          wrote(put_le32(out, static_cast<std::uint32_t>(size)));
          wrote(append_file(content->path, out, 0, &sum) == size);
          if (rest < 0) {
            append(*checksum);  // a stream cut short: no checksum to write
          } else {
            const unsigned char b[2] = {static_cast<unsigned char>(sum), static_cast<unsigned char>(sum >> 8)};
            wrote(std::fwrite(b, 1, 2, out) == 2);
            wrote(append_file(checksum->path, out, 2, nullptr) == rest);
          }
        }
      }
      it = last;
    } else if (it->kind == kTnefTail) {
      if (out) append(*it);
      break;
    }
  }
  if (out && std::fclose(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

}  // namespace px::engine
