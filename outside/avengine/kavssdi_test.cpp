// kavssdi.so over libclamav with a tiny database of our own: a plain file,
// the same content inside an archive and a mail attachment, a file too large
// to be read into memory, an empty and a missing file.
#include "abi/kavssdi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "outside/avengine/container_test_support.h"
#include "outside/avengine/zip_test_support.h"
#include "platform/library.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

using px::test::kEicar;
using px::test::write_file;

struct ZipEntry {
  std::string name, content;
  bool deflate = true;
  std::uint16_t flags = 0;  // general purpose flags (1: encrypted)
};

// A zip archive of the entries, with its central directory.
std::string Zip(const std::vector<ZipEntry>& entries) {
  std::vector<ziptest::Entry> all;
  for (const auto& e : entries)
    all.push_back(ziptest::Entry(e.name, e.content, e.deflate ? ziptest::kDeflated : ziptest::kStored).Flags(e.flags));
  return ziptest::Build(all);
}

// A zip archive holding `content` deflated as `name`: the signature shows
// only once the archive is unpacked.
std::string DeflatedZip(const std::string& name, const std::string& content) { return Zip({{name, content}}); }

std::string Base64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    std::uint32_t v = (std::uint8_t(s[i]) << 16) | (std::uint8_t(s[i + 1]) << 8) | std::uint8_t(s[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i + 1 == s.size()) {
    std::uint32_t v = std::uint8_t(s[i]) << 16;
    out += std::string{t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    std::uint32_t v = (std::uint8_t(s[i]) << 16) | (std::uint8_t(s[i + 1]) << 8);
    out += std::string{t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

class ClamEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new px::test::TempDir("kavssdi");
    root_ = new fs::path(tmp_->path());
    tmp_->mkdir("db");
    px::test::write_ndb(*root_ / "db" / "test.ndb");
    lib_ = new px::Library();
    ASSERT_TRUE(lib_->load(std::string(PX_BIN_DIR) + "/kavssdi.so"));
    auto setdb = lib_->proc<KavSetDatabaseFolderFn>(KAV_SETDATABASEFOLDER);
    auto init = lib_->proc<KavInitializeFn>(KAV_INITIALIZE);
    scan_ = lib_->proc<KavScanAndCleanFileFn>(KAV_SCANANDCLEANFILE);
    ASSERT_TRUE(setdb && init && scan_);
    ASSERT_EQ(setdb((*root_ / "db").c_str()), 0);
    ASSERT_EQ(init(0, 0, 0, 0), 0);
  }
  static void TearDownTestSuite() {
    if (lib_) {
      if (auto uninit = lib_->proc<KavUninitializeFn>(KAV_UNINITIALIZE)) uninit();
    }
    delete lib_;
    lib_ = nullptr;
    delete root_;
    delete tmp_;
  }

  // The file `name` holding `data` is infected with `virus` (a name's
  // beginning: a signature is result 1, a heuristic name suspect, 3), or
  // clean for "".
  void ExpectVerdict(const std::string& name, const std::string& data, const std::string& virus) {
    SCOPED_TRACE(name);
    KavScanRecord rec;
    ASSERT_EQ(Scan(name, &data, &rec), 0);
    EXPECT_EQ(rec.code, virus.empty() ? 0 : virus.rfind("Heuristics.", 0) == 0 ? 3 : 1);
    EXPECT_EQ(std::string(rec.virus_name).rfind(virus, 0), 0u) << rec.virus_name;
    if (virus.empty()) {
      EXPECT_STREQ(rec.virus_name, "");
    }
  }

  // Starts the engine again with the limits `limits` (PARCELOX_AVENGINE_LIMITS;
  // "" for its own).
  static void Restart(const std::string& limits) {
    if (limits.empty()) {
      ::unsetenv("PARCELOX_AVENGINE_LIMITS");
    } else {
      ::setenv("PARCELOX_AVENGINE_LIMITS", limits.c_str(), 1);
    }
    auto init = lib_->proc<KavInitializeFn>(KAV_INITIALIZE);
    auto uninit = lib_->proc<KavUninitializeFn>(KAV_UNINITIALIZE);
    ASSERT_TRUE(init && uninit);
    ASSERT_EQ(uninit(), 0);
    ASSERT_EQ(init(0, 0, 0, 0), 0);
  }

  // The engine's answer and record for the file `name` holding `data`.
  std::int32_t Scan(const std::string& name, const std::string* data, KavScanRecord* rec) {
    fs::path p = *root_ / name;
    if (data) write_file(p, *data);
    std::memset(rec, 0x55, sizeof *rec);
    const std::int32_t options[3] = {0, 0, 0};
    return scan_(p.c_str(), nullptr, options, 0, rec, 0);
  }

  static px::test::TempDir* tmp_;
  static fs::path* root_;
  static px::Library* lib_;
  static KavScanAndCleanFileFn scan_;
};

px::test::TempDir* ClamEngineTest::tmp_ = nullptr;
fs::path* ClamEngineTest::root_ = nullptr;
px::Library* ClamEngineTest::lib_ = nullptr;
KavScanAndCleanFileFn ClamEngineTest::scan_ = nullptr;

TEST_F(ClamEngineTest, FindsTheSignatureWhereverItSits) {
  const std::string mail =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: test\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--XX\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n" +
      Base64("some bytes before " + kEicar + " and after") + "\r\n--XX--\r\n";
  std::string large(3u << 20, 'a');  // beyond what is read into memory
  large += kEicar;
  struct Case {
    const char* name;
    std::string data;
    std::int32_t code;
  } cases[] = {
      {"plain.txt", kEicar, 1},
      {"clean.txt", std::string(4096, 'a'), 0},
      {"empty.txt", "", 0},
      {"archive.zip", DeflatedZip("inner.txt", "some text " + kEicar + " more text " + std::string(2000, 'x')), 1},
      {"mail.eml", mail, 1},
      {"large.bin", large, 1},
      {"large_clean.bin", std::string(3u << 20, 'b'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KavScanRecord rec;
    ASSERT_EQ(Scan(c.name, &c.data, &rec), 0);
    EXPECT_EQ(rec.code, c.code);
    if (c.code == 1)
      EXPECT_EQ(std::string(rec.virus_name).rfind("Parcelox.Test.EICAR", 0), 0u) << rec.virus_name;
    else
      EXPECT_STREQ(rec.virus_name, "");
  }
}

TEST_F(ClamEngineTest, MissingFileFails) {
  KavScanRecord rec;
  EXPECT_EQ(Scan("no-such-file", nullptr, &rec), static_cast<std::int32_t>(0x80004005u));
}

// What is no regular file in the scanned file's place (a member's FIFO, a
// folder, a link to a device) fails the scan at once: never waited on or
// read without end.
TEST_F(ClamEngineTest, WhatIsNoFileFailsAtOnce) {
  for (const px::test::PlantedShape& planted : px::test::kPlantedShapes) {
    if (planted.shape == px::test::Planted::kHuge) continue;  // a file: scanned within the limits
    SCOPED_TRACE(planted.what);
    const std::string path = (*root_ / "planted").string();
    ASSERT_TRUE(px::test::plant(path, planted.shape));
    KavScanRecord rec;
    auto scan = std::async(std::launch::async, [&] { return Scan("planted", nullptr, &rec); });
    if (scan.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the scan waits on it";
      // A writer that comes and goes lets a scan blocked in its open end.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(scan.get(), static_cast<std::int32_t>(0x80004005u));
    px::test::remove_tree(path);
  }
}

TEST_F(ClamEngineTest, ManyThreadsScanTheSameEngine) {
  const std::string clean(4096, 'c');
  write_file(*root_ / "mt_clean.txt", clean);
  write_file(*root_ / "mt_eicar.txt", kEicar);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::int32_t options[3] = {0, 0, 0};
      for (int i = 0; i < 50; ++i) {
        bool infected = (i + t) % 2 == 0;
        fs::path p = *root_ / (infected ? "mt_eicar.txt" : "mt_clean.txt");
        KavScanRecord rec;
        if (scan_(p.c_str(), nullptr, options, 0, &rec, 0) != 0 || rec.code != (infected ? 1 : 0)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

// What the engine cannot look into is not clean: it comes back as infected
// under a heuristic name, unless a real signature is found besides.
TEST_F(ClamEngineTest, WhatCannotBeLookedIntoIsSuspect) {
  const std::string text = "plain words " + std::string(3000, 'w');
  std::string nested = text;
  for (int level = 0; level < 20; ++level) nested = Zip({{"level" + std::to_string(level) + ".zip", nested}});
  std::vector<ZipEntry> many;
  for (int i = 0; i < 10050; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x", false});
  const std::string whole = Zip({{"a.txt", text}, {"b.txt", text + "b"}});
  const std::string with_virus = Zip({{"a.txt", text}, {"e.com", kEicar}});
  struct Case {
    const char* name;
    std::string data;
    const char* virus;  // "" for clean
  } cases[] = {
      {"whole.zip", whole, ""},
      {"encrypted.zip", Zip({{"a.txt", text, true, 1}}), "Heuristics.Encrypted.Zip"},
      {"nested.zip", nested, "Heuristics.Limits.Exceeded.MaxRecursion"},
      {"many.zip", Zip(many), "Heuristics.Limits.Exceeded.MaxFiles"},
      {"cut.zip", whole.substr(0, whole.size() / 2), "Heuristics.Broken.Zip.Truncated"},
      {"cut_directory.zip", whole.substr(0, whole.size() - 30), "Heuristics.Broken.Zip.Truncated"},
      {"virus_beside_encrypted.zip", Zip({{"a.txt", text, true, 1}, {"e.com", kEicar}}), "Parcelox.Test.EICAR"},
      {"virus.zip", with_virus, "Parcelox.Test.EICAR"},
  };
  for (const auto& c : cases) ExpectVerdict(c.name, c.data, c.virus);
}

}  // namespace

namespace {

// Archives readers see otherwise than the engine, or that the engine
// cannot unpack, are suspect, also inside another archive; archives as
// common writers make them (also streamed, with data descriptors and zip64
// records) pass, and a signature in them is found.
TEST_F(ClamEngineTest, ArchivesReadersSeeOtherwiseAreSuspect) {
  using namespace ziptest;
  const std::string text = "plain words " + std::string(3000, 'w');
  const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", text}, {"b.txt", text + "b"}};
  const std::vector<std::pair<std::string, std::string>> with_virus = {{"a.txt", text}, {"e.com", kEicar}};
  const std::vector<std::string> py = PythonZips({{files, kDeflated},
                                                  {files, kStored},
                                                  {files, kDeflated, true},
                                                  {files, kDeflated, true, true},
                                                  {with_virus, kDeflated, true},
                                                  {with_virus, kDeflated, true, true},
                                                  {with_virus, kDeflated, false, true},
                                                  {{{"e.com", kEicar}}, kLzma},
                                                  {files, kBzip2},
                                                  {with_virus, kDeflated}});
  const std::string& lzma = py[7];
  const std::string stub = "MZ" + std::string(2046, '\0');
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  const Entry a("a.txt", text), b("b.txt", text + "b");
  const Entry hidden = Entry("e.com", kEicar).Unlisted();
  // An end record (no comment) of `count` entries whose directory of `size`
  // bytes begins at `offset`.
  auto end_record = [](std::uint16_t count, std::uint32_t size, std::uint32_t offset) {
    std::string out = "PK\x05\x06";
    Put(out, 0, 4);
    Put(out, count, 2);
    Put(out, count, 2);
    Put(out, size, 4);
    Put(out, offset, 4);
    Put(out, 0, 2);
    return out;
  };
  struct Case {
    const char* name;
    std::string data;
    const char* virus;  // "" for clean
  } cases[] = {
      {"python.zip", py[0], ""},
      {"python_stored.zip", py[1], ""},
      {"python_streamed.zip", py[2], ""},
      {"python_streamed_zip64.zip", py[3], ""},
      {"python_streamed_virus.zip", py[4], "Parcelox.Test.EICAR"},
      {"python_streamed_zip64_virus.zip", py[5], "Parcelox.Test.EICAR"},
      // Sizes in the local header's zip64 field: the engine does not unpack it.
      {"python_zip64.zip", py[6], "Heuristics.Zip.Zip64"},
      {"lzma.zip", lzma, "Heuristics.Zip.UnsupportedMethod"},
      {"bzip2.zip", py[8], "Heuristics.Zip.UnsupportedMethod"},
      {"lzma_inside.zip", Build({a, {"inner.zip", lzma}}), "Heuristics.Zip.UnsupportedMethod"},
      {"unlisted_first.zip", Build({hidden, a}), "Heuristics.Zip.UnlistedEntry"},
      {"unlisted_between.zip", Build({a, hidden, b}), "Heuristics.Zip.UnlistedEntry"},
      {"unlisted_last.zip", Build({a, hidden}), "Heuristics.Zip.UnlistedEntry"},
      {"local_size.zip", Build({Entry("e.com", kEicar, kStored).LocalSize(10)}), "Heuristics.Zip.SizeMismatch"},
      {"declared_size.zip", Build({Entry("a.txt", text).LocalSize(100).CentralSize(100)}),
       "Heuristics.Zip.SizeMismatch"},
      {"descriptor_size.zip", Build({Entry("a.txt", text).Descriptor().LocalSize(5)}), "Heuristics.Zip.SizeMismatch"},
      {"after_the_stream.zip", Build({Entry("a.txt", text).Trailing("PK\x03\x04" + kEicar)}),
       "Heuristics.Zip.SizeMismatch"},
      {"stored_sizes.zip", Build({Entry("a.txt", text, kStored).Trailing(kEicar)}), "Heuristics.Zip.SizeMismatch"},
      {"names.zip", Build({Entry("a.txt", text).LocalName("a.vbs")}), "Heuristics.Zip.Inconsistent"},
      {"count.zip", Build({a, b}, 1), "Heuristics.Zip.Inconsistent"},
      // After a prefix, where readers find it too.
      {"lzma_after_stub.exe", stub + lzma, "Heuristics.Zip.UnsupportedMethod"},
      {"lzma_after_pdf.pdf", pdf + lzma, "Heuristics.Zip.UnsupportedMethod"},
      {"unlisted_after_stub.exe", stub + Build({hidden, a}), "Heuristics.Zip.UnlistedEntry"},
      {"stored_after_stub.exe", stub + Build({a, b}), ""},
      {"virus_after_pdf.pdf", pdf + py[4], "Parcelox.Test.EICAR"},
      {"python_after_stub.exe", stub + py[0], ""},
      {"virus_after_stub.exe", stub + py[9], "Parcelox.Test.EICAR"},
      {"python_zip64_after_stub.exe", stub + py[6], "Heuristics.Zip.Zip64"},
      // The directory told by zip64 end records only, which the engine
      // does not read (their offsets count from the archive's start).
      {"zip64_end.zip", WithZip64End(py[0]), "Heuristics.Zip.Zip64"},
      {"zip64_end_virus.zip", WithZip64End(py[9]), "Heuristics.Zip.Zip64"},
      {"zip64_end_streamed_virus_after_stub.exe", stub + WithZip64End(py[5]), "Heuristics.Zip.Zip64"},
      // Offsets counted from the file's start (zip -A): the engine walks
      // the local headers, which do not tell the sizes of a streamed entry.
      {"moved_after_stub.exe", stub + MovedOffsets(py[0], stub.size()), ""},
      {"moved_virus_after_stub.exe", stub + MovedOffsets(py[9], stub.size()), "Parcelox.Test.EICAR"},
      {"moved_python_zip64_after_stub.exe", stub + MovedOffsets(py[6], stub.size()), "Heuristics.Zip.Zip64"},
      {"moved_streamed_virus_after_stub.exe", stub + MovedOffsets(py[4], stub.size()), "Heuristics.Zip.Inconsistent"},
      // Offsets that lie, one counted from the file's start, the others
      // from the archive's: readers make up for them (7-Zip finds the
      // entries by their local headers).
      {"lying_directory_offset.exe", stub + MovedOffsets(py[4], stub.size(), false, true),
       "Heuristics.Zip.Inconsistent"},
      {"lying_entry_offsets.exe", stub + MovedOffsets(py[4], stub.size(), true, false), "Heuristics.Zip.Inconsistent"},
      // The end record's bytes by chance, leading to no entry.
      {"end_record_bytes.bin", std::string(3000, 'b') + "PK\x05\x06" + std::string(18, '\x01'), ""},
      {"empty_end_record.png", "\x89PNG\r\n\x1a\n" + std::string(3000, 'i') + end_record(0, 0, 0), ""},
      {"end_record_into_data.bin", std::string(3000, 'b') + end_record(1, 46, 100), ""},
      {"zip64_end_record_bytes.bin", std::string(3000, 'b') + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF), ""},
  };
  for (const auto& c : cases) ExpectVerdict(c.name, c.data, c.virus);
}

}  // namespace

namespace {

// Containers libclamav does not unpack whole are unpacked by the engine
// itself, or are suspect: the virus inside each is found, a clean one
// passes, also inside another container; those libclamav unpacks stay as
// they were.
TEST_F(ClamEngineTest, ContainersAreUnpackedWholeOrSuspect) {
  std::vector<containertest::Shape> shapes = containertest::HiddenShapes();
  for (const auto& shape : containertest::OtherShapes()) shapes.push_back(shape);
  const std::string clean = "Minutes of the meeting.\n" + std::string(3000, 'm');
  const auto made = containertest::MakeShapes(shapes, kEicar, clean);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const containertest::Shape& shape = shapes[i];
    auto expected = [](const char* v) { return std::string(v) == "virus" ? std::string(px::test::kEicarName) : v; };
    ExpectVerdict(std::string(shape.name) + "_virus", made[i].first, expected(shape.with_virus));
    ExpectVerdict(std::string(shape.name) + "_clean", made[i].second, expected(shape.with_clean));
  }
}

// RAR archives, which libclamav as Debian builds it does not unpack, are
// unpacked: what they hold is scanned (here a bzip2 file whose second
// stream holds the virus), also behind a self-extractor's stub; an
// encrypted one is suspect.
TEST_F(ClamEngineTest, RarArchivesAreUnpacked) {
  const auto made = containertest::MakeShapes({{"bz2", "{ bzip2 -c words.txt; bzip2 -c \"$P\"; } > out", "", ""}},
                                              kEicar, "clean words");
  const std::string stub = "MZ" + std::string(2046, '\0');
  struct Case {
    const char* name;
    std::string data;
    const char* virus;
  } cases[] = {
      {"virus.rar", containertest::Rar4Stored({{"notes.txt", "notes"}, {"data.bz2", made[0].first}}),
       "Parcelox.Test.EICAR"},
      {"virus_after_stub.exe", stub + containertest::Rar4Stored({{"data.bz2", made[0].first}}), "Parcelox.Test.EICAR"},
      // Larger than what is read into memory, the archive far behind the stub.
      {"virus_after_long_stub.exe",
       "MZ" + std::string(5 << 20, '\0') + containertest::Rar4Stored({{"data.bz2", made[0].first}}),
       "Parcelox.Test.EICAR"},
      {"clean.rar", containertest::Rar4Stored({{"data.bz2", made[0].second}}), ""},
      {"encrypted.rar", containertest::Rar4Stored({{"notes.txt", "notes"}}, true), "Heuristics.Encrypted.RAR"},
  };
  for (const auto& c : cases) ExpectVerdict(c.name, c.data, c.virus);
}

// RPM packages, which libclamav reads as one file, are unpacked: the files
// of their payload are scanned, whatever packs it (gzip, xz, Zstandard, or
// nothing); one that cannot be unpacked is suspect.
TEST_F(ClamEngineTest, RpmPackagesAreUnpacked) {
  using containertest::CpioNewc;
  const std::string clean = "Minutes of the meeting.\n" + std::string(3000, 'm');
  const auto made =
      containertest::MakeShapes({{"rpm_xz", PX_RPM_HEADERS " > out && xz -c \"$P\" >> out", "", ""},
                                 {"rpm_zstd", PX_RPM_HEADERS " > out && zstd -q -c \"$P\" >> out", "", ""}},
                                CpioNewc({{"./usr/bin/tool", "#!/bin/sh\n"}, {"./usr/share/doc/eicar.com", kEicar}}),
                                CpioNewc({{"./usr/share/doc/notes.txt", clean}}));
  const std::string gz = containertest::Rpm(containertest::Gzip(CpioNewc({{"./usr/lib/eicar.com", kEicar}})));
  struct Case {
    const char* name;
    std::string data;
    const char* virus;
  } cases[] = {
      {"virus_gz.rpm", gz, "Parcelox.Test.EICAR"},
      {"virus_stored.rpm", containertest::Rpm(CpioNewc({{"./eicar.com", kEicar}})), "Parcelox.Test.EICAR"},
      {"virus_xz.rpm", made[0].first, "Parcelox.Test.EICAR"},
      {"virus_zstd.rpm", made[1].first, "Parcelox.Test.EICAR"},
      {"clean_gz.rpm", containertest::Rpm(containertest::Gzip(CpioNewc({{"./notes.txt", clean}}))), ""},
      {"clean_xz.rpm", made[0].second, ""},
      {"cut.rpm", gz.substr(0, gz.size() - 20), "Heuristics.CannotUnpack.RPM"},
      {"lead_only.rpm", containertest::RpmHeaders(), "Heuristics.CannotUnpack.RPM"},
  };
  for (const auto& c : cases) ExpectVerdict(c.name, c.data, c.virus);
}

// Containers cut short or damaged are suspect; a file that only begins like
// a legacy .lzma or compress stream is taken for what it is.
TEST_F(ClamEngineTest, DamagedContainersAreSuspect) {
  const auto made = containertest::MakeShapes(
      {{"7z", "7z a -bd -t7z -m0=Deflate out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "", ""},
       {"bz2", "{ bzip2 -c words.txt; bzip2 -c \"$P\"; } > out", "", ""},
       {"deb", "echo 2.0 > debian-binary && tar czf data.tar.gz \"$P\" && ar rc out debian-binary data.tar.gz", "", ""},
       {"lz4", "lz4 -q -c \"$P\" > out", "", ""},
       {"lzip", "lzip -q -c \"$P\" > out", "", ""}},
      kEicar, std::string(20000, 'n'));
  std::string flipped = made[0].second;
  flipped[40] = static_cast<char>(flipped[40] ^ 0x55);  // inside the packed data
  struct Case {
    const char* name;
    std::string data;
    const char* virus;
  } cases[] = {
      {"cut.7z", made[0].second.substr(0, made[0].second.size() - 40), "Heuristics.CannotUnpack.7z"},
      {"flipped.7z", flipped, "Heuristics.CannotUnpack.7z"},
      {"cut.bz2", made[1].second.substr(0, made[1].second.size() - 20), "Heuristics.CannotUnpack.BZip2"},
      {"cut.deb", made[2].second.substr(0, made[2].second.size() - 30), "Heuristics.CannotUnpack.Ar"},
      {"cut.lz4", made[3].second.substr(0, made[3].second.size() / 2), "Heuristics.CannotUnpack.LZ4"},
      {"cut.lz", made[4].second.substr(0, made[4].second.size() - 10), "Heuristics.CannotUnpack.Lzip"},
      // Begins as a .lzma header would, then is text.
      {"lzma_like.bin",
       std::string("\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00", 14) +
           "plain words that are no range coder's " + std::string(500, 'w'),
       ""},
      {"compress_like.bin", std::string("\x1f\x9d\x90", 3) + std::string(500, '\xff'), ""},
  };
  for (const auto& c : cases) ExpectVerdict(c.name, c.data, c.virus);
}

// The limits of a scan: each is a named finding, the same for libclamav
// and for the engine's own unpacking, and a scan over the time limit ends
// there.
TEST_F(ClamEngineTest, LimitsAreNamedFindings) {
  std::vector<ZipEntry> many;
  for (int i = 0; i < 20000; ++i) many.push_back({"d/f" + std::to_string(i) + ".txt", "x", false});
  const std::string many_zip = Zip(many);
  const auto made = containertest::MakeShapes(
      {{"7z_many",
        "for i in $(seq 30); do cp words.txt w$i.txt; done && 7z a -bd -t7z -m0=Deflate out.7z "
        "w*.txt \"$P\" >/dev/null && mv out.7z out",
        "", ""},
       {"bz2_big", "head -c 3000000 /dev/zero | bzip2 -c > out", "", ""},
       {"nested_7z",
        "7z a -bd -t7z -m0=Deflate a.7z \"$P\" >/dev/null && 7z a -bd -t7z -m0=Deflate b.7z a.7z "
        ">/dev/null && 7z a -bd -t7z -m0=Deflate out.7z b.7z >/dev/null && mv out.7z out",
        "", ""}},
      kEicar, "clean words");
  struct Case {
    const char* limits;
    const char* name;
    std::string data;
    const char* virus;
  } cases[] = {
      {"", "many.zip", many_zip, "Heuristics.Limits.Exceeded.MaxFiles"},
      {"files=20", "many.7z", made[0].second, "Heuristics.Limits.Exceeded.MaxFiles"},
      {"filesize=1000000", "big.bz2", made[1].second, "Heuristics.Limits.Exceeded.MaxFileSize"},
      {"filesize=1000000", "big.bin", std::string(1000001, 'b'), "Heuristics.Limits.Exceeded.MaxFileSize"},
      {"scansize=2000000", "big.bz2", made[1].second, "Heuristics.Limits.Exceeded.MaxScanSize"},
      {"recursion=2", "nested.7z", made[2].first, "Heuristics.Limits.Exceeded.MaxRecursion"},
      {"recursion=4", "nested.7z", made[2].first, "Parcelox.Test.EICAR"},
      {"time=300,files=100000", "many.zip", many_zip, "Heuristics.Limits.Exceeded.MaxScanTime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    Restart(c.limits);
    ExpectVerdict(c.name, c.data, c.virus);
  }
  Restart("");
}

}  // namespace

namespace {

// The engine's temporary files go to a private folder of its own, made
// when it starts and removed when it ends; the folder of an engine whose
// process is gone goes when the next engine starts, that of a running one
// stays.
TEST_F(ClamEngineTest, TemporaryFilesGoToAFolderOfTheEnginesOwn) {
  const fs::path base = *root_ / "enginetmp";
  fs::create_directories(base / "parcelox-avengine.dead");
  fs::create_directories(base / "parcelox-avengine.live");
  write_file(base / "parcelox-avengine.dead" / "lock", "");
  write_file(base / "parcelox-avengine.dead" / "left.tmp", "what a killed scan left");
  write_file(base / "parcelox-avengine.live" / "lock", "");
  const int live = ::open((base / "parcelox-avengine.live" / "lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
  auto folders = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };

  ::setenv("PARCELOX_AVENGINE_TMPDIR", base.c_str(), 1);
  Restart("");
  std::vector<std::string> now = folders();
  ASSERT_EQ(now.size(), 2u);
  const auto live_at = std::find(now.begin(), now.end(), "parcelox-avengine.live");
  ASSERT_NE(live_at, now.end());
  const std::string own = now[live_at == now.begin() ? 1 : 0];
  EXPECT_EQ(own.rfind("parcelox-avengine.", 0), 0u);
  EXPECT_TRUE(fs::exists(base / own / "lock"));
  // Scans whose libclamav makes folders of its own (a PDF reader, an archive).
  ExpectVerdict("tmp_clean.pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n", "");
  ExpectVerdict("tmp_virus.zip", Zip({{"a.txt", "words"}, {"e.com", kEicar}}), "Parcelox.Test.EICAR");
  std::vector<std::string> inside;
  for (const auto& e : fs::directory_iterator(base / own)) inside.push_back(e.path().filename().string());
  EXPECT_EQ(inside, std::vector<std::string>{"lock"});

  ::unsetenv("PARCELOX_AVENGINE_TMPDIR");
  Restart("");
  EXPECT_EQ(folders(), std::vector<std::string>{"parcelox-avengine.live"});
  ::close(live);
}

}  // namespace
