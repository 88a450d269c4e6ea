#pragma once
// ZIP attachments: incoming .ZIP attachments replaced by their contents (so
// scanning and policy see the real files), outgoing attachments packed into
// one archive (optionally self-extracting). Archives are read and written
// with minizip (unz* / zip*). Every file made here lives in the message work
// directory under a random name; names from the mail never become paths.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/parts.h"

namespace px::engine {

// The [ZipUnzip] settings (and the one [General] key) the two steps read,
// filled by the caller for every message.
struct ZipUnzipSettings {
  bool uncompress_incoming_zip = false;    // UncompressIncomingZIP "1"
  bool uncompress_local_mails = true;      // UncompressLocalMails "1"
  bool compress_outgoing = false;          // CompressOutGoingAttachments "1"
  std::string do_not_compress_to_domains;  // DoNotCompressWhenSendingToDomains
  std::string compress_to_domains;         // CompressWhenSendingToDomains
  long compress_if_total_above_kb = 0;     // CompressIfAttachmentsSizeTotalAbove
  long compression_method = 0;             // CompressionMethod
  std::string do_not_compress_extensions;  // DoNotCompressAttachmentsOfExtensions
  std::string predefined_extensions;       // PreDefinedExtensions
  long min_compression_percentage = 0;     // MinCompressionPercentage
  bool self_extracting = false;            // SelfExtracting "1"
  bool installed_for_ivrel = false;        // [General] InstalledForIvrel "1"
  std::string install_dir;                 // where "SFX.EXE" (program `sfx`) is looked for

  // Bounds on unpacking one message's archives (a zip bomb is reported and
  // its archive kept as it came, marked as not looked into).
  int max_depth = 5;                             // archives inside archives
  std::uint64_t max_entries = 1000;              // files taken out, all archives together
  std::uint64_t max_total_bytes = 256ull << 20;  // bytes taken out, all archives together

  // Reads the keys through `get` (section, key) -> value; an empty value
  // takes the key's default. Numbers read as atol does; the first character
  // decides the "1" switches.
  static ZipUnzipSettings Read(const std::function<std::string(std::string_view, std::string_view)>& get,
                               std::string_view install_dir);
};

// The deflate level for a CompressionMethod code: 0 and 6 the library's
// default, 1 level 9, 9 level 1, anything else itself.
int CompressionLevel(long method);

// The names of the files an archive holds, as unpackers would name them:
// the name of every local header and every central directory header found
// in the archive's bytes as they came (whether or not the archive can be
// unpacked), and the name of each Unicode Path field in their extra
// fields, each cut at a NUL and to its base name (after the last "/" or
// "\"); folder names (nothing after the separator) are left out, each name
// is given once. False when the file cannot be read.
bool ZipMemberNames(std::string_view archive, std::vector<std::string>& names);

// What unzipping does to the message's state.
struct UnzipMessageState {
  bool message_changed = false;     // out: entries were inserted
  int attachment_state = 0;         // out: 1 once unzipping begins
  int extracted_count = 0;          // in/out: files taken out of archives
  bool double_extension = false;    // in/out: a taken-out name has a double extension
  bool unzipped = false;            // out: some archive was replaced by its contents
  bool zip_bomb = false;            // out: an archive broke the unpacking bounds
  std::uint64_t entries_taken = 0;  // in/out: counted against max_entries
  std::uint64_t bytes_taken = 0;    // in/out: counted against max_total_bytes
};

// Replaces every .ZIP attachment of the list by its files (archives inside
// archives too, up to max_depth). An archive that stays packed (refused,
// damaged, beyond the bounds, or with nowhere to put its files) keeps the
// names of the files in it in its member_names, for the block list.
void UnzipIncomingAttachments(PartList& list, const ZipUnzipSettings& settings, std::string_view work_dir, bool has_zip,
                              bool to_outside, bool from_outside, UnzipMessageState& state);

// Bounds handed to one UnzipFile call and what it used of them.
struct UnzipBudget {
  std::uint64_t max_entries = 1000;
  std::uint64_t max_total_bytes = 256ull << 20;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};
// Result codes beyond minizip's own (UNZ_*).
inline constexpr int kUnzipLimitExceeded = -200;

// A file unpacked: its path and the entry's name in the archive.
struct UnzippedFile {
  std::string file;
  std::string name;
};
// Unpacks every entry of the archive into directory, each under a name of
// its own ("1.ATT", "2.ATT", ...: no name the archive gives becomes a file
// name); `files` (when given) receives them in archive order. 0, 1 when
// the archive cannot be opened or an entry is refused (an entry with a
// path, an encrypted one), kUnzipLimitExceeded when the bounds are broken,
// else the library's error.
int UnzipFile(std::string_view archive, std::string_view directory, UnzipBudget& budget,
              std::vector<UnzippedFile>* files = nullptr);

// What the compression step needs of the message.
struct CompressRequest {
  std::string work_dir;
  bool has_zip = false;
  bool from_outside = false;
  bool to_outside = false;
  bool no_zip_command = false;
  std::vector<std::string> recipients;  // envelope recipients
};

// Packs the outgoing attachments into one archive that replaces them in the
// list; then `finish` runs (the disclaimer step and the rebuild). Returns
// true when the attachments were replaced. When it stops after it began
// packing, the list is as it was before.
bool CompressOutgoingAttachments(PartList& list, const ZipUnzipSettings& settings, const CompressRequest& request,
                                 const std::function<void()>& finish);

// Adds the file as a new entry `name` of the open archive (minizip zipFile),
// deflated at `level`: 0, 1 (missing source, no buffer) or -1 / the
// library's error.
int ZipFiles(std::string_view source, std::string_view name, void* zip_file, int level);

// DOS date (high 16 bits) and time (low 16 bits), local time.
bool SetFileTimeFromDos(std::string_view path, std::uint32_t dos_date_time);
bool GetFileDosTime(std::string_view path, std::uint32_t* dos_date_time);

}  // namespace px::engine
