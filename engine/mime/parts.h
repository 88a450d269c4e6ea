#pragma once
// The part list of the message in hand and its work files.
//
// While the engine works on one spooled message, every piece of it lives as
// a file in the message work directory (or as a short text), described by one
// node of the part list, in message order. The header pass starts the list,
// the splitter appends to it, the TNEF and ZIP steps cut and insert, scanning
// and policy mark nodes removed or cleaned, and the rebuild walks it to write
// the outgoing message. Nodes are never taken out before the end of the
// message, only marked.
//
// Each message has its own list (in its MessageContext); tests and tools
// may make lists of their own.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px::engine {

// ---------------------------------------------------------------------------
// Report hook
//
// The parts code reports through the engine's report log (ReportMessage): a
// catalogue id ("M34", or "XXX"/"xxx" for lines without a catalogue entry),
// the built-in English text and at most two arguments. Tests and tools may
// catch the lines instead.
using PartsReportSink =
    std::function<void(std::string_view id, std::string_view text, const std::vector<std::string>& args)>;
// Installs the sink (an empty function restores the report log). Returns the
// previous one.
PartsReportSink set_parts_report_sink(PartsReportSink sink);
void parts_report(std::string_view id, std::string_view text, const std::vector<std::string>& args = {});

// ---------------------------------------------------------------------------
// Nodes

enum PartKind : int {
  kPartMessageFile = 1,   // the spooled message file
  kPartHeaderFile = 2,    // <work>/<8 digits>.HDR
  kPartBodyText = 3,      // a body text file <work>/<8 digits>.ATT
  kPartUuencoded = 4,     // decoded uuencoded attachment, then its companion (path = name)
  kPartBoundaryText = 5,  // text of a boundary line (with its line ends)
  kPartHeaderText = 6,    // accumulated header lines of a MIME part
  kPartAttachment = 7,    // decoded MIME or BinHex attachment, inline text part, zip output
  kTnefHead = 10,         // TNEF pieces (see tnef.h)
  kTnefLeading = 11,
  kTnefContent = 12,
  kTnefChecksum = 13,
  kTnefTail = 14,
  kPartEmbeddedUuencoded = 15,  // a file uuencoded inside the text of a part (embedded_in): scanned and
                                // judged like an attachment, never written itself; when it is removed or
                                // cleaned, the part holding it goes
};

enum PartEncoding : int {
  kEncodingNone = 0,
  kEncodingBase64 = 1,
  kEncodingQuotedPrintable = 2,  // 2 or 4; uuencoded lines when x_uue is set
  kEncodingUuencodedBlock = 3,
  kEncodingQuotedPrintable4 = 4,
};

enum PartState : int {
  kPartRemoved = 0,
  kPartKept = 1,
  kPartCleaned = 2,
  kPartDamaged = 3,  // kept, but its decoding was damaged (or it could not be looked into)
  kPartUudecodeFailed = 4,
};

inline constexpr std::size_t kRemovalTagMax = 19;  // char[20]
inline constexpr std::size_t kVirusNameMax = 259;  // char[260]

struct PartNode {
  std::string path;  // work file; text for kinds 5 and 6; name for the kind 4 companion
  PartKind kind = PartKind{};
  PartEncoding encoding = kEncodingNone;
  int is_attachment = 0;
  std::optional<std::string> name;       // display name of the attachment
  std::vector<std::string> other_names;  // further names mail readers may show it under (policy checks each)
  // For an archive the unzip step left packed: the names of the files in
  // it (base names), which the block list judges as the archive's own.
  std::vector<std::string> member_names;
  PartState state = kPartKept;
  int html = 0;
  // A text of a mail forwarded in a message/rfc822 part that is shown
  // inline (the part has no name and no disposition), no attachment of that
  // mail, or such a mail that came encoded, decoded whole: the phrase search
  // reads it as it reads an HTML part.
  bool in_forwarded_mail = false;
  std::string charset;      // of a text part: the charset its Content-Type names ("" none)
  int tnef = 0;             // splitter's TNEF flag when the node was made (container mark)
  int binhex = 0;           // splitter's BinHex flag when the node was made
  int x_uue = 0;            // splitter's x-uue flag when the node was made
  std::string removal_tag;  // script-enabling tag that removed the part ("" = none)
  std::string virus_name;   // filled by the scanner call
  int scan_result = 0;
  bool quarantined = false;  // its file was moved to the quarantine directory when it was removed
  // The message itself, copied whole to be scanned when it cannot be taken
  // apart (named after its spool file): no attachment of it.
  bool whole_message = false;

  // For TNEF pieces (kinds 10 to 14): the container file they were cut
  // from, so a container is re-assembled only from its own pieces.
  std::string tnef_source;
  // Archive nesting of a file taken out of a ZIP attachment (0: came with
  // the mail).
  int zip_depth = 0;
  // For kind 15: the work file of the text part it was decoded from.
  std::string embedded_in;

  // The bytes of the spool file this node was read from, [source_begin,
  // source_end); -1 for a node the engine made itself. The rebuild writes
  // every node that nothing changed from these bytes, as they came.
  std::int64_t source_begin = -1;
  std::int64_t source_end = -1;
  bool from_message() const { return source_begin >= 0 && source_end >= source_begin; }

  // The work file as it was once read from the message (NoteContent), to
  // tell whether a later step changed it.
  std::int64_t noted_size = -1;
  std::uint64_t noted_hash = 0;
  // The same of the work file as the splitter wrote it, kept as the bytes
  // went out (size -1: not kept); NoteContent takes it once instead of
  // reading the file back.
  std::int64_t written_size = -1;
  std::uint64_t written_hash = 0;

  // Bounded setters for the fixed-size fields.
  void set_removal_tag(std::string_view tag);
  void set_virus_name(std::string_view virus);
};

// ---------------------------------------------------------------------------
// The list

class PartList {
 public:
  using Nodes = std::list<PartNode>;
  using iterator = Nodes::iterator;
  using const_iterator = Nodes::const_iterator;

  // The splitter's current flags, copied into every node AddPartNode makes.
  struct SplitterFlags {
    int tnef = 0;
    int binhex = 0;
    int x_uue = 0;
  };
  SplitterFlags flags;

  // Body-part bookkeeping for the disclaimer step. The splitter keeps
  // last_line_offset at the byte offset of the last line it read.
  struct BodyRecord {
    std::int64_t start = 0;  // 0: not recorded
    int encoding = 0;
    int html = 0;
  };
  std::int64_t last_line_offset = 0;
  BodyRecord body[2];
  bool html_attachment_pending = false;
  void ClearBodyRecords();

  // Appends at the tail. With no name and html 1 the name is the work file's
  // name part, upper-cased, with its last four characters replaced by ".HTM".
  // On allocation failure: "Insufficient Memory:addstm module", exit code 1.
  PartNode& AddPartNode(std::string_view path, int kind, int encoding, int is_attachment,
                        std::optional<std::string_view> name, int html);
  // Inserts directly after the cursor node (at the end when the cursor
  // stands past the last node) and makes the new node the cursor; html and
  // the three flags are 0.
  PartNode& AddPartNodeX(std::string_view path, int kind, int encoding, int is_attachment,
                         std::optional<std::string_view> name);

  // The shared cursor that walkers leave at end() when they are done.
  iterator cursor;

  iterator begin() { return nodes_.begin(); }
  iterator end() { return nodes_.end(); }
  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  // The iterator of a node of this list (end() when it is not in it).
  iterator find(const PartNode& node);

  // End of the message: deletes the work files of the nodes of kinds 2, 3,
  // 4 and 7 (delete_files), then empties the list and all bookkeeping.
  void Release(bool delete_files);

  PartList() { cursor = nodes_.end(); }
  PartList(const PartList&) = delete;
  PartList& operator=(const PartList&) = delete;

 private:
  PartNode& AfterAdd(PartNode& node);
  Nodes nodes_;
};

inline void MarkPartRemoved(PartNode& node) { node.state = kPartRemoved; }

// Notes the node's work file as it stands now (size and content hash): as
// the splitter wrote it when it kept that (then forgotten: a later note
// reads the file), else read from the file.
void NoteContent(PartNode& node);
// True when the node's work file is no longer what NoteContent saw (changed,
// gone, or unreadable); false for a node never noted.
bool ContentChanged(const PartNode& node);

// What the attachments of a message are.
enum class Census : int {
  kNamed = 0,        // at least one attachment with a name of its own (or none at all)
  kNone = 1,         // no attachment
  kOnlyUnnamed = 2,  // only the unnamed ".ATT" parts the splitter names
};

// A part whose content came in a transfer encoding (base64, quoted-printable
// or uuencoded lines) and was decoded into its work file: a body text, a
// MIME part, or a part of a mail inside one. Read as text, the message does
// not show what it holds, so it is scanned whatever the census says.
bool DecodedFromTransferEncoding(const PartNode& node);
// Whether a kept part of the list is one.
bool AnyDecodedFromTransferEncoding(const PartList& list);

// Census of the attachments (nodes with is_attachment 1).
struct AttachmentCensus {
  Census census = Census::kNone;
  bool has_zip = false;
  int count = 0;
  bool is_signed = false;  // a part named smime.p7s
};
AttachmentCensus CountAttachments(const PartList& list);

// Writes "Attachment: <name><line end>" (or the removal-tag form) for every
// removed node that has a name (not the copy of a message scanned whole,
// which is no attachment).
void ListRemovedAttachments(const PartList& list, std::FILE* out, std::string_view line_end);

const char* SkipLeadingBlanks(const char* text);
std::string_view SkipLeadingBlanks(std::string_view text);

// Copies `count` bytes from the current position of source to target in
// blocks of at most 10,240 bytes; stops early at the end of the source.
// Returns the bytes copied. Null files do nothing.
std::int64_t CopyBytesBetweenFiles(std::FILE* source, std::FILE* target, std::int64_t count);

// When enabled, every blank becomes "&nbsp;"; the result stays within
// 1,000 characters (an entity that would not fit is left out together with
// the rest of the text).
void SpacesToNbsp(std::string& text, bool enabled);

// ---------------------------------------------------------------------------
// Work files
//
// Work files are named <dir>/<8 random digits><ext>; names from the mail
// never become file names. The name is reserved on disk (created empty,
// exclusively), so two parts never share a file. "" when nothing could be
// created.
std::string NewWorkFile(std::string_view dir, std::string_view ext);
// The size and content hash of what a stream wrote (CreateWorkFile), as
// NoteContent finds them in the file.
struct WrittenContent {
  std::int64_t size = 0;
  std::uint64_t hash = 0;
};
// The same name drawn, created and opened for writing in one step: the
// stream of the new file and its path in `path`; null (errno set) when no
// file could be created. With `written`, the stream keeps there the size
// and hash of the bytes that reached the file, up to its close (valid
// when nothing failed).
std::FILE* CreateWorkFile(std::string_view dir, std::string_view ext, std::string* path,
                          WrittenContent* written = nullptr);
// Closes a stream the engine wrote a work file through: 0 when every byte
// reached the file, else why not (an errno value). A write that failed on
// the way (the stream's error flag) is tried again here, so that the system
// names the cause (a full disk, a read-only one) rather than whatever a later
// call left in errno: what the buffer still holds, or one byte more of the
// file that failed anyway. EIO only when the write no longer fails.
int CloseWrittenFile(std::FILE* f);
// A fresh directory <dir>/<8 random digits>; "" on failure.
std::string NewWorkDirectory(std::string_view dir);
// 8 random decimal digits.
std::string RandomWorkName();

// A file name made from a name the mail gives (an attachment's), for a file
// the engine keeps where an administrator works with a shell and file tools
// (the quarantine, the attachment backup, the monitor's folder): its last
// path component, every run of characters outside the safe set (ASCII
// letters and digits, ".", "_", "-", "+", ",") one "_", never beginning
// with "-" or ".", never ending with "." or a blank, never a device name of
// DOS and Windows, at most kSafeFileNameMax bytes (the extension kept);
// `fallback` when nothing is left. The report keeps the name as it came.
inline constexpr std::size_t kSafeFileNameMax = 120;
std::string SafeFileName(std::string_view name, std::string_view fallback);

}  // namespace px::engine
