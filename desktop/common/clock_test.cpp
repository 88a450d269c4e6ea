/*
 * Checks the clock when started from its variable, without a usable one, and when set from within
 * the process.
 */
#include "desktop/common/clock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Runs `body` in a child process (the clock reads its variable once per
// process); true when the child's checks held.
template <typename Body>
bool inChild(Body body) {
  const pid_t pid = ::fork();
  // _exit() skips the exit handlers and buffered output the child inherited from the test program.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Clock, StartsWhereTheVariableSaysAndRunsOn) {
  EXPECT_TRUE(inChild([] {
    ::setenv("PARCELOX_CLOCK", "2026-03-01 22:59:58", 1);
    const QDateTime first = px::now();
    const QDateTime start(QDate(2026, 3, 1), QTime(22, 59, 58));
    if (first < start || first > start.addSecs(5)) return false;
    ::usleep(20000);
    // The pause is well above the clock's step of one millisecond, so the second reading must be
    // later.
    return px::now() > first;
  }));
}

TEST(Clock, WithoutTheVariableOrWithAnUnreadableOneItIsTheRealClock) {
  // Empty, no date at all, and the right shape with impossible numbers.
  for (const char* value : {"", "yesterday", "2026-13-40 25:61:61"}) {
    EXPECT_TRUE(inChild([value] {
      ::setenv("PARCELOX_CLOCK", value, 1);
      return std::abs(px::now().msecsTo(QDateTime::currentDateTime())) < 5000;
    })) << value;
  }
}

TEST(Clock, SetInProcessAndBack) {
  const QDateTime start(QDate(2025, 12, 31), QTime(23, 0, 0));
  px::setClock(start);
  EXPECT_LT(std::abs(px::now().secsTo(start)), 5);
  // A default-made QDateTime is invalid, so this sets the offset to 0 and also leaves the real
  // clock to tests that run later in this process.
  px::setClock(QDateTime());
  EXPECT_LT(std::abs(px::now().msecsTo(QDateTime::currentDateTime())), 5000);
}

}  // namespace
