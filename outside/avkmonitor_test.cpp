// The on-access monitor stand-in as a real process: what it finds at start
// and what arrives later is scanned with our ClamAV test database, infected
// files are deleted or renamed, and each action is one line of its log, as
// configured in the registry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>

#include "abi/outside_scanners.h"
#include "outside/avkmonitor_test_support.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "platform/sysroot.h"

namespace fs = std::filesystem;

namespace {

const char* kKey = "Software\\G Data\\AVKWaechter";

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    root_ = (fs::temp_directory_path() / ("px_avk_" + std::to_string(::getpid()) + "_" + std::to_string(n++))).string();
    fs::remove_all(root_);
    fs::create_directories(root_ + "/sys");
    fs::create_directories(watched_ = root_ + "/watched");
    px::set_sysroot(root_ + "/sys");
    px::test::WriteMonitorDatabase(db_ = root_ + "/db");
    log_ = root_ + "/avk.log";
  }
  void TearDown() override {
    monitor_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--db", db_, "--log", log_};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(watched_);
    monitor_ = std::make_unique<px::test::AvkMonitor>(args, root_ + "/avk.err");
    ASSERT_TRUE(monitor_->ready()) << px::test::read_file(root_ + "/avk.err");
  }

  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string text = px::test::read_file(log_), line;
    for (char c : text) {
      if (c != '\n') {
        line += c;
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) lines.push_back(line + "<no line end>");
    return lines;
  }

  std::string root_, watched_, db_, log_;
  std::unique_ptr<px::test::AvkMonitor> monitor_;
};

const std::regex kLine(
    R"re(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  Virus found  File: "([^"]*)"  Virus: "([^"]*)"  File disinfected: no  Action: (.*)\r)re");

TEST_F(MonitorTest, FilesFoundAtStartAreScannedAndEachRemovalIsOneLogLine) {
  fs::create_directories(watched_ + "/deep/er");
  px::test::write_file(watched_ + "/eicar.com", px::test::kEicar);
  px::test::write_file(watched_ + "/deep/er/marked.bin", "x " + px::test::kMarker + " y");
  px::test::write_file(watched_ + "/we\"ird\nname.txt", px::test::kEicar);
  px::test::write_file(watched_ + "/clean.txt", "nothing to see");
  px::test::write_file(watched_ + "/empty.txt", "");
  Start();

  EXPECT_EQ(px::test::read_file(watched_ + "/clean.txt"), "nothing to see");
  EXPECT_TRUE(fs::exists(watched_ + "/empty.txt"));
  for (const char* gone : {"/eicar.com", "/deep/er/marked.bin", "/we\"ird\nname.txt"})
    EXPECT_FALSE(fs::exists(watched_ + gone)) << gone;

  std::map<std::string, std::string> found;  // path -> virus
  for (const auto& line : LogLines()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    EXPECT_EQ(m[3], "file deleted");
    found[m[1]] = m[2];
  }
  ASSERT_EQ(found.size(), 3u) << px::test::read_file(log_);
  EXPECT_EQ(found[watched_ + "/eicar.com"].rfind("Parcelox.Test.EICAR", 0), 0u);
  EXPECT_EQ(found[watched_ + "/deep/er/marked.bin"].rfind("Parcelox.Test.Marker", 0), 0u);
  EXPECT_EQ(found.count(watched_ + "/we?ird?name.txt"), 1u);  // quotes and line ends never reach the log

  // The engine finds the log where the monitor writes it.
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, kKey, "LogFileName").value_or(""), log_);
  EXPECT_EQ(px::reg_get_dword(px::HKEY_LOCAL_MACHINE, kKey, "Log").value_or(0), 1u);
  EXPECT_EQ(monitor_->Stop(), 0);
}

// A file the engine could not look into whole (here an lzop file, which it
// does not unpack) may be clean: a copy is kept in the quarantine before it
// is deleted. When no copy can be kept there it is renamed, not lost.
TEST_F(MonitorTest, SuspectFilesAreKeptInTheQuarantine) {
  const std::string suspect = std::string("\x89LZO\x00\x0D\x0A\x1A\x0A", 9) + "packed by an outside program";
  px::test::write_file(root_ + "/plain", "a file");
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "quarantine" : "no quarantine");
    const std::string quarantine = root_ + (writable ? "/quarantine" : "/plain/quarantine");
    fs::remove(log_);
    px::test::write_file(watched_ + "/notes.lzo", suspect);
    Start({"--quarantine", quarantine});
    EXPECT_FALSE(fs::exists(watched_ + "/notes.lzo"));
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u) << px::test::read_file(log_);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    EXPECT_EQ(m[1], watched_ + "/notes.lzo");
    EXPECT_EQ(m[2], "Heuristics.CannotUnpack.LZOP");
    if (writable) {
      EXPECT_EQ(m[3], "file deleted, a copy kept in the quarantine as \"" + quarantine + "/notes.lzo\"");
      EXPECT_EQ(px::test::read_file(quarantine + "/notes.lzo"), suspect);
    } else {
      EXPECT_EQ(m[3], "file renamed to \"" + watched_ + "/notes.lzo.vir\"");
      EXPECT_EQ(px::test::read_file(watched_ + "/notes.lzo.vir"), suspect);
      EXPECT_NE(px::test::read_file(root_ + "/avk.err").find("no copy kept in the quarantine"), std::string::npos);
    }
    EXPECT_EQ(monitor_->Stop(), 0);
  }
}

// The monitor shows that it serves (the named event the engine looks for)
// only from when it watches with a usable database until it ends. Without
// a usable database (the folder missing, empty, holding only other files or
// a signature file that does not load) it does not start and says why.
TEST_F(MonitorTest, ServesOnlyWithAUsableDatabaseAndShowsIt) {
  auto serving = [] { return px::NamedEvent::open(pxscan::kMonitorServingEvent) != nullptr; };
  EXPECT_FALSE(serving());
  Start();
  EXPECT_TRUE(serving());
  EXPECT_EQ(monitor_->Stop(), 0);
  EXPECT_FALSE(serving());

  for (const char* how : px::test::kUnusableDatabases) {
    SCOPED_TRACE(how);
    px::test::MakeDatabaseFolder(db_, how);
    const std::string err = root_ + "/avk-" + how + ".err";
    px::test::AvkMonitor monitor({"--db", db_, "--log", log_, watched_}, err);
    EXPECT_FALSE(monitor.ready());
    EXPECT_FALSE(serving());
    EXPECT_EQ(monitor.Stop(), 1);
    EXPECT_NE(px::test::read_file(err).find("avkmonitor: no usable virus database"), std::string::npos)
        << px::test::read_file(err);
  }
}

TEST_F(MonitorTest, FilesWrittenOrMovedInLaterAreActedOn) {
  struct Case {
    bool rename;
    const char* action_start;
  } cases[] = {{false, "file deleted"}, {true, "file renamed to \""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rename);
    fs::remove_all(watched_);
    fs::remove(log_);
    fs::create_directories(watched_);
    Start(c.rename ? std::vector<std::string>{"--rename"} : std::vector<std::string>{});
    const std::string outside = root_ + "/outside.tmp";
    // In order: a clean file, a folder made after start with an infected file
    // written into it, an infected file moved in.
    px::test::write_file(watched_ + "/clean.doc", "clean words");
    fs::create_directories(watched_ + "/PAR1");
    px::test::write_file(watched_ + "/PAR1/12345678.ATT", px::test::kEicar);
    px::test::write_file(outside, px::test::kEicar);
    fs::rename(outside, watched_ + "/moved.exe");

    ASSERT_TRUE(px::test::WaitUntil([&] { return LogLines().size() == 2; })) << px::test::read_file(log_);
    for (const char* name : {"/PAR1/12345678.ATT", "/moved.exe"}) {
      EXPECT_FALSE(fs::exists(watched_ + name)) << name;
      EXPECT_EQ(fs::exists(watched_ + name + ".vir"), c.rename) << name;
    }
    for (const auto& line : LogLines()) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
      EXPECT_EQ(m[3].str().rfind(c.action_start, 0), 0u) << line;
    }
    EXPECT_EQ(px::test::read_file(watched_ + "/clean.doc"), "clean words");
    EXPECT_EQ(monitor_->Stop(), 0);
  }
}

// The engine's monitor way: the file is moved into the watched folder, opened
// and moved straight back, again and again, until it changed. On access no
// open gets the virus: it fails and the file is gone, or, where the on-write
// side emptied the file first (wherever it was moved meanwhile), the open
// finds it empty with its log line written. On write the monitor empties the
// file wherever it is by then. A clean file comes through unchanged either
// way.
// The log lies in the watched folder: the monitor's own opens of it must not
// wait for itself.
TEST_F(MonitorTest, FileMovedInAndOutAgainIsTakenAway) {
  const std::string work = root_ + "/work";
  fs::create_directories(work);
  log_ = watched_ + "/avk.log";
  for (const bool notify_only : {false, true}) {
    SCOPED_TRACE(notify_only);
    fs::remove(log_);
    Start(notify_only ? std::vector<std::string>{"--notify-only", "--trace"} : std::vector<std::string>{"--trace"});
    EXPECT_FALSE(notify_only && monitor_->on_access());
    // A folder made later is checked from when the monitor has seen it
    // appear, as it says: the moves begin then.
    fs::create_directories(watched_ + "/PAR1");
    const std::string watched = watched_ + "/PAR1: watched\n";
    const auto timesSaid = [&] {
      const std::string err = px::test::read_file(root_ + "/avk.err");
      int n = 0;
      for (std::size_t at = err.find(watched); at != std::string::npos; at = err.find(watched, at + 1)) ++n;
      return n;
    };
    ASSERT_TRUE(px::test::WaitUntil([&] { return timesSaid() == (notify_only ? 2 : 1); }));
    for (const std::string& content : {std::string("a clean attachment"), px::test::kEicar}) {
      const bool infected = content == px::test::kEicar;
      const std::string home = work + "/87654321.ATT", there = watched_ + "/PAR1/87654321.ATT";
      px::test::write_file(home, content);
      bool opened = true;
      // What each open of the virus that got through read, and whether the
      // file's log line was written by then.
      std::vector<std::string> through;
      for (int tries = 0; tries < (infected ? 20000 : 100) && fs::file_size(home) != 0; ++tries) {
        fs::rename(home, there);
        std::ifstream in(there, std::ios::binary);
        opened = in.is_open();
        if (opened && infected) {
          const bool lined = !LogLines().empty();
          through.push_back(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) +
                            (lined ? "(line written)" : ""));
        }
        in.close();
        std::error_code ec;
        fs::rename(there, home, ec);
        if (ec) break;  // taken away in the monitor's folder
        ::usleep(1000);
      }
      if (infected) {
        EXPECT_TRUE(!fs::exists(home) || fs::file_size(home) == 0);
        if (monitor_->on_access()) {
          for (const std::string& t : through) EXPECT_EQ(t, "(line written)");
        }
        ASSERT_TRUE(px::test::WaitUntil([&] { return !LogLines().empty(); }));  // written just after the removal
        ASSERT_EQ(LogLines().size(), 1u);
        EXPECT_NE(LogLines()[0].find("File: \"" + there + "\""), std::string::npos) << LogLines()[0];
      } else {
        EXPECT_TRUE(opened);
        EXPECT_EQ(px::test::read_file(home), content);
        EXPECT_TRUE(LogLines().empty());
      }
      fs::remove(home);
    }
    EXPECT_EQ(monitor_->Stop(), 0);
  }
}

// The engine reads the virus name from the log as soon as it finds an
// infected file refused, gone or emptied: by then the line is written, on a
// busy machine too, whichever side (on access, on write) took the file.
// Many files in a row, each looked for in the log at once.
// The folder is there before the monitor starts: one made later is checked
// on access only from when the monitor has seen it appear.
TEST_F(MonitorTest, FileTakenAwayFindsItsLogLineWritten) {
  fs::create_directories(watched_ + "/PAR1");
  Start();
  if (!monitor_->on_access()) GTEST_SKIP() << "the monitor cannot check opens here (fanotify needs CAP_SYS_ADMIN)";
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::string outside = root_ + "/outside.tmp", there = watched_ + "/PAR1/" + std::to_string(i) + ".ATT";
    px::test::write_file(outside, px::test::kEicar);
    fs::rename(outside, there);
    EXPECT_EQ(px::test::read_file(there), "");
    const std::string log = px::test::read_file(log_);
    ASSERT_NE(log.find("File: \"" + there + "\""), std::string::npos) << log;
  }
  EXPECT_EQ(monitor_->Stop(), 0);
}

TEST_F(MonitorTest, LogSettingsOfTheRegistry) {
  std::string old_lines;
  for (int i = 100; i < 300; ++i) old_lines += "old line " + std::to_string(i) + "\r\n";
  struct Case {
    std::uint32_t log, log_size, log_size_kb;
    bool written;
    bool trimmed;
  } cases[] = {{1, 0, 1, true, false}, {1, 1, 1, true, true}, {0, 0, 0, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log * 100 + c.log_size * 10 + c.log_size_kb);
    px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, kKey);
    px::reg_set_string(px::HKEY_LOCAL_MACHINE, kKey, "LogFileName", log_);
    px::reg_set_dword(px::HKEY_LOCAL_MACHINE, kKey, "Log", c.log);
    px::reg_set_dword(px::HKEY_LOCAL_MACHINE, kKey, "LogSize", c.log_size);
    px::reg_set_dword(px::HKEY_LOCAL_MACHINE, kKey, "LogSizeKB", c.log_size_kb);
    px::test::write_file(log_, old_lines);
    monitor_ =
        std::make_unique<px::test::AvkMonitor>(std::vector<std::string>{"--db", db_, watched_}, root_ + "/avk.err");
    ASSERT_TRUE(monitor_->ready());
    px::test::write_file(watched_ + "/v.com", px::test::kEicar);
    ASSERT_TRUE(px::test::WaitUntil([&] { return !fs::exists(watched_ + "/v.com"); }));
    EXPECT_EQ(monitor_->Stop(), 0);

    const std::string log = px::test::read_file(log_);
    if (!c.written) {
      EXPECT_EQ(log, old_lines);
      continue;
    }
    const std::size_t last = log.rfind("old line");
    ASSERT_NE(last, std::string::npos);
    const std::string added = log.substr(log.find("\r\n", last) + 2);
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.back(), '\n');
    EXPECT_TRUE(std::regex_match(added.substr(0, added.size() - 1), kLine)) << added;
    if (c.trimmed) {
      // A full log stays at its limit: the newest kilobyte.
      EXPECT_EQ(log.size(), 1024u);
      EXPECT_TRUE(old_lines.ends_with(log.substr(0, log.size() - added.size())));
    } else {
      EXPECT_EQ(log.substr(0, old_lines.size()), old_lines);
    }
  }
}

// A registry that cannot be read leaves the log settings unknown: the
// monitor says so and does not serve, rather than serve without the log the
// engine reads; absent values take their defaults and are written back.
TEST_F(MonitorTest, RegistryThatCannotBeReadIsNoMissingLogSetting) {
  struct Case {
    const char* what;
    bool broken;
    bool log_option;
  } cases[] = {
      {"absent", false, false},
      {"absent, --log given", false, true},
      {"cannot be read", true, false},
      {"cannot be read, --log given", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, kKey);
    const std::string err = root_ + "/avk.err";
    fs::remove(err);
    std::optional<px::test::BrokenRegistryStore> broken;
    if (c.broken) broken.emplace();
    std::vector<std::string> args{"--db", db_};
    if (c.log_option) args.insert(args.end(), {"--log", log_});
    args.push_back(watched_);
    px::test::AvkMonitor monitor(args, err);
    EXPECT_EQ(monitor.ready(), !c.broken);
    EXPECT_EQ(monitor.Stop(), c.broken ? 1 : 0);
    const std::string said = px::test::read_file(err);
    EXPECT_EQ(said.find("avkmonitor: the registry cannot be read") != std::string::npos, c.broken) << said;
    if (broken) broken->mend();
    if (c.broken) {
      EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, kKey));
      continue;
    }
    EXPECT_EQ(px::reg_get_dword(px::HKEY_LOCAL_MACHINE, kKey, "Log"), px::DWORD{1});
    EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, kKey, "LogFileName"),
              c.log_option ? log_ : std::string(PX_BIN_DIR) + "/AVKWAECHTER.LOG");
  }
}

}  // namespace
