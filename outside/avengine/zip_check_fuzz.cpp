// libFuzzer target: any bytes through the ZIP structure check, which reads
// nothing outside them, answers one of its names or nothing, and puts an
// archive it finds after a prefix inside them. The seeds hold archives
// after a prefix in the shapes writers make and those that lie.
#include <cstdint>
#include <cstring>

#include "outside/avengine/zip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t prefix = 0;
  const char* why = pxav::ZipSuspect(data, size, 1000, &prefix);
  if (why && std::strncmp(why, "Heuristics.", 11) != 0) __builtin_trap();
  if (prefix != 0 && (why || prefix >= size)) __builtin_trap();
  return 0;
}
