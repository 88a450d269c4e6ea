/*
 * Runs the default settings writer on real ini files in temporary directories and reads the
 * results back through the profile functions, as raw text or as file modes. The fixture gives each
 * test its own installation directory, so a run starts without ini files unless the test writes
 * them first. Several tests depend on that starting state, because the writer leaves filled keys
 * alone and a second run in the same directory shows what is kept. The last test calls the
 * single-key function directly, without the catalogue.
 */
#include "console/shell/default_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/profile.h"
#include "platform/testsupport.h"

namespace {

class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.make_sysroot();
    // The slash is needed because file names and directory values are appended to this string as
    // they are.
    install_ = dir_.mkdir("install") + "/";
  }
  std::string value(const char* file, const char* section, const char* key) const {
    // The marker tells an absent key from one stored empty, which reads back as "".
    return px::profile_find(install_ + file, section, key).value_or("(missing)");
  }

  px::test::TempDir dir_{"defaults"};
  std::string install_;
};

TEST_F(DefaultsTest, OnlyMissingOrEmptyKeysGetTheirDefault) {
  struct Case {
    const char* stored;  // [General] line in the file, "" for none
    const char* after;
  };
  // The third case leaves the key out entirely. The fourth shows that key names match in any
  // letter case and that "0" after a blank counts as stored, so 100 does not replace it.
  for (const Case& c : {Case{"MaxReportSize=500", "500"}, Case{"MaxReportSize=", "100"}, Case{"", "100"},
                        Case{"maxreportsize= 0", "0"}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(px::test::write_file(install_ + "Parcelox.ini", std::string("[General]\r\n") + c.stored + "\r\n"));
    ASSERT_TRUE(px::WriteDefaultSettings(install_, false));
    EXPECT_EQ(value("Parcelox.ini", "General", "MaxReportSize"), c.after);
  }
}

TEST_F(DefaultsTest, SubjectsNameTheEditionOnlyWhenTheyAreWritten) {
  ASSERT_TRUE(px::WriteDefaultSettings(install_, true));
  EXPECT_EQ(value("Parcelox.ini", "VirusWarningToAdmin", "Subject"), "Virus Warning from Oxbarrow Parcelox!");
  EXPECT_EQ(value("Parcelox.ini", "AttachmentRemovedWarningToSender", "Subject"),
            "Attachments not Delivered by Oxbarrow Parcelox!");
  EXPECT_EQ(value("Parcelox.ini", "UpdatedMessageToAdmin", "Subject"), "(missing)");
  EXPECT_EQ(value("Parcelox.ini", "ContentWarningToSender", "Enabled"), "0");
  // The edition changes: subjects that are there stay.
  ASSERT_TRUE(px::WriteDefaultSettings(install_, false));
  // The first run stored a subject, so the second finds it filled and returns before writing.
  EXPECT_EQ(value("Parcelox.ini", "VirusWarningToAdmin", "Subject"), "Virus Warning from Oxbarrow Parcelox!");

  // The other edition's subject can only be seen in a directory where none has been written yet.
  const px::test::TempDir other("defaults2");
  ASSERT_TRUE(px::WriteDefaultSettings(other.str() + "/", false));
  EXPECT_EQ(px::profile_find(other.sub("Parcelox.ini"), "VirusWarningToAdmin", "Subject"),
            "Virus Warning from Parcelox!");
}

TEST_F(DefaultsTest, AFreshInstallationGetsItsFilesOwnerAndGroupOnlyAndNoDirectories) {
  ASSERT_TRUE(px::WriteDefaultSettings(install_, false));
  // Keys with an empty default are there with an empty value.
  const std::string text = px::test::read_file(install_ + "Parcelox.ini");
  // The line breaks on both sides make this match a whole line with nothing after the equals sign.
  EXPECT_NE(text.find("\r\nAttachmentsAllowed=\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nDoNotScanMailsToUser=\r\n"), std::string::npos);
  // The directory values are in the installation; none is made.
  EXPECT_EQ(value("Parcelox.ini", "General", "ReportDirectory"), install_ + "Log");
  EXPECT_EQ(value("Parcelox.ini", "Config", "LogFilePath"), install_ + "Log");
  EXPECT_EQ(value("smtp.ini", "Config", "LogFile"), "Log/smtp.Log");
  EXPECT_EQ(value("Sorbek.ini", "Parcelox", "Program"), install_ + "parcelox");
  EXPECT_FALSE(std::filesystem::exists(install_ + "Log"));
  EXPECT_FALSE(std::filesystem::exists(install_ + "Quarant"));
  for (const char* file : {"Parcelox.ini", "smtp.ini", "Sorbek.ini"}) {
    struct stat st {};
    ASSERT_EQ(::stat((install_ + file).c_str(), &st), 0) << file;
    // The mask drops the file type bits; 0660 is read and write for owner and group and nothing
    // for others.
    EXPECT_EQ(st.st_mode & 0777, 0660u) << file;
  }
}

// An older main ini that others could read gets the fresh passwords only
// once it is private; smtp.ini, which holds none, keeps its mode.
TEST_F(DefaultsTest, AnOpenMainIniIsMadePrivateBeforeItGetsThePasswords) {
  for (const char* file : {"Parcelox.ini", "smtp.ini"}) {
    ASSERT_TRUE(px::test::write_file(install_ + file, "[General]\r\n"));
    ASSERT_EQ(::chmod((install_ + file).c_str(), 0644), 0);
  }
  ASSERT_TRUE(px::WriteDefaultSettings(install_, false));
  // This proves the password key was written and not passed over, as happens when the file cannot
  // be made private.
  EXPECT_NE(value("Parcelox.ini", "FTP", "FTPProxyPassword"), "(missing)");
  struct stat st {};
  ASSERT_EQ(::stat((install_ + "Parcelox.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat((install_ + "smtp.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(MailUpdateKeyValue, WritesOnlyWhereNothingIsStored) {
  px::test::TempDir dir("mailupdate");
  dir.make_sysroot();
  const std::string ini = dir.sub("a.ini");
  ASSERT_TRUE(px::test::write_file(ini, "[S]\r\nKept=v\r\nEmpty=\r\n; note\r\n"));
  EXPECT_TRUE(px::mailupdatekeyvalue(ini, "s", "kept", "new"));
  EXPECT_TRUE(px::mailupdatekeyvalue(ini, "S", "Empty", "filled"));
  EXPECT_TRUE(px::mailupdatekeyvalue(ini, "S", "Added", ""));
  // Section "s" and key "kept" found their entries despite the letter case, "Empty" was filled on
  // its own line, and the new key went to the end of the section, after the note.
  EXPECT_EQ(px::test::read_file(ini), "[S]\r\nKept=v\r\nEmpty=filled\r\n; note\r\nAdded=\r\n");
}

}  // namespace
