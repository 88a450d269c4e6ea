// Installation and maintenance functions of the utility library.
#include "utility/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "utility/general.h"
#include "utility/test_support.h"

namespace fs = std::filesystem;
using px_test::read_file;
using px_test::TempRoot;
using px_test::write_file;

namespace {

TEST(InstallStrings, Table) {
  struct Case {
    const char* what;
    std::string in;
    std::function<int(std::string&)> fn;
    std::string out;
    int result;
  } cases[] = {
      {"processmystring", " \t ab c \t\n\n", processmystring, "ab c\n", 4},
      {"processmystring empty", "  ", processmystring, "\n", 0},
      {"processmystring1x", "  a b\tc\r\nd e", processmystring1x, "abc", 2},
      {"processmystring1x empty", "\n", processmystring1x, "", -1},
      {"AddToCommaList new", "a, B", [](std::string& s) { return AddToCommaList(s, "c"); }, "a, B,c", 1},
      {"AddToCommaList present", "a, B", [](std::string& s) { return AddToCommaList(s, " b "); }, "a, B", 0},
      {"AddToCommaList empty list", "", [](std::string& s) { return AddToCommaList(s, "x"); }, "x", 1},
      {"RemoveFromCommaList", "a,B, c,b", [](std::string& s) { return RemoveFromCommaList(s, "b"); }, "a,c", 1},
      {"RemoveFromCommaList absent", "a,c", [](std::string& s) { return RemoveFromCommaList(s, "b"); }, "a,c", 0},
      {"SortCommaList", "pear, Apple,,banana", [](std::string& s) { SortCommaList(s); return 0; },
       "Apple,banana,pear", 0},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(c.result, c.fn(s)) << c.what;
    EXPECT_EQ(c.out, s) << c.what;
  }
  std::string word;
  CopyStringWithSpace(" \tfirst second", word);
  EXPECT_EQ("first", word);

  std::vector<std::string> items;
  std::string item;
  int pos = 0;
  for (int guard = 0; guard < 10 && pos != -1; ++guard) {
    processspacelist(" a\tbb  c ", item, pos);
    items.push_back(item);
  }
  EXPECT_EQ((std::vector<std::string>{"a", "bb", "c", ""}), items);
}

TEST(InstallStrings, DateTime) {
  struct Case {
    std::int64_t t;
    const char* out;
  } cases[] = {
      {1700000000, "2023 11 14 21 43 20 "},  // 22:13:20 UTC less 30 minutes
      {1699920600, "2023 11 14 0 10 0 "},    // 00:10 stays
      {1699923600, "2023 11 14 0 30 0 "},    // 01:00 less 30 minutes
  };
  for (const auto& c : cases) {
    std::string out;
    getdatetime_at(c.t, out);
    EXPECT_EQ(c.out, out) << c.t;
  }
}

TEST(InstallFiles, DeleteCopyAndTree) {
  TempRoot root;
  std::string w = root.work();
  write_file(w + "/ro.txt", "x");
  px::set_file_attributes(w + "/ro.txt", px::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(1, DeleteFileX(w + "/ro.txt", 0));
  EXPECT_FALSE(fs::exists(w + "/ro.txt"));
  EXPECT_EQ(1, DeleteFileX(w + "/absent.txt", 1));
  write_file(w + "/ro2.txt", "x");
  px::set_file_attributes(w + "/ro2.txt", px::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(1, DeleteFileEx(w + "/ro2.txt"));
  std::string err;
  EXPECT_EQ(0, DeleteFileEx(w + "/absent.txt", &err));
  EXPECT_NE(err.find("(0x2)"), std::string::npos) << err;

  fs::create_directories(w + "/src");
  fs::create_directories(w + "/dst");
  write_file(w + "/src/a.ini", "new a");
  write_file(w + "/src/b.INI", "new b");
  write_file(w + "/src/c.txt", "c");
  write_file(w + "/dst/a.ini", "old a");
  copyfiles(w + "/src", "*.ini", w + "/dst", 0);
  EXPECT_EQ("old a", read_file(w + "/dst/a.ini"));
  EXPECT_EQ("new b", read_file(w + "/dst/b.INI"));
  EXPECT_FALSE(fs::exists(w + "/dst/c.txt"));
  copyfiles(w + "/src", "*.ini", w + "/dst", 1);
  EXPECT_EQ("new a", read_file(w + "/dst/a.ini"));

  // A tree with a read-only file and a link out of it: the link goes, its target stays.
  fs::create_directories(w + "/tree/sub/deeper");
  write_file(w + "/tree/sub/deeper/f", "f");
  px::set_file_attributes(w + "/tree/sub/deeper/f", px::FILE_ATTRIBUTE_READONLY);
  fs::create_directory_symlink(w + "/src", w + "/tree/link");
  DelTree(w + "/tree");
  EXPECT_FALSE(fs::exists(w + "/tree"));
  EXPECT_TRUE(fs::exists(w + "/src/a.ini"));

  std::string date, path;
  get_latest_filedate_anyfile(w + "/src", date, path);
  EXPECT_FALSE(date.empty());
  EXPECT_EQ(2, std::count(date.begin(), date.end(), '/'));
  EXPECT_EQ(0u, path.rfind(w + "/src/", 0));
  get_latest_filedate_anyfile(w + "/tree", date, path);
  EXPECT_EQ("", path);

  EXPECT_EQ(1, idp(w + "/SRC"));
  EXPECT_EQ(0, idp(w + "/nothing"));
  std::string lfn;
  GetLFN(w + "/SRC/A.INI", lfn);
  EXPECT_EQ(w + "/src/a.ini", lfn);
}

TEST(InstallFiles, RemoveLineFromFile) {
  TempRoot root;
  std::string f = root.path("list.txt");
  write_file(f, "keep me\r\n  drop THIS one \r\nalso keep\r\nbad word\r\n");
  EXPECT_EQ(1, remove_line_from_file(f, "this, bad", 0));
  EXPECT_EQ("keep me\r\n  drop THIS one \r\nalso keep\r\nbad word\r\n", read_file(f));
  EXPECT_EQ(1, remove_line_from_file(f, "this, bad", 1));
  EXPECT_EQ("keep me\r\nalso keep\r\n", read_file(f));
  EXPECT_EQ(0, remove_line_from_file(f, "absent", 1));
  EXPECT_EQ(std::vector<fs::path>{fs::path(f)},
            std::vector<fs::path>(fs::directory_iterator(root.work()), fs::directory_iterator()));
}

TEST(InstallRegistry, KeysValuesAndProductPath) {
  TempRoot root;
  const char* base = "Software\\Tarnbridge\\Test";
  EXPECT_FALSE(CheckIfSubkeyPresent(px::HKEY_LOCAL_MACHINE, base));
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, std::string(base) + "\\A\\B", "v", "x"));
  EXPECT_TRUE(CheckIfSubkeyPresent(px::HKEY_LOCAL_MACHINE, base));
  DeleteRegistryKey(px::HKEY_LOCAL_MACHINE, base);
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, base));

  px::HKEY k = nullptr;
  ASSERT_EQ(px::ERROR_SUCCESS, px::RegCreateKey(px::HKEY_LOCAL_MACHINE, base, &k));
  auto set = [&](const char* name, px::DWORD type, const std::string& data) {
    return RegSetValueExx(k, name, 0, type, reinterpret_cast<const px::BYTE*>(data.data()),
                          static_cast<px::DWORD>(data.size()));
  };
  EXPECT_EQ(1, set("s", px::REG_SZ, std::string("Hello\0", 6)));
  EXPECT_EQ(0, set("s", px::REG_SZ, std::string("HELLO\0", 6)));
  EXPECT_EQ(1, set("s", px::REG_SZ, std::string("bye\0", 4)));
  EXPECT_EQ(1, set("d", px::REG_DWORD, std::string("\1\0\0\0", 4)));
  EXPECT_EQ(0, set("d", px::REG_DWORD, std::string("\2\0\0\0", 4)));
  px::RegCloseKey(k);
  EXPECT_EQ(std::optional<std::string>("bye"), px::reg_get_string(px::HKEY_LOCAL_MACHINE, base, "s"));

  std::string dir = root.work();
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Prod", "PATH", dir + "/"));
  std::string out;
  EXPECT_EQ(0, GetProductPath(out, "Prod"));
  EXPECT_EQ(dir + "/", out);
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Prod", "PATH", dir));
  EXPECT_EQ(0, GetProductPath(out, "Prod"));
  EXPECT_EQ(std::optional<std::string>(dir + "/"),
            px::reg_get_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Prod", "PATH"));
  EXPECT_NE(0, GetProductPath(out, "Other"));
  EXPECT_TRUE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Other"));

  std::string ini = root.path("x.ini");
  write_file(ini, "[a]\r\nk=v\r\n");
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(ini) + "\\a", "k", "v"));
  RemoveRegEntries(ini);
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(ini)));
}

TEST(InstallProfile, WriteOnceAndTerminalServerMirror) {
  for (bool ts : {false, true}) {
    TempRoot root;
    ASSERT_TRUE(px::set_platform_facts({true, ts}));
    WriteProfileStringx(" Sect ", " Key ", " value ");
    WriteProfileStringxx("Sect", "Key", "other");
    EXPECT_EQ("value", px::profile_get_string(px::win_ini_path(), "Sect", "Key", ""));
    auto mirrored = px::reg_get_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\WIN.INI\\Sect", "Key");
    EXPECT_EQ(ts ? std::optional<std::string>("value") : std::nullopt, mirrored) << ts;
    WriteProfileStringx("Sect", "Key", nullptr);
    EXPECT_FALSE(px::reg_get_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\WIN.INI\\Sect", "Key"));
    WriteProfileStringx("Sect", nullptr, nullptr);
    EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\WIN.INI\\Sect"));

    std::string ini = root.path("p.ini");
    WritePrivateProfileStringxx("S", "K", "first", ini.c_str());
    WritePrivateProfileStringxx("S", "K", "second", ini.c_str());
    EXPECT_EQ("first", px::profile_get_string(ini, "S", "K", ""));
  }
}

TEST(InstallProcess, TimeoutAndRegistration) {
  TempRoot root;
  std::string script = root.path("slow");
  write_file(script, "#!/bin/sh\nsleep 3\n");
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(0, start_hidden_process_with_timeout(script.c_str(), 1, 1));  // gives up waiting
  EXPECT_EQ(2, start_hidden_process_with_timeout(root.path("missing").c_str(), 1, 1));
  EXPECT_EQ(2, normal_startprocess(root.path("missing").c_str(), 1));

  std::vector<std::string> said;
  RegisterServer(root.path("nolib.dll").c_str(), [&](const std::string& t) { said.push_back(t); });
  EXPECT_EQ((std::vector<std::string>{"Load library on " + root.path("nolib.dll") + " failed!\n"}), said);
  EXPECT_EQ(::geteuid() == 0 ? 1 : 0, IsAdminLogin());
}

}  // namespace
