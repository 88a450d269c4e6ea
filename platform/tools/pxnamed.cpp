// pxnamed: creates, opens, signals, waits on, lists and dumps named objects,
// so that tests and administrators can play the starter, a client or a
// misbehaving client of a program that uses them.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "abi/scan_protocol.h"
#include "platform/error.h"
#include "platform/named.h"
#include "platform/process.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// This code and the two below come only from the wait command, so a script can tell the outcomes
// of a wait apart without reading the output.
constexpr int kExitAbandoned = 3;
constexpr int kExitTimeout = 4;
constexpr int kExitFailed = 5;

const char* kUsage =
    "usage: pxnamed COMMAND ...\n"
    "  create mutex NAME [--own]                 create or open; prints \"created\" or \"existed\"\n"
    "  create event NAME [--manual] [--set]\n"
    "  create semaphore NAME INITIAL MAXIMUM\n"
    "  create mapping NAME SIZE\n"
    "  hold KIND NAME [create options] [--open] [--ms N]\n"
    "                                            create (or only open) and keep it until killed or N ms\n"
    "  open mutex|event|semaphore|mapping|any NAME   prints \"opened\" or \"not found\" (exit 1)\n"
    "  set NAME | reset NAME                     an event\n"
    "  release NAME [COUNT]                      a semaphore; prints \"previous N\"\n"
    "  wait NAME... [--timeout MS] [--release] [--hold MS|inf]\n"
    "                                            waits for any; prints \"signaled I\", \"abandoned I\",\n"
    "                                            \"timeout\" or \"failed\" (exit 0, 3, 4, 5)\n"
    "  write NAME OFFSET TEXT | write NAME OFFSET --hex HEXBYTES   into a mapping\n"
    "  dump NAME [OFFSET [LENGTH]]               a mapping in hex\n"
    "  scanmap                                   the scan server's shared header and slots\n"
    "  scanclaim [--no-holder] [--ms N]          takes a count of the scan server's semaphore and claims\n"
    "                                            a free client slot as a client does (without writing\n"
    "                                            itself in as its holder, as older clients do); prints\n"
    "                                            \"slot K\" and keeps it until killed or N ms (then frees it)\n"
    "  list                                      live objects: kind, name, state (tab separated)\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Flushed line by line, because stdout into a pipe is buffered and a script must see "holding"
  // or "slot K" while this process is still lingering.
  std::fflush(stdout);
}

int fail(const std::string& what) {
  // Reads px::last_error() itself, so call it straight after the failed operation, before anything
  // else can change that value.
  std::fprintf(stderr, "pxnamed: %s: error %u\n", what.c_str(), px::last_error());
  return kExitError;
}

bool parse_number(const std::string& text, unsigned long long* out) {
  // strtoull would take "-1" and wrap it to a huge number, so a leading minus is refused first.
  if (text.empty() || text[0] == '-') return false;
  // strtoull sets errno on overflow but does not clear it on success; a value left from an earlier
  // call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  *out = std::strtoull(text.c_str(), &end, 0);
  // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Text left after the
  // digits, as in "12x", is refused here.
  return errno == 0 && end && *end == '\0';
}

// Splits the arguments after the command into words and --options; an
// option in `with_value` takes the next argument as its value.
struct Args {
  std::vector<std::string> words;
  // Names keep their leading "--", and an option that takes no value is stored with an empty one.
  std::vector<std::pair<std::string, std::string>> options;
  bool has(const std::string& name) const {
    for (const auto& o : options)
      if (o.first == name) return true;
    return false;
  }
  // The first occurrence wins: with "--ms 5 --ms 9" this returns "5".
  std::string value(const std::string& name, const std::string& fallback = "") const {
    for (const auto& o : options)
      if (o.first == name) return o.second;
    return fallback;
  }
};

bool split_args(int argc, char** argv, Args* out) {
  // An option that takes a value must be listed here. Otherwise its value would land in `words`
  // and upset the word counts by which the commands check their arguments.
  static const char* with_value[] = {"--timeout", "--hold", "--ms", "--hex"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // A bare "--" and anything with a single dash count as words, so they can still be passed as a
    // name or as text to write.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      bool takes = false;
      for (const char* w : with_value) takes = takes || a == w;
      if (takes) {
        if (i + 1 >= argc) return false;
        // The next argument is taken as it is, even when it begins with "--".
        out->options.emplace_back(a, argv[++i]);
      } else {
        out->options.emplace_back(a, "");
      }
    } else {
      out->words.push_back(a);
    }
  }
  return true;
}

// A signal handler may only write a flag of this type without risking undefined behaviour, so the
// handler just sets it and linger() does the rest.
volatile sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

// SIGTERM and SIGINT end a linger() early, so the handles are closed
// properly (SIGKILL is the crash). Called before telling anyone that we hold.
void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

// Keeps the process (and with it its handles) alive for `ms` (kInfinite:
// for ever) or until a stop signal.
void linger(std::uint32_t ms) {
  // The signals are still blocked when linger() returns, so a second SIGTERM cannot cut into the
  // caller's cleanup. `others` is the mask from before and is used only for the sleep.
  sigset_t stop_signals, others;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop_signals, &others);
  timespec end{}, now{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  // The deadline is fixed once, on a clock that setting the system time does not move. For 2500 ms
  // this adds 2 s and 500000000 ns, and the nanoseconds carry into the seconds below. With
  // kInfinite the result is never used.
  end.tv_sec += ms / 1000;
  end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    end.tv_sec += 1;
    end.tv_nsec -= 1000000000L;
  }
  while (!g_stop) {
    timespec left{};
    // Worked out anew in each round, because ppoll can return early for some other signal and the
    // full time must not start again.
    if (ms != px::kInfinite) {
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      left.tv_sec = end.tv_sec - now.tv_sec;
      left.tv_nsec = end.tv_nsec - now.tv_nsec;
      // Borrows a second when the nanoseconds go negative: from 9.7 s to 10.2 s the differences
      // are 1 s and -500000000 ns, which become 0 s and 500000000 ns. After this, a negative
      // tv_sec alone means that the deadline has passed.
      if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
      }
      if (left.tv_sec < 0) break;
    }
    // Unblocks the stop signals only while sleeping, so none is missed.
    ::ppoll(nullptr, 0, ms == px::kInfinite ? nullptr : &left, &others);
  }
}

bool parse_ms(const std::string& text, std::uint32_t* ms) {
  if (text == "inf" || text == "infinite") {
    *ms = px::kInfinite;
    return true;
  }
  unsigned long long v;
  // The value of kInfinite itself is refused as a number, so waiting for ever has to be asked for
  // by word. The bound also keeps the cast below from cutting off bits.
  if (!parse_number(text, &v) || v >= px::kInfinite) return false;
  *ms = static_cast<std::uint32_t>(v);
  return true;
}

// Everything a create or hold command made; kept alive by the caller.
struct Held {
  // make_object() fills the one of these two that fits the kind. The object stays open as long as
  // this struct lives, so a caller that lingers must keep it in scope.
  std::unique_ptr<px::Waitable> waitable;
  std::unique_ptr<px::FileMapping> mapping;
};

// "create" and "hold": makes (or opens) the object and says which.
int make_object(const Args& args, bool open_only, Held* held) {
  // The kind and the exact number of words pick the branch, and whatever fits none of them ends in
  // usage(). With `open_only` the create options are accepted but have no effect.
  if (args.words.size() < 2) return usage();
  const std::string& kind = args.words[0];
  const std::string& name = args.words[1];
  // Set only by the create calls. It stays false when opening, which is why the message at the end
  // tests `open_only` first.
  bool existed = false;
  bool ok = false;
  if (kind == "mutex" && args.words.size() == 2) {
    auto m = open_only ? px::NamedMutex::open(name) : px::NamedMutex::create(name, args.has("--own"), &existed);
    ok = m != nullptr;
    held->waitable = std::move(m);
  } else if (kind == "event" && args.words.size() == 2) {
    auto e = open_only ? px::NamedEvent::open(name)
                       : px::NamedEvent::create(name, args.has("--manual"), args.has("--set"), &existed);
    ok = e != nullptr;
    held->waitable = std::move(e);
  } else if (kind == "semaphore" && (args.words.size() == 4 || (open_only && args.words.size() == 2))) {
    // When only opening, the two counts may be left out; if they are given, they are not even
    // parsed.
    std::unique_ptr<px::NamedSemaphore> s;
    if (open_only) {
      s = px::NamedSemaphore::open(name);
    } else {
      unsigned long long initial, maximum;
      if (!parse_number(args.words[2], &initial) || !parse_number(args.words[3], &maximum)) return usage();
      s = px::NamedSemaphore::create(name, static_cast<long>(initial), static_cast<long>(maximum), &existed);
    }
    ok = s != nullptr;
    held->waitable = std::move(s);
  } else if (kind == "mapping" && (args.words.size() == 3 || (open_only && args.words.size() == 2))) {
    if (open_only) {
      held->mapping = px::FileMapping::open(name);
    } else {
      unsigned long long size;
      if (!parse_number(args.words[2], &size)) return usage();
      held->mapping = px::FileMapping::create(name, static_cast<std::size_t>(size), &existed);
    }
    ok = held->mapping != nullptr;
  } else {
    return usage();
  }
  // A failed create or open leaves a null pointer in `held`, so `ok` is the one thing to test
  // here.
  if (!ok) return fail((open_only ? "open " : "create ") + name);
  say(open_only ? "opened" : existed ? "existed" : "created");
  return kExitOk;
}

int cmd_hold(const Args& args) {
  std::uint32_t ms = px::kInfinite;
  if (args.has("--ms") && !parse_ms(args.value("--ms"), &ms)) return usage();
  Held held;
  // Must come before make_object(), whose "created" line may already prompt a script to send
  // SIGTERM. A signal that arrives before linger() just sets g_stop, and linger() then returns at
  // once.
  catch_stop_signals();
  int rc = make_object(args, args.has("--open"), &held);
  if (rc != kExitOk) return rc;
  // A second line after "created", "existed" or "opened"; it is printed only once the object is in
  // hand.
  say("holding");
  linger(ms);
  return kExitOk;
}

int cmd_open(const Args& args) {
  if (args.words.size() != 2) return usage();
  const std::string& kind = args.words[0];
  const std::string& name = args.words[1];
  // A pure probe: each open returns a temporary that is gone at the end of its statement, so
  // nothing is still held when the answer is printed.
  bool ok;
  if (kind == "mutex")
    ok = px::NamedMutex::open(name) != nullptr;
  else if (kind == "event")
    ok = px::NamedEvent::open(name) != nullptr;
  else if (kind == "semaphore")
    ok = px::NamedSemaphore::open(name) != nullptr;
  else if (kind == "mapping")
    ok = px::FileMapping::open(name) != nullptr;
  else if (kind == "any")
    ok = px::open_waitable(name) != nullptr || px::FileMapping::open(name) != nullptr;
  else
    return usage();
  if (ok) {
    say("opened");
    return kExitOk;
  }
  // Both failures exit with 1, but "not found" goes to stdout and other errors go to stderr with
  // their number. For "any" the error is the one left by the mapping attempt, which runs last.
  if (px::last_error() == px::ERROR_FILE_NOT_FOUND) {
    say("not found");
    return kExitError;
  }
  return fail("open " + name);
}

int cmd_event(const std::string& command, const Args& args) {
  if (args.words.size() != 1) return usage();
  auto e = px::NamedEvent::open(args.words[0]);
  if (!e) return fail("open event " + args.words[0]);
  // main() passes only "set" or "reset", so whatever is not "set" means reset here.
  if (!(command == "set" ? e->set() : e->reset())) return fail(command + " " + args.words[0]);
  return kExitOk;
}

int cmd_release(const Args& args) {
  if (args.words.empty() || args.words.size() > 2) return usage();
  // Without COUNT one unit is released.
  unsigned long long count = 1;
  if (args.words.size() == 2 && !parse_number(args.words[1], &count)) return usage();
  auto s = px::NamedSemaphore::open(args.words[0]);
  if (!s) return fail("open semaphore " + args.words[0]);
  long previous = 0;
  if (!s->release(static_cast<long>(count), &previous)) return fail("release " + args.words[0]);
  say("previous " + std::to_string(previous));
  return kExitOk;
}

int cmd_wait(const Args& args) {
  if (args.words.empty()) return usage();
  std::uint32_t timeout = px::kInfinite, hold = 0;
  if (args.has("--timeout") && !parse_ms(args.value("--timeout"), &timeout)) return usage();
  if (args.has("--hold") && !parse_ms(args.value("--hold"), &hold)) return usage();
  // `owned` keeps the objects alive while `objects` holds the plain pointers that wait_any()
  // takes. Both follow the order of the names, so the printed index counts the names from 0.
  std::vector<std::unique_ptr<px::Waitable>> owned;
  std::vector<px::Waitable*> objects;
  for (const auto& name : args.words) {
    auto w = px::open_waitable(name);
    if (!w) return fail("open " + name);
    // The pointer has to be taken before the move, which leaves `w` empty.
    objects.push_back(w.get());
    owned.push_back(std::move(w));
  }
  std::size_t index = 0;
  px::WaitResult r = px::wait_any(objects, timeout, &index);
  // Installed only now, so that during the wait itself SIGTERM and SIGINT keep the action they
  // had, which by default ends the process. It still comes before the result is printed, since a
  // script may send a signal as soon as it reads that line.
  if (hold) catch_stop_signals();
  int rc;
  switch (r) {
    case px::WaitResult::Signaled:
      say("signaled " + std::to_string(index));
      rc = kExitOk;
      break;
    case px::WaitResult::Abandoned:
      say("abandoned " + std::to_string(index));
      rc = kExitAbandoned;
      break;
    case px::WaitResult::Timeout:
      say("timeout");
      rc = kExitTimeout;
      break;
    default:
      // Reported on stdout like the other outcomes, not through fail(), because it is a result of
      // the wait with an exit code of its own.
      say("failed " + std::to_string(px::last_error()));
      rc = kExitFailed;
      break;
  }
  // An abandoned mutex is owned by the waiter just like a signaled one, so both results give it
  // back. A semaphore gets its one count back; for an event neither cast matches and nothing
  // happens. This runs before the hold, so with both options only the open handles outlast the
  // release.
  if ((r == px::WaitResult::Signaled || r == px::WaitResult::Abandoned) && args.has("--release")) {
    if (auto* m = dynamic_cast<px::NamedMutex*>(objects[index])) m->release();
    if (auto* s = dynamic_cast<px::NamedSemaphore*>(objects[index])) s->release();
  }
  if (hold) linger(hold);
  // The exit code is that of the wait, however the hold ended.
  return rc;
}

bool parse_hex(const std::string& text, std::string* out) {
  // Two digits make a byte, so an odd length cannot be right. Empty text passes and yields no
  // bytes.
  if (text.size() % 2) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(pair, &end, 16);
    // strtol stops at a bad second character, as in "4g" or "0x", which `*end` shows. It would
    // also skip a leading blank or take a sign, as in " 4" or "+4", so the first character is
    // checked by itself. The cast is needed because isxdigit must not be given a negative value.
    if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

int cmd_write(const Args& args) {
  bool hex = args.has("--hex");
  // With --hex the bytes are the option's value and not a third word, so only NAME and OFFSET
  // remain.
  if (args.words.size() != (hex ? 2u : 3u)) return usage();
  unsigned long long offset;
  if (!parse_number(args.words[1], &offset)) return usage();
  std::string bytes;
  if (hex) {
    if (!parse_hex(args.value("--hex"), &bytes)) return usage();
  } else {
    bytes = args.words[2];
  }
  auto m = px::FileMapping::open(args.words[0]);
  if (!m) return fail("open mapping " + args.words[0]);
  // Compared by subtraction, because offset + length could wrap around for a huge offset; the
  // first test keeps the subtraction from going below zero. In a mapping of 4096 bytes, 6 bytes at
  // offset 4090 fit and 7 are refused.
  if (offset > m->size() || bytes.size() > m->size() - offset) {
    std::fprintf(stderr, "pxnamed: write beyond the mapping's %zu bytes\n", m->size());
    return kExitError;
  }
  // Copies exactly the bytes given: no NUL is added after the text, and what followed in the
  // mapping stays.
  std::memcpy(static_cast<char*>(m->data()) + offset, bytes.data(), bytes.size());
  return kExitOk;
}

int cmd_dump(const Args& args) {
  if (args.words.empty() || args.words.size() > 3) return usage();
  auto m = px::FileMapping::open(args.words[0]);
  if (!m) return fail("open mapping " + args.words[0]);
  unsigned long long offset = 0, length = m->size();
  if (args.words.size() > 1 && !parse_number(args.words[1], &offset)) return usage();
  if (args.words.size() > 2 && !parse_number(args.words[2], &length)) return usage();
  // Unlike write, dump trims a range that is too large. The offset comes first, as the length is
  // trimmed to what is left after it: with 100 bytes, offset 90 and length 50 show 10 bytes, and
  // offset 200 shows none.
  if (offset > m->size()) offset = m->size();
  if (length > m->size() - offset) length = m->size() - offset;
  const unsigned char* p = static_cast<const unsigned char*>(m->data());
  // Rows start at the given offset and are not aligned to multiples of 16, so offset 5 gives rows
  // at 5, 21 and so on.
  for (unsigned long long row = offset; row < offset + length; row += 16) {
    unsigned long long end = std::min(row + 16, offset + length);
    std::string line;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08llx ", row);
    line += buf;
    for (unsigned long long i = row; i < row + 16; ++i) {
      if (i < end) {
        std::snprintf(buf, sizeof buf, " %02x", p[i]);
        line += buf;
      } else {
        // As wide as one printed byte, so the text column of a short last row lines up with the
        // rows above.
        line += "   ";
      }
    }
    line += "  |";
    // Only printable ASCII is shown as it is; other bytes become dots, so control characters
    // cannot disturb the terminal or the line layout.
    for (unsigned long long i = row; i < end; ++i)
      line += (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : '.';
    line += '|';
    say(line);
  }
  return kExitOk;
}

// The scan server's mapping: header, then one line per slot in use.
int cmd_scanmap(const Args& args) {
  using namespace pxscan;
  if (!args.words.empty()) return usage();
  auto m = px::FileMapping::open(kMappingName);
  if (!m) return fail(std::string("open mapping ") + kMappingName);
  // Has to come before the loads below, which read fields inside the header.
  if (m->size() < kHeaderSize) return fail("mapping smaller than its header");
  const unsigned char* base = static_cast<const unsigned char*>(m->data());
  const std::int32_t b = load_i32_atomic(base, kHdrBufferSize);
  const std::int32_t status = load_i32_atomic(base, kHdrStatus);
  const char* status_text = status == kStatusRunning    ? "running"
                            : status == kStatusRestart  ? "restarting"
                            : status == kStatusShutdown ? "shut down"
                                                        : "unknown";
  // Checked before the division below: a zero would divide by zero, and a negative value would
  // turn into a huge size_t.
  if (b <= 0 || static_cast<std::size_t>(b) * 2 > m->size()) return fail("implausible buffer size in the header");
  // Each slot takes two buffers of `b` bytes after the header, and a remainder too small for a
  // slot is ignored. With 10500 bytes after the header and `b` at 1000 there are 5 slots.
  const std::size_t slots = (m->size() - kHeaderSize) / (2 * static_cast<std::size_t>(b));
  const std::int32_t database = load_i32_atomic(base, kHdrDatabase);
  const char* database_text = database == kDatabaseLoaded ? "loaded" : database == kDatabaseNone ? "none" : "unknown";
  char line[512];
  std::snprintf(line, sizeof line, "size %zu buffer %d slots %zu status %d (%s) database %d (%s)", m->size(), b, slots,
                status, status_text, database, database_text);
  say(line);
  for (std::size_t k = 0; k < slots; ++k) {
    const unsigned char* slot = base + slot_offset(static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(k));
    const std::int32_t state = load_i32_atomic(slot, kSlotState);
    // Nothing here claims the slot, so each line is a snapshot: the slot may change hands while
    // its remaining fields are being read.
    if (state == kSlotFree) continue;
    const std::int32_t function = load_i32(slot, kSlotFunction);
    std::snprintf(line, sizeof line, "slot %zu state %d event %d function %d request %d reply %d", k, state,
                  load_i32(slot, kSlotEventNumber), function, load_i32(slot, kSlotRequestLength),
                  load_i32(slot, kSlotReplyCapacity));
    std::string out = line;
    // An offset of 0 means that there is no place for this slot's holder, and an owner of 0 that
    // none is written in, as after "scanclaim --no-holder". In both cases the line simply has no
    // holder part.
    if (const std::size_t off = slot_owner_offset(static_cast<std::uint32_t>(k))) {
      if (const std::uint64_t owner = load_u64_atomic(base, off))
        out += " holder " + std::to_string(slot_owner_pid(owner));
    }
    // Only for these two functions is the request printed as a path. strnlen bounds the read to
    // the field, since a path that fills it need not end in a NUL.
    if (function == kFnScan || function == kFnSetDatabaseFolder) {
      const char* path = reinterpret_cast<const char*>(slot + kSlotRequest);
      out += " path \"" + std::string(path, strnlen(path, kPathField)) + "\"";
    }
    say(out);
  }
  return kExitOk;
}

// A client that claims a slot and goes no further, as one killed between
// its claim and its post leaves it.
int cmd_scanclaim(const Args& args) {
  using namespace pxscan;
  std::uint32_t ms = px::kInfinite;
  if (!args.words.empty() || (args.has("--ms") && !parse_ms(args.value("--ms"), &ms))) return usage();
  // Installed before anything is taken, so that a stop signal during the claim does not kill the
  // process with a count or a slot in hand. It only sets g_stop, and linger() then ends at once
  // and the slot is freed.
  catch_stop_signals();
  auto m = px::FileMapping::open(kMappingName);
  if (!m) return fail(std::string("open mapping ") + kMappingName);
  auto semaphore = px::NamedSemaphore::open(kServerSemaphoreName);
  if (!semaphore) return fail(std::string("open semaphore ") + kServerSemaphoreName);
  unsigned char* base = static_cast<unsigned char*>(m->data());
  const std::int32_t b = load_i32_atomic(base, kHdrBufferSize);
  if (m->size() < kHeaderSize || b <= 0 || static_cast<std::size_t>(b) * 2 > m->size())
    return fail("implausible scan server mapping");
  const std::uint32_t slots = static_cast<std::uint32_t>((m->size() - kHeaderSize) / (2 * static_cast<std::size_t>(b)));
  // Takes one count, waiting up to 10 s for it. From here on, each return has to give the count
  // back, or one fewer client could get in.
  if (semaphore->wait(10000) != px::WaitResult::Signaled) return fail("no free slot");
  const pid_t pid = ::getpid();
  // The start ticks go in with the pid, as a pid alone could later belong to another process. 0
  // stands for no holder.
  const std::uint64_t owner = args.has("--no-holder") ? 0 : slot_owner(pid, px::process_start_ticks(pid));
  // The last slot is never tried: with 5 slots this covers 0 to 3. Written as k + 1 because slots
  // - 1 would wrap around to a huge number if there were none.
  for (std::uint32_t k = 0; k + 1 < slots; ++k) {
    unsigned char* slot = base + slot_offset(static_cast<std::uint32_t>(b), k);
    // A slot that cannot be claimed is passed over and the next one is tried.
    if (!claim_slot(base, slot, k, owner)) continue;
    say("slot " + std::to_string(k));
    linger(ms);
    // The slot is freed before the count goes back, so that a client let in by that count can find
    // it free.
    free_slot(base, slot, k);
    semaphore->release();
    return kExitOk;
  }
  // No slot could be claimed, so the count taken above is returned unused.
  semaphore->release();
  return fail("no free slot");
}

int cmd_list(const Args& args) {
  if (!args.words.empty()) return usage();
  // With no live objects this prints nothing and still exits with 0.
  for (const auto& o : px::list_named_objects()) say(o.kind + "\t" + o.name + "\t" + o.state);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  Args args;
  if (!split_args(argc, argv, &args)) return usage();
  if (command == "create") {
    // Lives only until this command returns; "hold" is the one that keeps what it made open.
    Held held;
    return make_object(args, false, &held);
  }
  if (command == "hold") return cmd_hold(args);
  if (command == "open") return cmd_open(args);
  if (command == "set" || command == "reset") return cmd_event(command, args);
  if (command == "release") return cmd_release(args);
  if (command == "wait") return cmd_wait(args);
  if (command == "write") return cmd_write(args);
  if (command == "dump") return cmd_dump(args);
  if (command == "list") return cmd_list(args);
  if (command == "scanmap") return cmd_scanmap(args);
  if (command == "scanclaim") return cmd_scanclaim(args);
  return usage();
}
