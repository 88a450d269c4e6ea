#include "utility/setting_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

using px::ReadAs;
using px::SettingKey;
namespace keys = px::keys;

using Raw = std::optional<std::string>;
const Raw kMissing = std::nullopt;

// Each switch kind over the values that tell them apart.
TEST(SettingSwitch, EveryKindOverTheValuesThatMatter) {
  struct Row {
    ReadAs how;
    bool empty, zero, one, ten, zero_one, x;
  };
  const Row rows[] = {
      {ReadAs::kExact1, false, false, true, false, false, false},
      {ReadAs::kNot0, true, false, true, true, true, true},
      {ReadAs::kBegins1, false, false, true, true, false, false},
      {ReadAs::kNotBegins0, true, false, true, true, false, true},
      {ReadAs::kEmptyOr1, true, false, true, false, false, false},
      {ReadAs::kSet, false, false, true, true, true, true},
      {ReadAs::kText, false, false, false, false, false, false},  // no switch: off
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.how));
    EXPECT_EQ(px::SwitchReads(r.how, ""), r.empty);
    EXPECT_EQ(px::SwitchReads(r.how, "0"), r.zero);
    EXPECT_EQ(px::SwitchReads(r.how, "1"), r.one);
    EXPECT_EQ(px::SwitchReads(r.how, "10"), r.ten);
    EXPECT_EQ(px::SwitchReads(r.how, "01"), r.zero_one);
    EXPECT_EQ(px::SwitchReads(r.how, "x"), r.x);
  }
}

// A missing value takes the default before the comparison; an empty one
// does only where the key says so.
TEST(SettingSwitch, MissingReadsTheDefault) {
  struct Row {
    const SettingKey& key;
    Raw raw;
    bool on;
  };
  const Row rows[] = {
      {keys::general::kSaveProcessedMail, kMissing, true},  // != "0", default "1"
      {keys::general::kSaveProcessedMail, "", true},
      {keys::general::kSaveProcessedMail, "0", false},
      {keys::general::kAttachmentBackup, kMissing, false},                              // == "1", default "0"
      {keys::general::kContentCheckDisabledForRepliedOrForwardedMail, kMissing, true},  // == "1", default "1"
      {keys::general::kContentCheckDisabledForRepliedOrForwardedMail, "", false},
      {keys::general::kShowAlertDialog, kMissing, true},  // not beginning "0", default "1"
      {keys::general::kShowAlertDialog, "0x", false},
      {keys::warning::kEnabled, kMissing, false},  // not beginning "0", default "0"
      {keys::warning::kEnabled, "yes", true},
      {keys::domain::kDisclaimerEnabled, kMissing, true},       // default "1"
      {keys::general::kDeleteHTMLWithScripts, kMissing, true},  // empty or "1"
      {keys::general::kDeleteHTMLWithScripts, "2", false},
      {keys::router::kEnableParking, kMissing, false},  // set, default "0"
      {keys::router::kEnableParking, "yes", true},
      {keys::smtp_server::kControlSMTPTraffic, "", true},  // an empty value reads "1"
      {keys::smtp_server::kControlSMTPTraffic, "0", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.key.name) + "=" + r.raw.value_or("<missing>"));
    EXPECT_EQ(px::SettingOn(r.key, r.raw), r.on);
  }
  // The engine's second reading of the same value.
  EXPECT_TRUE(px::SettingOnAs(keys::general::kInstalledForIvrel, ReadAs::kBegins1, "1x"));
  EXPECT_FALSE(px::SettingOn(keys::general::kInstalledForIvrel, "1x"));
}

TEST(SettingText, DefaultsAndSections) {
  EXPECT_EQ(px::SettingText(keys::general::kWarningMailsFromUser, kMissing), "postmaster");
  EXPECT_EQ(px::SettingText(keys::general::kWarningMailsFromUser, ""), "postmaster");
  EXPECT_EQ(px::SettingText(keys::general::kWarningMailsFromUser, "guard@a.example"), "guard@a.example");
  EXPECT_EQ(px::SettingText(keys::general::kQuarantineDirectory, ""), "");
  EXPECT_EQ(px::SettingText(keys::domain::kDisclaimerFile, kMissing, "a.example"), "a.example");
  EXPECT_EQ(px::SettingText(keys::domain::kDisclaimerFile, "own.txt", "a.example"), "own.txt");
}

TEST(SettingNumber, EveryNumberKind) {
  struct Row {
    const SettingKey& key;
    Raw raw;
    std::int64_t number;
  };
  const Row rows[] = {
      // The C library's reading.
      {keys::general::kMaxReportSize, kMissing, 0},
      {keys::general::kMaxReportSize, " 12kb", 12},
      {keys::general::kMaxReportSize, "-3", -3},
      {keys::general::kMaxReportSize, "kb", 0},
      // Below the range: the fallback.
      {keys::general::kLoadFactor, "0", 1},
      {keys::general::kLoadFactor, "3", 3},
      {keys::smtp::kMaximumHops, kMissing, 15},
      {keys::smtp::kMaximumHops, "", 15},
      {keys::smtp::kMaximumHops, "4", 15},
      {keys::smtp::kMaximumHops, "30", 30},
      // Leading digits only, saturating; empty reads the default.
      {keys::general::kScanControlPolicy, kMissing, 9},
      {keys::general::kScanControlPolicy, "", 9},
      {keys::general::kScanControlPolicy, "15x", 15},
      {keys::general::kScanControlPolicy, "-5", 0},
      {keys::general::kScanControlPolicy, "+9", 0},
      {keys::general::kScanControlPolicy, "99999999999", 2147483647},
      // A whole integer, else the default.
      {keys::general::kMaxQuarantineSize, kMissing, 5000},
      {keys::general::kMaxQuarantineSize, " 2500 ", 2500},
      {keys::general::kMaxQuarantineSize, "25x", 5000},
      {keys::general::kMaxQuarantineSize, "", 5000},
      {keys::general::kMaxQuarantineSize, "99999999999999999999", 5000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.key.name) + "=" + r.raw.value_or("<missing>"));
    EXPECT_EQ(px::SettingNumber(r.key, r.raw), r.number);
  }
}

TEST(SettingList, SplitAsTheEngineSplits) {
  EXPECT_EQ(px::SettingList(keys::general::kAdminEmailID, " a@x , ,b@x,"), (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_TRUE(px::SettingList(keys::general::kAdminEmailID, kMissing).empty());
  EXPECT_EQ(px::SettingList(keys::general::kScriptTags, ""), (std::vector<std::string>{"IFRAME", "OBJECT", "APPLET"}));
  EXPECT_EQ(px::SwitchText(true), "1");
  EXPECT_EQ(px::SwitchText(false), "0");
}

TEST(SettingPlace, SectionsAndNames) {
  EXPECT_EQ(px::SectionOf(keys::general::kReplaceDomain), "General");
  EXPECT_EQ(px::NameOf(keys::general::kReplaceDomain, {.number = 3}), "ReplaceDomain3");
  EXPECT_EQ(px::SectionOf(keys::warning::kEnabled, {.section = "VirusWarningToAdmin"}), "VirusWarningToAdmin");
  EXPECT_EQ(px::SectionOf(keys::smtp_server::kForwardMailFrom, {.section = "*@a.example", .number = 2}),
            "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\ForwardMailFrom\\*@a.example");
  EXPECT_EQ(px::NameOf(keys::smtp_server::kForwardMailFrom, {.number = 2}), "User2");
}

TEST(SettingFresh, InstallRelativeValues) {
  EXPECT_EQ(px::FreshText(keys::general::kReportDirectory, "/opt/px/"), "/opt/px/Log");
  EXPECT_EQ(px::FreshText(keys::general::kMaxReportSize, "/opt/px/"), "100");
  EXPECT_EQ(px::FreshText(keys::general::kPrimaryDomain, "/opt/px/"), "");
  EXPECT_EQ(keys::warning::FreshSubject(keys::warning::kSections[3], false), "Virus Warning from Parcelox!");
  EXPECT_EQ(keys::warning::FreshSubject(keys::warning::kSections[3], true), "Virus Warning from Oxbarrow Parcelox!");
  EXPECT_EQ(keys::warning::FreshSubject(keys::warning::kSections[11], false), "");
}

// The console's way: straight to the files of the installation.
class SettingFilesTest : public ::testing::Test {
 protected:
  px::test::TempRoot root_;
  px::SettingFiles files_{root_.work()};
};

TEST_F(SettingFilesTest, IniValuesReadWriteAndDelete) {
  const auto reader = files_.Reader();
  const auto writer = files_.Writer();
  EXPECT_EQ(files_.PathOf(px::SettingFile::kMainIni), root_.work() + "/Parcelox.ini");
  EXPECT_FALSE(px::ReadSetting(keys::general::kSaveProcessedMail, reader));
  EXPECT_TRUE(px::ReadOn(keys::general::kSaveProcessedMail, reader));

  ASSERT_TRUE(px::WriteOn(keys::general::kSaveProcessedMail, writer, false));
  EXPECT_EQ(px::profile_get_string(root_.work("Parcelox.ini"), "General", "SaveProcessedMail"), "0");
  EXPECT_FALSE(px::ReadOn(keys::general::kSaveProcessedMail, reader));

  // Another letter case in the file is the same key.
  ASSERT_TRUE(px::profile_write_string(root_.work("Parcelox.ini"), "general", "quarantineeveryfile", "1"));
  EXPECT_TRUE(px::ReadOn(keys::general::kQuarantineEveryFile, reader));

  ASSERT_TRUE(px::WriteList(keys::general::kReplaceDomain, writer, {"a.example", "b.example"}, {.number = 2}));
  EXPECT_EQ(px::ReadList(keys::general::kReplaceDomain, reader, {.number = 2}),
            (std::vector<std::string>{"a.example", "b.example"}));
  ASSERT_TRUE(px::WriteNumber(keys::smtp::kMaximumHops, writer, 30));
  EXPECT_EQ(px::profile_get_string(root_.work("smtp.ini"), "SMTP", "MaximumHops"), "30");
  ASSERT_TRUE(px::WriteText(keys::warning::kEnabled, writer, "0", {.section = "VirusWarningToAdmin"}));
  EXPECT_FALSE(px::ReadOn(keys::warning::kEnabled, reader, {.section = "VirusWarningToAdmin"}));

  ASSERT_TRUE(px::DeleteSetting(keys::general::kSaveProcessedMail, writer));
  EXPECT_FALSE(px::ReadSetting(keys::general::kSaveProcessedMail, reader));

  // A value longer than the engine reads comes whole: a page must not cut it.
  const std::string long_list(keys::kGeneralMax + 50, 'a');
  ASSERT_TRUE(px::WriteText(keys::general::kDoNotScanMailsToUser, writer, long_list));
  EXPECT_EQ(px::ReadText(keys::general::kDoNotScanMailsToUser, reader), long_list);
}

TEST_F(SettingFilesTest, WinIniAndRegistry) {
  const auto reader = files_.Reader();
  const auto writer = files_.Writer();
  EXPECT_FALSE(px::ReadSetting(keys::win_ini::kOxbarrow, reader));
  ASSERT_TRUE(px::WriteText(keys::win_ini::kOxbarrow, writer, "1"));
  EXPECT_TRUE(px::ReadOn(keys::win_ini::kOxbarrow, reader));
  EXPECT_EQ(px::profile_get_string(px::win_ini_path(), "Parcelox", "Oxbarrow"), "1");

  EXPECT_EQ(px::ReadText(keys::router::kEnableParking, reader), "0");
  ASSERT_TRUE(px::WriteOn(keys::router::kEnableParking, writer, true));
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, keys::router::kRouter, "EnableParking"), "1");

  // DWORD values travel as decimal text; text that is no number is refused.
  ASSERT_TRUE(px::WriteNumber(keys::outside::kInfectAction, writer, 3));
  EXPECT_EQ(px::reg_get_dword(px::HKEY_LOCAL_MACHINE, keys::outside::kAntiVirenKit, "InfectAction"), 3u);
  EXPECT_EQ(px::ReadNumber(keys::outside::kInfectAction, reader), 3);
  EXPECT_FALSE(px::WriteText(keys::outside::kInfectAction, writer, "three"));

  ASSERT_TRUE(px::reg_set_string(px::HKEY_CURRENT_USER, keys::outside::kInternetSettings, "ProxyServer", "p:8080"));
  EXPECT_EQ(px::ReadText(keys::outside::kProxyServer, reader), "p:8080");

  ASSERT_TRUE(px::DeleteSetting(keys::router::kEnableParking, writer));
  EXPECT_FALSE(px::ReadSetting(keys::router::kEnableParking, reader));
}

// A registry value that cannot be read is no missing one: the read answers
// nullopt as for a missing value, and the files (also through a reader
// made of them before) say why; a value that is not there says nothing.
TEST_F(SettingFilesTest, ARegistryThatCannotBeReadIsNoMissingValue) {
  // The keys of each way a registry value is stored.
  const SettingKey* const kinds[] = {&keys::router::kEnableParking, &keys::outside::kInfectAction,
                                     &keys::outside::kProxyServer};
  // What went otherwise than `readable` says, for each kind of value.
  const auto wrong = [&](bool readable) {
    std::string out;
    for (const SettingKey* key : kinds) {
      const px::SettingFiles files(root_.work());
      const auto reader = files.Reader();
      if (px::ReadSetting(*key, reader)) out += std::string(key->name) + " read; ";
      const std::string why = files.RegistryFault().why;
      if (readable ? !why.empty() : why.find("registry.db") == std::string::npos)
        out += std::string(key->name) + " (" + why + "); ";
    }
    return out;
  };
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "Kept", "1"));  // the store exists
  EXPECT_EQ(px::test::ReadersOverBrokenStores(wrong), "");
}

// Whatever goes in, a settings file written is the product group's alone:
// one that others could read loses that before a secret goes in.
TEST_F(SettingFilesTest, ASecretGoesOnlyIntoAPrivateFile) {
  const auto writer = files_.Writer();
  const std::string ini = root_.work("Parcelox.ini");
  auto mode = [&] {
    struct stat st {};
    return ::stat(ini.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  ASSERT_TRUE(px::WriteText(keys::general::kPrimaryDomain, writer, "example.org"));
  EXPECT_EQ(mode(), 0660u);
  ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
  ASSERT_TRUE(px::WriteText(keys::general::kPrimaryDomain, writer, "example.net"));
  EXPECT_EQ(mode(), 0660u);
  struct {
    const SettingKey* key;
    const char* value;
  } secrets[] = {{&keys::config::kPassword, "S3cretSite"},
                 {&keys::http::kHTTPProxyPassword, "S3cretProxy"},
                 {&keys::config::kSourceURL, "http://web:UrlS3cret@host/upd"}};
  for (const auto& s : secrets) {
    ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
    ASSERT_TRUE(px::WriteText(*s.key, writer, s.value)) << s.key->name;
    EXPECT_EQ(mode(), 0660u) << s.key->name;
  }
}

TEST_F(SettingFilesTest, FilesOutsideTheInstallationAreNotReached) {
  EXPECT_EQ(files_.PathOf(px::SettingFile::kKelsallIni), "");
  EXPECT_FALSE(px::ReadSetting(keys::kelsall::kSmtpIn, files_.Reader()));
  EXPECT_FALSE(px::WriteText(keys::kelsall::kSmtpIn, files_.Writer(), "2525"));
  EXPECT_EQ(px::ReadText(keys::kelsall::kSmtpIn, files_.Reader()), "25");
}

}  // namespace

}  // namespace px
