#pragma once
// The engine's own unpacking of the containers it cannot unpack whole
// (containers.h): 7z, RAR and ar archives, RPM packages and the bzip2,
// Zstandard, compress, LZ4 and lzip streams through libarchive, legacy
// .lzma files through liblzma, and the content of PKCS#7 signed data
// through OpenSSL (signed_data.h: one file, in memory; none for signed data
// without a content). A MIME entity (a signed one, or a mail libclamav
// took for text: kMail) comes out as the one part of a mail around it:
// libclamav reads the header of a part whole, while it takes a file whose
// own header runs long or lacks a Content-Type for text and would leave
// its attachments shut. An lzop file, which libarchive would hand to the
// outside program, is not unpacked (kUnreadable). Every file that comes out
// is handed over whole, in memory or in an unnamed temporary file of the
// engine's temporary folder (nothing is ever written under a name the
// container gives), within the limits of the scan.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "outside/avengine/containers.h"

namespace pxav {

// What the unpacking of one scan may still use; every container unpacked
// within the scan (also one inside another) draws on the same budget.
struct UnpackBudget {
  std::uint64_t max_file_size = 0;  // one unpacked file
  std::uint64_t bytes_left = 0;     // all unpacked bytes together
  std::uint64_t files_left = 0;
  std::chrono::steady_clock::time_point deadline;
  std::string temp_folder;  // for files too large to be kept in memory
};

// One unpacked file: `data` (in memory) or `fd` (an unnamed temporary file,
// read from offset 0), `size` bytes; `name` as the container names it.
struct UnpackedFile {
  std::string name;
  const unsigned char* data = nullptr;
  int fd = -1;
  std::uint64_t size = 0;
};

enum class UnpackEnd {
  kWhole,        // every file came out and was handed over
  kStopped,      // the receiver asked to stop
  kEncrypted,    // an entry or the directory is encrypted
  kUnreadable,   // the container cannot be unpacked (a coder not known here, damage, memory)
  kBroken,       // the data end or break off: what came before was handed over
  kMaxFileSize,  // a file larger than the budget allows
  kMaxScanSize,  // more bytes than the budget allows
  kMaxFiles,     // more files than the budget allows
  kMaxScanTime,  // the deadline passed
  kNoTempFile,   // a temporary file could not be made or written
};

// Unpacks the container `found` of the `size` bytes of `data` and hands each
// file to `receive` (false: stop). Files handed over stay valid only during
// the call.
UnpackEnd Unpack(const FoundContainer& found, const unsigned char* data, std::size_t size, UnpackBudget& budget,
                 const std::function<bool(const UnpackedFile&)>& receive);

}  // namespace pxav
