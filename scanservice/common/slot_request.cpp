/*
 * Turns the raw fields of a posted slot into a private copy with bounded lengths, which the worker
 * then uses for its copies.
 */
#include "scanservice/common/slot_request.h"

#include <cstring>

#include "abi/scan_protocol.h"

namespace pxscan {

SlotRequest ReadSlotRequest(const unsigned char* slot, std::uint32_t buffer_size) {
  SlotRequest r;
  r.event_number = load_i32(slot, kSlotEventNumber);
  r.function = static_cast<std::uint32_t>(load_i32(slot, kSlotFunction));
  // A negative value becomes a huge unsigned one (-1 gives 4294967295), so the upper bound below
  // cuts it too.
  r.length = static_cast<std::uint32_t>(load_i32(slot, kSlotRequestLength));
  r.capacity = static_cast<std::uint32_t>(load_i32(slot, kSlotReplyCapacity));
  // Lengths come from a client: keep them inside the slot.
  if (r.length > buffer_size - kSlotRequest) r.length = static_cast<std::uint32_t>(buffer_size - kSlotRequest);
  // The reply half opens with a 4-byte length: 4096 leaves 4092.
  if (r.capacity > buffer_size - 4) r.capacity = buffer_size - 4;
  return r;
}

std::string RequestPath(const void* request, std::uint32_t length, std::size_t offset) {
  // Must precede the subtraction, which would wrap.
  if (length <= offset) return {};
  std::size_t n = length - offset;
  if (n > kPathField - 1) n = kPathField - 1;
  const char* field = static_cast<const char*>(request) + offset;
  // Without a NUL in range, all n characters are taken.
  const void* nul = std::memchr(field, '\0', n);
  return std::string(field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : n);
}

}  // namespace pxscan
