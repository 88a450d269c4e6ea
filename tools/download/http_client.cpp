/*
 * Fetches a URL into a local file on a worker thread and reports progress and outcome through
 * signals. GetASync copies the public settings into a Request and posts a job that runs Perform;
 * whatever the job reports goes through deliver and is dropped unless its generation still equals
 * generation_. A stop travels the other way, through the interrupted flag in Shared, which Perform
 * passes to HttpFetch. Abort clears that flag again for the next request, while EndThread leaves
 * it set.
 */
#include "tools/download/http_client.h"

#include <curl/curl.h>

#include <functional>

#include "desktop/common/http_fetch.h"
#include "desktop/common/local_path.h"
#include "platform/files.h"
#include "tools/download/ftp_backend.h"
#include "tools/download/remote_files.h"

namespace px::download {

namespace {

struct Request {
  HttpFetchRequest fetch;
  QString file;
  qint64 limit = -1;
};

struct Outcome {
  int error = 0;
  int status = 0;
  QString reason;
};

// Opens the target before fetching, so a file that cannot be created ends the job without a
// request. The error is 0, a status of 400 or above, or kTransferErrorBase plus a curl code.
Outcome Perform(const Request& r, const std::atomic<bool>& interrupted, const std::function<void(qint64)>& progress) {
  Outcome o;
  File out = OpenDownloadTarget(r.file, false);
  if (!out) {
    o.error = kTransferErrorBase + CURLE_WRITE_ERROR;
    o.reason = QStringLiteral("Cannot create ") + r.file;
    return o;
  }
  qint64 received = 0;
  bool over = false;
  ProgressGate gate;
  HttpFetchSink sink;
  sink.body = [&](const char* data, std::size_t n) {
    // Stopped as soon as it passes its bound, however much the server
    // means to send.
    if (r.limit >= 0 && received + static_cast<qint64>(n) > r.limit) {
      // With a limit of 100 and 90 bytes received, a chunk of 20 is refused whole, while one of 10
      // still fits.
      over = true;
      return false;
    }
    if (!out.write(data, n)) return false;
    received += static_cast<qint64>(n);
    if (gate.due()) progress(received);
    return true;
  };
  sink.stop = &interrupted;
  const HttpFetchResult f = HttpFetch(r.fetch, sink);
  out.close();
  // The gate may have held back the last report, so the final count is sent once more.
  if (received > 0) progress(received);
  o.status = f.status;
  // Deleted only after the close above; other failures leave the partial file in place.
  if (over) delete_file(toLocalPath(r.file));
  if (!f.ok()) {
    o.error = kTransferErrorBase + f.curlCode;
    // Passing the limit and a failed write both return false from the body callback, so the limit
    // is tested first to tell them apart.
    o.reason = over            ? OverLimitText(r.limit)
               : f.bodyStopped ? QStringLiteral("Cannot write ") + r.file
                               : QString::fromStdString(f.curlDetail);
  } else if (f.status >= 400) {
    o.error = f.status;
    o.reason = QString::fromStdString(f.reason);
  } else {
    o.reason = QString::fromStdString(f.reason);
  }
  return o;
}

}  // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {}

HttpClient::~HttpClient() {
  EndThread();
  thread_.reset();
}

void HttpClient::EndThread() {
  shared_->interrupted = true;
  if (thread_) thread_->stopSoon();
}

void HttpClient::GetASync() {
  Request r;
  HttpFetchRequest& f = r.fetch;
  f.url = URL.toStdString();
  if (!Proxy.trimmed().isEmpty()) {
    QString host = Proxy.trimmed();
    if (host.contains(u':') && !host.startsWith(u'[')) host = u'[' + host + u']';
    f.proxy = "http://" + host.toStdString() + ':' + ProxyPort.trimmed().toStdString();
    f.proxyLogin = true;
    f.proxyUser = ProxyUsername.toStdString();
    f.proxyPassword = ProxyPassword.toStdString();
  }
  f.user = Username.toStdString();
  f.password = Password.toStdString();
  f.agent = Agent.toStdString();
  f.headers.push_back("Accept: " + Accept.toStdString());
  if (NoCache) f.headers.insert(f.headers.end(), {"Pragma: no-cache", "Cache-Control: no-cache"});
  f.followRedirects = true;
  f.bufferSize = 100L * 1024L;
  f.connectTimeoutMs = TimeoutMs;
  r.file = RcvdStreamFile;
  r.limit = MaxSize;
  // Copied by value into the job, so the comparison on delivery shows whether Abort has run since.
  const quint64 generation = generation_;
  StartThread();
  thread_->post([this, s = shared_, r, generation] {
    const auto progress = [this, generation](qint64 received) {
      deliver(this, [this, generation, received] {
        if (generation == generation_) emit DocData(received);
      });
    };
    const Outcome o = Perform(r, s->interrupted, progress);
    deliver(this, [this, generation, o] {
      if (generation != generation_) return;
      statusCode_ = o.status;
      reasonPhrase_ = o.reason;
      emit RequestDone(o.error);
    });
  });
}

void HttpClient::StartThread() {
  if (thread_) return;
  thread_ = std::make_unique<TransferThread>();
  // libcurl is set up on the thread that uses it, before its first request.
  thread_->post([] { InitCurl(); });
}

void HttpClient::Abort() {
  ++generation_;
  if (!thread_) return;
  shared_->interrupted = true;
  thread_->waitIdle(15000);
  shared_->interrupted = false;
}

}  // namespace px::download
