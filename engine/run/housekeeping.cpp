#include "engine/run/housekeeping.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/base/engine.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine {

namespace {

// The mark of a message work directory and the lock this run holds on it.
constexpr const char* kRunMark = "/.pxrun";
int& HeldMark() {
  static int fd = -1;
  return fd;
}

}  // namespace

void EmptyMessageWorkDir(const std::string& dir) {
  bool files = false;
  bool subdirectories = false;
  for (const auto& f : px::list_directory(px::join_path(dir, "*"))) {
    if (!f.is_directory) files = true;
    else if (f.name != kRunMark + 1) subdirectories = true;
  }
  if (files) myDeleteFiles(dir, "*");
  if (subdirectories) myDeleteDirectories(dir);
}

// A waiting update ("DOWNLOAD.SEM") is left alone here: only the update
// commit decides about it.
std::string CreateMessageWorkDir(const std::string& parent) {
  std::string name = px::get_temp_file_name(px::no_trailing_slash(parent), "PARCELOX");
  if (name.empty()) return "";
  px::delete_file(name);
  if (name.size() > 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
  if (!px::create_directory(name)) return "";
  // The mark shows up already locked: it is locked under another name first.
  const std::string mark = name + kRunMark;
  const std::string fresh = mark + "/lock.new";
  int fd = ::mkdir(mark.c_str(), 0700) == 0 ? ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::rename(fresh.c_str(), (mark + "/lock").c_str()) == 0) {
    if (HeldMark() >= 0) ::close(HeldMark());
    HeldMark() = fd;
  } else if (fd >= 0) {
    // Without its mark the directory still serves; a kill leaves it behind.
    ::close(fd);
    ::unlink(fresh.c_str());
  }
  return name;
}

void RemoveMessageWorkDir(const std::string& dir_in) {
  if (dir_in.empty()) return;
  const std::string dir = px::no_trailing_slash(dir_in);
  // Only an empty directory goes; one that still holds files keeps its mark,
  // so the next start removes it once this run has ended.
  for (const auto& e : px::list_directory(dir + "/*"))
    if (e.name != kRunMark + 1) return;
  ::unlink((dir + kRunMark + "/lock").c_str());
  ::rmdir((dir + kRunMark).c_str());
  if (HeldMark() >= 0) ::close(HeldMark());
  HeldMark() = -1;
  px::remove_directory(dir);
}

void RemoveDeadWorkDirs(const std::string& parent_in) {
  const std::string parent = px::no_trailing_slash(parent_in);
  for (const auto& e : px::list_directory(parent + "/PAR*")) {
    if (!e.is_directory) continue;
    const std::string dir = parent + "/" + e.name;
    int fd = ::open((dir + kRunMark + "/lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;  // no work directory of ours
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(Engine().install_dir + "PXLTEMP/" + e.name, ec);
      std::filesystem::remove_all(dir, ec);
    }
    ::close(fd);
  }
}

}  // namespace px::engine
