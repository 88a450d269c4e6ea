#pragma once
// The sizes a 7z archive declares for itself, read before libarchive is
// given it: libarchive takes memory for its header, and for some streams
// (the BCJ2 filter's), as large as the archive says they are, before it
// has read a byte of them. An archive whose header lies outside its bytes,
// or that is too short for its own structure, cannot be looked into whole;
// one that declares a stream larger than the scan may still unpack is over
// the scan's limit.
#include <cstddef>
#include <cstdint>

namespace pxav {

// The start header of a 7z archive: signature, version, checksum, and where
// the header lies and how long it is.
inline constexpr std::size_t kSevenZipStartHeader = 32;

// The largest packed header read: far more than the headers of the most
// files a scan unpacks (a few hundred bytes each) take.
inline constexpr std::uint64_t kSevenZipHeaderMax = 64ull << 20;

enum class SevenZipSizes {
  kFit,           // every declared size is within the bytes and the limit
  kDamaged,       // the header lies outside the bytes, or does not parse
  kOverTheLimit,  // a stream (or packed header) declared larger than `unpack_limit`
  kTooManyFiles   // more files listed than `files_limit`
};

// The 7z archive of the `size` bytes of `data` (its signature at the
// beginning): the start header, the stream descriptions of its header and
// the number of files it lists (of a packed header, first those of the
// header's own stream, then those it holds).
SevenZipSizes CheckSevenZipSizes(const unsigned char* data, std::size_t size, std::uint64_t unpack_limit,
                                 std::uint64_t files_limit);

}  // namespace pxav
