#pragma once
// The engine's own SMTP client for the mails it writes itself (warnings,
// notices to the administrator, update notices). One call sends one message
// with an optional list of attached files, either by talking SMTP to a relay
// over TCP, or, when the outside spooler "SPOOLER.EXE" is installed beside
// the engine, by writing the job as a pair of files into its "SPOOLOUT"
// folder. Every step is logged to the log file the caller names.
//
// Every mail carries "X-Originator: Parcelox" and the installation's proof
// header (engine/base/own_mail.h) over its Message-id, so the engine knows its own
// notices when they come back through the spool.
//
// Safety: every data line is dot-stuffed; CR, LF and angle brackets are
// removed from addresses, and an address that is then still not a plain
// "local@domain" is refused; line breaks in the subject become blanks.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/notice_pass.h"

namespace px::engine {

// Every notice has a boundary of its own: this prefix, "_" and 24 random
// hexadecimal digits, so no text a mail brings into a notice (an attached
// original, a name) can end one of its parts.
inline constexpr const char* kNoticeBoundary = "ParceloxBoundary";
std::string NewNoticeBoundary();

// Waits of a dialogue, each for the peer: a step goes on as soon as the
// server's reply is in, and none waits longer than its bound. Tests shorten
// them.
struct SmtpTimings {
  std::uint32_t quit_reply_wait_ms = 2000;  // the longest wait for the reply to QUIT
  std::uint32_t resolve_retry_ms = 100;     // between name lookups
  int resolve_retries = 20;
};
SmtpTimings& GetSmtpTimings();

// The fields of one notice.
struct NoticeArguments {
  std::string sender;
  std::string recipients;  // comma-separated addresses
  std::string subject;
  std::string body_file;  // text; a name ending in ".HTM" makes it HTML
  std::string log_file;
  std::string attachments;  // comma-separated file paths, may be empty
  std::string boundary;     // of the notice's parts; "" makes a new one
};

// Splits an argument line: fields separated by runs of blanks; a field that
// begins with a double quote runs to the next one and loses both quotes. At
// most 99 fields from at most 1,719 characters.
std::vector<std::string> SplitNoticeArgumentLine(const std::string& line);

// The caller's single argument line: sender, recipients, "subject", body
// file, log file [, attachment list]. Fewer than five fields: nothing is
// sent (0). A body file in the temporary folder is deleted afterwards.
// 1 when the message was sent or spooled. The notice is a pass of its own
// (engine/base/notice_pass.h): a relay found silent before is tried again.
int DeliverMessage(const std::string& install_dir, const std::string& argument_line);
// The same with the fields given one by one (no quoting involved), as a
// notice of `pass`: a relay the pass found silent is not waited for again,
// and one that lets a wait run out now is noted in it.
int DeliverNotice(const std::string& install_dir, const NoticeArguments& notice, NoticePass& pass);
// A notice outside any pass (one of its own).
int DeliverNotice(const std::string& install_dir, const NoticeArguments& notice);

// Chooses the relay and runs one dialogue as a notice of `pass`; 0 when a
// required text is null. `install_dir` ends with "/".
// `boundary` null or empty: a new one.
int SendSmtpMail(const std::string& install_dir, const char* sender, const char* recipients, const char* subject,
                 const char* body_file, const char* log_file, const char* attachments, const char* boundary,
                 NoticePass& pass);
// The same as a pass of its own.
int SendSmtpMail(const std::string& install_dir, const char* sender, const char* recipients, const char* subject,
                 const char* body_file, const char* log_file, const char* attachments, const char* boundary = nullptr);

// The relay the settings choose (host as configured, port text).
struct SmtpRelay {
  std::string host;
  std::string port;
};
SmtpRelay ChooseSmtpRelay(const std::string& install_dir);

// Answer to a receiving server's 13-character challenge: 32 upper-case
// letters, a keyed hash under the main ini's [smtpsend] "PeerProofKey"
// (default "Tarnbridge").
std::string MakeDataToken(const std::string& install_dir, const std::string& challenge);
// The receiving side's check of such an answer.
bool CheckDataToken(const std::string& install_dir, const std::string& challenge, const std::string& token);

// Replaces a host name by its first IPv4 address in dotted form (retrying
// failed lookups); a dotted address or an unknown name stays as it is. True
// when `host` now holds a dotted address.
bool ResolveHost(std::string& host);

// When a library "TBNTSP.DLL" is loaded in this process, calls its export
// "InformPvtSend" with "TBNPVTSND". True when it was called.
bool InformPvtSendIfLoaded();

// An address taken from mail: CR, LF, "<" and ">" removed, blanks and tabs
// at both ends trimmed.
std::string StripAddressNoise(const std::string& address);
// A plain address: "local@domain", one "@", both sides non-empty, printable
// ASCII without blanks, quotes, brackets, commas, semicolons, colons or
// backslashes.
bool IsPlainAddress(const std::string& address);

}  // namespace px::engine
