// libFuzzer target: any bytes through the ZIP structure check, which reads
// nothing outside them and answers one of its names or nothing.
#include <cstdint>
#include <cstring>

#include "outside/avengine/zipcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* why = pxav::ZipSuspect(data, size, 1000);
  if (why && std::strncmp(why, "Heuristics.", 11) != 0) __builtin_trap();
  return 0;
}
