#pragma once
// The one lock of a settings save, across the installation.
//
// A page's save re-reads what is stored and writes what the page changed,
// keeping what another administrator saved since (loaded_value.h). Between
// that re-read and the write another console must not save, or each puts
// back what it read of the other's values. Every console page's save and
// Ketterby's list editors hold this lock around their re-read and write:
// an advisory lock on one file of the system root's "locks" folder (the
// product group's, opened without following a link), taken before any
// ini file's writers' lock and never while one is held, so the two never
// wait on each other.
//
// A save that stopped while it holds the lock (a frozen console) costs the
// other administrator that save, said with its reason, never the program:
// a taker waits px::kLockWaitMs at most. The lock is held for the lifetime
// of the object; a save nested in another save of the same thread (a page
// whose save calls another's) holds it through the outer one.
#include <string>

namespace px {

class SettingsSaveLock {
 public:
  // Takes the lock, waiting for another save at most px::kLockWaitMs. When
  // it cannot, held() is false and the reason is noted for the failure box
  // (utility/setting_keys.h NoteWriteFailureText, shown by WithWriteFailure).
  SettingsSaveLock();
  ~SettingsSaveLock();
  SettingsSaveLock(SettingsSaveLock&& other) noexcept;
  SettingsSaveLock(const SettingsSaveLock&) = delete;
  SettingsSaveLock& operator=(const SettingsSaveLock&) = delete;
  SettingsSaveLock& operator=(SettingsSaveLock&&) = delete;

  bool held() const { return held_; }
  // Why it is not held, in words for a box ("" when it is).
  const std::string& why() const { return why_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  bool outer_ = false;  // this object took it (not a nested save)
  std::string why_;
};

// The path of the lock's file (for tests and messages).
std::string SettingsSaveLockPath();

}  // namespace px
