#include "engine/run/av_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "abi/kavssdi.h"
#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/notices/warnings.h"
#include "engine/policy/content_search.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/msg_bus.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "utility/general.h"
#include "utility/secrets.h"

namespace px::engine {

namespace {

constexpr std::size_t kSetLineMax = 498;     // AVP.SET lines
constexpr std::size_t kRemoveLineMax = 499;  // remove.ini lines

std::string NativeDir(std::string dir) {
  dir = px::to_native_separators(dir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && px::iequals(std::string_view(s).substr(s.size() - tail.size()), tail);
}

// The text lines of a file as a line reader with a buffer of `max` + 1
// characters gives them: a longer line comes in pieces of `max` characters.
// The file is opened for reading shared with nobody and read to its end: a
// file that cannot be read whole gives no lines, false with the last error
// set, never the lines before the fault.
bool ReadLinePieces(const std::string& path, std::size_t max, std::vector<std::string>& lines) {
  px::File f = px::File::open(path, px::GENERIC_READ, px::FILE_SHARE_NONE, px::Disposition::OpenExisting);
  if (!f) return false;
  std::string data;
  if (!px::read_rest(f.fd(), &data)) return false;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    for (std::size_t i = 0; i < line.size() || i == 0; i += max) {
      lines.push_back(line.substr(i, max));
      if (line.size() <= max) break;
    }
    if (end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ++end;
    pos = end + 1;
  }
  return true;
}

// Files that are never installed from a download: the Windows program
// extensions, and what this system would run or load as a program or
// library (a name without an extension, a shared library).
bool IsProgramName(const std::string& name) {
  if (name.size() >= 4 &&
      (EndsWithNoCase(name, ".COM") || EndsWithNoCase(name, ".BAT") || EndsWithNoCase(name, ".EXE")))
    return true;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return true;
  return EndsWithNoCase(name, ".so") || name.find(".so.") != std::string::npos;
}

bool IsInstallDirFile(const std::string& name) {
  for (const char* n : {"ftpsites.txt", "iplist.ini", "httpsite.txt", "tips.txt", "update.txt"})
    if (px::iequals(name, n)) return true;
  return false;
}

// One file to be put in place: `source` copied to `target`.
struct Placement {
  std::string source;
  std::string target;
  std::string staged;
};

// Copies the file beside its target under the staging name, never
// executable; a file that holds secrets (the update sites' logins) private
// before it takes its place.
bool Stage(Placement& p) {
  p.staged = p.target + kStagingSuffix;
  px::delete_file(p.staged);
  if (!px::copy_file(p.source, p.staged, false)) return false;
  std::string real = px::resolve_case(p.staged);
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 0111) != 0 && ::fchmodat(AT_FDCWD, real.c_str(), st.st_mode & 0666, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (px::FileHoldsSecrets(px::base_name(p.target)) && !px::make_private(real)) return false;
  return true;
}

void ReportCopyFailure(const Placement& p) {
  std::string err;
  GetLastErrorText(err);
  ReportMessage("XXX", "Unable to copy %s to %s! Not committing updates!", p.source.c_str(), p.target.c_str());
  if (!err.empty()) ReportMessage("XXX", "%s", err.c_str());
}

// Puts `source` into the trial folder under `name`: a second name of the
// same file where the file system allows, else a copy.
bool TrialEntry(const std::string& source, const std::string& trial, const std::string& name) {
  const std::string from = px::resolve_case(source);
  const std::string to = px::join_path(trial, name);
  return ::link(from.c_str(), to.c_str()) == 0 || px::copy_file(from, to, false);
}

void RemoveTrial(const std::string& trial) {
  for (const auto& f : px::list_directory(px::join_path(trial, "*.*")))
    if (!f.is_directory) px::delete_file(px::join_path(trial, f.name));
  px::remove_directory(trial);
}

// Whether the database folder loads as it will be once the staged files
// are in place: the folder's other files and the staged ones under their
// own names, side by side in a trial folder beside them.
bool UpdatedDatabaseLoads(const std::string& install_dir, const std::string& dest_dir,
                          const std::vector<Placement>& placements) {
  if (!px::file_exists(install_dir + KAV_LIBRARY_NAME)) return true;
  const std::string trial = px::join_path(dest_dir, ".pxcheck-" + std::to_string(::getpid()));
  RemoveTrial(trial);
  if (!px::create_directory(trial)) {
    ReportMessage("XXX", "Unable to make %s to try the new database! Not committing updates!", trial.c_str());
    return false;
  }
  std::set<std::string> replaced;  // names in lower case
  bool ok = true;
  for (const auto& p : placements) {
    if (px::resolve_case(px::dir_name(p.target)) != px::resolve_case(dest_dir)) continue;
    const std::string name = px::base_name(p.target);
    replaced.insert(px::to_lower_ascii(name));
    ok = ok && TrialEntry(p.staged, trial, name);
  }
  for (const auto& f : px::list_directory(px::join_path(dest_dir, "*.*"))) {
    if (f.is_directory || replaced.count(px::to_lower_ascii(f.name)) != 0) continue;
    if (EndsWithNoCase(f.name, kStagingSuffix)) continue;
    ok = ok && TrialEntry(px::join_path(dest_dir, f.name), trial, f.name);
  }
  if (!ok) {
    ReportMessage("XXX", "Unable to gather the new database in %s! Not committing updates!", trial.c_str());
  } else if (!DatabaseLoads(install_dir, trial)) {
    ReportMessage("XXX", "The anti-virus engine cannot load the new database! Not committing updates!");
    ok = false;
  }
  RemoveTrial(trial);
  return ok;
}

// Runs the virus-name list exporter and hands its list on.
void GenerateVirusList(const std::string& install_dir, const std::string& dest_dir) {
  std::string exporter = px::find_program(install_dir, "FALLOWBY.EXE");
  if (exporter.empty() || !px::file_exists(px::join_path(dest_dir, "AVP.SET"))) return;
  if (!KeyOn(keys::general::kGenerateVirusList)) return;
  std::string list = px::join_path(dest_dir, "VLIST.TXT");
  startprocess(std::vector<std::string>{exporter, list}, 1);
  if (!px::file_exists(list)) return;
  if (px::get_file_size(list) == 0) {
    px::delete_file(list);
    return;
  }
  ReportMessage("M27", "Virus List Generated.");
  std::string family = KeyText(keys::win_ini::kIvrelInstallDirectory);
  if (family.empty()) return;
  family = px::to_native_separators(family);
  addslash(family);
  std::string eupdate = family + "EUPDATE.INI";
  if (!px::file_exists(eupdate)) return;
  std::string target = NativeDir(px::ReadText(keys::family::kDestDir, IniFileReader(eupdate)));
  if (target.empty()) return;
  px::copy_file(list, px::join_path(target, "VLIST.TXT"), false);
}

// Starts the product family's updater when it is installed.
void StartFamilyUpdater() {
  std::string family = KeyText(keys::win_ini::kIvrelInstallDirectory);
  if (family.empty()) return;
  family = NativeDir(family);
  if (!px::directory_exists(family)) return;
  std::string updater = px::find_program(family, "DOWNLOAD.EXE");
  if (updater.empty()) return;
  ReportMessage("XXX", "Starting %s...", updater.c_str());
  startprocess(std::vector<std::string>{updater, "/a"}, 0);
}

void SendNotice(const std::string& install_dir) {
  auto& f = AvUpdate();
  if (!f.notice_pending) return;
  f.notice_pending = false;
  std::string to = KeyText(keys::general::kUpdatedMessageRecipient);
  if (to.empty()) to = KeyText(keys::general::kAdminEmailID);
  if (to.empty()) to = "Postmaster@" + Engine().this_domain;
  SendUpdateNotice(to);
  RemoveFile(install_dir + "update.txt");
}

}  // namespace

bool DatabaseLoads(const std::string& install_dir, const std::string& folder) {
  const std::string library = px::resolve_case(install_dir + KAV_LIBRARY_NAME);
  if (!px::file_exists(library)) return true;
  const std::string where = px::resolve_case(folder);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    int loads = 1;
    if (px::LibraryHandle lib = px::load_library(library)) {
      auto set_folder = px::get_proc<KavSetDatabaseFolderFn>(lib, KAV_SETDATABASEFOLDER);
      auto initialize = px::get_proc<KavInitializeFn>(lib, KAV_INITIALIZE);
      if (set_folder && initialize && set_folder(where.c_str()) >= 0 && initialize(0, 0, 0, 0) >= 0) loads = 0;
    }
    ::_exit(loads);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RestorePackedScanner(const std::string& packed, const std::string& restored) {
  std::string data;
  if (!px::read_file(packed, &data)) return false;
  for (std::size_t i = 0; i < kAvpdosHeaderKey.size() && i < data.size(); ++i)
    data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ kAvpdosHeaderKey[i]);
  if (data.size() < 2 || data[0] != 'M' || data[1] != 'Z') {
    px::delete_file(restored);
    return false;
  }
  if (!px::write_file(restored, data)) {
    px::delete_file(restored);
    return false;
  }
  return true;
}

void MergeRemoveList(const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadLinePieces(path, kRemoveLineMax, lines)) {
    const std::string why = px::read_failure(path, px::last_error());
    ReportMessage("XXX", "Unable to read %s: %s! The attachments not allowed stay as they were.", path.c_str(),
                  why.c_str());
    return;
  }
  std::string list = KeyText(keys::general::kAttachmentsNotAllowed);
  std::vector<std::string> entries;
  {
    std::string item;
    int pos = 0;
    for (;;) {
      processcommalist(list, item, pos);
      if (pos == -1) break;
      entries.push_back(item);
    }
  }
  for (const auto& raw : lines) {
    std::string line = px::trim(raw);
    if (px::istarts_with(line, "<html>")) break;
    if (line.empty()) continue;
    bool listed = false;
    for (const auto& e : entries) listed |= px::iequals(e, line);
    if (listed) continue;
    std::size_t grown = list.size() + (list.empty() ? 0 : 1) + line.size();
    if (grown > kMainIniValueMax) break;  // the list must fit the value buffer
    if (!list.empty()) list += ",";
    list += line;
    entries.push_back(line);
  }
  if (!WriteKey(keys::general::kAttachmentsNotAllowed, list)) ReportUnwrittenKey(keys::general::kAttachmentsNotAllowed);
}

namespace {

// The last-write time of "DOWNLOAD.SEM" as the start-up's commit left it
// (nullopt: there was none left).
std::optional<std::int64_t>& SemaphoreLeftAtStart() {
  static std::optional<std::int64_t> left;
  return left;
}

std::optional<std::int64_t> SemaphoreStamp(const std::string& install_dir) {
  std::int64_t mtime_ns = 0;
  if (!px::get_file_time(install_dir + "DOWNLOAD.SEM", &mtime_ns)) return std::nullopt;
  return mtime_ns;
}

void CommitDownload(const std::string& install_dir) {
  auto& figures = AvUpdate();
  figures.file_count = 0;
  figures.total_size = 0;
  const std::string sem = install_dir + "DOWNLOAD.SEM";
  const std::string lck = install_dir + "DOWNLOAD.LCK";

  // The downloader keeps its lock open while it runs: a lock that cannot be
  // deleted means the download is still being written.
  const bool had_lock = px::file_exists(lck);
  if (had_lock) {
    if (!px::delete_file(lck)) {
      ReportMessage("XXX", "DOWNLOAD.LCK is held. Update dropped.");
      px::delete_file(sem);
      return;
    }
    px::File fresh = px::File::open(lck, px::GENERIC_WRITE, px::FILE_SHARE_NONE, px::Disposition::CreateAlways);
    if (!fresh) {
      px::delete_file(sem);
      return;
    }
  }

  px::File lock;
  bool made_lock = false;
  if (px::file_exists(sem)) {
    // Held shared with nobody while the files are put in place, so that no
    // downloader starts meanwhile (also when there was no lock file).
    lock = px::File::open(lck, px::GENERIC_READ, px::FILE_SHARE_NONE,
                          had_lock ? px::Disposition::OpenExisting : px::Disposition::OpenAlways);
    made_lock = !had_lock && lock.valid();
    if (had_lock && !lock) {
      px::delete_file(sem);
      SendNotice(install_dir);
      return;
    }
    std::string temp_dir = NativeDir(KeyText(keys::config::kTempDir));
    std::string dest_dir = NativeDir(KeyText(keys::config::kDestDir));
    if (!temp_dir.empty() && !dest_dir.empty()) {
      bool done = false;
      // First pass: the file list present? Empty files go.
      std::string set_name;
      for (const auto& f : px::list_directory(px::join_path(temp_dir, "*.*"))) {
        if (f.is_directory) continue;
        if (px::iequals(f.name, "AVP.SET")) set_name = f.name;
        if (f.size == 0) px::delete_file(px::join_path(temp_dir, f.name));
      }
      // Every file the list names must be in the download or already installed;
      // a list that cannot be read whole vouches for nothing.
      bool complete = true;
      std::vector<std::string> listed;
      const std::string set_path = set_name.empty() ? "" : px::join_path(temp_dir, set_name);
      if (!set_path.empty() && !ReadLinePieces(set_path, kSetLineMax, listed)) {
        const std::string why = px::read_failure(set_path, px::last_error());
        ReportMessage("XXX", "Unable to read %s: %s! Not committing updates!", set_path.c_str(), why.c_str());
        complete = false;
      }
      for (const auto& raw : listed) {
        std::string name = px::trim(raw);
        if (name.empty() || name[0] == ';') continue;
        if (!px::file_exists(px::join_path(temp_dir, name)) && !px::file_exists(px::join_path(dest_dir, name))) {
          ReportMessage("XXX", "File %s does not seem to be present! Not committing updates!", name.c_str());
          complete = false;
          break;
        }
      }
      if (!complete) {
        px::delete_file(sem);
      } else {
        auto files = px::list_directory(px::join_path(temp_dir, "*.*"));
        bool any_file = false;
        for (const auto& f : files) any_file |= !f.is_directory;
        if (any_file) {
          std::string date, newest;
          std::uint64_t size = 0;
          GetAvDatabaseInfo(temp_dir, &date, newest, size);
          figures.newest_file = newest;
          figures.newest_date = date;
          figures.newest_size = static_cast<long>(size);
        }

        // Second pass: decide what goes where, then stage every copy.
        std::vector<Placement> placements;
        std::vector<std::string> downloaded;  // deleted from the download folder afterwards
        std::string remove_list;
        for (const auto& f : files) {
          if (f.is_directory) continue;
          std::string source = px::join_path(temp_dir, f.name);
          ++figures.file_count;
          figures.total_size += static_cast<long>(f.size);
          downloaded.push_back(source);
          std::string name = f.name;
          if (px::iequals(name, "AVPDOS32.EX_")) {
            std::string restored_name = name.substr(0, name.size() - 4) + ".EXE";
            std::string restored = px::join_path(temp_dir, restored_name);
            bool ok = RestorePackedScanner(source, restored);
            px::delete_file(source);
            downloaded.pop_back();
            if (!ok) continue;
            downloaded.push_back(restored);
            source = restored;
            name = restored_name;
          } else if (IsProgramName(name)) {
            continue;
          }
          if (px::iequals(name, "remove.ini")) remove_list = source;
          if (IsInstallDirFile(name)) placements.push_back({source, install_dir + name, ""});
          placements.push_back({source, px::join_path(dest_dir, name), ""});
        }

        bool staged_all = true;
        std::size_t staged = 0;
        for (; staged < placements.size(); ++staged) {
          if (!Stage(placements[staged])) {
            ReportCopyFailure(placements[staged]);
            staged_all = false;
            break;
          }
        }
        // A database the anti-virus engine cannot load is not installed.
        if (staged_all && !UpdatedDatabaseLoads(install_dir, dest_dir, placements)) {
          staged_all = false;
          staged = placements.size();
        }
        if (!staged_all) {
          for (std::size_t i = 0; i <= staged && i < placements.size(); ++i)
            if (!placements[i].staged.empty()) px::delete_file(placements[i].staged);
        } else {
          if (!remove_list.empty()) MergeRemoveList(remove_list);
          bool swapped_all = true;
          for (auto& p : placements) {
            if (!px::move_file_ex(p.staged, p.target, px::MOVEFILE_REPLACE_EXISTING)) {
              ReportCopyFailure(p);
              px::delete_file(p.staged);
              swapped_all = false;
            }
          }
          done = swapped_all && !placements.empty();
        }
        for (const auto& d : downloaded) px::delete_file(d);

        if (!px::delete_file(sem) && px::file_exists(sem)) {
          ReportMessage("M25", "Unable to delete DOWNLOAD.SEM.   Not updating!");
          done = false;
        }
        if (done) {
          Engine().reload_pending = true;
          figures.notice_pending = true;
          ReportMessage("M26", "AntiVirus Updates Complete.");
          sendmessage("VIRUSDATAUPDATED");
          std::string reload = px::find_program(dest_dir, "RELOAD.EXE");
          if (!reload.empty()) startprocess(std::vector<std::string>{reload}, 1);
          GenerateVirusList(install_dir, dest_dir);
          StartFamilyUpdater();
        }
      }
    }
  }
  SendNotice(install_dir);
  if (lock) {
    lock.close();
    if (made_lock) px::delete_file(lck);
  }
}

}  // namespace

void CommitAVUpdates(const std::string& install_dir) {
  CommitDownload(install_dir);
  SemaphoreLeftAtStart() = SemaphoreStamp(install_dir);
}

bool UpdateWaiting(const std::string& install_dir) {
  const std::optional<std::int64_t> now = SemaphoreStamp(install_dir);
  return now && now != SemaphoreLeftAtStart();
}

}  // namespace px::engine
