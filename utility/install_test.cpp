// Installation and maintenance functions of the utility library.
#include "utility/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/files.h"
#include "platform/named.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace fs = std::filesystem;

namespace {

using px::test::read_file;
using px::test::TempRoot;
using px::test::write_file;

// Each row runs one in-place string function and checks both its return value and the string it
// leaves. The return values mean different things: processmystring gives the length of the trimmed
// text without the newline it adds ("ab c" gives 4), processmystring1x the index of the last
// character kept ("abc" gives 2, nothing kept gives -1), and the comma list functions 1 for a
// change and 0 for none.
TEST(InstallStrings, Table) {
  struct Case {
    const char* what;
    std::string in;
    // Takes the string by reference, so the lambdas in the rows can bind a second argument and
    // still hand the edited list back. SortCommaList's row returns a fixed 0, so only its string
    // is tested.
    std::function<int(std::string&)> fn;
    std::string out;
    // For the list rows, matching ignores case and surrounding spaces: " b " counts as present in
    // "a, B". Removing "b" from "a,B, c,b" takes both matches and also drops the space before "c",
    // which gives "a,c".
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
      {"SortCommaList", "pear, Apple,,banana",
       [](std::string& s) {
         SortCommaList(s);
         return 0;
       },
       "Apple,banana,pear", 0},
  };
  // Works on a copy, so the row keeps its input. The row's name is printed on a mismatch, because
  // the line number is the same for every row.
  for (auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(c.result, c.fn(s)) << c.what;
    EXPECT_EQ(c.out, s) << c.what;
  }
  std::string word;
  // Leading blanks and tabs are skipped and the copy ends at the next space, so only the first
  // word arrives.
  CopyStringWithSpace(" \tfirst second", word);
  EXPECT_EQ("first", word);

  std::vector<std::string> items;
  std::string item;
  int pos = 0;
  // The position carries the state from call to call and turns to -1 at the end. The blank after
  // "c" costs one more call, which yields an empty item, so four items are expected. The guard
  // ends the loop after ten rounds should -1 never come.
  for (int guard = 0; guard < 10 && pos != -1; ++guard) {
    processspacelist(" a\tbb  c ", item, pos);
    items.push_back(item);
  }
  EXPECT_EQ((std::vector<std::string>{"a", "bb", "c", ""}), items);
}

// The expected text is year, month, day, hour, minute and second without leading zeros, each
// followed by a space, the last one too. The half hour is taken off only where the date stays the
// same: 00:10 less 30 minutes would fall on the day before, so it is left as it is.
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
  // The read-only attribute is set so that the deletion has to get past it; a plain writable file
  // would not exercise that step.
  px::set_file_attributes(w + "/ro.txt", px::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(1, DeleteFileX(w + "/ro.txt", 0));
  EXPECT_FALSE(fs::exists(w + "/ro.txt"));
  // With 1 as the second argument, a file that is not there counts as deleted.
  EXPECT_EQ(1, DeleteFileX(w + "/absent.txt", 1));
  write_file(w + "/ro2.txt", "x");
  px::set_file_attributes(w + "/ro2.txt", px::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(1, DeleteFileEx(w + "/ro2.txt"));
  std::string err;
  // Unlike the call above with an absent file, this one answers 0 and describes the failure. The
  // text must hold the system code in hexadecimal, 0x2 for a file that is not found.
  EXPECT_EQ(0, DeleteFileEx(w + "/absent.txt", &err));
  EXPECT_NE(err.find("(0x2)"), std::string::npos) << err;

  fs::create_directories(w + "/src");
  fs::create_directories(w + "/dst");
  write_file(w + "/src/a.ini", "new a");
  write_file(w + "/src/b.INI", "new b");
  write_file(w + "/src/c.txt", "c");
  write_file(w + "/dst/a.ini", "old a");
  // The last argument decides about files already in the target: 0 keeps "old a", while the second
  // call with 1 replaces it. The pattern ignores case, so b.INI is copied by "*.ini", and c.txt
  // stays behind in both calls.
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
  // The link points at a directory that later checks still need. A deletion that followed it would
  // empty /src, which the check on a.ini would show.
  fs::create_directory_symlink(w + "/src", w + "/tree/link");
  DelTree(w + "/tree");
  EXPECT_FALSE(fs::exists(w + "/tree"));
  EXPECT_TRUE(fs::exists(w + "/src/a.ini"));

  std::string date, path;
  // Only the shape of the date is checked, two slashes, since the files get the time of the test
  // run. The path must start with the searched directory: rfind with position 0 tests the
  // beginning only.
  get_latest_filedate_anyfile(w + "/src", date, path);
  EXPECT_FALSE(date.empty());
  EXPECT_EQ(2, std::count(date.begin(), date.end(), '/'));
  EXPECT_EQ(0u, path.rfind(w + "/src/", 0));
  // The tree was deleted above, so this is the case of a missing directory. The path of the
  // previous call must be cleared and not left standing.
  get_latest_filedate_anyfile(w + "/tree", date, path);
  EXPECT_EQ("", path);

  // The directory was created as "src", so the name is found regardless of case. GetLFN below goes
  // further and gives back the spelling on disk for both the directory and the file.
  EXPECT_EQ(1, idp(w + "/SRC"));
  EXPECT_EQ(0, idp(w + "/nothing"));
  std::string lfn;
  GetLFN(w + "/SRC/A.INI", lfn);
  EXPECT_EQ(w + "/src/a.ini", lfn);
}

// The second argument is a comma list of words, matched regardless of case and of the blank after
// the comma: "this" hits "drop THIS one" and "bad" hits "bad word".
TEST(InstallFiles, RemoveLineFromFile) {
  TempRoot root;
  std::string f = root.work("list.txt");
  write_file(f, "keep me\r\n  drop THIS one \r\nalso keep\r\nbad word\r\n");
  // With 0 as the last argument the function only tells whether a line matches, and the file stays
  // as it was byte for byte.
  EXPECT_EQ(1, remove_line_from_file(f, "this, bad", 0));
  EXPECT_EQ("keep me\r\n  drop THIS one \r\nalso keep\r\nbad word\r\n", read_file(f));
  // Two lines go in this call and the answer is still 1, so it means "found" and is no count. The
  // remaining lines keep their CR LF endings.
  EXPECT_EQ(1, remove_line_from_file(f, "this, bad", 1));
  EXPECT_EQ("keep me\r\nalso keep\r\n", read_file(f));
  EXPECT_EQ(0, remove_line_from_file(f, "absent", 1));
  // The directory may hold nothing but the list itself, so a temporary file left over from the
  // rewriting would fail here.
  EXPECT_EQ(std::vector<fs::path>{fs::path(f)},
            std::vector<fs::path>(fs::directory_iterator(root.work()), fs::directory_iterator()));
}

TEST(InstallRegistry, KeysValuesAndProductPath) {
  TempRoot root;
  const char* base = "Software\\Tarnbridge\\Test";
  EXPECT_FALSE(CheckIfSubkeyPresent(px::HKEY_LOCAL_MACHINE, base));
  // Writing a value two levels down also brings the base key into being. The deletion below then
  // has to remove a key that has subkeys.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, std::string(base) + "\\A\\B", "v", "x"));
  EXPECT_TRUE(CheckIfSubkeyPresent(px::HKEY_LOCAL_MACHINE, base));
  DeleteRegistryKey(px::HKEY_LOCAL_MACHINE, base);
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, base));

  px::HKEY k = nullptr;
  ASSERT_EQ(px::ERROR_SUCCESS, px::RegCreateKey(px::HKEY_LOCAL_MACHINE, base, &k));
  // Passes the bytes with their exact size. The literals are built with an explicit length because
  // a std::string made from a plain literal would stop at the first zero and lose the terminator
  // or the upper bytes of the number.
  auto set = [&](const char* name, px::DWORD type, const std::string& data) {
    return RegSetValueExx(k, name, 0, type, reinterpret_cast<const px::BYTE*>(data.data()),
                          static_cast<px::DWORD>(data.size()));
  };
  // The answer is 1 where the value is new or its text really differs. "HELLO" over "Hello"
  // differs in case only and gives 0, "bye" gives 1. For the number, the first call answers 1 and
  // the second one, over an existing value, 0.
  EXPECT_EQ(1, set("s", px::REG_SZ, std::string("Hello\0", 6)));
  EXPECT_EQ(0, set("s", px::REG_SZ, std::string("HELLO\0", 6)));
  EXPECT_EQ(1, set("s", px::REG_SZ, std::string("bye\0", 4)));
  EXPECT_EQ(1, set("d", px::REG_DWORD, std::string("\1\0\0\0", 4)));
  EXPECT_EQ(0, set("d", px::REG_DWORD, std::string("\2\0\0\0", 4)));
  px::RegCloseKey(k);
  EXPECT_EQ(std::optional<std::string>("bye"), px::reg_get_string(px::HKEY_LOCAL_MACHINE, base, "s"));

  std::string dir = root.work();
  // First a path that already ends in a slash, then one without. In the second case the slash is
  // added to the answer and also written back to the registry, which the read after it confirms.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Prod", "PATH", dir + "/"));
  std::string out;
  EXPECT_EQ(0, GetProductPath(out, "Prod"));
  EXPECT_EQ(dir + "/", out);
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Prod", "PATH", dir));
  EXPECT_EQ(0, GetProductPath(out, "Prod"));
  EXPECT_EQ(std::optional<std::string>(dir + "/"),
            px::reg_get_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Prod", "PATH"));
  // An unknown product gives an error code, yet its key exists afterwards: asking for the path
  // creates the key.
  EXPECT_NE(0, GetProductPath(out, "Other"));
  EXPECT_TRUE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\Other"));

  std::string ini = root.work("x.ini");
  write_file(ini, "[a]\r\nk=v\r\n");
  // Sets up the registry copy of the INI file by hand, one subkey for each section.
  // RemoveRegEntries must take the whole mirror key along with its section.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(ini) + "\\a", "k", "v"));
  RemoveRegEntries(ini);
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(ini)));
}

// The registry readers of the installation functions: a store that cannot
// be read gives the answer of a missing key or value, with reg_read_failed()
// telling the two apart, and GetProductPath answers with the store's code.
TEST(InstallRegistry, StoreThatCannotBeReadIsNoMissingKey) {
  // Wraps functions of different signatures into one that returns a long, so that one loop can
  // compare them all. Functions that fill a string are judged by its length or by their return
  // value.
  struct Reader {
    const char* what;
    std::function<long()> read;
    long missing;  // the answer for a key or value that is not there
  };
  // Shared by the readers, which capture it by reference, so it has to outlive the table.
  std::string text;
  const Reader readers[] = {
      {"GetProductPath", [&] { return GetProductPath(text, "Prod"); }, static_cast<long>(px::ERROR_FILE_NOT_FOUND)},
      {"CheckIfSubkeyPresent", [] { return long{CheckIfSubkeyPresent(px::HKEY_LOCAL_MACHINE, "Software\\X")}; }, 0},
      {"getprofiledirectory",
       [&] {
         getprofiledirectory(text);
         return static_cast<long>(text.size());
       },
       0},
      {"GetStatusOfService", [] { return long{GetStatusOfService("svc")}; }, 0},
      {"CheckIfServicePresent", [] { return long{CheckIfServicePresent("svc")}; }, 0},
      {"CheckIfDeleteFlagSet", [] { return long{CheckIfDeleteFlagSet("svc")}; }, 0},
      {"CheckIfAVKWCTLServicePresent", [] { return long{CheckIfAVKWCTLServicePresent()}; }, 0},
      {"removerunex", [&] { return long{removerunex("App", text)}; }, 0},
  };
  for (const bool broken : {false, true}) {
    TempRoot root;
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Other", "Value", "x"));  // a store there
    // Built only in the second round. Being declared after the root, it is destroyed before it, so
    // each round ends with the store restored first and its directory removed after.
    std::optional<px::test::BrokenRegistryStore> store;
    if (broken) store.emplace();
    for (const Reader& r : readers) {
      SCOPED_TRACE(std::string(r.what) + (broken ? ": cannot be read" : ": absent"));
      const long answer = r.read();
      // Asked directly after the read, because it speaks of the latest registry access and another
      // one in between could change the answer.
      EXPECT_EQ(px::reg_read_failed(), broken);
      // This is the one reader that returns an error code, so here the two rounds must differ: the
      // code has to be the last error, neither "file not found" nor success. For the others the
      // return value is the same in both rounds.
      if (broken && std::string(r.what) == "GetProductPath") {
        EXPECT_EQ(answer, static_cast<long>(px::last_error()));
        EXPECT_NE(answer, r.missing);
        EXPECT_NE(answer, static_cast<long>(px::ERROR_SUCCESS));
      } else {
        EXPECT_EQ(answer, r.missing);
      }
    }
  }
}

TEST(InstallProfile, WriteOnceAndTerminalServerMirror) {
  // Runs the same steps without and with a terminal server. Only with one is the value also kept
  // in the registry, so the mirror is expected as "value" in one round and as absent in the other.
  for (bool ts : {false, true}) {
    TempRoot root;
    ASSERT_TRUE(px::set_platform_facts({true, ts}));
    // The blanks around section, key and value are cut off. The next call, with the double x,
    // writes only where no value exists, so "other" does not replace "value".
    ASSERT_TRUE(WriteProfileStringx(" Sect ", " Key ", " value "));
    ASSERT_TRUE(WriteProfileStringxx("Sect", "Key", "other"));
    EXPECT_EQ("value", px::profile_get_string(px::win_ini_path(), "Sect", "Key", ""));
    auto mirrored = px::reg_get_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\WIN.INI\\Sect", "Key");
    EXPECT_EQ(ts ? std::optional<std::string>("value") : std::nullopt, mirrored) << ts;
    // A null value deletes the key and a null key the whole section. Both must reach the registry
    // mirror too; without a terminal server these checks hold because nothing was mirrored.
    ASSERT_TRUE(WriteProfileStringx("Sect", "Key", nullptr));
    EXPECT_FALSE(px::reg_get_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\WIN.INI\\Sect", "Key"));
    ASSERT_TRUE(WriteProfileStringx("Sect", nullptr, nullptr));
    EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\WIN.INI\\Sect"));

    std::string ini = root.work("p.ini");
    // The same write-once rule for a private INI file: the second call reports success but leaves
    // "first" in place.
    ASSERT_TRUE(WritePrivateProfileStringxx("S", "K", "first", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringxx("S", "K", "second", ini.c_str()));
    EXPECT_EQ("first", px::profile_get_string(ini, "S", "K", ""));
  }
}

TEST(InstallProcess, TimeoutAndRegistration) {
  TempRoot root;
  std::string script = root.work("slow");
  write_file(script, "#!/bin/sh\nsleep 3\n");
  // Without the execute permission the start itself would fail, and the timeout would not be
  // tested.
  fs::permissions(script, fs::perms::owner_all);
  // The script sleeps three seconds, longer than the wait allowed, and the call answers 0. A
  // program that cannot be started gives 2 in the calls below.
  EXPECT_EQ(0, start_hidden_process_with_timeout(script.c_str(), 1, 1));  // gives up waiting
  EXPECT_EQ(2, start_hidden_process_with_timeout(root.work("missing").c_str(), 1, 1));
  EXPECT_EQ(2, normal_startprocess(root.work("missing").c_str(), 1));

  std::vector<std::string> said;
  // Messages go to the callback instead of a console, so the test can compare the exact text and
  // also see that there is just one.
  RegisterServer(root.work("nolib.dll").c_str(), [&](const std::string& t) { said.push_back(t); });
  EXPECT_EQ((std::vector<std::string>{"Load library on " + root.work("nolib.dll") + " failed!\n"}), said);
  // The expected value follows the effective user, so the test holds for root and for an ordinary
  // account.
  EXPECT_EQ(::geteuid() == 0 ? 1 : 0, IsAdminLogin());
}

// The Run-key editors: each writes, deletes or takes its value in its own
// hive and key, the key the run-service launcher uses among them.
TEST(InstallRunKeys, EachEditorItsKey) {
  TempRoot root;
  using Create = int (*)(const char*, const char*);
  using Remove = int (*)(const char*);
  using Take = int (*)(const char*, std::string&);
  const std::string kCurrentVersion = "Software\\Microsoft\\Windows\\CurrentVersion\\";
  struct Case {
    const char* what;
    px::HKEY hive;
    std::string key;
    Create create;  // null: the value is set up directly
    Remove remove;
    Take take;  // null: none for this key
  } cases[] = {
      {"run", px::HKEY_LOCAL_MACHINE, kCurrentVersion + "Run", createrun, removerun, removerunex},
      {"run hkcu", px::HKEY_CURRENT_USER, kCurrentVersion + "Run", nullptr, removerun_in_hkcu, removerunex_in_hkcu},
      {"runservices", px::HKEY_LOCAL_MACHINE, kCurrentVersion + "RunServices", createrunservice, removerunservices,
       removerunservicesex},
      {"runservices hkcu", px::HKEY_CURRENT_USER, kCurrentVersion + "RunServices", nullptr, removerunservices_in_hkcu,
       nullptr},
      {"runonce", px::HKEY_LOCAL_MACHINE, kCurrentVersion + "RunOnce", createrunonce, removerunonce, removerunonceex},
  };
  // All rows with a create function write to HKEY_LOCAL_MACHINE, so the current user's hive is the
  // one that must stay untouched.
  const px::HKEY other_hive = px::HKEY_CURRENT_USER;
  for (const Case& c : cases) {
    // Stores the command through the row's own create function where it has one and directly
    // otherwise, with 1 for success in both cases. The rest of the loop need not tell the rows
    // apart.
    const auto put = [&](const std::string& command) {
      if (c.create) return c.create("App", command.c_str());
      return px::reg_set_string(c.hive, c.key, "App", command) ? 1 : 0;
    };
    ASSERT_EQ(1, put("/opt/app -start")) << c.what;
    // Read back as "APP" though written as "App": value names ignore case. The data are 15
    // characters and the terminating zero, so 16 bytes.
    auto v = px::reg_get_value(c.hive, c.key, "APP");
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(px::DWORD{px::REG_SZ}, v->type) << c.what;
    EXPECT_EQ(std::string("/opt/app -start\0", 16), v->data) << c.what;
    if (c.create) {
      EXPECT_FALSE(px::reg_get_value(other_hive, c.key, "App")) << c.what;
    }
    // The first removal answers 1 and the second 0, which tells a deleted value from one that was
    // not there.
    EXPECT_EQ(1, c.remove("app")) << c.what;
    EXPECT_FALSE(px::reg_get_value(c.hive, c.key, "App")) << c.what;
    EXPECT_EQ(0, c.remove("app")) << c.what;
    if (!c.take) continue;
    // What a take function returns for a stored command. Without quotes the text ends at the first
    // blank, so "-start" is lost; a command that begins with a quote comes back whole. 300
    // characters are cut to 259.
    struct Taken {
      std::string stored, command;
    } taken[] = {
        {"/opt/app -start", "/opt/app"},
        {"\"/opt/my app/app\" -start", "\"/opt/my app/app\" -start"},  // quoted: whole
        {std::string(300, 'a'), std::string(259, 'a')},
    };
    for (const Taken& t : taken) {
      ASSERT_EQ(1, put(t.stored)) << c.what;
      // Starts with old text so that a function that leaves its output alone is noticed. The
      // second take finds no value, answers 0 and must empty the string.
      std::string command = "old";
      EXPECT_EQ(1, c.take("App", command)) << c.what << " " << t.stored;
      EXPECT_EQ(t.command, command) << c.what;
      EXPECT_FALSE(px::reg_get_value(c.hive, c.key, "App")) << c.what;
      EXPECT_EQ(0, c.take("App", command)) << c.what;
      EXPECT_EQ("", command) << c.what;
    }
  }
  // The launcher's entry is one of them.
  ASSERT_EQ(1, createrunservice(px::keys::outside::kRunServices.name, "/opt/px/yarrowick -start"));
  EXPECT_EQ(std::optional<std::string>("/opt/px/yarrowick -start"),
            px::reg_get_string(px::HKEY_LOCAL_MACHINE, px::keys::outside::kRunServices.section,
                               px::keys::outside::kRunServices.name));
  // A missing name or a missing command is refused with 0 instead of being passed on.
  EXPECT_EQ(0, createrun(nullptr, "x"));
  EXPECT_EQ(0, createrun("x", nullptr));
}

// Service entries: the status by "Start", and entries marked for deletion or
// without a program removed by the presence check.
TEST(InstallServices, StatusPresenceAndRemoval) {
  TempRoot root;
  const std::string services = px::keys::outside::kServicesKey;
  struct Case {
    const char* name;
    bool display, image;
    // An absent value is not written at all, which differs from 0: "demand" has a DeleteFlag of 0
    // and counts as not marked, while "nostart" has no Start and gives status 0.
    std::optional<px::DWORD> start, delete_flag;
    const char* extra_subkey;  // below the entry
    // Start 2 and 3 are returned as they are and 4 becomes 1. 0 covers several cases: Start 0, no
    // Start, no DisplayName, no ImagePath, or marked for deletion. It therefore does not prove
    // that the entry is missing.
    int status;
    bool delete_flag_set;
    int present;
    // An entry without ImagePath or with its delete flag set is removed along with subkeys such as
    // "Parameters" and "Enum". A missing DisplayName alone does not make it broken: "nodisplay" is
    // present and stays.
    bool entry_left;  // after the presence check
  } cases[] = {
      {"auto", true, true, 2, std::nullopt, "Parameters", 2, false, 1, true},
      {"demand", true, true, 3, 0, nullptr, 3, false, 1, true},
      {"disabled", true, true, 4, std::nullopt, nullptr, 1, false, 1, true},
      {"boot", true, true, 0, std::nullopt, nullptr, 0, false, 1, true},
      {"nostart", true, true, std::nullopt, std::nullopt, nullptr, 0, false, 1, true},
      {"nodisplay", false, true, 2, std::nullopt, nullptr, 0, false, 1, true},
      {"noimage", true, false, 2, std::nullopt, "Parameters", 0, false, 0, false},
      {"deleting", true, true, 2, 1, "Enum", 0, true, 0, false},
      // Another subkey keeps the entry, as RegDeleteKey keeps a key with subkeys.
      {"deleting-other", true, true, 2, 1, "Other", 0, true, 0, true},
      {"avkwctl", false, false, std::nullopt, 1, nullptr, 0, true, 0, false},
  };
  for (const Case& c : cases) {
    const std::string key = services + "\\" + c.name;
    ASSERT_TRUE(px::reg_create_key(px::HKEY_LOCAL_MACHINE, key));
    if (c.display) {
      ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "DisplayName", c.name));
    }
    if (c.image) {
      ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "ImagePath", "/opt/x"));
    }
    if (c.start) {
      ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "Start", *c.start));
    }
    if (c.delete_flag) {
      ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "DeleteFlag", *c.delete_flag));
    }
    if (c.extra_subkey) {
      ASSERT_TRUE(px::reg_create_key(px::HKEY_LOCAL_MACHINE, key + "\\" + c.extra_subkey));
    }
    // Clears the flag for a moment to show that it alone decides the answer, as this entry has no
    // DisplayName or ImagePath. It is set back to 1 because the row's checks below expect a marked
    // entry.
    if (std::string(c.name) == "avkwctl") {
      EXPECT_FALSE(CheckIfAVKWCTLServicePresent());  // marked for deletion
      ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "DeleteFlag", 0));
      EXPECT_TRUE(CheckIfAVKWCTLServicePresent());
      ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "DeleteFlag", 1));
    }
    // Status and flag come first because CheckIfServicePresent may delete the entry; after it they
    // would both describe a missing one.
    EXPECT_EQ(c.status, GetStatusOfService(c.name)) << c.name;
    EXPECT_EQ(c.delete_flag_set, CheckIfDeleteFlagSet(c.name)) << c.name;
    EXPECT_EQ(c.present, CheckIfServicePresent(c.name)) << c.name;
    EXPECT_EQ(c.entry_left, px::reg_key_exists(px::HKEY_LOCAL_MACHINE, key)) << c.name;
  }
  // A missing entry, and names that would reach another key.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, services + "\\auto\\Parameters", "ImagePath", "/x"));
  // The cast is needed because a bare nullptr has another type than the strings, and the list
  // could not be given a single element type.
  for (const char* name : {"missing", "auto\\Parameters", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(0, GetStatusOfService(name)) << (name ? name : "null");
    EXPECT_FALSE(CheckIfDeleteFlagSet(name)) << (name ? name : "null");
    EXPECT_EQ(0, CheckIfServicePresent(name)) << (name ? name : "null");
  }
  EXPECT_TRUE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, services + "\\auto\\Parameters"));
  // Removes the entry although it still has the subkey "Parameters", which the lines above have
  // kept alive.
  remove_all_servicesx("auto");
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, services + "\\auto"));
  EXPECT_FALSE(CheckIfAVKWCTLServicePresent());  // removed with its flag by the presence check
}

// An entry whose "DeleteFlag" or "ImagePath" cannot be read (its key opens)
// is no broken entry: the presence check removes nothing and answers as for
// a missing one, reg_read_failed() saying why.
TEST(InstallServices, AnEntryThatCannotBeReadStays) {
  TempRoot root;
  const std::string services = px::keys::outside::kServicesKey;
  for (const char* value : {"ImagePath", "DeleteFlag"}) {
    SCOPED_TRACE(value);
    const std::string key = services + "\\svc";
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "DisplayName", "svc"));
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "ImagePath", "/opt/x"));
    ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "DeleteFlag", 0));
    // A subkey that the removal of a broken entry would take along, so it shows below whether any
    // part of a removal was begun.
    ASSERT_TRUE(px::reg_create_key(px::HKEY_LOCAL_MACHINE, key + "\\Enum"));
    {
      // The value is unreadable only while this object lives. After the block the same entry must
      // count as present again, which shows that the 0 came from the failed read and not from the
      // entry.
      px::test::UnreadableRegistryValue unreadable("HKLM\\" + key + "\\" + value);
      EXPECT_EQ(0, CheckIfServicePresent("svc"));
      EXPECT_TRUE(px::reg_read_failed());
    }
    EXPECT_TRUE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, key + "\\Enum"));
    EXPECT_EQ(1, CheckIfServicePresent("svc"));
  }
}

// Of a product's uninstall entries the one named in WIN.INI stays, with
// the uninstall command noted in WIN.INI and the tray monitor's icon.
TEST(InstallUninstall, RedundantEntriesGo) {
  const std::string uninstall = px::keys::outside::kUninstallKey;
  struct Case {
    const char* what;
    const char* app_ver_name;
    std::vector<std::string> icons;  // programs in the uninstaller's directory
    std::vector<std::string> left;
    // With both "lanters" and "lanter" in the directory, "lanters" is taken.
    const char* icon;                  // DisplayIcon of the kept entry, its directory as "@"; null: none
    const char* win_ini_command;       // null: not written
    const char* unreadable = nullptr;  // the entry whose DisplayName cannot be read
  } cases[] = {
      {"keeps one",
       "Parcelox 5.1",
       {"lanters", "lanter"},
       {"Other", "Parcelox 5.1"},
       "\"@lanters\",-0",
       "\"@unins000\" /S"},
      {"no icon", "Parcelox 5.1", {}, {"Other", "Parcelox 5.1"}, nullptr, "\"@unins000\" /S"},
      {"none matches",
       "Parcelox 6",
       {"lanterc"},
       {"Other", "Parcelox", "Parcelox 5.1", "parceloxOld"},
       nullptr,
       nullptr},
      {"no version", "", {"lanterc"}, {"Other", "Parcelox", "Parcelox 5.1", "parceloxOld"}, nullptr, nullptr},
      // It might be the one to keep: none is picked, none deleted.
      {"an entry that cannot be read",
       "Parcelox 5.1",
       {"lanterc"},
       {"Other", "Parcelox", "Parcelox 5.1", "parceloxOld"},
       nullptr,
       nullptr,
       "Parcelox"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    // Ends in a slash because file names are appended directly and because it takes the place of
    // the "@" in the expected texts.
    const std::string dir = root.work("Uninst") + "/";
    fs::create_directories(dir);
    write_file(dir + "unins000", "#!/bin/sh\n");
    for (const std::string& icon : c.icons) {
      write_file(dir + icon, "#!/bin/sh\n");
      fs::permissions(dir + icon, fs::perms::owner_all);
    }
    fs::permissions(dir + "unins000", fs::perms::owner_all);
    // The row with an empty version writes nothing, so it tests a missing AppVerName and not an
    // empty one.
    if (*c.app_ver_name) {
      ASSERT_TRUE(px::WriteProfileString("Parcelox", "AppVerName", c.app_ver_name));
    }
    const struct {
      const char *name, *display;
    } entries[] = {{"Parcelox", "Parcelox 5.0"},
                   {"Parcelox 5.1", "Parcelox 5.1"},
                   {"parceloxOld", "old"},
                   {"Other", "Parcelox 5.1"}};
    for (const auto& e : entries) {
      ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, uninstall + "\\" + e.name, "DisplayName", e.display));
      ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, uninstall + "\\" + e.name, "UninstallString",
                                     "\"" + dir + "unins000\" /S"));
    }
    std::optional<px::test::UnreadableRegistryValue> unreadable;
    if (c.unreadable) unreadable.emplace("HKLM\\" + uninstall + "\\" + c.unreadable + "\\DisplayName");
    RemoveRedundantUninstallEntries("Parcelox");
    // Makes the value readable again before the results are checked, so that the checks themselves
    // do not run into it.
    unreadable.reset();
    // Compares the order as well, so the expected names stand in the order in which the subkeys
    // are listed.
    EXPECT_EQ(c.left, px::reg_subkeys(px::HKEY_LOCAL_MACHINE, uninstall)) << c.what;
    // Puts the directory in for the "@". The text must contain one, since replace throws when find
    // comes back without a position.
    const auto at = [&](const char* text) {
      std::string t = text;
      t.replace(t.find('@'), 1, dir);
      return t;
    };
    EXPECT_EQ(c.icon ? std::optional<std::string>(at(c.icon)) : std::nullopt,
              px::reg_get_string(px::HKEY_LOCAL_MACHINE, uninstall + "\\Parcelox 5.1", "DisplayIcon"))
        << c.what;
    EXPECT_EQ(c.win_ini_command ? std::optional<std::string>(at(c.win_ini_command)) : std::nullopt,
              px::profile_find(px::win_ini_path(), "Parcelox", "UninstallString"))
        << c.what;
  }
}

// The family's updater: found beside, in or above the setup folder, run
// with "Reload" at "0", its temporary files cleared first.
TEST(InstallUpdater, RunIvkupdate) {
  struct Case {
    const char* what;
    // The folder "setup/disk1" is the one named in WIN.INI, so the rows place the program in it,
    // one level below and one level above. In the last row the program is there, but the "1" keeps
    // it from being run.
    const char* updater_dir;  // below the work directory; null: none
    const char* dont;         // DontRunIVKUPDATE
    int result;
  } cases[] = {
      {"in the setup folder", "setup/disk1", nullptr, 1},
      {"in its IVKUPDATE folder", "setup/disk1/IVKUPDATE", nullptr, 1},
      {"above it", "setup", "0", 1},
      {"none", nullptr, nullptr, 0},
      {"left out", "setup/disk1", "1", 0},
  };
  // The temporary directory is the test's own while it runs.
  struct TempDirectory {
    // Copies the old value at once, because the pointer from getenv may no longer be valid after
    // setenv. From then on the pointer serves only to tell whether the variable had been set.
    explicit TempDirectory(const std::string& dir) : old(std::getenv("TMPDIR")) {
      if (old) kept = old;
      ::setenv("TMPDIR", dir.c_str(), 1);
    }
    // Puts the variable back, or removes it if there was none before; an empty value would not be
    // the same as an unset one.
    ~TempDirectory() {
      if (old)
        ::setenv("TMPDIR", kept.c_str(), 1);
      else
        ::unsetenv("TMPDIR");
    }
    const char* old;
    std::string kept;
  };
  for (const Case& c : cases) {
    TempRoot root;
    const std::string temp = root.work("tmp");
    fs::create_directories(temp);
    // Declared after the root, so the variable is restored before the directory it names is
    // removed.
    const TempDirectory temp_directory(temp);
    fs::create_directories(root.work("setup/disk1"));
    const std::string seen = root.work("seen");
    if (c.updater_dir) {
      const std::string program = root.work(c.updater_dir) + "/ivkupdate";
      fs::create_directories(root.work(c.updater_dir));
      write_file(program, "#!/bin/sh\nls \"" + temp + "\" > \"" + seen + "\"\ncat \"" + px::win_ini_path() + "\" > \"" +
                              seen + ".ini\"\n");
      fs::permissions(program, fs::perms::owner_all);
    }
    // Two leftovers that have to be gone by the time the updater starts.
    write_file(temp + "/setup", "x");
    write_file(temp + "/IVKUPD", "x");
    ASSERT_TRUE(px::WriteProfileString("Ivrel", "SetupFilePath", root.work("setup/disk1").c_str()));
    if (c.dont) {
      ASSERT_TRUE(px::WriteProfileString("Parcelox", "DontRunIVKUPDATE", c.dont));
    }
    EXPECT_EQ(c.result, RunIvkupdate("Parcelox")) << c.what;
    // Where nothing was run, there is no record to read and Reload must not have been written
    // either, so the checks below do not apply.
    if (c.result == 0) {
      EXPECT_FALSE(std::filesystem::exists(seen)) << c.what;
      EXPECT_FALSE(px::profile_find(px::win_ini_path(), "IVKUPDATE", "Reload")) << c.what;
      continue;
    }
    EXPECT_EQ("", read_file(seen)) << c.what;  // the temporary files cleared before the run
    // The copy made during the run has Reload at 0, while WIN.INI itself has it at 1 afterwards.
    // The script does not change it, so RunIvkupdate writes it twice, before and after the run.
    EXPECT_NE(std::string::npos, read_file(seen + ".ini").find("[IVKUPDATE]\r\nReload=0")) << c.what;
    EXPECT_EQ(std::optional<std::string>("1"), px::profile_find(px::win_ini_path(), "IVKUPDATE", "Reload"));
    // The full path of the program that was run is noted under the product's section.
    EXPECT_EQ(std::optional<std::string>(root.work(c.updater_dir) + "/ivkupdate"),
              px::profile_find(px::win_ini_path(), "Parcelox", "IVKUPDATERUN"))
        << c.what;
  }
}

TEST(InstallSystem, ReplaceFileProfileDirectorySuiteAndPrivilege) {
  TempRoot root;
  const std::string w = root.work();
  struct Replace {
    const char* what;
    // Stands for a null target, which asks for the file to be deleted instead of moved.
    bool new_exists, target_exists, to_nowhere;
    bool result;
    const char* target_after;  // null: absent
  } replaces[] = {
      {"over a file", true, true, false, true, "new"},
      {"to a new name", true, false, false, true, "new"},
      {"deleted", true, false, true, true, nullptr},
      {"no such file", false, true, false, false, "old"},
  };
  for (const Replace& r : replaces) {
    const std::string from = w + "/new.dll", to = w + "/old.dll";
    // All rows share the same two names, so what the row before left behind is removed first.
    fs::remove(from);
    fs::remove(to);
    if (r.new_exists) write_file(from, "new");
    if (r.target_exists) write_file(to, "old");
    // Despite the name, the effect is checked right after the call: the new file has moved or is
    // gone, and no restart is involved.
    EXPECT_EQ(r.result, ReplaceFileOnReboot(from.c_str(), r.to_nowhere ? nullptr : to.c_str())) << r.what;
    EXPECT_FALSE(fs::exists(from)) << r.what;
    // An absent target is read as an empty text, so the null in the table can be compared in the
    // same line as the contents.
    EXPECT_EQ(r.target_after ? r.target_after : "", fs::exists(to) ? read_file(to) : "") << r.what;
  }
  EXPECT_FALSE(ReplaceFileOnReboot(nullptr, "x"));

  const char* folders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  // Two different folders in the two hives show which one was read: NT takes the common programs
  // of the machine, the other platform those of the user. The slash at the end of the first must
  // be cut off.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, folders, "Common Programs", "/srv/menu/All Programs/"));
  ASSERT_TRUE(px::reg_set_string(px::HKEY_CURRENT_USER, folders, "Programs", "/home/u/menu/Programs"));
  struct Facts {
    bool nt, terminal_server;
    const char* programs;
    int suite;
  } facts[] = {
      {true, false, "/srv/menu/All Programs", 2},
      {true, true, "/srv/menu/All Programs", 3},
      {false, false, "/home/u/menu/Programs", 0},
  };
  for (const Facts& f : facts) {
    ASSERT_TRUE(px::set_platform_facts({f.nt, f.terminal_server}));
    std::string out = "old";
    getprofiledirectory(out);
    EXPECT_EQ(f.programs, out) << f.nt;
    EXPECT_EQ(f.suite, GetSuiteType()) << f.nt << f.terminal_server;
  }
  // The last row left the platform as not NT, so the user's value is the one being read. Once it
  // is gone, the output must be emptied and not keep "old".
  ASSERT_TRUE(px::reg_delete_value(px::HKEY_CURRENT_USER, folders, "Programs"));
  std::string out = "old";
  getprofiledirectory(out);
  EXPECT_EQ("", out);

  const bool root_user = ::geteuid() == 0;
  // The result depends on the account, and so does the error code read directly after it. The
  // empty name further down is refused for every account with an invalid parameter.
  EXPECT_EQ(root_user, EnablePrivilege("SeShutdownPrivilege"));
  EXPECT_EQ(root_user ? px::ERROR_SUCCESS : kErrorNotAllAssigned, px::last_error());
  EXPECT_FALSE(EnablePrivilege(""));
  EXPECT_EQ(px::ERROR_INVALID_PARAMETER, px::last_error());
}

// Mutexes and events over the named objects: opened by every program of the
// product, never by other accounts.
TEST(InstallSystem, MutexesAndEventsOfTheProduct) {
  TempRoot root;
  auto owner = MyCreateMutex(true, "Global\\PxInstallMutex");
  ASSERT_TRUE(owner);
  EXPECT_EQ(px::ERROR_SUCCESS, px::last_error());
  // Opening an existing name succeeds as well, so only the last error tells the creator from a
  // later caller. It has to be read before another call changes it.
  auto again = MyCreateMutex(false, "Global\\PxInstallMutex");
  ASSERT_TRUE(again);
  EXPECT_EQ(px::ERROR_ALREADY_EXISTS, px::last_error());

  auto event = MyCreateEvent(true, false, "PxInstallEvent");
  ASSERT_TRUE(event);
  // Asks for an automatic reset, but the event already exists with a manual one and keeps it. Two
  // waits in a row therefore succeed after a single set; with an automatic reset the second would
  // time out.
  auto opened = MyCreateEvent(false, false, "PxInstallEvent");
  ASSERT_TRUE(opened);
  EXPECT_EQ(px::ERROR_ALREADY_EXISTS, px::last_error());
  EXPECT_EQ(px::WaitResult::Timeout, opened->wait(0));
  ASSERT_TRUE(event->set());
  EXPECT_EQ(px::WaitResult::Signaled, opened->wait(0));
  EXPECT_EQ(px::WaitResult::Signaled, opened->wait(0));  // the first creator's manual reset

  EXPECT_FALSE(MyCreateMutex(false, "PxInstallEvent"));  // a name of another kind
  // Without a name an event of its own is made, so there is nothing it could collide with.
  EXPECT_TRUE(MyCreateEvent(false, false, nullptr));
  // Counted so that the test cannot pass on an empty directory, where the loop would check
  // nothing.
  int objects = 0;
  for (const auto& e : fs::recursive_directory_iterator(px::sysroot_path("named"))) {
    ++objects;
    EXPECT_EQ(fs::perms::none, e.status().permissions() & fs::perms::others_all) << e.path();
  }
  EXPECT_GT(objects, 0);
}

}  // namespace

}  // namespace px
