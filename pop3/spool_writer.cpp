/*
 * Writes received messages line by line into ".ms_" files and hands them, still open, to a
 * SpoolBatch. BeginMessage creates the file and writes the envelope, MessageLine repairs and
 * stores the header and body, and Written flushes the buffer and gives the file away;
 * CompleteMessage then enters it in the batch with its Message-ID and UIDL record. Errors stick:
 * Fail keeps the first one, Write and Flush do nothing from then on, and Written abandons the
 * file, so callers need not check after each line. A notice to a sender takes the same path, but
 * its file is created only when a usable From line arrives.
 */
#include "pop3/spool_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/error.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"
#include "pop3/pop3_lines.h"
#include "pop3/spool_batch.h"
#include "utility/comma_text.h"
#include "utility/general.h"

namespace px::pop3 {

namespace {

// Checked after a line is appended, so the buffer may exceed this by one line.
constexpr std::size_t kFlushAt = 64 * 1024;
// Bounds the search for a free name, both when a file is created and when it is renamed.
constexpr int kNameTries = 100;

bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Returns a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An address fit for an envelope line: not empty, no blank or control
// character (a line of mail never reaches the envelope as more than one
// address).
bool EnvelopeAddress(std::string_view a) {
  return !a.empty() &&
         std::none_of(a.begin(), a.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

}  // namespace

// An empty path matches nothing, so an account without an engine spool never gets its special
// treatment. Device and inode find two spellings of one directory, such as a symbolic link.
bool SameDirectory(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const std::string ra = no_trailing_slash(resolve_case(a)), rb = no_trailing_slash(resolve_case(b));
  if (ra == rb) return true;
  struct stat sa {
  }, sb{};
  return ::stat(ra.c_str(), &sa) == 0 && ::stat(rb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string SpoolAccount::ExtensionFor(const std::string& dir) const {
  // The engine spool overrides the configured extension. Extensions carry no dot here; Written
  // adds it.
  if (SameDirectory(dir, engine_spool)) return kEngineSpoolExtension;
  return extension.empty() ? "msg" : extension;
}

bool SpoolAccount::StuffedFor(const std::string& dir) const {
  return lines_stuffed || SameDirectory(dir, engine_spool);
}

// Not unique: number 123 with ordinal 2 and number 12 with ordinal 32 both give "POP1232". Callers
// must therefore create or rename without overwriting, and try again on a clash.
std::string SpoolBaseName(std::mt19937& random, int ordinal) {
  std::uniform_int_distribution<int> number(0, 9'999'999);
  return "POP" + std::to_string(number(random)) + std::to_string(ordinal);
}

// Tries final_path first, then random names with the same directory and extension. If "POP222.msg"
// is taken and the ordinal is 2, the number 4815 gives "POP48152.msg". The result is the name
// really used, or empty on failure.
std::string PutInPlace(const std::string& temp, const std::string& final_path, int ordinal, std::mt19937& random) {
  const std::string dir = dir_name(final_path);
  const std::string base = base_name(final_path);
  const std::string::size_type dot = base.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
  std::string target = final_path;
  for (int i = 0; i < kNameTries; ++i) {
    // Flags of 0 leave out replacing, so a file that already has the name makes the move fail and
    // is kept.
    if (move_file_ex(temp, target, 0)) return target;
    // Any other error would meet the next name as well; it is left in last_error() for the
    // caller's message.
    if (last_error() != ERROR_ALREADY_EXISTS && last_error() != ERROR_FILE_EXISTS) break;
    target = join_path(dir, SpoolBaseName(random, ordinal) + extension);
  }
  return "";
}

SpoolWriter::SpoolWriter(LogSink log) : log_(std::move(log)) {
  std::random_device device;
  random_.seed(device() ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

SpoolWriter::~SpoolWriter() {
  // A file that Written has not given away is incomplete and is deleted.
  if (file_.valid()) Abandon();
}

void SpoolWriter::Fail(const std::string& what) {
  // The first error is the cause; later ones would only hide it.
  if (error_.empty()) error_ = what + " (error " + std::to_string(last_error()) + ")";
}

bool SpoolWriter::Create(const std::string& dir, int ordinal, const SpoolAccount& account) {
  if (file_.valid()) Abandon();
  error_.clear();
  extension_ = account.ExtensionFor(dir);
  // Two separate questions: lines_stuffed_ tells Unstuff how lines come in, stuff_ tells
  // WriteMessage how they go out. For the engine spool the second holds even when the first does
  // not.
  lines_stuffed_ = account.lines_stuffed;
  stuff_ = account.StuffedFor(dir);
  buffer_.clear();
  lines_ = 0;
  // As the file system spells it: the paths handed back are the real ones.
  dir_ = no_trailing_slash(resolve_case(dir));
  ordinal_ = ordinal;
  for (int i = 0; i < kNameTries; ++i) {
    temp_ = join_path(dir_, SpoolBaseName(random_, ordinal) + ".ms_");
    // CreateNew refuses an existing file, so a name clash leads to another try and not to two
    // messages in one file.
    file_ = File::open(temp_, GENERIC_WRITE, FILE_SHARE_READ, Disposition::CreateNew);
    if (file_.valid()) {
      // Mail is for the owner and the product's group only.
      if (!share_with_group(file_.fd())) {
        // Before Abandon, which clears temp_ and may change the last error.
        Fail("cannot protect " + temp_);
        Abandon();
        return false;
      }
      return true;
    }
    if (last_error() != ERROR_FILE_EXISTS && last_error() != ERROR_ALREADY_EXISTS) break;
  }
  Fail("cannot create a spool file in " + dir);
  // The last name tried may belong to another file; were it kept, a later Abandon would delete
  // that file.
  temp_.clear();
  return false;
}

void SpoolWriter::Write(std::string_view line) {
  if (!file_.valid() || failed()) return;
  buffer_.append(line);
  buffer_ += "\r\n";
  if (buffer_.size() >= kFlushAt) Flush();
}

// For lines of the message itself. Envelope lines go straight to Write, as they never begin with a
// dot.
void SpoolWriter::WriteMessage(std::string_view line) {
  if (stuff_ && line.starts_with('.')) return Write(Stuff(line));
  Write(line);
}

void SpoolWriter::Flush() {
  if (!file_.valid() || failed() || buffer_.empty()) return;
  if (!file_.write(buffer_)) Fail("cannot write " + temp_);
  buffer_.clear();
}

bool SpoolWriter::BeginMessage(const SpoolAccount& account, int ordinal, HeaderAnalysis& analysis,
                               const RoutingLists& lists) {
  notice_ = false;
  if (!Create(account.Directory(), ordinal, account)) return false;
  host_ = account.host;
  in_header_ = true;
  from_seen_ = false;
  const bool star = account.message_path == "*";

  auto envelope = [&] {
    // Uses up the expansion that startto filled. An entry that is no address is skipped and
    // logged, and the rest still get their lines.
    for (const std::string& address : analysis.expansion) {
      if (EnvelopeAddress(address)) {
        Write("X-Really-To: " + address);
      } else if (log_) {
        log_("          Skipped recipient " + OneLineText(address) + " (not an address)");
      }
    }
    analysis.expansion.clear();
  };

  if (account.type == AccountType::kAccount) {
    // written_ only feeds the log lines that MessageLine writes for the From header.
    written_ = account.target_text;
    for (const std::string& r : SplitCommaText(account.target_text)) startto(analysis.expansion, r, lists);
    envelope();
    if (star) {
      Write("X-Download-Type: Account");
      Write("X-Downloader: QUENBY");
    }
  } else if (star) {
    std::vector<std::string> written = analysis.recipients;
    if (written.empty()) {
      written.push_back("postmaster@" + account.thisdomain);
      // Written directly, because the loop below runs over analysis.recipients, which is still
      // empty in this case.
      Write("X-Really-To: Postmaster@" + account.thisdomain);
    }
    written_ = JoinCommaText(written);
    for (const std::string& r : analysis.recipients) startto(analysis.expansion, r, lists);
    envelope();
    Write(account.type == AccountType::kMultiPop ? "X-Download-Type: Multi-Pop" : "X-Download-Type: Wildcard");
    Write("X-Downloader: QUENBY");
  } else {
    // An account that is neither kind gets no envelope: its file starts with the message's own
    // header.
    written_.clear();
  }
  const bool return_path = account.type == AccountType::kAccount || star;
  if (return_path && !analysis.has_return_path && EnvelopeAddress(analysis.sender))
    Write("Return-Path:  <" + analysis.sender + ">");
  return !failed();
}

void SpoolWriter::MessageLine(std::string_view received) {
  if (notice_) return NoticeLine(received);
  ++lines_;
  // The message's own line, whatever the client did with its dots.
  const std::string_view line = Unstuff(received, !lines_stuffed_);
  if (!in_header_) return WriteMessage(line);
  const std::string lowered = to_lower_ascii(line);
  const std::string_view trimmed = Trim(lowered);
  if (StartsWith(trimmed, "x-really-to:")) return;  // an envelope line of the message's own
  // A line of nothing but blanks ends the header too. A missing From line has to be added here,
  // ahead of the separator, or it would land in the body.
  if (trimmed.empty()) {
    in_header_ = false;
    if (!from_seen_) {
      if (log_) log_("From :  To: " + OneLineText(written_));
      Write("From: unknown@unknown");
    }
    return WriteMessage(line);
  }
  // Looks at the untrimmed line, because an indented "from:" is the continuation of the header
  // above it. Only the first From line is repaired.
  if (!from_seen_ && StartsWith(lowered, "from:")) {
    from_seen_ = true;
    if (line.find('@') != std::string_view::npos) {
      if (log_) log_(OneLineText(lowered) + " To: " + OneLineText(written_));
      return WriteMessage(line);
    }
    if (line.size() == 5) {
      if (log_) log_("from: To: " + OneLineText(written_));
      return Write("From: unknown@unknown");
    }
    std::string repaired = lowered;
    std::replace(repaired.begin(), repaired.end(), '<', ' ');
    std::replace(repaired.begin(), repaired.end(), '>', ' ');
    if (log_) log_(OneLineText(line) + "@" + OneLineText(host_) + " To: " + OneLineText(written_));
    return Write(std::string(Trim(repaired)) + "@" + host_);
  }
  WriteMessage(line);
}

void SpoolWriter::BeginNotice(const SpoolAccount& account, int ordinal) {
  if (file_.valid()) Abandon();
  error_.clear();
  temp_.clear();
  notice_ = true;
  notice_from_done_ = false;
  // Only the address is kept, so the account must stay alive until Written or Abandon resets it.
  notice_account_ = &account;
  notice_from_.clear();
  notice_subject_.clear();
  dir_ = account.global_message_path;
  ordinal_ = ordinal;
}

void SpoolWriter::NoticeLine(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  const std::string lowered = to_lower_ascii(trimmed);
  if (StartsWith(lowered, "from:")) notice_from_ = std::string(Trim(trimmed.substr(5)));
  if (StartsWith(lowered, "subject:")) notice_subject_ = std::string(trimmed.substr(8));
  // Only the first From line decides; the message's other lines never reach the notice.
  if (!StartsWith(lowered, "from:") || notice_from_done_ || notice_account_ == nullptr) return;
  notice_from_done_ = true;
  const std::string sender = getfromaddress(lowered);
  // No file exists and no error is set, so Written returns nothing and CompleteMessage logs
  // nothing.
  if (!EnvelopeAddress(sender)) return;  // no sender address: no notice
  const SpoolAccount& a = *notice_account_;
  if (!Create(a.global_message_path, ordinal_, a)) return;
  Write("X-Really-To: " + sender);
  Write("From: Postmaster@" + a.thisdomain);
  Write("Subject: Mailsize exceeds permissable limit");
  Write("Content-Type: Plain Text");
  Write("");
  Write("Your mail to " + a.user + "@" + a.host + " has not been delivered to the ");
  // Counts 1000 to the kilobyte: a limit of 500 is printed as 500000.
  Write("recipient as it exceeds size limit " + std::to_string(a.size_limit_kb * 1000));
}

std::optional<WrittenSpool> SpoolWriter::Written() {
  notice_ = false;
  notice_account_ = nullptr;
  if (!file_.valid()) return std::nullopt;
  Flush();
  if (failed()) {
    Abandon();
    return std::nullopt;
  }
  WrittenSpool out;
  // Read after Flush, so the position covers the buffered lines as well.
  out.bytes = file_.tell();
  out.file = std::move(file_);
  out.temp = std::move(temp_);
  std::string base = base_name(out.temp);
  // Cuts the 4 characters of ".ms_": "POP48152.ms_" with extension "msg" is to become
  // "POP48152.msg".
  base.resize(base.size() - 4);
  out.final_path = join_path(dir_, base + "." + extension_);
  out.ordinal = ordinal_;
  temp_.clear();
  return out;
}

// error_ is left alone, since CompleteMessage reads it after Written has abandoned the file.
void SpoolWriter::Abandon() {
  file_.close();
  if (!temp_.empty()) delete_file(temp_);
  temp_.clear();
  buffer_.clear();
  notice_ = false;
  notice_account_ = nullptr;
}

std::string CopyFilex(const std::string& file, const std::string& archive_dir) {
  return copy_file_unique(file, join_path(archive_dir, base_name(file)));
}

bool CompleteMessage(SpoolWriter& writer, const SpoolAccount& account, std::string_view uid,
                     const HeaderAnalysis& analysis, UidlStore& uidls, TryStore& tries, MessageIdStore* mids,
                     SpoolBatch& batch, std::time_t now, const LogSink& log) {
  std::optional<WrittenSpool> written = writer.Written();
  if (!written) {
    // A notice that found no sender also ends here, but without an error, so it is not logged.
    if (writer.failed() && log) log("Error Occured :     " + OneLineText(writer.error()));
    return false;
  }
  batch.AddFile(std::move(*written), account.archive_dir);
  if (mids && !analysis.message_id.empty()) mids->Add(analysis.message_id, analysis.taken, account.thisdomain, now);
  // Without a usable id the message is still spooled, but no UIDL record is kept for it.
  if (UsableId(uid)) {
    uidls.Add(uid, now, 'y');
    // Takes the record Add has just put at the end. The session's store thus knows the id before
    // it is on disk, which is why a failed batch returns its records through TakeUnwritten.
    batch.AddUid(uidls.records().back());
    tries.Remove(uid);
  }
  return true;
}

}  // namespace px::pop3
