#pragma once
// Spool files of the POP3 downloader: every fetched message becomes one
// file in the message directory made of envelope lines ("X-Really-To: "
// per recipient), the download marks, a Return-Path line when the message
// has none, and the message itself with a few header repairs; an oversized
// message becomes a short notice to its sender instead.
//
// A file is created exclusively under "POP" + random number + ordinal +
// ".ms_" (a name in use draws a new number) and written; written whole, it
// is handed over still open (WrittenSpool) to the account's batch
// (spool_batch.h), which flushes it to disk and renames it to its final
// extension (".MS$" in the engine's spool directory, else
// Messageextention) without replacing anything (a name in use draws a new
// one). Any failure while it is written removes the ".ms_" file: the
// message is then not spooled and nothing is recorded for it. Errors are
// sticky.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "pop3/download_stores.h"
#include "pop3/recipients.h"

namespace px::pop3 {

class SpoolBatch;

// What the spool writer needs of the account and the run.
struct SpoolAccount {
  AccountType type = AccountType::kAccount;
  std::string message_path = "*";   // the account's directory; "*": the run's
  std::string global_message_path;  // the run's MessagePath
  std::string user, host;           // for the notice and the From repair
  std::int64_t size_limit_kb = 0;
  std::string target_text;  // account type: the forward addresses joined by ","
  std::string thisdomain;
  std::string extension = "msg";  // Messageextention, without the dot
  std::string archive_dir;        // "" when archiving is off
  std::string engine_spool;       // the directory the engine scans, "" for none
  // OutputForSMTPServer 1: the client hands the message's lines on as they
  // came, dot-stuffed; otherwise with one leading dot of a ".." line taken.
  bool lines_stuffed = false;
  // The message directory of a fetched message.
  std::string Directory() const { return message_path == "*" ? global_message_path : message_path; }
  // The extension of a finished file in `dir`: the one the engine takes
  // (".MS$") when `dir` is the engine's spool directory, so that fetched
  // mail is scanned before anyone reads it; otherwise `extension`.
  std::string ExtensionFor(const std::string& dir) const;
  // Whether the message's lines are written dot-stuffed into `dir`: always
  // in the engine's spool directory, whose readers take one leading dot of
  // a line away; elsewhere as OutputForSMTPServer says.
  bool StuffedFor(const std::string& dir) const;
};

// The engine takes finished spool files with this extension.
inline constexpr const char* kEngineSpoolExtension = "MS$";

// True when `a` and `b` name one directory: the same once each is spelt as
// the file system spells it (the letter-case rule), or the same directory
// on disk.
bool SameDirectory(const std::string& a, const std::string& b);

// "POP", a number from 0 to 9,999,999 drawn from `random` and the ordinal:
// the base name of a spool file.
std::string SpoolBaseName(std::mt19937& random, int ordinal);

// A spool file written whole, still under its ".ms_" name and held open,
// so that a starting run's sweep leaves it alone.
struct WrittenSpool {
  File file;
  std::string temp;        // the ".ms_" path
  std::string final_path;  // the name it is to take
  int ordinal = 0;         // for a fresh name when that one is taken
  std::int64_t bytes = 0;
};

// Renames `temp` to `final_path` without replacing anything; when that name
// is taken, to a fresh base name (SpoolBaseName) with the same extension
// beside it. The path used, or "" (last error set).
std::string PutInPlace(const std::string& temp, const std::string& final_path, int ordinal, std::mt19937& random);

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
  // delivers it (dot-stuffed or not, as the account's lines_stuffed says).
  // The header repairs see the message's own line; the file takes it
  // stuffed or not as StuffedFor says.
  void MessageLine(std::string_view line);

  // The oversize notice (sizemsgbegin, sizemsgline) for the TOP of an
  // oversized message: the file is made at the first From line that gives
  // a sender address; without one no file is written.
  void BeginNotice(const SpoolAccount& account, int ordinal);
  void NoticeLine(std::string_view line);

  // Hands the file over, written whole. Nullopt when there is no file (a
  // notice without sender) or it failed (the ".ms_" file is then gone).
  std::optional<WrittenSpool> Written();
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
  // A line of the message itself, stuffed when the file is.
  void WriteMessage(std::string_view line);
  void Flush();
  void Fail(const std::string& what);

  LogSink log_;
  std::mt19937 random_;
  File file_;
  std::string dir_, temp_, buffer_, error_, extension_;
  int ordinal_ = 0;
  std::int64_t lines_ = 0;
  bool lines_stuffed_ = false, stuff_ = false;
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

// Message end (UWMonmsgend) of a fetched message: the file, written whole,
// joins the account's batch (with its archive copy to make); only then are
// the Message-ID recorded with the taken addresses (pending in `mids`),
// and, for a usable unique id, the UIDL record added (and handed to the
// batch) and the try record removed. On disk all of it is written when the
// batch is committed. True when the file joined the batch.
bool CompleteMessage(SpoolWriter& writer, const SpoolAccount& account, std::string_view uid,
                     const HeaderAnalysis& analysis, UidlStore& uidls, TryStore& tries, MessageIdStore* mids,
                     SpoolBatch& batch, std::time_t now, const LogSink& log);

}  // namespace px::pop3
