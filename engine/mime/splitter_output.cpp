// The splitter's output: the work files the lines of a part go to, as they
// came or decoded, and base64 decoding over a whole part.
#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/mime/base64_uu.h"
#include "engine/mime/qp_codec.h"
#include "engine/mime/splitter_state.h"

namespace px::engine::split {

namespace {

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

}  // namespace

// Base64 over the whole part, as one stream: the characters of every line
// count together, so a line may end anywhere inside a group (even one
// character a line). Padding that completes a group ends it; an "=" that
// completes nothing is passed over. Decoding goes on after padding (some
// mail readers stop there, the data after it is scanned too; with
// stop_at_padding it stops there too). Characters outside the alphabet are
// passed over; they, stray padding, data after padding and a lone character
// left at the end mark the part damaged.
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
      if (s.after_pad) {
        s.past_padding = true;
        if (s.stop_at_padding) break;
      }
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

void Splitter::continue_line(Piece& p) {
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

void Splitter::wrote(OutFile& o, const Piece& p) {
  if (o.src_begin < 0) o.src_begin = p.start;
  o.src_end = rd.tell();
  if (o.node) {
    o.node->source_begin = o.src_begin;
    o.node->source_end = o.src_end;
  }
}

void Splitter::write_raw(OutFile& o, const Piece& p) {
  if (o.first_line) std::fwrite(o.prev_term.data(), 1, o.prev_term.size(), o.f);
  o.first_line = 1;
  std::fwrite(p.raw.data(), 1, p.raw.size(), o.f);
  o.prev_term = p.term;
  cont_target = p.complete ? Target::Drop : Target::Raw;
  cont_out = &o;
  wrote(o, p);
}

void Splitter::write_decoded(OutFile& o, Piece& p, int enc, bool uue) {
  cont_out = &o;
  if (enc == 1) {
    base64_feed(o.b64, p.raw, o.f);
    cont_target = p.complete ? Target::Drop : Target::Base64;
    wrote(o, p);
    return;
  }
  cont_target = Target::Drop;
  std::string out;
  if (!p.complete && !uue) {
    qp_line_in_pieces(p.raw, o.first_line, o.f);
    wrote(o, p);
    return;
  }
  if (!p.complete) {
    // Join the rest of the uuencoded line (bounded) before decoding it.
    std::string joined = p.text, raw = p.raw;
    px::engine::MailPiece more;
    while (rd.next(more)) {
      if (joined.size() < kJoinedMax) joined.append(more.raw, 0, kJoinedMax - joined.size());
      if (raw.size() < kJoinedMax) raw.append(more.raw, 0, kJoinedMax - raw.size());
      if (more.complete) break;
    }
    while (!joined.empty() && is_blank(joined.back())) joined.pop_back();
    if (&o == &part && uu_lines.Note(raw, more.term)) uu_read_otherwise = true;
    DecodeBodyLine(joined, out, o.first_line, o.f, uue);
    wrote(o, p);
    return;
  }
  if (uue && &o == &part && uu_lines.Note(p.raw, p.term)) uu_read_otherwise = true;
  DecodeBodyLine(p.text, out, o.first_line, o.f, uue);
  wrote(o, p);
}

void Splitter::qp_line_in_pieces(const std::string& head, int& first_line, std::FILE* out) {
  // The line is decoded as it comes, however long.
  px::engine::MailPiece more;
  bool open = true;
  DecodeBodyLinePieces(
      head,
      [&](std::string& piece) {
        if (!open || !rd.next(more)) return false;
        piece = std::move(more.raw);
        open = !more.complete;
        return true;
      },
      first_line, out);
}

void Splitter::end_decoding(OutFile& o) {
  if (!o.f) return;
  base64_end(o.b64, o.f);
  if (o.b64.damaged) o.damaged = true;
}

}  // namespace px::engine::split
