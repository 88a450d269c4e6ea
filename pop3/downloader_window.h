#pragma once
// TForm1: the POP3 downloader quenby. One run serves every
// active account of popserv.dat and popacct.dat, one after the other, each
// in one POP3 session, and then ends the program. Everything runs on the
// window thread: the account timer starts each account's session, the
// request-done notices of the POP3 client drive the session (states 0 to 9,
// and 10 while a committed batch's DELEs are sent),
// the time-out timer gives up a silent server.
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/common/context.h"
#include "desktop/common/window_timer.h"
#include "platform/files.h"
#include "pop3/account_files.h"
#include "pop3/download_stores.h"
#include "pop3/pop3_prot.h"
#include "pop3/recipients.h"
#include "pop3/spool_batch.h"
#include "pop3/spool_writer.h"

namespace px::quenby {

struct QuenbyContext {
  DesktopContext desktop;
  QStringList arguments;  // the command line after the program name
};

// The banner of each account's session in its log.
inline constexpr const char* kBanner = "QUENBY POP3 Downloader Ver 1.0  (c) Tarnbridge. All rights reserved.";

// "dd/mm/yyyy hh:mm:ss" of the account logs, from the programs' clock.
std::string AccountStamp();

// The slowest answer (bytes a second) that still renews the time-out.
inline constexpr std::int64_t kMinimumRate = 1000;

// The sender the quick add of the From field takes: the From parsing of
// "From:" + the field, or the field as it stands when it holds no "@".
std::string QuickAddSenderOf(const std::string& from_field);

class TForm1 : public QMainWindow {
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
  enum class Bound { kNone, kHeader, kSpool, kNotice };

  // Run.
  void FirstPaint();
  bool readini();
  bool Updatelog(const std::string& text);
  void Writedetails();
  void Apptoicon(bool add);
  void EndRun();
  void Quit();
  void ServeFirstAccount();
  void SkipAccount(const std::string& why);
  void SweepStaleFiles();
  void FinishBatches();
  void ReleaseAccountLock();
  void CloseDebugLog();
  void WriteInvalidPassword();
  void LayoutDetails(bool shown);
  void ClearSessionFields();
  void DnsLookupDone(bool ok);

  // Account log.
  void AccountLog(const std::string& line);
  void CloseAccountLog();

  // Session.
  void UWMmypoprequestdone(pop3::TPop3Request request, int error);
  void mypopSessionClosed(int error);
  void mypopDisplay(const std::string& text);
  void RestartTimeout();
  // Ends the session at once (time-out, a message past the size limit):
  // the partial file goes, every record stays, the stores are written, the
  // connection is dropped. False when the stores could not be written.
  bool DropSession();
  void OversizedOnArrival();
  void ChooseNext();
  // ChooseNext from the event loop, for the session that posted it.
  void ContinueLater();
  void AfterHeader();
  void MessageFate();
  // Commits the batch; false (logged, its unwritten records forgotten)
  // when that fails.
  bool CommitBatch();
  // Commits the batch and sends its DELEs one after the other; then the
  // next message, or QUIT when `last`.
  void SendBatchDeletes(bool last);
  void NextDelete();
  // The session ends: the batch is written without its DELEs.
  void FlushBatch();
  void Send(void (pop3::TPop3Cli::*call)(), pop3::TPop3Request kind);
  void MessageBegin();
  void MessageLine();
  void MessageEnd();
  bool WriteStores();
  std::string UidPath() const;
  std::string BatchPath() const { return pop3::BatchPathFor(UidPath()); }
  std::string TryPath() const;
  std::time_t Now() const;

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

  // The account being served.
  bool in_session_ = false;
  pop3::PopAccount account_;
  int keep_days_ = 0;
  std::int64_t size_limit_kb_ = 0;
  pop3::SpoolAccount spool_account_;
  pop3::RecipientSearch search_;
  std::string target_text_;

  // Session state.
  int state_ = 9;  // 10: a DELE of a committed batch sent
  std::int64_t msg_count_ = 0;
  std::int64_t limit_ = 0, index_ = 0, delete_count_ = 0, transferred_ = 0;
  // By message number, as the listings gave them (the numbers the server
  // announces size nothing).
  std::map<std::int64_t, std::string> uids_;
  std::map<std::int64_t, std::int64_t> sizes_;
  std::vector<std::string> size_texts_;    // LIST order; taken entries overwritten
  std::vector<std::int64_t> sorted_sizes_;
  std::map<std::int64_t, std::deque<int>> by_size_;  // message numbers by size, LIST order
  pop3::UidlStore uidls_;
  pop3::TryStore tries_;
  std::unique_ptr<pop3::MessageIdStore> mids_;
  std::unique_ptr<pop3::SpoolBatch> batch_;
  std::deque<int> deletes_;  // the DELEs of a committed batch still to send
  bool last_batch_ = false;
  std::uint64_t session_serial_ = 0;
  bool completed_ = false, reached_list_ = false, quit_sent_ = false, stat_done_ = false;
  // The message being considered.
  int msg_num_ = 0;
  std::string msg_uid_;
  bool download_ = false, remove_ = false;
  bool spooled_ = false, notice_failed_ = false;
  std::int64_t received_ = 0;      // bytes of the message fetched so far
  std::int64_t window_bytes_ = 0;  // the client's byte count when the time-out window began
  Bound bound_ = Bound::kNone;
  pop3::HeaderAnalysis analysis_;
  bool hits_shown_ = false;
  pop3::SpoolWriter writer_;
};

}  // namespace px::quenby
