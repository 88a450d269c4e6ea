// pxmsg: registers, broadcasts and receives window messages on the bus of
// the system root (PARCELOX_SYSROOT), for scripts and black-box tests.
//
//   pxmsg register NAME                         prints the message number
//   pxmsg post NAME [WPARAM LPARAM]             asynchronous broadcast
//   pxmsg send NAME [--timeout MS] [WPARAM LPARAM]
//                                               synchronous broadcast; prints
//                                               how many listeners answered
//   pxmsg listen [NAME...] [--count N] [--timeout MS]
//                                               prints "NAME WPARAM LPARAM" per
//                                               message received (only the
//                                               NAMEs given, when any); answers
//                                               synchronous ones with 0; says
//                                               "pxmsg: listening" on stderr
//                                               once it is on the bus; ends
//                                               at SIGTERM or SIGINT
//   pxmsg listeners                             prints how many listeners live
//
// Exit status: 0 done, 1 listen ended by its timeout before --count messages,
// 2 usage, 3 bus failure.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/msg_bus.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: pxmsg register NAME\n"
               "       pxmsg post NAME [WPARAM LPARAM]\n"
               "       pxmsg send NAME [--timeout MS] [WPARAM LPARAM]\n"
               "       pxmsg listen [NAME...] [--count N] [--timeout MS]\n"
               "       pxmsg listeners\n");
  return 2;
}

bool parse_i64(const char* s, std::int64_t* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

std::uint32_t must_register(const std::string& name) {
  std::uint32_t id = px::register_window_message(name);
  if (id == 0) std::fprintf(stderr, "pxmsg: cannot register \"%s\" (error %u)\n", name.c_str(), px::last_error());
  return id;
}

struct Args {
  std::vector<std::string> words;
  std::int64_t count = -1;
  std::int64_t timeout = -1;
};

bool parse_args(int argc, char** argv, int from, Args* a) {
  for (int i = from; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--count" || arg == "--timeout") {
      std::int64_t v = 0;
      if (i + 1 >= argc || !parse_i64(argv[i + 1], &v) || v < 0) return false;
      (arg == "--count" ? a->count : a->timeout) = v;
      ++i;
    } else {
      a->words.push_back(arg);
    }
  }
  return true;
}

// NAME [WPARAM LPARAM]
bool message_args(const Args& a, std::uint32_t* id, std::int64_t* w, std::int64_t* l) {
  if (a.words.size() != 1 && a.words.size() != 3) return false;
  if (a.words.size() == 3 && (!parse_i64(a.words[1].c_str(), w) || !parse_i64(a.words[2].c_str(), l))) return false;
  *id = must_register(a.words[0]);
  return true;
}

std::string display_name(std::uint32_t id) {
  std::string name = px::registered_message_name(id);
  if (!name.empty()) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", id);
  return buf;
}

int listen(const Args& a) {
  std::vector<std::uint32_t> wanted;
  for (const auto& n : a.words) {
    std::uint32_t id = must_register(n);
    if (id == 0) return 3;
    wanted.push_back(id);
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // The stop signals come through only inside the wait below, so that one
  // that comes just before it still ends the wait.
  sigset_t stop_signals, waiting_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop_signals, &waiting_mask);

  std::int64_t printed = 0;
  auto listener = px::MessageListener::create([&](const px::BusMessage& m) -> std::int64_t {
    bool match = wanted.empty();
    for (auto id : wanted) match = match || id == m.id;
    if (match && (a.count < 0 || printed < a.count)) {
      std::printf("%s %" PRId64 " %" PRId64 "\n", display_name(m.id).c_str(), m.wparam, m.lparam);
      std::fflush(stdout);
      ++printed;
    }
    return 0;
  });
  if (!listener) {
    std::fprintf(stderr, "pxmsg: cannot join the bus (error %u)\n", px::last_error());
    return 3;
  }
  std::fprintf(stderr, "pxmsg: listening\n");
  std::fflush(stderr);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.timeout);
  while (!g_stop && (a.count < 0 || printed < a.count)) {
    timespec left_ts{};
    timespec* limit = nullptr;
    if (a.timeout >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      left_ts.tv_sec = static_cast<time_t>(left.count() / 1000);
      left_ts.tv_nsec = static_cast<long>(left.count() % 1000) * 1000000L;
      limit = &left_ts;
    }
    // Not the listener's own wait: that one resumes after a signal.
    pollfd p{listener->fd(), POLLIN, 0};
    if (::ppoll(&p, 1, limit, &waiting_mask) > 0) listener->dispatch_pending();
  }
  return (a.count >= 0 && printed < a.count) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  Args a;
  if (!parse_args(argc, argv, 2, &a)) return usage();

  if (cmd == "register") {
    if (a.words.size() != 1) return usage();
    std::uint32_t id = must_register(a.words[0]);
    if (id == 0) return 3;
    std::printf("%u\n", id);
    return 0;
  }
  if (cmd == "post" || cmd == "send") {
    std::uint32_t id = 0;
    std::int64_t w = 0, l = 0;
    if (!message_args(a, &id, &w, &l)) return usage();
    if (id == 0) return 3;
    if (cmd == "post") return px::post_broadcast(id, w, l) < 0 ? 3 : 0;
    std::uint32_t timeout = a.timeout < 0 ? px::kDefaultSendTimeoutMs
                                          : static_cast<std::uint32_t>(std::min<std::int64_t>(a.timeout, 0x7FFFFFFF));
    int answered = px::send_broadcast(id, w, l, timeout);
    if (answered < 0) return 3;
    std::printf("%d\n", answered);
    return 0;
  }
  if (cmd == "listen") return listen(a);
  if (cmd == "listeners") {
    if (!a.words.empty()) return usage();
    int n = px::live_listener_count();
    if (n < 0) return 3;
    std::printf("%d\n", n);
    return 0;
  }
  return usage();
}
