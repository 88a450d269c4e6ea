// The engine's own unpacking: every file handed over whole (large ones in
// an unnamed temporary file), the budget of a scan kept, encrypted and
// damaged containers told apart, and a break in a weak-marked stream with
// what came before handed over.
#include "outside/avengine/unpack.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "outside/avengine/container_test_support.h"
#include "platform/testsupport.h"

namespace {

using pxav::ContainerKind;
using pxav::UnpackEnd;

struct Outcome {
  UnpackEnd end;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  bool any_on_disk = false;
};

pxav::UnpackBudget Budget(const std::string& folder) {
  pxav::UnpackBudget budget;
  budget.max_file_size = 8u << 20;
  budget.bytes_left = 16u << 20;
  budget.files_left = 100;
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  budget.temp_folder = folder;
  return budget;
}

Outcome Unpacked(const std::string& data, pxav::UnpackBudget& budget) {
  Outcome out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  out.end = pxav::Unpack(pxav::FindContainer(bytes, data.size()), bytes, data.size(), budget,
                         [&](const pxav::UnpackedFile& file) {
                           std::string content;
                           if (file.fd >= 0) {
                             out.any_on_disk = true;
                             char block[65536];
                             for (ssize_t n; (n = ::read(file.fd, block, sizeof block)) > 0;) content.append(block, n);
                           } else {
                             content.assign(reinterpret_cast<const char*>(file.data), file.size);
                           }
                           EXPECT_EQ(content.size(), file.size);
                           out.files.emplace_back(file.name, content);
                           return true;
                         });
  return out;
}

class Unpack : public ::testing::Test {
 protected:
  px::test::TempDir temp_{"unpack"};
};

TEST_F(Unpack, FilesComeOutWholeWithinTheBudget) {
  std::string big;
  for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + "\n";
  const auto made = containertest::MakeShapes(
      {{"7z", "cp \"$P\" big.txt && 7z a -bd -t7z -m0=Deflate out.7z big.txt words.txt >/dev/null && mv out.7z out", "",
        ""},
       {"bz2", "{ bzip2 -c words.txt; bzip2 -c \"$P\"; } > out", "", ""},
       {"lzma", "xz --format=lzma -c \"$P\" > out", "", ""}},
      big, "small");
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> names;
  } cases[] = {
      {"7z", made[0].first, {"big.txt", "words.txt"}},
      {"bzip2 streams", made[1].first, {"data"}},
      {"lzma", made[2].first, {""}},
      {"rar", containertest::Rar4Stored({{"a.txt", "first"}, {"b.txt", big}}), {"a.txt", "b.txt"}},
      {"rpm, gzip payload",
       containertest::Rpm(
           containertest::Gzip(containertest::CpioNewc({{"./usr/bin/a", "first"}, {"./usr/share/b.txt", big}}))),
       {"./usr/bin/a", "./usr/share/b.txt"}},
      {"rpm, payload not packed", containertest::Rpm(containertest::CpioNewc({{"./big.txt", big}})), {"./big.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pxav::UnpackBudget budget = Budget(temp_.str());
    const Outcome out = Unpacked(c.data, budget);
    EXPECT_EQ(out.end, UnpackEnd::kWhole);
    ASSERT_EQ(out.files.size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(out.files[i].first, c.names[i]);
    // The large file came out whole, through an unnamed temporary file:
    // nothing is left in the folder.
    bool whole = false;
    for (const auto& f : out.files) whole = whole || f.second == big || f.second.find(big) != std::string::npos;
    EXPECT_TRUE(whole);
    EXPECT_TRUE(out.any_on_disk);
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
  }
}

// A header of the cpio form RPM packages carry that declares `file_size`
// bytes of data and a name of `name_size` bytes; neither follows.
std::string CpioDeclaring(unsigned mode, std::uint32_t file_size, std::uint32_t name_size) {
  char header[112];
  std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 9u, mode, 0u, 0u,
                1u, 0u, file_size, 0u, 0u, 0u, 0u, name_size, 0u);
  return header;
}

TEST_F(Unpack, BudgetAndDamageEndTheUnpacking) {
  std::vector<std::pair<std::string, std::string>> three = {
      {"a", "aaaa"}, {"b", "bbbb"}, {"c", std::string(5000, 'c')}};
  const std::string rar = containertest::Rar4Stored(three);
  const std::string rpm = containertest::Rpm(containertest::CpioNewc(three));
  // The first two files, the trailer left off (a header and its name: 124
  // bytes), then an entry that declares more than follows: a name of over
  // two gigabytes, a link target of four, each before bytes enough to fill
  // what the scan may unpack or only a few.
  std::string two = containertest::CpioNewc({three[0], three[1]});
  two.resize(two.size() - 124);
  const auto rpm_declaring = [&](unsigned mode, std::uint32_t file_size, std::uint32_t name_size,
                                 const std::string& rest) {
    return containertest::Rpm(containertest::Gzip(two + CpioDeclaring(mode, file_size, name_size) + rest));
  };
  const auto made = containertest::MakeShapes({{"lzma", "xz --format=lzma -c \"$P\" > out", "", ""}},
                                              std::string(200000, 'l') + "tail", "");
  const std::string lzma = made[0].first;
  struct Case {
    const char* name;
    std::string data;
    std::uint64_t files, file_size, bytes;
    bool expired;
    UnpackEnd end;
    std::size_t handed;
  } cases[] = {
      {"files", rar, 2, 1u << 20, 1u << 20, false, UnpackEnd::kMaxFiles, 2},
      {"file size", rar, 10, 4096, 1u << 20, false, UnpackEnd::kMaxFileSize, 2},
      {"all bytes", rar, 10, 1u << 20, 4100, false, UnpackEnd::kMaxScanSize, 2},
      {"time", rar, 10, 1u << 20, 1u << 20, true, UnpackEnd::kMaxScanTime, 0},
      {"encrypted", containertest::Rar4Stored(three, true), 10, 1u << 20, 1u << 20, false, UnpackEnd::kEncrypted, 0},
      {"rar cut", rar.substr(0, rar.size() - 3000), 10, 1u << 20, 1u << 20, false, UnpackEnd::kUnreadable, 2},
      {"rpm cut", rpm.substr(0, rpm.size() - 3000), 10, 1u << 20, 1u << 20, false, UnpackEnd::kUnreadable, 2},
      {"rpm of no cpio", containertest::Rpm(containertest::Gzip("plain words")), 10, 1u << 20, 1u << 20, false,
       UnpackEnd::kUnreadable, 0},
      {"rpm, lzop payload", containertest::Rpm(std::string("\x89LZO\x00\x0D\x0A\x1A\x0A", 9) + "header"), 10, 1u << 20,
       1u << 20, false, UnpackEnd::kUnreadable, 0},
      {"rpm, a name past the end", rpm_declaring(0100644, 8, 0x8888888Bu, "x"), 10, 1u << 20, 1u << 20, false,
       UnpackEnd::kUnreadable, 2},
      {"rpm, a link target past the end", rpm_declaring(0120777, 0xFFFFFFF0u, 2, std::string("l\0", 2) + "target"), 10,
       1u << 20, 1u << 20, false, UnpackEnd::kUnreadable, 2},
      {"rpm, a name past what the scan may unpack", rpm_declaring(0100644, 0, 0x7FFFFFF0u, std::string(4u << 20, '\0')),
       10, 1u << 20, 1u << 20, false, UnpackEnd::kMaxScanSize, 2},
      // A weak mark that breaks off: what came before is handed over.
      {"lzma cut", lzma.substr(0, lzma.size() - 20), 10, 1u << 20, 1u << 20, false, UnpackEnd::kBroken, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pxav::UnpackBudget budget = Budget(temp_.str());
    budget.files_left = c.files;
    budget.max_file_size = c.file_size;
    budget.bytes_left = c.bytes;
    if (c.expired) budget.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const Outcome out = Unpacked(c.data, budget);
    EXPECT_EQ(out.end, c.end);
    EXPECT_EQ(out.files.size(), c.handed);
  }
}

// A number as 7z writes it: the leading one bits of the first byte say how
// many bytes follow.
std::string SevenZipNumber(std::uint64_t v) {
  int more = 0;
  while (more < 8 && v >= (1ull << (7 * (more + 1)))) ++more;
  std::string out(1, static_cast<char>(static_cast<unsigned char>(0xFF00u >> more) |
                                       (more < 8 ? static_cast<unsigned char>(v >> (8 * more)) : 0)));
  for (int i = 0; i < more; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string LittleEndian(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::uint32_t Crc(const std::string& s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A 7z archive of the packed streams `streams` whose header `header` is
// packed with LZMA behind them, as 7-Zip packs headers; declared `declared`
// bytes long (0: as long as it is).
std::string SevenZipOfPackedHeader(const std::string& streams, const std::string& header, std::uint64_t declared = 0) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  options.dict_size = 1u << 16;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string packed(header.size() + 4096, '\0');
  std::size_t out = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(header.data()),
                                   header.size(), reinterpret_cast<std::uint8_t*>(packed.data()), &out, packed.size()),
            LZMA_OK);
  packed.resize(out);
  const std::string properties = std::string(1, static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc)) +
                                 LittleEndian(options.dict_size, 4);
  const std::string encoded = "\x17\x06" + SevenZipNumber(streams.size()) + "\x01\x09" + SevenZipNumber(packed.size()) +
                              std::string("\x00\x07\x0B\x01\x00\x01\x23\x03\x01\x01", 10) +
                              SevenZipNumber(properties.size()) + properties + "\x0C" +
                              SevenZipNumber(declared ? declared : header.size()) + std::string("\x00\x00", 2);
  const std::string next =
      LittleEndian(streams.size() + packed.size(), 8) + LittleEndian(encoded.size(), 8) + LittleEndian(Crc(encoded), 4);
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + LittleEndian(Crc(next), 4) + next + streams + packed + encoded;
}

// The packed streams and the plain header of a 7z archive written with
// its header not packed.
std::pair<std::string, std::string> SevenZipParts(const std::string& archive) {
  const auto at = [&](std::size_t i) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(archive[i + static_cast<std::size_t>(b)]);
    return v;
  };
  const std::uint64_t header_at = at(12), header_size = at(20);
  return {archive.substr(32, header_at), archive.substr(32 + header_at, header_size)};
}

// A 7z archive is read for the sizes it declares before it is unpacked:
// a header declared past the archive's end (found by fuzzing: libarchive
// took tens of gigabytes for it) is damage, and a stream larger than the
// scan may still unpack is over the limit before any file comes out; so
// is a header that lists more files than the scan may still unpack
// (libarchive took memory for each: gigabytes for 96 million), and a
// packed header larger than is read. A header packed as 7-Zip packs it
// is read the same.
TEST_F(Unpack, SevenZipDeclaredSizesAreHeldToTheArchiveAndTheBudget) {
  // Fuzzed archives, their start header's checksum made to hold, so that
  // they are found as 7z archives.
  const auto fuzzed = [](const char* name) {
    std::string data =
        px::test::read_file(std::string(PX_SOURCE_DIR "/outside/avengine/fuzzseeds/unpack_fuzz/") + name).substr(1);
    EXPECT_GE(data.size(), 32u);
    const std::uint32_t start_sum = Crc(data.substr(12, 20));
    for (int i = 0; i < 4; ++i) data[8 + static_cast<std::size_t>(i)] = static_cast<char>(start_sum >> (8 * i));
    return data;
  };
  const auto made = containertest::MakeShapes(
      {{"7z solid", "7z a -bd -t7z -m0=LZMA2 -ms=on -mhc=off out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "",
        ""},
       {"7z solid, header packed", "7z a -bd -t7z -m0=LZMA2 -ms=on out.7z \"$P\" words.txt >/dev/null && mv out.7z out",
        "", ""}},
      std::string(3000, 'v'), "");
  const auto [streams, header] = SevenZipParts(made[0].first);
  // Two million files listed, none described.
  const std::string many = "\x01\x05" + SevenZipNumber(2000000) + std::string(1, '\0');
  struct Case {
    const char* name;
    std::string data;
    std::uint64_t bytes, files;
    UnpackEnd end;
    std::size_t handed;
  } cases[] = {
      {"header past the end", fuzzed("7z_header_declared_past_the_end"), 16u << 20, 100, UnpackEnd::kUnreadable, 0},
      {"files listed past any budget", fuzzed("7z_files_listed_past_any_budget"), 16u << 20, 100, UnpackEnd::kMaxFiles,
       0},
      {"within the budget", made[0].first, 16u << 20, 100, UnpackEnd::kWhole, 2},
      {"stream over the budget", made[0].first, 6000, 100, UnpackEnd::kMaxScanSize, 0},
      {"more files than the budget", made[0].first, 16u << 20, 1, UnpackEnd::kMaxFiles, 0},
      {"header packed, within the budget", made[1].first, 16u << 20, 100, UnpackEnd::kWhole, 2},
      {"header packed, stream over the budget", made[1].first, 6000, 100, UnpackEnd::kMaxScanSize, 0},
      {"header packed, more files than the budget", made[1].first, 16u << 20, 1, UnpackEnd::kMaxFiles, 0},
      {"header packed here, within the budget", SevenZipOfPackedHeader(streams, header), 16u << 20, 100,
       UnpackEnd::kWhole, 2},
      {"header packed here, millions of files", SevenZipOfPackedHeader("", many), 1ull << 30, 100, UnpackEnd::kMaxFiles,
       0},
      {"header packed here, larger than is read", SevenZipOfPackedHeader(streams, header, (64u << 20) + 1), 1ull << 30,
       100, UnpackEnd::kMaxScanSize, 0},
      {"header packed here, shorter than declared", SevenZipOfPackedHeader(streams, header, header.size() + 100),
       16u << 20, 100, UnpackEnd::kUnreadable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pxav::UnpackBudget budget = Budget(temp_.str());
    budget.bytes_left = c.bytes;
    budget.files_left = c.files;
    const Outcome out = Unpacked(c.data, budget);
    EXPECT_EQ(out.end, c.end);
    EXPECT_EQ(out.files.size(), c.handed);
  }
}

// Signed data comes out as its content: a signed file as it is (a large
// one from memory, where the reader holds it), a signed MIME entity whole
// as the one part of a mail, under a boundary it does not hold; within the
// budget; damaged, it is unreadable.
TEST_F(Unpack, SignedDataComesOutAsItsContent) {
  std::string big;
  for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + "\n";
  std::vector<containertest::Shape> shapes;
  for (const char* name : {"p7m_entity_streamed", "p7m_file_pem"})
    for (const auto& shape : containertest::HiddenShapes())
      if (std::string(shape.name) == name) shapes.push_back(shape);
  ASSERT_EQ(shapes.size(), 2u);
  const auto made = containertest::MakeShapes(shapes, big, "small");
  const std::string& entity = made[0].second;
  const std::string& file = made[1].first;
  struct Case {
    const char* name;
    std::string data;
    std::uint64_t files, file_size;
    bool expired;
    UnpackEnd end;
    std::string begins;  // what the one file handed over begins with
  } cases[] = {
      {"signed file", file, 10, 8u << 20, false, UnpackEnd::kWhole, big},
      {"signed entity", entity, 10, 8u << 20, false, UnpackEnd::kWhole,
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_entity_"},
      {"files", entity, 0, 8u << 20, false, UnpackEnd::kMaxFiles, ""},
      {"file size", file, 10, 1u << 20, false, UnpackEnd::kMaxFileSize, ""},
      {"time", file, 10, 8u << 20, true, UnpackEnd::kMaxScanTime, ""},
      {"cut", entity.substr(0, entity.size() - 100), 10, 8u << 20, false, UnpackEnd::kUnreadable, ""},
      // Not read at all: more than the reader may hold in memory.
      {"larger than signed data is read", entity + std::string((64u << 20) + 1, '\0'), 10, 1ull << 30, false,
       UnpackEnd::kMaxFileSize, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pxav::UnpackBudget budget = Budget(temp_.str());
    budget.files_left = c.files;
    budget.max_file_size = c.file_size;
    if (c.expired) budget.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const Outcome out = Unpacked(c.data, budget);
    EXPECT_EQ(out.end, c.end);
    if (c.begins.empty()) {
      EXPECT_TRUE(out.files.empty());
      continue;
    }
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].second.rfind(c.begins, 0), 0u);
    if (c.begins == big) {
      EXPECT_EQ(out.files[0].second, big);
    } else {
      // The entity whole as the one part, under a boundary it does not hold.
      const std::string& mail = out.files[0].second;
      const std::size_t quote = mail.find('"', c.begins.size());
      ASSERT_NE(quote, std::string::npos);
      const std::string boundary = mail.substr(c.begins.size() - 9, quote - (c.begins.size() - 9));
      EXPECT_EQ(boundary.size(), 9u + 32u);
      const std::string first = "\r\n\r\n--" + boundary + "\r\n";
      const std::string last = "\r\n--" + boundary + "--\r\n";
      ASSERT_EQ(mail.compare(quote + 1, first.size(), first), 0);
      ASSERT_GE(mail.size(), quote + 1 + first.size() + last.size());
      EXPECT_EQ(mail.substr(mail.size() - last.size()), last);
      const std::string part =
          mail.substr(quote + 1 + first.size(), mail.size() - last.size() - quote - 1 - first.size());
      EXPECT_EQ(part.rfind("Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\n", 0), 0u);
      EXPECT_EQ(part.find(boundary), std::string::npos);
    }
  }
}

}  // namespace
