#include "utility/product_version.h"

#include <optional>

#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "utility/setting_catalogue.h"

namespace px {

ShownVersion ProductVersion(const SettingFiles& files) {
  const std::string path = files.PathOf(SettingFile::kVerInfoIni);
  if (const std::optional<std::string> why = profile_unreadable(path))
    return {base_name(resolve_case(path)) + " cannot be read: " + *why, false};
  return {ReadText(keys::verinfo::kVersion, files.Reader()), true};
}

}  // namespace px
