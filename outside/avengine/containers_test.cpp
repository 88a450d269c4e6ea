// The search for containers the engine unpacks itself: each kind where its
// readers find it, and bytes that only look like one passed by.
#include "outside/avengine/containers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outside/avengine/container_test_support.h"

namespace {

using pxav::ContainerKind;

// Puts the low byte first, as Le32 and Le64 in containers.cpp read it: Le(0x12345678, 4) gives 78
// 56 34 12. `bytes` must not exceed 8, the width of `v`.
std::string Le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A 7z start header for a directory of `size` bytes at `offset`; `good`:
// with its checksum.
std::string SevenZipStart(bool good = true) {
  // These 8 + 8 + 4 bytes are the 20 that Is7zStartHeader runs its CRC-32 over, at offset 12 of
  // the header. The last field can hold any value, as the search does not check it.
  const std::string tail = Le(100, 8) + Le(40, 8) + Le(0x12345678, 4);
  const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(tail.data()), 20));
  // The length 8 is spelled out because the literal holds a zero byte, which would otherwise end
  // the string early. Flipping one bit of the checksum is enough to make it wrong. The 140 filler
  // bytes give the directory room: offset 100 plus size 40.
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le(good ? crc : crc ^ 1, 4) + tail + std::string(140, 'x');
}

// The header takes 1 + 4 + 8 = 13 bytes, so `first` lands at index 13, the byte IsLzmaAlone wants
// to be zero. With the 40 bytes of filler the result is 54 bytes long, which the long-file test
// below adds to an offset.
std::string Lzma(std::uint8_t props, std::uint32_t dict, std::uint64_t size, char first = '\0') {
  return std::string(1, static_cast<char>(props)) + Le(dict, 4) + Le(size, 8) + first + std::string(40, 'q');
}

// A file and the container a search finds in it, where.
struct FoundCase {
  const char* name;
  std::string data;
  ContainerKind kind;
  // Stays 0 where nothing is found, the default of FoundContainer: the long-file test compares it
  // for that kind too.
  std::size_t offset;
};

TEST(FindContainer, EachKindWhereItsReadersFindIt) {
  // Each '7' and 'R' in here is a candidate the search has to try and reject before it reaches the
  // real signature at offset 2 + 3000 + 500 = 3502.
  const std::string stub = "MZ" + std::string(3000, '7') + std::string(500, 'R');
  const std::string rar = containertest::Rar4Stored({{"a.txt", "hello"}});
  std::string bad_rar = rar;
  // Index 7 is the first byte after the seven-byte signature, the low half of the stored 16-bit
  // checksum.
  bad_rar[7] ^= 1;  // the main header's checksum
  // RAR 5: signature, then a main header (CRC-32, size 3, type 1, flags 0, archive flags 0).
  const std::string body("\x03\x01\x00\x00", 4);
  // The checksum covers the size byte and the 3 bytes it announces, 4 in all, as IsRarStart counts
  // them (used 1 + head 3).
  const auto crc5 = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), 4));
  const std::string rar5 = std::string("Rar!\x1A\x07\x01\x00", 8) + Le(crc5, 4) + body + std::string(20, 'z');
  // A ContentInfo of signedData (1.2.840.113549.1.7.2), and of enveloped data (.3).
  const std::string oid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07", 10);
  // The outer length says 256 bytes but only 37 follow, so this case holds only while signed data
  // is recognised by how it begins.
  const std::string signed_data = std::string("\x30\x82\x01\x00", 4) + oid + "\x02" +
                                  std::string("\xa0\x82\x01\x00\x30\x82", 6) + std::string(20, 'x');
  const std::string signed_ber = std::string("\x30\x80", 2) + oid + std::string("\x02\xa0\x80\x30\x80", 5);
  const std::string signed_base64 = "MIIBAAYJKoZIhvcNAQcCoIIBADCCeHh4eHh4eHh4eHh4eHh4eHh4eHg=\r\n";
  // Differs from `signed_data` in one byte, the last of the object identifier.
  const std::string enveloped = std::string("\x30\x82\x01\x00", 4) + oid + "\x03" +
                                std::string("\xa0\x82\x01\x00\x30\x82", 6) + std::string(20, 'x');
  // Most refused cases miss a single rule. A dictionary of 5 << 20 is rounded up to 6 << 20 and so
  // differs, while 3 << 20 comes back unchanged. Compress flags 0x91 give a code width of 17, one
  // above the limit, and 0xF0 sets the bits of mask 0x60. Keep the data short: the loop below
  // searches every beginning of it, so the work grows with the square of its length.
  const FoundCase cases[] = {
      {"7z", SevenZipStart(), ContainerKind::k7z, 0},
      {"7z after a stub", stub + SevenZipStart(), ContainerKind::k7z, stub.size()},
      {"7z mark without its checksum", stub + SevenZipStart(false), ContainerKind::kNone, 0},
      {"7z start header cut", SevenZipStart().substr(0, 31), ContainerKind::kNone, 0},
      {"bzip2", std::string("BZh91AY&SY", 10) + "xxxx", ContainerKind::kBzip2, 0},
      {"bzip2 empty stream", std::string("BZh9\x17\x72\x45\x38\x50\x90", 10), ContainerKind::kBzip2, 0},
      {"BZh and text", "BZh9 is not a stream", ContainerKind::kNone, 0},
      {"bzip2 not at the start", "x" + std::string("BZh91AY&SY", 10), ContainerKind::kNone, 0},
      {"lzma", Lzma(0x5D, 1u << 23, ~0ull), ContainerKind::kLzma, 0},
      {"lzma 3 * 2^n dictionary, known size", Lzma(0x5D, 3u << 20, 68), ContainerKind::kLzma, 0},
      {"lzma other dictionary", Lzma(0x5D, 5u << 20, 68), ContainerKind::kNone, 0},
      {"lzma size of 256 GiB", Lzma(0x5D, 1u << 23, 1ull << 38), ContainerKind::kNone, 0},
      {"lzma properties out of range", Lzma(225, 1u << 23, ~0ull), ContainerKind::kNone, 0},
      {"lzma range coder not starting at 0", Lzma(0x5D, 1u << 23, ~0ull, '\x01'), ContainerKind::kNone, 0},
      {"zstd", std::string("\x28\xB5\x2F\xFD", 4) + "frame", ContainerKind::kZstd, 0},
      {"zstd skippable frame", std::string("\x5A\x2A\x4D\x18", 4) + "skip", ContainerKind::kZstd, 0},
      {"compress", std::string("\x1F\x9D\x90", 3) + "codes", ContainerKind::kCompress, 0},
      {"compress with reserved bits", std::string("\x1F\x9D\xF0", 3) + "codes", ContainerKind::kNone, 0},
      {"compress code width 17", std::string("\x1F\x9D\x91", 3) + "codes", ContainerKind::kNone, 0},
      {"ar", "!<arch>\ndebian-binary   ", ContainerKind::kAr, 0},
      {"rpm", containertest::Rpm("payload"), ContainerKind::kRpm, 0},
      {"rpm lead cut", std::string("\xED\xAB\xEE", 3), ContainerKind::kNone, 0},
      {"lz4 frame", std::string("\x04\x22\x4D\x18\x64\x40\xA7", 7) + "blocks", ContainerKind::kLz4, 0},
      {"lz4 frame of another version", std::string("\x04\x22\x4D\x18\xA4\x40\xA7", 7) + "blocks", ContainerKind::kNone,
       0},
      {"lz4 legacy", std::string("\x02\x21\x4C\x18\x10\x00\x00", 7) + "block", ContainerKind::kLz4, 0},
      {"lzip", std::string("LZIP\x01\x0C", 6) + "coder", ContainerKind::kLzip, 0},
      {"lzip version 0", std::string("LZIP\x00\x0C", 6) + "coder", ContainerKind::kNone, 0},
      {"lzip dictionary too small", std::string("LZIP\x01\x0B", 6) + "coder", ContainerKind::kNone, 0},
      {"lzop", std::string("\x89LZO\x00\x0D\x0A\x1A\x0A", 9) + "header", ContainerKind::kLzop, 0},
      {"lzop mark cut", std::string("\x89LZO\x00\x0D\x0A\x1A", 8), ContainerKind::kNone, 0},
      {"rar 4", rar, ContainerKind::kRar, 0},
      {"rar 4 after a stub", stub + rar, ContainerKind::kRar, stub.size()},
      {"rar 4 main header checksum wrong", bad_rar, ContainerKind::kNone, 0},
      {"rar 5", rar5, ContainerKind::kRar, 0},
      {"rar 5 cut", rar5.substr(0, 14), ContainerKind::kNone, 0},
      {"signed data", signed_data, ContainerKind::kPkcs7, 0},
      {"signed data of indefinite length", signed_ber, ContainerKind::kPkcs7, 0},
      {"signed data in base64", "\r\n" + signed_base64, ContainerKind::kPkcs7, 0},
      {"signed data in PEM", "-----BEGIN PKCS7-----\r\n" + signed_base64, ContainerKind::kPkcs7, 0},
      {"enveloped data", enveloped, ContainerKind::kNone, 0},
      {"signed data not at the start", "x" + signed_data, ContainerKind::kNone, 0},
      {"text", "plain words, nothing packed", ContainerKind::kNone, 0},
      {"empty", "", ContainerKind::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the empty case this is still a valid pointer, so the size checks are exercised and not
    // the early return for null.
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.data.data());
    const pxav::FoundContainer found = pxav::FindContainer(bytes, c.data.size());
    EXPECT_EQ(found.kind, c.kind);
    if (c.kind != ContainerKind::kNone) {
      EXPECT_EQ(found.offset, c.offset);
    }
    // Byte by byte: no shorter beginning finds a container further on.
    for (std::size_t n = 0; n < c.data.size(); ++n) {
      const pxav::FoundContainer part = pxav::FindContainer(bytes, n);
      // A cut file may rightly be recognised already (ten bytes do for bzip2), so only the offset
      // is checked. With n = 0 any find at all would fail.
      if (part.kind != ContainerKind::kNone) {
        EXPECT_LT(part.offset, n);
      }
    }
  }
}

// A search through a long file goes in order and tells how far it went,
// never past the container it finds (what lies before is let go of); a
// header across the place where it tells is still read whole.
TEST(FindContainer, ALongFileIsSearchedInOrder) {
  const std::string rar = containertest::Rar4Stored({{"a.txt", "hello"}});
  const std::size_t mib = 1u << 20;
  // Holds neither '7' nor 'R', so a window of it offers no candidates.
  auto filler = [](std::size_t n) { return std::string(n, 'x'); };
  // The places are chosen around the search's 4 MiB window. In the first case 10 bytes of the
  // 32-byte start header lie before the border and 22 after it; in the second the signature is the
  // first byte of the next window. The .lzma cases show that this weak mark counts only once the
  // whole file has been searched for 7z and RAR.
  const FoundCase cases[] = {
      {"7z across 4 MiB", filler(4 * mib - 10) + SevenZipStart(), ContainerKind::k7z, 4 * mib - 10},
      {"rar at 4 MiB", filler(4 * mib) + rar, ContainerKind::kRar, 4 * mib},
      {"7z at 9 MiB", filler(9 * mib) + SevenZipStart(), ContainerKind::k7z, 9 * mib},
      {"a .lzma beginning, a 7z at 5 MiB", Lzma(0x5D, 1u << 23, ~0ull) + filler(5 * mib) + SevenZipStart(),
       ContainerKind::k7z, 5 * mib + 54},
      {"a .lzma beginning only", Lzma(0x5D, 1u << 23, ~0ull) + filler(9 * mib), ContainerKind::kLzma, 0},
      {"nothing", filler(9 * mib), ContainerKind::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> told;
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.data.data());
    const pxav::FoundContainer found =
        pxav::FindContainer(bytes, c.data.size(), [&](std::size_t passed) { told.push_back(passed); });
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.offset, c.offset);
    if (c.kind == ContainerKind::kNone) {
      // Stops the test here if nothing was told, since back() needs an element. For 9 MiB of
      // filler the reports are 4, 8 and 9 MiB.
      ASSERT_FALSE(told.empty());
      EXPECT_EQ(told.back(), c.data.size());
    }
    for (std::size_t i = 0; i < told.size(); ++i) {
      if (i > 0) {
        EXPECT_GT(told[i], told[i - 1]);
      }
      EXPECT_LE(told[i], c.data.size());
      // The scanner releases the mapped pages before each reported place, so a report must not go
      // beyond the archive's start; equal is fine, as for the RAR at 4 MiB. A .lzma is left out:
      // it begins at 0 and is decided after every window was reported.
      if (c.kind == ContainerKind::k7z || c.kind == ContainerKind::kRar) {
        EXPECT_LE(told[i], c.offset);
      }
    }
  }
}

}  // namespace
