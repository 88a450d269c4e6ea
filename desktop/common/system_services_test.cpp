/*
 * Runs the desktop system services against a temporary system root, with real child processes,
 * WIN.INI and registry values, and files on disk. Each test sets up its facts through the platform
 * functions, calls the service and compares the answer or the log file left behind. The process
 * tests write small shell scripts and tell results apart by exit code, where 259 stands for a
 * program not waited for or not started. Clock, locale and environment variables reach beyond one
 * test, so they are put back after use.
 */
#include "desktop/common/system_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <optional>

#include "desktop/common/clock.h"
#include "desktop/common/context.h"
#include "desktop/common/gui_test_support.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "utility/win_ini.h"

namespace {

namespace fs = std::filesystem;

// Googletest makes a new fixture for each test, so each one starts with its own root_. The helpers
// turn paths below that root into the forms the services take and read back the error log in its
// windows folder.
class SystemServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets and timers need an application object, so it is asked for before the test body runs.
    px::test::app();
    ::unsetenv("PARCELOX_SHELL_LOG");
  }
  // A null time replaces the fixed one a test has set, so that it does not carry over into the
  // next test.
  void TearDown() override { px::setClock(QDateTime()); }

  QString q(const std::string& s) const { return QString::fromStdString(s); }
  QString windows() const { return q(root_.sysroot() + "/windows"); }
  std::string cperror() const { return px::test::read_file(root_.sysroot() + "/windows/CPERROR.LOG"); }
  // An executable shell script.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = root_.sub(name);
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // string cannot do.
    EXPECT_TRUE(px::test::write_file(path, "#!/bin/sh\n" + body + "\n"));
    ::chmod(path.c_str(), 0755);
    return path;
  }

  px::test::TempRoot root_{"general"};
};

TEST_F(SystemServicesTest, OsKindFollowsThePlatformFacts) {
  EXPECT_EQ(px::GetOSKind(), 4);  // the NT family is reported as XP
  // With the NT flag off the version no longer matters, and the kind falls to 1.
  ASSERT_TRUE(px::set_platform_facts({false, false}));
  EXPECT_EQ(px::GetOSKind(), 1);
}

TEST_F(SystemServicesTest, RunAndWaitGivesTheChildsExitCode) {
  // The blank in the script's name, the directory and the output path makes the call depend on the
  // quotes being honoured. The script records where it ran and ends with 3, which cannot be
  // mistaken for 259.
  const std::string prog = script("exit three", "pwd > \"$1\"; exit 3");
  const std::string dir = root_.mkdir("start dir");
  const std::string out = root_.sub("pwd.txt");
  EXPECT_EQ(px::RunAndWait("\"" + q(prog) + "\"", "\"" + q(out) + "\"", q(dir), 0, true), 3);
  EXPECT_EQ(px::test::read_file(out), dir + "\n");
  EXPECT_EQ(cperror(), "");
}

TEST_F(SystemServicesTest, RunAndWaitWithoutWaitingAnswers259AtOnce) {
  const std::string prog = script("slow", "sleep 3");
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(px::RunAndWait(q(prog), "", "", 1, false), 259);
  // The script sleeps three seconds, so a call that waited for it could not come in under two.
  EXPECT_LT(clock.elapsed(), 2000);
  const std::string quick = script("quick", "exit 0");
  // Even a program that ends with 0 at once gives 259, because its exit code is not collected.
  EXPECT_EQ(px::RunAndWait(q(quick), "", "", 1, false), 259);
}

TEST_F(SystemServicesTest, AFailedStartAnswers259AndLeavesOneCpErrorLine) {
  px::setClock(QDateTime(QDate(2026, 5, 7), QTime(8, 9, 10)));
  const QString missing = q(root_.sub("no such program.exe"));
  EXPECT_EQ(px::RunAndWait("\"" + missing + "\"", "-x", "", 1, true), 259);
  const std::string self = px::module_path();
  // The line is time, running program, five spaces, the command with its quotes and arguments,
  // five spaces, the reason, and CR LF.
  EXPECT_EQ(cperror(), "07-May-2026 08:09:10 " + self + "     \"" + missing.toStdString() +
                           "\" -x     The system cannot find the file specified\r\n");
  // A start directory that does not exist fails the start too.
  const std::string prog = script("fine", "exit 0");
  EXPECT_EQ(px::RunAndWaitPumping(q(prog), "", q(root_.sub("gone")), 1, true), 259);
  const std::string lines = cperror();
  // The log is added to, not replaced: one line from each of the two failed starts.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

TEST_F(SystemServicesTest, PumpingWaitKeepsTheEventLoopRunning) {
  const std::string prog = script("two seconds", "sleep 2; exit 5");
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  EXPECT_EQ(px::RunAndWaitPumping("\"" + q(prog) + "\"", "", "", 1, true), 5);
  // Two seconds at 50 ms allow about 40 ticks; asking for more than 5 leaves room for a slow
  // machine.
  EXPECT_GT(ticks, 5);
  // The blocking wait does not.
  ticks = 0;
  EXPECT_EQ(px::RunAndWait("\"" + q(prog) + "\"", "", "", 1, true), 5);
  // Timeouts are delivered by the event loop alone, so a blocked wait of the same two seconds must
  // leave the count at zero.
  EXPECT_EQ(ticks, 0);
}

TEST_F(SystemServicesTest, PumpingRunFromAnArgumentVectorPassesEachArgumentWhole) {
  // The script prints each argument followed by "|" into the file named by the first, then adds
  // its directory. The expected text therefore begins with the output path itself.
  const std::string prog = script("args", "printf '%s|' \"$@\" > \"$1\"; pwd >> \"$1\"; exit 4");
  const std::string dir = root_.mkdir("start dir");
  const std::string out = root_.sub("args out.txt");
  // Blanks, inner quotes and a final backslash are what joining and splitting a command line would
  // change; here they must arrive untouched.
  EXPECT_EQ(px::RunAndWaitPumping({q(prog), q(out), QStringLiteral("a \"b\" c\\"), QStringLiteral("/s")}, q(dir)), 4);
  EXPECT_EQ(px::test::read_file(out), out + "|a \"b\" c\\|/s|" + dir + "\n");
  EXPECT_EQ(px::RunAndWaitPumping({q(root_.sub("missing"))}, q(dir)), 259);
  EXPECT_NE(cperror().find("missing"), std::string::npos);
}

TEST_F(SystemServicesTest, LogCPErrorUsesEnglishMonthsWhateverTheLocale) {
  // German shortens December to "Dez", so a log that followed the default locale would fail the
  // comparison below.
  QLocale::setDefault(QLocale(QLocale::German));
  px::setClock(QDateTime(QDate(2027, 12, 24), QTime(23, 59, 1)));
  px::LogCPError("first");
  px::setClock(QDateTime(QDate(2028, 3, 2), QTime(0, 0, 0)));
  px::LogCPError("second");
  // The default locale belongs to the whole process and is reset before the check, so a failure
  // there cannot leave it German.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(cperror(), "24-Dec-2027 23:59:01 first\r\n02-Mar-2028 00:00:00 second\r\n");
}

TEST_F(SystemServicesTest, ExpandPathMacros) {
  const QString win = windows();
  const QString sys = win + "/system32";
  // temp_path() ends in a separator, which the macro's value does not have.
  const QString tmp = q(px::temp_path()).chopped(1);
  struct Case {
    const char* list;
    QString expanded;
  };
  // SysDrive is not set yet, so "%Sd%/boot.ini" shrinks to "/BOOT.INI".
  const Case plain[] = {
      {"%win%/system32/x.dll, %Sd%/boot.ini", win + "/SYSTEM32/X.DLL,/BOOT.INI"},
      {"%SYS%/drivers/*.sys", sys + "/DRIVERS/*.SYS"},
      {"%tmp%/a", tmp + "/A"},
      {"%spool%/printers", win + "/system32/spool/PRINTERS"},
      // Only the first macro of the table that an item holds is replaced.
      {"%TMP%%WIN%/x", "%TMP%" + win + "/X"},
      {"c:/Mixed/Case,,d", "C:/MIXED/CASE,,D"},
      {" , ,a,", "A"},
      {"a, ,b", "A,,B"},
      {"", ""},
  };
  for (const Case& c : plain) EXPECT_EQ(px::ExpandPathMacros(c.list), c.expanded) << c.list;

  // The value has a comma, a blank and a final separator: the first two must survive expansion,
  // the last must go.
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "TempDir", "/var/My Temp, Files/"));
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "SysDrive", "/mnt/Sys/"));
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers",
                                 "DefaultSpoolDirectory", "/var/Spool/PRINTERS"));
  const Case configured[] = {
      {"%tmp%/a", "/var/My Temp, Files/A"},
      {"%sd%/etc,%SPOOL%", "/mnt/Sys/ETC,/var/Spool"},
      {"%WIN%", win},
  };
  for (const Case& c : configured) EXPECT_EQ(px::ExpandPathMacros(c.list), c.expanded) << c.list;

  ASSERT_TRUE(px::set_platform_facts({false, false}));
  // The registry value set above is still there, but kind 1 does not ask for it.
  EXPECT_EQ(px::ExpandPathMacros("%spool%"), win + "/spool");
}

// The spool folder of a registry that cannot be read is no folder the
// registry does not name: the expansion says why, the first reason staying.
TEST_F(SystemServicesTest, SpoolFolderOfARegistryThatCannotBeReadIsSaid) {
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Other", "Value", "x"));  // a store there
  // Both passes expect the same folders; the reason is the one thing that tells a broken registry
  // from an absent value.
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "cannot be read" : "absent");
    // The optional makes the broken store in the second pass only and ends it with that pass.
    std::optional<px::test::BrokenRegistryStore> store;
    if (broken) store.emplace();
    QString unreadable;
    EXPECT_EQ(px::ExpandPathMacros("%win%/a,%spool%/x,%spool%/y", &unreadable),
              windows() + "/A," + windows() + "/system32/spool/X," + windows() + "/system32/spool/Y");
    EXPECT_EQ(unreadable.startsWith(u"the registry cannot be read: "), broken) << unreadable.toStdString();
    QString kept = QStringLiteral("earlier");
    px::GetSpoolDirPath(&kept);
    // A reason already held stays, whether or not the registry can be read.
    EXPECT_EQ(kept, QStringLiteral("earlier"));
  }
}

TEST_F(SystemServicesTest, LongPathTakesTheOnDiskSpellingOfTheDirectory) {
  root_.mkdir("Tree/Abc/DeF");
  const QString tree = q(root_.sub("Tree"));
  struct Case {
    QString path;
    QString longPath;
  };
  // The cases cover both separators, an empty name part, a missing directory, a bare name and the
  // root. Names after the last separator keep the case they were given in.
  const Case cases[] = {
      {tree + "/abc/def/FILE.TXT", tree + "/Abc/DeF/FILE.TXT"},
      {tree + "\\ABC\\dEf\\x*.log", tree + "/Abc/DeF/x*.log"},
      {tree + "/ABC/", tree + "/Abc/"},
      {tree + "/missing/x.txt", ""},
      {"no directory part", ""},
      {"/x.txt", "/x.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(px::GetLongPath(c.path), c.longPath) << c.path.toStdString();
  EXPECT_EQ(px::GetShortPath(tree + "/not there"), tree + "/not there");
}

TEST_F(SystemServicesTest, EditionTestsAndLogFiles) {
  EXPECT_FALSE(px::IsPartnerEdition());
  ASSERT_TRUE(px::WriteWinIniString("Parcelox", "Oxbarrow", "1xyz"));
  EXPECT_TRUE(px::IsPartnerEdition());
  ASSERT_TRUE(px::WriteWinIniString("Parcelox", "Oxbarrow", "01"));
  EXPECT_FALSE(px::IsPartnerEdition());

  const QString dir = q(root_.mkdir("inst")) + "/";
  EXPECT_FALSE(px::IsProductInfoEditionOne(dir));
  // The file is written in capitals while the service asks for "Parcelox.ini", so the lookup has
  // to ignore case.
  ASSERT_TRUE(px::profile_write_string(root_.sub("inst/PARCELOX.INI"), "General", "ParceloxPInfo", "1-partner"));
  EXPECT_TRUE(px::IsProductInfoEditionOne(dir));

  const QString logs = q(root_.mkdir("logs"));
  // The folder matches "*.log" and stays throughout, so each yes below must come from a file.
  root_.mkdir("logs/dir.log");
  EXPECT_FALSE(px::HasLogFiles(logs));
  for (const char* name : {"A.REP", "b.hdr", "c.Txt", "d.log"}) {
    const std::string file = root_.sub(std::string("logs/") + name);
    ASSERT_TRUE(px::test::write_file(file, "x"));
    EXPECT_TRUE(px::HasLogFiles(logs)) << name;
    // Removing each file leaves the next as the only one, so all four patterns are proved singly.
    fs::remove(file);
  }
}

TEST_F(SystemServicesTest, BrowseCaptionFromTheLanguageFile) {
  QPushButton button("designed");
  const QString ini = q(root_.sub("language.ini"));
  px::LoadBrowseCaption(&button, ini);
  // The file does not exist yet, and the caption becomes the built-in "Browse" rather than staying
  // "designed".
  EXPECT_EQ(button.text(), "Browse");
  ASSERT_TRUE(px::test::write_file(root_.sub("language.ini"), "[Common]\r\nBTNBrowse=Durchsuchen\r\n"));
  px::LoadBrowseCaption(&button, ini);
  EXPECT_EQ(button.text(), "Durchsuchen");
  ASSERT_TRUE(px::test::write_file(root_.sub("language.ini"), "[Common]\r\nBTNBrowse=\r\n"));
  px::LoadBrowseCaption(&button, ini);
  EXPECT_EQ(button.text(), "Browse");
}

TEST_F(SystemServicesTest, OpenUrlOpensWebAddressesOnlyThroughTheShell) {
  // The variable names the file in which the shell calls are recorded, so the test can read them
  // back.
  const std::string log = root_.sub("shell.log");
  ::setenv("PARCELOX_SHELL_LOG", log.c_str(), 1);
  px::OpenUrl("https://example.org/a?b=c");
  px::OpenUrl(" HTTP://example.org/ ");
  px::OpenUrl("file:///etc/passwd");
  px::OpenUrl("javascript:alert(1)");
  px::OpenUrl("/usr/bin/xterm");
  ::unsetenv("PARCELOX_SHELL_LOG");
  const std::string program = px::programName().toStdString();
  // Exactly two lines: the file, script and plain-path addresses leave no trace, and the second
  // address has lost its blanks but not its capitals.
  EXPECT_EQ(px::test::read_file(log),
            program + "\topen\thttps://example.org/a?b=c\t\t\n" + program + "\topen\tHTTP://example.org/\t\t\n");
}

}  // namespace
