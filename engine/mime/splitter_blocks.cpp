// Files in the text that the splitter takes out: uuencoded blocks, base64
// in uuencode's frame ("begin-base64"), BinHex and yEnc blocks, in the
// message text and in the decoded text of a part.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/mime/base64_uu.h"
#include "engine/mime/headers.h"
#include "engine/mime/splitter.h"
#include "engine/mime/splitter_state.h"
#include "engine/mime/tnef.h"
#include "engine/mime/yenc.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine::split {

// Splits a begin line into mode and name: "begin 644 a.txt" gives the name "a.txt". The keyword
// must be in lower case and be followed by a blank or the line end. A bare "begin" still returns
// true but with an empty name, so callers have to test the name as well.
bool begin_line(const std::string& line, std::string& name, bool& strict) {
  if (line.compare(0, 5, "begin") != 0) return false;
  if (line.size() > 5 && !is_blank(line[5])) return false;
  int pos = 0;
  std::string w1 = NextWord(line, pos, 260);
  std::string w2 = pos >= 0 ? NextWord(line, pos, 256) : std::string();
  // Mode 666 makes the callers keep a block as a damaged file even when not one line of it
  // decodes; with another mode such a begin line counts as text.
  strict = px::iequals(w1, "begin") && px::iequals(w2, "666");
  name.clear();
  if (pos >= 0 && pos < static_cast<int>(line.size())) {
    name = line.substr(static_cast<std::size_t>(pos), 255);
    trim(name);
  }
  // With a single word after "begin" that word is the name, so "begin a.txt" gives "a.txt".
  if (name.empty()) name = w2;
  return true;
}

// Follows one uuencoded frame across calls through `state`: 0 before the begin line, 1 inside the
// block, 2 after its end. It goes no further than 2, so a second block in the same text counts as
// outside. The check is stricter than begin_line: exactly one space after "begin" and a mode made
// of octal digits only.
UuLine ReadUuLine(std::string_view raw, int& state) {
  if (state == 0) {
    // "begin ", then a mode in octal digits up to the next blank.
    if (raw.substr(0, 6) != "begin ") return UuLine::kOutside;
    // The mode runs to the next space or, without one, to the end of the line: both "begin 644 a"
    // and "begin 644" give "644".
    const std::string_view mode =
        raw.substr(6, raw.find(' ', 6) == std::string_view::npos ? raw.npos : raw.find(' ', 6) - 6);
    if (mode.empty() || mode.find_first_not_of("01234567") != std::string_view::npos) return UuLine::kOutside;
    state = 1;
    return UuLine::kFrame;
  }
  if (state == 2) return UuLine::kOutside;
  std::string_view t = raw;
  while (!t.empty() && (is_blank(t.front()) || t.front() == '\f')) t.remove_prefix(1);
  while (!t.empty() && (is_blank(t.back()) || t.back() == '\f')) t.remove_suffix(1);
  // An empty line closes the frame just as "end" does. The untrimmed line is tested for emptiness,
  // so a line of blanks alone is still data.
  if (raw.empty() || t == "end") {
    state = 2;
    return UuLine::kFrame;
  }
  return UuLine::kData;
}

void Splitter::note_uu_line(const Piece& p) {
  // Only a line's first piece is looked at: a uuencoded line is short.
  if (ReadUuLine(p.raw, uu_frame) == UuLine::kOutside && !p.text.empty()) uu_lines_around = true;
}

namespace {

// The begin line of base64 in uuencode's frame: "begin-base64", a blank,
// the mode and the name; the data ends at a line "====".
bool begin_base64_line(const std::string& line, std::string& name) {
  constexpr std::string_view kWord = "begin-base64";
  // The length test comes first so that the character after the keyword exists when it is looked
  // at.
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

// The lines of a BinHex block after its intro line, one at a time (trimmed):
// empty lines before the data are passed over; the data begins at a line
// starting with ":" and runs, across empty lines, to its closing ":". Any
// other line before the data ends the block without data.
class BinHexLines {
 public:
  // kStopBefore means the line is not part of the block and the caller must give it back to its
  // reader. kTakeLast means the line is written and then reading stops.
  enum Step { kTake, kSkip, kStopBefore, kTakeLast };
  Step step(std::string_view line) {
    if (line.empty()) return kSkip;
    if (!data_) {
      if (line[0] != ':') return kStopBefore;
      data_ = true;
      // The search starts at the second character, so the opening colon is not mistaken for the
      // closing one. A line such as ":abc:" holds the whole data.
      return line.find(':', 1) != std::string_view::npos ? kTakeLast : kTake;
    }
    return line.find(':') != std::string_view::npos ? kTakeLast : kTake;
  }
  bool data_seen() const { return data_; }

 private:
  bool data_ = false;
};

}  // namespace

// Puts back together a file name that the reader cut at a lone CR: "a", then "b.txt", become
// "a\rb.txt". The terminator is tested before anything is read, so a name ended by another line
// end takes no line from the block. A piece that does not finish its line ends the joining.
template <typename More>
std::string Splitter::whole_begin_name(const std::string& name, const char* term, More more) {
  std::string whole = name;
  px::engine::MailPiece q;
  while (lone_cr(term) && more(q)) {
    whole += '\r';
    whole += q.raw;
    term = q.term;
    if (!q.complete) break;
  }
  trim(whole);
  return whole;
}

// Decodes lines from `next` until "====", which is consumed. base64_end runs on either way out, so
// what was decoded before a missing end line is still written. Input that runs out before "===="
// counts as damage even if each line decoded.
template <typename Next>
void Splitter::base64_block_lines(std::FILE* out, bool& damaged, Next next) {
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

// Joins the remaining pieces of a long line to its first one. Text beyond kJoinedMax is dropped
// but still read, so the reader ends up behind the whole line, and `term` becomes the real line
// end, which whole_begin_name needs next.
template <typename More>
void Splitter::whole_line(std::string& line, const char*& term, bool complete, More more) {
  px::engine::MailPiece q;
  while (!complete && more(q)) {
    if (line.size() < kJoinedMax) line.append(q.raw, 0, kJoinedMax - line.size());
    complete = q.complete;
    term = q.term;
  }
}

// Decodes up to the block's end, a line that opens another file, or a line `stops` names. The last
// two are given back through `seek`, so the caller's own loop meets them as fresh lines. Running
// out of input is no special case here: callers ask block.whole() afterwards.
template <typename Next, typename Seek, typename Stops>
void Splitter::yenc_block_lines(YencBlock& block, std::FILE* out, Next next, Seek seek, Stops stops) {
  std::string bytes;
  px::engine::MailPiece q;
  while (next(q)) {
    // This test comes before block.Line, which would otherwise take the foreign line as data.
    // Continuation pieces are exempt, since the middle of a long line cannot open anything.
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
    // Bytes are written before the end is tested, so whatever the last step yields is kept.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    if (step == YencBlock::Step::kEnd) return;
  }
}

// Scans a part's work file for blocks and hands each file found to carried_file. The host file
// itself is only read. Reaching the part bound or failing to create a work file ends the scan, but
// still passes through the read-error check and the close at the bottom.
void Splitter::embedded_files(const PartNode& host) {
  const std::string host_path = host.path;
  std::FILE* in = px::fopen_group(host_path.c_str(), "rb");
  if (!in) {
    result.Fail("reading", host_path, errno);
    return;
  }
  px::engine::MailLineReader text(in, !reading.lone_cr_in_line, read_sizes);
  px::engine::MailPiece line;
  auto add_file = [&](const std::string& path, const std::vector<std::string>& names, bool damaged,
                      const std::string& raw) {
    carried_file(host_path, path, names, px::engine::kEncodingNone, damaged, raw);
  };
  while (text.next(line)) {
    // A begin line needs at least the six characters of "begin ", and only the start of a line can
    // open a block.
    if (line.continuation || line.raw.size() < 6) continue;
    if (IsYencBeginLine(line.raw)) {
      if (!count_part()) break;
      auto more = [&](px::engine::MailPiece& q) { return text.next(q); };
      std::string begin_line = line.raw;
      const char* term = line.term;
      whole_line(begin_line, term, line.complete, more);
      YencBlock block(begin_line);
      const std::string name = whole_begin_name(block.name(), term, more);
      std::string path;
      std::FILE* out = open_work_file(path);
      if (!out) break;
      yenc_block_lines(
          block, out, more, [&](long at) { text.seek(at); }, [](std::string_view) { return false; });
      close_written(out, path);
      const std::vector<std::string> names = yenc_names(name, path);
      if (!block.whole()) {
        px::engine::parts_report("xxx", "File %s stored in invalid yEnc format: %s!\n", {names.front(), block.fault()});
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
    // The three forms are tried in turn, and begin_line fills `name` only when neither of the
    // others matched. A begin line without a name is passed over as text.
    if (!b64 && !hqx && (!begin_line(trimmed, name, strict) || name.empty())) continue;
    if (!count_part()) break;
    if (!hqx) name = whole_begin_name(name, line.term, [&](px::engine::MailPiece& more) { return text.next(more); });
    std::string path;
    std::FILE* out = open_work_file(path);
    if (!out) break;
    if (hqx) {
      // The block as it stands in the text, for the BinHex tool.
      std::fwrite(trimmed.data(), 1, trimmed.size(), out);
      std::fputc('\n', out);
      BinHexLines block;
      // `before` is the position behind the last line that was accepted or skipped. Going back to
      // it returns a foreign line to the outer loop, where it may open a block of its own.
      long before = text.tell();
      px::engine::MailPiece q;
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
      std::vector<px::engine::BinHexFork> forks;
      // A failed decode marks the message as not taken apart, yet the file is still added below,
      // named after its work file if the tool gave no name.
      if (BinHexDecode(path, work, decoded_name, &forks) != 0)
        not_split("a BinHex block in its text cannot be decoded");
      if (decoded_name.empty()) decoded_name = px::to_upper_ascii(px::base_name(path));
      std::vector<std::string> names = AttachmentNamesOf(decoded_name, m.double_extension, &m.double_extension_name);
      if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(path)));
      add_file(path, names, false, decoded_name);
      binhex_forks(host_path, forks);
      continue;
    }
    std::vector<std::string> names = AttachmentNamesOf(name, m.double_extension, &m.double_extension_name);
    if (names.empty()) names.push_back(OneLineText(name));
    const long after_begin = text.tell();
    if (b64) {
      bool damaged = false;
      base64_block_lines(out, damaged, [&](std::string& l) {
        px::engine::MailPiece q;
        if (!text.next(q)) return false;
        l = q.raw;
        return true;
      });
      const long size = std::ftell(out);
      close_written(out, path);
      // Nothing decoded and damaged means the line was only text that looked like a begin line.
      // Scanning resumes right after it, so blocks among the lines just tried are still found. An
      // empty block with a proper "====" is kept.
      if (size <= 0 && damaged) {
        px::delete_file(path);
        text.seek(after_begin);
        continue;
      }
      add_file(path, names, damaged, name);
      continue;
    }
    // UudecodeStream reads the FILE directly, so the line reader must hand over its position first
    // and take it back afterwards. errno is saved in between, before another call can change it.
    text.hand_over();
    int decoded_lines = 0;
    const int ok = UudecodeStream(in, out, decoded_lines);
    if (ok == kStreamLost) text.fail(errno);
    text.take_back();
    const long size = std::ftell(out);
    close_written(out, path);
    if (text.error() != 0) {
      px::delete_file(path);
      break;
    }
    // Two cases are dropped as text: an invalid block without one decoded line, unless its mode
    // was 666, and a valid one that gave no bytes. An invalid block with some decoded lines is
    // kept and marked damaged.
    if ((ok == 0 && decoded_lines == 0 && !strict) || (ok != 0 && size <= 0)) {
      px::delete_file(path);
      text.seek(after_begin);
      continue;
    }
    if (ok == 0) px::engine::parts_report("xxx", "File %s stored in invalid UUE format!\n", {names.front()});
    // Damage after lines that decoded: a reader that decodes on past it
    // takes out more of the file than was scanned.
    if (ok == 0 && decoded_lines > 0)
      hold("a uuencoded file in its text (" + names.front() + ") cannot be decoded whole");
    add_file(path, names, ok == 0, name);
  }
  if (const int error = text.read_error(); error != 0) result.Fail("reading", host_path, error);
  std::fclose(in);
}

// Returns true when the line has been dealt with, which includes reaching the part bound, and
// false when it is to be treated as text. Unlike embedded_files, it goes back to the end of the
// intro line when no data follows, so empty lines it passed over stay in the text.
bool Splitter::binhex_block(Piece& p) {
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
  // Undoes any reading past the block: a foreign line before the data, or the line read after the
  // closing colon if it was not empty.
  rd.seek(block_end);
  close_written(f, path);
  if (!block.data_seen()) {
    // An intro line without data after it is text.
    px::delete_file(path);
    rd.seek(p.end);
    return false;
  }
  std::string name;
  std::vector<px::engine::BinHexFork> forks;
  if (BinHexDecode(path, work, name, &forks) != 0) not_split("a BinHex block in it cannot be decoded");
  close_first(0, m.html_body ? 1 : 0);
  // The flag is up only while the node is added; it is lowered again before attachment_taken and
  // the forks are handled.
  binhex = true;
  PartNode& n = add(path, px::engine::kPartAttachment, 0, 1, px::to_upper_ascii(px::base_name(path)), 0);
  if (!name.empty()) rename_node(n, name);
  n.source_begin = p.start;
  n.source_end = block_end;
  binhex = false;
  attachment_taken(n, name);
  binhex_forks(path, forks);
  return true;
}

// Each fork file is either passed to carried_file or deleted. The loop therefore goes on after the
// part bound is reached, so that no work file is left without a node.
void Splitter::binhex_forks(const std::string& host_path, const std::vector<px::engine::BinHexFork>& forks) {
  for (const px::engine::BinHexFork& fork : forks) {
    if (!count_part()) {
      px::delete_file(fork.path);
      continue;
    }
    // "<name>.rsrc" is how an unpacker names a resource fork, no double
    // extension the sender gave.
    bool resource_double = false;
    std::vector<std::string> names = fork.resource
                                         ? AttachmentNamesOf(fork.shown, resource_double)
                                         : AttachmentNamesOf(fork.shown, m.double_extension, &m.double_extension_name);
    if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(fork.path)));
    carried_file(host_path, fork.path, names, px::engine::kEncodingNone, false, fork.shown);
  }
}

// Second try for a block UudecodeStream got nothing from: each line is decoded by its own length
// character. The result is an extra node, and the reader always returns to `from`, so the same
// lines are then read as message text as well. `names` must hold at least one entry.
void Splitter::uu_by_length(long begin, long from, const std::vector<std::string>& names) {
  std::string path;
  std::FILE* f = open_work_file(path);
  if (!f) return;
  long end = from;
  px::engine::MailPiece q;
  bool more = true, first_line = true;
  while (more && rd.next(q)) {
    if (q.continuation) continue;  // the length character is in the line's first piece
    std::string_view line = q.raw;
    // A doubled leading dot is reduced to one. The length character would be "." either way, but
    // without this the groups behind it would be shifted by one character.
    if (m.dot_stuffed && line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    if (first_line) {
      // Only a first line that holds the groups its length character
      // asks for, in uuencode's characters, opens such a block (not text
      // that happens to follow a line starting "begin").
      const std::size_t n = line.empty() ? 0 : (static_cast<unsigned char>(line[0]) - 32U) & 63U;
      // Three bytes take four characters. "M" is 77, so n is 45 and need is 60, and the line must
      // have at least 61 characters. A length character of blank or "`" gives n = 0 and opens
      // nothing.
      const std::size_t need = (n + 2) / 3 * 4;
      if (n == 0 || line.size() <= need ||
          !std::all_of(line.begin() + 1, line.begin() + 1 + static_cast<long>(need),
                       [](char c) { return c >= ' ' && c <= '`'; }))
        break;
      first_line = false;
    }
    // The line that stops the run is counted in the extent but not decoded.
    more = !px::istarts_with(line, "end") && !px::istarts_with(line, "begin ") && line.substr(0, 2) != "--";
    end = rd.tell();
    // An empty line, or one too long to be a uuencoded line, gives nothing.
    if (more && UudecodeLine(line, f) == 0) continue;
  }
  const long size = std::ftell(f);
  close_written(f, path);
  rd.seek(from);
  if (size <= 0) {
    px::delete_file(path);
    return;
  }
  // The node goes straight into the list without close_first, so the text part that is open stays
  // open.
  PartNode& n =
      list.AddPartNode(path, px::engine::kPartEmbeddedUuencoded, px::engine::kEncodingNone, 1, names.front(), 0);
  n.other_names.assign(names.begin() + 1, names.end());
  n.source_begin = begin;
  n.source_end = end;
}

// Returns true when the block was taken, the part bound was reached or the message can no longer
// be read. False means the begin line is text, and the reader then stands right behind it.
bool Splitter::uuencoded_block(Piece& p) {
  std::string name;
  bool strict = false;
  const bool b64 = begin_base64_line(p.text, name);
  if (!b64 && (!begin_line(p.text, name, strict) || name.empty())) return false;
  // Every begin line costs a try at decoding: it counts against the bound
  // whether a block follows or not.
  if (!count_part()) return true;
  // Taken before whole_begin_name reads on, so that a false begin line also gives back the pieces
  // joined to its name.
  const long line_end = rd.tell();
  name = whole_begin_name(name, p.term, [&](px::engine::MailPiece& more) { return read_piece(more); });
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
    if (ok == kStreamLost) rd.fail(errno);
    rd.take_back();
    long size = std::ftell(f);
    close_written(f, path);
    if (rd.error() != 0) {
      // The message cannot be read on: the run ends and says so.
      px::delete_file(path);
      return true;
    }
    if (ok == 0) {
      px::engine::parts_report("xxx", "File %s stored in invalid UUE format!\n", {shown});
      // Only a block without a single decoded line, and without mode 666, falls back to text and
      // to uu_by_length. One that decoded in part goes on to become an attachment in a failed
      // state.
      if (decoded_lines == 0 && !strict) {
        px::delete_file(path);
        rd.seek(line_end);
        uu_by_length(p.start, line_end, names);
        return false;
      }
      // Damage after lines that decoded: a reader that decodes on past it
      // takes out more of the file than was scanned.
      if (decoded_lines > 0) hold("a uuencoded file in it (" + shown + ") cannot be decoded whole");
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
      // A line other than "end" is given back. This has to happen before add_text_block, which
      // takes the reader's position as the end of the block.
      if (!read(e) || e.continuation || !px::istarts_with(e.text, "end")) rd.seek(at);
    }
  }
  (void)after_begin;
  // first_open is read here, before add_text_block calls close_first.
  add_text_block(path, names, name, decoded, first_open ? px::engine::kPartUudecodeFailed : px::engine::kPartDamaged,
                 p.start);
  return true;
}

// Adds the two nodes of a block from the message text: the decoded file, and a second one that
// carries the shown name in place of a path. `n` is used again after the second add, so the part
// list must keep references valid while it grows.
void Splitter::add_text_block(const std::string& path, const std::vector<std::string>& names, const std::string& sent,
                              bool decoded, px::engine::PartState failed_state, long begin) {
  const std::string shown = names.front();
  if (decoded && px::engine::IsTnefFile(path)) tnef = true;
  close_first(0, m.html_body ? 1 : 0);
  PartNode& n = add(path, px::engine::kPartUuencoded, px::engine::kEncodingUuencodedBlock, 1, shown, 0);
  n.other_names.assign(names.begin() + 1, names.end());
  if (!decoded) n.state = failed_state;
  n.source_begin = begin;  // the begin line through the end line
  n.source_end = rd.tell();
  // The flag is copied before it is cleared, because the second add must run without it while
  // attachment_taken still needs its value.
  bool container = tnef;
  tnef = false;
  add(shown, px::engine::kPartUuencoded, 0, 0, std::nullopt, 0);
  attachment_taken(n, sent, container);
}

// Once the begin line is recognised and a work file exists, the block always becomes an
// attachment; damage changes its state and marks the message as not taken apart, but never turns
// it back into text.
bool Splitter::yenc_block(Piece& p) {
  if (!IsYencBeginLine(p.raw)) return false;
  if (!count_part()) return true;
  const long begin = p.start;
  auto more = [&](px::engine::MailPiece& piece) { return read_piece(piece); };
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
    // Trailing blanks are cut from a copy before the comparison, so a boundary line padded with
    // blanks still ends the block.
    std::string line(raw);
    while (!line.empty() && is_blank(line.back())) line.pop_back();
    bool close = false;
    return levels_active() && delimiter_level(line, false, close) >= 0;
  };
  yenc_block_lines(
      block, f, more, [&](long at) { rd.seek(at); }, delimiter);
  close_written(f, path);
  const std::vector<std::string> names = yenc_names(name, path);
  if (!block.whole()) {
    px::engine::parts_report("xxx", "File %s stored in invalid yEnc format: %s!\n", {names.front(), block.fault()});
    not_split("a yEnc block in it cannot be decoded whole");
  }
  add_text_block(path, names, name, block.whole(), px::engine::kPartDamaged, begin);
  return true;
}

// Has to recognise the same openings as embedded_files. A form known there but not here would be
// swallowed as data by a yEnc block that lacks its end line.
bool Splitter::opens_text_file(std::string_view raw) {
  if (IsYencBeginLine(raw)) return true;
  std::string line(raw), name;
  trim(line);
  bool strict = false;
  return begin_base64_line(line, name) || (line.size() >= 40 && px::istarts_with(line, kBinHexIntro)) ||
         (begin_line(line, name, strict) && !name.empty());
}

// Falls back from the attachment names to the name as one line, then to the work file's name in
// upper case. The result is never empty, which callers rely on when they take front().
std::vector<std::string> Splitter::yenc_names(const std::string& name, const std::string& path) {
  std::vector<std::string> names = AttachmentNamesOf(name, m.double_extension, &m.double_extension_name);
  if (names.empty() && !OneLineText(name).empty()) names.push_back(OneLineText(name));
  if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(path)));
  return names;
}

}  // namespace px::engine::split
