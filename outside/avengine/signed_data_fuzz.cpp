// libFuzzer target: any bytes through the recognition of PKCS#7 signed data
// and, where it is recognised, the search for its end and its reading: the
// end lies within the bytes, a content handed over is never longer than
// the bytes it came from, and the look for a MIME entity reads nothing
// outside what it is given.
#include <cstdint>

#include "outside/avengine/containers.h"
#include "outside/avengine/signed_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pxav::IsMimeEntity(data, size);
  if (pxav::SignedDataEnd(data, size) > size) __builtin_trap();
  if (!pxav::IsSignedData(data, size)) return 0;
  pxav::ReadSignedData(data, size, [size](const unsigned char* content, std::size_t n) {
    if (n > size || (n > 0 && !content)) __builtin_trap();
    pxav::IsMimeEntity(content, n);
  });
  return 0;
}
