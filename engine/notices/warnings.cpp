/*
 * Builds the engine's notices in a temporary warning file, then delivers each one as a mail of its
 * own or appends it to the body parts of the message it concerns. SendWarningMessage is the main
 * path: it reads a section's settings and template, replaces placeholder lines and macros, checks
 * that the file was written whole, settles the addressee, and then embeds or sends. The message
 * state is shared along the way: its recipients fill the address and the macros, its fate decides
 * whether embedding makes sense, and file faults are recorded in it. NotifyAdministrator takes a
 * shorter path without a template, and InstallWarningHooks connects the virus and
 * attachment-policy stages to the composer. The warning file lasts for one call and is deleted
 * whatever the outcome.
 */
#include "engine/notices/warnings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "engine/notices/smtp_send.h"
#include "engine/notices/template_lines.h"
#include "engine/policy/alerts.h"
#include "engine/policy/attach_policy.h"
#include "engine/scan/scan_stage.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "utility/general.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

constexpr int kTemplateLineSize = 500;  // template lines: 499 characters a piece
constexpr int kMessageLineSize = 1000;  // lines of the attached message: 999
constexpr std::size_t kRecipientMacroMax = 999;
constexpr std::size_t kToAddressMax = 998;
constexpr std::size_t kBannerMax = 199;
constexpr const char* kPartnerProductPage = "https://www.oxbarrow.example/products/oxbarrow_parcelox";

// A text from mail as it goes into a notice line: line breaks and other
// control characters become blanks, and in an HTML notice it is escaped.
std::string MailText(const char* text, bool html) {
  if (!text) return "";
  const std::string s = OneLineText(text);
  return html ? HtmlEscape(s) : s;
}

// Tells whether the message will not go on to its recipients. SendWarningMessage asks this before
// embedding, since a warning added to the body of a held message would not be read.
bool MarkedForDeletionOrQuarantine(MessageContext& context) {
  const MessageState& m = context.state;
  return m.fate != MessageFate::kDeliver && m.fate != MessageFate::kPassOn;
}

// Creates an empty "<temp><8 random characters>.WAR" of our own.
std::string CreateWarningFile() {
  std::string dir = px::temp_path();
  if (dir.empty()) dir = "/tmp/";
  addslash(dir);
  // O_EXCL makes the open fail when the name is already taken, so an existing file is never reused
  // or overwritten. Only that failure (EEXIST) is worth another name, for up to 100 tries; after
  // any other error a new name would not help, and the empty path tells the caller that there is
  // no file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir;
    creattemp1(path, 0);
    path += ".WAR";
    int fd = px::open_group_file(path, O_WRONLY | O_CREAT | O_EXCL);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  return "";
}

// Reads what a writer to a FILE* produces into `text`. False when the
// stream could not be made or did not take all of it.
template <typename Fn>
bool Capture(Fn&& write, std::string& text) {
  text.clear();
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* mem = GetWarningTextStreamOpener()(&data, &size);
  if (!mem) return false;
  write(mem);
  // The error flag has to be read before fclose, because the stream is gone afterwards. On the
  // next line fclose stands first in the condition so that it runs even after a failed write. It
  // also completes `data` and `size`, which are not reliable until the stream is flushed or
  // closed.
  const bool written = std::ferror(mem) == 0;
  const bool whole = std::fclose(mem) == 0 && written;
  if (whole && data) text.assign(data, size);
  // The buffer of a memory stream belongs to the caller, so it is freed on success and on failure.
  // After a failure `text` stays empty, as cleared at the start.
  std::free(data);
  return whole;
}

std::string Banner() {
  const bool ivrel = KeyOn(keys::general::kInstalledForIvrel);
  std::string text = ivrel ? GetLangMessage("M107",
                                            "********** added by Ivrel Anti-Virus and Content Security Software "
                                            "**********",
                                            kBannerMax + 1)
                           : GetLangMessage("M120",
                                            "********* added by Parcelox Anti-Virus and Content Security Software "
                                            "*********",
                                            kBannerMax + 1);
  return "\n" + text + "\n";
}

// Joins recipients with ", " until the next one would pass `limit`, and stops there without trying
// later, shorter ones. `extra` is a reserve that also covers the separator. With limit 998 and
// extra 5, a list of 980 characters still takes an address of 13 (980 + 13 + 5 = 998) but not one
// of 14.
std::string JoinRecipientsFor(MessageContext& context, std::size_t limit, std::size_t extra) {
  std::string out;
  for (const auto& r : context.state.recipients) {
    if (out.size() + r.size() + extra > limit) break;
    if (!out.empty()) out += ", ";
    out += r;
  }
  return out;
}

// Keeps the first five characters, so "1.2.34" would show as "1.2.3"; a shorter version is
// returned whole.
std::string ProductVersion() { return Engine().version.substr(0, 5); }

bool PartnerEdition() { return Engine().scanner_kind == 1; }

}  // namespace

// Returns a reference to one static pointer, so assigning to the result replaces the opener for
// each later Capture.
WarningTextStreamOpener& GetWarningTextStreamOpener() {
  static WarningTextStreamOpener opener = ::open_memstream;
  return opener;
}

std::string MessageFileOfParts(MessageContext& context) {
  for (const auto& node : context.parts)
    if (node.kind == px::engine::kPartMessageFile) return node.path;
  return "";
}

// The x-uue mark counts only together with one of the two quoted-printable encodings; under
// another encoding the part is treated as an ordinary one.
bool IsUuencodedPart(const px::engine::PartNode& node) {
  return node.encoding == px::engine::kEncodingUuencodedBlock ||
         (node.x_uue && (node.encoding == px::engine::kEncodingQuotedPrintable ||
                         node.encoding == px::engine::kEncodingQuotedPrintable4));
}

// Each append stands before "&& ok", so it runs even when an earlier one failed. The closing tags
// are therefore still attempted, and one failure is enough to make the result false.
bool AppendHtmlBlock(const std::string& part, const std::string& file, bool escape) {
  bool ok = AppendText(part, "\n<html>\n", false);
  if (!escape) {
    ok = AppendFileAsHtml(part, file) && ok;
  } else if (std::FILE* in = textfile_open(file.c_str(), "r")) {
    // Each line escaped whole, then broken: a break never falls inside a
    // character or the reference that stands for one.
    std::string html, line;
    while (ReadTextLine(in, line)) html += HtmlLinePieces(HtmlEscape(line));
    textfile_close(in);
    ok = AppendText(part, html, false) && ok;
  }
  return AppendText(part, "<br>\n</html>\n", false) && ok;
}

// Puts a CR before each LF that has none, so "a\nb\r\n" becomes "a\r\nb\r\n" and existing CR LF
// pairs are not doubled. A short write is not reported here; SendWarningMessage finds it later
// through ferror and fclose on the same stream.
void WriteWarningText(std::FILE* warning, const std::string& text) {
  if (!warning) return;
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  std::fwrite(out.data(), 1, out.size(), warning);
}

// Copies the line once from left to right into `out`. Filled texts are not scanned again, so a
// mail subject containing "%F" stays as it is. Macro letters work in either case: "100% of %s"
// keeps the first "%", because a blank follows it, and fills the second with the subject.
void ExpandTemplateMacros(MessageContext& context, std::string& line, const WarningMacros& macros, bool html) {
  if (line.find('%') == std::string::npos) return;
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '%') {
      out += line[i++];
      continue;
    }
    // The cast to unsigned char is required because toupper is undefined for negative values,
    // which bytes above 127 can be in a plain char. A "%" at the end of the line yields 0 and
    // falls to the default case, which keeps it.
    const char c = i + 1 < line.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(line[i + 1]))) : 0;
    const char* text = nullptr;
    switch (c) {
      case 'F':
        text = macros.from;
        break;
      case 'S':
        text = macros.subject;
        break;
      case 'A':
        text = macros.action;
        break;
      case 'V':
        text = macros.virus;
        break;
      case 'I':
        text = macros.message_id;
        break;
      case 'C':
        text = macros.content;
        break;
      case 'T':
        break;
      default:
        // Only the "%" is consumed, so the next character is examined afresh: "%%F" gives "%"
        // followed by the sender. The continue belongs to the while loop and skips the step of two
        // below.
        out += '%';
        ++i;
        continue;
    }
    if (c == 'T') {
      const auto& recipients = context.state.recipients;
      if (recipients.empty()) {
        out += MailText(macros.recipients, html);
      } else {
        bool first = true;
        for (const auto& r : recipients) {
          const std::string address = MailText(r.c_str(), html);
          // The limit is measured on the whole line built so far, including the text before the
          // macro, and not on the list alone. With 990 characters in `out`, an address of 8 still
          // goes in, while one of 9 reaches 999 and ends the list. The rest of the template line
          // is still copied after that.
          if (out.size() + address.size() >= kRecipientMacroMax) break;
          if (!first) out += ", ";
          out += address;
          first = false;
        }
      }
    } else {
      out += MailText(text, html);
    }
    i += 2;
  }
  line = out;
}

// Needs both the warning file and a message-file entry in the part list; without either it changes
// nothing and returns false. The warning file is left in place, as deleting it is the caller's
// job.
bool EmbedWarningInBody(MessageContext& context, const std::string& warning) {
  if (!px::file_exists(warning) || MessageFileOfParts(context).empty()) return false;
  // The ending carries the format: SendWarningMessage renames an HTML notice to ".HTM" before it
  // calls this. Under another ending the warning is taken as plain text and is escaped when it
  // goes into an HTML part.
  const bool html_warning = warning.size() > 4 && px::iequals(warning.substr(warning.size() - 4), ".HTM");
  bool added = false;
  std::string banner;
  for (const auto& node : context.parts) {
    if (node.state == px::engine::kPartRemoved || IsUuencodedPart(node)) continue;
    // A body part the warning did not reach whole fails the message.
    if (node.html == 1) {
      if (!AppendHtmlBlock(node.path, warning, !html_warning))
        SetFileFault(context.state, "appending to", node.path, errno);
      // Set even when the append failed. The failure is carried by the fault in the message state,
      // while the return value says that a suitable part was found, so the caller does not send a
      // separate mail as well.
      added = true;
    } else if (node.kind == px::engine::kPartBodyText) {
      // Built once, on the first text part, and reused for the others; a message with HTML parts
      // alone never looks it up.
      if (banner.empty()) banner = Banner();
      if (!AppendText(node.path, banner, false) || !AppendFile(node.path, warning, false) ||
          !AppendText(node.path, banner, false))
        SetFileFault(context.state, "appending to", node.path, errno);
      added = true;
    }
  }
  return added;
}

// Writes the opening boundary and part headers, then the stored message. The closing boundary is
// not written here; SendWarningMessage hands the same boundary to the sender along with the body
// file. When there is no message file, or it cannot be opened, nothing is written.
void WrapOriginalMessage(MessageContext& context, std::FILE* warning, const std::string& boundary) {
  const std::string path = MessageFileOfParts(context);
  if (path.empty()) return;
  std::FILE* in = textfile_open(path.c_str(), "r");
  if (!in) return;
  std::string text = "--" + boundary + "\nContent-type: message/rfc822;\nContent-Transfer-Encoding: 7bit\n\n";
  std::vector<char> buf(kMessageLineSize + 1);
  bool leading = true;
  while (myfgets(buf.data(), kMessageLineSize, in)) {
    // Empty lines before the first header are dropped. A blank line ends a header block, so
    // keeping one would turn the message's own headers into body text. Later empty lines are kept.
    if (leading && buf[0] == '\0') continue;
    leading = false;
    // The spool file is the stream after DATA: a leading dot is doubled
    // there (the notice is stuffed again when it is sent).
    text += buf[0] == '.' && buf[1] == '.' ? buf.data() + 1 : buf.data();
    text += '\n';
  }
  textfile_close(in);
  WriteWarningText(warning, text);
}

void ComposeUpdateNotice(std::FILE* warning) {
  const AvUpdateFigures& f = AvUpdate();
  const std::string v = ProductVersion();
  const bool partner = PartnerEdition();
  std::string t;
  t += (partner ? "This is to notify the administrator that Oxbarrow Parcelox (v"
                : "This is to notify the administrator that Parcelox (v") +
       v + ") has\n";
  t += "successfully updated its AntiVirus Database today.\n\n";
  t += "Most Recent Updated File : " + f.newest_file + "\n";
  t += "Date of the Updated File : " + f.newest_date + "\n";
  t += "Size of the Updated File : " + std::to_string(f.newest_size) + " bytes\n\n";
  t += "Downloaded " + std::to_string(f.file_count) + " Files - Total size " + std::to_string(f.total_size) +
       " bytes\n\n";
  // The file is optional: when it is missing or cannot be opened, the notice goes out without this
  // passage.
  const std::string update_txt = Engine().install_dir + "update.txt";
  if (px::file_exists(update_txt)) {
    if (std::FILE* in = textfile_open(update_txt.c_str(), "r")) {
      std::vector<char> buf(kTemplateLineSize + 1);
      while (myfgets(buf.data(), kTemplateLineSize, in)) t += std::string(buf.data()) + "\n";
      textfile_close(in);
      t += "\n\n";
    }
  }
  t += std::string(60, '=') + "\n";
  if (partner) {
    t += "Thank you for using Oxbarrow Parcelox for SMTP Servers.\n\n";
    t += "For more information, visit our website:\n";
    t += std::string(kPartnerProductPage) + "\n";
  } else {
    std::string site = Engine().default_web_site;
    if (site.empty()) site = kMakerWebSite;
    t += "Thank you for using Parcelox for SMTP from Tarnbridge.\n\n";
    t += "Use Ivrel on your Windows-based PCs for maximum\n";
    t += "protection from Internet-borne viruses.\n\n";
    t += "To get more information, visit our website:\n";
    t += site + ".\n";
  }
  t += std::string(66, '=') + "\n";
  WriteWarningText(warning, t);
}

// The order of steps matters. The template is checked before a warning file is created, so the
// early returns leave nothing to delete. The file is closed and found whole before an address is
// worked out, and from then on each return goes through `finish`, which removes it.
WarningOutcome SendWarningMessage(MessageContext& context, const WarningNotice& request) {
  const std::string& section = request.section;
  const std::string& own_domain = request.own_domain;
  const std::string& report_log = request.report_log;
  const char* to_in = request.to;
  MessageState& m = context.state;
  const char* sect = section.c_str();
  if (!KeyOn(keys::warning::kEnabled, {sect})) return WarningOutcome::kDisabled;
  std::string subject = KeyText(keys::warning::kSubject, {sect});
  std::string raw_name = KeyText(keys::warning::kFilename, {sect});
  std::string tmpl = raw_name;
  for (char& c : tmpl)
    if (c == '\\') c = '/';
  // Backslashes were turned into slashes above, but the test looks at the name as configured.
  // "mail\virus.txt" becomes the install directory plus "mail/virus.txt", and a name that starts
  // with a backslash also counts as relative.
  if (raw_name.empty() || raw_name[0] != '/') tmpl = Engine().install_dir + tmpl;

  // The empty name is tested separately because `tmpl` would then be the install directory itself,
  // which may well exist.
  if (raw_name.empty() || !px::file_exists(tmpl)) {
    ReportMessage("XXX", "Unable to get Message Template File %s from Section %s!", tmpl.c_str(), sect);
    return WarningOutcome::kNoTemplate;
  }
  std::FILE* in = textfile_open(tmpl.c_str(), "r");
  if (!in) {
    ReportMessage("XXX", "Unable to open Message Template File %s!", tmpl.c_str());
    return WarningOutcome::kNoTemplate;
  }
  // A NUL byte in a line would go into the notice, or cut its line short.
  if (const auto why = px::text_nul_problem(fileno(in))) {
    ReportMessage("XXX", "Unable to read Message Template File %s whole: %s!", tmpl.c_str(), why->c_str());
    textfile_close(in);
    return WarningOutcome::kNoTemplate;
  }

  // The section name decides the kind of notice. A name that matches both words counts as a
  // recipient notice, so the two flags are never true together.
  const bool recipient_notice = ifpresent1(section, "Recipient") >= 0;
  const bool sender_notice = !recipient_notice && ifpresent1(section, "Sender") >= 0;
  const bool virus_notice = ifpresent1(section, "Virus") >= 0;
  // Clears the flag in the message state itself, not in a copy, when the section is not about a
  // virus.
  if (!virus_notice) m.reserved_virus = false;

  const std::string separate = KeyText(keys::general::kSeparateWarningMessToRecipient);
  std::string from = KeyText(keys::general::kWarningMailsFromUser);  // empty: "postmaster"
  if (from.find('@') == std::string::npos) from += "@" + own_domain;

  std::string warning = CreateWarningFile();
  std::FILE* out = warning.empty() ? nullptr : px::fopen_group(warning.c_str(), "wb");
  if (!out) {
    ReportMessage("XXX", "Unable to create Warning Message %s!", warning.c_str());
    if (!warning.empty()) px::delete_file(warning);
    textfile_close(in);
    return WarningOutcome::kNoWarningFile;
  }

  // The template's lines; whether it is HTML is known before the first
  // line is filled, so every filled text is escaped in an HTML notice.
  TemplateLines read = ReadTemplateLines(in);
  textfile_close(in);
  const bool html = read.html;

  // One boundary serves the whole notice: WrapOriginalMessage writes it into the file, and the
  // sender gets the same one below.
  const std::string boundary = NewNoticeBoundary();
  const WarningMacros& macros = request.macros;
  bool captured = true;  // every placeholder's text was taken whole
  for (std::string& line : read.lines) {
    switch (TemplateLineKindOf(line)) {
      case TemplateLineKind::kComment:
        break;
      case TemplateLineKind::kActualMail:
        // The original is attached only under the forward-to-administrator action; otherwise the
        // placeholder line simply disappears. Once forwarded, the message is marked for deletion
        // unless it is to be delivered as well.
        if (m.message_action == kMessageActionForwardToAdmin) {
          WrapOriginalMessage(context, out, boundary);
          if (!m.deliver_also) MarkForDeletion(m);
        }
        break;
      case TemplateLineKind::kInvalidAttachmentList: {
        std::string list;
        // The list goes through memory so that it can be escaped before it reaches the file. The
        // virus report below is told about `html` instead and is written as it comes.
        if (!Capture([&](std::FILE* f) { px::engine::ListRemovedAttachments(context.parts, f, "\n"); }, list))
          captured = false;
        WriteWarningText(out, html ? HtmlEscape(list) : list);
        break;
      }
      case TemplateLineKind::kVirusList: {
        std::string report;
        if (!Capture([&](std::FILE* f) { FormatVirusReport(context, f, html, sender_notice, virus_notice); }, report))
          captured = false;
        WriteWarningText(out, report);
        break;
      }
      case TemplateLineKind::kUpdateMessage:
        ComposeUpdateNotice(out);
        // Replaces the subject configured in the section, so an update template determines its own
        // subject line.
        subject = std::string(PartnerEdition() ? "Oxbarrow Parcelox (v" : "Parcelox (v") + ProductVersion() +
                  ") updated its AntiVirus Database today.";
        break;
      case TemplateLineKind::kText:
        ExpandTemplateMacros(context, line, macros, html);
        WriteWarningText(out, line + "\n");
        break;
    }
  }
  // A notice cut short (a full disk, a list that could not be taken whole)
  // is never sent.
  const bool written = std::ferror(out) == 0 && captured;
  // Closing flushes buffered text, so a full disk may show up only here. It also has to happen
  // before the file is renamed, embedded or sent, since those steps work on the file by name.
  const bool closed = std::fclose(out) == 0;

  // Captures `warning` by reference, so after the rename to ".HTM" it deletes the file under its
  // new name.
  auto finish = [&](WarningOutcome outcome) {
    px::delete_file(warning);
    return outcome;
  };
  if (!written || !closed) {
    ReportMessage("XXX", "Unable to write Warning Message %s!", warning.c_str());
    return finish(WarningOutcome::kNoWarningFile);
  }
  if (m.reserved_virus && (recipient_notice || sender_notice)) {
    ReportMessage("xxx", "Reserved Virus. Not sending warning to Recipient and Sender.");
    return finish(WarningOutcome::kReservedVirus);
  }

  std::string to;
  // A null address and an empty one mean different things. Null stands for the message's
  // recipients, and the result may be empty. An empty string falls back to the configured warning
  // sender and then to postmaster, so `to` is never empty on that path; a bare name such as
  // "admin" gets "@" and the own domain.
  if (!to_in) {
    to = JoinRecipientsFor(context, kToAddressMax, 5);
  } else {
    to = to_in;
    if (to.empty()) {
      to = KeyText(keys::general::kWarningMailsFromUser);
      if (to.empty()) to = "postmaster@" + own_domain;
    }
    if (to.find('@') == std::string::npos) to += "@" + own_domain;
  }
  if (px::iequals(to, "unknown@unknown")) {
    ReportMessage("M23", "Not Sending message as To: is blank!");
    return finish(WarningOutcome::kNoAddress);
  }

  const char* stars = "***********************************************************";
  ReportMessage("XXX", stars);
  ReportMessage("M18", "Sending Warning Message...");
  if (!to.empty()) ReportMessage("M191", "\tTo: %s", to.c_str());
  ReportMessage("M201", "\tFrom: %s", from.c_str());
  ReportMessage("M211", "\tSubject: %s", subject.c_str());
  ReportMessage("XXX", stars);

  if (html) {
    // Both endings are four characters long, so "/tmp/x.WAR" becomes "/tmp/x.HTM". If the move
    // fails, `warning` keeps the old name, which is still the one to use and delete.
    const std::string htm = warning.substr(0, warning.size() - 4) + ".HTM";
    if (px::move_file(warning, htm)) warning = htm;
  }
  RemoveSpaces(to);

  const bool kept = !MarkedForDeletionOrQuarantine(context);
  // Embedding is preferred for a recipient notice on a message that will still be delivered,
  // unless the setting asks for separate mails. The embedding call stands last because it changes
  // the parts. When no part could take the warning, control falls through and it is sent as a
  // mail.
  if (!to.empty() && recipient_notice && kept && separate != "1" && EmbedWarningInBody(context, warning)) {
    ReportMessage("M24", "Embedding warning in Body of message...");
    return finish(WarningOutcome::kEmbedded);
  }
  // Without an addressee the message body is the only place left, so the separate-mail setting is
  // not consulted here. The branch above requires a non-empty `to`, so the warning cannot be
  // embedded twice.
  if (to.empty()) {
    if (!recipient_notice || !kept) {
      ReportMessage("M23", "Not Sending message as To: is blank!");
      return finish(WarningOutcome::kNoAddress);
    }
    if (EmbedWarningInBody(context, warning)) {
      ReportMessage("M24", "Embedding warning in Body of message...");
      return finish(WarningOutcome::kEmbedded);
    }
    ReportMessage("XXX", "Embedding failed!");
    return finish(WarningOutcome::kEmbeddingFailed);
  }

  NoticeArguments notice;
  notice.sender = from;
  notice.recipients = to;
  notice.subject = subject;
  notice.body_file = warning;
  notice.log_file = report_log;
  notice.boundary = boundary;
  NoticePass own;
  // A message that belongs to a pass shares that pass with its notices; otherwise the local one
  // serves for this single delivery. The warning file is deleted by `finish` only after the sender
  // has returned.
  const int sent = DeliverNotice(Engine().install_dir, notice, context.notice_pass ? *context.notice_pass : own);
  return finish(sent ? WarningOutcome::kSent : WarningOutcome::kSendFailed);
}

bool NotifyAdministrator(const std::string& subject, const std::string& text, NoticePass& pass) {
  const EngineSettings& e = Engine();
  std::string from = KeyText(keys::general::kWarningMailsFromUser);  // empty: "postmaster"
  if (from.find('@') == std::string::npos) from += "@" + e.this_domain;
  std::string to = KeyText(keys::general::kAdminEmailID);
  if (to.empty()) to = "Postmaster@" + e.primary_domain;
  const std::string body = CreateWarningFile();
  std::FILE* out = body.empty() ? nullptr : px::fopen_group(body.c_str(), "wb");
  // Both counts must match, so a partial write is a failure. The text is written as given, without
  // the CR LF conversion of WriteWarningText, and is closed with one CR LF.
  const bool written =
      out && std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fwrite("\r\n", 1, 2, out) == 2;
  // A failed close clears `out`, which leads into the same failure branch as a file that never
  // opened. The stream is closed at this point in either case, and only the file remains to be
  // deleted.
  if (out && std::fclose(out) != 0) out = nullptr;
  if (!out || !written) {
    if (!body.empty()) px::delete_file(body);
    return false;
  }
  NoticeArguments notice;
  notice.sender = from;
  notice.recipients = to;
  notice.subject = subject;
  notice.body_file = body;
  notice.log_file = e.report_log;
  const bool sent = DeliverNotice(e.install_dir, notice, pass) == 1;
  px::delete_file(body);
  return sent;
}

// The address pointer is never null here, so an empty `to` selects the configured fallback address
// rather than a recipient list. The outcome is not passed on to the caller.
void SendUpdateNotice(const std::string& to) {
  const EngineSettings& e = Engine();
  MessageContext no_message;  // the notice is about no mail
  SendWarningMessage(no_message,
                     {"UpdatedMessageToAdmin", to.c_str(), e.this_domain, e.report_log, {"", "", "", "", "", "", ""}});
}

void InstallWarningHooks() {
  // The macro texts are plain pointers into the message state, valid because the notice is
  // composed before the hook returns. `to` is passed as a non-null pointer, so this hook never
  // addresses the message's recipient list. Action, virus and content are empty, so %A, %V and %C
  // add nothing.
  VirusActions().send_warning = [](MessageContext& context, const std::string& section, const std::string& to) {
    const MessageState& m = context.state;
    SendWarningMessage(context, {section,
                                 to.c_str(),
                                 Engine().this_domain,
                                 Engine().report_log,
                                 {m.sender.c_str(), nullptr, m.subject.c_str(), "", "", m.message_id.c_str(), ""}});
  };
  // Unlike the virus hook, this one passes a missing address on as null, which selects the
  // message's recipients and makes embedding without an address possible. `w.message` is
  // dereferenced directly, so the policy must set it.
  AttachmentPolicy().send_warning = [](const PolicyWarning& w) {
    SendWarningMessage(*w.message, {w.section,
                                    w.to ? w.to->c_str() : nullptr,
                                    Engine().this_domain,
                                    Engine().report_log,
                                    {w.sender.c_str(), nullptr, w.subject.c_str(), "", "", w.message_id.c_str(), ""}});
  };
}

}  // namespace px::engine
