// kavssdi.so over libclamav with a tiny database of our own: a plain file,
// the same content inside an archive and a mail attachment, a file too large
// to be read into memory, an empty and a missing file.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/kavssdi.h"
#include "platform/library.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

using px::test::kEicar;
using px::test::write_file;

std::uint32_t Crc32(const std::string& s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Raw deflate of `s` (no zlib header), as a zip entry holds it.
std::string Deflate(const std::string& s) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, s.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct ZipEntry {
  std::string name, content;
  bool deflate = true;
  std::uint16_t flags = 0;  // general purpose flags (1: encrypted)
};

// A zip archive of the entries, with its central directory.
std::string Zip(const std::vector<ZipEntry>& entries) {
  std::string z, central;
  for (const auto& e : entries) {
    const std::string data = e.deflate ? Deflate(e.content) : e.content;
    std::string common;
    Put16(common, e.flags);
    Put16(common, e.deflate ? 8 : 0);
    Put16(common, 0);  // time
    Put16(common, 0);  // date
    Put32(common, Crc32(e.content));
    Put32(common, static_cast<std::uint32_t>(data.size()));
    Put32(common, static_cast<std::uint32_t>(e.content.size()));
    Put16(common, static_cast<std::uint32_t>(e.name.size()));
    Put16(common, 0);  // extra
    const std::uint32_t at = static_cast<std::uint32_t>(z.size());
    Put32(z, 0x04034b50);
    Put16(z, 20);
    z += common + e.name + data;
    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 20);
    central += common;
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, at);
    central += e.name;
  }
  const std::uint32_t central_at = static_cast<std::uint32_t>(z.size());
  z += central;
  Put32(z, 0x06054b50);
  Put16(z, 0);
  Put16(z, 0);
  Put16(z, static_cast<std::uint32_t>(entries.size()));
  Put16(z, static_cast<std::uint32_t>(entries.size()));
  Put32(z, static_cast<std::uint32_t>(central.size()));
  Put32(z, central_at);
  Put16(z, 0);
  return z;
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KavScanRecord rec;
    ASSERT_EQ(Scan(c.name, &c.data, &rec), 0);
    EXPECT_EQ(rec.code, *c.virus ? 1 : 0);
    EXPECT_EQ(std::string(rec.virus_name).rfind(c.virus, 0), 0u) << rec.virus_name;
  }
}

}  // namespace
