#pragma once
// The shared-memory protocol between the scan server and its clients: the
// layout of "ShredFileMapMemory", slot states, server status values, function
// numbers and the names of the named objects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pxscan {

inline constexpr std::uint32_t kDefaultBufferSize = 1024;  // B
inline constexpr std::uint32_t kDefaultSlotCount = 33;     // N
inline constexpr std::uint32_t kMaxSlotCount = 33;         // size of the server's watch table
inline constexpr std::uint32_t kHeaderSize = 4096;

// Header fields (byte offsets).
inline constexpr std::size_t kHdrBufferSize = 0;
inline constexpr std::size_t kHdrZero = 4;
inline constexpr std::size_t kHdrStatus = 8;
// The server's virus database (in what was the header's zero area, so a
// reader that does not know the field finds 0, "loaded").
inline constexpr std::size_t kHdrDatabase = 12;
// How a client wakes the server for a posted slot (likewise in the zero
// area: a server that does not know the field leaves 0 there).
inline constexpr std::size_t kHdrSlotWake = 16;
// The processor a client posted each slot from, plus one (0: not known), one
// int32 per slot from this offset (likewise in the zero area: a server that
// does not know the field ignores it), with kSlotCpuStays added when the
// client stays on that processor until its answer has come. The worker of a
// slot whose client stays moves to that processor: the client wakes it there
// and then sleeps, and the worker wakes the client there in turn, so the
// hand-overs of a request stay on one processor instead of crossing between
// two. (A client that may move would be woken wherever the scheduler finds a
// processor free, and would drag its worker after it.)
inline constexpr std::size_t kHdrSlotCpu = 64;
inline constexpr std::int32_t kSlotCpuStays = 1 << 16;
// The process that holds each slot, one 64-bit word per slot from this
// offset (likewise in the zero area, after the client processors): its
// process id in the low kOwnerPidBits bits and its start time above them
// (slot_owner below). A client writes it once its claim has won and clears
// it before it frees the slot; the server frees a slot whose holder has
// ended (killed, say), which nobody else would ever free. 0: not known (a
// client that does not write it), and such a slot is left to its client.
inline constexpr std::size_t kHdrSlotOwner = 256;

// Server status values.
inline constexpr std::int32_t kStatusRunning = 98;
inline constexpr std::int32_t kStatusRestart = 99;
inline constexpr std::int32_t kStatusShutdown = 97;

// Database values: the engine has its signatures, or the last reload left
// it without a usable database (it scans nothing until a reload works).
inline constexpr std::int32_t kDatabaseLoaded = 0;
inline constexpr std::int32_t kDatabaseNone = 1;

// Slot wake values. Every server serves a slot posted with "ServerEvent"
// set: its main loop takes the slot and wakes the slot's worker. A server
// that writes kSlotWakeWorker also lets the client set "StartThread%u" of
// the slot it posted instead: the worker then takes the slot itself, one
// hand-over fewer per request.
inline constexpr std::int32_t kSlotWakeServerEvent = 0;
inline constexpr std::int32_t kSlotWakeWorker = 1;

// Slot fields (byte offsets inside a slot of 2 x B bytes).
inline constexpr std::size_t kSlotState = 0;
inline constexpr std::size_t kSlotEventNumber = 4;
inline constexpr std::size_t kSlotFunction = 8;
inline constexpr std::size_t kSlotRequestLength = 12;
inline constexpr std::size_t kSlotReplyCapacity = 16;
inline constexpr std::size_t kSlotRequest = 20;
// The reply half starts at B: the reply capacity as used, then the reply.

// Slot states. A slot changes hands by compare-and-swap on its state word
// (cas_i32 below): a client claims a free slot (0 -> 3), fills it and posts
// it (3 -> 1); the server takes a posted slot (1 -> 2) and ends it (2, or 4
// when its work failed); the client that posted it frees it (-> 0). A slot
// whose holder (kHdrSlotOwner) ended without freeing it is freed by the
// server, once it has ended its work on the slot. No lock
// stands between the two sides: "ServerMutex" is still created, for clients
// that take it, but no side waits on it, so a process that holds it and
// does not let go (stopped, say) stops nobody. Each word has one writer at a
// time: the claimant or poster, or the one server thread whose swap won.
inline constexpr std::int32_t kSlotFree = 0;
inline constexpr std::int32_t kSlotPosted = 1;
inline constexpr std::int32_t kSlotTaken = 2;
inline constexpr std::int32_t kSlotClaimed = 3;
inline constexpr std::int32_t kSlotFailed = 4;

// Function numbers.
inline constexpr std::int32_t kFnScan = 1;
inline constexpr std::int32_t kFnReload = 2;
inline constexpr std::int32_t kFnSetDatabaseFolder = 3;
inline constexpr std::int32_t kFnTestScan = 998;
inline constexpr std::int32_t kFnStopServer = 999;

// Times of the protocol, in milliseconds. The server's hang rule: a
// request whose back-end work has lasted longer than kHangMs is suspect; the
// server's monitor, which looks every kMonitorRoundMs, then runs a test scan,
// and when that does not end within kTestScanMs the server restarts its
// layer, which wakes every waiting client (its call answers 5).
inline constexpr std::uint32_t kHangMs = 20000;
inline constexpr std::uint32_t kTestScanMs = 20000;
inline constexpr std::uint32_t kMonitorRoundMs = 5000;
// A client gives up on a call that has had no answer for this many times the
// hang figure: by then the server's own rule would have woken it, so the
// server is stuck as a whole (stopped, say) and the call answers 3.
inline constexpr std::uint32_t kCallDeadlineHangs = 3;
static_assert(std::uint64_t(kCallDeadlineHangs) * kHangMs > kHangMs + kMonitorRoundMs + kTestScanMs,
              "a client must wait longer than the server takes to find a hang and restart");
// The deadline of a client's call under the hang figure `hang_ms` (tests
// shorten the figure for server and clients alike).
inline std::uint64_t CallDeadlineMs(std::uint32_t hang_ms) { return std::uint64_t(kCallDeadlineHangs) * hang_ms; }

// Request and reply layouts of functions 1 to 3.
inline constexpr std::size_t kPathField = 260;
inline constexpr std::size_t kScanRequestSize = 2 * kPathField;  // 520
inline constexpr std::size_t kReplySize = kPathField + 4;        // 264
inline constexpr std::size_t kReplyResult = kPathField;          // int32 result at 260

// Object names.
inline constexpr const char* kMappingName = "ShredFileMapMemory";
inline constexpr const char* kServerMutexName = "ServerMutex";
inline constexpr const char* kServerSemaphoreName = "ServerSemaphore";
inline constexpr const char* kServerEventName = "ServerEvent";
inline constexpr const char* kThreadEventName = "ThreadEvent";
inline constexpr const char* kRestartEventName = "RestartIpcLayer";
inline constexpr const char* kStartThreadFormat = "StartThread%u";
inline constexpr const char* kClientEventFormat = "IPCEvent%u";
inline constexpr const char* kIpcLogMutexName = "TbnIPCLogMutex";
inline constexpr const char* kStartedEventName = "SKELWITH_STARTED";
inline constexpr const char* kLogFileMutexName = "LOGFILE_MUTEX";

inline std::size_t mapping_size(std::uint32_t buffer_size, std::uint32_t slots) {
  return kHeaderSize + std::size_t(slots) * 2 * buffer_size;
}
inline std::size_t slot_offset(std::uint32_t buffer_size, std::uint32_t k) {
  return kHeaderSize + std::size_t(k) * 2 * buffer_size;
}
// The header offset of slot k's client processor; 0 when the header has no
// room for slot k's entry.
inline std::size_t slot_cpu_offset(std::uint32_t k) {
  const std::size_t off = kHdrSlotCpu + 4 * std::size_t(k);
  return off + 4 <= kHeaderSize ? off : 0;
}

// A slot's processor entry: `cpu` (-1: not known) and whether the client
// stays there for its call; and the two read back from an entry (-1: not
// known).
inline std::int32_t slot_cpu_entry(int cpu, bool stays) {
  if (cpu < 0 || cpu >= kSlotCpuStays - 1) return 0;
  return (cpu + 1) | (stays ? kSlotCpuStays : 0);
}
inline int slot_cpu_of(std::int32_t entry) { return (entry & (kSlotCpuStays - 1)) - 1; }
inline bool slot_cpu_stays(std::int32_t entry) { return (entry & kSlotCpuStays) != 0 && slot_cpu_of(entry) >= 0; }

// The header offset of slot k's holder; 0 when the header has no room for
// it.
inline std::size_t slot_owner_offset(std::uint32_t k) {
  const std::size_t off = kHdrSlotOwner + 8 * std::size_t(k);
  return off + 8 <= kHeaderSize ? off : 0;
}

// A slot's holder in one word, so that it is written and read whole: the
// process id (Linux gives none of 2^22 or more) and its start time in clock
// ticks after boot (process_start_ticks; 0 not known), which tells the
// holder from a later process given the same id.
inline constexpr unsigned kOwnerPidBits = 22;
inline std::uint64_t slot_owner(std::int32_t pid, std::uint64_t start_ticks) {
  return (start_ticks << kOwnerPidBits) | (std::uint64_t(pid) & ((1u << kOwnerPidBits) - 1));
}
inline std::int32_t slot_owner_pid(std::uint64_t owner) {
  return static_cast<std::int32_t>(owner & ((1u << kOwnerPidBits) - 1));
}
inline std::uint64_t slot_owner_start(std::uint64_t owner) { return owner >> kOwnerPidBits; }

// Little-endian int32 access into the mapping (x86-64 and arm64 are both
// little-endian; memcpy keeps it free of alignment assumptions).
inline std::int32_t load_i32(const void* base, std::size_t off) {
  std::int32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + off, 4);
  return v;
}
inline void store_i32(void* base, std::size_t off, std::int32_t v) {
  std::memcpy(static_cast<unsigned char*>(base) + off, &v, 4);
}

// Status and slot states are read and written by both sides at once; these
// give them proper atomic access.
inline std::int32_t load_i32_atomic(const void* base, std::size_t off) {
  return __atomic_load_n(reinterpret_cast<const std::int32_t*>(static_cast<const unsigned char*>(base) + off),
                         __ATOMIC_ACQUIRE);
}
inline void store_i32_atomic(void* base, std::size_t off, std::int32_t v) {
  __atomic_store_n(reinterpret_cast<std::int32_t*>(static_cast<unsigned char*>(base) + off), v, __ATOMIC_RELEASE);
}
// Replaces `expected` by `desired` when the word holds `expected`; whether it
// did. The fields a slot's poster wrote before it posted are visible to the
// winner of a swap from kSlotPosted.
inline bool cas_i32(void* base, std::size_t off, std::int32_t expected, std::int32_t desired) {
  return __atomic_compare_exchange_n(reinterpret_cast<std::int32_t*>(static_cast<unsigned char*>(base) + off),
                                     &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

inline std::uint64_t load_u64_atomic(const void* base, std::size_t off) {
  return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(static_cast<const unsigned char*>(base) + off),
                         __ATOMIC_ACQUIRE);
}
inline void store_u64_atomic(void* base, std::size_t off, std::uint64_t v) {
  __atomic_store_n(reinterpret_cast<std::uint64_t*>(static_cast<unsigned char*>(base) + off), v, __ATOMIC_RELEASE);
}
inline bool cas_u64(void* base, std::size_t off, std::uint64_t expected, std::uint64_t desired) {
  return __atomic_compare_exchange_n(reinterpret_cast<std::uint64_t*>(static_cast<unsigned char*>(base) + off),
                                     &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// A client's claim of free slot k (`slot` its start): its state swapped from
// free to claimed and, once that won, `owner` (slot_owner of the claiming
// process; 0 writes nothing) recorded as its holder. Whether it won.
inline bool claim_slot(void* base, void* slot, std::uint32_t k, std::uint64_t owner) {
  if (load_i32_atomic(slot, kSlotState) != kSlotFree || !cas_i32(slot, kSlotState, kSlotFree, kSlotClaimed))
    return false;
  if (const std::size_t off = slot_owner_offset(k); off && owner) store_u64_atomic(base, off, owner);
  return true;
}
// A client frees slot k it holds: its holder cleared, then its state.
inline void free_slot(void* base, void* slot, std::uint32_t k) {
  if (const std::size_t off = slot_owner_offset(k)) store_u64_atomic(base, off, 0);
  store_i32_atomic(slot, kSlotState, kSlotFree);
}

}  // namespace pxscan
