// Message splitting: one forward pass over the message body that writes
// every piece into a work file and appends its node to the part list.
#include "engine/splitter.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base64uu.h"
#include "engine/engine.h"
#include "engine/headerwords.h"
#include "engine/qpcodec.h"
#include "engine/tnef.h"
#include "platform/files.h"
#include "platform/pathcase.h"
#include "platform/process.h"
#include "utility/general.h"

SplitterTiming& SplitTiming() {
  static SplitterTiming timing;
  return timing;
}

namespace {

using px::PartList;
using px::PartNode;

constexpr std::size_t kPiece = 64 * 1024;          // longest piece of a line read at once
constexpr std::size_t kJoinedMax = 1 << 20;        // a decoded text line is joined up to this length
constexpr std::size_t kBoundaryValueMax = 197;
constexpr int kDepthMax = kBoundaryEntries - 1;    // 199
constexpr const char* kBinHexIntro = "(This file must be converted with BinHex";

bool istarts(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::size_t ifind(std::string_view text, std::string_view pattern, std::size_t from = 0) {
  if (pattern.empty()) return 0;
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, pattern.data(), pattern.size()) == 0) return i;
  return std::string::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void trim(std::string& s) {
  std::size_t a = 0;
  while (a < s.size() && is_blank(s[a])) ++a;
  std::size_t b = s.size();
  while (b > a && (is_blank(s[b - 1]) || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  s = s.substr(a, b - a);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Value of parameter `name` ("name", "filename", "boundary") in a header
// line: the parameter must start the value or follow ";", a blank or a TAB;
// blanks around "=" are allowed. A quoted value ends at the next quote, an
// unquoted one at ";" or a blank. npos when absent.
bool find_param(std::string_view line, std::string_view name, std::string& value) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = ifind(line, name, pos);
    if (at == std::string::npos) return false;
    pos = at + 1;
    if (at > 0) {
      char before = line[at - 1];
      if (before != ';' && before != ' ' && before != '\t' && before != ':') continue;
    }
    std::size_t i = at + name.size();
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    value.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      std::size_t end = line.find('"', i);
      value = std::string(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
    } else {
      std::size_t end = i;
      while (end < line.size() && line[end] != ';' && !is_blank(line[end])) ++end;
      value = std::string(line.substr(i, end - i));
    }
    return true;
  }
}

// An attachment name taken from the mail, as the policy steps see it: the
// tail that fits a path in the install directory, normalised by getfn.
std::string take_attachment_name(const std::string& raw, bool& double_extension) {
  std::string fitted = raw;
  const long room = 250 - static_cast<long>(Engine().install_dir.size());
  if (static_cast<long>(fitted.size()) >= room) {
    std::string kept;
    long want = std::max(1L, room - 1);
    for (auto it = fitted.rbegin(); it != fitted.rend() && static_cast<long>(kept.size()) < want; ++it)
      if (*it != ' ') kept.insert(kept.begin(), *it);
    fitted = kept;
  }
  std::string name;
  if (getfn(fitted, name) == 1) double_extension = true;
  trim(name);
  return name;
}

// ---------------------------------------------------------------------------
// Line reader: physical lines, whole, with their own line end (CR LF, LF or
// a lone CR). A line longer than kPiece comes in pieces.

struct Piece {
  std::string raw;   // bytes of the piece (dot-unstuffed for the first piece)
  std::string text;  // raw trimmed at its end (blank lines empty); the first piece only
  const char* term = "";  // the line's end: "\r\n", "\n", "\r" or "" (cut, or end of data)
  bool complete = true;
  bool continuation = false;
  long start = 0;
  long end = 0;  // just after the piece (its line end included)
};

class LineReader {
 public:
  explicit LineReader(std::FILE* f) : f_(f), buf_(kBuffer) { base_ = f ? std::ftell(f) : 0; }

  bool next(Piece& p) {
    p.raw.clear();
    p.continuation = cont_;
    p.start = tell();
    for (;;) {
      if (pos_ == len_ && !fill()) {
        cont_ = false;
        if (p.raw.empty()) return false;
        p.term = "";
        p.complete = true;
        return true;
      }
      const char* begin = buf_.data() + pos_;
      const std::size_t avail = std::min(len_ - pos_, kPiece - p.raw.size());
      const char* lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
      const char* cr = static_cast<const char*>(std::memchr(begin, '\r', lf ? static_cast<std::size_t>(lf - begin) : avail));
      const char* end = cr ? cr : lf;
      if (!end) {
        p.raw.append(begin, avail);
        pos_ += avail;
        if (p.raw.size() >= kPiece) {
          p.term = "";
          p.complete = false;
          cont_ = true;
          return true;
        }
        continue;
      }
      p.raw.append(begin, static_cast<std::size_t>(end - begin));
      pos_ += static_cast<std::size_t>(end - begin) + 1;
      if (*end == '\n') {
        p.term = "\n";
      } else if (peek() == '\n') {
        ++pos_;
        p.term = "\r\n";
      } else {
        p.term = "\r";
      }
      p.complete = true;
      cont_ = false;
      return true;
    }
  }

  // Position of the next byte to be read.
  long tell() const { return base_ + static_cast<long>(pos_); }
  void seek(long pos) {
    std::fseek(f_, pos, SEEK_SET);
    base_ = pos;
    pos_ = len_ = 0;
    cont_ = false;
  }
  // Before others read the stream: it stands where this reader does.
  void hand_over() { seek(tell()); }
  // After others read it: go on where they left it.
  void take_back() {
    base_ = std::ftell(f_);
    pos_ = len_ = 0;
    cont_ = false;
  }

 private:
  static constexpr std::size_t kBuffer = 256 * 1024;

  bool fill() {
    base_ += static_cast<long>(len_);
    pos_ = len_ = 0;
    len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
    return len_ > 0;
  }
  int peek() {
    if (pos_ == len_ && !fill()) return EOF;
    return static_cast<unsigned char>(buf_[pos_]);
  }

  std::FILE* f_;
  std::vector<char> buf_;
  long base_ = 0;  // stream offset of buf_[0]
  std::size_t pos_ = 0, len_ = 0;
  bool cont_ = false;
};

// ---------------------------------------------------------------------------
// Output files

struct OutFile {
  std::FILE* f = nullptr;
  std::string path;
  int first_line = 0;           // 0 until the first line is written
  std::string prev_term;        // raw mode: the end of the line written last
  std::string b64_carry;        // base64 characters of a long line not yet decoded
  bool damaged = false;
  // The message bytes written into this file so far (-1: none yet), and the
  // node that stands for it once there is one.
  long src_begin = -1, src_end = -1;
  PartNode* node = nullptr;
  SplitResult* errors = nullptr;  // where a write failure is recorded

  bool open(const std::string& p) {
    path = p;
    f = px::fopen_rewrite(p);
    first_line = 0;
    prev_term.clear();
    b64_carry.clear();
    damaged = false;
    src_begin = src_end = -1;
    node = nullptr;
    if (!f && errors) errors->Fail("creating", p, errno);
    return f != nullptr;
  }
  // Closes the file; a write that did not reach it (the stream's error
  // state, or the final flush) is recorded.
  void close() {
    if (!f) return;
    int error = std::ferror(f) ? (errno ? errno : EIO) : 0;
    if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
    f = nullptr;
    if (error != 0 && errors) errors->Fail("writing", path, error);
  }
  bool empty_file() const {
    if (!f) return true;
    return std::ftell(f) <= 0;
  }
};

enum class Target { Drop, TextFirst, Raw, Base64, Decoded };

struct Base64Alphabet {
  bool member[256] = {};
  constexpr Base64Alphabet() {
    for (int c = 'A'; c <= 'Z'; ++c) member[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) member[c] = true;
    for (int c = '0'; c <= '9'; ++c) member[c] = true;
    member[static_cast<int>('+')] = member[static_cast<int>('/')] = true;
  }
};
constexpr Base64Alphabet kBase64Alphabet{};

inline bool is_base64_char(unsigned char c) { return kBase64Alphabet.member[c]; }

struct Splitter {
  MessageState& m;
  PartList& list;
  std::string work;
  std::FILE* msg;
  LineReader rd;
  SplitResult result;
  long lines_read = 0;
  long body_start = 0;  // where the body begins (the header ends there)

  OutFile first;            // the first body file
  bool first_open = false;
  OutFile part;             // the current part file
  OutFile trailing;         // text after a block in a plain message
  PartNode* part_node = nullptr;

  // Current MIME part.
  std::string part_path, part_name;
  int encoding = 0;
  bool is_attachment = false, in_body = false, not_plain = false, conflict = false;
  bool tnef = false, binhex = false, xuue = false, part_html = false;
  bool headers_in_body = false, rfc822 = false, saw_header_line = false;
  bool finished = true;     // the current part's after-steps ran
  int header_kind = 0;      // header being continued: 0 none, 1 type, 2 encoding, 3 disposition
  int header_first_encoding = -1;
  bool disposition_path_made = false;
  bool first_body_damaged = false;

  // Where the rest of a long line goes.
  Target cont_target = Target::Drop;
  OutFile* cont_out = nullptr;

  Splitter(MessageState& state, PartList& l, std::string w)
      : m(state), list(l), work(std::move(w)), msg(state.spool_stream), rd(state.spool_stream) {
    first.errors = part.errors = trailing.errors = &result;
  }

  // A work file that could not be created: its lines would be lost.
  void creation_failed(const std::string& path) {
    result.Fail("creating", path.empty() ? work + "/*.ATT" : path, errno);
  }
  // Closes a work file written outside an OutFile.
  void close_written(std::FILE* f, const std::string& path) {
    int error = std::ferror(f) ? (errno ? errno : EIO) : 0;
    if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
    if (error != 0) result.Fail("writing", path, error);
  }

  // --- reading ----------------------------------------------------------------

  bool read(Piece& p) {
    if (!rd.next(p)) return false;
    p.end = rd.tell();
    if (SplitTiming().ms > 0 && SplitTiming().lines > 0 && ++lines_read % SplitTiming().lines == 0)
      ::usleep(static_cast<useconds_t>(SplitTiming().ms) * 1000);
    if (p.continuation) {
      p.text.clear();
      return true;
    }
    list.last_line_offset = p.start;
    // The spool file is the stream that follows DATA: a leading dot is
    // doubled there. A lone "." was never stuffed (it would end the data
    // for the next server): the message is written anew with it stuffed.
    if (p.raw.size() >= 2 && p.raw[0] == '.' && p.raw[1] == '.') {
      p.raw.erase(0, 1);
    } else if (p.raw == "." && p.complete && m.escape_lone_dot) {
      m.lone_dot_escaped = true;
      m.rebuild_wanted = true;
    }
    p.text = p.raw;
    if (p.text.find_first_not_of(" \t") == std::string::npos) p.text.clear();
    while (!p.text.empty() && is_blank(p.text.back())) p.text.pop_back();
    return true;
  }

  // Continues a long line whose first piece was handled.
  void continue_line(Piece& p) {
    OutFile* o = cont_out;
    if (!o || !o->f) return;
    switch (cont_target) {
      case Target::Drop:
        return;
      case Target::TextFirst:
      case Target::Raw:
        std::fwrite(p.raw.data(), 1, p.raw.size(), o->f);
        if (p.complete) o->prev_term = p.term;
        wrote(*o, p);
        return;
      case Target::Base64: {
        std::string s = o->b64_carry;
        for (char c : p.raw)
          if (is_base64_char(static_cast<unsigned char>(c)) || c == '=') s.push_back(c);
        if (p.complete) {
          o->b64_carry.clear();
          if (!decode_base64(s, *o)) o->damaged = true;
          wrote(*o, p);
          return;
        }
        std::size_t whole = s.size() / 4 * 4;
        std::string out;
        Base64DecodeBuffer(s.data(), static_cast<int>(whole), out);
        std::size_t pads = 0;
        while (pads < 2 && pads < whole && s[whole - 1 - pads] == '=') ++pads;
        out.resize(out.size() > pads ? out.size() - pads : 0);
        std::fwrite(out.data(), 1, out.size(), o->f);
        o->b64_carry = s.substr(whole);
        wrote(*o, p);
        return;
      }
      case Target::Decoded:
        return;  // quoted-printable and uuencoded lines are never that long; the rest goes
    }
  }

  // --- nodes --------------------------------------------------------------------

  PartNode& add(const std::string& path, int kind, int enc, int att, std::optional<std::string> name, int html) {
    list.flags.tnef = tnef ? 1 : 0;
    list.flags.binhex = binhex ? 1 : 0;
    list.flags.x_uue = xuue ? 1 : 0;
    PartNode& n = list.AddPartNode(path, kind, enc, att,
                                   name ? std::optional<std::string_view>(*name) : std::nullopt, html);
    list.flags = {};
    return n;
  }

  void report_attachment(const std::string& name, const std::string& path) {
    px::parts_report("XXX", "Attachment: %s (%s)\n", {name, path});
  }

  // Closes the first body file and adds it as kind 3.
  void close_first(int enc, int html) {
    if (!first_open) return;
    const bool empty = first.empty_file();
    first.close();
    first_open = false;
    PartNode& n = add(first.path, px::kPartBodyText, empty ? 0 : enc, 0, std::nullopt, html);
    if (first_body_damaged || first.damaged) n.state = px::kPartDamaged;
    // A body that received no line stands at the start of the body.
    n.source_begin = first.src_begin >= 0 ? first.src_begin : body_start;
    n.source_end = first.src_begin >= 0 ? first.src_end : body_start;
  }

  // A text node for the message bytes [begin, end).
  void text_node(const std::string& text, int kind, long begin, long end) {
    bool t = tnef, b = binhex, x = xuue;
    tnef = binhex = xuue = false;
    PartNode& n = add(text, kind, 0, 0, std::nullopt, 0);
    n.source_begin = begin;
    n.source_end = end;
    tnef = t, binhex = b, xuue = x;
  }

  // Notes that the line `p` went into `o`.
  void wrote(OutFile& o, const Piece& p) {
    if (o.src_begin < 0) o.src_begin = p.start;
    o.src_end = rd.tell();
    if (o.node) {
      o.node->source_begin = o.src_begin;
      o.node->source_end = o.src_end;
    }
  }

  // --- writing ------------------------------------------------------------------

  // A line of text (the first body file): as it came, trailing blanks and
  // line end included, so a body written back keeps its lines.
  void write_text(OutFile& o, const Piece& p) {
    write_raw(o, p);
    cont_target = p.complete ? Target::Drop : Target::TextFirst;
  }

  // A line copied exactly, joined by the previous line's own end.
  void write_raw(OutFile& o, const Piece& p) {
    if (o.first_line) std::fwrite(o.prev_term.data(), 1, o.prev_term.size(), o.f);
    o.first_line = 1;
    std::fwrite(p.raw.data(), 1, p.raw.size(), o.f);
    o.prev_term = p.term;
    cont_target = p.complete ? Target::Drop : Target::Raw;
    cont_out = &o;
    wrote(o, p);
  }

  // One base64 line into o; false when it is no base64 line. Whole groups
  // of the alphabet (padding only at the end) are decoded here; anything
  // else goes to the tolerant line decoder, which may borrow characters of
  // the next line from the message.
  std::string scratch;
  bool decode_base64(std::string& line, OutFile& o) {
    const std::size_t n = line.size();
    if (n == 0) return true;
    if (n % 4 == 0) {
      std::size_t i = 0;
      while (i < n && is_base64_char(static_cast<unsigned char>(line[i]))) ++i;
      std::size_t pads = 0;
      while (i + pads < n && line[i + pads] == '=') ++pads;
      if (i + pads == n && pads <= 2) {
        Base64DecodeBuffer(line.data(), static_cast<int>(n), scratch);
        scratch.resize(scratch.size() - pads);
        std::fwrite(scratch.data(), 1, scratch.size(), o.f);
        return true;
      }
    }
    rd.hand_over();
    int r = DecodeBase64Line(line, scratch, o.f, msg);
    rd.take_back();
    return r != 0;
  }

  // Decodes one line in encoding `enc` into o; false on a base64 decode failure.
  bool write_decoded(OutFile& o, Piece& p, int enc, bool uue) {
    cont_out = &o;
    if (enc == 1) {
      if (!p.complete) {
        cont_target = Target::Base64;
        o.b64_carry.clear();
        Piece first_piece = p;
        first_piece.continuation = true;
        first_piece.complete = false;
        continue_line(first_piece);
        return true;
      }
      cont_target = Target::Drop;
      std::string line = p.text;
      const bool ok = decode_base64(line, o);
      wrote(o, p);
      return ok;
    }
    std::string out;
    if (!p.complete) {
      // Join the rest of the line (bounded) before decoding it.
      std::string joined = p.text;
      Piece more;
      while (rd.next(more)) {
        if (joined.size() < kJoinedMax) joined.append(more.raw, 0, kJoinedMax - joined.size());
        if (more.complete) break;
      }
      while (!joined.empty() && is_blank(joined.back())) joined.pop_back();
      cont_target = Target::Drop;
      DecodeBodyLine(joined, out, o.first_line, o.f, uue);
      wrote(o, p);
      return true;
    }
    cont_target = Target::Drop;
    DecodeBodyLine(p.text, out, o.first_line, o.f, uue);
    wrote(o, p);
    return true;
  }

  // --- BinHex and TNEF ---------------------------------------------------------

  void finish_part() {
    if (finished) return;
    finished = true;
    part.close();
    if (!part_node) {
      tnef = binhex = false;
      return;
    }
    if (part_node->name && strcasecmp(part_node->name->c_str(), "WINMAIL.DAT") == 0 &&
        px::IsTnefFile(part_node->path))
      tnef = true;
    if (binhex) {
      std::string name;
      if (BinHexDecode(part_node->path, work, name) == 0 && !name.empty()) part_node->name = name;
    }
    if (tnef) {
      if (int error = px::DecodeTnef(list, part_node->path, work)) result.Fail("cutting the TNEF pieces of", part_node->path, error);
    }
    tnef = binhex = false;
  }

  // --- message level -------------------------------------------------------------

  // Step 1: a BinHex block in the message text.
  bool binhex_block(Piece& p) {
    std::string path = px::NewWorkFile(work, ".ATT");
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!f) {
      creation_failed(path);
      return false;
    }
    std::fwrite(p.text.data(), 1, p.text.size(), f);
    std::fputc('\n', f);
    Piece q;
    long block_end = rd.tell();
    while (read(q)) {
      if (!q.continuation && q.text.empty()) break;
      block_end = rd.tell();
      if (q.continuation) continue;
      std::fwrite(q.text.data(), 1, q.text.size(), f);
      std::fputc('\n', f);
    }
    close_written(f, path);
    std::string name;
    BinHexDecode(path, work, name);
    close_first(0, m.html_body ? 1 : 0);
    if (name.empty()) name = upper(base_name(path));
    binhex = true;
    PartNode& n = add(path, px::kPartAttachment, 0, 1, name, 0);
    n.source_begin = p.start;
    n.source_end = block_end;
    binhex = false;
    report_attachment(name, path);
    ++result.attachments;
    return true;
  }

  // Step 2: a uuencoded block. True when the line started a block.
  bool uuencoded_block(Piece& p) {
    const std::string& line = p.text;
    if (line.compare(0, 5, "begin") != 0) return false;
    if (line.size() > 5 && !is_blank(line[5])) return false;
    int pos = 0;
    std::string w1 = NextWord(line, pos, 260);
    std::string w2 = pos >= 0 ? NextWord(line, pos, 256) : std::string();
    bool strict = strcasecmp(w1.c_str(), "begin") == 0 && strcasecmp(w2.c_str(), "666") == 0;
    std::string name;
    if (pos >= 0 && pos < static_cast<int>(line.size())) {
      name = line.substr(static_cast<std::size_t>(pos), 255);
      trim(name);
    }
    if (name.empty()) name = w2;
    if (name.empty()) return false;
    std::string shown = take_attachment_name(name, m.double_extension);
    if (shown.empty()) shown = name;
    std::string path = px::NewWorkFile(work, ".ATT");
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!f) {
      creation_failed(path);
      return false;
    }
    long after_begin = rd.tell();
    int decoded_lines = 0;
    rd.hand_over();
    int ok = UudecodeStream(msg, f, decoded_lines);
    rd.take_back();
    long size = std::ftell(f);
    close_written(f, path);
    bool decoded = false;
    if (ok == 0) {
      px::parts_report("xxx", "File %s stored in invalid UUE format!\n", {shown});
      if (decoded_lines == 0 && !strict) {
        rd.seek(after_begin);
        return false;
      }
    } else if (size <= 0) {
      rd.seek(after_begin);
      return false;
    } else {
      decoded = true;
    }
    if (decoded) {
      // The decoder stops before the "end" line; it belongs to the block.
      long at = rd.tell();
      Piece e;
      if (!read(e) || e.continuation || !istarts(e.text, "end")) rd.seek(at);
    }
    bool was_open = first_open;
    if (decoded && px::IsTnefFile(path)) tnef = true;
    if (decoded && strcasecmp(shown.c_str(), "WINMAIL.DAT") == 0 && px::IsTnefFile(path)) tnef = true;
    close_first(0, m.html_body ? 1 : 0);
    PartNode& n = add(path, px::kPartUuencoded, px::kEncodingUuencodedBlock, 1, shown, 0);
    if (!decoded) n.state = was_open ? px::kPartUudecodeFailed : px::kPartDamaged;
    n.source_begin = p.start;  // the begin line through the end line
    n.source_end = rd.tell();
    bool container = tnef;
    tnef = false;
    add(shown, px::kPartUuencoded, 0, 0, std::nullopt, 0);
    report_attachment(shown, path);
    ++result.attachments;
    if (container) {
      if (int error = px::DecodeTnef(list, path, work)) result.Fail("cutting the TNEF pieces of", path, error);
    }
    return true;
  }

  // The attachment file of a body that the top-level header declared an
  // attachment, opened at its first line. False when it cannot be written.
  bool open_whole_body(int enc) {
    if (part.f) return true;
    if (whole_body_failed) return false;
    close_first(0, m.html_body ? 1 : 0);
    if (!part.open(m.whole_body_path)) {
      whole_body_failed = true;
      return false;
    }
    std::string name = m.whole_body_name.empty() ? upper(base_name(m.whole_body_path)) : m.whole_body_name;
    report_attachment(name, m.whole_body_path);
    ++result.attachments;
    xuue = enc != 0 && m.x_uue;
    part_node = &add(m.whole_body_path, px::kPartAttachment, enc, 1, name, 0);
    part.node = part_node;
    return true;
  }

  // Step 4: a line outside any MIME part.
  void plain_line(Piece& p) {
    const int kind = m.content_kind;
    if (kind == kContentPlain || kind == kContentMultipart) {
      if (m.whole_body_attachment && !m.whole_body_path.empty()) {
        if (open_whole_body(0)) write_raw(part, p);
        return;
      }
      if (first_open) {
        write_text(first, p);
      } else if (kind == kContentPlain && after_block) {
        // Text after a uuencoded or BinHex block stays in the message.
        if (!trailing.f) {
          std::string path = px::NewWorkFile(work, ".ATT");
          if (path.empty()) creation_failed(path);
          if (path.empty() || !trailing.open(path)) return;
          trailing.node = &add(path, px::kPartAttachment, 0, 0, std::nullopt, 0);
        }
        write_text(trailing, p);
      }
      return;
    }
    // Content kind 2 (base64) or 4 (quoted-printable) for the whole body.
    const int enc = kind == kContentBase64 ? 1 : 4;
    if (!m.whole_body_path.empty()) {
      if (open_whole_body(enc == 1 ? 1 : 2) && !write_decoded(part, p, enc, m.x_uue) && part_node)
        part_node->state = px::kPartDamaged;
      return;
    }
    if (first_open && !write_decoded(first, p, enc, m.x_uue)) first_body_damaged = true;
  }
  bool whole_body_failed = false;
  bool after_block = false;

  // --- MIME --------------------------------------------------------------------

  const std::string& boundary() const { return m.boundaries[static_cast<std::size_t>(m.boundary_depth)]; }

  void append_header_text(const std::string& line) {
    if (m.part_header_text.size() + line.size() + 1 > kPartHeaderTextMax) return;
    m.part_header_text += line;
    m.part_header_text += '\n';
  }

  // A part starts at the line at `begin` (its boundary line).
  long part_begin = 0;
  void start_part(const std::string& boundary_line, long begin) {
    part_begin = begin;
    if (m.part_header_text.size() + boundary_line.size() + 1 > 3999) m.part_header_text.clear();
    m.part_header_text += boundary_line;
    m.part_header_text += '\n';
    part.close();
    part_node = nullptr;
    part_path.clear();
    part_name.clear();
    encoding = 0;
    is_attachment = in_body = not_plain = conflict = tnef = binhex = xuue = part_html = false;
    rfc822 = saw_header_line = part_open_failed = false;
    headers_in_body = m.multipart_digest;
    header_kind = 0;
    header_first_encoding = -1;
    finished = false;
    in_part = true;
    any_part = true;
  }
  bool any_part = false;  // a boundary line started a part

  // Is the line at `pos` ahead (after empty lines) the start of more parts?
  // Leaves the reader at the first non-empty line.
  bool delimiter_continues(std::string& next_line, bool& at_end) {
    Piece q;
    for (;;) {
      long start = rd.tell();
      if (!read(q)) {
        at_end = true;
        return false;
      }
      if (q.continuation) continue;
      std::string t = q.text;
      StripHeaderComments(t);
      if (t.empty()) continue;
      rd.seek(start);
      next_line = t;
      at_end = false;
      if (istarts(t, "Con")) return true;
      std::string probe = t;
      return MatchBoundaryLine(probe, boundary()) == 0;
    }
  }

  // Step 3 of the main loop: boundary lines, close delimiters, preamble.
  void mime_line(Piece& p) {
    std::string line = p.text;
    std::string delimiter = boundary() + "--";
    if (MatchCloseDelimiter(line, delimiter) == 0) {
      std::string next;
      bool at_end = false;
      if (delimiter_continues(next, at_end)) {
        if (!next.empty() && next[0] == '-') return;  // the delimiter line is dropped
        std::string b = boundary();
        start_part(b, p.start);
        return;
      }
      --m.boundary_depth;
      text_node(line + (m.boundary_depth < 0 ? "\n\n" : "\n"), px::kPartBoundaryText, p.start, p.end);
      return;
    }
    if (MatchBoundaryLine(line, boundary()) != 0) {
      if (istarts(line, "Con")) {
        // A boundary the sender left out: the line is the first header line.
        rd.seek(p.start);
        start_part(boundary(), p.start);
      }
      return;
    }
    start_part(line, p.start);
  }

  // --- part headers ---------------------------------------------------------------

  void content_type_line(const std::string& line, bool continuation) {
    std::string value = continuation ? line : line.substr(std::min(line.size(), line.find(':') + 1));
    std::string v = value;
    trim(v);
    std::string charset;
    if (find_param(v, "charset", charset)) {
      if (istarts(charset, "GB") || istarts(charset, "KS") || istarts(charset, "BIG") || istarts(charset, "EUC"))
        m.asian_charset = true;
    }
    if (!continuation) {
      if (istarts(v, "application/ms-tnef")) {
        tnef = true;
        not_plain = true;
        return;
      }
      if (istarts(v, "application/mac-binhex40")) {
        binhex = true;
        not_plain = true;
        return;
      }
      if (istarts(v, "message/rfc822")) {
        headers_in_body = true;
        rfc822 = true;
      }
      if (istarts(v, "multipart/")) {
        nested_multipart(v);
        return;
      }
    }
    std::string decoded = v;
    DecodeNameParameter(decoded, 1);
    std::string name;
    if (find_param(decoded, "name", name)) {
      std::string shown = take_attachment_name(name, m.double_extension);
      if (!shown.empty()) {
        is_attachment = true;
        part_name = shown;
        if (part_path.empty()) part_path = px::NewWorkFile(work, ".ATT");
      }
    }
    if (continuation) return;
    if (istarts(v, "text/plain")) {
      not_plain = false;
    } else {
      not_plain = true;
    }
    if (istarts(v, "text/html")) {
      part_html = true;
      m.html_body = true;
    }
  }

  bool nested_found = false;

  // A multipart inside a part: its boundary on the line or a continuation.
  void nested_multipart(const std::string& value) {
    std::string b;
    bool found = find_param(value, "boundary", b);
    while (!found) {
      long start = rd.tell();
      Piece q;
      if (!read(q)) break;
      if (q.continuation) continue;
      std::string t = q.text;
      StripHeaderComments(t);
      if (t.empty() || !is_blank(t[0])) {
        rd.seek(start);
        break;
      }
      append_header_text(t);
      found = find_param(t, "boundary", b);
    }
    if (!found) {
      not_plain = true;
      return;
    }
    if (b.size() > kBoundaryValueMax) b.resize(kBoundaryValueMax);
    if (m.boundary_depth < kDepthMax)
      ++m.boundary_depth;
    else if (result.not_split.empty())
      result.not_split = "its multipart parts nest deeper than " + std::to_string(kDepthMax) + " levels";
    m.boundaries[static_cast<std::size_t>(m.boundary_depth)] = "--" + b;
    part.close();
    if (!m.part_header_text.empty()) text_node(m.part_header_text, px::kPartHeaderText, part_begin, rd.tell());
    m.part_header_text.clear();
    nested_found = true;
  }

  void transfer_encoding_line(const std::string& line, bool continuation) {
    std::string v = continuation ? line : line.substr(line.find(':') + 1);
    if (!continuation) xuue = false;
    int enc = -1;
    if (ifind(v, "base64") != std::string::npos) enc = 1;
    if (ifind(v, "quoted-printable") != std::string::npos) enc = 4;
    if (ifind(v, "x-uue") != std::string::npos) {
      enc = 4;
      xuue = true;
    }
    if (!continuation) {
      encoding = enc < 0 ? 0 : enc;
      header_first_encoding = encoding;
      return;
    }
    if (enc >= 0 && enc != header_first_encoding) {
      px::parts_report("XXX", "Conflicting Content Encoding Found!!!\n");
      conflict = true;
      encoding = enc;
    }
  }

  void disposition_line(const std::string& line, bool continuation) {
    std::string v = continuation ? line : line.substr(line.find(':') + 1);
    if (!continuation) {
      is_attachment = false;
      disposition_path_made = false;
    }
    if (ifind(v, "attach") != std::string::npos) is_attachment = true;
    if (ifind(v, "inline") != std::string::npos && not_plain) is_attachment = true;
    std::string decoded = v;
    trim(decoded);
    DecodeNameParameter(decoded, 1);
    std::string name;
    if (find_param(decoded, "filename", name)) {
      std::string shown = take_attachment_name(name, m.double_extension);
      if (!shown.empty()) {
        is_attachment = true;
        part_name = shown;
        if (!disposition_path_made) {
          part_path = px::NewWorkFile(work, ".ATT");
          disposition_path_made = true;
        }
      }
    }
  }

  // One line of the part headers (comments stripped).
  void header_line(const std::string& line) {
    bool continuation = !line.empty() && is_blank(line[0]);
    if (!continuation) {
      header_kind = 0;
      if (istarts(line, "Content-Type:")) header_kind = 1;
      else if (istarts(line, "Content-Transfer-Encoding:")) header_kind = 2;
      else if (istarts(line, "Content-disposition:")) header_kind = 3;
    }
    switch (header_kind) {
      case 1:
        content_type_line(line, continuation);
        break;
      case 2:
        transfer_encoding_line(line, continuation);
        break;
      case 3:
        disposition_line(line, continuation);
        break;
      default:
        break;
    }
  }

  // --- part body ------------------------------------------------------------------

  void body_line(Piece& p) {
    OutFile* out = nullptr;
    bool to_first = false;
    if (!is_attachment && first_open) {
      out = &first;
      to_first = true;
    } else {
      if (!part.f) {
        if (part_open_failed) return;  // its lines are lost
        std::string path = part_path.empty() ? px::NewWorkFile(work, ".ATT") : part_path;
        if (path.empty() || !part.open(path)) {
          if (path.empty()) creation_failed(path);
          part_open_failed = true;
          return;
        }
        std::string name = part_name;
        if (name.empty()) {
          name = upper(base_name(path));
          if (not_plain && name.size() >= 4) name.replace(name.size() - 4, 4, ".HTM");
        }
        const int html = is_attachment ? 0 : (not_plain ? 1 : 0);
        part_node = &add(path, px::kPartAttachment, encoding, 1, name, html);
        part.node = part_node;
        if (conflict) part_node->state = px::kPartDamaged;
        report_attachment(name, path);
        ++result.attachments;
      }
      out = &part;
    }
    bool ok = true;
    if (encoding == 0) {
      if (to_first) write_text(*out, p);
      else write_raw(*out, p);
    } else {
      ok = write_decoded(*out, p, encoding, xuue);
    }
    if (!ok || conflict) {
      if (to_first) first_body_damaged = true;
      else if (part_node) part_node->state = px::kPartDamaged;
    }
  }
  bool part_open_failed = false;

  // Ends the current part at a boundary or close delimiter (or the end of
  // the file): the first body file, when still open, closes here.
  // Ends the current part at `at` (its delimiter line, or the end of the
  // message).
  void end_part(long at) {
    // A text part whose body was empty: its (empty) body stands at its end.
    if (first_open && !is_attachment && in_body && first.src_begin < 0) first.src_begin = first.src_end = at;
    if (first_open) close_first(first.empty_file() ? 0 : encoding, part_html ? 1 : 0);
    finish_part();
    in_part = false;
  }

  bool is_delimiter(const std::string& line) {
    if (line.empty() || line[0] != '-') return false;
    std::string a = line, b = line;
    return MatchBoundaryLine(a, boundary()) == 0 || MatchCloseDelimiter(b, boundary() + "--") == 0;
  }

  // One line of a MIME part.
  void part_step(Piece& p) {
    if (is_delimiter(p.text)) {
      // The main loop reads the delimiter line again.
      end_part(p.start);
      rd.seek(p.start);
      return;
    }
    if (in_body) {
      body_line(p);
      return;
    }
    std::string line = p.text;
    StripHeaderComments(line);
    if (line.empty()) {
      if (headers_in_body && !saw_header_line) {
        m.part_header_text += '\n';
        return;
      }
      if (rfc822 && !m.multipart_digest) {
        // The part is a mail: its own header follows and decides how its
        // body is read.
        rfc822 = false;
        m.part_header_text += '\n';
        encoding = 0;
        xuue = conflict = not_plain = tnef = binhex = part_html = false;
        header_first_encoding = -1;
        header_kind = 0;
        return;
      }
      if (!m.part_header_text.empty()) text_node(m.part_header_text, px::kPartHeaderText, part_begin, p.end);
      m.part_header_text.clear();
      in_body = true;
      return;
    }
    saw_header_line = true;
    append_header_text(line);
    nested_found = false;
    header_line(line);
    if (nested_found) {
      // The main loop goes on with the nested parts.
      nested_found = false;
      finished = true;
      in_part = false;
    }
  }
  bool in_part = false;

  // --- main loop --------------------------------------------------------------------

  // A line at message level.
  void message_step(Piece& p) {
    if (p.text.size() >= 40 && istarts(p.text, kBinHexIntro) && binhex_block(p)) {
      after_block = true;
      return;
    }
    if (uuencoded_block(p)) {
      after_block = true;
      return;
    }
    if (m.content_kind == kContentMultipart && m.boundary_depth >= 0) {
      finish_part();
      mime_line(p);
      return;
    }
    plain_line(p);
  }

  void run() {
    Piece p;
    while (read(p)) {
      if (p.continuation) {
        if (!in_part || in_body) continue_line(p);
        continue;
      }
      cont_target = Target::Drop;
      if (in_part) part_step(p);
      else message_step(p);
    }
    if (in_part) end_part(rd.tell());
    finish_part();
    part.close();
    trailing.close();
    if (first_open) {
      int enc = m.content_kind == kContentBase64 ? 1 : m.content_kind == kContentQuotedPrintable ? 2 : 0;
      close_first(enc, m.html_body ? 1 : 0);
    }
    if (std::ferror(msg)) result.Fail("reading", m.spool_path, errno);
    if (m.content_kind == kContentMultipart && !any_part && result.not_split.empty())
      result.not_split = "no boundary line of its multipart body was found";
  }
};

}  // namespace

// ---------------------------------------------------------------------------

void SplitResult::Fail(const std::string& action, const std::string& path, int errno_value) {
  if (error != 0) return;
  error = errno_value != 0 ? errno_value : EIO;
  error_action = action;
  error_path = path;
}

SplitResult SplitMessage(MessageState& m, px::PartList& list, const std::string& work_dir) {
  SplitResult none;
  std::string path = px::NewWorkFile(work_dir, ".ATT");
  Splitter s(m, list, work_dir);
  if (path.empty() || !s.first.open(path) || !m.spool_stream) {
    const int error_number = errno;
    std::string error;
    GetLastErrorText(error);
    std::fprintf(stdout, "%s: %s\n", path.empty() ? work_dir.c_str() : path.c_str(), error.c_str());
    if (!m.spool_stream)
      none.Fail("reading", m.spool_path, EBADF);
    else
      none.Fail("creating", path.empty() ? work_dir + "/*.ATT" : path, error_number);
    return none;
  }
  s.first_open = true;
  m.body_path = path;
  s.result.started = true;
  s.body_start = s.rd.tell();
  s.run();
  // What the rebuild needs to write untouched parts back as they came: the
  // header's bytes, and each work file as read from the message.
  for (auto& n : list) {
    if (n.kind == px::kPartHeaderFile && !n.from_message()) {
      n.source_begin = 0;
      n.source_end = s.body_start;
    }
    const bool content = n.kind == px::kPartBodyText || n.kind == px::kPartAttachment ||
                         (n.kind == px::kPartUuencoded && n.is_attachment == 1);
    if (content && n.from_message() && n.noted_size == -1) px::NoteContent(n);
  }
  return s.result;
}

int MatchBoundaryLine(std::string& line, const std::string& boundary) {
  if (line == boundary) return 0;
  if (line.empty() || line[0] != '-') return 1;
  std::size_t a = line.find_first_not_of('-');
  std::size_t b = boundary.find_first_not_of('-');
  if (a == std::string::npos || b == std::string::npos) return 1;
  std::string_view rest(line.data() + a, line.size() - a);
  std::string_view want(boundary.data() + b, boundary.size() - b);
  if (!istarts(rest, want)) return 1;
  line = boundary;
  return 0;
}

int MatchCloseDelimiter(std::string& line, const std::string& delimiter) {
  if (line == delimiter) return 0;
  if (line.size() < 2 || line.front() != '-' || line.back() != '-') return 1;
  std::size_t a = line.find_first_not_of('-');
  std::size_t b = delimiter.find_first_not_of('-');
  if (a == std::string::npos || b == std::string::npos) return 1;
  // The rests, with their trailing dashes, must be equal.
  if (line.compare(a, std::string::npos, delimiter, b, std::string::npos) != 0) return 1;
  line = delimiter;
  return 0;
}

std::string NextWord(std::string_view line, int& position, std::size_t capacity) {
  std::string word;
  if (position < 0) return word;
  std::size_t i = static_cast<std::size_t>(position);
  while (i < line.size() && is_blank(line[i])) ++i;
  while (i < line.size() && !is_blank(line[i])) {
    if (word.size() + 1 < capacity) word.push_back(line[i]);
    ++i;
  }
  if (i < line.size()) ++i;  // one delimiter
  trim(word);
  position = word.empty() ? -1 : static_cast<int>(i);
  return word;
}

int BinHexDecode(const std::string& file, const std::string& work_dir, std::string& name) {
  name.clear();
  std::string tool = px::find_program(Engine().install_dir, "BH.EXE");
  if (tool.empty()) {
    px::parts_report("xxx", "Cannot decode BINHEX attachment! BH.EXE not present.");
    return 1;
  }
  myDeleteFiles(work_dir, "*.LOG");
  myDeleteFiles(work_dir, "*.NUL");
  px::StartOptions options;
  options.working_dir = work_dir;
  px::Process child = px::Process::start({tool, "-xqD", file}, options);
  if (child) child.wait(120 * 1000);
  myDeleteFiles(work_dir, "*.NUL");
  std::string log = px::join_path(work_dir, "BH.LOG");
  if (std::FILE* f = textfile_open(px::resolve_case(log).c_str(), "rb")) {
    char buf[1000];
    while (myfgets(buf, static_cast<int>(sizeof buf) - 1, f)) {
      std::string line = buf;
      if (istarts(line, "filename:")) {
        name = line.substr(9);
        trim(name);
        break;
      }
    }
    textfile_close(f);
  }
  myDeleteFiles(work_dir, "*.LOG");
  // The tool names its output safely inside the work directory; accept
  // nothing else.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
    name.clear();
    return 2;
  }
  std::string decoded = px::join_path(work_dir, name);
  if (isfilepresent(decoded) != 0) return 2;
  if (RenameFile(decoded, file) != 0) return 2;
  return 0;
}
