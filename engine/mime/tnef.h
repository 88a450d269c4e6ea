#pragma once
// TNEF ("WINMAIL.DAT") attachments: cut into pieces so that each packed
// attachment is scanned as an attachment of its own, and put together again
// around cleaned or removed contents.
//
// The stream (little-endian): signature 0x223E9F78, a 16-bit key, then
// attributes of level (8 bits: 1 message, 2 attachment), identifier (32 bits:
// type in the high half), length (32 bits), data, checksum (16 bits: the sum
// of the data bytes). Every attribute is read by its stated length, whatever
// its type, and its checksum is checked, as TNEF readers step through it.
// The decoder cuts the file into consecutive pieces, each a work file and a
// node of the part list:
//   10 head     start of file up to the first attachment-level attribute
//   11 leading  from the end of the previous piece (the start of the
//               attachment's attributes) up to the length field of its
//               data attribute
//   12 content  the attachment's bytes (an attachment, named by the long
//               file name of its MAPI properties when it has one, and by
//               its title, its transport file name, its 8.3 and display
//               names: every name a reader may show it under)
//   13 checksum the 2-byte checksum after the content, with the attributes of
//               the same attachment that follow it (up to the next
//               attachment, a message attribute or the end of the file)
//   14 tail     from the end of the last attachment to the end of the file
// So pieces 11 to 13 hold one attachment's whole attribute group. A group
// without a content attribute that readers list all the same (by its names
// alone, as an empty file, or with the content its MAPI properties hold)
// is cut so too: all of it the leading piece, its content (what the
// properties hold, or nothing) a content held in that piece (embedded_in),
// and an empty checksum piece. The content a group's properties hold after
// its content attribute (readers take the last) is one more content, held
// in the checksum piece.
// The 4-byte length in front of each content belongs to no piece: the
// rebuild writes the content's present size there.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/mime/parts.h"

namespace px::engine {

inline constexpr std::uint32_t kTnefSignature = 0x223E9F78u;
inline constexpr std::uint32_t kTnefAttachTitle = 0x00018010u;
inline constexpr std::uint32_t kTnefAttachData = 0x0006800Fu;
inline constexpr std::uint32_t kTnefSubject = 0x00018004u;
// An attachment's rendering attribute: each attachment begins with it.
inline constexpr std::uint32_t kTnefAttachRendData = 0x00069002u;
// An attachment's MAPI properties: its long file name (the name Outlook
// shows), its 8.3 file name, display name and path names.
inline constexpr std::uint32_t kTnefAttachment = 0x00069005u;
inline constexpr std::uint32_t kTnefAttachTransportFilename = 0x00019001u;

// Bounds on what one TNEF file may make: the packed attachments cut out of
// one file (the rest stays inside the tail piece, unchanged) and the length
// of a title kept as the attachment's name. An attachment's MAPI properties
// (or transport file name) of more than 1 MiB are not read: from there on
// the rest stays packed too. Either is said in the parts report.
struct TnefLimits {
  int max_attachments = 1000;
};

// True when the file's first four bytes are the signature.
bool IsTnefFile(std::string_view path);

// What a decode gives back.
struct TnefDecodeResult {
  // The system error (errno) of the first piece that could not be written
  // whole (the pieces then do not add up to the file); 0 when none.
  int error = 0;
  // Why the stream was not read to its end ("" when it was): an attribute
  // that runs past the end, a checksum that does not match, a level that is
  // no level, a bound that left the rest packed. A TNEF reader may still
  // take files out of such a stream that the pieces do not show.
  std::string unread;
};

// Cuts the TNEF file into pieces in work_dir and appends them to the list.
TnefDecodeResult DecodeTnef(PartList& list, std::string_view tnef_path, std::string_view work_dir,
                            const TnefLimits& limits = {});

// Writes target from the pieces of the container `start` (the node whose
// file was decoded): head, then per kept attachment its leading piece, the
// content's size, the content and its checksum piece, then the tail. An
// attachment whose content node is removed or whose file is empty or gone
// is left out with its whole attribute group (its names included), and so
// is one with a held content that was removed, cleaned or changed (a held
// content is never written on its own). Without a head piece nothing is
// written. A content goes out with the checksum of its present bytes
// (unchanged, the one it came with). Returns 0,
// or the system error (errno) when a piece could not be read or the target
// not written whole.
int RebuildTnef(PartList& list, PartList::iterator start, std::string_view target);

// Appends the whole file of the node to out; a file that cannot be opened
// adds nothing. Returns the bytes appended.
std::int64_t AppendPartFile(const PartNode& node, std::FILE* out);
// Size of the file, or 0.
std::int64_t GetFileSizeOf(std::string_view path);

}  // namespace px::engine
