#pragma once
// The engine's thin socket transport: a context holds one socket, its
// addresses and the table of operations of its transport, so that callers
// use one set of entry points. The SMTP sender of the engine's notices is
// its only user and only ever opens TCP contexts.
//
// Transports by number: 0 SPX over IPX, 1 TCP/IP. Linux has no IPX, so
// only TCP is built: AllocateContext(0) gives null like any unknown kind,
// while the name and default port of SPX are still answered.
//
// Stream receive failures are written to NETWORK.LOG in the Windows
// directory.
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace px::engine {

inline constexpr int kTransportSpx = 0;
inline constexpr int kTransportTcp = 1;

// Waits of the layer, each the longest wait for the peer. Tests shorten
// them: in-process by setting them, in a started engine through the time
// scale (platform/time_scale.h), which takes each down to no less than
// 5 seconds, still far above what a live peer needs.
struct TransportTimings {
  std::uint32_t connect_timeout_ms = 30000;  // longest wait for a connect to complete
  std::uint32_t receive_wait_ms = 600000;    // longest wait for data to read
  // The longest a receive blocks by itself (SO_RCVTIMEO): a longer wait is
  // one receive for each such slice. Not scaled.
  std::uint32_t receive_slice_ms = 2000;
  std::uint32_t send_wait_ms = 120000;  // longest wait for a send to drain
};
TransportTimings& GetTransportTimings();

struct TransportContext;

// One operation table per transport, in slot order.
struct TransportOps {
  void (*set_local_port)(TransportContext*, const char* port_text);
  void (*get_local_address)(TransportContext*, std::string& address, std::string& port);
  void (*get_peer_address)(TransportContext*, std::string& address, std::string& port);
  int (*set_remote_address)(TransportContext*, const char* address_text, const char* port_text);
  int (*open_stream)(TransportContext*);
  int (*open_datagram)(TransportContext*);
  void (*close)(TransportContext*);
  int (*listen)(TransportContext*);
  TransportContext* (*accept)(TransportContext*);
  int (*connect)(TransportContext*);
  int (*receive)(TransportContext*, char* buffer, int length);
  int (*send)(TransportContext*, const char* buffer, int length);
  void (*cleanup)(TransportContext*);
};

struct TransportContext {
  int kind = kTransportTcp;
  int stream = 0;   // 1 when the open socket is a stream socket
  int socket = -1;  // -1 when none is open
  // A send or receive on the open stream failed: the exchange is abandoned,
  // and closing drops what the peer has not taken instead of offering it
  // on.
  bool broken = false;
  // A wait for the peer ran out (to connect, to read, for a send to
  // drain): the peer did not answer in time, which a refusal or a closed
  // connection is not.
  bool timed_out = false;
  // The bound a receive on the open stream blocks for by itself
  // (SO_RCVTIMEO, receive_slice_ms once it is connected or listening); 0
  // for none.
  std::uint32_t receive_bound_ms = 0;
  // The bound a send on the open stream blocks for by itself (SO_SNDTIMEO:
  // connect_timeout_ms once it is connected, send_wait_ms for a listening
  // socket and what it accepts); 0 for none.
  std::uint32_t send_bound_ms = 0;
  // The connect: -1 begun and not yet waited for (BeginConnection), 1
  // connected, 0 neither; and when the bound of one begun runs out.
  int connect_state = 0;
  std::chrono::steady_clock::time_point connect_deadline{};
  sockaddr_in remote{};
  sockaddr_in local{};
  sockaddr_in last_sender{};
  const TransportOps* ops = nullptr;
};

// A new context of `kind` with no socket; null for a kind that is not built.
TransportContext* AllocateContext(int kind);
// Closes, cleans up and releases the context (null: nothing).
void FreeContext(TransportContext* context);

// Slot 0: the local address becomes "any" with the port of `port_text`
// ("0x" hexadecimal, leading 0 octal, else decimal; null gives 0).
void SetLocalPort(TransportContext* context, const char* port_text);
// Both texts empty, then (with an open socket) "%d.%d.%d.%d" and "%d" of the
// socket's bound name / of the last datagram's sender.
void GetLocalAddress(TransportContext* context, std::string& address, std::string& port);
void GetPeerAddress(TransportContext* context, std::string& address, std::string& port);
// Dotted address (the first number 1 to 255, the others 0 to 255, followed
// by the end or ":"; anything else gives 0.0.0.0; no name lookup) and port
// text (null or a port whose low 16 bits are 0 gives the default "23476").
// 1, or 0 for a null context.
int SetRemoteAddress(TransportContext* context, const char* address_text, const char* port_text);
// Closes any open socket, then opens and binds a stream (datagram) socket to
// the local address (a stream socket for any address and port 0 is bound by
// its connect or listen, as a bind would). 1 on success; a socket that fails
// to bind is closed. A stream socket sends each piece at once (no delay
// waiting for the peer's acknowledgement of the one before) and, once
// connected or listening, blocks in its sends and receives, a send no
// longer than send_wait_ms.
int OpenPort(TransportContext* context);
int OpenDatagramPort(TransportContext* context);
void ClosePort(TransportContext* context);
// Listens with a backlog of 16: 1 on success.
int ListenOnPort(TransportContext* context);
// A new context for the accepted connection, or null.
TransportContext* AcceptConnection(TransportContext* context);
// Connects to the remote address, waiting at most connect_timeout_ms for
// the connect to complete. 1 on success. What the peer says first (a
// server's greeting) is the caller's to wait for.
int EstablishConnection(TransportContext* context);
// The same in two steps, so that the caller's own work goes on while the
// peer takes the connection: BeginConnection starts the connect and
// returns at once (1 unless it failed at once); CompleteConnection waits
// for it with what is left of connect_timeout_ms since it began (1 when
// connected). Nothing can be sent or received in between.
int BeginConnection(TransportContext* context);
int CompleteConnection(TransportContext* context);
// Stream: 1 when all `length` bytes arrived, 0 otherwise (logged).
// Datagram: the byte count, -1 on failure.
int ReceiveFromPort(TransportContext* context, char* buffer, int length);
// Stream: waits at most `wait_ms` for data, then takes what has arrived,
// at most `length` bytes: the count, or 0 when the wait ran out, the peer
// closed or the receive failed (logged as by ReceiveFromPort). The receive
// itself waits, a slice (receive_slice_ms) at a time, while one fits in what
// is left of the wait: data that comes within them costs one receive.
int ReceiveAvailableFromPort(TransportContext* context, char* buffer, int length, std::uint32_t wait_ms);
// 1 when the socket took all `length` bytes, its waits for room in it
// together no longer than send_wait_ms (a stream opened by OpenPort or
// accepted), else 0. The send itself waits, a slice of its socket's own
// send bound at a time, while one fits in what is left of the wait.
// Closing a stream whose send or receive failed does not go on offering
// what its peer has not taken (it took nothing for the longest wait
// already): the connection is reset at once. No close lingers: it returns
// at once, and the connection ends in the background.
int SendToPort(TransportContext* context, const char* buffer, int length);

// "SPX", "TCP" or null.
const char* TransportName(int kind);
// "0x9014", "23476" or null.
const char* TransportDefaultPort(int kind);
// The context's kind; 2 for a null context.
int TransportKind(const TransportContext* context);
// The remote address, null for a null context.
const sockaddr_in* TransportRemoteAddress(const TransportContext* context);

// Socket start-up has nothing to do on this system; kept for callers that
// pair them. NetStartup gives 1.
int NetStartup();
void NetCleanup();

// Appends "<stamp> => <message>" (stamp as "Sun Dec 13 01:29:42 2026") to
// NETWORK.LOG in the Windows directory; `message` is at most 299 characters,
// the line at most 499, and it gets a line break when it has none.
void NetworkLog(const std::string& message);
// The line of NetworkLog for a given message, without writing it.
std::string MakeStampedLine(const std::string& message);

// The number in a port text: "0x" hexadecimal, leading 0 octal, else
// decimal; 0 for null or no number.
unsigned long ParsePortNumber(const char* text);

// A growable list of private string copies (kept for tools).
struct StringList {
  std::vector<std::string> items;
  std::size_t step = 1024;
};
void StringListInit(StringList& list, std::size_t step = 1024);
bool StringListAdd(StringList& list, const char* text);
void StringListFree(StringList& list);

}  // namespace px::engine
