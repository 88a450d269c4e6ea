#include "outside/avengine/truncation_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace pxav {

// A watched mapping: the thread that reads it and its bytes. Only the
// owning thread writes a slot it holds, and its handler reads it on that
// thread; other threads' handlers look at `owner` alone. (No thread-local
// variable: in a library loaded at run time, the handler could reach one
// only through a call that may allocate.)
struct WatchSlot {
  std::atomic<pid_t> owner{0};  // 0: free
  std::atomic<std::uintptr_t> begin{0}, end{0};
  std::atomic<int> changed{0};
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);  // read in a signal handler

namespace {

WatchSlot g_slots[kMaxWatchedMappings];
struct sigaction g_previous;   // the SIGBUS action before the guard's
std::uintptr_t g_page = 4096;  // the page size, read before the handler is in place
std::once_flag g_installed;
bool g_install_ok = false;

// Zero pages over the rest of the mapping this thread watches that holds
// `addr`; false when none holds it.
bool Answer(const void* addr) {
  const pid_t self = ::gettid();
  const auto at = reinterpret_cast<std::uintptr_t>(addr);
  for (WatchSlot& slot : g_slots) {
    if (slot.owner.load(std::memory_order_relaxed) != self) continue;
    const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = slot.end.load(std::memory_order_relaxed);
    if (at < begin || at >= end) continue;
    const std::uintptr_t first = at / g_page * g_page;
    if (::mmap(reinterpret_cast<void*>(first), end - first, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1,
               0) == MAP_FAILED)
      return false;
    slot.changed.store(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void OnSigbus(int sig, siginfo_t* info, void* context) {
  if (info && info->si_code == BUS_ADRERR && Answer(info->si_addr)) return;
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_IGN) {
    // Only a signal another process sends can be ignored; a fault of this
    // one ends it all the same.
    if (info && info->si_code <= 0) return;
  } else if (g_previous.sa_handler != SIG_DFL) {
    g_previous.sa_handler(sig);
    return;
  }
  // The default action: a fault happens again as the handler returns, a
  // signal sent is sent once more; either ends the process as SIGBUS does.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGBUS, &dfl, nullptr);
  if (!info || info->si_code <= 0) ::raise(SIGBUS);
}

}  // namespace

bool InstallTruncationGuard() {
  std::call_once(g_installed, [] {
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) g_page = static_cast<std::uintptr_t>(page);
    struct sigaction action = {};
    action.sa_sigaction = OnSigbus;
    action.sa_flags = SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    g_install_ok = ::sigaction(SIGBUS, &action, &g_previous) == 0;
  });
  return g_install_ok;
}

MappingWatch::MappingWatch(const void* data, std::size_t size) {
  const pid_t self = ::gettid();
  for (WatchSlot& slot : g_slots) {
    pid_t free = 0;
    if (!slot.owner.compare_exchange_strong(free, self, std::memory_order_acquire)) continue;
    // Another thread's handler looks at the owner only; this thread's sees
    // the slot whole (a fault comes after the stores, on this thread).
    slot.changed.store(0, std::memory_order_relaxed);
    slot.begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_relaxed);
    slot.end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot_ = &slot;
    return;
  }
}

MappingWatch::~MappingWatch() {
  if (!slot_) return;
  slot_->begin.store(0, std::memory_order_relaxed);
  slot_->end.store(0, std::memory_order_relaxed);
  slot_->owner.store(0, std::memory_order_release);
}

bool MappingWatch::changed() const {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return slot_ && slot_->changed.load(std::memory_order_relaxed) != 0;
}

}  // namespace pxav
