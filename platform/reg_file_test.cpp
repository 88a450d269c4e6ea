/*
 * Checks registry text against a real store: export compared byte for byte, import compared
 * through the values that end up stored. The fixture tests follow one path, filling the store with
 * the reg_* helpers, then exporting or parsing and applying, then reading the store back. One test
 * edits the database file directly, because the helpers refuse the names it needs. The conversion
 * tests for UTF-16 input and quoted strings only compare text.
 */
#include "platform/reg_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px {
namespace {

// root_tmp_ has to stay above root_: members are initialized in declaration order, and root_ is
// made through root_tmp_.
class RegFile : public ::testing::Test {
 protected:
  test::TempDir root_tmp_{"regfile-root"};
  std::string root_ = root_tmp_.make_sysroot("");
};

const char kKey[] = "SOFTWARE\\Tarnbridge\\RegFile";

// Every kind of value out and back in: the text and the store agree.
TEST_F(RegFile, ExportedTextImportsToTheSameValues) {
  // Holds both characters the quoted form must escape, a backslash and a double quote.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Path", "C:\\dir \"x\""));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "", "default"));
  ASSERT_TRUE(reg_set_dword(HKEY_LOCAL_MACHINE, kKey, "Count", 42));
  // The explicit length of 4 is needed because the literal contains a NUL; without it the string
  // would end after DE AD.
  ASSERT_TRUE(reg_set_value(HKEY_LOCAL_MACHINE, kKey, "Bytes", REG_BINARY, std::string("\xde\xad\x00\x01", 4)));
  ASSERT_TRUE(reg_set_multi_string(HKEY_LOCAL_MACHINE, kKey, "List", {"one", "two"}));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Line", "a\tb"));  // not plain text: written as bytes
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, std::string(kKey) + "\\Sub", "x", "%PATH%", REG_EXPAND_SZ));

  const auto text = reg_export_text(HKEY_LOCAL_MACHINE, kKey, "\r\n");
  ASSERT_TRUE(text);
  // Values appear in creation order, so "Path" comes before the default value "@". 42 is 0x2a, and
  // the list is nine bytes: "one" and "two" with a NUL each, then the NUL that ends the list.
  EXPECT_EQ(*text,
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\RegFile]\r\n"
            "\"Path\"=\"C:\\\\dir \\\"x\\\"\"\r\n@=\"default\"\r\n\"Count\"=dword:0000002a\r\n"
            "\"Bytes\"=hex:de,ad,00,01\r\n\"List\"=hex(7):6f,6e,65,00,74,77,6f,00,00\r\n"
            "\"Line\"=hex(1):61,09,62,00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\RegFile\\Sub]\r\n\"x\"=hex(2):25,50,41,54,48,25,00\r\n");

  // Taken before the tree is deleted, so the comparison below is with the stored bytes and not
  // with the exported text.
  const std::vector<RegValue> before = reg_values(HKEY_LOCAL_MACHINE, kKey);
  ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, kKey));
  std::string error;
  const auto keys = reg_parse_text(*text, &error);
  ASSERT_TRUE(keys) << error;
  ASSERT_TRUE(reg_apply(*keys, &error)) << error;
  const std::vector<RegValue> after = reg_values(HKEY_LOCAL_MACHINE, kKey);
  // Must stop the test on a mismatch, because the loop indexes `before` by the size of `after`.
  // Comparing by position also checks that import keeps the creation order.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].type, before[i].type) << after[i].name;
    EXPECT_EQ(after[i].data, before[i].data) << after[i].name;
  }
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, std::string(kKey) + "\\Sub", "x"), "%PATH%");
  EXPECT_FALSE(reg_export_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "\r\n"));
}

// A store written before its writers refused control characters may hold a
// name with a line break: no line of a registry file can carry it, so the
// export refuses rather than start a new line with it.
TEST_F(RegFile, NamesWithLineBreaksAreNotExported) {
  // The first statement puts a line break and a fake key line into a subkey's name, the second a
  // line break into a value's name, so both name checks of the export are reached. Rows are found
  // by lname, the lower-case name, which the updates leave alone.
  for (const char* sql : {"UPDATE keys SET name = 'Bad' || char(13, 10) || '[HKEY_LOCAL_MACHINE\\Evil]'"
                          " WHERE lname = 'sub'",
                          "UPDATE vals SET name = 'v' || char(10) || '\"x\"=\"y' WHERE lname = 'v'"}) {
    SCOPED_TRACE(sql);
    // Clears the broken name left by the previous statement and rebuilds the same starting point.
    ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, kKey));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "v", "1"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, std::string(kKey) + "\\Sub", "w", "2"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sysroot_path("registry.db").c_str(), &db), SQLITE_OK);
    // An EXPECT rather than an ASSERT, so the connection is still closed when the statement fails.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(reg_export_text(HKEY_LOCAL_MACHINE, kKey, "\r\n"));
    // The store reads fine here, so the code must be the one for a name that cannot be written,
    // not a store error.
    EXPECT_EQ(last_error(), ERROR_INVALID_DATA);
    EXPECT_FALSE(reg_export_all_text("\r\n"));
  }
}

TEST_F(RegFile, ReadsWhatRegistryFilesHold) {
  // One row is one file text. Rows with `ok` false must fail in the parser with a message. In the
  // others, an empty `value` means that the key must exist but hold no values.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    const char* value;     // name of the value checked under HKLM\T\K ("" = none)
    // Expected bytes include the NUL that ends a string and list a DWORD low byte first, so
    // 0000000A is 0a 00 00 00.
    std::string expected;  // its raw data
  } cases[] = {
      {"plain", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\T\\K]\r\n\"a\"=\"b\"\r\n", true, "a", std::string("b\0", 2)},
      {"lf only and blanks", "REGEDIT4\n[HKLM\\T\\K]\n  \"a\" = \"b\"  \n", true, "a", std::string("b\0", 2)},
      {"version 5 header",
       "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\T\\K]\r\n\"a\"=dword:0000000A\r\n", true, "a",
       std::string("\x0a\0\0\0", 4)},
      {"continued hex", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\T\\K]\r\n\"a\"=hex:01,02,\\\r\n  03,04\r\n", true, "a",
       "\x01\x02\x03\x04"},
      {"comment lines", "REGEDIT4\r\n; note\r\n[HKEY_LOCAL_MACHINE\\T\\K]\r\n; \"a\"=\"x\"\r\n", true, "", ""},
      {"the console's converted form", "REGEDIT4\n\r\n[HKEY_LOCAL_MACHINE\\T\\K]\r\n\"a\"=\"b\"\r\n", true, "a",
       std::string("b\0", 2)},
      {"no header", "[HKEY_LOCAL_MACHINE\\T\\K]\r\n\"a\"=\"b\"\r\n", false, "", ""},
      {"value before a key", "REGEDIT4\r\n\"a\"=\"b\"\r\n", false, "", ""},
      {"unknown hive", "REGEDIT4\r\n[HKEY_USERS\\T]\r\n", false, "", ""},
      {"unclosed string", "REGEDIT4\r\n[HKLM\\T\\K]\r\n\"a\"=\"b\r\n", false, "", ""},
      {"odd hex", "REGEDIT4\r\n[HKLM\\T\\K]\r\n\"a\"=hex:0,1\r\n", false, "", ""},
      {"long dword", "REGEDIT4\r\n[HKLM\\T\\K]\r\n\"a\"=dword:123456789\r\n", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps a key written by an earlier row from satisfying this one. Deleting a missing tree
    // counts as success, so the first pass works too.
    ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, "T"));
    std::string error;
    const auto keys = reg_parse_text(c.text, &error);
    ASSERT_EQ(keys.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(reg_apply(*keys, &error)) << error;
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, "T\\K"));
    if (*c.value) {
      const auto v = reg_get_value(HKEY_LOCAL_MACHINE, "T\\K", c.value);
      ASSERT_TRUE(v);
      EXPECT_EQ(v->data, c.expected);
    } else {
      EXPECT_TRUE(reg_values(HKEY_LOCAL_MACHINE, "T\\K").empty());
    }
  }
}

TEST_F(RegFile, DeletionsApplyAndAFailureChangesNothing) {
  // The value sits one level below the key to be deleted, so the deletion has to take a whole
  // subtree.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "T\\Gone\\Deep", "x", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "T\\Keep", "drop", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "T\\Keep", "stay", "1"));
  std::string error;
  // "none" was never set: deleting an absent value must not fail the import.
  auto keys = reg_parse_text("REGEDIT4\r\n[-HKLM\\T\\Gone]\r\n[HKLM\\T\\Keep]\r\n\"drop\"=-\r\n\"none\"=-\r\n", &error);
  ASSERT_TRUE(keys) << error;
  ASSERT_TRUE(reg_apply(*keys, &error)) << error;
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "T\\Gone"));
  EXPECT_FALSE(reg_get_value(HKEY_LOCAL_MACHINE, "T\\Keep", "drop"));
  EXPECT_TRUE(reg_get_value(HKEY_LOCAL_MACHINE, "T\\Keep", "stay"));

  // A key name longer than the registry takes fails the import: the value
  // before it is not written either.
  keys = reg_parse_text("REGEDIT4\r\n[HKLM\\T\\New]\r\n\"a\"=\"1\"\r\n[HKLM\\T\\" + std::string(300, 'k') + "]\r\n",
                        &error);
  // Parsing accepts the 300-character name; the limit of 255 is enforced by the store when the
  // keys are applied.
  ASSERT_TRUE(keys) << error;
  EXPECT_FALSE(reg_apply(*keys, &error));
  EXPECT_FALSE(error.empty());
  // T\New had been created with its value before the long name failed, so its absence shows the
  // rollback.
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "T\\New"));
}

TEST_F(RegFile, Utf16FilesAreReadAsText) {
  const std::string text = "REGEDIT4\r\n[HKLM\\T]\r\n\"n\xc3\xa4me\"=\"\xf0\x9f\x93\xa7\"\r\n";
  // UTF-16LE of the same text, after the FF FE mark.
  std::string utf16 = "\xff\xfe";
  // The braces build a two-character string, the ASCII byte and then a zero byte, which is that
  // character in UTF-16LE.
  for (char c : std::string("REGEDIT4\r\n[HKLM\\T]\r\n\"n")) utf16 += std::string{c, '\0'};
  // The length is given because the second byte is a NUL, which would end a plain literal.
  utf16 += std::string("\xe4\x00", 2);  // a-umlaut
  for (char c : std::string("me\"=\"")) utf16 += std::string{c, '\0'};
  // The units are D83D and DCE7: 0x10000 + (0x3D << 10) + 0xE7 = 0x1F4E7, which is F0 9F 93 A7 in
  // UTF-8.
  utf16 += "\x3d\xd8\xe7\xdc";  // U+1F4E7 as a surrogate pair
  for (char c : std::string("\"\r\n")) utf16 += std::string{c, '\0'};
  EXPECT_EQ(reg_file_text(utf16), text);
  EXPECT_EQ(reg_file_text(text), text);  // anything else stays as it is
}

// Needs no fixture, since quoting and unquoting work on text alone.
TEST(RegFileText, StringDataQuotedAndBack) {
  struct {
    const char* text;
    const char* quoted;
  } cases[] = {{"plain", "\"plain\""}, {"a\"b\\c", "\"a\\\"b\\\\c\""}, {"", "\"\""}};
  for (const auto& c : cases) {
    EXPECT_EQ(reg_quoted(c.text), c.quoted) << c.text;
    EXPECT_EQ(reg_unquoted(c.quoted), c.text) << c.quoted;
  }
  EXPECT_EQ(reg_unquoted(" \"x\"\t"), "x");
  EXPECT_EQ(reg_unquoted("\"a\\z\""), "a\\z");  // a lone backslash is itself
  // Other data forms, an unclosed string, text after the closing quote and empty data must give
  // nullopt, not a partial string.
  for (const char* other : {"dword:00000001", "hex:01,02", "\"open", "\"a\" b", ""})
    EXPECT_EQ(reg_unquoted(other), std::nullopt) << other;
}

}  // namespace
}  // namespace px
