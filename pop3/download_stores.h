#pragma once
// The download stores of one POP3 account, kept beside the program and
// named after the account id: ".uid" (which messages were fetched, and
// when), ".try" (how often a fetch was attempted) and ".mid" (which
// Message-IDs reached which recipients, searched across every account),
// and the decision per message that rests on them.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pop3/durable.h"

namespace px::pop3 {

// ---- Times ----------------------------------------------------------------------------

// "dd/mm/yyyy hh:nn:ss" in local time: the download time of a ".uid" record.
std::string FormatStoreTime(std::time_t t);
std::optional<std::time_t> ParseStoreTime(std::string_view text);
// "dd/mm/yyyy" in local time: the day of a ".mid" entry.
std::string FormatStoreDate(std::time_t t);
// Whole days from the day `date` names to the day of `now`; nullopt when
// the text is no such date.
std::optional<int> DaysSince(std::string_view date, std::time_t now);

// ---- Unique ids -------------------------------------------------------------------------

// Unique ids are compared exactly: two ids that differ only in letter case
// name two messages.
//
// An id the stores can rely on: not empty, every character from "!" to "~".
// A message without one is never taken as fetched before and leaves no
// record.
bool UsableId(std::string_view uid);

// The form a unique id takes in a store field of `field` characters: the id
// itself when it fits; otherwise its start, "~" and 16 hex digits of a
// SHA-256 of the whole id, exactly `field` long, so a long id is found
// again.
std::string StoredId(std::string_view uid, std::size_t field);

inline constexpr std::size_t kUidField = 60;
inline constexpr std::size_t kTryField = 50;
inline constexpr std::size_t kUidRecord = 84;
inline constexpr std::size_t kTryRecord = 56;

// ---- ".uid": 84-byte records ------------------------------------------------------------
// unique id (length byte, 60 characters), download time (length byte, 20
// characters), state (length byte 1, "y" or "n").

struct UidlRecord {
  std::string uid;   // stored form
  std::string time;  // FormatStoreTime
  char state = 'n';  // 'y': seen on the server (or just fetched)
  bool operator==(const UidlRecord&) const = default;
};

class UidlStore {
 public:
  // Reads the file: a missing one gives an empty list; a short last record
  // keeps the records read before it. One that is there and cannot be read
  // (no regular file, too large, no right) gives an empty list and false,
  // the reason in `why`: nobody may take the list for the server's news.
  bool Read(const std::string& path, std::string* why = nullptr);
  // Rewrites the file whole, durably. False when it cannot be written.
  bool Write(const std::string& path) const;
  // Appends `records` to the file, durably (a record cut short by a crash
  // at the end goes first); with `group` the flush is left to it. False
  // when they cannot be written.
  static bool Append(const std::string& path, const std::vector<UidlRecord>& records, SyncGroup* group = nullptr);

  // Index of the record of `uid`, or -1.
  int Find(std::string_view uid) const;
  void Add(std::string_view uid, std::time_t now, char state = 'y');
  void SetState(int index, char state) { records_.at(static_cast<std::size_t>(index)).state = state; }
  void SetStateAll(char state);
  // Keeps only the records marked "y".
  void KeepSeen();
  // Drops the records of these stored ids.
  void Forget(const std::vector<UidlRecord>& records);
  void Clear() { records_.clear(); }
  bool empty() const { return records_.empty(); }
  const std::vector<UidlRecord>& records() const { return records_; }

  static std::string Encode(const UidlRecord& r);

 private:
  std::vector<UidlRecord> records_;
};

// ---- ".try": 56-byte records --------------------------------------------------------------
// unique id (length byte, 50 characters), one filler byte, attempts as a
// signed 32-bit little-endian number.

struct TryRecord {
  std::string uid;  // stored form
  std::int32_t attempts = 0;
  bool operator==(const TryRecord&) const = default;
};

class TryStore {
 public:
  // As UidlStore::Read.
  bool Read(const std::string& path, std::string* why = nullptr);
  bool Write(const std::string& path) const;

  int Find(std::string_view uid) const;
  void Add(std::string_view uid, std::int32_t attempts);
  void Remove(std::string_view uid);
  void Clear() { records_.clear(); }
  std::vector<TryRecord>& records() { return records_; }
  const std::vector<TryRecord>& records() const { return records_; }

  static std::string Encode(const TryRecord& r);

 private:
  std::vector<TryRecord> records_;
};

// The attempts of a message that was given up: it is skipped from then on.
inline constexpr std::int32_t kGivenUp = 0x7fffffff;
// The attempts of a message whose fetch passed the account's size limit
// although the server's listing gave a smaller size: from then on it is
// handled as oversized (its header only, the notice, deleted).
inline constexpr std::int32_t kOversized = 0x7ffffffe;

// ---- The decision -------------------------------------------------------------------------

struct Decision {
  bool download = true;
  bool remove = false;    // delete the message on the server
  bool given_up = false;  // given up at this decision: name it once in the account log
};
// What to do with the message of `uid` (processmessage). `keep_days`: 0
// delete after download, -1 never delete, n delete n days after download;
// `maxtries`: fetch attempts before the message is given up. A message
// given up is never deleted unfetched: it keeps its try record (marked
// kGivenUp) and is neither fetched nor deleted from then on. A message
// without a usable id is fetched as new every time (deleted after the
// fetch with keep days 0) and counts no tries. A try record marked
// kOversized (the size limit is off by now) counts as the first try.
Decision processmessage(std::string_view uid, int keep_days, int maxtries, std::time_t now, UidlStore& uidls,
                        TryStore& tries);

// ---- ".mid": Message-IDs and their recipients -------------------------------------------

// One entry of a ".mid": its section (the Message-ID) and its two keys.
struct MessageIdEntry {
  std::string id, date, addresses;
  bool operator==(const MessageIdEntry&) const = default;
};

class MessageIdStore {
 public:
  // `dir`: the directory of every account's ".mid"; `own`: this account's
  // file in it.
  MessageIdStore(std::string dir, std::string own) : dir_(std::move(dir)), own_(std::move(own)) {}

  // Writes `entries` into the ".mid" `file`, durably: appended as sections
  // at its end, and when the file already has a section of one of their
  // names (a reader sees only the first section of a name), those sections
  // are taken out of it in one rewrite first (flushed there and then).
  // With `group` the flush of an append is left to it. False when it
  // cannot be written.
  static bool Store(const std::string& file, const std::vector<MessageIdEntry>& entries, SyncGroup* group = nullptr);

  // A Message-ID that can be a section of the store: not empty, at most
  // 250 characters, no "[", "]", "=" or control character. Others are not
  // tracked (never found, never written).
  static bool Trackable(std::string_view message_id);

  // searchmsgid: bounds this account's store first, then looks the
  // Message-ID up in every ".mid" of the directory, in directory order; true
  // (a duplicate) when the recipients, in order, are all among the
  // addresses the first entry that names any lists for it.
  bool IsDuplicate(std::string_view message_id, const std::vector<std::string>& recipients);
  // refreshmsgid: the entry's day becomes today.
  bool Refresh(std::string_view message_id, std::time_t now);
  // addmsgid: day and addresses (" a@x b@y"; "postmaster@" + thisdomain
  // when there are none). The entry is pending, as this account's own, for
  // the search and the refresh until Commit writes it. False when it cannot
  // be kept (an id that is not trackable, an address with a control
  // character).
  bool Add(std::string_view message_id, const std::vector<std::string>& addresses, std::string_view thisdomain,
           std::time_t now);
  // The entries added since the last Commit.
  const std::vector<MessageIdEntry>& pending() const { return pending_; }
  // Writes the pending entries into this account's file (Store, with
  // `group`). They stay pending when that fails.
  bool Commit(SyncGroup* group = nullptr);
  // Forgets the pending entries unwritten.
  void DropPending() { pending_.clear(); }
  // filtermsgid: erases the entries of this account's file dated 3 or more
  // days before today ("*" stays).
  bool Purge(std::time_t now);
  // midoutofbound: when this account's file is larger than 59,999 bytes,
  // the first half of its entries go.
  bool Bound();

 private:
  MessageIdEntry* Pending(std::string_view message_id);
  // The `Addresses` a ".mid" gives the Message-ID (of its first section of
  // that name), as a profile read gives them; nullopt when it has none.
  std::optional<std::string> Addresses(const std::string& file, std::string_view message_id);

  // What a ".mid" lists, by lower-cased Message-ID, kept while the file's
  // stat stays the same: the search looks at every file for every message.
  struct Index {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = -1, mtime_ns = 0, ctime_ns = 0;
    std::unordered_map<std::string, std::optional<std::string>> addresses;
  };

  std::string dir_, own_;
  std::vector<MessageIdEntry> pending_;
  std::unordered_map<std::string, Index> index_;
};

}  // namespace px::pop3
