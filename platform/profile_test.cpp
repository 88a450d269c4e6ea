#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "platform/time_scale.h"

namespace px {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class Profile : public ::testing::Test {
 protected:
  test::TempDir root_tmp_{"ini-root"}, dir_tmp_{"ini-files"};
  std::string root_ = root_tmp_.make_sysroot(""), dir_ = dir_tmp_.str();
};

// One file that holds every case the readers must agree with Win32 on.
const char kSample[] =
    "; a comment before any section\r\n"
    "stray=before sections\r\n"
    "[General]\r\n"
    "Name = Value with spaces  \r\n"
    "Empty=\r\n"
    "KeyOnly\r\n"
    "Dup=first\r\n"
    "DUP=second\r\n"
    "Quoted=\"quoted value\"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Inner=a \"b\" c\r\n"
    "Long=0123456789\r\n"
    "\tIndented\t=\tyes\r\n"
    "Num=42\r\n"
    "Neg=-7\r\n"
    "Hex=0x1F\r\n"
    "Junk=abc\r\n"
    "Lead=12abc\r\n"
    ";Comment=hidden\r\n"
    "\r\n"
    "[general]\r\n"
    "Later=invisible\r\n"
    "[Other]\n"
    "a=1\n"
    "[ Spaced ]\r\n"
    "s=2";

// A writer stopped while it holds a file's writers' lock (a console frozen
// in the middle of a save) costs another writer that write, said with its
// reason, never its program; the file keeps its value, and once the lock is
// free the write goes through.
TEST_F(Profile, AWriterStoppedHoldingTheLockCostsOthersOnlyTheirWrite) {
  const std::string file = dir_ + "/shared.ini";
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "first", file.c_str()));
  std::vector<std::string> locks;
  for (const auto& e : fs::directory_iterator(root_ + "/locks")) locks.push_back(e.path().string());
  ASSERT_EQ(locks.size(), 1u);
  test::FrozenLockHolder frozen(locks[0]);
  ASSERT_TRUE(frozen.held());

  ::setenv("PARCELOX_TEST_TIMESCALE", "0.01", 1);
  const test::ProgramRun other =
      test::run_program({std::string(PX_BIN_DIR) + "/pxini", "set", file, "S", "k", "second"}, "", 20000);
  ::unsetenv("PARCELOX_TEST_TIMESCALE");
  EXPECT_NE(other.code, test::kStillRunning) << "the write waits for the stopped writer";
  EXPECT_NE(other.code, 0);
  EXPECT_NE(other.err.find("another program holds it"), std::string::npos) << other.err;
  EXPECT_NE(other.err.find("nothing was written"), std::string::npos) << other.err;
  char buf[32];
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", buf, sizeof buf, file.c_str()), 5u);
  EXPECT_STREQ(buf, "first");

  frozen.end();
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "second", file.c_str()));
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", buf, sizeof buf, file.c_str()), 6u);
}

TEST_F(Profile, ReadsAgreeWithWin32) {
  std::string f = dir_ + "/sample.ini";
  test::write_file(f, kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    DWORD size;
    const char* want;
  } cases[] = {
      {"General", "Name", "d", 100, "Value with spaces"},
      {"GENERAL", "name", "d", 100, "Value with spaces"},        // case of both names
      {"  General ", " Name\t", "d", 100, "Value with spaces"},  // looked-up names trimmed
      {"General", "Empty", "d", 100, ""},                        // present but empty: not the default
      {"General", "Missing", "dflt  ", 100, "dflt"},             // default without trailing blanks
      {"General", "Missing", nullptr, 100, ""},
      {"General", "KeyOnly", "d", 100, "d"},            // no "=": missing
      {"General", "Dup", "d", 100, "first"},            // first key wins
      {"General", "Later", "d", 100, "d"},              // later duplicate section unseen
      {"General", "Quoted", "d", 100, "quoted value"},  // one pair of quotes dropped
      {"General", "Single", "d", 100, "x"},
      {"General", "Half", "d", 100, "\"open"},  // unmatched quote stays
      {"General", "Inner", "d", 100, "a \"b\" c"},
      {"General", "Long", "d", 5, "0123"},  // cut to size - 1
      {"General", "Long", "d", 1, ""},
      {"General", "Indented", "d", 100, "yes"},  // blanks and tabs around "="
      {"General", "stray", "d", 100, "d"},       // lines before sections belong to none
      {"Other", "A", "d", 100, "1"},             // LF-only lines
      {"Spaced", "s", "d", 100, "2"},            // blanks inside brackets; no final line end
      {"Nowhere", "x", "def", 100, "def"},
  };
  for (const auto& c : cases) {
    std::vector<char> buf(c.size + 1, '#');
    DWORD n = GetPrivateProfileString(c.section, c.key, c.def, buf.data(), c.size, f.c_str());
    EXPECT_STREQ(buf.data(), c.want) << c.section << "/" << c.key;
    EXPECT_EQ(n, std::strlen(c.want)) << c.section << "/" << c.key;
    EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer: " << c.key;
  }

  struct IntCase {
    const char* key;
    int def;
    int want;
  } ints[] = {
      {"Num", 5, 42},  {"Neg", 5, -7},  {"Hex", 5, 31},    {"Junk", 5, 0},
      {"Lead", 5, 12}, {"Empty", 5, 5}, {"Missing", 5, 5}, {"KeyOnly", 9, 9},
  };
  for (const auto& c : ints)
    EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("General", c.key, c.def, f.c_str())), c.want) << c.key;

  EXPECT_EQ(profile_find(f, "general", "QUOTED"), "quoted value");
  EXPECT_FALSE(profile_find(f, "General", "KeyOnly"));
}

// NUL-separated list in a buffer -> vector, checking the double NUL.
std::vector<std::string> split_list(const char* buf, DWORD n) {
  std::vector<std::string> out;
  const char* p = buf;
  while (*p) {
    out.emplace_back(p);
    p += out.back().size() + 1;
  }
  EXPECT_EQ(static_cast<DWORD>(p - buf), n);
  return out;
}

TEST_F(Profile, ListsAndWholeSections) {
  std::string f = dir_ + "/sample.ini";
  test::write_file(f, kSample);
  char buf[1024];
  DWORD n = GetPrivateProfileString(nullptr, nullptr, nullptr, buf, sizeof buf, f.c_str());
  EXPECT_EQ(split_list(buf, n), (std::vector<std::string>{"General", "general", "Other", "Spaced"}));
  EXPECT_EQ(GetPrivateProfileSectionNames(buf, sizeof buf, f.c_str()), n);

  n = GetPrivateProfileString("GENERAL", nullptr, "ignored", buf, sizeof buf, f.c_str());
  EXPECT_EQ(split_list(buf, n),
            (std::vector<std::string>{"Name", "Empty", "Dup", "DUP", "Quoted", "Single", "Half", "Inner", "Long",
                                      "Indented", "Num", "Neg", "Hex", "Junk", "Lead"}));

  n = GetPrivateProfileSection("general", buf, sizeof buf, f.c_str());
  EXPECT_EQ(split_list(buf, n),
            (std::vector<std::string>{"Name=Value with spaces", "Empty=", "KeyOnly", "Dup=first", "DUP=second",
                                      "Quoted=\"quoted value\"", "Single='x'", "Half=\"open", "Inner=a \"b\" c",
                                      "Long=0123456789", "Indented=yes", "Num=42", "Neg=-7", "Hex=0x1F", "Junk=abc",
                                      "Lead=12abc"}));

  // Missing section: an empty list.
  n = GetPrivateProfileSection("Nowhere", buf, sizeof buf, f.c_str());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');

  // Too small: the last string is cut, two NULs end the buffer, result size - 2.
  char small[12];
  std::memset(small, '#', sizeof small);
  n = GetPrivateProfileString(nullptr, nullptr, nullptr, small, 10, f.c_str());
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(small, 10), std::string("General\0\0\0", 10));
  EXPECT_EQ(small[10], '#');
  n = GetPrivateProfileSection("Other", small, 4, f.c_str());
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(small, 4), std::string("a=\0\0", 4));
}

// A list cut at every buffer size: the result and the bytes up to the size,
// also when the string before the cut one filled the buffer to its last NUL.
TEST_F(Profile, ListsCutAtEveryBufferSize) {
  std::string f = dir_ + "/two.ini";
  test::write_file(f, "[a]\n[b]\n");
  struct Case {
    DWORD size, result;
    std::string bytes;
  } cases[] = {
      {1, 0, std::string("\0", 1)},
      {2, 0, std::string("\0\0", 2)},
      {3, 1, std::string("a\0\0", 3)},
      {4, 2, std::string("a\0\0\0", 4)},
      // fits exactly: size - 2, as Win32 answers
      {5, 3, std::string("a\0b\0\0", 5)},
      {6, 4, std::string("a\0b\0\0", 5)},
  };
  for (const Case& c : cases) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetPrivateProfileSectionNames(buf, c.size, f.c_str()), c.result) << c.size;
    EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes) << c.size;
    EXPECT_EQ(buf[c.size], '#') << c.size;
  }
}

// Three section names (27 bytes with their NULs and the list's end) in
// buffers around their size, in an empty file and in a missing one.
TEST_F(Profile, SectionNamesAroundTheirSize) {
  std::string f = dir_ + "/three.ini";
  test::write_file(f, "[ section1 ]\r\n[section2]\r\n[section3]\r\n");
  std::string empty = dir_ + "/empty.ini";
  test::write_file(empty, "");
  const std::string all("section1\0section2\0section3\0\0", 28);
  struct Case {
    std::string file;
    DWORD size, result;
    std::string bytes;  // then '#' up to the buffer's end
  } cases[] = {
      {f, 29, 27, all},
      {f, 28, 26, all},  // fits exactly: size - 2
      {f, 27, 25, std::string("section1\0section2\0section\0\0", 27)},
      {f, 10, 8, std::string("section1\0\0", 10)},
      {empty, 10, 0, std::string("\0\0", 2)},
      {dir_ + "/not_here.ini", 10, 0, std::string("\0", 1)},  // one NUL only
  };
  for (const Case& c : cases) {
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetPrivateProfileSectionNames(buf, c.size, c.file.c_str()), c.result) << c.file << " " << c.size;
    EXPECT_EQ(std::string(buf, sizeof buf), c.bytes + std::string(sizeof buf - c.bytes.size(), '#'))
        << c.file << " " << c.size;
  }
}

// The key list cuts as the section list does, an exact fit included; the
// whole-section read counts an exact fit as fitting.
TEST_F(Profile, ExactFitBuffers) {
  std::string f = dir_ + "/fit.ini";
  test::write_file(f, "[S]\r\nk1=a\r\nk2=b\r\n");
  struct Case {
    bool whole_section;
    DWORD size, result;
    std::string bytes;
  } cases[] = {
      {false, 8, 6, std::string("k1\0k2\0\0", 7)},       {false, 7, 5, std::string("k1\0k2\0\0", 7)},  // exact fit
      {false, 6, 4, std::string("k1\0k\0\0", 6)},        {true, 12, 10, std::string("k1=a\0k2=b\0\0", 11)},
      {true, 11, 10, std::string("k1=a\0k2=b\0\0", 11)},  // exact fit
      {true, 10, 8, std::string("k1=a\0k2=\0\0", 10)},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    DWORD n = c.whole_section ? GetPrivateProfileSection("s", buf, c.size, f.c_str())
                              : GetPrivateProfileString("s", nullptr, "", buf, c.size, f.c_str());
    EXPECT_EQ(n, c.result) << c.whole_section << " " << c.size;
    EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes) << c.whole_section << " " << c.size;
    EXPECT_EQ(buf[c.size], '#') << c.whole_section << " " << c.size;
  }
}

// CR LF, LF and a lone CR each end a line; a NUL at the very end is no
// part of the text. Every reader sees the same two sections; a write keeps
// the other lines with their own line ends, and the final NUL.
TEST_F(Profile, LineEndsAndNulAgreeWithWin32) {
  const std::string crlf_after =
      "[section1]\r\nname1=val1\r\nname2=\"val2\"\r\nname4=val4\r\n[section2]\r\nname3=new\r\n";
  struct Case {
    const char* what;
    std::string file, after;
  } cases[] = {
      {"CR only", "[section1]\rname1=val1\rname2=\"val2\"\r[section2]\rname3=val3\r",
       "[section1]\rname1=val1\rname2=\"val2\"\rname4=val4\r\n[section2]\rname3=new\r"},
      {"LF only", "[section1]\nname1=val1\nname2=\"val2\"\n[section2]\nname3=val3\n",
       "[section1]\nname1=val1\nname2=\"val2\"\nname4=val4\r\n[section2]\nname3=new\n"},
      {"CR LF", "[section1]\r\nname1=val1\r\nname2=\"val2\"\r\n[section2]\r\nname3=val3\r\n", crlf_after},
      {"mixed, last line open", "[section1]\rname1=val1\nname2=\"val2\"\r\n[section2]\n\rname3=val3",
       "[section1]\rname1=val1\nname2=\"val2\"\r\nname4=val4\r\n[section2]\n\rname3=new"},
      {"trailing NUL", std::string("[section1]\r\nname1=val1\r\nname2=\"val2\"\r\n[section2]\r\nname3=val3\r\n\0", 63),
       crlf_after + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    std::string f = dir_ + "/ends.ini";
    test::write_file(f, c.file);
    char buf[64];
    struct Value {
      const char *section, *key, *want;
    } values[] = {{"section1", "name1", "val1"},
                  {"section1", "name2", "val2"},
                  {"section2", "name3", "val3"},
                  {"hidden", "x", "none"}};
    for (const Value& v : values) {
      std::memset(buf, '#', sizeof buf);
      EXPECT_EQ(GetPrivateProfileString(v.section, v.key, "none", buf, sizeof buf, f.c_str()), std::strlen(v.want))
          << c.what << " " << v.key;
      EXPECT_STREQ(buf, v.want) << c.what;
    }
    struct List {
      const char* section;  // null: the section names
      bool whole;
      std::string bytes;
    } lists[] = {
        {nullptr, false, std::string("section1\0section2\0\0", 19)},
        {"section1", false, std::string("name1\0name2\0\0", 13)},
        {"section1", true, std::string("name1=val1\0name2=\"val2\"\0\0", 25)},
        {"section2", true, std::string("name3=val3\0\0", 12)},
    };
    for (const List& l : lists) {
      std::memset(buf, '#', sizeof buf);
      DWORD n = l.whole ? GetPrivateProfileSection(l.section, buf, sizeof buf, f.c_str())
                        : GetPrivateProfileString(l.section, nullptr, "", buf, sizeof buf, f.c_str());
      EXPECT_EQ(n, l.bytes.size() - 1) << c.what << " " << (l.section ? l.section : "names");
      EXPECT_EQ(std::string(buf, l.bytes.size()), l.bytes) << c.what << " " << (l.section ? l.section : "names");
    }

    // A write that changes nothing leaves every byte, the NUL included.
    ASSERT_TRUE(WritePrivateProfileString("section1", "name1", "val1", f.c_str())) << c.what;
    EXPECT_EQ(test::read_file(f), c.file) << c.what;

    ASSERT_TRUE(WritePrivateProfileString("section1", "name4", "val4", f.c_str())) << c.what;
    ASSERT_TRUE(WritePrivateProfileString("section2", "NAME3", "new", f.c_str())) << c.what;
    EXPECT_EQ(test::read_file(f), c.after) << c.what;
    EXPECT_EQ(profile_section_entries(f, "section1"),
              (std::vector<std::string>{"name1=val1", "name2=\"val2\"", "name4=val4"}))
        << c.what;
  }
}

using test::utf16;
std::string utf16_units(std::initializer_list<unsigned> units, bool big_endian) {
  std::string out;
  for (unsigned u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

// A file is read whole in its own encoding, and written back in it; a file
// the readers cannot take whole gives them nothing, is named by
// profile_unreadable and is never rewritten by any writer.
TEST_F(Profile, FilesAreReadWholeOrNotAtAll) {
  const std::string kText = "[General]\r\nDebug=2\r\nReportDirectory=/var/rep\r\nPerformLocalScan=1\r\n";
  const std::string kAfter = "[General]\r\nDebug=3\r\nReportDirectory=/var/rep\r\nPerformLocalScan=1\r\nNew=x\r\n";
  // "Grüße" (ü U+00FC, ß U+00DF) as UTF-16 code units.
  const auto greeting = [](bool big) {
    return utf16("[General]\r\nDebug=2\r\nName=", big) + utf16_units({'G', 'r', 0xFC, 0xDF, 'e', '\r', '\n'}, big);
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string after;  // what the writes below leave ("" when the file cannot be read whole)
    const char* why;    // part of profile_unreadable's answer
  } cases[] = {
      {"UTF-16 little-endian", utf16(kText, false), utf16(kAfter, false), nullptr},
      {"UTF-16 big-endian", utf16(kText, true), utf16(kAfter, true), nullptr},
      {"UTF-16 with its terminator", utf16(kText, false) + std::string(2, '\0'),
       utf16(kAfter, false) + std::string(2, '\0'), nullptr},
      {"8-bit with a UTF-8 mark", "\xEF\xBB\xBF" + kText, "\xEF\xBB\xBF" + kAfter, nullptr},
      {"8-bit with a stray NUL", "[General]\r\nDebug=2\r\n\0[Mail]\r\nAttachmentsNotAllowed=*.vbs\r\n"s, "",
       "a NUL byte at offset 20"},
      {"8-bit ending in NULs", kText + std::string(3, '\0'), kAfter + std::string(3, '\0'), nullptr},
      {"nothing but NULs", std::string(4096, '\0'), "", "nothing but NUL bytes"},
      {"UTF-16, nothing but NULs", utf16("", true) + std::string(64, '\0'), "", "nothing but NUL characters"},
      {"binary",
       "\x7F"
       "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0[General]\r\n"s,
       "", "a NUL byte at offset 7"},
      {"UTF-16 cut short", utf16(kText, false) + "[", "", "odd number of bytes"},
      {"UTF-16 with a NUL inside",
       utf16("[General]\r\n", false) + std::string(2, '\0') + utf16("Debug=2\r\n", false).substr(2), "",
       "a NUL character at offset 24"},
      {"UTF-16 with a character 8-bit text cannot carry",
       utf16("[General]\r\nName=", true) + utf16_units({0x4E2D}, true), "",
       "a character at offset 34 that 8-bit (Windows-1252) text cannot carry"},
  };
  const std::string f = dir_ + "/parcelox.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::write_file(f, c.bytes));
    char buf[64];
    if (c.why == nullptr) {
      EXPECT_EQ(profile_unreadable(f), std::nullopt);
      EXPECT_EQ(GetPrivateProfileString("General", "ReportDirectory", "none", buf, sizeof buf, f.c_str()), 8u);
      EXPECT_STREQ(buf, "/var/rep");
      EXPECT_EQ(profile_keys(f, "General"), (std::vector<std::string>{"Debug", "ReportDirectory", "PerformLocalScan"}));
      ASSERT_TRUE(profile_write_string(f, "General", "Debug", "3"));
      ASSERT_TRUE(profile_edit(f, [](std::vector<IniLine>& lines) {
        lines.push_back(profile_line("New=x"));
        return true;
      }));
      EXPECT_EQ(test::hex(test::read_file(f)), test::hex(c.after));
      EXPECT_EQ(profile_get_int(f, "General", "Debug", 0), 3);
      continue;
    }
    auto why = profile_unreadable(f);
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find(c.why), std::string::npos) << *why;
    EXPECT_EQ(GetPrivateProfileString("General", "Debug", "none", buf, sizeof buf, f.c_str()), 4u);
    EXPECT_STREQ(buf, "none");
    EXPECT_EQ(last_error(), ERROR_INVALID_DATA);
    EXPECT_EQ(profile_parse_file(f), std::nullopt);
    EXPECT_EQ(last_error(), ERROR_INVALID_DATA);
    EXPECT_TRUE(profile_sections(f).empty());
    std::string said;
    EXPECT_EQ(profile_read_text(f, &said), std::nullopt);
    EXPECT_EQ(said, *why);
    // Every writer refuses, and every byte stays.
    const std::function<bool()> writes[] = {
        [&] { return profile_write_string(f, "General", "Debug", "3"); },
        [&] { return profile_delete_key(f, "General", "Debug"); },
        [&] { return profile_delete_section(f, "Mail"); },
        [&] { return profile_write_section(f, "General", {"Debug=3"}); },
        [&] { return profile_edit(f, [](std::vector<IniLine>&) { return true; }); },
        [&] { return WritePrivateProfileString("General", "Debug", "3", f.c_str()) != 0; },
    };
    for (const auto& write : writes) {
      EXPECT_FALSE(write());
      EXPECT_EQ(last_error(), ERROR_INVALID_DATA);
    }
    EXPECT_EQ(test::hex(test::read_file(f)), test::hex(c.bytes));
  }

  // Text beyond ASCII comes out as the Windows "A" functions give it, in
  // Windows-1252, and goes back as the same UTF-16.
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    ASSERT_TRUE(test::write_file(f, greeting(big)));
    EXPECT_EQ(profile_get_string(f, "General", "Name"),
              "Gr\xFC\xDF"
              "e");
    ASSERT_TRUE(profile_write_string(f, "General", "Debug", "\x80"));  // the euro sign, U+20AC
    EXPECT_EQ(test::hex(test::read_file(f)),
              test::hex(utf16("[General]\r\nDebug=", big) + utf16_units({0x20AC, '\r', '\n'}, big) +
                        greeting(big).substr(utf16("[General]\r\nDebug=2\r\n", big).size())));
  }

  // A directory in the file's place.
  const std::string d = dir_ + "/popserv.dat";
  fs::create_directory(d);
  EXPECT_NE(profile_unreadable(d).value_or("").find("directory"), std::string::npos);
  EXPECT_FALSE(profile_write_string(d, "Config", "Active", "1"));
  EXPECT_TRUE(fs::is_directory(d));
  // A missing file is no reading problem: it reads as an empty one.
  EXPECT_EQ(profile_unreadable(dir_ + "/missing.ini"), std::nullopt);
}

// A settings file that is no file (a FIFO, a device behind a link) or too
// large to be one is a reading problem named in words, never a wait, an
// endless read or an empty file; writers leave it alone.
TEST_F(Profile, WhatIsNoSettingsFileIsNamedNotWaitedOn) {
  int n = 0;
  for (const test::PlantedShape& planted : test::kPlantedShapes) {
    SCOPED_TRACE(planted.what);
    const std::string f = dir_ + "/smtp" + std::to_string(n++) + ".ini";
    ASSERT_TRUE(test::plant(f, planted.shape));
    const int outcome = test::run_within(20000, [&] {
      if (profile_get_string(f, "SMTP", "Port", "none") != "none") return 1;
      const auto why = profile_unreadable(f);
      if (!why || why->find(planted.said) == std::string::npos) return 2;
      std::string said;
      if (profile_read_text(f, &said) || said != *why) return 3;
      return profile_write_string(f, "SMTP", "Port", "25") ? 4 : 0;
    });
    EXPECT_EQ(outcome, 0);
  }
}

// The smaller points where Win32 answers in its own way.
// A snapshot answers every look-up as the file stood when it was taken, as
// profile_find then answered; the file rewritten shows in the next one.
TEST_F(Profile, ASnapshotAnswersAsTheFileStoodWhenTaken) {
  const std::string f = dir_ + "/snap.ini";
  test::write_file(f, kSample);
  const ProfileSnapshot before = profile_snapshot(f);
  for (const char* key : {"Name", "Empty", "KeyOnly", "Dup", "Quoted", "Half", "Indented", "Missing"}) {
    SCOPED_TRACE(key);
    const auto want = profile_find(f, "general", key);
    const std::uint32_t want_error = last_error();
    EXPECT_EQ(profile_find(before, "general", key), want);
    EXPECT_EQ(last_error(), want_error);
  }
  ASSERT_TRUE(profile_write_string(f, "General", "Name", "changed"));
  EXPECT_EQ(profile_find(before, "General", "Name"), "Value with spaces");
  EXPECT_EQ(profile_find(profile_snapshot(f), "General", "Name"), "changed");

  // No file, an unreadable one and no snapshot at all read as nothing.
  EXPECT_EQ(profile_find(profile_snapshot(dir_ + "/none.ini"), "General", "Name"), std::nullopt);
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  test::write_file(f, "[General]\r\nName=a\0b\r\n"s);
  EXPECT_EQ(profile_find(profile_snapshot(f), "General", "Name"), std::nullopt);
  EXPECT_EQ(last_error(), ERROR_INVALID_DATA);
  EXPECT_EQ(profile_find(ProfileSnapshot(), "General", "Name"), std::nullopt);
}

TEST_F(Profile, NullArgumentsLastErrorsAndMissingFiles) {
  // A list read as a number: the first name of the list.
  std::string f = dir_ + "/num.ini";
  test::write_file(f, "[S]\r\n34x=1\r\nk=2\r\n");
  EXPECT_EQ(GetPrivateProfileInt("S", nullptr, 5, f.c_str()), 34u);
  EXPECT_EQ(GetPrivateProfileInt("Missing", nullptr, 5, f.c_str()), 5u);
  EXPECT_EQ(GetPrivateProfileInt(nullptr, nullptr, 5, nullptr), 5u);  // no WIN.INI yet
  test::write_file(windows_dir() + "/WIN.INI", "[12abc]\r\n[Parcelox]\r\n");
  EXPECT_EQ(GetPrivateProfileInt(nullptr, nullptr, 5, nullptr), 12u);
  test::write_file(windows_dir() + "/WIN.INI", "[Parcelox]\r\nx=1\r\n");
  EXPECT_EQ(GetPrivateProfileInt(nullptr, nullptr, 5, nullptr), 0u);

  // Last errors of the whole-section read; without a file name it reads no
  // file, not even a WIN.INI that has the section.
  test::write_file(windows_dir() + "/WIN.INI", "[S]\r\nk=1\r\n");
  char buf[32];
  const std::string absent = dir_ + "/absent.ini";
  struct Case {
    const char* section;
    char* buf;
    const char* file;
    std::uint32_t error;
    DWORD result;
  } cases[] = {
      {nullptr, buf, f.c_str(), ERROR_INVALID_PARAMETER, 0},
      {"S", nullptr, f.c_str(), ERROR_INVALID_PARAMETER, 0},
      {"S", buf, absent.c_str(), ERROR_FILE_NOT_FOUND, 0},
      {"S", buf, nullptr, ERROR_FILE_NOT_FOUND, 0},
      {"S", buf, f.c_str(), ERROR_SUCCESS, 10},
      {"Missing", buf, f.c_str(), ERROR_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    set_last_error(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetPrivateProfileSection(c.section, c.buf, sizeof buf, c.file), c.result)
        << (c.section ? c.section : "null") << " " << (c.file ? c.file : "null");
    EXPECT_EQ(last_error(), c.error) << (c.section ? c.section : "null") << " " << (c.file ? c.file : "null");
  }
  EXPECT_EQ(GetProfileSection("S", buf, sizeof buf), 4u);  // WIN.INI's k=1

  // A write without a section names no file it could find.
  std::string nosec = dir_ + "/nosection.ini";
  EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "v", nosec.c_str()));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(nosec));

  // Deleting from a missing file leaves an empty file there.
  for (const char* key : {"k", static_cast<const char*>(nullptr)}) {
    std::string gone = dir_ + "/gone-" + (key ? "key" : "section") + ".ini";
    EXPECT_TRUE(WritePrivateProfileString("S", key, nullptr, gone.c_str())) << gone;
    EXPECT_TRUE(fs::exists(gone)) << gone;
    EXPECT_EQ(test::read_file(gone), "") << gone;
  }
}

TEST_F(Profile, MissingAndBinaryFilesGiveDefaults) {
  char buf[64];
  std::string missing = dir_ + "/nope.ini";
  EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buf, sizeof buf, missing.c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetPrivateProfileSectionNames(buf, sizeof buf, missing.c_str()), 0u);

  std::string bin = dir_ + "/binary.ini";
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xff);
  test::write_file(bin, junk);
  EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buf, sizeof buf, bin.c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
  GetPrivateProfileSectionNames(buf, sizeof buf, bin.c_str());  // whatever it finds: no crash
  // A directory given as the file.
  EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buf, sizeof buf, dir_.c_str()), 4u);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir_.c_str()));
  // A directory that does not exist.
  std::string nodir = dir_ + "/no/such/dir/x.ini";
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", nodir.c_str()));
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);

  // A system root that cannot exist: the writers' lock cannot be taken, so
  // nothing is written (there is no other lock), and the reason is told;
  // WIN.INI reads give defaults.
  test::write_file(dir_ + "/plain", "x");
  set_sysroot(dir_ + "/plain/root");
  std::string f = dir_ + "/noroot.ini";
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", f.c_str()));
  ASSERT_TRUE(profile_lock_problem().has_value());
  EXPECT_NE(profile_lock_problem()->find("/plain/root/locks"), std::string::npos) << *profile_lock_problem();
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(GetProfileString("Parcelox", "InstallDirectory", "none", buf, sizeof buf), 4u);
  EXPECT_FALSE(WriteProfileString("Parcelox", "InstallDirectory", "x"));
  set_sysroot(root_);
}

TEST_F(Profile, WritesKeepOtherLinesByteForByte) {
  const std::string base =
      "; header comment\n"
      "[General]\r\n"
      "Name = old  ; not a comment\r\n"
      "KeyOnly\r\n"
      "Other=1\r\n"
      "\r\n"
      "[Tail]\r\n"
      "t=1";
  struct Case {
    const char* what;
    const char* section;
    const char* key;
    const char* value;
    std::string want;
  } cases[] = {
      {"replace in place", "general", "NAME", "new",
       "; header comment\n[General]\r\nName=new\r\nKeyOnly\r\nOther=1\r\n\r\n[Tail]\r\nt=1"},
      {"leading blanks of a value dropped", "General", "Other", "   2 ",
       "; header comment\n[General]\r\nName = old  ; not a comment\r\nKeyOnly\r\nOther=2 \r\n\r\n[Tail]\r\nt=1"},
      {"key-only line gets a value", "General", "keyonly", "v",
       "; header comment\n[General]\r\nName = old  ; not a comment\r\nKeyOnly=v\r\nOther=1\r\n\r\n[Tail]\r\nt=1"},
      {"new key after the last line of its section", "General", "Added", "x",
       "; header comment\n[General]\r\nName = old  ; not a "
       "comment\r\nKeyOnly\r\nOther=1\r\nAdded=x\r\n\r\n[Tail]\r\nt=1"},
      {"new key in a last section without line end", "Tail", "u", "2",
       "; header comment\n[General]\r\nName = old  ; not a "
       "comment\r\nKeyOnly\r\nOther=1\r\n\r\n[Tail]\r\nt=1\r\nu=2\r\n"},
      {"new section at the end", "New", "k", "v", base + "\r\n[New]\r\nk=v\r\n"},
      {"delete key", "General", "other", nullptr,
       "; header comment\n[General]\r\nName = old  ; not a comment\r\nKeyOnly\r\n\r\n[Tail]\r\nt=1"},
      {"delete missing key", "General", "nothere", nullptr, base},
      {"delete section", "GENERAL", nullptr, nullptr, "; header comment\n[Tail]\r\nt=1"},
      {"delete last section", "tail", nullptr, nullptr,
       "; header comment\n[General]\r\nName = old  ; not a comment\r\nKeyOnly\r\nOther=1\r\n\r\n"},
      {"same value: file untouched", "General", "Other", "1", base},
  };
  for (const auto& c : cases) {
    std::string f = dir_ + "/w.ini";
    test::write_file(f, base);
    EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, f.c_str())) << c.what;
    EXPECT_EQ(test::read_file(f), c.want) << c.what;
  }
}

TEST_F(Profile, DuplicatesAndWholeSectionWrites) {
  std::string f = dir_ + "/dup.ini";
  const std::string base = "[S]\r\nk=1\r\nk=2\r\n\r\n[X]\r\nx=1\r\n[s]\r\nk=3\r\n";
  test::write_file(f, base);
  // A write changes the first match only.
  ASSERT_TRUE(profile_write_string(f, "S", "K", "9"));
  EXPECT_EQ(test::read_file(f), "[S]\r\nk=9\r\nk=2\r\n\r\n[X]\r\nx=1\r\n[s]\r\nk=3\r\n");
  // Deleting the first of two keys uncovers the second.
  ASSERT_TRUE(profile_delete_key(f, "s", "k"));
  EXPECT_EQ(profile_get_string(f, "S", "k"), "2");
  // Deleting a section removes every section of that name.
  ASSERT_TRUE(profile_delete_section(f, "S"));
  EXPECT_EQ(test::read_file(f), "[X]\r\nx=1\r\n");

  test::write_file(f, base);
  const char data[] = "a=1\0b\0; note\0";
  ASSERT_TRUE(WritePrivateProfileSection("s", data, f.c_str()));
  EXPECT_EQ(test::read_file(f), "[S]\r\na=1\r\nb\r\n; note\r\n\r\n[X]\r\nx=1\r\n");
  ASSERT_TRUE(WritePrivateProfileSection("X", "only=1\0", f.c_str()));
  EXPECT_EQ(test::read_file(f), "[S]\r\na=1\r\nb\r\n; note\r\n\r\n[X]\r\nonly=1\r\n");
  ASSERT_TRUE(WritePrivateProfileSection("New", "n=1\0", f.c_str()));
  EXPECT_EQ(profile_section_entries(f, "new"), (std::vector<std::string>{"n=1"}));
  ASSERT_TRUE(WritePrivateProfileSection("New", nullptr, f.c_str()));
  EXPECT_TRUE(profile_section_entries(f, "New").empty());
}

TEST_F(Profile, EditRewritesLinesAndKeepsTheRest) {
  std::string f = dir_ + "/edit.ini";
  // A byte-order mark, LF and CR LF line ends, duplicate keys, a comment and
  // a last line without a line end.
  test::write_file(f, "\xEF\xBB\xBF[A]\nk=1\r\nK = 2\n; note\r\n[B]\r\nlast=x");
  ASSERT_TRUE(profile_edit(f, [](std::vector<IniLine>& lines) {
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].kind, IniLine::Kind::kKey);
    EXPECT_EQ(lines[2].name, "K");
    EXPECT_EQ(lines[2].value, "2");
    EXPECT_EQ(lines[2].text, "K = 2");
    EXPECT_EQ(lines[2].end, "\n");
    EXPECT_EQ(lines[5].end, "");
    lines.erase(lines.begin() + 1);                // the first "k" goes, the second stays
    lines.push_back(profile_line("added=\"q\""));  // after a last line without a line end
    return true;
  }));
  EXPECT_EQ(test::read_file(f), "\xEF\xBB\xBF[A]\nK = 2\n; note\r\n[B]\r\nlast=x\r\nadded=\"q\"\r\n");
  EXPECT_EQ(profile_get_string(f, "b", "added"), "q");

  IniLine parsed = profile_line("  [ Sec ] ");
  EXPECT_EQ(parsed.kind, IniLine::Kind::kSection);
  EXPECT_EQ(parsed.name, "Sec");

  // A line break in a line refuses the whole write.
  const std::string before = test::read_file(f);
  EXPECT_FALSE(profile_edit(f, [](std::vector<IniLine>& lines) {
    lines.push_back(profile_line("a=1"));
    lines.back().text = "a=1\r\n[Evil]";
    return true;
  }));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(test::read_file(f), before);

  // An edit that leaves a missing file alone does not create it; one that
  // writes creates it for owner and group only.
  std::string fresh = dir_ + "/fresh.ini";
  EXPECT_TRUE(profile_edit(fresh, [](std::vector<IniLine>& lines) { return !lines.empty(); }));
  EXPECT_FALSE(fs::exists(fresh));
  ASSERT_TRUE(profile_edit(fresh, [](std::vector<IniLine>& lines) {
    lines.push_back(profile_line("[S]"));
    return true;
  }));
  EXPECT_EQ(test::read_file(fresh), "[S]\r\n");
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(Profile, CreatesFilesAndRefusesLineInjection) {
  std::string f = dir_ + "/created.ini";
  ASSERT_TRUE(WritePrivateProfileString("Sec", "Key", "Value", f.c_str()));
  EXPECT_EQ(test::read_file(f), "[Sec]\r\nKey=Value\r\n");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);  // may hold passwords: owner and group

  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(WritePrivateProfileString("Sec", "Key", "Other", f.c_str()));
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);  // a rewrite leaves it the group's to write

  const std::string before = test::read_file(f);
  EXPECT_FALSE(WritePrivateProfileString("Sec", "Key", "v\r\n[Evil]\r\nx=1", f.c_str()));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WritePrivateProfileString("Sec", "a=b", "v", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("Sec\n[x]", "k", "v", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileSection("Sec", "ok=1\0[Evil]\0", f.c_str()));
  EXPECT_EQ(test::read_file(f), before);

  // The flush call of Win32: FALSE, nothing changes.
  EXPECT_FALSE(WritePrivateProfileString(nullptr, nullptr, nullptr, f.c_str()));
  EXPECT_EQ(test::read_file(f), before);
  // No temporary files are left beside it.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

// A NUL would end the file's text for every reader (and the next write would
// drop what followed it); no control character but TAB reaches the file,
// whichever writer and whichever part of the line it is in.
TEST_F(Profile, WritersRefuseControlCharacters) {
  const std::string f = dir_ + "/ctl.ini";
  test::write_file(f, "[Config]\r\nA=1\r\n[ZipUnzip]\r\nB=2\r\n");
  const std::string before = test::read_file(f);
  for (const std::string& bad : {std::string("x\0y", 3), std::string("x\x01y"), std::string("x\x1Fy"),
                                 std::string("x\ry"), std::string("x\ny"), std::string("x\x1B")}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_FALSE(profile_write_string(f, "Config", "K", bad));
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(profile_write_string(f, "Config", bad, "v"));
    EXPECT_FALSE(profile_write_string(f, bad, "K", "v"));
    EXPECT_FALSE(profile_write_section(f, "Config", {"K=" + bad}));
    EXPECT_FALSE(profile_write_section(f, bad, {"K=v"}));
    EXPECT_FALSE(profile_edit(f, [&](std::vector<IniLine>& lines) {
      lines.push_back(profile_line("K=v"));
      lines.back().text = "K=" + bad;
      return true;
    }));
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(test::read_file(f), before);
  }
  // TAB is text: stored as given.
  ASSERT_TRUE(profile_write_string(f, "Config", "T", "a\tb"));
  EXPECT_EQ(profile_get_string(f, "Config", "T"), "a\tb");
  // A line that already held a control character (put there by hand) does
  // not stop an edit of other lines, and stays as it was.
  test::write_file(f, "[Config]\r\nOdd=a\x01z\r\nA=1\r\n");
  ASSERT_TRUE(profile_edit(f, [](std::vector<IniLine>& lines) {
    lines.push_back(profile_line("B=2"));
    return true;
  }));
  EXPECT_EQ(test::read_file(f), "[Config]\r\nOdd=a\x01z\r\nA=1\r\nB=2\r\n");
  ASSERT_TRUE(profile_write_string(f, "Config", "A", "3"));
  EXPECT_EQ(test::read_file(f), "[Config]\r\nOdd=a\x01z\r\nA=3\r\nB=2\r\n");
}
// Several values in one rewrite come out as the single writes one after the
// other would leave them; one value the file refuses stops them all.
TEST_F(Profile, SeveralValuesInOneWriteAsOneAfterTheOther) {
  const std::string start = "; head\r\n[Config]\r\nLastver=12/01/2003 10:00:00\r\nFileno=2\n\r\n[FTP]\r\nX=1";
  const std::vector<IniValue> values = {{"Config", "Lastver", ""}, {" config ", "LastUpdate", "  05-Mar-2024  3:07 PM"},
                                        {"Config", "Fileno", "0"}, {"General", "Runafterwait", "30"},
                                        {"FTP", "X", "1"},         {"Config", "fileno", "1"}};
  const std::string one = dir_ + "/one.ini", many = dir_ + "/many.ini";
  test::write_file(one, start);
  test::write_file(many, start);
  for (const IniValue& v : values) ASSERT_TRUE(profile_write_string(one, v.section, v.key, v.value));
  ASSERT_TRUE(profile_write_strings(many, values));
  EXPECT_EQ(test::read_file(many), test::read_file(one));
  EXPECT_EQ(profile_get_string(many, "Config", "Fileno"), "1");
  // Nothing to change: the file stays as it is.
  const std::string before = test::read_file(many);
  ASSERT_TRUE(profile_write_strings(many, {{"Config", "Fileno", "1"}, {"FTP", "X", "1"}}));
  EXPECT_EQ(test::read_file(many), before);
  ASSERT_TRUE(profile_write_strings(many, {}));
  EXPECT_EQ(test::read_file(many), before);
  for (const IniValue& bad : {IniValue{"Config", "K", "x\x01y"}, IniValue{"Config", "K=", "v"},
                              IniValue{"Con\nfig", "K", "v"}, IniValue{"Config", "K", "a\r\n[Evil]"}}) {
    SCOPED_TRACE(testing::PrintToString(bad.section + "|" + bad.key + "|" + bad.value));
    EXPECT_FALSE(profile_write_strings(many, {{"Config", "Fileno", "7"}, bad, {"FTP", "X", "2"}}));
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(test::read_file(many), before);
  }
  // A file that does not exist is made with them.
  const std::string fresh = dir_ + "/fresh.ini";
  ASSERT_TRUE(profile_write_strings(fresh, {{"Config", "Fileno", "0"}, {"Config", "Hosttry", "0"}}));
  EXPECT_EQ(test::read_file(fresh), "[Config]\r\nFileno=0\r\nHosttry=0\r\n");
}

TEST_F(Profile, NamesResolveIgnoringCaseAndWinIni) {
  std::string f = dir_ + "/Parcelox.ini";
  test::write_file(f, "[General]\r\nDebug=3\r\n");
  std::string upper = dir_ + "/PARCELOX.INI";
  EXPECT_EQ(GetPrivateProfileInt("General", "Debug", 0, upper.c_str()), 3u);
  ASSERT_TRUE(WritePrivateProfileString("General", "Debug", "4", upper.c_str()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(test::read_file(f), "[General]\r\nDebug=4\r\n");  // the existing file was rewritten
  // "\" separators from Windows-style settings.
  std::string back = dir_ + "\\parcelox.ini";
  EXPECT_EQ(profile_get_int(back, "general", "debug", 0), 4);

  // A bare name is a file of the Windows directory; WIN.INI is found in any case.
  test::write_file(windows_dir() + "/win.ini", "[Parcelox]\r\nInstallDirectory=/opt/px/\r\n");
  char buf[64];
  EXPECT_EQ(GetProfileString("PARCELOX", "installdirectory", "", buf, sizeof buf), 8u);
  EXPECT_STREQ(buf, "/opt/px/");
  ASSERT_TRUE(WriteProfileString("Ivrel", "TrayTip", "tip"));
  EXPECT_EQ(GetProfileInt("Ivrel", "Missing", 17), 17u);
  EXPECT_EQ(test::read_file(windows_dir() + "/win.ini"),
            "[Parcelox]\r\nInstallDirectory=/opt/px/\r\n[Ivrel]\r\nTrayTip=tip\r\n");
  EXPECT_EQ(win_ini_path(), windows_dir() + "/win.ini");
  ASSERT_TRUE(WritePrivateProfileString("A", "b", "c", "Other.ini"));
  EXPECT_EQ(test::read_file(windows_dir() + "/Other.ini"), "[A]\r\nb=c\r\n");
  EXPECT_EQ(profile_path("other.INI"), windows_dir() + "/Other.ini");
}

// pxini, the command-line form: WIN.INI by its bare name, a value read
// back, a missing key, and a value with a line break refused.
TEST_F(Profile, TheIniToolSetsAndGetsOneValue) {
  const std::string tool = std::string(PX_BIN_DIR) + "/pxini";
  fs::create_directories(windows_dir());
  EXPECT_EQ(test::run_program({tool, "set", "WIN.INI", "Parcelox", "InstallDirectory", "/opt/px/"}).code, 0);
  EXPECT_EQ(test::read_file(windows_dir() + "/WIN.INI"), "[Parcelox]\r\nInstallDirectory=/opt/px/\r\n");
  const test::ProgramRun got = test::run_program({tool, "get", "win.ini", "PARCELOX", "installdirectory"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "/opt/px/\n");
  EXPECT_EQ(test::run_program({tool, "get", "WIN.INI", "Parcelox", "Missing"}).code, 1);
  const std::string file = dir_ + "/smtp.ini";
  EXPECT_EQ(test::run_program({tool, "set", file, "Config", "ThisDomain", "a\nb"}).code, 3);
  EXPECT_EQ(test::run_program({tool, "set", file, "Config", "ThisDomain"}).code, 2);
  EXPECT_FALSE(fs::exists(file));

  // A UTF-16 file takes the value in its own form; a damaged one is named
  // with the reason and keeps every byte.
  const std::string ini = dir_ + "/parcelox.ini";
  test::write_file(ini, utf16("[General]\r\nDebug=1\r\nReportDirectory=/var/rep\r\n", false));
  EXPECT_EQ(test::run_program({tool, "set", ini, "General", "Debug", "3"}).code, 0);
  EXPECT_EQ(test::read_file(ini), utf16("[General]\r\nDebug=3\r\nReportDirectory=/var/rep\r\n", false));
  const std::string damaged = "[General]\r\nDebug=1\r\n\0[Mail]\r\nx=1\r\n"s;
  test::write_file(ini, damaged);
  for (const std::vector<std::string>& args : {std::vector<std::string>{tool, "set", ini, "General", "Debug", "3"},
                                               std::vector<std::string>{tool, "get", ini, "General", "Debug"}}) {
    const test::ProgramRun run = test::run_program(args);
    EXPECT_EQ(run.code, 4) << args[1];
    EXPECT_NE(run.err.find("it holds a NUL byte at offset 20"), std::string::npos) << run.err;
  }
  EXPECT_EQ(test::read_file(ini), damaged);
}

TEST_F(Profile, MirrorKey) {
  test::write_file(dir_ + "/Parcelox.ini", "");
  std::string hashed = dir_;
  for (char& c : hashed)
    if (c == '/') c = '#';
  const std::string want = "SOFTWARE\\Tarnbridge\\" + hashed + "#Parcelox.ini";
  EXPECT_EQ(ini_mirror_key(dir_ + "/Parcelox.ini"), want);
  EXPECT_EQ(ini_mirror_key(dir_ + "/PARCELOX.INI"), want);  // found ignoring case
  EXPECT_EQ(ini_mirror_key(dir_ + "//./sub/../Parcelox.ini"), want);
  EXPECT_EQ(ini_mirror_key(dir_ + "\\Parcelox.ini"), want);

  std::string cwd = fs::current_path().string();
  fs::current_path(dir_);
  EXPECT_EQ(ini_mirror_key("parcelox.ini"), want);  // relative: the working directory
  EXPECT_EQ(ini_mirror_key("./Parcelox.ini"), want);
  fs::current_path(cwd);
}

// Files that have not changed for a while are not read again for every
// value, nor searched for in another letter case; every later change is
// still seen at once: a rewrite in place of the same size, a file appearing
// in another case where none was, a file replaced under another case.
TEST_F(Profile, RepeatedReadsFollowEveryChange) {
  const std::string f = dir_ + "/Settled.ini";
  const std::string later = dir_ + "/LATER.INI";
  test::write_file(f, "[A]\r\nk=1\r\n");
  EXPECT_EQ(profile_get_string(f, "A", "k", ""), "1");
  test::write_file(f, "[A]\r\nk=2\r\n");  // same size, same clock tick
  EXPECT_EQ(profile_get_string(f, "A", "k", ""), "2");

  std::this_thread::sleep_for(std::chrono::milliseconds(test_scaled_ms(2300)));  // file and directory settle
  for (int round = 0; round < 2; ++round) {  // the second round reads what was remembered
    EXPECT_EQ(profile_get_string(dir_ + "/SETTLED.INI", "A", "k", ""), "2");
    EXPECT_EQ(profile_get_string(later, "A", "k", "none"), "none");
    EXPECT_EQ(profile_keys(f, "A"), std::vector<std::string>{"k"});
  }
  test::write_file(f, "[A]\r\nk=3\r\n");
  EXPECT_EQ(profile_get_string(dir_ + "/SETTLED.INI", "A", "k", ""), "3");
  test::write_file(dir_ + "/later.ini", "[A]\r\nk=new\r\n");
  EXPECT_EQ(profile_get_string(later, "A", "k", "none"), "new");
  EXPECT_EQ(ini_mirror_key(later).substr(ini_mirror_key(later).rfind('#')), "#later.ini");

  fs::remove(f);
  test::write_file(dir_ + "/SETTLED.INI", "[A]\r\nk=4\r\n");
  EXPECT_EQ(profile_get_string(dir_ + "/SETTLED.INI", "A", "k", ""), "4");
  EXPECT_EQ(ini_mirror_key(dir_ + "/SETTLED.INI").substr(ini_mirror_key(dir_ + "/SETTLED.INI").rfind('#')),
            "#SETTLED.INI");
}

// Bytes this process has read from files so far.
long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

// A large file that has settled is read once: every later look-up (a value
// of a long section, of a short one, a key list) reads nothing more, and
// finds what a fresh read finds. A change by another program (a rewrite in
// place of the same size) is seen at the next look-up, and a file that can
// no longer be read whole is an error at every look-up.
TEST_F(Profile, ALargeFileIsReadOnceAndAgainOnlyWhenItChanges) {
  const std::string f = dir_ + "/large.ini";
  std::string text = "[General]\r\nReportDirectory=/var/rep\r\nDebug=2\r\n[Big]\r\n";
  for (int i = 0; i < 100000; ++i) text += "k" + std::to_string(i) + "=v" + std::to_string(i) + "\r\n";
  text += "K7=later duplicate\r\n[general]\r\nDebug=invisible\r\n[Tail]\r\nlast=\"quoted\"\r\n";
  ASSERT_TRUE(test::write_file(f, text));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled
  ASSERT_EQ(profile_get_string(f, "Big", "k0"), "v0");
  const long long before = bytes_read();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 100000; i += 997)
    EXPECT_EQ(profile_get_string(f, "big", "K" + std::to_string(i)), "v" + std::to_string(i));
  EXPECT_EQ(profile_get_string(f, "Big", "k7"), "v7");
  EXPECT_EQ(profile_get_string(f, "Big", "k100000", "none"), "none");
  EXPECT_EQ(profile_get_string(f, " GENERAL ", "debug"), "2");
  EXPECT_EQ(profile_get_string(f, "Tail", "last"), "quoted");
  EXPECT_EQ(profile_keys(f, "General"), (std::vector<std::string>{"ReportDirectory", "Debug"}));
  EXPECT_EQ(profile_sections(f), (std::vector<std::string>{"General", "Big", "general", "Tail"}));
  EXPECT_LT(bytes_read() - before, 64 * 1024);

  std::string changed = text;
  changed.replace(changed.find("Debug=2"), 7, "Debug=5");
  {
    std::ofstream out(f, std::ios::binary | std::ios::in | std::ios::out);  // in place, as an editor saves
    out << changed;
  }
  EXPECT_EQ(profile_get_string(f, "General", "Debug"), "5");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(profile_get_string(f, "General", "Debug"), "5");
  changed[changed.find("[Tail]")] = '\0';
  {
    std::ofstream out(f, std::ios::binary | std::ios::in | std::ios::out);
    out << changed;
  }
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(profile_get_string(f, "General", "Debug", "none"), "none");
    EXPECT_EQ(last_error(), ERROR_INVALID_DATA);
    EXPECT_NE(profile_unreadable(f).value_or("").find("a NUL byte at offset"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Two processes write different keys of one file 1,000 times each while a
// third reads it: no write is lost and no read sees a half-written file.
TEST_F(Profile, ConcurrentWritersLoseNothingReadersSeeWholeFiles) {
  constexpr int kWrites = 1000;
  std::string f = dir_ + "/shared.ini";
  test::write_file(f, "[A]\r\n[B]\r\n[End]\r\nsentinel=1\r\n");
  std::string done = dir_ + "/writers.done";

  auto writer = [&](const char* section) {
    pid_t pid = ::fork();
    if (pid == 0) {
      bool good = true;
      for (int i = 0; i < kWrites && good; ++i)
        good =
            WritePrivateProfileString(section, ("k" + std::to_string(i)).c_str(), std::to_string(i).c_str(), f.c_str());
      ::_exit(good ? 0 : 1);
    }
    return pid;
  };
  pid_t reader = ::fork();
  if (reader == 0) {
    // Every read must show the whole file: the sentinel at its end, and the
    // number of keys never going back.
    size_t last_a = 0, last_b = 0;
    int reads = 0;
    for (;;) {
      bool finished = ::access(done.c_str(), F_OK) == 0;
      std::string text = test::read_file(f);
      if (text.size() < 12 || text.compare(text.size() - 12, 12, "sentinel=1\r\n") != 0) ::_exit(2);
      size_t a = 0, b = 0;
      for (const auto& s : profile_parse(text)) {
        if (s.name == "A") a = s.keys.size();
        if (s.name == "B") b = s.keys.size();
      }
      if (a < last_a || b < last_b) ::_exit(3);
      last_a = a;
      last_b = b;
      ::usleep(500);
      ++reads;
      if (finished) break;
    }
    ::_exit(reads > 1 ? 0 : 4);
  }
  pid_t wa = writer("A"), wb = writer("B");
  for (pid_t p : {wa, wb}) {
    int status = 0;
    ASSERT_EQ(::waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  test::write_file(done, "");
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status)) << "reader crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: torn file, 3: keys went back, 4: too few reads";

  auto a = profile_keys(f, "A"), b = profile_keys(f, "B");
  EXPECT_EQ(a.size(), static_cast<size_t>(kWrites));
  EXPECT_EQ(b.size(), static_cast<size_t>(kWrites));
  EXPECT_EQ(profile_get_string(f, "A", "k999"), "999");
  EXPECT_EQ(profile_get_string(f, "B", "k0"), "0");
  EXPECT_EQ(profile_get_string(f, "End", "sentinel"), "1");
}

TEST(ProfileParse, ViewsAndCopiesReadTheSameFile) {
  using namespace std::string_literals;
  const std::string text = "lead=1\r\n[ A ]\r\nk = \"v\" \r\nbare\r\n; c\r\n\r\n[B]\nx=\r[C]\0[D]\r\n"s;
  const auto views = profile_parse_views(text);
  const auto copies = profile_parse(text);
  ASSERT_EQ(views.size(), 4u);  // "", A, B, C: the NUL ends the text
  ASSERT_EQ(copies.size(), views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(copies[i].name, views[i].name);
    ASSERT_EQ(copies[i].keys.size(), views[i].keys.size()) << i;
    for (size_t k = 0; k < views[i].keys.size(); ++k) {
      EXPECT_EQ(copies[i].keys[k].name, views[i].keys[k].name);
      EXPECT_EQ(copies[i].keys[k].value, views[i].keys[k].value);
    }
  }
  EXPECT_EQ(views[1].name, "A");
  EXPECT_EQ(views[1].keys[0].value, "\"v\"");
  EXPECT_EQ(views[1].keys[1].value, std::nullopt);
  EXPECT_EQ(views[1].keys[2].name, "; c");
  EXPECT_EQ(views[2].keys[0].value, "");
  // The views point into the text.
  EXPECT_TRUE(views[1].keys[0].name.data() >= text.data() && views[1].keys[0].name.data() < text.data() + text.size());
}

}  // namespace
}  // namespace px
