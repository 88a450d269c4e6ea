#pragma once
// THttpCli: the downloader's HTTP component over libcurl. GetASync fetches
// URL into RcvdStreamFile (created afresh) on the client's worker thread;
// RequestDone reports 0, the status code of a refusal (400 and above), or
// a transfer error (kTransferErrorBase and up); ReasonPhrase holds the
// status line's text or what went wrong. The body goes into the file
// without following a link in its place. DocData reports the bytes
// received so far, at most ten times a second. Redirects are followed
// between http and https addresses only.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "tools/download/transfer_thread.h"

namespace px::download {

class HttpClient : public QObject {
  Q_OBJECT

 public:
  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  QString URL;
  QString Proxy;  // "" = a direct connection
  QString ProxyPort = QStringLiteral("80");
  QString ProxyUsername;
  QString ProxyPassword;
  QString Username;
  QString Password;
  QString Agent = QStringLiteral("Mozilla/3.0 (compatible)");
  QString Accept = QStringLiteral("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
  bool NoCache = true;
  QString RcvdStreamFile;
  // The most bytes the body may have (-1: no bound): a transfer that
  // would pass it stops and fails.
  qint64 MaxSize = -1;
  // The longest wait for the connection, in milliseconds (0: the
  // library's own).
  int TimeoutMs = 0;

  void GetASync();
  // Stops a running request; its result is never delivered.
  void Abort();
  // Starts the worker thread (and libcurl on it) ahead of the first
  // request, so that request waits for neither; a run in another mode
  // starts none.
  void StartThread();
  // Stops a running request and lets the worker thread end without waiting
  // for it (the destructor joins it).
  void EndThread();

  int StatusCode() const { return statusCode_; }
  QString ReasonPhrase() const { return reasonPhrase_; }

 signals:
  void RequestDone(int error);
  void DocData(qint64 received);

 private:
  struct Shared {
    std::atomic<bool> interrupted{false};
  };
  int statusCode_ = 0;
  QString reasonPhrase_;
  quint64 generation_ = 0;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<TransferThread> thread_;
};

}  // namespace px::download
