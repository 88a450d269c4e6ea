#pragma once
// Message splitting: after the header pass, the rest of the spooled message
// is read once, front to back, and cut into part files in the message work
// directory: the first text body, MIME part headers and boundary lines as
// text nodes, decoded attachments, decoded uuencoded and BinHex blocks and
// the pieces of TNEF attachments. One node of the part list per piece, in
// message order.
//
// Fidelity rules of this splitter:
//  - lines are read whole, whatever their length (nothing is cut off); a
//    line longer than the read buffer is handled in pieces;
//  - a part that is written undecoded (no transfer encoding) into an
//    attachment file keeps its bytes exactly: every byte, its own line
//    ends and trailing blanks (the line end before the next boundary
//    belongs to the boundary, as in MIME);
//  - nothing but the current line and the part-header text is held in
//    memory.
//
// The splitter's pass over a message is struct Splitter (splitter_state.h,
// which says which file holds which of its steps); splitter.cpp drives it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/message.h"
#include "engine/mime/mime_fields.h"
#include "engine/mime/parts.h"
#include "engine/mime/split_result.h"

namespace px::engine {

// Longest part-header text kept for one part (its boundary line, its
// header lines and, for an embedded message, that message's header).
inline constexpr std::size_t kPartHeaderTextMax = 1 << 20;

// The most parts (MIME parts, uuencoded and BinHex blocks, the parts of
// mails inside it) the splitter takes apart in one message: main ini
// [General] "MaxPartsPerMessage", default 10,000. A message with more is one
// the splitter cannot take apart.
int MaxPartsPerMessage();

// Mails inside mails that came encoded (a base64 or quoted-printable
// message/rfc822 part, a text part holding a mail), and TNEF files that came
// as signed data, are decoded and taken apart down to this depth (the two
// counted together); a message with deeper ones is not taken apart. So is
// one with a file signed more often than this.
inline constexpr int kEncodedMailDepthMax = 50;

// Splits the rest of the message's spool stream (standing just after the
// header block) into part files in work_dir, appending nodes to its part
// list, pausing as its split timing says. Also sets the
// message's lone-dot flag (and rebuild_wanted) when a lone "." was
// re-stuffed, its HTML-body flag for text/html parts and its
// double-extension flag. Reports through px::engine::parts_report. When the first
// body file cannot be created, prints the system's error text for its path
// and returns started = false (the message is then not processed). Every
// read and write failure on the way is kept in `error`.
SplitResult SplitMessage(MessageContext& context, const std::string& work_dir);

// The attachments mail readers could show in the message in hand (its
// spool file), read each way readers differ (the first or the last of
// repeated fields; lines that end at CR LF, LF or a lone CR, or lines that
// end at their first NUL and keep a lone CR; a multipart in a transfer
// encoding read as it stands or decoded; a "From " line that ends a header
// block as the first line of the body): each is added to the part
// list as an attachment (once for the same names and bytes), for the
// scanner and the attachment policy; so is every text a reading decodes
// from a transfer encoding, for the scanner. A piece of a partial message
// any reading meets marks the message partial. For a message that is not
// taken apart and is scanned whole. Returns the number added; a work file
// that could not be written sets the message's fault.
int AddAttachmentsOfEveryReading(MessageContext& context, const std::string& work_dir);

// 0 when `line` is the boundary line `boundary` ("--" and the value): the
// same characters, case counting, then nothing but blanks. 1 otherwise.
// A MIME part ends at the boundary of its own level or of any level
// around it.
int MatchBoundaryLine(std::string& line, const std::string& boundary);

// 0 when `line` is the close delimiter `delimiter` (boundary and "--"),
// by the same rule. 1 otherwise.
int MatchCloseDelimiter(std::string& line, const std::string& delimiter);

// Next blank-delimited word of `line` from `position` (at most capacity - 1
// characters); moves the position past one delimiter. An empty word sets
// the position to -1.
std::string NextWord(std::string_view line, int& position, std::size_t capacity);

// A further file the BinHex tool made of the text (a resource fork that
// holds anything, the forks of a further BinHex stream): a work file of
// its own and the name a Mac unpacker shows it under.
struct BinHexFork {
  std::string path;
  std::string shown;
  bool resource = false;  // a resource fork (shown as "<name>.rsrc")
};
// Decodes the BinHex text in `file` with the BinHex tool "BH.EXE" of the
// install directory, run in `work_dir`: the decoded data replaces the file
// and `name` receives the name the tool reported ("" when none); `forks`
// (when given) receives every further file the tool made, each moved to a
// fresh work file. 0 done, 1 tool missing ("Cannot decode BINHEX
// attachment! BH.EXE not present."), 2 the tool gave no file.
int BinHexDecode(const std::string& file, const std::string& work_dir, std::string& name,
                 std::vector<BinHexFork>* forks = nullptr);

}  // namespace px::engine
