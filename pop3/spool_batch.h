#pragma once
// The batch of one account's session: the spool files written since the
// last commit (still under their ".ms_" names, held open), the records
// they add to the account's ".uid" and ".mid", and the DELEs waiting for
// them. A message is deleted on the server only once its spool file, its
// directory entry and its records are on disk, so the session sends a
// batch's DELEs only after Commit:
//   1. every spool file of the batch is flushed to disk, then its
//      directory (the ".ms_" entries);
//   2. the batch is written to the account's "<account id>.batch" (what is
//      to be renamed, the records to add) and flushed: from here on the
//      batch counts as done whatever happens to the program;
//   3. the files are renamed to their final names, the archive copies
//      made;
//   4. the records are appended to the ".uid" and ".mid"; the renames'
//      directories and the stores are flushed together;
//   5. the ".batch" is emptied.
// A run that dies between 2 and 5 leaves a ".batch" that FinishBatch (at
// the next run's start, and before the account is served) carries through
// to its end, so every message of it is in the spool once and recorded,
// and is deleted on the server without being fetched again. One that dies
// before 2 leaves ".ms_" files that no ".batch" names: the sweep of a
// starting run removes them and the messages are fetched again.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pop3/download_stores.h"
#include "pop3/recipients.h"
#include "pop3/spool_writer.h"

namespace px::pop3 {

// What a ".batch" holds. Text: one line per item, fields separated by TAB,
// "\", TAB, CR and LF within a field written as "\\", "\t", "\r", "\n":
//   S <".ms_" path> <final path> <ordinal> <archive directory or empty>
//   U <stored unique id> <download time> <state>
//   M <Message-ID> <date> <addresses>
//   E                      (the last line: the batch is complete)
struct BatchJournal {
  struct File {
    std::string temp, final_path, archive_dir;
    int ordinal = 0;
    bool operator==(const File&) const = default;
  };
  std::vector<File> files;
  std::vector<UidlRecord> uids;
  std::vector<MessageIdEntry> mids;
  bool operator==(const BatchJournal&) const = default;
};

std::string EncodeBatch(const BatchJournal& batch);
// Nullopt when the text is not a batch (a line of no known kind or with
// the wrong fields, a spool file that is not a ".ms_" renamed to a name
// beside it, a record that a store cannot hold). Text that ends before its
// "E" line is a batch cut short while it was written: `*complete` false
// and nothing in it counts.
std::optional<BatchJournal> ParseBatch(std::string_view text, bool* complete);

// The ".batch" of the account whose ".uid" is `uid_path` ("ID1.uid":
// "ID1.batch"), and the reverse.
std::string BatchPathFor(const std::string& uid_path);

// The batch of the run that left `batch_path` carried through to its end
// (steps 3 to 5 above; what is done already is left as it is). True when
// there was nothing to do or it is done (`*finished`: the spool files it
// put in place); false when the ".batch" cannot be read or a step fails
// (error() of the text says why in `*error`): the account must then not be
// served, for its messages are recorded as fetched before their spool
// files are in place.
bool FinishBatch(const std::string& batch_path, int* finished, std::string* error);

// The ".ms_" files a ".batch" names (a complete one), for the sweep to
// leave alone; none for a missing or empty one. Nullopt (the reason in
// `*why`) for one that is there and cannot be read whole or is no batch of
// this program: nobody can tell which files are its.
std::optional<std::vector<std::string>> BatchFiles(const std::string& batch_path, std::string* why);

class SpoolBatch {
 public:
  // The batch is due once it holds this many messages (files or DELEs) or
  // this many bytes of spool files.
  static constexpr std::size_t kMessages = 64;
  static constexpr std::int64_t kBytes = 8 << 20;

  // `uid_path`: the account's ".uid" (its ".batch" lies beside it); `mids`:
  // its Message-ID store (may be null).
  SpoolBatch(std::string uid_path, MessageIdStore* mids, LogSink log);
  ~SpoolBatch();
  SpoolBatch(const SpoolBatch&) = delete;
  SpoolBatch& operator=(const SpoolBatch&) = delete;

  void AddFile(WrittenSpool file, const std::string& archive_dir);
  void AddUid(const UidlRecord& record) { uids_.push_back(record); }
  void QueueDelete(int message) { deletes_.push_back(message); }

  bool Due() const;
  // Nothing to write (DELEs may wait all the same).
  bool Clean() const;

  // Steps 1 to 5. False on failure (error() says why); the batch's DELEs
  // are then dropped. When the failure came before the batch was written
  // (journaled() false) its files are gone, its pending Message-IDs
  // dropped, and the UIDL records it held must be forgotten by the session
  // (TakeUnwritten); otherwise the ".batch" stays for FinishBatch, and the
  // batch takes no further commit.
  bool Commit();
  bool journaled() const { return journaled_; }
  const std::string& error() const { return error_; }
  // The DELEs queued since the last call, in order.
  std::vector<int> TakeDeletes();
  // The UIDL records of a batch that failed before it was written;
  // `*files`: how many spool files went with it.
  std::vector<UidlRecord> TakeUnwritten(std::size_t* files);

 private:
  struct Pending {
    WrittenSpool spool;
    std::string archive_dir;
  };
  void Fail(const std::string& what);
  void RemoveFiles();
  bool WriteJournal(const std::string& text);

  std::string uid_path_, journal_path_;
  MessageIdStore* mids_;
  LogSink log_;
  std::mt19937 random_;
  std::vector<Pending> files_;
  std::vector<UidlRecord> uids_, unwritten_;
  std::vector<int> deletes_;
  std::int64_t bytes_ = 0;
  std::size_t unwritten_files_ = 0;
  bool journaled_ = false;
  std::string error_;
};

}  // namespace px::pop3
