#pragma once
// For the fuzz targets and tests of readers that take a text-mode stream:
// given bytes as such a stream, through a file of its own.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/testsupport.h"
#include "utility/text_file.h"

namespace px::test {

class TextModeFile {
 public:
  explicit TextModeFile(std::string_view tag) : tmp_(tag), path_(tmp_.str() + "/text.txt") {}

  // `bytes` as a text-mode stream (textfile_open), the file written anew;
  // null when it could not be. Close it with textfile_close.
  std::FILE* open(std::string_view bytes) const {
    return write_file(path_, bytes) ? textfile_open(path_.c_str(), "r") : nullptr;
  }

 private:
  TempDir tmp_;
  std::string path_;
};

}  // namespace px::test
