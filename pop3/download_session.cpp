// DownloadSession: one account's POP3 session, driven by the completions
// of the POP3 client, and the message events bound per step.
#include "pop3/download_session.h"

#include <algorithm>

#include "pop3/pop3_lines.h"
#include "utility/comma_text.h"
#include "utility/general.h"

namespace px::pop3 {

using Command = SessionClient::Command;
using enum SessionState;

// Gives the reason an account cannot be served, or an empty text when it can. Keep days may be -1.
// The upper bounds keep the constructor's cast to int and the later size limit times 1000 far from
// overflow.
std::string Unservable(const PopAccount& account) {
  const auto keep = WholeNumber(account.keep_days);
  const auto size = WholeNumber(account.size_kb);
  if (!keep || !size || *keep < -1 || *keep > 100000 || *size < 0 || *size > 100000000)
    return "keep days (DEL) or size limit (SIZ) is not a number in range";
  return "";
}

std::string AccountStamp(std::time_t now) { return FormatStoreTime(now); }

DownloadSession::DownloadSession(std::string program_dir, const RunSettings& settings, const PopAccount& account,
                                 const RoutingLists& lists, LogSink log, SessionClient& client, SessionHost& host)
    : dir_(std::move(program_dir)),
      settings_(settings),
      account_(account),
      lists_(lists),
      log_(std::move(log)),
      client_(client),
      host_(host),
      writer_(log_) {
  // A text that is no number falls back to 0, which means no size limit for the field below.
  keep_days_ = static_cast<int>(WholeNumber(account_.keep_days).value_or(0));
  size_limit_kb_ = WholeNumber(account_.size_kb).value_or(0);

  // The account's targets change their role with its type: for kMultiPop they are the fields to
  // search, with thisdomain as the only domain; for the others they are the domains, and the
  // fields come from the settings.
  if (account_.type == AccountType::kMultiPop) {
    search_.domains = {settings_.thisdomain};
    search_.fields = account_.targets;
    search_.original_acct_email_id = account_.original_acct_email_id;
    search_.display_name_form = account_.display_name_form;
  } else {
    search_.domains = account_.targets;
    search_.fields = settings_.fields;
  }
  for (std::size_t i = 0; i < account_.targets.size(); ++i) target_text_ += (i ? "," : "") + account_.targets[i];

  spool_account_.type = account_.type;
  spool_account_.message_path = account_.message_path;
  spool_account_.global_message_path = settings_.message_path;
  spool_account_.user = account_.user;
  spool_account_.host = account_.host;
  spool_account_.size_limit_kb = size_limit_kb_;
  spool_account_.target_text = target_text_;
  spool_account_.thisdomain = settings_.thisdomain;
  spool_account_.extension = settings_.extension;
  spool_account_.archive_dir = settings_.archive_dir;
  spool_account_.engine_spool = settings_.engine_spool;
  // The same test fills the last field of the login in Start, so the client and the spool writer
  // follow one setting.
  spool_account_.lines_stuffed = settings_.output_for_smtp == 1;
}

DownloadSession::~DownloadSession() = default;

std::string DownloadSession::UidPath() const { return join_path(dir_, account_.id + ".uid"); }
std::string DownloadSession::TryPath() const { return join_path(dir_, account_.id + ".try"); }

// The step usually captures this, so it must not run once the session is destroyed. The weak
// pointer expires with alive_, and a step still queued by the host then does nothing.
void DownloadSession::Later(std::function<void()> step) {
  host_.Later([alive = std::weak_ptr<int>(alive_), step = std::move(step)] {
    if (alive.lock()) step();
  });
}

// Opens the session; from here each completion arrives in RequestDone. active_ is set first
// because RequestDone and the message events return at once without it.
void DownloadSession::Start() {
  active_ = true;
  state_ = kConnecting;
  mids_ = std::make_unique<MessageIdStore>(dir_, join_path(dir_, account_.id + ".mid"));
  // Gets a plain pointer to the id store, so mids_ has to be made before it.
  batch_ = std::make_unique<SpoolBatch>(UidPath(), mids_.get(), log_);
  host_.RestartTimeout();
  const SessionClient::Login login{account_.host, HostPort(dir_, account_.host, settings_.port), account_.user,
                                   account_.password, settings_.output_for_smtp == 1};
  // A connect the client cannot start now fails like a refused one.
  if (!client_.Connect(login)) Later([this] { RequestDone(kPop3Error); });
}

void DownloadSession::Send(Command command, int number, int lines) {
  // Closed needs to know whether the last response can be the answer to QUIT.
  if (command == Command::kQuit) quit_sent_ = true;
  // The time-out window begins with every command.
  host_.RestartTimeout();
  // A command the client cannot send now fails like a refused one.
  if (!client_.Send(command, number, lines)) Later([this] { RequestDone(kPop3Error); });
}

// The state machine of the session: state_ tells which command has just finished, and the case
// sends the next one. The way is connect, USER, PASS, STAT, UIDL and LIST, then the messages one
// at a time with their DELEs, and QUIT. A state is set before its command is sent, so that the
// completion finds the right case.
void DownloadSession::RequestDone(int error) {
  if (!active_) return;
  // Set for a failure too: Closed uses it to tell a session that got some completion from one that
  // got none.
  completed_ = true;
  if (aborted_) return;
  if (error != 0) {
    // Must be asked before state_ changes below, since only an error in answer to PASS is reported
    // as a refused password.
    if (state_ == kPassSent) host_.PasswordRefused(AccountText(), client_.ErrorMessage());
    const std::string& text = client_.ErrorMessage().empty() ? client_.LastResponse() : client_.ErrorMessage();
    log_("Error Occured :     " + OneLineText(text));
    writer_.Abandon();
    deletes_.clear();
    repeat_ = false;
    // A QUIT that itself fails is not followed by another one.
    if (state_ != kQuitting) {
      state_ = kQuitting;
      Send(Command::kQuit);
    }
  } else {
    switch (state_) {
      case kConnecting:
        repeat_ = false;
        delete_count_ = transferred_ = 0;
        state_ = kUserSent;
        Send(Command::kUser);
        break;
      case kUserSent:
        state_ = kPassSent;
        Send(Command::kPass);
        log_(std::string(76, '-'));
        log_("Processing:   " + AccountText() + " ..." +
             (account_.type == AccountType::kAccount    ? "<account transfer>"
              : account_.type == AccountType::kMultiPop ? "<multipop transfer>"
                                                        : "<wildcard transfer>"));
        break;
      case kPassSent:
        host_.ShowAccount(AccountText());
        // Without the lists of what was fetched before, every mail would
        // be fetched again: a list that is there and cannot be read ends
        // the account's turn.
        if (std::string why; !uidls_.Read(UidPath(), &why) || !tries_.Read(TryPath(), &why)) {
          log_("Error Occured :     " + OneLineText(why));
          repeat_ = false;
          state_ = kQuitting;
          Send(Command::kQuit);
          break;
        }
        // Every known id starts as not seen in this session. Closed later calls KeepSeen, while
        // Drop and Abort mark all with 'y' to lose none.
        uidls_.SetStateAll('n');
        state_ = kCounting;
        Send(Command::kStat);
        break;
      case kCounting:
        // This state is passed twice: first after STAT, which sends UIDL, and again after UIDL,
        // which falls through to the next case.
        if (!stat_done_) {
          stat_done_ = true;
          msg_count_ = client_.MessageCount();
          // Nothing is on the server, so no stored id can be of use. reached_list_ is set to let
          // Closed write the emptied lists to disk.
          if (msg_count_ == 0) {
            uidls_.Clear();
            tries_.Clear();
            reached_list_ = true;
            state_ = kQuitting;
            Send(Command::kQuit);
            break;
          }
          host_.ShowMessageCount(msg_count_);
          Send(Command::kUidl);
          break;
        }
        [[fallthrough]];
      case kIdsKnown: {
        // An id the listing gives to more than one message names none of them.
        std::map<std::string, int> seen;
        // With messages 3 and 5 both listed as "abc", both ids are emptied; otherwise the record
        // of one would decide the fate of the other.
        for (const auto& [n, id] : uids_) ++seen[id];
        for (auto& [n, id] : uids_)
          if (seen[id] > 1) id.clear();
        // From here on the stores may be written. A session ending earlier leaves the files on
        // disk as they were.
        reached_list_ = true;
        state_ = kChoosing;
        delete_count_ = 0;
        Send(Command::kList);
        break;
      }
      // Reached after LIST and after the NOOP of a message that was left alone.
      case kChoosing:
        ChooseNext();
        break;
      case kHeaderAsked:
        AfterHeader();
        break;
      // Follows the RETR of a message or the TOP of an oversized one; by then MessageEnd has
      // recorded how the spooling went.
      case kFateDue:
        MessageFate();
        break;
      case kAllConsidered:
        state_ = kQuitting;
        Send(Command::kQuit);
        break;
      case kDeleting:
        NextDelete();
        break;
      // Nothing more to send: the session ends through Closed.
      case kQuitting:
        break;
    }
  }
  // A session that never got connected closes here (the client raises no
  // session-closed notice without a connection).
  if (state_ == kQuitting && active_ && !client_.Connected()) Closed(error);
}

void DownloadSession::UidlLine(std::int64_t number, const std::string& uid) {
  if (number > 0) uids_[number] = uid;
}

// Files each listing line under three views. Sizes 500, 300 and 500 for messages 1, 2 and 3 give
// the sorted sizes 300, 500, 500 and by_size_[500] holding 1 and 3, so ChooseNext takes 2, 1, 3:
// the smallest first, equal sizes in listing order.
void DownloadSession::ListLine(std::int64_t number, std::int64_t size) {
  if (number <= 0) return;
  sizes_[number] = size;
  sorted_sizes_.push_back(size);
  by_size_[size].push_back(static_cast<int>(number));
}

// Has to run before the first ChooseNext, which reads the sizes by index.
void DownloadSession::ListEnd() { std::sort(sorted_sizes_.begin(), sorted_sizes_.end()); }

void DownloadSession::ChooseNext() {
  // The limit per session counts only with keep days 0. With 50 per session and 120 messages, 50
  // are considered and repeat_ is set.
  if (settings_.messages_per_session != 0 && settings_.messages_per_session < msg_count_ && keep_days_ == 0) {
    limit_ = settings_.messages_per_session;
    repeat_ = true;
  } else {
    limit_ = msg_count_;
  }
  // The second test covers a LIST that named fewer messages than STAT counted.
  if (index_ >= limit_ || index_ >= static_cast<std::int64_t>(sorted_sizes_.size())) {
    SendBatchDeletes(true);  // every message considered, then QUIT
    return;
  }
  // These flags belong to one message; a value left from the one before would decide this one's
  // fate.
  download_ = true;
  remove_ = false;
  spooled_ = false;
  notice_failed_ = false;
  bound_ = Bound::kNone;
  const std::int64_t size = sorted_sizes_[static_cast<std::size_t>(index_)];
  auto& numbers = by_size_[size];
  msg_num_ = numbers.empty() ? 0 : numbers.front();
  // Taken out, so that the next message of the same size gets its own number.
  if (!numbers.empty()) numbers.pop_front();
  const auto uid = uids_.find(msg_num_);
  msg_uid_ = uid == uids_.end() ? std::string() : uid->second;
  if (!hits_shown_) host_.ShowMessageNumber(msg_num_);
  // A message whose fetch passed the limit before is oversized whatever the
  // listing says.
  const int tried = UsableId(msg_uid_) ? tries_.Find(msg_uid_) : -1;
  const bool passed_before = tried >= 0 && tries_.records()[static_cast<std::size_t>(tried)].attempts == kOversized;
  // The limit counts 1000 bytes to the KB and includes the bound: with 50, a message of 50000
  // bytes is oversized.
  if (size_limit_kb_ != 0 && (size >= size_limit_kb_ * 1000 || passed_before)) {
    download_ = false;
    remove_ = true;
    state_ = kFateDue;
    ++index_;
    // Sends the lines of the TOP to the notice writer. With 0 body lines only the header is
    // fetched. remove_ is already true, and MessageFate takes it back if the notice fails.
    bound_ = Bound::kNotice;
    Send(Command::kTop, msg_num_, 0);
    return;
  }
  const Decision d = processmessage(msg_uid_, keep_days_, settings_.max_tries, Now(), uidls_, tries_);
  download_ = d.download;
  remove_ = d.remove;
  if (d.given_up)
    log_("          Given up after " + std::to_string(settings_.max_tries) + " tries: message " +
         std::to_string(msg_num_) + " " + OneLineText(msg_uid_));
  if (!UsableId(msg_uid_))
    log_("          Message " + std::to_string(msg_num_) + " has no usable unique id: taken as new");
  // Advanced before the spool file is begun, so the number given to the writer starts at 1.
  ++index_;
  if (download_) {
    // Must come before the TOP, whose lines MessageLine feeds into this analysis.
    StartAnalysis(analysis_, account_.type, target_text_);
    bound_ = Bound::kHeader;
    state_ = kHeaderAsked;
    Send(Command::kTop, msg_num_, 0);
  } else if (remove_) {
    state_ = kFateDue;
    MessageFate();
  } else {
    state_ = kChoosing;
    // The message is neither fetched nor deleted. The NOOP brings a completion, and that moves the
    // loop to the next message.
    Send(Command::kNoop);
  }
}

// Decides from the header whether the message is fetched or goes straight to MessageFate. The
// checks run in order: duplicate, delete and reject lists, restricted recipients.
void DownloadSession::AfterHeader() {
  bound_ = Bound::kNone;
  hits_shown_ = analysis_.delete_hit || analysis_.rejected_sender || analysis_.rejected_subject;
  host_.ShowSender(analysis_.from_text, analysis_.subject_text, true);
  if (!analysis_.message_id.empty() && mids_->IsDuplicate(analysis_.message_id, analysis_.recipients)) {
    mids_->Refresh(analysis_.message_id, Now());
    download_ = false;
    // With keep days -1 a duplicate is not fetched again, but being a duplicate does not get it
    // deleted either.
    if (keep_days_ != -1) {
      remove_ = true;
      if (!analysis_.recipients.empty())
        log_("          Duplicate Message to " + OneLineText(JoinCommaText(analysis_.recipients)) + " ..deleted");
      else
        log_("          Duplicate Message to postmaster@" + settings_.thisdomain + "..deleted");
    }
  }
  // A hit in a list sets remove_ whatever the keep days say. Several hits may apply, and each one
  // is logged.
  if (!download_ || hits_shown_) {
    if (analysis_.delete_hit) {
      remove_ = true;
      log_("     Deleted.. because of from address in Deleted list");
    }
    if (analysis_.rejected_sender) {
      remove_ = true;
      log_("     Deleted.. because of from address in Rejected Host/Username list");
    }
    if (analysis_.rejected_subject) {
      remove_ = true;
      log_("From : " + OneLineText(analysis_.from_text) + "   Subject :" + OneLineText(analysis_.subject_text));
      log_("          Deleted.. because of Subject in Rejected Subject list");
    }
    state_ = kFateDue;
    MessageFate();
    return;
  }
  bool removed = false;
  // The SMTP server's domains and its Internet restriction list live in the
  // registry: read as empty, the list would let the message reach whom it
  // names. A registry that cannot be read leaves the message on the server.
  RegistryReadFault registry;
  if (Isforeign(analysis_.return_path, registry)) {
    // Goes from the last recipient to the first, so erasing one does not shift those still to be
    // looked at.
    for (std::size_t i = analysis_.recipients.size(); i-- > 0 && !registry.failed();) {
      if (!Internetrestricteduser(analysis_.recipients[i], registry) || registry.failed()) continue;
      log_("          Removed " + OneLineText(analysis_.recipients[i]) +
           " because eMailId in \"Do not allow the user to receive mails from internet\" list");
      analysis_.recipients.erase(analysis_.recipients.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  if (registry.failed()) {
    log_("Error: the registry cannot be read: " + OneLineText(registry.why) + " - the message is left on the server");
    // Takes back a removal that processmessage may have asked for, so that the message is there
    // for a later session.
    remove_ = false;
    state_ = kFateDue;
    MessageFate();
    return;
  }
  // Only a list emptied by the filter drops the message. With a restricted, {a, b} is fetched for
  // b and {a} is deleted, while a message that had no recipients to begin with is still fetched.
  if (!analysis_.recipients.empty() || !removed) {
    bound_ = Bound::kSpool;
    state_ = kFateDue;
    const auto listed = sizes_.find(msg_num_);
    host_.ShowFetch(keep_days_ != 0 ? transferred_ + 1 : delete_count_ + 1,
                    listed == sizes_.end() ? 0 : listed->second);
    Send(Command::kRetr, msg_num_);
    return;
  }
  remove_ = true;
  log_("          Deleted.. because eMailId in \"Do not allow the user to receive mails from Internet\" list");
  state_ = kFateDue;
  MessageFate();
}

// Every message that was not left alone by a NOOP ends here. Its removal is only queued; DELEs are
// sent when the batch is due or after the last message.
void DownloadSession::MessageFate() {
  // A fetched message goes from the server only once its spool file is
  // written whole, and then with its batch.
  if (bound_ == Bound::kSpool && !spooled_) remove_ = false;
  if (bound_ == Bound::kNotice && notice_failed_) remove_ = false;
  bound_ = Bound::kNone;
  state_ = kChoosing;
  if (remove_) batch_->QueueDelete(msg_num_);
  if (batch_->Due()) return SendBatchDeletes(false);
  ContinueLater();
}

// Goes through the host instead of calling ChooseNext directly, because ChooseNext can call
// MessageFate itself and a long run of deleted messages would nest ever deeper. The state is
// tested again since the session may have ended meanwhile.
void DownloadSession::ContinueLater() {
  Later([this] {
    if (active_ && !aborted_ && state_ == kChoosing) ChooseNext();
  });
}

bool DownloadSession::CommitBatch() {
  if (batch_->Commit()) return true;
  log_("Error Occured :     " + OneLineText(batch_->error()));
  // What never reached the disk must not outlive the session.
  std::size_t files = 0;
  // Forgets the ids whose files were not written, so the next session does not take them as
  // fetched, and takes those files off the count.
  uidls_.Forget(batch_->TakeUnwritten(&files));
  transferred_ -= static_cast<std::int64_t>(files);
  return false;
}

void DownloadSession::SendBatchDeletes(bool last) {
  // The commit comes before any DELE. If it fails, QUIT is sent with none of this batch's deletes,
  // and its messages stay on the server.
  if (!CommitBatch()) {
    repeat_ = false;
    state_ = kQuitting;
    Send(Command::kQuit);
    return;
  }
  for (const int n : batch_->TakeDeletes()) deletes_.push_back(n);
  last_batch_ = last;
  NextDelete();
}

// Sends one DELE at a time; its completion leads back here through kDeleting. With 4 and 7 queued
// it sends DELE 4, then DELE 7, and then goes on to QUIT after the last batch or to the next
// message.
void DownloadSession::NextDelete() {
  if (deletes_.empty()) {
    if (last_batch_) {
      state_ = kQuitting;
      Send(Command::kQuit);
    } else {
      state_ = kChoosing;
      ContinueLater();
    }
    return;
  }
  state_ = kDeleting;
  const int number = deletes_.front();
  deletes_.pop_front();
  ++delete_count_;
  Send(Command::kDele, number);
}

// Used where the session ends: spooled files are still committed, but their deletes are taken out
// and thrown away because no DELE will follow. Without Start there is no batch yet.
void DownloadSession::FlushBatch() {
  deletes_.clear();
  if (!batch_) return;
  if (CommitBatch()) batch_->TakeDeletes();
}

// ---- Message events ---------------------------------------------------------------------------

void DownloadSession::MessageBegin() {
  if (!active_) return;
  received_ = 0;
  if (bound_ == Bound::kSpool) {
    // A failure here is logged and the lines keep coming; spooled_ is still false from ChooseNext.
    if (!writer_.BeginMessage(spool_account_, static_cast<int>(index_), analysis_, lists_))
      log_("Error Occured :     " + OneLineText(writer_.error()));
  } else if (bound_ == Bound::kNotice) {
    writer_.BeginNotice(spool_account_, static_cast<int>(index_));
  }
}

void DownloadSession::MessageLine(const std::string& line) {
  if (!active_) return;
  switch (bound_) {
    case Bound::kHeader:
      topmsgline(analysis_, line, search_, lists_, log_);
      break;
    case Bound::kSpool:
      // The limit holds for what arrives, whatever the listing said.
      received_ += static_cast<std::int64_t>(line.size()) + 2;
      // The 2 added for each line stands for the CR LF that the line comes without. The check
      // comes before the line is written.
      if (size_limit_kb_ != 0 && received_ >= size_limit_kb_ * 1000) return OversizedOnArrival();
      writer_.MessageLine(line);
      host_.ShowLineFetched();
      break;
    case Bound::kNotice:
      writer_.NoticeLine(line);
      host_.ShowSender(writer_.notice_from(), writer_.notice_subject(), false);
      break;
    case Bound::kNone:
      break;
  }
}

// Settles what MessageFate reads afterwards: spooled_ for a fetched message, notice_failed_ for an
// oversized one.
void DownloadSession::MessageEnd() {
  if (!active_) return;
  if (bound_ == Bound::kSpool) {
    spooled_ = CompleteMessage(writer_, spool_account_, msg_uid_, analysis_, uidls_, tries_, mids_.get(), *batch_,
                               Now(), log_);
    if (spooled_) ++transferred_;
    host_.ShowFetchOver();
  } else if (bound_ == Bound::kNotice) {
    const HeaderAnalysis none;
    // Copied before CompleteMessage works on the writer, since the log line below still needs it.
    const std::string from = writer_.notice_from();
    const bool spooled =
        CompleteMessage(writer_, spool_account_, msg_uid_, none, uidls_, tries_, nullptr, *batch_, Now(), log_);
    // Three outcomes are told apart: the notice is spooled, the writer failed and the message
    // stays, or there was nobody to notify and the message is deleted.
    notice_failed_ = !spooled && writer_.failed();
    if (spooled) ++transferred_;
    if (!spooled && !notice_failed_) {
      // No sender address to tell: the message goes all the same, named here.
      const auto listed = sizes_.find(msg_num_);
      log_("          Deleted.. message " + std::to_string(msg_num_) + " of " +
           std::to_string(listed == sizes_.end() ? 0 : listed->second) + " bytes exceeds size limit " +
           std::to_string(size_limit_kb_ * 1000) + "; no sender address to notify, From : " + OneLineText(from));
    }
  }
}

// Ends the whole session rather than this message alone, as the server would go on sending the
// rest of it. The mark kOversized makes the next ChooseNext ask for the header only.
void DownloadSession::OversizedOnArrival() {
  bound_ = Bound::kNone;
  writer_.Abandon();
  const std::int64_t limit = size_limit_kb_ * 1000;
  const auto listed = sizes_.find(msg_num_);
  log_("          Message " + std::to_string(msg_num_) + " passed size limit " + std::to_string(limit) +
       " while it was fetched (listed as " + std::to_string(listed == sizes_.end() ? 0 : listed->second) +
       " bytes): fetch stopped");
  // Marked, the message is handled as oversized when the account is served
  // again; without a usable id it stays on the server.
  bool marked = false;
  if (UsableId(msg_uid_)) {
    const int t = tries_.Find(msg_uid_);
    if (t >= 0)
      tries_.records()[static_cast<std::size_t>(t)].attempts = kOversized;
    else
      tries_.Add(msg_uid_, kOversized);
    marked = true;
  }
  const bool written = Drop();
  // Repeating makes sense only when the mark has reached the disk; without it the next session
  // would fetch the same message up to the limit again.
  repeat_ = marked && written;
}

// ---- The end ------------------------------------------------------------------------------------

bool DownloadSession::Drop() {
  writer_.Abandon();
  bound_ = Bound::kNone;
  FlushBatch();
  // The DELEs of the session are not committed: every record stays.
  uidls_.SetStateAll('y');
  // Before the listing was reached there is nothing to write, and that counts as success.
  const bool written = !reached_list_ || WriteStores();
  active_ = false;
  state_ = kQuitting;
  host_.Ended(true);
  return written;
}

// Ends the session without telling the host, unlike Drop and Closed. aborted_ is set first, so a
// completion still under way sends nothing more.
void DownloadSession::Abort() {
  aborted_ = true;
  writer_.Abandon();
  if (!active_) return;
  FlushBatch();
  // The DELEs of an aborted session are not committed by the server, so
  // every record stays.
  uidls_.SetStateAll('y');
  if (completed_ && reached_list_) WriteStores();
  active_ = false;
}

// Runs its body once: active_ is cleared at the start, and a second notice returns at once. It
// settles the records, writes the stores and reports the end to the host.
void DownloadSession::Closed(int error) {
  if (!active_) return;
  active_ = false;
  // Kept because state_ is overwritten next, while the error test needs to know where the session
  // stood.
  const SessionState state = state_;
  state_ = kQuitting;
  host_.ClearFields();
  writer_.Abandon();
  FlushBatch();
  if (mids_) mids_->Purge(Now());
  // Only the server's own "+OK" to QUIT commits the session's DELEs; a QUIT
  // without it (refused, or the connection gone first) ends the session in
  // error.
  const bool quit_ok = quit_sent_ && client_.LastResponse().starts_with("+");
  // Three things make an error end: an error code, a connection closed before QUIT was due, and a
  // QUIT not answered with "+".
  const bool closing_error = error != 0 || (completed_ && state != kQuitting) || (quit_sent_ && !quit_ok);
  if (closing_error) {
    std::string reply = client_.ErrorMessage().empty() ? client_.LastResponse() : client_.ErrorMessage();
    if (reply.empty() && quit_sent_) reply = "no reply to QUIT: the server deleted nothing";
    log_("Error Occured :      " + OneLineText(reply));
  } else if (completed_) {
    log_("No. of Messages On Server:" + std::to_string(msg_count_) + "  Transferred: " + std::to_string(transferred_) +
         "  Deleted: " + std::to_string(delete_count_));
    log_(std::string(76, '-'));
  } else {
    log_("Error Occured :      Server Not Live");
  }
  // After a good end with 5 of 5 messages deleted the mailbox is empty and both lists can go. With
  // 3 of 5, or after an error, the records are still needed.
  if (closing_error || delete_count_ != msg_count_) {
    uidls_.KeepSeen();
  } else {
    uidls_.Clear();
    tries_.Clear();
  }
  if (completed_ && reached_list_) WriteStores();
  log_(AccountStamp(Now()) + " Quenby POP Downloader Terminating..............");
  host_.Ended(false);
}

// Tries both files even if the first fails, and returns true only when both were written.
bool DownloadSession::WriteStores() {
  bool ok = true;
  if (!uidls_.Write(UidPath())) {
    log_("Error Occured :     cannot write " + OneLineText(UidPath()));
    ok = false;
  }
  if (!tries_.Write(TryPath())) {
    log_("Error Occured :     cannot write " + OneLineText(TryPath()));
    ok = false;
  }
  return ok;
}

}  // namespace px::pop3
