#pragma once
// Header field handlers: what the rest of the pipeline needs from a
// message's top-level header, collected field by field by the header pass.
//
// The header is read whole fields at a time (a field line with its
// continuation lines): the handlers parse an unfolded copy of each field,
// and the header part file receives the field exactly as it came (only a
// handler that means to change a field, the "nozip" subject, writes
// something else). The handlers work on the message state they are given:
// they fill its header facts; the MIME fields are collected and read once
// the header block is complete (FinishHeaderFields).
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/header_words.h"
#include "engine/mime/mail_reader.h"
#include "engine/mime/message.h"

namespace px::engine {

// The parse copy of one field holds at most this many characters; what
// lies beyond is still written back whole.
inline constexpr std::size_t kJoinedLineMax = 1 << 20;
// Why a message whose header has a MIME field longer than that is held:
// the field may name an attachment past the bound.
inline constexpr const char* kMimeFieldCutReason =
    "a MIME field of its header is longer than 1048576 characters and cannot be read whole";
static_assert(kJoinedLineMax == 1048576);

// One field of a header block.
struct HeaderField {
  long start = 0;  // byte range of its lines in the message, line ends included
  long end = 0;
  std::string text;                      // for parsing: its lines without their line ends, a leading ".." losing
                                         // one dot, trailing blanks removed; at most kJoinedLineMax characters
  bool cut = false;                      // the field is longer than kJoinedLineMax: `text` is its beginning
  std::optional<std::string> rewritten;  // what a handler put in its place (no final line end)
};

// Reads a header block field by field from the current position of a
// message stream (its own buffered reading; Finish hands the stream back).
class HeaderReader {
 public:
  explicit HeaderReader(std::FILE* message, bool lone_cr_ends_line = true, MailReadSizes sizes = {});
  // The next field; false at the end of the block.
  bool Next(HeaderField& field);
  // How the block ended: an empty line, a line that is no header line (it
  // is the first line of the body), or the end of the data.
  enum End { kBlankLine, kBodyLine, kEndOfData };
  End end() const { return end_; }
  // True when readers differ on which MIME fields the block holds or where
  // it ends: a field line with blanks before its colon (where some readers
  // end the block) in a block with Content-* fields, or, when the block
  // ended at a body line, a Content-* field before the next empty line;
  // or a "From " line after the first that ends the block or has lines
  // folded under it (FromLineWatch); or a line of a block with Content-*
  // fields that ends at a lone CR (a line end to some readers, not to
  // others), or an empty line that ends the block at a lone CR with a
  // Content-* field before the next empty line (readers that end lines at
  // LF only read the block on: GMime).
  bool ambiguous() const { return ambiguous_ || (lone_cr_seen_ && content_seen_); }
  // Reads a "From " line after the block's first as Python's email does:
  // passed over, and, when the block ends right after it, the first line
  // of the body (an empty line that ends the block is then no line of the
  // body: body_resume() says where the body goes on after that line).
  void PassOverFromLines() { from_in_body_ = true; }
  long body_resume() const { return body_resume_; }
  // Ends the block at a field line with blanks before its colon, which is
  // then the first line of the body (kBodyLine), as readers that know a
  // field only by a name that runs up to its colon read it.
  void EndAtLooseField() { end_at_loose_ = true; }
  // A field line with blanks before its colon stood in the block.
  bool loose_seen() const { return loose_seen_; }
  // Passes over a line that is no header line, with the lines folded under
  // it: the block goes on to its empty line, as GMime reads it.
  void PassOverOtherLines() { pass_over_other_ = true; }
  // A line that is no header line stood in the block (ended it, or was
  // passed over).
  bool other_seen() const { return other_seen_; }
  // The block ended right after a "From " line after its first.
  bool from_line_last() const { return from_line_last_; }
  // Leaves the stream at the first line of the body.
  void Finish();
  // 0, or the errno of the first seek or read of the block that failed:
  // the block (and where the body starts) is then not known whole.
  int error() const { return rd_.error(); }
  // error(), else a read error the message stream shows (MailLineReader).
  int read_error() const { return rd_.read_error(); }

 private:
  bool ReadPiece();
  px::engine::MailLineReader rd_;
  px::engine::MailPiece piece_;
  bool have_piece_ = false;  // piece_ is read and not yet taken
  End end_ = kEndOfData;
  long body_start_ = 0;
  bool loose_seen_ = false;
  bool end_at_loose_ = false;
  bool pass_over_other_ = false;
  bool other_seen_ = false;
  bool content_seen_ = false;
  bool ambiguous_ = false;
  bool lone_cr_seen_ = false;
  FromLineWatch from_lines_;
  bool from_in_body_ = false;
  bool first_line_ = true;
  long from_at_ = -1;  // the block's last line so far is such a "From " line, passed over here
  long body_resume_ = -1;
  bool from_line_last_ = false;
};

// Whether a Content-* field line stands from `from` on before the next
// empty line (or a line `stops` says ends the look; at most 1,000 lines):
// readers that pass over lines which are no header lines still count it to
// the header block. The reader is set back to `from`.
bool ContentFieldFollows(px::engine::MailLineReader& rd, long from, bool (*stops)(std::string_view, void*),
                         void* context);

// ClassifyHeaderLine for the line whose first piece `first` was just read
// from `rd`: a line whose field name runs on past that piece is judged by
// the rest of the name, read ahead (the reader is set back). `loose`, when
// given, is set when the line is a field with blanks before its colon
// (IsLooseFieldLine, judged whole).
HeaderLine ClassifyHeaderLineAt(px::engine::MailLineReader& rd, const px::engine::MailPiece& first,
                                bool* loose = nullptr);

// Writes `field` into the header part file of the message in hand (when
// open): its lines as they stand in the message, or its rewritten text and
// CR LF.
void WriteHeaderField(MessageState& m, const HeaderField& field);

// Writes `line` and a line end (CR LF) into the header part file, when open.
void WriteHeaderLine(MessageState& m, const std::string& line);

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

// The address of a header field (sender, From:, To:): of a list of
// addresses the first that holds an "@" (a notice goes to one address);
// of each, the part in angle brackets, or its text without blanks, quoted
// stretches and comments. At most 199 characters; "unknown@unknown" when
// none.
std::string ExtractAddress(const std::string& field);

// While the envelope has no recipient: "To: " and "CC: " lines add their
// addresses to the recipient list.
void CollectToCcRecipients(MessageState& m, const std::string& line);
// The engine's loop mark "X-Originator: Parcelox" and the installation's
// proof line beside it.
void CheckLoopMark(MessageState& m, const std::string& line);
// The first "Message-ID:" value shorter than 100 characters.
void TakeMessageId(MessageState& m, std::string& line);
// The first "Subject:": subject text, report M21, content-control flags,
// the "nozip" prefix and the urgent-update kick. True when the subject
// field is to be written as `line` now reads (the "nozip" rewrite).
bool HandleSubject(MessageState& m, std::string& line);
// Content-Type, Content-Transfer-Encoding and Content-Disposition fields
// are collected for FinishHeaderFields.
void TakeMimeField(MessageState& m, const std::string& field);
// Every name an attachment named `raw` may be shown or saved under, each
// as the policy steps see it (AttachmentNameOf): where it holds a NUL, CR
// or LF, the name up to the first of them (as a reader that ends the name
// there shows it), the name with its control characters left out, and the
// name after the last of them; otherwise the name with its control
// characters left out; and for a name that ends in "::$DATA", the name
// without it (the file NTFS stores). In that order, without repeats and
// empty names.
std::vector<std::string> AttachmentNamesOf(const std::string& raw, bool& double_extension,
                                           std::string* double_extension_name = nullptr);
// The name of an attachment as the policy steps see it: control
// characters left out, the tail that fits a path in the install directory,
// normalised by getfn. A double extension sets `double_extension` and, when
// it is still empty, `double_extension_name` to the name as the mail gave
// it (what the multiple-extension check looks for among the parts).
std::string AttachmentNameOf(const std::string& raw, bool& double_extension,
                             std::string* double_extension_name = nullptr);
// AttachmentNameOf as a report shows it: only its ASCII letters
// lower-cased, so a name in UTF-8 (or any other charset) keeps its other
// characters as they came. Never used as a path.
std::string AttachmentNameShown(const std::string& raw);
// The name of an attachment as the mail gave it, for the report log (the
// policy steps see AttachmentNameOf): its first reading as above, control
// characters and the blanks and double quotes around it left out, at most
// 255 bytes. Never used as a path.
std::string AttachmentNameAsSent(const std::string& raw);
// `name`, or its tail when it would not fit a path in the install directory.
void FitAttachmentName(std::string& out, const std::string& name);

// Runs every handler on one field, in the header pass's order, and counts
// hops and priority. Sets field.rewritten when a handler changed the
// field.
void DispatchHeaderField(MessageState& m, HeaderField& field);

// At the end of the header block: the content kind, HTML, multipart and
// charset flags, the boundary and the whole-body attachment from the
// collected MIME fields. 0 when the header is malformed (a multipart
// without a boundary, or with one that readers read differently; the
// message is then not processed), else 1. `choice`: which of repeated
// fields counts; `lenient`: the header is read that one way, however
// readers differ (a multipart without a boundary is then plain text).
int FinishHeaderFields(MessageState& m, FieldChoice choice = FieldChoice::kFirst, bool lenient = false,
                       bool multipart_as_one_body = false);

}  // namespace px::engine
