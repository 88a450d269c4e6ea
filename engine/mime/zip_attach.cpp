/*
 * Unpacks ZIP attachments of a mail into parts of their own, and packs attachments of outgoing
 * mail into one archive. Unzipping extracts each archive into a directory made for it, under
 * numbered names and within limits counted over the message, then moves the files to the work
 * directory and adds a header text and an attachment node for each. An archive that stays packed
 * gets its member names read from its raw bytes instead. Zipping first goes through the reasons
 * not to pack, then marks the originals removed as it packs them, and undoes all of it if a later
 * step fails.
 */
#include "engine/mime/zip_attach.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "engine/mime/header_words.h"
#include "engine/mime/headers.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/text.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"
#include "utility/zip_writer.h"

namespace px::engine {

namespace {

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 names are compared as
// they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool iends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first: with a shorter name the subtraction would wrap round and substr
  // would throw.
  return s.size() >= suffix.size() && iequal(s.substr(s.size() - suffix.size()), suffix);
}

// Names that differ only in letter case count as equal here, so the stable sort of unpacked files
// leaves them in archive order.
bool iless(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

// A name fit for a MIME header line: no control characters (a CR or LF
// would start a header line of the mail's choosing) and no double quote.
std::string HeaderSafe(std::string name) {
  for (char& c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // as unsigned they stay, and UTF-8 names survive.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"') c = '_';
  }
  return name;
}

// An archive entry name made from a mail-given name: its base name only, so
// whoever unpacks the archive writes no file outside the folder meant.
std::string EntryName(std::string_view name) {
  // The colon cuts off a drive letter too: "C:a.txt" gives "a.txt", and "..\x/b.txt" gives
  // "b.txt".
  std::size_t slash = name.find_last_of("/\\:");
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  base = HeaderSafe(base);
  // Tested after the cut, since the cut can produce these: "dir/" leaves nothing and "a/.." leaves
  // "..".
  if (base.empty() || base == "." || base == "..") base = "attachment";
  return base;
}

// The boundary line of the part a node belongs to: the first line of the
// part-header text just before it. False when the node does not follow a
// MIME part header (a whole-body attachment, a TNEF piece).
bool PartBoundary(PartList& list, PartList::iterator it, std::string* boundary) {
  // The first node has none before it, and std::prev of begin() is undefined.
  if (it == list.begin()) return false;
  const PartNode& before = *std::prev(it);
  // A node of this kind holds the header text itself in `path`, not a file name. rfind from
  // position 0 asks only whether the text starts with "--".
  if (before.kind != kPartHeaderText || before.path.rfind("--", 0) != 0) return false;
  *boundary = before.path.substr(0, before.path.find('\n'));
  while (!boundary->empty() && boundary->back() == '\r') boundary->pop_back();
  return true;
}

// The text opens with the boundary line, so PartBoundary accepts it in turn for the node that
// follows it. Both name parameters get the same cleaned name.
std::string PartHeaderText(const std::string& boundary, const std::string& name) {
  std::string safe = HeaderSafe(name);
  return boundary + "\n" + "Content-Type: application/octet-stream;\n" + "\tname=\"" + safe + "\"\n" +
         "Content-Transfer-Encoding: base64\n" + "Content-Disposition: attachment\n" + "\tfilename=\"" + safe + "\"\n";
}

// Empties the directory before removing it, as rmdir takes only an empty one. Failures are passed
// over in silence.
void RemoveTree(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = dir + "/" + n;
      struct stat st {};
      // lstat does not follow links: a symbolic link to a directory is itself unlinked, and the
      // tree it points to stays untouched.
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(p);
      else
        ::unlink(p.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

// Gives -1 for a path that cannot be examined or is no regular file, so callers that add sizes up
// clamp the result to 0 first.
std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The self-extracting program of the install directory: SFX.EXE is the
// program `sfx` here; either name is found in any letter case.
std::string FindSfx(const std::string& install_dir) {
  if (install_dir.empty()) return "";
  std::string found;
  if (DIR* d = ::opendir(install_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (iequal(n, "sfx") || iequal(n, "sfx.exe")) {
        std::string p = install_dir + (install_dir.back() == '/' ? "" : "/") + n;
        // A directory called "sfx" is passed over and the search goes on. When both names exist,
        // the one readdir gives first is taken.
        if (FileSize(p) >= 0) {
          found = p;
          break;
        }
      }
    }
    ::closedir(d);
  }
  return found;
}

// Low byte first on any machine: 0x0102 is stored as 02 01. Bits above the sixteenth are dropped,
// which PutLe32 relies on for neither half, since it masks and shifts by itself.
void PutLe16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void PutLe32(std::string& s, std::uint32_t v) {
  PutLe16(s, v & 0xFFFF);
  PutLe16(s, v >> 16);
}

// Appends at the current position of `out`. `buffer` must not be empty, or nothing would be read
// and the copy would count as done. After a failure `out` may hold part of the file, so the caller
// has to discard it.
bool AppendFile(std::FILE* out, const std::string& path, std::vector<char>& buffer) {
  std::FILE* in = px::fopen_group(path.c_str(), "rb");
  if (!in) return false;
  bool ok = true;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      ok = false;
      break;
    }
  // fread gives 0 at the end of the file and on an error alike; only ferror tells them apart, and
  // it must be asked before fclose.
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  return ok;
}

// One entry of an open archive into directory, under a name of its own
// (the entry's number, never a name the archive gives); the file and the
// entry's base name go to `files`.
int ExtractZipEntry(unzFile uf, const std::string& directory, UnzipBudget& budget, std::vector<UnzippedFile>& files) {
  // Returns 0 to go on with the next entry; anything else makes UnzipAll stop, so one refused
  // entry keeps the whole archive packed.
  unz_file_info info{};
  // minizip writes no terminator when a name fills the space given. The zeroed spare byte and the
  // bound of 255 below keep the name finite.
  char raw_name[257] = {};
  int err = unzGetCurrentFileInfo(uf, &info, raw_name, 256, nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) {
    parts_report("XXX", "UNZIP: error %s with zipfile in unzGetCurrentFileInfo", {std::to_string(err)});
    return err;
  }
  std::string name(raw_name, ::strnlen(raw_name, 255));
  bool has_path = name.find_first_of("/\\") != std::string::npos;
  // A folder entry has size 0 and a name ending in a slash, so it lands here under the first
  // message and the archive stays packed.
  if (info.uncompressed_size == 0) {
    if (has_path)
      parts_report("XXX", "Path found in file %s inside zip!", {name});
    else
      parts_report("XXX", "Zero byte file inside zip!");
    return 1;
  }
  if (has_path || name == "." || name == "..") {
    parts_report("XXX", "Path found in file %s inside zip!", {name});
    return 1;
  }
  // Without its password an encrypted entry gives only the bytes it holds
  // encrypted: the archive stays as it came.
  if (info.flag & 1) {
    parts_report("XXX", "Encrypted file %s inside zip!", {name});
    return 1;
  }
  if (name.empty()) return 0;  // nothing to write (entries are always taken without paths)
  // Counted before the entry is opened. With max_entries 10 the tenth entry still passes and the
  // eleventh ends the extraction.
  if (++budget.entries > budget.max_entries) return kUnzipLimitExceeded;

  err = unzOpenCurrentFile(uf);
  if (err != UNZ_OK) {
    parts_report("XXX", "UNZIP: error %s with zipfile in unzOpenCurrentFile", {std::to_string(err)});
    return err;
  }
  std::string path = directory + "/" + std::to_string(files.size() + 1) + ".ATT";
  // O_EXCL makes the call fail when the name already exists, even as a symbolic link, so nothing
  // is ever written through or over an existing file.
  int fd = px::open_group_file(path, O_WRONLY | O_CREAT | O_EXCL);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!out) {
    // Once fdopen succeeds, fclose closes the descriptor as well; only when fdopen fails does it
    // have to be closed by hand.
    if (fd >= 0) ::close(fd);
    parts_report("XXX", "UNZIP: error opening %s", {path});
    unzCloseCurrentFile(uf);
    return -1;  // the archive stays as it came: no entry of it is lost
  }
  parts_report("XXX", "UNZIP: extracting: %s", {name});
  // A fixed buffer: what is allocated never depends on the declared size.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    int n = unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      parts_report("XXX", "UNZIP: error %s with zipfile in unzReadCurrentFile", {std::to_string(n)});
      err = n;
      break;
    }
    if (n == 0) break;
    // Counts the bytes that really come out, since the size an archive declares can be false. The
    // check stands before the write, so the chunk that crosses the limit never reaches the disk.
    budget.bytes += static_cast<std::uint64_t>(n);
    if (budget.bytes > budget.max_total_bytes) {
      err = kUnzipLimitExceeded;
      break;
    }
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
      parts_report("XXX", "UNZIP: error in writing extracted file");
      err = -1;
      break;
    }
  }
  // fclose writes out what is still buffered, so a full disk may show only here. It stands first
  // in the condition because it must run after an error too, and an earlier error code is kept.
  if (std::fclose(out) != 0 && err == 0) {
    parts_report("XXX", "UNZIP: error in writing extracted file");
    err = -1;
  }
  // Listed even after an error, because the file exists on disk by now.
  files.push_back({path, name});
  if (err == 0) {
    // Set after fclose, as a late flush would change the modification time again.
    SetFileTimeFromDos(path, static_cast<std::uint32_t>(info.dosDate));
    // minizip compares the entry's CRC when a fully read entry is closed, so damaged data is
    // reported here and the result has to count.
    err = unzCloseCurrentFile(uf);
    if (err != UNZ_OK)
      parts_report("XXX", "UNZIP: error %s with zipfile in unzCloseCurrentFile", {std::to_string(err)});
  } else {
    unzCloseCurrentFile(uf);
  }
  return err;
}

int UnzipAll(unzFile uf, const std::string& directory, UnzipBudget& budget, std::vector<UnzippedFile>& files) {
  unz_global_info gi{};
  int err = unzGetGlobalInfo(uf, &gi);
  if (err != UNZ_OK) {
    parts_report("XXX", "UNZIP: error %s with zipfile in unzGetGlobalInfo.", {std::to_string(err)});
    return err;
  }
  // An archive without entries is treated as an error, which leaves it in the mail as it came.
  if (gi.number_entry == 0) return UNZ_BADZIPFILE;
  // The inner min keeps the unsigned subtraction from wrapping when the count is already past the
  // limit. With a limit of 1000 and 990 taken, an archive of 11 entries is refused before anything
  // is written, and one of 10 goes ahead.
  if (gi.number_entry > budget.max_entries - std::min(budget.entries, budget.max_entries)) return kUnzipLimitExceeded;
  for (uLong i = 0; i < gi.number_entry; ++i) {
    err = ExtractZipEntry(uf, directory, budget, files);
    if (err != 0) return err;
    // Opening the archive makes its first entry current, so a step is needed only between entries;
    // after the last one it would return an end-of-list error.
    if (i + 1 < gi.number_entry) {
      err = unzGoToNextFile(uf);
      if (err != UNZ_OK) {
        parts_report("XXX", "UNZIP: error %s with zipfile in unzGoToNextFile.", {std::to_string(err)});
        return err;
      }
    }
  }
  return 0;
}

// The little-endian 16-bit number at `at` of `bytes`.
std::size_t Le16(std::string_view bytes, std::size_t at) {
  // Needs at + 1 to lie within `bytes`. Going through unsigned char keeps a byte such as 0xFF from
  // being sign-extended over the other half.
  return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
         (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

// The name and extra fields of an archive header at `at` of `window`: a
// local header (PK 3 4: name length at 26, extra length at 28, name at
// 30) or a central directory header (PK 1 2: name length at 28, extra
// length at 30, name at 46). Both empty when the window holds no whole
// header with its name there; the extra field empty when it is not whole.
struct HeaderFields {
  // Views into the window, valid only until the window is changed.
  std::string_view name, extra;
};
HeaderFields HeaderAt(std::string_view window, std::size_t at) {
  // `at` must not lie beyond the window. Near its end the view is shorter than four characters and
  // equals neither signature.
  const std::string_view sig = window.substr(at, 4);
  std::size_t length_at = 0, name_at = 0;
  if (sig == std::string_view("PK\x03\x04", 4)) {
    length_at = 26;
    name_at = 30;
  } else if (sig == std::string_view("PK\x01\x02", 4)) {
    length_at = 28;
    name_at = 46;
  } else {
    return {};
  }
  // Both length fields lie before name_at, so this check is also what makes the two Le16 reads
  // below stay in bounds.
  if (window.size() - at < name_at) return {};
  const std::size_t length = Le16(window, at + length_at), extra = Le16(window, at + length_at + 2);
  // A local header at 0 in a window of 45 bytes has room 15. With name length 10 and extra length
  // 8, the name fits but only 5 bytes remain, so the name is given and the extra field is empty.
  const std::size_t room = window.size() - at - name_at;
  if (room < length) return {};
  // An extra field the file cuts short gives nothing; the name stands.
  return {window.substr(at + name_at, length),
          room - length < extra ? "" : window.substr(at + name_at + length, extra)};
}

// The names the Unicode Path fields (0x7075: a version, the CRC-32 of the
// header's name, the name in UTF-8) of an extra field give: unpackers
// (7-Zip, Info-ZIP's unzip) show that name in place of the header's.
std::vector<std::string_view> UnicodePathNames(std::string_view extra) {
  std::vector<std::string_view> names;
  while (extra.size() >= 4) {
    const std::size_t tag = Le16(extra, 0), size = Le16(extra, 2);
    // A field that claims more than is left ends the walk; the names found before it stand.
    if (extra.size() - 4 < size) break;
    // The name starts after 4 bytes of field header and 5 of version and CRC: a field of size 12
    // holds a 7-byte name at offset 9. The CRC is passed over, not compared.
    if (tag == 0x7075 && size > 5) names.push_back(extra.substr(4 + 5, size - 5));
    // At least 4 bytes go each time, so the loop ends even on fields of size 0.
    extra.remove_prefix(4 + size);
  }
  return names;
}

// An archive that stays packed: the names of the files in it go with it.
void KeepMemberNames(PartNode& archive) {
  // The list is cleared before it is filled, so a repeated call doubles nothing. After a read
  // error the names found up to then remain.
  if (!ZipMemberNames(archive.path, archive.member_names))
    parts_report("XXX", "UNZIP: Cannot read %s to look at the names inside it!", {archive.path});
}

void MarkNotScannable(PartNode& archive, UnzipMessageState& state) {
  parts_report("XXX", "UNZIP: %s goes beyond the unpacking limits (zip bomb?); it is not unzipped.",
               {archive.name.value_or("")});
  archive.state = kPartDamaged;
  state.zip_bomb = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

ZipUnzipSettings ZipUnzipSettings::Read(const std::function<std::string(std::string_view, std::string_view)>& get,
                                        std::string_view install_dir) {
  // The limits max_entries, max_total_bytes and max_depth are not read here; they keep the values
  // the struct starts with.
  ZipUnzipSettings s;
  // An empty value reads as a missing one: the key's default.
  const SettingReader reader = [&](const SettingKey&, std::string_view section,
                                   std::string_view name) -> std::optional<std::string> {
    std::string v = get(section, name);
    if (v.empty()) return std::nullopt;
    return v;
  };
  s.uncompress_incoming_zip = ReadOn(keys::zip::kUncompressIncomingZIP, reader);
  s.uncompress_local_mails = ReadOn(keys::zip::kUncompressLocalMails, reader);
  s.compress_outgoing = ReadOn(keys::zip::kCompressOutGoingAttachments, reader);
  s.do_not_compress_to_domains = ReadText(keys::zip::kDoNotCompressWhenSendingToDomains, reader);
  s.compress_to_domains = ReadText(keys::zip::kCompressWhenSendingToDomains, reader);
  s.compress_if_total_above_kb = ReadNumber(keys::zip::kCompressIfAttachmentsSizeTotalAbove, reader);
  s.compression_method = ReadNumber(keys::zip::kCompressionMethod, reader);
  s.do_not_compress_extensions = ReadText(keys::zip::kDoNotCompressAttachmentsOfExtensions, reader);
  s.predefined_extensions = ReadText(keys::zip::kPreDefinedExtensions, reader);
  s.min_compression_percentage = ReadNumber(keys::zip::kMinCompressionPercentage, reader);
  s.self_extracting = ReadOn(keys::zip::kSelfExtracting, reader);
  // This step reads the switch as beginning with "1".
  s.installed_for_ivrel = SettingOnAs(keys::general::kInstalledForIvrel, ReadAs::kBegins1,
                                      ReadSetting(keys::general::kInstalledForIvrel, reader));
  s.install_dir = std::string(install_dir);
  return s;
}

// The setting's 1 and 9 stand the other way round from zlib's levels: 1 asks for the best
// compression (level 9) and 9 for the fastest (level 1). 0 and 6 give zlib's default, and other
// values pass unchanged.
int CompressionLevel(long method) {
  switch (method) {
    case 0:
    case 6:
      return Z_DEFAULT_COMPRESSION;
    case 1:
      return 9;
    case 9:
      return 1;
    default:
      return static_cast<int>(method);
  }
}

// ---------------------------------------------------------------------------
// File times

bool SetFileTimeFromDos(std::string_view path, std::uint32_t dos) {
  // The date is the upper half: 7 bits of year from 1980, 4 of month, 5 of day. The time is the
  // lower: 5 bits of hour, 6 of minute, 5 of seconds in steps of two. A date half of 0x5821 gives
  // tm_year 124, tm_mon 0 and tm_mday 1.
  std::uint32_t date = dos >> 16, time = dos & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  // Lets mktime find out whether summer time applied; a fixed 0 would shift summer times by an
  // hour.
  tm.tm_isdst = -1;
  // Fields out of range are carried over, not refused: month 0 becomes December of the year
  // before.
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // last access stays
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  // The view need not end in a NUL, hence the string. With AT_SYMLINK_NOFOLLOW a link would get
  // the time itself, not its target.
  return ::utimensat(AT_FDCWD, std::string(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool GetFileDosTime(std::string_view path, std::uint32_t* dos) {
  *dos = 0;
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return false;
  std::time_t t = st.st_mtime;
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return false;
  // tm_year counts from 1900, so an earlier year would make tm_year - 80 negative and wrap in the
  // unsigned cast below. The first day of the DOS range at midnight is used in its place.
  if (tm.tm_year < 80) {  // DOS times start in 1980
    tm = std::tm{};
    tm.tm_mday = 1;
    tm.tm_year = 80;
  }
  std::uint32_t date = (static_cast<std::uint32_t>(tm.tm_year - 80) << 9) |
                       (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) | static_cast<std::uint32_t>(tm.tm_mday);
  // Odd seconds are rounded down: 59 is stored as 29 and reads back as 58.
  std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) | (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                       static_cast<std::uint32_t>(tm.tm_sec / 2);
  *dos = (date << 16) | time;
  return true;
}

// ---------------------------------------------------------------------------
// Unzipping

bool ZipMemberNames(std::string_view archive, std::vector<std::string>& names) {
  // Scans the raw bytes for headers and does not go by the archive's directory, so an archive that
  // unzOpen refuses can still give names. Local and central headers are both looked at: an entry
  // named differently in the two is listed under both names.
  names.clear();
  std::FILE* f = px::fopen_group(std::string(archive).c_str(), "rb");
  if (!f) return false;
  // The file is looked at through a window that always holds a whole header
  // with its name and extra field ahead of the positions looked at.
  constexpr std::size_t kHeaderMax = 46 + 0xFFFF + 0xFFFF;
  std::vector<char> block(1 << 16);
  std::string window;
  std::unordered_set<std::string> seen;
  bool end = false;
  for (;;) {
    while (!end && window.size() < kHeaderMax + block.size()) {
      const std::size_t got = std::fread(block.data(), 1, block.size(), f);
      if (got == 0) end = true;
      window.append(block.data(), got);
    }
    // Positions below `limit` have kHeaderMax (131116) bytes ahead of them; later ones wait for
    // the next round. Four full reads give 262144 bytes and a limit of 131028. At the end of the
    // file no more can come, so the rest is looked at as it is.
    const std::size_t limit = end ? window.size() : window.size() - kHeaderMax;
    for (std::size_t at = window.find("PK"); at != std::string::npos && at < limit; at = window.find("PK", at + 1)) {
      const HeaderFields header = HeaderAt(window, at);
      std::vector<std::string_view> given = UnicodePathNames(header.extra);
      // Where no header was recognised this adds an empty name, which the loop below skips.
      given.insert(given.begin(), header.name);
      for (std::string_view name : given) {
        // Cut at the first NUL, where readers that use C strings end the name too.
        name = name.substr(0, name.find('\0'));
        const std::size_t slash = name.find_last_of("/\\");
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (name.empty()) continue;
        std::string base(name);
        // Duplicates are told by exact bytes, and names keep the order in which they first appear.
        // The copy into a string is needed because the views die with the erase below.
        if (seen.insert(base).second) names.push_back(std::move(base));
      }
    }
    if (end) break;
    // Position `limit` becomes 0, so no position is skipped or looked at twice.
    window.erase(0, limit);
  }
  const bool read = !std::ferror(f);
  std::fclose(f);
  return read;
}

// Once the archive could be opened, `files` is replaced even when extraction fails; otherwise it
// is left alone. The budget keeps what was counted before an error, so the caller decides whether
// to adopt it.
int UnzipFile(std::string_view archive, std::string_view directory, UnzipBudget& budget,
              std::vector<UnzippedFile>* files) {
  std::string path(archive);
  unzFile uf = unzOpen(path.c_str());
  if (!uf) {
    parts_report("XXX", "UNZIP: Cannot open %s!", {path});
    return 1;
  }
  std::vector<UnzippedFile> taken;
  int err = UnzipAll(uf, std::string(directory), budget, taken);
  if (files) *files = std::move(taken);
  unzClose(uf);
  return err;
}

void UnzipIncomingAttachments(PartList& list, const ZipUnzipSettings& settings, std::string_view work_dir, bool has_zip,
                              bool to_outside, bool from_outside, UnzipMessageState& state) {
  if (!has_zip || !settings.uncompress_incoming_zip) return;
  if (to_outside) {
    parts_report("M34", "Not unzipping as email is to Internet.");
    return;
  }
  if (!from_outside && !settings.uncompress_local_mails) {
    parts_report("M35", "Not unzipping as email is local & unziplocalmails is not set!");
    return;
  }
  state.attachment_state = 1;
  const std::string work(work_dir);
  for (auto it = list.begin(); it != list.end(); ++it) {
    PartNode& archive = *it;
    // Only the name, in any letter case, makes an attachment an archive here; the content is not
    // looked at.
    if (archive.is_attachment != 1 || archive.kind == kPartUuencoded || archive.state == kPartRemoved ||
        !archive.name || !iends_with(*archive.name, ".ZIP"))
      continue;
    std::string boundary;
    if (!PartBoundary(list, it, &boundary)) {  // no MIME part to put the files in
      KeepMemberNames(archive);
      continue;
    }
    // Files taken from an archive get its depth plus one. With max_depth 3 an archive at depth 2
    // is still opened, and one at depth 3 is not.
    if (archive.zip_depth >= settings.max_depth) {
      MarkNotScannable(archive, state);
      KeepMemberNames(archive);
      continue;
    }
    std::string dir = NewWorkDirectory(work);
    if (dir.empty()) {
      parts_report("XXX", "Unable to create directory for Unzip %s", {work});
      KeepMemberNames(archive);
      continue;
    }
    UnzipBudget budget;
    budget.max_entries = settings.max_entries;
    budget.max_total_bytes = settings.max_total_bytes;
    // Starts from what earlier archives of the message took, so many small archives share one
    // limit.
    budget.entries = state.entries_taken;
    budget.bytes = state.bytes_taken;
    std::vector<UnzippedFile> files;
    int err = UnzipFile(archive.path, dir, budget, &files);
    if (err != 0) {
      parts_report("XXX", "Error unzipping file!!!");
      if (err == kUnzipLimitExceeded) MarkNotScannable(archive, state);
      RemoveTree(dir);
      KeepMemberNames(archive);
      continue;
    }
    // Adopted only on success; the files of a failed archive went with its directory.
    state.entries_taken = budget.entries;
    state.bytes_taken = budget.bytes;

    // In the order a Windows listing of their names gives.
    std::stable_sort(files.begin(), files.end(),
                     [](const UnzippedFile& a, const UnzippedFile& b) { return iless(a.name, b.name); });
    if (files.empty()) {
      RemoveTree(dir);
      KeepMemberNames(archive);
      continue;
    }
    archive.state = kPartRemoved;
    // The new nodes belong at the archive's place, so the cursor is set there before they are
    // added and put back to the end after the walk.
    list.cursor = it;
    bool move_error = false;
    int moved = 0;
    for (const UnzippedFile& file : files) {
      const std::string& from = file.file;
      // The new work file reserves a name, and rename then replaces it. When rename fails the
      // reserved file is still there and has to be unlinked.
      std::string to = NewWorkFile(work, ".ATT");
      if (to.empty() || std::rename(from.c_str(), to.c_str()) != 0) {
        parts_report("XXX", "Error moving file %s to %s!", {from, to});
        if (!to.empty()) ::unlink(to.c_str());
        move_error = true;
        continue;
      }
      // Named as an attachment is, under every name a reader may save it by.
      std::vector<std::string> names = AttachmentNamesOf(file.name, state.double_extension);
      // Guarantees one name, which front() and begin() + 1 below depend on.
      if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(to)));
      const std::string& name = names.front();
      // The header text must come directly before its attachment, as PartBoundary looks only at
      // the node just before.
      list.AddPartNodeX(PartHeaderText(boundary, name), kPartHeaderText, kEncodingNone, 0, std::nullopt);
      PartNode& added = list.AddPartNodeX(to, kPartAttachment, kEncodingBase64, 1, name);
      added.other_names.assign(names.begin() + 1, names.end());
      added.zip_depth = archive.zip_depth + 1;
      state.message_changed = true;
      ++state.extracted_count;
      ++moved;
    }
    // When a file could not be moved the archive stays in the mail, so nothing in it is lost;
    // files already moved remain as attachments beside it.
    if (move_error) {
      archive.state = kPartKept;
      KeepMemberNames(archive);
    } else {
      archive.name.reset();
    }
    RemoveTree(dir);
    // The archive's file goes only once all of its files have a place in the list.
    if (moved > 0 && !move_error) ::unlink(archive.path.c_str());
    if (moved > 0) state.unzipped = true;
  }
  list.cursor = list.end();
}

// ---------------------------------------------------------------------------
// Zipping

int ZipFiles(std::string_view source, std::string_view name, void* zip_file, int level) {
  // Returns 0 only when the whole file went in. After any other result the archive may hold part
  // of an entry, so the caller must give it up.
  std::string src(source);
  if (FileSize(src) < 0) return 1;
  std::vector<char> buffer(25600);
  zip_fileinfo zi{};
  std::uint32_t dos = 0;
  GetFileDosTime(src, &dos);
  zi.dosDate = dos;
  std::string entry(name);
  // No call here closes the entry: minizip does so when the next entry is opened or the archive is
  // closed.
  int err = zipOpenNewFileInZip(static_cast<zipFile>(zip_file), entry.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, level);
  if (err != ZIP_OK) {
    parts_report("XXX", "ZIPFILE: error in opening %s in zipfile!", {src});
    return err;
  }
  std::FILE* in = px::fopen_group(src.c_str(), "rb");
  if (!in) {
    parts_report("XXX", "ZIPFILE: error in opening %s for reading!", {src});
    return -1;
  }
  for (;;) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    // A short read is normal only at the end of the file. A file of exactly 25600 bytes gives one
    // full read and then 0 with the end reached.
    if (n < buffer.size() && !std::feof(in)) {
      parts_report("XXX", "ZIPFILE: Unable to read file!");
      err = -1;
    }
    if (n > 0 && err == ZIP_OK) {
      err = zipWriteInFileInZip(static_cast<zipFile>(zip_file), buffer.data(), static_cast<unsigned>(n));
      if (err < 0) parts_report("XXX", "ZIPFILE: Unable to write into ZIP file!");
    }
    if (err != ZIP_OK || n == 0) break;
  }
  std::fclose(in);
  if (err != ZIP_OK) parts_report("XXX", "ZIPFILE: Unable to create ZIP file (error-code %s)!", {std::to_string(err)});
  return err;
}

bool CompressOutgoingAttachments(PartList& list, const ZipUnzipSettings& settings, const CompressRequest& request,
                                 const std::function<void()>& finish) {
  if (!settings.compress_outgoing) return false;
  // The sender and recipient flags are looked at only inside this block, which takes a NO ZIP
  // command, a ZIP already present or installed_for_ivrel being off.
  if (request.no_zip_command || request.has_zip || !settings.installed_for_ivrel) {
    if (request.no_zip_command) {
      parts_report("M36", "Not ZIPPING as subject has NO ZIP command.");
      return false;
    }
    if (request.from_outside) {
      parts_report("M38", "Not ZIPPING as Mail is from outside.");
      return false;
    }
    if (request.has_zip) {
      parts_report("M40", "Not ZIPPING as pre-compressed files are present!");
      return false;
    }
    if (!request.to_outside) return false;
  }

  auto domain_of = [](const std::string& address) {
    std::size_t at = address.find('@');
    return at == std::string::npos ? std::string() : address.substr(at + 1);
  };
  // Both sides are compared from the "@" on, so a pattern covers the domain alone, and an address
  // without "@" matches none.
  auto matches = [](const std::string& pattern, const std::string& address) {
    std::size_t at = address.find('@');
    return at != std::string::npos && WildcardMatch(("@" + pattern).c_str(), address.c_str() + at) == 1;
  };
  // One excluded recipient stops packing for the whole mail. This runs before the list of wanted
  // domains, where one match is enough to go on, so exclusion wins.
  for (const std::string& pattern : CommaListItems(settings.do_not_compress_to_domains))
    for (const std::string& r : request.recipients)
      if (matches(pattern, r)) {
        parts_report("M41", "Not ZIPPING as mails is being sent to %s.", {domain_of(r)});
        return false;
      }
  if (!settings.compress_to_domains.empty()) {
    bool any = false;
    for (const std::string& pattern : CommaListItems(settings.compress_to_domains))
      for (const std::string& r : request.recipients) any = any || matches(pattern, r);
    if (!any) {
      if (!request.recipients.empty() && request.recipients[0].find('@') != std::string::npos)
        parts_report("M42", "Mails to %s are not to be zipped. So not Zipping.", {domain_of(request.recipients[0])});
      return false;
    }
  }

  std::int64_t total = 0;
  for (const PartNode& n : list)
    if (n.is_attachment == 1) total += std::max<std::int64_t>(0, FileSize(n.path));
  long total_kb = static_cast<long>(total / 1024);
  // 0 switches the test off. Sizes are rounded down to whole KB: 2047 bytes count as 1 and fail a
  // threshold of 2.
  if (settings.compress_if_total_above_kb != 0 && total_kb < settings.compress_if_total_above_kb) {
    parts_report("XXX", "Not ZIPPING as size of attachments lower than %ld kb.",
                 {std::to_string(settings.compress_if_total_above_kb)});
    return false;
  }
  const int level = CompressionLevel(settings.compression_method);

  std::string excluded = settings.do_not_compress_extensions;
  if (!excluded.empty()) excluded += ",";
  excluded += settings.predefined_extensions;
  std::vector<std::string> patterns = CommaListItems(excluded);
  // A single excluded name stops the packing of all attachments, not just its own.
  for (const PartNode& n : list) {
    if (n.is_attachment != 1 || !n.name) continue;
    for (const std::string& p : patterns)
      if (WildcardMatch(p.c_str(), n.name->c_str()) == 1) {
        parts_report("M44", "Not ZIPPING as attachments in exclude_from_zip list!");
        return false;
      }
  }

  // Packing. Entries marked here go back to their state when the step gives up.
  std::vector<std::pair<PartList::iterator, PartState>> marked;
  std::string footer_path, archive_path, boundary, footer_names;
  zipFile zf = nullptr;
  PartList::iterator first = list.end();
  std::string first_name;
  std::uint32_t packed = 0;
  std::int64_t packed_total = 0;
  // Captures by reference, so it acts on what exists at the moment of the call. It returns false
  // so that a failing step can simply return it.
  auto give_up = [&]() {
    if (zf) zipClose(zf, nullptr);
    for (auto& [it, old_state] : marked) it->state = old_state;
    if (!archive_path.empty()) ::unlink(archive_path.c_str());
    if (!footer_path.empty()) ::unlink(footer_path.c_str());
    list.cursor = list.end();
    return false;
  };
  for (auto it = list.begin(); it != list.end(); ++it) {
    PartNode& n = *it;
    if (n.is_attachment != 1 || !(n.kind < 10 || n.kind == 20) || n.kind == kPartBodyText || n.kind == kPartUuencoded ||
        n.html != 0 || n.tnef != 0 || n.state == kPartRemoved)
      continue;
    std::string part_boundary;
    bool in_part = PartBoundary(list, it, &part_boundary);
    if (!n.name || iends_with(*n.name, ".ATT") || !in_part) {
      // Before anything is packed such a node is passed over; after that it calls the whole
      // archive off.
      if (packed == 0) continue;
      parts_report("M45", "Not compressing as blank or forwarded message found!");
      return give_up();
    }
    // The files are made only at the first attachment to pack, so a mail with none leaves nothing
    // behind. That attachment's boundary serves the archive's own header.
    if (packed == 0) {
      boundary = part_boundary;
      footer_path = NewWorkFile(request.work_dir, ".ATT");
      if (footer_path.empty()) {
        parts_report("XXX", "Unable to create SFX_footer file %s", {request.work_dir});
        return give_up();
      }
      // Written through the file just made, never by its name again.
      std::FILE* stream = CreateWorkFile(request.work_dir, ".ATT", &archive_path);
      zf = stream ? px::zip_create_on(stream, archive_path.c_str()) : nullptr;
      if (!zf) {
        parts_report("XXX", "Unable to create ZIP file %s", {archive_path});
        return give_up();
      }
    }
    // Noted before the state changes and before packing, so that a failure on this very file
    // restores it too.
    marked.emplace_back(it, n.state);
    n.state = kPartRemoved;
    parts_report("M46", "Adding %s to ZIP...", {*n.name});
    std::string entry = EntryName(*n.name);
    // Each name is stored behind its 16-bit length: "a.txt" becomes 05 00 and five characters.
    PutLe16(footer_names, static_cast<std::uint32_t>(entry.size()));
    footer_names += entry;
    packed_total += std::max<std::int64_t>(0, FileSize(n.path));
    if (ZipFiles(n.path, entry, zf, level) != 0) return give_up();
    if (packed == 0) {
      first = it;
      first_name = *n.name;
    }
    ++packed;
  }
  if (packed == 0) {
    list.cursor = list.end();
    return false;
  }
  // Closing writes the archive's directory, so its size can be taken only afterwards.
  int close_err = zipClose(zf, nullptr);
  // Cleared at once, or give_up would close the archive a second time.
  zf = nullptr;
  if (close_err != ZIP_OK) return give_up();

  const std::string sfx = FindSfx(settings.install_dir);
  std::int64_t archive_size = FileSize(archive_path);
  std::string footer = footer_names;
  PutLe32(footer, packed);
  // Length of the names plus the 4-byte count: for "a.txt" alone that is 7 + 4 = 11.
  PutLe32(footer, static_cast<std::uint32_t>(footer_names.size() + 4));
  PutLe32(footer, static_cast<std::uint32_t>(archive_size));
  if (!sfx.empty()) PutLe32(footer, static_cast<std::uint32_t>(FileSize(sfx)));
  footer += static_cast<char>(0x55);
  footer += static_cast<char>(0xAA);
  {
    std::FILE* f = px::fopen_group(footer_path.c_str(), "wb");
    bool ok = f && std::fwrite(footer.data(), 1, footer.size(), f) == footer.size();
    // fclose stands first so that the file is closed even after a failed write.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) return give_up();
  }

  long archive_kb = static_cast<long>(archive_size / 1024);
  long packed_kb = static_cast<long>(packed_total / 1024);
  // This also guards the division below: with packed_kb 0 the condition always holds and the step
  // gives up here.
  if (archive_kb >= packed_kb) {
    parts_report("M47", "Not ZIPPING as zip file size is greater than original file size.");
    return give_up();
  }
  // 200 KB packed into 150 KB saves 50 * 100 / 200 = 25 percent, so a minimum of 30 gives up and
  // one of 25 goes on.
  if ((packed_kb - archive_kb) * 100 / packed_kb < settings.min_compression_percentage) {
    parts_report("XXX", "Not ZIPPING as compression percentage lower than %d.",
                 {std::to_string(settings.min_compression_percentage)});
    return give_up();
  }

  bool self_extracting = false;
  if (settings.self_extracting) {
    if (sfx.empty()) {
      parts_report("XXX", "Unable to find SFX.EXE. Cannot make Self-extracting Archive!");
    } else {
      std::vector<char> buffer(1 << 20);
      std::string exe = NewWorkFile(request.work_dir, ".ATT");
      std::FILE* out = exe.empty() ? nullptr : px::fopen_group(exe.c_str(), "wb");
      // The order is fixed: program, archive, footer. The first failure skips the rest; the
      // half-made file is then deleted and the plain ZIP is sent.
      bool ok = out && AppendFile(out, sfx, buffer) && AppendFile(out, archive_path, buffer) &&
                AppendFile(out, footer_path, buffer);
      if (out) ok = std::fclose(out) == 0 && ok;
      if (ok) {
        ::unlink(archive_path.c_str());
        archive_path = exe;
        self_extracting = true;
      } else if (!exe.empty()) {
        ::unlink(exe.c_str());
      }
    }
  }

  // The extension is added to the full name of the first packed file: "a.txt" becomes "a.txt.ZIP".
  std::string archive_name = first_name + (self_extracting ? ".EXE" : ".ZIP");
  // The archive takes the place of the first attachment packed into it.
  list.cursor = first;
  list.AddPartNodeX(PartHeaderText(boundary, archive_name), kPartHeaderText, kEncodingNone, 0, std::nullopt);
  list.AddPartNodeX(archive_path, kPartAttachment, kEncodingBase64, 1, archive_name);
  list.cursor = list.end();
  // Called only on success, once the list holds the archive; an empty function is allowed.
  if (finish) finish();
  return true;
}

}  // namespace px::engine
