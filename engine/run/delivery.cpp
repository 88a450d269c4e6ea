#include "engine/run/delivery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/header_words.h"
#include "engine/mime/message.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/test_hold.h"
#include "platform/time_scale.h"
#include "utility/general.h"
#include "utility/spool_claim.h"

namespace px::engine {

namespace {

bool OnOrSet(const std::string& v) { return !v.empty() && v != "0"; }

std::set<std::string>& WrittenSet() {
  static std::set<std::string> files;
  return files;
}

// Creates `path` for writing, never over an existing file: when the name is
// taken, a name of random digits with the same extension is drawn beside it.
// Returns the open stream ("" path on failure).
std::FILE* CreateFresh(MessageState& m, std::string& path) {
  const std::string dir = px::dir_name(path);
  const std::string base = px::base_name(path);
  const auto dot = base.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (attempt > 0) {
      std::string name;
      creattemp1(name, attempt);
      path = px::join_path(dir, px::base_name(name) + ext);
    }
    px::File f =
        px::File::open(path, px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_READ, px::Disposition::CreateNew);
    if (f) {
      int fd = f.release();
      ::fchmod(fd, MailFileMode(m));  // as private as the mail it holds
      std::FILE* out = ::fdopen(fd, "wb");
      if (!out) {
        ::close(fd);
        px::delete_file(path);
        return nullptr;
      }
      RememberWrittenByThisRun(path);
      return out;
    }
    if (px::last_error() != px::ERROR_FILE_EXISTS && px::last_error() != px::ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

// Closes (flushed to disk) a new file; false when anything failed.
bool FinishFile(std::FILE* f) {
  bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  return std::fclose(f) == 0 && ok;
}

void DropFile(std::FILE* f, const std::string& path) {
  if (f) std::fclose(f);
  px::delete_file(path);
  ForgetWrittenByThisRun(path);
}

}  // namespace

bool IsRemoteAddress(const std::string& address) {
  const auto at = address.find('@');
  if (at == std::string::npos) return false;
  std::string domain = address.substr(at + 1);
  if (auto second = domain.find('@'); second != std::string::npos) domain.resize(second);
  for (const auto& pattern : Engine().local_domains)
    if (WildcardMatch(pattern.c_str(), domain.c_str())) return false;
  return true;
}

RouterSettings LoadRouterSettings(bool high_priority) {
  RouterSettings r;
  if (high_priority && !KeyOn(keys::router::kPriorityEnabled)) return r;
  if (KeyOn(keys::router::kEnableParking)) {
    const std::string size = KeyText(keys::router::kParkMailSize);
    if (OnOrSet(size)) {
      r.park_size = static_cast<std::uint32_t>(std::strtoul(size.c_str(), nullptr, 10)) * 1024u;
      const std::string time = KeyText(keys::router::kParkTime);
      const auto colon = time.find(':');
      int hour = colon == std::string::npos ? 0 : std::atoi(time.c_str());
      int minute = colon == std::string::npos ? 0 : std::atoi(time.c_str() + colon + 1);
      if (colon == std::string::npos || (hour == 0 && minute == 0)) {
        r.park_size = 0;
      } else {
        r.park_hour = static_cast<std::uint16_t>(hour);
        r.park_minute = static_cast<std::uint16_t>(minute);
      }
    }
  }
  if (KeyOn(keys::router::kEnableMailDelay))
    r.delay_minutes =
        static_cast<std::uint32_t>(std::strtoul(KeyText(keys::router::kMailDelayInMin).c_str(), nullptr, 10));
  return r;
}

std::int64_t LocalTimeAsInstant(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // whatever the zone says for that day
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000000000LL;
}

void SetSpoolFileTime(const std::string& path, const RouterSettings& r) {
  if (r.park_size == 0 && r.delay_minutes == 0) return;  // neither parked nor delayed: nothing to set
  px::File f =
      px::File::open(path, px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_READ, px::Disposition::OpenExisting);
  if (!f) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::int64_t when = 0;
  if (r.park_size != 0 && f.size() >= static_cast<std::int64_t>(r.park_size)) {
    when = LocalTimeAsInstant(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, r.park_hour, r.park_minute, 0);
  } else if (r.delay_minutes != 0) {
    when = (static_cast<std::int64_t>(now) + static_cast<std::int64_t>(r.delay_minutes) * 60) * 1000000000LL;
  } else {
    return;
  }
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(when / 1000000000LL);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ::futimens(f.fd(), ts);
}

bool MoveWithRecovery(const std::string& source, const std::string& target, std::string* used, bool target_free) {
  if (used) used->clear();
  // Only a regular file with one name is handed on: an entry replaced by a
  // link (or given a second name) since the engine opened it stays.
  if (const std::optional<std::string> odd = px::SpoolEntryOddity(source)) {
    ReportMessage("xxx", "%s is %s, not a spool file: not handed on.", source.c_str(), odd->c_str());
    px::set_last_error(px::ERROR_ACCESS_DENIED);
    return 0;
  }
  std::string moved = px::move_file_unique(source, target, target_free ? px::MOVEFILE_TARGET_FREE : 0);
  if (!moved.empty()) {
    if (used) *used = moved;
    return true;
  }
  std::string reason;
  GetLastErrorText(reason);
  ReportMessage("xxx", "Move failed %s to %s!", source.c_str(), target.c_str());
  ReportMessage("xxx", "Reason: %s.", reason.c_str());
  std::string saved = target;
  if (!saved.empty()) saved.back() = '#';
  moved = px::move_file_unique(source, saved);
  if (!moved.empty()) {
    ReportMessage("xxx", "Saved as %s for review.", moved.c_str());
    if (used) *used = moved;
  } else {
    ReportMessage("xxx", "Unable to recover %s!", source.c_str());
  }
  return false;
}

bool RouteToOutDir(MessageState& m, std::string& source, std::string& target, bool target_free) {
  char mark = 'G';
  // Parking and delay are this message's own: mail that stays inside the
  // organisation has none.
  RouterSettings router;
  if (m.no_recipient_local || m.some_recipient_remote) {
    router = LoadRouterSettings(m.high_priority);
    if (router.park_size != 0 || router.delay_minutes != 0) mark = '#';
  }
  bool split = false;
  if (mark == '#' && !m.no_recipient_local && m.some_recipient_remote)
    split = !KeyOn(keys::router::kParkingEnabledForLocalRecipientsAlso);

  auto move_unchanged = [&]() {
    std::string used;
    // The name the caller found free is the one moved to unless the mark
    // changes it.
    const bool free = target_free && !target.empty() && target.back() == mark;
    target.back() = mark;
    const bool ok = MoveWithRecovery(source, target, &used, free);
    if (!used.empty()) target = used;
    return ok;
  };

  // A rebuilt message carries the envelope it came with: a rewritten
  // recipient is written anew here as for any other message.
  if (!split && (!m.domain_replaced || m.recipients.empty())) {
    SetSpoolFileTime(source, router);
    return move_unchanged();
  }

  // The envelope is written anew. A message whose new envelope cannot be
  // written is not handed on under its old one: it stays where it is and
  // waits for another pass (the message fails).
  if (!px::file_exists(source)) return true;
  auto stays = [&](const char* action, const std::string& path, int error) {
    SetFileFault(m, action, path, error != 0 ? error : EIO);
    return false;
  };
  std::string temp = target;
  temp.back() = '_';
  std::FILE* out = CreateFresh(m, temp);
  if (!out) return stays("creating", temp, errno);
  std::string local;
  std::FILE* local_out = nullptr;
  if (split) {
    local = target;
    local.back() = '$';
    if (local.size() >= 5) local[local.size() - 5] = 'T';
    local_out = CreateFresh(m, local);
    if (!local_out) {
      const int error = errno;
      DropFile(out, temp);
      return stays("creating", local, error);
    }
  }
  std::FILE* in = px::fopen_group(source, "rb");
  if (!in) {
    const int error = errno;
    DropFile(out, temp);
    if (split) DropFile(local_out, local);
    return stays("reading", source, error);
  }

  bool ok = true;
  for (const auto& rcpt : m.recipients) {
    std::FILE* to = (split && !IsRemoteAddress(rcpt)) ? local_out : out;
    ok = ok && std::fprintf(to, "X-Really-To: %s\r\n", rcpt.c_str()) > 0;
  }
  ok = ok && std::fseek(in, static_cast<long>(m.envelope_end_offset), SEEK_SET) == 0 && CopyRest(in, out);
  if (split)
    ok = ok && std::fseek(in, static_cast<long>(m.envelope_end_offset), SEEK_SET) == 0 && CopyRest(in, local_out);
  int error = ok ? 0 : errno;
  std::fclose(in);
  bool out_ok = FinishFile(out);
  if (!out_ok && error == 0) error = errno;
  bool local_ok = !split || FinishFile(local_out);
  if (!local_ok && error == 0) error = errno;
  if (!ok || !out_ok || !local_ok) {
    // Nothing half-written is handed on.
    DropFile(nullptr, temp);
    if (split) DropFile(nullptr, local);
    return stays("writing", temp, error);
  }

  SpoolSleep(Timing().rewrite_wait_ms);
  SetSpoolFileTime(temp, router);
  std::string final_name = temp;
  final_name.back() = mark;
  std::string used;
  MoveWithRecovery(temp, final_name, &used);
  if (used.empty()) {
    // The rewritten copy could not be placed: the original waits.
    const int move_error = errno;
    DropFile(nullptr, temp);
    if (split) DropFile(nullptr, local);
    return stays("moving", temp, move_error);
  }
  ForgetWrittenByThisRun(temp);
  target = used;
  if (split) {
    std::string local_final = local;
    local_final.back() = 'G';
    std::string local_used;
    MoveWithRecovery(local, local_final, &local_used);
    if (!local_used.empty()) ForgetWrittenByThisRun(local);
  }
  // Only now that every copy is in place does the original go.
  TestHoldPoint("rewritten");
  px::delete_file(source);
  return true;
}

bool WrittenByThisRun(const std::string& path) { return WrittenSet().count(path) != 0; }
void RememberWrittenByThisRun(const std::string& path) { WrittenSet().insert(path); }
void ForgetWrittenByThisRun(const std::string& path) { WrittenSet().erase(path); }

SpoolTiming& Timing() {
  static SpoolTiming timing;
  return timing;
}

double TimeScale() { return px::test_time_scale(); }

void SpoolSleep(int ms) {
  if (ms <= 0) return;
  ::usleep(static_cast<useconds_t>(ms * TimeScale() * 1000.0));
}

}  // namespace px::engine
