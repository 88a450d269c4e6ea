/*
 * Runs one HTTP GET on a worker thread through HttpFetch and hands the outcome to the owning
 * object, which emits done(). start() copies the request into plain strings, the sink callbacks
 * gather the body, and the end of the thread turns a bad status or a failed transfer into one
 * error number. The destructor raises the shared abandoned flag before it joins, so a running
 * transfer can stop early.
 */
#include "tray/http_get.h"

#include <string>

#include "desktop/common/http_fetch.h"
#include "desktop/common/queued_call.h"
#include "desktop/common/window_timer.h"

namespace px::lanter {

namespace {

constexpr int kConnectMs = 30000;
constexpr int kTotalMs = 120000;

}  // namespace

struct HttpGet::Shared {
  std::atomic<bool> abandoned{false};
};

HttpGet::HttpGet(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) { InitCurl(); }

HttpGet::~HttpGet() {
  shared_->abandoned = true;
  if (worker_.joinable()) worker_.join();
}

void HttpGet::start(const HttpRequest& request) {
  // The thread stays joinable after it finishes, since only the destructor joins it, so a second
  // start() is ignored even once done() was emitted.
  if (running_ || worker_.joinable()) return;
  running_ = true;
  HttpFetchRequest fetch;
  fetch.url = request.url.toStdString();
  fetch.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
  fetch.connectTimeoutMs = TestScaled(kConnectMs);
  fetch.totalTimeoutMs = TestScaled(kTotalMs);
  if (request.viaProxy) {
    fetch.proxy = request.proxyHost.toStdString();
    fetch.proxyPort = request.proxyPort.toLong();
    fetch.proxyLogin = !request.proxyUser.isEmpty();
    fetch.proxyUser = request.proxyUser.toStdString();
    fetch.proxyPassword = request.proxyPassword.toStdString();
  }
  std::shared_ptr<Shared> shared = shared_;
  worker_ = std::thread([this, shared, fetch] {
    // The body up to its limit; the rest is left unread. A new status line
    // (after a proxy's answer to CONNECT) starts it afresh.
    std::string body;
    bool cut = false;
    HttpFetchSink sink;
    sink.body = [&](const char* data, std::size_t n) {
      // With 65,000 bytes held, room is 536: a chunk of 1,000 adds 536 and stops the transfer,
      // while one of exactly 536 fits and leaves cut false.
      const std::size_t room = static_cast<std::size_t>(kHttpBodyMax) - body.size();
      if (n > room) {
        body.append(data, room);
        cut = true;
        return false;
      }
      body.append(data, n);
      return true;
    };
    sink.statusLine = [&] {
      body.clear();
      cut = false;
    };
    sink.stop = &shared->abandoned;
    const HttpFetchResult r = HttpFetch(fetch, sink);
    int error = 0;
    QString reason;
    // A stop at the body limit still counts as an answer, so there the status decides the error.
    if (!r.ok() && !(r.bodyStopped && cut)) {
      error = r.curlCode;
      reason = QString::fromLatin1(r.curlText.c_str());
    } else {
      reason = QString::fromLatin1(r.reason.c_str());
      if (r.status >= 400) error = r.status;
    }
    if (shared->abandoned) return;
    const QByteArray result = error == 0 ? QByteArray::fromStdString(body) : QByteArray();
    // The object waits for this thread before it goes; a result posted
    // just before is dropped with it.
    deliver(this, [this, error, reason, result] {
      running_ = false;
      emit done(error, reason, result);
    });
  });
}

}  // namespace px::lanter
