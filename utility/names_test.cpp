/*
 * Checks the path helpers, the attachment-name normaliser, the temporary-name digits and the copy
 * buffer, largely through tables of input and wanted output. Since many of these functions edit
 * the string passed in, the tests often compare that string after the call as well as the result.
 * The normaliser is mainly called with its high-byte option given directly; one test goes through
 * the registry value instead and needs a temporary root for it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testsupport.h"
#include "utility/general.h"

namespace px {

namespace {

TEST(PathText, GetDirectory) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b.txt", "/a/"}, {"", "/"}, {"file.txt", "/"}, {"dir\\f.txt", "dir\\"}, {"/f", "/"}, {"/a/b/", "/a/b/"},
  };
  for (const auto& [in, want] : cases) {
    // Starts as junk to show that out is replaced, not appended to.
    std::string out = "junk";
    getdirectory(in, out);
    EXPECT_EQ(out, want) << in;
  }
}

TEST(PathText, Slashes) {
  struct C {
    // The function is part of the row, so adding and removing share one loop.
    void (*fn)(std::string&);
    std::string in, want;
  };
  for (const C& c : std::vector<C>{{addslash, "", ""},
                                   {addslash, "/a", "/a/"},
                                   {addslash, "/a/", "/a/"},
                                   {addslash, "a\\", "a\\"},
                                   {removeslash, "/a//", "/a/"},  // only one
                                   {removeslash, "/a", "/a"},
                                   {removeslash, "", ""},
                                   {removeslash, "a\\", "a"}}) {
    std::string s = c.in;
    c.fn(s);
    EXPECT_EQ(s, c.want) << c.in;
  }
}

TEST(PathText, GetFnPtr) {
  struct C {
    std::string in, path_after, name;
  };
  for (const C& c : std::vector<C>{{"c:\\dir\\a.b.c.txt", "C:\\DIR\\A_B_C.TXT", "A_B_C.TXT"},
                                   {"/x.y/file", "/X.Y/FILE", "FILE"},
                                   {"noext", "NOEXT", "NOEXT"},
                                   {"/d/one.two", "/D/ONE.TWO", "ONE.TWO"}}) {
    std::string p = c.in;
    EXPECT_EQ(getfnptr(p), c.name) << c.in;
    EXPECT_EQ(p, c.path_after) << c.in;
  }
}

// One call of getfn_with: the inputs, the wanted return value and the three strings it may write.
struct GetFnCase {
  std::string in;
  bool with_full;
  bool allow_high;
  int rc;
  std::string name;
  std::string full;        // fullName after the call (with_full only)
  std::string path_after;  // the caller's string after the call
};

TEST(GetFn, Table) {
  // Trailing dots, quotes and high bytes go before the extension is measured, so "x.doc.scr."
  // still gives 1. With high bytes allowed, \xC9 stays and makes the last extension four
  // characters long, so that row gives 0. A leading quote remains in path_after though not in the
  // name.
  const std::vector<GetFnCase> cases = {
      {"\"Invoice.pdf.exe\"", false, false, 1, "invoice_pdf.exe", "", "\"Invoice_pdf.exe"},
      {"x.doc.scr.", false, false, 1, "x_doc.scr", "", "x_doc.scr"},
      {"readme.txt.exe", false, false, 1, "readme_txt.exe", "", "readme_txt.exe"},
      {"a.html.exe", false, false, 0, "a_html.exe", "", "a_html.exe"},
      {"a.b.exe", false, false, 0, "a_b.exe", "", "a_b.exe"},
      {"Report.PDF", false, false, 0, "report.pdf", "", "Report.PDF"},
      {"  C:\\mail\\Photo.JPG.pif ;\r\n", false, false, 1, "photo_jpg.pif", "", "C:\\mail\\Photo_JPG.pif"},
      {"/tmp/dir.x/file.txt.vbs", false, false, 1, "file_txt.vbs", "", "/tmp/dir.x/file_txt.vbs"},
      {"name.txt.exe\xE9\xFF", false, false, 1, "name_txt.exe", "", "name_txt.exe"},
      {"name.txt.exe\xC9", false, true, 0, "name_txt.exe\xE9", "", "name_txt.exe\xC9"},
      {".txt.exe", false, false, 1, "_txt.exe", "", "_txt.exe"},
      {"", false, false, 0, "", "", ""},
      {"dir\\", false, false, 0, "", "", "dir"},
      {"Invoice.pdf.exe", true, false, 1, "invoice_pdf.exe", "Invoice.pdf.exe", "Invoice_pdf.exe"},
      {"dir\\x.doc.exe", true, false, 1, "dirx_doc.exe", "dir\\x.doc.exe", "dir\\x_doc.exe"},
      {"a.b.exe", true, false, 0, "a_b.exe", "a.b.exe", "a_b.exe"},  // copied before the segment failed
      {"a.b.c.txt.exe", false, false, 0, "a_b_c_txt.exe", "", "a_b_c_txt.exe"},
  };
  for (const auto& c : cases) {
    std::string path = c.in, name = "junk", full;
    EXPECT_EQ(getfn_with(path, name, c.with_full ? &full : nullptr, c.allow_high), c.rc) << c.in;
    EXPECT_EQ(name, c.name) << c.in;
    EXPECT_EQ(path, c.path_after) << c.in;
    if (c.with_full) {
      EXPECT_EQ(full, c.full) << c.in;
    }
  }
}

// The name as a report shows it: only ASCII letters lower-cased, so a
// UTF-8 name keeps its other letters ("\xC3\x84" is an A with diaeresis).
TEST(GetFn, ShownNameLowersOnlyAsciiLetters) {
  // Without ascii_only the first byte \xC3 is lowered as a character of its own to \xE3, and the
  // pair is no longer the same letter.
  for (bool ascii_only : {false, true}) {
    std::string path = "\xC3\x84rger.Doc.PDF", name;
    EXPECT_EQ(getfn_with(path, name, nullptr, true, ascii_only), 1);
    EXPECT_EQ(name, ascii_only ? "\xC3\x84rger_doc.pdf" : "\xE3\x84rger_doc.pdf");
  }
}

TEST(GetFn, FullNameIsBoundedTo248) {
  // 308 characters go in; only fullName is limited, and the return value comes from the whole
  // text.
  std::string path = std::string(300, 'n') + ".txt.exe", name, full;
  EXPECT_EQ(getfn_with(path, name, &full, false), 1);
  EXPECT_EQ(full.size(), 248u);
}

TEST(GetFn, AllowMsbComesFromTheRegistry) {
  px::test::TempRoot root;
  // The 7 shows that a missing value sets the output to 0 instead of leaving it.
  std::uint32_t v = 7;
  EXPECT_FALSE(GetValueFromTarnbridge("AllowMSB", v));
  EXPECT_EQ(v, 0u);

  std::string path = "a.txt\xE9", name;
  getfn(path, name);
  EXPECT_EQ(name, "a.txt");

  ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge", "AllowMSB", 1));
  EXPECT_TRUE(GetValueFromTarnbridge("AllowMSB", v));
  EXPECT_EQ(v, 1u);
  // Set again because the first call cut the high byte from path itself.
  path = "a.txt\xE9";
  getfn(path, name);
  EXPECT_EQ(name, "a.txt\xE9");

  // A longer value than a DWORD is read without overrunning it.
  ASSERT_TRUE(px::reg_set_value(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge", "Wide", px::REG_BINARY,
                                std::string("\x02\0\0\0\x09\x09\x09\x09", 8)));
  // The first four bytes, 02 00 00 00 in little-endian order, are the number; the 09 bytes behind
  // them are ignored.
  EXPECT_TRUE(GetValueFromTarnbridge("Wide", v));
  EXPECT_EQ(v, 2u);
}

TEST(TempNames, Creattemp1AppendsAtMostEightDigits) {
  px::test::TempRoot root;
  std::srand(7);
  // Seed 99999 makes the second number 99999 to 132766, so the joined text can pass eight digits
  // and needs the cut.
  for (int seed : {0, 5, 99999}) {
    std::string p = root.work() + "/";
    creattemp1(p, seed);
    const std::string digits = p.substr(root.work().size() + 1);
    EXPECT_FALSE(digits.empty());
    EXPECT_LE(digits.size(), 8u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    EXPECT_FALSE(std::filesystem::exists(p));
  }
  std::string empty;
  creattemp1(empty, 1);
  EXPECT_EQ(empty.front(), '/');
}

TEST(TempNames, GetMemForCopy) {
  std::unique_ptr<char[]> buf;
  EXPECT_EQ(getmemforcopy(buf), 25000u);
  ASSERT_TRUE(buf);
  // Writing the last byte touches the far end of the size reported.
  buf[24999] = 'x';
}

}  // namespace

}  // namespace px
