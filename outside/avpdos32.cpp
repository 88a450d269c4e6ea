// avpdos32: the command-line virus scanner the engine runs from its AVPLITE
// folder. It scans the files (and directories, recursively) named on its
// command line for the signatures of the ClamAV-style ".ndb" databases
// beside it (lines "Name:0:*:hexbytes"), appends a report to the file given
// with "/WA=", and answers with the exit code:
//   0 nothing found, 4 a virus was found (file left alone),
//   6 a virus was found and the file deleted ("/E").
// Report lines: a first line beginning with the byte 0xFE, then one line per
// file: "<path><TAB>ok" or "<path><TAB>infected: <virus name>".
// Switches "/-" (cure), "/M", "/P", "/B", "/Y", "/R", "/*" are accepted; a
// file that cannot be read is reported as "<path><TAB>I/O error".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

struct Signature {
  std::string name;
  std::string bytes;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "Name:0:*:hex" (target type and offset as given are the only ones known).
void LoadDatabase(const std::string& path, std::vector<Signature>& out) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      auto colon = line.find(':', start);
      if (colon == std::string::npos) break;
      f.push_back(line.substr(start, colon - start));
      start = colon + 1;
    }
    if (f.size() != 3 || f[1] != "0" || f[2] != "*") continue;
    std::string hex = line.substr(start);
    if (hex.empty() || hex.size() % 2) continue;
    Signature s{f[0], {}};
    bool ok = true;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
      if (hi < 0 || lo < 0) {
        ok = false;
        break;
      }
      s.bytes += static_cast<char>(hi * 16 + lo);
    }
    if (ok && !s.name.empty()) out.push_back(s);
  }
}

std::vector<Signature> LoadDatabases(const std::string& dir) {
  std::vector<Signature> sigs;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return sigs;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".ndb") == 0) LoadDatabase(dir + "/" + name, sigs);
  }
  ::closedir(d);
  return sigs;
}

// The first signature found in the file; "" none; false when unreadable.
bool ScanFile(const std::string& path, const std::vector<Signature>& sigs, std::string& found) {
  found.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::size_t longest = 1;
  for (const auto& s : sigs) longest = std::max(longest, s.bytes.size());
  std::string window;
  std::vector<char> block(1 << 20);
  bool ok = true;
  for (;;) {
    std::size_t n = std::fread(block.data(), 1, block.size(), f);
    if (n == 0) {
      ok = !std::ferror(f);
      break;
    }
    window.append(block.data(), n);
    for (const auto& s : sigs)
      if (window.find(s.bytes) != std::string::npos) {
        found = s.name;
        std::fclose(f);
        return true;
      }
    if (window.size() > longest - 1) window.erase(0, window.size() - (longest - 1));
  }
  std::fclose(f);
  return ok;
}

struct Run {
  std::vector<Signature> sigs;
  bool delete_infected = false;
  std::FILE* report = nullptr;
  int found = 0;
  int deleted = 0;
};

void Line(Run& run, const std::string& text) {
  if (run.report) std::fprintf(run.report, "%s\r\n", text.c_str());
}

void ScanPath(Run& run, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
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
  std::string virus;
  if (!ScanFile(path, run.sigs, virus)) {
    Line(run, path + "\tI/O error");
    return;
  }
  if (virus.empty()) {
    Line(run, path + "\tok");
    return;
  }
  ++run.found;
  Line(run, path + "\tinfected: " + virus);
  if (run.delete_infected && ::unlink(path.c_str()) == 0) ++run.deleted;
}

bool IsSwitch(const std::string& a) {
  static const char* known[] = {"/-", "/M", "/P", "/B", "/Y", "/R", "/*", "/E"};
  for (const char* k : known)
    if (strcasecmp(a.c_str(), k) == 0) return true;
  return a.size() > 4 && strncasecmp(a.c_str(), "/WA=", 4) == 0;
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
  run.sigs = LoadDatabases(px::module_dir());
  if (!report_path.empty()) run.report = std::fopen(report_path.c_str(), "ab");
  Line(run, "\xFE AVPDOS32 scan report");
  for (const auto& p : paths) ScanPath(run, p);
  if (run.report) std::fclose(run.report);
  if (run.found == 0) return 0;
  return run.delete_infected && run.deleted == run.found ? 6 : 4;
}
