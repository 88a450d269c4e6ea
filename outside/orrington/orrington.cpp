// The IPC client layer: connects to the scan server's shared memory and
// posts one request per call into a free client slot, then waits on an event
// of its own until the server answers. A server that restarts (status 99)
// answers 5; one that stops (97) or has vanished (killed) answers 3, and
// the connection is then dropped so that a new server can start.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "abi/orrington.h"
#include "abi/scanprotocol.h"
#include "platform/library.h"
#include "platform/named.h"
#include "platform/spinwait.h"

using namespace pxscan;

namespace {

constexpr std::uint32_t kPollMs = 250;  // how often a waiting call checks that the server lives

struct Connection {
  std::unique_ptr<px::FileMapping> mapping;
  std::unique_ptr<px::NamedMutex> mutex;
  std::unique_ptr<px::NamedSemaphore> semaphore;
  std::unique_ptr<px::NamedEvent> server_event;
  unsigned char* base = nullptr;
  std::uint32_t B = 0;
  std::uint32_t N = 0;
};

std::shared_mutex g_conn_mu;
std::unique_ptr<Connection> g_conn;  // null: not initialised
std::atomic<bool> g_lost{false};     // the server vanished under a call

// Client events: one per request in flight, numbered (pid << 10) | index.
struct EventPool {
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, std::unique_ptr<px::NamedEvent>>> free_events;
  std::uint32_t next = 0;
  pid_t pid = 0;
} g_events;

// The process number, asked of the system once per process (a forked child
// asks again).
std::atomic<pid_t> g_pid{0};
pid_t ThisPid() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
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

bool Lock(px::NamedMutex& m) {
  auto r = m.wait(px::kInfinite);
  return r == px::WaitResult::Signaled || r == px::WaitResult::Abandoned;
}

}  // namespace

PX_EXPORT std::int32_t PXL_InitializeIPCLayerClientEx() {
  std::unique_lock<std::shared_mutex> lk(g_conn_mu);
  if (g_conn && !g_lost) return 0;
  g_conn.reset();
  g_lost = false;
  auto c = std::make_unique<Connection>();
  c->mapping = px::FileMapping::open(kMappingName);
  if (!c->mapping || c->mapping->size() < kHeaderSize) return 3;
  c->base = static_cast<unsigned char*>(c->mapping->data());
  std::int32_t st = Status(*c);
  if (st == kStatusRestart) return 5;
  if (st != kStatusRunning) return 3;
  c->B = static_cast<std::uint32_t>(load_i32(c->base, kHdrBufferSize));
  if (c->B < kReplySize + 20 || c->B > (1u << 20)) return 4;
  c->N = static_cast<std::uint32_t>((c->mapping->size() - kHeaderSize) / (2 * std::size_t(c->B)));
  if (c->N < 2) return 4;
  c->mutex = px::NamedMutex::open(kServerMutexName);
  c->semaphore = px::NamedSemaphore::open(kServerSemaphoreName);
  c->server_event = px::NamedEvent::open(kServerEventName);
  if (!c->mutex || !c->semaphore || !c->server_event || !ServerAlive())
    return Status(*c) == kStatusRestart ? 5 : 3;
  g_conn = std::move(c);
  return 0;
}

PX_EXPORT std::int32_t PXL_UnInitializeIPCLayerClientEx() {
  std::unique_lock<std::shared_mutex> lk(g_conn_mu);
  g_conn.reset();
  g_lost = false;
  return 0;
}

PX_EXPORT std::int32_t PXL_CallIPCFunctionEx(std::int32_t function, const void* request,
                                             std::uint32_t request_length, void* reply,
                                             std::uint32_t reply_capacity) {
  std::shared_lock<std::shared_mutex> lk(g_conn_mu);
  if (!g_conn) return 7;
  if (g_lost) return 3;
  Connection& c = *g_conn;
  if (request_length > c.B - 20 || reply_capacity > c.B - 4) return 6;
  if ((request_length && !request) || (reply_capacity && !reply)) return 6;
  // The shared header tells a restart or a stop at once. A server that died
  // without a word is found by the liveness test while waiting below, so the
  // fast path opens no named object.
  if (std::int32_t st = Status(c); st == kStatusRestart) return 5;
  else if (st == kStatusShutdown) return 3;

  // A free client slot.
  for (;;) {
    auto r = c.semaphore->wait(kPollMs);
    if (r == px::WaitResult::Signaled) break;
    if (r != px::WaitResult::Timeout) return 6;
    if (std::int32_t s = ServerState(c)) {
      if (s == 3) g_lost = true;
      return s;
    }
  }
  auto ev = TakeEvent();
  if (!ev.second) {
    c.semaphore->release();
    return 6;
  }
  ev.second->reset();

  if (!Lock(*c.mutex)) {
    c.semaphore->release();
    GiveEvent(std::move(ev));
    return 6;
  }
  std::int64_t slot = -1;
  for (std::uint32_t k = 0; k + 1 < c.N; ++k) {
    unsigned char* s = c.base + slot_offset(c.B, k);
    if (load_i32(s, kSlotState) == kSlotFree) {
      slot = k;
      store_i32(s, kSlotEventNumber, static_cast<std::int32_t>(ev.first));
      store_i32(s, kSlotFunction, function);
      store_i32(s, kSlotRequestLength, static_cast<std::int32_t>(request_length));
      store_i32(s, kSlotReplyCapacity, static_cast<std::int32_t>(reply_capacity));
      if (request_length) std::memcpy(s + kSlotRequest, request, request_length);
      store_i32_atomic(s, kSlotState, kSlotPosted);
      break;
    }
  }
  c.mutex->release();
  if (slot < 0) {
    c.semaphore->release();
    GiveEvent(std::move(ev));
    return 6;
  }
  unsigned char* s = c.base + slot_offset(c.B, static_cast<std::uint32_t>(slot));
  c.server_event->set();

  // How long this thread's requests take to be answered decides whether it
  // polls for the answer before it sleeps.
  thread_local AdaptiveSpin spin;
  std::int32_t result = 0;
  bool slot_ours = true;
  for (bool first = true;; first = false) {
    // A scan of a small file is answered within the poll most of the time.
    auto r = first ? spin.Wait(*ev.second, kPollMs) : ev.second->wait(kPollMs);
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
    // Restarting: the server wakes us once it has torn the layer down.
  }

  if (slot_ours && Lock(*c.mutex)) {
    store_i32_atomic(s, kSlotState, kSlotFree);
    c.mutex->release();
  }
  c.semaphore->release();
  GiveEvent(std::move(ev));
  return result;
}
