#pragma once
// Files and folders in the places several accounts share: the installation,
// the system root and the data folders (spool, Out, TEMP, the quarantine,
// logs, locks/, named/, download folders). Two administrators of the
// product's group and the services take turns there, and any of them may
// plant a name.
//
//  - What a program makes there is the product group's: a file its owner's
//    and the group's to read and write (0660), a folder theirs to use
//    (2770: what is made in it takes its group), whatever the umask. The
//    group is the one PARCELOX_GROUP names, where the caller may give it;
//    without that setting the file keeps the group it was made with (a
//    setgid folder's, else the caller's). share_with_group() is that rule,
//    applied on the open descriptor; every maker of the platform calls it
//    (File::open, copies and moves, the replace-file routine, the ini
//    writers' locks, named objects, the registry store, the message bus).
//    Files holding mail or secrets are thereby never anyone else's to read.
//  - Nothing there is opened through a symbolic link: a file is opened from
//    its folder's descriptor (openat) without following a link as its name
//    (ELOOP, ERROR_ACCESS_DENIED), to be read as well as to be written (a
//    link is followed only where nobody else can have put it: see
//    open_refusing_planted_link), and only regular files are opened (a
//    FIFO or a device is refused the same way, never waited on). The folder
//    itself is opened without following a link as its last part, unless the
//    link belongs to the caller or to root (a folder an administrator put
//    on another disk): a run as root is never led through a link another
//    account could plant.
//
// Every function sets errno and the Win32 last error on failure.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace px {

// The rule's modes.
inline constexpr unsigned kGroupFileMode = 0660;
inline constexpr unsigned kGroupFolderMode = 02770;

// The group PARCELOX_GROUP names: true with `gid` set, false when it is
// unset or names no group (files then keep the group they are made with).
bool named_product_group(unsigned* gid);

// Gives the file or folder open as `fd` the group rule: the product's group
// (PARCELOX_GROUP, when the caller may give it) and mode 0660, or `mode`
// where a file needs its execute bits or must stay read-only (bits outside
// 0770 are dropped); a folder always 2770. Only what differs is changed.
// False when the mode cannot be set (another account's file); a group the
// caller is not a member of is left as it was.
bool share_with_group(int fd, unsigned mode = kGroupFileMode);

// Opens the folder `dir` ("" for the working directory) to open files
// from: an O_PATH descriptor, or -1. A symbolic link as its last part is
// followed only when it belongs to the caller or to root.
int open_folder(const std::string& dir);

// Opens `name` (one name, no "/") in the folder `dir_fd` with the open(2)
// `flags` (access mode, O_CREAT, O_EXCL, O_TRUNC, O_APPEND); O_NOFOLLOW and
// O_CLOEXEC are always added. A symbolic link, a FIFO, a device or a
// directory under that name is refused. A file it creates gets the group
// rule before anyone else can open it; `created` (optional) tells whether
// it did, `shown` (optional) receives what fstat showed of the file as it
// was opened. Reads and writes block (O_NONBLOCK is not kept). The
// descriptor, or -1.
int open_in_folder(int dir_fd, std::string_view name, int flags, bool* created = nullptr, struct stat* shown = nullptr);

// Makes the new regular file `name` in the folder `dir_fd` whole: it is made
// without a name, given the group rule (`mode` as share_with_group takes
// it) and whatever `prepare` does to it (a lock taken), and only then
// linked under its name, never over an existing one (EEXIST). Where the
// file system cannot make a file without a name, it is made under its name
// at once (mode 0600 until the rule is applied). An O_RDWR descriptor
// (`append`: O_APPEND as well), or -1.
int create_in_folder(int dir_fd, std::string_view name, unsigned mode = kGroupFileMode,
                     const std::function<bool(int fd)>& prepare = {}, bool append = false);

// Opens the file `path` (a native path, letter case already resolved) to be
// read, with the open(2) `flags` (O_CLOEXEC is added). A symbolic link as
// its last part is followed only in a folder nobody but the caller and root
// can write (theirs, and neither its group nor others may write it): there
// only they can have put it. In any other folder (the installation's, the
// data folders, /tmp) a member of the group may have swapped the file for a
// link to what only the reader may read, so the link is refused (ELOOP).
// The descriptor, or -1 with errno set.
int open_refusing_planted_link(const std::string& path, int flags);
// True when `path` is a symbolic link open_refusing_planted_link refuses.
bool planted_link(const std::string& path);

// open_in_folder for the file `path` (a native path, letter case already
// resolved): its folder opened by open_folder first.
int open_group_file(const std::string& path, int flags, bool* created = nullptr, struct stat* shown = nullptr);

// std::fopen for files in those places, on open_group_file: "r", "w", "a",
// each with "+" ("b" and "t" change nothing); a "x" after them creates only
// a new file (O_EXCL). nullptr (errno set) when it cannot.
std::FILE* fopen_group(const std::string& path, const char* mode);

// Keeps the file or folder open as `fd`, which holds secrets or mail, from
// everyone but its owner and the product's group: others lose every right
// and the execute bits go (a folder keeps its search bits for owner and
// group, and its set-group-ID bit); the group becomes the product's (PARCELOX_GROUP; without it, a
// group of the caller's own stays), or loses its rights when it cannot.
// Never widens a mode. False (last error set) when the mode cannot be
// changed (another account's file). files.h make_private(path) opens the
// file without following a link and calls this.
bool make_private(int fd);

// Makes the one folder `path` (its parent must exist) with the group rule.
// True when it was made or is a folder already (whose mode stays as it is).
bool make_group_folder(const std::string& path);
// The same for every missing level of `path`.
bool make_group_folders(const std::string& path);

}  // namespace px
