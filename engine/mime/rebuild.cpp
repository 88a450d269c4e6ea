// Message rebuild: writes the message anew and puts the new file in the
// spool file's place.
//
// The spool file is the byte stream that follows DATA. Everything of it
// that the pipeline did not change (header lines, preamble, boundaries, part
// headers, untouched parts, epilogue, line ends) is copied into the new file
// as it came; only what changed is written by the engine: a removed part
// (with its boundary line and part headers) is left out, a changed part is
// encoded anew between its original part headers and the next boundary,
// parts the engine added are written where they were put in the part list,
// and the header edits of the pipeline are applied to the original fields.
//
// RebuildMessage runs its stages in order: the write pass over the part
// list (RebuildWriter, one writer per kind of node), the quarantine copy of
// an infected original, the processed-mail backup, the plug-in's copy, and
// the rename that puts the new file in the spool file's place.
#include "engine/mime/rebuild.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/base64_uu.h"
#include "engine/mime/message.h"
#include "engine/mime/qp_codec.h"
#include "engine/mime/tnef.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "platform/test_hold.h"
#include "utility/general.h"

namespace px::engine {

const char* const kSignedMailNotice =
    "\n******\nThis E-Mail possibly is a digitally signed message with Security\nCertificate.  As this email was "
    "modified at the Gateway by Parcelox,\nyour browser might give \"Invalid Signature\" warning.  Please "
    "ignore\nthis warning.\n******\n\n\n";

namespace {

namespace fs = std::filesystem;

bool file_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Hands the bytes [begin, end) of `fd` to `sink` in blocks; false on a read
// error or when the file ends early.
bool ReadRange(int fd, std::int64_t begin, std::int64_t end,
               const std::function<bool(const char*, std::size_t)>& sink) {
  static thread_local std::vector<char> buf(256 * 1024);
  while (begin < end) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(end - begin, static_cast<std::int64_t>(buf.size())));
    ssize_t n = ::pread(fd, buf.data(), want, begin);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!sink(buf.data(), static_cast<std::size_t>(n))) return false;
    begin += n;
  }
  return true;
}

// The new file as it is written. Bytes copied from the spool file are
// stuffed already; of them only a line that is a lone "." (which would end
// the data) gets its second dot. In the engine's own bytes every line that
// starts with "." is written with the dot doubled (the inverse of the
// reading rule), and a bare LF of its own text becomes CR LF. The first
// read or write error sticks (error()); the rebuild looks at it once, before
// the new file takes the spool file's place.
class Output {
 public:
  explicit Output(const std::string& path) : f_(px::fopen_group(path.c_str(), "wb")) {
    // Refused, the stream keeps a buffer of its own: slower, not wrong.
    if (f_) (void)std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  ~Output() {
    if (f_) std::fclose(f_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool failed() const { return failed_ || !f_; }
  // The first failure (errno; EIO when the system gave none).
  void fail(int error) {
    if (!failed_) error_ = error != 0 ? error : EIO;
    failed_ = true;
  }
  int error() const { return error_ != 0 ? error_ : EIO; }

  // Bytes of the spool file.
  void raw(const char* p, std::size_t n) {
    while (n > 0) {
      if (dot_pending_) {
        dot_pending_ = false;
        put(*p == '\r' || *p == '\n' ? ".." : ".");
        last_ = '.';
      } else if (at_line_start_ && *p == '.') {
        dot_pending_ = true;
        at_line_start_ = false;
        ++p;
        --n;
        continue;
      }
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
      const std::size_t len = nl ? static_cast<std::size_t>(nl - p) + 1 : n;
      put(std::string_view(p, len));
      last_ = p[len - 1];
      at_line_start_ = nl != nullptr;
      p += len;
      n -= len;
    }
  }

  // Bytes the engine writes; with `line_ends` a bare LF becomes CR LF (a
  // part file goes out with the line ends it has).
  void made(std::string_view s, bool line_ends = true) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (dot_pending_) {
        dot_pending_ = false;
        put("..");
        last_ = '.';
      }
      if (at_line_start_ && s[i] == '.') {
        put("..");
        last_ = '.';
        at_line_start_ = false;
        ++i;
        continue;
      }
      const std::size_t nl = s.find('\n', i);
      const std::size_t stop = nl == std::string_view::npos ? s.size() : nl;
      if (stop > i) {
        put(s.substr(i, stop - i));
        last_ = s[stop - 1];
        at_line_start_ = false;
      }
      if (nl == std::string_view::npos) break;
      put(last_ == '\r' || !line_ends ? "\n" : "\r\n");
      last_ = '\n';
      at_line_start_ = true;
      i = nl + 1;
    }
  }

  // Ends the last line when it is open.
  void end_line() {
    if (!at_line_start_ || dot_pending_) made("\r\n");
  }

  // The bytes [begin, end) of the spool file.
  void raw_range(int fd, std::int64_t begin, std::int64_t end) {
    if (!ReadRange(fd, begin, end, [this](const char* p, std::size_t n) {
          raw(p, n);
          return !failed_;
        }))
      fail(errno);
  }

  // A whole file of the engine's.
  void made_file(const std::string& path) {
    std::FILE* in = px::fopen_group(path.c_str(), "rb");
    if (!in) {
      fail(errno);
      return;
    }
    std::vector<char> buf(256 * 1024);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) made(std::string_view(buf.data(), n), false);
    if (std::ferror(in)) fail(errno);
    std::fclose(in);
  }

  // Flushes everything to the disk and closes; false when anything failed.
  bool close() {
    if (!f_) {
      fail(open_error_);
      return false;
    }
    if (dot_pending_) put("..");
    dot_pending_ = false;
    if (!failed_ && (std::fflush(f_) != 0 || ::fsync(fileno(f_)) != 0)) fail(errno);
    if (std::fclose(f_) != 0) fail(errno);
    f_ = nullptr;
    return !failed_;
  }

 private:
  void put(std::string_view s) {
    if (!s.empty() && (!f_ || std::fwrite(s.data(), 1, s.size(), f_) != s.size())) fail(f_ ? errno : open_error_);
  }

  std::FILE* f_;
  int open_error_ = f_ ? 0 : errno;
  bool failed_ = false;
  int error_ = 0;
  bool at_line_start_ = true;
  bool dot_pending_ = false;  // a "." of the spool file at a line start, not written yet
  char last_ = 0;
};

void bh_encode(const std::string& part_path) {
  std::string tool = px::find_program(Engine().install_dir, "BH.EXE");
  if (tool.empty()) {
    ReportMessage("xxx", "Cannot encode BINHEX attachment! BH.EXE not present.");
    return;
  }
  std::string dir;
  getdirectory(part_path, dir);
  RunAndWait({tool, "-xqU", part_path}, true, 120, dir);
  myDeleteFiles(dir, "*.NUL");
  myDeleteFiles(dir, "*.LOG");
  const std::string hqx = part_path + ".HQX";
  if (file_exists(hqx)) ReplaceFile(hqx, part_path);
}

// "NAME.EXT" -> "NAME_afterscan.EML" (names longer than five characters
// with a dot four characters before their end).
std::string after_scan_name(std::string name) {
  if (name.size() > 5 && name[name.size() - 4] == '.') name = name.substr(0, name.size() - 4) + "_afterscan.EML";
  return name;
}

// The name of a header field ("" for a line that is none).
std::string_view FieldName(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The header as it came (`raw`, up to the body) with the edits applied:
// untouched fields and the lines after the header go out as they came.
void WriteEditedHeader(Output& out, std::string_view raw, const std::vector<MessageState::HeaderEdit>& edits) {
  std::vector<bool> done(edits.size(), false);
  bool in_header = true;
  bool dropping = false;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t end = i;
    while (end < raw.size() && raw[end] != '\n' && raw[end] != '\r') ++end;
    std::size_t next = end;
    if (next < raw.size() && raw[next] == '\r') ++next;
    if (next < raw.size() && raw[next] == '\n' && (next == end || raw[next - 1] == '\r')) ++next;
    const std::string_view line = raw.substr(i, end - i);
    const std::string_view whole = raw.substr(i, next - i);
    i = next;
    if (!in_header || line.empty()) {
      in_header = false;
      out.raw(whole.data(), whole.size());
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (!dropping) out.raw(whole.data(), whole.size());
      continue;
    }
    dropping = false;
    const std::string_view name = FieldName(line);
    bool replaced = false;
    for (std::size_t e = 0; e < edits.size(); ++e) {
      if (!SameName(name, edits[e].name)) continue;
      if (edits[e].drop) {
        dropping = true;
      } else if (!done[e] && !replaced) {
        done[e] = replaced = dropping = true;
        out.made(OneLineText(edits[e].line));
        out.made("\r\n");
      }
    }
    if (!dropping) out.raw(whole.data(), whole.size());
  }
}

// The header lines of the header file (up to its first empty line), then
// the empty line that ends a header.
void WriteHeaderFile(Output& out, const std::string& path) {
  std::string text;
  if (!px::read_file(path, &text)) {
    out.fail(errno);
    return;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string_view line(text.data() + at, (nl == std::string::npos ? text.size() : nl) - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    out.made(line);
    out.made("\r\n");
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  out.made("\r\n");
}

// A changed part, encoded as it came: `name` is the name of a uuencoded
// block.
void WritePart(Output& out, const px::engine::PartNode& n, const std::string& name) {
  if (n.binhex) bh_encode(n.path);
  if (n.encoding == px::engine::kEncodingNone) {
    out.made_file(n.path);
    return;
  }
  std::string dir;
  getdirectory(n.path, dir);
  const std::string encoded = px::engine::NewWorkFile(dir, ".ENC");
  if (encoded.empty()) {
    out.fail(errno);  // a part that cannot be encoded is never left out silently
    return;
  }
  bool whole = false;
  if (n.kind == px::engine::kPartUuencoded || (n.encoding != px::engine::kEncodingBase64 && n.x_uue))
    whole = UuencodeFile(n.path.c_str(), encoded.c_str(), name.c_str());
  else if (n.encoding == px::engine::kEncodingBase64)
    whole = Base64EncodeFile(n.path.c_str(), encoded.c_str());
  else
    whole = QpEncodeFile(n.path.c_str(), encoded.c_str());
  if (!whole) out.fail(errno);
  out.made_file(encoded);
  ::unlink(encoded.c_str());
}

// A rebuilt file given up is removed; one that stays behind is said.
void DropOutput(const std::string& path) {
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    ReportMessage("xxx", "Unable to remove %s! Reason: %s.", path.c_str(), std::strerror(errno));
}

}  // namespace

int CreateOutputFile(const MessageState& m, const std::string& message_path, std::string& output_path,
                     const std::string& dir) {
  std::string name = message_path.substr(message_path.find_last_of("/\\") + 1);
  lowerstring(name);
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "OUT");
  output_path = px::join_path(dir, name);
  // As private as the mail it holds.
  const unsigned mode = MailFileMode(m);
  int fd = px::open_group_file(output_path, O_RDWR | O_CREAT | O_TRUNC);
  if (fd < 0 || !px::share_with_group(fd, mode)) {
    if (fd >= 0) ::close(fd);
    ReportMessage("xxx", "\n");
    ReportMessage("XXX", "Unable to open Output File! ");
    return 0;
  }
  ::close(fd);
  return 1;
}

void RunAndWait(const std::vector<std::string>& argv, bool wait, int limit, const std::string& dir) {
  px::StartOptions options;
  options.working_dir = dir;
  px::Process child = px::Process::start(argv, options);
  if (!child || !wait) return;
  child.wait(limit > 0 ? static_cast<std::uint32_t>(limit) * 1000u : px::kInfinite);
}

namespace {

// The rebuild did not take place: the message must not go on as it came.
bool RebuildFailed(MessageState& m, const std::string& action, const std::string& path, int error) {
  SetFileFault(m, action, path, error != 0 ? error : EIO);
  return false;
}

// The path of the message file ("" when the list has none).
std::string MessageFilePath(const px::engine::PartList& list) {
  for (const auto& n : list)
    if (n.kind == px::engine::kPartMessageFile) return n.path;
  return {};
}

// What carries each file that cannot be written back on its own, by work
// file: a kind 15 node's host, and for a file packed in a TNEF container
// that is itself such a file (signed content that is TNEF, a TNEF stream
// packed in a TNEF container) that container, which lives only in a work
// file and is never put together again.
std::map<std::string, std::string> CarriersOf(const px::engine::PartList& list) {
  std::map<std::string, std::string> carrier;
  std::set<std::string> packed;  // the TNEF contents met so far (a container comes before its pieces)
  for (const px::engine::PartNode& n : list)
    if (n.kind == px::engine::kPartEmbeddedUuencoded) carrier.emplace(n.path, n.embedded_in);
  for (const px::engine::PartNode& n : list) {
    if (n.kind != px::engine::kTnefContent) continue;
    if (carrier.count(n.tnef_source) || packed.count(n.tnef_source)) carrier.emplace(n.path, n.tnef_source);
    packed.insert(n.path);
  }
  return carrier;
}

// The work files of the nodes that go because a file taken out of them
// changed. A file inside a part (uuencoded or BinHex in its text, an
// attachment of a mail that came encoded in it, the content of signed data
// it carries, a file packed in signed TNEF) cannot be written back on its
// own: when it was removed, cleaned or otherwise changed, the file holding
// it goes; when that is itself such a file (signed data uuencoded in a text
// part, a signed TNEF file packed in a signed one), so does the one holding
// that, up to what the message carries itself. A kind 15 file that no part
// carries stands for a stretch of the message read as one file (a Sun
// attachment body shown whole): everything read from that stretch goes.
std::set<std::string> HostsOfChangedFiles(const px::engine::PartList& list) {
  const std::map<std::string, std::string> carrier = CarriersOf(list);
  std::set<std::string> gone;
  for (const px::engine::PartNode& n : list) {
    if (n.kind != px::engine::kPartEmbeddedUuencoded && n.kind != px::engine::kTnefContent) continue;
    auto up = carrier.find(n.path);
    if (up == carrier.end() ||
        !(n.state == px::engine::kPartRemoved || n.state == px::engine::kPartCleaned || px::engine::ContentChanged(n)))
      continue;
    if (up->second.empty() && n.from_message()) {
      for (const px::engine::PartNode& read : list)
        if (&read != &n && read.from_message() && read.source_begin >= n.source_begin &&
            read.source_end <= n.source_end)
          gone.insert(read.path);
      continue;
    }
    while (up != carrier.end() && gone.insert(up->second).second) up = carrier.find(up->second);
  }
  return gone;
}

// The holders of changed files go: a part or body text, a file uuencoded
// or BinHex in the message text, a file packed in a TNEF attachment of the
// message (its container is put together again without it).
void RemoveHostsOfChangedFiles(px::engine::PartList& list) {
  const std::set<std::string> gone = HostsOfChangedFiles(list);
  if (gone.empty()) return;
  const std::map<std::string, std::string> carrier = CarriersOf(list);
  for (px::engine::PartNode& host : list) {
    const bool holder = host.kind == px::engine::kPartBodyText || host.kind == px::engine::kPartAttachment ||
                        (host.kind == px::engine::kTnefContent && !carrier.count(host.path)) ||
                        (host.kind == px::engine::kPartUuencoded && host.is_attachment == 1);
    if (holder && gone.count(host.path)) host.state = px::engine::kPartRemoved;
  }
}

// A removed part whose bytes hold the parts after it (a named mail that
// holds a multipart) takes them along: they are left out with it.
void RemoveHeldParts(px::engine::PartList& list) {
  std::int64_t gone_from = -1, gone_until = -1;
  for (px::engine::PartNode& n : list) {
    if (!n.from_message()) continue;
    if (n.source_begin >= gone_from && n.source_begin < gone_until) {
      n.state = px::engine::kPartRemoved;
      continue;
    }
    if (n.state == px::engine::kPartRemoved && n.kind == px::engine::kPartAttachment) {
      gone_from = n.source_begin;
      gone_until = n.source_end;
    }
  }
}

// The write pass: the spool file as it came (`src`, `source_size` bytes),
// the new file, and how far the spool file has been copied or left out.
struct RebuildWriter {
  RebuildWriter(int fd, std::int64_t size, const std::string& output_path)
      : src(fd), source_size(size), out(output_path) {}

  int src;
  std::int64_t source_size;
  Output out;
  std::int64_t cursor = 0;         // the next byte of the spool file not yet copied or left out
  bool after_own_headers = false;  // the engine's part headers were written last

  void copy_to(std::int64_t pos) {
    pos = std::min(pos, source_size);
    if (pos > cursor) out.raw_range(src, cursor, pos);
    cursor = std::max(cursor, pos);
  }
  // Leaves the node's bytes out (everything before them goes out first).
  void leave_out(const px::engine::PartNode& n) {
    if (!n.from_message()) return;
    copy_to(n.source_begin);
    cursor = std::max(cursor, std::min<std::int64_t>(n.source_end, source_size));
  }
};

// The message's header: as it came, with the pipeline's header edits, or
// from the header file.
void WriteHeaderNode(RebuildWriter& w, const px::engine::PartNode& n,
                     const std::vector<MessageState::HeaderEdit>& edits) {
  if (!n.from_message() || px::engine::ContentChanged(n)) {
    // A header not read from the message, or one changed in its file
    // (the content plug-in): written from the header file.
    w.leave_out(n);
    WriteHeaderFile(w.out, n.path);
  } else if (!edits.empty()) {
    w.copy_to(n.source_begin);
    std::string raw;
    raw.reserve(static_cast<std::size_t>(n.source_end - n.source_begin));
    if (!ReadRange(w.src, n.source_begin, std::min<std::int64_t>(n.source_end, w.source_size),
                   [&raw](const char* p, std::size_t k) {
                     raw.append(p, k);
                     return true;
                   }))
      w.out.fail(errno);
    WriteEditedHeader(w.out, raw, edits);
    w.cursor = std::max(w.cursor, n.source_end);
  }
}

// A boundary line or the headers of a part.
void WriteTextNode(RebuildWriter& w, px::engine::PartList& list, px::engine::PartList::iterator it) {
  px::engine::PartNode& n = *it;
  if (n.kind == px::engine::kPartHeaderText) {
    auto next = std::next(it);
    if (next != list.end() && next->state == px::engine::kPartRemoved &&
        (next->kind == px::engine::kPartBodyText || next->kind == px::engine::kPartAttachment))
      n.state = px::engine::kPartRemoved;  // the headers go with their part
  }
  if (n.state == px::engine::kPartRemoved) {
    w.leave_out(n);
    return;
  }
  if (n.from_message()) return;  // goes out with the bytes around it
  w.out.end_line();
  w.out.made(n.path);
  w.out.end_line();
  w.after_own_headers = n.kind == px::engine::kPartHeaderText;
}

// A body text or an attachment.
void WriteContentNode(RebuildWriter& w, px::engine::PartList& list, px::engine::PartList::iterator it, bool is_signed) {
  px::engine::PartNode& n = *it;
  if (n.state == px::engine::kPartRemoved) {
    w.leave_out(n);
    return;
  }
  const bool present = file_exists(n.path);
  if (present && n.tnef) {
    if (int error = px::engine::RebuildTnef(list, it, n.path)) w.out.fail(error);
  }
  if (present && n.kind == px::engine::kPartBodyText && is_signed && n.encoding == px::engine::kEncodingNone &&
      add_to_startoffile(n.path.c_str(), kSignedMailNotice) != 0)
    w.out.fail(errno);  // a part is never rebuilt without what was to stand before it
  const bool changed =
      !present || !n.from_message() || n.state == px::engine::kPartCleaned || px::engine::ContentChanged(n);
  if (!changed) return;  // goes out with the bytes around it
  if (n.from_message()) {
    w.leave_out(n);
  } else {
    w.out.end_line();
    if (w.after_own_headers) w.out.made("\r\n");
  }
  w.after_own_headers = false;
  // A part file that vanished (a scanner took it) leaves nothing.
  if (present) WritePart(w.out, n, n.name.value_or(""));
  w.out.end_line();
}

// A uuencoded block of the message text, with its companion node (which
// holds its name). Returns the last node it took.
px::engine::PartList::iterator WriteUuencodedNode(RebuildWriter& w, px::engine::PartList& list,
                                                  px::engine::PartList::iterator it) {
  px::engine::PartNode& n = *it;
  const auto self = it;
  std::string name = n.name.value_or("");
  auto next = std::next(it);
  if (next != list.end() && next->kind == px::engine::kPartUuencoded && next->is_attachment == 0) {
    name = next->path;  // its companion holds the name
    it = next;
  }
  if (n.state == px::engine::kPartRemoved) {
    w.leave_out(n);
    return it;
  }
  const bool present = file_exists(n.path);
  if (present && n.tnef) {
    if (int error = px::engine::RebuildTnef(list, self, n.path)) w.out.fail(error);
  }
  const bool changed =
      !present || !n.from_message() || n.state == px::engine::kPartCleaned || px::engine::ContentChanged(n);
  if (!changed) return it;
  if (n.from_message())
    w.leave_out(n);
  else
    w.out.end_line();
  if (present) WritePart(w.out, n, name);
  w.out.end_line();
  return it;
}

// Writes the new file at `output_path` from the part list and the spool
// file `src` (`source_size` bytes). 0, or the first read or write error.
int WriteRebuiltMessage(const MessageState& m, px::engine::PartList& list, int src, std::int64_t source_size,
                        const std::string& output_path, bool is_signed) {
  RebuildWriter w(src, source_size, output_path);
  for (auto it = list.begin(); it != list.end(); ++it) {
    switch (it->kind) {
      case px::engine::kPartHeaderFile:
        WriteHeaderNode(w, *it, m.header_edits);
        break;
      case px::engine::kPartBoundaryText:
      case px::engine::kPartHeaderText:
        WriteTextNode(w, list, it);
        break;
      case px::engine::kPartBodyText:
      case px::engine::kPartAttachment:
        WriteContentNode(w, list, it, is_signed);
        break;
      case px::engine::kPartUuencoded:
        it = WriteUuencodedNode(w, list, it);
        break;
      default:  // the message file itself; TNEF pieces go out through their container
        break;
    }
  }
  w.copy_to(source_size);
  return w.out.close() ? 0 : w.out.error();
}

// Quarantine copy of the message as it came, under a name of its own: the
// infected original is kept there, or the rebuilt message does not take
// its place (false: the message failed, the new file is gone).
bool KeepInfectedOriginal(MessageState& m, const std::string& message_path, int src, std::int64_t source_size,
                          const std::string& output_path) {
  if (!KeyOn(keys::general::kQuarantineEveryFile)) return true;
  std::string qdir = KeyText(keys::general::kQuarantineDirectory);
  if (qdir.empty() || !px::path_exists(qdir)) return true;
  std::string spooled = message_path;
  std::string name = getfnptr(spooled);
  if (!name.empty()) name.back() = 'G';
  const std::string target = px::join_path(qdir, name);
  const std::string used = px::write_file_unique(target, MailFileMode(m), [&](int fd) {
    return ReadRange(src, 0, source_size, [fd](const char* p, std::size_t k) {
      for (std::size_t done = 0; done < k;) {
        ssize_t w = ::write(fd, p + done, k - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
      }
      return true;
    });
  });
  if (!used.empty()) {
    ReportMessage("M49", "Saving Original message in Q-Dir as %s.", used.c_str());
    return true;
  }
  const int error = errno;
  std::string reason;
  GetLastErrorText(reason);
  ReportMessage("xxx", "Unable to save the original message in Q-Dir as %s! Reason: %s.", target.c_str(),
                reason.c_str());
  DropOutput(output_path);
  return RebuildFailed(m, "copying the original message to", target, error);
}

// Processed-mail backup, never over an earlier one.
void BackUpProcessedMessage(const std::string& output_path) {
  const EngineSettings& e = Engine();
  if (e.message_backup && e.save_processed && !e.message_backup_path.empty() &&
      px::path_exists(e.message_backup_path)) {
    std::string o = output_path;
    px::copy_file_unique(output_path, px::join_path(e.message_backup_path, after_scan_name(getfnptr(o))));
  }
}

// The content plug-in's copy.
void CopyForPlugin(const MessageState& m, const std::string& output_path) {
  if (m.plugin_output_path.empty()) return;
  if (px::copy_file(output_path, m.plugin_output_path, false)) return;
  std::string reason;
  GetLastErrorText(reason);
  ReportMessage("xxx", "ECRMDLL: Copy from %s to %s failed! Reason given Below.", output_path.c_str(),
                m.plugin_output_path.c_str());
  ReportMessage("xxx", "ECRMDLL: Reason: %s.", reason.c_str());
}

}  // namespace

bool FileTakenOutChanged(const px::engine::PartList& list, const std::string& host_path) {
  return HostsOfChangedFiles(list).count(host_path) != 0;
}

bool RebuildMessage(MessageContext& context, const std::string& input_dir, bool is_signed, bool infected,
                    SpoolMode spool_mode) {
  MessageState& m = context.state;
  px::engine::PartList& list = context.parts;
  const std::string message_path = MessageFilePath(list);
  if (message_path.empty()) return false;
  auto failed = [&m](const std::string& action, const std::string& path, int error) {
    return RebuildFailed(m, action, path, error);
  };

  // The message as it came: the open spool file (a rebuilt file may stand
  // under its name already), else the file itself.
  int src = m.spool_stream ? ::fileno(m.spool_stream) : -1;
  int own_src = src < 0 ? px::open_group_file(message_path, O_RDONLY) : -1;
  if (src < 0) src = own_src;
  struct SourceCloser {
    int fd;
    ~SourceCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{own_src};
  struct stat times {};
  if (src < 0 || ::fstat(src, &times) != 0) return failed("reading", message_path, errno);
  const std::int64_t source_size = times.st_size;

  std::string output_path;
  if (!CreateOutputFile(m, message_path, output_path, input_dir))
    return failed("creating the rebuilt message", output_path, errno);

  RemoveHostsOfChangedFiles(list);
  RemoveHeldParts(list);
  if (int error = WriteRebuiltMessage(m, list, src, source_size, output_path, is_signed)) {
    DropOutput(output_path);
    return failed("writing", output_path, error);
  }
  if (infected && !KeepInfectedOriginal(m, message_path, src, source_size, output_path)) return false;
  BackUpProcessedMessage(output_path);
  CopyForPlugin(m, output_path);

  // The new file takes the spool file's place in one step, on disk before
  // the message counts as rebuilt.
  if (!px::put_file_in_place(output_path, message_path)) {
    const int error = errno;
    DropOutput(output_path);
    return failed("renaming the rebuilt message to", message_path, error);
  }
  m.rebuilt = true;
  if (spool_mode == SpoolMode::kSmtpSpool) {
    struct timespec ts[2] = {times.st_atim, times.st_mtim};
    ::utimensat(AT_FDCWD, message_path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
  TestHoldPoint("rebuilt");
  return true;
}

}  // namespace px::engine
