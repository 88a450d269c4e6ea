/*
 * Builds the name a message file takes in its destination directory, switching to random digits if
 * that name already exists.
 */
#include "engine/mime/hand_on_target.h"

#include "platform/files.h"
#include "platform/path_case.h"
#include "utility/general.h"

namespace px::engine {

std::string HandOnName(const std::string& path) {
  std::string copy = path;
  std::string name = getfnptr(copy);
  if (!name.empty()) name.back() = 'G';
  return name;
}

std::string HandOnTarget(const std::string& dir, const std::string& path, bool* free) {
  std::string target = px::join_path(dir, HandOnName(path));
  const bool is_free = px::name_is_free(target);
  if (free) *free = is_free;
  // A name taken only in another letter case is kept, with `free` false; `free` describes this
  // first name even when the digits replace it.
  if (!is_free && px::path_exists(target)) {
    std::string digits;
    creattemp1(digits, 0);
    target = px::join_path(dir, px::base_name(digits) + ".MSG");
  }
  return target;
}

}  // namespace px::engine
