#pragma once
// Files that must survive a crash once a caller has said so, beyond what
// platform/replace_file.h does for a file replaced whole: appended to or
// overwritten in place and flushed, several flushed together; the directory
// synced where an entry changed.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace px::pop3 {

// Flushes the directory entry changes of `dir` (found ignoring case) to
// disk.
bool SyncDirectory(const std::string& dir);

// Flushes the file `path` (found ignoring case) to disk.
bool SyncFileAt(const std::string& path);

// Flushes the data of every open file of `fds` to disk: the writing out of
// all of them is started first, then each is waited for, so that the disk
// sees them together. False at the first that fails (its index in
// `*failed`).
bool SyncFiles(const std::vector<int>& fds, std::size_t* failed = nullptr);

// Files written and directories changed since the group's last flush,
// flushed to disk together: the writing out of every file is started
// first, then each file and each directory is waited for, so that one
// commit of the filesystem's journal can carry them all where separate
// write-and-flush steps would each wait for one of their own.
class SyncGroup {
 public:
  SyncGroup() = default;
  ~SyncGroup();  // closes the files it still holds, unflushed
  SyncGroup(const SyncGroup&) = delete;
  SyncGroup& operator=(const SyncGroup&) = delete;

  // Takes the open file `fd` (closed by Flush or the destructor).
  void AddFile(int fd) { fds_.push_back(fd); }
  // `dir` (found ignoring case when flushed).
  void AddDirectory(const std::string& dir) { dirs_.insert(dir); }
  // Flushes the files' data and the directories' entries to disk and
  // closes the files. False at the first that fails (the last error set);
  // the group is empty afterwards either way.
  bool Flush();

 private:
  std::vector<int> fds_;
  std::set<std::string> dirs_;
};

// Appends `data` to `path` (found ignoring case; created with mode 0660
// when missing, its directory entry then synced) and flushes it to disk;
// with `group` the file and a new file's directory are left to the group's
// flush instead.
// What a write cut short by a crash left at the end is mended first, so
// the appended data starts where a reader of the whole file expects it:
// with `record` above 0 the file is a sequence of records of that size and
// a shorter tail is cut off; with `record` 0 the file is text and a last
// line without its line end gets one (CR LF). False when any step fails.
bool AppendDurably(const std::string& path, std::string_view data, std::size_t record, SyncGroup* group = nullptr);

// Writes `data` over the whole of `path` in place (found ignoring case;
// created with mode 0660 when missing, its directory entry then synced) and
// flushes it to disk. No rename: a crash can leave the file cut short, so
// its readers must tell a whole text from a part. False when any step
// fails.
bool OverwriteDurably(const std::string& path, std::string_view data);

}  // namespace px::pop3
