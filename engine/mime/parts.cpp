/*
 * Keeps the ordered list of parts a message is taken apart into and manages the work files behind
 * them. Work files get random names, and their stream can hash what it writes; NoteContent takes
 * over that fingerprint or reads the file, and ContentChanged later compares the file on disk with
 * it. NoteContent must therefore run before an edit for the edit to be noticed. Release ends a
 * message: it can unlink the work files, and it resets the flags, offset and body records that
 * adding nodes depends on. Other helpers query the list and make names and text fit for files and
 * reports.
 */
#include "engine/mime/parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>

#include "engine/base/report_log.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine {

// ---------------------------------------------------------------------------
// Report hook

namespace {

// The sink lives inside the function, so it is constructed on first use, even when that comes from
// another file's static initializer.
PartsReportSink& report_sink() {
  static PartsReportSink sink;
  return sink;
}

}  // namespace

// Hands back the previous sink, so a caller can put it back when done; an empty sink restores the
// default route through ReportMessage.
PartsReportSink set_parts_report_sink(PartsReportSink sink) {
  PartsReportSink old = std::move(report_sink());
  report_sink() = std::move(sink);
  return old;
}

// A set sink gets the whole argument list and replaces the default report. Without one, only the
// first two arguments are passed on, with null for an absent one.
void parts_report(std::string_view id, std::string_view text, const std::vector<std::string>& args) {
  if (report_sink()) {
    report_sink()(id, text, args);
    return;
  }
  // ReportMessage takes C strings, and a string_view need not end in a NUL, hence the copies.
  std::string id_text(id), text_text(text);
  ReportMessage(id_text.c_str(), text_text.c_str(), args.size() > 0 ? args[0].c_str() : nullptr,
                args.size() > 1 ? args[1].c_str() : nullptr);
}

// ---------------------------------------------------------------------------
// Nodes

void PartNode::set_removal_tag(std::string_view tag) { removal_tag = std::string(tag.substr(0, kRemovalTagMax)); }
void PartNode::set_virus_name(std::string_view virus) { virus_name = std::string(virus.substr(0, kVirusNameMax)); }

void PartList::ClearBodyRecords() {
  body[0] = BodyRecord{};
  body[1] = BodyRecord{};
  html_attachment_pending = false;
}

// Updates the body records after a node is appended. A record with start 0 counts as free: the
// first body fills body[0], and later ones go to body[1], each overwriting the one before. The
// offset comes from last_line_offset, so that must be current before the node is added.
PartNode& PartList::AfterAdd(PartNode& node) {
  auto record = [this](int encoding, int html) {
    BodyRecord& r = body[0].start == 0 ? body[0] : body[1];
    r.start = last_line_offset;
    r.encoding = encoding;
    r.html = html;
  };
  if (node.kind == kPartBodyText) {
    record(node.encoding, node.html == 1 ? 1 : 0);
  } else if (node.kind == kPartAttachment && node.html == 1 && !html_attachment_pending &&
             (node.encoding == kEncodingNone || node.encoding == kEncodingQuotedPrintable ||
              node.encoding == kEncodingQuotedPrintable4)) {
    // An HTML attachment is not recorded yet; the next boundary text node records it, with that
    // moment's offset and no encoding. Until then, further HTML attachments change nothing.
    html_attachment_pending = true;
  } else if (node.kind == kPartBoundaryText && html_attachment_pending) {
    record(kEncodingNone, 1);
    html_attachment_pending = false;
  }
  return node;
}

// Appends a node, stamps it with the list's current splitter flags and updates the body records. A
// given name is kept even when empty; only an absent one is derived, and only for html == 1.
PartNode& PartList::AddPartNode(std::string_view path, int kind, int encoding, int is_attachment,
                                std::optional<std::string_view> name, int html) {
  try {
    PartNode node;
    node.path = std::string(path);
    node.kind = static_cast<PartKind>(kind);
    node.encoding = static_cast<PartEncoding>(encoding);
    node.is_attachment = is_attachment;
    if (name) {
      node.name = std::string(*name);
    } else if (html == 1) {
      // The work file's name part, as the file-name helper shows it (upper
      // case, inner dots as "_"), with ".HTM" for its last four characters.
      std::string_view p = path;
      std::size_t slash = p.find_last_of("/\\");
      std::string fn(slash == std::string_view::npos ? p : p.substr(slash + 1));
      // For "/w/ab.c.tmp" the name part is "ab.c.tmp"; the loop makes it "AB_C.TMP", since only
      // the last dot stays, and swapping the last four characters gives "AB_C.HTM".
      std::size_t last_dot = fn.rfind('.');
      for (std::size_t i = 0; i < fn.size(); ++i) {
        fn[i] = px::ascii_upper(fn[i]);
        if (fn[i] == '.' && i != last_dot) fn[i] = '_';
      }
      if (fn.size() >= 4) fn.resize(fn.size() - 4);
      node.name = fn + ".HTM";
    }
    node.html = html;
    node.tnef = flags.tnef;
    node.binhex = flags.binhex;
    node.x_uue = flags.x_uue;
    nodes_.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    // Running out of memory ends the process after the report, so callers need not handle a failed
    // add.
    parts_report("XXX", "Insufficient Memory:addstm module");
    std::exit(1);
  }
  return AfterAdd(nodes_.back());
}

// Inserts after the cursor and moves the cursor to the new node, so repeated calls keep their
// order: with A, B and the cursor on A, adding X then Y gives A, X, Y, B. Unlike AddPartNode it
// copies no splitter flags, derives no name and leaves the body records alone.
PartNode& PartList::AddPartNodeX(std::string_view path, int kind, int encoding, int is_attachment,
                                 std::optional<std::string_view> name) {
  try {
    PartNode node;
    node.path = std::string(path);
    node.kind = static_cast<PartKind>(kind);
    node.encoding = static_cast<PartEncoding>(encoding);
    node.is_attachment = is_attachment;
    if (name) node.name = std::string(*name);
    // With the cursor past the last node the new node goes to the end.
    iterator where = cursor == nodes_.end() ? nodes_.end() : std::next(cursor);
    cursor = nodes_.insert(where, std::move(node));
  } catch (const std::bad_alloc&) {
    parts_report("XXX", "Insufficient Memory:addstmx module");
    std::exit(1);
  }
  return *cursor;
}

// Matches by address, not content: a copy of a node is not found and yields end().
PartList::iterator PartList::find(const PartNode& node) {
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it)
    if (&*it == &node) return it;
  return nodes_.end();
}

void PartList::Release(bool delete_files) {
  if (delete_files) {
    for (const PartNode& n : nodes_) {
      // Only these kinds have their path unlinked; nodes of other kinds are dropped from the list
      // and their files left in place.
      if (n.kind == kPartHeaderFile || n.kind == kPartBodyText || n.kind == kPartUuencoded ||
          n.kind == kPartAttachment || n.kind == kPartEmbeddedUuencoded) {
        // The companion of a kind 4 node holds a name, not a work file.
        if (n.kind == kPartUuencoded && n.is_attachment == 0) continue;
        if (!n.path.empty()) ::unlink(n.path.c_str());
      }
    }
  }
  nodes_.clear();
  // The cursor may have pointed at a node that clear() just destroyed.
  cursor = nodes_.end();
  flags = SplitterFlags{};
  last_line_offset = 0;
  ClearBodyRecords();
}

namespace {

// Size and hash of a file; false when it cannot be read.
bool Fingerprint(const std::string& path, std::int64_t& size, std::uint64_t& hash) {
  int fd = px::open_group_file(path, O_RDONLY);
  if (fd < 0) return false;
  XXH3_state_t* state = XXH3_createState();
  bool ok = state && XXH3_64bits_reset(state) == XXH_OK;
  size = 0;
  // One buffer per thread, reused between calls, keeps 256 KB off the stack and saves allocating
  // it for each file.
  static thread_local std::vector<char> buf(256 * 1024);
  while (ok) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 is the end of the file and counts as success; a negative one fails the whole
      // fingerprint. The size may then hold a partial count, while the hash is left untouched.
      ok = n == 0;
      break;
    }
    size += n;
    ok = XXH3_64bits_update(state, buf.data(), static_cast<std::size_t>(n)) == XXH_OK;
  }
  if (ok) hash = XXH3_64bits_digest(state);
  if (state) XXH3_freeState(state);
  ::close(fd);
  return ok;
}

}  // namespace

// Sets the content that ContentChanged compares against. A hash gathered while writing spares
// reading the file again, but it is used once: written_size goes back to -1, so the next call
// reads the file as it then stands.
void NoteContent(PartNode& node) {
  if (node.written_size >= 0) {
    node.noted_size = node.written_size;
    node.noted_hash = node.written_hash;
    node.written_size = -1;
    return;
  }
  if (!Fingerprint(node.path, node.noted_size, node.noted_hash)) node.noted_size = -2;  // unreadable: never "unchanged"
}

// A noted size of -1 means nothing was noted, which counts as unchanged; other negative values
// count as changed.
bool ContentChanged(const PartNode& node) {
  if (node.noted_size == -1) return false;
  if (node.noted_size < 0) return true;
  struct stat st {};
  // A missing file or a different size settles it cheaply; the file is read and hashed only when
  // the sizes agree.
  if (::stat(node.path.c_str(), &st) != 0 || st.st_size != node.noted_size) return true;
  std::int64_t size = 0;
  std::uint64_t hash = 0;
  return !Fingerprint(node.path, size, hash) || size != node.noted_size || hash != node.noted_hash;
}

bool DecodedFromTransferEncoding(const PartNode& node) {
  const bool content =
      node.kind == kPartBodyText || node.kind == kPartAttachment || node.kind == kPartEmbeddedUuencoded;
  const bool encoded = node.encoding == kEncodingBase64 || node.encoding == kEncodingQuotedPrintable ||
                       node.encoding == kEncodingQuotedPrintable4;
  return content && encoded && node.state != kPartRemoved;
}

bool AnyDecodedFromTransferEncoding(const PartList& list) {
  for (const PartNode& n : list)
    if (DecodedFromTransferEncoding(n)) return true;
  return false;
}

// Counts nodes whose is_attachment is exactly 1. One attachment without the ".ATT" ending makes
// the census kNamed for good, whatever the order: "1.att" then "a.doc", or the reverse, both end
// as kNamed. A node without a name also counts as kNamed.
AttachmentCensus CountAttachments(const PartList& list) {
  AttachmentCensus c;
  for (const PartNode& n : list) {
    if (n.is_attachment != 1) continue;
    ++c.count;
    if (!n.name) {
      c.census = Census::kNamed;
      continue;
    }
    const std::string& name = *n.name;
    if (px::iequals(name, "smime.p7s")) c.is_signed = true;
    if (name.size() >= 4 && px::iends_with(name, ".ATT")) {
      if (c.census == Census::kNone) c.census = Census::kOnlyUnnamed;
    } else {
      c.census = Census::kNamed;
    }
    if (name.size() >= 4 && px::iends_with(name, ".ZIP")) c.has_zip = true;
  }
  return c;
}

void ListRemovedAttachments(const PartList& list, std::FILE* out, std::string_view line_end) {
  if (!out) return;
  for (const PartNode& n : list) {
    if (n.state != kPartRemoved || !n.name || n.whole_message) continue;
    // Names come from the mail: one line each, whatever they hold.
    std::string line = "Attachment: " + OneLineText(*n.name);
    if (!n.removal_tag.empty())
      line += " <Removed because Script-Enabling Tag \"" + OneLineText(n.removal_tag) + "\" found>";
    line += line_end;
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

// Skips spaces only, not tabs. The result points into the caller's text, and null comes back as
// null.
const char* SkipLeadingBlanks(const char* text) {
  if (!text) return text;
  while (*text == ' ') ++text;
  return text;
}

std::string_view SkipLeadingBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// Copies up to count bytes from the current positions: 25000 bytes go as 10240, 10240 and 4520.
// The result may be less than count at end of file or on an error, and a block written only in
// part is not counted, though some of it may have reached the target.
std::int64_t CopyBytesBetweenFiles(std::FILE* source, std::FILE* target, std::int64_t count) {
  if (!source || !target) return 0;
  char block[10240];
  std::int64_t done = 0;
  while (done < count) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count - done, sizeof block));
    std::size_t got = std::fread(block, 1, want, source);
    if (got == 0) break;
    if (std::fwrite(block, 1, got, target) != got) break;
    done += static_cast<std::int64_t>(got);
    if (got < want) break;
  }
  return done;
}

void SpacesToNbsp(std::string& text, bool enabled) {
  if (!enabled) return;
  // The limit is on the converted text, and an entity is never split: 166 spaces give 996
  // characters, and the 167th would make 1002, so the text ends there. Text without spaces is cut
  // at 1000 too.
  constexpr std::size_t kLimit = 1000;
  std::string out;
  for (char c : text) {
    std::string_view piece = c == ' ' ? std::string_view("&nbsp;") : std::string_view(&c, 1);
    if (out.size() + piece.size() > kLimit) break;
    out += piece;
  }
  text = std::move(out);
}

// ---------------------------------------------------------------------------
// Work files

std::string RandomWorkName() {
  static std::mt19937 gen(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> dist(0, 99999999);
  char buf[16];
  // Zero-padded to eight digits, so 42 gives "00000042". A name can repeat; the callers rely on
  // exclusive creation to detect that.
  std::snprintf(buf, sizeof buf, "%08d", dist(gen));
  return buf;
}

namespace {

std::string join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

// A work file's stream that hashes what it writes. The stream's position
// is asked for only (its writes append).
struct HashingFile {
  // The stream owns the descriptor and the hash state until it is closed. The WrittenContent
  // belongs to the caller and must outlive the stream.
  int fd;
  XXH3_state_t* state;
  WrittenContent* written;
};

ssize_t HashingWrite(void* cookie, const char* data, std::size_t size) {
  auto* file = static_cast<HashingFile*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(file->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Only bytes that reached the descriptor are hashed. The digest is renewed after each write, so
  // size and hash match the file after any flush, with no closing step.
  if (XXH3_64bits_update(file->state, data, done) != XXH_OK) return 0;
  file->written->size += static_cast<std::int64_t>(done);
  file->written->hash = XXH3_64bits_digest(file->state);
  return static_cast<ssize_t>(done);  // short: the stream's error
}

// Answers the position query behind ftell with the count of bytes written; any real seek is
// refused, because the running hash can only go forward.
int HashingSeek(void* cookie, off64_t* offset, int whence) {
  auto* file = static_cast<HashingFile*>(cookie);
  if (whence != SEEK_CUR || *offset != 0) {
    errno = ESPIPE;
    return -1;
  }
  *offset = file->written->size;
  return 0;
}

int HashingClose(void* cookie) {
  auto* file = static_cast<HashingFile*>(cookie);
  const int rc = ::close(file->fd);
  XXH3_freeState(file->state);
  delete file;
  return rc;
}

// The stream of `fd`, keeping in `written` what reached it.
std::FILE* HashingStream(int fd, WrittenContent* written) {
  *written = WrittenContent{};
  XXH3_state_t* state = XXH3_createState();
  if (!state || XXH3_64bits_reset(state) != XXH_OK) {
    if (state) XXH3_freeState(state);
    errno = ENOMEM;
    return nullptr;
  }
  // The hash of no bytes, so a file that stays empty still has a valid one.
  written->hash = XXH3_64bits_digest(state);
  auto* file = new (std::nothrow) HashingFile{fd, state, written};
  std::FILE* f = file ? ::fopencookie(file, "wb", {nullptr, HashingWrite, HashingSeek, HashingClose}) : nullptr;
  if (!f) {
    // The descriptor is left open here: on failure it still belongs to the caller, which closes
    // it.
    delete file;
    XXH3_freeState(state);
    errno = ENOMEM;
  }
  return f;
}

}  // namespace

// Leaves an empty file in place to reserve the name. O_EXCL tests and creates in one step, so two
// processes drawing the same number cannot share a file. Only a taken name is retried; any other
// error returns "" at once.
std::string NewWorkFile(std::string_view dir, std::string_view ext) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = join(dir, RandomWorkName() + std::string(ext));
    int fd = px::open_group_file(path, O_WRONLY | O_CREAT | O_EXCL);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

// Like NewWorkFile, but returns the open stream, and sets the path only on success. On failure it
// returns null with the reason in errno and leaves no file behind.
std::FILE* CreateWorkFile(std::string_view dir, std::string_view ext, std::string* path, WrittenContent* written) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string p = join(dir, RandomWorkName() + std::string(ext));
    int fd = px::open_group_file(p, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) {
      if (errno != EEXIST) return nullptr;
      continue;
    }
    std::FILE* f = written ? HashingStream(fd, written) : ::fdopen(fd, "wb");
    if (!f) {
      // close and unlink may overwrite errno, so the reason for the failure is saved across them.
      const int error = errno;
      ::close(fd);
      ::unlink(p.c_str());
      errno = error;
      return nullptr;
    }
    *path = std::move(p);
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

// Closes the stream and returns 0 or an errno value, keeping the first error found. The stream is
// gone afterwards either way.
int CloseWrittenFile(std::FILE* f) {
  if (!f) return 0;
  int error = 0;
  // The error flag tells that a write failed, not why. Flushing again may bring the reason back;
  // with nothing left to flush, a NUL byte is written to provoke it. Should that byte get through,
  // the result is still EIO, so the file must not be taken as complete.
  if (std::ferror(f)) {
    errno = 0;
    if (std::fflush(f) != 0) {
      error = errno;
    } else if (std::fputc('\0', f) != EOF && std::fflush(f) != 0) {
      error = errno;
    }
    if (error == 0) error = EIO;
  }
  errno = 0;
  if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

std::string NewWorkDirectory(std::string_view dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = join(dir, RandomWorkName());
    if (px::create_directory(path)) return path;
    if (px::last_error() != px::ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

namespace {

// Bytes beyond ASCII are not accepted, so a run of UTF-8 letters becomes a single "_" in
// SafeFileName.
bool SafeInFileName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '+' || c == ',';
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, with or without an
// extension: Windows opens the device under such a name.
bool DeviceName(std::string_view name) {
  // The stem ends at the first dot, so "con.tar.gz" is matched as "CON".
  const std::string stem = px::to_upper_ascii(name.substr(0, name.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

}  // namespace

std::string SafeFileName(std::string_view name, std::string_view fallback) {
  // Both separators count, so "..\dir/a.txt" is reduced to "a.txt".
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string safe;
  for (char c : name) {
    if (SafeInFileName(c))
      safe += c;
    else if (safe.empty() || safe.back() != '_')
      safe += '_';
  }
  // A leading "-" could be read as an option by a command, and a leading "." would hide the file.
  if (!safe.empty() && (safe.front() == '-' || safe.front() == '.')) safe.front() = '_';
  while (!safe.empty() && safe.back() == '.') safe.pop_back();
  if (safe.size() > kSafeFileNameMax) {
    // The extension stays, for whoever opens the file by it.
    const std::size_t dot = safe.rfind('.');
    // An ending counts as an extension up to 16 characters, dot included; a longer one is cut like
    // the rest of the name. The result is exactly kSafeFileNameMax long.
    const std::size_t ext = dot != std::string::npos && safe.size() - dot <= 16 ? safe.size() - dot : 0;
    safe = safe.substr(0, kSafeFileNameMax - ext) + safe.substr(safe.size() - ext);
  }
  // A name with nothing left but underscores says nothing, so the fallback is used, returned just
  // as the caller gave it.
  if (safe.find_first_not_of("_") == std::string::npos) safe.clear();
  if (safe.empty()) return std::string(fallback);
  // "aux.txt" becomes "_aux.txt", whose stem is no longer a device.
  if (DeviceName(safe)) safe.insert(0, "_");
  return safe;
}

}  // namespace px::engine
