/*
 * Returns the key stored at a path, or makes one when that file cannot be read. Fresh random bytes
 * go to a temporary file named after the process id, which is hard-linked to the final name once
 * complete. The key is then read back from that name, so makers that race return the same bytes.
 */
#include "platform/key_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/group_files.h"

namespace px {

std::optional<std::string> load_or_create_key(const std::string& path, std::size_t size, unsigned mode) {
  std::string key;
  if (read_file(path, &key)) {
    // A file of another size is an error and is left untouched, not regenerated.
    if (key.size() == size) return key;
    return std::nullopt;
  }
  const std::string dir = dir_name(path);
  if (!dir.empty() && !directory_exists(dir) && !make_group_folder(dir)) return std::nullopt;
  std::vector<unsigned char> fresh(size);
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::getrandom(fresh.data() + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  // Written beside the key and linked into place: a reader never sees half
  // a key, and of two makers the first one's key stands.
  const std::string tmp = path + ".new" + std::to_string(::getpid());
  const int fd = open_group_file(tmp, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return std::nullopt;
  bool ok = share_with_group(fd, mode) && ::write(fd, fresh.data(), size) == static_cast<ssize_t>(size);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  ::unlink(tmp.c_str());
  // Read back instead of returning `fresh`, because after EEXIST the file holds another maker's
  // key.
  if (!ok || !read_file(path, &key) || key.size() != size) return std::nullopt;
  return key;
}

}  // namespace px
