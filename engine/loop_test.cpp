// The spool-directory loop, run as the real engine program on a temporary
// installation: spool files in OutDir, delivered files in InDir.
#include "engine/loop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/engine_test_support.h"
#include "engine/ownmail.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

// A temporary installation with copies of the programs, settings files and both spool directories.
// The tests put files into it, run the engine as a child process and judge it by the files and log
// text it leaves, so no engine state is shared between runs.
class SpoolInstall : public TempInstall {
 public:
  // `general` holds extra settings lines. They are appended to PARCELOX.INI, whose only section is
  // [General], so bare "key=value" lines are enough.
  explicit SpoolInstall(const std::string& tag, const std::string& general = "") : TempInstall(tag) {
    for (const char* prog : {"parcelox", "welbrin", "brinmore"})
      fs::copy_file(fs::path(PX_BIN_DIR) / prog, fs::path(dir()) / prog, fs::copy_options::overwrite_existing);
    fs::create_directories(out());
    fs::create_directories(in());
    // Several tests rest on these values: example.org is the only local domain, and 15 is the hop
    // limit.
    write("SMTP.INI",
          "[Config]\nthisdomain=example.org\nInDir=spool/in\nOutDir=spool/out\n[SMTP]\nMaximumHops=15\n"
          "[LocalDomains]\nexample.org=\n");
    write("PARCELOX.INI", "[General]\nPrimaryDomain=example.org\nDisablePrintf=0\n" + general);
  }

  // Both paths end in a slash, so that a file name can be appended directly.
  std::string out() const { return dir() + "spool/out/"; }
  std::string in() const { return dir() + "spool/in/"; }

  // Writes a spool file byte for byte.
  void spool(const std::string& name, const std::string& bytes, const std::string& where = "") const {
    std::string path = (where.empty() ? out() : where) + name;
    // The bytes go to a temporary name first and the file is then renamed within the same
    // directory. An engine already polling can thus never pick up a half-written message, since
    // the ".tmp" name does not match the spool pattern.
    std::string tmp = path + ".tmp";
    {
      // The inner block closes the stream, and so writes out its buffer, before the rename.
      std::ofstream f(tmp, std::ios::binary);
      f << bytes;
    }
    fs::rename(tmp, path);
  }

  // Starts the engine with `args`; its output goes to `log`.
  pid_t start(const std::vector<std::string>& args, const std::string& timescale = "0.01",
              const std::string& log = "engine.out") const {
    // The child sets its environment and output and then becomes the engine; the parent returns at
    // once with the pid, which the caller must pass to wait().
    pid_t pid = ::fork();
    if (pid == 0) {
      // Append mode keeps the output of earlier runs, so a test that starts the engine repeatedly
      // finds all of it in one log.
      int fd = ::open((root() + "/" + log).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("PARCELOX_SYSROOT", (root() + "/sys").c_str(), 1);
      ::setenv("PARCELOX_TEST_TIMESCALE", timescale.c_str(), 1);
      std::vector<char*> argv;
      std::string prog = dir() + "parcelox";
      argv.push_back(prog.data());
      // execv wants pointers to writable characters, which the const `args` cannot give. The copy
      // and `prog` must stay alive until the call, because argv only points into them.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      // The null pointer ends the list for execv. If execv fails, the child leaves through _exit
      // with 127, which skips the exit handlers and buffered output it inherited from the test
      // program.
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Also collects the child, so that none is left as a zombie. -1 stands for an end by signal,
  // which keeps a crash apart from every exit code.
  static int wait(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // Waits for the engine to end. The log is the default one, the file that output() reads.
  int run(const std::vector<std::string>& args = {}, const std::string& timescale = "0.01") const {
    return wait(start(args, timescale));
  }

  std::string output() const { return read(root() + "/engine.out"); }

  // Lists regular files only and does not go into subdirectories. The names are kept exactly as on
  // disk, so a test sees the case of each letter.
  static std::map<std::string, std::string> files(const std::string& d) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(d))
      if (e.is_regular_file()) out[e.path().filename().string()] = read(e.path().string());
    return out;
  }
};

// The envelope lines come directly before the header, and the empty line added here ends the
// header.
std::string Mail(const std::string& envelope, const std::string& headers, const std::string& body = "hello\r\n") {
  return envelope + headers + "\r\n" + body;
}

// The same id and recipient give the same bytes each time, so a test can rebuild the expected
// message instead of storing it. The id in subject, Message-ID and body makes every message
// different, which lets tests count messages by content.
std::string TestMail(int id, const std::string& rcpt = "a@example.org") {
  // The padding runs from 200 to 249 characters, so the sizes vary: id 60 gives 210.
  std::string pad(200 + id % 50, 'x');
  return Mail("X-Really-To: " + rcpt + "\r\n",
              "From: s@remote.net\r\nTo: " + rcpt + "\r\nSubject: m" + std::to_string(id) + "\r\nMessage-ID: <id" +
                  std::to_string(id) + "@remote.net>\r\n",
              "body " + std::to_string(id) + "\r\n" + pad + "\r\n");
}

// "ab.c.ms$" arrives as "AB_C.MSG": upper case, the inner dot replaced by "_", and "G" in place of
// "$". The log line shows the name in between, "ab.c.msG", where only the last character has
// changed.
TEST(SpoolLoop, OnePassHandsMailOnUnderItsCapitalName) {
  SpoolInstall inst("pass");
  const std::string msg = TestMail(1);
  inst.spool("ab.c.ms$", msg);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  auto in = SpoolInstall::files(inst.in());
  ASSERT_EQ(in.size(), 1u) << inst.output();
  EXPECT_EQ(in.begin()->first, "AB_C.MSG");
  EXPECT_EQ(in.begin()->second, msg);
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
  EXPECT_TRUE(fs::exists(inst.dir() + "PARCELOX.SEM"));
  EXPECT_NE(inst.output().find("Processing: " + inst.out() + "ab.c.msG ("), std::string::npos) << inst.output();
}

TEST(SpoolLoop, ExistingTargetIsNeverReplaced) {
  SpoolInstall inst("collide");
  // Put straight into InDir, under the very name the spooled message would be delivered to.
  inst.spool("X1.MSG", "older message\r\n", inst.in());
  inst.spool("X1.MS$", TestMail(2));
  ASSERT_EQ(inst.run(), 0);
  auto in = SpoolInstall::files(inst.in());
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in["X1.MSG"], "older message\r\n");
  int found = 0;
  // The substitute name is not fixed, so the loop accepts any other name as long as it ends in
  // ".MSG" and holds the new message.
  for (auto& [name, bytes] : in)
    if (name != "X1.MSG") {
      EXPECT_EQ(name.substr(name.size() - 4), ".MSG");
      EXPECT_EQ(bytes, TestMail(2));
      ++found;
    }
  EXPECT_EQ(found, 1);
}

// Messages the header pass cannot take are handed on as they came.
TEST(SpoolLoop, UnprocessableMessagesGoOnUnchanged) {
  // One reason per row: an empty line before the envelope, no recipient line, a header that never
  // ends, and a multipart type without a boundary.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"EMPTYFIRST.MS$", "\r\nX-Really-To: a@example.org\r\nSubject: x\r\n\r\nbody\r\n"},
      {"NORCPT.MS$", "From: s@remote.net\r\nSubject: x\r\n\r\nbody\r\n"},
      {"NOEND.MS$", "X-Really-To: a@example.org\r\nSubject: x\r\n"},
      {"NOBOUND.MS$", "X-Really-To: a@example.org\r\nContent-Type: multipart/mixed;\r\nSubject: x\r\n\r\nb\r\n"},
  };
  SpoolInstall inst("unproc");
  for (auto& c : cases) inst.spool(c.name, c.bytes);
  ASSERT_EQ(inst.run(), 0);
  auto in = SpoolInstall::files(inst.in());
  for (auto& c : cases) {
    std::string target = c.name;
    target.back() = 'G';
    // Looking up a missing name yields an empty string, so a message that was not delivered fails
    // this comparison too.
    EXPECT_EQ(in[target], c.bytes) << c.name;
    EXPECT_NE(inst.output().find("Not processing " + inst.out() + c.name), std::string::npos) << c.name;
  }
}

TEST(SpoolLoop, ReplaceDomainRewritesOnlyMatchingRecipients) {
  SpoolInstall inst("replace", "ReplaceDomain1=old.example, example.org\nReplaceDomain3=*,never.example\n");
  const std::string rest = "From: s@remote.net\r\nSubject: r\r\n\r\nbody\r\n";
  inst.spool("R1.MS$", "X-Really-To: a@old.example\r\nX-Really-To: b@other.example\r\n" + rest);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  auto in = SpoolInstall::files(inst.in());
  ASSERT_EQ(in.size(), 1u) << inst.output();
  // Only the domain in the first envelope line differs; the other recipient, the header and the
  // body must be the same bytes.
  EXPECT_EQ(in.begin()->second, "X-Really-To: a@example.org\r\nX-Really-To: b@other.example\r\n" + rest);
  EXPECT_NE(inst.output().find("To: a@example.org"), std::string::npos);
}

// The files have no envelope line, so the recipient shown in the log is postmaster at the
// installation's domain. Delivery stays within the scanned directory: each file only gets its
// capital name and the ending ".MSG".
TEST(SpoolLoop, DirectoryModeRenamesAndAddressesThePostmaster) {
  SpoolInstall inst("dirmode");
  fs::create_directories(inst.dir() + "scan");
  const std::string scan = inst.dir() + "scan/";
  const std::string plain = "From: s@remote.net\r\nSubject: d\r\n\r\nbody\r\n";
  inst.spool("one.MES", plain, scan);
  inst.spool("two.MSG", plain, scan);
  // The directory is passed without its trailing slash.
  ASSERT_EQ(inst.run({scan.substr(0, scan.size() - 1)}), 0) << inst.output();
  auto files = SpoolInstall::files(scan);
  EXPECT_EQ(files["ONE.MSG"], plain);
  EXPECT_EQ(files["TWO.MSG"], plain);
  // Two files in all, so neither an old name nor a work file has been left behind.
  EXPECT_EQ(files.size(), 2u);
  EXPECT_NE(inst.output().find("To: postmaster@example.org"), std::string::npos) << inst.output();
}

// The engine's own notices pass unchecked below the hop limit and go at it;
// a copy of the mark without this installation's proof is mail like any.
TEST(SpoolLoop, OwnNoticesAndHopLimit) {
  SpoolInstall inst("hops");
  // Builds a notice with the engine's mark and `hops` lines that each count as one hop. The proof
  // is computed from the Message-ID in the test process, and the separate engine process has to
  // accept it.
  auto notice = [](int hops, bool proof) {
    std::string h = "From: postmaster@example.org\r\nMessage-ID: <n1@example.org>\r\nX-Originator: Parcelox\r\n";
    if (proof) h += std::string(kOwnMailProofHeader) + ": " + OwnMailProof("<n1@example.org>") + "\r\n";
    for (int i = 0; i < hops; ++i) h += "X-SMTP-Sending-IP: 10.0.0." + std::to_string(i) + "\r\n";
    return Mail("X-Really-To: a@example.org\r\n", h);
  };
  // With the limit at 15, the notices with 14 hops are delivered whether or not they carry a
  // proof. At 15 the proof decides: the genuine notice is deleted, the other one is kept aside.
  inst.spool("N14.MS$", notice(14, true));
  inst.spool("N15.MS$", notice(15, true));
  inst.spool("F15.MS$", notice(15, false));
  inst.spool("F14.MS$", notice(14, false));
  ASSERT_EQ(inst.run(), 0) << inst.output();
  auto in = SpoolInstall::files(inst.in());
  auto out = SpoolInstall::files(inst.out());
  EXPECT_EQ(in["N14.MSG"], notice(14, true));
  // Neither delivered nor still waiting: the genuine notice at the limit is gone.
  EXPECT_EQ(in.count("N15.MSG") + out.count("N15.MS$"), 0u);
  // Forged: at the limit without a quarantine directory it is set aside.
  EXPECT_EQ(out["F15.MS!"], notice(15, false));
  EXPECT_EQ(in["F14.MSG"], notice(14, false));
  const std::string o = inst.output();
  EXPECT_NE(o.find("Not checking as mail originated from Parcelox!"), std::string::npos);
  EXPECT_NE(o.find("Deleting mail as hopcount exceeded MaximumHops!"), std::string::npos);
  EXPECT_NE(o.find("Quarantining mail as hopcount exceeded MaximumHops!"), std::string::npos);
}

TEST(SpoolLoop, HopLimitQuarantinesIntoTheQuarantineDirectory) {
  SpoolInstall inst("quar");
  fs::create_directories(inst.dir() + "q");
  // Replaces the settings written by the constructor, so PrimaryDomain has to be given again.
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=example.org\nQuarantineDirectory=" + inst.dir() + "q\n");
  std::string h = "From: s@remote.net\r\n";
  // The same address 15 times: hops are counted by header lines, not by different addresses.
  for (int i = 0; i < 15; ++i) h += "X-Originating-IP: 10.0.0.1\r\n";
  const std::string msg = Mail("X-Really-To: a@example.org\r\n", h);
  inst.spool("Q1.MS$", msg);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  // The quarantined file has the ending of a delivered message but keeps the received bytes.
  EXPECT_EQ(SpoolInstall::files(inst.dir() + "q")["Q1.MSG"], msg);
  EXPECT_TRUE(SpoolInstall::files(inst.in()).empty());
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
}

TEST(SpoolLoop, ForciblyDeletedSenderIsDeleted) {
  // The address is the From sender that TestMail writes into every message.
  SpoolInstall inst("fdel", "ForciblyDeleteMailsFromUser=s@remote.net\n");
  inst.spool("D1.MS$", TestMail(3));
  ASSERT_EQ(inst.run(), 0);
  EXPECT_TRUE(SpoolInstall::files(inst.in()).empty());
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
  EXPECT_NE(inst.output().find("Deleting Mail as it is from User s@remote.net."), std::string::npos);
}

// A spool file another program keeps open cannot be opened exclusively: it
// is handed on unscanned after the open retries.
TEST(SpoolLoop, HeldSpoolFileIsHandedOnUnscanned) {
  SpoolInstall inst("held");
  const std::string msg = TestMail(4);
  inst.spool("H1.MS$", msg);
  // The holder shares reading, writing and deleting, so its own open forbids nothing. It is the
  // engine's wish for exclusive access that fails, and it keeps failing because the file stays
  // open until the test ends.
  px::File holder = px::File::open(inst.out() + "H1.MS$", px::GENERIC_READ,
                                   px::FILE_SHARE_READ | px::FILE_SHARE_WRITE | px::FILE_SHARE_DELETE,
                                   px::Disposition::OpenExisting);
  ASSERT_TRUE(holder);
  // A tenth of real time: 20 retries of 100 ms take about 0.2 seconds instead of 2.
  ASSERT_EQ(inst.run({}, "0.1"), 0) << inst.output();
  EXPECT_EQ(SpoolInstall::files(inst.in())["H1.MSG"], msg);
  // No "Processing" line means that the message was passed on without being scanned.
  EXPECT_EQ(inst.output().find("Processing: "), std::string::npos) << inst.output();
}

TEST(SpoolLoop, DelayGivesParkedFileItsSendTime) {
  SpoolInstall inst("delay");
  const std::string key = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\Router";
  // The delay is read from the registry and not from the settings files, so it is set there before
  // the engine starts.
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "EnableMailDelay", "1");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "MailDelayInMin", "5");
  // P1 goes to a domain that is not local and is parked under ".MS#"; P2 goes to example.org and
  // is delivered without delay.
  inst.spool("P1.MS$", TestMail(5, "r@remote.example"));
  inst.spool("P2.MS$", TestMail(6, "l@example.org"));
  ASSERT_EQ(inst.run(), 0) << inst.output();
  auto in = SpoolInstall::files(inst.in());
  EXPECT_EQ(in["P1.MS#"], TestMail(5, "r@remote.example"));
  EXPECT_EQ(in["P2.MSG"], TestMail(6, "l@example.org"));
  std::int64_t t = 0;
  ASSERT_TRUE(px::get_file_time(inst.in() + "P1.MS#", &t));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The file time holds local wall-clock time as though it were UTC, so the current time is
  // converted the same way. At two hours ahead of UTC, 10:00 UTC becomes the value for 12:00.
  // Comparing with plain time() would fail outside UTC.
  const std::int64_t wall = static_cast<std::int64_t>(::timegm(&local));
  // The time is in nanoseconds, hence the division. `now` is taken after the run, so the send time
  // lies at most five minutes ahead; up to a minute is allowed for the run itself.
  EXPECT_GT(t / 1000000000LL, wall + 4 * 60);
  EXPECT_LE(t / 1000000000LL, wall + 5 * 60);
}

// Polling ends after ten minutes of idle sleeps (run at a thousandth of
// the time here) and at once on EXITSCAN.SEM; mode text "1" deletes it.
TEST(SpoolLoop, PollingEndsWhenIdle) {
  SpoolInstall inst("idle");
  // The idle limit is 12000 units of 50 ms, 600 seconds, which this factor turns into about 0.6
  // seconds.
  ASSERT_EQ(inst.run({"/ab1"}, "0.001"), 0);
}

TEST(SpoolLoop, ExitSemaphoreStopsPollingAfterTheCurrentFile) {
  for (const char* mode : {"1", "99"}) {
    SpoolInstall inst(std::string("exit") + mode);
    // At real speed the pause of 50 ms after each file alone makes 60 files last about three
    // seconds, so plenty are still waiting when the semaphore appears.
    for (int i = 0; i < 60; ++i) inst.spool("E" + std::to_string(100 + i) + ".MS$", TestMail(i));
    pid_t pid = inst.start({std::string("/ab") + mode}, "1");
    // Waits up to five seconds for the first delivery, so that the semaphore meets an engine that
    // is already working.
    for (int i = 0; i < 500 && SpoolInstall::files(inst.in()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    inst.write("EXITSCAN.SEM", "");
    ASSERT_EQ(SpoolInstall::wait(pid), 0);
    EXPECT_EQ(fs::exists(inst.dir() + "EXITSCAN.SEM"), std::string(mode) != "1") << mode;
    // More than 20 files left over shows that the engine stopped early and did not finish the pass
    // first.
    EXPECT_GT(SpoolInstall::files(inst.out()).size(), 20u) << mode;
  }
}

// Every message is delivered exactly once and byte for byte.
void ExpectEachOnce(const std::map<std::string, std::string>& in, int count) {
  // Messages are counted by content, because a name may change when a target already exists. A
  // multiset is needed to notice a message delivered twice.
  std::multiset<std::string> seen;
  for (auto& [name, bytes] : in) seen.insert(bytes);
  for (int i = 0; i < count; ++i) EXPECT_EQ(seen.count(TestMail(i)), 1u) << "message " << i;
  // The total catches files the loop above cannot see, such as a cut message that equals none of
  // the expected ones.
  EXPECT_EQ(in.size(), static_cast<std::size_t>(count));
}

// Both engines poll the same directories at once, so for each file only one of them may win. Each
// has its own log, which the last checks need to tell them apart.
TEST(SpoolLoop, TwoEnginesDeliverEachMessageExactlyOnce) {
  SpoolInstall inst("two");
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i) inst.spool("M" + std::to_string(1000 + i) + ".MS$", TestMail(i));
  // At this factor the ten idle minutes last about 1.2 seconds, after which both engines end by
  // themselves.
  pid_t a = inst.start({"/ab1"}, "0.002", "a.out");
  pid_t b = inst.start({"/ab1"}, "0.002", "b.out");
  EXPECT_EQ(SpoolInstall::wait(a), 0);
  EXPECT_EQ(SpoolInstall::wait(b), 0);
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
  ExpectEachOnce(SpoolInstall::files(inst.in()), kCount);
  // Both took part.
  EXPECT_NE(SpoolInstall::read(inst.root() + "/a.out").find("Processing:"), std::string::npos);
  // Delivery by one engine alone would pass the count above without testing any competition for
  // files.
  EXPECT_NE(SpoolInstall::read(inst.root() + "/b.out").find("Processing:"), std::string::npos);
}

// Killed at random moments, the engine never loses, doubles or truncates a
// message: each is in InDir exactly once or still waiting in OutDir.
TEST(SpoolLoop, KillNineLosesNothing) {
  SpoolInstall inst("kill");
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) inst.spool("K" + std::to_string(1000 + i) + ".MS$", TestMail(i));
  // The fixed seed repeats the same series of delays in every run, although the point where each
  // kill lands still depends on the machine.
  std::mt19937 rng(12345);
  // Ends early once everything is delivered; otherwise 40 kills are tried, each between 5 and 64
  // ms after the start.
  for (int round = 0; round < 40 && !SpoolInstall::files(inst.out()).empty(); ++round) {
    pid_t pid = inst.start({"/ab1"}, "0.02");
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    ::kill(pid, SIGKILL);
    // The directories may only be read once the killed process is gone, or files could still move
    // between the two listings.
    SpoolInstall::wait(pid);
    auto in = SpoolInstall::files(inst.in());
    auto out = SpoolInstall::files(inst.out());
    // Both directories are counted together. A message copied but not yet removed from the spool
    // would count twice, and one taken from the spool before its copy was complete would count
    // zero times.
    std::multiset<std::string> seen;
    for (auto& [n, b] : in) seen.insert(b);
    for (auto& [n, b] : out) seen.insert(b);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen.count(TestMail(i)), 1u) << "round " << round << " message " << i;
    // Catches extra files, such as a partial copy under a name of its own.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount)) << "round " << round;
    // What still waits must bear the ordinary spool ending, so that the next start finds it again.
    for (auto& [n, b] : out) ASSERT_EQ(n.substr(n.size() - 4), ".MS$") << n;
  }
  // A last undisturbed pass has to deliver all that the killed engines left, with no repair in
  // between.
  ASSERT_EQ(inst.run(), 0);
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
  ExpectEachOnce(SpoolInstall::files(inst.in()), kCount);
}

}  // namespace
