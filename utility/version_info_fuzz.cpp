// libFuzzer target: the version texts read from a Windows program's file
// (its RT_VERSION resource), whose every offset and length the file itself
// gives. The input is the file.
//
// A file that gives no version texts leaves the three outputs empty; the
// texts read are never longer than their UTF-16 in the file makes them.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fuzz_check.h"
#include "platform/testsupport.h"
#include "utility/install.h"

using px::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("version-info-fuzz");
  const std::string path = tmp.str() + "/program.exe";
  check(px::test::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size)));
  std::string file_version = "x", product_version = "x", description = "x";
  const bool found = px::GetVersionInformation(path.c_str(), &file_version, &product_version, &description);
  for (const std::string* text : {&file_version, &product_version, &description}) {
    check(found || text->empty());
    check(text->size() <= 2 * size);
  }
  return 0;
}
