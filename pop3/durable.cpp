#include "pop3/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/pathcase.h"
#include "platform/sysroot.h"

namespace px::pop3 {

bool SyncDirectory(const std::string& dir) {
  const std::string path = dir.empty() ? std::string(".") : resolve_case(dir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) set_last_error_from_errno();
  ::close(fd);
  return ok;
}

bool WriteFileDurably(const std::string& path, std::string_view data) {
  const std::string target = resolve_case(path);
  const std::string dir = dir_name(target);
  std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/." + base_name(target) + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  bool ok = ::fchmod(fd, 0660) == 0;
  if (::fchown(fd, static_cast<uid_t>(-1), product_gid()) != 0) {
    // not a member of the product group: the file stays in ours
  }
  for (std::size_t off = 0; ok && off < data.size();) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else off += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) set_last_error_from_errno();
  if (::close(fd) != 0 && ok) {
    set_last_error_from_errno();
    ok = false;
  }
  if (ok && ::rename(name.data(), target.c_str()) != 0) {
    set_last_error_from_errno();
    ok = false;
  }
  if (!ok) {
    ::unlink(name.data());
    return false;
  }
  return SyncDirectory(dir);
}

}  // namespace px::pop3
