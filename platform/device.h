#pragma once
// Devices of outside drivers ("\\.\NAME" on Windows) and their I/O control
// requests (DeviceIoControl).
//
// A device is a Unix stream socket "<system root>/devices/<NAME>" served by
// the driver's stand-in. One request per connection:
//
//   request  code   (4 bytes, little endian)  the I/O control code
//            length (4 bytes, little endian)  of the input block
//            block  (length bytes)            the input buffer
//   answer   status (4 bytes, little endian)  0 = done, else a Win32 error code
//            block  (output length bytes)     the output buffer
//
// The caller knows the output length (the requests of this system use one
// buffer for input and output, so it equals the input length). A device
// that is missing, refuses the connection, answers short or does not answer
// within the time-out fails the request.
#include <cstdint>
#include <string>
#include <string_view>

namespace px {

// "\\.\IVRELMX" -> "<system root>/devices/IVRELMX"; a name without the
// "\\.\" prefix is taken as it stands. Empty for an empty name or one that
// would leave the directory.
std::string device_path(std::string_view device_name);

// Sends one request and reads the answer. True when the device answered
// status 0; `out` then holds `out_length` bytes. False otherwise, with the
// last error set (ERROR_FILE_NOT_FOUND: no such device; the device's status;
// ERROR_TIMEOUT; ERROR_INVALID_DATA for a short answer).
bool device_io_control(std::string_view device_name, std::uint32_t code, std::string_view in, std::size_t out_length,
                       std::string* out, std::uint32_t timeout_ms = 10000);

}  // namespace px
