#include "engine/base/settings.h"

#include <gtest/gtest.h>

#include "engine/base/engine_test_support.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace px::engine {

namespace {

std::string MirrorSection(const std::string& ini, const std::string& section) {
  return px::ini_mirror_key(ini) + "\\" + section;
}

TEST(Settings, MirrorPresentMeansTheFileIsNotRead) {
  TempInstall inst("mirror");
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=file.example\nReportDirectory=/tmp\n");
  const auto key = MirrorSection(Engine().main_ini, "General");
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "ReportDirectory", "/var/log"));

  EXPECT_EQ(GetMainIniValue("ReportDirectory"), "/var/log");
  // The section key exists without the value: the default, although the file has it.
  EXPECT_EQ(GetMainIniValue("PrimaryDomain", "dflt"), "dflt");
  std::string out;
  EXPECT_EQ(GetPrivateProfileStringReg("General", "PrimaryDomain", "", out, 100, Engine().main_ini), 0);
}

TEST(Settings, NoMirrorReadsTheFile) {
  TempInstall inst("nomirror");
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=file.example\n");
  std::string out;
  EXPECT_EQ(GetPrivateProfileStringReg("General", "PrimaryDomain", "", out, 100, Engine().main_ini), 12);
  EXPECT_EQ(out, "file.example");
  EXPECT_EQ(GetMainIniValue("Missing", "d"), "d");
}

TEST(Settings, MirrorValueTooLargeGivesDefault) {
  TempInstall inst("large");
  const auto key = MirrorSection(Engine().main_ini, "General");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "Long", std::string(50, 'x'));
  std::string out;
  EXPECT_EQ(GetPrivateProfileStringReg("General", "Long", "short", out, 50, Engine().main_ini), 0);
  EXPECT_EQ(out, "short");
  EXPECT_EQ(GetPrivateProfileStringReg("General", "Long", "short", out, 51, Engine().main_ini), 0);
  EXPECT_EQ(out, std::string(50, 'x'));
}

// In the engine's run an answer is read once and kept until the mirror is
// refreshed; a kept answer reads exactly as a fresh one (the caller's
// default and size still apply), and a change is seen after the refresh.
TEST(Settings, KeptAnswersLastUntilTheMirrorRefresh) {
  TempInstall inst("kept");
  inst.write("PARCELOX.LAN", "[PARCELOX]\nM8=Skipping %s\n");
  const auto key = MirrorSection(Engine().main_ini, "General");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "ReportDirectory", "/var/log");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "Long", std::string(50, 'x'));
  const std::string lan = Engine().install_dir + "PARCELOX.LAN";
  struct Case {
    const std::string* ini;
    const char* section;
    const char* key;
    const char* def;
    std::size_t size;
    std::int32_t rc;
    std::string want;
  } cases[] = {
      {&Engine().main_ini, "General", "ReportDirectory", "", 100, 0, "/var/log"},
      {&Engine().main_ini, "general", "reportdirectory", "", 5, 0, ""},  // too large: the default
      {&Engine().main_ini, "General", "PrimaryDomain", "dflt", 100, 0, "dflt"},
      {&Engine().main_ini, "General", "Long", "short", 50, 0, "short"},
      {&Engine().main_ini, "General", "Long", "short", 51, 0, std::string(50, 'x')},
      {&lan, "PARCELOX", "M8", "", 100, 11, "Skipping %s"},
      {&lan, "PARCELOX", "M9", "built in  ", 100, 8, "built in"},
      {&lan, "PARCELOX", "M8", "", 5, 4, "Skip"},
  };
  struct Off {
    ~Off() { KeepSettingsForTheRun(false); }
  } off;
  KeepSettingsForTheRun(true);
  for (int pass = 0; pass < 2; ++pass)  // read, then kept
    for (const auto& c : cases) {
      std::string out;
      EXPECT_EQ(GetPrivateProfileStringReg(c.section, c.key, c.def, out, c.size, *c.ini), c.rc) << c.key << pass;
      EXPECT_EQ(out, c.want) << c.key << " pass " << pass;
    }

  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "ReportDirectory", "/srv/log");
  inst.write("PARCELOX.LAN", "[PARCELOX]\nM8=Passing %s\n");
  auto m8 = [&] {
    std::string out;
    GetPrivateProfileStringReg("PARCELOX", "M8", "", out, 100, lan);
    return out;
  };
  // WIN.INI values (a missing one too) are kept the same way.
  ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "1"));
  EXPECT_EQ(KeyText(keys::win_ini::kExternalInterfaceDLL), "1");
  EXPECT_EQ(KeyValue(keys::win_ini::kIntegratedIvrel), std::nullopt);
  ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "2"));
  ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "IntegratedIvrel", "1"));
  EXPECT_EQ(GetMainIniValue("ReportDirectory"), "/var/log");
  EXPECT_EQ(m8(), "Skipping %s");
  EXPECT_EQ(KeyText(keys::win_ini::kExternalInterfaceDLL), "1");
  EXPECT_EQ(KeyValue(keys::win_ini::kIntegratedIvrel), std::nullopt);
  ForgetMirrorValues();
  EXPECT_EQ(GetMainIniValue("ReportDirectory"), "/srv/log");
  EXPECT_EQ(m8(), "Passing %s");
  EXPECT_EQ(KeyText(keys::win_ini::kExternalInterfaceDLL), "2");
  EXPECT_EQ(KeyValue(keys::win_ini::kIntegratedIvrel), "1");
}

TEST(Settings, WholeSectionFromMirror) {
  TempInstall inst("section");
  const auto key = MirrorSection(Engine().main_ini, "List");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "a", "1");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "b", "#");
  std::string out;
  EXPECT_EQ(GetPrivateProfileStringReg("List", nullptr, "", out, 100, Engine().main_ini), 6);
  EXPECT_EQ(out, std::string("a=1\0b\0\0", 7));
  // Too small for the second entry.
  EXPECT_LT(GetPrivateProfileStringReg("List", nullptr, "", out, 6, Engine().main_ini), 0);
}

TEST(Settings, SmtpConfigComesFromTheFileEvenWithAMirror) {
  TempInstall inst("smtp");
  inst.write("SMTP.INI", "[Config]\nOutDir=spool\\out\nInDir=/abs/in\n");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, MirrorSection(Engine().smtp_ini, "Config"), "OutDir", "mirror");
  std::string out_dir = GetSmtpConfigValue("OutDir");
  EXPECT_EQ(out_dir, "spool\\out");
  MakeInstallRelative(out_dir);
  EXPECT_EQ(out_dir, inst.dir() + "spool\\out");
  std::string in_dir = GetSmtpConfigValue("indir");
  MakeInstallRelative(in_dir);
  EXPECT_EQ(in_dir, "/abs/in");
  std::string empty;
  MakeInstallRelative(empty);
  EXPECT_EQ(empty, "");
}

TEST(Settings, RouterValues) {
  TempInstall inst("router");
  std::string out;
  // No key at all: default, nothing created.
  EXPECT_NE(GetRouterValue("Router", "ParkTime", "", out, 260, 1), 0);
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, std::string(kSmtpServerKey) + "\\Router"));

  px::reg_create_key(px::HKEY_LOCAL_MACHINE, std::string(kSmtpServerKey) + "\\Router");
  EXPECT_EQ(GetRouterValue("Router\\", "ParkTime", "", out, 260, 1), 0);
  EXPECT_EQ(out, "");
  auto created = px::reg_get_string(px::HKEY_LOCAL_MACHINE, std::string(kSmtpServerKey) + "\\Router", "ParkTime");
  ASSERT_TRUE(created.has_value());

  px::reg_set_string(px::HKEY_LOCAL_MACHINE, std::string(kSmtpServerKey) + "\\Router", "EnableParking", "1");
  EXPECT_EQ(GetRouterValue("Router", "EnableParking", "0", out, 260, 1), 0);
  EXPECT_EQ(out, "1");
  // Without write-back a missing value is not created.
  EXPECT_EQ(GetRouterValue("Router", "MailDelayInMin", "0", out, 260, 0), 0);
  EXPECT_FALSE(px::reg_get_string(px::HKEY_LOCAL_MACHINE, std::string(kSmtpServerKey) + "\\Router", "MailDelayInMin"));
}

// A key of the catalogue reads exactly as the engine's own read of it: the
// mirror answers where it has the section (a value too long for the key's
// limit reads as missing), the file where it has not, smtp.ini from the
// file, a missing Router value gets its default written back.
TEST(Settings, CatalogueKeysReadAsTheEngineReads) {
  TempInstall inst("keys");
  inst.write("PARCELOX.INI", "[ZipUnzip]\nCompressionMethod=" + std::string(2100, '7') + "\n");
  inst.write("SMTP.INI", "[Config]\nthisdomain=file.example\n[SMTP]\nMaximumHops=3\n");
  const auto general = MirrorSection(Engine().main_ini, "General");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, general, "ReportDirectory", "/var/log");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, general, "SaveProcessedMail", "0");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, MirrorSection(Engine().main_ini, "Config"), "LogFilePath",
                     std::string(300, 'l'));

  EXPECT_EQ(KeyText(keys::general::kReportDirectory), GetMainIniValue("ReportDirectory"));
  EXPECT_FALSE(KeyOn(keys::general::kSaveProcessedMail));
  EXPECT_TRUE(KeyOn(keys::general::kSaveUnprocessedMail));  // missing: "1"
  EXPECT_EQ(KeyValue(keys::general::kPrimaryDomain), std::nullopt);
  // Longer than the 259 characters of the key: missing in the mirror.
  EXPECT_EQ(KeyValue(keys::config::kLogFilePath), std::nullopt);
  EXPECT_EQ(KeyText(keys::config::kLogFilePath), GetMainIniSectionValue("Config", "LogFilePath", "", kShortValueMax));
  // No mirror of [ZipUnzip]: the file's value, cut to 1,999 characters.
  EXPECT_EQ(KeyText(keys::zip::kCompressionMethod), std::string(1999, '7'));
  EXPECT_EQ(KeyText(keys::smtp_config::kThisDomain), GetSmtpConfigValue("thisdomain"));
  EXPECT_EQ(KeyNumber(keys::smtp::kMaximumHops), 15);  // below 5

  const std::string router = std::string(kSmtpServerKey) + "\\Router";
  EXPECT_FALSE(KeyOn(keys::router::kEnableParking));
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, router));  // no key: nothing written
  px::reg_create_key(px::HKEY_LOCAL_MACHINE, router);
  EXPECT_FALSE(KeyOn(keys::router::kEnableParking));
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, router, "EnableParking"), "0");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, router, "ParkTime", std::string(260, '1'));
  EXPECT_EQ(KeyValue(keys::router::kParkTime), std::nullopt);  // too long: the default
}

}  // namespace

}  // namespace px::engine
