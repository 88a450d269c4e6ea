#include "engine/mime/headers.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/own_mail.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/header_words.h"
#include "engine/mime/message.h"
#include "engine/mime/mime_fields.h"
#include "engine/mime/parts.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine {

namespace {

constexpr const char* kUnknownAddress = "unknown@unknown";

bool ContainsNoCase(std::string_view text, std::string_view part) { return ifpresent1(text, part) >= 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a header line after `name`, tidied, or npos.
std::size_t ValueOf(std::string& line, std::string_view name) {
  std::size_t off = MatchHeaderName(line, name);
  return off == 0 ? std::string::npos : off;
}

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  char buf[32] = {};
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
  return buf;
}

void UrgentUpdate() {
  const auto& e = Engine();
  std::string log_dir = KeyText(keys::config::kLogFilePath);
  if (!log_dir.empty()) {
    addslash(log_dir);
    std::string text = "\n" + LocalTimeText() + ": URGENT UPDATE Message. Kicking in auto updater\n";
    AppendText(log_dir + "download.log", text, false);
  }
  sendmessage("UM_UPDATENOW");
  if (!KeyOn(keys::general::kRunDownload)) return;
  const std::string lock = e.install_dir + "DOWNLOAD.LCK";
  if (px::file_exists(lock) && !RemoveFile(lock)) return;
  const std::string program = e.install_dir + "download";
  if (px::file_exists(program)) {
    ReportMessage("XXX", "URGENT UPDATE Kick-in: Executing %s", program.c_str());
    startprocess(std::vector<std::string>{program}, 0);
  } else {
    ReportMessage("XXX", "Update Kick failed.  Unable to find %s", program.c_str());
  }
}

// Content-control flags of the subject.
void SubjectFlags(MessageState& m, const std::string& subject) {
  if (subject.find(':') != std::string::npos) {
    if (!KeyOn(keys::general::kIdentifyRepliedOrForwardedMailByExactMatch))
      m.reply_or_forward = true;
    else if (px::istarts_with(subject, "Re:") || px::istarts_with(subject, "Fw") || px::istarts_with(subject, "Aw:"))
      m.reply_or_forward = true;
  }
  if (ContainsNoCase(subject, "Adv:") || ContainsNoCase(subject, "[Adv]")) m.advertisement = true;
  if (subject.find("     ") != std::string::npos) m.spaced_subject = true;
  if (subject.find("Parcelox") != std::string::npos || subject.find("Ivrel") != std::string::npos)
    m.skip_content_control = true;
  if (m.reply_or_forward && KeyOn(keys::general::kContentCheckDisabledForRepliedOrForwardedMail))
    m.skip_content_control = true;
  if (KeyOn(keys::general::kReservedSubjectEnabled)) {
    std::string list = KeyText(keys::general::kReservedSubject);
    list = list.empty() ? "[qelt" : list + ",[qelt";
    std::string item;
    int pos = 0;
    for (;;) {
      processcommalist(list, item, pos);
      if (pos == -1 || item.empty()) break;
      if (ContainsNoCase(subject, item)) {
        m.skip_content_control = true;
        break;
      }
    }
  } else if ((subject.rfind('[', 0) == 0 || subject.find(": [") != std::string::npos) &&
             !(m.asian_charset || m.cjk_charset_seen) && !m.advertisement) {
    m.skip_content_control = true;
  }
}

}  // namespace

HeaderReader::HeaderReader(std::FILE* message, bool lone_cr_ends_line, MailReadSizes sizes)
    : rd_(message, lone_cr_ends_line, sizes) {
  body_start_ = rd_.tell();
}

bool HeaderReader::ReadPiece() {
  have_piece_ = rd_.next(piece_);
  if (have_piece_ && piece_.term[0] == '\r' && piece_.term[1] == '\0') lone_cr_seen_ = true;
  return have_piece_;
}

namespace {

// Appends a line of a field to its parse text, within the bound (what
// lies beyond marks the field cut).
void AppendFieldText(HeaderField& field, std::string_view raw, bool line_start) {
  if (line_start && raw.size() >= 2 && raw[0] == '.' && raw[1] == '.') raw.remove_prefix(1);
  std::string& text = field.text;
  if (text.size() + raw.size() > kJoinedLineMax) field.cut = true;
  if (text.size() < kJoinedLineMax) text.append(raw.substr(0, kJoinedLineMax - text.size()));
}

}  // namespace

bool HeaderReader::Next(HeaderField& field) {
  // "From " lines passed over (PassOverFromLines) are read past here.
  for (;;) {
    if (!have_piece_ && !ReadPiece()) {
      end_ = kEndOfData;
      body_start_ = rd_.tell();
      return false;
    }
    std::string_view first = piece_.raw;
    if (first.size() >= 2 && first[0] == '.' && first[1] == '.') first.remove_prefix(1);
    if (piece_.raw.empty() && piece_.complete) {
      have_piece_ = false;
      end_ = *piece_.term ? kBlankLine : kEndOfData;
      body_start_ = rd_.tell();
      if (from_lines_.LastLine()) ambiguous_ = from_line_last_ = true;
      // A lone CR is no line end to readers that end lines at LF only:
      // they read the header on, and a Content-* field below it is theirs.
      if (std::string_view(piece_.term) == "\r" && ContentFieldFollows(rd_, body_start_, nullptr, nullptr))
        ambiguous_ = true;
      if (from_at_ >= 0) {
        body_resume_ = body_start_;
        body_start_ = from_at_;
      }
      return false;
    }
    bool loose = false;
    const HeaderLine kind = ClassifyHeaderLineAt(rd_, piece_, &loose);
    if (loose && end_at_loose_) {
      loose_seen_ = true;
      end_ = kBodyLine;
      body_start_ = piece_.start;
      rd_.seek(piece_.start);
      have_piece_ = false;
      return false;
    }
    if (kind == HeaderLine::kOther) {
      other_seen_ = true;
      if (pass_over_other_) {
        // The rest of the line and the lines folded under it go with it.
        bool line_start = piece_.complete;
        while (ReadPiece() && (!line_start || ClassifyHeaderLine(piece_.raw) == HeaderLine::kContinuation))
          line_start = piece_.complete;
        continue;  // the line after them, read already (or the end of the data)
      }
      if (from_lines_.LastLine()) ambiguous_ = from_line_last_ = true;
      end_ = kBodyLine;
      body_start_ = from_at_ >= 0 ? from_at_ : piece_.start;
      if (ContentFieldFollows(rd_, piece_.start, nullptr, nullptr)) ambiguous_ = true;
      rd_.seek(piece_.start);
      have_piece_ = false;
      return false;
    }
    if (IsContentFieldLine(first)) content_seen_ = true;
    if (loose) loose_seen_ = true;
    if (loose_seen_ && content_seen_) ambiguous_ = true;
    from_lines_.Line(first);
    const bool first_line = first_line_;
    first_line_ = false;
    from_at_ = -1;
    if (from_in_body_ && !first_line && first.substr(0, 5) == "From ") {
      from_at_ = piece_.start;
      while (!piece_.complete && ReadPiece()) {
      }
      have_piece_ = false;
      if (!ReadPiece()) {
        end_ = kEndOfData;
        body_start_ = from_at_;
        return false;
      }
      continue;  // the line after it, read already
    }
    break;
  }
  field = HeaderField();
  field.start = piece_.start;
  const bool content_field = IsContentFieldLine(piece_.raw);
  bool line_start = true;
  for (;;) {
    AppendFieldText(field, piece_.raw, line_start);
    field.end = rd_.tell();
    line_start = piece_.complete;
    // A lone CR is no line end to readers that end lines at LF only: what
    // follows it is still this Content-* field's value to them.
    if (content_field && line_start && std::string_view(piece_.term) == "\r") ambiguous_ = true;
    if (!ReadPiece()) break;
    if (!line_start) continue;  // the rest of a long line
    if (ClassifyHeaderLine(piece_.raw) != HeaderLine::kContinuation) break;
    if (from_lines_.Line(piece_.raw)) ambiguous_ = true;
  }
  TrimLineEnd(field.text);
  return true;
}

void HeaderReader::Finish() { rd_.seek(body_start_); }

bool ContentFieldFollows(px::engine::MailLineReader& rd, long from, bool (*stops)(std::string_view, void*),
                         void* context) {
  rd.seek(from);
  px::engine::MailPiece p;
  bool found = false;
  bool line_start = true;
  for (int lines = 0; lines < 1000 && rd.next(p);) {
    const bool starts = line_start;
    line_start = p.complete;
    if (!starts) continue;
    ++lines;
    std::string_view line = p.raw;
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    if (line.empty() || (stops && stops(line, context))) break;
    if (IsContentFieldLine(line)) {
      found = true;
      break;
    }
  }
  rd.seek(from);
  return found;
}

HeaderLine ClassifyHeaderLineAt(px::engine::MailLineReader& rd, const px::engine::MailPiece& first, bool* loose) {
  if (loose) *loose = IsLooseFieldLine(first.raw);
  const HeaderLine kind = ClassifyHeaderLine(first.raw);
  if (kind != HeaderLine::kOther || first.complete || first.raw.empty()) return kind;
  std::string_view raw = first.raw;
  std::size_t i = 0;
  while (i < raw.size() && IsFieldNameChar(raw[i])) ++i;
  bool blanks = false;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) {
    ++i;
    blanks = true;
  }
  if (i < raw.size()) return kind;
  // The name (or the blanks after it) fills the piece: the rest decides.
  const long back = rd.tell();
  HeaderLine whole = HeaderLine::kOther;
  px::engine::MailPiece p;
  bool decided = false;
  while (!decided && rd.next(p)) {
    for (const char c : p.raw) {
      if (c == ':') {
        whole = HeaderLine::kField;
        decided = true;
      } else if (c == ' ' || c == '\t') {
        blanks = true;
        continue;
      } else if (!IsFieldNameChar(c) || blanks) {
        decided = true;
      }
      if (decided) break;
    }
    if (p.complete) break;
  }
  rd.seek(back, true);
  if (loose) *loose = whole == HeaderLine::kField && blanks;
  return whole;
}

void WriteHeaderField(MessageState& m, const HeaderField& field) {
  if (!m.header) return;
  if (field.rewritten) {
    WriteHeaderLine(m, *field.rewritten);
    return;
  }
  const int fd = m.spool_stream ? ::fileno(m.spool_stream) : -1;
  char buf[64 * 1024];
  for (long at = field.start; fd >= 0 && at < field.end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<long>(field.end - at, sizeof buf));
    const ssize_t n = ::pread(fd, buf, want, at);
    if (n <= 0) break;
    std::fwrite(buf, 1, static_cast<std::size_t>(n), m.header);
    at += n;
  }
  if (fd < 0) WriteHeaderLine(m, field.text);
}

void WriteHeaderLine(MessageState& m, const std::string& line) {
  if (!m.header) return;
  std::fwrite(line.data(), 1, line.size(), m.header);
  std::fwrite("\r\n", 1, 2, m.header);
}

void TrimLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
}

std::size_t MatchHeaderName(std::string& line, std::string_view name) {
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return 0;
  // Only a field line has a name; a folded line keeps its text as it is.
  if (!line.empty() && !IsBlank(line[0])) {
    std::size_t from = colon;
    while (from > 0 && line[from - 1] == ' ') --from;
    line.erase(from, colon - from);
  }
  if (!px::istarts_with(line, name)) return 0;
  std::size_t pos = name.size();
  if (pos < line.size() && line[pos] == '\t') line[pos] = ' ';
  if (pos + 1 < line.size() && line[pos + 1] == '\t') line[pos + 1] = ' ';
  while (pos + 1 < line.size() && line[pos] == ' ' && line[pos + 1] == ' ') line.erase(pos + 1, 1);
  return pos < line.size() && line[pos] == ' ' ? pos + 1 : pos;
}

void StripLeadingBlanks(std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  text.erase(0, i);
}

void KeepLettersLowered(std::string& text) {
  std::string out;
  for (char c : text)
    if (std::isalpha(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  text = out;
}

namespace {

// The address of one item of an address list: the text in angle brackets,
// or the item without blanks and quoted stretches; a parenthesis ends it
// unless an angle bracket follows.
std::string ScanAddress(std::string_view item) {
  const std::size_t angle = item.find('<');
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (IsBlank(c)) continue;
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    if (c == '(' || c == ')') {
      if (angle == std::string::npos || i >= angle) break;
      continue;
    }
    if (c == '<') {
      out.clear();
      continue;
    }
    if (c == '>') break;
    out += c;
    if (out.size() > kAddressMax - 1) break;
  }
  if (out.size() > kAddressMax) out.resize(kAddressMax);
  return out;
}

// The items of an address list: split at "," and ";" outside quoted
// strings, angle brackets and comments; a group's name ("name:") is left out.
std::vector<std::string_view> AddressItems(std::string_view value) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  bool quoted = false;
  int angle = 0, comment = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ',';
    if (c == '\\' && (quoted || comment)) {
      ++i;
      continue;
    }
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (comment) {
      if (c == '(') ++comment;
      if (c == ')') --comment;
      continue;
    }
    if (c == '"')
      quoted = true;
    else if (c == '(')
      comment = 1;
    else if (c == '<')
      ++angle;
    else if (c == '>' && angle > 0)
      --angle;
    else if (c == ':' && angle == 0)
      start = i + 1;
    else if ((c == ',' || c == ';') && angle == 0) {
      items.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  return items;
}

}  // namespace

std::string ExtractAddress(const std::string& field) {
  const std::size_t colon = field.find(':');
  if (colon == std::string::npos) return kUnknownAddress;
  for (std::string_view item : AddressItems(std::string_view(field).substr(colon + 1))) {
    std::string address = ScanAddress(item);
    if (address.find('@') != std::string::npos) return address;
  }
  return kUnknownAddress;
}

void CollectToCcRecipients(MessageState& m, const std::string& line) {
  if (!m.recipients.empty()) return;
  if (!px::istarts_with(line, "To: ") && !px::istarts_with(line, "CC: ")) return;
  const std::string list = line.substr(4);
  std::string item;
  int pos = 0;
  for (;;) {
    processcommalist(list, item, pos);
    if (pos == -1 || item.empty()) break;
    const std::size_t lt = item.find('<');
    if (lt == std::string::npos) {
      AddRecipient(m, item);
      continue;
    }
    const std::size_t gt = item.find('>', lt);
    if (gt != std::string::npos) AddRecipient(m, item.substr(lt + 1, gt - lt - 1));
  }
}

void CheckLoopMark(MessageState& m, const std::string& line) {
  static const std::string mark = "X-Originator: Parcelox";
  if (line.size() == mark.size() && px::istarts_with(line, mark)) m.loop_mark = true;
  const std::string proof_name = std::string(kOwnMailProofHeader) + ":";
  if (m.own_proof.empty() && px::istarts_with(line, proof_name)) {
    std::string value = line.substr(proof_name.size());
    StripLeadingBlanks(value);
    TrimLineEnd(value);
    m.own_proof = value;
  }
}

void TakeMessageId(MessageState& m, std::string& line) {
  if (!m.message_id.empty()) return;
  const std::size_t off = ValueOf(line, "Message-ID:");
  if (off == std::string::npos) return;
  if (line.size() - off < kMessageIdMax + 1) m.message_id = line.substr(off);
}

bool HandleSubject(MessageState& m, std::string& line) {
  const std::size_t off = ValueOf(line, "Subject:");
  if (off == std::string::npos) return false;
  // The subject as mail readers show it: every encoded word decoded, the
  // blanks between two adjacent words gone (RFC 2047), whatever its
  // length. Readers differ on which of repeated Subject fields they show:
  // the phrase search reads each, whole.
  std::string subject = line.substr(off);
  DecodeEncodedWords(subject, &m.cjk_charset_seen);
  if (m.subjects_shown.size() < kSubjectsShownMax) m.subjects_shown.push_back(subject);
  if (!m.subject.empty()) return false;
  if (subject.size() > kSubjectMax) subject = subject.substr(0, kSubjectMax - 3) + "...";
  m.subject = subject;
  ReportMessage("M21", "Subject: %s", subject.c_str());

  if (KeyOn(keys::general::kContentControlEnabled)) SubjectFlags(m, subject);

  std::string head = subject.substr(0, 21);
  KeepLettersLowered(head);
  bool rewritten = false;
  if (head.rfind("nozip", 0) == 0) {
    m.rebuild_wanted = true;
    m.no_compression = true;
    std::size_t i = 0;
    int letters = 0;
    for (; i < subject.size() && letters < 5; ++i)
      if (std::isalpha(static_cast<unsigned char>(subject[i]))) ++letters;
    while (i < subject.size() && !std::isalpha(static_cast<unsigned char>(subject[i]))) ++i;
    // Decoded text goes back as header text: no line breaks or other
    // control characters, and encoded again in the charset it came in. The
    // rebuilt message carries this line in place of the Subject field.
    line = "Subject: " + HeaderSafeText(subject.substr(i), FirstEncodedWordCharset(line.substr(off)));
    m.header_edits.push_back({"Subject", line, false});
    rewritten = true;
  }

  if (px::istarts_with(subject, "Urgent Update")) UrgentUpdate();
  return rewritten;
}

void TakeMimeField(MessageState& m, const std::string& field) { m.mime.Take(field); }

void FitAttachmentName(std::string& out, const std::string& name) {
  const std::size_t used = Engine().install_dir.size();
  const std::size_t room = used < 249 ? 249 - used : 0;
  if (name.size() < room + 1) {
    out = name;
    return;
  }
  std::string trimmed = name;
  TrimLineEnd(trimmed);
  out = trimmed.size() > room ? trimmed.substr(trimmed.size() - room) : trimmed;
}

namespace {

// `raw` with its control characters left out, its tail that fits a path in
// the install directory.
std::string FittedName(const std::string& raw) {
  std::string clean;
  for (char c : raw)
    if (static_cast<unsigned char>(c) >= 32 && c != 127) clean += c;
  std::string fitted;
  FitAttachmentName(fitted, clean);
  return fitted;
}

}  // namespace

std::string AttachmentNameShown(const std::string& raw) {
  std::string fitted = FittedName(raw);
  std::string name;
  getfn_shown(fitted, name);
  processmystring1(name);
  return name;
}

std::string AttachmentNameOf(const std::string& raw, bool& double_extension, std::string* double_extension_name) {
  std::string fitted = FittedName(raw);
  const std::string given = fitted;
  std::string name;
  if (getfn(fitted, name) == 1) {
    double_extension = true;
    if (double_extension_name != nullptr && double_extension_name->empty()) *double_extension_name = given;
  }
  processmystring1(name);
  return name;
}

std::string AttachmentNameAsSent(const std::string& raw) {
  constexpr std::size_t kMax = 255;
  std::string name;
  for (char c : raw) {
    if (c == '\0' || c == '\r' || c == '\n') break;
    if (static_cast<unsigned char>(c) >= 32 && c != 127) name += c;
  }
  const std::size_t begin = name.find_first_not_of(" \t\"");
  if (begin == std::string::npos) return {};
  name = name.substr(begin, name.find_last_not_of(" \t\"") - begin + 1);
  name.resize(px::utf8_cut(name, kMax));  // whole characters
  return name;
}

std::vector<std::string> AttachmentNamesOf(const std::string& raw, bool& double_extension,
                                           std::string* double_extension_name) {
  std::vector<std::string> names;
  auto add = [&](const std::string& reading) {
    std::string name = AttachmentNameOf(reading, double_extension, double_extension_name);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  auto cut = [](char c) { return c == '\0' || c == '\r' || c == '\n'; };
  const auto first = std::find_if(raw.begin(), raw.end(), cut);
  if (first == raw.end()) {
    add(raw);
    // NTFS stores "a.exe::$DATA" as the file a.exe (its data stream named
    // in full): a reader that hands the name to the file system saves that.
    const std::string_view stream = "::$DATA";
    const std::string_view kept = px::trim_view(raw);
    if (kept.size() > stream.size() && px::iends_with(kept, stream))
      add(std::string(kept.substr(0, kept.size() - stream.size())));
    return names;
  }
  add(std::string(raw.begin(), first));
  add(raw);
  const auto last = std::find_if(raw.rbegin(), raw.rend(), cut);
  add(std::string(last.base(), raw.end()));
  return names;
}

int FinishHeaderFields(MessageState& m, FieldChoice choice, bool lenient, bool multipart_as_one_body) {
  const MimeView v = ViewMime(m.mime, false, choice);
  m.top_view = v;
  m.multipart_mixed = v.mixed;
  m.multipart_digest = v.digest || v.signed_;
  if (v.asian) m.asian_charset = true;
  if (v.cjk_words) m.cjk_charset_seen = true;
  if (v.html) m.html_body = true;
  if (v.partial) m.partial = true;
  m.x_uue = v.x_uue;
  if (!lenient && (v.type_ambiguous || v.readings_differ)) return 0;
  // Without a boundary (or, asked to, without a line of it in the body),
  // readers that go on show the body as one part, as its transfer encoding
  // and disposition say: read below as a body that is no multipart.
  if (v.multipart && !(lenient && (v.boundary.empty() || multipart_as_one_body))) {
    if (v.boundary.empty() || (v.boundary_ambiguous && !lenient)) return 0;
    m.content_kind = kContentMultipart;
    m.boundaries[0] = "--" + v.boundary.substr(0, kBoundaryMax - 2);
    m.whole_body_attachment = false;
    return 1;
  }
  // Read as one body, a multipart with a boundary is an attachment as one
  // without a boundary is: when it has a name or a disposition, or a type
  // readers that parse it strictly read none in (they show such a body as
  // a file).
  const bool attachment = v.multipart && !v.boundary.empty()
                              ? !v.message && (!v.names.empty() || v.name_given || v.disposition || v.type_unread)
                              : v.attachment;
  m.content_kind = v.encoding == 1 ? kContentBase64 : v.encoding == 4 ? kContentQuotedPrintable : kContentPlain;
  // A uuencoded text body is read as an inline one: mail readers save the
  // file of its begin line under that line's name.
  if (!attachment && !v.disposition && !v.x_uue) return 1;
  // The body is an attachment of its own (or, encoded, is written into one).
  m.whole_body_attachment = attachment;
  m.whole_body_encoded = m.content_kind != kContentPlain;
  m.whole_body_path = px::engine::NewWorkFile(m.work_dir, ".ATT");
  m.whole_body_names.clear();
  m.whole_body_sent_name.clear();
  for (const std::string& raw : v.names) {
    for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name)) {
      if (m.whole_body_names.empty()) m.whole_body_sent_name = AttachmentNameAsSent(raw);
      if (std::find(m.whole_body_names.begin(), m.whole_body_names.end(), name) == m.whole_body_names.end())
        m.whole_body_names.push_back(name);
    }
  }
  if (!m.whole_body_names.empty()) {
    m.whole_body_name = m.whole_body_names.front();
  } else if (!m.whole_body_path.empty()) {
    std::string name = px::base_name(m.whole_body_path);
    if (v.plain) {
      lowerstring(name);
    } else {
      name = px::to_upper_ascii(name.substr(0, name.size() - 4)) + ".HTM";
    }
    m.whole_body_name = name;
  }
  return 1;
}

void DispatchHeaderField(MessageState& m, HeaderField& field) {
  std::string line = field.text;
  CollectToCcRecipients(m, line);
  CheckLoopMark(m, line);
  TakeMessageId(m, line);
  if (px::istarts_with(line, "From:"))
    m.from_address = ExtractAddress(line);
  else if (px::istarts_with(line, "To:"))
    m.to_address = ExtractAddress(line);
  if (HandleSubject(m, line)) field.rewritten = line;
  TakeMimeField(m, field.text);
  if (field.cut && IsContentFieldLine(field.text)) m.mime_field_cut = true;
  if (px::istarts_with(line, "X-SMTP-Sending-IP:") || px::istarts_with(line, "X-Originating-IP:")) {
    ++m.hop_count;
  } else if (px::istarts_with(line, "X-Priority:")) {
    std::string v = line.substr(11);
    StripLeadingBlanks(v);
    if (!v.empty() && (v[0] == '1' || v[0] == '2')) m.high_priority = true;
  } else if (!m.high_priority && px::istarts_with(line, "X-MSMail-Priority:")) {
    std::string v = line.substr(18);
    StripLeadingBlanks(v);
    TrimLineEnd(v);
    if (v.size() == 4 && px::istarts_with(v, "HIGH")) m.high_priority = true;
  }
}

}  // namespace px::engine
