// libFuzzer target: a posted slot of the scan server's mapping as a client
// left it, taken as the server takes it. Input: the slot's bytes (the rest
// of the slot zero), the first byte choosing the server's buffer size. The
// request and reply lengths stay inside the slot; the path fields read no
// byte past the request the client sent, and each is a text of at most 259
// characters without a NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "abi/scan_protocol.h"
#include "platform/fuzz_check.h"
#include "scanservice/common/slot_request.h"

using namespace pxscan;

namespace {

using px::fuzz::check;

void checkPath(const std::string& path) {
  check(path.size() < kPathField);
  check(path.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The smallest buffer a server starts with, its default, and a larger one.
  const std::uint32_t sizes[] = {static_cast<std::uint32_t>(kScanRequestSize + kSlotRequest), kDefaultBufferSize, 4096};
  const std::uint32_t b = sizes[data[0] % 3];
  auto slot = std::make_unique<unsigned char[]>(2 * std::size_t(b));
  std::memset(slot.get(), 0, 2 * std::size_t(b));
  std::memcpy(slot.get(), data + 1, std::min<std::size_t>(size - 1, 2 * std::size_t(b)));

  const SlotRequest r = ReadSlotRequest(slot.get(), b);
  check(kSlotRequest + std::size_t(r.length) <= b);
  check(std::size_t(b) + 4 + r.capacity <= 2 * std::size_t(b));
  // The request as the server hands it on: exactly the bytes the client sent.
  auto request = std::make_unique<unsigned char[]>(r.length + 1);
  std::memcpy(request.get(), slot.get() + kSlotRequest, r.length);
  for (std::size_t offset : {std::size_t(0), kPathField}) {
    const std::string path = RequestPath(request.get(), r.length, offset);
    checkPath(path);
    if (offset < r.length) check(std::memcmp(path.data(), request.get() + offset, path.size()) == 0);
  }
  return 0;
}
