#pragma once
// How the splitter reads a message and what a split gives back: the types
// the splitter's callers and its own files share (splitter.h declares the
// splitter itself).
#include <string>

#include "engine/mime/mime_fields.h"

namespace px::engine {

// How the splitter reads a message. The engine's own reading (the default):
// the first of repeated fields counts, a line ends at CR LF, LF or a lone
// CR, and a message that mail readers would read otherwise is not taken
// apart (SplitResult::not_split). The other readings are those of mail
// readers that differ from it, to find the attachments they would show in
// a message that is scanned whole: they go on where readers differ
// (`lenient`).
struct SplitReading {
  FieldChoice fields = FieldChoice::kFirst;
  bool cut_at_nul = false;       // a line ends at its first NUL, as a C string does
  bool lone_cr_in_line = false;  // only LF (or CR LF) ends a line
  bool lenient = false;
  // A multipart that comes in a transfer encoding (base64, quoted-printable)
  // is decoded and its parts taken apart, as some readers do; others read
  // its lines as they stand.
  bool decode_containers = false;
  // A multipart whose body holds no line of its boundary is read as one
  // body, as readers that find none show it.
  bool multipart_as_one_body = false;
  // A multipart whose type readers that parse types strictly (GMime) read
  // none in (MimeView::type_unread) is read as one body, shown as a file,
  // as they show it (application/octet-stream).
  bool types_strictly = false;
  // A "From " line after the first line of a part header is passed over,
  // the lines folded under it going on the field before it, and one that
  // ends the header is the first line of the part's body, as Python's
  // email reads it.
  bool from_line_in_body = false;
  // A field line with blanks before its colon ends the message's header
  // block: the body starts with that line, decoded as the fields above it
  // say, as readers that know a field only by a name that runs up to its
  // colon (Python's email among them) read it.
  bool loose_field_ends_header = false;
  // A header line that is not a field (no name and colon, nor folded) is
  // passed over with the lines folded under it: the header goes on to its
  // empty line, and the fields after that line decide the part (or the
  // message), as GMime reads it. With `lone_cr_in_line` this passes over
  // a line that starts with a lone CR (an empty line to the engine).
  bool pass_over_other_lines = false;
  // A multipart part (or the multipart body of a mail inside a part) whose
  // body holds no line of its boundary, up to the end of the part, is read
  // as one body, as Python's email shows it: a file when it is named or
  // has a disposition.
  bool nested_multipart_as_one_body = false;
};

struct SplitResult {
  bool started = false;            // false: the first body file could not be created
  bool too_many_parts = false;     // the split stopped at MaxPartsPerMessage (not_split says so)
  bool ambiguous = false;          // the split stopped at a part whose header (type, boundary, fields) readers read
                                   // differently (not_split says so)
  bool encoded_multipart = false;  // a multipart in a transfer encoding was met (SplitReading::decode_containers)
  bool no_boundary_line = false;   // a multipart's body held no line of its boundary
                                   // (SplitReading::multipart_as_one_body)
  bool type_unread = false;        // a multipart type readers that parse it strictly read none in
                                   // (SplitReading::types_strictly)
  bool from_line_last = false;     // a part header ended with a "From " line after its first
                                   // (SplitReading::from_line_in_body)
  bool other_line_seen = false;    // a part header held a line that is not a field
                                   // (SplitReading::pass_over_other_lines)
  bool no_nested_boundary_line = false;  // a multipart part's body held no line of its boundary
                                         // (SplitReading::nested_multipart_as_one_body)
  int attachments = 0;                   // attachments found (MIME, uuencoded, whole body)
  // The first failure to read the message or to write a piece (errno, 0
  // none) and what failed. Sticky: once set, the split is incomplete and
  // the message must not be delivered as processed.
  int error = 0;
  std::string error_action;  // "reading", "writing", "creating", ...
  std::string error_path;
  // Why the message could not be taken apart ("" when it could): its parts
  // are not what a mail program would see, so it is scanned whole instead.
  std::string not_split;
  // Why the message is held ("" when it is not): a container in it that
  // mail readers may still take files out of could not be read to its end
  // (a TNEF stream cut short or with a checksum that does not match, an
  // S/MIME part that cannot be read), so files may be in it that no part
  // shows. It is scanned whole, as a message not taken apart is, and kept
  // in the quarantine whatever the scan finds.
  std::string held;

  // Records a failure (the first one stays).
  void Fail(const std::string& action, const std::string& path, int errno_value);
};

}  // namespace px::engine
