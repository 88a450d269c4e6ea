/*
 * Fills the facts of the message in hand from its top-level header, one line per
 * DispatchHeaderLine call. The same `line` string passes through the handlers in turn, and some
 * change it or swap it for a folded continuation, so the order of the calls matters. A handler
 * that moves on to a continuation first writes the finished line with WriteHeaderLine and leaves
 * the last one in `line` for its caller. Message() carries the state between calls: a subject,
 * message id or proof once taken blocks later ones, while the addresses and the content kind are
 * overwritten.
 */
#include "platform/pathcase.h"
#include "engine/headers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/delivery.h"
#include "engine/engine.h"
#include "engine/headerwords.h"
#include "engine/message.h"
#include "engine/reportlog.h"
#include "engine/settings.h"
#include "engine/ownmail.h"
#include "engine/parts.h"
#include "platform/files.h"
#include "utility/general.h"

namespace {

// ExtractAddress returns this text on each path that finds nothing, so its callers do not get an
// empty address.
constexpr const char* kUnknownAddress = "unknown@unknown";


// ifpresent1 gives the offset of the hit, so 0 is a hit at the very start and a negative result
// means absent.
bool ContainsNoCase(std::string_view text, std::string_view part) { return ifpresent1(text, part) >= 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a header line after `name`, tidied, or npos.
std::size_t ValueOf(std::string& line, std::string_view name) {
  // The 0 for "no match" becomes npos here, so that callers do not mistake it for an offset and
  // cut the value from the start of the line.
  std::size_t off = MatchHeaderName(line, name);
  return off == 0 ? std::string::npos : off;
}

// Reads a continuation candidate as the handlers see it: comments
// stripped, end trimmed.
bool ReadCleanLine(std::string& line, long* start) {
  if (!ReadMessageLine(line, start)) return false;
  StripHeaderComments(line);
  TrimLineEnd(line);
  return true;
}

// Undoes one ReadMessageLine: `start` must be the offset that call reported, and the next read
// then returns the same line again. fseek also clears the end-of-file state, so this works for the
// last line of the spool too.
void SetBack(long start) {
  if (Message().spool_stream) std::fseek(Message().spool_stream, start, SEEK_SET);
}

bool CharsetIsAsian(std::string_view value) {
  // The value may be quoted, as in charset="gb2312"; without dropping the quote no prefix would
  // match.
  if (!value.empty() && value.front() == '"') value.remove_prefix(1);
  for (const char* p : {"GB", "KS", "BIG", "EUC"})
    if (px::istarts_with(value, p)) return true;
  return false;
}

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  // In the C locale a text such as "Thu Jan 01 00:00:00 1970" takes 24 characters and the closing
  // zero, which fits.
  char buf[32] = {};
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
  return buf;
}

void UrgentUpdate() {
  const auto& e = Engine();
  std::string log_dir = GetMainIniSectionValue("Config", "LogFilePath", "", kShortValueMax);
  if (!log_dir.empty()) {
    addslash(log_dir);
    std::string text = "\n" + LocalTimeText() + ": URGENT UPDATE Message. Kicking in auto updater\n";
    append_to_endoffile((log_dir + "download.log").c_str(), text.c_str(), 0);
  }
  sendmessage("UM_UPDATENOW");
  if (GetMainIniValue("RunDownload") == "0") return;
  const std::string lock = e.install_dir + "DOWNLOAD.LCK";
  // isfilepresent answers 0 when the file is there. A lock file that is present and cannot be
  // deleted ends the kick before the program is started.
  if (isfilepresent(lock) == 0 && myDeleteFile(lock) != 0) return;
  const std::string program = e.install_dir + "download";
  if (isfilepresent(program) == 0) {
    ReportMessage("XXX", "URGENT UPDATE Kick-in: Executing %s", program.c_str());
    startprocess(std::vector<std::string>{program}, 0);
  } else {
    ReportMessage("XXX", "Update Kick failed.  Unable to find %s", program.c_str());
  }
}

// Content-control flags of the subject.
void SubjectFlags(const std::string& subject) {
  auto& m = Message();
  // Without a colon a subject is not taken as a reply. With the exact match setting at "0" a colon
  // anywhere is enough, so "Invoice: May" counts; otherwise the subject must also begin with one
  // of the prefixes below.
  if (subject.find(':') != std::string::npos) {
    if (GetMainIniValue("IdentifyRepliedOrForwardedMailByExactMatch", "1") == "0")
      m.reply_or_forward = true;
    else if (px::istarts_with(subject, "Re:") || px::istarts_with(subject, "Fw") || px::istarts_with(subject, "Aw:"))
      m.reply_or_forward = true;
  }
  if (ContainsNoCase(subject, "Adv:") || ContainsNoCase(subject, "[Adv]")) m.advertisement = true;
  if (subject.find("     ") != std::string::npos) m.spaced_subject = true;
  if (subject.find("Parcelox") != std::string::npos || subject.find("Ivrel") != std::string::npos)
    m.skip_content_control = true;
  // This must come after the reply test above, as it uses the flag set there.
  if (m.reply_or_forward && GetMainIniValue("ContentCheckDisabledForRepliedOrForwardedMail", "1") == "1")
    m.skip_content_control = true;
  if (GetMainIniValue("ReservedSubjectEnabled", "0") == "1") {
    std::string list = GetMainIniValue("ReservedSubject");
    // The built-in entry is appended to the configured list, so it is tested even when the setting
    // is empty.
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
             !(m.asian_charset || CjkCharsetSeen) && !m.advertisement) {
    // With the reserved list switched off, a bracket tag at the start or after a colon, as in
    // "[list] news" or "Re: [list] news", has the same effect as a list entry, unless an Asian
    // charset or an advertisement was noted.
    m.skip_content_control = true;
  }
}

}  // namespace

bool ReadMessageLine(std::string& line, long* start) {
  auto& m = Message();
  line.clear();
  if (!m.spool_stream) return false;
  char buf[kMailLinePiece + 2];
  bool first = true;
  for (;;) {
    // The reader's end-of-line flag sits one place past the terminating zero. For a full piece of
    // 998 characters that is index 999, the last cell, which is cleared so that a flag from an
    // earlier round is not seen again.
    buf[kMailLinePiece + 1] = '\0';
    long piece_start = 0;
    // Data that ends after at least one piece still yields a line; only a call that reads nothing
    // returns false.
    if (!myfgetsbin(buf, kMailLinePiece + 1, m.spool_stream, &m.blank_lines_seen, &piece_start, 0))
      return !first;
    // Only the first piece sets the offset, so SetBack returns to the start of the whole joined
    // line.
    if (first && start) *start = piece_start;
    first = false;
    const std::size_t n = std::strlen(buf);
    line.append(buf, n);
    const bool complete = buf[n + 1] == 'Z';
    // The size is tested after the append. When the limit stops the joining, the next call returns
    // the rest as a line of its own.
    if (complete || line.size() >= kJoinedLineMax) return true;
  }
}

void WriteHeaderLine(const std::string& line) {
  auto& m = Message();
  if (!m.header) return;
  std::fwrite(line.data(), 1, line.size(), m.header);
  std::fwrite("\r\n", 1, 2, m.header);
}

void TrimLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
}

// Example: "Subject :\t\tHi" with the name "Subject:" loses the blank before the colon, has both
// TABs turned into blanks and then merged into one, and gives 9, the offset of "Hi". The blanks
// before the colon go even when the name turns out not to match.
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
    if (std::isalpha(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  text = out;
}

std::string ExtractAddress(std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return kUnknownAddress;
  std::size_t from = colon + 1;

  const std::size_t at = line.find('@');
  const std::size_t q1 = line.find('"');
  const std::size_t q2 = q1 == std::string::npos ? std::string::npos : line.find('"', q1 + 1);
  const std::size_t lt = line.find('<');
  const bool at_after_lt = lt != std::string::npos && line.find('@', lt) != std::string::npos;
  // An "@" inside the first quoted stretch belongs to a display name, so it does not count as the
  // address unless another "@" follows a "<".
  const bool quoted_at = q2 != std::string::npos && q1 < at && at < q2 && !at_after_lt;
  if (at == std::string::npos || quoted_at) {
    std::string next;
    long start = 0;
    if (!ReadMessageLine(next, &start)) return kUnknownAddress;
    // A colon marks the line as the next field rather than a continuation, so it goes back to be
    // read again.
    if (next.find(':') != std::string::npos) {
      SetBack(start);
      return kUnknownAddress;
    }
    // The field line is finished and must be written before `line` is replaced, or it would be
    // lost from the header part.
    WriteHeaderLine(line);
    TrimLineEnd(next);
    line = next;
    if (line.empty() || !IsBlank(line[0])) return kUnknownAddress;
    // A continuation has no field name to skip, so the scan begins at its first character.
    from = 0;
  }

  const std::size_t angle = line.find('<');
  std::string out;
  bool quoted = false;
  for (std::size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (IsBlank(c)) continue;
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    // Parentheses ahead of the "<" are part of the display name and are skipped; elsewhere they
    // end the address.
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
  return out.empty() ? kUnknownAddress : out;
}

void CollectToCcRecipients(const std::string& line) {
  // Tested once on entry, so all addresses of one line are taken even though the first of them may
  // fill the list.
  if (!Message().recipients.empty()) return;
  if (!px::istarts_with(line, "To: ") && !px::istarts_with(line, "CC: ")) return;
  const std::string list = line.substr(4);
  std::string item;
  int pos = 0;
  for (;;) {
    processcommalist(list, item, pos);
    if (pos == -1 || item.empty()) break;
    const std::size_t lt = item.find('<');
    if (lt == std::string::npos) {
      AddRecipient(item);
      continue;
    }
    const std::size_t gt = item.find('>', lt);
    if (gt != std::string::npos) AddRecipient(item.substr(lt + 1, gt - lt - 1));
  }
}

void CheckLoopMark(const std::string& line) {
  auto& m = Message();
  static const std::string mark = "X-Originator: Parcelox";
  // Equal length plus a matching prefix means the whole line must equal the mark, ignoring case.
  if (line.size() == mark.size() && px::istarts_with(line, mark)) m.loop_mark = true;
  const std::string proof_name = std::string(kOwnMailProofHeader) + ":";
  if (m.own_proof.empty() && px::istarts_with(line, proof_name)) {
    std::string value = line.substr(proof_name.size());
    StripLeadingBlanks(value);
    TrimLineEnd(value);
    m.own_proof = value;
  }
}

void TakeMessageId(std::string& line) {
  auto& m = Message();
  if (!m.message_id.empty()) return;
  const std::size_t off = ValueOf(line, "Message-ID:");
  if (off == std::string::npos) return;
  // An id that is too long leaves the field empty, so a later Message-ID line can still be taken.
  if (line.size() - off < kMessageIdMax + 1) m.message_id = line.substr(off);
}

void HandleSubject(std::string& line) {
  auto& m = Message();
  // An empty first subject does not block a later one.
  if (!m.subject.empty()) return;
  const std::size_t off = ValueOf(line, "Subject:");
  if (off == std::string::npos) return;
  std::string subject = line.substr(off);
  if (subject.size() < kSubjectMax + 1) {
    // Each call decodes the first encoded word left.
    for (int i = 0; i < 64 && subject.find("=?") != std::string::npos; ++i) {
      const std::string before = subject;
      DecodeNameParameter(subject, 0);
      // Text that cannot be decoded comes back unchanged; stopping here avoids repeating the same
      // call up to the limit of 64.
      if (subject == before) break;
    }
    if (subject.size() > kSubjectMax) subject.resize(kSubjectMax);
  } else {
    // An overlong subject is cut as it stands, without decoding; the three dots keep it within
    // kSubjectMax.
    subject = subject.substr(0, kSubjectMax - 3) + "...";
  }
  m.subject = subject;
  ReportMessage("M21", "Subject: %s", subject.c_str());

  if (GetMainIniValue("ContentControlEnabled", "0") == "1") SubjectFlags(subject);

  // Only letters are compared, so "No-Zip: Report" also matches, as long as the five letters lie
  // within the first 21 characters.
  std::string head = subject.substr(0, 21);
  KeepLettersLowered(head);
  if (head.rfind("nozip", 0) == 0) {
    m.rebuild_wanted = true;
    m.no_compression = true;
    // Steps past five letters, then past everything up to the next letter: "No-Zip: Report" stops
    // at offset 8 and the line becomes "Subject: Report". The subject kept in the message still
    // has the prefix.
    std::size_t i = 0;
    int letters = 0;
    for (; i < subject.size() && letters < 5; ++i)
      if (std::isalpha(static_cast<unsigned char>(subject[i]))) ++letters;
    while (i < subject.size() && !std::isalpha(static_cast<unsigned char>(subject[i]))) ++i;
    line = "Subject: " + subject.substr(i);
    // The rebuilt message carries this line in place of the Subject field.
    m.header_edits.push_back({"Subject", line, false});
  }

  if (px::istarts_with(subject, "Urgent Update")) UrgentUpdate();
}

void HandleTransferEncoding(std::string& line) {
  auto& m = Message();
  const std::size_t off = ValueOf(line, "Content-Transfer-Encoding:");
  if (off == std::string::npos) return;
  m.x_uue = false;
  std::string_view value = std::string_view(line).substr(off);
  if (px::istarts_with(value, "base64")) {
    m.content_kind = kContentBase64;
  } else if (px::istarts_with(value, "quoted-printable")) {
    m.content_kind = kContentQuotedPrintable;
  } else if (px::istarts_with(value, "x-uue")) {
    // x-uue shares the quoted-printable kind, so x_uue must be tested to tell the two apart. It is
    // reset above for each such field.
    m.content_kind = kContentQuotedPrintable;
    m.x_uue = true;
  }
}

// A hit without "=" is passed over and the search resumes one character further on, so in
// "x=boundary; boundary = b1" the second hit is returned. The 8 is the length of "boundary".
int FindBoundaryParameter(std::string_view line) {
  for (std::size_t from = 0;;) {
    const int hit = ifpresent1(line.substr(from), "boundary");
    if (hit < 0) return -1;
    std::size_t pos = from + static_cast<std::size_t>(hit);
    std::size_t i = pos + 8;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i < line.size() && line[i] == '=') return static_cast<int>(pos);
    from = pos + 1;
  }
}

int HandleContentType(std::string& line) {
  auto& m = Message();
  const std::size_t off = ValueOf(line, "Content-Type:");
  if (off == std::string::npos) return 1;
  m.multipart_mixed = false;
  m.multipart_digest = false;
  if (int cs = ifpresent1(line, "charset="); cs >= 0 && CharsetIsAsian(std::string_view(line).substr(cs + 8)))
    m.asian_charset = true;
  std::string_view value = std::string_view(line).substr(off);
  if (px::istarts_with(value, "text/plain")) {
    m.content_kind = kContentPlain;
  } else if (px::istarts_with(value, "text/html")) {
    m.html_body = true;
  } else if (px::istarts_with(value, "multipart/")) {
    m.content_kind = kContentMultipart;
    if (px::istarts_with(value, "multipart/mixed") || px::istarts_with(value, "multipart/alternative"))
      m.multipart_mixed = true;
    if (px::istarts_with(value, "multipart/digest") || px::istarts_with(value, "multipart/signed"))
      m.multipart_digest = true;
  } else if (px::istarts_with(value, "message/partial")) {
    m.partial = true;
  }
  if (m.content_kind != kContentMultipart || !px::istarts_with(value, "multipart/")) return 1;

  int pos = FindBoundaryParameter(line);
  while (pos < 0) {
    // Each line without the parameter is finished and goes out before the next replaces it. The
    // line that holds the boundary stays in `line` for the caller.
    WriteHeaderLine(line);
    std::string next;
    // No start offset is needed: a line that is not a continuation makes the header malformed, so
    // nothing is given back.
    if (!ReadCleanLine(next, nullptr)) return 0;
    line = next;
    if (line.empty() || !IsBlank(line[0])) return 0;
    pos = FindBoundaryParameter(line);
  }
  std::size_t i = static_cast<std::size_t>(pos) + 8;
  while (i < line.size() && IsBlank(line[i])) ++i;
  ++i;  // "="
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::string boundary;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') boundary += line[i++];
  } else {
    // An unquoted boundary is a token: it ends at ";" or a blank.
    while (i < line.size() && line[i] != '"' && line[i] != ';' && !IsBlank(line[i])) boundary += line[i++];
  }
  // With the two leading dashes the stored entry has at most 199 characters.
  if (boundary.size() > 197) boundary.resize(197);
  // A depth outside the table stores nothing, and the header still counts as well formed.
  if (m.boundary_depth >= 0 && m.boundary_depth < kBoundaryEntries)
    m.boundaries[static_cast<std::size_t>(m.boundary_depth)] = "--" + boundary;
  // A multipart body is split at its boundary, so an attachment mark from an earlier disposition
  // line is withdrawn.
  m.whole_body_attachment = false;
  return 1;
}

void FitAttachmentName(std::string& out, const std::string& name) {
  const std::size_t used = Engine().install_dir.size();
  // Directory and name together may take 249 characters: with a directory of 20, room is 229 and a
  // name of 240 keeps its last 229. The tail is kept so that the extension survives.
  const std::size_t room = used < 249 ? 249 - used : 0;
  if (name.size() < room + 1) {
    out = name;
    return;
  }
  // Trailing blanks go first, or they would use up part of the kept tail.
  std::string trimmed = name;
  TrimLineEnd(trimmed);
  out = trimmed.size() > room ? trimmed.substr(trimmed.size() - room) : trimmed;
}

void HandleDisposition(std::string& line) {
  auto& m = Message();
  const std::size_t off = ValueOf(line, "Content-disposition:");
  if (off == std::string::npos) return;
  std::string_view value = std::string_view(line).substr(off);
  if (!px::istarts_with(value, "attach") && !px::istarts_with(value, "inline")) return;
  m.whole_body_path.clear();
  bool path_made = false;
  // Each round handles the field line or one of its continuations, since the file name may stand
  // on any of them. A later name replaces an earlier one.
  for (;;) {
    if (m.content_kind != kContentPlain) m.whole_body_encoded = true;
    DecodeNameParameter(line, 1);
    if (int fn = ifpresent1(line, "filename="); fn >= 0) {
      m.whole_body_attachment = true;
      std::size_t i = static_cast<std::size_t>(fn) + 9;
      std::string raw;
      if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') raw += line[i++];
      } else {
        while (i < line.size() && line[i] != ';') raw += line[i++];
      }
      std::string fitted;
      FitAttachmentName(fitted, raw);
      std::string name;
      if (getfn(fitted, name) == 1) m.double_extension = true;
      processmystring1(name);
      m.whole_body_name = name;
      // One work file serves the whole field, even when several lines carry a name.
      if (!path_made) {
        m.whole_body_path = px::NewWorkFile(m.work_dir, ".ATT");
        path_made = !m.whole_body_path.empty();
      }
    }
    std::string next;
    long start = 0;
    if (!ReadMessageLine(next, &start)) break;
    StripHeaderComments(next);
    TrimLineEnd(next);
    // An empty line or a new field ends this one and goes back, so that the next read returns it.
    if (next.empty() || !IsBlank(next[0])) {
      SetBack(start);
      break;
    }
    WriteHeaderLine(line);
    line = next;
  }
  // Without a work file so far, as when no file name was given, one is made here and its own name
  // in lower case serves as the attachment name.
  if (!path_made) {
    m.whole_body_path = px::NewWorkFile(m.work_dir, ".ATT");
    std::string name = px::base_name(m.whole_body_path);
    lowerstring(name);
    m.whole_body_name = name;
  }
}

int DispatchHeaderLine(std::string& line) {
  auto& m = Message();
  // Recipients are collected first because ExtractAddress below may replace `line` with a
  // continuation, and the list of the To: line would then be gone.
  CollectToCcRecipients(line);
  CheckLoopMark(line);
  TakeMessageId(line);
  if (px::istarts_with(line, "From:"))
    m.from_address = ExtractAddress(line);
  else if (px::istarts_with(line, "To:"))
    m.to_address = ExtractAddress(line);
  HandleSubject(line);
  HandleTransferEncoding(line);
  HandleDisposition(line);
  // A malformed multipart header ends the work at once; hops and priority are not looked at for
  // this line.
  if (HandleContentType(line) == 0) return 0;
  if (px::istarts_with(line, "X-SMTP-Sending-IP:") || px::istarts_with(line, "X-Originating-IP:")) {
    ++m.hop_count;
  } else if (px::istarts_with(line, "X-Priority:")) {
    std::string v = line.substr(11);
    StripLeadingBlanks(v);
    // Only the first character of the value is tested. The flag is set here but not cleared, so a
    // later lower priority does not undo it.
    if (!v.empty() && (v[0] == '1' || v[0] == '2')) m.high_priority = true;
  } else if (!m.high_priority && px::istarts_with(line, "X-MSMail-Priority:")) {
    std::string v = line.substr(18);
    StripLeadingBlanks(v);
    TrimLineEnd(v);
    // The length test makes this a match of the whole word, so "Highest" does not count.
    if (v.size() == 4 && px::istarts_with(v, "HIGH")) m.high_priority = true;
  }
  return 1;
}
