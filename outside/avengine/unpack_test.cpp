// The engine's own unpacking: every file handed over whole (large ones in
// an unnamed temporary file), the budget of a scan kept, encrypted and
// damaged containers told apart, and a break in a weak-marked stream with
// what came before handed over.
#include "outside/avengine/unpack.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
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

TEST_F(Unpack, BudgetAndDamageEndTheUnpacking) {
  std::vector<std::pair<std::string, std::string>> three = {
      {"a", "aaaa"}, {"b", "bbbb"}, {"c", std::string(5000, 'c')}};
  const std::string rar = containertest::Rar4Stored(three);
  const std::string rpm = containertest::Rpm(containertest::CpioNewc(three));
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

// A 7z archive is read for the sizes it declares before it is unpacked:
// a header declared past the archive's end (found by fuzzing: libarchive
// took tens of gigabytes for it) is damage, and a stream larger than the
// scan may still unpack is over the limit before any file comes out.
TEST_F(Unpack, SevenZipDeclaredSizesAreHeldToTheArchiveAndTheBudget) {
  std::string fuzzed =
      px::test::read_file(PX_SOURCE_DIR "/outside/avengine/fuzzseeds/unpack_fuzz/7z_header_declared_past_the_end")
          .substr(1);
  // Its start header's checksum made to hold, so that it is found as a 7z archive.
  ASSERT_GE(fuzzed.size(), 32u);
  const auto start_sum = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(fuzzed.data()) + 12, 20));
  for (int i = 0; i < 4; ++i) fuzzed[8 + static_cast<std::size_t>(i)] = static_cast<char>(start_sum >> (8 * i));
  const auto made = containertest::MakeShapes(
      {{"7z solid", "7z a -bd -t7z -m0=LZMA2 -ms=on -mhc=off out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "",
        ""}},
      std::string(3000, 'v'), "");
  struct Case {
    const char* name;
    std::string data;
    std::uint64_t bytes;
    UnpackEnd end;
    std::size_t handed;
  } cases[] = {
      {"header past the end", fuzzed, 16u << 20, UnpackEnd::kUnreadable, 0},
      {"within the budget", made[0].first, 16u << 20, UnpackEnd::kWhole, 2},
      {"stream over the budget", made[0].first, 6000, UnpackEnd::kMaxScanSize, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pxav::UnpackBudget budget = Budget(temp_.str());
    budget.bytes_left = c.bytes;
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
