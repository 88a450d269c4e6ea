#pragma once
// Waiting for a lock that another process holds, for a bounded time only.
// Locks between the programs (an ini file's writers' lock, the window
// names of the message bus, a named object's guard) are held for a few
// calls. A holder that stops there (a debugger, SIGSTOP, a frozen cgroup)
// must not hold every other program up without end: a taker gives up
// after a while and says so.
#include <functional>

namespace px {

// How long a taker waits for such a lock before it gives up.
inline constexpr long long kLockWaitMs = 10000;

// Takes a lock: `try_once` (a call that does not wait: 0 when it took the
// lock, -1 with errno) first, and when another holds it `blocking` (the
// same call that waits, fcntl F_OFD_SETLKW or flock without LOCK_NB),
// which a timer of this thread interrupts once `ms` have passed. The
// waiting call keeps the kernel's order among waiters, which a loop of
// tries would not. True when the lock was taken; false with errno
// ETIMEDOUT at the bound, or the call's own errno.
bool take_lock_within(const std::function<int()>& try_once, const std::function<int()>& blocking, long long ms);

}  // namespace px
