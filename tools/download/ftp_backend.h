#pragma once
// The two ways the FTP client speaks to a server, behind one interface that
// runs on the client's worker thread: through libcurl (direct, user@host
// proxy, passive, SOCKS), and a small control exchange of our own for the
// proxy that opens the site with an "OPEN" command between its own USER and
// the site's, which libcurl's login cannot send.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace px::download {

enum class FtpRequest { Open, User, Pass, Connect, Cwd, Nlst, TypeSet, Size, Get, RestGet, Quote };

// Errors that are not a server reply: 10000 and up, as socket errors read.
inline constexpr int kTransferErrorBase = 10000;

enum class SocksLevel { None, V4, V4A, V5 };

// What one request uses.
struct FtpParams {
  QString host;
  int port = 21;
  QString user;
  QString password;
  bool passive = false;
  SocksLevel socks = SocksLevel::None;
  QString socksHost;
  int socksPort = 1080;
  QString socksUser;
  QString socksPassword;
  QString directory;  // remote directory ("" none; "/..." from the root)
  QString file;       // remote file name
  QString local;      // local file of a name list or transfer
  QString command;    // a QUOTE's command line
  qint64 limit = -1;  // the most bytes the local file may reach (-1: no bound)
  int timeoutMs = 0;  // the longest wait for the server (0: the library's own)
};

// What a request that lost its connection reports.
inline QString ConnectionLostText() { return QStringLiteral("Connection to the server lost"); }
// What a fetch that passed its bound reports.
inline QString OverLimitText(qint64 limit) {
  return QStringLiteral("More than the %1 bytes announced arrived").arg(limit);
}
// The error of a request that waited longer than its time-out for the
// server.
inline constexpr int kTransferTimedOut = kTransferErrorBase + 28;

struct FtpOutcome {
  int error = 0;    // 0, the server's reply code, or kTransferErrorBase + n
  QString reply;    // the server's last reply line, or what went wrong
  qint64 size = 0;  // SIZE's answer (0 when none)
};

// Shared between the window thread and the worker: the interrupt of a
// running request.
struct FtpInterrupt {
  FtpInterrupt();
  ~FtpInterrupt();
  void raise();  // any thread
  void clear();  // worker, between requests
  bool raised() const { return flag.load(); }
  std::atomic<bool> flag{false};
  int fd = -1;  // readable while raised
};

class FtpBackend {
 public:
  struct Events {
    std::function<void(const QString&)> display;  // a protocol line (passwords masked)
    std::function<void(qint64)> progress;         // position in the file being fetched
  };
  virtual ~FtpBackend() = default;
  virtual FtpOutcome run(FtpRequest request, const FtpParams& params) = 0;
  // Ends the session with QUIT, waiting at most `waitMs` for its reply.
  virtual void quit(int waitMs) = 0;
  // Drops the connection.
  virtual void close() = 0;
};

std::unique_ptr<FtpBackend> MakeCurlFtp(FtpBackend::Events events, const FtpInterrupt& interrupt);
std::unique_ptr<FtpBackend> MakeOwnFtp(FtpBackend::Events events, const FtpInterrupt& interrupt);

// A protocol line as it may be shown: the argument of PASS masked.
QString MaskedCommand(const QString& line);
// A text that may go into one command line (no CR, LF or NUL).
bool IsCommandSafe(const QString& text);

}  // namespace px::download
