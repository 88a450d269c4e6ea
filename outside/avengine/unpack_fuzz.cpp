// libFuzzer target: any bytes unpacked as each container kind the engine
// unpacks itself, within a small budget: what comes out is read whole and
// never exceeds the budget.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iterator>

#include "outside/avengine/unpack.h"

// Lets the first input byte pick a container kind, then has Unpack run over the buffer with a
// fresh budget. The receiver checks each file as it is handed over and adds up the sizes for a
// last check; a broken rule traps, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pxav::ContainerKind;
  if (size < 1) return 0;
  static const ContainerKind kinds[] = {
      ContainerKind::k7z, ContainerKind::kBzip2, ContainerKind::kLzma, ContainerKind::kZstd,  ContainerKind::kCompress,
      ContainerKind::kAr, ContainerKind::kRar,   ContainerKind::kRpm,  ContainerKind::kPkcs7, ContainerKind::kMail};
  // The remainder keeps the index in range: a first byte of 23 gives 23 % 10 = 3, kZstd.
  const ContainerKind kind = kinds[data[0] % std::size(kinds)];
  pxav::UnpackBudget budget;
  budget.max_file_size = 4u << 20;
  budget.bytes_left = 8u << 20;
  budget.files_left = 64;
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  budget.temp_folder = "/tmp";
  std::uint64_t total = 0;
  pxav::Unpack({kind, 1}, data, size, budget, [&](const pxav::UnpackedFile& file) {
    if (file.size > budget.max_file_size) __builtin_trap();
    total += file.size;
    if (file.fd >= 0) {
      char block[4096];
      std::uint64_t read = 0;
      // A read error also ends the loop, and then shows as a short count below.
      for (ssize_t n; (n = ::read(file.fd, block, sizeof block)) > 0;) read += static_cast<std::uint64_t>(n);
      if (read != file.size) __builtin_trap();
    } else if (file.size > 0 && !file.data) {
      __builtin_trap();
    }
    return true;
  });
  // Held against the starting figure, since unpacking draws on budget.bytes_left.
  if (total > (8u << 20)) __builtin_trap();
  return 0;
}
