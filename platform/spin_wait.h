#pragma once
// Waiting with a short poll first, only while it pays. A request of the scan
// service makes three hand-overs between threads (client, the server's main
// loop, the slot's worker, the client again). A waiter that is asleep costs
// its waker a system call and itself a trip through the scheduler; a waiter
// that polls costs the processor for as long as it polls. Polling pays only
// when the wait ends within about what a sleep and a wake-up cost, so each
// waiter keeps a running mean of how long its waits last and polls for a
// little longer than that mean when it is short, and not at all when it is
// long (a scan in progress, a client that is idle): then it sleeps at once
// and its setter pays one wake-up. The poll takes the object exactly as a
// wait does.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/named.h"
#include "platform/test_seams.h"

namespace pxscan {

// Longest poll of a waiter before it sleeps, in microseconds: about what a
// sleep and a wake-up cost the two threads together. Waits that usually
// last longer are not polled. PARCELOX_IPC_SPIN_US replaces it; 0 turns polling
// off.
inline constexpr std::uint32_t kDefaultSpinUs = 20;

inline std::uint32_t SpinBudgetUs() {
  static const std::uint32_t budget = [] {
    const char* v = px::seam::Value(px::seam::kIpcSpinUs);
    if (v == nullptr) return kDefaultSpinUs;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    return (end && *end == '\0' && n <= 100000) ? static_cast<std::uint32_t>(n) : kDefaultSpinUs;
  }();
  return budget;
}

inline std::uint64_t MonotonicNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// wait_any() of `objects` for up to `ms`, polling them first for up to
// `spin_us` microseconds.
inline px::WaitResult SpinThenWaitAny(std::span<px::Waitable* const> objects, std::uint32_t spin_us, std::uint32_t ms,
                                      std::size_t* index) {
  if (spin_us && ms != 0) {
    const std::uint64_t end = MonotonicNs() + std::uint64_t(spin_us) * 1000u;
    for (unsigned i = 1;; ++i) {
      px::WaitResult r = px::wait_any(objects, 0, index);
      if (r != px::WaitResult::Timeout) return r;
      if (i % 8 == 0 && MonotonicNs() >= end) break;
      CpuRelax();
    }
  }
  return px::wait_any(objects, ms, index);
}

inline px::WaitResult SpinThenWait(px::Waitable& object, std::uint32_t spin_us, std::uint32_t ms) {
  px::Waitable* one[1] = {&object};
  std::size_t index = 0;
  return SpinThenWaitAny(std::span<px::Waitable* const>(one, 1), spin_us, ms, &index);
}

// One waiter's poll, fitted to how long its waits have lately lasted. One
// instance per waiting thread (not shared between threads).
class AdaptiveSpin {
 public:
  explicit AdaptiveSpin(std::uint32_t ceiling_us = SpinBudgetUs()) : ceiling_ns_(std::uint64_t(ceiling_us) * 1000u) {}

  // The poll of the next wait in microseconds: twice the mean wait while
  // the mean is within the ceiling (at most the ceiling), else none.
  std::uint32_t budget_us() const {
    if (ceiling_ns_ == 0 || mean_ns_ > ceiling_ns_) return 0;
    std::uint64_t b = 2 * mean_ns_ + 1000u;
    return static_cast<std::uint32_t>((b < ceiling_ns_ ? b : ceiling_ns_) / 1000u);
  }

  px::WaitResult WaitAny(std::span<px::Waitable* const> objects, std::uint32_t ms, std::size_t* index) {
    const std::uint64_t start = MonotonicNs();
    px::WaitResult r = SpinThenWaitAny(objects, budget_us(), ms, index);
    if (r == px::WaitResult::Signaled || r == px::WaitResult::Abandoned) Learn(MonotonicNs() - start);
    return r;
  }

  px::WaitResult Wait(px::Waitable& object, std::uint32_t ms) {
    px::Waitable* one[1] = {&object};
    std::size_t index = 0;
    return WaitAny(std::span<px::Waitable* const>(one, 1), ms, &index);
  }

  // Takes one observed wait into the mean (weight 1/4; a long one counts as
  // a few ceilings, so that the mean comes back soon when waits get short).
  void Learn(std::uint64_t waited_ns) {
    const std::uint64_t cap = 4 * ceiling_ns_ + 4000u;
    if (waited_ns > cap) waited_ns = cap;
    mean_ns_ = mean_ns_ - mean_ns_ / 4 + waited_ns / 4;
  }

 private:
  std::uint64_t ceiling_ns_;
  std::uint64_t mean_ns_ = 0;
};

}  // namespace pxscan
