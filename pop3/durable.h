#pragma once
// Files that must survive a crash once a caller has said so: written,
// flushed to disk and put in place by a rename, the directory synced.
#include <string>
#include <string_view>

namespace px::pop3 {

// Flushes the directory entry changes of `dir` (found ignoring case) to
// disk.
bool SyncDirectory(const std::string& dir);

// Replaces `path` (found ignoring case) by `data`: a temporary file beside
// it (mode 0660) is written, flushed to disk and renamed over it, then the
// directory is synced. A failure leaves the old file as it was.
bool WriteFileDurably(const std::string& path, std::string_view data);

}  // namespace px::pop3
