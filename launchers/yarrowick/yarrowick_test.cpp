// yarrowick run as a program in a temporary installation: its exit codes,
// "REPORT.LOG" lines, registry values, user unit and autostart file, and
// what the programs it starts recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launchers/yarrowick/user_start.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "utility/setting_catalogue.h"

namespace {

namespace fs = std::filesystem;
namespace keys = px::keys;

using px::test::is_held;
using px::test::wait_for;

// The texts of the log lines, without their "<time> => " lead.
std::vector<std::string> LogTexts(const std::string& path) {
  // A line without the arrow is kept whole behind a "?", so it can't equal an expected text and
  // still shows up in the failure message. The 4 is the length of " => ": a line "<time> =>
  // Service Removed..." gives "Service Removed...".
  std::vector<std::string> texts;
  for (const std::string& line : px::test::file_lines(path)) {
    const std::size_t arrow = line.find(" => ");
    texts.push_back(arrow == std::string::npos ? "?" + line : line.substr(arrow + 4));
  }
  return texts;
}

// Bits combined in Case::setup, so each must stay a separate power of two: kRunService |
// kDispatcherRunning is 4 + 8 = 12. A setup of 0 means an empty Parcelox.ini, "sorbek" installed,
// no run-service value and no dispatcher running.
enum Setup : unsigned {
  kNoIni = 1,              // no PARCELOX.INI
  kNoDispatcher = 2,       // no "sorbek" in the installation
  kRunService = 4,         // the run-service value exists already
  kDispatcherRunning = 8,  // a dispatcher holds its lock when yarrowick starts
  kHideWindow0 = 16,       // HideParceloxServiceWindow=0
};

// One row of the table, filled by position, so a new field needs a place in each row. In the
// optional fields {} means "not checked", while "" is a real expectation that the value is absent
// or empty. The exit code, the log lines and the help box are checked for each row.
struct Case {
  const char* name;
  bool nt;
  std::vector<std::string> args;
  unsigned setup;
  int code;
  std::vector<std::string> lines;            // REPORT.LOG of the installation
  bool help;                                 // the help box was shown
  std::optional<std::string> serviceSwitch;  // InstallAs95Service afterwards
  // "<start>" stands for the quoted path of yarrowick followed by -start; the temporary folder's
  // path is not known when the table is built, so the test puts it in.
  std::optional<std::string> runService;     // the run-service value afterwards ("" = none)
  std::optional<std::string> run;            // the Run value afterwards ("" = none)
  const char* launchRecord;                  // what "launch" recorded (nullptr: not started)
  bool trayStarted;                          // the tray monitor was started
  // Read only when kDispatcherRunning is set, since otherwise there is no process to ask about.
  bool dispatcherStopped;                    // the running dispatcher was asked to stop
};

class YarrowickTest : public ::testing::TestWithParam<Case> {
 protected:
  // The blank in "Parcel Ox" makes each run deal with paths that need quoting. inst_ ends in a
  // slash because file names are appended to it directly.
  void SetUp() override {
    inst_ = dir_.mkdir("Parcel Ox") + "/";
    config_ = dir_.mkdir("config");
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    ::setenv("PARCELOX_MSGBOX_LOG", dir_.sub("boxes.log").c_str(), 1);
    ::unsetenv("PARCELOX_MSGBOX_ANSWER");
  }
  void TearDown() override {
    // Whatever dispatcher the run left behind is stopped.
    px::test::write_file(inst_ + "SORBEK.SEM", "");
    // The lock going free is taken as the dispatcher's end. The fixture's members, dir_ among
    // them, are destroyed only after TearDown returns, so the wait comes here.
    wait_for([&] { return !is_held(inst_ + "sorbek.lck"); });
    ::unsetenv("PARCELOX_MSGBOX_LOG");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  void Install(const std::string& program, const std::string& as) {
    const fs::path from = fs::path(PX_BIN_DIR) / program;
    std::error_code ec;
    // A hard link can't be made over an existing name, so an earlier file goes first. A missing
    // one is no error.
    fs::remove(inst_ + as, ec);
    fs::create_hard_link(from, inst_ + as, ec);  // the program sees the link's name as its own
    // Linking fails, for one, when the two folders are on different file systems; then a copy
    // does. This overload throws if the copy fails too, which fails the test.
    if (ec) fs::copy_file(from, inst_ + as, fs::copy_options::overwrite_existing);
  }

  px::test::TempRoot dir_{"yarrowick"};
  std::string inst_;
  std::string config_;
};

const std::string kRunServicesPath = keys::outside::kRunServices.section;
const std::string kRunPath = keys::outside::kRun.section;
// The same value name is looked up under both registry paths.
const std::string kEntry = keys::outside::kRunServices.name;

TEST_P(YarrowickTest, ArgumentPlatformAndState) {
  const Case& c = GetParam();
  ASSERT_TRUE(px::set_platform_facts({c.nt, false}));
  Install("yarrowick", "yarrowick");
  Install("launch", "launch");
  Install("pendrow", "lanter");  // records its starts in lanter.log
  if (!(c.setup & kNoDispatcher)) Install("sorbek", "sorbek");
  if (!(c.setup & kNoIni)) {
    // The file is written even when it has no content, as its presence is what differs from
    // kNoIni. The text decides what "-start" brings up: with the 0, "launch" is started with "-d";
    // with an empty file, the tray monitor is.
    ASSERT_TRUE(px::test::write_file(inst_ + "Parcelox.ini",
                                     (c.setup & kHideWindow0) ? "[General]\r\nHideParceloxServiceWindow=0\r\n" : ""));
  }
  if (c.setup & kRunService) {
    // "old" differs from anything an install would write, so finding it afterwards proves that an
    // existing entry was left alone.
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, kRunServicesPath, kEntry, "old"));
  }
  px::Process dispatcher;
  if (c.setup & kDispatcherRunning) {
    // Started from elsewhere, so it is told apart from the one "-start" runs.
    Install("sorbek", "sorbek-running");
    px::StartOptions o;
    o.working_dir = inst_;
    dispatcher = px::Process::start({inst_ + "sorbek-running", inst_}, o);
    ASSERT_TRUE(dispatcher);
    // Without this wait yarrowick could run before the lock is taken, and the case would test an
    // installation with no dispatcher running.
    ASSERT_TRUE(wait_for([&] { return is_held(inst_ + "sorbek.lck"); }));
  }

  // Arguments are passed as separate words, and the program joins them with blanks: {"-install",
  // "now"} becomes "-install now", which is no known argument and so shows the help.
  std::vector<std::string> argv{inst_ + "yarrowick"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const px::test::ProgramRun r = px::test::run_program(argv, dir_.str());
  EXPECT_EQ(r.code, c.code) << r.err;

  EXPECT_EQ(LogTexts(inst_ + "REPORT.LOG"), c.lines);
  const std::string boxes = px::test::read_file(dir_.sub("boxes.log"));
  if (c.help) {
    // In the record the text's line breaks are a backslash and an "n", and tabs part the fields.
    // Searching for a part leaves open what stands before and after it.
    EXPECT_NE(boxes.find("yarrowick\t1\tYarrowick Message\tYarrowick -install to install Parcelox as Win 95/98 "
                         "service\\nYarrowick -remove to remove Parcelox Win 95/98 service\\nYarrowick -start to "
                         "start Parcelox Win 95/98 service\\n\t"),
              std::string::npos)
        << boxes;
  } else {
    EXPECT_EQ(boxes, "");
  }
  if (c.serviceSwitch) {
    EXPECT_EQ(px::profile_get_string(inst_ + "Parcelox.ini", "General", "InstallAs95Service"), *c.serviceSwitch);
  }
  // A missing value and an empty one both read as "", which is why "" in the table can mean
  // "none".
  const auto value = [](const std::string& path) {
    return px::reg_get_string(px::HKEY_LOCAL_MACHINE, path, kEntry).value_or("");
  };
  if (c.runService) {
    EXPECT_EQ(value(kRunServicesPath),
              *c.runService == "<start>" ? "\"" + inst_ + "yarrowick\" -start" : *c.runService);
  }
  if (c.run) {
    EXPECT_EQ(value(kRunPath), *c.run == "<launch>" ? "\"" + inst_ + "launch\"" : *c.run);
  }

  const std::string launchLog = dir_.sub("sys/launch.log");
  const std::string trayLog = dir_.sub("sys/lanter.log");
  // A stand-in's record is whole once its line feed stands (the file
  // exists a moment before its line does).
  const auto recorded = [](const std::string& path) {
    const std::string text = px::test::read_file(path);
    // A record of only "\n" counts as whole; it is what the tray check and the Remove case expect.
    return !text.empty() && text.back() == '\n';
  };
  if (c.launchRecord != nullptr) {
    ASSERT_TRUE(wait_for([&] { return recorded(launchLog); }));
    EXPECT_EQ(px::test::read_file(launchLog), c.launchRecord);
  }
  if (c.trayStarted) {
    ASSERT_TRUE(wait_for([&] { return recorded(trayLog); }));
    EXPECT_EQ(px::test::read_file(trayLog), "\n");
  }
  if (c.launchRecord != nullptr || c.trayStarted) {
    // launch, or "-start" itself, brings a dispatcher up.
    EXPECT_TRUE(wait_for([&] { return is_held(inst_ + "sorbek.lck"); }));
  } else {
    // Nothing was started (give a stray start the time to show).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Reached only when the row expects neither program, so either log existing means a stray
    // start.
    EXPECT_FALSE(fs::exists(launchLog));
    EXPECT_FALSE(fs::exists(trayLog));
  }
  if (dispatcher) {
    if (c.dispatcherStopped) {
      // Signaled means the process ended within the 20 seconds, that is, yarrowick's request
      // reached it.
      EXPECT_EQ(dispatcher.wait(20000), px::WaitResult::Signaled);
    } else {
      // A wait of 0 only asks for the state: Timeout means the dispatcher is still running. The
      // test then stops it itself through SORBEK.SEM.
      EXPECT_EQ(dispatcher.wait(0), px::WaitResult::Timeout);
      px::test::write_file(inst_ + "SORBEK.SEM", "");
      dispatcher.wait(20000);
    }
  }
}

const std::vector<std::string> kRefused{"Yarrowick is only for 95/98 platforms."};

// The rows also fix the order of the checks. A missing INI file ends the run silently even on NT,
// the NT refusal comes before the help box, and only then does the argument count, in any mix of
// capitals. Without "sorbek" the two commands differ: "-install" still returns 0 and sets the
// switch to 1 but writes no entry, while "-remove" returns 1, yet the switch becomes 0 and the
// entry is gone, with no Run value written in its place.
INSTANTIATE_TEST_SUITE_P(
    Table, YarrowickTest,
    ::testing::Values(
        Case{"NtRefusesEveryArgument",
             true,
             {"-install"},
             kDispatcherRunning,
             1,
             kRefused,
             false,
             "",
             "",
             "",
             nullptr,
             false,
             false},
        Case{"NtRefusesBeforeTheHelpBox", true, {}, 0, 1, kRefused, false, {}, {}, {}, nullptr, false, false},
        Case{"NoMainIniEndsSilently", false, {"-install"}, kNoIni, 1, {}, false, {}, "", "", nullptr, false, false},
        Case{"NtWithoutMainIniEndsSilently", true, {"-start"}, kNoIni, 1, {}, false, {}, {}, {}, nullptr, false, false},
        Case{"NoArgumentShowsHelp", false, {}, 0, 1, {}, true, {}, "", "", nullptr, false, false},
        Case{"QuestionMarkShowsHelp", false, {"/?"}, 0, 1, {}, true, {}, {}, {}, nullptr, false, false},
        Case{"InstallWithMoreTextShowsHelp",
             false,
             {"-install", "now"},
             0,
             1,
             {},
             true,
             "",
             "",
             "",
             nullptr,
             false,
             false},
        Case{"UnknownArgumentShowsHelp", false, {"-restart"}, 0, 1, {}, true, {}, {}, {}, nullptr, false, false},
        Case{"InstallInCapitals",
             false,
             {"-INSTALL"},
             kDispatcherRunning,
             0,
             {"Service installed...", "Now starting service..."},
             false,
             "1",
             "<start>",
             "",
             nullptr,
             true,
             true},
        Case{"InstallOverAnExistingEntryRestartsOnly",
             false,
             {"-install"},
             kRunService | kDispatcherRunning,
             0,
             {"Parcelox already installed as Service!", "Now stopping & re-starting Parcelox Dispatcher..."},
             false,
             "1",
             "old",
             "",
             nullptr,
             true,
             true},
        Case{"InstallWithoutDispatcher",
             false,
             {"-install"},
             kNoDispatcher,
             0,
             {"sorbek.exe file absent!"},
             false,
             "1",
             "",
             "",
             nullptr,
             false,
             false},
        Case{"RemoveWithoutEntryTouchesNothing",
             false,
             {"-remove"},
             kDispatcherRunning,
             1,
             {"Parcelox not installed as a Service!"},
             false,
             "0",
             "",
             "",
             nullptr,
             false,
             false},
        Case{"Remove",
             false,
             {"-Remove"},
             kRunService | kDispatcherRunning,
             0,
             {"Service Removed..."},
             false,
             "0",
             "",
             "<launch>",
             "\n",
             false,
             true},
        Case{"RemoveWithoutDispatcher",
             false,
             {"-remove"},
             kRunService | kNoDispatcher,
             1,
             {"sorbek.exe file absent!"},
             false,
             "0",
             "",
             "",
             nullptr,
             false,
             false},
        Case{"StartShowsTheDispatcherWindow",
             false,
             {"-start"},
             kHideWindow0,
             0,
             {},
             false,
             {},
             {},
             {},
             "-d\n",
             false,
             false},
        Case{"StartHidden", false, {"-start"}, 0, 0, {}, false, {}, {}, {}, nullptr, true, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A separate suite, because GoogleTest doesn't allow TEST_F and TEST_P in the same one. These
// tests have no parameter, so they must not call GetParam().
class YarrowickFilesTest : public YarrowickTest {};

// The Linux meaning of the two entries goes and comes with them; paths with
// blanks and the characters the files give a meaning stay one word.
TEST_F(YarrowickFilesTest, UnitAndAutostartFileFollowTheEntries) {
  ASSERT_TRUE(px::set_platform_facts({false, false}));
  Install("yarrowick", "yarrowick");
  Install("launch", "launch");
  Install("pendrow", "lanter");
  Install("sorbek", "sorbek");
  ASSERT_TRUE(px::test::write_file(inst_ + "Parcelox.ini", "[General]\r\n"));

  ASSERT_EQ(px::test::run_program({inst_ + "yarrowick", "-install"}).code, 0);
  const std::string unit = config_ + "/systemd/user/parcelox-dispatcher.service";
  const std::string link = config_ + "/systemd/user/default.target.wants/parcelox-dispatcher.service";
  // The whole file is compared, so any change to the unit's text must be made here too.
  // RemainAfterExit=yes keeps the unit active once the short "-start" run has exited, and
  // KillMode=process limits systemd's kill to the unit's main process.
  EXPECT_EQ(px::test::read_file(unit),
            "[Unit]\nDescription=Parcelox Dispatcher\n\n[Service]\nType=oneshot\nRemainAfterExit=yes\n"
            "KillMode=process\nExecStart=\"" +
                inst_ + "yarrowick\" -start\n\n[Install]\nWantedBy=default.target\n");
  ASSERT_TRUE(fs::is_symlink(link));
  // read_symlink returns the target as stored, so the link must hold this very path and not a
  // relative one that leads to the same file.
  EXPECT_EQ(fs::read_symlink(link), fs::path(unit));
  EXPECT_FALSE(fs::exists(config_ + "/autostart/parcelox-dispatcher.desktop"));
  // Lets the programs started by "-install" come up before "-remove" runs, so that the two don't
  // overlap.
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir_.sub("sys/lanter.log")); }));

  ASSERT_EQ(px::test::run_program({inst_ + "yarrowick", "-remove"}).code, 0);
  EXPECT_FALSE(fs::exists(unit));
  // fs::exists follows links and would be false for a link left dangling after its unit was
  // deleted; is_symlink looks at the link itself.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(
      px::test::read_file(config_ + "/autostart/parcelox-dispatcher.desktop"),
      "[Desktop Entry]\nType=Application\nName=Parcelox Dispatcher\nExec=\"" + inst_ + "launch\"\nTerminal=false\n");
}

TEST(YarrowickQuoting, WordsOfTheUnitAndTheDesktopEntry) {
  struct Row {
    std::string word, unit, desktop;
  };
  // The unit doubles "%" and "$", which systemd would otherwise expand. The desktop entry is
  // escaped twice, first for the quoted Exec word and then as a string value: a "$" becomes \$ and
  // then \\$, and one backslash becomes two and then four. A line feed becomes \n in both.
  const std::vector<Row> rows = {
      {"/opt/parcelox/yarrowick", "\"/opt/parcelox/yarrowick\"", "\"/opt/parcelox/yarrowick\""},
      {"/a b/c", "\"/a b/c\"", "\"/a b/c\""},
      {"/50%/x", "\"/50%%/x\"", "\"/50%%/x\""},
      {"/$HOME/x", "\"/$$HOME/x\"", "\"/\\\\$HOME/x\""},
      {"/a\"b", "\"/a\\\"b\"", "\"/a\\\\\"b\""},
      {"/a\\b", "\"/a\\\\b\"", "\"/a\\\\\\\\b\""},
      {"/a`b", "\"/a`b\"", "\"/a\\\\`b\""},
      {"/a\nb", "\"/a\\nb\"", "\"/a\\nb\""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(px::launchers::SystemdWord(r.word), r.unit) << r.word;
    EXPECT_EQ(px::launchers::DesktopExecWord(r.word), r.desktop) << r.word;
  }
}

TEST_F(YarrowickFilesTest, ReportDirectoryTakesTheLinesWhenItExists) {
  // On NT the run is refused after a single known line, so the test needs no dispatcher or other
  // program installed.
  ASSERT_TRUE(px::set_platform_facts({true, false}));
  Install("yarrowick", "yarrowick");
  const std::string logs = dir_.mkdir("logs");
  // The first pair names a folder that was never made, so the line must fall back to the
  // installation's own log; the second names an existing one, which must receive it.
  for (const auto& [dir, where] : std::vector<std::pair<std::string, std::string>>{
           {dir_.sub("gone"), inst_ + "REPORT.LOG"}, {logs, logs + "/REPORT.LOG"}}) {
    ASSERT_TRUE(px::test::write_file(inst_ + "Parcelox.ini", "[General]\r\nReportDirectory=" + dir + "\r\n"));
    EXPECT_EQ(px::test::run_program({inst_ + "yarrowick", "-start"}).code, 1);
    EXPECT_EQ(LogTexts(where), kRefused) << dir;
    fs::remove(where);
  }
}

}  // namespace
