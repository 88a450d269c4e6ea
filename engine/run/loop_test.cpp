// The spool-directory loop, run as the real engine program on a temporary
// installation: spool files in OutDir, delivered files in InDir.
#include "engine/run/loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "engine/base/engine_test_support.h"
#include "engine/base/own_mail.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sysroot.h"

namespace px::engine {

namespace fs = std::filesystem;

namespace {

class SpoolInstall : public TempInstall {
 public:
  explicit SpoolInstall(const std::string& tag, const std::string& general = "") : TempInstall(tag) {
    for (const char* prog : {"parcelox", "welbrin", "brinmore"})
      fs::copy_file(fs::path(PX_BIN_DIR) / prog, fs::path(dir()) / prog, fs::copy_options::overwrite_existing);
    fs::create_directories(out());
    fs::create_directories(in());
    write("SMTP.INI",
          "[Config]\nthisdomain=example.org\nInDir=spool/in\nOutDir=spool/out\n[SMTP]\nMaximumHops=15\n"
          "[LocalDomains]\nexample.org=\n");
    write("PARCELOX.INI", "[General]\nPrimaryDomain=example.org\nDisablePrintf=0\n" + general);
  }

  std::string out() const { return dir() + "spool/out/"; }
  std::string in() const { return dir() + "spool/in/"; }

  // Writes a spool file byte for byte.
  void spool(const std::string& name, const std::string& bytes, const std::string& where = "") const {
    std::string path = (where.empty() ? out() : where) + name;
    std::string tmp = path + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary);
      f << bytes;
    }
    fs::rename(tmp, path);
  }

  // Starts the engine with `args`; its output goes to `log`.
  pid_t start(const std::vector<std::string>& args, const std::string& timescale = "0.01",
              const std::string& log = "engine.out") const {
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open((root() + "/" + log).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("PARCELOX_SYSROOT", (root() + "/sys").c_str(), 1);
      ::setenv("PARCELOX_TEST_TIMESCALE", timescale.c_str(), 1);
      std::vector<char*> argv;
      std::string prog = dir() + "parcelox";
      argv.push_back(prog.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  static int wait(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // The same for an engine that is to end by itself within `ms`: one still
  // running then is killed and counts as -1.
  static int wait_within(pid_t pid, int ms) {
    int st = 0;
    for (int waited = 0; waited < ms; waited += 20) {
      if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }

  int run(const std::vector<std::string>& args = {}, const std::string& timescale = "0.01") const {
    return wait(start(args, timescale));
  }

  std::string output() const { return read(root() + "/engine.out"); }

  static std::map<std::string, std::string> files(const std::string& d) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(d))
      if (e.is_regular_file()) out[e.path().filename().string()] = read(e.path().string());
    return out;
  }
};

std::string Mail(const std::string& envelope, const std::string& headers, const std::string& body = "hello\r\n") {
  return envelope + headers + "\r\n" + body;
}

std::string TestMail(int id, const std::string& rcpt = "a@example.org") {
  std::string pad(200 + id % 50, 'x');
  return Mail("X-Really-To: " + rcpt + "\r\n",
              "From: s@remote.net\r\nTo: " + rcpt + "\r\nSubject: m" + std::to_string(id) + "\r\nMessage-ID: <id" +
                  std::to_string(id) + "@remote.net>\r\n",
              "body " + std::to_string(id) + "\r\n" + pad + "\r\n");
}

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
  inst.spool("X1.MSG", "older message\r\n", inst.in());
  inst.spool("X1.MS$", TestMail(2));
  ASSERT_EQ(inst.run(), 0);
  auto in = SpoolInstall::files(inst.in());
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in["X1.MSG"], "older message\r\n");
  int found = 0;
  for (auto& [name, bytes] : in)
    if (name != "X1.MSG") {
      EXPECT_EQ(name.substr(name.size() - 4), ".MSG");
      EXPECT_EQ(bytes, TestMail(2));
      ++found;
    }
  EXPECT_EQ(found, 1);
}

// Messages the engine cannot take apart are scanned whole and, when clean,
// handed on as they came; a virus keeps such a message from delivery (it is
// set aside here, as there is no quarantine directory).
TEST(SpoolLoop, UnprocessableMessagesAreScannedWholeThenGoOnUnchanged) {
  const std::string eicar = px::test::kEicar + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool infected;
  } cases[] = {
      {"EMPTYFIRST.MS$", "\r\nX-Really-To: a@example.org\r\nSubject: x\r\n\r\nbody\r\n", false},
      {"NORCPT.MS$", "From: s@remote.net\r\nSubject: x\r\n\r\nbody\r\n", false},
      {"NOEND.MS$", "X-Really-To: a@example.org\r\nSubject: x\r\n", false},
      {"NOBOUND.MS$", "X-Really-To: a@example.org\r\nContent-Type: multipart/mixed;\r\nSubject: x\r\n\r\nb\r\n", false},
      {"NOBOUNDV.MS$", "X-Really-To: a@example.org\r\nContent-Type: multipart/mixed;\r\n\r\n" + eicar, true},
      {"NOLINEV.MS$",
       "X-Really-To: a@example.org\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n--other\r\n" + eicar, true},
      {"EMPTYFIRSTV.MS$", "\r\nX-Really-To: a@example.org\r\n\r\n" + eicar, true},
  };
  SpoolInstall inst("unproc");
  InstallCommandLineScanner(inst.dir());
  for (auto& c : cases) inst.spool(c.name, c.bytes);
  ASSERT_EQ(inst.run(), 0);
  auto in = SpoolInstall::files(inst.in());
  auto out = SpoolInstall::files(inst.out());
  const std::string report = inst.output();
  for (auto& c : cases) {
    std::string target = c.name;
    target.back() = 'G';
    std::string aside = c.name;
    aside.back() = '!';
    EXPECT_EQ(in[target], c.infected ? "" : c.bytes) << c.name;
    EXPECT_EQ(out[aside], c.infected ? c.bytes : "") << c.name;
    EXPECT_NE(report.find("Not processing " + inst.out() + c.name), std::string::npos) << c.name;
  }
  EXPECT_NE(report.find("The message is not taken apart: it is scanned whole instead of part by part."),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("no boundary line of its multipart body was found"), std::string::npos) << report;
  EXPECT_NE(report.find("The message holds a virus: it is not delivered."), std::string::npos) << report;
}

// A signed file (".p7m") larger than the engine reads into memory to open
// signed data may hold anything: the message is held (set aside here, where
// no quarantine is configured), never delivered, and the report log says
// why. The file is sent as it stands, a little over the bound, and lies in
// the spool file as a hole (a sparse file: nothing written for it).
TEST(SpoolLoop, SignedFileTooLargeToOpenIsHeldNotDelivered) {
  SpoolInstall inst("bigp7m");
  InstallCommandLineScanner(inst.dir());
  const std::string head =
      "X-Really-To: a@example.org\r\nFrom: s@remote.net\r\nTo: a@example.org\r\nSubject: signed\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
      "Content-Type: text/plain\r\n\r\nThe signed report.\r\n--b1\r\n"
      "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"report.pdf.p7m\"\r\n"
      "Content-Transfer-Encoding: binary\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf.p7m\"\r\n\r\n";
  const std::string tail = "\r\n--b1--\r\n";
  const std::string path = inst.out() + "BIGP7M.MS$";
  ASSERT_TRUE(px::test::write_file(path + ".tmp", head));
  const auto hole = static_cast<std::uintmax_t>(px::kReadFileMaxBytes) + 1;
  fs::resize_file(path + ".tmp", head.size() + hole);
  {
    std::ofstream f(path + ".tmp", std::ios::binary | std::ios::app);
    f << tail;
    ASSERT_TRUE(f.good());
  }
  fs::rename(path + ".tmp", path);
  const auto size = fs::file_size(path);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  EXPECT_FALSE(fs::exists(inst.in() + "BIGP7M.MSG"));
  std::error_code ec;
  EXPECT_EQ(fs::file_size(inst.out() + "BIGP7M.MS!", ec), size) << ec.message();
  const std::string report = inst.output();
  EXPECT_NE(report.find("The message is held in the quarantine: an S/MIME part in it cannot be read (it is larger "
                        "than"),
            std::string::npos)
      << report;
}

TEST(SpoolLoop, ReplaceDomainRewritesOnlyMatchingRecipients) {
  SpoolInstall inst("replace", "ReplaceDomain1=old.example, example.org\nReplaceDomain3=*,never.example\n");
  const std::string rest = "From: s@remote.net\r\nSubject: r\r\n\r\nbody\r\n";
  inst.spool("R1.MS$", "X-Really-To: a@old.example\r\nX-Really-To: b@other.example\r\n" + rest);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  auto in = SpoolInstall::files(inst.in());
  ASSERT_EQ(in.size(), 1u) << inst.output();
  EXPECT_EQ(in.begin()->second, "X-Really-To: a@example.org\r\nX-Really-To: b@other.example\r\n" + rest);
  EXPECT_NE(inst.output().find("To: a@example.org"), std::string::npos);
}

TEST(SpoolLoop, DirectoryModeRenamesAndAddressesThePostmaster) {
  SpoolInstall inst("dirmode");
  fs::create_directories(inst.dir() + "scan");
  const std::string scan = inst.dir() + "scan/";
  const std::string plain = "From: s@remote.net\r\nSubject: d\r\n\r\nbody\r\n";
  inst.spool("one.MES", plain, scan);
  inst.spool("two.MSG", plain, scan);
  // A waiting message whose name differs only in case is never replaced.
  const std::string waiting = "From: s@remote.net\r\nSubject: w\r\n\r\nwaiting\r\n";
  inst.spool("three.MSG", plain, scan);
  inst.spool("THREE.ms$", waiting, scan);
  ASSERT_EQ(inst.run({scan.substr(0, scan.size() - 1)}), 0) << inst.output();
  auto files = SpoolInstall::files(scan);
  EXPECT_EQ(files["ONE.MSG"], plain);
  EXPECT_EQ(files["TWO.MSG"], plain);
  EXPECT_EQ(files.size(), 4u);
  int waiting_kept = 0;
  for (const auto& [name, text] : files) waiting_kept += text == waiting ? 1 : 0;
  EXPECT_EQ(waiting_kept, 1);
  EXPECT_NE(inst.output().find("To: postmaster@example.org"), std::string::npos) << inst.output();
}

// The engine's own notices pass unchecked below the hop limit and go at it;
// a copy of the mark without this installation's proof is mail like any.
TEST(SpoolLoop, OwnNoticesAndHopLimit) {
  SpoolInstall inst("hops");
  auto notice = [](int hops, bool proof) {
    std::string h = "From: postmaster@example.org\r\nMessage-ID: <n1@example.org>\r\nX-Originator: Parcelox\r\n";
    if (proof) h += std::string(kOwnMailProofHeader) + ": " + OwnMailProof("<n1@example.org>") + "\r\n";
    for (int i = 0; i < hops; ++i) h += "X-SMTP-Sending-IP: 10.0.0." + std::to_string(i) + "\r\n";
    return Mail("X-Really-To: a@example.org\r\n", h);
  };
  inst.spool("N14.MS$", notice(14, true));
  inst.spool("N15.MS$", notice(15, true));
  inst.spool("F15.MS$", notice(15, false));
  inst.spool("F14.MS$", notice(14, false));
  ASSERT_EQ(inst.run(), 0) << inst.output();
  auto in = SpoolInstall::files(inst.in());
  auto out = SpoolInstall::files(inst.out());
  EXPECT_EQ(in["N14.MSG"], notice(14, true));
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
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=example.org\nQuarantineDirectory=" + inst.dir() + "q\n");
  std::string h = "From: s@remote.net\r\n";
  for (int i = 0; i < 15; ++i) h += "X-Originating-IP: 10.0.0.1\r\n";
  const std::string msg = Mail("X-Really-To: a@example.org\r\n", h);
  inst.spool("Q1.MS$", msg);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  EXPECT_EQ(SpoolInstall::files(inst.dir() + "q")["Q1.MSG"], msg);
  EXPECT_TRUE(SpoolInstall::files(inst.in()).empty());
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
}

// Mail that arrives open to everyone is kept from others wherever it goes:
// delivered, quarantined, backed up.
TEST(SpoolLoop, MailIsKeptFromOthersWhereverItGoes) {
  SpoolInstall inst("private");
  for (const char* d : {"q", "backup"}) fs::create_directories(inst.dir() + d);
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=example.org\nQuarantineDirectory=" + inst.dir() +
                                 "q\nMessageBackup=1\nMessageBackupPath=" + inst.dir() + "backup\n");
  std::string h = "From: s@remote.net\r\n";
  for (int i = 0; i < 15; ++i) h += "X-Originating-IP: 10.0.0.1\r\n";
  inst.spool("Q1.MS$", Mail("X-Really-To: a@example.org\r\n", h));
  inst.spool("OPEN1.MS$", TestMail(1));
  for (const char* name : {"Q1.MS$", "OPEN1.MS$"}) ASSERT_EQ(::chmod((inst.out() + name).c_str(), 0666), 0);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  std::vector<std::string> seen;
  for (const std::string& d : {inst.in(), inst.dir() + "q", inst.dir() + "backup"}) {
    for (const auto& e : fs::directory_iterator(d)) {
      seen.push_back(e.path().filename().string());
      EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::others_all, fs::perms::none) << e.path();
    }
  }
  for (const char* name : {"OPEN1.MSG", "Q1.MSG"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
}

// A spool entry that is not a regular file with one name (a link to a file
// elsewhere, a second name of one, a directory, a FIFO) is never opened,
// changed, copied or handed on, in either spool mode: the file it leads to
// keeps its bytes, mode and owner, nothing is delivered or backed up, and
// the entry is set aside under ".MS!" with a report line naming it.
TEST(SpoolLoop, EntriesThatAreNotSpoolFilesAreSetAsideUnopened) {
  SpoolInstall inst("entries");
  fs::create_directories(inst.dir() + "backup");
  fs::create_directories(inst.dir() + "scan");
  inst.write("PARCELOX.INI",
             "[General]\nPrimaryDomain=example.org\nMessageBackup=1\nMessageBackupPath=" + inst.dir() + "backup\n");
  const std::string outside = inst.root() + "/outside.conf";
  const std::string secret = TestMail(7);  // what a member would have delivered
  ASSERT_TRUE(px::test::write_file(outside, secret));
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(::stat(outside.c_str(), &before), 0);
  struct Case {
    const char* name;
    const char* what;
    std::function<int(const std::string& entry)> plant;
  } cases[] = {
      {"LINK", "a symbolic link", [&](const std::string& e) { return ::symlink(outside.c_str(), e.c_str()); }},
      {"HARD", "a hard link (", [&](const std::string& e) { return ::link(outside.c_str(), e.c_str()); }},
      {"DIR", "a directory", [](const std::string& e) { return ::mkdir(e.c_str(), 0770); }},
      {"FIFO", "a FIFO", [](const std::string& e) { return ::mkfifo(e.c_str(), 0660); }},
  };
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "directory mode" : "spool mode");
    const std::string scan = directory ? inst.dir() + "scan/" : inst.out();
    for (const Case& c : cases) ASSERT_EQ(c.plant(scan + c.name + ".MS$"), 0) << c.name;
    inst.spool("PLAIN.MS$", TestMail(8), scan);
    ASSERT_EQ(
        inst.run(directory ? std::vector<std::string>{scan.substr(0, scan.size() - 1)} : std::vector<std::string>{}), 0)
        << inst.output();
    struct stat after {};
    ASSERT_EQ(::stat(outside.c_str(), &after), 0);
    EXPECT_EQ(px::test::read_file(outside), secret);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    const std::string output = inst.output();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string aside = scan + c.name + ".MS!";
      struct stat left {};
      ASSERT_EQ(::lstat(aside.c_str(), &left), 0) << output;
      EXPECT_FALSE(fs::exists(fs::symlink_status(scan + c.name + ".MS$")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(inst.in() + c.name + ".MSG")));
      EXPECT_NE(output.find(scan + c.name + ".MS$ is " + c.what), std::string::npos) << output;
      fs::remove(aside);
    }
    // Only the plain message went on, and only its backup was taken.
    const auto delivered = SpoolInstall::files(directory ? scan : inst.in());
    EXPECT_EQ(delivered.count("PLAIN.MSG"), 1u);
    for (const auto& [name, bytes] : delivered) EXPECT_NE(bytes, secret) << name;
    for (const auto& [name, bytes] : SpoolInstall::files(inst.dir() + "backup")) EXPECT_NE(bytes, secret) << name;
    fs::remove(scan + "PLAIN.MSG");
    fs::remove(inst.in() + "PLAIN.MSG");
  }
}

TEST(SpoolLoop, ForciblyDeletedSenderIsDeleted) {
  SpoolInstall inst("fdel", "ForciblyDeleteMailsFromUser=s@remote.net\n");
  inst.spool("D1.MS$", TestMail(3));
  ASSERT_EQ(inst.run(), 0);
  EXPECT_TRUE(SpoolInstall::files(inst.in()).empty());
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
  EXPECT_NE(inst.output().find("Deleting Mail as it is from User s@remote.net."), std::string::npos);
}

// A spool file another program keeps open cannot be opened exclusively, so
// it cannot be scanned: it waits in the spool until it is free.
TEST(SpoolLoop, HeldSpoolFileWaitsUntilItIsFree) {
  SpoolInstall inst("held");
  const std::string msg = TestMail(4);
  inst.spool("H1.MS$", msg);
  std::optional<px::File> holder =
      px::File::open(inst.out() + "H1.MS$", px::GENERIC_READ,
                     px::FILE_SHARE_READ | px::FILE_SHARE_WRITE | px::FILE_SHARE_DELETE, px::Disposition::OpenExisting);
  ASSERT_TRUE(*holder);
  ASSERT_EQ(inst.run({}, "0.1"), 0) << inst.output();
  EXPECT_TRUE(SpoolInstall::files(inst.in()).empty());
  EXPECT_EQ(SpoolInstall::files(inst.out())["H1.MS$"], msg);
  EXPECT_EQ(inst.output().find("Processing: "), std::string::npos) << inst.output();
  EXPECT_NE(inst.output().find(inst.out() + "H1.MS$ stays in the spool for another pass: opening"), std::string::npos)
      << inst.output();
  holder.reset();
  ASSERT_EQ(inst.run(), 0) << inst.output();
  EXPECT_EQ(SpoolInstall::files(inst.in())["H1.MSG"], msg);
}

// A message that cannot be taken apart, with a virus in it: it is held
// whole, its copy put into the quarantine before its notices go out.
std::string HeldWholeMail() {
  return "X-Really-To: a@example.com\r\nSubject: held\r\nContent-Type: multipart/mixed;\r\n\r\n" +
         std::string(px::test::kEicar) + "\r\n";
}

// Takes away every write bit of `path`: a file the engine can no longer
// delete (read-only), though it can still rename it.
void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// The one file in `dir` ("" when there is not exactly one).
std::string OnlyFileIn(const std::string& dir) {
  const auto files = SpoolInstall::files(dir);
  return files.size() == 1 ? dir + files.begin()->first : std::string();
}

// The file the engine of `gw` writes when it stands right after the copy of
// a message held whole went into the quarantine (PARCELOX_TEST_HOLD=held);
// deleting it lets the engine go on.
std::string HeldCopyHold(const GatewayInstall& gw) { return gw.root() + "/sys/held.held"; }

// Waits until the engine of `gw` stands right after the copy; the copy
// ("" when it did not get there, or there is not one copy).
std::string WaitAtHeldCopy(const GatewayInstall& gw) {
  if (!px::test::wait_for([&] { return fs::exists(HeldCopyHold(gw)); }, 120000)) return "";
  return OnlyFileIn(gw.quarantine());
}

// A message held whole whose spool file cannot be deleted once its copy is
// in the quarantine (made read-only while the engine stands right after the
// copy) fails: it waits in the spool, and its copy leaves the quarantine
// again, so it is never kept twice. When the copy cannot be removed either,
// the spool file is set aside as ".MS!" beside it and the report log says
// why. Nothing is delivered. The message that waited goes into the
// quarantine once at its next pass.
TEST(SpoolLoop, HeldMessageThatFailsAfterItsCopyIsNeverKeptTwice) {
  const std::string mail = HeldWholeMail();
  for (const bool copy_stays : {false, true}) {
    SCOPED_TRACE(copy_stays ? "the copy cannot be removed" : "the copy is removed");
    GatewayInstall gw(copy_stays ? "heldstays" : "heldgoes");
    gw.spool("HELD.MS$", mail);
    const std::string spooled = gw.out() + "HELD.MS$";
    px::Process engine = gw.start({}, {"PARCELOX_TEST_HOLD=held"});
    const std::string copy = WaitAtHeldCopy(gw);
    ASSERT_FALSE(copy.empty()) << gw.output();
    MakeReadOnly(spooled);
    if (copy_stays) MakeReadOnly(copy);
    fs::remove(HeldCopyHold(gw));
    ASSERT_EQ(engine.wait(120000), px::WaitResult::Signaled) << gw.output();
    EXPECT_TRUE(SpoolInstall::files(gw.in()).empty());
    const std::string report = gw.report();
    if (copy_stays) {
      EXPECT_NE(report.find(spooled + " failed after its copy was put into the quarantine: deleting " + spooled),
                std::string::npos)
          << report;
      EXPECT_EQ(SpoolInstall::files(gw.quarantine()),
                (std::map<std::string, std::string>{{fs::path(copy).filename().string(), mail}}));
      EXPECT_EQ(SpoolInstall::files(gw.out()), (std::map<std::string, std::string>{{"HELD.MS!", mail}}));
      EXPECT_NE(report.find("Unable to remove " + copy + " from the quarantine"), std::string::npos) << report;
      EXPECT_NE(report.find("Kept " + spooled + " as " + gw.out() + "HELD.MS! for review."), std::string::npos)
          << report;
      continue;
    }
    EXPECT_NE(report.find(spooled + " stays in the spool for another pass: deleting " + spooled), std::string::npos)
        << report;
    EXPECT_TRUE(SpoolInstall::files(gw.quarantine()).empty());
    EXPECT_EQ(SpoolInstall::files(gw.out()), (std::map<std::string, std::string>{{"HELD.MS$", mail}}));
    EXPECT_NE(report.find("Removed " + copy + " from the quarantine: the message waits in the spool."),
              std::string::npos)
        << report;
    fs::permissions(spooled, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(0, gw.run()) << gw.output();
    EXPECT_TRUE(SpoolInstall::files(gw.out()).empty());
    EXPECT_TRUE(SpoolInstall::files(gw.in()).empty());
    const std::string held = OnlyFileIn(gw.quarantine());
    EXPECT_EQ(held.empty() ? "" : SpoolInstall::read(held), mail);
  }
}

// The same when the spool file cannot be set aside either (a mount point
// cannot be deleted or renamed; needs root to mount): it waits, and the
// next tries of the same run take it no further than removing that copy or
// setting the spool file aside; once the mount is gone it is set aside
// beside its one copy. An engine started anew meanwhile finds that copy
// and makes no second one: the message goes into the quarantine as that
// copy. Never copied twice, never delivered.
TEST(SpoolLoop, HeldMessageThatCannotBeSetAsideIsNotCopiedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string mail = HeldWholeMail();
  for (const bool started_anew : {false, true}) {
    SCOPED_TRACE(started_anew ? "an engine started anew" : "the same polling run");
    GatewayInstall gw(started_anew ? "heldanew" : "heldtwice");
    gw.spool("HELD.MS$", mail);
    const std::string spooled = gw.out() + "HELD.MS$", hold = HeldCopyHold(gw);
    if (::mount(spooled.c_str(), spooled.c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    struct Unmount {
      std::string path;
      ~Unmount() {
        if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
      }
    } unmount{spooled};
    px::Process engine = gw.start(started_anew ? std::vector<std::string>{} : std::vector<std::string>{"/ab1"},
                                  {"PARCELOX_TEST_HOLD=held"});
    const std::string copy = WaitAtHeldCopy(gw);
    ASSERT_FALSE(copy.empty()) << gw.output();
    MakeReadOnly(copy);
    fs::remove(hold);
    const std::string waits = spooled + " stays in the spool for another pass: deleting " + spooled;
    EXPECT_TRUE(px::test::wait_for([&] { return gw.report().find(waits) != std::string::npos; }, 120000))
        << gw.report();
    if (started_anew) {
      ASSERT_EQ(engine.wait(120000), px::WaitResult::Signaled) << gw.output();
    }
    ASSERT_EQ(::umount2(spooled.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    unmount.path.clear();
    if (started_anew) {
      ASSERT_EQ(0, gw.run()) << gw.output();
    } else {
      // Another try that stands at the copy again is let go on.
      EXPECT_TRUE(px::test::wait_for(
          [&] {
            if (fs::exists(hold)) fs::remove(hold);
            return !fs::exists(spooled);
          },
          120000))
          << gw.report();
      ASSERT_TRUE(px::test::write_file(gw.install() + "EXITSCAN.SEM", ""));
      ASSERT_EQ(engine.wait(120000), px::WaitResult::Signaled) << gw.output();
    }
    EXPECT_EQ(SpoolInstall::files(gw.quarantine()),
              (std::map<std::string, std::string>{{fs::path(copy).filename().string(), mail}}));
    EXPECT_TRUE(SpoolInstall::files(gw.in()).empty());
    const std::string report = gw.report();
    EXPECT_NE(report.find("Unable to remove " + copy + " from the quarantine"), std::string::npos) << report;
    if (started_anew) {
      EXPECT_TRUE(SpoolInstall::files(gw.out()).empty());
      EXPECT_NE(report.find("The message is in the quarantine already as " + copy + ": no second copy is made."),
                std::string::npos)
          << report;
    } else {
      EXPECT_EQ(SpoolInstall::files(gw.out()), (std::map<std::string, std::string>{{"HELD.MS!", mail}}));
      EXPECT_NE(report.find("Kept " + spooled + " as " + gw.out() + "HELD.MS! for review."), std::string::npos)
          << report;
    }
  }
}

// A polling run tries waiting mail again and again; the report log says
// once which mail waits and why, and a try that ends in that same wait adds
// nothing there (the console still shows each). A try that ends otherwise
// has its lines in the log: the phrase file mended and the held spool file
// let go, both are delivered with their "Processing" blocks.
TEST(SpoolLoop, WaitingMailIsSaidOnceInTheReportLog) {
  SpoolInstall inst("saidonce", "ContentControlEnabled=1\n");
  inst.write("phrases.txt", std::string("money,0,1,0\r\nbad\0line,0,1,0\r\n", 30));
  const std::string waiting = TestMail(7), held = TestMail(8);
  inst.spool("W1.MS$", waiting);
  inst.spool("H1.MS$", held);
  std::optional<px::File> holder =
      px::File::open(inst.out() + "H1.MS$", px::GENERIC_READ,
                     px::FILE_SHARE_READ | px::FILE_SHARE_WRITE | px::FILE_SHARE_DELETE, px::Disposition::OpenExisting);
  ASSERT_TRUE(*holder);
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string waits = inst.out() + "W1.MS$ stays in the spool for another pass: the phrase file ";
  const std::string held_waits = inst.out() + "H1.MS$ stays in the spool for another pass: opening";
  const pid_t engine = inst.start({"/ab1"}, "0.1");
  // Tried again a few times for the same reasons.
  EXPECT_TRUE(px::test::wait_for(
      [&] { return count(inst.output(), waits) >= 3 && count(inst.output(), held_waits) >= 3; }, 600000))
      << inst.output();
  inst.write("phrases.txt", "money,0,1,0\r\n");
  holder.reset();
  EXPECT_TRUE(px::test::wait_for([&] { return SpoolInstall::files(inst.in()).size() == 2; }, 600000)) << inst.output();
  inst.write("EXITSCAN.SEM", "");
  ASSERT_EQ(SpoolInstall::wait(engine), 0);
  EXPECT_EQ(SpoolInstall::files(inst.in())["W1.MSG"], waiting);
  EXPECT_EQ(SpoolInstall::files(inst.in())["H1.MSG"], held);
  const std::string report = SpoolInstall::read(inst.dir() + "REPORT.LOG");
  EXPECT_EQ(count(report, waits), 1) << report;
  EXPECT_NE(report.find("holds a NUL byte on line 3"), std::string::npos) << report;
  EXPECT_EQ(count(report, "Processing: " + inst.out() + "W1.MSG ("), 2) << report;
  EXPECT_EQ(count(report, held_waits), 1) << report;
  EXPECT_EQ(count(report, "Processing: " + inst.out() + "H1.MSG ("), 1) << report;
}

TEST(SpoolLoop, DelayGivesParkedFileItsSendTime) {
  SpoolInstall inst("delay");
  const std::string key = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\Router";
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "EnableMailDelay", "1");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "MailDelayInMin", "5");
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
  const std::int64_t wall = static_cast<std::int64_t>(::timegm(&local));
  EXPECT_GT(t / 1000000000LL, wall + 4 * 60);
  EXPECT_LE(t / 1000000000LL, wall + 5 * 60);
}

// Polling ends after ten minutes of idle sleeps (run at a thousandth of
// the time here) and at once on EXITSCAN.SEM; mode text "1" deletes it.
TEST(SpoolLoop, PollingEndsWhenIdle) {
  SpoolInstall inst("idle");
  ASSERT_EQ(inst.run({"/ab1"}, "0.001"), 0);
}

TEST(SpoolLoop, ExitSemaphoreStopsPollingAfterTheCurrentFile) {
  for (const char* mode : {"1", "99"}) {
    SpoolInstall inst(std::string("exit") + mode);
    for (int i = 0; i < 60; ++i) inst.spool("E" + std::to_string(100 + i) + ".MS$", TestMail(i));
    pid_t pid = inst.start({std::string("/ab") + mode}, "1");
    for (int i = 0; i < 500 && SpoolInstall::files(inst.in()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    inst.write("EXITSCAN.SEM", "");
    ASSERT_EQ(SpoolInstall::wait(pid), 0);
    EXPECT_EQ(fs::exists(inst.dir() + "EXITSCAN.SEM"), std::string(mode) != "1") << mode;
    EXPECT_GT(SpoolInstall::files(inst.out()).size(), 20u) << mode;
  }
}

// A polling run ends between two messages once a download has come in, so
// that the next start installs it; a download the start could not install
// (here: no folders to install from and to) does not end the run.
TEST(SpoolLoop, PollingEndsBetweenMessagesWhenADownloadComesIn) {
  SpoolInstall inst("update");
  inst.write("DOWNLOAD.SEM", "");
  for (int i = 0; i < 60; ++i) inst.spool("U" + std::to_string(100 + i) + ".MS$", TestMail(i));
  pid_t pid = inst.start({"/ab1"}, "1");
  for (int i = 0; i < 1000 && SpoolInstall::files(inst.in()).size() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(SpoolInstall::files(inst.in()).size(), 5u) << inst.output();
  inst.write("DOWNLOAD.SEM", "");  // a new download
  ASSERT_EQ(SpoolInstall::wait_within(pid, 60000), 0) << "the run did not end";
  EXPECT_GT(SpoolInstall::files(inst.out()).size(), 20u);
  EXPECT_NE(inst.output().find("An anti-virus update is waiting. Ending this run"), std::string::npos) << inst.output();
}

// A polling engine whose smtp.ini is saved anew with a byte it cannot read
// (a NUL), or replaced by a directory, or whose registry store is replaced
// by one, keeps the next message waiting and names the file, rather than
// scan it with the built-in defaults (no local domains); mended, the
// message goes on.
TEST(SpoolLoop, SettingsThatCannotBeReadKeepMailWaiting) {
  const std::string kNul("\0", 1);
  struct Case {
    const char* what;
    bool registry;    // the registry store, else smtp.ini
    std::string ini;  // "" puts a directory there
    const char* said;
  } cases[] = {
      {"a stray NUL", false, "[Config]\r\nthisdomain=example.org\r\n" + kNul + "\r\n", "it holds a NUL byte at offset"},
      {"a directory", false, "", "it is a directory, not a file"},
      {"a directory for the registry", true, "", "not a regular file (registry store "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpoolInstall inst("smtpini" + std::to_string(n++));
    const std::string ini = c.registry ? px::sysroot_path("registry.db") : px::resolve_case(inst.dir() + "SMTP.INI");
    const std::string good = c.registry ? std::string() : SpoolInstall::read(ini);
    inst.spool("A.MS$", TestMail(1));
    pid_t pid = inst.start({"/ab1"}, "1");
    auto waitFor = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return done();
    };
    ASSERT_TRUE(waitFor([&] { return fs::exists(inst.in() + "A.MSG"); })) << inst.output();
    if (c.registry)
      fs::rename(ini, ini + ".aside");
    else
      fs::remove(ini);
    if (c.ini.empty())
      fs::create_directory(ini);
    else
      ASSERT_TRUE(px::test::write_file(ini, c.ini));
    inst.spool("B.MS$", TestMail(2));
    const std::string waits = "B.MS$ stays in the spool for another pass: " +
                              (c.registry ? "the registry cannot be read: " + std::string(c.said) + ini
                                          : "the SMTP settings " + ini + " cannot be read whole: " + c.said);
    EXPECT_TRUE(waitFor([&] { return inst.output().find(waits) != std::string::npos; })) << inst.output();
    EXPECT_FALSE(fs::exists(inst.in() + "B.MSG"));
    EXPECT_TRUE(fs::exists(inst.out() + "B.MS$"));

    fs::remove(ini);
    if (c.registry)
      fs::rename(ini + ".aside", ini);
    else
      ASSERT_TRUE(px::test::write_file(ini, good));
    EXPECT_TRUE(waitFor([&] { return fs::exists(inst.in() + "B.MSG"); })) << inst.output();
    inst.write("EXITSCAN.SEM", "");
    EXPECT_EQ(SpoolInstall::wait_within(pid, 60000), 0);
  }
}

// Every message is delivered exactly once and byte for byte.
void ExpectEachOnce(const std::map<std::string, std::string>& in, int count) {
  std::multiset<std::string> seen;
  for (auto& [name, bytes] : in) seen.insert(bytes);
  for (int i = 0; i < count; ++i) EXPECT_EQ(seen.count(TestMail(i)), 1u) << "message " << i;
  EXPECT_EQ(in.size(), static_cast<std::size_t>(count));
}

TEST(SpoolLoop, TwoEnginesDeliverEachMessageExactlyOnce) {
  SpoolInstall inst("two");
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i) inst.spool("M" + std::to_string(1000 + i) + ".MS$", TestMail(i));
  pid_t a = inst.start({"/ab1"}, "0.002", "a.out");
  pid_t b = inst.start({"/ab1"}, "0.002", "b.out");
  EXPECT_EQ(SpoolInstall::wait(a), 0);
  EXPECT_EQ(SpoolInstall::wait(b), 0);
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
  ExpectEachOnce(SpoolInstall::files(inst.in()), kCount);
  // Both took part.
  EXPECT_NE(SpoolInstall::read(inst.root() + "/a.out").find("Processing:"), std::string::npos);
  EXPECT_NE(SpoolInstall::read(inst.root() + "/b.out").find("Processing:"), std::string::npos);
}

// Killed at random moments, the engine never loses, doubles or truncates a
// message: each is in InDir exactly once or still waiting in OutDir.
TEST(SpoolLoop, KillNineLosesNothing) {
  SpoolInstall inst("kill");
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) inst.spool("K" + std::to_string(1000 + i) + ".MS$", TestMail(i));
  std::mt19937 rng(12345);
  for (int round = 0; round < 40 && !SpoolInstall::files(inst.out()).empty(); ++round) {
    pid_t pid = inst.start({"/ab1"}, "0.02");
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    ::kill(pid, SIGKILL);
    SpoolInstall::wait(pid);
    auto in = SpoolInstall::files(inst.in());
    auto out = SpoolInstall::files(inst.out());
    std::multiset<std::string> seen;
    for (auto& [n, b] : in) seen.insert(b);
    for (auto& [n, b] : out) seen.insert(b);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen.count(TestMail(i)), 1u) << "round " << round << " message " << i;
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount)) << "round " << round;
    for (auto& [n, b] : out) ASSERT_EQ(n.substr(n.size() - 4), ".MS$") << n;
  }
  ASSERT_EQ(inst.run(), 0);
  EXPECT_TRUE(SpoolInstall::files(inst.out()).empty());
  ExpectEachOnce(SpoolInstall::files(inst.in()), kCount);
}

}  // namespace

// ---------------------------------------------------------------------------
// Failing closed: a directory that fills up, a work directory that turns
// read-only, no scanner. Whatever fails, nothing infected or blocked is
// delivered and nothing is lost: each message is delivered as processed, or
// it waits in the spool under its own name.

namespace {

const std::string kGreeting = "Please find the files attached.\r\n";

// Bytes of a document: `size` bytes of printable noise, then `tail`.
std::string Document(std::size_t size, const std::string& tail = "") {
  std::mt19937 rng(static_cast<unsigned>(size));
  std::string bytes(size, ' ');
  for (char& c : bytes) c = static_cast<char>('a' + rng() % 26);
  return bytes + tail;
}

std::string AttachmentPart(const std::string& name, const std::string& bytes) {
  return "Content-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\n\r\n" + Base64(bytes);
}

std::string MultipartMail(const std::string& subject, const std::vector<std::string>& parts) {
  std::string m =
      "X-Really-To: <bob@example.com>\r\nFrom: Mallory <mallory@outside.example>\r\nTo: bob@example.com\r\n"
      "Subject: " +
      subject + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"fc1\"\r\n\r\n";
  for (const auto& p : parts) m += "--fc1\r\n" + p + "\r\n";
  return m + "--fc1--\r\n";
}

// One message of each kind, the spool names starting with `tag`: clean
// (byte for byte), plain text, a virus at the end of a large document, a
// blocked script.
std::map<std::string, std::string> FailClosedMails(const std::string& tag) {
  const std::string text = "Content-Type: text/plain\r\n\r\n" + kGreeting;
  return {
      {tag + "CLEAN.MS$", MultipartMail(tag + "clean", {text, AttachmentPart("figures.pdf", Document(120000))})},
      {tag + "PLAIN.MS$",
       "X-Really-To: <bob@example.com>\r\nFrom: a@outside.example\r\nSubject: " + tag + "plain\r\n\r\n" + kGreeting},
      {tag + "VIRUS.MS$",
       MultipartMail(tag + "virus", {text, AttachmentPart("report.doc", Document(200000, px::test::kEicar))})},
      {tag + "BLOCKED.MS$", MultipartMail(tag + "blocked", {text, AttachmentPart("evil.vbs", "MsgBox 1\r\n")})},
  };
}

// The spool after a run: each message delivered as processed (clean mail
// byte for byte, the virus and the script taken out) or still waiting under
// its own name; with `all`, every message delivered.
void ExpectFailedClosed(const SpoolGateway& gw, const std::map<std::string, std::string>& mails, bool all,
                        const std::string& context) {
  auto in = SpoolInstall::files(gw.in());
  auto out = SpoolInstall::files(gw.out());
  for (const auto& [name, bytes] : mails) {
    SCOPED_TRACE(context + " " + name);
    std::string delivered = name;
    delivered.back() = 'G';
    const bool done = in.count(delivered) == 1, waiting = out.count(name) == 1;
    ASSERT_NE(done, waiting) << "delivered " << done << ", waiting " << waiting;
    if (all) {
      EXPECT_TRUE(done);
    }
    const std::string& got = done ? in[delivered] : out[name];
    if (name.find("CLEAN") != std::string::npos || name.find("PLAIN") != std::string::npos) {
      EXPECT_EQ(got, bytes);
    } else if (done) {
      EXPECT_EQ(got.find("report.doc"), std::string::npos);
      EXPECT_EQ(got.find("evil.vbs"), std::string::npos);
      EXPECT_NE(got.find(kGreeting), std::string::npos);
    }
    in.erase(delivered);
    out.erase(name);
  }
  // Nothing else was handed on or left beside them.
  for (const auto& [name, bytes] : in) ADD_FAILURE() << context << ": stray delivered file " << name;
  for (const auto& [name, bytes] : out)
    if (name.substr(name.size() - 4) != ".OUT") ADD_FAILURE() << context << ": stray spool file " << name;
}

}  // namespace

// The work directory, then the spool directories, fill up after a growing
// number of bytes: every run leaves each message processed or waiting, and
// a run on free disks delivers all of them.
TEST(FailClosed, FullDirectoryNeverDeliversUnprocessedMail) {
  for (const std::string where : {"TEMP", "spool"}) {
    GatewayInstall gw("full-" + where, "AttachmentsNotAllowed=*.vbs\n");
    std::map<std::string, std::string> all;
    int round = 0;
    for (long long budget : {0LL, 600LL, 5000LL, 70000LL, 160000LL, 290000LL, 450000LL, 800000LL}) {
      const auto mails = FailClosedMails("R" + std::to_string(round++) + "_");
      for (const auto& [name, bytes] : mails) gw.spool(name, bytes);
      all.insert(mails.begin(), mails.end());
      ASSERT_EQ(0, gw.run({}, FullDiskEnvironment(gw.install() + where, budget))) << gw.output();
      ExpectFailedClosed(gw, all, false, where + " " + std::to_string(budget));
    }
    const std::string report = gw.report();
    EXPECT_NE(report.find("stays in the spool for another pass"), std::string::npos) << report;
    EXPECT_NE(report.find("No space left on device"), std::string::npos) << report;
    // A full disk is named as such, never as a failing device.
    EXPECT_EQ(report.find("Input/output error"), std::string::npos) << report;
    // Disk space again: everything goes on, nothing was set aside.
    ASSERT_EQ(0, gw.run()) << gw.output();
    ExpectFailedClosed(gw, all, true, where + " afterwards");
    if (HasFailure()) std::cerr << gw.output();
  }
}

// The same while the engine is killed at random moments.
TEST(FailClosed, FullDirectoryAndKillNineLoseNothing) {
  std::mt19937 rng(4711);
  for (const std::string where : {"TEMP", "spool"}) {
    GatewayInstall gw("fullkill-" + where, "AttachmentsNotAllowed=*.vbs\n");
    std::map<std::string, std::string> all;
    for (int i = 0; i < 3; ++i) {
      const auto mails = FailClosedMails("K" + std::to_string(i) + "_");
      for (const auto& [name, bytes] : mails) gw.spool(name, bytes);
      all.insert(mails.begin(), mails.end());
    }
    auto started = [&] {
      const std::string report = gw.report();
      std::size_t n = 0;
      for (std::size_t at = report.find("Processing: "); at != std::string::npos;
           at = report.find("Processing: ", at + 1))
        ++n;
      return n;
    };
    for (int round = 0; round < 8; ++round) {
      const long long budget = static_cast<long long>(rng() % 600000);
      const std::size_t before = started(), wanted = before + 1 + rng() % 3;
      px::Process engine = gw.start({"/ab1"}, FullDiskEnvironment(gw.install() + where, budget));
      ASSERT_TRUE(engine);
      // Killed somewhere inside its first few messages.
      for (int i = 0; i < 2000 && started() < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
      ::kill(engine.pid(), SIGKILL);
      engine.wait(60000);
      ExpectFailedClosed(gw, all, false, where + " round " + std::to_string(round));
    }
    ASSERT_EQ(0, gw.run()) << gw.output();
    ExpectFailedClosed(gw, all, true, where + " afterwards");
  }
}

// A work directory that turns read-only: the mail waits (nothing goes on
// unscanned) and goes on once the directory can be written again.
TEST(FailClosed, ReadOnlyWorkDirectoryMakesMailWait) {
  GatewayInstall gw("readonly", "AttachmentsNotAllowed=*.vbs\n");
  const auto mails = FailClosedMails("RO_");
  for (const auto& [name, bytes] : mails) gw.spool(name, bytes);
  ASSERT_EQ(0, gw.run({}, FullDiskEnvironment(gw.install() + "TEMP", 0, "EROFS"))) << gw.output();
  EXPECT_TRUE(SpoolInstall::files(gw.in()).empty());
  ExpectFailedClosed(gw, mails, false, "read-only");
  EXPECT_NE(gw.report().find("Read-only file system"), std::string::npos) << gw.report();
  ASSERT_EQ(0, gw.run()) << gw.output();
  ExpectFailedClosed(gw, mails, true, "writable again");
}

// No scanner at all: mail that needs scanning waits (one report line each,
// an alert), mail without attachments goes on; once a scanner is there, all
// of it is delivered as processed.
TEST(FailClosed, NoScannerMakesMailWait) {
  GatewayInstall gw("noscanner", "AttachmentsNotAllowed=*.vbs\n");
  fs::remove_all(gw.install() + "AVPLITE");
  const auto mails = FailClosedMails("NS_");
  for (const auto& [name, bytes] : mails) gw.spool(name, bytes);
  ASSERT_EQ(0, gw.run()) << gw.output();
  ExpectFailedClosed(gw, mails, false, "no scanner");
  auto in = SpoolInstall::files(gw.in());
  EXPECT_EQ(in.count("NS_PLAIN.MSG"), 1u);
  EXPECT_EQ(in.count("NS_VIRUS.MSG") + in.count("NS_CLEAN.MSG") + in.count("NS_BLOCKED.MSG"), 0u);
  const std::string report = gw.report();
  EXPECT_NE(report.find(gw.out() + "NS_VIRUS.MS$ stays in the spool for another pass: no virus scanner"),
            std::string::npos)
      << report;
  EXPECT_NE(gw.output().find("No virus scanner could look at the mail"), std::string::npos) << gw.output();
  InstallCommandLineScanner(gw.install());
  ASSERT_EQ(0, gw.run()) << gw.output();
  ExpectFailedClosed(gw, mails, true, "with a scanner");
}

// A real file system that is full (a small tmpfs holding the installation,
// the system root and the spool; needs root to mount it): the engine says
// why in a line and ends normally, never by a signal; once there is room,
// the mail goes on.
TEST(FailClosed, RealFullFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  px::test::TempDir tmp("realfull");
  const std::string disk = tmp.mkdir("disk");
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=72m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};
  px::set_sysroot(disk + "/sys");
  fs::create_directories(disk + "/sys");
  fs::create_directories(disk + "/install");
  SpoolGateway gw(disk, disk + "/install/", "AttachmentsNotAllowed=*.vbs\n");
  InstallCommandLineScanner(disk + "/install/");
  const auto mails = FailClosedMails("TF_");
  for (const auto& [name, bytes] : mails) gw.spool(name, bytes);

  // Fill the disk to the last byte.
  const std::string filler = disk + "/filler";
  {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(1 << 16, 'f');
    for (std::size_t size = block.size(); size > 0;)
      if (::write(fd, block.data(), size) < 0) size /= 2;
    ::close(fd);
  }
  // The output goes where there is room.
  auto run = [&](const std::vector<std::string>& args) {
    px::StartOptions options;
    options.working_dir = disk + "/install";
    options.extra_env = {"PARCELOX_SYSROOT=" + disk + "/sys", "PARCELOX_TEST_TIMESCALE=0.01"};
    int fd = ::open((tmp.str() + "/engine.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    options.stdout_fd = options.stderr_fd = fd;
    std::vector<std::string> argv = {disk + "/install/parcelox"};
    argv.insert(argv.end(), args.begin(), args.end());
    px::Process p = px::Process::start(argv, options);
    ::close(fd);
    if (!p || p.wait(120000) != px::WaitResult::Signaled) return -1;
    std::uint32_t code = 99;
    p.exit_code(&code);
    return static_cast<int>(code);
  };
  EXPECT_EQ(0, run({})) << SpoolInstall::read(tmp.str() + "/engine.out");
  EXPECT_EQ(0, run({"/ab1"})) << SpoolInstall::read(tmp.str() + "/engine.out");
  const std::string output = SpoolInstall::read(tmp.str() + "/engine.out");
  EXPECT_NE(output.find("TF_VIRUS.MS$ stays in the spool for another pass"), std::string::npos) << output;
  EXPECT_TRUE(output.find("No space left on device") != std::string::npos ||
              output.find("not enough space on the disk") != std::string::npos)
      << output;
  EXPECT_EQ(output.find("Input/output error"), std::string::npos) << output;
  ExpectFailedClosed(gw, mails, false, "full");

  fs::remove(filler);
  EXPECT_EQ(0, run({})) << SpoolInstall::read(tmp.str() + "/engine.out");
  ExpectFailedClosed(gw, mails, true, "room again");
}

}  // namespace px::engine
