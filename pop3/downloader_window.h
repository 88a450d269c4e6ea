#pragma once
// TForm1: the POP3 downloader quenby. One run serves every
// active account of popserv.dat and popacct.dat, one after the other, each
// in one POP3 session (download_session.h), and then ends the program.
// Everything runs on the window thread: the account timer starts each
// account's session, the request-done notices of the POP3 client drive the
// session, the window shows its progress, the time-out timer gives up a
// silent server.
//
// Fetched messages are written in batches (spool_batch.h): a batch's DELEs
// are sent only once its spool files are in place and its records written,
// all on disk; a lost connection, the time-out and Exit remove a partial
// ".ms_" file and leave the message on the server, and write the batch
// without its DELEs. A run carries at its start the batches that killed
// runs left half done through to their end, and then removes the ".ms_"
// files that killed runs left otherwise (a file a running download holds,
// or a batch names, stays). A run holds "<account id>.lck" while it serves
// the account and skips an account that another run holds.
//
// The time-out is for the answer to each command: it runs from the moment
// the command is sent, and is renewed only while the answer comes in at
// kMinimumRate or faster, so a server that trickles is given up as one that
// is silent. The size limit is counted on the bytes as they arrive: a
// message that passes it is given up at once (the connection is dropped),
// marked oversized in the account's try records and handled as oversized
// when the account is served again right after.
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QSystemTrayIcon>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "desktop/common/context.h"
#include "desktop/common/window_timer.h"
#include "platform/files.h"
#include "pop3/account_files.h"
#include "pop3/download_session.h"
#include "pop3/pop3_prot.h"
#include "pop3/recipients.h"

namespace px::quenby {

struct QuenbyContext {
  DesktopContext desktop;
  QStringList arguments;  // the command line after the program name
};

// The banner of each account's session in its log.
inline constexpr const char* kBanner = "QUENBY POP3 Downloader Ver 1.0  (c) Tarnbridge. All rights reserved.";

// The slowest answer (bytes a second) that still renews the time-out.
inline constexpr std::int64_t kMinimumRate = 1000;

// The sender the quick add of the From field takes: the From parsing of
// "From:" + the field, or the field as it stands when it holds no "@".
std::string QuickAddSenderOf(const std::string& from_field);

class TForm1 : public QMainWindow, private pop3::SessionHost {
  Q_OBJECT
 public:
  explicit TForm1(const QuenbyContext& ctx, QWidget* parent = nullptr);
  ~TForm1() override;

  // Start-up; false when the program ends at once (another instance holds
  // the lock, bad settings). Whether the window is shown is hidden().
  bool FormCreate();
  bool hidden() const { return hidden_; }
  // The run has ended; the program should quit.
  bool finished() const { return finished_; }
  // The run ended at start-up on settings it could not use (the program's
  // exit status then says so).
  bool failed() const { return failed_; }

  // The tray icon: a system tray icon when there is a tray, otherwise kept
  // here only.
  bool trayIconShown() const { return tray_shown_; }
  QString trayTip() const { return QStringLiteral("Quenby"); }

  // Controls.
  QLabel* lblaccount;
  QLabel* lblmsgcount;
  QLabel* lblmsgno;
  QLabel* lblsize;
  QLineEdit* edfrom;
  QLineEdit* edsubject;
  QPushButton* btnaddfrom;
  QPushButton* btnaddsubject;
  QProgressBar* ProgressBar1;
  QPushButton* Button1;  // Exit
  QPushButton* btndetails;

  WindowTimer usertimer;
  WindowTimer timeout;
  WindowTimer Dnstimer;
  pop3::TPop3Cli mypop;

 signals:
  void runFinished();

 public slots:
  void usertimerTimer();
  void timeoutTimer();
  void DnstimerTimer();
  void Button1Click();
  void btndetailsClick();
  void btnaddfromClick();
  void btnaddsubjectClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class ClientLink;

  // Run.
  void FirstPaint();
  bool readini();
  bool Updatelog(const std::string& text);
  void Writedetails();
  void Apptoicon(bool add);
  void EndRun();
  void Quit();
  void ServeFirstAccount();
  void SkipAccount(const pop3::PopAccount& account, const std::string& why);
  void SweepStaleFiles();
  void FinishBatches();
  void ReleaseAccountLock();
  void CloseDebugLog();
  void WriteInvalidPassword();
  void LayoutDetails(bool shown);
  void DnsLookupDone(bool ok, const std::string& host);
  bool InSession() const { return session_ && session_->active(); }

  // Account log.
  void AccountLog(const std::string& line);
  void CloseAccountLog();

  void mypopDisplay(const std::string& text);

  // What the session asks of its window.
  void Later(std::function<void()> step) override;
  void RestartTimeout() override;
  std::time_t Now() const override;
  void Ended(bool dropped) override;
  void PasswordRefused(const std::string& account, const std::string& error) override;
  void ShowAccount(const std::string& text) override;
  void ShowMessageCount(std::int64_t count) override;
  void ShowMessageNumber(std::int64_t number) override;
  void ShowSender(const std::string& from, const std::string& subject, bool offer) override;
  void ShowFetch(std::int64_t ordinal, std::int64_t size) override;
  void ShowLineFetched() override;
  void ShowFetchOver() override;
  void ClearFields() override;

  QuenbyContext ctx_;
  std::string dir_;  // the program directory, no trailing "/"
  pop3::RunSettings settings_;
  pop3::RoutingLists lists_;
  std::deque<pop3::PopAccount> accounts_;
  File instance_lock_, account_lock_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool tray_shown_ = false;
  bool hidden_ = false, painted_ = false, finished_ = false, details_ = false, failed_ = false;
  int debug_fd_ = -1, account_fd_ = -1;
  bool aborting_ = false, repeat_ = false, first_tick_ = true, waiting_ = false;
  std::string invalid_password_;
  int dns_failures_ = 0;
  bool host_check_ = true;

  // The session of the account being served (the first of accounts_).
  std::unique_ptr<ClientLink> link_;
  std::unique_ptr<pop3::DownloadSession> session_;
  std::int64_t window_bytes_ = 0;  // the client's byte count when the time-out window began
};

}  // namespace px::quenby
