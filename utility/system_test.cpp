/*
 * Exercises process starting, platform flags, error texts, the message broadcast and the
 * dispatcher stop, using real files and child processes. Tests that need files or platform facts
 * make a TempRoot first and work beneath it. The children are small shell scripts that write what
 * they saw to a file, which the test reads back. The last test runs the built sorbek program, and
 * its order counts: wait for the engine, stop it, then check the exit code and the files left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/msg_bus.h"
#include "platform/process.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "utility/general.h"

namespace px {

namespace {

using px::test::read_file;
using px::test::write_file;
using std::filesystem::exists;

void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Waits for a condition another process brings about (a safety limit, not a
// speed requirement).
bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

// Text after the last LF is dropped, so a line still being written is not counted.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::string text = read_file(path), item;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

TEST(StartProcess, MissingProgramGivesFileNotFound) {
  px::test::TempRoot root;
  // 2 is the file-not-found code. The value of wait makes no difference, since there is no child
  // to wait for.
  EXPECT_EQ(startprocess((root.work() + "/nothing here").c_str(), 1), 2);
  EXPECT_EQ(start_hidden_process(root.work("nothing").c_str(), 0), 2);
  EXPECT_EQ(startprocess(std::vector<std::string>{root.work("nothing")}, 1), 2);
}

TEST(StartProcess, StartDirectoryAndWait) {
  px::test::TempRoot root;
  std::filesystem::create_directories(root.work("Bin"));
  write_script(root.work("Bin/where"), "pwd > \"$1\"\n");
  const std::string caller = px::current_directory();

  struct C {
    std::string line;
    std::string dir;
  };
  const std::string out = root.work("out.txt");
  // The unquoted path in lower case still finds the script and starts it in its own directory,
  // spelled Bin as on disk. The quoted line starts in the caller's directory instead.
  for (const C& c : std::vector<C>{{root.work("bin/where") + " " + out, root.work("Bin")},
                                   {"\"" + root.work("Bin/where") + "\" " + out, caller}}) {
    // Without this the second case could read the output of the first.
    std::filesystem::remove(out);
    EXPECT_EQ(startprocess(c.line.c_str(), 1), 0) << c.line;
    EXPECT_EQ(read_file(out), c.dir + "\n") << c.line;  // written before the wait ended
  }

  // Arguments from mail go as they are: no shell sees them.
  std::filesystem::remove(out);
  EXPECT_EQ(start_hidden_process(std::vector<std::string>{root.work("Bin/where"), out}, 1), 0);
  EXPECT_EQ(read_file(out), root.work("Bin") + "\n");
  // Prints each argument followed by a bar, so an argument that was split or expanded on the way
  // would show in the output.
  write_script(root.work("Bin/echoargs"), "printf '%s|' \"$@\" > \"$1.args\"\n");
  EXPECT_EQ(startprocess(std::vector<std::string>{root.work("Bin/echoargs"), out, "a b; rm -rf x", "$(id)"}, 1), 0);
  EXPECT_EQ(read_file(out + ".args"), out + "|a b; rm -rf x|$(id)|");
}

TEST(Platform, IsIt95orNT) {
  px::test::TempRoot root;
  int nt = -1, w98 = -1, w2000 = -1, me = -1, xp = -1;
  IsIt95orNT(nt, &w98, &w2000, &me, &xp);
  EXPECT_EQ((std::vector<int>{nt, w98, w2000, me, xp}), (std::vector<int>{1, 0, 0, 0, 1}));
  // With these facts the system reports as 98, so the call must also turn isNT and isXP back from
  // 1 to 0.
  ASSERT_TRUE(px::set_platform_facts({false, false}));
  IsIt95orNT(nt, &w98, &w2000, &me, &xp);
  EXPECT_EQ((std::vector<int>{nt, w98, w2000, me, xp}), (std::vector<int>{0, 1, 0, 0, 0}));
  IsIt95orNT(nt);  // the optional flags may be left out
  EXPECT_EQ(nt, 0);

  struct C {
    OsVersion v;
    std::vector<int> flags;
  };  // NT, 98, 2000, ME, XP
  // 5.2 is NT but neither 2000 nor XP, and 4.0 outside the NT family sets no flag at all.
  for (const C& c : std::vector<C>{{{true, 5, 2}, {1, 0, 0, 0, 0}},
                                   {{true, 5, 0}, {1, 0, 1, 0, 0}},
                                   {{true, 4, 0}, {1, 0, 0, 0, 0}},
                                   {{false, 4, 90}, {0, 0, 0, 1, 0}},
                                   {{false, 4, 0}, {0, 0, 0, 0, 0}}}) {
    IsIt95orNT(c.v, nt, &w98, &w2000, &me, &xp);
    EXPECT_EQ((std::vector<int>{nt, w98, w2000, me, xp}), c.flags) << c.v.major << "." << c.v.minor;
  }
}

TEST(ErrorText, Table) {
  const std::string file_not_found = "The system cannot find the file specified.";  // 42 + CR LF
  struct C {
    std::uint32_t code;
    std::size_t size;
    std::string want;
  };
  // 58 is the least size for code 2: 42 characters, 2 for CR LF and 14 for the code part. One less
  // gives an empty string, and so does a code without a text.
  for (const C& c : std::vector<C>{
           {2, 256, file_not_found + " (0x2)"},
           {2, 58, file_not_found + " (0x2)"},
           {2, 57, ""},
           {32, 256, "The process cannot access the file because it is being used by another process. (0x20)"},
           {0x12345, 256, ""}}) {
    std::string out = "junk";
    EXPECT_EQ(GetLastErrorTextx(out, c.size, c.code), c.want) << c.code << "/" << c.size;
  }
  px::set_last_error(5);
  std::string out;
  EXPECT_EQ(GetLastErrorText(out), "Access is denied. (0x5)");
}

TEST(SendMessage, ReachesListeners) {
  px::test::TempRoot root;
  std::vector<px::BusMessage> got;
  auto listener = px::MessageListener::create([&](const px::BusMessage& m) {
    got.push_back(m);
    return 0;
  });
  ASSERT_TRUE(listener);
  sendmessage("UM_UPDATENOW");
  listener->dispatch_pending();
  ASSERT_EQ(got.size(), 1u);
  // The name was sent in capitals, so an equal id shows that letter case does not count.
  EXPECT_EQ(got[0].id, px::register_window_message("um_updatenow"));
  EXPECT_EQ(got[0].wparam, 0);
  EXPECT_EQ(got[0].lparam, 0);
}

const char* kStopFiles[] = {"EXITSCAN.SEM", "MAILINIT.SEM", "MAILSYNC.SEM", "SORBEK.SEM"};

TEST(ExitSorbek, NothingToStop) {
  px::test::TempRoot root;
  ExitSorbek("");
  ExitSorbek(root.work());  // no lock
  for (const char* f : kStopFiles) EXPECT_FALSE(exists(root.work(f))) << f;

  // ExitSorbek asks for sorbek.lck, so this also checks that the name is matched whatever its
  // case.
  write_file(root.work("Sorbek.LCK"), "");  // stale: nobody holds it
  ExitSorbek(root.work() + "/");
  EXPECT_FALSE(exists(root.work("Sorbek.LCK")));
  for (const char* f : kStopFiles) EXPECT_FALSE(exists(root.work(f))) << f;
}

TEST(ExitSorbek, StopsARunningDispatcher) {
  px::test::TempRoot root;
  const std::string dir = root.work();
  // Each engine run adds its argument here before it counts the lines: the first two runs see 1
  // and 2 and exit, the third sees 3 and stays.
  const std::string log = root.work("runs.log");
  // The engine: ends at once for its first two runs, then polls until the
  // stop file appears.
  write_script(root.work("engine"), "echo \"$1\" >> " + log +
                                        "\n"
                                        "[ $(wc -l < " +
                                        log +
                                        ") -lt 3 ] && exit 0\n"
                                        "while [ ! -e " +
                                        root.work("EXITSCAN.SEM") +
                                        " ]; do sleep 0.02; done\n"
                                        "echo ended >> " +
                                        log + "\n");
  write_file(root.work("Sorbek.ini"), "[Parcelox]\r\nProgram=engine\r\n");

  px::Process sorbek = px::Process::start({std::string(PX_BIN_DIR) + "/sorbek", dir});
  ASSERT_TRUE(sorbek);
  // Three lines mean that the third engine run has begun, the one that stays until it is stopped.
  ASSERT_TRUE(eventually([&] { return lines_of(log).size() >= 3; }));
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{"/M:1", "/M:1", "/M:1"}));  // started again each time
  EXPECT_EQ(myDeleteFile(root.work("sorbek.lck")), 1);                           // held

  // A second dispatcher on the same directory must end by itself with code 1 while the first goes
  // on.
  px::Process second = px::Process::start({std::string(PX_BIN_DIR) + "/sorbek", dir});
  ASSERT_TRUE(second);
  std::uint32_t code = 0;
  ASSERT_EQ(second.wait(30000), px::WaitResult::Signaled);
  ASSERT_TRUE(second.exit_code(&code));
  EXPECT_EQ(code, 1u);  // one dispatcher per lock

  // Comes back once the lock could be deleted or its tries are used up, so the checks after it
  // need no polling.
  ExitSorbek(dir);
  EXPECT_FALSE(exists(root.work("sorbek.lck")));
  EXPECT_EQ(lines_of(log).back(), "ended");  // the engine saw its stop file
  // SORBEK.SEM is left out here and checked after the dispatcher has ended, when its removal must
  // be complete.
  for (const char* f : {"EXITSCAN.SEM", "MAILINIT.SEM", "MAILSYNC.SEM"}) EXPECT_TRUE(exists(root.work(f))) << f;
  ASSERT_EQ(sorbek.wait(30000), px::WaitResult::Signaled);
  ASSERT_TRUE(sorbek.exit_code(&code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(exists(root.work("SORBEK.SEM")));  // taken by the dispatcher
}

}  // namespace

}  // namespace px
