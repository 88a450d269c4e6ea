/*
 * Downloads a URL into a file by driving a libcurl easy handle on a worker thread. GetASync turns
 * the settings into byte strings and posts a job; the job runs Perform, whose callbacks write the
 * body, pick up the status line and watch for a stop, all through one Transfer. Progress and
 * outcome return through deliver and count only while the generation they were started with is
 * current. Abort and the destructor set the shared interrupted flag, which OnProgress polls.
 */
#include "tools/download/httpclient.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QRegularExpression>

#include "desktop/common/localpath.h"
#include "platform/files.h"
#include "tools/download/ftpbackend.h"

namespace px::download {

namespace {

struct Request {
  QByteArray url, proxy, proxyUser, proxyPassword, user, password, agent;
  QList<QByteArray> headers;
  QString file;
};

struct Outcome {
  int error = 0;
  int status = 0;
  QString reason;
};

// The state that the libcurl callbacks share with Perform for one request. It has to outlive
// curl_easy_perform, because libcurl holds plain pointers to it.
struct Transfer {
  File out;
  bool writeError = false;
  qint64 received = 0;
  ProgressGate gate;
  std::function<void(qint64)> progress;
  const std::atomic<bool>* interrupted = nullptr;
  int status = 0;
  QString reason;
};

// Returning fewer bytes than were handed over makes libcurl end the transfer with a write error.
// writeError records that the local file was the cause, so Perform can name it in the reason.
size_t OnWrite(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  if (!t->out.write(data, n)) {
    t->writeError = true;
    return 0;
  }
  t->received += static_cast<qint64>(n);
  if (t->gate.due()) t->progress(t->received);
  return n;
}

// Called for each header line, but only status lines match. "HTTP/1.1 404 Not Found" yields 404
// and "Not Found"; the pattern also trims the line ending. After a redirect the next response's
// status line overwrites the earlier one, so the last answer's status remains.
size_t OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  static const QRegularExpression kStatus(QStringLiteral("^HTTP/\\S+\\s+(\\d{3})\\s*(.*?)\\s*$"));
  const QRegularExpressionMatch m = kStatus.match(QString::fromLatin1(data, static_cast<qsizetype>(n)));
  if (m.hasMatch()) {
    t->status = m.captured(1).toInt();
    t->reason = m.captured(2);
  }
  return n;
}

// A non-zero return makes libcurl abort the transfer, which is how a set flag ends a running
// request.
int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(self)->interrupted->load() ? 1 : 0;
}

// Expects t.interrupted and t.progress to be set, as the callbacks use both without a check. No
// option makes libcurl fail on an HTTP error, so a 404 ends with CURLE_OK, its body in the file,
// and becomes an error only through the status test below.
Outcome Perform(const Request& r, Transfer& t) {
  Outcome o;
  t.out = File::open(toLocalPath(r.file), GENERIC_WRITE, FILE_SHARE_NONE, Disposition::CreateAlways);
  if (!t.out) {
    o.error = kTransferErrorBase + CURLE_WRITE_ERROR;
    o.reason = QStringLiteral("Cannot create ") + r.file;
    return o;
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    o.error = kTransferErrorBase + CURLE_OUT_OF_MEMORY;
    o.reason = QStringLiteral("No transfer handle");
    return o;
  }
  // Starts empty, so that an untouched buffer can be recognised later and replaced by the general
  // text for the code.
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const QByteArray& h : r.headers) headers = curl_slist_append(headers, h.constData());
  curl_easy_setopt(easy, CURLOPT_URL, r.url.constData());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, r.agent.constData());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // Keeps libcurl from using signals for its timeouts, which would not suit a transfer on a worker
  // thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 100L * 1024L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy.constData());  // "" = none, also none from the environment
  if (!r.proxy.isEmpty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, r.proxyUser.constData());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, r.proxyPassword.constData());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (!r.user.isEmpty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, r.user.constData());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, r.password.constData());
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  // libcurl leaves OnProgress uncalled unless this is 0, and then a stop would go unnoticed.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  const CURLcode rc = curl_easy_perform(easy);
  t.out.close();
  // Reports the full count even when the gate held back the last chunk's report.
  if (t.received > 0) t.progress(t.received);
  o.status = t.status;
  if (rc != CURLE_OK) {
    o.error = kTransferErrorBase + static_cast<int>(rc);
    o.reason = t.writeError ? QStringLiteral("Cannot write ") + r.file
                            : (errbuf[0] != '\0' ? QString::fromUtf8(errbuf) : QString::fromUtf8(curl_easy_strerror(rc)));
  } else if (t.status >= 400) {
    o.error = t.status;
    o.reason = t.reason;
  } else {
    o.reason = t.reason;
  }
  curl_easy_cleanup(easy);
  // libcurl does not copy the header list, so it is freed only once the handle is gone.
  curl_slist_free_all(headers);
  return o;
}

}  // namespace

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()), thread_(std::make_unique<TransferThread>()) {
  InitCurl();
}

HttpClient::~HttpClient() {
  // Set before the thread is dropped, so a running transfer is cut short instead of being waited
  // out.
  shared_->interrupted = true;
  thread_.reset();
}

void HttpClient::GetASync() {
  Request r;
  r.url = URL.toUtf8();
  if (!Proxy.trimmed().isEmpty()) {
    QString host = Proxy.trimmed();
    if (host.contains(u':') && !host.startsWith(u'[')) host = u'[' + host + u']';
    r.proxy = "http://" + host.toUtf8() + ':' + ProxyPort.trimmed().toUtf8();
    r.proxyUser = ProxyUsername.toUtf8();
    r.proxyPassword = ProxyPassword.toUtf8();
  }
  r.user = Username.toUtf8();
  r.password = Password.toUtf8();
  r.agent = Agent.toUtf8();
  r.headers << "Accept: " + Accept.toUtf8();
  if (NoCache) r.headers << "Pragma: no-cache" << "Cache-Control: no-cache";
  r.file = RcvdStreamFile;
  // The job carries this copy; once Abort has raised generation_, its late reports no longer match
  // and are discarded.
  const quint64 generation = generation_;
  thread_->post([this, s = shared_, r, generation] {
    Transfer t;
    t.interrupted = &s->interrupted;
    t.progress = [this, generation](qint64 received) {
      deliver(this, [this, generation, received] {
        if (generation == generation_) emit DocData(received);
      });
    };
    const Outcome o = Perform(r, t);
    deliver(this, [this, generation, o] {
      if (generation != generation_) return;
      statusCode_ = o.status;
      reasonPhrase_ = o.reason;
      emit RequestDone(o.error);
    });
  });
}

void HttpClient::Abort() {
  // Raised first, so nothing the stopped job still delivers is taken for a current result. The
  // flag is cleared only after the wait, as clearing it earlier could let the transfer run on.
  ++generation_;
  shared_->interrupted = true;
  thread_->waitIdle(15000);
  shared_->interrupted = false;
}

}  // namespace px::download
