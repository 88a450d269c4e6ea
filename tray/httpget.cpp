/*
 * Performs one HTTP GET with libcurl on a worker thread and reports it through done() on the
 * thread of the object. start() copies the request, sets up the curl handle and lets the static
 * callbacks of the shared state collect the body and reason phrase while the transfer runs. The
 * worker then reduces curl's code and the HTTP status to one error number and queues the result.
 * Destruction raises a flag that the progress callback polls, then waits for the thread.
 */
#include "tray/httpget.h"

#include "desktop/common/windowtimer.h"

#include <curl/curl.h>

#include <QMetaObject>
#include <algorithm>
#include <mutex>
#include <string>

namespace px {

namespace {

constexpr int kConnectMs = 30000;
constexpr int kTotalMs = 120000;

long Scaled(int ms) { return TestScaled(ms); }

// Several objects may be constructed in one process; call_once keeps curl's global setup to a
// single run and makes concurrent callers wait for it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// State the curl callbacks reach through their user pointer. Once the worker runs, it alone uses
// body, cut and reason, so just the flag set by the destructor has to be atomic.
struct HttpGet::Shared {
  std::atomic<bool> abandoned{false};
  std::string body;
  bool cut = false;  // the body reached its limit
  std::string reason;

  // Returning fewer bytes than offered makes curl end with CURLE_WRITE_ERROR, and cut tells that
  // case from a real write failure. With 65,000 bytes held, room is 536, so a block of 1,000 adds
  // 536 and stops.
  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Shared*>(user);
    const size_t n = size * count;
    const size_t room = static_cast<size_t>(kHttpBodyMax) - self->body.size();
    if (n > room) {
      self->body.append(data, room);
      self->cut = true;
      return 0;  // stops the transfer
    }
    self->body.append(data, n);
    return n;
  }

  // Keeps the reason phrase of the last status line (a proxy's answer to
  // CONNECT comes before the server's).
  static size_t Header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Shared*>(user);
    const size_t n = size * count;
    // The header data has no terminating zero, so its length must be given.
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, which leaves "Not Found". A status
      // line without a second space gives an empty reason.
      const size_t first = line.find(' ');
      const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
      self->reason = second == std::string::npos ? std::string() : line.substr(second + 1);
      self->body.clear();
      self->cut = false;
    }
    return n;
  }

  // A nonzero return makes curl abort the transfer.
  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Shared*>(user)->abandoned.load() ? 1 : 0;
  }
};

HttpGet::HttpGet(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) { GlobalInit(); }

HttpGet::~HttpGet() {
  // Must come before the join, which would otherwise wait until the transfer finished or timed out
  // by itself.
  shared_->abandoned = true;
  if (worker_.joinable()) worker_.join();
}

void HttpGet::start(const HttpRequest& request) {
  if (running_ || worker_.joinable()) return;
  running_ = true;
  // Converted here so that the thread owns its copies and does not depend on the caller's request
  // after start() returns.
  const std::string url = request.url.toStdString();
  const bool viaProxy = request.viaProxy;
  const std::string proxyHost = request.proxyHost.toStdString();
  const long proxyPort = request.proxyPort.toLong();
  const std::string proxyUser = request.proxyUser.toStdString();
  const std::string proxyPassword = request.proxyPassword.toStdString();
  std::shared_ptr<Shared> shared = shared_;
  worker_ = std::thread([this, shared, url, viaProxy, proxyHost, proxyPort, proxyUser, proxyPassword] {
    CURL* curl = curl_easy_init();
    int error = 0;
    QString reason;
    if (curl == nullptr) {
      error = CURLE_FAILED_INIT;
      reason = QString::fromLatin1(curl_easy_strerror(CURLE_FAILED_INIT));
    } else {
      curl_slist* headers = nullptr;
      headers = curl_slist_append(headers, "Cache-Control: no-cache");
      headers = curl_slist_append(headers, "Pragma: no-cache");
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      // Keeps curl from using signals for its timeouts, which is unsuitable off the main thread.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, Scaled(kConnectMs));
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Scaled(kTotalMs));
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Shared::Write);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, shared.get());
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Shared::Header);
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, shared.get());
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Shared::Progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, shared.get());
      // Curl leaves the progress callback uncalled unless this is switched off, and abandoning a
      // transfer depends on that callback.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      if (viaProxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyHost.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, proxyPort);
        if (!proxyUser.empty()) {
          curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
          curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
        }
      } else {
        // Direct means direct, whatever the environment says.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
      }
      const CURLcode rc = curl_easy_perform(curl);
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      // A 70,000 byte answer with status 200 ends in a write error with cut set, and is reported
      // as error 0 with the first 65,536 bytes. The same answer with status 404 gives error 404
      // and an empty body.
      if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && shared->cut)) {
        error = static_cast<int>(rc);
        reason = QString::fromLatin1(curl_easy_strerror(rc));
      } else {
        reason = QString::fromLatin1(shared->reason.c_str());
        if (status >= 400) error = static_cast<int>(status);
      }
      // The handle refers to this list during the transfer, so it is freed only after
      // curl_easy_perform has returned.
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    }
    if (shared->abandoned) return;
    const QByteArray body = error == 0 ? QByteArray::fromStdString(shared->body) : QByteArray();
    // The object waits for this thread before it goes; a result posted
    // just before is dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this, error, reason, body] {
          // Runs in the object's own thread, so running_ needs no lock.
          running_ = false;
          emit done(error, reason, body);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace px
