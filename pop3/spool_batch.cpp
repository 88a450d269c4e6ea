/*
 * Commits the mail of a session as a journaled batch and replays a batch that an earlier run left
 * unfinished. Commit flushes the open spool files, writes the encoded batch to the ".batch", and
 * only then renames the files and appends the records. FinishBatch parses that text and does the
 * same work again, skipping a rename or ".uid" record it finds done already. EncodeBatch and
 * ParseBatch are the two ends of one format and must change together. The member journaled_ is the
 * dividing line: a failure before it is set undoes the batch, a failure after it leaves the files
 * for FinishBatch.
 */
#include "pop3/spool_batch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "pop3/durable.h"
#include "utility/general.h"

namespace px::pop3 {

namespace {

// Test seam: with PARCELOX_TEST_KILL naming one of the points of a commit
// ("journaled": the batch on disk, its files still under their ".ms_"
// names; "spooled": the files renamed to their final names, no record
// written yet;
// "recorded": the records on disk, no DELE sent yet), the program kills
// itself there as kill -9 would. Without the variable it costs one look at
// the environment per run.
void KillPoint(const char* point) {
  static const std::string wanted = [] {
    const char* v = std::getenv("PARCELOX_TEST_KILL");
    return std::string(v ? v : "");
  }();
  // SIGKILL cannot be caught, so no destructor tidies up: RemoveFiles does not run and the files
  // stay as a crash would leave them. An empty variable counts as unset.
  if (!wanted.empty() && wanted == point) ::kill(::getpid(), SIGKILL);
}

// Only these four bytes change, so a raw TAB in the text separates fields and a raw LF ends a
// line. Bytes of UTF-8 paths pass through as they are.
void Escape(std::string& out, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

// The inverse of Escape. An escape that Escape does not write is an error and not a literal, so a
// damaged path is refused instead of being acted on.
std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // Steps onto the byte after the backslash; a field that ends in a lone backslash has none.
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

void Line(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += '\t';
    first = false;
    Escape(out, f);
  }
  out += '\n';
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as a control character.
bool Printable(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A spool file entry the recovery may act on: a ".ms_" of this program's
// names renamed to a name in the same directory.
bool SoundFile(const BatchJournal::File& f) {
  const std::string temp = base_name(f.temp);
  // "POP" and ".ms_" take 7 characters, so something must stand between them: "POP1.ms_" (8)
  // passes, "POP.ms_" (7) does not.
  return f.ordinal >= 0 && temp.size() > 7 && temp.starts_with("POP") && temp.ends_with(".ms_") &&
         dir_name(f.temp) == dir_name(f.final_path) && base_name(f.final_path).starts_with("POP") &&
         f.final_path != f.temp;
}

// Empties a ".batch" whose work is done. Not flushed: should the emptying
// be lost, the batch is carried through once more, which changes nothing.
bool Empty(const std::string& batch_path) {
  const int fd = open_group_file(resolve_case(batch_path), O_WRONLY);  // never through a link
  const bool emptied = fd >= 0 && ::ftruncate(fd, 0) == 0;
  // Taken from errno before close, which may overwrite it; the callers put last_error() into their
  // messages.
  if (!emptied) set_last_error_from_errno();
  if (fd >= 0) ::close(fd);
  return emptied;
}

}  // namespace

// ---- The ".batch" text ------------------------------------------------------------------------

std::string EncodeBatch(const BatchJournal& batch) {
  std::string out;
  // The temporaries made by to_string live until the end of the full expression, so the views that
  // Line receives stay valid while it runs.
  for (const auto& f : batch.files) Line(out, {"S", f.temp, f.final_path, std::to_string(f.ordinal), f.archive_dir});
  for (const auto& u : batch.uids) Line(out, {"U", u.uid, u.time, std::string(1, u.state)});
  for (const auto& m : batch.mids) Line(out, {"M", m.id, m.date, m.addresses});
  // Written last, so that a text torn off at any point lacks it and ParseBatch can tell.
  out += "E\n";
  return out;
}

std::optional<BatchJournal> ParseBatch(std::string_view text, bool* complete) {
  *complete = false;
  BatchJournal batch;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A cut text is an empty journal and not nullopt: the batch never counted, so there is nothing
    // to refuse. A malformed whole line before the cut still gives nullopt, since lines are
    // checked in order.
    if (end == std::string_view::npos) return BatchJournal{};  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line == "E") {
      if (!text.empty()) return std::nullopt;
      *complete = true;
      return batch;
    }
    std::vector<std::string> fields;
    // Runs at least once, so fields[0] exists even for an empty line, which is then refused as an
    // unknown kind. A TAB at the end of the line yields a last empty field: that is how an S line
    // without an archive directory still has its five fields.
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      auto field = Unescape(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
      if (!field) return std::nullopt;
      fields.push_back(std::move(*field));
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    const std::string& kind = fields[0];
    if (kind == "S" && fields.size() == 5) {
      BatchJournal::File f{fields[1], fields[2], fields[4], -1};
      // The number must fill the whole field: "1x" stops early and is refused. "-1" parses, and
      // SoundFile then turns it down.
      const auto [p, ec] = std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), f.ordinal);
      if (ec != std::errc() || p != fields[3].data() + fields[3].size() || !SoundFile(f)) return std::nullopt;
      batch.files.push_back(std::move(f));
    } else if (kind == "U" && fields.size() == 4) {
      if (fields[1].size() > kUidField || !UsableId(fields[1]) || fields[2].size() > 20 || !Printable(fields[2]) ||
          (fields[3] != "y" && fields[3] != "n"))
        return std::nullopt;
      batch.uids.push_back(UidlRecord{fields[1], fields[2], fields[3][0]});
    } else if (kind == "M" && fields.size() == 4) {
      // Unlike the date, the addresses may hold a TAB, which separates the entries of the list.
      if (!MessageIdStore::Trackable(fields[1]) || !Printable(fields[2]) ||
          std::any_of(fields[3].begin(), fields[3].end(),
                      [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }))
        return std::nullopt;
      batch.mids.push_back(MessageIdEntry{fields[1], fields[2], fields[3]});
    } else {
      return std::nullopt;
    }
  }
  return BatchJournal{};  // cut short before its end line
}

// Only a dot in the last path component starts an extension: "/a.b/ID1.uid" gives
// "/a.b/ID1.batch", and "/a.b/ID1" gives the same.
std::string BatchPathFor(const std::string& uid_path) {
  std::string path = uid_path;
  const std::string::size_type dot = path.rfind('.');
  if (dot != std::string::npos && path.find('/', dot) == std::string::npos) path.resize(dot);
  return path + ".batch";
}

namespace {

// Cuts the 6 characters of ".batch", with which the path must end: "p/ID1.batch" and ".uid" give
// "p/ID1.uid".
std::string StorePath(const std::string& batch_path, const char* extension) {
  return batch_path.substr(0, batch_path.size() - 6) + extension;
}

}  // namespace

std::optional<std::vector<std::string>> BatchFiles(const std::string& batch_path, std::string* why) {
  std::string text;
  bool complete = false;
  std::vector<std::string> out;
  if (!read_file(batch_path, &text)) {
    // Kept in a variable because building the message calls further functions that may change the
    // last error.
    const std::uint32_t error = last_error();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return out;
    *why = "cannot read " + batch_path + ": " + read_failure(batch_path, error);
    return std::nullopt;
  }
  if (text.empty()) return out;
  // `complete` needs no look here: a batch cut short comes back with no files, so the list is
  // empty and the sweep may take its ".ms_" files.
  const auto batch = ParseBatch(text, &complete);
  if (!batch) {
    *why = batch_path + " is not a batch of this program";
    return std::nullopt;
  }
  for (const auto& f : batch->files) out.push_back(f.temp);
  return out;
}

bool FinishBatch(const std::string& batch_path, int* finished, std::string* error) {
  *finished = 0;
  std::string text;
  if (!read_file(batch_path, &text)) {
    if (last_error() == ERROR_FILE_NOT_FOUND || last_error() == ERROR_PATH_NOT_FOUND) return true;
    *error = "cannot read " + batch_path + " (error " + std::to_string(last_error()) + ")";
    return false;
  }
  if (text.empty()) return true;
  bool complete = false;
  const auto batch = ParseBatch(text, &complete);
  if (!batch) {
    *error = batch_path + " is not a batch of this program";
    return false;
  }
  // A batch cut short skips all the work and is only emptied below.
  if (complete) {
    std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::set<std::string> dirs;
    for (const auto& f : batch->files) {
      // A ".ms_" that is gone was put in place before.
      if (!file_exists(f.temp)) continue;
      // The name may differ from final_path when that one is taken, so the archive copy and the
      // directory sync go by `put`.
      const std::string put = PutInPlace(f.temp, f.final_path, f.ordinal, random);
      if (put.empty()) {
        *error = "cannot rename " + f.temp + " (error " + std::to_string(last_error()) + ")";
        return false;
      }
      ++*finished;
      dirs.insert(dir_name(put));
      if (!f.archive_dir.empty()) CopyFilex(put, f.archive_dir);
    }
    // The renames must be on disk before the ".batch" is emptied, for afterwards nothing names the
    // ".ms_" files any more.
    for (const auto& d : dirs) {
      if (!SyncDirectory(d)) {
        *error = "cannot sync " + d + " (error " + std::to_string(last_error()) + ")";
        return false;
      }
    }
    // Records written before stay as they are.
    const std::string uid_path = StorePath(batch_path, ".uid");
    UidlStore known;
    if (std::string why; !known.Read(uid_path, &why)) {
      *error = why;
      return false;
    }
    std::vector<UidlRecord> missing;
    for (const auto& u : batch->uids) {
      // Compared by unique id alone: a stored record with another time or state counts as present
      // and is not written twice.
      const bool there = std::any_of(known.records().begin(), known.records().end(),
                                     [&](const UidlRecord& r) { return r.uid == u.uid; });
      if (!there) missing.push_back(u);
    }
    if (!missing.empty() && !UidlStore::Append(uid_path, missing)) {
      *error = "cannot write " + uid_path + " (error " + std::to_string(last_error()) + ")";
      return false;
    }
    const std::string mid_path = StorePath(batch_path, ".mid");
    if (!MessageIdStore::Store(mid_path, batch->mids)) {
      *error = "cannot write " + mid_path + " (error " + std::to_string(last_error()) + ")";
      return false;
    }
  }
  // Comes last, so that a failure at any earlier step leaves the text in place for another
  // attempt.
  if (!Empty(batch_path)) {
    *error = "cannot empty " + batch_path + " (error " + std::to_string(last_error()) + ")";
    return false;
  }
  return true;
}

// ---- The batch of a session -------------------------------------------------------------------

SpoolBatch::SpoolBatch(std::string uid_path, MessageIdStore* mids, LogSink log)
    : uid_path_(std::move(uid_path)), journal_path_(BatchPathFor(uid_path_)), mids_(mids), log_(std::move(log)) {
  // The clock is mixed in because random_device may be deterministic on some platforms.
  std::random_device device;
  random_.seed(device() ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// Drops files that were never committed. A failure after the journal was written has emptied
// files_ by then, so files that a ".batch" names are not deleted here.
SpoolBatch::~SpoolBatch() { RemoveFiles(); }

void SpoolBatch::AddFile(WrittenSpool file, const std::string& archive_dir) {
  bytes_ += file.bytes;
  files_.push_back(Pending{std::move(file), archive_dir});
}

// Files and DELEs are counted apart: 40 files with 40 DELEs are not due, 64 of either are. The
// byte limit is 8 << 20, or 8388608.
bool SpoolBatch::Due() const { return files_.size() >= kMessages || deletes_.size() >= kMessages || bytes_ >= kBytes; }

bool SpoolBatch::Clean() const { return files_.empty() && uids_.empty() && (!mids_ || mids_->pending().empty()); }

// The queue is left empty, so no DELE is handed out twice. Call it after Commit: a failed one has
// cleared the queue.
std::vector<int> SpoolBatch::TakeDeletes() { return std::exchange(deletes_, {}); }

std::vector<UidlRecord> SpoolBatch::TakeUnwritten(std::size_t* files) {
  *files = std::exchange(unwritten_files_, 0);
  return std::exchange(unwritten_, {});
}

void SpoolBatch::Fail(const std::string& what) {
  // The error text comes first, because closing and deleting files below may change last_error().
  error_ = what + " (error " + std::to_string(last_error()) + ")";
  deletes_.clear();
  if (journaled_) {
    // The ".batch" names the files and holds the records: left to
    // FinishBatch.
    for (auto& p : files_) p.spool.file.close();
    files_.clear();
    uids_.clear();
    if (mids_) mids_->DropPending();
  } else {
    // Counted before RemoveFiles clears the list.
    unwritten_files_ = files_.size();
    RemoveFiles();
    unwritten_ = std::move(uids_);
    uids_.clear();
    if (mids_) mids_->DropPending();
  }
  bytes_ = 0;
}

// Not for files a written ".batch" names: FinishBatch takes a missing ".ms_" for one already
// renamed, and would record a message whose file was deleted.
void SpoolBatch::RemoveFiles() {
  for (auto& p : files_) {
    p.spool.file.close();
    delete_file(p.spool.temp);
  }
  files_.clear();
  bytes_ = 0;
}

bool SpoolBatch::Commit() {
  // Another batch would overwrite the ".batch" that FinishBatch still needs.
  if (journaled_) {
    error_ = "an earlier batch of the session is unfinished";
    deletes_.clear();
    return false;
  }
  error_.clear();
  // DELEs alone need no disk work; they stay queued for TakeDeletes.
  if (Clean()) return true;

  // 1. The files' data, then their ".ms_" entries.
  std::vector<int> fds;
  std::set<std::string> dirs;
  for (const auto& p : files_) {
    fds.push_back(p.spool.file.fd());
    dirs.insert(dir_name(p.spool.temp));
  }
  std::size_t bad = 0;
  // The descriptors stand in the order of files_, so `bad` indexes both.
  if (!SyncFiles(fds, &bad)) {
    Fail("cannot flush " + files_[bad].spool.temp);
    return false;
  }
  // Only files still under their names go into the batch: one that is gone
  // would be recorded as spooled.
  for (const auto& p : files_) {
    struct stat held {
    }, named{};
    // Compares the open file with what its name leads to now. Device and inode also reveal another
    // file put under the same name, which a mere existence check would accept.
    if (::fstat(p.spool.file.fd(), &held) != 0 || ::stat(p.spool.temp.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      // Both calls may have succeeded and only the inodes differ, so the error is set by hand for
      // Fail.
      set_last_error(ERROR_FILE_NOT_FOUND);
      Fail(p.spool.temp + " is gone");
      return false;
    }
  }
  // Has to precede the journal: were the ".batch" to outlive a crash that lost a ".ms_" entry,
  // FinishBatch would take that file for spooled.
  for (const auto& d : dirs) {
    if (!SyncDirectory(d)) {
      Fail("cannot sync " + d);
      return false;
    }
  }

  // 2. The batch itself.
  BatchJournal journal;
  for (const auto& p : files_)
    journal.files.push_back({p.spool.temp, p.spool.final_path, p.archive_dir, p.spool.ordinal});
  journal.uids = uids_;
  if (mids_) journal.mids = mids_->pending();
  if (!OverwriteDurably(journal_path_, EncodeBatch(journal))) {
    Fail("cannot write " + journal_path_);
    return false;
  }
  journaled_ = true;
  KillPoint("journaled");

  // 3. The files in place and 4. the records, written first and then
  // flushed together: the ".batch" on disk makes the order among them
  // free, and one flush waits for them all.
  SyncGroup group;
  for (auto& p : files_) {
    p.spool.file.close();
    const std::string put = PutInPlace(p.spool.temp, p.spool.final_path, p.spool.ordinal, random_);
    if (put.empty()) {
      Fail("cannot rename " + p.spool.temp);
      return false;
    }
    // PutInPlace may have chosen another name; the archive copy below needs the real one.
    p.spool.final_path = put;
    p.spool.temp.clear();
    group.AddDirectory(dir_name(put));
  }
  for (const auto& p : files_) {
    // The copy is made even without a log, since log_ is tested after it. A failed copy is only
    // logged, as the mail itself is already in place.
    if (!p.archive_dir.empty() && CopyFilex(p.spool.final_path, p.archive_dir).empty() && log_)
      log_("Error Occured :     cannot copy " + OneLineText(base_name(p.spool.final_path)) + " to " +
           OneLineText(p.archive_dir));
  }
  KillPoint("spooled");
  if (!uids_.empty() && !UidlStore::Append(uid_path_, uids_, &group)) {
    Fail("cannot write " + uid_path_);
    return false;
  }
  if (mids_ && !mids_->Commit(&group)) {
    Fail("cannot write the Message-ID store");
    return false;
  }
  // Nothing from steps 3 and 4 counts as durable before this. Emptying the ".batch" earlier could
  // lose a rename or a record with no journal left to repeat it.
  if (!group.Flush()) {
    Fail("cannot flush the spool directory and the stores of " + uid_path_);
    return false;
  }

  // 5. Done: an empty ".batch" asks nothing of a later run.
  if (!Empty(journal_path_)) {
    Fail("cannot empty " + journal_path_);
    return false;
  }
  // Allows the next Commit. The queued DELEs are kept, as they may be sent now.
  journaled_ = false;
  files_.clear();
  uids_.clear();
  bytes_ = 0;
  KillPoint("recorded");
  return true;
}

}  // namespace px::pop3
