#include "pop3/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/replace_file.h"

namespace px::pop3 {

bool SyncDirectory(const std::string& dir) { return sync_directory(dir.empty() ? dir : resolve_case(dir)); }

bool SyncFileAt(const std::string& path) { return sync_file(resolve_case(path)); }

bool SyncFiles(const std::vector<int>& fds, std::size_t* failed) {
  for (const int fd : fds) {
    // Only a head start: a failure here shows again in the wait below.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (::fdatasync(fds[i]) != 0) {
      set_last_error_from_errno();
      if (failed) *failed = i;
      return false;
    }
  }
  return true;
}

SyncGroup::~SyncGroup() {
  for (const int fd : fds_) ::close(fd);
}

bool SyncGroup::Flush() {
  const std::vector<int> fds = std::exchange(fds_, {});
  const std::set<std::string> dirs = std::exchange(dirs_, {});
  bool ok = SyncFiles(fds);
  for (const int fd : fds) {
    if (::close(fd) != 0 && ok) {
      set_last_error_from_errno();
      ok = false;
    }
  }
  for (const auto& d : dirs) ok = ok && SyncDirectory(d);
  return ok;
}

namespace {

// Opens `target` for writing (`flags` added), creating it the product
// group's when it is missing (`*created`), never through a link; -1 with
// the last error set on failure.
int OpenForWriting(const std::string& target, int flags, bool* created) {
  return open_group_file(target, O_RDWR | O_CREAT | flags, created);
}

// Writes all of `data` at the file position, flushes it to disk and closes
// `fd`; a new file's directory is synced too. With `group` the flushing
// and the closing are left to it.
bool WriteAndSync(int fd, std::string_view data, bool ok, bool created, const std::string& target,
                  SyncGroup* group = nullptr) {
  ok = ok && write_all(fd, data);
  if (group) {
    group->AddFile(fd);
    if (created) group->AddDirectory(dir_name(target));
    return ok;
  }
  if (ok && ::fdatasync(fd) != 0) {
    set_last_error_from_errno();
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    set_last_error_from_errno();
    ok = false;
  }
  return ok && (!created || SyncDirectory(dir_name(target)));
}

}  // namespace

bool AppendDurably(const std::string& path, std::string_view data, std::size_t record, SyncGroup* group) {
  const std::string target = resolve_case(path);
  bool created = false;
  const int fd = OpenForWriting(target, O_APPEND, &created);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  std::string mended;
  if (ok && record > 0 && st.st_size % static_cast<off_t>(record) != 0) {
    ok = ::ftruncate(fd, st.st_size - st.st_size % static_cast<off_t>(record)) == 0;
  } else if (ok && record == 0 && st.st_size > 0) {
    char last = 0;
    ok = ::pread(fd, &last, 1, st.st_size - 1) == 1;
    if (ok && last != '\n' && last != '\r') {
      mended = "\r\n";
      mended.append(data);
      data = mended;
    }
  }
  if (!ok) set_last_error_from_errno();
  return WriteAndSync(fd, data, ok, created, target, group);
}

bool OverwriteDurably(const std::string& path, std::string_view data) {
  const std::string target = resolve_case(path);
  bool created = false;
  const int fd = OpenForWriting(target, O_TRUNC, &created);
  if (fd < 0) return false;
  return WriteAndSync(fd, data, true, created, target);
}

}  // namespace px::pop3
