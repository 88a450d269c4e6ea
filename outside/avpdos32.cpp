// avpdos32: the command-line virus scanner the engine runs from its AVPLITE
// folder. It scans the files (and directories, recursively) named on its
// command line with the anti-virus engine kavssdi.so of the install directory
// (the folder above its own) and the ClamAV databases of its own folder,
// appends a report to the file given with "/WA=", and answers with the
// exit code (abi/outside_scanners.h):
//   0 nothing found, 4 a virus was found (file left alone),
//   6 a virus was found and every infected file deleted ("/E"),
//   74 a file could not be read or scanned (whatever else was found),
//   78 no usable engine or virus database: the folder holds no signatures
//      or a signature file that does not load; nothing was scanned.
// Report lines: a first line beginning with the byte 0xFE, then one line per
// file: "<path><TAB>ok", "<path><TAB>infected: <virus name>" or
// "<path><TAB>not scanned (<why>)"; without an engine, one line saying why
// instead.
// A file the engine could not look into whole (a suspect finding, result 3)
// may be clean: before "/E" deletes it, a copy is kept in the installation's
// quarantine folder (outside/avengine/suspect_copy.h), reported as
// "<path><TAB>kept in the quarantine as <copy>"; one of which no copy could
// be kept is not deleted and counts as not scanned ("not scanned (no copy
// kept in the quarantine: <why>)").
// Switches "/-" (cure), "/M", "/P", "/B", "/Y", "/R", "/*" are accepted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi/outside_scanners.h"
#include "outside/avengine/loaded_engine.h"
#include "outside/avengine/suspect_copy.h"
#include "platform/group_files.h"
#include "platform/process.h"

namespace {

struct Run {
  pxav::LoadedEngine engine;
  bool delete_infected = false;
  std::string quarantine;  // where suspect files are kept before they are deleted
  std::FILE* report = nullptr;
  int found = 0;
  int deleted = 0;
  int not_scanned = 0;
};

void Line(Run& run, const std::string& text) {
  if (run.report) std::fprintf(run.report, "%s\r\n", text.c_str());
}

void ScanPath(Run& run, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    ++run.not_scanned;
    Line(run, path + "\tnot scanned (" + std::strerror(errno) + ")");
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) {
      ++run.not_scanned;
      Line(run, path + "\tnot scanned (" + std::strerror(errno) + ")");
      return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) ScanPath(run, path + "/" + n);
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  KavScanRecord rec{};
  const std::int32_t rc = run.engine.Scan(path, rec);
  if (rc < 0 || (rec.code != 0 && rec.code != 1 && rec.code != 3)) {
    ++run.not_scanned;
    Line(run, path + "\tnot scanned (" + (rc < 0 ? "the file could not be read" : "the engine gave no verdict") + ")");
    return;
  }
  if (rec.code == 0) {
    Line(run, path + "\tok");
    return;
  }
  rec.virus_name[sizeof rec.virus_name - 1] = '\0';
  ++run.found;
  Line(run, path + "\tinfected: " + (rec.virus_name[0] ? rec.virus_name : "Unknown"));
  if (!run.delete_infected) return;
  if (rec.code == 3) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const std::string kept = fd >= 0 ? pxav::KeepSuspectCopy(fd, path, run.quarantine) : "";
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (kept.empty()) {
      ++run.not_scanned;
      Line(run, path + "\tnot scanned (no copy kept in the quarantine: " + std::strerror(error) + ")");
      return;
    }
    Line(run, path + "\tkept in the quarantine as " + kept);
  }
  if (::unlink(path.c_str()) == 0) ++run.deleted;
}

bool IsSwitch(const std::string& a) {
  static const char* known[] = {"/-", "/M", "/P", "/B", "/Y", "/R", "/*", "/E"};
  for (const char* k : known)
    if (strcasecmp(a.c_str(), k) == 0) return true;
  return a.size() > 4 && strncasecmp(a.c_str(), "/WA=", 4) == 0;
}

std::string ParentDirectory(const std::string& dir) {
  const std::size_t cut = dir.find_last_of('/');
  return cut == std::string::npos || cut == 0 ? "/" : dir.substr(0, cut);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  std::string report_path;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!IsSwitch(a)) {
      paths.push_back(a);
    } else if (strcasecmp(a.c_str(), "/E") == 0) {
      run.delete_infected = true;
    } else if (strncasecmp(a.c_str(), "/WA=", 4) == 0) {
      report_path = a.substr(4);
    }
  }
  if (!report_path.empty()) run.report = px::fopen_group(report_path, "ab");
  Line(run, "\xFE AVPDOS32 scan report");
  const std::string folder = px::module_dir();
  const std::string why = run.engine.Start(ParentDirectory(folder) + "/" KAV_LIBRARY_NAME, folder);
  if (!why.empty()) {
    Line(run, "AVPDOS32 cannot scan: " + why + ".");
    std::fprintf(stderr, "avpdos32: %s\n", why.c_str());
    if (run.report) std::fclose(run.report);
    return pxscan::kAvpNoDatabase;
  }
  run.quarantine = pxav::InstallationQuarantine(ParentDirectory(folder));
  for (const auto& p : paths) ScanPath(run, p);
  run.engine.Stop();
  if (run.report) std::fclose(run.report);
  if (run.not_scanned > 0) return pxscan::kAvpNotScanned;
  if (run.found == 0) return pxscan::kAvpNothingFound;
  return run.delete_infected && run.deleted == run.found ? pxscan::kAvpDeleted : pxscan::kAvpInfected;
}
