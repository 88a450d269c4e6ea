#pragma once
// UpdateRun: the update downloader's run, with or without its window.
//
// FormCreate takes the run from the start to the transfer: the held lock
// "download.lck", the language file, the settings (Readini), the window,
// and the transfer of the configured mode (FTP, HTTP or a network path).
// The transfers end in the finish step (Timer1Timer), which records the
// update and leaves "download.sem" and "success.sem" for the engine and the
// tray monitor. The run also ends by the Exit button, the end of the
// session, the inactivity time-out (with FTP site failover) or an error;
// it then reports programEnded with the exit status: 0 after a hand-over
// or when there was nothing to fetch, else 1.
//
// Everything lives in the program's directory (the context's appDir): the
// main ini "Parcelox.ini", "download.lan", the lock and hand-over files,
// "filelist.lst" and "ftpsites.txt".
//
// The run needs QtCore alone: the automatic runs ("/a", "/b") show nothing
// and start without the GUI libraries. What a shown run shows goes to its
// RunView, the window (download_window.h).
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "desktop/common/context.h"
#include "desktop/common/session_end.h"
#include "desktop/common/window_timer.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tools/download/download_texts.h"
#include "tools/download/ftp_client.h"
#include "tools/download/http_client.h"
#include "tools/download/remote_files.h"
#include "tools/download/transfer_thread.h"
#include "utility/setting_keys.h"

namespace px::download {

// The inactivity time-out of a run.
inline constexpr int kInactivityMs = 180000;
// The longest wait of the transfer clients for their server, from the
// same setting and a little longer: a silent server is met by the run's
// time-out (its log lines and the site failover), and the clients' own
// time-out is only the net below it.
inline int ClientWaitMs(int inactivityMs) { return inactivityMs + inactivityMs / 4; }
// The longest wait of a synchronous call of the FTP client (its QUIT).
inline constexpr int kSyncCallMs = 15000;

// What a shown run shows: the window. The run of an automatic start has
// none, and these do nothing.
class RunView {
 public:
  enum class Box { Information, Error };
  virtual ~RunView() = default;
  // The captions of the button and labels, from the language file.
  virtual void showTexts(const DownloadTexts&) {}
  virtual void showCaption(const QString&) {}
  // A shown run's window reaches the screen, once the settings are read.
  virtual void showWindow() {}
  virtual void hideWindow() {}
  virtual void showLastUpdate(const QString&) {}
  virtual void showStatus(const QString&) {}
  virtual void showSource(const QString&) {}
  // A file's transfer begins: where from, its name, its size as shown, and
  // the gauge's end.
  virtual void showTransfer(const QString& /*source*/, const QString& /*name*/, const QString& /*sizeText*/,
                            int /*maximum*/) {}
  virtual void showProgress(int) {}
  virtual void hideProgress() {}
  // A box with an OK button, waited for (a shown run only).
  virtual void showBox(Box, const QString&) {}
};

// "/a", "/A", "/b" or "/B": the switches of the automatic runs.
bool IsSwitch(const QString& arg);
// The command line (after the program name) of a run that shows no window:
// exactly one argument, a switch.
inline bool IsAutomatic(const QStringList& args) { return args.size() == 1 && IsSwitch(args[0]); }

class UpdateRun : public QObject {
  Q_OBJECT

 public:
  // `args`: the command line after the program name; `view`: what shows
  // the run (nullptr: nothing), outliving it.
  UpdateRun(const DesktopContext& ctx, const QStringList& args, RunView* view = nullptr, QObject* parent = nullptr);
  ~UpdateRun() override;

  enum class Mode { None, Ftp, Http, Network };

  // The start: lock, texts, settings, window, transfer.
  void FormCreate();

  bool ended() const { return ended_; }
  int exitStatus() const { return exitStatus_; }
  Mode mode() const { return mode_; }
  const DownloadTexts& texts() const { return texts_; }
  const QString& caption() const { return caption_; }

  // Components.
  FtpClient* myftp;
  HttpClient* HttpDwnload;
  WindowTimer* Timer1;
  WindowTimer* timeout;
  WindowTimer* runafter;

 signals:
  void programEnded(int status);

 public slots:
  // The Exit button; also the end of the session.
  void Button1Click();

 private:
  // Start and settings.
  void LoadDownloadTexts();
  bool Readini();
  bool readFtpSettings();
  bool readHttpSettings();
  bool readNetworkSettings();
  // The rule for Tempdir and DestDir: created (one level, the product
  // group's) when missing.
  bool directoryRule(QString& dir, const QString& logLine, const QString& boxText);
  QString logDirectory(const QString& configured) const;
  void startdownload();

  // FTP (the request sequence and failover).
  void connecttoproxy();
  void myftpRequestDone(FtpRequest request, int error);
  void opensiteRequestDone(FtpRequest request, int error);
  void ftpFatal(const QString& why = {});
  void ftpStep(FtpRequest request);
  void ftpTransfer();
  void myftpSessionClosed(int error);
  void myftpDisplay(const QString& line);
  void myftpProgress(qint64 position);
  bool changedhostentry();
  void restartSelf();

  // HTTP and network path.
  void startHttp();
  void HttpDwnloadRequestDone(int error);
  void HttpDwnloadDocData(qint64 received);
  void httpNextFile();
  void HTTPSessionEnd();
  void startNetworkCopy();
  void CopyFilesFromUNCPath();

  // Shared steps.
  // Runs `job` on the worker thread (the long work on a file list: its
  // parsing, the name check, the selection) and `then` with its result on
  // the window thread, unless the run has ended meanwhile.
  template <typename Result>
  void offWindow(std::function<Result()> job, std::function<void(Result&)> then) {
    startWorker();
    worker_->post([this, job = std::move(job), then = std::move(then)] {
      // The delivery owns the result alone: the window thread frees it, or
      // the worker when the window is gone, never both touching it.
      deliver(this, [this, result = std::make_shared<Result>(job()), then] {
        if (!ended_ && !listsFreed_) then(*result);
      });
    });
  }
  // The worker thread of offWindow, started once (with the mode's
  // settings); a run without a mode starts none.
  void startWorker() {
    if (!worker_) worker_ = std::make_unique<TransferThread>();
  }
  // Logs the names and records a list check refused; false when the run
  // ended while logging.
  bool logRefused(const QStringList& refused);
  bool arrivedWhole(const RemoteFile& file, const QString& path);
  void showTransfer(const RemoteFile& file, const QString& source);
  void setCaption(const QString& caption);
  // Starts the finish step (Timer1) after a transfer has ended.
  void startFinishStep();
  // A download of an earlier run waits in Tempdir with no hand-over.
  bool earlierDownloadWaiting() const;
  void Timer1Timer();
  void timeoutTimer();
  void abortRun(bool timedOut);
  void restartTimeout();
  void runafterprogram();
  void runafterTimer();
  // The end of every run that reaches the finish step; `countersWritten`:
  // Fileno and Hosttry were written with the record of the update.
  void finish(int status, bool countersWritten = false);
  void endProgram(int status);
  void freemem();
  void updatelog(const QString& line);
  void updateinifile(const SettingKey& key, const QString& value);
  // Several values in one write of the main ini; a value the file refuses
  // costs no other one (each is then written alone), and a file that
  // cannot be written has each value said in the log.
  void updateinifile(std::initializer_list<std::pair<const SettingKey*, QString>> values);
  // Says in the log that `key` could not be written, and why.
  void unwrittenlog(const SettingKey& key);
  QString iniText(const SettingKey& key) const;
  QString stamp() const;
  QString fmt(const QString& text, const QStringList& args) const { return FormatText(text, args); }
  void status(const QString& text);
  bool automatic() const;
  void releaseLock();
  void informationBox(const QString& text);
  void errorBox(const QString& text);

  DesktopContext ctx_;
  QStringList args_;
  RunView none_;
  RunView* view_;
  QString caption_ = QStringLiteral("Parcelox Update ");
  DownloadTexts texts_;
  SettingFiles files_;
  File lock_;
  Mode mode_ = Mode::None;
  QString logDir_;
  QString fileList_;

  // Settings.
  QString tempDir_, destDir_, lastVer_, httpHost_, sourceUrl_, httpProxyUser_, httpProxyPassword_, httpProxyServer_,
      httpProxyPort_, ftpHost_, ftpPort_, sourceDir_, userName_, password_, ftpProxyServer_, ftpProxyPort_,
      ftpProxyUser_, proxyLogonType_, socksVersion_, socksUser_, socksPassword_, sourceUncPath_;
  bool viaProxy_ = false;
  bool addPortToHost_ = false;

  // Run state.
  RemoteFiles list_;
  bool listsFreed_ = false;
  qsizetype index_ = 0;
  qsizetype count_ = 0;
  bool success_ = false;
  bool incomplete_ = false;  // a listed file was refused or did not arrive whole
  bool nothingToFetch_ = false;
  // The selection left out a file fetched into Tempdir by an earlier run
  // (CompareFiles): handed over unless a hand-over still names it.
  bool fetchedBefore_ = false;
  bool listFailed_ = false;  // the network directory could not be listed
  bool listingReached_ = false;
  bool transferStarted_ = false;
  bool aborted_ = false;
  bool timedOut_ = false;
  bool networkCopyBusy_ = false;
  bool stopNetworkCopy_ = false;
  bool resume_ = false;
  bool stopWaiting_ = false;
  bool ended_ = false;
  bool openSitePhase_ = false;
  bool fileListRequest_ = false;
  int relogins_ = 0;
  int exitStatus_ = 1;
  int gaugeShift_ = 0;
  std::optional<Process> runAfterProcess_;  // the program run after the update, while waited for
  // Last: the jobs it runs are done before anything else goes.
  std::unique_ptr<TransferThread> worker_;
};

// A program's whole run of `run` (an UpdateRun, or the window holding one)
// in the application's event loop, the end of the session aborting it: its
// exit status.
template <class Run>
int RunToTheEnd(QCoreApplication& app, Run& run) {
  SessionEnd session;
  QObject::connect(&session, &SessionEnd::ending, &run, &Run::Button1Click);
  QObject::connect(
      &run, &Run::programEnded, &app, [&app](int status) { app.exit(status); }, Qt::QueuedConnection);
  run.FormCreate();
  if (run.ended()) return run.exitStatus();
  const int status = app.exec();
  return run.ended() ? run.exitStatus() : status;
}

}  // namespace px::download
