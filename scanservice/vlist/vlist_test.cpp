// The virus-name list exporter run as a real process from its own install
// directory, with the scripted component (kavvlgfake.so) or the one over
// libclamav (kavvlg.so) beside it as "kavvlg.so".
#include "scanservice/vlist/vlist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "abi/kavvlg.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

using px::test::read_file;

// Gives each test its own install folder, log folder and registry root, so a registration made by
// one test is not seen by the next. A test picks a component with UseComponent, starts the
// exporter with Run, and then judges it by its exit code, the list, the log and the file of noted
// calls.
class Fallowby : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    tmp_.mkdir("install");
    tmp_.mkdir("logs");
    tmp_.make_sysroot("sys");
    install_ = (root_ / "install").string();
    fs::copy_file(std::string(PX_BIN_DIR) + "/fallowby", install_ + "/fallowby");
    std::ofstream(install_ + "/parcelox.ini")
        << "[General]\r\nDebug=0\r\nReportDirectory=" << (root_ / "logs").string() << "\r\n";
    // This entry names the install directory, and the ini file written there names the report
    // folder where log() looks for vlist.log.
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "InstallDirectory", install_));
  }
  void TearDown() override {
    // A failed test keeps its folder, so the list, log and calls can be looked at.
    if (HasFailure()) tmp_.keep();
  }

  // The old link is removed first because create_symlink fails on an existing name; removing a
  // missing one is no error.
  void UseComponent(const std::string& library) {
    fs::remove(install_ + "/kavvlg.so");
    fs::create_symlink(std::string(PX_BIN_DIR) + "/" + library, install_ + "/kavvlg.so");
  }

  // The calls setting is appended to the script. An empty script gives ";calls=...", whose empty
  // first item the scripted component ignores. Without `cwd` the process runs in the root folder.
  int Run(const std::vector<std::string>& args, const std::string& script, const std::string& cwd = "") {
    std::vector<std::string> argv = {install_ + "/fallowby"};
    argv.insert(argv.end(), args.begin(), args.end());
    px::StartOptions o;
    o.working_dir = cwd.empty() ? root_.string() : cwd;
    o.extra_env = {"PARCELOX_FAKE_VLIST=" + script + ";calls=" + calls()};
    return static_cast<int>(px::run_and_wait(argv, o, 60000));
  }

  std::string log() const { return read_file((root_ / "logs" / "vlist.log").string()); }
  std::string calls() const { return (root_ / "calls.txt").string(); }
  std::string out(const std::string& name) const { return (root_ / name).string(); }

  px::test::TempDir tmp_{"vlist"};
  fs::path root_;
  std::string install_;
};

TEST_F(Fallowby, RegistersTheComponentOnceAndWritesTheList) {
  UseComponent("kavvlgfake.so");
  // The whole command line is the path, blanks included.
  EXPECT_EQ(0, Run({out("virus"), "list.txt"}, "names=Worm.A,Trojan.B,Virus.C"));
  // The two arguments "virus" and "list.txt" were joined by a blank into one file name.
  EXPECT_EQ("Worm.A\r\nTrojan.B\r\nVirus.C\r\n", read_file(out("virus list.txt")));
  std::string l = log();
  EXPECT_NE(l.find("WARNING!!! kavvlg.dll DLL Not Registered...Trying to Register Now"), std::string::npos) << l;
  EXPECT_NE(l.find("[" + out("virus list.txt") + "]Virus List was Generated Successfully!!!"), std::string::npos);
  // Cutting at the first "Initialize" drops the registration noted before it. Three names take one
  // FirstVirusName and two NextVirusName calls, since the second of these already answers with 0
  // as the continuation.
  EXPECT_EQ("Initialize\nFirstVirusName\nNextVirusName\nNextVirusName\nVirusNamesCount\nUninitialize\nRelease\n",
            read_file(calls()).substr(read_file(calls()).find("Initialize")));

  // Registered now: the next run creates it at once.
  fs::remove(calls());
  EXPECT_EQ(0, Run({out("one.txt")}, "names=Only.One"));
  EXPECT_EQ("Only.One\r\n", read_file(out("one.txt")));
  // The calls file was removed before this run, so a registration found here could only come from
  // the second run.
  EXPECT_EQ(read_file(calls()).find("DllRegisterServer"), std::string::npos);
}

TEST_F(Fallowby, NoCommandLineWritesIntoTheCurrentDirectory) {
  UseComponent("kavvlgfake.so");
  fs::create_directories(out("cwd"));
  EXPECT_EQ(0, Run({}, "names=A", out("cwd")));
  EXPECT_EQ("A\r\n", read_file(out("cwd/vlist.txt")));
}

// A script that starts with "names=" fails after the output file was opened, so the file must be
// gone; the others fail earlier and must leave the old file alone. With next=3 the names A and B
// are already written when the third is refused. With count= the full list is written and still
// deleted.
TEST_F(Fallowby, FailuresLeaveNoListAndExitOne) {
  struct Case {
    std::string script;
    std::vector<std::string> lines;
    std::string calls_end;  // what the object heard last
  } cases[] = {
      {"names=A,B,C,D;next=3:80004005",
       {"ERROR!!! NextVirusName return E_FAIL",
        "ERROR!!! pKavvlg->NextVirusName Fails. Error code = 80004005...Reason above",
        "ERROR!!! GetVirusList Fails..returns 80004005"},
       "NextVirusName\nUninitialize\nRelease\n"},
      {"names=A;first=8000ffff",
       {"ERROR!!! FirstVirusName return E_UNEXPECTED",
        "ERROR!!! pKavvlg->FirstVirusName Fails. Error code = 8000ffff..Reason above"},
       "FirstVirusName\nUninitialize\nRelease\n"},
      {"names=A;count=80070057",
       {"ERROR!!! VirusNamesCount return E_INVALIDARG",
        "ERROR!!! pKavvlg->VirusNamesCount Fails. Error code = 80070057...Reason above"},
       "VirusNamesCount\nUninitialize\nRelease\n"},
      {"init=80070057",
       {"ERROR!!! Initialize Function return E_INVALIDARG",
        "ERROR!!! pKavvlg->Initialize Fails. Error code = 80070057...Reason above"},
       "Initialize\nRelease\n"},
      {"init=80001234",
       {"ERROR!!! Initialize Function return <unknown> check the return code in the next line"},
       "Initialize\nRelease\n"},
      {"register=80004005",
       {"ERROR!!! Call to DLLRegisterServer kavvlg.dll failed with -2147467259 value!...Reason above.",
        "ERROR!!! kavvlg.dll DLL Not able Registered", "ERROR!!! CoCreateInstance Fails. Error code = 80040154"},
       "DllRegisterServer\n"},
  };
  UseComponent("kavvlgfake.so");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case starts unregistered; otherwise the register= case would find the class left by an
    // earlier one and never call DllRegisterServer.
    px::reg_delete_tree(px::HKEY_CLASSES_ROOT, "CLSID");
    fs::remove(calls());
    // Removed so that a line logged by an earlier case cannot satisfy this one.
    fs::remove(root_ / "logs" / "vlist.log");
    // An old file tells the two outcomes apart: deleted after the list was begun, or never
    // touched.
    std::ofstream(out("list.txt")) << "old list";
    EXPECT_EQ(1, Run({out("list.txt")}, c.script));
    // rfind with position 0 tests whether the script starts with this text.
    if (c.script.rfind("names=", 0) == 0) {
      EXPECT_FALSE(fs::exists(out("list.txt"))) << "a half-written list stayed behind";
    } else {
      EXPECT_EQ("old list", read_file(out("list.txt")));  // failed before the list was begun
    }
    std::string l = log();
    for (const auto& line : c.lines) EXPECT_NE(l.find(line), std::string::npos) << line << "\n" << l;
    std::string heard = read_file(calls());
    // Compares only the end of the calls. The min keeps the start position from wrapping below
    // zero when fewer characters were noted than expected; substr would then throw.
    EXPECT_EQ(c.calls_end, heard.substr(heard.size() - std::min(heard.size(), c.calls_end.size()))) << heard;
  }
}

// A registry it cannot read is no component left unregistered: the
// exporter says so in its log and ends with 1, registering nothing over it;
// a class that is absent is registered and the list written.
TEST_F(Fallowby, ARegistryItCannotReadIsNoComponentToRegister) {
  UseComponent("kavvlgfake.so");
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Other", "Value", "x"));  // a store there
  // Both passes use the same script and the same missing class, so only the state of the registry
  // store can explain the different results.
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "cannot be read" : "absent");
    px::reg_delete_tree(px::HKEY_CLASSES_ROOT, "CLSID");
    fs::remove(calls());
    fs::remove(root_ / "logs" / "vlist.log");
    std::ofstream(out("list.txt")) << "old list";
    // Declared outside the if so that the broken store lasts through the run and the checks, and
    // ends with the pass. It is set up last, after the class was deleted from a store that still
    // works.
    std::optional<px::test::BrokenRegistryStore> store;
    if (broken) store.emplace();
    EXPECT_EQ(broken ? 1 : 0, Run({out("list.txt")}, "names=A"));
    const std::string l = log();
    EXPECT_EQ(l.find("ERROR!!! The registry cannot be read: ") != std::string::npos, broken) << l;
    EXPECT_EQ(l.find("Trying to Register") != std::string::npos, !broken) << l;
    EXPECT_EQ(read_file(calls()).find("DllRegisterServer") != std::string::npos, !broken);
    if (broken) {
      // The exporter gave up before opening its output file, so the old list survives.
      EXPECT_EQ("old list", read_file(out("list.txt")));
    }
  }
}

// Runs the component over libclamav against a small database of two signatures and expects their
// names in file order. The scripted settings that Run passes mean nothing to this component.
TEST_F(Fallowby, ListsTheNamesOfTheClamAvDatabase) {
  UseComponent("kavvlg.so");
  fs::create_directories(install_ + "/AVPLITE");
  px::test::write_ndb(install_ + "/AVPLITE/test.ndb",
                      {{"Parcelox.Test.One", "PARCELOX-ONE-4711"}, {"Parcelox.Test.Two", "PARCELOX-TWO-4711"}});
  // DatabaseFolder asks for this value before "Path", so it decides which folder is loaded.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH", install_ + "/AVPLITE"));
  EXPECT_EQ(0, Run({out("vlist.txt")}, ""));
  EXPECT_EQ("Parcelox.Test.One\r\nParcelox.Test.Two\r\n", read_file(out("vlist.txt")));

  // No database folder: the component cannot initialise.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH", out("nowhere")));
  // The class is registered from the first run, so this one gets as far as Initialize, which
  // refuses the missing folder.
  EXPECT_EQ(1, Run({out("none.txt")}, ""));
  // Initialize fails before the output file is opened, so the file is never created.
  EXPECT_FALSE(fs::exists(out("none.txt")));
}

}  // namespace
