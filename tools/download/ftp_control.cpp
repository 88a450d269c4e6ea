// The FTP client's own control exchange, for the proxy that opens the site
// on command: USER to the proxy, "OPEN <site>", then the site's USER and
// PASS on the same connection. libcurl's login cannot send those lines, so
// this side speaks the few commands the downloader needs itself: the login
// lines, CWD, TYPE I, SIZE, and NLST and RETR (after REST) over active data
// connections (PORT, or EPRT on IPv6), which the downloader uses with this
// kind of proxy. Every wait can be interrupted from the window thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "desktop/common/local_path.h"
#include "platform/files.h"
#include "tools/download/ftp_backend.h"
#include "tools/download/remote_files.h"
#include "tools/download/transfer_thread.h"

namespace px::download {

// Non-blocking, so that clear() returns at once when nothing was raised. The descriptor lets a
// raise wake a thread asleep in poll, which the flag alone could not do.
FtpInterrupt::FtpInterrupt() { fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

FtpInterrupt::~FtpInterrupt() {
  if (fd >= 0) ::close(fd);
}

void FtpInterrupt::raise() {
  // The flag is set before the write, so a thread woken by the descriptor already finds it true.
  flag = true;
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

void FtpInterrupt::clear() {
  std::uint64_t value = 0;
  // One read takes the eventfd counter back to zero, however many times raise() ran before it.
  if (fd >= 0) (void)!::read(fd, &value, sizeof value);
  flag = false;
}

QString MaskedCommand(const QString& line) {
  // The whole first word is compared, in any case: "pass abc" is shown as "PASS ****", while a
  // longer word that merely begins with PASS is left as it is.
  if (line.section(u' ', 0, 0).compare(u"PASS", Qt::CaseInsensitive) == 0) return QStringLiteral("PASS ****");
  return line;
}

// A control command is one line ended by CR LF, so a name or password holding either character
// would reach the server as two commands. Callers check the text before it is joined to a verb.
bool IsCommandSafe(const QString& text) {
  return !text.contains(u'\r') && !text.contains(u'\n') && !text.contains(QChar(0));
}

namespace {

// Sole owner of a descriptor, -1 meaning none. The move operations rule out copying, so no two
// objects close the same descriptor, and an early return closes whatever was open.
struct Socket {
  int fd = -1;
  Socket() = default;
  explicit Socket(int f) : fd(f) {}
  Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Socket& operator=(Socket&& o) noexcept {
    // Without this test, moving a socket onto itself would close the descriptor it is meant to
    // keep.
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Socket() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

// Keeps one control connection open from request to request. The helpers record their result in
// outcome_ and signal failure by false, -1 or an empty Socket, so a caller only has to return
// outcome_.
class OwnFtp : public FtpBackend {
 public:
  OwnFtp(Events events, const FtpInterrupt& interrupt) : events_(std::move(events)), interrupt_(interrupt) {}

  FtpOutcome run(FtpRequest request, const FtpParams& p) override {
    // Clears the error, reply and size of the previous request; the SIZE branch relies on the
    // error being reset here.
    outcome_ = {};
    if (!IsCommandSafe(p.user) || !IsCommandSafe(p.password) || !IsCommandSafe(p.directory) || !IsCommandSafe(p.file) ||
        !IsCommandSafe(p.command) || !IsCommandSafe(p.host)) {
      return Fail(EINVAL, QStringLiteral("A line break in a command"));
    }
    // Only Open and Connect dial. The others write to ctrl_ and need a session that is already
    // there.
    if (request != FtpRequest::Open && request != FtpRequest::Connect && !ctrl_)
      return Fail(ENOTCONN, QStringLiteral("Not connected"));
    switch (request) {
      case FtpRequest::Open:
        if (!Dial(p.host, p.port)) return outcome_;
        return Expect(ReadReply(), 200, 299);
      case FtpRequest::Connect:
        if (!Dial(p.host, p.port)) return outcome_;
        if (Expect(ReadReply(), 200, 299).error != 0) return outcome_;
        // A 2xx answer means that the user name was enough, and the login ends there. A 331 or 332
        // is in range as well and leads on to PASS. The test below reads lastCode_ because Expect
        // has turned the code into error 0.
        if (Expect(Command(QStringLiteral("USER ") + p.user), 200, 399).error != 0) return outcome_;
        if (lastCode_ == 331 || lastCode_ == 332)
          return Expect(Command(QStringLiteral("PASS ") + p.password), 200, 399);
        return outcome_;
      case FtpRequest::User:
        return Expect(Command(QStringLiteral("USER ") + p.user), 200, 399);
      case FtpRequest::Pass:
        return Expect(Command(QStringLiteral("PASS ") + p.password), 200, 399);
      case FtpRequest::Quote:
        return Expect(Command(p.command), 100, 399);
      case FtpRequest::Cwd:
        return Expect(Command(QStringLiteral("CWD ") + p.directory), 200, 299);
      case FtpRequest::TypeSet:
        return Expect(Command(QStringLiteral("TYPE I")), 200, 299);
      case FtpRequest::Size: {
        const int code = Command(QStringLiteral("SIZE ") + p.file);
        if (code == 213) {
          bool ok = false;
          // Skips the code and the blank: "213 1048576" gives 1048576. Text that is no number, or
          // a negative one, gives size 0 without failing the request.
          const qint64 size = outcome_.reply.mid(4).trimmed().toLongLong(&ok);
          outcome_.size = ok && size >= 0 ? size : 0;
          return outcome_;
        }
        return Expect(code, 200, 299);
      }
      case FtpRequest::Nlst:
        // NLST carries no path, so the server lists its current directory: any CWD has to come
        // before it.
        return Transfer(QStringLiteral("NLST"), p.local, false, p.limit);
      case FtpRequest::Get:
        return Transfer(QStringLiteral("RETR ") + p.file, p.local, false, p.limit);
      case FtpRequest::RestGet:
        return Transfer(QStringLiteral("RETR ") + p.file, p.local, true, p.limit);
    }
    return outcome_;
  }

  void quit(int waitMs) override {
    if (ctrl_) {
      // A fixed point in time, not a wait per read, so a server sending its reply in small pieces
      // cannot stretch the total. It is removed after the command because Wait would apply it to a
      // later session too.
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 1));
      Command(QStringLiteral("QUIT"));
      deadline_.reset();
    }
    close();
  }
  void close() override {
    ctrl_.reset();
    // Bytes left over from the old connection would otherwise be read as the greeting of the next
    // one.
    in_.clear();
  }

 private:
  FtpOutcome& Fail(int err, const QString& text) {
    // Local failures are errno values raised by kTransferErrorBase, while Expect stores a server's
    // reply code as it is; a 421 thus arrives as plain 421.
    outcome_.error = kTransferErrorBase + err;
    outcome_.reply = text;
    return outcome_;
  }
  FtpOutcome& SystemFail(const char* what) {
    // Taken first, since building the text may itself change errno.
    const int err = errno;
    return Fail(err, QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)));
  }

  // A reply code in [lo, hi] is success; another reply code is the error;
  // -1 (no reply) keeps the failure already recorded.
  FtpOutcome& Expect(int code, int lo, int hi) {
    if (code < 0) return outcome_;
    // Success writes 0 explicitly, which also wipes the failure Dial recorded for an address that
    // did not answer before another one did.
    outcome_.error = code >= lo && code <= hi ? 0 : code;
    return outcome_;
  }

  void Show(const QString& line) {
    if (events_.display) events_.display(line);
  }

  // Waits until `fd` is ready for `events`; false (with the failure
  // recorded) when interrupted, past the deadline or on error.
  bool Wait(int fd, short events) {
    // poll skips a negative descriptor, so this still works if the eventfd could not be created:
    // the flag is then looked at after each slice of at most a second.
    pollfd fds[2] = {{fd, events, 0}, {interrupt_.fd, POLLIN, 0}};
    for (;;) {
      if (interrupt_.raised()) {
        Fail(ECANCELED, QStringLiteral("Aborted"));
        return false;
      }
      int slice = 1000;
      if (deadline_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
          Fail(ETIMEDOUT, QStringLiteral("No answer from the server in time"));
          return false;
        }
        // With 2500 ms left, the waits are 1000, 1000 and about 500 ms, so the deadline is not
        // overslept by a whole slice.
        slice = static_cast<int>(std::min<long long>(left, slice));
      }
      const int n = ::poll(fds, 2, slice);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        SystemFail("poll");
        return false;
      }
      // Tested before the socket, so an interrupt wins even when data is ready at the same moment.
      if (fds[1].revents != 0 || interrupt_.raised()) {
        Fail(ECANCELED, QStringLiteral("Aborted"));
        return false;
      }
      // An error or hang-up counts as ready too; the caller's next call on the socket then reports
      // what happened.
      if (fds[0].revents != 0) return true;
    }
  }

  bool Dial(const QString& host, int port) {
    // Dialling ends any earlier session and empties its input buffer.
    close();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray h = host.toUtf8();
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(h.constData(), service.c_str(), &hints, &list);
    if (rc != 0) {
      Fail(EHOSTUNREACH, QStringLiteral("Host not found: ") + host);
      return false;
    }
    bool connected = false;
    for (addrinfo* a = list; a != nullptr && !connected; a = a->ai_next) {
      Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
      if (!s) continue;
      // The socket is non-blocking, so EINPROGRESS is the usual answer and means that the attempt
      // is under way.
      if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
        SystemFail("connect");
        continue;
      }
      // Leaves the loop instead of trying the next address, because an interrupt applies to them
      // all. The address list is still freed below.
      if (!Wait(s.fd, POLLOUT)) break;
      // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        // SystemFail takes its code from errno, and SO_ERROR delivers the error in a variable
        // instead.
        errno = err;
        SystemFail("connect");
        continue;
      }
      ctrl_ = std::move(s);
      connected = true;
    }
    ::freeaddrinfo(list);
    return connected;
  }

  bool SendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; the default SIGPIPE
      // would end the program. A send may take only part of the data, and the loop goes on with
      // the rest.
      const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!Wait(fd, POLLOUT)) return false;
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        SystemFail("send");
        return false;
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  // Sends one command and reads its reply: the reply code, or -1.
  int Command(const QString& line) {
    Show(MaskedCommand(line));
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (!SendAll(ctrl_.fd, bytes.constData(), static_cast<std::size_t>(bytes.size()))) return -1;
    return ReadReply();
  }

  // One line of the control connection (a bare LF ends one too); false on
  // failure or end of the connection.
  bool ReadLine(QString& line) {
    for (;;) {
      // The buffer is searched before the socket is read, since one recv may bring several lines.
      // Waiting first could block although the next line is already here.
      const std::size_t lf = in_.find('\n');
      if (lf != std::string::npos) {
        std::string raw = in_.substr(0, lf);
        in_.erase(0, lf + 1);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        line = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
        return true;
      }
      // Reached only when the buffer holds no line end, so this bounds a single unfinished line,
      // not a long reply of many lines.
      if (in_.size() > 65536) {
        Fail(EPROTO, QStringLiteral("Reply line too long"));
        return false;
      }
      if (!Wait(ctrl_.fd, POLLIN)) return false;
      char buf[4096];
      const ssize_t n = ::recv(ctrl_.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) {
        SystemFail("recv");
        return false;
      }
      if (n == 0) {
        Fail(ECONNRESET, ConnectionLostText());
        return false;
      }
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // A whole reply (multi-line ones too): its code, or -1. A code's first
  // digit is its kind, 1 to 5; a line with another code is no reply (a
  // code of 0 would read as success).
  int ReadReply() {
    // Accepts "220 ready", "220-Welcome" and a bare "220", but neither "22 ready" nor "220ready".
    static const QRegularExpression kCode(QStringLiteral("^([1-5]\\d{2})([ -]|$)"));
    QString line;
    if (!ReadLine(line)) return -1;
    Show(line);
    QRegularExpressionMatch m = kCode.match(line);
    if (!m.hasMatch()) {
      Fail(EPROTO, QStringLiteral("Not an FTP reply: ") + line);
      return -1;
    }
    const QString code = m.captured(1);
    if (m.captured(2) == u"-") {
      for (;;) {
        if (!ReadLine(line)) return -1;
        Show(line);
        // Only the opening code followed by a blank or the line's end closes the reply; after
        // "220-Welcome", a line "220-not yet" still belongs to it. startsWith guarantees three
        // characters, so line[3] exists once the size is not 3.
        if (line.startsWith(code) && (line.size() == 3 || line[3] == u' ')) break;
      }
    }
    // Only the last line is kept, and SIZE reads its number from it.
    outcome_.reply = line;
    lastCode_ = code.toInt();
    return lastCode_;
  }

  // An active data connection: announces a listening socket with PORT (or
  // EPRT) and returns it.
  Socket Listen() {
    // Starts from the control connection's own local address, the one this host already uses
    // towards the server. With the port set to 0, the system picks a free one at bind, and the
    // second getsockname reads it back.
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(ctrl_.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
      SystemFail("getsockname");
      return {};
    }
    if (local.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
    } else {
      reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
    }
    Socket s(::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s || ::bind(s.fd, reinterpret_cast<sockaddr*>(&local), len) != 0 || ::listen(s.fd, 1) != 0 ||
        ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
      SystemFail("listen");
      return {};
    }
    QString cmd;
    char addr[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<sockaddr_in*>(&local);
      const std::uint32_t ip = ntohl(in->sin_addr.s_addr);
      const std::uint16_t port = ntohs(in->sin_port);
      // PORT takes the address and port byte by byte, high byte first: port 50000 is sent as
      // 195,80, as 195 * 256 + 80 = 50000.
      cmd = QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                .arg(ip >> 24)
                .arg((ip >> 16) & 255)
                .arg((ip >> 8) & 255)
                .arg(ip & 255)
                .arg(port >> 8)
                .arg(port & 255);
    } else {
      const auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, addr, sizeof addr);
      cmd = QStringLiteral("EPRT |2|%1|%2|").arg(QString::fromLatin1(addr)).arg(ntohs(in6->sin6_port));
    }
    // The socket listens before it is announced, so the server can connect as soon as it has the
    // command. A refusal closes it on return.
    if (Expect(Command(cmd), 200, 299).error != 0) return {};
    return s;
  }

  // Accepts the server's data connection; only the control peer's address
  // may connect.
  Socket Accept(const Socket& listening) {
    sockaddr_storage peer{}, server{};
    socklen_t plen = sizeof peer, slen = sizeof server;
    if (::getpeername(ctrl_.fd, reinterpret_cast<sockaddr*>(&server), &slen) != 0) {
      SystemFail("getpeername");
      return {};
    }
    for (;;) {
      if (!Wait(listening.fd, POLLIN)) return {};
      // accept4 overwrites the length, so it is set anew for each attempt.
      plen = sizeof peer;
      Socket s(::accept4(listening.fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!s) {
        if (errno == EAGAIN || errno == EINTR) continue;
        SystemFail("accept");
        return {};
      }
      // Ports are left out of the comparison, as the data connection comes from another port than
      // the control one. A connection from a different address is closed at the end of the round,
      // and the wait goes on.
      bool same = peer.ss_family == server.ss_family;
      if (same && peer.ss_family == AF_INET) {
        same = reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr ==
               reinterpret_cast<sockaddr_in*>(&server)->sin_addr.s_addr;
      } else if (same) {
        same = std::memcmp(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr,
                           &reinterpret_cast<sockaddr_in6*>(&server)->sin6_addr, sizeof(in6_addr)) == 0;
      }
      if (same) return s;
    }
  }

  // Reads the data connection to its end (a size the server announced
  // ends nothing), and stops once the file would pass `limit`.
  FtpOutcome& Transfer(const QString& command, const QString& local, bool resume, qint64 limit) {
    qint64 received = 0;
    bool over = false;
    // The work sits in a function of its own so that its file and sockets are closed on every way
    // out before the file may be deleted. A resumed file survives a failure, except when it passed
    // the limit.
    FtpOutcome& outcome = TransferInto(command, local, resume, limit, received, over);
    // A fetch that failed before any byte came leaves no empty file behind;
    // one that passed its bound is no partial copy of anything.
    if (over || (outcome.error != 0 && !resume && received == 0)) delete_file(toLocalPath(local));
    return outcome;
  }

  FtpOutcome& TransferInto(const QString& command, const QString& local, bool resume, qint64 limit, qint64& received,
                           bool& over) {
    File out = OpenDownloadTarget(local, resume);
    if (!out) return Fail(EACCES, QStringLiteral("Cannot create ") + local);
    const qint64 offset = resume ? out.tell() : 0;
    if (offset < 0) return Fail(EIO, QStringLiteral("Cannot write ") + local);
    // The order matters: PORT goes out before REST, so that nothing comes between REST and the
    // RETR it applies to. With nothing to skip, REST is left out.
    Socket listening = Listen();
    if (!listening) return outcome_;
    if (offset > 0 && Expect(Command(QStringLiteral("REST %1").arg(offset)), 300, 399).error != 0) return outcome_;
    // A 1xx reply announces the transfer; the closing reply is read only after the data has ended.
    if (Expect(Command(command), 100, 199).error != 0) return outcome_;
    Socket data = Accept(listening);
    // One data connection is all a transfer needs, so no further ones are taken.
    listening.reset();
    if (!data) return outcome_;
    std::vector<char> buf(128 * 1024);
    ProgressGate gate;
    for (;;) {
      const ssize_t n = ::recv(data.fd, buf.data(), buf.size(), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!Wait(data.fd, POLLIN)) return outcome_;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Fail(ECONNRESET, ConnectionLostText() + QStringLiteral(" after %1 bytes").arg(offset + received));
        return outcome_;
      }
      if (n == 0) break;
      // Tested before writing: with a limit of 1000, an offset of 600 and 300 bytes received, a
      // block of 150 would make 1050, so it is not written and the fetch fails. Exactly 1000
      // passes.
      if (limit >= 0 && offset + received + n > limit) {
        over = true;
        return Fail(EFBIG, OverLimitText(limit));
      }
      if (!out.write(buf.data(), static_cast<std::size_t>(n)))
        return Fail(EIO, QStringLiteral("Cannot write ") + local);
      received += n;
      if (events_.progress && gate.due()) events_.progress(offset + received);
    }
    data.reset();
    out.close();
    // Sent without asking the gate, so the final position is reported even if the last block fell
    // between two reports.
    if (events_.progress) events_.progress(offset + received);
    // The end of the data alone is no success: the server's closing reply decides, and a 4xx or
    // 5xx fails the fetch though bytes arrived.
    return Expect(ReadReply(), 200, 299);
  }

  Events events_;
  const FtpInterrupt& interrupt_;
  Socket ctrl_;
  // Bytes received on the control connection but not yet taken as lines; they may already hold the
  // next reply.
  std::string in_;
  // While set, no wait for the server lasts past it (the reply to QUIT).
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int lastCode_ = 0;
  FtpOutcome outcome_;
};

}  // namespace

// The interrupt is kept by reference and must outlive the returned object.
std::unique_ptr<FtpBackend> MakeOwnFtp(FtpBackend::Events events, const FtpInterrupt& interrupt) {
  return std::make_unique<OwnFtp>(std::move(events), interrupt);
}

}  // namespace px::download
