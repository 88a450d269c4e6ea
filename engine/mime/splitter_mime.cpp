// The splitter's MIME parts: boundary lines and close delimiters, the
// levels they open and end, part headers and part bodies.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/mime/calendar.h"
#include "engine/mime/header_words.h"
#include "engine/mime/headers.h"
#include "engine/mime/pkcs7_content.h"
#include "engine/mime/qp_codec.h"
#include "engine/mime/splitter.h"
#include "engine/mime/splitter_state.h"
#include "engine/mime/tnef.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/text.h"

namespace px::engine::split {

namespace {

// Whether readers that know the transfer encodings only by their exact
// names (Python's email among them) read the first encoding field of
// `fields` as one: the value, its leading blanks passed over, one of
// these words in any case and nothing else. Such readers show the body of
// a part whose field says more (or folds) undecoded, as it stands.
bool EncodingNamedExactly(const MimeFields& fields) {
  const MimeFields::Field* f = fields.TransferEncoding();
  if (!f) return true;
  std::string_view v = f->raw;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  for (const char* word : {"base64", "quoted-printable", "x-uuencode", "uuencode", "uue", "x-uue"})
    if (px::iequals(v, word)) return true;
  return false;
}

}  // namespace

void Splitter::rename_node(PartNode& n, const std::string& raw) {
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

void Splitter::cut_tnef(const std::string& path) {
  const auto mark = std::prev(list.end());
  const px::engine::TnefDecodeResult decoded = px::engine::DecodeTnef(list, path, work);
  if (decoded.error != 0) result.Fail("cutting the TNEF pieces of", path, decoded.error);
  if (!decoded.unread.empty()) hold("a TNEF attachment in it cannot be read to its end (" + decoded.unread + ")");
  std::vector<std::pair<PartNode*, std::string>> named;  // each packed file, with its name as the stream gave it
  for (auto it = std::next(mark); it != list.end(); ++it) {
    if (it->kind != px::engine::kTnefContent || !it->name) continue;
    std::vector<std::string> raw = {*it->name};
    raw.insert(raw.end(), it->other_names.begin(), it->other_names.end());
    std::vector<std::string> names;
    for (const std::string& r : raw)
      for (const std::string& n : AttachmentNamesOf(r, m.double_extension, &m.double_extension_name))
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    if (names.empty()) continue;
    it->name = names.front();
    it->other_names.assign(names.begin() + 1, names.end());
    named.emplace_back(&*it, raw.front());
  }
  // Outlook opens a packed smime.p7m or "name.ext.p7m" as a mail reader
  // opens such a part.
  for (const auto& [file, sent] : named) signed_content(*file, false, sent);
  // A packed file that is a TNEF stream itself (Outlook packs a message
  // attached to the message so, as an object in the attachment's
  // properties) shows its own attachments once opened: they are cut out in
  // turn and belong to it.
  std::vector<std::string> inner;
  for (auto it = std::next(mark); it != list.end(); ++it)
    if (it->kind == px::engine::kTnefContent && it->tnef_source == path && px::engine::IsTnefFile(it->path))
      inner.push_back(it->path);
  for (const std::string& stream : inner) signed_tnef(stream);
}

void Splitter::finish_part() {
  if (finished) return;
  finished = true;
  if (part.f) end_decoding(part);
  if (part_node && part.damaged) part_node->state = px::engine::kPartDamaged;
  part.close();
  if (!part_node) {
    tnef = binhex = encoded_mail = false;
    return;
  }
  if (part_node->name && px::iequals(*part_node->name, "WINMAIL.DAT") && px::engine::IsTnefFile(part_node->path))
    tnef = true;
  // The name as sent: a whole body has no part header, it has the
  // message's; a BinHex file has the one its data gives.
  const bool whole_body = part_sent_name.empty() && part_node->path == m.whole_body_path;
  std::string sent = whole_body ? m.whole_body_sent_name : part_sent_name;
  std::vector<px::engine::BinHexFork> forks;
  const bool binhex_part = binhex;
  if (binhex) {
    std::string name;
    if (BinHexDecode(part_node->path, work, name, &forks) != 0)
      not_split("a BinHex attachment in it cannot be decoded");
    if (!name.empty()) {
      rename_node(*part_node, name);
      sent = name;
    }
  }
  if (tnef) cut_tnef(part_node->path);
  tnef = binhex = false;
  // Readers show a BinHex part as the text it is (which an unpacker takes
  // apart as it will): judged as it stands too, beside the files decoded.
  if (binhex_part) body_as_it_stands(*part_node, false, -1, part_node->encoding);
  binhex_forks(part_node->path, forks);
  // Readers show a part undecoded where their decoder cannot read it: one
  // whose encoding field is more than an encoding's name; uuencoded lines
  // (the begin line missing, or a line their decoder stops at) as they
  // stand; base64 they give up on as its lines joined. The splitter decodes
  // what it can; those bytes are judged too.
  if (part_node->encoding != 0 || xuue) {
    if (xuue || !EncodingNamedExactly(whole_body ? m.mime : fields)) body_as_it_stands(*part_node);
    // Uuencoded lines around the begin and "end" lines, which the
    // splitter decodes too: readers that pass over them show the file
    // without them.
    if (xuue && uu_lines_around)
      body_as_it_stands(*part_node, false, -1, kUuBeginToEnd);
    else if (part_node->encoding == px::engine::kEncodingBase64 && part_node->state == px::engine::kPartDamaged) {
      body_as_it_stands(*part_node, true);
      // Data after padding that ended a group: readers that stop there
      // show the file before it, which the one decoded on holds only at
      // its start (a signature anchored at a file's end, a file type
      // judged by its length or an archive's directory at its end read
      // otherwise there).
      if (part.node == part_node && part.b64.past_padding) body_as_it_stands(*part_node, false, -1, kBase64ToPadding);
    }
  }
  // A field line with blanks before its colon: readers that end the part
  // header there show the part from that line on, decoded as the fields
  // above it say (base64 they cannot decode with that line in it, as its
  // lines joined; quoted-printable also as readers that decode it as one
  // text do, which read the escapes of those lines otherwise).
  if (loose_field_at >= 0 && !whole_body && !xuue) {
    body_as_it_stands(*part_node, false, loose_field_at, part_node->encoding);
    if (part_node->encoding == px::engine::kEncodingBase64) {
      if (stood_past_padding) body_as_it_stands(*part_node, false, loose_field_at, kBase64ToPadding);
      body_as_it_stands(*part_node, true, loose_field_at);
    } else if (part_node->encoding != 0)
      body_as_it_stands(*part_node, false, loose_field_at, kQpAsOneText);
  }
  loose_field_at = -1;
  // A part header line that is not a field, and no Content-* field after
  // it: readers that pass over that line read the header on to its empty
  // line, and show the part from the line after it on, decoded as the
  // fields say. The same for a body that is one attachment, its message
  // header ended so.
  if (header_end_passed_over >= 0 && !xuue)
    body_as_it_stands(*part_node, false, header_end_passed_over, part_node->encoding);
  other_line_ended_header = false;
  header_end_passed_over = -1;
  // Quoted-printable with escapes readers that decode the body as one
  // text read otherwise: the file they show is judged too, for each way
  // of reading them.
  if (!xuue && part_node->encoding != px::engine::kEncodingBase64) {
    if (qp_read_otherwise) body_as_it_stands(*part_node, false, -1, kQpAsOneText);
    if (qp_stands_otherwise) body_as_it_stands(*part_node, false, -1, kQpStandingAsOneText);
  }
  qp_read_otherwise = qp_stands_otherwise = false;
  // Uuencoded lines readers that decode them as one stream read otherwise
  // (a line shorter or longer than its length says): the file they show
  // is judged too.
  if (xuue && uu_read_otherwise) body_as_it_stands(*part_node, false, -1, kUuAsOneStream);
  uu_read_otherwise = false;
  uu_lines = {};
  signed_content(*part_node, pkcs7, sent);
  if (calendar) calendar_files(*part_node);
  calendar = false;
  if (encoded_mail) {
    encoded_mail = false;
    mail_inside(*part_node, false);
    // A mail's own encodings are 7bit, 8bit and binary: readers that pass
    // over any other read its lines as they stand, and show the files of
    // a mail that stands there. That reading goes on where it cannot take
    // the mail apart one way; the engine's own reading decides. A part
    // that says it is a mail is read as one there, whatever its header
    // looks like as it stands (Python's email reads it so), and its lines
    // as they stand are judged too: what such readers show of a mail they
    // cannot take apart.
    const bool declared = encoded_header.empty();
    std::string raw;
    if (declared ? !(raw = body_as_it_stands(*part_node)).empty() : write_as_it_stands(*part_node, raw)) {
      const SplitReading own = reading;
      reading.lenient = true;
      mail_inside(*part_node, !declared, raw);
      reading = own;
    }
  } else if (text_part || yenc_part) {
    // A part in the "x-yencode" encoding: readers decode the yEnc block in
    // it, as they do one in a text part.
    embedded_files(*part_node);
    if (text_part && encoding != 0) mail_inside(*part_node, true);
  }
}

std::string Splitter::body_as_it_stands(const PartNode& host, bool joined, long from, int decoded) {
  if (!host.from_message() || !count_part()) return {};
  std::string path;
  if (!write_as_it_stands(host, path, joined, from, decoded)) return {};
  PartNode& n = list.AddPartNode(path, px::engine::kPartEmbeddedUuencoded, px::engine::kEncodingNone, 1,
                                 host.name ? std::optional<std::string_view>(*host.name) : std::nullopt, 0);
  n.other_names = host.other_names;
  n.embedded_in = host.path;
  return path;
}

void Splitter::sun_body_whole(long begin, long end) { stretch_whole(begin, end, {}); }

void Splitter::stretch_whole(long begin, long end, const std::vector<std::string>& raw_names, int enc) {
  PartNode body;
  body.source_begin = begin;
  body.source_end = end;
  if (!body.from_message() || !count_part()) return;
  std::string path;
  if (!write_as_it_stands(body, path, false, -1, enc)) return;
  std::vector<std::string> names;
  for (const std::string& raw : raw_names)
    for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name))
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(path)));
  PartNode& n =
      list.AddPartNode(path, px::engine::kPartEmbeddedUuencoded, px::engine::kEncodingNone, 1, names.front(), 0);
  n.other_names.assign(names.begin() + 1, names.end());
  n.source_begin = begin;
  n.source_end = end;
}

void Splitter::bodies_shown_whole_end(int level, long at) {
  for (std::size_t i = bodies_shown_whole.size(); i-- > 0;) {
    if (bodies_shown_whole[i].level < level) continue;
    const BodyShownWhole body = bodies_shown_whole[i];
    bodies_shown_whole.erase(bodies_shown_whole.begin() + static_cast<std::ptrdiff_t>(i));
    stretch_whole(body.begin, at, body.names, body.encoding);
  }
}

bool Splitter::write_as_it_stands(const PartNode& host, std::string& path, bool joined, long from, int decoded) {
  if (!host.from_message()) return false;
  if (from < 0 || from > static_cast<long>(host.source_end)) from = static_cast<long>(host.source_begin);
  std::FILE* out = open_work_file(path);
  if (!out) return false;
  // The body's lines again, as they stand in the message; the reading
  // goes on where it was.
  const long back = rd.tell();
  const long line_offset = list.last_line_offset;
  const bool was_cut = cut_line;
  rd.seek(from);
  Piece q;
  std::string term, scratch;
  int first_line = 0;
  Base64Stream b64;
  b64.stop_at_padding = decoded == kBase64ToPadding;
  int uu_at = 0;
  const bool as_one_text = decoded == kQpAsOneText || decoded == kQpStandingAsOneText;
  px::engine::UuStreamDecoder uu;
  px::engine::QpTextDecoder qp_text(decoded == kQpStandingAsOneText ? px::engine::QpTextForm::kStanding
                                                                    : px::engine::QpTextForm::kLoose);
  const bool qp = decoded == px::engine::kEncodingQuotedPrintable || decoded == px::engine::kEncodingQuotedPrintable4;
  while (rd.tell() < host.source_end && read(q)) {
    if (q.complete && rd.tell() == resumed_from) rd.seek(resumed_to);
    if (decoded == px::engine::kEncodingBase64 || decoded == kBase64ToPadding) {
      base64_feed(b64, q.raw, out);
      continue;
    }
    if (decoded == kUuBeginToEnd) {
      // A line that comes in pieces is passed over: a uuencoded line is
      // short.
      if (q.complete && !q.continuation && ReadUuLine(q.raw, uu_at) == UuLine::kData)
        DecodeBodyLine(q.text, scratch, first_line, out, true);
      continue;
    }
    if (as_one_text || decoded == kUuAsOneStream) {
      scratch.clear();
      for (const std::string_view bytes : {std::string_view(term), std::string_view(q.raw)}) {
        if (decoded == kUuAsOneStream)
          uu.Feed(bytes, scratch);
        else
          qp_text.Feed(bytes, scratch);
      }
      std::fwrite(scratch.data(), 1, scratch.size(), out);
      term = q.term;
      continue;
    }
    if (qp) {
      // As the part's own lines are decoded: a line that comes in pieces
      // is decoded as the one line they make.
      if (q.complete) {
        DecodeBodyLine(q.text, scratch, first_line, out, false);
      } else if (!q.continuation) {
        qp_line_in_pieces(q.raw, first_line, out);
      }
      continue;
    }
    std::fwrite(term.data(), 1, term.size(), out);
    std::fwrite(q.raw.data(), 1, q.raw.size(), out);
    if (!joined) term = q.term;
  }
  // A body that is the message's own ends with the message: its last
  // line end is its own, not a delimiter's.
  if (host.path == m.whole_body_path) {
    scratch.clear();
    if (as_one_text)
      qp_text.Feed(term, scratch);
    else if (decoded == kUuAsOneStream)
      uu.Feed(term, scratch);
    else
      scratch = term;
    std::fwrite(scratch.data(), 1, scratch.size(), out);
  }
  if (as_one_text) {
    scratch.clear();
    qp_text.Finish(scratch);
    std::fwrite(scratch.data(), 1, scratch.size(), out);
  }
  if (decoded == px::engine::kEncodingBase64 || decoded == kBase64ToPadding) base64_end(b64, out);
  stood_past_padding = b64.past_padding;
  rd.seek(back);
  list.last_line_offset = line_offset;
  cut_line = was_cut;
  close_written(out, path);
  return result.error == 0;
}

int Splitter::delimiter_level(const std::string& line, bool inside_part, bool& close) const {
  if (!levels_active() || line.size() < 2 || line[0] != '-' || line[1] != '-') return -1;
  const int innermost = m.boundary_depth;
  auto matches = [&](int k) {
    const std::string& b = m.boundaries[static_cast<std::size_t>(k)];
    if (b.size() <= 2) return false;
    if (line == b) {
      close = false;
      return true;
    }
    if (level_sun[static_cast<std::size_t>(k)]) return false;  // a Sun body has no close delimiter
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

bool Splitter::boundary_line_ahead(const std::string& boundary, long from) {
  std::FILE* f = px::fopen_group(m.spool_path.c_str(), "rb");
  if (!f) {
    result.Fail("reading", m.spool_path, errno);
    return true;
  }
  bool found = false, stop = false;
  if (std::fseek(f, from, SEEK_SET) != 0) {
    result.Fail("reading", m.spool_path, errno);
    found = true;
    stop = true;
  }
  px::engine::MailLineReader ahead(f, !reading.lone_cr_in_line, read_sizes);
  px::engine::MailPiece q;
  const std::string close_line = boundary + "--";
  while (!stop && ahead.next(q)) {
    if (q.continuation || !q.complete) continue;  // a boundary line is short
    std::string line = q.raw;
    while (!line.empty() && is_blank(line.back())) line.pop_back();
    bool close = false;
    found = line == boundary || line == close_line;
    stop = found || delimiter_level(line, true, close) >= 0;
  }
  if (const int error = ahead.read_error(); error != 0) {
    result.Fail("reading", m.spool_path, error);
    found = true;
  }
  std::fclose(f);
  return found;
}

const char* Splitter::line_term(const Piece& p) {
  if (p.complete) return p.term;
  const long back = rd.tell();
  px::engine::MailPiece q;
  const char* term = "";
  while (rd.next(q))
    if (q.complete) {
      term = q.term;
      break;
    }
  rd.seek(back, true);
  return term;
}

bool Splitter::structure_differs(const Piece& p, bool after_lone_cr) {
  // The end of a line that comes in pieces is known once it is read to
  // its end.
  const bool cr_known = after_lone_cr || lone_cr(p.term);
  auto at_cr = [&] { return cr_known || (!p.complete && lone_cr(line_term(p))); };
  if (mode == Mode::Headers && at_cr()) return true;
  if (!levels_active()) return false;
  bool close = false;
  const bool inside = mode != Mode::Message;
  if ((cr_known || !p.complete) && delimiter_level(p.text, inside, close) >= 0 && at_cr()) return true;
  // The ten dashes of a Sun body with blanks after them: a separator here,
  // text to readers that take only the ten dashes for one.
  if (p.raw != p.text && delimiter_level(p.text, inside, close) >= 0 &&
      level_sun[static_cast<std::size_t>(delimiter_level(p.text, inside, close))])
    return true;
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

void Splitter::header_text_add(std::string_view s) {
  std::string& text = m.part_header_text;
  if (text.size() < kPartHeaderTextMax) text.append(s.substr(0, kPartHeaderTextMax - text.size()));
}

void Splitter::append_header_text(const std::string& line) {
  header_text_add(line);
  header_text_add("\n");
}

void Splitter::level_ends(int level, long at) {
  const auto k = static_cast<std::size_t>(level);
  if (level_sun[k]) sun_body_whole(level_begin[k], at);
  // Readers that find no boundary line show the body as one part
  // (SplitReading::multipart_as_one_body).
  if (!level_parts[k] && level == 0) result.no_boundary_line = true;
  if (!level_parts[k]) result.no_nested_boundary_line = true;
  if (!level_parts[k] && result.not_split.empty())
    result.not_split = level == 0 ? "no boundary line of its multipart body was found"
                                  : "a multipart part inside it has no boundary line of its own";
  level_parts[k] = false;
}

void Splitter::start_part(const std::string& boundary_line, long begin) {
  if (!count_part()) return;
  part_begin = begin;
  if (m.part_header_text.size() + boundary_line.size() + 1 > kPartHeaderTextMax) m.part_header_text.clear();
  m.part_header_text += boundary_line;
  m.part_header_text += '\n';
  part.close();
  part_node = nullptr;
  part_name.clear();
  part_sent_name.clear();
  part_other_names.clear();
  container_names.clear();
  encoding = 0;
  is_attachment = not_plain = conflict = tnef = binhex = xuue = part_html = text_part = encoded_mail = pkcs7 = false;
  encoded_mail_inline = false;
  calendar = yenc_part = false;
  encoded_header.clear();
  part_charset.clear();
  part_open_failed = false;
  fields.Clear();
  field.clear();
  field_open = false;
  field_cut = false;
  loose_field_seen = content_field_seen = false;
  loose_field_at = -1;
  other_line_ended_header = false;
  header_end_passed_over = -1;
  uu_read_otherwise = false;
  uu_lines = {};
  from_lines.Reset();
  from_line_at = -1;
  embedded = 0;
  forwarded_inline = levels_active() && level_forwarded[static_cast<std::size_t>(m.boundary_depth)];
  mail_by_default = level_digest[static_cast<std::size_t>(std::max(0, m.boundary_depth))];
  sun_part = levels_active() && level_sun[static_cast<std::size_t>(m.boundary_depth)];
  uu_begin_name = body_started = qp_read_otherwise = qp_stands_otherwise = false;
  finished = false;
  mode = Mode::Headers;
}

bool Splitter::delimiter_continues(int level, std::string& next) {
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

void Splitter::mime_line(Piece& p) {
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
  for (int k = m.boundary_depth; k > level; --k) level_ends(k, p.start);  // inner levels end here
  named_mails_end(level, p.start);
  bodies_shown_whole_end(level, p.start);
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
  level_ends(level, p.start);
  --m.boundary_depth;
  text_node(p.raw + (m.boundary_depth < 0 ? "\n\n" : "\n"), px::engine::kPartBoundaryText, p.start, p.end);
}

void Splitter::commit_field() {
  // A MIME field cut at the bound may name the part after the cut: what
  // it says cannot be judged.
  if (field_open && field_cut && IsContentFieldLine(field))
    hold("a MIME field of a part header in it is longer than " + std::to_string(kJoinedMax) +
         " characters and cannot be read whole");
  if (field_open && embedded > 0 && forwarded_inline && px::istarts_with(field, "Subject:") &&
      m.forwarded_subjects.size() < kSubjectsShownMax) {
    // Shown unfolded, its encoded words decoded.
    std::string shown = field.substr(8);
    shown.erase(std::remove_if(shown.begin(), shown.end(), [](char c) { return c == '\r' || c == '\n'; }), shown.end());
    DecodeEncodedWords(shown);
    m.forwarded_subjects.push_back(std::move(shown));
  }
  if (field_open) fields.Take(field);
  field.clear();
  field_open = false;
  field_cut = false;
}

void Splitter::add_field_text(const std::string& raw) {
  if (field.size() + raw.size() > kJoinedMax) field_cut = true;
  if (field.size() < kJoinedMax) field.append(raw, 0, kJoinedMax - field.size());
}

void Splitter::end_headers(bool blank, long end) {
  commit_field();
  bool sun_uuencoded = false;
  if (sun_part && embedded == 0) {
    // A part of a Sun body says what it is in its X-Sun fields: read as
    // the MIME fields readers that take such a body apart read them as.
    const SunPartView sun = ViewSunPart(fields);
    fields.Take("Content-Type: " + sun.media_type);
    if (sun.uuencoded) fields.Take("Content-Transfer-Encoding: x-uue");
    sun_uuencoded = sun.uuencoded;
    if (!sun.compression.empty())
      hold("a part of its Sun attachment body is compressed (\"" + sun.compression +
           "\"), which the engine cannot look into");
  }
  if (from_lines.LastLine()) result.from_line_last = true;
  const MimeView v = ViewMime(fields, mail_by_default && embedded == 0, reading.fields);
  if (v.asian) m.asian_charset = true;
  if (v.cjk_words) m.cjk_charset_seen = true;
  if (v.partial) m.partial = true;  // a piece of a message, wherever it stands
  if (!reading.lenient &&
      (v.type_ambiguous || v.readings_differ || (v.multipart && v.boundary_ambiguous) || from_lines.LastLine())) {
    result.ambiguous = true;
    mode = Mode::Message;
    return;
  }
  // Read as one body (SplitReading::nested_multipart_as_one_body): a
  // multipart part that holds no line of its boundary is a file when it is
  // named or has a disposition, as such a message body is
  // (FinishHeaderFields).
  const bool one_body = reading.nested_multipart_as_one_body && v.multipart && !v.boundary.empty() &&
                        !boundary_line_ahead("--" + v.boundary.substr(0, kBoundaryValueMax), end);
  const bool encoded_multipart = !one_body && EncodedMultipart(v);
  if (encoded_multipart) {
    result.encoded_multipart = true;
    not_split(kEncodedMultipartReason);
  }
  // A multipart type readers that parse it strictly read none in: they
  // show the part's body as one file, which that reading shows too.
  if (v.type_unread) result.type_unread = true;
  const bool one_file = v.type_unread && reading.types_strictly;
  if (v.multipart && !v.boundary.empty() && !one_body && !(encoded_multipart && reading.decode_containers) &&
      !one_file) {
    // A multipart inside the part: the main loop goes on with its parts.
    const bool nested = m.content_kind == kContentMultipart;
    const bool forwarded = forwarded_inline;
    m.content_kind = kContentMultipart;
    if (!nested)
      m.boundary_depth = 0;
    else if (m.boundary_depth < kDepthMax)
      ++m.boundary_depth;
    else
      not_split("its multipart parts nest deeper than " + std::to_string(kDepthMax) + " levels");
    m.boundaries[static_cast<std::size_t>(m.boundary_depth)] = "--" + v.boundary.substr(0, kBoundaryValueMax);
    level_digest[static_cast<std::size_t>(m.boundary_depth)] = v.digest;
    level_sun[static_cast<std::size_t>(m.boundary_depth)] = v.sun;
    level_forwarded[static_cast<std::size_t>(m.boundary_depth)] = forwarded;
    level_begin[static_cast<std::size_t>(m.boundary_depth)] = end;
    level_parts[static_cast<std::size_t>(m.boundary_depth)] = false;
    // A type that readers that read it as tokens (GMime) cannot read as a
    // multipart: they show its body as one file.
    if (!v.sun && v.token_type.compare(0, 10, "multipart/") != 0)
      bodies_shown_whole.push_back({m.boundary_depth - 1, end, v.names, v.encoding});
    part.close();
    if (!m.part_header_text.empty()) text_node(m.part_header_text, px::engine::kPartHeaderText, part_begin, end);
    if (embedded > 0 && !container_names.empty()) named_mail(end);
    m.part_header_text.clear();
    finished = true;
    mode = Mode::Message;
    return;
  }
  if (v.message && v.encoding == 0 && embedded < kEmbeddedMailsMax) {
    // A mail follows as the body: its own header decides how the rest
    // is read.
    forwarded_inline = (embedded == 0 || forwarded_inline) && !v.disposition && !v.name_given && v.names.empty();
    // A kind of message that readers that read the type as tokens (GMime)
    // do not open: they show the mail as one file.
    if (fields.HasContentType() && !TokenReadersOpenMail(v.token_type))
      bodies_shown_whole.push_back({levels_active() ? m.boundary_depth : -1, end, v.names, 0});
    ++embedded;
    container_names.insert(container_names.end(), v.names.begin(), v.names.end());
    fields.Clear();
    loose_field_seen = content_field_seen = false;
    from_lines.Reset();
    if (blank) m.part_header_text += '\n';
    return;
  }
  // A type that readers that read it as tokens (GMime) cannot read, where
  // the splitter reads a text: they show the body as one file.
  if (v.token_type_unread && !v.attachment && !v.message && !(v.multipart && !v.boundary.empty()))
    bodies_shown_whole.push_back({levels_active() ? m.boundary_depth : -1, end, v.names, v.x_uue ? 0 : v.encoding});
  encoding = v.encoding;
  part_charset = v.charset;
  xuue = v.x_uue;
  uu_begin_name = (xuue && encoding != 0) || sun_uuencoded;
  uu_begin_seen = false;
  uu_frame = 0;
  uu_lines_around = false;
  yenc_part = v.x_yenc;
  conflict = v.conflict;
  if (conflict) px::engine::parts_report("XXX", "Conflicting Content Encoding Found!!!\n");
  tnef = v.tnef;
  binhex = v.binhex;
  pkcs7 = px::engine::IsPkcs7MediaType(v.media_type);
  not_plain = !v.plain;
  part_html = v.html;
  if (v.html) m.html_body = true;
  is_attachment = v.attachment || one_file;
  if (one_body && !one_file) is_attachment = !v.names.empty() || v.name_given || v.disposition;
  text_part = !is_attachment && v.plain;
  if (sun_uuencoded) {
    // A uuencoded file, named or not: readers that read the body as text
    // show it as an attachment.
    is_attachment = true;
    text_part = false;
  }
  if ((v.message && v.encoding != 0) || encoded_multipart) {
    // A mail that came encoded: decoded into a part file of its own, then
    // taken apart (finish_part). A multipart decoded so is read as a mail
    // whose header is its Content-Type field.
    encoded_mail = true;
    encoded_mail_inline = v.message && (embedded == 0 || forwarded_inline) && !v.disposition && !v.name_given &&
                          v.names.empty() && container_names.empty();
    is_attachment = true;
    not_plain = text_part = false;
    if (encoded_multipart) encoded_header = ContainerHeader(fields, reading.fields);
  }
  if (!container_names.empty()) is_attachment = true;    // a named mail, listed as an attachment
  std::vector<std::string> raw_names = container_names;  // the name readers list first
  raw_names.insert(raw_names.end(), v.names.begin(), v.names.end());
  for (const std::string& raw : raw_names) {
    for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name)) {
      if (part_name.empty()) {
        part_name = name;
        part_sent_name = AttachmentNameAsSent(raw);
      } else if (name != part_name &&
                 std::find(part_other_names.begin(), part_other_names.end(), name) == part_other_names.end())
        part_other_names.push_back(name);
    }
  }
  calendar = !encoded_mail &&
             (IsCalendarType(v.media_type) ||
              std::any_of(v.names.begin(), v.names.end(), [](const std::string& n) { return IsCalendarName(n); }));
  if (!m.part_header_text.empty()) text_node(m.part_header_text, px::engine::kPartHeaderText, part_begin, end);
  m.part_header_text.clear();
  mode = Mode::Body;
}

void Splitter::named_mail(long at) {
  std::vector<std::string> names;
  for (const std::string& raw : container_names)
    for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name))
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  if (names.empty()) return;
  std::string path;
  std::FILE* f = open_work_file(path);
  if (!f) return;
  std::fwrite(m.part_header_text.data(), 1, m.part_header_text.size(), f);
  close_written(f, path);
  PartNode& n = add(path, px::engine::kPartAttachment, 0, 1, names.front(), 0);
  n.other_names.assign(names.begin() + 1, names.end());
  n.source_begin = n.source_end = at;
  report_attachment(names.front(), path, container_names.front());
  ++result.attachments;
  named_mails.emplace_back(m.boundary_depth, &n);
}

void Splitter::named_mails_end(int level, long at) {
  while (!named_mails.empty() && named_mails.back().first > level) {
    named_mails.back().second->source_end = at;
    named_mails.pop_back();
  }
}

void Splitter::header_step(Piece& p) {
  if (p.raw.empty() && p.complete) {
    const long from = from_line_at;
    end_headers(true, p.end);
    body_from_line(from, p.end);
    return;
  }
  bool loose = false;
  const HeaderLine kind = ClassifyHeaderLineAt(rd, p, &loose);
  if (kind == HeaderLine::kOther) {
    result.other_line_seen = true;
    if (reading.pass_over_other_lines) {
      // Passed over: the field before it ends here, and the lines folded
      // under it belong to no field.
      commit_field();
      append_header_text(p.raw);
      return;
    }
    if (from_line_at >= 0) {
      const long from = from_line_at;
      end_headers(false, p.start);
      if (!body_from_line(from, p.start)) rd.seek(p.start);
      return;
    }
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
    other_line_ended_header = true;
    rd.seek(p.start);
    return;
  }
  if (IsContentFieldLine(p.raw)) content_field_seen = true;
  if (loose) {
    loose_field_seen = true;
    if (loose_field_at < 0) loose_field_at = p.start;
  }
  const bool folded_under_from = from_lines.Line(p.raw);
  if (((loose_field_seen && content_field_seen) || folded_under_from) && !reading.lenient) {
    result.ambiguous = true;
    return;
  }
  if (reading.from_line_in_body) {
    // Passed over; the body's first line when the header ends after it.
    from_line_at = from_lines.LastLine() && kind == HeaderLine::kField ? p.start : -1;
    if (from_line_at >= 0) return;
  }
  append_header_text(p.raw);
  if (kind == HeaderLine::kField) {
    commit_field();
    field_open = true;
  }
  add_field_text(p.raw);
  cont_target = Target::Drop;
}

bool Splitter::body_from_line(long from, long resume) {
  from_line_at = -1;
  if (from < 0 || mode != Mode::Body) return false;
  rd.seek(from);
  resume_at = resume;
  return true;
}

void Splitter::header_continue(const Piece& p) {
  if (from_line_at >= 0) return;  // the rest of a "From " line passed over
  std::string& text = m.part_header_text;
  // Below the bound the text ends with the line end of the line it goes on.
  if (!text.empty() && text.size() < kPartHeaderTextMax) {
    text.pop_back();
    header_text_add(p.raw);
    header_text_add("\n");
  }
  add_field_text(p.raw);
}

void Splitter::begin_line_name(const Piece& p, bool first_body_line) {
  // Mail readers decode a uuencoded part under the name of its begin line
  // and save it under that name: the part carries it too, and a text part
  // that starts with such a line is an attachment.
  std::string raw;
  bool strict = false;
  if (!begin_line(p.text, raw, strict)) return;
  uu_begin_seen = true;
  if (raw.empty()) return;
  uu_begin_name = false;
  if (!is_attachment && first_body_line) {
    is_attachment = true;
    text_part = false;
  }
  for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name)) {
    if (!part_node && part_name.empty()) {
      part_name = name;
      part_sent_name = AttachmentNameAsSent(raw);
      continue;
    }
    if (part_node && part_name.empty()) {
      // Its name so far is the work file's, which no reader shows.
      part_name = name;
      part_sent_name = AttachmentNameAsSent(raw);
      part_node->name = name;
      continue;
    }
    std::vector<std::string>& others = part_node ? part_node->other_names : part_other_names;
    const std::string& shown = part_node ? *part_node->name : part_name;
    if (name != shown && std::find(others.begin(), others.end(), name) == others.end()) others.push_back(name);
  }
}

bool Splitter::open_part_file() {
  if (part.f) return true;
  if (part_open_failed) return false;
  if (!part.create(work)) {
    part_open_failed = true;
    return false;
  }
  const std::string& path = part.path;
  std::string name = part_name;
  if (name.empty()) {
    name = px::to_upper_ascii(px::base_name(path));
    if (not_plain && name.size() >= 4) name.replace(name.size() - 4, 4, ".HTM");
  }
  const int html = is_attachment ? 0 : (not_plain ? 1 : 0);
  part_node = &add(path, px::engine::kPartAttachment, encoding, 1, name, html);
  part.node = part_node;
  // A mail forwarded encoded is read whole as it decodes (its header and
  // its lines as they stand).
  part_node->in_forwarded_mail = (forwarded_inline && !is_attachment) || encoded_mail_inline;
  if (!encoded_header.empty()) std::fwrite(encoded_header.data(), 1, encoded_header.size(), part.f);
  part_node->other_names = part_other_names;
  part_node->charset = part_charset;
  if (conflict) part_node->state = px::engine::kPartDamaged;
  report_attachment(name, path, part_sent_name);
  ++result.attachments;
  return true;
}

void Splitter::note_qp_escapes(const Piece& p) {
  if (!qp_read_otherwise) qp_read_otherwise = px::engine::QpLineReadOtherwise(p.raw, p.term, p.complete);
  if (!qp_stands_otherwise)
    qp_stands_otherwise = px::engine::QpLineReadOtherwise(p.raw, p.term, p.complete, px::engine::QpTextForm::kStanding);
}

void Splitter::body_line(Piece& p) {
  const bool first_body_line = !body_started;
  body_started = true;
  if (other_line_ended_header && header_end_passed_over < 0 && p.raw.empty() && p.complete)
    header_end_passed_over = p.end;
  if (uu_begin_name) begin_line_name(p, first_body_line);
  OutFile* out = nullptr;
  bool to_first = false;
  if (!is_attachment && first_open) {
    out = &first;
    to_first = true;
    if (calendar) first_calendar = true;
    first_charset = part_charset;
  } else {
    if (!open_part_file()) return;  // its lines are lost
    out = &part;
  }
  if (encoding == 0) {
    if (to_first)
      write_text(*out, p);
    else
      write_raw(*out, p);
  } else {
    write_decoded(*out, p, encoding, xuue);
    if (xuue) note_uu_line(p);
    if (!xuue && encoding != px::engine::kEncodingBase64) note_qp_escapes(p);
  }
  if (conflict) {
    if (to_first)
      first_body_damaged = true;
    else if (part_node)
      part_node->state = px::engine::kPartDamaged;
  }
}

void Splitter::end_part(long at) {
  if (mode == Mode::Headers) end_headers(false, at);
  // A part header with a field line that has blanks before its colon, and
  // no body (none after the header, or an empty one): readers that end the
  // header at that line show the lines from it on as the part's body
  // (finish_part judges them). The part gets its (empty) file here, which
  // holds them.
  if (mode == Mode::Body && !part_node && loose_field_at >= 0 && (is_attachment || !first_open) && open_part_file()) {
    part.src_begin = part.src_end = at;
    part_node->source_begin = part_node->source_end = at;
  }
  // A text part whose body was empty: its (empty) body stands at its end.
  if (first_open && !is_attachment && mode == Mode::Body && first.src_begin < 0) first.src_begin = first.src_end = at;
  if (first_open) close_first(first.empty_file() ? 0 : encoding, part_html ? 1 : 0);
  finish_part();
  mode = Mode::Message;
}

}  // namespace px::engine::split
