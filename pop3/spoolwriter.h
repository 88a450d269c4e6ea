#pragma once
// Spool files of the POP3 downloader: every fetched message becomes one
// file in the message directory made of envelope lines ("X-Really-To: "
// per recipient), the download marks, a Return-Path line when the message
// has none, and the message itself with a few header repairs; an oversized
// message becomes a short notice to its sender instead.
//
// A file is created exclusively under "POP" + random number + ordinal +
// ".ms_" (a name in use draws a new number), written, flushed to disk and
// renamed to its final extension (".MS$" in the engine's spool directory,
// else Messageextention) without replacing anything (a name in use draws a
// new one); the directory is synced before the file counts as spooled. Any failure before that removes the ".ms_" file: the message is
// then not spooled and nothing is recorded for it. Errors are sticky.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "pop3/downloadstores.h"
#include "pop3/recipients.h"

namespace px::pop3 {

// What the spool writer needs of the account and the run.
struct SpoolAccount {
  AccountType type = AccountType::kAccount;
  std::string message_path = "*";  // the account's directory; "*": the run's
  std::string global_message_path;  // the run's MessagePath
  std::string user, host;           // for the notice and the From repair
  std::int64_t size_limit_kb = 0;
  std::string target_text;          // account type: the forward addresses joined by ","
  std::string thisdomain;
  std::string extension = "msg";    // Messageextention, without the dot
  std::string archive_dir;          // "" when archiving is off
  std::string engine_spool;         // the directory the engine scans, "" for none
  // The message directory of a fetched message.
  std::string Directory() const { return message_path == "*" ? global_message_path : message_path; }
  // The extension of a finished file in `dir`: the one the engine takes
  // (".MS$") when `dir` is the engine's spool directory, so that fetched
  // mail is scanned before anyone reads it; otherwise `extension`.
  std::string ExtensionFor(const std::string& dir) const;
};

// The engine takes finished spool files with this extension.
inline constexpr const char* kEngineSpoolExtension = "MS$";

// True when `a` and `b` name one directory: the same once each is spelt as
// the file system spells it (the letter-case rule), or the same directory
// on disk.
bool SameDirectory(const std::string& a, const std::string& b);

class SpoolWriter {
 public:
  explicit SpoolWriter(LogSink log = {});
  ~SpoolWriter();
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Message begin (UWMonmsgbegin) for the RETR of a message: creates the
  // file and writes the envelope. `analysis` is the header analysis of the
  // message (its expansion list is used up).
  bool BeginMessage(const SpoolAccount& account, int ordinal, HeaderAnalysis& analysis, const RoutingLists& lists);
  // Message line (onmsgline): one line of the message as the POP3 client
  // delivers it.
  void MessageLine(std::string_view line);

  // The oversize notice (sizemsgbegin, sizemsgline) for the TOP of an
  // oversized message: the file is made at the first From line that gives
  // a sender address; without one no file is written.
  void BeginNotice(const SpoolAccount& account, int ordinal);
  void NoticeLine(std::string_view line);

  // Finishes the file: flushed to disk, renamed to its final name, the
  // directory synced. The final path, or nullopt when there is no file (a
  // notice without sender) or it failed (the ".ms_" file is then gone).
  std::optional<std::string> Finish();
  // Closes and removes the file being written (time-out, exit, a failed
  // request).
  void Abandon();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool writing() const { return file_.valid(); }
  // The ".ms_" path of the file being written.
  const std::string& temp_path() const { return temp_; }
  // The From and Subject texts the notice's header showed.
  const std::string& notice_from() const { return notice_from_; }
  const std::string& notice_subject() const { return notice_subject_; }
  // Message lines written so far (the progress bar).
  std::int64_t lines() const { return lines_; }

 private:
  bool Create(const std::string& dir, int ordinal, const SpoolAccount& account);
  void Write(std::string_view line);
  void Flush();
  void Fail(const std::string& what);
  std::string Name(int ordinal);

  LogSink log_;
  std::mt19937 random_;
  File file_;
  std::string dir_, temp_, buffer_, error_, extension_;
  int ordinal_ = 0;
  std::int64_t lines_ = 0;
  // Message state.
  bool in_header_ = false, from_seen_ = false;
  std::string written_;  // the written recipients as comma text, for the log
  std::string host_;
  // Notice state.
  bool notice_ = false, notice_from_done_ = false;
  const SpoolAccount* notice_account_ = nullptr;
  std::string notice_from_, notice_subject_;
};

// The archive copy (CopyFilex): the finished file copied byte for byte into
// the archive directory under its own name, or a fresh name beside it when
// that is taken. The copy's path, or "" on failure.
std::string CopyFilex(const std::string& file, const std::string& archive_dir);

// Message end (UWMonmsgend) of a fetched message: the file is finished;
// only when it is spooled are the archive copy made (a failed copy is
// logged), the Message-ID recorded with the taken addresses, and, for a
// usable unique id, the UIDL record added and written and the try record
// removed.
struct MessageEnd {
  bool spooled = false;
  std::string path;
};
MessageEnd CompleteMessage(SpoolWriter& writer, const SpoolAccount& account, std::string_view uid,
                           const HeaderAnalysis& analysis, UidlStore& uidls, const std::string& uid_path,
                           TryStore& tries, MessageIdStore* mids, std::time_t now, const LogSink& log);

}  // namespace px::pop3
