#include "platform/lock_wait.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace px {
namespace {

// The signal that ends a wait at its bound; its handler does nothing, and
// without SA_RESTART the waiting call returns EINTR.
int wake_signal() { return SIGRTMIN + 4; }

void on_wake(int) {}

bool install_wake_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_wake;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  return ::sigaction(wake_signal(), &sa, nullptr) == 0;
}

// A timer that signals this thread at the bound and every 20 ms after it
// (a signal that came just before the waiting call began is followed by
// another), with the signal let through while it lives.
class WakeTimer {
 public:
  explicit WakeTimer(long long ms) {
    static const bool installed = install_wake_handler();
    if (!installed) return;
    sigset_t wake;
    ::sigemptyset(&wake);
    ::sigaddset(&wake, wake_signal());
    if (::pthread_sigmask(SIG_UNBLOCK, &wake, &saved_mask_) != 0) return;
    mask_changed_ = true;
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = wake_signal();
    ev._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which glibc 2.36 does not name
    if (::timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
    struct itimerspec at {};
    at.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    at.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
    at.it_interval.tv_nsec = 20 * 1000000L;
    if (::timer_settime(timer_, 0, &at, nullptr) != 0) {
      ::timer_delete(timer_);
      return;
    }
    armed_ = true;
  }
  ~WakeTimer() {
    if (armed_) ::timer_delete(timer_);
    if (mask_changed_) ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;
  bool armed() const { return armed_; }

 private:
  timer_t timer_{};
  sigset_t saved_mask_{};
  bool mask_changed_ = false;
  bool armed_ = false;
};

}  // namespace

bool take_lock_within(const std::function<int()>& try_once, const std::function<int()>& blocking, long long ms) {
  int rc;
  while ((rc = try_once()) != 0 && errno == EINTR) {
  }
  if (rc == 0) return true;
  if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  WakeTimer timer(ms);
  if (!timer.armed()) return false;  // errno from the timer's set-up
  for (;;) {
    if (blocking() == 0) return true;
    if (errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) {
      errno = ETIMEDOUT;
      return false;
    }
  }
}

}  // namespace px
