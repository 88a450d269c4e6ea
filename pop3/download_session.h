#pragma once
// One POP3 session of the downloader: the conversation with the server of
// one account, from the connect to the closing of the connection. It logs
// in, learns the number, unique ids and sizes of the messages, walks them
// from the smallest to the largest, decides for each whether to fetch it,
// leave it or delete it, fetches the chosen ones into spool files in
// batches (spool_batch.h) and logs out. All three account types run through
// the same conversation.
//
// The session is a state machine driven by the completions of the POP3
// client: each completed command decides the next one. It knows the client
// and its host (the window that shows its progress) only through the two
// interfaces below, so it runs without Qt; everything happens on the
// caller's thread, and the session never calls itself back from inside a
// client call: a step it leaves for later goes through SessionHost::Later.
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pop3/account_files.h"
#include "pop3/download_stores.h"
#include "pop3/recipients.h"
#include "pop3/spool_batch.h"
#include "pop3/spool_writer.h"

namespace px::pop3 {

enum class SessionState {
  kConnecting,     // the connect sent; the greeting is awaited
  kUserSent,       // USER sent
  kPassSent,       // PASS sent
  kCounting,       // STAT sent, then UIDL
  kIdsKnown,       // the unique ids known; LIST follows
  kChoosing,       // choosing the next message (LIST, NOOP or DELE done)
  kHeaderAsked,    // the TOP of a message to fetch sent
  kFateDue,        // RETR, the TOP of an oversized message, or nothing sent: the message's fate is due
  kAllConsidered,  // every message considered
  kQuitting,       // QUIT sent, or the session closed
  kDeleting,       // a DELE of a committed batch sent
};

// What the session asks of the POP3 client (pop3_prot.h behind it).
class SessionClient {
 public:
  enum class Command { kUser, kPass, kStat, kUidl, kList, kTop, kRetr, kDele, kNoop, kQuit };
  struct Login {
    std::string host, port, user, password;
    bool keep_stuffed = false;  // OutputForSMTPServer 1: ".." lines kept as received
  };
  virtual ~SessionClient() = default;
  // Each completes later with one RequestDone of the session, unless it
  // returns false (the client cannot send it now).
  virtual bool Connect(const Login& login) = 0;
  // `number`: the message of RETR, TOP, DELE (0 for the listings of UIDL
  // and LIST); `lines`: the body lines of TOP.
  virtual bool Send(Command command, int number = 0, int lines = 0) = 0;
  virtual bool Connected() const = 0;
  virtual std::int64_t MessageCount() const = 0;  // from STAT
  virtual const std::string& ErrorMessage() const = 0;
  virtual const std::string& LastResponse() const = 0;
};

// What the session shows and asks of its host.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Runs `step` from the event loop, after the current call has returned.
  virtual void Later(std::function<void()> step) = 0;
  // A command went out: its answer has the whole time-out from now.
  virtual void RestartTimeout() = 0;
  virtual std::time_t Now() const = 0;
  // The session has ended (closed, or dropped: the host then drops the
  // connection). Its account log is written to its end.
  virtual void Ended(bool dropped) = 0;
  // The server refused the password of `account` ("<user> @ <host>"):
  // `error`, the client's error message.
  virtual void PasswordRefused(const std::string& account, const std::string& error) = 0;

  // Progress.
  virtual void ShowAccount(const std::string& text) = 0;
  virtual void ShowMessageCount(std::int64_t count) = 0;
  virtual void ShowMessageNumber(std::int64_t number) = 0;
  // The From and Subject texts of the message looked at; `offer`: the quick
  // adds of the two may be offered.
  virtual void ShowSender(const std::string& from, const std::string& subject, bool offer) = 0;
  // A fetch starts: its ordinal and size (the progress runs over size ×
  // 0.0125 lines); a line of it came; it is over.
  virtual void ShowFetch(std::int64_t ordinal, std::int64_t size) = 0;
  virtual void ShowLineFetched() = 0;
  virtual void ShowFetchOver() = 0;
  virtual void ClearFields() = 0;
};

// Why an account cannot be served (its keep days or size limit out of
// range), "" when it can.
std::string Unservable(const PopAccount& account);

// "dd/mm/yyyy hh:mm:ss" of the account logs.
std::string AccountStamp(std::time_t now);

class DownloadSession {
 public:
  // `program_dir`: where the account's stores lie; `log`: its account log.
  // The settings and the lists are the run's, and outlive the session.
  DownloadSession(std::string program_dir, const RunSettings& settings, const PopAccount& account,
                  const RoutingLists& lists, LogSink log, SessionClient& client, SessionHost& host);
  ~DownloadSession();
  DownloadSession(const DownloadSession&) = delete;
  DownloadSession& operator=(const DownloadSession&) = delete;

  // Connects (state kConnecting).
  void Start();

  // The POP3 client's notices.
  void RequestDone(int error);
  void Closed(int error);
  void UidlLine(std::int64_t number, const std::string& uid);
  void ListLine(std::int64_t number, std::int64_t size);
  void ListEnd();
  void MessageBegin();
  void MessageLine(const std::string& line);
  void MessageEnd();

  // Ends the session at once (the time-out): the partial file goes, every
  // record stays, the stores are written, the host drops the connection.
  // False when the stores could not be written.
  [[nodiscard]] bool Drop();
  // The run ends under the session (Exit): the partial file goes, every
  // record stays, the stores are written; nothing more is sent or
  // handled. The host aborts the connection.
  void Abort();

  bool active() const { return active_; }
  SessionState state() const { return state_; }
  // The session stopped at the per-session limit: the account is to be
  // served again.
  bool repeat() const { return repeat_; }
  // Counts of the session.
  std::int64_t messages() const { return msg_count_; }
  std::int64_t transferred() const { return transferred_; }
  std::int64_t deleted() const { return delete_count_; }
  // The account as the logs name it: "<user> @ <host>".
  std::string AccountText() const { return account_.user + " @ " + account_.host; }

 private:
  enum class Bound { kNone, kHeader, kSpool, kNotice };

  void Send(SessionClient::Command command, int number = 0, int lines = 0);
  void Later(std::function<void()> step);
  void ChooseNext();
  void ContinueLater();
  void AfterHeader();
  void MessageFate();
  bool CommitBatch();
  void SendBatchDeletes(bool last);
  void NextDelete();
  void FlushBatch();
  void OversizedOnArrival();
  bool WriteStores();
  std::string UidPath() const;
  std::string TryPath() const;
  std::time_t Now() const { return host_.Now(); }

  std::string dir_;
  const RunSettings& settings_;
  const PopAccount account_;
  const RoutingLists& lists_;
  LogSink log_;
  SessionClient& client_;
  SessionHost& host_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // steps left for later run only while it lives

  // The account.
  int keep_days_ = 0;
  std::int64_t size_limit_kb_ = 0;
  SpoolAccount spool_account_;
  RecipientSearch search_;
  std::string target_text_;

  // Session state.
  SessionState state_ = SessionState::kQuitting;
  bool active_ = false, aborted_ = false, repeat_ = false;
  std::int64_t msg_count_ = 0;
  std::int64_t limit_ = 0, index_ = 0, delete_count_ = 0, transferred_ = 0;
  // By message number, as the listings gave them (the numbers the server
  // announces size nothing).
  std::map<std::int64_t, std::string> uids_;
  std::map<std::int64_t, std::int64_t> sizes_;
  std::vector<std::int64_t> sorted_sizes_;           // LIST's sizes, ascending
  std::map<std::int64_t, std::deque<int>> by_size_;  // message numbers by size, LIST order
  UidlStore uidls_;
  TryStore tries_;
  std::unique_ptr<MessageIdStore> mids_;
  std::unique_ptr<SpoolBatch> batch_;
  std::deque<int> deletes_;  // the DELEs of a committed batch still to send
  bool last_batch_ = false;
  bool completed_ = false, reached_list_ = false, quit_sent_ = false, stat_done_ = false;
  // The message being considered.
  int msg_num_ = 0;
  std::string msg_uid_;
  bool download_ = false, remove_ = false;
  bool spooled_ = false, notice_failed_ = false;
  std::int64_t received_ = 0;  // bytes of the message fetched so far
  Bound bound_ = Bound::kNone;
  HeaderAnalysis analysis_;
  bool hits_shown_ = false;
  SpoolWriter writer_;
};

}  // namespace px::pop3
