/*
 * Drives the engine's readers and the desktop programs' readers over the same WIN.INI file and
 * registry mirror and pins down where their answers agree and differ. Table-driven tests set up a
 * store, call both sides and compare each with its own expected column; the later tests cover
 * writing and deleting, the private profile calls and the Windows directory. Each test body, or
 * each pass of its loop, constructs a TempRoot before it touches platform facts, files or
 * registry, so leftovers of one case cannot decide the next.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "utility/general.h"

namespace px {

namespace {

constexpr const char* kMirror = "Software\\Tarnbridge\\WIN.INI";
// Repeats kMirror with the section name appended, spelt as the tests pass it to the readers and
// writers; the two literals must change together.
constexpr const char* kSectionKey = "Software\\Tarnbridge\\WIN.INI\\Parcelox";
constexpr const char* kProductOptions = "System\\CurrentControlSet\\Control\\ProductOptions";

// ASSERT_TRUE returns from the enclosing function, so this helper has to be void, and a failure
// here ends the helper but not the test that called it.
void set_terminal_server(bool on) { ASSERT_TRUE(px::set_platform_facts({true, on})); }

// One row of the read table: the state of the store, then the result expected from each reader. A
// nullopt in mirrored leaves the value unwritten, which is a different case from an empty string:
// the engine returns the empty value, the desktop takes the default.
struct ReadCase {
  const char* what;
  bool terminal_server;
  bool mirror_key;
  bool section_subkey;
  std::optional<std::string> mirrored;  // value "InstallDirectory" in the mirror
  // Counts the terminator, so size 6 leaves room for five characters.
  std::size_t size;
  std::string engine;       // GetProfileStringx
  std::string desktop;      // ReadWinIniString
  bool unreadable = false;  // the mirrored value cannot be read (its key opens)
};

// The too-long row shows both rules at once. "abcdefghij" does not fit size 6, so the desktop
// keeps "abcde", while the engine drops the value and takes the default "  dflt ", cut to "  dfl"
// and then trimmed to "dfl". Trimming before the cut would give "dflt" instead.
TEST(WinIniRead, BothRuleSets) {
  const std::vector<ReadCase> cases = {
      {"ordinary machine: WIN.INI", false, true, true, "/opt/reg", 260, "/opt/file", "/opt/file"},
      {"TS without mirror key: WIN.INI", true, false, false, std::nullopt, 260, "/opt/file", "/opt/file"},
      {"TS, no section subkey: default", true, true, false, std::nullopt, 260, "dflt", "  dflt "},
      {"TS, value missing: default", true, true, true, std::nullopt, 260, "dflt", "  dflt "},
      {"TS, empty value", true, true, true, "", 260, "", "  dflt "},
      {"TS, value", true, true, true, "/opt/reg", 260, "/opt/reg", "/opt/reg"},
      {"TS, value too long", true, true, true, "abcdefghij", 6, "dfl", "abcde"},  // default cut, then trimmed
      {"TS, value just fits", true, true, true, "abcde", 6, "abcde", "abcde"},
      {"TS, value kept as stored", true, true, true, "  padded  ", 260, "  padded  ", "  padded  "},
      {"TS, default cut to size, then trimmed", true, true, false, std::nullopt, 4, "d", "  d"},
      {"TS, value that cannot be read: neither default nor WIN.INI", true, true, true, "/opt/reg", 260, "", "", true},
  };
  for (const auto& c : cases) {
    // A new root for each row matters: the first row creates the mirror key, and the second
    // expects WIN.INI to be read because there is none.
    px::test::TempRoot root;
    set_terminal_server(c.terminal_server);
    // File name, section case and the blanks around the equals sign differ from what the readers
    // ask for, so the rows expecting "/opt/file" also check that lookup tolerates them.
    px::test::write_file(px::windows_dir() + "/win.ini", "[parcelox]\r\nInstallDirectory = /opt/file\r\n");
    // The key's existence alone selects the mirror path: with it present but no section subkey,
    // the result is the default, although WIN.INI holds a value.
    if (c.mirror_key) {
      ASSERT_TRUE(px::reg_create_key(px::HKEY_LOCAL_MACHINE, kMirror));
    }
    if (c.section_subkey) {
      ASSERT_TRUE(px::reg_create_key(px::HKEY_LOCAL_MACHINE, kSectionKey));
    }
    if (c.mirrored) {
      ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, kSectionKey, "InstallDirectory", *c.mirrored));
    }
    const char* def = "  dflt ";
    // Starts as "junk" so that the unreadable row proves the readers clear the output; an empty
    // start would pass even if they left it untouched.
    std::string engine = "junk", desktop = "junk";
    // Held in an optional declared outside the if, so the value stays unreadable through both
    // reads and is released before root goes.
    std::optional<px::test::UnreadableRegistryValue> unreadable;
    if (c.unreadable) unreadable.emplace(std::string("HKLM\\") + kSectionKey + "\\InstallDirectory");
    EXPECT_EQ(GetProfileStringx("Parcelox", "InstallDirectory", def, engine, c.size), !c.unreadable) << c.what;
    // Checked before the desktop read so that it speaks for the engine's call; it also requires
    // that falling back to a default is not reported as a failure.
    EXPECT_EQ(px::reg_read_failed(), c.unreadable) << c.what;
    EXPECT_EQ(ReadWinIniString("Parcelox", "InstallDirectory", def, desktop, c.size), !c.unreadable) << c.what;
    EXPECT_EQ(engine, c.engine) << c.what;
    EXPECT_EQ(desktop, c.desktop) << c.what;
  }
}

// On a Terminal Server a store that cannot be read is no missing mirror:
// WIN.INI, which a user may have of their own, is not taken instead.
TEST(WinIniRead, TerminalServerStoreThatCannotBeRead) {
  px::test::TempRoot root;
  set_terminal_server(true);
  px::test::write_file(px::windows_dir() + "/win.ini", "[parcelox]\r\nInstallDirectory = /opt/file\r\n");
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, kSectionKey, "InstallDirectory", "/opt/reg"));
  // Comes after the value is stored, since that write must succeed. File, mirror and default all
  // hold different non-empty texts, so any fallback would show up against the expected empty
  // string.
  px::test::BrokenRegistryStore broken;
  std::string engine = "junk", desktop = "junk";
  EXPECT_FALSE(GetProfileStringx("Parcelox", "InstallDirectory", "d", engine, 260));
  EXPECT_TRUE(px::reg_read_failed());
  EXPECT_FALSE(ReadWinIniString("Parcelox", "InstallDirectory", "d", desktop, 260));
  EXPECT_EQ(engine, "");
  EXPECT_EQ(desktop, "");
}

// With a null section the engine goes to WIN.INI even though the mirror exists, and gets the list
// of section names; the desktop reads K from the mirror key itself.
TEST(WinIniRead, NullSection) {
  px::test::TempRoot root;
  set_terminal_server(true);
  px::test::write_file(px::windows_dir() + "/WIN.INI", "[Parcelox]\r\nK=file\r\n");
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, kMirror, "K", "root value"));
  std::string engine, desktop;
  GetProfileStringx(nullptr, "K", "d", engine, 100);  // the profile API's section list
  // Nine characters are the eight of the name plus its NUL separator. The explicit length is
  // needed because a string built from the literal alone would stop at the NUL.
  EXPECT_EQ(engine.substr(0, 9), std::string("Parcelox\0", 9));
  ReadWinIniString(nullptr, "K", "d", desktop, 100);  // the mirror key itself
  EXPECT_EQ(desktop, "root value");
}

// Passes made-up version facts straight to terminal_server_test, so only ProductSuite comes from
// the registry, and both rules are asked about the same store.
TEST(TerminalServer, Tests) {
  struct Suite {
    px::DWORD type;
    std::vector<std::string> strings;
  };
  struct C {
    const char* what;
    OsVersion v;
    std::optional<Suite> suite;
    bool engine, desktop;
  };
  // Positional order is NT family, major, minor, suite bit, extended query works, plain query
  // works.
  const OsVersion nt4{true, 4, 0, false, true, true};
  const OsVersion xp_ts{true, 5, 1, true, true, true};
  const OsVersion xp{true, 5, 1, false, true, true};
  const OsVersion w98{false, 4, 10, false, true, true};
  const Suite multi{px::REG_MULTI_SZ, {"Small Business", "Terminal Server"}};
  const Suite multi_lower{px::REG_MULTI_SZ, {"terminal server"}};
  const Suite sz_padded{px::REG_SZ, {"  terminal server  "}};
  // The last two rows separate the query rules. When only the extended query fails on 5.1, neither
  // side reports a Terminal Server, although the suite bit is set in the facts. When both fail on
  // 4.0, the engine still finds the name in ProductSuite, while the desktop gives up.
  const std::vector<C> cases = {
      {"NT4, multi-string names it", nt4, multi, true, true},
      {"NT4, other letter case", nt4, multi_lower, false, true},
      {"NT4, plain string", nt4, sz_padded, false, true},
      {"NT4, no ProductSuite", nt4, std::nullopt, false, false},
      {"XP with suite bit", xp_ts, std::nullopt, true, true},
      {"XP without suite bit ignores ProductSuite", xp, multi, false, false},
      {"98 never for the engine", w98, multi, false, true},
      {"XP, extended query fails", OsVersion{true, 5, 1, true, false, true}, std::nullopt, false, false},
      {"NT4, both queries fail", OsVersion{true, 4, 0, false, false, false}, multi, true, false},
  };
  for (const auto& c : cases) {
    px::test::TempRoot root;
    if (c.suite) {
      // Any type other than REG_MULTI_SZ is stored from strings[0], so such a Suite needs at least
      // one string.
      if (c.suite->type == px::REG_MULTI_SZ) {
        ASSERT_TRUE(
            px::reg_set_multi_string(px::HKEY_LOCAL_MACHINE, kProductOptions, "ProductSuite", c.suite->strings));
      } else {
        ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, kProductOptions, "ProductSuite", c.suite->strings[0],
                                       c.suite->type));
      }
    }
    EXPECT_EQ(terminal_server_test(c.v, TerminalServerTest::Engine), c.engine) << c.what;
    EXPECT_EQ(terminal_server_test(c.v, TerminalServerTest::Desktop), c.desktop) << c.what;
  }
}

// Asks before and after the switch within one process, so an answer remembered from the first call
// would fail here.
TEST(TerminalServer, FromPlatformFacts) {
  px::test::TempRoot root;
  EXPECT_EQ(IsTerminalServicesEnabled(), 0);
  EXPECT_FALSE(IsTerminalServer());
  set_terminal_server(true);
  EXPECT_EQ(IsTerminalServicesEnabled(), 1);
  EXPECT_TRUE(IsTerminalServer());
}

// Walks one value through absent, empty list, list and plain string. The match sits second in the
// list, so the search must pass the first entry; other letter case, a mere prefix and a REG_SZ
// with the right text all count as no match.
TEST(TerminalServer, ValidateProductSuite) {
  px::test::TempRoot root;
  EXPECT_EQ(ValidateProductSuite("Terminal Server"), 0);
  ASSERT_TRUE(px::reg_set_multi_string(px::HKEY_LOCAL_MACHINE, kProductOptions, "ProductSuite", {}));
  EXPECT_EQ(ValidateProductSuite("Terminal Server"), 0);
  ASSERT_TRUE(px::reg_set_multi_string(px::HKEY_LOCAL_MACHINE, kProductOptions, "ProductSuite",
                                       {"Enterprise", "Terminal Server"}));
  EXPECT_EQ(ValidateProductSuite("Terminal Server"), 1);
  EXPECT_EQ(ValidateProductSuite("terminal server"), 0);
  EXPECT_EQ(ValidateProductSuite("Terminal"), 0);
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, kProductOptions, "ProductSuite", "Terminal Server"));
  EXPECT_EQ(ValidateProductSuite("Terminal Server"), 0);
}

TEST(WinIniWrite, OrdinaryMachineWritesOnlyWinIni) {
  px::test::TempRoot root;
  EXPECT_TRUE(WriteWinIniString("Parcelox", "Oxbarrow", "1"));
  EXPECT_EQ(px::profile_get_string("WIN.INI", "Parcelox", "Oxbarrow"), "1");
  // A mirror key created here would matter later: readers on a Terminal Server prefer the mirror
  // as soon as the key exists.
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, kMirror));
}

TEST(WinIniWrite, TerminalServerWritesBothAndDeletes) {
  px::test::TempRoot root;
  set_terminal_server(true);
  EXPECT_TRUE(WriteWinIniString("Parcelox", "InstallDirectory", "/opt/px"));
  // A second value, so that deleting the first can be seen to leave its neighbour, and removing
  // the section still has something to delete.
  EXPECT_TRUE(WriteWinIniString("Parcelox", "Other", "x"));
  EXPECT_EQ(px::profile_get_string("WIN.INI", "Parcelox", "InstallDirectory"), "/opt/px");
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, kSectionKey, "InstallDirectory"), "/opt/px");
  const auto raw = px::reg_get_value(px::HKEY_LOCAL_MACHINE, kSectionKey, "InstallDirectory");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->type, px::REG_SZ);

  std::string out;
  GetProfileStringx("Parcelox", "InstallDirectory", "", out, 260);
  EXPECT_EQ(out, "/opt/px");
  ReadWinIniString("Parcelox", "InstallDirectory", "", out, 260);
  EXPECT_EQ(out, "/opt/px");

  EXPECT_TRUE(WriteWinIniString("Parcelox", "InstallDirectory", nullptr));
  EXPECT_FALSE(px::reg_get_string(px::HKEY_LOCAL_MACHINE, kSectionKey, "InstallDirectory"));
  EXPECT_FALSE(px::profile_find("WIN.INI", "Parcelox", "InstallDirectory"));
  EXPECT_TRUE(px::reg_get_string(px::HKEY_LOCAL_MACHINE, kSectionKey, "Other"));

  EXPECT_TRUE(WriteWinIniString("Parcelox", nullptr, nullptr));
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, kSectionKey));
  // Removing a section must leave the mirror root, or readers would switch back to WIN.INI.
  EXPECT_TRUE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, kMirror));
  EXPECT_FALSE(px::profile_find("WIN.INI", "Parcelox", "Other"));
}

TEST(Profile, WriteIsSeenByAnotherProcessAtOnce) {
  px::test::TempRoot root;
  const std::string ini = root.work("Parcelox.ini");
  ASSERT_TRUE(WritePrivateProfileStringx("General", "Debug", "5", ini.c_str()));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without running destructors or exit handlers, so the temporary root and
  // the test's output stay with the parent. The result travels back as the exit status.
  if (pid == 0) _exit(px::profile_get_string(ini, "general", "DEBUG") == "5" ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first and a
  // crashed child counts as failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(WritePrivateProfileStringx("General", "Debug", nullptr, ini.c_str()));
  EXPECT_FALSE(px::profile_find(ini, "General", "Debug"));
  ASSERT_TRUE(WritePrivateProfileStringx("General", nullptr, nullptr, ini.c_str()));
  EXPECT_TRUE(px::profile_sections(ini).empty());
}

TEST(WindowsDir, BothForms) {
  px::test::TempRoot root;
  std::string a, b;
  GetWindowsDir(a, 1000);
  GetWindowsDirectoryx(b, 1000);
  EXPECT_EQ(a, px::windows_dir());
  EXPECT_EQ(b, px::windows_dir());
  // Capacity includes the terminator: 5 yields the first four characters.
  GetWindowsDir(a, 5);
  EXPECT_EQ(a, px::windows_dir().substr(0, 4));
  // With the first platform fact switched off, the directory must come out the same.
  ASSERT_TRUE(px::set_platform_facts({false, false}));
  GetWindowsDirectoryx(b, 1000);
  EXPECT_EQ(b, px::windows_dir());
}

}  // namespace

}  // namespace px
