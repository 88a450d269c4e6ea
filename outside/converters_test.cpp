// Runs the built converter programs on real files and reads the registry back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/msg_bus.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px {
namespace {

using test::ProgramRun;
using test::utf16;

// Runs PX_BIN_DIR/<program> with `args` in directory `cwd`.
ProgramRun run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  // The program's own path goes in as element 0 and the arguments follow it, so `args` holds just
  // what the program sees after its name.
  std::vector<std::string> argv{std::string(PX_BIN_DIR) + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_program(argv, cwd);
}

// googletest builds a new fixture object for each test, so no test sees an install directory that
// another one filled.
class Converters : public ::testing::Test {
 protected:
  test::TempDir root_tmp_{"conv-root"}, dir_tmp_{"conv-install"};
  // Members are initialised in the order they are declared, so both strings must stay below the
  // TempDir objects they are computed from.
  std::string root_ = root_tmp_.make_sysroot(""), dir_ = dir_tmp_.str();
};

TEST_F(Converters, WelbrinMirrorsAnIniFile) {
  std::string ini = dir_ + "/Parcelox.ini";
  // Each line tries one rule: the blank after "reports" is dropped, a key without "=" reads back
  // as "#", the quotes around a value come off, the first of "Dup" and "dup" wins, and a line
  // starting with ";" is skipped. The second [general] matches [General] when case is ignored, so
  // its key must not show up.
  test::write_file(ini,
                   "; comment\r\n"
                   "[General]\r\n"
                   "ReportDirectory = /var/px/reports \r\n"
                   "Empty=\r\n"
                   "KeyOnly\r\n"
                   "Quoted=\"a b\"\r\n"
                   "Dup=first\r\n"
                   "dup=second\r\n"
                   ";Hidden=1\r\n"
                   "[Config]\n"
                   "LogFilePath=/var/log/px\n"
                   "[general]\r\n"
                   "Later=invisible\r\n"
                   "[Empty Section]\r\n");
  ProgramRun r = run("welbrin", {ini}, dir_);
  ASSERT_EQ(r.code, 0) << r.err;

  const std::string key = ini_mirror_key(ini);
  // Searching backwards from position 0 can match only at the very start, so this checks the key's
  // prefix.
  ASSERT_EQ(key.rfind("SOFTWARE\\Tarnbridge\\#", 0), 0u);
  // Sections come back sorted by name, not in file order, where General stands first.
  EXPECT_EQ(reg_subkeys(HKEY_LOCAL_MACHINE, key), (std::vector<std::string>{"Config", "Empty Section", "General"}));
  // The section was written as "General"; asking for "GENERAL" also checks that key lookup ignores
  // case.
  auto vals = reg_values(HKEY_LOCAL_MACHINE, key + "\\GENERAL");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& v : vals) {
    EXPECT_EQ(v.type, REG_SZ) << v.name;
    EXPECT_EQ(v.data.back(), '\0') << v.name;  // stored with its terminating NUL
    got.emplace_back(v.name, v.data.substr(0, v.data.size() - 1));
  }
  // Values, unlike sections, are expected in the order of the file. Neither "Hidden" nor "Later"
  // may be among them.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"ReportDirectory", "/var/px/reports"},
                                                                   {"Empty", ""},
                                                                   {"KeyOnly", "#"},
                                                                   {"Quoted", "a b"},
                                                                   {"Dup", "first"}}));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, key + "\\Config", "logfilepath"), "/var/log/px");
  // The section list above has already shown that this key exists; here it must hold no values.
  EXPECT_TRUE(reg_values(HKEY_LOCAL_MACHINE, key + "\\Empty Section").empty());

  // A second run replaces the old mirror: vanished sections and keys go.
  test::write_file(ini, "[General]\r\nReportDirectory=/new\r\n");
  ASSERT_EQ(run("welbrin", {ini}, dir_).code, 0);
  EXPECT_EQ(reg_subkeys(HKEY_LOCAL_MACHINE, key), (std::vector<std::string>{"General"}));
  EXPECT_EQ(reg_values(HKEY_LOCAL_MACHINE, key + "\\General").size(), 1u);
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, key + "\\General", "ReportDirectory"), "/new");

  // The name given in another case, relative to the working directory:
  // the same mirror.
  test::write_file(ini, "[General]\r\nReportDirectory=/third\r\n");
  // This run starts in dir_, where the relative name can be found. The text differs from the last
  // run's, so reading "/third" under the old key proves that this run wrote there.
  ASSERT_EQ(run("welbrin", {"PARCELOX.INI"}, dir_).code, 0);
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, key + "\\General", "ReportDirectory"), "/third");
  // One subkey means that the other spelling did not leave a second mirror beside the first.
  EXPECT_EQ(reg_subkeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge").size(), 1u);
}

// The mirror holds what the profile functions read, whatever ends the lines,
// also from a file whose text ends at the NULs a C program saved with it,
// and from UTF-16 as Windows editors save it.
TEST_F(Converters, WelbrinReadsEveryLineEndAndTrailingNuls) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"CR only", "[General]\rName=\"a b\"\rKey=1\r"},
      {"mixed", "[General]\r\nName=\"a b\"\nKey=1\r"},
      {"trailing NULs", "[General]\r\nName=\"a b\"\r\nKey=1\r\n" + std::string(2, '\0')},
      {"UTF-16 little-endian", utf16("[General]\r\nName=\"a b\"\r\nKey=1\r\n", false)},
      {"UTF-16 big-endian", utf16("[General]\r\nName=\"a b\"\r\nKey=1\r\n", true)},
  };
  const std::string ini = dir_ + "/Parcelox.ini";
  const std::string key = ini_mirror_key(ini);
  for (const Case& c : cases) {
    test::write_file(ini, c.text);
    ProgramRun r = run("welbrin", {ini}, dir_);
    // All the cases share one key and expect the same values, so what an earlier case left would
    // satisfy the checks below. The exit code is what shows that this case was converted.
    ASSERT_EQ(r.code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(reg_subkeys(HKEY_LOCAL_MACHINE, key), std::vector<std::string>{"General"}) << c.what;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& v : reg_values(HKEY_LOCAL_MACHINE, key + "\\General")) got.emplace_back(v.name, v.data);
    // The explicit lengths keep the stored NUL: "a b" is 3 characters plus the terminator, 4 in
    // all. Without a length the string would end before the NUL and the comparison would fail.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Name", std::string("a b\0", 4)},
                                                                     {"Key", std::string("1\0", 2)}}))
        << c.what;
  }
}

// A file a converter cannot read whole is named with the reason in words on
// its one line of standard error, and what it copied before stays.
TEST_F(Converters, AFileNotReadWholeIsNamedWithTheReasonAndTheOldCopyStays) {
  const std::string good = "[Config]\r\nThisDomain=example.org\r\n";
  const std::string head = "[Config]\r\nThisDomain=";  // 21 bytes, 42 in UTF-16 after the mark
  // The offsets in the reasons count from the start of the file. The NUL follows the 21 bytes of
  // `head` and the 4 of "evil", so 21 + 4 = 25. In UTF-16 the 2-byte mark and the 42 bytes of
  // `head` come first, so the bad character is at 2 + 42 = 44.
  struct Case {
    const char* what;
    std::string bytes;  // "" puts a directory in the file's place; "-" removes the file
    const char* reason;
  } cases[] = {
      {"missing", "-", "it does not exist"},
      {"a directory", "", "it is a directory, not a file"},
      {"a NUL inside", head + std::string("evil\0\x01\x02", 7), "it holds a NUL byte at offset 25 inside its text"},
      {"nothing but NULs", std::string(64, '\0'), "it holds nothing but NUL bytes"},
      {"UTF-16 cut short", utf16(head + "a\r\n", false) + "x",
       "it is UTF-16 text with an odd number of bytes (cut short)"},
      {"UTF-16 beyond 8-bit text", utf16(head, true) + std::string("\x4E\x2D", 2),
       "it holds a character at offset 44 that 8-bit (Windows-1252) text cannot carry"},
  };
  const std::string ini = dir_ + "/smtp.ini";
  const std::string mirror = ini_mirror_key(ini) + "\\Config";
  const std::string primary = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\Domains\\PrimaryDomain";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left a file, an empty directory or nothing at all here; remove_all
    // copes with each of them.
    std::filesystem::remove_all(ini);
    ASSERT_TRUE(test::write_file(ini, good));
    // Both converters first copy the good file, so that there is an older copy for the failing
    // runs to keep.
    ASSERT_EQ(run("welbrin", {ini}, dir_).code, 0);
    ASSERT_EQ(run("brinmore", {ini}, dir_).code, 0);
    // The good file has to go first, because a directory cannot be created where a file stands.
    // For "-" this removal is the whole setup.
    std::filesystem::remove(ini);
    if (c.bytes.empty()) {
      std::filesystem::create_directory(ini);
    } else if (c.bytes != "-") {
      ASSERT_TRUE(test::write_file(ini, c.bytes));
    }
    const ProgramRun welbrin = run("welbrin", {ini}, dir_);
    EXPECT_EQ(welbrin.code, 1);
    // Comparing the whole of standard error also rules out any second line.
    EXPECT_EQ(welbrin.err, "welbrin: cannot copy \"" + ini + "\" into its registry mirror: " + c.reason + "\n");
    const ProgramRun brinmore = run("brinmore", {ini}, dir_);
    EXPECT_EQ(brinmore.code, 1);
    EXPECT_EQ(brinmore.err,
              "brinmore: cannot copy \"" + ini + "\" into the SMTP server's settings: " + c.reason + "\n");
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, mirror, "ThisDomain"), "example.org");
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, primary, "Name"), "example.org");
  }
  // A wrong number of arguments gives 2, which keeps it apart from the 1 for a file that cannot be
  // read.
  EXPECT_EQ(run("welbrin", {}, dir_).code, 2);
  EXPECT_EQ(run("welbrin", {"a", "b"}, dir_).code, 2);
}

TEST_F(Converters, BrinmoreCopiesDomainsAndLeavesTheRestAlone) {
  const std::string root = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP";
  const std::string domains = root + "\\SmtpServer1\\Domains";
  // Values other writers own.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, root + "\\Router", "EnableParking", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, root + "\\SmtpServer1", "BindIP", "10.0.0.1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, domains + "\\PrimaryDomain\\Users\\bob", "Pass", "pw"));
  // This subdomain is not in the file below, so the conversion has to remove it.
  ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, domains + "\\SubDomain\\stale.example"));

  std::string ini = dir_ + "/smtp.ini";
  test::write_file(ini,
                   "[Config]\r\nThisDomain = example.org\r\nInDir=in\r\n"
                   "[LocalDomains]\r\nexample.org=#\r\nSales.Example.org=#\r\nsales.example.org=#\r\nother.net=#\r\n");
  ProgramRun r = run("brinmore", {ini}, dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, domains + "\\PrimaryDomain", "Name"), "example.org");
  // example.org is left out because it is the primary domain, and the two spellings of the sales
  // domain become one entry with the first spelling. The order ignores case: by plain byte values
  // "S" would come before "o".
  EXPECT_EQ(reg_subkeys(HKEY_LOCAL_MACHINE, domains + "\\SubDomain"),
            (std::vector<std::string>{"other.net", "Sales.Example.org"}));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, root + "\\Router", "EnableParking"), "1");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, root + "\\SmtpServer1", "BindIP"), "10.0.0.1");
  // This user lies below PrimaryDomain, so the converter may set that key's Name but must not
  // clear the tree under it, though it does drop old entries under SubDomain.
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, domains + "\\PrimaryDomain\\Users\\bob", "Pass"), "pw");

  // Without an argument: WIN.INI [Parcelox] InstallDirectory names the place.
  test::write_file(ini, "[Config]\r\nThisDomain=example.com\r\n[LocalDomains]\r\nexample.com=#\r\n");
  ASSERT_TRUE(WriteProfileString("Parcelox", "InstallDirectory", (dir_ + "/").c_str()));
  test::TempDir elsewhere_tmp("conv-cwd");
  std::string elsewhere = elsewhere_tmp.str();
  // The working directory is empty, so the file can be found only through InstallDirectory.
  r = run("brinmore", {}, elsewhere);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, domains + "\\PrimaryDomain", "Name"), "example.com");
  // The only listed domain is now the primary one, so both subdomains of the first run must be
  // gone.
  EXPECT_TRUE(reg_subkeys(HKEY_LOCAL_MACHINE, domains + "\\SubDomain").empty());

  // No smtp.ini anywhere: an error, the registry as it was.
  ASSERT_TRUE(WriteProfileString("Parcelox", "InstallDirectory", (elsewhere + "/nothing/").c_str()));
  r = run("brinmore", {}, elsewhere);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no smtp.ini"), std::string::npos) << r.err;
  // A file named outright but missing fails too; the check below covers both failed runs.
  r = run("brinmore", {dir_ + "/missing.ini"}, elsewhere);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, domains + "\\PrimaryDomain", "Name"), "example.com");
}

TEST_F(Converters, BrinmoreAnnouncesTheNewSettingsOnlyAfterConverting) {
  std::vector<std::uint32_t> seen;
  // The handler writes to `seen` by reference. `seen` is declared first and therefore outlives the
  // listener.
  auto listener = MessageListener::create([&](const BusMessage& m) {
    seen.push_back(m.id);
    return 0;
  });
  ASSERT_TRUE(listener);
  const std::uint32_t configure = register_window_message("TBNESMTP_CONFIGURE");
  const std::string ini = dir_ + "/smtp.ini";
  test::write_file(ini, "[Config]\r\nThisDomain=example.org\r\n");
  ASSERT_EQ(run("brinmore", {ini}, dir_).code, 0);
  listener->wait_and_dispatch(10000);
  // Comparing the whole list checks that the message came exactly once and that no other came with
  // it.
  EXPECT_EQ(seen, std::vector<std::uint32_t>{configure});

  // Without this the message of the successful run would count against the failing one.
  seen.clear();
  ASSERT_EQ(run("brinmore", {dir_ + "/missing.ini"}, dir_).code, 1);
  // Silence is expected here, so the limit is much shorter than the 10000 above, which leaves time
  // for a message to arrive.
  listener->wait_and_dispatch(200);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace px
