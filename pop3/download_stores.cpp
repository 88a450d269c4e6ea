/*
 * Keeps an account's download records in memory and on disk, and decides for each message whether
 * to fetch it and whether to delete it. The two record stores load fixed-size binary records into
 * vectors and search them by the form StoredId gives an id. processmessage changes both stores in
 * memory only, so the caller has to write them for a decision to count later. Message-IDs take
 * another path: Add holds them as pending, where IsDuplicate and Refresh already see them, and
 * Commit moves them into an ini-style text file. IsDuplicate searches the whole directory through
 * a cache checked against each file's stat.
 */
#include "pop3/download_stores.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/replace_file.h"
#include "platform/text.h"
#include "pop3/durable.h"
#include "utility/comma_text.h"

namespace px::pop3 {

namespace {

// The two keys of a ".mid" entry.
constexpr std::string_view kDateKey = "Date";
constexpr std::string_view kAddressesKey = "Addresses";
// The largest ".mid" file left whole by the bound.
constexpr std::int64_t kMidBound = 59999;
// Entries this many days old are purged.
constexpr int kMidDays = 3;

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text must have passed Digits. The longest one given here is a four-digit year, so `n` cannot
// overflow.
int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// "dd/mm/yyyy" at the start of `text` into `tm`.
bool ParseDate(std::string_view text, std::tm* tm) {
  // The length test comes first because everything after it reads fixed positions. Text past the
  // tenth character is ignored, so callers check the full length themselves: 19 in ParseStoreTime,
  // 10 in DaysSince.
  if (text.size() < 10 || text[2] != '/' || text[5] != '/') return false;
  const std::string_view d = text.substr(0, 2), m = text.substr(3, 2), y = text.substr(6, 4);
  if (!Digits(d) || !Digits(m) || !Digits(y)) return false;
  *tm = {};
  tm->tm_mday = Number(d);
  tm->tm_mon = Number(m) - 1;
  tm->tm_year = Number(y) - 1900;
  // -1 lets mktime work out whether daylight saving applied; the 0 left by the clearing above
  // would claim standard time.
  tm->tm_isdst = -1;
  return tm->tm_mday >= 1 && tm->tm_mday <= 31 && tm->tm_mon >= 0 && tm->tm_mon <= 11;
}

// One length-prefixed field of `width` characters at `p`.
void PutField(std::string& out, std::string_view text, std::size_t width) {
  // Longer text is cut, so a field takes width + 1 bytes whatever it holds and the offsets behind
  // it stay fixed. The single length byte limits `width` to 255.
  text = text.substr(0, width);
  out += static_cast<char>(text.size());
  out.append(text);
  out.append(width - text.size(), '\0');
}

// Index of the record whose stored id is `want`; -1.
template <class Record>
int FindRecord(const std::vector<Record>& records, const std::string& want) {
  // The first match wins. `want` must be in stored form for this store's own field width: an id of
  // 55 characters stands whole in a 60-character field but is shortened and hashed for a
  // 50-character one.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].uid == want) return static_cast<int>(i);
  }
  return -1;
}

std::string GetField(std::string_view record, std::size_t at, std::size_t width) {
  // The length byte comes from disk, so it is read unsigned and capped: a damaged 200 in a
  // 60-character field gives 60 characters and does not run into the next field.
  const std::size_t len = std::min<std::size_t>(static_cast<unsigned char>(record[at]), width);
  return std::string(record.substr(at + 1, len));
}

}  // namespace

// ---- Times ----------------------------------------------------------------------------

std::string FormatStoreTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Reads local time, as FormatStoreTime writes it, so a stored time comes back as the same moment
// only while the process keeps its time zone.
std::optional<std::time_t> ParseStoreTime(std::string_view text) {
  std::tm tm{};
  if (text.size() != 19 || !ParseDate(text, &tm) || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const std::string_view h = text.substr(11, 2), n = text.substr(14, 2), s = text.substr(17, 2);
  if (!Digits(h) || !Digits(n) || !Digits(s)) return std::nullopt;
  tm.tm_hour = Number(h);
  tm.tm_min = Number(n);
  tm.tm_sec = Number(s);
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::string FormatStoreDate(std::time_t t) { return FormatStoreTime(t).substr(0, 10); }

std::optional<int> DaysSince(std::string_view date, std::time_t now) {
  std::tm then{};
  if (date.size() != 10 || !ParseDate(date, &then)) return std::nullopt;
  std::tm today{};
  localtime_r(&now, &today);
  // Noon of both days: daylight saving changes cannot shift the count.
  then.tm_hour = today.tm_hour = 12;
  today.tm_min = today.tm_sec = 0;
  today.tm_isdst = -1;
  const std::time_t a = std::mktime(&then), b = std::mktime(&today);
  if (a == static_cast<std::time_t>(-1) || b == static_cast<std::time_t>(-1)) return std::nullopt;
  // Noon to noon across a one-hour clock change is 23 or 25 hours, so the quotient is rounded, not
  // cut: 23 hours give 0.958, plus 0.5 is 1.458, which becomes 1. A date after today gives a
  // negative count.
  const double days = std::difftime(b, a) / 86400.0;
  return static_cast<int>(days + (days < 0 ? -0.5 : 0.5));
}

// ---- Unique ids -------------------------------------------------------------------------

bool UsableId(std::string_view uid) {
  return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '!' && c <= '~'; });
}

std::string StoredId(std::string_view uid, std::size_t field) {
  if (uid.size() <= field) return std::string(uid);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(uid.data(), uid.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  // The start leaves room for "~" and 16 digits: 43 + 1 + 16 = 60 for ".uid", 33 + 1 + 16 = 50 for
  // ".try". `field` must be at least 17, or the subtraction wraps around.
  std::string out(uid.substr(0, field - 17));
  out += '~';
  // Changing the number or order of these digits would make long ids already on disk impossible to
  // find.
  for (int i = 0; i < 8; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

namespace {

// A store replaced whole and on disk (a crash leaves the old one or the new
// one), readable by the product's group.
bool WriteStore(const std::string& path, std::string_view data) { return replace_file(resolve_case(path), data, 0660); }

}  // namespace

// ---- ".uid" -----------------------------------------------------------------------------

std::string UidlStore::Encode(const UidlRecord& r) {
  std::string out;
  out.reserve(kUidRecord);
  // The id takes 61 bytes and the time 21, which puts the state's length byte at offset 82 and the
  // state at 83. Read relies on the same offsets, so both must change together.
  PutField(out, r.uid, kUidField);
  PutField(out, r.time, 20);
  out += '\x01';
  out += r.state;
  return out;
}

namespace {

// The bytes of a store file: "" for a missing one; false (the reason in
// `why`) for one that is there and cannot be read whole.
bool ReadStoreFile(const std::string& path, std::string* data, std::string* why) {
  if (px::read_file(path, data)) return true;
  const std::uint32_t error = px::last_error();
  data->clear();
  // No file yet means an empty store. Other errors must not end that way, because an empty ".uid"
  // list would make fetched messages look new.
  if (error == px::ERROR_FILE_NOT_FOUND || error == px::ERROR_PATH_NOT_FOUND) return true;
  if (why) *why = "cannot read " + path + ": " + px::read_failure(path, error);
  return false;
}

}  // namespace

bool UidlStore::Read(const std::string& path, std::string* why) {
  records_.clear();
  std::string data;
  if (!ReadStoreFile(path, &data, why)) return false;
  // Only whole records are taken: 200 bytes give two of 84, and the last 32 are left out.
  for (std::size_t at = 0; at + kUidRecord <= data.size(); at += kUidRecord) {
    const std::string_view rec(data.data() + at, kUidRecord);
    UidlRecord r;
    r.uid = GetField(rec, 0, kUidField);
    r.time = GetField(rec, 61, 20);
    // Any byte other than 'y' reads as 'n', so a record in memory has one of these two states
    // after a read.
    r.state = rec[83] == 'y' ? 'y' : 'n';
    records_.push_back(std::move(r));
  }
  return true;
}

bool UidlStore::Write(const std::string& path) const {
  std::string data;
  data.reserve(records_.size() * kUidRecord);
  for (const UidlRecord& r : records_) data += Encode(r);
  return WriteStore(path, data);
}

bool UidlStore::Append(const std::string& path, const std::vector<UidlRecord>& records, SyncGroup* group) {
  // Only the file grows; a UidlStore in memory does not learn of these records. Their ids must
  // already be in stored form, since Encode would just cut a longer one and Find would miss it.
  std::string data;
  data.reserve(records.size() * kUidRecord);
  for (const UidlRecord& r : records) data += Encode(r);
  return AppendDurably(path, data, kUidRecord, group);
}

int UidlStore::Find(std::string_view uid) const { return FindRecord(records_, StoredId(uid, kUidField)); }

// No check for an existing record of the same id is made; Find would go on returning the older
// one.
void UidlStore::Add(std::string_view uid, std::time_t now, char state) {
  records_.push_back(UidlRecord{StoredId(uid, kUidField), FormatStoreTime(now), state});
}

void UidlStore::SetStateAll(char state) {
  for (UidlRecord& r : records_) r.state = state;
}

// Completes a pass over the server's list: after SetStateAll('n'), processmessage sets each id it
// finds again to 'y', and the ids that did not turn up go here. Indexes from an earlier Find no
// longer hold.
void UidlStore::KeepSeen() {
  std::erase_if(records_, [](const UidlRecord& r) { return r.state != 'y'; });
}

void UidlStore::Forget(const std::vector<UidlRecord>& records) {
  std::unordered_set<std::string> ids;
  // Only the ids are compared, so a record goes even when its time or state differs from the one
  // passed in.
  for (const UidlRecord& r : records) ids.insert(r.uid);
  std::erase_if(records_, [&](const UidlRecord& r) { return ids.count(r.uid) > 0; });
}

// ---- ".try" -----------------------------------------------------------------------------

std::string TryStore::Encode(const TryRecord& r) {
  std::string out;
  out.reserve(kTryRecord);
  PutField(out, r.uid, kTryField);
  out += '\0';
  // Shifting an unsigned value puts the lowest byte first on every host: 1 becomes 01 00 00 00 and
  // kGivenUp becomes ff ff ff 7f.
  const auto v = static_cast<std::uint32_t>(r.attempts);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

bool TryStore::Read(const std::string& path, std::string* why) {
  records_.clear();
  std::string data;
  if (!ReadStoreFile(path, &data, why)) return false;
  for (std::size_t at = 0; at + kTryRecord <= data.size(); at += kTryRecord) {
    const std::string_view rec(data.data() + at, kTryRecord);
    TryRecord r;
    r.uid = GetField(rec, 0, kTryField);
    std::uint32_t v = 0;
    // The number starts at 52, after 51 bytes of id field and the filler. Each byte is made
    // unsigned before it is widened; a negative char would fill the higher bytes with ones.
    for (std::size_t i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(rec[52 + i])) << (8 * i);
    r.attempts = static_cast<std::int32_t>(v);
    records_.push_back(std::move(r));
  }
  return true;
}

bool TryStore::Write(const std::string& path) const {
  std::string data;
  data.reserve(records_.size() * kTryRecord);
  for (const TryRecord& r : records_) data += Encode(r);
  return WriteStore(path, data);
}

int TryStore::Find(std::string_view uid) const { return FindRecord(records_, StoredId(uid, kTryField)); }

void TryStore::Add(std::string_view uid, std::int32_t attempts) {
  records_.push_back(TryRecord{StoredId(uid, kTryField), attempts});
}

void TryStore::Remove(std::string_view uid) {
  const int i = Find(uid);
  if (i >= 0) records_.erase(records_.begin() + i);
}

// ---- The decision -------------------------------------------------------------------------

Decision processmessage(std::string_view uid, int keep_days, int maxtries, std::time_t now, UidlStore& uidls,
                        TryStore& tries) {
  Decision d;
  // Neither store is consulted or changed here, and `download` keeps its default of true.
  if (!UsableId(uid)) {
    d.remove = keep_days == 0;
    return d;
  }
  bool known_try = true;
  if (!uidls.empty()) {
    if (uid == "0") {
      d.remove = true;
      known_try = false;  // straight to the end: fetched
    } else if (const int i = uidls.Find(uid); i >= 0) {
      // Fetched before.
      uidls.SetState(i, 'y');
      d.download = false;
      if (keep_days != -1 && keep_days < 1) {
        d.remove = true;
        return d;
      }
      if (keep_days != -1) {
        // Age counts full 24-hour periods since the download: 2 days and 23 hours count as 2, so
        // keep_days 3 still keeps the message. A stored time that cannot be parsed does not lead
        // to a delete.
        const auto then = ParseStoreTime(uidls.records()[static_cast<std::size_t>(i)].time);
        d.remove = then && (now - *then) / 86400 >= keep_days;
      }
      return d;
    }
  }
  if (known_try) {
    // Reached for an id not in the ".uid" list, and also when that list is empty. The attempt is
    // counted before the fetch, so a failed fetch has already been counted.
    const int t = tries.Find(uid);
    if (t < 0) {
      tries.Add(uid, 1);
    } else {
      TryRecord& rec = tries.records()[static_cast<std::size_t>(t)];
      // This must come before the limit test, which would take the large mark for too many
      // attempts. From 0 the increment below gives 1.
      if (rec.attempts == kOversized) rec.attempts = 0;
      // kGivenUp has its own test so that even the largest maxtries cannot let it reach the
      // increment, which would overflow. The count is compared before it is raised: with maxtries
      // 3, a stored 3 passes and becomes 4, and a stored 4 is given up.
      if (rec.attempts == kGivenUp || rec.attempts > maxtries) {
        // True only when a count turns into the mark, so later calls do not report the message
        // again.
        d.given_up = rec.attempts != kGivenUp;
        rec.attempts = kGivenUp;
        d.download = false;
        d.remove = false;
        return d;
      }
      ++rec.attempts;
    }
  }
  if (keep_days == 0) d.remove = true;
  d.download = true;
  return d;
}

// ---- ".mid" -----------------------------------------------------------------------------

bool MessageIdStore::Trackable(std::string_view id) {
  if (id.empty() || id.size() > 250) return false;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    // The id becomes a section header in a line-based file, where a bracket or line break would
    // alter the structure. Bytes from 0x80 up are accepted.
    if (c == '[' || c == ']' || c == '=' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

MessageIdEntry* MessageIdStore::Pending(std::string_view message_id) {
  // The pointer leads into `pending_`, so Add, Commit and DropPending can invalidate it. Letter
  // case is ignored here, unlike with unique ids.
  for (MessageIdEntry& e : pending_)
    if (iequals(e.id, message_id)) return &e;
  return nullptr;
}

std::optional<std::string> MessageIdStore::Addresses(const std::string& file, std::string_view message_id) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  Index& ix = index_[file];
  const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  const std::int64_t ctime = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  // A fresh Index has size -1, which no file has, so the first lookup always reads the file.
  if (ix.device != st.st_dev || ix.inode != st.st_ino || ix.size != st.st_size || ix.mtime_ns != mtime ||
      ix.ctime_ns != ctime) {
    // The stat taken before the read is kept. If the file changes in between, the next stat
    // differs and the file is read again.
    ix = Index{st.st_dev, st.st_ino, st.st_size, mtime, ctime, {}};
    std::string text;
    if (!px::read_file(file, &text)) {
      ix.size = -1;  // read again next time
      return std::nullopt;
    }
    for (const IniSectionView& section : profile_parse_views(text)) {
      // A section without a usable Addresses key keeps nullopt, the same answer as for an unknown
      // id. The views point into `text`, which ends with this block, so the value is copied.
      auto [at, fresh] = ix.addresses.try_emplace(to_lower_ascii(section.name));
      if (!fresh) continue;  // the first section of a name is the one read
      for (const IniKeyView& key : section.keys) {
        if (!iequals(key.name, kAddressesKey)) continue;
        if (key.value) {
          // One pair of surrounding quotes goes, as a profile read drops it.
          std::string_view v = *key.value;
          if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
          at->second = std::string(v);
        }
        break;
      }
    }
  }
  const auto found = ix.addresses.find(to_lower_ascii(message_id));
  return found == ix.addresses.end() ? std::nullopt : found->second;
}

bool MessageIdStore::IsDuplicate(std::string_view message_id, const std::vector<std::string>& recipients) {
  if (!Trackable(message_id)) return false;
  // Bounding comes before the search, so entries it drops from this account's file no longer
  // count.
  Bound();
  // Shared by all files: once one list has covered every recipient, `next` stands at the end and
  // later lists cannot change the result.
  std::size_t next = 0;
  bool duplicate = false;
  // The addresses one file lists for the Message-ID; false when a
  // recipient is missing from them (the message is new).
  auto covers = [&](const std::string& value) {
    const std::vector<std::string> items = SplitCommaText(value);
    // "*" or an empty list says nothing about the recipients, so the search moves on to the next
    // file.
    if (items.empty() || value == "*" || value.empty()) return true;
    // For recipients a@x and b@y, a first list of only a@x stops at b@y and ends the whole search
    // as not a duplicate; later files are not asked. A list with both sets `duplicate`.
    for (; next < recipients.size(); ++next) {
      const bool found =
          std::any_of(items.begin(), items.end(), [&](const std::string& a) { return iequals(a, recipients[next]); });
      if (!found) return false;
    }
    duplicate = true;
    return true;
  };
  // A pending entry stands for this account's file.
  const MessageIdEntry* pending = Pending(message_id);
  const std::string own_name = base_name(own_);
  bool own_listed = false;
  for (const FindData& f : list_directory(join_path(dir_, "*.mid"))) {
    if (f.is_directory) continue;
    const bool own = pending && iequals(f.name, own_name);
    own_listed = own_listed || own;
    // A file that has no entry, or that cannot be read, turns into "*" and is passed over.
    const std::string value = own ? pending->addresses : Addresses(join_path(dir_, f.name), message_id).value_or("*");
    if (!covers(value)) return false;
  }
  // This account's file may not exist yet, so its pending entry is checked last when the listing
  // did not show it.
  if (pending && !own_listed && !covers(pending->addresses)) return false;
  return duplicate;
}

bool MessageIdStore::Refresh(std::string_view message_id, std::time_t now) {
  if (!Trackable(message_id)) return false;
  // A pending entry is not in the file yet, so its day changes in memory and goes out with Commit.
  if (MessageIdEntry* e = Pending(message_id)) {
    e->date = FormatStoreDate(now);
    return true;
  }
  return profile_write_string(own_, message_id, kDateKey, FormatStoreDate(now));
}

bool MessageIdStore::Add(std::string_view message_id, const std::vector<std::string>& addresses,
                         std::string_view thisdomain, std::time_t now) {
  if (!Trackable(message_id)) return false;
  std::string list;
  for (const std::string& a : addresses) list += " " + a;
  if (addresses.empty()) list = "postmaster@" + std::string(thisdomain);
  // As the profile writers store a value: leading blanks dropped, never a
  // control character but TAB.
  list.erase(0, list.find_first_not_of(" \t"));
  // A line break in an address would start a new line in the file, which could read as another key
  // or section. Checking after the fallback covers `thisdomain` too.
  if (std::any_of(list.begin(), list.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
      }))
    return false;
  MessageIdEntry entry{std::string(message_id), FormatStoreDate(now), std::move(list)};
  // Replacing keeps one pending entry per id, so Commit does not write two sections of the same
  // name.
  if (MessageIdEntry* e = Pending(message_id))
    *e = std::move(entry);
  else
    pending_.push_back(std::move(entry));
  return true;
}

bool MessageIdStore::Commit(SyncGroup* group) {
  if (pending_.empty()) return true;
  // With a group, the entries leave memory once they are appended, before the group's flush.
  if (!Store(own_, pending_, group)) return false;
  pending_.clear();
  return true;
}

namespace {

// Removes the sections whose header index `drop` says, each with its lines.
void DropSections(std::vector<IniLine>& lines, const std::unordered_set<std::size_t>& drop) {
  std::vector<IniLine> kept;
  bool dropping = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == IniLine::Kind::kSection) dropping = drop.count(i) > 0;
    if (!dropping) kept.push_back(std::move(lines[i]));
  }
  lines = std::move(kept);
}

std::string SectionText(const MessageIdEntry& e) {
  // The rewrite in Store builds the same three lines one by one, so a change to the layout belongs
  // in both places.
  return "[" + e.id + "]\r\n" + std::string(kDateKey) + "=" + e.date + "\r\n" + std::string(kAddressesKey) + "=" +
         e.addresses + "\r\n";
}

}  // namespace

bool MessageIdStore::Store(const std::string& file, const std::vector<MessageIdEntry>& entries, SyncGroup* group) {
  if (entries.empty()) return true;
  auto named = [&](std::string_view section) {
    return std::any_of(entries.begin(), entries.end(), [&](const MessageIdEntry& e) { return iequals(e.id, section); });
  };
  const std::vector<std::string> sections = profile_sections(file);
  // Appending is enough only when no name is taken yet; behind an older section of the same name,
  // the new one would not be read.
  if (std::none_of(sections.begin(), sections.end(), named)) {
    std::string text;
    for (const MessageIdEntry& e : entries) text += SectionText(e);
    return AppendDurably(file, text, 0, group);
  }
  const bool edited = profile_edit(file, [&](std::vector<IniLine>& lines) {
    std::unordered_set<std::size_t> drop;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].kind == IniLine::Kind::kSection && named(lines[i].name)) drop.insert(i);
    DropSections(lines, drop);
    for (const MessageIdEntry& e : entries) {
      lines.push_back(profile_line("[" + e.id + "]"));
      lines.push_back(profile_line(std::string(kDateKey) + "=" + e.date));
      lines.push_back(profile_line(std::string(kAddressesKey) + "=" + e.addresses));
    }
    return true;
  });
  // A failed edit or flush returns false, so Commit keeps its entries pending and can write them
  // again.
  return edited && SyncFileAt(profile_path(file)) && SyncDirectory(dir_name(profile_path(file)));
}

bool MessageIdStore::Purge(std::time_t now) {
  return profile_edit(own_, [&](std::vector<IniLine>& lines) {
    std::unordered_set<std::size_t> drop;
    // lines.size() stands for "no section yet", so keys above the first header are passed over.
    std::size_t header = lines.size();
    bool dated = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const IniLine& l = lines[i];
      if (l.kind == IniLine::Kind::kSection) {
        header = i;
        dated = false;
        continue;
      }
      if (header == lines.size() || dated || l.kind != IniLine::Kind::kKey || !l.value || !iequals(l.name, kDateKey))
        continue;
      dated = true;  // the first Date of the section counts
      if (*l.value == "*") continue;
      const auto days = DaysSince(*l.value, now);
      // An entry dated 01/05/2024 goes on 04/05/2024, at 3 days, and stays on 03/05/2024. One
      // whose date cannot be parsed, or lies in the future, stays.
      if (days && *days >= kMidDays) drop.insert(header);
    }
    if (drop.empty()) return false;
    DropSections(lines, drop);
    return true;
  });
}

bool MessageIdStore::Bound() {
  if (get_file_size(own_) <= kMidBound) return true;
  return profile_edit(own_, [&](std::vector<IniLine>& lines) {
    std::vector<std::size_t> headers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == IniLine::Kind::kSection) headers.push_back(i);
    }
    // Store adds sections at the end, so the front half holds those written earliest. Five
    // sections lose two; a single one is left alone even when the file is over the bound. One call
    // halves once and does not measure again.
    const std::size_t half = headers.size() / 2;
    if (half == 0) return false;
    DropSections(lines,
                 std::unordered_set<std::size_t>(headers.begin(), headers.begin() + static_cast<std::ptrdiff_t>(half)));
    return true;
  });
}

}  // namespace px::pop3
