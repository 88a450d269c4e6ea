#include "outside/orrington/processor_lease.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/spin_wait.h"
#include "platform/test_seams.h"

namespace pxscan {
namespace {

// How long a binding outlives the call that made it. The keeper looks at a
// thread that calls again and again once a lease, so this is also how often
// each scanning process wakes it: a lease of 2 ms cost a client at eight
// clients about a tenth of its processor time per scan.
constexpr std::uint32_t kLeaseMs = 10;

// The state word of a thread's binding. Any value above kGivingBack: bound
// between calls, until that monotonic time in nanoseconds. Only the thread
// moves the word from kUnbound or kInCall; the keeper moves it only from a
// lease that has run out, by a swap, so a lease the thread renewed meanwhile
// (a later time) is left alone.
constexpr std::uint64_t kUnbound = 0;     // on its own processors
constexpr std::uint64_t kInCall = 1;      // bound, in a call
constexpr std::uint64_t kGivingBack = 2;  // the keeper is giving its processors back
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

struct Binding {
  pid_t tid = 0;
  int cpu = -1;
  cpu_set_t own{};
  std::uint64_t lease_ns = 0;
  std::atomic<std::uint64_t> word{kUnbound};
};

// Gives thread `tid` (0: the calling one) its processors `own` back; should
// they be refused (the processors the system lets it use changed
// meanwhile), every processor it may use.
void GiveOwn(pid_t tid, const cpu_set_t& own) {
  if (::sched_setaffinity(tid, sizeof own, &own) == 0) return;
  cpu_set_t all;
  std::memset(&all, 0xff, sizeof all);
  (void)::sched_setaffinity(tid, sizeof all, &all);  // nothing else to try: the thread runs on as it is
}

// The bindings of this process's threads and the thread that keeps them.
// Lives as long as the process: its thread never ends.
struct Keeper {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Binding*> bindings;  // guarded by mu; a thread removes its own as it ends
  bool started = false;            // guarded by mu
  bool failed = false;             // guarded by mu: no thread could be started
  // When the keeper looks next (kNever: not until it is woken). A lease
  // that runs out before it wakes the keeper.
  std::atomic<std::uint64_t> wake_at{kNever};
};
Keeper& K() {
  static Keeper* k = new Keeper();
  return *k;
}

// Set in a forked child, which has no keeper thread (and perhaps a keeper's
// lock taken by a thread it does not have): its threads keep no leases.
std::atomic<bool> g_forked{false};

void KeepLeases() {
  Keeper& k = K();
  std::unique_lock<std::mutex> lk(k.mu);
  for (;;) {
    // Published before the words are read: a lease kept while they are
    // read wakes the keeper for another look.
    k.wake_at.store(kNever);
    const std::uint64_t now = MonotonicNs();
    std::uint64_t next = kNever;
    for (Binding* b : k.bindings) {
      std::uint64_t w = b->word.load();
      // A thread in a call keeps its binding for a lease afterwards: a look
      // a lease from now finds it kept or given back, so the call's end
      // need not wake the keeper (a thread that calls again and again
      // would otherwise wake it at every call).
      if (w == kInCall) next = std::min(next, now + b->lease_ns);
      if (w <= kGivingBack) continue;
      if (w > now) {
        next = std::min(next, w);
        continue;
      }
      if (!b->word.compare_exchange_strong(w, kGivingBack)) continue;  // taken back or renewed meanwhile
      GiveOwn(b->tid, b->own);
      b->word.store(kUnbound);
    }
    k.wake_at.store(next);
    if (next == kNever)
      k.cv.wait(lk);
    else
      k.cv.wait_until(lk, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
  }
}

// Waits out the keeper's giving back of this thread's processors (one
// system call), and returns the word as it is then.
std::uint64_t SettledWord(const Binding& b) {
  std::uint64_t w = b.word.load();
  for (int spins = 0; w == kGivingBack; w = b.word.load()) {
    if (++spins < 100)
      CpuRelax();
    else
      std::this_thread::yield();
  }
  return w;
}

// Before a fork: the forking thread gets its processors back, so the child
// does not inherit the one processor. In the child: no leases.
void GiveBackBeforeFork() {
  if (ProcessorLease::TakeBack(::sched_getcpu())) ProcessorLease::GiveBack();
}
void ForkedChild() { g_forked.store(true); }

// Starts the keeper thread, with every signal blocked (the process's
// signals are for its own threads). False when it cannot be started.
bool StartKeeper(Keeper& k) {
  if (k.started || k.failed) return k.started;
  ::pthread_atfork(GiveBackBeforeFork, nullptr, ForkedChild);
  sigset_t all, old;
  ::sigfillset(&all);
  const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &old) == 0;
  try {
    std::thread keeper(KeepLeases);
    (void)::pthread_setname_np(keeper.native_handle(), "pxlease");  // a name for the process list only
    keeper.detach();
    k.started = true;
  } catch (const std::system_error&) {
    k.failed = true;
  }
  if (masked) (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);  // restores the mask it read
  return k.started;
}

// This thread's binding: registered with the keeper while it holds a lease
// (plain: bound for one call in a process that keeps no leases).
struct ThreadBinding {
  Binding* b = nullptr;
  bool plain = false;
  cpu_set_t plain_own{};
  ~ThreadBinding() {
    if (!b || g_forked.load()) return;  // a forked child has no keeper (and its lock may be a lost thread's)
    Keeper& k = K();
    std::lock_guard<std::mutex> lk(k.mu);  // the keeper never gives back to a thread that is gone
    k.bindings.erase(std::remove(k.bindings.begin(), k.bindings.end(), b), k.bindings.end());
    delete b;
  }
};
thread_local ThreadBinding t_binding;

// This thread's registered binding; null when there can be none (a forked
// child, no keeper).
Binding* Registered() {
  ThreadBinding& t = t_binding;
  if (t.b) return t.b;
  if (g_forked.load()) return nullptr;
  Keeper& k = K();
  std::lock_guard<std::mutex> lk(k.mu);
  if (!StartKeeper(k)) return nullptr;
  auto* b = new Binding();
  b->tid = ::gettid();
  k.bindings.push_back(b);
  t.b = b;
  return b;
}

}  // namespace

bool ProcessorLease::TakeBack(int cpu) {
  Binding* b = t_binding.b;
  if (!b || g_forked.load()) return false;
  std::uint64_t w = SettledWord(*b);
  for (;;) {
    if (w <= kGivingBack) return false;
    if (b->word.compare_exchange_weak(w, kInCall)) break;
    if (w == kGivingBack) w = SettledWord(*b);
  }
  if (b->cpu == cpu) return true;
  // It runs elsewhere: its processors were changed from outside (a program
  // started from it gave it its processors back).
  b->word.store(kUnbound);
  return false;
}

bool ProcessorLease::Bind(int cpu, const cpu_set_t& own) {
  // Registered first: the keeper thread, started with the first binding,
  // takes the processors of the thread that starts it.
  Binding* b = Registered();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(cpu), &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) return false;
  ThreadBinding& t = t_binding;
  if (b) {
    b->cpu = cpu;
    b->own = own;
    b->lease_ns = std::uint64_t(px::seam::Milliseconds(px::seam::kIpcLeaseMs, kLeaseMs)) * 1000000u;
    b->word.store(kInCall);
  } else {
    t.plain = true;
    t.plain_own = own;
  }
  return true;
}

void ProcessorLease::Keep() {
  ThreadBinding& t = t_binding;
  if (t.plain || g_forked.load()) {
    GiveBack();
    return;
  }
  Binding* b = t.b;
  if (!b || b->word.load() != kInCall) return;
  const std::uint64_t until = MonotonicNs() + b->lease_ns;
  b->word.store(until);
  Keeper& k = K();
  if (until < k.wake_at.load()) {
    std::lock_guard<std::mutex> lk(k.mu);
    k.cv.notify_one();
  }
}

void ProcessorLease::GiveBack() {
  ThreadBinding& t = t_binding;
  if (t.plain) {
    t.plain = false;
    GiveOwn(0, t.plain_own);
    return;
  }
  Binding* b = t.b;
  if (!b || b->word.load() != kInCall) return;
  GiveOwn(0, b->own);
  b->word.store(kUnbound);
}

}  // namespace pxscan
