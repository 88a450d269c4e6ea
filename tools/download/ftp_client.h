#pragma once
// TFtpClient: the downloader's FTP component. The window sets the
// properties, starts a request, and hears of its end by RequestDone (with
// the reply code of a failure, or 0); the requests run one after the other
// on the client's worker thread. Display reports every protocol line
// (passwords masked), Progress the position in the file being fetched, at
// most ten times a second.
//
// Quit ends the session (its reply awaited at most QuitWaitMs); SessionClosed
// follows. Abort stops whatever runs,
// drops the connection and, when a session was open, runs SessionClosed
// before it returns; results of requests it stopped are never delivered.
#include <QObject>
#include <QString>
#include <memory>

#include "tools/download/ftp_backend.h"
#include "tools/download/transfer_thread.h"

namespace px::download {

class FtpClient : public QObject {
  Q_OBJECT

 public:
  explicit FtpClient(QObject* parent = nullptr);
  ~FtpClient() override;

  // The properties the next requests take.
  QString HostName;
  QString Port = QStringLiteral("21");
  QString UserName;
  QString PassWord;
  QString HostDirName;
  QString HostFileName;
  QString LocalFileName;
  bool Passive = false;
  SocksLevel Socks = SocksLevel::None;
  QString SocksServer;
  QString SocksPort;
  QString SocksUsercode;
  QString SocksPassword;
  // The most bytes the next fetched file may reach (-1: no bound): a
  // fetch that would pass it stops and fails.
  qint64 MaxSize = -1;
  // The longest wait for the server within a request, in milliseconds
  // (0: the library's own).
  int TimeoutMs = 0;
  // The longest wait for the reply to QUIT, in milliseconds: every file has
  // come by then, so a server that does not answer it holds the session no
  // longer than this, and the session still ends well.
  int QuitWaitMs = 15000;
  // Speak FTP through our own control exchange (set before the session
  // opens): the proxy's OPEN login, which libcurl cannot send.
  bool OwnControl = false;

  void OpenAsync();
  void UserAsync();
  void PassAsync();
  void ConnectAsync();  // open, USER and PASS in one
  void CwdAsync();
  void NlstAsync();  // name list of the directory into LocalFileName
  void TypeSetAsync();
  void SizeAsync();
  void GetAsync();
  void RestGetAsync();  // REST at the length of LocalFileName, then RETR
  void QuoteAsync(const QString& command);
  void Quit();
  void Abort();
  // Starts the worker thread (and libcurl on it) ahead of the first
  // request, so that request waits for neither.
  void StartThread();
  // Stops whatever runs and lets the worker thread end without waiting for
  // it (the destructor joins it), so a program ending several threads
  // waits for them together.
  void EndThread();

  // A session is open (a connection was asked for and not ended since).
  bool Connected() const { return connected_; }
  // The server's last reply line (or what went wrong).
  QString LastResponse() const { return lastResponse_; }
  // SIZE's answer; 0 when the server gave none.
  qint64 SizeResult() const { return sizeResult_; }

 signals:
  void RequestDone(px::download::FtpRequest request, int error);
  void SessionClosed(int error);
  void Display(const QString& line);
  void Progress(qint64 position);

 private:
  struct Worker;
  void start(FtpRequest request, const QString& command = {});
  // The worker thread, started with the first request: a run in another
  // mode starts none.
  TransferThread& thread();

  bool connected_ = false;
  QString lastResponse_;
  qint64 sizeResult_ = 0;
  quint64 generation_ = 0;
  std::shared_ptr<Worker> worker_;
  // Last, so it is joined before anything it uses goes.
  std::unique_ptr<TransferThread> thread_;
};

}  // namespace px::download
