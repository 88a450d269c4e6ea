#include "desktop/common/settings_save_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "platform/group_files.h"
#include "platform/lock_wait.h"
#include "platform/sysroot.h"
#include "utility/setting_keys.h"

namespace px {

namespace {

constexpr char kLockName[] = "settings-save.lock";

// How many saves of this thread hold the lock now: a nested save does not
// take it again (a second descriptor of this process would wait on the
// first).
thread_local int held_here = 0;

}  // namespace

std::string SettingsSaveLockPath() { return sysroot_path("locks") + "/" + kLockName; }

SettingsSaveLock::SettingsSaveLock() {
  if (held_here > 0) {
    ++held_here;
    held_ = true;
    return;
  }
  const std::string dir = sysroot_path("locks");
  const std::string path = SettingsSaveLockPath();
  auto fail = [&](const std::string& what) {
    const int error = errno;
    why_ = what;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    NoteWriteFailureText(why_ + "; nothing was saved");
    errno = error;
  };
  if (!make_group_folder(dir)) {
    fail("make the lock folder " + dir + ": " + std::strerror(errno));
    return;
  }
  const int dir_fd = open_folder(dir);
  if (dir_fd < 0) {
    fail("open the lock folder " + dir + ": " + std::strerror(errno));
    return;
  }
  // A lock needs no more than reading: one another member made is taken
  // as well.
  fd_ = open_in_folder(dir_fd, kLockName, O_RDONLY | O_CREAT);
  const int error = errno;
  ::close(dir_fd);
  if (fd_ < 0) {
    errno = error;
    fail("open the settings save lock " + path + ": " + std::strerror(errno));
    return;
  }
  const int fd = fd_;
  if (!take_lock_within([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }, [fd] { return ::flock(fd, LOCK_EX); },
                        kLockWaitMs)) {
    if (errno == ETIMEDOUT) {
      fail("another administrator's save holds the settings save lock " + path + " and has not let it go (waited " +
           std::to_string(kLockWaitMs / 1000) + " s)");
    } else {
      fail("take the settings save lock " + path + ": " + std::strerror(errno));
    }
    return;
  }
  held_ = true;
  outer_ = true;
  held_here = 1;
}

SettingsSaveLock::SettingsSaveLock(SettingsSaveLock&& other) noexcept
    : fd_(other.fd_), held_(other.held_), outer_(other.outer_), why_(std::move(other.why_)) {
  other.fd_ = -1;
  other.held_ = false;
  other.outer_ = false;
}

SettingsSaveLock::~SettingsSaveLock() {
  if (!held_) return;
  if (!outer_) {
    --held_here;
    return;
  }
  held_here = 0;
  ::close(fd_);  // lets the lock go
}

}  // namespace px
