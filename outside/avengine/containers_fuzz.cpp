// libFuzzer target: any bytes through the search for containers the engine
// unpacks itself, which reads nothing outside them and finds a container
// only where one can begin.
#include <cstdint>

#include "outside/avengine/containers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pxav::FoundContainer found = pxav::FindContainer(data, size);
  if (found.kind == pxav::ContainerKind::kNone) return 0;
  if (found.offset >= size || *pxav::ContainerName(found.kind) == '\0') __builtin_trap();
  const bool anywhere = found.kind == pxav::ContainerKind::k7z || found.kind == pxav::ContainerKind::kRar;
  if (!anywhere && found.offset != 0) __builtin_trap();
  return 0;
}
