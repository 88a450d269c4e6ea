#include "desktop/common/settings_save_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/group_files.h"
#include "platform/testsupport.h"
#include "utility/setting_keys.h"

namespace px {
namespace {

// Whether a thread of this process waits for a lock.
bool WaitsForALock() { return test::waits_for_a_lock(::getpid()); }

// One save at a time across the installation: another thread's save waits
// for this one; a save nested in a save of the same thread (a page's save
// that calls the table's) holds it through the outer one, without waiting
// on itself.
TEST(SettingsSaveLock, OneSaveAtATimeAndASaveInsideASaveHoldsIt) {
  test::TempRoot root("savelock");
  std::atomic<bool> other_held{false};
  std::thread other;
  {
    const SettingsSaveLock outer;
    ASSERT_TRUE(outer.held()) << outer.why();
    other = std::thread([&] {
      const SettingsSaveLock lock;
      other_held = lock.held();
    });
    EXPECT_TRUE(test::wait_for([] { return WaitsForALock(); }));
    {
      const SettingsSaveLock nested;
      EXPECT_TRUE(nested.held()) << nested.why();
    }
    // Still this thread's after the nested one is gone.
    EXPECT_TRUE(WaitsForALock());
    EXPECT_FALSE(other_held);
  }
  other.join();
  EXPECT_TRUE(other_held);

  // The lock's file is the product group's, read and write for both.
  struct stat st {};
  ASSERT_EQ(::stat(SettingsSaveLockPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, kGroupFileMode);
}

// A link planted under the lock's name is never followed: the save is
// refused, and the box that follows says why.
TEST(SettingsSaveLock, ALinkPlantedAsTheLockIsRefusedAndSaid) {
  test::TempRoot root("savelock");
  const std::string target = root.sub("elsewhere");
  ASSERT_TRUE(test::write_file(target, ""));
  std::filesystem::create_directories(std::filesystem::path(SettingsSaveLockPath()).parent_path());
  std::filesystem::create_symlink(target, SettingsSaveLockPath());
  (void)TakeWriteFailure();
  const SettingsSaveLock lock;
  EXPECT_FALSE(lock.held());
  EXPECT_NE(lock.why().find("open the settings save lock " + SettingsSaveLockPath()), std::string::npos) << lock.why();
  EXPECT_EQ(TakeWriteFailure(), lock.why() + "; nothing was saved");
}

}  // namespace
}  // namespace px
