#pragma once
// The claim on a spool file. Before an engine opens a spool file it creates
// a named mutex, owned, whose name is the file's name (without its
// directory) in lower case; it holds it until it has handed the message on,
// quarantined or deleted it, whatever it does to the file on the way (a
// rebuilt message renamed over it, a new envelope written beside it). A
// file whose claim exists belongs to whoever holds it. The tray monitor's
// fail-safe mover takes the same claim before it moves a file past the
// scanner, so it never moves a message an engine is working on.
//
// Only a regular file with one name is a spool file. Any other entry of a
// spool folder (a symbolic link, a second name of another file, a
// directory, a FIFO, a device) is never opened, changed or handed on: what
// it leads to may be anybody's file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named.h"

namespace px {

// Claims the spool file named `file_name`: the held claim, or nullptr. With
// nullptr, `held_elsewhere` tells whether someone else holds it (false: the
// claim itself failed, the system's error is the last error).
std::unique_ptr<px::NamedMutex> ClaimSpoolFile(std::string_view file_name, bool* held_elsewhere);

// What the spool entry `path` is when it is not a regular file with one
// name, looked at without following a link, in words for a report line ("a
// symbolic link", "a hard link (2 names)", "a directory", "a FIFO", "a
// device", "a socket"); nullopt for a spool file, and for an entry that is
// gone (the caller's open says so).
std::optional<std::string> SpoolEntryOddity(const std::string& path);
// The same for the file open as `fd` (opened without following a link):
// nullopt when it is a regular file with one name.
std::optional<std::string> SpoolFileOddity(int fd);

}  // namespace px
