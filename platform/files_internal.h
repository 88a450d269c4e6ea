#pragma once
// Pieces shared by files.cpp, attrib.cpp and stream.cpp; not for callers
// outside platform/.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace px::detail {

// Win32 codes the shared error list does not carry.

// Checks a caller's path: not empty, no NUL byte. False with
// ERROR_PATH_NOT_FOUND / ERROR_INVALID_NAME.
bool usable_name(std::string_view in);
// usable_name, then resolves the path's letter case.
bool resolve_path(std::string_view in, std::string* out);

// Records the Win32 code for errno `err` on `path`: ENOENT becomes
// ERROR_PATH_NOT_FOUND when the parent directory is missing, otherwise
// ERROR_FILE_NOT_FOUND.
void fail_errno(int err, const std::string& path);

// Takes the transient "deleting" lock on the regular file `path` (the
// caller's stat showed one) and checks that no open handle denies delete.
// Returns the descriptor that carries the lock (close it after the
// unlink/rename), -1 when the file may not be deleted
// (ERROR_SHARING_VIOLATION set), or -2 when the file could not be probed at
// all (not readable, a link, no locks there): proceed without a lock.
int probe_delete(const std::string& path);
// The same on the caller's descriptor `fd` of that file (open for reading
// or writing): `fd` when it carries the lock, -1 or -2 as above (the lock is
// not left on a refusal).
int probe_delete_on(int fd);

// Renames without ever replacing `to`: 0 done, else errno (EEXIST when `to`
// exists).
int rename_noreplace(const std::string& from, const std::string& to);

// Attributes (attrib.cpp; the store's records: attrib_store.h).
// HIDDEN / SYSTEM / ARCHIVE / READONLY / DIRECTORY of a file already
// stat'ed; NORMAL when none.
std::uint32_t attributes_of(const struct stat& st);
// The file `st` was renamed or moved, or gave up one of its names, through
// this layer: its cleared ARCHIVE holds no longer (its change time moved on;
// also where the clock's grain hides that). A record that held nothing else
// goes; HIDDEN and SYSTEM stay.
void attributes_renamed(const struct stat& st);

}  // namespace px::detail
