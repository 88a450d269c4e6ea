// The IPC server layer of the scan server: serves the shared-memory protocol
// with one worker thread per slot and a monitor thread that proves a hang
// with a test scan on the reserved last slot and then tears the layer down so
// that the host restarts it.
//
// A posted slot reaches its worker one of two ways. A client that sets
// "ServerEvent" wakes the main loop, which takes every posted slot and wakes
// their workers. A client that sets the slot's "StartThread%u" itself (the
// header's slot-wake field invites it) wakes the worker directly, and the
// worker takes its slot itself: no thread of the server stands between a
// client and its worker, and the main loop sleeps.
//
// Slots change hands by compare-and-swap on their state words, never under
// a lock that a client takes: a client that stops while it holds one (or
// holds "ServerMutex", which the layer still creates for such clients) stops
// only its own requests.
//
// A client that ends while it holds a slot (killed, say) never frees it; the
// monitor frees it, once the server has answered what the slot held, and
// gives back the count of "ServerSemaphore" the client took for it. Clients
// write their process into the header as the slot's holder; a slot without
// one is left to its client, and a holder that lives, stopped or slow,
// keeps its slot.
//
// A worker whose back-end call hangs cannot be ended on this platform: the
// teardown leaves it detached. It keeps its generation of the layer alive and
// writes nothing into the shared memory when it comes back.
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "abi/scan_protocol.h"
#include "abi/scan_server.h"
#include "platform/error.h"
#include "platform/library.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/spin_wait.h"
#include "platform/test_seams.h"
#include "scanservice/common/codes.h"
#include "scanservice/common/helper.h"
#include "scanservice/common/slot_request.h"
#include "scanservice/ipcserver/ipc_log.h"

using namespace pxscan;

namespace {

// Times of the layer, in milliseconds. The environment may shorten them
// (tests); the defaults are the system's. The hang rule's figures are the
// protocol's, which its clients' deadlines are made of.
struct Timing {
  std::uint32_t wait_ms = 5000;                // wait loop round
  std::uint32_t monitor_ms = kMonitorRoundMs;  // monitor round
  std::uint32_t hang_ms = kHangMs;             // a request in the back-end longer than this is suspect
  std::uint32_t test_scan_ms = kTestScanMs;    // the test scan must answer within this
  std::uint32_t test_fail_ms = 20010;          // pause of the reserved worker after a failed test scan
  std::uint32_t teardown_ms = 10000;           // wait for the workers at teardown
  std::uint32_t start_pause_ms = 0;            // pause before the layer says it serves (tests)
};

Timing ReadTiming() {
  Timing t;
  using px::seam::Milliseconds;
  t.wait_ms = Milliseconds(px::seam::kIpcWaitMs, t.wait_ms);
  t.monitor_ms = Milliseconds(px::seam::kIpcMonitorMs, t.monitor_ms);
  t.hang_ms = Milliseconds(px::seam::kIpcHangMs, t.hang_ms);
  t.test_scan_ms = Milliseconds(px::seam::kIpcTestScanMs, t.test_scan_ms);
  t.test_fail_ms = Milliseconds(px::seam::kIpcTestFailMs, t.test_fail_ms);
  t.teardown_ms = Milliseconds(px::seam::kIpcTeardownMs, t.teardown_ms);
  t.start_pause_ms = Milliseconds(px::seam::kIpcStartPauseMs, t.start_pause_ms);
  return t;
}

struct Worker {
  std::thread thread;
  bool running = false;  // guarded by Generation::mu
  std::vector<unsigned char> request;
  std::vector<unsigned char> reply;
  int log_fd = -1;
  int cpu = -1;    // the client processor the worker last moved to, -1 none
  cpu_set_t home;  // the processors it ran on before it first moved
  bool home_known = false;
  // Client reply events this worker has opened, by event number. Opening a
  // named object costs far more than a scan request's own round trip, and a
  // client keeps its events for its whole life, so they are kept open here.
  std::unordered_map<std::uint32_t, std::unique_ptr<px::NamedEvent>> client_events;
};

constexpr std::size_t kClientEventCacheMax = 256;

// The reply event of client event number `number`, opened once per worker
// (its name is made only when it is opened). Null with the last error set
// when it cannot be opened.
px::NamedEvent* ClientEvent(Worker& w, std::uint32_t number) {
  auto it = w.client_events.find(number);
  if (it != w.client_events.end()) return it->second.get();
  char name[32];
  std::snprintf(name, sizeof name, kClientEventFormat, number);
  auto ev = px::NamedEvent::open(name);
  if (!ev) return nullptr;
  if (w.client_events.size() >= kClientEventCacheMax) w.client_events.clear();
  return w.client_events.emplace(number, std::move(ev)).first->second.get();
}

// Worker k goes back to the processors it ran on before it first followed a
// client.
void GoHome(Worker& w, std::uint32_t k) {
  if (w.cpu < 0 || !w.home_known) return;
  if (::sched_setaffinity(0, sizeof w.home, &w.home) != 0)
    IpcLog::Detail("SERVER: Worker Of Slot %u Cannot Go Back To Its Processors, ERROR : %d", k, errno);
  w.cpu = -1;
}

// Binds worker k to the processor its client stays on until the answer
// (`entry`: the slot's processor entry) unless it is bound there already.
// The client wakes its worker and then sleeps until the answer: on the
// client's processor the worker is woken where the processor is about to
// be free, and wakes its client where it frees it again. Two processes
// whose hand-overs cross between processors pay for waking an idle or busy
// processor on each of them, several times the cost of the hand-over
// itself. Only a client that stays is followed (clients stay while other
// requests are in flight): one that may move is woken wherever the
// scheduler finds room (as it wakes a thread of real-time priority wherever
// no other such thread runs) and would drag its worker after it, a
// migration per request; the worker of such a client goes back to its own
// processors and is placed by the scheduler. A processor the server may not
// use is not tried again while its client stays there.
void FollowClient(Worker& w, std::uint32_t k, std::int32_t entry) {
  const int cpu = slot_cpu_stays(entry) && slot_cpu_of(entry) < CPU_SETSIZE ? slot_cpu_of(entry) : -1;
  if (cpu < 0) {
    GoHome(w, k);
    return;
  }
  if (cpu == w.cpu) return;
  if (!w.home_known) w.home_known = ::sched_getaffinity(0, sizeof w.home, &w.home) == 0;
  w.cpu = cpu;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<std::size_t>(cpu), &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0)
    IpcLog::Detail("SERVER: Worker Of Slot %u Cannot Move To Processor %d, ERROR : %d", k, cpu, errno);
}

// Whether the client of a slot has not yet come for the answer just set
// (the slot still taken for its request).
//
// A worker on its client's processor gives the processor to that client
// once it has set its answer and the client has not run yet: the client
// reads the answer, posts its next request and sleeps, and the worker finds
// that request as it comes back, with no sleep of its own and no wake-up
// for the client to make. Woken with the same standing as its worker (both
// of real-time priority, say), a client would otherwise wait until the
// worker slept, and then pay a system call to wake it; a client that has
// already run (it took the processor at its wake-up) is not waited for.
bool AnswerUnread(const unsigned char* slot, std::int32_t event_number) {
  return load_i32_atomic(slot, kSlotState) == kSlotTaken && load_i32(slot, kSlotEventNumber) == event_number;
}

// One cache line each, as the other per-slot words of the server: every
// worker writes its own at every request.
struct alignas(64) Watch {
  std::atomic<std::int64_t> event{-1};  // client event number of the request in the back-end
  std::atomic<std::uint32_t> tick{0};   // tick at which its back-end call started (0 = idle)
};

// How many of the server's threads have a slot in hand: the main loop or
// the worker from just before its swap from posted to taken wins until the
// worker has answered. While it is not 0 the slot is not freed for a holder
// that ended. One cache line each: workers on different processors count.
struct alignas(64) InHand {
  std::atomic<int> n{0};
};

// Whether the main loop took slot k for its worker.
struct alignas(64) Handed {
  std::atomic<bool> v{false};
};

// What the monitor leaves a worker of a slot it freed for a holder that
// ended: the event number that stood in the slot (its reply event, which the
// worker may keep open; -1 none).
struct alignas(64) Ended {
  std::atomic<std::int64_t> event{-1};
};

// One initialisation of the layer, shared by its threads.
struct Generation {
  Timing timing;
  std::uint32_t B = kDefaultBufferSize;
  std::uint32_t N = kDefaultSlotCount;
  ServerDispatchFn dispatch = nullptr;
  std::string per_thread_switch;
  std::string report_dir;

  // Named objects; reset under `objects_mu` (exclusive) at teardown.
  std::shared_mutex objects_mu;
  bool closed = false;
  std::unique_ptr<px::FileMapping> mapping;
  unsigned char* base = nullptr;
  std::unique_ptr<px::NamedMutex> server_mutex;
  std::unique_ptr<px::NamedSemaphore> semaphore;
  std::unique_ptr<px::NamedEvent> server_event;
  std::unique_ptr<px::NamedEvent> thread_event;
  std::unique_ptr<px::NamedEvent> restart_event;
  std::vector<std::unique_ptr<px::NamedEvent>> start_events;

  std::vector<std::unique_ptr<Worker>> workers;
  std::array<Watch, kMaxSlotCount> watch;
  // Slots the main loop has taken for their workers (set before it wakes
  // the worker, cleared by the worker).
  std::array<Handed, kMaxSlotCount> handed{};
  std::array<InHand, kMaxSlotCount> in_hand{};
  std::array<Ended, kMaxSlotCount> ended{};
  // Monitor only: the holder whose end it has logged, per slot.
  std::array<std::uint64_t, kMaxSlotCount> ended_logged{};
  // Set once the initialisation has made every worker and start event (the
  // monitor starts before them).
  std::atomic<bool> serving{false};
  std::atomic<bool> torn{false};

  // Monitor, test-scan completion and worker ends.
  std::mutex mu;
  std::condition_variable cv;
  bool monitor_stop = false;
  std::uint64_t test_scans_done = 0;
  int workers_alive = 0;
  std::thread monitor;

  std::int32_t Status() const { return load_i32_atomic(base, kHdrStatus); }
  void SetStatus(std::int32_t v) { store_i32_atomic(base, kHdrStatus, v); }
  unsigned char* Slot(std::uint32_t k) const { return base + slot_offset(B, k); }
};

std::mutex g_layer_mu;
std::shared_ptr<Generation> g_gen;  // the generation being served
bool g_restart_flag = false;
// Across a restart the layer keeps the mapping (status 99) until it is
// initialised again, so that a client arriving meanwhile learns that the
// server restarts rather than that it is down.
std::unique_ptr<px::FileMapping> g_kept_mapping;
std::uint32_t g_default_buffer = kDefaultBufferSize;
std::uint32_t g_default_slots = kDefaultSlotCount;

void ThreadLog(Worker& w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ThreadLog(Worker& w, const char* fmt, ...) {
  if (w.log_fd < 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::string line = IpcLog::Format(fmt, ap);
  va_end(ap);
  ssize_t n = ::write(w.log_fd, line.data(), line.size());
  (void)n;
}

// A detail line for the layer log and the worker's own log.
#define WORKER_DETAIL(w, ...)    \
  do {                           \
    IpcLog::Detail(__VA_ARGS__); \
    ThreadLog((w), __VA_ARGS__); \
  } while (0)

bool SetClientEvent(std::int32_t number, const char* failure_fmt) {
  char name[32];
  std::snprintf(name, sizeof name, kClientEventFormat, static_cast<unsigned>(number));
  auto ev = px::NamedEvent::open(name);
  if (!ev || !ev->set()) {
    IpcLog::Error(failure_fmt, name);
    return false;
  }
  return true;
}

// End of a worker on status 97/99 (or after an exception).
void EndWorker(Generation& g, std::uint32_t k, bool wake_client) {
  if (wake_client && k + 1 < g.N) {
    std::shared_lock<std::shared_mutex> lk(g.objects_mu);
    if (!g.closed)
      SetClientEvent(load_i32(g.Slot(k), kSlotEventNumber), "SERVER: ERROR - Failed To Set Event Back : %s");
  }
  Worker& w = *g.workers[k];
  if (w.log_fd >= 0) {
    ::close(w.log_fd);
    w.log_fd = -1;
  }
  g.watch[k].event = -1;
  g.watch[k].tick = 0;
  IpcLog::Detail("SERVER: Got Terminate Request, Now Killing Thread For Slot Number : %u", k);
  std::lock_guard<std::mutex> lk(g.mu);
  w.running = false;
  --g.workers_alive;
  g.cv.notify_all();
}

// Whether worker k has a request to serve now that its start event came:
// the main loop took its slot for it, or its client posted it and woke the
// worker directly (the worker takes it). Neither: a second signal for a
// request already served. Called with objects_mu held. No lock is taken:
// the slot is the worker's when its swap from posted to taken wins.
bool ClaimSlot(Generation& g, std::uint32_t k) {
  if (g.handed[k].v.load(std::memory_order_relaxed) && g.handed[k].v.exchange(false, std::memory_order_acq_rel))
    return true;
  unsigned char* s = g.Slot(k);
  if (load_i32_atomic(s, kSlotState) != kSlotPosted) return false;
  // A stop is the main loop's to serve: it is left posted for it.
  if (load_i32(s, kSlotFunction) == kFnStopServer) {
    if (!g.server_event->set())
      IpcLog::Error("SERVER: ERROR - While Seting Event %s For Wakeup Thread, ERROR %u", kServerEventName,
                    px::last_error());
    return false;
  }
  g.in_hand[k].n.fetch_add(1);
  if (cas_i32(s, kSlotState, kSlotPosted, kSlotTaken)) return true;
  g.in_hand[k].n.fetch_sub(1);
  return false;
}

// Worker k lets go of what it kept for the client of a slot the monitor
// freed because its holder ended: the reply event it kept open, and the
// client's processor.
void LetGoOfEndedClient(Generation& g, Worker& w, std::uint32_t k) {
  const std::int64_t number = g.ended[k].event.exchange(-1);
  if (number < 0) return;
  w.client_events.erase(static_cast<std::uint32_t>(number));
  GoHome(w, k);
}

void ReservedWorker(const std::shared_ptr<Generation>& gp, std::uint32_t k) {
  Generation& g = *gp;
  Worker& w = *g.workers[k];
  for (;;) {
    px::NamedEvent* start;
    {
      std::shared_lock<std::shared_mutex> lk(g.objects_mu);
      if (g.closed || g.torn) break;
      start = g.start_events[k].get();
    }
    start->wait(px::kInfinite);
    if (g.torn) break;
    WORKER_DETAIL(w, "SERVER: Now Sending Test Scan Request...");
    std::int32_t rc = g.dispatch(static_cast<std::uint32_t>(kFnTestScan), nullptr, 0, nullptr, 0);
    if (g.torn) break;
    if (rc == 0) {
      WORKER_DETAIL(w, "SERVER: Test Scan Request Complete Successfully...");
      {
        std::lock_guard<std::mutex> lk(g.mu);
        ++g.test_scans_done;
        g.cv.notify_all();
      }
      WORKER_DETAIL(w, "SERVER: Successfully Send Test Scan Success Signal To Monitor Thread...");
    } else {
      if (rc != 1)
        IpcLog::Error("SERVER: ERROR - Some Problem While Completing Scan Request ...%d", rc);
      else
        IpcLog::Error("SERVER: ERROR - Some Problem While Completing Scan Request ...");
      std::unique_lock<std::mutex> lk(g.mu);
      g.cv.wait_for(lk, std::chrono::milliseconds(g.timing.test_fail_ms), [&] { return g.torn.load(); });
    }
  }
  EndWorker(g, k, false);
}

void SlotWorker(std::shared_ptr<Generation> gp, std::uint32_t k) {
  Generation& g = *gp;
  if (k >= g.N) {
    IpcLog::Error("SERVER: ERROR - Some Wrong Event Number Send For Wait On It %u", k);
    IpcLog::Error("SERVER: ERROR - Exiting Thread");
    return;
  }
  Worker& w = *g.workers[k];
  if (!g.per_thread_switch.empty() && g.per_thread_switch[0] == '1') {
    std::string path = AddTrailingSeparator(g.report_dir) + std::to_string(TickCount()) + ".log";
    w.log_fd = OpenSharedLogFile(path);
    if (w.log_fd < 0) IpcLog::Error("SERVER: ERROR - While Creating Thread Log File : %s", path.c_str());
  }
  {
    std::shared_lock<std::shared_mutex> lk(g.objects_mu);
    if (!g.closed) g.thread_event->set();
  }
  if (k == g.N - 1) {
    ReservedWorker(gp, k);
    return;
  }
  AdaptiveSpin spin;
  for (;;) {
    px::NamedEvent* start;
    {
      std::shared_lock<std::shared_mutex> lk(g.objects_mu);
      if (g.closed) break;
      start = g.start_events[k].get();
    }
    // The next request of a busy client may follow at once; but a worker on
    // its client's processor does not poll for it, which would keep the
    // client from that processor.
    if (w.cpu >= 0)
      start->wait(px::kInfinite);
    else
      spin.Wait(*start, px::kInfinite);
    WORKER_DETAIL(w, "SERVER: Got Event On Slot %u Now Started Work For Request", k);
    std::uint32_t function, req_len, cap;
    std::int32_t event_number;
    {
      std::shared_lock<std::shared_mutex> lk(g.objects_mu);
      if (g.closed) break;
      std::int32_t st = g.Status();
      if (g.torn || st == kStatusShutdown || st == kStatusRestart) {
        lk.unlock();
        EndWorker(g, k, true);
        return;
      }
      LetGoOfEndedClient(g, w, k);
      if (!ClaimSlot(g, k)) continue;
      unsigned char* s = g.Slot(k);
      const SlotRequest posted = ReadSlotRequest(s, g.B);
      event_number = posted.event_number;
      function = posted.function;
      req_len = posted.length;
      cap = posted.capacity;
      store_i32(s, g.B, static_cast<std::int32_t>(cap));
      std::memcpy(w.request.data(), s + kSlotRequest, req_len);
      std::memcpy(w.reply.data(), s + g.B + 4, cap);
      if (const std::size_t off = slot_cpu_offset(k)) FollowClient(w, k, load_i32_atomic(g.base, off));
    }
    ThreadLog(w, "Function = %u Request = %.*s Length = %u Reply Capacity = %u", function, static_cast<int>(req_len),
              reinterpret_cast<const char*>(w.request.data()), req_len, cap);
    g.watch[k].event = event_number;
    std::uint32_t tick = TickCount();
    g.watch[k].tick = tick ? tick : 1;
    std::int32_t rc = 0;
    bool failed = false;
    try {
      rc = g.dispatch(function, req_len ? w.request.data() : w.request.data(), req_len, w.reply.data(), cap);
    } catch (...) {
      failed = true;
    }
    g.watch[k].event = -1;
    g.watch[k].tick = 0;
    bool client_next = false;
    {
      std::shared_lock<std::shared_mutex> lk(g.objects_mu);
      if (g.closed) break;  // a hung call that came back after the teardown: nothing to do
      unsigned char* s = g.Slot(k);
      if (failed) {
        store_i32_atomic(s, kSlotState, kSlotFailed);
        IpcLog::Error("SERVER: ERROR gpServerDispatchFunction Throws an Exception");
        ThreadLog(w, "Function = %u Length = %u", function, req_len);
      } else {
        if (rc != 0) {
          IpcLog::Error("ERROR ERROR ERROR ERROR ERROR");
          IpcLog::Error("SERVER: ERROR gpServerDispatchFunction Not Succeeded...%u", static_cast<unsigned>(rc));
          IpcLog::Error("ERROR ERROR ERROR ERROR ERROR");
        }
        if (!g.torn) std::memcpy(s + g.B + 4, w.reply.data(), cap);
        // A reload tells whether the engine has its database: the header
        // says so to everyone who looks.
        if (!g.torn && rc == 0 && function == static_cast<std::uint32_t>(kFnReload) && cap >= kReplySize) {
          const bool loaded = load_i32(w.reply.data(), kReplyResult) >= 0;
          store_i32_atomic(g.base, kHdrDatabase, loaded ? kDatabaseLoaded : kDatabaseNone);
          if (!loaded) IpcLog::Error("SERVER: ERROR - The engine has no usable virus database after the reload");
        }
      }
      WORKER_DETAIL(w, "SERVER: Request Completed On Slot %u With Return Value %d", k, rc);
      if (!g.torn) {
        px::NamedEvent* ev = ClientEvent(w, static_cast<std::uint32_t>(event_number));
        if (!ev || !ev->set()) {
          const std::uint32_t err = px::last_error();
          char name[32];
          std::snprintf(name, sizeof name, kClientEventFormat, static_cast<unsigned>(event_number));
          if (!ev) {
            IpcLog::Error("SERVER: ERROR - Unable To Open Event : %s Error : %u", name, err);
            IpcLog::Error("SERVER: ERROR heClientEvent is NULL");
          } else {
            IpcLog::Error("SERVER: ERROR - While Setting For Event EventName = %s", name);
          }
        } else {
          client_next = w.cpu >= 0 && AnswerUnread(s, event_number);
        }
      }
      g.in_hand[k].n.fetch_sub(1);
    }
    if (client_next) ::sched_yield();
    WORKER_DETAIL(w, "SERVER: Successfully Completion Of One Request From Slot Number : %u", k);
    WORKER_DETAIL(w, "SERVER: Going Back For Next Event On Same Slot");
  }
  EndWorker(g, k, false);
}

// Frees the client slots whose holder ended without freeing them, and gives
// back the count of "ServerSemaphore" each such holder took for its slot. A
// slot the server has in hand is freed at a later round, once its worker
// has answered. A holder that lives keeps its slot, stopped or not; a slot
// without a holder is left as it is.
void FreeSlotsOfEndedHolders(Generation& g) {
  std::shared_lock<std::shared_mutex> lk(g.objects_mu);
  if (g.closed || g.torn || !g.serving) return;
  for (std::uint32_t k = 0; k + 1 < g.N; ++k) {
    const std::size_t owner_off = slot_owner_offset(k);
    if (!owner_off) continue;
    const std::uint64_t owner = load_u64_atomic(g.base, owner_off);
    if (owner == 0) continue;
    const std::int32_t pid = slot_owner_pid(owner);
    if (!px::process_ended(pid, slot_owner_start(owner))) continue;
    // A holder clears the word before it frees its slot: the word still
    // naming it now that it has ended says the slot is still its own.
    if (load_u64_atomic(g.base, owner_off) != owner) continue;
    unsigned char* s = g.Slot(k);
    const std::int32_t state = load_i32_atomic(s, kSlotState);
    if (g.ended_logged[k] != owner) {
      g.ended_logged[k] = owner;
      IpcLog::Error("SERVER: ERROR - Client Process %d Ended Holding Slot %u In State %d", pid, k, state);
    }
    // Claimed or posted: nothing of the server's is in it. Taken or failed:
    // once no thread of the server has it in hand.
    const bool idle = state == kSlotClaimed || state == kSlotPosted ||
                      ((state == kSlotTaken || state == kSlotFailed) && g.in_hand[k].n.load() == 0);
    if (!idle) continue;
    const std::int32_t event = load_i32(s, kSlotEventNumber);
    if (const std::size_t cpu_off = slot_cpu_offset(k)) store_i32_atomic(g.base, cpu_off, 0);
    if (!cas_i32(s, kSlotState, state, kSlotFree)) continue;
    // A new client may have claimed the slot since: its own word stays.
    cas_u64(g.base, owner_off, owner, 0);
    g.ended_logged[k] = 0;
    if (!g.semaphore->release()) IpcLog::Detail("SERVER: %s Is Already At Its Full Count", kServerSemaphoreName);
    IpcLog::Below8("SERVER: Freed Slot %u Of Ended Client Process %d", k, pid);
    if (state != kSlotClaimed) {
      g.ended[k].event = event;
      if (g.start_events[k] && !g.start_events[k]->set())
        IpcLog::Error("SERVER: ERROR - While Seting Event StartThread%u For Wakeup Thread, ERROR %u", k,
                      px::last_error());
    }
  }
}

void Monitor(std::shared_ptr<Generation> gp) {
  Generation& g = *gp;
  for (;;) {
    FreeSlotsOfEndedHolders(g);
    for (std::uint32_t k = 0; k + 1 < g.N; ++k) {
      std::int64_t ev = g.watch[k].event;
      std::uint32_t start = g.watch[k].tick;
      if (ev < 0 || start == 0) continue;
      if (static_cast<std::uint32_t>(TickCount() - start) <= g.timing.hang_ms) continue;
      IpcLog::Detail("SERVER: Found Timeout Now Trying For Test Scan.... ");
      std::uint64_t before;
      {
        std::lock_guard<std::mutex> lk(g.mu);
        before = g.test_scans_done;
      }
      bool signalled = false;
      {
        std::shared_lock<std::shared_mutex> lk(g.objects_mu);
        if (g.closed) return;
        signalled = g.start_events[g.N - 1]->set();
      }
      bool completed = false;
      if (signalled) {
        IpcLog::Detail("SERVER: Successfully Send Signal For Doing Test Scan.... ");
        IpcLog::Detail("SERVER: Now Waiting For Signal For Completion Of Test Scan.... ");
        std::unique_lock<std::mutex> lk(g.mu);
        completed = g.cv.wait_for(lk, std::chrono::milliseconds(g.timing.test_scan_ms),
                                  [&] { return g.test_scans_done != before || g.monitor_stop; });
        if (g.monitor_stop) return;
      }
      if (completed) {
        IpcLog::Detail("SERVER: Test Scan Completed Successfully.... ");
        IpcLog::Detail("SERVER: So Not Restarting Server...");
        continue;
      }
      if (signalled)
        IpcLog::Error("SERVER: ERROR - Test Scan WAIT_TIMEOUT --> %u", static_cast<unsigned>(px::WAIT_TIMEOUT));
      else
        IpcLog::Error("SERVER: ERROR - Failed To Set Signal For Doing Test Scan.... %u", px::last_error());
      std::shared_lock<std::shared_mutex> lk(g.objects_mu);
      if (g.closed) return;
      g.SetStatus(kStatusRestart);
      IpcLog::Detail("***************************");
      IpcLog::Detail("Found Restart Condition....");
      IpcLog::Detail("***************************");
      if (!g.restart_event->set())
        IpcLog::Error("SERVER: ERROR - Failed To Set Restart Event, Error Code : %u", px::last_error());
      return;
    }
    std::unique_lock<std::mutex> lk(g.mu);
    if (g.cv.wait_for(lk, std::chrono::milliseconds(g.timing.monitor_ms), [&] { return g.monitor_stop; })) return;
  }
}

// Closes everything of a generation. `wait_workers`: the wait loop's
// teardown, which gives the workers time to end.
void Teardown(const std::shared_ptr<Generation>& gp, bool wait_workers, bool keep_mapping = false) {
  Generation& g = *gp;
  g.torn = true;
  for (auto& w : g.watch) {
    w.event = -1;
    w.tick = 0;
  }
  {
    std::lock_guard<std::mutex> lk(g.mu);
    g.monitor_stop = true;
    g.cv.notify_all();
  }
  if (g.monitor.joinable()) g.monitor.join();
  if (wait_workers) {
    std::unique_lock<std::mutex> lk(g.mu);
    g.cv.wait_for(lk, std::chrono::milliseconds(g.timing.teardown_ms), [&] { return g.workers_alive == 0; });
  }
  for (std::uint32_t k = 0; k < g.workers.size(); ++k) {
    Worker& w = *g.workers[k];
    bool running;
    {
      std::lock_guard<std::mutex> lk(g.mu);
      running = w.running;
    }
    if (!w.thread.joinable()) continue;
    if (running) {
      // Cannot be ended: it is left to come back on its own.
      IpcLog::Detail("SERVER: Found Alive Thread For Slot : %u", k);
      w.thread.detach();
    } else {
      w.thread.join();
    }
  }
  std::unique_lock<std::shared_mutex> lk(g.objects_mu);
  g.closed = true;
  g.start_events.clear();
  g.restart_event.reset();
  g.thread_event.reset();
  g.server_event.reset();
  g.semaphore.reset();
  g.server_mutex.reset();
  g.base = nullptr;
  if (keep_mapping)
    g_kept_mapping = std::move(g.mapping);
  else
    g.mapping.reset();
}

// Wakes the workers of a generation (status already written).
void WakeAllWorkers(Generation& g) {
  std::shared_lock<std::shared_mutex> lk(g.objects_mu);
  for (std::uint32_t k = 0; k < g.start_events.size(); ++k) {
    bool alive;
    {
      std::lock_guard<std::mutex> l2(g.mu);
      alive = g.workers[k]->running;
    }
    if (alive && g.start_events[k] && !g.start_events[k]->set())
      IpcLog::Error("SERVER: ERROR - Failed To Set Termination Event For Slot : %u, Error Code : %u", k,
                    px::last_error());
  }
}

std::int32_t InitFailure(const std::shared_ptr<Generation>& g, std::int32_t code) {
  Teardown(g, false);
  g_kept_mapping.reset();
  IpcLog::Milestone("*************************");
  IpcLog::Milestone("TBN IPC Layer UnInstalled");
  IpcLog::Milestone("*************************");
  IpcLog::Close();
  return code;
}

std::int32_t Initialize(ServerDispatchFn dispatch, std::int32_t buffer_size, std::int32_t slot_count) {
  auto g = std::make_shared<Generation>();
  g->timing = ReadTiming();
  g->dispatch = dispatch;
  if (buffer_size > 0) g_default_buffer = static_cast<std::uint32_t>(buffer_size);
  if (slot_count > 0) g_default_slots = static_cast<std::uint32_t>(slot_count);
  g->B = g_default_buffer;
  g->N = g_default_slots;
  // The watch table holds 33 entries; a slot needs room for the scan request and reply.
  if (!dispatch || g->N < 2 || g->N > kMaxSlotCount || g->B < kScanRequestSize + 20 || g->B > (1u << 20))
    return TBNIPCS_ERROR_SERVERINIT;
  const std::size_t map_size = mapping_size(g->B, g->N);

  // Settings. A value the registry mirror cannot give (its key opens, the
  // value does not read), or a main ini that cannot be read whole, is no
  // missing one: the layer goes on as if it were
  // "0", and says so once its log can be written.
  std::string install = ReadWinIniDirect("Parcelox", "InstallDirectory", "");
  std::string ini;
  if (!install.empty()) ini = AddTrailingSeparator(install) + "parcelox.ini";
  std::string unread_keys, unread_why;
  auto setting = [&](const char* key) -> std::string {
    if (ini.empty()) return "0";
    std::string why;
    std::string v = GetPrivateProfileStringX("General", key, "0", ini, &why);
    if (why.empty()) return v;
    if (unread_why.empty()) unread_why = why;
    unread_keys += unread_keys.empty() ? key : std::string(", ") + key;
    return "0";
  };
  std::string debug = setting("Debug");
  g->report_dir = setting("ReportDirectory");
  g->per_thread_switch = setting("LogPerThread");
  // The default "0" of ReportDirectory stands for "not set".
  if (g->report_dir == "0") g->report_dir.clear();
  IpcLog::Configure(g->report_dir.empty() ? "" : AddTrailingSeparator(g->report_dir) + "ipcLsrvr.log",
                    static_cast<std::uint32_t>(std::atoi(debug.c_str())));

  bool existed = false;
  if (!IpcLog::Open(&existed)) {
    IpcLog::Error("SERVER: ERROR - CreateMutex() failed for synchronizing logging debug messages, ERROR : %u",
                  px::last_error());
    return TBNIPCS_ERROR_SERVERINIT;
  }
  if (existed && !g_restart_flag) {
    IpcLog::Error("SERVER: ERROR - Mutex For Synchronizing Logging Debug Messages Already Exists");
    IpcLog::Close();
    return TBNIPCS_ERROR_ALREADYRUNNING;
  }
  // Without a live server, objects that still exist are held only by clients
  // of a server that died: they are taken over.
  const bool accept_existing = g_restart_flag || !existed;
  const bool stale = !g_restart_flag;
  IpcLog::Milestone("*************************");
  IpcLog::Milestone("TBN IPC Layer");
  IpcLog::Milestone("*************************");
  if (!unread_keys.empty()) {
    // Without a log of its own (no report folder known) the server's
    // standard error is where it is said.
    if (g->report_dir.empty())
      std::fprintf(stderr, "skelwith: [General] %s of %s cannot be read: %s; taken as 0, ipcLsrvr.log is not written\n",
                   unread_keys.c_str(), ini.c_str(), unread_why.c_str());
    IpcLog::Error("SERVER: ERROR - [General] %s of %s cannot be read: %s; taken as 0", unread_keys.c_str(), ini.c_str(),
                  unread_why.c_str());
  }

  auto exists_check = [&](bool obj_existed, const char* msg) {
    if (obj_existed && !accept_existing) {
      IpcLog::Error("%s", msg);
      return false;
    }
    return true;
  };

  bool map_existed = false;
  g->mapping = px::FileMapping::create(kMappingName, map_size, &map_existed);
  if (!g->mapping) {
    IpcLog::Error("SERVER: ERROR - CreateFileMapping() failed, ERROR : %u", px::last_error());
    return InitFailure(g, TBNIPCS_ERROR_SERVERINIT);
  }
  if (!exists_check(map_existed, "SERVER: ERROR - File Mapping Object already exits"))
    return InitFailure(g, TBNIPCS_ERROR_ALREADYRUNNING);
  if (g->mapping->size() < map_size) {
    IpcLog::Error("SERVER: ERROR - MapViewOfFile() failed, ERROR : %u", static_cast<unsigned>(px::ERROR_INVALID_DATA));
    return InitFailure(g, TBNIPCS_ERROR_SERVERINIT);
  }
  bool e = false;
  g->server_mutex = px::NamedMutex::create(kServerMutexName, false, &e);
  if (!g->server_mutex) {
    IpcLog::Error("SERVER: ERROR - CreateMutex() failed for ServerMutex, ERROR : %u", px::last_error());
    return InitFailure(g, TBNIPCS_ERROR_SERVERINIT);
  }
  if (!exists_check(e, "SERVER: ERROR - ServerMutex already exits"))
    return InitFailure(g, TBNIPCS_ERROR_ALREADYRUNNING);
  g->semaphore = px::NamedSemaphore::create(kServerSemaphoreName, g->N - 1, g->N - 1, &e);
  if (!g->semaphore) {
    IpcLog::Error("SERVER: ERROR - CreateSemaphore() failed for ServerSemaphore, ERROR : %u", px::last_error());
    return InitFailure(g, TBNIPCS_ERROR_SERVERINIT);
  }
  if (!exists_check(e, "SERVER: ERROR - ServerSemaphore already exits"))
    return InitFailure(g, TBNIPCS_ERROR_ALREADYRUNNING);
  g->server_event = px::NamedEvent::create(kServerEventName, false, false, &e);
  if (!g->server_event) {
    IpcLog::Error("Server: ERROR - CreateEvent() failed for ServerEvent, ERROR : %u", px::last_error());
    return InitFailure(g, TBNIPCS_ERROR_SERVERINIT);
  }
  if (!exists_check(e, "SERVER: ERROR - ServerEvent already exits"))
    return InitFailure(g, TBNIPCS_ERROR_ALREADYRUNNING);
  g->thread_event = px::NamedEvent::create(kThreadEventName, false, false, &e);
  if (!g->thread_event) {
    IpcLog::Error("Server: ERROR - CreateEvent() failed for ServerEvent, ERROR : %u", px::last_error());
    return InitFailure(g, TBNIPCS_ERROR_SERVERINIT);
  }
  if (!exists_check(e, "SERVER: ERROR - ServerEvent already exits"))
    return InitFailure(g, TBNIPCS_ERROR_ALREADYRUNNING);

  g->base = static_cast<unsigned char*>(g->mapping->data());
  if (!map_existed) {
    IpcLog::Detail("SERVER: Setting SM Data to 0");
  } else if (stale) {
    // Left over from a server that is gone: no request in it is alive.
    IpcLog::Detail("SERVER: Setting SM Data to 0");
    std::memset(g->base, 0, map_size);
  } else {
    IpcLog::Detail("SERVER: Copying Data in Shared Memory");
  }
  store_i32(g->base, kHdrBufferSize, static_cast<std::int32_t>(g->B));
  store_i32(g->base, kHdrZero, 0);
  // The host starts the layer once the engine is ready with its database.
  store_i32_atomic(g->base, kHdrDatabase, kDatabaseLoaded);
  // Clients may wake a slot's worker themselves.
  store_i32_atomic(g->base, kHdrSlotWake, kSlotWakeWorker);

  if (g->timing.start_pause_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(g->timing.start_pause_ms));
  g->restart_event = px::NamedEvent::create(kRestartEventName, false, false, &e);
  if (!g->restart_event) {
    IpcLog::Error("SERVER: ERROR - Unable To Create Restart Event, ERROR : %u", px::last_error());
    return InitFailure(g, TBNIPCS_ERROR_SERVERINIT);
  }
  if (!exists_check(e, "SERVER: ERROR - ServerEvent already exits"))
    return InitFailure(g, TBNIPCS_ERROR_ALREADYRUNNING);
  g->restart_event->reset();
  g->server_event->reset();
  g->thread_event->reset();
  // Serving is said only now that "RestartIpcLayer" is there: a client
  // takes a running server without it for gone (and scans in its own
  // process); one that comes during a restart sees status 99 until here
  // and waits.
  g->SetStatus(kStatusRunning);
  try {
    g->monitor = std::thread(Monitor, g);
  } catch (...) {
    IpcLog::Error("SERVER: ERROR - Unable To Create Monitor Thread, ERROR : %u", px::last_error());
    return InitFailure(g, TBNIPCS_ERROR_SERVERINIT);
  }

  g->start_events.resize(g->N);
  g->workers.resize(g->N);
  for (std::uint32_t k = 0; k < g->N; ++k) {
    auto w = std::make_unique<Worker>();
    w->request.resize(g->B);
    w->reply.resize(g->B);
    g->workers[k] = std::move(w);
  }
  for (std::uint32_t k = 0; k < g->N; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, kStartThreadFormat, k);
    auto ev = px::NamedEvent::create(name, false, false);
    if (!ev) {
      IpcLog::Error("SERVER: ERROR - Unable To Create Thread Event For Slot Number : %u", k);
      continue;
    }
    ev->reset();
    g->start_events[k] = std::move(ev);
    {
      std::lock_guard<std::mutex> lk(g->mu);
      g->workers[k]->running = true;
      ++g->workers_alive;
    }
    try {
      g->workers[k]->thread = std::thread(SlotWorker, g, k);
    } catch (...) {
      IpcLog::Error("SERVER: ERROR - Unable To Create Thread For Slot Number : %u", k);
      std::lock_guard<std::mutex> lk(g->mu);
      g->workers[k]->running = false;
      --g->workers_alive;
      g->start_events[k].reset();
      continue;
    }
    g->thread_event->wait(px::kInfinite);
  }

  IpcLog::Milestone("TBN IPC Layer Installed Succesfully...");
  if (g_restart_flag) {
    g_restart_flag = false;
    IpcLog::Milestone("SERVER: This Init Request Comes After Restarting Server...");
  } else {
    IpcLog::Milestone("SERVER: This Init Request Comes Before Restarting Server...");
  }
  g_kept_mapping.reset();
  g->serving = true;
  g_gen = g;
  return 0;
}

std::int32_t Shutdown(const std::shared_ptr<Generation>& g, bool restart) {
  Teardown(g, true, restart);
  IpcLog::Milestone("SERVER: TBN IPC Layer UnInstalled Successfully");
  IpcLog::Below8(restart ? "SERVER: Restarted Successfully..." : "SERVER: Shutdown Successfully...");
  IpcLog::Close();
  g_gen.reset();
  return restart ? TBNIPCS_SERVER_RESTART : TBNIPCS_SERVER_SHUTDOWN;
}

std::int32_t WaitLoop() {
  std::shared_ptr<Generation> gp = g_gen;
  if (!gp || !gp->server_event || !gp->restart_event) {
    IpcLog::Error("SERVER: ERROR - IPC Layer is not initialized, ghServerEvent/ghRestartEvent NULL");
    if (gp) return Shutdown(gp, false);
    return TBNIPCS_SERVER_SHUTDOWN;
  }
  Generation& g = *gp;
  std::vector<char> taken(g.N, 0);
  px::Waitable* objs[2] = {g.server_event.get(), g.restart_event.get()};
  AdaptiveSpin spin;
  for (;;) {
    std::size_t idx = 0;
    px::WaitResult r = spin.WaitAny(std::span<px::Waitable* const>(objs, 2), g.timing.wait_ms, &idx);
    if (r == px::WaitResult::Failed) {
      IpcLog::Error("SERVER: ERROR - Waiting For Server/Restart Event Failed, ERROR : %u", px::last_error());
      continue;
    }
    if (r == px::WaitResult::Abandoned) {
      IpcLog::Error("SERVER: ERROR - Waiting For Server/Restart Event Return Some Unknown Result");
      continue;
    }
    if (r == px::WaitResult::Signaled && idx == 1) {
      g_restart_flag = true;
      g.torn = true;
      IpcLog::Milestone("***********************************");
      IpcLog::Milestone("Restarting IPC Layer Server Now....");
      IpcLog::Milestone("***********************************");
      IpcLog::Detail("SERVER: Signaling All Thread For Termination");
      g.SetStatus(kStatusRestart);
      WakeAllWorkers(g);
      int signals = 0;
      for (std::uint32_t k = 0; k + 1 < g.N; ++k) {
        std::int64_t ev = g.watch[k].event;
        if (ev < 0) continue;
        if (SetClientEvent(static_cast<std::int32_t>(ev),
                           "SERVER: ERROR - Failed To Set Event For Connected Client : %s"))
          ++signals;
      }
      IpcLog::Detail("SERVER: Total Signals Send : %d", signals);
      return Shutdown(gp, true);
    }
    // A posted request, or the periodic look at the slots.
    if (!g.server_mutex) {
      IpcLog::Error("SERVER: ERROR - IPC Layer is not initialized, ghServerMutex NULL");
      return Shutdown(gp, false);
    }
    for (std::uint32_t k = 0; k + 1 < g.N; ++k) {
      unsigned char* s = g.Slot(k);
      if (load_i32_atomic(s, kSlotState) != kSlotPosted) continue;
      g.in_hand[k].n.fetch_add(1);
      if (cas_i32(s, kSlotState, kSlotPosted, kSlotTaken)) {
        taken[k] = 1;
        g.handed[k].v.store(true, std::memory_order_release);
      } else {
        g.in_hand[k].n.fetch_sub(1);
      }
    }
    for (std::uint32_t k = 0; k + 1 < g.N; ++k) {
      if (!taken[k]) continue;
      taken[k] = 0;
      unsigned char* s = g.Slot(k);
      if (load_i32(s, kSlotFunction) == kFnStopServer) {
        SetClientEvent(load_i32(s, kSlotEventNumber), "SERVER: ERROR - Setting Event %s");
        IpcLog::Milestone("SERVER: Got request For Terminating IPC Layer");
        IpcLog::Milestone("Now Shutting Down IPC Layer");
        g.torn = true;
        g.SetStatus(kStatusShutdown);
        WakeAllWorkers(g);
        // The slots not served are freed by their clients, who see status 97.
        return Shutdown(gp, false);
      }
      if (!g.start_events[k] || !g.start_events[k]->set()) {
        char name[32];
        std::snprintf(name, sizeof name, kStartThreadFormat, k);
        IpcLog::Error("SERVER: ERROR - While Seting Event %s For Wakeup Thread, ERROR %u", name, px::last_error());
      } else {
        IpcLog::Detail("SERVER: Successfully Set Event StartThread%u For Wakeup Thread", k);
      }
    }
  }
}

}  // namespace

PX_EXPORT int PxDllMain(int reason) {
  IpcLog::Detail(reason == px::kDllProcessAttach ? "SERVER: New DLL_PROCESS_ATTACH" : "SERVER: New DLL_PROCESS_DETACH");
  return 1;
}

PX_EXPORT std::int32_t PXL_InitializeIPCLayerEx(ServerDispatchFn dispatch, std::int32_t buffer_size,
                                                std::int32_t slot_count, std::int32_t reserved) {
  if (reserved != 0) return TBNIPCS_ERROR_UNSUPPORTED;
  std::lock_guard<std::mutex> lk(g_layer_mu);
  IpcLog::Detail("SERVER: New PXL_InitializeIPCLayerEx Call");
  if (g_gen) return TBNIPCS_ERROR_ALREADYRUNNING;
  try {
    return Initialize(dispatch, buffer_size, slot_count);
  } catch (...) {
    IpcLog::Error("SERVER: ERROR - Exception PXL_InitializeIPCLayer");
    return TBNIPCS_ERROR_SERVERINIT;
  }
}

PX_EXPORT std::int32_t PXL_WaitOnClientRequestEx() {
  IpcLog::Detail("SERVER: New PXL_WaitOnClientRequestEx Call");
  try {
    return WaitLoop();
  } catch (...) {
    IpcLog::Error("SERVER: ERROR - Exception PXL_WaitOnClientRequest");
    return TBNIPCS_ERROR_WAITFORCLIENT;
  }
}
