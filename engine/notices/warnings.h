#pragma once
// Warning mails and notices: every notice the engine sends (virus, content
// and attachment warnings to sender, recipients and administrator, and the
// notice after an anti-virus update) is built by one composer from a
// template file named in a warning section of the main ini. The composer
// fills the template's placeholders into a temporary warning file, then
// either hands it to the SMTP sender as a mail of its own or, for warnings
// to the recipients, adds it to the body parts of the message itself.
//
// Warning section keys: Enabled (missing: off; a first character "0": off;
// anything else, also empty: on), Subject, Filename (relative names are
// taken from the install directory).
//
// Template lines: "#..." comments are dropped; a line "<html>..." makes the
// notice HTML; the placeholder lines "<show_actual_mail>",
// "<show_invalid_attachment_list>", "<show_virus_list>" and
// "<show_update_message>" are replaced by what they name; every other line
// gets its macros %F %T %S %I %V %A %C filled. In an HTML notice every text
// taken from mail is HTML-escaped; line breaks in such texts become blanks.
#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/base/notice_pass.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"

namespace px::engine {

// How a call of SendWarningMessage ended (for callers that log or test it).
enum class WarningOutcome {
  kDisabled,       // the section's Enabled is off
  kNoTemplate,     // the template is missing, cannot be opened or read whole
  kNoWarningFile,  // the warning file could not be created or written whole
  kReservedVirus,  // a reserved virus: no sender or recipient notice
  kNoAddress,      // the To address is blank or unknown@unknown
  kEmbedded,       // added to the body parts of the message
  kEmbeddingFailed,
  kSent,        // handed to the SMTP sender, which sent or spooled it
  kSendFailed,  // handed to the SMTP sender, which failed (see the log)
};

// Texts of the macros; a null pointer adds nothing.
struct WarningMacros {
  const char* from = nullptr;        // %F sender address
  const char* recipients = nullptr;  // %T when the message has no recipients
  const char* subject = nullptr;     // %S
  const char* action = nullptr;      // %A
  const char* virus = nullptr;       // %V
  const char* message_id = nullptr;  // %I
  const char* content = nullptr;     // %C
};

// One notice to send: its warning section, its addressee, and the texts of
// its template's macros.
struct WarningNotice {
  std::string section;       // "VirusWarningToSender", "ContentWarningToAdmin", ...
  const char* to = nullptr;  // null: the message's recipients
  std::string own_domain;    // completes addresses without "@"
  std::string report_log;    // where the sender logs the delivery
  WarningMacros macros;
};

// Builds and sends one notice (its template decides between text and HTML),
// as a notice of the pass `context` belongs to (a pass of its own when it
// belongs to none).
WarningOutcome SendWarningMessage(MessageContext& context, const WarningNotice& notice);

// Rewrites one template line: the macros filled, "%" before any other
// character kept. `html_escape` escapes the filled texts for HTML.
void ExpandTemplateMacros(MessageContext& context, std::string& line, const WarningMacros& macros,
                          bool html_escape = false);

// Adds the warning file to every live body part of the message in hand that
// is not uuencoded: HTML parts get it as HTML lines, text body parts between
// two banner lines. True when a part received it.
bool EmbedWarningInBody(MessageContext& context, const std::string& warning_file);

// Appends the message as received as a message/rfc822 part (under the
// notice's `boundary`, NewNoticeBoundary) to the open warning file.
void WrapOriginalMessage(MessageContext& context, std::FILE* warning, const std::string& boundary);

// Writes the update notice text (figures of the last update commit).
void ComposeUpdateNotice(std::FILE* warning);

// The notice after an update commit: section "UpdatedMessageToAdmin" to
// `to` with every macro empty.
void SendUpdateNotice(const std::string& to);

// A notice about the engine's own state (not about a message, so not built
// from a template): `text` as a plain mail from the warnings' sender to the
// administrator ([General] AdminEmailID, else "Postmaster@" and the primary
// domain), as a notice of `pass`. True when it was sent or spooled.
bool NotifyAdministrator(const std::string& subject, const std::string& text, NoticePass& pass);

// Path of the message-file entry of the part list ("" when there is none).
std::string MessageFileOfParts(MessageContext& context);

// True for a part that the rebuild writes uuencoded (a uuencoded block, or
// uuencoded lines under an x-uue transfer encoding): nothing is added to it.
bool IsUuencodedPart(const px::engine::PartNode& node);

// Appends "\n<html>\n", the lines of `file` as HtmlLinePieces writes them
// (pieces of at most 999 bytes, each followed by "<br>\n"), and
// "<br>\n</html>\n" to the HTML part file `part`. With `escape` the lines
// are plain text and are HTML-escaped first. False when the part file did
// not take all of it.
bool AppendHtmlBlock(const std::string& part, const std::string& file, bool escape);

// Opens the memory stream that a placeholder's text (the virus report
// lines, the list of removed attachments) is written into before it goes
// into the warning file: open_memstream. Tests put one that fails in its
// place; a text not taken whole keeps the notice from being sent.
using WarningTextStreamOpener = std::FILE* (*)(char** data, std::size_t* size);
WarningTextStreamOpener& GetWarningTextStreamOpener();

// Writes `text` into a warning file, each "\n" as CR LF (text mode).
void WriteWarningText(std::FILE* warning, const std::string& text);

// Connects the composer to the scanning stage's and the attachment policy's
// warning hooks. The engine calls it once at start.
void InstallWarningHooks();

}  // namespace px::engine
