#include "engine/run/housekeeping.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/base/engine.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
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
    if (!f.is_directory)
      files = true;
    else if (f.name != kRunMark + 1)
      subdirectories = true;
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
  // The mark shows up already locked (platform/group_files.h makes it whole),
  // and is the product group's: another member's engine that finds this
  // run dead removes the directory.
  const std::string mark = name + kRunMark;
  int fd = -1;
  if (px::make_group_folder(mark)) {
    const int mark_fd = px::open_folder(mark);
    if (mark_fd >= 0) {
      fd = px::create_in_folder(mark_fd, "lock", px::kGroupFileMode,
                                [](int lock) { return ::flock(lock, LOCK_EX | LOCK_NB) == 0; });
      ::close(mark_fd);
    }
  }
  // Without its mark the directory still serves; a kill leaves it behind.
  if (fd >= 0) {
    if (HeldMark() >= 0) ::close(HeldMark());
    HeldMark() = fd;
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
    int fd = px::open_group_file(dir + kRunMark + "/lock", O_RDONLY);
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
