#pragma once
// Files and directories with Win32 meaning.
//
//  - Names are found whatever their letter case: every call resolves its
//    path with px::resolve_case, and creating a file whose name exists in
//    another case opens the existing file.
//  - Share modes hold between all our processes (and between handles of one
//    process): while a File is open it carries advisory locks that say which
//    access it has and which access it denies to others; a conflicting open,
//    delete or rename elsewhere fails with ERROR_SHARING_VIOLATION. A lock
//    file kept open shared with nobody reads as "held" until its holder
//    closes it or dies.
//  - Every descriptor is close-on-exec: children never inherit a lock.
//  - What is made here is the product group's (0660 files, 2770 folders,
//    whatever the umask), and a file opened to be written or made is opened
//    from its folder without following a symbolic link
//    (platform/group_files.h). A file opened only to be read is not opened
//    through a link either, unless nobody but the caller and root can write
//    its folder (px::open_refusing_planted_link): ERROR_ACCESS_DENIED.
//  - Every failing call records the Win32 code with px::set_last_error.
//
// Times are nanoseconds since the Unix epoch; to_filetime() converts to the
// Win32 FILETIME count (100 ns units since 1601) where a caller needs it.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace px {

// ---------------------------------------------------------------------------
// Constants (values as in Win32)

inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Access rights of File::open.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;

// Share mode: what others may do while the file is open.
inline constexpr std::uint32_t FILE_SHARE_NONE = 0;
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr std::uint32_t FILE_SHARE_DELETE = 0x4;

// Creation disposition of File::open.
enum class Disposition {
  CreateNew = 1,         // fails with ERROR_FILE_EXISTS when present
  CreateAlways = 2,      // creates or truncates
  OpenExisting = 3,      // fails with ERROR_FILE_NOT_FOUND when absent
  OpenAlways = 4,        // opens or creates
  TruncateExisting = 5,  // opens and truncates; fails when absent
};

// Flags of move_file_ex.
inline constexpr std::uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr std::uint32_t MOVEFILE_COPY_ALLOWED = 0x2;
// Not Win32: the caller has just found the target's name free in every
// letter case (px::name_is_free), so it is not looked up again.
inline constexpr std::uint32_t MOVEFILE_TARGET_FREE = 0x80000000u;

// Flags of File::open. Not Win32: a symbolic link as the last part of the
// path is refused (ERROR_ACCESS_DENIED), never followed, also when the file
// is only read and its folder is one nobody but the caller and root can
// write: for a file whose name someone else may have planted in the
// directory (a spool entry, a download target). Opens that write or may
// create a file always work so.
inline constexpr std::uint32_t FILE_FLAG_NO_FOLLOW = 0x1;

// Win32 FILETIME (100 ns units since 1601-01-01) <-> ns since 1970-01-01.
std::uint64_t to_filetime(std::int64_t unix_ns);
std::int64_t from_filetime(std::uint64_t filetime);

// ---------------------------------------------------------------------------
// File handle (CreateFile / ReadFile / WriteFile / SetFilePointer ...)

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // CreateFile. `access` is GENERIC_READ and/or GENERIC_WRITE (0 = query
  // only), `share` a FILE_SHARE_* mask. Fails with ERROR_SHARING_VIOLATION
  // when another open handle (any process) denies the requested access or
  // already has an access this open would deny; ERROR_ACCESS_DENIED for write
  // access to a read-only file or for a directory; ERROR_FILE_NOT_FOUND /
  // ERROR_PATH_NOT_FOUND for a missing file / directory. Like CreateFile,
  // a successful OpenAlways/CreateAlways on an existing file leaves last
  // error ERROR_ALREADY_EXISTS, otherwise ERROR_SUCCESS. New files are the
  // product group's (0660, whatever the umask), made whole. An open with
  // write access or a creating disposition is made from the file's folder
  // and refuses a symbolic link, a FIFO or a device under the name
  // (ERROR_ACCESS_DENIED), as FILE_FLAG_NO_FOLLOW makes a read do; a read
  // without it refuses a link in a folder others can write the same way.
  static File open(std::string_view path, std::uint32_t access, std::uint32_t share, Disposition disposition,
                   std::uint32_t flags = 0);

  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int fd() const { return fd_; }
  // The resolved path the file was opened under.
  const std::string& path() const { return path_; }
  std::uint32_t access() const { return access_; }

  // ReadFile: reads up to `n` bytes; returns the count (0 at end of file) or
  // -1 on failure.
  std::int64_t read(void* buf, std::size_t n);
  // WriteFile: writes all `n` bytes; false on failure (e.g. ERROR_DISK_FULL).
  bool write(const void* buf, std::size_t n);
  bool write(std::string_view s) { return write(s.data(), s.size()); }
  // SetFilePointer: whence is SEEK_SET / SEEK_CUR / SEEK_END; returns the
  // new position or -1 (ERROR_INVALID_PARAMETER for a negative position).
  std::int64_t seek(std::int64_t offset, int whence);
  std::int64_t tell() const;
  // GetFileSize; -1 on failure.
  std::int64_t size() const;
  // SetEndOfFile at the current position.
  bool truncate_here();
  // Last-write time (ns since 1970), GetFileTime / SetFileTime.
  bool get_time(std::int64_t* mtime_ns) const;
  bool set_time(std::int64_t mtime_ns);
  bool flush();
  // CloseHandle; releases the share locks. Safe to call twice.
  void close();
  // Gives up ownership of the descriptor (locks stay with it).
  int release();

 private:
  int fd_ = -1;
  std::uint32_t access_ = 0;
  std::string path_;
};

// fopen(path, "wb") for a stream that writes the file from its start: an
// existing file is emptied, a missing one created. An empty file (a work
// file whose name was just reserved) is not truncated again: on ext4 a
// truncation makes the close write the file out, and its delete wait.
std::FILE* fopen_rewrite(const std::string& path);

// Whole-file helpers, for tests and simple callers. read_file fails with the
// open's error (a FIFO, a device or a directory in the file's place:
// ERROR_ACCESS_DENIED, never waited on or read without end) and with
// ERROR_FILE_TOO_LARGE for a file of more than `max_bytes`; write_file
// creates or replaces (CreateAlways, share read).
inline constexpr std::int64_t kReadFileMaxBytes = std::int64_t{256} << 20;
bool read_file(std::string_view path, std::string* out, std::int64_t max_bytes = kReadFileMaxBytes);
bool write_file(std::string_view path, std::string_view data);

// For readers of files that others keep open or replace (settings, lists,
// logs), without share locks: a descriptor to read `path` (a native path,
// letter case resolved) from its start, close-on-exec with blocking reads;
// -1 with the last error when it cannot be opened, ERROR_ACCESS_DENIED when
// it is no regular file (a FIFO in its place is refused, not waited on) or a
// link File::open would not follow.
int open_to_read(const std::string& path);
// Reads the rest of the file open as `fd` into `out`. More than `max_bytes`
// (the size shown or the bytes that came) fails with ERROR_FILE_TOO_LARGE
// and leaves `out` empty; a read error fails with its code. `shown`
// (optional): what fstat showed of `fd` as it was opened, which is then not
// asked for again.
bool read_rest(int fd, std::string* out, std::int64_t max_bytes = kReadFileMaxBytes,
               const struct stat* shown = nullptr);
// open_to_read and read_rest in one: the whole of `path` into `out`; false
// with the last error of whichever step failed.
bool read_regular_file(const std::string& path, std::string* out, std::int64_t max_bytes = kReadFileMaxBytes);
// Why a read of `path` failed with `error` (its last error), in words for a
// log line or a message box: "it does not exist", "it is a directory, not
// a file", "it is a FIFO (named pipe), not a file", "it is a device, not a
// file", "it is a symbolic link in a folder others can write, and is not
// followed", "it is larger than N bytes" (N: `max_bytes`), "it cannot be
// read (access denied)".
std::string read_failure(std::string_view path, std::uint32_t error, std::int64_t max_bytes = kReadFileMaxBytes);

// ---------------------------------------------------------------------------
// Names, existence, attributes

// True when a file or directory of this name exists (any letter case).
bool path_exists(std::string_view path);
bool file_exists(std::string_view path);       // anything but a directory
bool directory_exists(std::string_view path);  // directories only

// GetFileAttributes: FILE_ATTRIBUTE_* or INVALID_FILE_ATTRIBUTES (with
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND). A file without any
// attribute reads FILE_ATTRIBUTE_NORMAL. ARCHIVE reads set whenever the
// file changed (any writer; a replaced file included) or was renamed or
// moved since the attribute was last cleared; a file never cleared reads
// ARCHIVE.
std::uint32_t get_file_attributes(std::string_view path);
// SetFileAttributes: the attributes become exactly `attrs` (NORMAL = none).
// READONLY removes the write bits (restores owner write when cleared);
// HIDDEN and SYSTEM are kept in the attribute store; leaving ARCHIVE out
// clears it (records the file's present identity). DIRECTORY is ignored.
bool set_file_attributes(std::string_view path, std::uint32_t attrs);

// GetFileSize by name; -1 on failure.
std::int64_t get_file_size(std::string_view path);
// Size and last-write time of a file (not a directory), taken in one look
// by name (any letter case). Two stamps that differ tell a file replaced
// or rewritten in between.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// False when no such file is there (a directory: ERROR_FILE_NOT_FOUND).
bool get_file_stamp(std::string_view path, FileStamp* stamp);
// Last-write time by name.
bool get_file_time(std::string_view path, std::int64_t* mtime_ns);
bool set_file_time(std::string_view path, std::int64_t mtime_ns);

// ---------------------------------------------------------------------------
// Delete, directories, copy, move

// DeleteFile: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing,
// ERROR_ACCESS_DENIED for a directory or a read-only file,
// ERROR_SHARING_VIOLATION while another handle denies delete (a held file).
bool delete_file(std::string_view path);
// delete_file for a file the caller has open as `fd` (`opened`: what fstat
// showed of it): the check for a held file is made on `fd` rather than on a
// descriptor of its own, which `fd` carries until it is closed (close it
// next). When `path` names another file by now, that one is deleted as
// delete_file would.
bool delete_opened_file(int fd, const struct stat& opened, std::string_view path);

// CreateDirectory (one level; the product group's, 2770): ERROR_ALREADY_EXISTS
// when the name exists, ERROR_PATH_NOT_FOUND when the parent is missing.
bool create_directory(std::string_view path);
// Creates every missing level (no error when it exists as a directory).
bool create_directories(std::string_view path);
// RemoveDirectory: only empty directories (ERROR_DIR_NOT_EMPTY).
bool remove_directory(std::string_view path);

// CopyFile: copies data, last-write time and the read-only attribute (the
// copy is the product group's, 0660, with the source's execute bits). With
// fail_if_exists an existing target fails with ERROR_FILE_EXISTS; a
// read-only target is never overwritten (ERROR_ACCESS_DENIED). The source is
// opened for reading sharing read and write, so a held source (shared with
// nobody) fails with ERROR_SHARING_VIOLATION. The target is written beside itself and renamed
// into place, so readers never see half a copy, and it is on disk (the copy
// and its folder flushed) before the call returns: a caller may then
// replace or remove the original.
bool copy_file(std::string_view from, std::string_view to, bool fail_if_exists);

// MoveFileEx. Without MOVEFILE_REPLACE_EXISTING an existing target is never
// replaced (ERROR_ALREADY_EXISTS), atomically. With MOVEFILE_COPY_ALLOWED a
// file moves across file systems by copy and delete: the copy and its
// folder are flushed to disk before the source is deleted, and the source
// stays when anything fails (without the flag: ERROR_NOT_SAME_DEVICE). A
// move within one file system is one rename. A source or
// target held by another handle gives ERROR_SHARING_VIOLATION. Renaming a
// name to itself in another letter case works.
bool move_file_ex(std::string_view from, std::string_view to, std::uint32_t flags);
// MoveFile: move_file_ex(from, to, MOVEFILE_COPY_ALLOWED) (never replaces).
bool move_file(std::string_view from, std::string_view to);
// For mail files: moves `from` to `to`, or, when `to` exists, to a fresh
// name beside it ("<stem>_<n><ext>", extension kept). Never replaces a
// file. Returns the path used, or "" on failure (last error set). `flags`
// may carry MOVEFILE_TARGET_FREE, which holds for `to` itself.
std::string move_file_unique(std::string_view from, std::string_view to, std::uint32_t flags = 0);
// A new file at `to`, or beside it under a fresh name as move_file_unique
// draws them, holding what `fill` writes to the descriptor it is given
// (false from fill: nothing is created). The file has `mode` (bits within
// 0770; the product's group) and appears whole and on disk (the file and
// its folder flushed); nothing is ever replaced. Returns the path used, or
// "" on failure (last error set).
std::string write_file_unique(std::string_view to, std::uint32_t mode, const std::function<bool(int fd)>& fill);
// A copy of `from` (never through a symbolic link) at `to` or under a fresh
// name beside it, never replacing a file, on disk as write_file_unique's;
// it keeps the source's last-write time and has `mode` when given (>= 0),
// else the mode copy_file gives. Returns the path used, or "" (last error
// set).
std::string copy_file_unique(std::string_view from, std::string_view to, int mode = -1);
// copy_file_unique of the file open as `fd` (read from its start; its
// position stays where it was).
std::string copy_open_file_unique(int fd, std::string_view to, int mode = -1);

// Keeps a file that holds secrets or mail from everyone but its owner and
// the product's group: make_private(int fd) of platform/group_files.h on
// the file opened without following a link (a symbolic link is refused,
// ERROR_ACCESS_DENIED). False (last error set) when the file cannot be
// opened or changed (another user's file).
bool make_private(std::string_view path);

// GetTempFileName: "<dir>/<first 3 chars of prefix><hex>.TMP". With
// unique == 0 a fresh number is drawn and the (empty) file is created so the
// name stays reserved; otherwise the name is built from `unique` and nothing
// is created. "" on failure (ERROR_PATH_NOT_FOUND for a missing directory).
// `mode`: the permissions the reserved file is made with, whatever the
// umask (bits within 0770; the product's group); 0600 keeps it its maker's.
std::string get_temp_file_name(std::string_view dir, std::string_view prefix, unsigned unique = 0,
                               unsigned mode = 0666);

// ---------------------------------------------------------------------------
// Directory listing with DOS wildcards

struct FindData {
  std::string name;           // entry name as stored
  std::int64_t size = 0;      // bytes (0 for directories)
  std::int64_t mtime_ns = 0;  // last-write time
  bool is_directory = false;
  std::uint32_t attributes = 0;  // as get_file_attributes
};

// DOS wildcard match of one name, ignoring case: "*" any run, "?" one
// character (trailing "?" also match nothing, as in DOS), "*.*" every name
// (also those without a dot), "NAME.*" also matches "NAME", a pattern
// ending in "." matches names without an extension.
bool wildcard_match(std::string_view pattern, std::string_view name);

// Entries of the directory part of `pattern` ("dir/*.MS$") whose names
// match its last component, in byte order of name. "." and ".." are left
// out. An empty vector with last error ERROR_FILE_NOT_FOUND when nothing
// matches, ERROR_PATH_NOT_FOUND when the directory is missing.
std::vector<FindData> list_directory(std::string_view pattern);

// FindFirstFile / FindNextFile: like list_directory, but "." and ".." are
// reported when the pattern matches them, as Windows does.
class FileFinder {
 public:
  // False (ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND) when nothing matches.
  bool first(std::string_view pattern, FindData* out);
  // False with ERROR_NO_MORE_FILES after the last entry.
  bool next(FindData* out);

 private:
  std::vector<FindData> entries_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Paths

// The part after the last "/" or "\" (the whole text when there is none).
std::string base_name(std::string_view path);
// The part before the last "/" or "\" ("" when there is none; "/" for a
// file in the root).
std::string dir_name(std::string_view path);
// Joins with exactly one "/" between.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace px
