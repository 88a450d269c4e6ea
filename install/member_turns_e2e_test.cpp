// An installation that two administrators and the services share, walked
// with real accounts: each is another uid (its own primary group, the
// product's group beside it) working under umask 022, as Debian's default
// is. What one account's run makes, the next account's run writes; two
// members and the service user setting keys of one ini at once lose none;
// and root, run over a link a member planted in the system root's locks,
// writes nowhere it was led.
//
// Needs root to start programs as other accounts (setpriv) and to make the
// product's group; skipped without.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/profile.h"
#include "platform/testsupport.h"
#include "pop3/pop3_test_support.h"

namespace px {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "pxturns";

// An account of the walk: its uid, which is also its own group.
struct Account {
  const char* name;
  uid_t uid;
};
const Account kAlice{"alice", 47311}, kBob{"bob", 47312}, kService{"service", 47310};

class MemberTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "starting programs as other accounts needs root";
    if (!::getgrnam(kGroup) && test::run_program({"/usr/sbin/groupadd", "-f", kGroup}).code != 0)
      GTEST_SKIP() << "cannot make the group " << kGroup;
    const struct group* g = ::getgrnam(kGroup);
    ASSERT_NE(g, nullptr);
    gid_ = g->gr_gid;
    old_umask_ = ::umask(022);
    // Laid out as the installer does: the install directory root's, the
    // system root and the data folders the service user's, all 2770 with
    // the product's group.
    ::setenv("PARCELOX_GROUP", kGroup, 1);
    Shared(inst_, 0);
    Shared(sys_, kService.uid);
    for (const char* d : {"spool", "spool/in", "spool/out", "TEMP", "Quarant", "Log"}) Shared(inst_ + d, kService.uid);
    for (const char* prog : {"parcelox", "welbrin", "brinmore", "pxini", "quenby"})
      ASSERT_TRUE(test::install_program(PX_BIN_DIR, prog, inst_)) << prog;
    ASSERT_TRUE(test::write_file(inst_ + "SMTP.INI",
                                 "[Config]\r\nthisdomain=example.com\r\nInDir=spool/in\r\nOutDir=spool/out\r\n"
                                 "[SMTP]\r\nMaximumHops=15\r\n[LocalDomains]\r\nexample.com=\r\n"));
    ASSERT_TRUE(
        test::write_file(inst_ + "PARCELOX.INI", "[General]\r\nPrimaryDomain=example.com\r\nReportDirectory=" + inst_ +
                                                     "Log\r\nQuarantineDirectory=" + inst_ + "Quarant\r\n"));
    for (const Account& a : {kAlice, kBob, kService}) {
      const std::string home = tmp_.mkdir(std::string("home-") + a.name);
      ASSERT_EQ(::chown(home.c_str(), a.uid, a.uid), 0);
    }
  }
  void TearDown() override {
    if (old_umask_ != static_cast<mode_t>(-1)) ::umask(old_umask_);
    ::unsetenv("PARCELOX_GROUP");
  }

  // Makes `dir` the product group's folder of `owner`.
  void Shared(const std::string& dir, uid_t owner) {
    fs::create_directories(dir);
    ASSERT_EQ(::chown(dir.c_str(), owner, gid_), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 02770), 0);
  }

  // Runs the installation's `argv` (argv[0] a program name) as `who`; its
  // exit code, -1 when it did not end within three minutes.
  int Run(const Account& who, std::vector<std::string> argv, std::string* err = nullptr) const {
    argv[0] = inst_ + argv[0];
    if (who.uid != 0)
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(who.uid),
                                 "--regid=" + std::to_string(who.uid), "--groups=" + std::to_string(gid_), "--"});
    StartOptions o;
    o.working_dir = inst_;
    o.extra_env = {"PARCELOX_SYSROOT=" + sys_, "PARCELOX_GROUP=" + std::string(kGroup), "PARCELOX_TEST_TIMESCALE=0.01",
                   "HOME=" + tmp_.str() + "/home-" + who.name, "QT_QPA_PLATFORM=offscreen"};
    static std::atomic<int> runs{0};
    const std::string log = tmp_.str() + "/run" + std::to_string(runs++) + ".err";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    o.stdout_fd = o.stderr_fd = fd;
    Process p = Process::start(argv, o);
    ::close(fd);
    std::uint32_t code = 0;
    const bool ended = p && p.wait(180000) == WaitResult::Signaled && p.exit_code(&code);
    if (!ended && p) p.terminate(9);
    if (err) *err = test::read_file(log);
    return ended ? static_cast<int>(code) : -1;
  }

  test::TempDir tmp_{"turns"};
  std::string inst_ = tmp_.mkdir("inst") + "/";
  std::string sys_ = tmp_.str() + "/sys";
  gid_t gid_ = 0;
  mode_t old_umask_ = static_cast<mode_t>(-1);
};

// Leaves `bytes` in the spool as the SMTP server does: the product group's
// to read and write.
void Spool(const std::string& path, const std::string& bytes, gid_t group) {
  ASSERT_TRUE(test::write_file(path, bytes));
  ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
}

std::string Mail(const std::string& subject) {
  return "X-Really-To: bob@example.com\r\nFrom: s@remote.net\r\nTo: bob@example.com\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject + "@remote.net>\r\n\r\nbody of " + subject + "\r\n";
}

// Who makes the file, who writes it next: each row a program run by one
// account, then by another over what the first one made.
TEST_F(MemberTurns, WhatOneAccountMakesTheNextOneWrites) {
  const std::string ini = inst_ + "Parcelox.ini";
  struct Turn {
    const char* what;
    Account first, next;
    std::function<int(const Account& who, int round)> run;
    std::function<void()> check;
  };
  const std::vector<Turn> turns = {
      {"pxini: the ini and its writers' lock", kAlice, kBob,
       [&](const Account& who, int round) {
         return Run(who, {"pxini", "set", ini, "Turns", who.name + std::to_string(round), "1"});
       },
       [&] {
         for (const char* key : {"alice0", "bob1"}) EXPECT_EQ(profile_get_string(ini, "Turns", key), "1") << key;
       }},
      {"the engine: report log, work folders, registry store, delivered mail", kAlice, kBob,
       [&](const Account& who, int round) {
         const std::string name = std::string("T") + std::to_string(round) + who.name;
         Spool(inst_ + "spool/out/" + name + ".MS$", Mail(name), gid_);
         return Run(who, {"parcelox"});
       },
       [&] {
         EXPECT_EQ(test::read_file(inst_ + "spool/in/T0ALICE.MSG"), Mail("T0alice"))
             << test::read_file(inst_ + "Log/REPORT.LOG");
         EXPECT_EQ(test::read_file(inst_ + "spool/in/T1BOB.MSG"), Mail("T1bob"));
         const std::string report = test::read_file(inst_ + "Log/REPORT.LOG");
         EXPECT_NE(report.find("T1bob.MS"), std::string::npos) << report;
       }},
      {"the engine as the service after a member", kBob, kService,
       [&](const Account& who, int round) {
         const std::string name = std::string("S") + std::to_string(round) + who.name;
         Spool(inst_ + "spool/out/" + name + ".MS$", Mail(name), gid_);
         return Run(who, {"parcelox"});
       },
       [&] { EXPECT_EQ(test::read_file(inst_ + "spool/in/S1SERVICE.MSG"), Mail("S1service")); }},
  };
  for (const Turn& t : turns) {
    SCOPED_TRACE(t.what);
    ASSERT_EQ(t.run(t.first, 0), 0);
    ASSERT_EQ(t.run(t.next, 1), 0);
    t.check();
  }
  // Everything the runs made is the group's to read and write, others'
  // not at all.
  for (const auto& e : fs::recursive_directory_iterator(tmp_.str())) {
    if (e.is_symlink() || e.path().string().find("/home-") != std::string::npos) continue;
    if (e.path().extension() == ".err") continue;
    const struct stat st = [&] {
      struct stat s {};
      ::lstat(e.path().c_str(), &s);
      return s;
    }();
    if (st.st_uid == 0) continue;  // the test's own
    EXPECT_EQ(st.st_gid, gid_) << e.path();
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 02770u : 0660u) << e.path();
  }
}

// Two members and the service user set keys of one ini at once: every key
// of every writer is there afterwards, and every call said it succeeded.
TEST_F(MemberTurns, WritersAtOnceLoseNoSetting) {
  constexpr int kKeys = 25;
  const std::string ini = inst_ + "smtp.ini";
  ASSERT_EQ(Run(kService, {"pxini", "set", ini, "SMTP", "Port", "25"}), 0);
  std::vector<std::thread> writers;
  std::map<std::string, int> failures;
  std::mutex mu;
  for (const Account& a : {kAlice, kBob, kService}) {
    writers.emplace_back([&, a] {
      for (int k = 0; k < kKeys; ++k) {
        std::string err;
        if (Run(a, {"pxini", "set", ini, "Race", std::string(a.name) + std::to_string(k), std::to_string(k)}, &err) !=
            0) {
          std::lock_guard<std::mutex> lock(mu);
          ++failures[a.name];
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_TRUE(failures.empty());
  for (const Account& a : {kAlice, kBob, kService})
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(profile_get_string(ini, "Race", std::string(a.name) + std::to_string(k)), std::to_string(k))
          << a.name << k;
  EXPECT_EQ(profile_get_string(ini, "SMTP", "Port"), "25");
}

// The POP3 downloader and the engine take turns: what one member's run of
// the downloader made (its stores, logs and a fetched message) the other
// member's run uses, and the other member's engine scans what was fetched.
TEST_F(MemberTurns, DownloaderAndEngineTakeTurns) {
  if (!pop3::test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
  pop3::test::Dovecot dovecot(tmp_);
  dovecot.AddUser("bob", "pw");
  dovecot.Deliver("bob", "1.M1.t",
                  "From: Eve <eve@remote.net>\nTo: bob@example.com\nSubject: first\n"
                  "Message-ID: <first@remote.net>\n\nfirst\n");
  ASSERT_TRUE(dovecot.Start()) << dovecot.log();
  std::mt19937 random(5);
  ASSERT_TRUE(test::write_file(inst_ + "popserv.dat",
                               "[Config]\r\nactive=1\r\nostranepath=" + inst_ + "\r\nMessagePath=" + inst_ +
                                   "spool/out\r\nthisdomain=example.com\r\n[127.0.0.1]\r\nActive=1\r\nPort=" +
                                   std::to_string(dovecot.port()) + "\r\n[USR:127.0.0.1]\r\nID1=1\r\n"));
  ASSERT_TRUE(test::write_file(inst_ + "popacct.dat",
                               "[ID1]\r\nUSR=bob\r\nPassword=" + *pop3::EncodePassword("pw", random) +
                                   "\r\nDEL=0\r\nSIZ=0\r\nActive=1\r\nMPOP=0\r\nADR=bob@example.com\r\n"));
  auto spooled = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(inst_ + "spool/out"))
      if (e.path().extension() == ".MS$") names.push_back(e.path().filename().string());
    return names;
  };
  std::string err;
  ASSERT_EQ(Run(kAlice, {"quenby", "/a"}, &err), 0) << err;
  ASSERT_EQ(spooled().size(), 1u) << test::read_file(inst_ + "Quenby.log");
  dovecot.Deliver("bob", "2.M2.t",
                  "From: Eve <eve@remote.net>\nTo: bob@example.com\nSubject: second\n"
                  "Message-ID: <second@remote.net>\n\nsecond\n");
  ASSERT_EQ(Run(kBob, {"quenby", "/a"}, &err), 0) << err;
  const std::string run_log = test::read_file(inst_ + "Quenby.log");
  ASSERT_EQ(spooled().size(), 2u) << run_log;
  EXPECT_EQ(run_log.find("Permission denied"), std::string::npos) << run_log;
  // The account's log holds both runs.
  const std::string account_log = test::read_file(inst_ + "bob@127.0.0.1.log");
  std::size_t runs = 0;
  for (std::size_t at = account_log.find("Processing:"); at != std::string::npos;
       at = account_log.find("Processing:", at + 1))
    ++runs;
  EXPECT_EQ(runs, 2u) << account_log;

  // Bob's engine takes what Alice's downloader spooled, and his own.
  ASSERT_EQ(Run(kBob, {"parcelox"}, &err), 0) << err;
  EXPECT_TRUE(spooled().empty()) << test::read_file(inst_ + "Log/REPORT.LOG");
  std::size_t delivered = 0;
  for (const auto& e : fs::directory_iterator(inst_ + "spool/in")) delivered += e.path().extension() == ".MSG";
  EXPECT_EQ(delivered, 2u);
}

// A member replaces the writers' locks of the system root with links, one
// to a file of root's and one to a name root's system does not have (as
// "/etc/nologin", whose mere existence stops every other logon), and the
// locks folder itself with a link to a folder of root's; root's next
// "pxini set" (as the installer runs it) writes through none of them: it
// fails, says why, makes nothing, and root's files stay as they were.
TEST_F(MemberTurns, RootNeverWritesThroughAMembersLink) {
  const std::string ini = inst_ + "smtp.ini";
  ASSERT_EQ(Run(kAlice, {"pxini", "set", ini, "SMTP", "Port", "25"}), 0);
  ASSERT_EQ(Run(kAlice, {"pxini", "set", tmp_.str() + "/inst/other.ini", "S", "k", "v"}), 0);
  const std::string victim = tmp_.str() + "/shadow", absent = tmp_.str() + "/nologin", victim_dir = tmp_.mkdir("etc");
  ASSERT_TRUE(test::write_file(victim, "root's\n"));
  ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
  const std::string locks = sys_ + "/locks";
  std::vector<std::string> planted;
  for (const auto& e : fs::directory_iterator(locks)) planted.push_back(e.path().string());
  ASSERT_EQ(planted.size(), 2u);
  // The member plants them (the links are hers).
  for (std::size_t i = 0; i < planted.size(); ++i) {
    fs::remove(planted[i]);
    fs::create_symlink(i == 0 ? victim : absent, planted[i]);
    ASSERT_EQ(::lchown(planted[i].c_str(), kAlice.uid, gid_), 0);
  }
  for (const std::string& file : {ini, tmp_.str() + "/inst/other.ini"}) {
    std::string err;
    EXPECT_EQ(Run({"root", 0}, {"pxini", "set", file, "SMTP", "Port", "2525"}, &err), 3) << file;
    EXPECT_NE(err.find("writers' lock"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was written"), std::string::npos) << err;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
  EXPECT_EQ(test::read_file(victim), "root's\n");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(profile_get_string(ini, "SMTP", "Port"), "25");
  std::string err;

  fs::rename(locks, sys_ + "/locks.old");
  fs::create_directory_symlink(victim_dir, locks);
  ASSERT_EQ(::lchown(locks.c_str(), kAlice.uid, gid_), 0);
  EXPECT_EQ(Run({"root", 0}, {"pxini", "set", ini, "SMTP", "Port", "2525"}, &err), 3);
  EXPECT_NE(err.find("lock folder"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(victim_dir));
  EXPECT_EQ(profile_get_string(ini, "SMTP", "Port"), "25");
}

// A member swaps a file the programs read in the installation's folders
// for a link to a file of root's only root may read (as /etc/shadow);
// root's next run of each program reads nothing through it: the link is
// refused and said to be one, and nothing of root's file shows in what
// the run prints, logs or delivers.
TEST_F(MemberTurns, RootNeverReadsThroughAMembersLink) {
  const std::string secret = "hunter2", secret_file = tmp_.str() + "/shadow";
  const std::string main_ini = inst_ + "PARCELOX.INI";
  ASSERT_TRUE(test::write_file(main_ini,
                               test::read_file(main_ini) + "DisclaimerEnabled=1\r\nDisclaimerForIncomingEmail=1\r\n"));
  // What the runs print, log and deliver.
  auto shown = [&](const std::string& printed) {
    std::string all = printed;
    for (const std::string& log : {inst_ + "Log/REPORT.LOG", inst_ + "Quenby.log"}) all += test::read_file(log);
    for (const auto& e : fs::recursive_directory_iterator(inst_ + "spool"))
      if (fs::is_regular_file(e.symlink_status())) all += test::read_file(e.path().string());
    return all;
  };
  struct Row {
    const char* what;
    std::string file;     // the file the member swaps
    std::string content;  // root's file, holding the secret
    std::vector<std::string> run;
    std::string said;  // what the run says about the link
  };
  const std::string ini_like = "[General]\r\nPrimaryDomain=example.com\r\nReportDirectory=" + inst_ +
                               "Log\r\nQuarantineDirectory=" + inst_ + "Quarant\r\n; " + secret + "\r\n";
  const std::vector<Row> rows = {
      {"the engine's main ini", main_ini, ini_like, {"parcelox"}, "symbolic link"},
      {"the engine's disclaimer",
       inst_ + "DISCLAIM.TXT",
       "Sent with " + secret + "\r\n",
       {"parcelox"},
       "symbolic link"},
      {"a spool file", inst_ + "spool/out/LINKED.MS$", Mail(secret), {"parcelox"}, "is a symbolic link"},
      {"the downloader's popserv.dat",
       inst_ + "popserv.dat",
       "[Config]\r\nactive=1\r\nostranepath=" + inst_ + "\r\nMessagePath=" + inst_ + "spool/out\r\n[" + secret +
           ".invalid]\r\nActive=1\r\nPort=1\r\n[USR:" + secret + ".invalid]\r\nID1=1\r\n",
       {"quenby", "/a"},
       "symbolic link"},
  };
  ASSERT_TRUE(test::write_file(inst_ + "popacct.dat", "[ID1]\r\nUSR=" + secret + "\r\nActive=1\r\n"));
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(test::write_file(secret_file, row.content));
    ASSERT_EQ(::chmod(secret_file.c_str(), 0600), 0);
    const std::string kept = row.file + ".kept";
    if (fs::exists(row.file)) fs::rename(row.file, kept);
    fs::create_symlink(secret_file, row.file);
    ASSERT_EQ(::lchown(row.file.c_str(), kAlice.uid, gid_), 0);
    const std::string name = "R" + std::to_string(n++);
    Spool(inst_ + "spool/out/" + name + ".MS$", Mail(name), gid_);
    std::string printed;
    Run({"root", 0}, row.run, &printed);
    const std::string all = shown(printed);
    EXPECT_EQ(all.find(secret), std::string::npos) << all;
    EXPECT_NE(all.find(row.said), std::string::npos) << all;
    fs::remove(row.file);
    if (fs::exists(kept)) fs::rename(kept, row.file);
    for (const auto& e : fs::directory_iterator(inst_ + "spool/out")) fs::remove(e.path());
    fs::remove(inst_ + "Log/REPORT.LOG");
    fs::remove(inst_ + "Quenby.log");
  }
  EXPECT_EQ(test::read_file(secret_file), rows.back().content);
}

}  // namespace
}  // namespace px
