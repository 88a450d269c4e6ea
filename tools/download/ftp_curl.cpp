// The FTP client's libcurl side. Each request is one transfer on one easy
// handle, so the control connection, its login and its working directory
// are kept from request to request:
//
//   Open / Connect   login (USER, PASS), nothing fetched
//   User / Pass      already done by the login
//   Cwd              CWD of the directory (one command, "%2F" for a root)
//   Nlst             name list of that directory into the local file
//   TypeSet          TYPE I (as a command of ours)
//   Size             SIZE of the file (a command of ours), with the code of
//                    its reply: libcurl's own size request would follow
//                    every SIZE with a "REST 0" nobody asked for
//   Get / RestGet    RETR into the local file (RestGet: REST at its length first)
//
// Data connections are active (PORT) unless passive is asked; SOCKS
// proxies carry both connections.
//
// A fetch reads the data connection to its end, whatever size the server
// announced (in its SIZE answer or its "150 ... (n bytes)" line): the
// caller compares what arrived with the size it was told, and a fetch that
// passes its bound is stopped there. libcurl's waits for the server follow
// the caller's time-out.
#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "desktop/common/local_path.h"
#include "platform/files.h"
#include "tools/download/ftp_backend.h"
#include "tools/download/remote_files.h"
#include "tools/download/transfer_thread.h"

namespace px::download {

static_assert(kTransferTimedOut == kTransferErrorBase + CURLE_OPERATION_TIMEDOUT);

namespace {

std::string Escape(CURL* easy, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  char* e = curl_easy_escape(easy, bytes.constData(), static_cast<int>(bytes.size()));
  std::string out = e != nullptr ? e : "";
  curl_free(e);
  return out;
}

// The code of a final reply line: three digits, then a blank or the end
// ("213 1048576", "550"); none for a continuation line ("213-...") or text.
std::optional<int> FinalReplyCode(const QString& line) {
  if (line.size() < 3 || (line.size() > 3 && line[3] != u' ')) return std::nullopt;
  int code = 0;
  for (qsizetype i = 0; i < 3; ++i) {
    const char16_t c = line[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    code = code * 10 + (c - u'0');
  }
  return code;
}

// The size in a SIZE answer ("213 1048576"): the digits that end it, as
// servers that put words before the number are read too; 0 when it ends in
// none or they pass any size.
qint64 SizeInReply(const QString& line) {
  QStringView rest = QStringView(line).mid(4).trimmed();
  qsizetype from = rest.size();
  while (from > 0 && rest[from - 1] >= u'0' && rest[from - 1] <= u'9') --from;
  bool ok = false;
  const qint64 size = rest.mid(from).toLongLong(&ok);
  return ok ? size : 0;
}

class CurlFtp : public FtpBackend {
 public:
  CurlFtp(Events events, const FtpInterrupt& interrupt) : events_(std::move(events)), interrupt_(interrupt) {}
  ~CurlFtp() override { close(); }

  FtpOutcome run(FtpRequest request, const FtpParams& p) override {
    switch (request) {
      case FtpRequest::User:
      case FtpRequest::Pass:
        return {};
      case FtpRequest::Quote:
        return Failure(CURLE_UNSUPPORTED_PROTOCOL, QStringLiteral("QUOTE is not sent on this connection"));
      default:
        break;
    }
    if (!IsCommandSafe(p.user) || !IsCommandSafe(p.password) || !IsCommandSafe(p.directory) || !IsCommandSafe(p.file)) {
      return Failure(CURLE_URL_MALFORMAT, QStringLiteral("A line break in a login, directory or file name"));
    }
    if (easy_ == nullptr) {
      easy_ = curl_easy_init();
      if (easy_ == nullptr) return Failure(CURLE_OUT_OF_MEMORY, QStringLiteral("No transfer handle"));
    }
    std::string url;
    if (!BuildUrl(p, request, url)) return Failure(CURLE_URL_MALFORMAT, QStringLiteral("Invalid host name ") + p.host);
    Setup(p, url);

    sizeReply_ = 0;
    base_ = 0;
    received_ = 0;
    gate_.reset();
    out_.close();
    writeError_ = false;
    overLimit_ = false;
    limit_ = p.limit;
    body_ = request == FtpRequest::Nlst || request == FtpRequest::Get || request == FtpRequest::RestGet;
    switch (request) {
      case FtpRequest::Open:
      case FtpRequest::Connect:
      case FtpRequest::Cwd:
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        break;
      case FtpRequest::TypeSet:
      case FtpRequest::Size: {
        // Sent once the library is in the directory (after a CWD of its
        // own, should it have had to log in again). A refused SIZE is the
        // caller's to judge ("*": the library goes on), a refused TYPE
        // fails the request.
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        const std::string command =
            request == FtpRequest::TypeSet ? std::string("TYPE I") : "*SIZE " + p.file.toUtf8().toStdString();
        commands_ = curl_slist_append(nullptr, command.c_str());
        if (commands_ == nullptr) return Failure(CURLE_OUT_OF_MEMORY, QStringLiteral("No memory for a command"));
        curl_easy_setopt(easy_, CURLOPT_POSTQUOTE, commands_);
        break;
      }
      case FtpRequest::Nlst:
        curl_easy_setopt(easy_, CURLOPT_DIRLISTONLY, 1L);
        if (!OpenLocal(p.local, false)) return Failure(CURLE_WRITE_ERROR, QStringLiteral("Cannot create ") + p.local);
        break;
      case FtpRequest::Get:
      case FtpRequest::RestGet:
        if (!OpenLocal(p.local, request == FtpRequest::RestGet))
          return Failure(CURLE_WRITE_ERROR, QStringLiteral("Cannot create ") + p.local);
        base_ = request == FtpRequest::RestGet ? out_.size() : 0;
        // To the end of the data connection: an announced size that is too
        // small must not end the fetch early and look like a whole file.
        // libcurl then leaves its own resume out, so REST goes before the
        // RETR as a command of ours.
        curl_easy_setopt(easy_, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        if (base_ > 0) {
          commands_ = curl_slist_append(nullptr, ("REST " + std::to_string(base_)).c_str());
          if (commands_ == nullptr) return Failure(CURLE_OUT_OF_MEMORY, QStringLiteral("No memory for a command"));
          curl_easy_setopt(easy_, CURLOPT_PREQUOTE, commands_);
        }
        break;
      default:
        break;
    }
    const CURLcode rc = curl_easy_perform(easy_);
    curl_easy_setopt(easy_, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(easy_, CURLOPT_PREQUOTE, nullptr);
    curl_slist_free_all(commands_);
    commands_ = nullptr;
    if (received_ > 0 && events_.progress) events_.progress(base_ + received_);
    out_.close();
    // A fetch that failed before any byte came leaves no empty file behind;
    // one that passed its bound is no partial copy of anything.
    if (overLimit_ || (rc != CURLE_OK && request == FtpRequest::Get && received_ == 0))
      delete_file(toLocalPath(p.local));

    FtpOutcome outcome;
    outcome.reply = lastReply_;
    if (request == FtpRequest::Size) {
      if (sizeReply_ == 213) outcome.size = SizeInReply(sizeReplyText_);
      // A refusal other than "no such file" or "not understood" is a failure.
      if (sizeReply_ != 0 && sizeReply_ != 213) {
        outcome.error = sizeReply_;
        outcome.reply = sizeReplyText_;
        return outcome;
      }
    }
    if (rc == CURLE_OK && !writeError_) return outcome;
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    if (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_WRITE_ERROR || code < 400) {
      outcome.error = kTransferErrorBase + static_cast<int>(rc);
      outcome.reply = ErrorText(rc, p);
      // A broken transfer may leave the handle's connection unusable.
      Drop();
    } else {
      outcome.error = static_cast<int>(code);
    }
    return outcome;
  }

  // The library's clean-up would send QUIT and wait for its reply as long as
  // for any other (on a handle of its own, which no setting here reaches):
  // QUIT is sent here instead, its reply awaited at most `waitMs`, and the
  // connection is shut before the clean-up, which then has no one to ask.
  void quit(int waitMs) override {
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (easy_ != nullptr && curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK && fd != CURL_SOCKET_BAD) {
      if (events_.display) events_.display(QStringLiteral("QUIT"));
      if (::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL) == 6) {
        const QString reply = QuitReply(fd, waitMs);
        if (!reply.isEmpty() && events_.display) events_.display(reply);
      }
      ::shutdown(fd, SHUT_RDWR);
    }
    Drop();
  }
  void close() override { Drop(); }

 private:
  // The first line of the reply on `fd` within `waitMs`; "" when none came.
  static QString QuitReply(curl_socket_t fd, int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 1));
    std::string in;
    while (in.find('\n') == std::string::npos && in.size() < 4096) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t end = in.find_first_of("\r\n");
    return end == std::string::npos ? QString() : QString::fromUtf8(in.data(), static_cast<qsizetype>(end));
  }

  FtpOutcome Failure(CURLcode rc, const QString& text) {
    FtpOutcome o;
    o.error = kTransferErrorBase + static_cast<int>(rc);
    o.reply = text;
    return o;
  }

  QString ErrorText(CURLcode rc, const FtpParams& p) const {
    if (rc == CURLE_WRITE_ERROR && overLimit_) return OverLimitText(limit_);
    if (rc == CURLE_WRITE_ERROR && writeError_) return QStringLiteral("Cannot write the local file");
    switch (rc) {
      // The connection went while a reply or data was awaited: libcurl's
      // own text then tells of whatever it tried last.
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_FTP_WEIRD_227_FORMAT:
      case CURLE_FTP_WEIRD_PASV_REPLY:
        if (body_ && received_ > 0)
          return ConnectionLostText() + QStringLiteral(" after %1 bytes of %2").arg(base_ + received_).arg(p.file);
        return ConnectionLostText();
      case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("No answer from the server in time");
      default:
        break;
    }
    return errbuf_[0] != '\0' ? QString::fromUtf8(errbuf_) : QString::fromUtf8(curl_easy_strerror(rc));
  }

  void Drop() {
    out_.close();
    if (easy_ != nullptr) {
      curl_easy_cleanup(easy_);  // sends QUIT on a live connection
      easy_ = nullptr;
    }
  }

  bool OpenLocal(const QString& path, bool append) {
    out_ = OpenDownloadTarget(path, append);
    return out_.valid();
  }

  bool BuildUrl(const FtpParams& p, FtpRequest request, std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return false;
    QString host = p.host;
    if (host.contains(u':') && !host.startsWith(u'[')) host = u'[' + host + u']';
    std::string path = "/";
    if (request != FtpRequest::Open && request != FtpRequest::Connect && !p.directory.isEmpty()) {
      QString dir = p.directory;
      if (dir.startsWith(u'/')) {
        path += "%2F";
        dir.remove(0, 1);
      }
      while (dir.endsWith(u'/')) dir.chop(1);
      if (!dir.isEmpty()) {
        const QStringList parts = dir.split(u'/');
        for (qsizetype i = 0; i < parts.size(); ++i) {
          if (i > 0) path += "/";
          path += Escape(easy_, parts[i]);
        }
      }
      if (path != "/") path += "/";
    }
    if (request == FtpRequest::Get || request == FtpRequest::RestGet) path += Escape(easy_, p.file);
    const QByteArray hostBytes = host.toUtf8();
    const std::string port = std::to_string(p.port);
    bool ok = curl_url_set(u, CURLUPART_SCHEME, "ftp", 0) == CURLUE_OK &&
              curl_url_set(u, CURLUPART_HOST, hostBytes.constData(), 0) == CURLUE_OK &&
              curl_url_set(u, CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK &&
              curl_url_set(u, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK;
    char* text = nullptr;
    ok = ok && curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK;
    if (ok) url = text;
    curl_free(text);
    curl_url_cleanup(u);
    return ok;
  }

  void Setup(const FtpParams& p, const std::string& url) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "ftp");
    user_ = p.user.toUtf8();
    password_ = p.password.toUtf8();
    curl_easy_setopt(easy_, CURLOPT_USERNAME, user_.constData());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, password_.constData());
    curl_easy_setopt(easy_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(easy_, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(easy_, CURLOPT_FTP_USE_EPRT, 0L);
    curl_easy_setopt(easy_, CURLOPT_FTPPORT, p.passive ? nullptr : "-");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 100L * 1024L);
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy_, CURLOPT_DIRLISTONLY, 0L);
    curl_easy_setopt(easy_, CURLOPT_IGNORE_CONTENT_LENGTH, 0L);
    if (p.timeoutMs > 0) {
      // The reply time-out counts whole seconds: rounded up, never below
      // the caller's.
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p.timeoutMs));
      curl_easy_setopt(easy_, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(p.timeoutMs));
      curl_easy_setopt(easy_, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((p.timeoutMs + 999) / 1000));
    }
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlFtp::OnWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Header lines (the size and time of a file asked with NOBODY) are no data.
    curl_easy_setopt(easy_, CURLOPT_HEADER, 0L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlFtp::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlFtp::OnProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &CurlFtp::OnDebug);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
    errbuf_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    if (p.socks == SocksLevel::None) {
      curl_easy_setopt(easy_, CURLOPT_PROXY, "");  // never one from the environment
    } else {
      const char* scheme = p.socks == SocksLevel::V4    ? "socks4://"
                           : p.socks == SocksLevel::V4A ? "socks4a://"
                                                        : "socks5://";
      QString host = p.socksHost;
      if (host.contains(u':') && !host.startsWith(u'[')) host = u'[' + host + u']';
      proxy_ = QByteArray(scheme) + host.toUtf8() + ':' + QByteArray::number(p.socksPort);
      proxyUser_ = p.socksUser.toUtf8();
      proxyPassword_ = p.socksPassword.toUtf8();
      curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.constData());
      curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, proxyUser_.constData());
      curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, proxyPassword_.constData());
    }
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CurlFtp*>(self);
    const size_t n = size * count;
    // A request without a body (SIZE) still passes its answer here, as
    // header lines: not data.
    if (!me->body_) return n;
    if (me->limit_ >= 0 && me->base_ + me->received_ + static_cast<qint64>(n) > me->limit_) {
      me->overLimit_ = true;
      return 0;
    }
    if (!me->out_ || !me->out_.write(data, n)) {
      me->writeError_ = true;
      return 0;
    }
    me->received_ += static_cast<qint64>(n);
    if (me->events_.progress && me->gate_.due()) me->events_.progress(me->base_ + me->received_);
    return n;
  }

  static size_t OnHeader(char*, size_t size, size_t count, void*) { return size * count; }

  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlFtp*>(self)->interrupt_.raised() ? 1 : 0;
  }

  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* me = static_cast<CurlFtp*>(self);
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    const QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
    for (QString line : text.split(u'\n', Qt::SkipEmptyParts)) {
      if (line.endsWith(u'\r')) line.chop(1);
      if (line.isEmpty()) continue;
      if (type == CURLINFO_HEADER_OUT) {
        me->lastVerb_ = line.section(u' ', 0, 0).toUpper();
        line = MaskedCommand(line);
      } else {
        me->lastReply_ = line;
        const std::optional<int> code = FinalReplyCode(line);
        if (code && me->lastVerb_ == u"SIZE") {
          me->sizeReply_ = *code;
          me->sizeReplyText_ = line;
        }
      }
      if (me->events_.display) me->events_.display(line);
    }
    return 0;
  }

  Events events_;
  const FtpInterrupt& interrupt_;
  CURL* easy_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  QByteArray user_, password_, proxy_, proxyUser_, proxyPassword_;
  File out_;
  bool writeError_ = false;
  bool overLimit_ = false;
  qint64 limit_ = -1;
  curl_slist* commands_ = nullptr;  // the request's own commands (TYPE, SIZE, the REST of a resumed fetch)
  bool body_ = false;
  qint64 base_ = 0;
  qint64 received_ = 0;
  ProgressGate gate_;
  QString lastReply_;
  QString lastVerb_;
  int sizeReply_ = 0;
  QString sizeReplyText_;
};

}  // namespace

std::unique_ptr<FtpBackend> MakeCurlFtp(FtpBackend::Events events, const FtpInterrupt& interrupt) {
  return std::make_unique<CurlFtp>(std::move(events), interrupt);
}

}  // namespace px::download
