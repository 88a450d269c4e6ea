#pragma once
// What a client put into a posted slot of the shared mapping, as the scan
// server takes it: the slot's fields with the lengths kept inside the slot,
// and the path fields of a request. The bytes are the client's: nothing
// here trusts a length or a terminator it wrote.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pxscan {

struct SlotRequest {
  std::int32_t event_number = 0;  // of the client's event to set when done
  std::uint32_t function = 0;
  std::uint32_t length = 0;    // of the request, at most buffer_size - 20
  std::uint32_t capacity = 0;  // of the reply, at most buffer_size - 4
};

// The fields of the slot at `slot` (2 x `buffer_size` bytes, buffer_size at
// least kScanRequestSize + 20): a request length or reply capacity the
// client gave beyond the slot is cut to the slot.
SlotRequest ReadSlotRequest(const unsigned char* slot, std::uint32_t buffer_size);

// The path field at `offset` of a request of `length` bytes: its text up to
// the first NUL, at most kPathField - 1 characters; the bytes past the
// request's length count as NULs.
std::string RequestPath(const void* request, std::uint32_t length, std::size_t offset);

}  // namespace pxscan
