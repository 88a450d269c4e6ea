/*
 * Checks the timer against a live Qt event loop. The fixture owns the application object, and
 * ticksDuring pumps its events for a given time while counting timeouts. One test walks through
 * pairs of enabled state and interval, the other covers the defaults and a handler that switches
 * its own timer off.
 */
#include "desktop/common/window_timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

class WindowTimerTest : public ::testing::Test {
 protected:
  // Runs the event loop for `ms` and counts the timer's ticks.
  int ticksDuring(px::WindowTimer& t, int ms) {
    int ticks = 0;
    auto c = QObject::connect(&t, &px::WindowTimer::timeout, [&] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
    // The lambda writes to the local counter by reference, so the connection must end before this
    // method returns.
    QObject::disconnect(c);
    return ticks;
  }

  int argc_ = 1;
  char name_[8] = "timer";
  char* argv_[2] = {name_, nullptr};
  // Declared after argc_ and argv_, because QCoreApplication keeps using them and they must
  // outlive it.
  QCoreApplication app_{argc_, argv_};
};

TEST_F(WindowTimerTest, FiresOnlyWhileEnabledWithAnIntervalAboveZero) {
  struct Case {
    bool enabled;
    int interval;
    bool fires;
  };
  for (const Case c : {Case{true, 10, true}, Case{true, 0, false}, Case{false, 10, false}, Case{true, -5, false}}) {
    px::WindowTimer t;
    t.setInterval(c.interval);
    t.setEnabled(c.enabled);
    EXPECT_EQ(t.isRunning(), c.fires) << c.enabled << " " << c.interval;
    EXPECT_EQ(ticksDuring(t, 300) > 0, c.fires) << c.enabled << " " << c.interval;
  }
}

TEST_F(WindowTimerTest, DesignedDefaultsAndSwitchingOffFromItsOwnHandler) {
  px::WindowTimer t;
  EXPECT_TRUE(t.enabled());
  EXPECT_EQ(t.interval(), 1000);
  t.setInterval(5);
  int ticks = 0;
  QObject::connect(&t, &px::WindowTimer::timeout, [&] {
    ++ticks;
    t.setEnabled(false);
  });
  ticksDuring(t, 200);
  // At 5 ms the 200 ms wait leaves room for many ticks, so exactly one shows the handler stopped
  // the timer.
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(t.isRunning());
  t.setEnabled(true);
  t.setInterval(0);
  EXPECT_EQ(ticksDuring(t, 100), 0);
}

}  // namespace
