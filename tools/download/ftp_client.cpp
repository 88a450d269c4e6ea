/*
 * Turns the client's settings into requests that run one after another on a worker thread, and
 * brings their results back as signals. Each request works on a copy of the settings, and the
 * first one creates the backend that later ones reuse until Quit or Abort drops it. Results carry
 * the generation they were posted under, so anything from before an Abort is discarded.
 */
#include "tools/download/ftp_client.h"

#include "desktop/common/http_fetch.h"

namespace px::download {

// What the worker thread owns.
struct FtpClient::Worker {
  FtpInterrupt interrupt;
  std::unique_ptr<FtpBackend> backend;
};

FtpClient::FtpClient(QObject* parent) : QObject(parent), worker_(std::make_shared<Worker>()) {}

FtpClient::~FtpClient() {
  EndThread();
  thread_.reset();
}

// The backend is released by a posted task, so it is destroyed on the thread that used it. The
// interrupt is raised first so that a running request does not hold that task up.
void FtpClient::EndThread() {
  if (!thread_) return;
  worker_->interrupt.raise();
  thread_->post([w = worker_] { w->backend.reset(); });
  thread_->stopSoon();
}

TransferThread& FtpClient::thread() {
  if (!thread_) {
    thread_ = std::make_unique<TransferThread>();
    // libcurl is set up on the thread that uses it, before its first request.
    thread_->post([] { InitCurl(); });
  }
  return *thread_;
}

void FtpClient::StartThread() { thread(); }

void FtpClient::start(FtpRequest request, const QString& command) {
  FtpParams p;
  p.host = HostName.trimmed();
  // Text that is not a number gives 0 here, not the 21 that FtpParams starts with.
  p.port = Port.trimmed().toInt();
  p.user = UserName;
  p.password = PassWord;
  p.passive = Passive;
  p.socks = Socks;
  p.socksHost = SocksServer.trimmed();
  p.socksPort = SocksPort.trimmed().toInt();
  p.socksUser = SocksUsercode;
  p.socksPassword = SocksPassword;
  p.directory = HostDirName;
  p.file = HostFileName;
  p.local = LocalFileName;
  p.command = command;
  p.limit = MaxSize;
  p.timeoutMs = TimeoutMs;
  // Set before the outcome is known, so a failed Open or Connect is still followed by
  // SessionClosed on Quit or Abort.
  if (request == FtpRequest::Open || request == FtpRequest::Connect) connected_ = true;
  const bool own = OwnControl;
  const quint64 generation = generation_;
  thread().post([this, w = worker_, request, p, own, generation] {
    if (!w->backend) {
      FtpBackend::Events events;
      // These handlers keep the generation of the request that created the backend. That holds for
      // later requests too, because Abort, which changes the number, also drops the backend.
      events.display = [this, generation](const QString& line) {
        deliver(this, [this, generation, line] {
          if (generation == generation_) emit Display(line);
        });
      };
      events.progress = [this, generation](qint64 position) {
        deliver(this, [this, generation, position] {
          if (generation == generation_) emit Progress(position);
        });
      };
      // The choice is made only when no backend exists; a changed OwnControl has no effect until
      // Quit or Abort.
      w->backend = own ? MakeOwnFtp(events, w->interrupt) : MakeCurlFtp(events, w->interrupt);
    }
    const FtpOutcome outcome = w->backend->run(request, p);
    deliver(this, [this, generation, request, outcome] {
      if (generation != generation_) return;
      lastResponse_ = outcome.reply;
      if (request == FtpRequest::Size) sizeResult_ = outcome.size;
      emit RequestDone(request, outcome.error);
    });
  });
}

void FtpClient::OpenAsync() { start(FtpRequest::Open); }
void FtpClient::UserAsync() { start(FtpRequest::User); }
void FtpClient::PassAsync() { start(FtpRequest::Pass); }
void FtpClient::ConnectAsync() { start(FtpRequest::Connect); }
void FtpClient::CwdAsync() { start(FtpRequest::Cwd); }
void FtpClient::NlstAsync() { start(FtpRequest::Nlst); }
void FtpClient::TypeSetAsync() { start(FtpRequest::TypeSet); }
void FtpClient::SizeAsync() { start(FtpRequest::Size); }
void FtpClient::GetAsync() { start(FtpRequest::Get); }
void FtpClient::RestGetAsync() { start(FtpRequest::RestGet); }
void FtpClient::QuoteAsync(const QString& command) { start(FtpRequest::Quote, command); }

void FtpClient::Quit() {
  const quint64 generation = generation_;
  thread().post([this, w = worker_, generation, wait = QuitWaitMs] {
    if (w->backend) w->backend->quit(wait);
    w->backend.reset();
    deliver(this, [this, generation] {
      if (generation != generation_ || !connected_) return;
      connected_ = false;
      emit SessionClosed(0);
    });
  });
}

void FtpClient::Abort() {
  // A request posted under generation 3 finds 4 here when its outcome arrives, so it emits no
  // RequestDone.
  ++generation_;
  // A client that never sent a request has nothing to stop.
  if (thread_) {
    worker_->interrupt.raise();
    thread_->waitIdle(15000);
    // Clearing is queued behind the interrupted work; clearing at once could let that request miss
    // the interrupt.
    thread_->post([w = worker_] {
      if (w->backend) w->backend->close();
      w->backend.reset();
      w->interrupt.clear();
    });
    thread_->waitIdle(15000);
  }
  if (connected_) {
    connected_ = false;
    emit SessionClosed(0);
  }
}

}  // namespace px::download
