// The IPC client layer: connects to the scan server's shared memory and
// posts one request per call into a free client slot, then waits on an event
// of its own until the server answers. A server that restarts (status 99)
// answers 5; one that stops (97) or has vanished (killed) answers 3, and
// the connection is then dropped so that a new server can start.
//
// A server that lives but does not answer (stopped, say) is not waited for
// without end: a call that has had no answer by its deadline, a few times
// the server's own hang rule, answers 3 as well. Its request stays in its
// slot for the server to answer when it comes back; until it does, a new
// connection finds the server down at once instead of waiting the deadline
// out again. This state lasts as long as the process (the library is never
// unloaded; the engine loads and frees the client library between
// messages).
//
// A slot is claimed by swapping its state word from free to claimed, with no
// lock between clients or between a client and the server ("ServerMutex" is
// never taken): a client that stops, whatever it holds, stops only its own
// requests. The process that claims a slot writes itself into the header as
// its holder, so that the server frees the slot should the process end
// (killed, say) before it does.
//
// A server that invites it (the header's slot-wake field) is woken through
// the start event of the slot posted, which that slot's worker waits on,
// rather than through "ServerEvent", which wakes its main loop only for it
// to wake the worker. The processor the calling thread posts from goes into
// the header (the header's client-processor field); while other requests are
// in flight the thread stays on that processor (or on a free one of its own
// it moves to, where the client of another request stays already) until its
// answer (and for a short lease after it, for its next call) and says so
// there, and the
// slot's worker moves to it, so that a request's hand-overs stay on one
// processor.
#include "abi/orrington.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "abi/scan_protocol.h"
#include "outside/orrington/processor_lease.h"
#include "platform/library.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/spin_wait.h"
#include "platform/sysroot.h"
#include "platform/test_seams.h"

using namespace pxscan;

namespace {

constexpr std::uint32_t kPollMs = 250;  // how often a waiting call checks that the server lives

struct Connection {
  std::unique_ptr<px::FileMapping> mapping;
  std::unique_ptr<px::NamedSemaphore> semaphore;
  std::unique_ptr<px::NamedEvent> server_event;
  unsigned char* base = nullptr;
  std::uint32_t B = 0;
  std::uint32_t N = 0;
  std::uint64_t deadline_ms = 0;  // of each call
  // The slots' start events, opened at the first request on each slot and
  // kept while the connection lasts.
  std::mutex start_mu;
  std::vector<std::unique_ptr<px::NamedEvent>> start_owned;  // guarded by start_mu
  std::unique_ptr<std::atomic<px::NamedEvent*>[]> start;     // N entries
};

std::shared_mutex g_conn_mu;
std::unique_ptr<Connection> g_conn;  // null: not initialised
std::atomic<bool> g_lost{false};     // the server vanished under a call, or did not answer it
// When this process first saw the server restarting, by the monotonic
// clock (0: it was not restarting when last looked at). Guarded by g_conn_mu.
std::uint64_t g_restart_seen_ns = 0;

// A request given up at its deadline. Its slot stays as it was (posted, or
// taken by a worker that has not come back) and its event stays ours, so
// the server's answer, whenever it comes, lands where nobody else looks;
// its event number is never used again.
struct GivenUp {
  std::uint32_t slot = 0;
  std::uint32_t number = 0;
  std::unique_ptr<px::NamedEvent> event;
  bool answered = false;  // its event was found set
};
std::mutex g_given_up_mu;
std::vector<GivenUp> g_given_up;

// Client events: one per request in flight, numbered (pid << 10) | index.
struct EventPool {
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, std::unique_ptr<px::NamedEvent>>> free_events;
  std::uint32_t next = 0;
  pid_t pid = 0;
} g_events;

// The process number, and this process as a slot's holder (its number and
// start time), asked of the system once per process (a forked child asks
// again).
std::atomic<pid_t> g_pid{0};
std::atomic<std::uint64_t> g_owner{0};
void ForgetProcess() {
  g_pid.store(0);
  g_owner.store(0);
}
pid_t ThisPid() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, ForgetProcess);
    return true;
  }();
  (void)registered;
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}
std::uint64_t ThisOwner() {
  std::uint64_t owner = g_owner.load(std::memory_order_relaxed);
  if (owner == 0) {
    const pid_t pid = ThisPid();
    owner = slot_owner(pid, px::process_start_ticks(pid));
    g_owner.store(owner, std::memory_order_relaxed);
  }
  return owner;
}

std::pair<std::uint32_t, std::unique_ptr<px::NamedEvent>> TakeEvent() {
  const pid_t pid = ThisPid();
  std::lock_guard<std::mutex> lk(g_events.mu);
  if (g_events.pid != pid) {  // a forked child must not reuse its parent's numbers
    g_events.free_events.clear();
    g_events.next = 0;
    g_events.pid = pid;
  }
  if (!g_events.free_events.empty()) {
    auto e = std::move(g_events.free_events.back());
    g_events.free_events.pop_back();
    return e;
  }
  if (g_events.next >= 1024) return {0, nullptr};
  std::uint32_t n = (static_cast<std::uint32_t>(g_events.pid) << 10) | g_events.next++;
  char name[32];
  std::snprintf(name, sizeof name, kClientEventFormat, n);
  auto ev = px::NamedEvent::create(name, false, false);
  return {n, std::move(ev)};
}

void GiveEvent(std::pair<std::uint32_t, std::unique_ptr<px::NamedEvent>> e) {
  if (!e.second) return;
  std::lock_guard<std::mutex> lk(g_events.mu);
  g_events.free_events.push_back(std::move(e));
}

std::int32_t Status(const Connection& c) { return load_i32_atomic(c.base, kHdrStatus); }

// The server holds "RestartIpcLayer" from its start to its teardown; clients
// never keep it open, so its absence means no server.
bool ServerAlive() { return px::NamedEvent::open(kRestartEventName) != nullptr; }

// 0 when the server is serving, else the code to answer.
std::int32_t ServerState(const Connection& c) {
  std::int32_t st = Status(c);
  if (st == kStatusRestart) return 5;
  if (st == kStatusShutdown) return 3;
  if (!ServerAlive()) return Status(c) == kStatusRestart ? 5 : 3;
  return 0;
}

// The start event of slot k; null when it cannot be opened.
px::NamedEvent* StartEvent(Connection& c, std::uint32_t k) {
  if (px::NamedEvent* e = c.start[k].load(std::memory_order_acquire)) return e;
  std::lock_guard<std::mutex> lk(c.start_mu);
  if (px::NamedEvent* e = c.start[k].load(std::memory_order_acquire)) return e;
  char name[32];
  std::snprintf(name, sizeof name, kStartThreadFormat, k);
  auto ev = px::NamedEvent::open(name);
  if (!ev) return nullptr;
  c.start_owned.push_back(std::move(ev));
  c.start[k].store(c.start_owned.back().get(), std::memory_order_release);
  return c.start_owned.back().get();
}

// Tells the server that slot k holds a request of `function`. A stop is
// always the main loop's; so is everything when the server does not invite
// the direct way or the start event cannot be had.
bool WakeServer(Connection& c, std::uint32_t k, std::int32_t function) {
  if (function != kFnStopServer && load_i32_atomic(c.base, kHdrSlotWake) == kSlotWakeWorker) {
    if (px::NamedEvent* e = StartEvent(c, k); e && e->set()) return true;
  }
  return c.server_event->set();
}

// The slot this thread posted its last request in, or kNoSlot. A thread
// keeps to one slot while it is free, and so to one worker of the server:
// the two hand each request over between the same pair of threads, which
// the scheduler then keeps together, and the worker keeps the thread's
// reply event open.
constexpr std::uint32_t kNoSlot = ~0u;
thread_local std::uint32_t t_slot = kNoSlot;
std::atomic<std::uint32_t> g_threads_seen{0};

// Claims a free client slot (0 .. N - 2) for this thread by swapping its
// state from free to claimed, and records this process as its holder (for
// the server to free it should the process end without freeing it): the
// slot it had last, else the first free one from a place of its own, so
// that threads and processes spread over the slots. kNoSlot when none is
// free.
std::uint32_t ClaimSlot(Connection& c) {
  const std::uint32_t slots = c.N - 1;
  std::uint32_t first = t_slot;
  if (first >= slots) first = (static_cast<std::uint32_t>(ThisPid()) * 7u + g_threads_seen.fetch_add(1) * 13u) % slots;
  const std::uint64_t owner = ThisOwner();
  for (std::uint32_t i = 0; i < slots; ++i) {
    const std::uint32_t k = (first + i) % slots;
    if (claim_slot(c.base, c.base + slot_offset(c.B, k), k, owner)) {
      t_slot = k;
      return k;
    }
  }
  return kNoSlot;
}

// Whether a slot other than `mine` holds a request.
bool OtherSlotsBusy(const Connection& c, std::uint32_t mine) {
  for (std::uint32_t k = 0; k < c.N; ++k) {
    if (k != mine && load_i32_atomic(c.base + slot_offset(c.B, k), kSlotState) != kSlotFree) return true;
  }
  return false;
}

// The processors the clients of other requests in flight stay on.
cpu_set_t ProcessorsTaken(const Connection& c, std::uint32_t mine) {
  cpu_set_t taken;
  CPU_ZERO(&taken);
  for (std::uint32_t k = 0; k < c.N; ++k) {
    const std::size_t off = slot_cpu_offset(k);
    if (k == mine || !off) continue;
    const std::int32_t entry = load_i32_atomic(c.base, off);
    if (slot_cpu_stays(entry) && slot_cpu_of(entry) < CPU_SETSIZE &&
        load_i32_atomic(c.base + slot_offset(c.B, k), kSlotState) != kSlotFree)
      CPU_SET(static_cast<std::size_t>(slot_cpu_of(entry)), &taken);
  }
  return taken;
}

// The first processor after `cpu` (round the end) among `own` that is not
// `taken`; -1 when there is none.
int FreeProcessorAfter(int cpu, const cpu_set_t& own, const cpu_set_t& taken) {
  for (int i = 1; i <= CPU_SETSIZE; ++i) {
    const int p = (cpu + i) % CPU_SETSIZE;
    if (CPU_ISSET(static_cast<std::size_t>(p), &own) && !CPU_ISSET(static_cast<std::size_t>(p), &taken)) return p;
  }
  return -1;
}

// How long a thread goes on staying on its processor for its calls after it
// last saw another request in flight: among many clients there is often a
// moment when no other slot is busy, and letting go there only to stay
// again at the next call would send the slot's worker back and forth.
constexpr std::uint64_t kCrowdLingerNs = 100'000'000;
thread_local std::uint64_t t_crowded_until_ns = 0;

// Keeps the calling thread on the processor it posts from until the answer
// has come, while other requests are in flight, so that the slot's worker,
// which follows a client that stays, and the thread hand the request over
// on one processor (see kHdrSlotCpu). Left to itself the scheduler may wake
// the thread on another processor, away from the worker that woke it (a
// thread of real-time priority it wakes wherever no other such thread runs).
// The binding outlives the call by a short lease (processor_lease.h): a
// thread that calls again within it stays where it is bound without a
// system call. A thread does not stay where the client of another request
// in flight stays already (the two pairs would share one processor, and a
// thread that stays cannot be moved to a free one): it moves to the next
// processor of its own that no such client stays on and stays there, and
// when there is none it does not stay. (Left free instead, it waited for
// the scheduler to move it, which on a busy machine took so long that 8
// clients each bound to a processor of its own by their program went
// about half again as fast.) A thread bound to one processor already (by
// its program) stays there; one whose processors cannot be read or set
// does not stay.
class StayOnProcessor {
 public:
  StayOnProcessor(const Connection& c, std::uint32_t slot) : cpu_(::sched_getcpu()) {
    if (cpu_ < 0) return;
    const bool leased = ProcessorLease::TakeBack(cpu_);
    const std::uint64_t now = MonotonicNs();
    if (OtherSlotsBusy(c, slot)) t_crowded_until_ns = now + kCrowdLingerNs;
    crowded_ = now < t_crowded_until_ns;
    if (leased) {
      const cpu_set_t taken = ProcessorsTaken(c, slot);
      if (crowded_ && !CPU_ISSET(static_cast<std::size_t>(cpu_), &taken))
        held_ = stays_ = true;
      else
        ProcessorLease::GiveBack();
      return;
    }
    if (!crowded_) return;
    cpu_set_t own;
    if (::sched_getaffinity(0, sizeof own, &own) != 0 || !CPU_ISSET(static_cast<std::size_t>(cpu_), &own)) return;
    if (CPU_COUNT(&own) == 1) {
      stays_ = true;
      return;
    }
    // Where the client of another request stays already, this thread moves
    // to a processor of its own that none stays on (none free: it does not
    // stay).
    const cpu_set_t taken = ProcessorsTaken(c, slot);
    if (CPU_ISSET(static_cast<std::size_t>(cpu_), &taken)) {
      const int free = FreeProcessorAfter(cpu_, own, taken);
      if (free < 0) return;
      cpu_ = free;
    }
    held_ = stays_ = ProcessorLease::Bind(cpu_, own);
  }
  // The binding kept for the lease.
  ~StayOnProcessor() {
    if (held_) ProcessorLease::Keep();
  }
  StayOnProcessor(const StayOnProcessor&) = delete;
  StayOnProcessor& operator=(const StayOnProcessor&) = delete;

  // The slot's processor entry for the header.
  std::int32_t entry() const { return slot_cpu_entry(cpu_, stays_); }
  bool stays() const { return stays_; }
  // Other requests were in flight lately: the processors are shared out
  // among their pairs of threads.
  bool crowded() const { return crowded_; }

 private:
  int cpu_;
  bool stays_ = false;
  bool crowded_ = false;
  bool held_ = false;  // a binding of this library's, taken back or made for this call
};

// The deadline of one call. The clock is read only once a wait has timed
// out, so a call answered within the first poll costs nothing more.
class CallDeadline {
 public:
  explicit CallDeadline(std::uint64_t ms) : ms_(ms) {}
  // After a wait of kPollMs that timed out: whether the deadline has passed.
  bool PassedAfterPoll() {
    const std::uint64_t now = MonotonicNs();
    if (end_ns_ == 0) end_ns_ = now + (ms_ > kPollMs ? ms_ - kPollMs : 0) * 1000000ull;
    return now >= end_ns_;
  }

 private:
  std::uint64_t ms_;
  std::uint64_t end_ns_ = 0;
};

// The server is gone: the requests given up on went with it (a new server
// starts with the shared memory zero-filled). 3.
std::int32_t ServerGone() {
  std::lock_guard<std::mutex> lk(g_given_up_mu);
  g_given_up.clear();
  return 3;
}

// The server restarts: 5, or 3 once it has been restarting for a whole call
// deadline (a server stopped in the middle of its restart would otherwise
// be waited for without end).
std::int32_t Restarting(std::uint64_t deadline_ms) {
  const std::uint64_t now = MonotonicNs();
  if (g_restart_seen_ns == 0) g_restart_seen_ns = now;
  return now - g_restart_seen_ns < deadline_ms * 1000000ull ? 5 : 3;
}

// Settles the requests given up on against the server `c` connects to. A
// request that is no longer in its slot (the slot is free or holds another
// number: a server started since) is done with; one the server has
// answered since is freed as a call frees its slot. False while one is
// still unanswered: the server is still stuck.
bool SettleGivenUp(Connection& c) {
  std::lock_guard<std::mutex> lk(g_given_up_mu);
  for (auto it = g_given_up.begin(); it != g_given_up.end();) {
    unsigned char* s = it->slot + 1 < c.N ? c.base + slot_offset(c.B, it->slot) : nullptr;
    const bool in_slot = s && load_i32_atomic(s, kSlotState) != kSlotFree &&
                         load_i32_atomic(s, kSlotEventNumber) == static_cast<std::int32_t>(it->number);
    if (in_slot) {
      if (!it->answered) it->answered = it->event->wait(0) == px::WaitResult::Signaled;
      if (!it->answered) return false;
      free_slot(c.base, s, it->slot);
      c.semaphore->release();  // refused after a restart, which made the semaphore anew
    }
    it = g_given_up.erase(it);
  }
  return true;
}

// The process's system root, taken afresh: this library stays loaded while
// the client library that loads it comes and goes, and a test process gives
// each of its installations a root of its own. The events made under
// another root and the requests given up there belong to another machine.
void TakeSystemRoot() {
  const char* env = std::getenv("PARCELOX_SYSROOT");
  std::string root = env ? env : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || px::sysroot() == root) return;
  px::set_sysroot(root);
  {
    std::lock_guard<std::mutex> lk(g_events.mu);
    g_events.free_events.clear();
  }
  std::lock_guard<std::mutex> lk(g_given_up_mu);
  g_given_up.clear();
}

}  // namespace

PX_EXPORT std::int32_t PXL_InitializeIPCLayerClientEx() {
  std::unique_lock<std::shared_mutex> lk(g_conn_mu);
  if (g_conn && !g_lost) return 0;
  TakeSystemRoot();
  g_conn.reset();
  g_lost = false;
  auto c = std::make_unique<Connection>();
  c->deadline_ms = CallDeadlineMs(px::seam::Milliseconds(px::seam::kIpcHangMs, kHangMs));
  c->mapping = px::FileMapping::open(kMappingName);
  if (!c->mapping || c->mapping->size() < kHeaderSize) return ServerGone();
  c->base = static_cast<unsigned char*>(c->mapping->data());
  std::int32_t st = Status(*c);
  if (st == kStatusRestart) return Restarting(c->deadline_ms);
  g_restart_seen_ns = 0;
  if (st != kStatusRunning) return ServerGone();
  c->B = static_cast<std::uint32_t>(load_i32(c->base, kHdrBufferSize));
  if (c->B < kReplySize + 20 || c->B > (1u << 20)) return 4;
  c->N = static_cast<std::uint32_t>((c->mapping->size() - kHeaderSize) / (2 * std::size_t(c->B)));
  if (c->N < 2) return 4;
  c->start = std::make_unique<std::atomic<px::NamedEvent*>[]>(c->N);
  c->semaphore = px::NamedSemaphore::open(kServerSemaphoreName);
  c->server_event = px::NamedEvent::open(kServerEventName);
  if (!c->semaphore || !c->server_event || !ServerAlive())
    return Status(*c) == kStatusRestart ? Restarting(c->deadline_ms) : ServerGone();
  // A server that has not answered a request given up on is still stuck.
  if (!SettleGivenUp(*c)) return 3;
  g_conn = std::move(c);
  return 0;
}

PX_EXPORT std::int32_t PXL_UnInitializeIPCLayerClientEx() {
  std::unique_lock<std::shared_mutex> lk(g_conn_mu);
  g_conn.reset();
  g_lost = false;
  return 0;
}

PX_EXPORT std::int32_t PXL_CallIPCFunctionEx(std::int32_t function, const void* request, std::uint32_t request_length,
                                             void* reply, std::uint32_t reply_capacity) {
  std::shared_lock<std::shared_mutex> lk(g_conn_mu);
  if (!g_conn) return 7;
  if (g_lost) return 3;
  Connection& c = *g_conn;
  if (request_length > c.B - 20 || reply_capacity > c.B - 4) return 6;
  if ((request_length && !request) || (reply_capacity && !reply)) return 6;
  // The shared header tells a restart or a stop at once. A server that died
  // without a word is found by the liveness test while waiting below, so the
  // fast path opens no named object.
  if (std::int32_t st = Status(c); st == kStatusRestart)
    return 5;
  else if (st == kStatusShutdown)
    return 3;
  // A server that lives but answers nothing is given up on at this deadline.
  CallDeadline deadline(c.deadline_ms);

  // A free client slot.
  for (;;) {
    auto r = c.semaphore->wait(kPollMs);
    if (r == px::WaitResult::Signaled) break;
    if (r != px::WaitResult::Timeout) return 6;
    if (std::int32_t s = ServerState(c)) {
      if (s == 3) g_lost = true;
      return s;
    }
    if (deadline.PassedAfterPoll()) {
      g_lost = true;
      return 3;
    }
  }
  auto ev = TakeEvent();
  if (!ev.second) {
    c.semaphore->release();
    return 6;
  }
  ev.second->reset();

  const std::uint32_t slot = ClaimSlot(c);
  if (slot == kNoSlot) {
    c.semaphore->release();
    GiveEvent(std::move(ev));
    return 6;
  }
  unsigned char* s = c.base + slot_offset(c.B, slot);
  store_i32(s, kSlotEventNumber, static_cast<std::int32_t>(ev.first));
  store_i32(s, kSlotFunction, function);
  store_i32(s, kSlotRequestLength, static_cast<std::int32_t>(request_length));
  store_i32(s, kSlotReplyCapacity, static_cast<std::int32_t>(reply_capacity));
  if (request_length) std::memcpy(s + kSlotRequest, request, request_length);
  // Where this thread runs, and whether it stays there, for the slot's
  // worker to follow.
  StayOnProcessor stay(c, slot);
  if (const std::size_t off = slot_cpu_offset(slot)) store_i32_atomic(c.base, off, stay.entry());
  store_i32_atomic(s, kSlotState, kSlotPosted);
  // A lost signal costs the request the server's next look at the slots.
  (void)WakeServer(c, slot, function);

  // The request is left to the server from now on: it stays in its slot,
  // which keeps its count of the semaphore, and its event is never reused.
  auto give_up = [&] {
    std::lock_guard<std::mutex> g(g_given_up_mu);
    g_given_up.push_back({slot, ev.first, std::move(ev.second), false});
    g_lost = true;
  };

  // How long this thread's requests take to be answered decides whether it
  // polls for the answer before it sleeps.
  thread_local AdaptiveSpin spin;
  std::int32_t result = 0;
  bool slot_ours = true;
  for (bool first = true;; first = false) {
    // A scan of a small file is answered within the poll most of the time;
    // but only a thread alone with its request polls. One that stays does
    // not: its worker comes to its processor and would wait for the poll to
    // end. Nor does one among other requests in flight: their clients and
    // workers need the processors, and a poll there takes one from a worker
    // that scans.
    auto r = first && !stay.stays() && !stay.crowded() ? spin.Wait(*ev.second, kPollMs) : ev.second->wait(kPollMs);
    if (r == px::WaitResult::Signaled) {
      std::int32_t st = Status(c);
      if (function == kFnStopServer)
        result = 0;
      else if (st == kStatusRestart)
        result = 5;
      else if (st == kStatusShutdown)
        result = 3;
      else if (load_i32_atomic(s, kSlotState) == kSlotFailed)
        result = 6;
      else {
        if (reply_capacity) std::memcpy(reply, s + c.B + 4, reply_capacity);
        result = 0;
      }
      break;
    }
    if (r != px::WaitResult::Timeout) {
      result = 6;
      break;
    }
    if (std::int32_t st = ServerState(c); st == 3) {
      result = 3;
      g_lost = true;
      break;
    }
    // A server started after ours died has cleared the shared memory: the
    // request went with the dead server, and the slot may be another
    // client's by now.
    if (load_i32_atomic(s, kSlotState) == kSlotFree ||
        load_i32_atomic(s, kSlotEventNumber) != static_cast<std::int32_t>(ev.first)) {
      result = 3;
      g_lost = true;
      slot_ours = false;
      break;
    }
    // Restarting: the server wakes us once it has torn the layer down. A
    // server that lives on without answering by the deadline is stuck.
    if (deadline.PassedAfterPoll()) {
      give_up();
      return 3;
    }
  }

  if (slot_ours) free_slot(c.base, s, slot);
  c.semaphore->release();
  GiveEvent(std::move(ev));
  return result;
}
