// GetVersionInformation over Windows programs made here, byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testsupport.h"
#include "utility/install.h"

namespace px {

namespace {

using px::test::TempRoot;
using px::test::write_file;

// Builds small PE32 files in memory and checks what GetVersionInformation makes of them, whole,
// altered and cut short. The helpers stack up: little-endian words and UTF-16 texts go into
// VersionBlock, nested blocks make a version resource, and PeFile wraps that in headers and a
// resource tree. The offsets in PeFile are fixed numbers that depend on the sizes of the pieces
// before them, so a change to one piece means working them out again.
std::string Le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
void Pad4(std::string& s) { s.resize((s.size() + 3) & ~std::size_t{3}, '\0'); }

// UTF-16LE of a UTF-8 text of the Basic Multilingual Plane, with its NUL.
std::string Utf16(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t u = c;
    std::size_t n = 1;
    // The lead byte gives the length of the sequence. "ü" is C3 BC: 0x03 << 6 | 0x3C is 0xFC, from
    // two bytes.
    if (c >= 0xE0)
      u = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F), n = 3;
    else if (c >= 0xC0)
      u = (c & 0x1F) << 6 | (text[i + 1] & 0x3F), n = 2;
    out += Le16(u);
    i += n;
  }
  return out + Le16(0);
}

// One block of a version resource.
std::string VersionBlock(const std::string& key, const std::string& value, bool text, std::uint16_t value_length,
                         const std::vector<std::string>& children) {
  std::string body = Le16(value_length) + Le16(text ? 1 : 0) + Utf16(key);
  // Put in before padding, so that Pad4 counts from the block's real start. Children are added at
  // multiples of 4, which keeps their own padding right inside the parent too.
  body.insert(0, 2, '\0');  // the length, filled in below
  Pad4(body);
  body += value;
  for (const std::string& child : children) {
    Pad4(body);
    body += child;
  }
  // The length covers header, key, value and children, but not the padding that a parent adds
  // before the next child.
  const std::string length = Le16(static_cast<std::uint32_t>(body.size()));
  body.replace(0, 2, length);
  return body;
}

std::string StringValue(const std::string& key, const std::string& text) {
  const std::string value = Utf16(text);
  // The length of a text is in 16-bit units with its NUL: "5.1" is 8 bytes and is given as 4.
  return VersionBlock(key, value, true, static_cast<std::uint16_t>(value.size() / 2), {});
}

// `table` and `translation` are separate so that a test can make them disagree. Stored
// little-endian, 0x04B00409 reads back as the words 0x0409 and 0x04B0, which name the table
// "040904b0".
std::string VersionResource(const std::string& table, std::uint32_t translation, const std::string& description) {
  const std::string fixed(52, '\0');  // VS_FIXEDFILEINFO, not read
  return VersionBlock(
      "VS_VERSION_INFO", fixed, false, 52,
      {VersionBlock(
           "StringFileInfo", "", true, 0,
           {VersionBlock(table, "", true, 0,
                         {StringValue("CompanyName", "Tarnbridge"), StringValue("FileDescription", description),
                          StringValue("FileVersion", "5.1.0.7"), StringValue("ProductVersion", "5.1")})}),
       VersionBlock("VarFileInfo", "", true, 0, {VersionBlock("Translation", Le32(translation), false, 4, {})})});
}

// A PE32 file whose one section holds a resource tree type 16 / id 1 /
// language 0x409 over `version`.
std::string PeFile(const std::string& version) {
  constexpr std::uint32_t kSectionRva = 0x1000, kRaw = 0x200;
  std::string rsrc;
  const auto directory = [](std::uint32_t id, std::uint32_t target) {
    // One directory with a single numbered entry: 16 bytes of header and 8 of entry, 0x18 in all.
    return std::string(12, '\0') + Le16(0) + Le16(1) + Le32(id) + Le32(target);
  };
  // The three directories lie at 0, 0x18 and 0x30, the data entry at 0x48 and the version at 0x58.
  // The top bit marks the first two targets as subdirectories.
  rsrc += directory(16, 0x80000000u | 0x18);
  rsrc += directory(1, 0x80000000u | 0x30);
  rsrc += directory(0x409, 0x48);
  // The data entry takes a virtual address, hence the section's base is added. The reader turns
  // 0x1058 into file offset 0x258.
  rsrc += Le32(kSectionRva + 0x58) + Le32(static_cast<std::uint32_t>(version.size())) + Le32(0) + Le32(0);
  rsrc += version;
  std::string pe(0x40, '\0');
  pe.replace(0, 2, "MZ");
  pe.replace(0x3C, 4, Le32(0x40));
  pe += std::string("PE\0\0", 4) + Le16(0x14C) + Le16(1) + std::string(12, '\0') + Le16(224) + Le16(0x102);
  std::string optional(224, '\0');
  optional.replace(0, 2, Le16(0x10B));
  optional.replace(92, 4, Le32(16));
  // Entry 2 of the data directories, the resources, at 8 bytes an entry.
  optional.replace(96 + 16, 8, Le32(kSectionRva) + Le32(static_cast<std::uint32_t>(rsrc.size())));
  pe += optional;
  pe += std::string(".rsrc\0\0\0", 8) + Le32(static_cast<std::uint32_t>(rsrc.size())) + Le32(kSectionRva) +
        Le32(static_cast<std::uint32_t>(rsrc.size())) + Le32(kRaw) + std::string(16, '\0');
  // The headers end at 0x160; filling up to kRaw puts the section where its header says it is.
  pe.resize(kRaw, '\0');
  return pe + rsrc;
}

TEST(VersionInformation, FirstTranslationOfAWindowsProgram) {
  TempRoot root;
  const std::string good = PeFile(VersionResource("040904b0", 0x04B00409, "Parcelox Prüfer"));
  struct Case {
    const char* what;
    std::string file;
    bool result;
    const char *file_version, *product_version, *description;
  } cases[] = {
      {"program", good, true, "5.1.0.7", "5.1", "Parcelox Prüfer"},
      {"table named in capitals", PeFile(VersionResource("040904B0", 0x04B00409, "x")), true, "5.1.0.7", "5.1", "x"},
      {"no table of the translation", PeFile(VersionResource("040704b0", 0x04B00409, "x")), false, "", "", ""},
      {"cut in the resource", good.substr(0, good.size() - 40), false, "", "", ""},
      {"cut in the headers", good.substr(0, 0x100), false, "", "", ""},
      {"no program", "#!/bin/sh\necho hello\n", false, "", "", ""},
      {"empty", "", false, "", "", ""},
  };
  for (const Case& c : cases) {
    const std::string path = root.work("program.exe");
    write_file(path, c.file);
    // Set to something first, so that the failing cases show the outputs being cleared.
    std::string file_version = "old", product_version = "old", description = "old";
    EXPECT_EQ(c.result, GetVersionInformation(path.c_str(), &file_version, &product_version, &description)) << c.what;
    EXPECT_EQ(c.file_version, file_version) << c.what;
    EXPECT_EQ(c.product_version, product_version) << c.what;
    EXPECT_EQ(c.description, description) << c.what;
  }
  // Every cut of the program is refused or read, never read past.
  for (std::size_t n = 0; n < good.size(); n += 7) {
    write_file(root.work("cut.exe"), good.substr(0, n));
    std::string v;
    // The result is not checked, as it depends on where the cut falls. The null outputs also try
    // the call with just one text asked for.
    GetVersionInformation(root.work("cut.exe").c_str(), &v, nullptr, nullptr);
  }
  EXPECT_FALSE(GetVersionInformation(root.work("missing.exe").c_str(), nullptr, nullptr, nullptr));
}

}  // namespace

}  // namespace px
