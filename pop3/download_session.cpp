// TForm1, the POP3 downloader's window: its account session, driven by the
// request-done notices of the POP3 client (states 0 to 10), and the message
// events bound per step.
#include <QTimer>

#include "pop3/downloader_window.h"
#include "pop3/error_window.h"
#include "utility/comma_text.h"
#include "utility/general.h"

namespace px::quenby {

using pop3::AccountType;
using pop3::TPop3Cli;
using pop3::TPop3Request;

void TForm1::Send(void (TPop3Cli::*call)(), TPop3Request kind) {
  if (kind == TPop3Request::Quit) quit_sent_ = true;
  // The time-out window begins with every command.
  RestartTimeout();
  try {
    (mypop.*call)();
  } catch (const pop3::Pop3Exception&) {
    // A command the client cannot send now fails like a refused one.
    QTimer::singleShot(0, this, [this, kind] { UWMmypoprequestdone(kind, pop3::kPop3Error); });
  }
}

void TForm1::UWMmypoprequestdone(TPop3Request, int error) {
  if (!in_session_) return;
  completed_ = true;
  if (aborting_) return;
  if (error != 0) {
    if (state_ == 2) {
      invalid_password_ = account_.user + " @ " + account_.host;
      auto* mess = new Tfrmmess(
          QString::fromStdString("Error Occured :     " + OneLineText(mypop.ErrorMessage())), this);
      mess->show();
    }
    const std::string& text = mypop.ErrorMessage().empty() ? mypop.LastResponse() : mypop.ErrorMessage();
    AccountLog("Error Occured :     " + OneLineText(text));
    writer_.Abandon();
    deletes_.clear();
    repeat_ = false;
    if (state_ != 9) {
      state_ = 9;
      Send(&TPop3Cli::Quit, TPop3Request::Quit);
    }
  } else {
    switch (state_) {
      case 0:
        repeat_ = false;
        delete_count_ = transferred_ = 0;
        state_ = 1;
        Send(&TPop3Cli::User, TPop3Request::User);
        break;
      case 1:
        state_ = 2;
        Send(&TPop3Cli::Pass, TPop3Request::Pass);
        AccountLog(std::string(76, '-'));
        AccountLog("Processing:   " + account_.user + " @ " + account_.host + " ..." +
                   (account_.type == AccountType::kAccount    ? "<account transfer>"
                    : account_.type == AccountType::kMultiPop ? "<multipop transfer>"
                                                               : "<wildcard transfer>"));
        break;
      case 2:
        lblaccount->setText(QString::fromStdString(account_.user + " @ " + account_.host));
        uidls_.Read(UidPath());
        tries_.Read(TryPath());
        uidls_.SetStateAll('n');
        state_ = 3;
        Send(&TPop3Cli::Stat, TPop3Request::Stat);
        break;
      case 3:
        if (!stat_done_) {
          stat_done_ = true;
          msg_count_ = mypop.MsgCount();
          if (msg_count_ == 0) {
            uidls_.Clear();
            tries_.Clear();
            reached_list_ = true;
            state_ = 9;
            Send(&TPop3Cli::Quit, TPop3Request::Quit);
            break;
          }
          lblmsgcount->setText(QString::number(msg_count_));
          mypop.MsgNum = 0;
          Send(&TPop3Cli::Uidl, TPop3Request::Uidl);
          break;
        }
        [[fallthrough]];
      case 4: {
        // An id the listing gives to more than one message names none of them.
        std::map<std::string, int> seen;
        for (const auto& [n, id] : uids_) ++seen[id];
        for (auto& [n, id] : uids_)
          if (seen[id] > 1) id.clear();
        reached_list_ = true;
        state_ = 5;
        mypop.MsgNum = 0;
        delete_count_ = 0;
        Send(&TPop3Cli::List, TPop3Request::List);
        break;
      }
      case 5:
        ChooseNext();
        break;
      case 6:
        AfterHeader();
        break;
      case 7:
        MessageFate();
        break;
      case 8:
        state_ = 9;
        Send(&TPop3Cli::Quit, TPop3Request::Quit);
        break;
      case 10:
        NextDelete();
        break;
      default:
        break;
    }
  }
  // A session that never got connected closes here (the client raises no
  // session-closed notice without a connection).
  if (state_ == 9 && in_session_ && !mypop.Connected()) mypopSessionClosed(error);
}

void TForm1::ChooseNext() {
  if (settings_.messages_per_session != 0 && settings_.messages_per_session < msg_count_ && keep_days_ == 0) {
    limit_ = settings_.messages_per_session;
    repeat_ = true;
  } else {
    limit_ = msg_count_;
  }
  if (index_ >= limit_ || index_ >= static_cast<std::int64_t>(sorted_sizes_.size())) {
    SendBatchDeletes(true);  // every message considered (8), then QUIT
    return;
  }
  download_ = true;
  remove_ = false;
  spooled_ = false;
  notice_failed_ = false;
  bound_ = Bound::kNone;
  const std::int64_t size = sorted_sizes_[static_cast<std::size_t>(index_)];
  auto& numbers = by_size_[size];
  msg_num_ = numbers.empty() ? 0 : numbers.front();
  if (!numbers.empty()) numbers.pop_front();
  const auto uid = uids_.find(msg_num_);
  msg_uid_ = uid == uids_.end() ? std::string() : uid->second;
  if (!hits_shown_) lblmsgno->setText(QString::number(msg_num_));
  mypop.MsgNum = msg_num_;
  mypop.MsgLines = 0;
  // A message whose fetch passed the limit before is oversized whatever the
  // listing says.
  const int tried = pop3::UsableId(msg_uid_) ? tries_.Find(msg_uid_) : -1;
  const bool passed_before = tried >= 0 && tries_.records()[static_cast<std::size_t>(tried)].attempts == pop3::kOversized;
  if (size_limit_kb_ != 0 && (size >= size_limit_kb_ * 1000 || passed_before)) {
    download_ = false;
    remove_ = true;
    state_ = 7;
    ++index_;
    bound_ = Bound::kNotice;
    Send(&TPop3Cli::Top, TPop3Request::Top);
    return;
  }
  const pop3::Decision d =
      pop3::processmessage(msg_uid_, keep_days_, settings_.max_tries, Now(), uidls_, tries_);
  download_ = d.download;
  remove_ = d.remove;
  if (d.given_up)
    AccountLog("          Given up after " + std::to_string(settings_.max_tries) + " tries: message " +
               std::to_string(msg_num_) + " " + OneLineText(msg_uid_));
  if (!pop3::UsableId(msg_uid_))
    AccountLog("          Message " + std::to_string(msg_num_) + " has no usable unique id: taken as new");
  ++index_;
  if (download_) {
    pop3::StartAnalysis(analysis_, account_.type, target_text_);
    bound_ = Bound::kHeader;
    state_ = 6;
    Send(&TPop3Cli::Top, TPop3Request::Top);
  } else if (remove_) {
    state_ = 7;
    MessageFate();
  } else {
    state_ = 5;
    Send(&TPop3Cli::Noop, TPop3Request::Noop);
  }
}

void TForm1::AfterHeader() {
  bound_ = Bound::kNone;
  hits_shown_ = analysis_.delete_hit || analysis_.rejected_sender || analysis_.rejected_subject;
  edfrom->setText(QString::fromStdString(analysis_.from_text));
  edsubject->setText(QString::fromStdString(analysis_.subject_text));
  btnaddfrom->setEnabled(!analysis_.from_text.empty());
  btnaddsubject->setEnabled(!analysis_.subject_text.empty());
  if (!analysis_.message_id.empty() && mids_->IsDuplicate(analysis_.message_id, analysis_.recipients)) {
    mids_->Refresh(analysis_.message_id, Now());
    download_ = false;
    if (keep_days_ != -1) {
      remove_ = true;
      if (!analysis_.recipients.empty())
        AccountLog("          Duplicate Message to " + OneLineText(JoinCommaText(analysis_.recipients)) + " ..deleted");
      else
        AccountLog("          Duplicate Message to postmaster@" + settings_.thisdomain + "..deleted");
    }
  }
  if (!download_ || hits_shown_) {
    if (analysis_.delete_hit) {
      remove_ = true;
      AccountLog("     Deleted.. because of from address in Deleted list");
    }
    if (analysis_.rejected_sender) {
      remove_ = true;
      AccountLog("     Deleted.. because of from address in Rejected Host/Username list");
    }
    if (analysis_.rejected_subject) {
      remove_ = true;
      AccountLog("From : " + OneLineText(analysis_.from_text) + "   Subject :" + OneLineText(analysis_.subject_text));
      AccountLog("          Deleted.. because of Subject in Rejected Subject list");
    }
    state_ = 7;
    MessageFate();
    return;
  }
  bool removed = false;
  if (pop3::Isforeign(analysis_.return_path)) {
    for (std::size_t i = analysis_.recipients.size(); i-- > 0;) {
      if (!pop3::Internetrestricteduser(analysis_.recipients[i])) continue;
      AccountLog("          Removed " + OneLineText(analysis_.recipients[i]) +
                 " because eMailId in \"Do not allow the user to receive mails from internet\" list");
      analysis_.recipients.erase(analysis_.recipients.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  if (!analysis_.recipients.empty() || !removed) {
    bound_ = Bound::kSpool;
    state_ = 7;
    const auto listed = sizes_.find(msg_num_);
    const std::int64_t size = listed == sizes_.end() ? 0 : listed->second;
    lblmsgno->setText(QString::number(keep_days_ != 0 ? transferred_ + 1 : delete_count_ + 1));
    lblsize->setText(QString::number(size));
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximum(static_cast<int>(std::min<std::int64_t>(size * 0.0125, 1 << 30)));
    mypop.MsgNum = msg_num_;
    Send(&TPop3Cli::Retr, TPop3Request::Retr);
    return;
  }
  remove_ = true;
  AccountLog("          Deleted.. because eMailId in \"Do not allow the user to receive mails from Internet\" list");
  state_ = 7;
  MessageFate();
}

void TForm1::MessageFate() {
  // A fetched message goes from the server only once its spool file is
  // written whole, and then with its batch.
  if (bound_ == Bound::kSpool && !spooled_) remove_ = false;
  if (bound_ == Bound::kNotice && notice_failed_) remove_ = false;
  bound_ = Bound::kNone;
  state_ = 5;
  if (remove_) batch_->QueueDelete(msg_num_);
  if (batch_->Due()) return SendBatchDeletes(false);
  ContinueLater();
}

void TForm1::ContinueLater() {
  const std::uint64_t session = session_serial_;
  QTimer::singleShot(0, this, [this, session] {
    if (in_session_ && !aborting_ && session == session_serial_ && state_ == 5) ChooseNext();
  });
}

bool TForm1::CommitBatch() {
  if (batch_->Commit()) return true;
  AccountLog("Error Occured :     " + OneLineText(batch_->error()));
  // What never reached the disk must not outlive the session.
  std::size_t files = 0;
  uidls_.Forget(batch_->TakeUnwritten(&files));
  transferred_ -= static_cast<std::int64_t>(files);
  return false;
}

void TForm1::SendBatchDeletes(bool last) {
  if (!CommitBatch()) {
    repeat_ = false;
    state_ = 9;
    Send(&TPop3Cli::Quit, TPop3Request::Quit);
    return;
  }
  for (const int n : batch_->TakeDeletes()) deletes_.push_back(n);
  last_batch_ = last;
  NextDelete();
}

void TForm1::NextDelete() {
  if (deletes_.empty()) {
    if (last_batch_) {
      state_ = 9;
      Send(&TPop3Cli::Quit, TPop3Request::Quit);
    } else {
      state_ = 5;
      ContinueLater();
    }
    return;
  }
  state_ = 10;
  mypop.MsgNum = deletes_.front();
  deletes_.pop_front();
  ++delete_count_;
  Send(&TPop3Cli::Dele, TPop3Request::Dele);
}

void TForm1::FlushBatch() {
  deletes_.clear();
  if (!batch_) return;
  if (CommitBatch()) batch_->TakeDeletes();
}

// ---- Message events ---------------------------------------------------------------------------

void TForm1::MessageBegin() {
  if (!in_session_) return;
  received_ = 0;
  if (bound_ == Bound::kSpool) {
    if (!writer_.BeginMessage(spool_account_, static_cast<int>(index_), analysis_, lists_))
      AccountLog("Error Occured :     " + OneLineText(writer_.error()));
  } else if (bound_ == Bound::kNotice) {
    writer_.BeginNotice(spool_account_, static_cast<int>(index_));
  }
}

void TForm1::MessageLine() {
  if (!in_session_) return;
  const std::string& line = mypop.LastResponse();
  switch (bound_) {
    case Bound::kHeader:
      pop3::topmsgline(analysis_, line, search_, lists_, [this](const std::string& l) { AccountLog(l); });
      break;
    case Bound::kSpool:
      // The limit holds for what arrives, whatever the listing said.
      received_ += static_cast<std::int64_t>(line.size()) + 2;
      if (size_limit_kb_ != 0 && received_ >= size_limit_kb_ * 1000) return OversizedOnArrival();
      writer_.MessageLine(line);
      if (ProgressBar1->value() < ProgressBar1->maximum()) ProgressBar1->setValue(ProgressBar1->value() + 1);
      break;
    case Bound::kNotice:
      writer_.NoticeLine(line);
      edfrom->setText(QString::fromStdString(writer_.notice_from()));
      edsubject->setText(QString::fromStdString(writer_.notice_subject()));
      break;
    case Bound::kNone:
      break;
  }
}

void TForm1::MessageEnd() {
  if (!in_session_) return;
  const auto log = [this](const std::string& l) { AccountLog(l); };
  if (bound_ == Bound::kSpool) {
    spooled_ = pop3::CompleteMessage(writer_, spool_account_, msg_uid_, analysis_, uidls_, tries_, mids_.get(), *batch_,
                                     Now(), log);
    if (spooled_) ++transferred_;
    ProgressBar1->setValue(0);
  } else if (bound_ == Bound::kNotice) {
    const pop3::HeaderAnalysis none;
    const std::string from = writer_.notice_from();
    const bool spooled =
        pop3::CompleteMessage(writer_, spool_account_, msg_uid_, none, uidls_, tries_, nullptr, *batch_, Now(), log);
    notice_failed_ = !spooled && writer_.failed();
    if (spooled) ++transferred_;
    if (!spooled && !notice_failed_) {
      // No sender address to tell: the message goes all the same, named here.
      const auto listed = sizes_.find(msg_num_);
      AccountLog("          Deleted.. message " + std::to_string(msg_num_) + " of " +
                 std::to_string(listed == sizes_.end() ? 0 : listed->second) + " bytes exceeds size limit " +
                 std::to_string(size_limit_kb_ * 1000) + "; no sender address to notify, From : " + OneLineText(from));
    }
  }
}

void TForm1::OversizedOnArrival() {
  bound_ = Bound::kNone;
  writer_.Abandon();
  const std::int64_t limit = size_limit_kb_ * 1000;
  const auto listed = sizes_.find(msg_num_);
  AccountLog("          Message " + std::to_string(msg_num_) + " passed size limit " + std::to_string(limit) +
             " while it was fetched (listed as " + std::to_string(listed == sizes_.end() ? 0 : listed->second) +
             " bytes): fetch stopped");
  // Marked, the message is handled as oversized when the account is served
  // again; without a usable id it stays on the server.
  bool marked = false;
  if (pop3::UsableId(msg_uid_)) {
    const int t = tries_.Find(msg_uid_);
    if (t >= 0) tries_.records()[static_cast<std::size_t>(t)].attempts = pop3::kOversized;
    else tries_.Add(msg_uid_, pop3::kOversized);
    marked = true;
  }
  const bool written = DropSession();
  repeat_ = marked && written;
}

// ---- Session closed ---------------------------------------------------------------------------

void TForm1::mypopSessionClosed(int error) {
  if (!in_session_) return;
  in_session_ = false;
  const int state = state_;
  state_ = 9;
  timeout.setEnabled(false);
  ClearSessionFields();
  writer_.Abandon();
  FlushBatch();
  if (mids_) mids_->Purge(Now());
  // Only the server's own "+OK" to QUIT commits the session's DELEs; a QUIT
  // without it (refused, or the connection gone first) ends the session in
  // error.
  const bool quit_ok = quit_sent_ && mypop.LastResponse().starts_with("+");
  const bool closing_error = error != 0 || (completed_ && state != 9) || (quit_sent_ && !quit_ok);
  if (closing_error) {
    std::string reply = mypop.ErrorMessage().empty() ? mypop.LastResponse() : mypop.ErrorMessage();
    if (reply.empty() && quit_sent_) reply = "no reply to QUIT: the server deleted nothing";
    AccountLog("Error Occured :      " + OneLineText(reply));
  } else if (completed_) {
    AccountLog("No. of Messages On Server:" + std::to_string(msg_count_) + "  Transferred: " + std::to_string(transferred_) +
               "  Deleted: " + std::to_string(delete_count_));
    AccountLog(std::string(76, '-'));
  } else {
    AccountLog("Error Occured :      Server Not Live");
  }
  AccountLog(AccountStamp() + " Quenby POP Downloader Terminating..............");
  CloseAccountLog();
  if (closing_error || delete_count_ != msg_count_) {
    uidls_.KeepSeen();
  } else {
    uidls_.Clear();
    tries_.Clear();
  }
  if (completed_ && reached_list_) WriteStores();
  if (!aborting_) usertimer.setEnabled(true);
}

}  // namespace px::quenby
