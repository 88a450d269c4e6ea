#pragma once
// Waiting with a short spin first. A request of the scan service makes
// three hand-overs between threads (client, the server's main loop, the
// slot's worker, the client again); a waiter that is asleep costs its
// waker a system call and itself a trip through the scheduler, both dear
// on virtual machines. A waiter that polls for a short while first catches
// most hand-overs of a busy service awake, and the setter then finds nobody
// to wake. The poll takes the object exactly as a wait does.
#include <sched.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/named.h"

namespace pxscan {

// Poll of a waiter before it sleeps, in microseconds: long enough to span
// the scan of a small file and the hand-overs around it. PX_IPC_SPIN_US
// replaces it; 0 turns polling off (a host whose processors are all busy
// gains nothing from it).
inline constexpr std::uint32_t kDefaultSpinUs = 200;

inline std::uint32_t SpinBudgetUs() {
  static const std::uint32_t budget = [] {
    const char* v = std::getenv("PX_IPC_SPIN_US");
    if (!v || !*v) return kDefaultSpinUs;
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
inline px::WaitResult SpinThenWaitAny(std::span<px::Waitable* const> objects, std::uint32_t spin_us,
                                      std::uint32_t ms, std::size_t* index) {
  if (spin_us && ms != 0) {
    const std::uint64_t end = MonotonicNs() + std::uint64_t(spin_us) * 1000u;
    for (unsigned i = 1;; ++i) {
      px::WaitResult r = px::wait_any(objects, 0, index);
      if (r != px::WaitResult::Timeout) return r;
      if (i % 16 == 0) {
        if (MonotonicNs() >= end) break;
        ::sched_yield();  // let a thread that shares this processor run (perhaps the one we wait for)
      } else {
        CpuRelax();
      }
    }
  }
  return px::wait_any(objects, ms, index);
}

inline px::WaitResult SpinThenWait(px::Waitable& object, std::uint32_t spin_us, std::uint32_t ms) {
  px::Waitable* one[1] = {&object};
  std::size_t index = 0;
  return SpinThenWaitAny(std::span<px::Waitable* const>(one, 1), spin_us, ms, &index);
}

}  // namespace pxscan
