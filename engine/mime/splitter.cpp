// Message splitting: one forward pass over the message body that writes
// every piece into a work file and appends its node to the part list.
#include "engine/mime/splitter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/settings.h"
#include "engine/mime/base64uu.h"
#include "engine/mime/headers.h"
#include "engine/mime/headerwords.h"
#include "engine/mime/mailreader.h"
#include "engine/mime/mimefields.h"
#include "engine/mime/qpcodec.h"
#include "engine/mime/tnef.h"
#include "engine/mime/yenc.h"
#include "platform/files.h"
#include "platform/pathcase.h"
#include "platform/process.h"
#include "platform/text.h"
#include "utility/general.h"

int MaxPartsPerMessage() {
  return static_cast<int>(KeyNumber(keys::general::kMaxPartsPerMessage));  // outside 1 to 1,000,000: 10,000
}

namespace {

using px::PartList;
using px::PartNode;

constexpr std::size_t kJoinedMax = 1 << 20;        // a decoded text line is joined up to this length
constexpr std::size_t kBoundaryValueMax = 197;
constexpr int kDepthMax = kBoundaryEntries - 1;    // 199
constexpr int kEmbeddedMailsMax = 100;             // mails inside mails inside one part
constexpr const char* kBinHexIntro = "(This file must be converted with BinHex";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void trim(std::string& s) {
  std::size_t a = 0;
  while (a < s.size() && is_blank(s[a])) ++a;
  std::size_t b = s.size();
  while (b > a && (is_blank(s[b - 1]) || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  s = s.substr(a, b - a);
}

// A line as read: the piece of the line reader, dot-unstuffed, and its
// text trimmed at the end.
struct Piece : px::MailPiece {
  std::string text;  // raw trimmed at its end (blank lines empty); the first piece only
  long end = 0;      // just after the piece (its line end included)
};

// ---------------------------------------------------------------------------
// Output files

struct Base64Stream {
  char quad[4];
  int have = 0;
  int pads = 0;            // "=" after a group of two, still open
  bool after_pad = false;  // a group was ended by padding
  bool damaged = false;
};

struct OutFile {
  std::FILE* f = nullptr;
  std::string path;
  int first_line = 0;           // 0 until the first line is written
  std::string prev_term;        // raw mode: the end of the line written last
  Base64Stream b64;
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
    b64 = Base64Stream();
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

enum class Target { Drop, Raw, Base64 };

struct Base64Alphabet {
  signed char value[256] = {};
  constexpr Base64Alphabet() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int c = 'A'; c <= 'Z'; ++c) value[c] = static_cast<signed char>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c) value[c] = static_cast<signed char>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0' + 52);
    value[static_cast<int>('+')] = 62;
    value[static_cast<int>('/')] = 63;
  }
};
constexpr Base64Alphabet kBase64{};

// Base64 over the whole part, as one stream: the characters of every line
// count together, so a line may end anywhere inside a group (even one
// character a line). Padding that completes a group ends it; an "=" that
// completes nothing is passed over. Decoding goes on after padding (mail
// readers stop there, the data after it is scanned too). Characters outside
// the alphabet are passed over; they, stray padding, data after padding and
// a lone character left at the end mark the part damaged.
void base64_feed(Base64Stream& s, std::string_view chars, std::FILE* out) {
  unsigned char bytes[3 * 1024];
  std::size_t n = 0;
  auto flush = [&] {
    if (n) std::fwrite(bytes, 1, n, out);
    n = 0;
  };
  for (char ch : chars) {
    const auto c = static_cast<unsigned char>(ch);
    const int v = kBase64.value[c];
    if (v >= 0) {
      if (s.after_pad || s.pads) s.damaged = true;
      s.after_pad = false;
      s.pads = 0;
      s.quad[s.have++] = static_cast<char>(v);
      if (s.have == 4) {
        bytes[n++] = static_cast<unsigned char>((s.quad[0] << 2) | (s.quad[1] >> 4));
        bytes[n++] = static_cast<unsigned char>((s.quad[1] << 4) | (s.quad[2] >> 2));
        bytes[n++] = static_cast<unsigned char>((s.quad[2] << 6) | s.quad[3]);
        s.have = 0;
        if (n + 3 > sizeof bytes) flush();
      }
    } else if (c == '=') {
      if (s.have >= 2 && s.have + ++s.pads >= 4) {
        bytes[n++] = static_cast<unsigned char>((s.quad[0] << 2) | (s.quad[1] >> 4));
        if (s.have == 3) bytes[n++] = static_cast<unsigned char>((s.quad[1] << 4) | (s.quad[2] >> 2));
        s.have = 0;
        s.pads = 0;
        s.after_pad = true;
        if (n + 3 > sizeof bytes) flush();
      } else if (s.have < 2 && !s.after_pad) {
        s.damaged = true;
      }
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      s.damaged = true;
    }
  }
  flush();
}

// The end of a base64 part: a group left open is decoded as if padded.
void base64_end(Base64Stream& s, std::FILE* out) {
  if (s.have >= 2) {
    s.pads = 0;
    const char pad[] = "==";
    base64_feed(s, std::string_view(pad, static_cast<std::size_t>(4 - s.have)), out);
  } else if (s.have == 1) {
    s.damaged = true;
  }
  s.have = 0;
  s.after_pad = false;
}

// A uuencoded block's begin line: "begin" and a blank (or the end), the
// mode and the name. Sets the name (empty when there is none) and whether
// the line has the strict form (mode 666).
bool begin_line(const std::string& line, std::string& name, bool& strict) {
  if (line.compare(0, 5, "begin") != 0) return false;
  if (line.size() > 5 && !is_blank(line[5])) return false;
  int pos = 0;
  std::string w1 = NextWord(line, pos, 260);
  std::string w2 = pos >= 0 ? NextWord(line, pos, 256) : std::string();
  strict = px::iequals(w1, "begin") && px::iequals(w2, "666");
  name.clear();
  if (pos >= 0 && pos < static_cast<int>(line.size())) {
    name = line.substr(static_cast<std::size_t>(pos), 255);
    trim(name);
  }
  if (name.empty()) name = w2;
  return true;
}

// The begin line of base64 in uuencode's frame: "begin-base64", a blank,
// the mode and the name; the data ends at a line "====".
bool begin_base64_line(const std::string& line, std::string& name) {
  constexpr std::string_view kWord = "begin-base64";
  if (line.size() <= kWord.size() || line.compare(0, kWord.size(), kWord) != 0 || !is_blank(line[kWord.size()]))
    return false;
  int pos = static_cast<int>(kWord.size());
  std::string mode = NextWord(line, pos, 256);
  name.clear();
  if (pos >= 0 && pos < static_cast<int>(line.size())) {
    name = line.substr(static_cast<std::size_t>(pos), 255);
    trim(name);
  }
  if (name.empty()) name = mode;
  return !name.empty();
}

bool lone_cr(const char* term) { return term[0] == '\r' && term[1] == '\0'; }

// The lines of a BinHex block after its intro line, one at a time (trimmed):
// empty lines before the data are passed over; the data begins at a line
// starting with ":" and runs, across empty lines, to its closing ":". Any
// other line before the data ends the block without data.
class BinHexLines {
 public:
  enum Step { kTake, kSkip, kStopBefore, kTakeLast };
  Step step(std::string_view line) {
    if (line.empty()) return kSkip;
    if (!data_) {
      if (line[0] != ':') return kStopBefore;
      data_ = true;
      return line.find(':', 1) != std::string_view::npos ? kTakeLast : kTake;
    }
    return line.find(':') != std::string_view::npos ? kTakeLast : kTake;
  }
  bool data_seen() const { return data_; }

 private:
  bool data_ = false;
};

struct Splitter {
  MessageState& m;
  PartList& list;
  std::string work;
  std::FILE* msg;
  px::MailLineReader rd;
  SplitResult result;
  long lines_read = 0;
  long body_start = 0;      // where the body begins (the header ends there)
  int parts = 0;            // parts and blocks met so far
  int parts_max;
  SplitterTiming timing;
  SplitReading reading;
  int depth = 0;            // mails that came encoded around this one

  OutFile first;            // the first body file
  bool first_open = false;
  OutFile part;             // the current part file
  OutFile trailing;         // text after a block in a plain message
  PartNode* part_node = nullptr;

  // MIME levels beyond the message's own boundary table.
  std::vector<bool> level_digest = std::vector<bool>(kBoundaryEntries, false);

  // Current MIME part.
  enum class Mode { Message, Headers, Body } mode = Mode::Message;
  MimeFields fields;
  std::string field;        // the field being read (unfolded)
  bool field_open = false;
  bool loose_field_seen = false;    // a field line with blanks before its colon
  bool content_field_seen = false;  // a Content-* field line
  FromLineWatch from_lines;         // "From " lines of the header block
  int embedded = 0;         // mails met inside the current part
  bool mail_by_default = false;
  std::string part_path, part_name;
  std::string part_sent_name;  // part_name as the mail gave it
  std::vector<std::string> part_other_names;
  int encoding = 0;
  bool is_attachment = false, not_plain = false, conflict = false, text_part = false;
  bool tnef = false, binhex = false, xuue = false, part_html = false;
  bool encoded_mail = false;  // the part is a mail that came encoded: decoded, then taken apart
  bool top_encoded_mail = false;  // the message's own body is such a mail
  bool finished = true;     // the current part's after-steps ran
  bool part_open_failed = false;
  bool first_body_damaged = false;
  bool whole_body_failed = false;
  bool after_block = false;

  // Where the rest of a long line goes.
  Target cont_target = Target::Drop;
  OutFile* cont_out = nullptr;

  Splitter(MessageContext& context, std::string w, const SplitReading& r = {}, int mail_depth = 0,
           int parts_budget = -1)
      : m(context.state), list(context.parts), work(std::move(w)), msg(m.spool_stream),
        rd(m.spool_stream, !r.lone_cr_in_line), parts_max(parts_budget >= 0 ? parts_budget : MaxPartsPerMessage()),
        timing(context.split_timing), reading(r), depth(mail_depth) {
    level_digest[0] = m.top_view.digest;
    first.errors = part.errors = trailing.errors = &result;
  }

  // The message is not taken apart, for `why` (the first reason stays). A
  // lenient reading goes on.
  void not_split(const std::string& why) {
    if (reading.lenient) return;
    if (result.not_split.empty()) result.not_split = why;
  }

  // A work file that could not be created: its lines would be lost.
  void creation_failed(const std::string& path) {
    result.Fail("creating", path.empty() ? work + "/*.ATT" : path, errno);
  }
  // A new ".ATT" work file, open for writing, its name in `path`; null
  // (and the failure recorded) when it cannot be made.
  std::FILE* open_work_file(std::string& path) {
    path = px::NewWorkFile(work, ".ATT");
    std::FILE* f = path.empty() ? nullptr : px::fopen_rewrite(path);
    if (!f) creation_failed(path);
    return f;
  }
  // Closes a work file written outside an OutFile.
  void close_written(std::FILE* f, const std::string& path) {
    int error = std::ferror(f) ? (errno ? errno : EIO) : 0;
    if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
    if (error != 0) result.Fail("writing", path, error);
  }

  // --- reading ----------------------------------------------------------------

  bool cut_line = false;  // the line in hand was cut at a NUL (reading.cut_at_nul)
  bool read(Piece& p) {
    if (!rd.next(p)) return false;
    p.end = rd.tell();
    if (timing.ms > 0 && timing.lines > 0 && ++lines_read % timing.lines == 0)
      ::usleep(static_cast<useconds_t>(timing.ms) * 1000);
    if (p.continuation) {
      if (cut_line) p.raw.clear();
      p.text.clear();
      return true;
    }
    cut_line = false;
    if (reading.cut_at_nul) {
      const std::size_t nul = p.raw.find('\0');
      if (nul != std::string::npos) {
        p.raw.resize(nul);
        cut_line = true;
      }
    }
    list.last_line_offset = p.start;
    // The spool file is the stream that follows DATA: a leading dot is
    // doubled there. A lone "." was never stuffed (it would end the data
    // for the next server): the message is written anew with it stuffed.
    if (!m.dot_stuffed) {
      // A mail decoded out of a part: its lines stand as they are.
    } else if (p.raw.size() >= 2 && p.raw[0] == '.' && p.raw[1] == '.') {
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

  // One more part or block; false (and the split stops) past the bound.
  bool count_part() {
    if (++parts <= parts_max) return true;
    result.too_many_parts = true;
    return false;
  }

  // The next piece as the mail line reader gives it (after read()).
  bool read_piece(px::MailPiece& piece) {
    Piece q;
    if (!read(q)) return false;
    static_cast<px::MailPiece&>(piece) = std::move(static_cast<px::MailPiece&>(q));
    return true;
  }

  // Continues a long line whose first piece was handled.
  void continue_line(Piece& p) {
    OutFile* o = cont_out;
    if (!o || !o->f) return;
    switch (cont_target) {
      case Target::Drop:
        return;
      case Target::Raw:
        std::fwrite(p.raw.data(), 1, p.raw.size(), o->f);
        if (p.complete) o->prev_term = p.term;
        wrote(*o, p);
        return;
      case Target::Base64:
        base64_feed(o->b64, p.raw, o->f);
        wrote(*o, p);
        return;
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

  // The attachment's line of the report log; a name the mail gave
  // otherwise than it is shown (another letter case, inner dots, ...)
  // follows on a line of its own, so the day's reports can name the file
  // as it was sent.
  void report_attachment(const std::string& name, const std::string& path, const std::string& raw = {}) {
    px::parts_report("XXX", "Attachment: %s (%s)\n", {name, path});
    const std::string sent = AttachmentNameAsSent(raw);
    if (!sent.empty() && sent != name) px::parts_report("XXX", "Attachment name as sent: %s\n", {sent});
  }

  // Closes the first body file and adds it as kind 3.
  void close_first(int enc, int html) {
    if (!first_open) return;
    end_decoding(first);
    const bool empty = first.empty_file();
    first.close();
    first_open = false;
    PartNode& n = add(first.path, px::kPartBodyText, empty ? 0 : enc, 0, std::nullopt, html);
    if (first_body_damaged || first.damaged) n.state = px::kPartDamaged;
    // A body that received no line stands at the start of the body.
    n.source_begin = first.src_begin >= 0 ? first.src_begin : body_start;
    n.source_end = first.src_begin >= 0 ? first.src_end : body_start;
    // The message's own body is a mail that came encoded: it is taken
    // apart. A MIME or encoded body may carry files in its text (the lines
    // of a plain one were looked at while it was read), and a decoded one a
    // forwarded mail.
    if (top_encoded_mail && n.encoding != 0) {
      mail_inside(n, false);
      return;
    }
    if (!html && (m.content_kind != kContentPlain || m.top_view.message)) embedded_files(n);
    if (!html && n.encoding != 0) mail_inside(n, true);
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
  void write_text(OutFile& o, const Piece& p) { write_raw(o, p); }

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

  // Decodes one line in encoding `enc` into o.
  void write_decoded(OutFile& o, Piece& p, int enc, bool uue) {
    cont_out = &o;
    if (enc == 1) {
      base64_feed(o.b64, p.raw, o.f);
      cont_target = p.complete ? Target::Drop : Target::Base64;
      wrote(o, p);
      return;
    }
    cont_target = Target::Drop;
    std::string out;
    if (!p.complete) {
      // Join the rest of the line (bounded) before decoding it.
      std::string joined = p.text;
      px::MailPiece more;
      while (rd.next(more)) {
        if (joined.size() < kJoinedMax) joined.append(more.raw, 0, kJoinedMax - joined.size());
        if (more.complete) break;
      }
      while (!joined.empty() && is_blank(joined.back())) joined.pop_back();
      DecodeBodyLine(joined, out, o.first_line, o.f, uue);
      wrote(o, p);
      return;
    }
    DecodeBodyLine(p.text, out, o.first_line, o.f, uue);
    wrote(o, p);
  }

  // The end of an output's lines: a base64 group left open is decoded.
  void end_decoding(OutFile& o) {
    if (!o.f) return;
    base64_end(o.b64, o.f);
    if (o.b64.damaged) o.damaged = true;
  }

  // --- BinHex, TNEF, mails and files in text ------------------------------------

  // Names `n` by the file name `raw` (the one a decoder reported): every
  // name it may be shown under, before the names it had.
  void rename_node(PartNode& n, const std::string& raw) {
    std::vector<std::string> names = AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name);
    if (names.empty()) return;
    std::vector<std::string> others(names.begin() + 1, names.end());
    if (n.name && !n.name->empty()) others.push_back(*n.name);
    for (const std::string& o : n.other_names) others.push_back(o);
    n.name = names.front();
    n.other_names.clear();
    for (const std::string& o : others)
      if (o != *n.name && std::find(n.other_names.begin(), n.other_names.end(), o) == n.other_names.end())
        n.other_names.push_back(o);
  }

  // Cuts the TNEF container `path` into its pieces; each packed file is
  // named by every name a reader may show it under.
  void cut_tnef(const std::string& path) {
    const auto mark = std::prev(list.end());
    if (int error = px::DecodeTnef(list, path, work)) result.Fail("cutting the TNEF pieces of", path, error);
    for (auto it = std::next(mark); it != list.end(); ++it) {
      if (it->kind != px::kTnefContent || !it->name) continue;
      std::vector<std::string> raw = {*it->name};
      raw.insert(raw.end(), it->other_names.begin(), it->other_names.end());
      std::vector<std::string> names;
      for (const std::string& r : raw)
        for (const std::string& n : AttachmentNamesOf(r, m.double_extension, &m.double_extension_name))
          if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
      if (names.empty()) continue;
      it->name = names.front();
      it->other_names.assign(names.begin() + 1, names.end());
    }
  }

  void finish_part() {
    if (finished) return;
    finished = true;
    if (part.f) end_decoding(part);
    if (part_node && part.damaged) part_node->state = px::kPartDamaged;
    part.close();
    if (!part_node) {
      tnef = binhex = encoded_mail = false;
      return;
    }
    if (part_node->name && px::iequals(*part_node->name, "WINMAIL.DAT") &&
        px::IsTnefFile(part_node->path))
      tnef = true;
    if (binhex) {
      std::string name;
      if (BinHexDecode(part_node->path, work, name) != 0) not_split("a BinHex attachment in it cannot be decoded");
      if (!name.empty()) rename_node(*part_node, name);
    }
    if (tnef) cut_tnef(part_node->path);
    tnef = binhex = false;
    if (encoded_mail) {
      encoded_mail = false;
      mail_inside(*part_node, false);
    } else if (text_part) {
      embedded_files(*part_node);
      if (encoding != 0) mail_inside(*part_node, true);
    }
  }

  // A mail inside the decoded content of `host`: a message/rfc822 part (or
  // body) that came encoded, or, `sniffed`, decoded text that begins with a
  // header block holding Content-* fields, as a mail forwarded in a text
  // part does. It is taken apart as any mail inside a part, down to
  // kEncodedMailDepthMax; its attachments (and HTML parts, and parts it
  // carries in a transfer encoding) follow the host as kind 15 nodes,
  // scanned and judged like attachments; when one of them
  // is removed or cleaned, the host goes. A mail inside that cannot be
  // taken apart keeps the message from being taken apart.
  void mail_inside(const PartNode& host, bool sniffed) {
    const std::string anchor = host.path;
    MessageContext inner;
    MessageState& im = inner.state;
    im.work_dir = work;
    im.spool_path = anchor;
    im.dot_stuffed = false;
    im.escape_lone_dot = false;
    inner.split_timing = timing;
    im.spool_stream = std::fopen(anchor.c_str(), "rb");
    if (!im.spool_stream) {
      result.Fail("reading", anchor, errno);
      return;
    }
    HeaderReader reader(im.spool_stream, !reading.lone_cr_in_line);
    HeaderField header_field;
    bool any = false, content = false;
    while (reader.Next(header_field)) {
      any = true;
      if (IsContentFieldLine(header_field.text)) content = true;
      im.mime.Take(header_field.text);
    }
    reader.Finish();
    if (std::ferror(im.spool_stream)) {
      result.Fail("reading", anchor, errno ? errno : EIO);
      return;
    }
    if (sniffed && !(any && content && reader.end() == HeaderReader::kBlankLine)) return;
    if (!any) return;  // nothing that could be a mail
    if (depth + 1 > kEncodedMailDepthMax) {
      not_split("mails inside it that came encoded nest deeper than " + std::to_string(kEncodedMailDepthMax) +
                " levels");
      return;
    }
    if ((reader.ambiguous() && !reading.lenient) ||
        FinishHeaderFields(im, reading.fields, reading.lenient) == 0) {
      not_split("the header of a mail inside it can be read more than one way");
      return;
    }
    Splitter s(inner, work, reading, depth + 1, std::max(0, parts_max - parts));
    const std::string path = px::NewWorkFile(work, ".ATT");
    if (path.empty() || !s.first.open(path)) {
      creation_failed(path);
      return;
    }
    s.first_open = true;
    im.body_path = path;
    s.result.started = true;
    s.body_start = s.rd.tell();
    s.run();
    parts += s.parts;
    result.attachments += s.result.attachments;
    if (s.result.error != 0) result.Fail(s.result.error_action, s.result.error_path, s.result.error);
    if (s.result.too_many_parts)
      result.too_many_parts = true;
    else if (!s.result.not_split.empty())
      not_split("a mail inside it cannot be taken apart (" + s.result.not_split + ")");
    if (im.double_extension) {
      m.double_extension = true;
      if (m.double_extension_name.empty()) m.double_extension_name = im.double_extension_name;
    }
    if (im.html_body) m.html_body = true;
    for (const PartNode& n : inner.parts) {
      const bool content_node = n.kind == px::kPartBodyText || n.kind == px::kPartAttachment ||
                                n.kind == px::kPartUuencoded || n.kind == px::kTnefContent ||
                                n.kind == px::kPartEmbeddedUuencoded;
      const bool decoded = px::DecodedFromTransferEncoding(n);
      if (!content_node || (n.is_attachment != 1 && n.html != 1 && !decoded)) continue;
      PartNode& e = list.AddPartNode(n.path, px::kPartEmbeddedUuencoded, decoded ? n.encoding : px::kEncodingNone,
                                     n.is_attachment,
                                     n.name ? std::optional<std::string_view>(*n.name) : std::nullopt, n.html);
      e.other_names = n.other_names;
      e.state = n.state;
      e.embedded_in = anchor;
    }
    inner.parts.Release(false);  // their files stay: the message's nodes name them now
  }

  // Files inside the decoded text of `host` (a text part, not an
  // attachment): uuencoded ("begin"), base64 in uuencode's frame
  // ("begin-base64"), yEnc ("=ybegin") and BinHex. Each becomes a kind 15
  // node after it, scanned and judged like an attachment, as mail readers
  // open them. A BinHex block that cannot be decoded, or a yEnc block that
  // cannot be decoded whole, keeps the message from being taken apart.
  void embedded_files(const PartNode& host) {
    const std::string host_path = host.path;
    std::FILE* in = std::fopen(host_path.c_str(), "rb");
    if (!in) {
      result.Fail("reading", host_path, errno);
      return;
    }
    px::MailLineReader text(in, !reading.lone_cr_in_line);
    px::MailPiece line;
    auto add_file = [&](const std::string& path, const std::vector<std::string>& names, bool damaged,
                        const std::string& raw) {
      PartNode& n = add(path, px::kPartEmbeddedUuencoded, px::kEncodingNone, 1, names.front(), 0);
      n.other_names.assign(names.begin() + 1, names.end());
      n.embedded_in = host_path;
      if (damaged) n.state = px::kPartDamaged;
      report_attachment(names.front(), path, raw);
      ++result.attachments;
    };
    while (text.next(line)) {
      if (line.continuation || line.raw.size() < 6) continue;
      if (IsYencBeginLine(line.raw)) {
        if (!count_part()) break;
        auto more = [&](px::MailPiece& q) { return text.next(q); };
        std::string begin_line = line.raw;
        const char* term = line.term;
        whole_line(begin_line, term, line.complete, more);
        YencBlock block(begin_line);
        const std::string name = whole_begin_name(block.name(), term, more);
        std::string path;
        std::FILE* out = open_work_file(path);
        if (!out) break;
        yenc_block_lines(block, out, more, [&](long at) { text.seek(at); }, [](std::string_view) { return false; });
        close_written(out, path);
        const std::vector<std::string> names = yenc_names(name, path);
        if (!block.whole()) {
          px::parts_report("xxx", "File %s stored in invalid yEnc format: %s!\n", {names.front(), block.fault()});
          not_split("a yEnc block in its text cannot be decoded whole");
        }
        add_file(path, names, !block.whole(), name);
        continue;
      }
      std::string name;
      bool strict = false;
      std::string trimmed = line.raw;
      trim(trimmed);
      const bool b64 = begin_base64_line(trimmed, name);
      const bool hqx = !b64 && trimmed.size() >= 40 && px::istarts_with(trimmed, kBinHexIntro);
      if (!b64 && !hqx && (!begin_line(trimmed, name, strict) || name.empty())) continue;
      if (!count_part()) break;
      if (!hqx) name = whole_begin_name(name, line.term, [&](px::MailPiece& more) { return text.next(more); });
      std::string path;
      std::FILE* out = open_work_file(path);
      if (!out) break;
      if (hqx) {
        // The block as it stands in the text, for the BinHex tool.
        std::fwrite(trimmed.data(), 1, trimmed.size(), out);
        std::fputc('\n', out);
        BinHexLines block;
        long before = text.tell();
        px::MailPiece q;
        while (text.next(q)) {
          if (q.continuation) continue;
          std::string t = q.raw;
          trim(t);
          const int step = block.step(t);
          if (step == BinHexLines::kStopBefore) {
            text.seek(before);
            break;
          }
          before = text.tell();
          if (step == BinHexLines::kSkip) continue;
          std::fwrite(t.data(), 1, t.size(), out);
          std::fputc('\n', out);
          if (step == BinHexLines::kTakeLast) break;
        }
        close_written(out, path);
        if (!block.data_seen()) {
          px::delete_file(path);
          continue;
        }
        std::string decoded_name;
        if (BinHexDecode(path, work, decoded_name) != 0) not_split("a BinHex block in its text cannot be decoded");
        if (decoded_name.empty()) decoded_name = px::to_upper_ascii(px::base_name(path));
        std::vector<std::string> names = AttachmentNamesOf(decoded_name, m.double_extension, &m.double_extension_name);
        if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(path)));
        add_file(path, names, false, decoded_name);
        continue;
      }
      std::vector<std::string> names = AttachmentNamesOf(name, m.double_extension, &m.double_extension_name);
      if (names.empty()) names.push_back(OneLineText(name));
      const long after_begin = text.tell();
      if (b64) {
        bool damaged = false;
        base64_block_lines(out, damaged, [&](std::string& l) {
          px::MailPiece q;
          if (!text.next(q)) return false;
          l = q.raw;
          return true;
        });
        const long size = std::ftell(out);
        close_written(out, path);
        if (size <= 0 && damaged) {
          px::delete_file(path);
          text.seek(after_begin);
          continue;
        }
        add_file(path, names, damaged, name);
        continue;
      }
      text.hand_over();
      int decoded_lines = 0;
      const int ok = UudecodeStream(in, out, decoded_lines);
      text.take_back();
      const long size = std::ftell(out);
      close_written(out, path);
      if ((ok == 0 && decoded_lines == 0 && !strict) || (ok != 0 && size <= 0)) {
        px::delete_file(path);
        text.seek(after_begin);
        continue;
      }
      if (ok == 0) px::parts_report("xxx", "File %s stored in invalid UUE format!\n", {names.front()});
      add_file(path, names, ok == 0, name);
    }
    if (std::ferror(in)) result.Fail("reading", host_path, errno);
    std::fclose(in);
  }

  // The name of a begin line whose own line ends at a lone CR: readers to
  // which only LF ends a line read the name on to the line's end, across
  // the lone CRs (which stay in it, so every reading of it is judged).
  // `more` gives the next piece of the source.
  template <typename More>
  std::string whole_begin_name(const std::string& name, const char* term, More more) {
    std::string whole = name;
    px::MailPiece q;
    while (lone_cr(term) && more(q)) {
      whole += '\r';
      whole += q.raw;
      term = q.term;
      if (!q.complete) break;
    }
    trim(whole);
    return whole;
  }

  // Decodes the lines of a "begin-base64" block into `out` up to its
  // "====" line (or the end), as one base64 stream. `next` gives a line.
  template <typename Next>
  void base64_block_lines(std::FILE* out, bool& damaged, Next next) {
    Base64Stream b64;
    std::string l;
    bool ended = false;
    while (next(l)) {
      std::string t = l;
      trim(t);
      if (t == "====") {
        ended = true;
        break;
      }
      base64_feed(b64, t, out);
    }
    base64_end(b64, out);
    damaged = b64.damaged || !ended;
  }

  // --- message level -------------------------------------------------------------

  // Step 1: a BinHex block in the message text: the intro line, then, past
  // empty lines, the data from its opening ":" across empty lines to its
  // closing ":", as the BinHex format has it. A block that cannot be
  // decoded keeps the message from being taken apart.
  bool binhex_block(Piece& p) {
    if (!count_part()) return true;
    std::string path;
    std::FILE* f = open_work_file(path);
    if (!f) return false;
    std::fwrite(p.text.data(), 1, p.text.size(), f);
    std::fputc('\n', f);
    Piece q;
    BinHexLines block;
    long block_end = rd.tell();
    while (read(q)) {
      if (q.continuation) {
        block_end = rd.tell();
        continue;
      }
      const int step = block.step(q.text);
      if (step == BinHexLines::kStopBefore) break;
      block_end = rd.tell();
      if (step == BinHexLines::kSkip) continue;
      std::fwrite(q.text.data(), 1, q.text.size(), f);
      std::fputc('\n', f);
      if (step == BinHexLines::kTakeLast) {
        // An empty line right after the block ends it.
        if (read(q) && !q.continuation && q.text.empty()) block_end = rd.tell();
        break;
      }
    }
    rd.seek(block_end);
    close_written(f, path);
    if (!block.data_seen()) {
      // An intro line without data after it is text.
      px::delete_file(path);
      rd.seek(p.end);
      return false;
    }
    std::string name;
    if (BinHexDecode(path, work, name) != 0) not_split("a BinHex block in it cannot be decoded");
    close_first(0, m.html_body ? 1 : 0);
    binhex = true;
    PartNode& n = add(path, px::kPartAttachment, 0, 1, px::to_upper_ascii(px::base_name(path)), 0);
    if (!name.empty()) rename_node(n, name);
    n.source_begin = p.start;
    n.source_end = block_end;
    binhex = false;
    report_attachment(*n.name, path, name);
    ++result.attachments;
    return true;
  }

  // Step 2: a uuencoded block, or base64 in uuencode's frame
  // ("begin-base64"). True when the line started a block.
  bool uuencoded_block(Piece& p) {
    std::string name;
    bool strict = false;
    const bool b64 = begin_base64_line(p.text, name);
    if (!b64 && (!begin_line(p.text, name, strict) || name.empty())) return false;
    // Every begin line costs a try at decoding: it counts against the bound
    // whether a block follows or not.
    if (!count_part()) return true;
    const long line_end = rd.tell();
    name = whole_begin_name(name, p.term, [&](px::MailPiece& more) { return read_piece(more); });
    std::vector<std::string> names = AttachmentNamesOf(name, m.double_extension, &m.double_extension_name);
    if (names.empty()) names.push_back(OneLineText(name));
    const std::string& shown = names.front();
    std::string path;
    std::FILE* f = open_work_file(path);
    if (!f) {
      rd.seek(line_end);
      return false;
    }
    long after_begin = rd.tell();
    bool decoded = false;
    if (b64) {
      bool damaged = false;
      base64_block_lines(f, damaged, [&](std::string& l) {
        Piece q;
        do {
          if (!read(q)) return false;
        } while (q.continuation);
        l = q.raw;
        return true;
      });
      const long size = std::ftell(f);
      close_written(f, path);
      if (size <= 0 && damaged) {
        px::delete_file(path);
        rd.seek(line_end);
        return false;
      }
      decoded = !damaged;
    } else {
      int decoded_lines = 0;
      rd.hand_over();
      int ok = UudecodeStream(msg, f, decoded_lines);
      rd.take_back();
      long size = std::ftell(f);
      close_written(f, path);
      if (ok == 0) {
        px::parts_report("xxx", "File %s stored in invalid UUE format!\n", {shown});
        if (decoded_lines == 0 && !strict) {
          px::delete_file(path);
          rd.seek(line_end);
          return false;
        }
      } else if (size <= 0) {
        px::delete_file(path);
        rd.seek(line_end);
        return false;
      } else {
        decoded = true;
      }
      if (decoded) {
        // The decoder stops before the "end" line; it belongs to the block.
        long at = rd.tell();
        Piece e;
        if (!read(e) || e.continuation || !px::istarts_with(e.text, "end")) rd.seek(at);
      }
    }
    (void)after_begin;
    add_text_block(path, names, name, decoded, first_open ? px::kPartUudecodeFailed : px::kPartDamaged, p.start);
    return true;
  }

  // A file taken out of the message text, from its begin line at `begin`
  // to where the reader stands (a uuencoded or yEnc block): the first body
  // file, when still open, closes, and the file follows as kind 4 under
  // `names` with its companion node (`sent`: the name as the block gave
  // it); `failed_state` when it was not decoded whole.
  void add_text_block(const std::string& path, const std::vector<std::string>& names, const std::string& sent,
                      bool decoded, px::PartState failed_state, long begin) {
    const std::string shown = names.front();
    if (decoded && px::IsTnefFile(path)) tnef = true;
    close_first(0, m.html_body ? 1 : 0);
    PartNode& n = add(path, px::kPartUuencoded, px::kEncodingUuencodedBlock, 1, shown, 0);
    n.other_names.assign(names.begin() + 1, names.end());
    if (!decoded) n.state = failed_state;
    n.source_begin = begin;  // the begin line through the end line
    n.source_end = rd.tell();
    bool container = tnef;
    tnef = false;
    add(shown, px::kPartUuencoded, 0, 0, std::nullopt, 0);
    report_attachment(shown, path, sent);
    ++result.attachments;
    if (container) cut_tnef(path);
  }

  // A yEnc block in the message text, taken out like a uuencoded one: its
  // file is scanned and judged under its name. A block that cannot be
  // decoded whole keeps the message from being taken apart (it is scanned
  // whole, and its file as far as it decodes with the attachments of every
  // reading).
  bool yenc_block(Piece& p) {
    if (!IsYencBeginLine(p.raw)) return false;
    if (!count_part()) return true;
    const long begin = p.start;
    auto more = [&](px::MailPiece& piece) { return read_piece(piece); };
    std::string begin_line = p.raw;
    const char* term = p.term;
    whole_line(begin_line, term, p.complete, more);
    YencBlock block(begin_line);
    const std::string name = whole_begin_name(block.name(), term, more);
    const long line_end = rd.tell();
    std::string path;
    std::FILE* f = open_work_file(path);
    if (!f) {
      rd.seek(line_end);
      return false;
    }
    // A delimiter of an open MIME level ends the block too.
    auto delimiter = [&](std::string_view raw) {
      std::string line(raw);
      while (!line.empty() && is_blank(line.back())) line.pop_back();
      bool close = false;
      return levels_active() && delimiter_level(line, false, close) >= 0;
    };
    yenc_block_lines(block, f, more, [&](long at) { rd.seek(at); }, delimiter);
    close_written(f, path);
    const std::vector<std::string> names = yenc_names(name, path);
    if (!block.whole()) {
      px::parts_report("xxx", "File %s stored in invalid yEnc format: %s!\n", {names.front(), block.fault()});
      not_split("a yEnc block in it cannot be decoded whole");
    }
    add_text_block(path, names, name, block.whole(), px::kPartDamaged, begin);
    return true;
  }

  // A line that opens a file in text: uuencoded (a begin line with a
  // name), base64 in uuencode's frame, BinHex, yEnc.
  static bool opens_text_file(std::string_view raw) {
    if (IsYencBeginLine(raw)) return true;
    std::string line(raw), name;
    trim(line);
    bool strict = false;
    return begin_base64_line(line, name) || (line.size() >= 40 && px::istarts_with(line, kBinHexIntro)) ||
           (begin_line(line, name, strict) && !name.empty());
  }

  // The rest of a line too long to come in one piece, joined to `line`
  // (bounded); `term` becomes its line end. `more` gives the next piece.
  template <typename More>
  void whole_line(std::string& line, const char*& term, bool complete, More more) {
    px::MailPiece q;
    while (!complete && more(q)) {
      if (line.size() < kJoinedMax) line.append(q.raw, 0, kJoinedMax - line.size());
      complete = q.complete;
      term = q.term;
    }
  }

  // The names of a yEnc block's file: every name its begin line may be
  // read as, else the work file's.
  std::vector<std::string> yenc_names(const std::string& name, const std::string& path) {
    std::vector<std::string> names = AttachmentNamesOf(name, m.double_extension, &m.double_extension_name);
    if (names.empty() && !OneLineText(name).empty()) names.push_back(OneLineText(name));
    if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(path)));
    return names;
  }

  // Decodes the data of the yEnc block `block` into `out` up to its
  // closing line, reading the pieces `next` gives (false at the end of the
  // text). A line that opens another file in the text (a yEnc, uuencoded,
  // "begin-base64" or BinHex block), or that `stops` says ends the block,
  // ends it before that line, without its closing line: `seek` sets the
  // source back to it. So no block hides another file or what follows it.
  template <typename Next, typename Seek, typename Stops>
  void yenc_block_lines(YencBlock& block, std::FILE* out, Next next, Seek seek, Stops stops) {
    std::string bytes;
    px::MailPiece q;
    while (next(q)) {
      if (!q.continuation && (opens_text_file(q.raw) || stops(q.raw))) {
        seek(q.start);
        return;
      }
      bytes.clear();
      const YencBlock::Step step = block.Line(q.raw, q.continuation, bytes);
      if (step == YencBlock::Step::kNewBlock) {
        seek(q.start);
        return;
      }
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
      if (step == YencBlock::Step::kEnd) return;
    }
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
    std::string name = m.whole_body_name.empty() ? px::to_upper_ascii(px::base_name(m.whole_body_path)) : m.whole_body_name;
    report_attachment(name, m.whole_body_path, m.whole_body_sent_name);
    ++result.attachments;
    xuue = enc != 0 && m.x_uue;
    part_node = &add(m.whole_body_path, px::kPartAttachment, enc, 1, name, 0);
    part.node = part_node;
    for (const std::string& other : m.whole_body_names)
      if (other != name) part_node->other_names.push_back(other);
    finished = false;
    encoded_mail = top_encoded_mail;
    text_part = !encoded_mail && !m.whole_body_attachment && m.top_view.plain;
    return true;
  }

  // Step 4: a line outside any MIME part.
  void plain_line(Piece& p) {
    const int kind = m.content_kind;
    if (kind == kContentPlain || kind == kContentMultipart) {
      if (m.whole_body_attachment && !m.whole_body_path.empty() && kind == kContentPlain) {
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
      if (open_whole_body(enc == 1 ? 1 : 2)) write_decoded(part, p, enc, m.x_uue);
      return;
    }
    if (first_open) write_decoded(first, p, enc, m.x_uue);
  }

  // --- MIME --------------------------------------------------------------------

  bool levels_active() const { return m.content_kind == kContentMultipart && m.boundary_depth >= 0; }
  const std::string& boundary() const { return m.boundaries[static_cast<std::size_t>(m.boundary_depth)]; }

  // The level whose delimiter `line` is (exactly "--" and the boundary, or
  // that and "--" for `close`), -1 when none. Inside a part the innermost
  // level is asked first; between the parts of a level its enclosing levels
  // are asked before it, as a MIME reader nests its parsers.
  int delimiter_level(const std::string& line, bool inside_part, bool& close) const {
    if (!levels_active() || line.size() < 2 || line[0] != '-' || line[1] != '-') return -1;
    const int innermost = m.boundary_depth;
    auto matches = [&](int k) {
      const std::string& b = m.boundaries[static_cast<std::size_t>(k)];
      if (b.size() <= 2) return false;
      if (line == b) {
        close = false;
        return true;
      }
      if (line.size() == b.size() + 2 && line.compare(0, b.size(), b) == 0 && line.compare(b.size(), 2, "--") == 0) {
        close = true;
        return true;
      }
      return false;
    };
    for (int k = inside_part ? innermost : innermost - 1; k >= 0; --k)
      if (matches(k)) return k;
    if (!inside_part && matches(innermost)) return innermost;
    return -1;
  }

  // A line that readers take for MIME structure one way and for text
  // another: a delimiter of an open level once cut at its first NUL or
  // with its NULs passed over (as readers that treat the line as a C
  // string, or drop NULs, see it), a delimiter or a part header line that
  // ends at a lone CR or follows one (a line end to some readers, not to
  // others).
  bool structure_differs(const Piece& p, bool after_lone_cr) {
    const bool at_cr = lone_cr(p.term) || after_lone_cr;
    if (mode == Mode::Headers && at_cr) return true;
    if (!levels_active()) return false;
    bool close = false;
    const bool inside = mode != Mode::Message;
    if (at_cr && delimiter_level(p.text, inside, close) >= 0) return true;
    const std::size_t nul = p.raw.find('\0');
    if (nul == std::string::npos) return false;
    std::string cut = p.raw.substr(0, nul), without = p.raw;
    without.erase(std::remove(without.begin(), without.end(), '\0'), without.end());
    for (std::string* t : {&cut, &without}) {
      while (!t->empty() && is_blank(t->back())) t->pop_back();
      if (delimiter_level(*t, inside, close) >= 0) return true;
    }
    return false;
  }

  void append_header_text(const std::string& line) {
    if (m.part_header_text.size() + line.size() + 1 > kPartHeaderTextMax) return;
    m.part_header_text += line;
    m.part_header_text += '\n';
  }

  // Which MIME levels had a part start at a boundary line of their own. A
  // level that ends without one is read by mail readers as one part holding
  // its whole body; the splitter, which would drop that body as preamble,
  // does not take such a message apart.
  std::vector<bool> level_parts = std::vector<bool>(kBoundaryEntries, false);
  void level_ends(int level) {
    const auto k = static_cast<std::size_t>(level);
    if (!level_parts[k] && result.not_split.empty())
      result.not_split = level == 0 ? "no boundary line of its multipart body was found"
                                    : "a multipart part inside it has no boundary line of its own";
    level_parts[k] = false;
  }

  // A part starts at the line at `begin` (its boundary line).
  long part_begin = 0;
  void start_part(const std::string& boundary_line, long begin) {
    if (!count_part()) return;
    part_begin = begin;
    if (m.part_header_text.size() + boundary_line.size() + 1 > kPartHeaderTextMax) m.part_header_text.clear();
    m.part_header_text += boundary_line;
    m.part_header_text += '\n';
    part.close();
    part_node = nullptr;
    part_path.clear();
    part_name.clear();
    part_sent_name.clear();
    part_other_names.clear();
    encoding = 0;
    is_attachment = not_plain = conflict = tnef = binhex = xuue = part_html = text_part = encoded_mail = false;
    part_open_failed = false;
    fields.Clear();
    field.clear();
    field_open = false;
    loose_field_seen = content_field_seen = false;
    from_lines.Reset();
    embedded = 0;
    mail_by_default = level_digest[static_cast<std::size_t>(std::max(0, m.boundary_depth))];
    finished = false;
    mode = Mode::Headers;
  }

  // Is the line ahead (after empty lines) the start of more parts of level
  // `level`? Leaves the reader at the first non-empty line, whose text goes
  // to `next`.
  bool delimiter_continues(int level, std::string& next) {
    Piece q;
    for (;;) {
      long start = rd.tell();
      if (!read(q)) return false;
      if (q.continuation || q.text.empty()) continue;
      rd.seek(start);
      next = q.text;
      if (px::istarts_with(q.text, "Con")) return true;
      bool close = false;
      return delimiter_level(q.text, false, close) == level && !close;
    }
  }

  // Step 3 of the main loop: boundary lines, close delimiters, preamble.
  void mime_line(Piece& p) {
    bool close = false;
    const int level = delimiter_level(p.text, false, close);
    if (level < 0) {
      if (px::istarts_with(p.text, "Con")) {
        // A boundary the sender left out: the line is the first header line.
        rd.seek(p.start);
        start_part(boundary(), p.start);
      }
      return;  // preamble and epilogue text is not kept
    }
    for (int k = m.boundary_depth; k > level; --k) level_ends(k);  // inner levels end here
    m.boundary_depth = level;
    if (!close) {
      level_parts[static_cast<std::size_t>(level)] = true;
      start_part(p.raw, p.start);  // the line as it came
      return;
    }
    std::string next;
    if (delimiter_continues(level, next)) {
      // More parts follow: the close delimiter does not end the multipart.
      if (next[0] != '-') start_part(boundary(), p.start);  // a part whose boundary was left out
      return;
    }
    level_ends(level);
    --m.boundary_depth;
    text_node(p.raw + (m.boundary_depth < 0 ? "\n\n" : "\n"), px::kPartBoundaryText, p.start, p.end);
  }

  // --- part headers ---------------------------------------------------------------

  void commit_field() {
    if (field_open) fields.Take(field);
    field.clear();
    field_open = false;
  }

  // The header block of the part ended (`blank`: at an empty line) just
  // before the byte `end`.
  void end_headers(bool blank, long end) {
    commit_field();
    const MimeView v = ViewMime(fields, mail_by_default && embedded == 0, reading.fields);
    if (v.asian) m.asian_charset = true;
    if (v.cjk_words) m.cjk_charset_seen = true;
    if (!reading.lenient && (v.type_ambiguous || v.readings_differ || (v.multipart && v.boundary_ambiguous) ||
                             from_lines.LastLine())) {
      result.ambiguous = true;
      mode = Mode::Message;
      return;
    }
    if (v.multipart && !v.boundary.empty()) {
      // A multipart inside the part: the main loop goes on with its parts.
      const bool nested = m.content_kind == kContentMultipart;
      m.content_kind = kContentMultipart;
      if (!nested)
        m.boundary_depth = 0;
      else if (m.boundary_depth < kDepthMax)
        ++m.boundary_depth;
      else
        not_split("its multipart parts nest deeper than " + std::to_string(kDepthMax) + " levels");
      m.boundaries[static_cast<std::size_t>(m.boundary_depth)] = "--" + v.boundary.substr(0, kBoundaryValueMax);
      level_digest[static_cast<std::size_t>(m.boundary_depth)] = v.digest;
      level_parts[static_cast<std::size_t>(m.boundary_depth)] = false;
      part.close();
      if (!m.part_header_text.empty()) text_node(m.part_header_text, px::kPartHeaderText, part_begin, end);
      m.part_header_text.clear();
      finished = true;
      mode = Mode::Message;
      return;
    }
    if (v.message && v.encoding == 0 && embedded < kEmbeddedMailsMax) {
      // A mail follows as the body: its own header decides how the rest
      // is read.
      ++embedded;
      fields.Clear();
      loose_field_seen = content_field_seen = false;
      from_lines.Reset();
      if (blank) m.part_header_text += '\n';
      return;
    }
    encoding = v.encoding;
    xuue = v.x_uue;
    conflict = v.conflict;
    if (conflict) px::parts_report("XXX", "Conflicting Content Encoding Found!!!\n");
    tnef = v.tnef;
    binhex = v.binhex;
    not_plain = !v.plain;
    part_html = v.html;
    if (v.html) m.html_body = true;
    is_attachment = v.attachment;
    text_part = !v.attachment && v.plain;
    if (v.message && v.encoding != 0) {
      // A mail that came encoded: decoded into a part file of its own, then
      // taken apart (finish_part).
      encoded_mail = true;
      is_attachment = true;
      not_plain = text_part = false;
    }
    for (const std::string& raw : v.names) {
      for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name)) {
        if (part_name.empty()) {
          part_name = name;
          part_sent_name = AttachmentNameAsSent(raw);
        } else if (name != part_name && std::find(part_other_names.begin(), part_other_names.end(), name) ==
                                          part_other_names.end())
          part_other_names.push_back(name);
      }
    }
    if (!part_name.empty()) part_path = px::NewWorkFile(work, ".ATT");
    if (!m.part_header_text.empty()) text_node(m.part_header_text, px::kPartHeaderText, part_begin, end);
    m.part_header_text.clear();
    mode = Mode::Body;
  }

  // One line of the part headers.
  void header_step(Piece& p) {
    if (p.raw.empty() && p.complete) {
      end_headers(true, p.end);
      return;
    }
    const HeaderLine kind = ClassifyHeaderLine(p.raw);
    if (kind == HeaderLine::kOther) {
      // No empty line: the body starts with this line (readers that pass
      // over such lines would read a Content-* field after it as the
      // part's: then the part cannot be taken apart one way).
      auto stops = [](std::string_view line, void* self) {
        bool close = false;
        while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        return static_cast<Splitter*>(self)->delimiter_level(std::string(line), true, close) >= 0;
      };
      if (!reading.lenient && ContentFieldFollows(rd, p.start, stops, this)) {
        result.ambiguous = true;
        return;
      }
      end_headers(false, p.start);
      rd.seek(p.start);
      return;
    }
    if (IsContentFieldLine(p.raw)) content_field_seen = true;
    if (IsLooseFieldLine(p.raw)) loose_field_seen = true;
    if (((loose_field_seen && content_field_seen) || from_lines.Line(p.raw)) && !reading.lenient) {
      result.ambiguous = true;
      return;
    }
    append_header_text(p.raw);
    if (kind == HeaderLine::kField) {
      commit_field();
      field_open = true;
    }
    if (field.size() < kJoinedMax) field.append(p.raw, 0, kJoinedMax - field.size());
    cont_target = Target::Drop;
  }

  // The rest of a long header line.
  void header_continue(const Piece& p) {
    std::string& text = m.part_header_text;
    if (!text.empty() && text.size() + p.raw.size() <= kPartHeaderTextMax) {
      text.pop_back();  // its line end
      text += p.raw;
      text += '\n';
    }
    if (field.size() < kJoinedMax) field.append(p.raw, 0, kJoinedMax - field.size());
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
          name = px::to_upper_ascii(px::base_name(path));
          if (not_plain && name.size() >= 4) name.replace(name.size() - 4, 4, ".HTM");
        }
        const int html = is_attachment ? 0 : (not_plain ? 1 : 0);
        part_node = &add(path, px::kPartAttachment, encoding, 1, name, html);
        part.node = part_node;
        part_node->other_names = part_other_names;
        if (conflict) part_node->state = px::kPartDamaged;
        report_attachment(name, path, part_sent_name);
        ++result.attachments;
      }
      out = &part;
    }
    if (encoding == 0) {
      if (to_first) write_text(*out, p);
      else write_raw(*out, p);
    } else {
      write_decoded(*out, p, encoding, xuue);
    }
    if (conflict) {
      if (to_first) first_body_damaged = true;
      else if (part_node) part_node->state = px::kPartDamaged;
    }
  }

  // Ends the current part at `at`, its delimiter line (or the end of the
  // file): the first body file, when still open, closes here.
  void end_part(long at) {
    if (mode == Mode::Headers) end_headers(false, at);
    // A text part whose body was empty: its (empty) body stands at its end.
    if (first_open && !is_attachment && mode == Mode::Body && first.src_begin < 0) first.src_begin = first.src_end = at;
    if (first_open) close_first(first.empty_file() ? 0 : encoding, part_html ? 1 : 0);
    finish_part();
    mode = Mode::Message;
  }

  // --- main loop --------------------------------------------------------------------

  // A line at message level.
  void message_step(Piece& p) {
    // A body that is one attachment is taken whole.
    const bool whole = !m.whole_body_path.empty() && (m.whole_body_attachment || m.content_kind != kContentPlain) &&
                       m.content_kind != kContentMultipart;
    if (whole) {
      plain_line(p);
      return;
    }
    if (p.text.size() >= 40 && px::istarts_with(p.text, kBinHexIntro) && binhex_block(p)) {
      after_block = true;
      return;
    }
    if (uuencoded_block(p) || yenc_block(p)) {
      after_block = true;
      return;
    }
    if (levels_active()) {
      finish_part();
      mime_line(p);
      return;
    }
    plain_line(p);
  }

  void run() {
    top_encoded_mail =
        m.top_view.message && (m.content_kind == kContentBase64 || m.content_kind == kContentQuotedPrintable);
    if (m.top_view.message && m.content_kind == kContentPlain) {
      // The body is a mail of its own: its header is read like a part's.
      start_part("", body_start);
      m.part_header_text.clear();
      embedded = 1;
    }
    Piece p;
    bool after_lone_cr = false;
    while (!result.too_many_parts && !result.ambiguous && read(p)) {
      if (p.continuation) {
        if (mode == Mode::Headers) header_continue(p);
        else continue_line(p);
        continue;
      }
      cont_target = Target::Drop;
      if (!reading.lenient && structure_differs(p, after_lone_cr)) {
        result.ambiguous = true;
        not_split("a NUL or a lone CR stands in its MIME structure (a boundary line or a part header), which mail "
                  "readers read differently");
        break;
      }
      after_lone_cr = lone_cr(p.term);
      if (mode != Mode::Message) {
        bool close = false;
        if (delimiter_level(p.text, true, close) >= 0) {
          // The main loop reads the delimiter line again.
          end_part(p.start);
          rd.seek(p.start);
          continue;
        }
        if (mode == Mode::Headers) header_step(p);
        else body_line(p);
        continue;
      }
      message_step(p);
    }
    if (mode != Mode::Message) end_part(rd.tell());
    finish_part();
    part.close();
    trailing.close();
    if (first_open) {
      int enc = m.content_kind == kContentBase64 ? 1 : m.content_kind == kContentQuotedPrintable ? 2 : 0;
      end_decoding(first);
      close_first(enc, m.html_body ? 1 : 0);
    }
    if (std::ferror(msg)) result.Fail("reading", m.spool_path, errno);
    if (result.too_many_parts && result.not_split.empty())
      result.not_split = "it has more than " + std::to_string(parts_max) + " parts";
    if (result.ambiguous && result.not_split.empty())
      result.not_split = "the header of a part can be read more than one way";
    if (levels_active())
      for (int k = m.boundary_depth; k >= 0; --k) level_ends(k);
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

SplitResult SplitMessage(MessageContext& context, const std::string& work_dir) {
  MessageState& m = context.state;
  px::PartList& list = context.parts;
  SplitResult none;
  std::string path = px::NewWorkFile(work_dir, ".ATT");
  Splitter s(context, work_dir);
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
    // A file inside a part (or inside a mail inside it): a step that
    // changes it (a second run over a mail file) changes the part.
    if (n.kind == px::kPartEmbeddedUuencoded && n.noted_size == -1) px::NoteContent(n);
  }
  return s.result;
}

int AddAttachmentsOfEveryReading(MessageContext& context, const std::string& work_dir) {
  MessageState& m = context.state;
  // Each way mail readers read a message otherwise than the engine does.
  const SplitReading readings[] = {
      {FieldChoice::kFirst, false, false, true},
      {FieldChoice::kLast, false, false, true},
      {FieldChoice::kFirst, true, true, true},
      {FieldChoice::kLast, true, true, true},
  };
  struct Seen {
    std::vector<std::string> names;
    std::int64_t size;
    std::uint64_t hash;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  std::vector<std::pair<std::string, std::string>> found;  // name, work file
  auto content_kind = [](const PartNode& n) {
    return n.kind == px::kPartBodyText || n.kind == px::kPartAttachment ||
           (n.kind == px::kPartUuencoded && n.is_attachment == 1) || n.kind == px::kTnefContent ||
           n.kind == px::kPartEmbeddedUuencoded;
  };
  {
    // The split lines of each reading are not the message's report.
    px::PartsReportSink quiet = px::set_parts_report_sink(
        [](std::string_view, std::string_view, const std::vector<std::string>&) {});
    struct Restore {
      px::PartsReportSink sink;
      ~Restore() { px::set_parts_report_sink(std::move(sink)); }
    } restore{std::move(quiet)};
    for (const SplitReading& reading : readings) {
      MessageContext alt;
      MessageState& a = alt.state;
      a.work_dir = px::no_trailing_slash(work_dir);
      a.spool_path = m.spool_path;
      a.escape_lone_dot = false;
      alt.split_timing = context.split_timing;
      a.spool_stream = std::fopen(m.spool_path.c_str(), "rb");
      if (!a.spool_stream) {
        SetFileFault(m, "reading", m.spool_path, errno ? errno : EIO);
        break;
      }
      HeaderReader reader(a.spool_stream, !reading.lone_cr_in_line);
      HeaderField field;
      while (reader.Next(field)) {
        std::string text = field.text;
        if (reading.cut_at_nul && text.find('\0') != std::string::npos) text.resize(text.find('\0'));
        a.mime.Take(text);
      }
      reader.Finish();
      if (reader.end() == HeaderReader::kEndOfData || FinishHeaderFields(a, reading.fields, true) == 0) continue;
      Splitter s(alt, a.work_dir, reading);
      const std::string path = px::NewWorkFile(a.work_dir, ".ATT");
      if (path.empty() || !s.first.open(path)) {
        SetFileFault(m, "creating", path.empty() ? a.work_dir + "/*.ATT" : path, errno ? errno : EIO);
        break;
      }
      s.first_open = true;
      a.body_path = path;
      s.result.started = true;
      s.body_start = s.rd.tell();
      s.run();
      if (s.result.error != 0) {
        SetFileFault(m, s.result.error_action, s.result.error_path, s.result.error);
        break;
      }
      for (PartNode& n : alt.parts) {
        if (!content_kind(n)) continue;
        const bool decoded = px::DecodedFromTransferEncoding(n);
        bool keep = n.is_attachment == 1 || n.html == 1 || decoded;
        if (keep) {
          px::NoteContent(n);
          Seen key{{n.name.value_or("")}, n.noted_size, n.noted_hash};
          key.names.insert(key.names.end(), n.other_names.begin(), n.other_names.end());
          keep = std::find(seen.begin(), seen.end(), key) == seen.end();
          if (keep) seen.push_back(std::move(key));
        }
        if (!keep) {
          px::delete_file(n.path);
          continue;
        }
        PartNode& e = context.parts.AddPartNode(n.path, px::kPartAttachment, decoded ? n.encoding : px::kEncodingNone,
                                                n.is_attachment,
                                                n.name ? std::optional<std::string_view>(*n.name) : std::nullopt,
                                                n.html);
        e.other_names = n.other_names;
        e.state = n.state;
        found.emplace_back(e.name.value_or(""), e.path);
      }
      for (const PartNode& n : alt.parts)
        if (n.kind >= px::kTnefHead && n.kind <= px::kTnefTail && n.kind != px::kTnefContent) px::delete_file(n.path);
      alt.parts.Release(false);
    }
  }
  for (const auto& [name, path] : found) px::parts_report("XXX", "Attachment as mail readers may show it: %s (%s)\n", {name, path});
  return static_cast<int>(found.size());
}

int MatchBoundaryLine(std::string& line, const std::string& boundary) {
  std::string_view l(line);
  while (!l.empty() && is_blank(l.back())) l.remove_suffix(1);
  return l == boundary ? 0 : 1;
}

int MatchCloseDelimiter(std::string& line, const std::string& delimiter) {
  std::string_view l(line);
  while (!l.empty() && is_blank(l.back())) l.remove_suffix(1);
  return l == delimiter ? 0 : 1;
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
      if (px::istarts_with(line, "filename:")) {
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
