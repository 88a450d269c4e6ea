#pragma once
// Replacing a file whole, so that a reader, a crash or a power cut finds
// either the old file or the new one, never a part of either, and a writer
// that dies leaves nothing that stays.
//
// The new content is written into a temporary file in the target's own
// directory (".<name>.pxnew<n>", n from 0 to 15), flushed to disk, renamed
// over the target, and the directory is flushed so the rename itself
// survives a power cut. On every failure the temporary goes again and the
// old file stays as it was. With Flush::kNone nothing is flushed: readers
// and a writer that dies still find the old file or the new one whole, but
// a power cut may leave the old content, or the new one empty or short
// (for content a reader can do without and tells whole by itself).
//
// A writer holds an exclusive flock() on its temporary from before the
// temporary can be seen under its name until the rename, so a temporary
// whose lock nobody holds belongs to a writer that died (killed, power cut).
// Every writer looks at the sixteen names of its target and removes such
// temporaries; a live writer's temporary is never touched. (A writer that
// finds its new temporary removed before it held the lock, by a cleaner that
// came in between, simply makes another.)
//
// Modes: kKeepMode keeps the mode and owner of the file being replaced (a
// new file gets 0660); any other value is the new file's mode. New files and
// files of a given mode get the product's group (platform/group_files.h).
// A symbolic link is written through (the file it names is replaced) only
// when it is the caller's own or root's: a link another account could have
// planted is refused (ERROR_ACCESS_DENIED), as is a target that is not a
// regular file. The temporary is made from the target's folder without
// following links.
//
// Failures set px::set_last_error with Win32 codes.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

namespace px {

inline constexpr int kKeepMode = -1;

// Whether a replacement is flushed to disk (see above).
enum class Flush { kToDisk, kNone };

// A new version of `target` in the making. Write it through fd(), then
// commit(); destroyed without a commit, it leaves no trace.
class FileReplacement {
 public:
  // Makes the temporary beside `target` (a native path, letter case already
  // resolved). ready() tells whether that worked (last error set if not).
  explicit FileReplacement(const std::string& target, int mode = kKeepMode, Flush flush = Flush::kToDisk);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool ready() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The file being replaced (a symbolic link's target) and the temporary.
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

  // Gives the temporary its mode, flushes it to disk, renames it over the
  // target and flushes the directory (the flushes as asked). False (last
  // error set) when any step fails; the temporary is then removed and the
  // target left as it was (a failing directory flush comes after the
  // rename: the new file is in place, but the caller hears that it may not
  // survive a power cut). The attributes stored for the file replaced go
  // with it.
  [[nodiscard]] bool commit();

 private:
  void discard();
  std::string target_, temporary_;
  int dir_fd_ = -1;  // the target's folder
  int fd_ = -1;
  int mode_ = kKeepMode;
  Flush flush_ = Flush::kToDisk;
  bool existed_ = false;
  struct stat old_ {};  // the file replaced, when it existed
};

// Replaces `path` with `data` (rules above). True when the new file is in
// place (and on disk, unless Flush::kNone).
[[nodiscard]] bool replace_file(const std::string& path, std::string_view data, int mode = kKeepMode,
                                Flush flush = Flush::kToDisk);
// The same with the content written by `fill` to the descriptor it is given
// (false from fill: nothing is replaced, the last error as fill left it or
// ERROR_WRITE_FAULT).
[[nodiscard]] bool replace_file(const std::string& path, const std::function<bool(int fd)>& fill, int mode = kKeepMode,
                                Flush flush = Flush::kToDisk);

// For a file a caller has written under a name of its own beside `path`
// (a file whose name the caller's format fixes, a copy): flushes `written`
// to disk, renames it over `path` and flushes the directory, so that what
// `path` holds is on disk before the caller goes on (removes an original,
// say). With `replace` false an existing `path` is never replaced
// (ERROR_ALREADY_EXISTS, atomically). False (last error set) when a step
// fails; `written` then stays where it is, for the caller.
[[nodiscard]] bool put_file_in_place(const std::string& written, const std::string& path, bool replace = true);

// Flushes the entries of directory `dir` ("" for the working directory) to
// disk. False with the last error set when it cannot.
[[nodiscard]] bool sync_directory(const std::string& dir);
// Flushes the file `path` (a native path) to disk. False with the last error
// set when it cannot.
[[nodiscard]] bool sync_file(const std::string& path);

// For tests: `observer` hears of every flush to disk made here (by the
// replace-file routine, put_file_in_place and the two sync functions), as
// "file" or "folder" with its path, at the moment it is made; nullptr for
// none. Set it while no other thread of the process writes files.
void set_flush_observer(std::function<void(std::string_view kind, const std::string& path)> observer);

// Writes all of `data` to `fd`, going on after interruptions. False with the
// last error set when the system refuses (a full disk: ERROR_DISK_FULL).
[[nodiscard]] bool write_all(int fd, std::string_view data);

}  // namespace px
