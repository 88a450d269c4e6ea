// calderby run as a program: a table of installations, each with what it
// leaves in CALDERBY.LOG, the boxes it shows (recorded through the
// message-box seam) and the starts of the SMTP server stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/named.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Splits at line feeds, takes one carriage return off each line and drops lines left empty, so
// "a\r\n\r\nb\n" gives {"a", "b"}. The counts taken from the result below are therefore counts of
// lines that hold text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// The table of cases is written without knowing the temporary directory, so its texts carry
// "<dir>" and are expanded here. `install` ends with "/", which turns "<dir>smtp." into
// ".../install/smtp.". Each search starts again at the front, so the loop ends only while
// `install` itself does not contain "<dir>".
std::string InDir(std::string text, const std::string& install) {
  for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, install);
  return text;
}

// The defaults describe an installation that passes the checks; a case spoils or extends one part
// of it. An emptied text means that the file is not written at all, not that it is written empty.
struct Install {
  std::string smtp =
      "[config]\r\noutdir=spool/out\r\nindir=spool/in\r\nThisDomain=a.test\r\n"
      "[LocalDomains]\r\na.test=#\r\nb.test=#\r\n";
  // The route of b.test stays last, because two cases cut the text off at "b.test" to lose that
  // route and nothing else.
  std::string mxcache = "[Domains]\r\na.test=2020 1 14 10 10 48;10.1.1.1:25,0,,\r\nb.test=10.1.1.2\r\n";
  std::string parcelox = "[General]\r\nInstallAs95Service=0\r\n";
  bool server = true;  // the "smtp" program is there
};

// The texts are plain pointers, so whatever they point to must live until the tests have run.
// `holdMutex` comes last with a default, so that only the case that needs it has to name it.
struct Case {
  const char* name;
  std::function<void(Install&)> change;
  std::vector<std::string> args;
  const char* box;      // the text of the one box ("" for none)
  const char* caption;  // its caption
  const char* logLine;  // a line the log holds
  bool started;         // the server stand-in ran
  bool holdMutex = false;
};

// GoogleTest finds this by argument lookup and prints the case name in its messages instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CalderbyRun : public ::testing::TestWithParam<Case> {};

TEST_P(CalderbyRun, LogBoxesAndStart) {
  const Case& c = GetParam();
  px::test::TempDir dir("calderby");
  dir.make_sysroot();
  // The same form as the launcher's own programDir, with the closing "/", so that the expanded
  // texts match what it writes.
  const std::string install = dir.mkdir("install") + "/";
  // The default SMTP.INI names these two by relative names. Without them the cases meant to get
  // past the directory check would stop there.
  fs::create_directories(install + "spool/in");
  fs::create_directories(install + "spool/out");
  Install setup;
  if (c.change) c.change(setup);
  ASSERT_TRUE(px::test::install_program(PX_BIN_DIR, "calderby", install));
  if (setup.server) {
    ASSERT_TRUE(px::test::install_program(PX_BIN_DIR, "smtp", install));
  }
  if (!setup.smtp.empty()) {
    ASSERT_TRUE(px::test::write_file(install + "SMTP.INI", setup.smtp));
  }
  if (!setup.mxcache.empty()) {
    ASSERT_TRUE(px::test::write_file(install + "MXCACHE.INI", setup.mxcache));
  }
  if (!setup.parcelox.empty()) {
    ASSERT_TRUE(px::test::write_file(install + "PARCELOX.INI", setup.parcelox));
  }

  // Declared outside the `if` so that the mutex is still held while the launcher runs; released
  // earlier, it would let the second copy through.
  std::unique_ptr<px::NamedMutex> held;
  if (c.holdMutex) held = px::NamedMutex::create("calderby_mutex", true);
  const std::string boxes = dir.sub("boxes.log");
  ::setenv("PARCELOX_MSGBOX_LOG", boxes.c_str(), 1);
  std::vector<std::string> argv = {install + "calderby"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const px::test::ProgramRun run = px::test::run_program(argv, dir.str());
  ::unsetenv("PARCELOX_MSGBOX_LOG");
  // Refusals end with 0 as well, so the exit code tells nothing about the outcome; the box, the
  // log and the start record do.
  EXPECT_EQ(run.code, 0) << run.err;

  const std::vector<std::string> shown = Lines(px::test::read_file(boxes));
  // An empty text stands for "no box". Otherwise there must be exactly one, and the tabs around
  // caption and text make both match as whole fields, not as parts of longer ones.
  if (*c.box) {
    ASSERT_EQ(shown.size(), 1u) << px::test::read_file(boxes);
    EXPECT_NE(shown[0].find(std::string("\t") + c.caption + "\t" + InDir(c.box, install) + "\t"), std::string::npos)
        << shown[0];
  } else {
    EXPECT_TRUE(shown.empty()) << px::test::read_file(boxes);
  }
  const std::string log = px::test::read_file(px::windows_dir() + "/CALDERBY.LOG");
  // The " => " in front ties the text to the start of a message, so "starting process" does not
  // match a "starting hidden process" line. The end stays open, which lets "Unable to create
  // mutex. Error: " match whatever follows it.
  EXPECT_NE(log.find(" => " + InDir(c.logLine, install)), std::string::npos) << log;
  EXPECT_NE(log.find(" => " + install + "calderby starting ...\r\n"), std::string::npos) << log;
  // Every line is "<time> => <text>".
  for (const std::string& line : Lines(log)) EXPECT_NE(line.find(" => "), std::string::npos) << line;

  const std::string started = install + "smtp-start.log";
  if (c.started) {
    // The stand-in may have made the file and not yet written its line:
    // wait for the whole line, not for the file.
    std::string record;
    ASSERT_TRUE(px::test::wait_for(
        [&] {
          record = px::test::read_file(started);
          return !record.empty() && record.back() == '\n';
        },
        30000))
        << record;
    // More than one line would mean that the server was started twice. The directory is compared
    // without the closing "/" that `install` carries.
    const std::vector<std::string> starts = Lines(record);
    ASSERT_EQ(starts.size(), 1u);
    // Started in its own directory, without arguments.
    EXPECT_NE(starts[0].find("\t" + install.substr(0, install.size() - 1) + "\t0"), std::string::npos) << starts[0];
  } else {
    EXPECT_FALSE(fs::exists(started));
  }
}

// Two cases keep only the c_str() of this string, so it has to outlive them and must not become a
// temporary.
const std::string kNoRoute = "No Routing specified for b.test in MXCACHE.INI! Cannot start SMTP Server.";

// Some changes rely on the exact default text. In EmptyThisDomain, "a.test\r\n[" occurs only where
// the ThisDomain value meets the next section, so erasing 6 characters leaves
// "ThisDomain=\r\n[LocalDomains]". XWithMoreTextStartsShown passes two arguments, which are joined
// to "/X extra" and so are no longer the whole text "/X".
INSTANTIATE_TEST_SUITE_P(
    Installations, CalderbyRun,
    ::testing::Values(
        Case{"Complete", nullptr, {}, "", "", "starting process <dir>smtp.", true},
        Case{"NoSmtpIni",
             [](Install& i) { i.smtp.clear(); },
             {},
             "SMTP.INI file missing! Cannot start SMTP Server.",
             "Parcelox SMTP",
             "SMTP.INI file missing! Cannot start SMTP Server.",
             false},
        Case{"MissingOutdir",
             [](Install& i) { i.smtp.replace(i.smtp.find("spool/out"), 9, "spool/gone"); },
             {},
             "Directory specified in \"outdir\" entry of SMTP.INI missing! Cannot start SMTP Server.",
             "Parcelox SMTP",
             "Directory specified in \"outdir\" entry of SMTP.INI missing! Cannot start SMTP Server.",
             false},
        Case{"EmptyThisDomain",
             [](Install& i) { i.smtp.replace(i.smtp.find("a.test\r\n["), 6, ""); },
             {},
             "No domain specified in \"ThisDomain\" entry of SMTP.INI! Cannot start SMTP Server.",
             "Parcelox SMTP",
             "No domain specified in \"ThisDomain\" entry of SMTP.INI! Cannot start SMTP Server.",
             false},
        Case{"UnroutedPrimaryDomain",
             [](Install& i) { i.mxcache = "[Domains]\r\nb.test=10.1.1.2\r\n"; },
             {},
             "No Routing specified for a.test in MXCACHE.INI! Cannot start SMTP Server.",
             "Parcelox SMTP",
             "No Routing specified for a.test in MXCACHE.INI! Cannot start SMTP Server.",
             false},
        Case{"UnroutedLocalDomain",
             [](Install& i) { i.mxcache.resize(i.mxcache.find("b.test")); },
             {},
             kNoRoute.c_str(),
             "Parcelox SMTP",
             kNoRoute.c_str(),
             false},
        Case{"StarDomainNeedsNoRoute",
             [](Install& i) { i.smtp += "*.b.test=#\r\n"; },
             {},
             "",
             "",
             "starting process <dir>smtp.",
             true},
        Case{"LargeSmtpIniStillChecksEveryDomain",
             [](Install& i) {
               // Leaves "[Domains]" and the route of a.test, so the primary domain passes and
               // b.test is the one reported.
               i.mxcache.resize(i.mxcache.find("b.test"));
               // The 70000 characters stand before [config] and push all the real sections past
               // 65536 bytes. A reader that stopped there would not get as far as b.test in
               // [LocalDomains].
               i.smtp.insert(0, "[Padding]\r\n; " + std::string(70000, 'x') + "\r\n");
             },
             {},
             kNoRoute.c_str(),
             "Parcelox SMTP",
             kNoRoute.c_str(),
             false},
        Case{"NoParceloxIni",
             [](Install& i) { i.parcelox.clear(); },
             {},
             "",
             "",
             "Successfully created Mutex ... ",
             false},
        Case{"LowerCaseXStartsHidden", nullptr, {"/x"}, "", "", "starting hidden process <dir>smtp.", true},
        Case{"XWithMoreTextStartsShown", nullptr, {"/X", "extra"}, "", "", "starting process <dir>smtp.", true},
        Case{"Service95StartsHidden",
             [](Install& i) { i.parcelox = "[General]\r\nInstallAs95Service=1\r\n"; },
             {},
             "",
             "",
             "starting hidden process <dir>smtp.",
             true},
        Case{"ServerMissing",
             [](Install& i) { i.server = false; },
             {},
             "Unable to find <dir>smtp!",
             "CALDERBY Parcelox Process",
             "Unable to find <dir>smtp!",
             false},
        Case{"SecondCopy", nullptr, {}, "", "", "Unable to create mutex. Error: ", false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Without a display (and without the seam) a box becomes a line on
// standard error.
TEST(CalderbyWithoutDisplay, BoxIsALineOnStandardError) {
  px::test::TempDir dir("calderby-nodisplay");
  dir.make_sysroot();
  const std::string install = dir.mkdir("install") + "/";
  // Nothing but the launcher is installed, so the missing SMTP.INI is what it reports.
  ASSERT_TRUE(px::test::install_program(PX_BIN_DIR, "calderby", install));
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Copied, since the pointer from getenv need not stay valid once the variable is unset below.
  const std::string saved = platform != nullptr ? platform : "";
  // These are the variables ShowBox looks at; a value in one of them could send the text to a box
  // instead of standard error.
  for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "PARCELOX_MSGBOX_LOG"})
    ::unsetenv(variable);
  const px::test::ProgramRun run = px::test::run_program({install + "calderby"}, dir.str());
  if (!saved.empty()) ::setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
  EXPECT_EQ(run.code, 0);
  // Compares the whole output, so any further line on standard error fails the test too.
  EXPECT_EQ(run.err, "Parcelox SMTP: SMTP.INI file missing! Cannot start SMTP Server.\n");
}

}  // namespace
