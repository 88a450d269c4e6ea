#pragma once
// Header field handlers: what the rest of the pipeline needs from a
// message's top-level header, collected line by line by the header pass.
//
// The handlers work on the message in hand (Message()): they read further
// lines from its spool stream where a field is folded, write lines they
// have finished with into its header part file, and fill its header facts.
// Each line arrives with its comments stripped and its end trimmed; some
// handlers tidy the line in place before the header pass writes it.
#include <cstddef>
#include <string>
#include <string_view>

// Longest piece the line reader returns at once: a header line of up to
// 998 characters (the RFC 5322 limit) is never cut; a longer one is read
// in pieces and joined, up to kJoinedLineMax characters.
inline constexpr int kMailLinePiece = 998;
inline constexpr std::size_t kJoinedLineMax = 1 << 20;

// Reads the next line of the message in hand from Message().spool_stream
// (binary line reader; Message().blank_lines_seen collects its flag).
// `start` receives the offset at which the line starts. False at the end
// of the data.
bool ReadMessageLine(std::string& line, long* start = nullptr);

// Writes `line` and a line end (CR LF) into the header part file, when open.
void WriteHeaderLine(const std::string& line);

// Removes trailing blanks, TABs, CR and LF.
void TrimLineEnd(std::string& line);

// Offset of the value when `line` begins with `name` (which includes the
// colon, compared ignoring case), else 0. Tidies the line in place: blanks
// right before the first colon of a field line go; when the name matches,
// a TAB right after the colon (and one after that) becomes a blank and
// several blanks after the colon become one. The offset points after that
// blank, or right after the colon when none follows.
std::size_t MatchHeaderName(std::string& line, std::string_view name);

// Removes leading blanks and TABs in place.
void StripLeadingBlanks(std::string& text);

// Keeps only the letters of `text`, in lower case.
void KeepLettersLowered(std::string& text);

// The address of a header line (sender, From:, To:): the part in angle
// brackets, or the line's text without blanks, quoted stretches and
// comments; reads a folded continuation when the line itself holds no
// usable address. At most 199 characters; "unknown@unknown" when none.
// `line` may be replaced by the continuation line it read.
std::string ExtractAddress(std::string& line);

// While the envelope has no recipient: "To: " and "CC: " lines add their
// addresses to the recipient list.
void CollectToCcRecipients(const std::string& line);
// The engine's loop mark "X-Originator: Parcelox" and the installation's
// proof line beside it.
void CheckLoopMark(const std::string& line);
// The first "Message-ID:" value shorter than 100 characters.
void TakeMessageId(std::string& line);
// The first "Subject:": subject text, report M21, content-control flags,
// the "nozip" prefix and the urgent-update kick.
void HandleSubject(std::string& line);
// "Content-Transfer-Encoding:": content kind and x-uue.
void HandleTransferEncoding(std::string& line);
// "Content-Type:": content kind, HTML, multipart flags, Asian charset,
// partial, boundary. 0 when a multipart type has no boundary (malformed),
// else 1. May read continuation lines (then `line` is the last one read).
int HandleContentType(std::string& line);
// Position of "boundary" followed (after blanks) by "=", or -1.
int FindBoundaryParameter(std::string_view line);
// "Content-Disposition: attach..." / "inline...": the whole body is an
// attachment; its name and work path. May read continuation lines.
void HandleDisposition(std::string& line);
// `name`, or its tail when it would not fit a path in the install directory.
void FitAttachmentName(std::string& out, const std::string& name);

// Runs every handler on one header line, in the header pass's order, and
// counts hops and priority. 0 when the header is malformed (the message is
// then not processed), else 1.
int DispatchHeaderLine(std::string& line);
