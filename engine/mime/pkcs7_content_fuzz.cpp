// libFuzzer target: a PKCS#7 (CMS) blob in, its content out.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/mime/pkcs7_content.h"
#include "platform/testsupport.h"

using namespace px::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("pkcs7-fuzz");
  const std::string blob = tmp.str() + "/smime.p7m", content = tmp.str() + "/content";
  px::test::write_file(blob, std::string_view(reinterpret_cast<const char*>(data), size));
  std::remove(content.c_str());
  const Pkcs7Content got = ReadPkcs7Content(blob, content);
  // A content is never more than the blob holds (base64 text: a quarter
  // more).
  if (got.error != 0) __builtin_trap();
  if (got.kind == Pkcs7Kind::kContent && px::test::read_file(content).size() > size) __builtin_trap();
  if (got.kind != Pkcs7Kind::kContent && px::test::read_file(content).size() != 0) __builtin_trap();
  return 0;
}
