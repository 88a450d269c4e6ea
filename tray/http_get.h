#pragma once
// One HTTP GET in the background of the window thread (libcurl on a worker
// thread; the result arrives as the signal done() on the window thread).
//
// The request asks caches not to answer ("Cache-Control: no-cache",
// "Pragma: no-cache"). Through a proxy the proxy login goes to the proxy
// only, never to the server asked. The body is read whole, up to 64 KiB
// (what comes after is left unread). Result: error 0 and the body for a
// completed request with a status below 400; the status and its reason
// phrase for a status of 400 or more; libcurl's code and text when the
// request could not be made or timed out (30 s to connect, 120 s in all;
// PARCELOX_TEST_TIMESCALE shortens both in tests). Deleting the object
// abandons a request still in flight; done() is then never emitted.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>

namespace px::lanter {

struct HttpRequest {
  QString url;
  bool viaProxy = false;
  QString proxyHost;
  QString proxyPort;
  QString proxyUser;
  QString proxyPassword;
};

inline constexpr qsizetype kHttpBodyMax = 64 * 1024;

class HttpGet : public QObject {
  Q_OBJECT

 public:
  explicit HttpGet(QObject* parent = nullptr);
  ~HttpGet() override;

  // Starts the request (once per object).
  void start(const HttpRequest& request);
  bool running() const { return running_; }

 signals:
  void done(int error, const QString& reasonPhrase, const QByteArray& body);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  bool running_ = false;
};

}  // namespace px::lanter
