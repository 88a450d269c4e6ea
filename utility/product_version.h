#pragma once
// The product version the programs show: verinfo.ini [General] Version of
// the installation. A verinfo.ini that is there but cannot be read whole
// (a FIFO or a folder in its place, too large, not readable) is said in
// the version's place, never shown as a blank version.
#include <string>

#include "utility/setting_keys.h"

namespace px {

struct ShownVersion {
  std::string text;  // the version; when !read, why it could not be read
  bool read = true;  // false: verinfo.ini is there and cannot be read whole
};

// The version from the installation's verinfo.ini (missing: the key's
// default, an empty text), or the reason in words: "verinfo.ini cannot be
// read: it is a FIFO (named pipe), not a file".
ShownVersion ProductVersion(const SettingFiles& files);

}  // namespace px
