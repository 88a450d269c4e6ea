#pragma once
// The splitter's state over one message (or one mail inside a part) and
// its steps, shared by the files that hold them: splitter.cpp (the driver:
// reading, nodes, mails inside parts, the main loop), splitter_mime.cpp
// (MIME parts: boundaries, part headers, part bodies), splitter_blocks.cpp
// (files in the text: uuencoded, "begin-base64", BinHex and yEnc blocks),
// splitter_calendar.cpp (files a calendar text carries) and
// splitter_output.cpp (the work files lines go to, base64 decoding).
// Nothing outside the splitter includes it.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/mime/base64_uu.h"
#include "engine/mime/header_words.h"
#include "engine/mime/mail_reader.h"
#include "engine/mime/message.h"
#include "engine/mime/mime_fields.h"
#include "engine/mime/parts.h"
#include "engine/mime/split_result.h"
#include "engine/mime/yenc.h"
#include "platform/files.h"

namespace px::engine {
struct BinHexFork;  // splitter.h
}  // namespace px::engine

namespace px::engine::split {

constexpr std::size_t kJoinedMax = 1 << 20;  // a decoded text line is joined up to this length
constexpr std::size_t kBoundaryValueMax = 197;
constexpr int kDepthMax = kBoundaryEntries - 1;  // 199
constexpr int kEmbeddedMailsMax = 100;           // mails inside mails inside one part
constexpr const char* kBinHexIntro = "(This file must be converted with BinHex";

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline void trim(std::string& s) {
  std::size_t a = 0;
  while (a < s.size() && is_blank(s[a])) ++a;
  std::size_t b = s.size();
  while (b > a && (is_blank(s[b - 1]) || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  s = s.substr(a, b - a);
}

inline bool lone_cr(const char* term) { return term[0] == '\r' && term[1] == '\0'; }

// A uuencoded block's begin line: "begin" and a blank (or the end), the
// mode and the name. Sets the name (empty when there is none) and whether
// the line has the strict form (mode 666).
bool begin_line(const std::string& line, std::string& name, bool& strict);

// A line of a uuencoded part as readers that decode it from its begin line
// to its "end" line (Python's email) read it: kFrame for those two lines
// (and an empty line, where such readers give up), kData for a line they
// decode, kOutside for one they pass over. `state`: 0 before the begin
// line, 1 inside, 2 after.
enum class UuLine { kOutside, kFrame, kData };
UuLine ReadUuLine(std::string_view raw, int& state);

// A line as read: the piece of the line reader, dot-unstuffed, and its
// text trimmed at the end.
struct Piece : px::engine::MailPiece {
  std::string text;  // raw trimmed at its end (blank lines empty); the first piece only
  long end = 0;      // just after the piece (its line end included)
};

// ---------------------------------------------------------------------------
// Output files

struct Base64Stream {
  char quad[4];
  int have = 0;
  int pads = 0;            // "=" after a group of two, still open
  bool after_pad = false;  // a group was ended by padding
  bool damaged = false;
  bool past_padding = false;     // data came after padding that ended a group
  bool stop_at_padding = false;  // nothing after such padding is decoded (as Python's email reads it)
};

struct OutFile {
  std::FILE* f = nullptr;
  std::string path;
  int first_line = 0;     // 0 until the first line is written
  std::string prev_term;  // raw mode: the end of the line written last
  Base64Stream b64;
  bool damaged = false;
  // The message bytes written into this file so far (-1: none yet), and the
  // node that stands for it once there is one.
  long src_begin = -1, src_end = -1;
  PartNode* node = nullptr;
  SplitResult* errors = nullptr;  // where a write failure is recorded
  static constexpr std::size_t kBufferSize = 64 * 1024;
  std::unique_ptr<char[]> buffer;  // the stream's, kept from file to file
  // What reached a file made by create(), for its node's note.
  std::unique_ptr<px::engine::WrittenContent> written;

  bool open(const std::string& p) {
    path = p;
    written.reset();
    return start(px::fopen_rewrite(p));
  }
  // A new work file of its own in `dir`, created as it is opened.
  bool create(const std::string& dir) {
    path = dir + "/*.ATT";  // named in a failure only
    written = std::make_unique<px::engine::WrittenContent>();
    return start(px::engine::CreateWorkFile(dir, ".ATT", &path, written.get()));
  }
  bool start(std::FILE* stream) {
    f = stream;
    first_line = 0;
    prev_term.clear();
    b64 = Base64Stream();
    damaged = false;
    src_begin = src_end = -1;
    node = nullptr;
    if (!f && errors) errors->Fail("creating", path, errno);
    // A buffer of its own: the stream asks the file system for none.
    if (f) {
      if (!buffer) buffer = std::make_unique<char[]>(kBufferSize);
      // Refused, the stream keeps a buffer of its own: slower, not wrong.
      (void)std::setvbuf(f, buffer.get(), _IOFBF, kBufferSize);
    }
    return f != nullptr;
  }
  // Closes the file; a write that did not reach it (the stream's error
  // state, or the final flush) is recorded. A file made by create() that
  // closed whole leaves its node what it holds.
  void close() {
    if (!f) return;
    const int error = CloseWrittenFile(f);
    f = nullptr;
    if (error != 0 && errors) errors->Fail("writing", path, error);
    if (error == 0 && written && node && node->path == path) {
      node->written_size = written->size;
      node->written_hash = written->hash;
    }
    written.reset();
  }
  bool empty_file() const {
    if (!f) return true;
    return std::ftell(f) <= 0;
  }
};

enum class Target { Drop, Raw, Base64 };

// Base64 over the whole part, as one stream: the characters of every line
// count together, so a line may end anywhere inside a group (even one
// character a line). Padding that completes a group ends it; an "=" that
// completes nothing is passed over. Decoding goes on after padding (some
// mail readers stop there, the data after it is scanned too; with
// stop_at_padding it stops there too). Characters outside the alphabet are
// passed over; they, stray padding, data after padding and a lone character
// left at the end mark the part damaged.
void base64_feed(Base64Stream& s, std::string_view chars, std::FILE* out);

// The end of a base64 part: a group left open is decoded as if padded.
void base64_end(Base64Stream& s, std::FILE* out);

// A multipart that comes in a transfer encoding: some readers decode it and
// show the parts inside, others read its lines as they stand. Such a
// message is not taken apart; the readings that decode it take it apart as
// a mail whose header is the multipart's Content-Type field
// (ContainerHeader).
inline bool EncodedMultipart(const MimeView& v) { return v.multipart && !v.boundary.empty() && v.encoding != 0; }
// write_as_it_stands: the lines decoded as one quoted-printable text, line
// ends included (QpTextDecoder), in the loose and in the standing form.
inline constexpr int kQpAsOneText = -1;
inline constexpr int kQpStandingAsOneText = -2;
// write_as_it_stands: the lines decoded as base64 up to the first padding
// that ends a group, as readers that stop there (Python's email) show them.
inline constexpr int kBase64ToPadding = -3;
// write_as_it_stands: uuencoded lines decoded from the begin line to the
// "end" line, as readers that pass over the lines around them show them.
inline constexpr int kUuBeginToEnd = -4;
// write_as_it_stands: the lines decoded as one uuencoded stream
// (UuStreamDecoder), line ends included.
inline constexpr int kUuAsOneStream = -5;

inline constexpr const char* kEncodedMultipartReason =
    "a multipart in it comes in a transfer encoding, which some mail readers decode and others do not";
std::string ContainerHeader(const MimeFields& fields, FieldChoice choice);

// One forward pass over a message body (or over a mail inside a part,
// with a Splitter of its own): the message's state and part list it works
// on, the reader, the output files and the MIME part in hand.
struct Splitter {
  MessageState& m;
  PartList& list;
  std::string work;
  std::FILE* msg;
  px::engine::MailLineReader rd;
  SplitResult result;
  long lines_read = 0;
  long body_start = 0;  // where the body begins (the header ends there)
  int parts = 0;        // parts and blocks met so far
  int parts_max;
  SplitterTiming timing;
  px::engine::MailReadSizes read_sizes;  // the message's (MessageContext::read_sizes)
  SplitReading reading;
  int depth = 0;  // mails that came encoded, and signed TNEF files, around this one

  OutFile first;  // the first body file
  bool first_open = false;
  OutFile part;      // the current part file
  OutFile trailing;  // text after a block in a plain message
  PartNode* part_node = nullptr;

  // MIME levels beyond the message's own boundary table.
  std::vector<bool> level_digest = std::vector<bool>(kBoundaryEntries, false);
  // Levels that are Sun attachment bodies (kSunBoundary): no close
  // delimiter, parts described by their X-Sun fields.
  std::vector<bool> level_sun = std::vector<bool>(kBoundaryEntries, false);
  // Levels that are (inside) the body of a mail forwarded inline.
  std::vector<bool> level_forwarded = std::vector<bool>(kBoundaryEntries, false);
  bool sun_part = false;  // the current part is a part of a Sun attachment body
  // The current part's lines are uuencoded (x-uue, or a Sun part's
  // "uuencode"): the name of its begin line is one of its names.
  bool uu_begin_name = false;
  bool uu_begin_seen = false;  // a begin line stood in the current uuencoded part
  // The current uuencoded part as readers that decode it from its begin
  // line to its "end" line read it (ReadUuLine): where they stand, and
  // whether a line they pass over was decoded (note_uu_line).
  int uu_frame = 0;
  bool uu_lines_around = false;
  void note_uu_line(const Piece& p);
  bool body_started = false;  // a line of the current part's body has been read
  // A line of the current quoted-printable part holds an escape readers
  // that decode the body as one text read otherwise (QpLineReadOtherwise),
  // in the loose form and in the standing form (note_qp_escapes).
  bool qp_read_otherwise = false;
  bool qp_stands_otherwise = false;
  // A line of the current uuencoded part readers that decode it as one
  // stream read otherwise (UuLineWatch).
  px::engine::UuLineWatch uu_lines;
  bool uu_read_otherwise = false;

  // Current MIME part.
  enum class Mode { Message, Headers, Body } mode = Mode::Message;
  MimeFields fields;
  std::string field;  // the field being read (unfolded)
  bool field_open = false;
  bool field_cut = false;         // it is longer than kJoinedMax: only its beginning is in `field`
  bool loose_field_seen = false;  // a field line with blanks before its colon
  // Where the first such line of the part header starts (-1: none).
  // Readers that know a field only by a name that runs up to its colon
  // (Python's email among them) start the part's body there: they show
  // that line and those under it as the first of the file.
  long loose_field_at = -1;
  // Where the part's body (or a body that is one attachment, its message
  // header ended so) starts to readers that pass over a header line that
  // is not a field (GMime): after the first empty line from that line on
  // (-1: no such line ended the header, or no empty line followed it yet).
  // other_line_ended_header: such a line ended the part's header.
  bool other_line_ended_header = false;
  long header_end_passed_over = -1;
  bool content_field_seen = false;  // a Content-* field line
  FromLineWatch from_lines;         // "From " lines of the header block
  // With SplitReading::from_line_in_body: where the last line of the part
  // header read so far starts when it is a "From " line after the first
  // (-1: it is not), and where reading goes on once that line has been
  // read again as the body's first (-1: nowhere else).
  long from_line_at = -1;
  long resume_at = -1;
  bool resume_now = false;  // the line read again is read to its end
  // The lines read past so (from the end of that line to where reading
  // went on): the part's lines as they stand leave them out too.
  long resumed_from = -1, resumed_to = -1;
  // The part header has ended (at `resume`) after such a line at `from`:
  // when the part's body follows, it is read from that line. False when
  // there is none or no body follows.
  bool body_from_line(long from, long resume);
  int embedded = 0;  // mails met inside the current part
  // The current part is (inside) a mail forwarded without a name or a
  // disposition, each mail around it too.
  bool forwarded_inline = false;
  bool mail_by_default = false;
  std::string part_name;
  std::string part_sent_name;  // part_name as the mail gave it
  std::vector<std::string> part_other_names;
  // The raw names a message/rfc822 part gives itself: readers list the
  // mail in it as an attachment under them, so its body carries them too.
  std::vector<std::string> container_names;
  // A named mail whose own body is a multipart: readers list it as one
  // attachment under its name. A node of its own (its file: the headers)
  // carries the name; its bytes reach from the end of its headers to the
  // next delimiter of a level around it, so when it is removed every part
  // of its multipart goes with it. Open ones, with the level of their
  // multipart.
  std::vector<std::pair<int, PartNode*>> named_mails;
  void named_mail(long at);
  // The named mails whose multipart lies deeper than `level` end at `at`.
  void named_mails_end(int level, long at);
  int encoding = 0;
  bool is_attachment = false, not_plain = false, conflict = false, text_part = false;
  bool tnef = false, binhex = false, xuue = false, part_html = false;
  // The part is a mail that came encoded (below), forwarded without a name
  // or a disposition.
  bool encoded_mail_inline = false;
  bool yenc_part = false;         // the part's encoding is "x-yencode": the file is its yEnc block decoded
  bool pkcs7 = false;             // the part's type is S/MIME (application/pkcs7-mime)
  bool encoded_mail = false;      // the part is a mail that came encoded: decoded, then taken apart
  std::string encoded_header;     // what its part file begins with (a decoded multipart's header)
  bool top_encoded_mail = false;  // the message's own body is such a mail
  bool finished = true;           // the current part's after-steps ran
  bool part_open_failed = false;
  bool first_body_damaged = false;
  bool whole_body_failed = false;
  bool after_block = false;

  // Where the rest of a long line goes.
  Target cont_target = Target::Drop;
  OutFile* cont_out = nullptr;

  Splitter(MessageContext& context, std::string w, const SplitReading& r = {}, int mail_depth = 0,
           int parts_budget = -1);

  // The message is not taken apart, for `why` (the first reason stays). A
  // lenient reading goes on.
  void not_split(const std::string& why);

  // The message is held, for `why` (the first reason stays; see
  // SplitResult::held). A lenient reading goes on.
  void hold(const std::string& why);

  // A work file that could not be created: its lines would be lost.
  void creation_failed(const std::string& path);
  // A new ".ATT" work file, open for writing, its name in `path`; null
  // (and the failure recorded) when it cannot be made.
  std::FILE* open_work_file(std::string& path);
  // Closes a work file written outside an OutFile.
  void close_written(std::FILE* f, const std::string& path);

  // --- reading ----------------------------------------------------------------

  bool cut_line = false;  // the line in hand was cut at a NUL (reading.cut_at_nul)
  bool read(Piece& p);
  // The text of a line longer than a piece, whose first piece `p` ends in
  // blanks, as the whole line gives it.
  void text_past_piece(Piece& p);

  // One more part or block; false (and the split stops) past the bound.
  bool count_part();

  // The next piece as the mail line reader gives it (after read()).
  bool read_piece(px::engine::MailPiece& piece);

  // Continues a long line whose first piece was handled.
  void continue_line(Piece& p);

  // --- nodes --------------------------------------------------------------------

  PartNode& add(const std::string& path, int kind, int enc, int att, std::optional<std::string> name, int html);

  // The attachment's line of the report log; a name the mail gave
  // otherwise than it is shown (another letter case, inner dots, ...)
  // follows on a line of its own, so the day's reports can name the file
  // as it was sent.
  void report_attachment(const std::string& name, const std::string& path, const std::string& raw = {});

  // A file taken out as an attachment under the node `n` (named): its line
  // of the report log, its count, a TNEF file cut when `tnef_container`,
  // and an S/MIME one opened (signed_content). `sent`: its name as the
  // mail gave it ("" none).
  void attachment_taken(const PartNode& n, const std::string& sent, bool tnef_container = false);

  // A file carried inside the decoded content of the part at `host_path`
  // (a text part's embedded block, a calendar's inline file): a kind 15
  // node under `names` (the first shown; at least one), in the encoding
  // `enc` it came in, damaged when not decoded whole, then taken as an
  // attachment (attachment_taken).
  void carried_file(const std::string& host_path, const std::string& path, const std::vector<std::string>& names,
                    int enc, bool damaged, const std::string& sent);

  // The further files the BinHex tool made of a BinHex text (a resource
  // fork, the forks of a further stream), which a Mac unpacker shows beside
  // the decoded file: each carried by the part at `host_path` under the
  // name it is shown by.
  void binhex_forks(const std::string& host_path, const std::vector<px::engine::BinHexFork>& forks);

  // Closes the first body file and adds it as kind 3.
  void close_first(int enc, int html);

  // A text node for the message bytes [begin, end).
  void text_node(const std::string& text, int kind, long begin, long end);

  // Notes that the line `p` went into `o`.
  void wrote(OutFile& o, const Piece& p);

  // --- writing ------------------------------------------------------------------

  // A line of text (the first body file): as it came, trailing blanks and
  // line end included, so a body written back keeps its lines.
  void write_text(OutFile& o, const Piece& p) { write_raw(o, p); }

  // A line copied exactly, joined by the previous line's own end.
  void write_raw(OutFile& o, const Piece& p);

  // Decodes one line in encoding `enc` into o.
  void write_decoded(OutFile& o, Piece& p, int enc, bool uue);
  // A quoted-printable line just decoded: notes the escapes readers that
  // decode the body as one text read otherwise.
  void note_qp_escapes(const Piece& p);
  // A quoted-printable line that comes in pieces (`head`, then the pieces
  // the reader has of it), decoded as the one line they make into `out`.
  void qp_line_in_pieces(const std::string& head, int& first_line, std::FILE* out);

  // The end of an output's lines: a base64 group left open is decoded.
  void end_decoding(OutFile& o);

  // --- BinHex, TNEF, mails and files in text ------------------------------------

  // Names `n` by the file name `raw` (the one a decoder reported): every
  // name it may be shown under, before the names it had.
  void rename_node(PartNode& n, const std::string& raw);

  // Cuts the TNEF container `path` into its pieces; each packed file is
  // named by every name a reader may show it under, and an S/MIME one is
  // opened (signed_content).
  void cut_tnef(const std::string& path);

  void finish_part();

  // A mail inside the decoded content of `host`: a message/rfc822 part (or
  // body) that came encoded, or, `sniffed`, decoded text that begins with a
  // header block holding Content-* fields, as a mail forwarded in a text
  // part does. It is taken apart as any mail inside a part, down to
  // kEncodedMailDepthMax; its attachments (and HTML parts, and parts it
  // carries in a transfer encoding) follow the host as kind 15 nodes,
  // scanned and judged like attachments; when one of them
  // is removed or cleaned, the host goes. A mail inside that cannot be
  // taken apart keeps the message from being taken apart. `file`: the mail
  // is there rather than in the host's own file (the signed content of an
  // S/MIME part). False when nothing there could be a mail.
  bool mail_inside(const PartNode& host, bool sniffed, const std::string& file = {});
  // The message's own body is a mail that came encoded under a name of its
  // own (a name parameter, no disposition): readers that do not open a mail
  // in a transfer encoding (GMime) show it, decoded, as a file under that
  // name. That file is judged beside the mail's parts, carried by `body`;
  // one whose quoted-printable holds escapes readers that decode it as one
  // text read otherwise (note_qp_escapes) also as each of them decodes it.
  void named_mail_body(const PartNode& body);
  bool named_body_judged = false;  // named_mail_body judged the whole body

  // The content of the file `host` (a MIME part, a file packed in a TNEF
  // attachment, a file uuencoded, yEnc- or BinHex-encoded in text) when it
  // is S/MIME (`declared_type`: its part's media type says so; or a name
  // ending ".p7m"; signed data: a MIME entity in clear, or for
  // "name.ext.p7m" the signed file): taken apart as a mail inside it, or
  // else a kind 15 node of its own named without ".p7m", scanned and
  // judged like an attachment; when one of them is removed or changed, the
  // host goes. Encrypted data stays as it is. A host whose type or the
  // name "smime.p7m" says it is S/MIME and that cannot be read holds the
  // message. `sent_name`: the host's name as the mail gave it ("" none).
  // Signed content that is a TNEF file is cut (signed_tnef).
  void signed_content(const PartNode& host, bool declared_type, const std::string& sent_name);

  // A part whose body readers show undecoded, which its decoded lines do
  // not hold: one marked uuencoded whose body holds no begin line (readers
  // that find none, or know no such encoding), one whose decoding was
  // damaged (readers whose decoder gives up), one whose encoding field
  // readers do not read as an encoding's name, one whose header holds a
  // field line readers take for the first body line (from: where that line
  // starts). Those bytes are judged like an attachment too, under the
  // host's names; `joined`: its lines without their line ends, as readers
  // show base64 they cannot decode; `decoded`: decoded in that encoding
  // (base64, quoted-printable; 0 as they stand). The file made ("" none).
  std::string body_as_it_stands(const PartNode& host, bool joined = false, long from = -1, int decoded = 0);
  // The bytes of the part `host` read from the message, its lines as they
  // stand (dots unstuffed; `joined`: without their line ends), written into
  // a new work file `path`. `from`: the offset in the message its lines
  // start at (-1: the part's own start; before it or within the part);
  // `decoded`: its lines decoded in that encoding (base64 over them all,
  // as one stream, or up to its padding with kBase64ToPadding;
  // quoted-printable line by line), as readers decode them.
  bool write_as_it_stands(const PartNode& host, std::string& path, bool joined = false, long from = -1,
                          int decoded = 0);
  // The base64 the last of them decoded had data after padding that ended
  // a group.
  bool stood_past_padding = false;

  // Cuts the TNEF file `path`, the signed content of a host, one level
  // deeper (depth): its packed files are judged as a WINMAIL.DAT's are and
  // an S/MIME one is opened in turn. None of them can be written back (the
  // signature covers them): when one is removed or changed, the host goes.
  // Beyond kEncodedMailDepthMax the message is not taken apart.
  void signed_tnef(const std::string& path);

  // Files inside the decoded text of `host` (a text part, not an
  // attachment): uuencoded ("begin"), base64 in uuencode's frame
  // ("begin-base64"), yEnc ("=ybegin") and BinHex. Each becomes a kind 15
  // node after it, scanned and judged like an attachment, as mail readers
  // open them; an S/MIME one is opened too (signed_content). A BinHex
  // block that cannot be decoded, or a yEnc block that cannot be decoded
  // whole, keeps the message from being taken apart.
  void embedded_files(const PartNode& host);

  // Files a calendar text carries inline (calendar.h) in the decoded
  // content of `host` (splitter_calendar.cpp): each becomes a kind 15 node
  // after it, scanned and judged like an attachment under every name
  // calendar readers offer it under; an S/MIME one is opened
  // (signed_content).
  void calendar_files(const PartNode& host);
  bool calendar = false;        // the current part is calendar text
  bool first_calendar = false;  // the first body file holds calendar text
  std::string first_charset;    // the charset of the text in the first body file
  std::string part_charset;     // the charset the current part's Content-Type names

  // The name of a begin line whose own line ends at a lone CR: readers to
  // which only LF ends a line read the name on to the line's end, across
  // the lone CRs (which stay in it, so every reading of it is judged).
  // `more` gives the next piece of the source.
  template <typename More>
  std::string whole_begin_name(const std::string& name, const char* term, More more);

  // Decodes the lines of a "begin-base64" block into `out` up to its
  // "====" line (or the end), as one base64 stream. `next` gives a line.
  template <typename Next>
  void base64_block_lines(std::FILE* out, bool& damaged, Next next);

  // --- message level -------------------------------------------------------------

  // Step 1: a BinHex block in the message text: the intro line, then, past
  // empty lines, the data from its opening ":" across empty lines to its
  // closing ":", as the BinHex format has it. A block that cannot be
  // decoded keeps the message from being taken apart; an S/MIME file it
  // holds is opened (signed_content).
  bool binhex_block(Piece& p);

  // Step 2: a uuencoded block, or base64 in uuencode's frame
  // ("begin-base64"). True when the line started a block.
  bool uuencoded_block(Piece& p);
  // A begin line whose block UudecodeStream does not take (its first line
  // runs longer or shorter than its length says): unpackers that decode
  // each line by its length character and pass over the rest (ripmime)
  // still save the file. The lines after the begin line (`from`) up to a
  // line that starts "end" or "--", each decoded by its length
  // (UudecodeLine), are judged as a file under `names`, carried by the
  // lines from the begin line at `begin`; the reader is set back to `from`.
  void uu_by_length(long begin, long from, const std::vector<std::string>& names);

  // A file taken out of the message text, from its begin line at `begin`
  // to where the reader stands (a uuencoded or yEnc block): the first body
  // file, when still open, closes, and the file follows as kind 4 under
  // `names` with its companion node (`sent`: the name as the block gave
  // it); `failed_state` when it was not decoded whole. A TNEF file is cut,
  // an S/MIME one opened (signed_content), as a part's.
  void add_text_block(const std::string& path, const std::vector<std::string>& names, const std::string& sent,
                      bool decoded, px::engine::PartState failed_state, long begin);

  // A yEnc block in the message text, taken out like a uuencoded one: its
  // file is scanned and judged under its name. A block that cannot be
  // decoded whole keeps the message from being taken apart (it is scanned
  // whole, and its file as far as it decodes with the attachments of every
  // reading).
  bool yenc_block(Piece& p);

  // A line that opens a file in text: uuencoded (a begin line with a
  // name), base64 in uuencode's frame, BinHex, yEnc.
  static bool opens_text_file(std::string_view raw);

  // The rest of a line too long to come in one piece, joined to `line`
  // (bounded); `term` becomes its line end. `more` gives the next piece.
  template <typename More>
  void whole_line(std::string& line, const char*& term, bool complete, More more);

  // The names of a yEnc block's file: every name its begin line may be
  // read as, else the work file's.
  std::vector<std::string> yenc_names(const std::string& name, const std::string& path);

  // Decodes the data of the yEnc block `block` into `out` up to its
  // closing line, reading the pieces `next` gives (false at the end of the
  // text). A line that opens another file in the text (a yEnc, uuencoded,
  // "begin-base64" or BinHex block), or that `stops` says ends the block,
  // ends it before that line, without its closing line: `seek` sets the
  // source back to it. So no block hides another file or what follows it.
  template <typename Next, typename Seek, typename Stops>
  void yenc_block_lines(YencBlock& block, std::FILE* out, Next next, Seek seek, Stops stops);

  // The attachment file of a body that the top-level header declared an
  // attachment, opened at its first line. False when it cannot be written.
  bool open_whole_body(int enc);

  // Step 4: a line outside any MIME part.
  void plain_line(Piece& p);

  // --- MIME --------------------------------------------------------------------

  bool levels_active() const { return m.content_kind == kContentMultipart && m.boundary_depth >= 0; }
  const std::string& boundary() const { return m.boundaries[static_cast<std::size_t>(m.boundary_depth)]; }

  // The level whose delimiter `line` is (exactly "--" and the boundary, or
  // that and "--" for `close`), -1 when none. Inside a part the innermost
  // level is asked first; between the parts of a level its enclosing levels
  // are asked before it, as a MIME reader nests its parsers.
  int delimiter_level(const std::string& line, bool inside_part, bool& close) const;

  // A line that readers take for MIME structure one way and for text
  // another: a delimiter of an open level once cut at its first NUL or
  // with its NULs passed over (as readers that treat the line as a C
  // string, or drop NULs, see it), a delimiter or a part header line that
  // ends at a lone CR or follows one (a line end to some readers, not to
  // others).
  bool structure_differs(const Piece& p, bool after_lone_cr);
  // How the line whose first piece is `p` ends (the end of its last
  // piece); the reader stays where it was.
  const char* line_term(const Piece& p);

  // The part-header text holds the first kPartHeaderTextMax bytes of the
  // header, wherever the line reader's pieces fall: what goes past the
  // bound is left out, and nothing after it is added.
  void header_text_add(std::string_view s);
  void append_header_text(const std::string& line);

  // Which MIME levels had a part start at a boundary line of their own. A
  // level that ends without one is read by mail readers as one part holding
  // its whole body; the splitter, which would drop that body as preamble,
  // does not take such a message apart.
  std::vector<bool> level_parts = std::vector<bool>(kBoundaryEntries, false);
  // Where each level's body starts (just after the header that opened it).
  std::vector<long> level_begin = std::vector<long>(kBoundaryEntries, 0);
  // The level ends with its body just before `at`.
  void level_ends(int level, long at);
  // A Sun attachment body, which readers that do not know the type (GMime)
  // show whole, as one file: its lines from `begin` to `end` as they stand
  // are judged beside its parts. Should that file change, everything read
  // from those lines goes with it (a node that stands for message bytes and
  // is carried by no part).
  void sun_body_whole(long begin, long end);
  // The lines from `begin` to `end` as they stand (decoded in `enc`, 0
  // none), judged as one file beside the parts read from them, under the
  // names `raw_names` give (as the mail gave them; none: the work file's
  // name). Should that file change, everything read from those lines goes
  // with it.
  void stretch_whole(long begin, long end, const std::vector<std::string>& raw_names, int enc = 0);
  // Bodies that readers that read a part's type as tokens (GMime) show as
  // one file where the splitter reads on into them: a mail in a part (or
  // the message's own body) whose type names another kind of message than
  // those they open (TokenReadersOpenMail), a multipart whose type they
  // cannot read as one; each up to a delimiter of its part's level or of
  // one around it, or the end of the text. Each is judged beside what is
  // read of it (stretch_whole). Open ones.
  struct BodyShownWhole {
    int level;  // the level its part stands at (-1: the message's own body)
    long begin;
    std::vector<std::string> names;
    int encoding;
  };
  std::vector<BodyShownWhole> bodies_shown_whole;
  // Those that end at a delimiter of `level` (every one at -1, the end of
  // the text) end at `at`.
  void bodies_shown_whole_end(int level, long at);

  // A part starts at the line at `begin` (its boundary line).
  long part_begin = 0;
  void start_part(const std::string& boundary_line, long begin);

  // Is the line ahead (after empty lines) the start of more parts of level
  // `level`? Leaves the reader at the first non-empty line, whose text goes
  // to `next`.
  bool delimiter_continues(int level, std::string& next);

  // Step 3 of the main loop: boundary lines, close delimiters, preamble.
  void mime_line(Piece& p);

  // --- part headers ---------------------------------------------------------------

  void commit_field();
  // Adds a line (or a piece of one) to the field being read, within
  // kJoinedMax; beyond it the field is marked cut.
  void add_field_text(const std::string& raw);

  // The header block of the part ended (`blank`: at an empty line) just
  // before the byte `end`.
  void end_headers(bool blank, long end);
  // Does a line of `boundary` ("--" and its value), or its close
  // delimiter, stand in the message from `from` on, before a delimiter of
  // a level around it or the end? Read apart from the splitter's own
  // reader; true as well when the message cannot be read (the fault is
  // kept).
  bool boundary_line_ahead(const std::string& boundary, long from);

  // One line of the part headers.
  void header_step(Piece& p);

  // The rest of a long header line.
  void header_continue(const Piece& p);

  // --- part body ------------------------------------------------------------------

  void body_line(Piece& p);
  // The current part's own file (an attachment, or a text part once the
  // first body file is closed), opened with its node when not yet open;
  // false when it cannot be made (its lines are lost).
  bool open_part_file();
  // A begin line of a uuencoded part: its name joins the part's names.
  void begin_line_name(const Piece& p, bool first_body_line);
  // The same for a body that is one attachment.
  void whole_body_begin_name(const Piece& p);
  bool whole_body_begin_named = false;

  // Ends the current part at `at`, its delimiter line (or the end of the
  // file): the first body file, when still open, closes here.
  void end_part(long at);

  // --- main loop --------------------------------------------------------------------

  // A line at message level.
  void message_step(Piece& p);

  void run();
};

}  // namespace px::engine::split
