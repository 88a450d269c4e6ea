#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/reg_file.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px {
namespace {

namespace fs = std::filesystem;

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

class Registry : public ::testing::Test {
 protected:
  test::TempDir root_tmp_{"reg-root"};
  std::string root_ = root_tmp_.make_sysroot("");
};

TEST_F(Registry, CreateOpenQueryFollowWin32Rules) {
  HKEY k = nullptr;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                           &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  const char text[] = "hello";
  ASSERT_EQ(RegSetValueEx(k, "Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);

  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\TARNBRIDGE\\test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &again, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);

  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\tarnbridge\\TEST", 0, KEY_READ, &r), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueEx(r, "GREETING", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);  // the NUL is part of the stored data

  char small[3] = {'x', 'x', 'x'};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(r, "Greeting", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(small[0], 'x');  // left as it was

  char buf[6];
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueEx(r, "Greeting", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "hello");

  EXPECT_EQ(RegQueryValueEx(r, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  RegCloseKey(r);

  HKEY none = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope\\Deeper", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
}

// The store holds secrets: a new one is its owner's and the product
// group's only whatever the umask, and an older one that others could
// read is made so before anything more goes in.
TEST_F(Registry, TheStoreIsKeptFromOthers) {
  auto mode = [](const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? Octal(st.st_mode) : std::string("missing");
  };
  const mode_t umask = ::umask(0);
  const bool written = reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge\\Users\\bob", "Pass", "x");
  ::umask(umask);
  ASSERT_TRUE(written);
  EXPECT_EQ(mode(root_ + "/registry.db"), "0660");
  EXPECT_EQ(mode(root_ + "/registry.db-wal"), "0660");

  test::TempDir older_tmp{"reg-older"};
  const std::string older = older_tmp.make_sysroot("");
  for (const char* suffix : {"", "-wal"}) {
    ASSERT_TRUE(test::write_file(older + "/registry.db" + suffix, ""));
    ASSERT_EQ(::chmod((older + "/registry.db" + suffix).c_str(), 0644), 0);
  }
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge\\Users\\bob", "Pass", "x"));
  EXPECT_EQ(mode(older + "/registry.db"), "0640");
  EXPECT_EQ(mode(older + "/registry.db-wal"), "0640");
}

TEST_F(Registry, TypesRoundTrip) {
  const std::string bin("\x00\xff\x10\x00", 4);
  struct Case {
    const char* name;
    DWORD type;
    std::string raw;
  } cases[] = {
      {"sz", REG_SZ, std::string("text\0", 5)},
      {"expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
      {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"dword", REG_DWORD, std::string("\x2a\x00\x00\x00", 4)},
      {"binary", REG_BINARY, bin},
      {"empty", REG_SZ, std::string()},
  };
  for (const auto& c : cases) ASSERT_TRUE(reg_set_value(HKEY_CURRENT_USER, "T", c.name, c.type, c.raw));
  for (const auto& c : cases) {
    auto v = reg_get_value(HKEY_CURRENT_USER, "T", c.name);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->type, c.type) << c.name;
    EXPECT_EQ(v->data, c.raw) << c.name;
  }
  EXPECT_EQ(reg_get_string(HKEY_CURRENT_USER, "T", "sz"), "text");
  EXPECT_EQ(reg_get_dword(HKEY_CURRENT_USER, "T", "dword"), 42u);
  EXPECT_FALSE(reg_get_dword(HKEY_CURRENT_USER, "T", "sz"));
  EXPECT_EQ(reg_get_multi_string(HKEY_CURRENT_USER, "T", "multi"), (std::vector<std::string>{"a", "bc"}));

  ASSERT_TRUE(reg_set_dword(HKEY_CURRENT_USER, "T", "d2", 0xdeadbeef));
  EXPECT_EQ(reg_get_dword(HKEY_CURRENT_USER, "T", "D2"), 0xdeadbeefu);
  ASSERT_TRUE(reg_set_multi_string(HKEY_CURRENT_USER, "T", "m2", {"x", "yz"}));
  EXPECT_EQ(reg_get_value(HKEY_CURRENT_USER, "T", "m2")->data, std::string("x\0yz\0\0", 6));
}

TEST_F(Registry, NamesIgnoreCaseKeepSpellingAndOrder) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "K", "Zeta", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "K", "alpha", "2"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "K", "Mid", "3"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "K", "ZETA", "changed"));  // overwrite in place
  auto vals = reg_values(HKEY_LOCAL_MACHINE, "k");
  ASSERT_EQ(vals.size(), 3u);
  EXPECT_EQ(vals[0].name, "Zeta");
  EXPECT_EQ(vals[0].data, std::string("changed\0", 8));
  EXPECT_EQ(vals[1].name, "alpha");
  EXPECT_EQ(vals[2].name, "Mid");

  // Default value: null name and "" are the same value.
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  const char d[] = "dflt";
  ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(d), sizeof d), ERROR_SUCCESS);
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "K", ""), "dflt");
  RegCloseKey(k);

  // Subkeys list by name ignoring case, whatever the creation order.
  for (const char* s : {"beta", "Alpha", "gamma", "BETA2"})
    ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, std::string("K\\") + s));
  EXPECT_EQ(reg_subkeys(HKEY_LOCAL_MACHINE, "K"), (std::vector<std::string>{"Alpha", "beta", "BETA2", "gamma"}));
  // The hives are separate trees.
  EXPECT_FALSE(reg_key_exists(HKEY_CURRENT_USER, "K"));
  EXPECT_FALSE(reg_key_exists(HKEY_CLASSES_ROOT, "K"));
}

TEST_F(Registry, EnumerationBuffersAndEnd) {
  for (const char* s : {"b", "a", "longer-name"})
    ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, std::string("E\\") + s));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "E", "first", "0123456789"));
  ASSERT_TRUE(reg_set_dword(HKEY_LOCAL_MACHINE, "E", "second", 7));
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "E", 0, KEY_READ, &k), ERROR_SUCCESS);

  char name[64];
  std::vector<std::string> keys;
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof name;
    LSTATUS e = RegEnumKeyEx(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    EXPECT_EQ(len, std::strlen(name));
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "longer-name"}));
  DWORD tiny = 4;  // "longer-name" needs 12 with its NUL
  EXPECT_EQ(RegEnumKeyEx(k, 2, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  DWORD len = sizeof name, type = 0;
  BYTE data[4];
  DWORD size = sizeof data;
  EXPECT_EQ(RegEnumValue(k, 0, name, &len, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  len = sizeof name;
  size = sizeof data;
  ASSERT_EQ(RegEnumValue(k, 1, name, &len, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "second");
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data[0], 7);
  len = sizeof name;
  EXPECT_EQ(RegEnumValue(k, 2, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subkeys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKey(k, &subkeys, &max_sub, &values, &max_name, &max_data), ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(max_sub, 11u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 6u);
  EXPECT_EQ(max_data, 22u);  // "0123456789" and its NUL in UTF-16
  RegCloseKey(k);
}

// String values written without their terminating NUL: on the NT family a
// string counted one short of its NUL is stored with it, any other as given,
// as every string on Windows 95/98; a read puts a NUL after a string that
// has none when the buffer has room, and never after other types.
TEST_F(Registry, StringTerminatorsOnWriteAndRead) {
  struct Case {
    bool nt;
    DWORD type;
    std::string written, stored;
    char after = '\0';  // the byte after the counted data
  } cases[] = {
      {true, REG_SZ, "ThisNeverBreaks", std::string("ThisNeverBreaks\0", 16)},
      {true, REG_SZ, std::string("Ends\0", 5), std::string("Ends\0", 5)},
      {true, REG_EXPAND_SZ, "%TEMP%", std::string("%TEMP%\0", 7)},
      {true, REG_MULTI_SZ, std::string("a\0b", 3), std::string("a\0b\0", 4)},
      {true, REG_SZ, "", ""},
      {true, REG_BINARY, "ab", "ab"},
      // Counted two short of the NUL ("FullString" counted as 9): as given.
      {true, REG_SZ, "FullStrin", "FullStrin", 'g'},
      {true, REG_MULTI_SZ, std::string("a\0b", 3), std::string("a\0b", 3), 'c'},
      {false, REG_SZ, "ThisNeverBreaks", "ThisNeverBreaks"},
      {false, REG_MULTI_SZ, std::string("a\0b", 3), std::string("a\0b", 3)},
      {false, REG_BINARY, "ab", "ab"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.nt ? "NT " : "9x ") + reg_type_name(c.type) + " \"" + c.written + "\"";
    PlatformFacts facts;
    facts.nt_family = c.nt;
    ASSERT_TRUE(set_platform_facts(facts));
    HKEY k;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Terminators", &k), ERROR_SUCCESS);
    const std::string given = c.written + c.after;
    ASSERT_EQ(RegSetValueEx(k, "v", 0, c.type, reinterpret_cast<const BYTE*>(given.data()),
                            static_cast<DWORD>(c.written.size())),
              ERROR_SUCCESS)
        << what;
    DWORD type = 0, size = 1234;
    ASSERT_EQ(RegQueryValueEx(k, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS) << what;
    EXPECT_EQ(type, c.type) << what;
    EXPECT_EQ(size, c.stored.size()) << what;

    // Read into a buffer of the stored size, one byte larger, one smaller.
    const bool adds_nul = c.type != REG_BINARY && (c.stored.empty() || c.stored.back() != '\0');
    for (int extra : {0, 1, -1}) {
      if (extra < 0 && c.stored.empty()) continue;
      const DWORD given = static_cast<DWORD>(c.stored.size() + extra);
      for (bool enumerate : {false, true}) {
        BYTE buf[32];
        std::memset(buf, '#', sizeof buf);
        size = given;
        char name[8];
        DWORD name_len = sizeof name;
        LSTATUS e = enumerate ? RegEnumValue(k, 0, name, &name_len, nullptr, &type, buf, &size)
                              : RegQueryValueEx(k, "v", nullptr, &type, buf, &size);
        const std::string how = what + (enumerate ? " enum" : " query") + " buffer " + std::to_string(given);
        EXPECT_EQ(size, c.stored.size()) << how;
        if (extra < 0) {
          EXPECT_EQ(e, ERROR_MORE_DATA) << how;
          EXPECT_EQ(buf[0], '#') << how;  // left as it was
          continue;
        }
        EXPECT_EQ(e, ERROR_SUCCESS) << how;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.stored.size()), c.stored) << how;
        EXPECT_EQ(buf[c.stored.size()], extra > 0 && adds_nul ? '\0' : '#') << how;
      }
    }
    RegCloseKey(k);
    ASSERT_TRUE(reg_delete_tree(HKEY_CURRENT_USER, "Terminators"));
  }
  ASSERT_TRUE(set_platform_facts(PlatformFacts{}));

  // A 10-byte buffer for a string of ten characters written without its NUL.
  ASSERT_TRUE(reg_set_value(HKEY_CURRENT_USER, "T", "full", REG_SZ, "FullString"));
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "T", 0, KEY_READ, &k), ERROR_SUCCESS);
  char ten[10];
  DWORD size = sizeof ten;
  EXPECT_EQ(RegQueryValueEx(k, "full", nullptr, nullptr, reinterpret_cast<BYTE*>(ten), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  RegCloseKey(k);
}

// RegEnumValue with buffers too small for the name, the data or both: the
// type and the data size are reported, and neither buffer nor the name
// length is touched; RegQueryValueEx with the type and the size in one DWORD.
TEST_F(Registry, ShortBuffersLeaveTheCallersData) {
  HKEY k;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Short", &k), ERROR_SUCCESS);
  const char foobar[] = "foobar";
  ASSERT_EQ(RegSetValueEx(k, "Test", 0, REG_SZ, reinterpret_cast<const BYTE*>(foobar), 7), ERROR_SUCCESS);
  struct Case {
    DWORD name_len, data_len;
    LSTATUS want;
    DWORD want_name_len;
    const char *want_name, *want_data;
  } cases[] = {
      {2, 2, ERROR_MORE_DATA, 2, "xxxxxxxxxx", "xxxxxxxxxx"},    // both too small
      {3, 20, ERROR_MORE_DATA, 3, "xxxxxxxxxx", "xxxxxxxxxx"},   // the name
      {0, 20, ERROR_MORE_DATA, 0, "xxxxxxxxxx", "xxxxxxxxxx"},   // no room even for the NUL
      {20, 2, ERROR_MORE_DATA, 20, "xxxxxxxxxx", "xxxxxxxxxx"},  // the data only
      {20, 20, ERROR_SUCCESS, 4, "Test", "foobar"},
  };
  for (const Case& c : cases) {
    char name[20], data[20];
    std::strcpy(name, "xxxxxxxxxx");
    std::strcpy(data, "xxxxxxxxxx");
    DWORD name_len = c.name_len, data_len = c.data_len, type = 1234;
    EXPECT_EQ(RegEnumValue(k, 0, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_len), c.want)
        << c.name_len << "/" << c.data_len;
    EXPECT_EQ(name_len, c.want_name_len) << c.name_len << "/" << c.data_len;
    EXPECT_EQ(data_len, 7u) << c.name_len << "/" << c.data_len;
    EXPECT_EQ(type, DWORD{REG_SZ}) << c.name_len << "/" << c.data_len;
    EXPECT_STREQ(name, c.want_name) << c.name_len << "/" << c.data_len;
    EXPECT_STREQ(data, c.want_data) << c.name_len << "/" << c.data_len;
  }

  const BYTE four[4] = {0x78, 0x56, 0x34, 0x12};
  ASSERT_EQ(RegSetValueEx(k, "BIN32", 0, REG_BINARY, four, 4), ERROR_SUCCESS);
  BYTE buffer[10];
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueEx(k, "BIN32", nullptr, &size, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(buffer[3], 0x12);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueEx(k, "Nonexistent Value", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(size, sizeof buffer);  // with a buffer, the size stays
  RegCloseKey(k);
}

// No key, or no subkey: what comes back in the result.
TEST_F(Registry, NoKeyOrNoSubkey) {
  ASSERT_TRUE(reg_create_key(HKEY_CURRENT_USER, "Software\\Wine\\Test"));
  HKEY preserve = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Wine\\Test", 0, KEY_READ, &preserve), ERROR_SUCCESS);
  const HKEY kNew = reinterpret_cast<HKEY>(std::uintptr_t{1});  // "a handle of its own"
  struct Case {
    bool ex;  // RegOpenKeyEx, else RegOpenKey
    HKEY key;
    const char* sub;
    LSTATUS want;
    HKEY want_result;
  } cases[] = {
      {true, nullptr, "", ERROR_INVALID_HANDLE, preserve},  // left untouched
      {true, nullptr, nullptr, ERROR_INVALID_HANDLE, preserve},
      {false, nullptr, "Software\\Wine\\Test", ERROR_INVALID_HANDLE, preserve},
      {false, nullptr, nullptr, ERROR_SUCCESS, nullptr},
      {true, HKEY_CLASSES_ROOT, nullptr, ERROR_SUCCESS, HKEY_CLASSES_ROOT},
      {true, HKEY_CLASSES_ROOT, "", ERROR_SUCCESS, HKEY_CLASSES_ROOT},
      {true, HKEY_LOCAL_MACHINE, "", ERROR_SUCCESS, HKEY_LOCAL_MACHINE},
      {true, preserve, "", ERROR_SUCCESS, kNew},
      {true, preserve, nullptr, ERROR_SUCCESS, kNew},
      {false, HKEY_CURRENT_USER, nullptr, ERROR_SUCCESS, HKEY_CURRENT_USER},
      {false, preserve, "", ERROR_SUCCESS, preserve},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.ex ? "RegOpenKeyEx " : "RegOpenKey ") + (c.key ? "key " : "null ") +
                             (c.sub ? "\"" + std::string(c.sub) + "\"" : "null");
    HKEY result = preserve;
    const LSTATUS got =
        c.ex ? RegOpenKeyEx(c.key, c.sub, 0, KEY_QUERY_VALUE, &result) : RegOpenKey(c.key, c.sub, &result);
    EXPECT_EQ(got, c.want) << what;
    if (c.want_result == kNew) {
      EXPECT_NE(result, preserve) << what;
      EXPECT_NE(result, nullptr) << what;
      EXPECT_EQ(RegCloseKey(result), ERROR_SUCCESS) << what;
    } else {
      EXPECT_EQ(result, c.want_result) << what;
    }
  }
  HKEY unused = nullptr;
  EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Software\\Wine\\Test", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKey(nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyEx(nullptr, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &unused, nullptr),
            ERROR_INVALID_HANDLE);
  DWORD values = 0;
  EXPECT_EQ(RegQueryInfoKey(nullptr, nullptr, nullptr, &values, nullptr, nullptr), ERROR_INVALID_HANDLE);
  RegCloseKey(preserve);
}

// The longest value data of RegQueryInfoKey counts a string in the UTF-16
// bytes Windows keeps it in, other data as stored.
TEST_F(Registry, InfoKeyCountsStringsInUtf16) {
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    DWORD want_values, want_max_name, want_max_data;
  } cases[] = {
      {"", REG_SZ, std::string("data\0", 5), 1, 0, 10},
      {"value one", REG_SZ, std::string("first value data\0", 17), 2, 9, 34},
      {"value 2", REG_SZ, std::string("second value data\0", 18), 3, 9, 36},
      {"bin", REG_BINARY, std::string(37, 'b'), 4, 9, 37},
      {"multi", REG_MULTI_SZ, std::string("abcdefghij\0abcdefghi\0\0", 22), 5, 9, 44},
      {"accents", REG_EXPAND_SZ,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80" + std::string(17, 'e') + std::string(1, '\0'), 6, 9,
       46},  // 3 + 2 + 17 + 1 units
      {"stray", REG_SZ, std::string("\xE9\xE9\xE9", 3) + std::string(20, 's') + std::string(1, '\0'), 7, 9,
       48},  // a byte outside UTF-8 is one unit
  };
  HKEY k;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Info", &k), ERROR_SUCCESS);
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueEx(k, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                            static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.name;
    DWORD values = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(RegQueryInfoKey(k, nullptr, nullptr, &values, &max_name, &max_data), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(values, c.want_values) << c.name;
    EXPECT_EQ(max_name, c.want_max_name) << c.name;
    EXPECT_EQ(max_data, c.want_max_data) << c.name;
  }
  RegCloseKey(k);
}

// What may be created or deleted below a key does not depend on the rights
// its handle was opened with; changing the key's own values does.
TEST_F(Registry, HandleRightsLimitValuesNotSubkeys) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "Rights", "v", "1"));
  enum Op { CreateBelow, DeleteItself, DeleteChild, SetValue, DeleteValue, DeleteTree };
  struct Case {
    REGSAM sam;
    Op op;
    LSTATUS want;
  } cases[] = {
      {KEY_NOTIFY, CreateBelow, ERROR_SUCCESS},
      {KEY_READ, CreateBelow, ERROR_SUCCESS},
      {KEY_ENUMERATE_SUB_KEYS, DeleteItself, ERROR_SUCCESS},
      {KEY_READ, DeleteChild, ERROR_SUCCESS},
      {KEY_READ, SetValue, ERROR_ACCESS_DENIED},
      {KEY_READ, DeleteValue, ERROR_ACCESS_DENIED},
      {KEY_READ, DeleteTree, ERROR_ACCESS_DENIED},
      {KEY_WRITE, SetValue, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.sam) + " op " + std::to_string(c.op);
    ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, "Rights\\Child"));
    HKEY h;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.op == DeleteItself ? "Rights\\Child" : "Rights", 0, c.sam, &h),
              ERROR_SUCCESS);
    const char one[] = "2";
    LSTATUS got = -1;
    bool changed = false;
    switch (c.op) {
      case CreateBelow: {
        HKEY sub = nullptr;
        DWORD disp = 0;
        got = RegCreateKeyEx(h, "New\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disp);
        if (sub) RegCloseKey(sub);
        changed = reg_key_exists(HKEY_LOCAL_MACHINE, "Rights\\New\\Deeper");
        EXPECT_EQ(disp, got == ERROR_SUCCESS ? DWORD{REG_CREATED_NEW_KEY} : DWORD{0}) << what;
        break;
      }
      case DeleteItself:
        got = RegDeleteKey(h, "");
        changed = !reg_key_exists(HKEY_LOCAL_MACHINE, "Rights\\Child");
        break;
      case DeleteChild:
        got = RegDeleteKey(h, "CHILD");
        changed = !reg_key_exists(HKEY_LOCAL_MACHINE, "Rights\\Child");
        break;
      case SetValue:
        got = RegSetValueEx(h, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(one), sizeof one);
        changed = reg_get_string(HKEY_LOCAL_MACHINE, "Rights", "v") == "2";
        break;
      case DeleteValue:
        got = RegDeleteValue(h, "v");
        changed = !reg_get_value(HKEY_LOCAL_MACHINE, "Rights", "v");
        break;
      case DeleteTree:
        got = RegDeleteTree(h, "Child");
        changed = !reg_key_exists(HKEY_LOCAL_MACHINE, "Rights\\Child");
        break;
    }
    EXPECT_EQ(got, c.want) << what;
    EXPECT_EQ(changed, c.want == ERROR_SUCCESS) << what;
    RegCloseKey(h);
    ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, "Rights\\New"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "Rights", "v", "1"));
  }
}

// Smaller rules of the calls: sizes of a missing value, a name buffer too
// short for RegEnumValue, RegOpenKey without a subkey, path and name limits.
TEST_F(Registry, MissingValuesShortNamesAndPathRules) {
  ASSERT_TRUE(reg_set_string(HKEY_CURRENT_USER, "Small", "LongValueName", "data"));
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Small", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD size = 1234;
  EXPECT_EQ(RegQueryValueEx(k, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(size, 0u);

  char name[4];
  DWORD name_len = sizeof name, type = 0;
  BYTE data[16];
  std::memset(data, '#', sizeof data);
  size = sizeof data;
  EXPECT_EQ(RegEnumValue(k, 0, name, &name_len, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(data[0], '#');
  size = 0;
  name_len = sizeof name;
  EXPECT_EQ(RegEnumValue(k, 0, name, &name_len, nullptr, &type, nullptr, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);

  // RegOpenKey without a subkey gives back the handle passed in.
  for (const char* sub : {"", static_cast<const char*>(nullptr)}) {
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, sub, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, HKEY_CURRENT_USER);
    same = nullptr;
    EXPECT_EQ(RegOpenKey(k, sub, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, k);
  }
  HKEY bogus = reinterpret_cast<HKEY>(std::uintptr_t{0x1234});
  HKEY out = nullptr;
  EXPECT_EQ(RegOpenKey(bogus, "", &out), ERROR_INVALID_HANDLE);
  RegCloseKey(k);

  // Paths: a leading "\" is refused by the calls, skipped by the helpers;
  // key names hold at most 255 characters, and nothing of a refused path is
  // created.
  const std::string max(255, 'k'), over(256, 'k');
  std::string wide;
  for (int i = 0; i < 255; ++i) wide += "\xC3\xA9";  // 255 characters in 510 bytes
  struct Case {
    std::string path;
    LSTATUS want;
  } cases[] = {
      {"\\Lead", ERROR_BAD_PATHNAME},
      {"\\\\Lead\\x", ERROR_BAD_PATHNAME},
      {"Lead\\" + over, ERROR_INVALID_PARAMETER},
      {"Lead\\" + max, ERROR_SUCCESS},
      {"Lead\\" + wide, ERROR_SUCCESS},
      {"Lead\\" + wide + "\xC3\xA9", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              c.want)
        << c.path.size();
    if (h) RegCloseKey(h);
    EXPECT_EQ(reg_key_exists(HKEY_LOCAL_MACHINE, "Lead"), c.want == ERROR_SUCCESS) << c.path.size();
    h = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, KEY_READ, &h), c.want) << c.path.size();
    if (h) RegCloseKey(h);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, c.path.c_str()), c.want) << c.path.size();
    ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, "Lead"));
  }
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "\\Lead", "v", "helper"));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "Lead", "v"), "helper");
}

TEST_F(Registry, DeleteValueKeyAndTree) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "D\\Child\\Grand", "v", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "D", "top", "1"));
  HKEY d;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "D", 0, KEY_ALL_ACCESS, &d), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(d, "TOP"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(d, "top"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(d, "Child"), ERROR_ACCESS_DENIED);  // still has a subkey
  EXPECT_EQ(RegDeleteKey(d, "child\\grand"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(d, "Child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(d, "Child"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // never a hive

  // A handle on a deleted key answers ERROR_KEY_DELETED, also after a key of
  // the same name comes back.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "D\\Gone\\Sub", "v", "1"));
  HKEY gone;
  ASSERT_EQ(RegOpenKeyEx(d, "Gone", 0, KEY_ALL_ACCESS, &gone), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(d, "GONE"), ERROR_SUCCESS);
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "D\\Gone\\Sub"));
  ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, "D\\Gone"));
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(gone, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(gone);

  // Tree delete with no subkey name empties the key but keeps it.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "D\\X\\Y", "v", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "D", "keep?", "no"));
  EXPECT_EQ(RegDeleteTree(d, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, "D"));
  EXPECT_TRUE(reg_subkeys(HKEY_LOCAL_MACHINE, "D").empty());
  EXPECT_TRUE(reg_values(HKEY_LOCAL_MACHINE, "D").empty());
  RegCloseKey(d);

  EXPECT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, "D\\never-there"));  // missing is fine
}

TEST_F(Registry, OddCharactersAreData) {
  const std::vector<std::string> names = {
      "quote\"s",
      "apos'trophe",
      "100%",
      "#hash#",
      "a/b/c",
      "x'); DROP TABLE keys; --",
      "Grüße \xE6\x97\xA5\xE6\x9C\xAC",
      "sp ace",
      "%s%n",
  };
  for (const auto& n : names) {
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "Odd\\" + n, n, n + "-data")) << n;
  }
  auto subs = reg_subkeys(HKEY_LOCAL_MACHINE, "Odd");
  EXPECT_EQ(subs.size(), names.size());  // "/" separates nothing
  for (const auto& n : names) {
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "Odd\\" + n, n), n + "-data") << n;
  }
  // Separators: doubled, leading and trailing "\" are ignored.
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "\\Odd\\\\sp ace\\", "sp ace"), "sp ace-data");
  // The store still works after the injection attempt.
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, "Odd\\#hash#"));
}

// A line break in a name makes new lines in an exported registry file; a NUL
// cuts a name or a string short for its readers. Writers refuse them (any
// control character but TAB), through the C++ helpers and the Win32 calls.
TEST_F(Registry, WritersRefuseControlCharacters) {
  HKEY k;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Ctl", &k), ERROR_SUCCESS);
  for (const std::string& bad :
       {std::string("a\0b", 3), std::string("a\rb"), std::string("a\nb"), std::string("a\x01"), std::string("\x1F")}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_FALSE(reg_set_string(HKEY_LOCAL_MACHINE, "Ctl", bad, "v"));
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(reg_set_string(HKEY_LOCAL_MACHINE, "Ctl", "v", bad));
    EXPECT_FALSE(reg_set_string(HKEY_LOCAL_MACHINE, "Ctl\\" + bad, "v", "x"));
    EXPECT_FALSE(reg_create_key(HKEY_LOCAL_MACHINE, "Ctl\\" + bad));
    EXPECT_FALSE(reg_set_multi_string(HKEY_LOCAL_MACHINE, "Ctl", "m", {"ok", bad}));
    const std::string data = bad + '\0';
    EXPECT_EQ(
        RegSetValueEx(k, "w", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())),
        ERROR_INVALID_PARAMETER);
    const std::string name = bad.find('\0') == std::string::npos ? bad : "a\x02";
    EXPECT_EQ(RegSetValueEx(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
              ERROR_INVALID_PARAMETER);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKey(k, name.c_str(), &sub), ERROR_INVALID_PARAMETER);
  }
  RegCloseKey(k);
  EXPECT_TRUE(reg_values(HKEY_LOCAL_MACHINE, "Ctl").empty());
  EXPECT_TRUE(reg_subkeys(HKEY_LOCAL_MACHINE, "Ctl").empty());
  // TAB is text; bytes of numbers and binary values are not text at all.
  EXPECT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "Ctl\\t\tab", "n\tame", "da\tta"));
  EXPECT_TRUE(reg_set_multi_string(HKEY_LOCAL_MACHINE, "Ctl", "m", {"a", "b\tc"}));
  EXPECT_TRUE(reg_set_dword(HKEY_LOCAL_MACHINE, "Ctl", "d", 0x0a0d0001));
  EXPECT_TRUE(reg_set_value(HKEY_LOCAL_MACHINE, "Ctl", "b", REG_BINARY, std::string("\0\r\n", 3)));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "Ctl\\t\tab", "n\tame"), "da\tta");
}

TEST_F(Registry, HivePaths) {
  struct Case {
    const char* text;
    HKEY hive;
    const char* sub;
  } cases[] = {
      {"HKLM\\SOFTWARE\\X", HKEY_LOCAL_MACHINE, "SOFTWARE\\X"},
      {"HKEY_LOCAL_MACHINE\\a", HKEY_LOCAL_MACHINE, "a"},
      {"hkcu", HKEY_CURRENT_USER, ""},
      {"HKEY_CURRENT_USER\\x\\y", HKEY_CURRENT_USER, "x\\y"},
      {"HKCR\\.txt", HKEY_CLASSES_ROOT, ".txt"},
      {"hkey_classes_root\\", HKEY_CLASSES_ROOT, ""},
  };
  for (const auto& c : cases) {
    HKEY h = nullptr;
    std::string sub;
    ASSERT_TRUE(parse_reg_path(c.text, &h, &sub)) << c.text;
    EXPECT_EQ(h, c.hive) << c.text;
    EXPECT_EQ(sub, c.sub) << c.text;
  }
  for (const char* bad : {"", "HKLMX\\a", "SOFTWARE\\X", "HKEY_USERS\\x"})
    EXPECT_FALSE(parse_reg_path(bad, nullptr, nullptr)) << bad;
}

TEST_F(Registry, TransactionCommitsAllOrNothing) {
  EXPECT_FALSE(reg_transaction([] {
    reg_set_string(HKEY_LOCAL_MACHINE, "Tx", "a", "1");
    reg_set_string(HKEY_LOCAL_MACHINE, "Tx", "b", "2");
    return false;
  }));
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "Tx"));
  EXPECT_TRUE(reg_transaction([] {
    return reg_set_string(HKEY_LOCAL_MACHINE, "Tx", "a", "1") && reg_set_string(HKEY_LOCAL_MACHINE, "Tx", "b", "2");
  }));
  EXPECT_EQ(reg_values(HKEY_LOCAL_MACHINE, "Tx").size(), 2u);
}

// One lookup answers "key there?" and "value there?" for short and long
// paths, names ignoring case; every lookup sees the store as it is now,
// also after another process rewrote or removed the value in between.
TEST_F(Registry, LookupSeesKeyValueAndOtherWriters) {
  const std::string deep = "D\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10";  // longer than one statement covers
  for (const std::string& path : {std::string("SOFTWARE\\Tarnbridge\\#tmp#x.ini\\General"), deep}) {
    EXPECT_FALSE(reg_lookup(HKEY_LOCAL_MACHINE, path, "v").key_found) << path;
    EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, path));
    RegLookup none = reg_lookup(HKEY_LOCAL_MACHINE, path, "v");
    EXPECT_TRUE(none.key_found) << path;
    EXPECT_FALSE(none.value) << path;
    EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path, "Value", "one"));
    std::string upper = path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    RegLookup found = reg_lookup(HKEY_LOCAL_MACHINE, upper, "VALUE");
    ASSERT_TRUE(found.value) << path;
    EXPECT_EQ(found.value->name, "Value");
    EXPECT_EQ(found.value->type, REG_SZ);
    EXPECT_EQ(found.value->data, std::string("one\0", 4));
    EXPECT_EQ(last_error(), ERROR_SUCCESS);
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, upper));

    // Another process rewrites the value, then deletes the key.
    for (int step = 0; step < 2; ++step) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        bool ok = step == 0 ? reg_set_string(HKEY_LOCAL_MACHINE, path, "value", "two")
                            : reg_delete_tree(HKEY_LOCAL_MACHINE, path);
        ::_exit(ok ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      if (step == 0) {
        EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, path, "Value"), "two") << path;
      }
    }
    EXPECT_FALSE(reg_lookup(HKEY_LOCAL_MACHINE, path, "Value").key_found) << path;
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, path)) << path;
  }
}

TEST_F(Registry, BadHandlesAndBadStores) {
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  HKEY k;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "H", &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);  // closed twice
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  // A damaged store file: an error, never a crash.
  test::TempDir damaged_tmp("reg-damaged");
  std::string damaged = damaged_tmp.str();
  set_sysroot(damaged);
  std::ofstream(damaged + "/registry.db") << std::string(8192, 'Z');
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "X", &k), ERROR_BADDB);
  EXPECT_FALSE(reg_get_string(HKEY_LOCAL_MACHINE, "X", "v"));
  EXPECT_NE(registry_diagnostic().find("registry.db"), std::string::npos);

  // A root that cannot exist (below a plain file).
  std::ofstream(damaged + "/plain") << "x";
  set_sysroot(damaged + "/plain/root");
  EXPECT_NE(RegCreateKey(HKEY_LOCAL_MACHINE, "X", &k), ERROR_SUCCESS);
  EXPECT_FALSE(reg_set_string(HKEY_LOCAL_MACHINE, "X", "v", "1"));
  set_sysroot(root_);
}

// "Not there" and "cannot be read" are two answers: ERROR_FILE_NOT_FOUND
// is only ever absence. A store that cannot be read, also one broken while
// this process has it open, answers with another code, and every reader's
// "missing" then says so through reg_read_failed().
TEST_F(Registry, AbsentIsNeverUnreadable) {
  enum class Break { kNothing, kUnreadable, kFolder, kLink, kDamaged, kZeros, kRemoved };
  struct Case {
    const char* what;
    Break how;
    bool readable;
  };
  const Case cases[] = {
      {"absent", Break::kNothing, true},
      {"a file this account may not read", Break::kUnreadable, false},
      {"a folder in its place", Break::kFolder, false},
      {"a link in its place", Break::kLink, false},
      {"a damaged file", Break::kDamaged, false},
      {"a file of NUL bytes", Break::kZeros, false},
      {"removed: a new, empty store", Break::kRemoved, true},
  };
  // What the readers answer for the value "Present" of key "K" (and the
  // missing "Gone"), in this process or a child: 0 when as expected.
  const auto readers_answer = [](bool readable) -> std::string {
    std::string wrong;
    const auto expect = [&](bool ok, const char* what) {
      if (!ok) wrong += std::string(what) + "; ";
    };
    const bool present_stays = false;  // the broken or new store no longer holds it
    expect(reg_get_string(HKEY_LOCAL_MACHINE, "K", "Present").has_value() == present_stays, "reg_get_string");
    expect(reg_read_failed() == !readable, "reg_get_string: reg_read_failed");
    expect(!reg_get_dword(HKEY_LOCAL_MACHINE, "K", "Gone") && reg_read_failed() == !readable, "reg_get_dword");
    expect(!reg_get_multi_string(HKEY_LOCAL_MACHINE, "K", "Gone") && reg_read_failed() == !readable,
           "reg_get_multi_string");
    expect(!reg_key_exists(HKEY_LOCAL_MACHINE, "K\\1\\2\\3\\4\\5\\6\\7\\8\\9") && reg_read_failed() == !readable,
           "reg_key_exists (long path)");
    expect(reg_values(HKEY_LOCAL_MACHINE, "K").empty() && reg_read_failed() == !readable, "reg_values");
    expect(reg_subkeys(HKEY_LOCAL_MACHINE, "").empty() && reg_read_failed() == !readable, "reg_subkeys");
    expect(reg_export_text(HKEY_LOCAL_MACHINE, "", "\n").has_value() == readable && reg_read_failed() == !readable,
           "reg_export_text");
    expect(registry_unreadable().has_value() == !readable, "registry_unreadable");
    HKEY k = nullptr;
    const LSTATUS open = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &k);
    expect(readable ? open == ERROR_FILE_NOT_FOUND : open != ERROR_FILE_NOT_FOUND && open != ERROR_SUCCESS,
           "RegOpenKeyEx");
    DWORD size = 0;
    const LSTATUS query = RegQueryValueEx(HKEY_LOCAL_MACHINE, "Present", nullptr, nullptr, nullptr, &size);
    expect(readable ? query == ERROR_FILE_NOT_FOUND : query != ERROR_FILE_NOT_FOUND && query != ERROR_SUCCESS,
           "RegQueryValueEx");
    char name[64];
    DWORD len = sizeof name;
    const LSTATUS listed = RegEnumKeyEx(HKEY_LOCAL_MACHINE, 0, name, &len, nullptr, nullptr, nullptr, nullptr);
    expect(readable ? listed == ERROR_NO_MORE_ITEMS : listed != ERROR_NO_MORE_ITEMS && listed != ERROR_SUCCESS,
           "RegEnumKeyEx");
    if (!readable) expect(!registry_diagnostic().empty(), "registry_diagnostic");
    return wrong;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp("reg-broken");
    const std::string root = tmp.make_sysroot("");
    const std::string db = root + "/registry.db";
    // This process has the store open and holds a value in it.
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "K", "Present", "yes"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "", "Root", "yes"));
    HKEY kept = nullptr;
    if (c.how == Break::kRemoved) {
      ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &kept), ERROR_SUCCESS);
    }
    if (c.how == Break::kNothing) {
      // Absent: a key and a value never written.
      ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, "K"));
      ASSERT_TRUE(reg_delete_value(HKEY_LOCAL_MACHINE, "", "Root"));
    }
    // Broken the way an administrator's restore or a fault breaks it:
    // another file, or none, under the store's name.
    const std::string aside = db + ".aside";
    if (c.how != Break::kNothing && c.how != Break::kUnreadable) {
      fs::rename(db, aside);
      for (const char* journal : {"-wal", "-shm"}) fs::remove(db + journal);
    }
    switch (c.how) {
      case Break::kFolder:
        fs::create_directory(db);
        break;
      case Break::kLink:
        fs::create_symlink(aside, db);
        break;
      case Break::kDamaged:
        std::ofstream(db) << "SQLite format 3" << std::string(8192, 'Z');
        break;
      case Break::kZeros:
        std::ofstream(db) << std::string(8192, '\0');
        break;
      default:
        break;
    }
    if (c.how != Break::kUnreadable) {
      EXPECT_EQ(readers_answer(c.readable), "");
      if (c.how == Break::kRemoved) {
        // A handle opened on the store that went names no key of the new
        // one, also where a key of the new one has the same number.
        ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "Other", "Present", "theirs"));
        EXPECT_EQ(RegQueryValueEx(kept, "Present", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
      }
      if (kept) {
        EXPECT_EQ(RegCloseKey(kept), ERROR_SUCCESS);
      }
      continue;
    }
    // A file this account may not read: the open connection still has it,
    // a program started now has not. Root reads every file: the child
    // becomes another account.
    ASSERT_EQ(::chmod(db.c_str(), 0), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
    const std::string wrong = test::InAnotherAccount([&] { return readers_answer(false); });
    EXPECT_EQ(wrong, "");
  }
  set_sysroot(root_);
}

// Several processes writing at once lose nothing: each child writes its own
// values into one key; a transaction that replaces a subtree is seen whole or
// not at all by a reader in another process.
// A value that cannot be read while its key opens: the fault partway
// through a read that the tests of the readers above it plant. Only that
// value fails, by every reader and in a program started meanwhile; its
// neighbours, its key and the same name elsewhere read as ever.
TEST_F(Registry, OneValueThatCannotBeRead) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "A\\B", "Gone", "x"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "A\\B", "Kept", "y"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "A\\C\\1\\2\\3\\4\\5\\6\\7\\8", "Gone", "z"));
  for (const char* where : {"HKLM\\a\\b\\gone", "HKLM\\A\\C\\1\\2\\3\\4\\5\\6\\7\\8\\Gone"}) {
    SCOPED_TRACE(where);
    const bool deep = std::string(where).size() > 20;
    const std::string key = deep ? "A\\C\\1\\2\\3\\4\\5\\6\\7\\8" : "A\\B";
    const std::string other = deep ? "A\\B" : "A\\C\\1\\2\\3\\4\\5\\6\\7\\8";
    test::UnreadableRegistryValue unreadable(where);
    const RegLookup r = reg_lookup(HKEY_LOCAL_MACHINE, key, "Gone");
    EXPECT_TRUE(r.key_found);
    EXPECT_FALSE(r.value.has_value());
    EXPECT_TRUE(reg_read_failed());
    EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
    EXPECT_NE(registry_diagnostic().find("cannot be read"), std::string::npos) << registry_diagnostic();
    EXPECT_FALSE(reg_get_string(HKEY_LOCAL_MACHINE, key, "GONE"));
    EXPECT_TRUE(reg_read_failed());
    EXPECT_TRUE(reg_values(HKEY_LOCAL_MACHINE, key).empty());
    EXPECT_TRUE(reg_read_failed());
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(k, "Gone", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(k);
    // A program started meanwhile meets it too.
    const test::ProgramRun run = test::run_program({std::string(PX_BIN_DIR) + "/pxreg", "get", "HKLM\\" + key, "Gone"});
    EXPECT_NE(run.err.find("cannot be read"), std::string::npos) << run.err;
    // Everything else reads.
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, key));
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, key, "Kept").value_or(""), deep ? "" : "y");
    EXPECT_FALSE(reg_read_failed());
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, other, "Gone").value_or(""), deep ? "x" : "z");
    EXPECT_EQ(reg_subkeys(HKEY_LOCAL_MACHINE, "A").size(), 2u);
  }
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "A\\B", "Gone").value_or(""), "x");
}

TEST_F(Registry, ConcurrentProcesses) {
  constexpr int kWriters = 3, kEach = 150, kBatch = 20;
  ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, "C"));  // parent's connection exists before fork
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool good = true;
      for (int i = 0; i < kEach; ++i)
        good = good && reg_set_string(HKEY_LOCAL_MACHINE, "C", "w" + std::to_string(w) + "_" + std::to_string(i), "x");
      ::_exit(good ? 0 : 1);
    }
    kids.push_back(pid);
  }
  pid_t replacer = ::fork();
  ASSERT_GE(replacer, 0);
  if (replacer == 0) {
    bool good = true;
    for (int round = 0; round < 40 && good; ++round)
      good = reg_transaction([&] {
        if (!reg_delete_tree(HKEY_LOCAL_MACHINE, "Batch")) return false;
        for (int i = 0; i < kBatch; ++i)
          if (!reg_set_string(HKEY_LOCAL_MACHINE, "Batch", "v" + std::to_string(i), std::to_string(round)))
            return false;
        return true;
      });
    ::_exit(good ? 0 : 1);
  }
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    for (int i = 0; i < 200; ++i) {
      size_t n = reg_values(HKEY_LOCAL_MACHINE, "Batch").size();
      if (n != 0 && n != kBatch) ::_exit(1);
    }
    ::_exit(0);
  }
  kids.push_back(replacer);
  kids.push_back(reader);
  for (pid_t p : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << p;
  }
  EXPECT_EQ(reg_values(HKEY_LOCAL_MACHINE, "C").size(), static_cast<size_t>(kWriters * kEach));
  EXPECT_EQ(reg_values(HKEY_LOCAL_MACHINE, "Batch").size(), static_cast<size_t>(kBatch));
}

// pxreg: the command-line tool, run as a separate program.
test::ProgramRun pxreg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(PX_BIN_DIR) + "/pxreg"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_program(argv);
}

TEST_F(Registry, PxregCommandLine) {
  const std::string key = "HKLM\\SOFTWARE\\Tarnbridge\\Tool Test";
  struct Step {
    std::vector<std::string> args;
    int code;
    std::string out;  // expected stdout ("*": not checked)
  } steps[] = {
      {{"set", key, "Name", "REG_SZ", "a \"quoted\" value"}, 0, ""},
      {{"set", key, "Count", "REG_DWORD", "0x20"}, 0, ""},
      {{"set", key, "List", "REG_MULTI_SZ", "one", "two"}, 0, ""},
      {{"set", key, "Bytes", "REG_BINARY", "de ad,01"}, 0, ""},
      {{"set", key, "@", "REG_SZ", "default"}, 0, ""},
      {{"set", key + "\\Sub", "x", "REG_EXPAND_SZ", "%PATH%"}, 0, ""},
      {{"get", key, "name"}, 0, "a \"quoted\" value\n"},
      {{"get", key, "COUNT"}, 0, "32\n"},
      {{"get", key, "List"}, 0, "one\ntwo\n"},
      {{"get", key, "@"}, 0, "default\n"},
      {{"list", key},
       0,
       "[Sub]\nName\tREG_SZ\ta \"quoted\" value\nCount\tREG_DWORD\t32\nList\tREG_MULTI_SZ\tone | two\n"
       "Bytes\tREG_BINARY\tde ad 01\n@\tREG_SZ\tdefault\n"},
      {{"export", key},
       0,
       "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\Tool Test]\n"
       "\"Name\"=\"a \\\"quoted\\\" value\"\n\"Count\"=dword:00000020\n"
       "\"List\"=hex(7):6f,6e,65,00,74,77,6f,00,00\n\"Bytes\"=hex:de,ad,01\n@=\"default\"\n\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\Tool Test\\Sub]\n\"x\"=hex(2):25,50,41,54,48,25,00\n"},
      {{"delete-value", key, "Count"}, 0, ""},
      {{"get", key, "Count"}, 1, ""},
      {{"delete-value", key, "Count"}, 1, ""},
      {{"get", "HKLM\\SOFTWARE\\Missing", "x"}, 1, ""},
      {{"set", key, "v", "REG_DWORD", "abc"}, 2, ""},
      {{"set", key, "v", "REG_WHATEVER", "abc"}, 2, ""},
      {{"get", "NOHIVE\\x", "v"}, 2, ""},
      {{"frobnicate", key}, 2, ""},
      {{"delete-key", "HKLM"}, 2, ""},
      {{"create", "HKLM\\" + std::string(256, 'k')}, 2, ""},  // longer than a key name may be
      {{"delete-key", key}, 0, ""},
      {{"list", key}, 1, ""},
  };
  for (const auto& s : steps) {
    test::ProgramRun r = pxreg(s.args);
    std::string shown;
    for (const auto& a : s.args) shown += a + " ";
    EXPECT_EQ(r.code, s.code) << shown << "\nstderr: " << r.err;
    if (s.code == 0)
      EXPECT_EQ(r.out, s.out) << shown;
    else
      EXPECT_FALSE(r.err.empty()) << shown;  // every failure says why
  }
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge\\Tool Test"));
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge"));
}

}  // namespace
}  // namespace px
