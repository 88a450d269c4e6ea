// Message splitting: one forward pass over the message body that writes
// every piece into a work file and appends its node to the part list. This
// file is the driver: it reads the lines, keeps the nodes, takes mails
// inside parts apart and runs the main loop; splitter_state.h says where
// the other steps live.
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
#include "engine/mime/calendar.h"
#include "engine/mime/header_words.h"
#include "engine/mime/headers.h"
#include "engine/mime/mail_reader.h"
#include "engine/mime/mime_fields.h"
#include "engine/mime/pkcs7_content.h"
#include "engine/mime/qp_codec.h"
#include "engine/mime/splitter_state.h"
#include "engine/mime/tnef.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine {

int MaxPartsPerMessage() {
  return static_cast<int>(KeyNumber(keys::general::kMaxPartsPerMessage));  // outside 1 to 1,000,000: 10,000
}

namespace split {

std::string ContainerHeader(const MimeFields& fields, FieldChoice choice) {
  const MimeFields::Field* type = fields.ContentType(choice);
  return "Content-Type:" + (type ? type->raw : std::string()) + "\r\n\r\n";
}

Splitter::Splitter(MessageContext& context, std::string w, const SplitReading& r, int mail_depth, int parts_budget)
    : m(context.state),
      list(context.parts),
      work(std::move(w)),
      msg(m.spool_stream),
      rd(m.spool_stream, !r.lone_cr_in_line, context.read_sizes),
      parts_max(parts_budget >= 0 ? parts_budget : MaxPartsPerMessage()),
      timing(context.split_timing),
      read_sizes(context.read_sizes),
      reading(r),
      depth(mail_depth) {
  level_digest[0] = m.top_view.digest;
  level_sun[0] = m.top_view.sun;
  first.errors = part.errors = trailing.errors = &result;
}

void Splitter::not_split(const std::string& why) {
  if (reading.lenient) return;
  if (result.not_split.empty()) result.not_split = why;
}

void Splitter::hold(const std::string& why) {
  if (reading.lenient) return;
  if (result.held.empty()) result.held = why;
}

void Splitter::creation_failed(const std::string& path) {
  result.Fail("creating", path.empty() ? work + "/*.ATT" : path, errno);
}

std::FILE* Splitter::open_work_file(std::string& path) {
  path.clear();
  std::FILE* f = px::engine::CreateWorkFile(work, ".ATT", &path);
  if (!f) creation_failed(path);
  return f;
}

void Splitter::close_written(std::FILE* f, const std::string& path) {
  if (const int error = CloseWrittenFile(f)) result.Fail("writing", path, error);
}

bool Splitter::read(Piece& p) {
  if (resume_now) {
    resumed_from = rd.tell();
    resumed_to = resume_at;
    rd.seek(resume_at);
    resume_at = -1;
    resume_now = false;
  }
  if (!rd.next(p)) return false;
  resume_now = resume_at >= 0 && p.complete;
  p.end = rd.tell();
  if (timing.ms > 0 && timing.lines > 0 && ++lines_read % timing.lines == 0)
    ::usleep(static_cast<useconds_t>(timing.ms) * 1000);
  if (p.continuation) {
    p.text.clear();
  } else {
    cut_line = false;
  }
  // A line cut at its first NUL ends there wherever the reader's pieces
  // fall: a piece after the NUL brings nothing more of it.
  if (cut_line) {
    p.raw.clear();
  } else if (reading.cut_at_nul) {
    const std::size_t nul = p.raw.find('\0');
    if (nul != std::string::npos) {
      p.raw.resize(nul);
      cut_line = true;
    }
  }
  if (p.continuation) return true;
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
  if (!p.complete && !cut_line && !p.raw.empty() && is_blank(p.raw.back())) text_past_piece(p);
  return true;
}

void Splitter::text_past_piece(Piece& p) {
  // The blanks at the end of the piece end the line only when nothing but
  // blanks follows them up to its end.
  const long back = rd.tell();
  px::engine::MailPiece q;
  char after = 0;
  bool more = true;
  while (more && after == 0 && rd.next(q)) {
    std::string_view rest = q.raw;
    if (reading.cut_at_nul && rest.find('\0') != std::string_view::npos) {
      rest = rest.substr(0, rest.find('\0'));
      more = false;
    }
    const std::size_t at = rest.find_first_not_of(" \t");
    if (at != std::string_view::npos) after = rest[at];
    more = more && !q.complete;
  }
  rd.seek(back, true);
  // Its text then keeps the blanks and the character after them: the line
  // is no boundary line, blank line or anything else judged by its end.
  if (after != 0) p.text = p.raw + after;
}

bool Splitter::count_part() {
  if (++parts <= parts_max) return true;
  result.too_many_parts = true;
  return false;
}

bool Splitter::read_piece(px::engine::MailPiece& piece) {
  Piece q;
  if (!read(q)) return false;
  static_cast<px::engine::MailPiece&>(piece) = std::move(static_cast<px::engine::MailPiece&>(q));
  return true;
}

PartNode& Splitter::add(const std::string& path, int kind, int enc, int att, std::optional<std::string> name,
                        int html) {
  list.flags.tnef = tnef ? 1 : 0;
  list.flags.binhex = binhex ? 1 : 0;
  list.flags.x_uue = xuue ? 1 : 0;
  PartNode& n =
      list.AddPartNode(path, kind, enc, att, name ? std::optional<std::string_view>(*name) : std::nullopt, html);
  list.flags = {};
  return n;
}

void Splitter::report_attachment(const std::string& name, const std::string& path, const std::string& raw) {
  // The name the policy steps see, its letters beyond ASCII as they came.
  std::string shown = raw.empty() ? name : AttachmentNameShown(raw);
  std::string policy = shown;
  lowerstring(policy);
  if (policy != name) shown = name;
  px::engine::parts_report("XXX", "Attachment: %s (%s)\n", {shown, path});
  const std::string sent = AttachmentNameAsSent(raw);
  if (!sent.empty() && sent != name) px::engine::parts_report("XXX", "Attachment name as sent: %s\n", {sent});
}

void Splitter::attachment_taken(const PartNode& n, const std::string& sent, bool tnef_container) {
  report_attachment(*n.name, n.path, sent);
  ++result.attachments;
  if (tnef_container) {
    const std::string path = n.path;
    cut_tnef(path);
  }
  signed_content(n, false, sent);
}

void Splitter::carried_file(const std::string& host_path, const std::string& path,
                            const std::vector<std::string>& names, int enc, bool damaged, const std::string& sent) {
  PartNode& n = add(path, px::engine::kPartEmbeddedUuencoded, enc, 1, names.front(), 0);
  n.other_names.assign(names.begin() + 1, names.end());
  n.embedded_in = host_path;
  if (damaged) n.state = px::engine::kPartDamaged;
  attachment_taken(n, sent);
}

void Splitter::close_first(int enc, int html) {
  if (!first_open) return;
  end_decoding(first);
  const bool empty = first.empty_file();
  first.close();
  first_open = false;
  PartNode& n = add(first.path, px::engine::kPartBodyText, empty ? 0 : enc, 0, std::nullopt, html);
  n.charset = first_charset;
  if (first_body_damaged || first.damaged) n.state = px::engine::kPartDamaged;
  // A body that received no line stands at the start of the body.
  n.source_begin = first.src_begin >= 0 ? first.src_begin : body_start;
  n.source_end = first.src_begin >= 0 ? first.src_end : body_start;
  if (first_calendar) {
    first_calendar = false;
    calendar_files(n);
  }
  // The message's own body is a mail that came encoded: it is taken
  // apart. A MIME or encoded body may carry files in its text (the lines
  // of a plain one were looked at while it was read), and a decoded one a
  // forwarded mail.
  if (top_encoded_mail && n.encoding != 0) {
    named_mail_body(n);
    mail_inside(n, false);
    // Readers that pass over a mail's transfer encoding (Python's email)
    // read its lines as they stand, as a part that says it is a mail is
    // read (finish_part): the files of a mail that stands there are judged
    // too. The message's own body only: mails inside it read both ways at
    // every level would double the work at each.
    std::string raw;
    if (depth == 0 && m.top_view.message && write_as_it_stands(n, raw)) {
      const SplitReading own = reading;
      reading.lenient = true;
      mail_inside(n, false, raw);
      reading = own;
    }
    return;
  }
  if (!html && (m.content_kind != kContentPlain || m.top_view.message)) embedded_files(n);
  if (!html && n.encoding != 0) mail_inside(n, true);
}

void Splitter::named_mail_body(const PartNode& body) {
  std::vector<std::string> names;
  for (const std::string& raw : m.top_view.names)
    for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name))
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  if (names.empty()) return;
  // Decoded as the engine decodes it, and, where its quoted-printable
  // holds escapes readers that decode it as one text read otherwise, as
  // they decode it: GMime shows such a body as one file under its name.
  std::vector<int> forms = {body.encoding};
  if (body.encoding != px::engine::kEncodingBase64) {
    if (qp_read_otherwise) forms.push_back(kQpAsOneText);
    if (qp_stands_otherwise) forms.push_back(kQpStandingAsOneText);
  }
  qp_read_otherwise = qp_stands_otherwise = false;
  for (const int form : forms) {
    std::string path;
    if (!count_part() || !write_as_it_stands(body, path, false, -1, form)) return;
    PartNode& file =
        list.AddPartNode(path, px::engine::kPartEmbeddedUuencoded, px::engine::kEncodingNone, 1, names.front(), 0);
    file.other_names.assign(names.begin() + 1, names.end());
    file.embedded_in = body.path;
  }
  named_body_judged = true;
}

void Splitter::text_node(const std::string& text, int kind, long begin, long end) {
  bool t = tnef, b = binhex, x = xuue;
  tnef = binhex = xuue = false;
  PartNode& n = add(text, kind, 0, 0, std::nullopt, 0);
  n.source_begin = begin;
  n.source_end = end;
  tnef = t, binhex = b, xuue = x;
}

bool Splitter::mail_inside(const PartNode& host, bool sniffed, const std::string& file) {
  const std::string anchor = host.path;
  const std::string source = file.empty() ? anchor : file;
  MessageContext inner;
  MessageState& im = inner.state;
  im.work_dir = work;
  im.spool_path = source;
  im.dot_stuffed = false;
  im.escape_lone_dot = false;
  inner.split_timing = timing;
  inner.read_sizes = read_sizes;
  im.spool_stream = px::fopen_group(source.c_str(), "rb");
  if (!im.spool_stream) {
    result.Fail("reading", source, errno);
    return true;
  }
  HeaderReader reader(im.spool_stream, !reading.lone_cr_in_line, read_sizes);
  HeaderField header_field;
  bool any = false, content = false;
  while (reader.Next(header_field)) {
    any = true;
    if (IsContentFieldLine(header_field.text)) {
      content = true;
      if (header_field.cut) im.mime_field_cut = true;
    }
    im.mime.Take(header_field.text);
  }
  reader.Finish();
  if (const int error = reader.read_error(); error != 0) {
    result.Fail("reading", source, error);
    return true;
  }
  if (sniffed && !(any && content && reader.end() == HeaderReader::kBlankLine)) return false;
  if (!any) return false;  // nothing that could be a mail
  if (depth + 1 > kEncodedMailDepthMax) {
    not_split("mails inside it that came encoded nest deeper than " + std::to_string(kEncodedMailDepthMax) + " levels");
    return true;
  }
  if ((reader.ambiguous() && !reading.lenient) ||
      FinishHeaderFields(im, reading.fields, reading.lenient, reading.multipart_as_one_body) == 0) {
    not_split("the header of a mail inside it can be read more than one way");
    return true;
  }
  Splitter s(inner, work, reading, depth + 1, std::max(0, parts_max - parts));
  const std::string path = px::engine::NewWorkFile(work, ".ATT");
  if (path.empty() || !s.first.open(path)) {
    creation_failed(path);
    return true;
  }
  s.first_open = true;
  im.body_path = path;
  s.result.started = true;
  s.body_start = s.rd.tell();
  s.run();
  parts += s.parts;
  result.attachments += s.result.attachments;
  if (s.result.encoded_multipart) result.encoded_multipart = true;
  if (s.result.no_boundary_line) result.no_boundary_line = true;
  if (s.result.type_unread) result.type_unread = true;
  if (s.result.no_nested_boundary_line) result.no_nested_boundary_line = true;
  if (s.result.error != 0) result.Fail(s.result.error_action, s.result.error_path, s.result.error);
  if (!s.result.held.empty()) hold(s.result.held);
  if (s.result.too_many_parts)
    result.too_many_parts = true;
  else if (!s.result.not_split.empty())
    not_split("a mail inside it cannot be taken apart (" + s.result.not_split + ")");
  if (im.double_extension) {
    m.double_extension = true;
    if (m.double_extension_name.empty()) m.double_extension_name = im.double_extension_name;
  }
  if (im.html_body) m.html_body = true;
  if (im.partial) m.partial = true;
  for (const PartNode& n : inner.parts) {
    const bool content_node = n.kind == px::engine::kPartBodyText || n.kind == px::engine::kPartAttachment ||
                              n.kind == px::engine::kPartUuencoded || n.kind == px::engine::kTnefContent ||
                              n.kind == px::engine::kPartEmbeddedUuencoded;
    const bool decoded = px::engine::DecodedFromTransferEncoding(n);
    if (!content_node || (n.is_attachment != 1 && n.html != 1 && !decoded)) continue;
    PartNode& e =
        list.AddPartNode(n.path, px::engine::kPartEmbeddedUuencoded, decoded ? n.encoding : px::engine::kEncodingNone,
                         n.is_attachment, n.name ? std::optional<std::string_view>(*n.name) : std::nullopt, n.html);
    e.other_names = n.other_names;
    e.state = n.state;
    e.embedded_in = anchor;
  }
  inner.parts.Release(false);  // their files stay: the message's nodes name them now
  return true;
}

void Splitter::signed_content(const PartNode& host, bool declared_type, const std::string& sent_name) {
  std::vector<std::string> host_names = host.other_names;
  if (host.name) host_names.insert(host_names.begin(), *host.name);
  bool declared = declared_type;
  bool p7m = false;
  for (const std::string& n : host_names) {
    if (px::iequals(n, "smime.p7m")) declared = true;
    if (px::engine::IsPkcs7FileName(n)) p7m = true;
  }
  if (!declared && !p7m) return;
  // The name as the mail gave it ("report.pdf.p7m"), before the engine's
  // own form of it ("report_pdf.p7m").
  std::string name = sent_name;
  if (!px::engine::IsPkcs7FileName(name)) name = host.name.value_or("");
  std::string source = host.path;
  for (int level = 0; level < kEncodedMailDepthMax; ++level) {
    const std::string path = px::engine::NewWorkFile(work, ".ATT");
    if (path.empty()) {
      creation_failed(path);
      return;
    }
    const px::engine::Pkcs7Content c = px::engine::ReadPkcs7Content(source, path);
    if (c.error != 0) {
      result.Fail("reading the S/MIME content of", source, c.error);
      return;
    }
    if (c.kind != px::engine::Pkcs7Kind::kContent) {
      px::delete_file(path);
      // One too large to be looked into may hold anything, whatever its
      // name or type said.
      if ((c.kind == px::engine::Pkcs7Kind::kUnreadable && declared) || c.kind == px::engine::Pkcs7Kind::kTooLarge)
        hold("an S/MIME part in it cannot be read (" + c.detail + ")");
      return;
    }
    px::engine::parts_report("XXX", "S/MIME signed content: %s (%s)\n", {name, path});
    // A MIME entity, as S/MIME signs it: its parts are what readers show.
    if (mail_inside(host, false, path)) return;
    // A signed file ("report.pdf.p7m" holds "report.pdf").
    std::string inner = px::engine::IsPkcs7FileName(name) ? name.substr(0, name.size() - 4) : name;
    std::vector<std::string> names = AttachmentNamesOf(inner, m.double_extension, &m.double_extension_name);
    if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(path)));
    PartNode& n =
        list.AddPartNode(path, px::engine::kPartEmbeddedUuencoded, px::engine::kEncodingNone, 1, names.front(), 0);
    n.other_names.assign(names.begin() + 1, names.end());
    n.embedded_in = host.path;
    report_attachment(names.front(), path, inner);
    ++result.attachments;
    // A signed TNEF file ("winmail.dat.p7m", or any whose content has the
    // TNEF signature) is cut as a WINMAIL.DAT attachment is; its packed
    // files belong to it, and it to the host.
    if (px::engine::IsTnefFile(path)) {
      signed_tnef(path);
      return;
    }
    // A file signed twice ("report.pdf.p7m.p7m") is opened twice.
    if (!px::engine::IsPkcs7FileName(inner)) return;
    source = path;
    name = inner;
    declared = false;
  }
  not_split("signed data inside it nests deeper than " + std::to_string(kEncodedMailDepthMax) + " levels");
}

void Splitter::signed_tnef(const std::string& path) {
  if (depth + 1 > kEncodedMailDepthMax) {
    not_split("signed TNEF files and mails inside it nest deeper than " + std::to_string(kEncodedMailDepthMax) +
              " levels");
    return;
  }
  const auto mark = std::prev(list.end());
  ++depth;
  cut_tnef(path);
  --depth;
  // Its packed files cannot be written back: one that a later step
  // changes takes the signed data's host along (rebuild.cpp).
  for (auto it = std::next(mark); it != list.end(); ++it)
    if (it->kind == px::engine::kTnefContent && it->tnef_source == path && it->noted_size == -1)
      px::engine::NoteContent(*it);
}

bool Splitter::open_whole_body(int enc) {
  if (part.f) return true;
  if (whole_body_failed) return false;
  close_first(0, m.html_body ? 1 : 0);
  if (!part.open(m.whole_body_path)) {
    whole_body_failed = true;
    return false;
  }
  std::string name =
      m.whole_body_name.empty() ? px::to_upper_ascii(px::base_name(m.whole_body_path)) : m.whole_body_name;
  report_attachment(name, m.whole_body_path, m.whole_body_sent_name);
  ++result.attachments;
  xuue = enc != 0 && m.x_uue;
  uu_begin_seen = false;
  uu_frame = 0;
  uu_lines_around = false;
  part_node = &add(m.whole_body_path, px::engine::kPartAttachment, enc, 1, name, 0);
  part.node = part_node;
  for (const std::string& other : m.whole_body_names)
    if (other != name) part_node->other_names.push_back(other);
  finished = false;
  uu_read_otherwise = false;
  uu_lines = {};
  pkcs7 = px::engine::IsPkcs7MediaType(m.top_view.media_type);
  encoded_mail = top_encoded_mail;
  calendar = !encoded_mail && (IsCalendarType(m.top_view.media_type) ||
                               std::any_of(m.whole_body_names.begin(), m.whole_body_names.end(),
                                           [](const std::string& n) { return IsCalendarName(n); }));
  text_part = !encoded_mail && !m.whole_body_attachment && m.top_view.plain;
  return true;
}

void Splitter::whole_body_begin_name(const Piece& p) {
  // Mail readers save a uuencoded body under the name of its begin line:
  // the attachment carries it too (in place of a name the engine made).
  std::string raw;
  bool strict = false;
  if (!begin_line(p.text, raw, strict)) return;
  uu_begin_seen = true;
  if (whole_body_begin_named || !part_node || !part_node->name || raw.empty()) return;
  whole_body_begin_named = true;
  bool made = m.whole_body_names.empty();
  for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name)) {
    if (made) {
      part_node->name = name;
      made = false;
      continue;
    }
    std::vector<std::string>& others = part_node->other_names;
    if (name != *part_node->name && std::find(others.begin(), others.end(), name) == others.end())
      others.push_back(name);
  }
}

void Splitter::plain_line(Piece& p) {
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
        std::string path = px::engine::NewWorkFile(work, ".ATT");
        if (path.empty()) creation_failed(path);
        if (path.empty() || !trailing.open(path)) return;
        trailing.node = &add(path, px::engine::kPartAttachment, 0, 0, std::nullopt, 0);
      }
      write_text(trailing, p);
    }
    return;
  }
  // Content kind 2 (base64) or 4 (quoted-printable) for the whole body.
  const int enc = kind == kContentBase64 ? 1 : 4;
  if (!m.whole_body_path.empty()) {
    if (!open_whole_body(enc == 1 ? 1 : 2)) return;
    if (enc == 4 && m.x_uue) whole_body_begin_name(p);
    write_decoded(part, p, enc, m.x_uue);
    if (enc == 4 && m.x_uue) note_uu_line(p);
    if (enc == 4 && !m.x_uue) note_qp_escapes(p);
    return;
  }
  if (!first_open) return;
  write_decoded(first, p, enc, m.x_uue);
  // A mail that is the body, named: its escapes read otherwise are judged
  // where its named file is (named_mail_body).
  if (top_encoded_mail && enc == 4 && !m.x_uue) note_qp_escapes(p);
}

void Splitter::message_step(Piece& p) {
  // A body that is one attachment is taken whole.
  const bool whole = !m.whole_body_path.empty() && (m.whole_body_attachment || m.content_kind != kContentPlain) &&
                     m.content_kind != kContentMultipart;
  if (whole) {
    // The header ended at a line that is no field: readers that pass over
    // it read the header on to this empty line, the body after it.
    if (m.header_ended_at_other_line && header_end_passed_over < 0 && p.raw.empty() && p.complete)
      header_end_passed_over = p.end;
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

void Splitter::run() {
  if (m.mime_field_cut) hold(kMimeFieldCutReason);
  level_begin[0] = body_start;
  top_encoded_mail =
      m.top_view.message && (m.content_kind == kContentBase64 || m.content_kind == kContentQuotedPrintable);
  if (EncodedMultipart(m.top_view)) {
    result.encoded_multipart = true;
    not_split(kEncodedMultipartReason);
    if (reading.decode_containers && first_open) {
      // The body decoded is a mail of its own, read with the multipart's
      // Content-Type field as its header.
      m.content_kind = m.top_view.encoding == 1 ? kContentBase64 : kContentQuotedPrintable;
      top_encoded_mail = true;
      const std::string header = ContainerHeader(m.mime, reading.fields);
      std::fwrite(header.data(), 1, header.size(), first.f);
    }
  }
  first_charset = m.content_kind != kContentMultipart ? m.top_view.charset : std::string();
  // A body of calendar text: the files it carries are taken out with it.
  first_calendar = !top_encoded_mail && m.content_kind != kContentMultipart && IsCalendarType(m.top_view.media_type);
  if (m.top_view.message && m.content_kind == kContentPlain) {
    // The body is a mail of its own: its header is read like a part's.
    start_part("", body_start);
    m.part_header_text.clear();
    embedded = 1;
  }
  // A message type or a multipart type that readers that read the type as
  // tokens (GMime) do not open, or a type they cannot read where the
  // splitter reads a text: they show the body as one file.
  if (m.top_view.message && m.content_kind == kContentPlain && m.mime.HasContentType() &&
      !TokenReadersOpenMail(m.top_view.token_type))
    bodies_shown_whole.push_back({-1, body_start, m.top_view.names, 0});
  if (levels_active() && !m.top_view.sun && m.top_view.token_type.compare(0, 10, "multipart/") != 0)
    bodies_shown_whole.push_back({-1, body_start, m.top_view.names, m.top_view.encoding});
  if (!levels_active() && !m.top_view.message && m.top_view.token_type_unread && !m.top_view.attachment)
    bodies_shown_whole.push_back({-1, body_start, m.top_view.names, m.top_view.x_uue ? 0 : m.top_view.encoding});
  Piece p;
  bool after_lone_cr = false;
  long line_at = -1;  // where the line in hand starts
  while (!result.too_many_parts && !result.ambiguous && read(p)) {
    if (p.continuation) {
      if (p.complete) after_lone_cr = lone_cr(p.term);  // the line's end is its last piece's
      if (mode == Mode::Headers)
        header_continue(p);
      else
        continue_line(p);
      continue;
    }
    cont_target = Target::Drop;
    line_at = p.start;
    if (!reading.lenient && structure_differs(p, after_lone_cr)) {
      result.ambiguous = true;
      not_split(
          "a NUL or a lone CR stands in its MIME structure (a boundary line or a part header), which mail "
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
      if (mode == Mode::Headers)
        header_step(p);
      else
        body_line(p);
      continue;
    }
    message_step(p);
  }
  // A split that stops at a line stops before it, however much of the
  // line the reader has in hand.
  if ((result.too_many_parts || result.ambiguous) && line_at >= 0) rd.seek(line_at);
  if (mode != Mode::Message) end_part(rd.tell());
  named_mails_end(-1, rd.tell());
  bodies_shown_whole_end(-1, rd.tell());
  finish_part();
  part.close();
  trailing.close();
  if (first_open) {
    int enc = m.content_kind == kContentBase64 ? 1 : m.content_kind == kContentQuotedPrintable ? 2 : 0;
    end_decoding(first);
    close_first(enc, m.html_body ? 1 : 0);
  }
  // A named mail that is the message's body, whose first body file a file
  // in its text cut short: the whole body, decoded, is the file readers
  // that do not open a mail in a transfer encoding (GMime) show.
  if (top_encoded_mail && !named_body_judged && !m.top_view.names.empty())
    stretch_whole(body_start, rd.tell(), m.top_view.names, m.content_kind == kContentBase64 ? 1 : 2);
  // A message not read whole is not taken apart as if it ended early.
  if (const int error = rd.read_error(); error != 0) result.Fail("reading", m.spool_path, error);
  if (result.too_many_parts && result.not_split.empty())
    result.not_split = "it has more than " + std::to_string(parts_max) + " parts";
  if (result.ambiguous && result.not_split.empty())
    result.not_split = "the header of a part can be read more than one way";
  if (levels_active())
    for (int k = m.boundary_depth; k >= 0; --k) level_ends(k, rd.tell());
}

}  // namespace split

using px::engine::PartNode;
using px::engine::split::is_blank;
using px::engine::split::Splitter;
using px::engine::split::trim;

// ---------------------------------------------------------------------------

void SplitResult::Fail(const std::string& action, const std::string& path, int errno_value) {
  if (error != 0) return;
  error = errno_value != 0 ? errno_value : EIO;
  error_action = action;
  error_path = path;
}

SplitResult SplitMessage(MessageContext& context, const std::string& work_dir) {
  MessageState& m = context.state;
  px::engine::PartList& list = context.parts;
  SplitResult none;
  std::string path = px::engine::NewWorkFile(work_dir, ".ATT");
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
    if (n.kind == px::engine::kPartHeaderFile && !n.from_message()) {
      n.source_begin = 0;
      n.source_end = s.body_start;
    }
    const bool content = n.kind == px::engine::kPartBodyText || n.kind == px::engine::kPartAttachment ||
                         (n.kind == px::engine::kPartUuencoded && n.is_attachment == 1);
    if (content && n.from_message() && n.noted_size == -1) px::engine::NoteContent(n);
    // A file inside a part (or inside a mail inside it): a step that
    // changes it (a second run over a mail file) changes the part.
    if (n.kind == px::engine::kPartEmbeddedUuencoded && n.noted_size == -1) px::engine::NoteContent(n);
    n.written_size = -1;  // for the notes just now only: later steps change files
  }
  return s.result;
}

int AddAttachmentsOfEveryReading(MessageContext& context, const std::string& work_dir) {
  MessageState& m = context.state;
  // Each way mail readers read a message otherwise than the engine does,
  // with the first and with the last of repeated fields counting.
  using F = FieldChoice;
  const SplitReading readings[] = {
      {.fields = F::kFirst, .lenient = true},
      {.fields = F::kLast, .lenient = true},
      {.fields = F::kFirst, .cut_at_nul = true, .lone_cr_in_line = true, .lenient = true},
      {.fields = F::kLast, .cut_at_nul = true, .lone_cr_in_line = true, .lenient = true},
      {.fields = F::kFirst, .lenient = true, .decode_containers = true},
      {.fields = F::kLast, .lenient = true, .decode_containers = true},
      {.fields = F::kFirst, .lenient = true, .multipart_as_one_body = true},
      {.fields = F::kLast, .lenient = true, .multipart_as_one_body = true},
      {.fields = F::kFirst, .lenient = true, .types_strictly = true},
      {.fields = F::kLast, .lenient = true, .types_strictly = true},
      {.fields = F::kFirst, .lenient = true, .from_line_in_body = true},
      {.fields = F::kLast, .lenient = true, .from_line_in_body = true},
      {.fields = F::kFirst, .lenient = true, .loose_field_ends_header = true},
      {.fields = F::kLast, .lenient = true, .loose_field_ends_header = true},
      {.fields = F::kFirst, .lenient = true, .pass_over_other_lines = true},
      {.fields = F::kLast, .lenient = true, .pass_over_other_lines = true},
      {.fields = F::kFirst,
       .cut_at_nul = true,
       .lone_cr_in_line = true,
       .lenient = true,
       .pass_over_other_lines = true},
      {.fields = F::kLast, .cut_at_nul = true, .lone_cr_in_line = true, .lenient = true, .pass_over_other_lines = true},
      {.fields = F::kFirst, .lenient = true, .nested_multipart_as_one_body = true},
      {.fields = F::kLast, .lenient = true, .nested_multipart_as_one_body = true},
  };
  struct Seen {
    std::vector<std::string> names;
    std::int64_t size;
    std::uint64_t hash;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  bool decode_wanted = false;           // a reading met a multipart in a transfer encoding
  bool one_body_wanted = false;         // a reading met a multipart without a line of its boundary
  bool strict_type_wanted = false;      // a reading met a multipart type strict readers read none in
  bool from_line_wanted = false;        // a reading met a part header ending in a "From " line
  bool loose_wanted = false;            // the message header holds a field line with blanks before its colon
  bool other_line_wanted = false;       // a reading met a part header line that is not a field
  bool nested_one_body_wanted = false;  // a reading met a multipart part without a line of its boundary
  // A reading that ends lines only at LF met a header line that is no
  // field: one that starts with a lone CR, an empty line to the engine.
  bool lone_cr_other_wanted = false;
  std::vector<std::pair<std::string, std::string>> found;  // name, work file
  auto content_kind = [](const PartNode& n) {
    return n.kind == px::engine::kPartBodyText || n.kind == px::engine::kPartAttachment ||
           (n.kind == px::engine::kPartUuencoded && n.is_attachment == 1) || n.kind == px::engine::kTnefContent ||
           n.kind == px::engine::kPartEmbeddedUuencoded;
  };
  {
    // The split lines of each reading are not the message's report.
    px::engine::PartsReportSink quiet =
        px::engine::set_parts_report_sink([](std::string_view, std::string_view, const std::vector<std::string>&) {});
    struct Restore {
      px::engine::PartsReportSink sink;
      ~Restore() { px::engine::set_parts_report_sink(std::move(sink)); }
    } restore{std::move(quiet)};
    for (const SplitReading& reading : readings) {
      // The readings that decode such multiparts differ from the others
      // only where one stands.
      if (reading.decode_containers && !decode_wanted) continue;
      if (reading.multipart_as_one_body && !one_body_wanted) continue;
      if (reading.types_strictly && !strict_type_wanted) continue;
      if (reading.from_line_in_body && !from_line_wanted) continue;
      if (reading.loose_field_ends_header && !loose_wanted) continue;
      if (reading.pass_over_other_lines && !other_line_wanted) continue;
      if (reading.nested_multipart_as_one_body && !nested_one_body_wanted) continue;
      if (reading.pass_over_other_lines && reading.lone_cr_in_line && !lone_cr_other_wanted) continue;
      MessageContext alt;
      MessageState& a = alt.state;
      a.work_dir = px::no_trailing_slash(work_dir);
      a.spool_path = m.spool_path;
      a.escape_lone_dot = false;
      alt.split_timing = context.split_timing;
      alt.read_sizes = context.read_sizes;
      a.spool_stream = px::fopen_group(m.spool_path.c_str(), "rb");
      if (!a.spool_stream) {
        SetFileFault(m, "reading", m.spool_path, errno ? errno : EIO);
        break;
      }
      HeaderReader reader(a.spool_stream, !reading.lone_cr_in_line, context.read_sizes);
      if (reading.from_line_in_body) reader.PassOverFromLines();
      if (reading.loose_field_ends_header) reader.EndAtLooseField();
      if (reading.pass_over_other_lines) reader.PassOverOtherLines();
      HeaderField field;
      while (reader.Next(field)) {
        std::string text = field.text;
        if (reading.cut_at_nul && text.find('\0') != std::string::npos) text.resize(text.find('\0'));
        a.mime.Take(text);
      }
      reader.Finish();
      if (reader.loose_seen()) loose_wanted = true;
      if (reader.other_seen()) other_line_wanted = true;
      if (reader.other_seen() && reading.lone_cr_in_line) lone_cr_other_wanted = true;
      if (reader.error() != 0) {
        SetFileFault(m, "reading", m.spool_path, reader.error());
        break;
      }
      a.header_ended_at_other_line = reader.end() == HeaderReader::kBodyLine && reader.other_seen();
      // Read strictly, a multipart type in which no type is read makes the
      // body one file.
      const bool one_body = reading.multipart_as_one_body ||
                            (reading.types_strictly && ViewMime(a.mime, false, reading.fields).type_unread);
      if (reader.end() == HeaderReader::kEndOfData || FinishHeaderFields(a, reading.fields, true, one_body) == 0)
        continue;
      if (a.top_view.type_unread) strict_type_wanted = true;
      Splitter s(alt, a.work_dir, reading);
      const std::string path = px::engine::NewWorkFile(a.work_dir, ".ATT");
      if (path.empty() || !s.first.open(path)) {
        SetFileFault(m, "creating", path.empty() ? a.work_dir + "/*.ATT" : path, errno ? errno : EIO);
        break;
      }
      s.first_open = true;
      a.body_path = path;
      s.result.started = true;
      s.body_start = s.rd.tell();
      s.resume_at = reader.body_resume();
      s.run();
      if (reader.from_line_last()) from_line_wanted = true;
      if (s.result.error != 0) {
        SetFileFault(m, s.result.error_action, s.result.error_path, s.result.error);
        break;
      }
      if (a.partial) m.partial = true;  // a piece of a message some reader sees
      if (s.result.encoded_multipart) decode_wanted = true;
      if (s.result.no_boundary_line) one_body_wanted = true;
      if (s.result.type_unread) strict_type_wanted = true;
      if (s.result.from_line_last) from_line_wanted = true;
      if (s.result.other_line_seen) other_line_wanted = true;
      if (s.result.no_nested_boundary_line) nested_one_body_wanted = true;
      if (s.result.other_line_seen && reading.lone_cr_in_line) lone_cr_other_wanted = true;
      for (PartNode& n : alt.parts) {
        if (!content_kind(n)) continue;
        const bool decoded = px::engine::DecodedFromTransferEncoding(n);
        bool keep = n.is_attachment == 1 || n.html == 1 || decoded;
        if (keep) {
          px::engine::NoteContent(n);
          Seen key{{n.name.value_or("")}, n.noted_size, n.noted_hash};
          key.names.insert(key.names.end(), n.other_names.begin(), n.other_names.end());
          keep = std::find(seen.begin(), seen.end(), key) == seen.end();
          if (keep) seen.push_back(std::move(key));
        }
        if (!keep) {
          px::delete_file(n.path);
          continue;
        }
        PartNode& e = context.parts.AddPartNode(
            n.path, px::engine::kPartAttachment, decoded ? n.encoding : px::engine::kEncodingNone, n.is_attachment,
            n.name ? std::optional<std::string_view>(*n.name) : std::nullopt, n.html);
        e.other_names = n.other_names;
        e.state = n.state;
        found.emplace_back(e.name.value_or(""), e.path);
      }
      for (const PartNode& n : alt.parts)
        if (n.kind >= px::engine::kTnefHead && n.kind <= px::engine::kTnefTail && n.kind != px::engine::kTnefContent)
          px::delete_file(n.path);
      alt.parts.Release(false);
    }
  }
  for (const auto& [name, path] : found)
    px::engine::parts_report("XXX", "Attachment as mail readers may show it: %s (%s)\n", {name, path});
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
int BinHexDecode(const std::string& file, const std::string& work_dir, std::string& name,
                 std::vector<BinHexFork>* forks) {
  name.clear();
  if (forks) forks->clear();
  std::string tool = px::find_program(Engine().install_dir, "BH.EXE");
  if (tool.empty()) {
    px::engine::parts_report("xxx", "Cannot decode BINHEX attachment! BH.EXE not present.");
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
  // The tool names its output safely inside the work directory; accept
  // nothing else.
  auto own_file = [](const std::string& n) {
    return !n.empty() && n.find_first_of("/\\") == std::string::npos && n != "." && n != "..";
  };
  std::vector<BinHexFork> further;  // each file as the tool names it
  if (std::FILE* f = textfile_open(px::resolve_case(log).c_str(), "rb")) {
    char buf[1000];
    while (myfgets(buf, static_cast<int>(sizeof buf) - 1, f)) {
      std::string line = buf;
      if (name.empty() && px::istarts_with(line, "filename:")) {
        name = line.substr(9);
        trim(name);
      } else if (px::istarts_with(line, "fork:") || px::istarts_with(line, "rsrc:")) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
          further.push_back({line.substr(5, tab - 5), line.substr(tab + 1), px::istarts_with(line, "rsrc:")});
      }
    }
    textfile_close(f);
  }
  myDeleteFiles(work_dir, "*.LOG");
  // Each further file goes to a work file of its own, named as work files are.
  for (const BinHexFork& made : further) {
    const std::string from = px::join_path(work_dir, made.path);
    if (!own_file(made.path) || !px::file_exists(from)) continue;
    std::string to = px::engine::NewWorkFile(work_dir, ".ATT");
    if (to.empty() || !ReplaceFile(from, to)) {
      px::engine::parts_report("xxx", "Cannot take the file %s the BinHex tool made!", {made.path});
      if (!to.empty()) px::delete_file(to);
      return 2;
    }
    if (forks) forks->push_back({to, made.shown, made.resource});
  }
  if (!own_file(name)) {
    name.clear();
    return 2;
  }
  std::string decoded = px::join_path(work_dir, name);
  if (!px::file_exists(decoded)) return 2;
  if (!ReplaceFile(decoded, file)) return 2;
  return 0;
}

}  // namespace px::engine
