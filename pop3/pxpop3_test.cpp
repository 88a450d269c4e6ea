// Black-box: pxpop3 fetches from Dovecot into spool files, and the engine
// in directory mode takes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/testsupport.h"
#include "pop3/pop3_test_support.h"

namespace px::pop3 {
namespace {

namespace fs = std::filesystem;

// Reads each regular file of `dir` whole, keyed by file name; subdirectories are skipped. The
// tests compare the map's size with the two delivered messages, so a stray extra file fails them
// too.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = px::test::read_file(e.path());
  return out;
}

// Each test gets its own server and mailbox. `tmp_` is declared first because the other members
// use it: it is built before them and destroyed after them, so Dovecot is stopped while its
// directory still exists.
class PxPop3 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() also keeps the test body from running, so `dovecot_` may stay null here.
    if (!test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
    dovecot_ = std::make_unique<test::Dovecot>(tmp_);
    dovecot_->AddUser("box", "s3cret");
    // User and mail have to be in place before Start(), which writes the password file and, as
    // root, hands the mail tree to the mail user. This message carries traps: a forged
    // X-Really-To, a recipient whose domain merely ends in "a.test", and a body line that begins
    // with dots.
    dovecot_->Deliver("box", "1000.M0.test",
                      "X-Really-To: evil@elsewhere.test\nFrom: Sender <s@remote.test>\nTo: bob@a.test, x@evila.test\n"
                      "Subject: first\nMessage-ID: <m1@remote.test>\n\nhello\n..dots\n");
    // The empty From is deliberate: the spool test expects a substitute address for it.
    dovecot_->Deliver("box", "1001.M1.test", "From:\nTo: carol@a.test\nSubject: second\n\nbody two\n");
    ASSERT_TRUE(dovecot_->Start()) << dovecot_->log();
    px::test::write_file(password_, "s3cret\n");
  }

  // `args` follow the connection options, so a test passes further options first and then the
  // command with its operands. The password file is read anew by each run, which lets a test
  // change the password between runs.
  px::test::ProgramRun Pxpop3(std::vector<std::string> args) {
    std::vector<std::string> argv = {std::string(PX_BIN_DIR) + "/pxpop3",
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(dovecot_->port()),
                                     "--user",
                                     "box",
                                     "--password-file",
                                     password_};
    argv.insert(argv.end(), args.begin(), args.end());
    return px::test::run_program(argv);
  }

  px::test::TempRoot tmp_{"pxpop3"};
  std::unique_ptr<test::Dovecot> dovecot_;
  std::string password_ = tmp_.sub("password");
};

TEST_F(PxPop3, ListAndFetch) {
  auto run = Pxpop3({"list"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The space after the number matters: "stat 20 " would not match.
  EXPECT_NE(run.out.find("stat 2 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("uidl 2 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("list 2 "), std::string::npos) << run.out;

  const std::string dir = tmp_.mkdir("fetched");
  run = Pxpop3({"fetch", dir});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto files = Files(dir);
  ASSERT_EQ(files.size(), 2u);
  bool dots = false;
  // POP3 doubles a leading dot on the wire, so "..dots" travels as "...dots". Just one dot may be
  // removed: both "...dots" and ".dots" would fail this search.
  for (const auto& [name, text] : files) dots |= text.find("\r\n..dots\r\n") != std::string::npos;
  EXPECT_TRUE(dots);

  // A wrong password ends the session with code 2, and no password shows.
  px::test::write_file(password_, "wrong\n");
  run = Pxpop3({"--trace", "list"});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("> PASS ****"), std::string::npos) << run.err;
  // This searches all of stderr, so even an error text containing the word "wrong" would fail it.
  EXPECT_EQ(run.err.find("wrong"), std::string::npos) << run.err;
}

TEST_F(PxPop3, SpoolFilesTheEngineTakes) {
  const std::string spool = tmp_.mkdir("spool"), program = tmp_.mkdir("program");
  auto run = Pxpop3({"--type", "wildcard", "--targets", "a.test", "--thisdomain", "a.test", "--path-star",
                     "--program-dir", program, "spool", spool});
  ASSERT_EQ(run.code, 0) << run.err;
  auto files = Files(spool);
  ASSERT_EQ(files.size(), 2u) << run.out;
  std::string first, second;
  for (const auto& [name, text] : files) {
    EXPECT_TRUE(name.starts_with("POP") && name.ends_with(".msg")) << name;
    (text.find("Subject: first") != std::string::npos ? first : second) = text;
  }
  EXPECT_EQ(first.substr(0, first.find("From:")),
            "X-Really-To: bob@a.test\r\nX-Download-Type: Wildcard\r\nX-Downloader: QUENBY\r\n"
            "Return-Path:  <s@remote.test>\r\n");
  EXPECT_EQ(first.find("evil@elsewhere.test"), std::string::npos);
  EXPECT_NE(first.find("\r\n\r\nhello\r\n..dots\r\n"), std::string::npos);
  // The cut is at "Subject:" here, as the replaced From line is itself under test. Unlike the
  // first message, this one gets no Return-Path.
  EXPECT_EQ(second.substr(0, second.find("Subject:")),
            "X-Really-To: carol@a.test\r\nX-Download-Type: Wildcard\r\nX-Downloader: QUENBY\r\n"
            "From: unknown@unknown\r\nTo: carol@a.test\r\n");

  // The engine in directory mode takes both.
  const std::string install = tmp_.mkdir("install") + "/", out = tmp_.mkdir("out");
  for (const char* prog : {"parcelox", "welbrin", "brinmore"})
    fs::copy_file(fs::path(PX_BIN_DIR) / prog, install + prog, fs::copy_options::overwrite_existing);
  // These are the directories that InDir and OutDir name in SMTP.INI below.
  fs::create_directories(install + "spool/in");
  fs::create_directories(install + "spool/out");
  px::test::write_file(install + "SMTP.INI",
                       "[Config]\r\nthisdomain=a.test\r\nInDir=spool/in\r\nOutDir=spool/out\r\n[SMTP]\r\n"
                       "MaximumHops=15\r\n[LocalDomains]\r\na.test=\r\n");
  px::test::write_file(install + "PARCELOX.INI", "[General]\r\nPrimaryDomain=a.test\r\nDisablePrintf=0\r\n");
  run = px::test::run_program({"/usr/bin/env", "PARCELOX_SYSROOT=" + tmp_.sysroot(), "PARCELOX_TEST_TIMESCALE=0.01",
                               install + "parcelox", spool, out},
                              install);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  files = Files(out);
  ASSERT_EQ(files.size(), 2u) << run.out;
  for (const auto& [name, text] : files) {
    // The case differs from the ".msg" of the spool files, and ends_with() tells them apart.
    EXPECT_TRUE(name.ends_with(".MSG")) << name;
    // Searching backwards from position 0 can match only at the start, so X-Really-To must still
    // be the first line.
    EXPECT_EQ(text.rfind("X-Really-To: ", 0), 0u) << text;
  }
  EXPECT_NE(run.out.find("To: bob@a.test"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("To: carol@a.test"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace px::pop3
