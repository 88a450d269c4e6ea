#pragma once
// What one pass over the spool has learnt of the relays its notices go to.
// A relay that gives no answer in time (its connect, a reply or a send runs
// out of its wait) would hold the engine's one thread for that wait at
// every notice: it is waited for once in a pass, and until the next pass
// begins a notice for it is not sent. The spool loop owns one NoticePass
// for each pass and hands it down, through the message in hand, to every
// notice of the pass; a caller that has no pass gives each notice one of
// its own.
//
// A second engine run on a mail found inside an attachment (one pass over
// a directory of its own) is handed what the pass knows as the file
// kNoticePassFile in that directory, and writes back what it knows at the
// end of its pass. The file holds one relay ("host:port") a line.
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace px::engine {

class OwnMailProver;
class ReportLogAppender;

class NoticePass {
 public:
  // `relay` is "host:port".
  bool IsSilent(const std::string& relay) const { return silent_.count(relay) != 0; }
  void NoteSilent(const std::string& relay) { silent_.insert(relay); }
  const std::set<std::string>& silent_relays() const { return silent_; }

  // What stays the same for the length of a pass, looked up by its first
  // notice and taken as it is by the others: whether the outside spooler is
  // installed in an installation folder, the installation's key of its own
  // mail made ready for proofs (engine/base/own_mail.h) and the temporary
  // folder (a body file
  // there is deleted once sent). A new pass looks again.
  struct Lookups {
    std::string install_dir;  // the folder the lookups are of
    bool spooler = false;
    std::shared_ptr<const OwnMailProver> own_mail;  // null: the key could not be had
    std::string temp_dir;
  };
  const Lookups* lookups(const std::string& install_dir) const {
    return lookups_ && lookups_->install_dir == install_dir ? &*lookups_ : nullptr;
  }
  void KeepLookups(Lookups lookups) { lookups_ = std::move(lookups); }

  // The log the pass's notices write their lines to (a notice's own log
  // names it), kept open from one notice to the next: each line still goes
  // at the end of the file its path names then (ReportLogAppender). A
  // notice that names another log has that one kept instead.
  ReportLogAppender& NoticeLog(const std::string& path);

 private:
  std::set<std::string> silent_;
  std::optional<Lookups> lookups_;
  std::shared_ptr<ReportLogAppender> log_;
};

inline constexpr const char* kNoticePassFile = "NOTICES.PAS";

// Writes the pass's relays to `dir`/kNoticePassFile (replacing it), never
// through a link put in its place. False with the reason in `why`.
bool WriteNoticePassFile(const NoticePass& pass, const std::string& dir, std::string* why);

// Adds the relays of `dir`/kNoticePassFile to `pass`. A file that is not
// there gives nothing and true (`present` false). One that cannot be read
// whole (a link, no regular file, too large, a read error) or that holds a
// line that is no relay changes nothing: false with the reason in `why`.
bool ReadNoticePassFile(const std::string& dir, NoticePass& pass, bool* present, std::string* why);

}  // namespace px::engine
