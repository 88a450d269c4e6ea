#include "engine/notices/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/base/report_log.h"
#include "platform/time_scale.h"
#include "utility/general.h"

namespace px::engine {

namespace {

constexpr const char* kTcpDefaultPort = "23476";
constexpr const char* kSpxDefaultPort = "0x9014";
constexpr int kListenBacklog = 16;
constexpr std::size_t kLogMessageMax = 299;
constexpr std::size_t kLogLineMax = 499;
constexpr long long kShortestScaledWaitMs = 5000;

std::string Num(long value) { return std::to_string(value); }

// Waits for `events` on the socket: >0 ready, 0 timed out, <0 failed.
int WaitSocket(int fd, short events, std::uint32_t ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, ms > 0x7fffffffu ? -1 : static_cast<int>(ms));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && !(p.revents & (events | POLLHUP | POLLERR))) return 0;
    return r;
  }
}

void FormatAddress(const sockaddr_in& a, std::string& address, std::string& port) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.sin_addr.s_addr);
  address = Num(b[0]) + "." + Num(b[1]) + "." + Num(b[2]) + "." + Num(b[3]);
  port = Num(ntohs(a.sin_port));
}

// ---- TCP operations --------------------------------------------------------

void TcpSetLocalPort(TransportContext* c, const char* port_text) {
  c->local = sockaddr_in{};
  c->local.sin_family = AF_INET;
  c->local.sin_addr.s_addr = htonl(INADDR_ANY);
  c->local.sin_port = htons(static_cast<std::uint16_t>(ParsePortNumber(port_text)));
}

void TcpGetLocalAddress(TransportContext* c, std::string& address, std::string& port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(c->socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
  FormatAddress(a, address, port);
}

void TcpGetPeerAddress(TransportContext* c, std::string& address, std::string& port) {
  FormatAddress(c->last_sender, address, port);
}

// Four decimal numbers separated by "."; the first 1 to 255, the others 0
// to 255; the fourth followed by the end or ":". 0 when malformed.
std::uint32_t ParseDottedAddress(const char* text) {
  if (!text) return 0;
  std::uint32_t parts[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') return 0;
    unsigned long v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned long>(*p - '0');
      if (v > 255) return 0;
      ++p;
    }
    if (i == 0 && v < 1) return 0;
    parts[i] = static_cast<std::uint32_t>(v);
    if (i < 3) {
      if (*p != '.' || p[1] == '\0') return 0;
      ++p;
    }
  }
  if (*p != '\0' && *p != ':') return 0;
  return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

int TcpSetRemoteAddress(TransportContext* c, const char* address_text, const char* port_text) {
  unsigned long port = ParsePortNumber(port_text);
  if (!port_text || (port & 0xFFFF) == 0) port = ParsePortNumber(kTcpDefaultPort);
  c->remote = sockaddr_in{};
  c->remote.sin_family = AF_INET;
  c->remote.sin_addr.s_addr = htonl(ParseDottedAddress(address_text));
  c->remote.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  return 1;
}

void TcpClose(TransportContext* c) {
  if (c->socket >= 0) {
    // An abandoned exchange whose peer has not taken all that was sent is
    // reset: closed as usual, the system would go on offering the peer
    // bytes no one reads.
    int unsent = 0;
    if (c->broken && ::ioctl(c->socket, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
      linger now{1, 0};
      ::setsockopt(c->socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(c->socket);
  }
  c->socket = -1;
  c->broken = false;
  c->timed_out = false;
  c->receive_bound_ms = 0;
  c->send_bound_ms = 0;
  c->connect_state = 0;
}

// Sets the bound of a send on the socket.
bool SetSendBound(int fd, std::uint32_t ms) {
  const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// The socket blocks in its sends and receives (their own bounds stand for
// the waits). Its status flags are only O_NONBLOCK, which goes: they are set
// without being asked for first.
bool SetBlocking(int fd) { return ::fcntl(fd, F_SETFL, 0) == 0; }

// A stream connected or listening: it blocks in its sends and receives,
// each no longer than its own bound (`send_bound_ms` for a send; a slice
// of a wait for data, receive_slice_ms, for a receive), and sends each
// piece at once. False when it cannot be made to block.
bool StartStream(TransportContext* c, std::uint32_t send_bound_ms) {
  const int fd = c->socket;
  // No linger on close: by the time a stream is closed its peer has
  // answered all that was sent (or the exchange was given up and is
  // reset), and the close goes on in the background as it would
  // otherwise; lingering would only hold the engine's one thread for the
  // acknowledgement of its close, a round trip per notice, and for as
  // long as the linger lasts when the peer is gone.
  // Every send is a whole command or block that the peer answers or
  // takes at once: none waits for the acknowledgement of the one before
  // (which a peer may hold back for its delayed-ACK time). Without the
  // option a send still goes, later.
  int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A wait for room is a send for each slice of the socket's own send
  // bound it lasts (TransportSend); without a bound, a wait before each.
  c->send_bound_ms = SetSendBound(fd, send_bound_ms) ? send_bound_ms : 0;
  // A receive blocks no longer than a slice of a wait for data: a wait
  // is a receive for each slice it lasts, none with a wait of its own
  // before it; without the bound, a wait before each.
  const std::uint32_t slice = GetTransportTimings().receive_slice_ms;
  const timeval rv{static_cast<time_t>(slice / 1000), static_cast<suseconds_t>((slice % 1000) * 1000)};
  c->receive_bound_ms = slice > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rv, sizeof rv) == 0 ? slice : 0;
  return SetBlocking(fd);
}

// A stream socket for any local address and port 0 needs no bind: connect
// and listen bind it so themselves.
bool NeedsBind(const TransportContext* c, int type) {
  return type != SOCK_STREAM || c->local.sin_addr.s_addr != htonl(INADDR_ANY) || c->local.sin_port != 0;
}

// A stream is opened without blocking and without its options, for a
// connect that returns at once (BeginConnection): they are given it once it
// is connected (CompleteConnection), while the peer answers the connect, or
// listening (TcpListen).
int TcpOpen(TransportContext* c, int type) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | (type == SOCK_STREAM ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return 0;
  if (NeedsBind(c, type) && ::bind(fd, reinterpret_cast<const sockaddr*>(&c->local), sizeof c->local) != 0) {
    ::close(fd);
    c->socket = -1;
    return 0;
  }
  if (type != SOCK_STREAM) {
    // Broadcasts are datagrams: a stream has no use for the option.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  c->socket = fd;
  c->stream = type == SOCK_STREAM ? 1 : 0;
  return 1;
}

int TcpOpenStream(TransportContext* c) { return TcpOpen(c, SOCK_STREAM); }
int TcpOpenDatagram(TransportContext* c) { return TcpOpen(c, SOCK_DGRAM); }

// An accepted connection takes the listening socket's send bound: the wait
// for a send to drain, not the connect's.
int TcpListen(TransportContext* c) {
  if (c->stream && (!StartStream(c, GetTransportTimings().send_wait_ms) || c->send_bound_ms == 0)) return 0;
  return ::listen(c->socket, kListenBacklog) == 0 ? 1 : 0;
}

TransportContext* TcpAccept(TransportContext* c) {
  TransportContext* n = AllocateContext(c->kind);
  if (!n) return nullptr;
  socklen_t len = sizeof n->remote;
  int fd;
  do {
    fd = ::accept4(c->socket, reinterpret_cast<sockaddr*>(&n->remote), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    FreeContext(n);
    return nullptr;
  }
  n->socket = fd;
  n->stream = 1;
  n->send_bound_ms = c->send_bound_ms;
  return n;
}

// A stream just connected: a send waits in slices of the connect's bound.
bool StartConnected(TransportContext* c) { return StartStream(c, GetTransportTimings().connect_timeout_ms); }

// Starts the connect without waiting for it: 1 when it is under way or
// done, 0 when it failed at once. Its bound, connect_timeout_ms, runs from
// now.
int TcpBeginConnect(TransportContext* c) {
  c->connect_deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(GetTransportTimings().connect_timeout_ms);
  const bool begun = ::connect(c->socket, reinterpret_cast<const sockaddr*>(&c->remote), sizeof c->remote) == 0 ||
                     errno == EINPROGRESS;
  c->connect_state = begun ? -1 : 0;
  return begun ? 1 : 0;
}

// Waits for a connect begun with what is left of its bound: 1 when the
// socket is connected (and blocks again), 0 when the connect failed or the
// bound ran out (timed_out).
int TcpCompleteConnect(TransportContext* c) {
  if (c->connect_state >= 0) return c->connect_state;
  c->connect_state = 0;
  pollfd p{c->socket, POLLOUT, 0};
  int r;
  do {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(c->connect_deadline - std::chrono::steady_clock::now())
            .count();
    r = ::poll(&p, 1, left > 0 ? static_cast<int>(std::min<long long>(left, 0x7fffffff)) : 0);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    c->timed_out = true;
    errno = ETIMEDOUT;
    return 0;
  }
  if (r < 0) return 0;
  if (p.revents & (POLLERR | POLLHUP)) {
    // The connect's own error, when it failed.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
    if (err != 0) {
      errno = err;
      return 0;
    }
  }
  if (!(p.revents & POLLOUT) || !StartConnected(c)) return 0;
  c->connect_state = 1;
  return 1;
}

int TcpConnect(TransportContext* c) { return TcpBeginConnect(c) && TcpCompleteConnect(c); }

// A wait of `wait_ms` for data and one receive of what arrived: the count,
// or 0 (and the reason logged) when the wait ran out, the peer closed or the
// receive failed. While a slice of the socket's own receive bound fits in
// what is left of the wait, the receive itself waits, for that slice; what
// is left after the last whole slice is waited for before the receive.
int ReceiveSome(TransportContext* c, char* buffer, int length, std::uint32_t wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::uint32_t left_ms = wait_ms;
  int w;
  ssize_t n = -1;
  for (;;) {
    const bool slice = c->receive_bound_ms != 0 && left_ms >= c->receive_bound_ms;
    w = slice ? 1 : WaitSocket(c->socket, POLLIN, left_ms);
    if (w <= 0) break;
    do {
      n = ::recv(c->socket, buffer, static_cast<std::size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    if (!slice || n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    // The slice ran out: the next one, or what is left.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    left_ms = left > 0 ? static_cast<std::uint32_t>(left) : 0;
  }
  if (w <= 0) {
    c->broken = true;
    if (w == 0) c->timed_out = true;
    int err = w == 0 ? ETIMEDOUT : errno;
    if (w == 0) NetworkLog("Select TIMED OUT!!!\n");
    NetworkLog(FormatCatalogueText("Select returned %d, WSAGetLastError returned %d.", {Num(w), Num(err)}));
    return 0;
  }
  if (n <= 0) {
    c->broken = true;
    int err = n == 0 ? 0 : errno;
    NetworkLog(FormatCatalogueText("xrecv returned %d, WSAGetLastError returned %d.", {Num(n), Num(err)}));
    return 0;
  }
  return static_cast<int>(n);
}

int TransportRecv(TransportContext* c, char* buffer, int length) {
  if (!c->stream) {
    socklen_t len = sizeof c->last_sender;
    ssize_t n;
    do {
      n = ::recvfrom(c->socket, buffer, static_cast<std::size_t>(length), 0,
                     reinterpret_cast<sockaddr*>(&c->last_sender), &len);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<int>(n) : -1;
  }
  for (int got = 0; got < length;) {
    const int n = ReceiveSome(c, buffer + got, length - got, GetTransportTimings().receive_wait_ms);
    if (n == 0) return 0;
    got += n;
  }
  return 1;
}

int TransportSend(TransportContext* c, const char* buffer, int length) {
  if (!c->stream) {
    ssize_t n = ::sendto(c->socket, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&c->remote), sizeof c->remote);
    return n == length ? 1 : 0;
  }
  // The sends go on until the socket has taken the whole buffer, no wait
  // for room in it longer than send_wait_ms in all: no wait after them is
  // needed before the next send or the wait for the peer's reply. While a
  // slice of the socket's own send bound fits in what is left of the wait,
  // the send itself waits, for that slice; what is left after the last
  // whole slice is waited for before a send of what the socket takes at
  // once.
  const std::uint32_t wait_ms = GetTransportTimings().send_wait_ms;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::uint32_t left_ms = wait_ms;
  int sent = 0;
  for (;;) {
    const bool slice = c->send_bound_ms != 0 && left_ms >= c->send_bound_ms;
    const int w = slice ? 1 : WaitSocket(c->socket, POLLOUT, left_ms);
    if (w <= 0) {
      if (w == 0) c->timed_out = true;  // no room came in time
      break;
    }
    ssize_t n;
    do {
      n = ::send(c->socket, buffer + sent, static_cast<std::size_t>(length - sent),
                 MSG_NOSIGNAL | (slice ? 0 : MSG_DONTWAIT));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (n > 0) sent += static_cast<int>(n);
    if (sent == length) return 1;
    // The slice ran out, or the socket took what it had room for: the rest.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    left_ms = left > 0 ? static_cast<std::uint32_t>(left) : 0;
  }
  c->broken = true;
  return 0;
}

void TcpCleanup(TransportContext*) {}

const TransportOps kTcpOps = {
    TcpSetLocalPort, TcpGetLocalAddress, TcpGetPeerAddress, TcpSetRemoteAddress, TcpOpenStream,
    TcpOpenDatagram, TcpClose,           TcpListen,         TcpAccept,           TcpConnect,
    TransportRecv,   TransportSend,      TcpCleanup,
};

}  // namespace

TransportTimings& GetTransportTimings() {
  static TransportTimings timings = [] {
    TransportTimings t;
    for (std::uint32_t* wait : {&t.connect_timeout_ms, &t.receive_wait_ms, &t.send_wait_ms})
      *wait = static_cast<std::uint32_t>(
          std::max<long long>(px::test_scaled_ms(*wait), std::min<long long>(*wait, kShortestScaledWaitMs)));
    return t;
  }();
  return timings;
}

unsigned long ParsePortNumber(const char* text) {
  if (!text) return 0;
  errno = 0;
  unsigned long v = std::strtoul(text, nullptr, 0);
  return errno ? 0 : v;
}

TransportContext* AllocateContext(int kind) {
  if (kind != kTransportTcp) return nullptr;
  auto* c = new (std::nothrow) TransportContext;
  if (!c) return nullptr;
  c->kind = kind;
  c->socket = -1;
  c->ops = &kTcpOps;
  return c;
}

void FreeContext(TransportContext* c) {
  if (!c) return;
  c->ops->close(c);
  c->ops->cleanup(c);
  delete c;
}

void SetLocalPort(TransportContext* c, const char* port_text) {
  if (c) c->ops->set_local_port(c, port_text);
}

void GetLocalAddress(TransportContext* c, std::string& address, std::string& port) {
  address.clear();
  port.clear();
  if (c && c->socket >= 0) c->ops->get_local_address(c, address, port);
}

void GetPeerAddress(TransportContext* c, std::string& address, std::string& port) {
  address.clear();
  port.clear();
  if (c && c->socket >= 0) c->ops->get_peer_address(c, address, port);
}

int SetRemoteAddress(TransportContext* c, const char* address_text, const char* port_text) {
  return c ? c->ops->set_remote_address(c, address_text, port_text) : 0;
}

int OpenPort(TransportContext* c) {
  if (!c) return 0;
  c->ops->close(c);
  return c->ops->open_stream(c);
}

int OpenDatagramPort(TransportContext* c) {
  if (!c) return 0;
  c->ops->close(c);
  return c->ops->open_datagram(c);
}

void ClosePort(TransportContext* c) {
  if (c) c->ops->close(c);
}

int ListenOnPort(TransportContext* c) { return c ? c->ops->listen(c) : 0; }

TransportContext* AcceptConnection(TransportContext* c) { return c ? c->ops->accept(c) : nullptr; }

int EstablishConnection(TransportContext* c) { return c ? c->ops->connect(c) : 0; }

int BeginConnection(TransportContext* c) { return c && c->socket >= 0 && c->stream ? TcpBeginConnect(c) : 0; }

int CompleteConnection(TransportContext* c) { return c && c->socket >= 0 && c->stream ? TcpCompleteConnect(c) : 0; }

int ReceiveFromPort(TransportContext* c, char* buffer, int length) {
  return c ? c->ops->receive(c, buffer, length) : 0;
}

int ReceiveAvailableFromPort(TransportContext* c, char* buffer, int length, std::uint32_t wait_ms) {
  if (!c || c->socket < 0 || !c->stream || length <= 0) return 0;
  return ReceiveSome(c, buffer, length, wait_ms);
}

int SendToPort(TransportContext* c, const char* buffer, int length) { return c ? c->ops->send(c, buffer, length) : 0; }

const char* TransportName(int kind) {
  if (kind == kTransportSpx) return "SPX";
  if (kind == kTransportTcp) return "TCP";
  return nullptr;
}

const char* TransportDefaultPort(int kind) {
  if (kind == kTransportSpx) return kSpxDefaultPort;
  if (kind == kTransportTcp) return kTcpDefaultPort;
  return nullptr;
}

int TransportKind(const TransportContext* c) { return c ? c->kind : 2; }

const sockaddr_in* TransportRemoteAddress(const TransportContext* c) { return c ? &c->remote : nullptr; }

int NetStartup() { return 1; }
void NetCleanup() {}

std::string MakeStampedLine(const std::string& message) {
  std::time_t now = std::time(nullptr);
  char stamp[64] = "";
  std::tm tm{};
  if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &tm);
  std::string text = message.substr(0, kLogMessageMax);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::string line = std::string(stamp) + " => " + text;
  if (line.size() > kLogLineMax) line.resize(kLogLineMax);
  return line;
}

void NetworkLog(const std::string& message) {
  std::string dir;
  GetWindowsDirectoryx(dir, 260);
  removeslash(dir);
  AppendText(dir + "/NETWORK.LOG", MakeStampedLine(message), true);
}

void StringListInit(StringList& list, std::size_t step) {
  list.items.clear();
  list.step = step < 1 ? 16 : step;
  list.items.reserve(1024);
}

bool StringListAdd(StringList& list, const char* text) {
  if (!text) return false;
  try {
    if (list.items.size() == list.items.capacity()) list.items.reserve(list.items.size() + list.step);
    list.items.emplace_back(text);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void StringListFree(StringList& list) {
  list.items.clear();
  list.items.shrink_to_fit();
}

}  // namespace px::engine
