// Waiting with a poll first: the object is taken exactly once, the right one
// of several is named, and a wait that nobody answers still times out.
#include "platform/spin_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/sysroot.h"

namespace {

namespace fs = std::filesystem;

class SpinWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("px_spinwait_" + std::to_string(::getpid()));
    fs::create_directories(root_);
    px::set_sysroot(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(SpinWaitTest, SetDuringOrAfterThePollIsTakenOnce) {
  auto ev = px::NamedEvent::create("SpinWaitEvent", false, false);
  ASSERT_TRUE(ev);
  for (int delay_us : {50, 5000}) {  // within the poll, and after it (asleep)
    SCOPED_TRACE(delay_us);
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      ev->set();
    });
    EXPECT_EQ(pxscan::SpinThenWait(*ev, 200, 10000), px::WaitResult::Signaled);
    setter.join();
    EXPECT_EQ(ev->wait(0), px::WaitResult::Timeout);  // auto-reset: consumed by the wait
  }
}

TEST_F(SpinWaitTest, NamesTheSignalledObjectAndTimesOut) {
  auto a = px::NamedEvent::create("SpinWaitA", false, false);
  auto b = px::NamedEvent::create("SpinWaitB", false, false);
  ASSERT_TRUE(a && b);
  px::Waitable* both[2] = {a.get(), b.get()};
  std::size_t index = 9;
  b->set();
  EXPECT_EQ(pxscan::SpinThenWaitAny(both, 100, 1000, &index), px::WaitResult::Signaled);
  EXPECT_EQ(index, 1u);
  index = 9;
  EXPECT_EQ(pxscan::SpinThenWaitAny(both, 100, 20, &index), px::WaitResult::Timeout);
  EXPECT_EQ(index, 9u);
  EXPECT_EQ(pxscan::SpinThenWaitAny(both, 0, 0, &index), px::WaitResult::Timeout);
}

// The poll follows the waits: short waits earn a poll a little longer than
// they last (never above the ceiling), long ones none, and the poll comes
// back soon once the waits get short again.
TEST(AdaptiveSpin, PollsOnlyWhileWaitsAreShort) {
  pxscan::AdaptiveSpin spin(20);
  EXPECT_EQ(spin.budget_us(), 1u);  // nothing learnt yet: barely a poll
  for (int i = 0; i < 20; ++i) spin.Learn(5000);
  EXPECT_GE(spin.budget_us(), 10u);
  EXPECT_LE(spin.budget_us(), 20u);
  for (int i = 0; i < 20; ++i) spin.Learn(60000);  // a scan in progress every time
  EXPECT_EQ(spin.budget_us(), 0u);
  for (int i = 0; i < 20; ++i) spin.Learn(2000);
  EXPECT_GE(spin.budget_us(), 4u);
  EXPECT_LE(spin.budget_us(), 6u);
  EXPECT_EQ(pxscan::AdaptiveSpin(0).budget_us(), 0u);  // polling turned off
}

TEST_F(SpinWaitTest, AdaptiveWaitTakesTheObjectOnce) {
  auto ev = px::NamedEvent::create("AdaptiveEvent", false, false);
  ASSERT_TRUE(ev);
  pxscan::AdaptiveSpin spin(20);
  for (int round = 0; round < 3; ++round) {
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(round == 1 ? 5000 : 5));
      ev->set();
    });
    EXPECT_EQ(spin.Wait(*ev, 10000), px::WaitResult::Signaled);
    setter.join();
    EXPECT_EQ(ev->wait(0), px::WaitResult::Timeout);
  }
  EXPECT_EQ(spin.Wait(*ev, 20), px::WaitResult::Timeout);
}

}  // namespace
