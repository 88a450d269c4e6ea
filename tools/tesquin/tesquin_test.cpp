// tesquin run as a program, from an installation of its own with a system
// root of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/testsupport.h"
#include "tools/sysinfo/report.h"

namespace px {
namespace {

class Tesquin : public ::testing::Test {
 protected:
  // A failed installation is a fatal failure, so gtest skips the test body instead of running a
  // program that is not there.
  void SetUp() override { ASSERT_TRUE(test::install_program(PX_BIN_DIR, "tesquin", inst_)); }

  // Starts the installed copy, not the one in PX_BIN_DIR, so that what the program writes beside
  // itself lands in inst_, where report() and ivrel() look.
  test::ProgramRun run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{inst_ + "/tesquin"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, tmp_.str());
  }

  // The assertion leaves only this helper when it fails; the calling test is marked failed but
  // runs on.
  void winIni(const std::string& text) { ASSERT_TRUE(test::write_file(sys_ + "/windows/WIN.INI", text)); }
  std::string report() const { return test::read_file(inst_ + "/Vantaro.txt"); }
  std::vector<std::string> ivrel() const { return profile_section_entries(inst_ + "/Vantaro.txt", "Ivrel"); }

  // Members are initialised in the order they are declared: tmp_ has to stay first, since sys_ and
  // inst_ are made inside it.
  test::TempDir tmp_{"tesquin"};
  std::string sys_ = tmp_.make_sysroot("sys");
  std::string inst_ = tmp_.mkdir("inst");
};

TEST_F(Tesquin, WithoutIvrelTheReportGoesBesideTheProgramAndTheLogSaysSo) {
  // An InstallDirectory of another section must not be taken for the one of [Ivrel]: the report
  // still has to appear in inst_ and the key to read as missing.
  winIni("[Parcelox]\r\nInstallDirectory=/elsewhere\r\n");
  test::ProgramRun r = run({"/E"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = report();
  ASSERT_TRUE(text.starts_with(sysinfo::reportBanner().toStdString() + "\r\n;")) << text;
  EXPECT_NE(text.find("\r\n[Machine]\r\nName="), std::string::npos);
  EXPECT_NE(text.find("\r\n[Storage]\r\n"), std::string::npos);
  EXPECT_EQ(ivrel(), (std::vector<std::string>{"AppName=KeyNotFound", "Version=KeyNotFound", "ServicePack=KeyNotFound",
                                               "InstallDirectory=KeyNotFound", "LastUpdateDate=KeyNotFound"}));
  const std::string log = test::read_file(inst_ + "/LOG/Tesquin.LOG");
  EXPECT_NE(log.find(" -> InstallDirectory= KeyNotFound in Win.ini [Ivrel] Section, assuming cur-path as apppath\r\n"),
            std::string::npos)
      << log;
}

TEST_F(Tesquin, ASecondRunRewritesOnlyIvrel) {
  winIni("");
  // The switch is taken without its slash here and in lower case below.
  ASSERT_EQ(run({"e"}).code, 0);
  const std::string first = report();
  const std::size_t at = first.find("[Ivrel]");
  ASSERT_NE(at, std::string::npos);

  // The family installed here since: its keys, an empty service pack (no
  // line, so the old one stays) and the last update in its eupdate.ini.
  winIni("[Ivrel]\r\nAppName=Ivrel Gateway\r\nVersion=5.1\r\nServicePack=\r\nInstallDirectory=" + inst_ + "\r\n");
  test::write_file(inst_ + "/eupdate.ini", "[Config]\r\nLastUpdate=03/01/2024\r\n");
  test::ProgramRun r = run({"/e"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string second = report();
  // Everything before the offset of "[Ivrel]" in the first report must be unchanged, so the two
  // prefixes of that length are compared.
  EXPECT_EQ(second.substr(0, at), first.substr(0, at));  // the inventory byte for byte
  EXPECT_EQ(ivrel(), (std::vector<std::string>{"AppName=Ivrel Gateway", "Version=5.1", "ServicePack=KeyNotFound",
                                               "InstallDirectory=" + inst_, "LastUpdateDate=03/01/2024"}));
}

TEST_F(Tesquin, AReportNotOursIsReplacedWhole) {
  // The trailing slash must not keep the report from being found, and the value is expected back
  // with its slash.
  winIni("[Ivrel]\r\nInstallDirectory=" + inst_ + "/\r\n");
  // This file has an [Ivrel] section but lacks the banner. Were only the section rewritten,
  // "something else" would stay in front and the banner check would fail.
  test::write_file(inst_ + "/Vantaro.txt", "something else\r\n[Ivrel]\r\nAppName=old\r\n");
  ASSERT_EQ(run({"/E"}).code, 0);
  EXPECT_TRUE(report().starts_with(sysinfo::reportBanner().toStdString()));
  EXPECT_EQ(ivrel(), (std::vector<std::string>{"AppName=KeyNotFound", "Version=KeyNotFound", "ServicePack=KeyNotFound",
                                               "InstallDirectory=" + inst_ + "/", "LastUpdateDate=KeyNotFound"}));
}

TEST_F(Tesquin, RunsThatWriteNothing) {
  struct Case {
    const char* name;
    std::string winIni;
    std::vector<std::string> args;
  } cases[] = {
      {"no /E", "", {}},
      {"another argument", "", {"/X"}},
      {"install directory missing", "[Ivrel]\r\nInstallDirectory=" + tmp_.sub("gone") + "\r\n", {"/E"}},
      {"install directory empty", "[Ivrel]\r\nInstallDirectory=\r\n", {"/E"}},
  };
  // The cases share one installation, so a report left by one would also fail those after it; the
  // trace names the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winIni(c.winIni);
    test::ProgramRun r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(file_exists(inst_ + "/Vantaro.txt"));
    EXPECT_FALSE(path_exists(tmp_.sub("gone")));
  }
  // Checked once for all four cases, as a log written by one of them would still be there.
  EXPECT_FALSE(path_exists(inst_ + "/LOG"));
}

}  // namespace
}  // namespace px
