// End to end: mail fetched by "quenby /a" from a real Dovecot into the
// spool of an installation is scanned by the engine's spool pass with no
// hand step: the engine (scanning in process through brannock with the
// ClamAV adapter and our own test signature database) delivers the message
// with the EICAR attachment removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "engine/base/engine_test_support.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "pop3/pop3_test_support.h"

namespace px::pop3 {
namespace {

namespace fs = std::filesystem;
using px::engine::SpoolGateway;

std::vector<std::string> Names(const std::string& dir, const std::string& ending) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().ends_with(ending)) out.push_back(e.path().filename().string());
  return out;
}

TEST(QuenbyToEngine, FetchedEicarIsScannedAndRemoved) {
  if (!test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
  px::test::TempRoot root("quenbyscan");
  const std::string install = root.mkdir("install") + "/";
  // The engine's installation: its spool "spool/out" (smtp.ini OutDir), the
  // delivered mail in "spool/in", in-process scanning over our database.
  SpoolGateway gw(root.str(), install, "ReportDirectory=" + install + "\nPerformLocalScan=1\n");
  const std::string avplite = install + "AVPLITE";
  fs::create_directories(avplite);
  ASSERT_TRUE(px::test::write_ndb(avplite + "/parcelox-test.ndb"));
  for (const char* lib : {"orrington.so", "brannock.so", "kavssdi.so"})
    fs::create_symlink(std::string(PX_BIN_DIR) + "/" + lib, install + lib);
  ASSERT_TRUE(profile_write_string(win_ini_path(), "Parcelox", "InstallDirectory", install));
  ASSERT_TRUE(profile_write_string(win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH", avplite));

  // The downloader beside the engine, as installed: its message path is the
  // engine's spool (spelt in another letter case), its extension the
  // default one.
  ASSERT_TRUE(px::test::install_program(PX_BIN_DIR, "quenby", install));
  test::Dovecot dovecot(root);
  dovecot.AddUser("bob", "pw");
  dovecot.Deliver("bob", "1.M1.t",
                  "From: Eve <eve@remote.net>\nTo: bob@example.com\nSubject: fetched\nMessage-ID: <e2e@remote.net>\n"
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
                  "Hello through POP3.\n--b1\nContent-Type: application/octet-stream; name=\"eicar.com\"\n"
                  "Content-Disposition: attachment; filename=\"eicar.com\"\n\n" +
                      px::test::kEicar + "\n--b1--\n");
  ASSERT_TRUE(dovecot.Start()) << dovecot.log();
  std::mt19937 random(5);
  px::test::write_file(install + "popserv.dat",
                       "[Config]\r\nactive=1\r\nostranepath=" + install + "\r\nMessagePath=" + install +
                           "SPOOL/Out\r\nthisdomain=example.com\r\n[127.0.0.1]\r\nActive=1\r\nPort=" +
                           std::to_string(dovecot.port()) + "\r\n[USR:127.0.0.1]\r\nID1=1\r\n");
  px::test::write_file(install + "popacct.dat", "[ID1]\r\nUSR=bob\r\nPassword=" + *EncodePassword("pw", random) +
                                                    "\r\nDEL=0\r\nSIZ=0\r\nActive=1\r\nMPOP=0\r\nADR=bob@example.com\r\n");
  px::StartOptions o;
  o.working_dir = install;
  o.extra_env = {"PARCELOX_SYSROOT=" + root.sysroot(), "QT_QPA_PLATFORM=offscreen"};
  px::Process quenby = px::Process::start({install + "quenby", "/a"}, o);
  ASSERT_EQ(quenby.wait(300000), px::WaitResult::Signaled);
  const auto waiting = Names(gw.out(), ".MS$");
  ASSERT_EQ(waiting.size(), 1u) << px::test::read_file(install + "bob@127.0.0.1.log");
  EXPECT_TRUE(Names(gw.out(), ".msg").empty());

  // The engine's spool pass takes it.
  ASSERT_EQ(gw.run(), 0) << gw.output();
  EXPECT_TRUE(Names(gw.out(), ".MS$").empty()) << gw.output();
  std::string base = waiting[0];
  base.resize(base.size() - 4);
  const std::string delivered = gw.delivered(base + ".MSG");
  ASSERT_NE(delivered, "") << gw.output() << gw.report();
  EXPECT_TRUE(delivered.starts_with("X-Really-To: ")) << delivered;
  EXPECT_NE(delivered.find("bob@example.com"), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("Hello through POP3."), std::string::npos) << delivered;
  EXPECT_EQ(delivered.find(px::test::kEicar), std::string::npos) << delivered;
  EXPECT_NE(gw.report().find(px::test::kEicarName), std::string::npos) << gw.report();
}

}  // namespace
}  // namespace px::pop3
