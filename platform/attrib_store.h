#pragma once
// The store of emulated file attributes (not for callers outside
// platform/): one record per file identity, "<root>/attrib/<dev>-<inode>",
// holding HIDDEN and SYSTEM and whether ARCHIVE was cleared, with the size,
// last-write time and change time the file had then. Reading and removing
// records lives here; writing them is attrib.cpp's (through replace_file).
//
// A record is removed wherever its file goes through this layer (deleted,
// replaced, moved across file systems) and, when it holds nothing but the
// cleared ARCHIVE, when its file is renamed (see attrib.cpp), so that the
// store keeps records of the files that still need one.
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace px::detail {

struct AttributeRecord {
  std::uint32_t flags = 0;  // HIDDEN | SYSTEM
  bool cleared = false;     // ARCHIVE cleared at the state below
  long long size = 0;
  long long mtime_ns = 0;
  long long ctime_ns = 0;
};

// The store's folder and the record path of the file identity `st`.
std::string attribute_store();
std::string attribute_record_path(const struct stat& st);

// Reads the record of `st`; false when there is none (or none whole). A
// record the store's kept listing does not hold is not looked for.
bool load_attribute_record(const struct stat& st, AttributeRecord* record);

// Removes the record of `st`, if any.
void forget_attributes(const struct stat& st);

}  // namespace px::detail
