/*
 * Exercises the password sealing of the users' export, the UTF-16 conversion, the check made
 * before an import, and the whole round trip through the dialog. The first tests call the
 * functions directly on files in temporary folders. The last one saves two users through
 * Tfrmdlist, deletes them from the registry and imports them again, then feeds the same dialog a
 * file with a foreign key and one whose key file is gone. Its steps build on each other: the
 * export text read near the start is written back at the end, so they cannot be reordered.
 */
#include "console/gateway/advanced/user_seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "console/gateway/advanced/advanced_options_dialog.h"
#include "console/gateway/advanced/advanced_options_dialog_test_support.h"
#include "platform/files.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "utility/gateway/smtp_registry.h"
#include "utility/setting_catalogue.h"

namespace px::advopt {
namespace {

const std::string kUsers = keys::smtp_server::kUsers;

// Returns 0 when stat fails, so a missing file fails a comparison with a real mode instead of
// passing unnoticed.
mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(UserSeal, SealedValuesOpenOnlyForTheirUserAndKey) {
  px::test::TempRoot root("seal");
  const auto sealed = SealPassword("Bob", "a,b\"c");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(IsSealedPassword(*sealed));
  EXPECT_EQ(sealed->find("a,b"), std::string::npos);
  EXPECT_EQ(Mode(UserDataKeyPath()), 0660u);
  EXPECT_EQ(UnsealPassword("bob", *sealed), "a,b\"c");  // names ignore case
  EXPECT_FALSE(UnsealPassword("eve", *sealed));
  std::string changed = *sealed;
  // Swaps in "A", or "B" where an "A" already stands, so the changed text differs from the sealed
  // one whatever the random bytes gave.
  changed[changed.size() - 3] = changed[changed.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnsealPassword("bob", changed));
  EXPECT_FALSE(UnsealPassword("bob", "plain"));
  ASSERT_TRUE(delete_file(UserDataKeyPath()));
  // Sealing with the key file gone makes a new key, so the failure below comes from a different
  // key and not from a missing one.
  ASSERT_TRUE(SealPassword("x", "y"));  // a new key
  EXPECT_FALSE(UnsealPassword("bob", *sealed));
}

TEST(UserSeal, UnicodeExportIsConvertedByteForByte) {
  px::test::TempDir dir("is2000");
  std::string utf16 = "\xff\xfe";
  // Each character is followed by a zero byte, which is UTF-16 with the low byte first: "W"
  // becomes 57 00.
  for (char c :
       std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\U]\r\n\"Pass\"=\"p\"\r\n"))
    utf16 += std::string{c, '\0'};
  const std::string file = dir.sub("UserData.reg");
  px::test::write_file(file, utf16);
  is2000(file);
  // The old heading is dropped up to the first "[". The odd LF CR LF after "REGEDIT4" is expected
  // as it stands; tidying it to CR LF breaks this test.
  EXPECT_EQ(px::test::read_file(file), std::string("REGEDIT4\n\r\n[HKEY_LOCAL_MACHINE\\U]\r\n\"Pass\"=\"p\"\r\n"));
  EXPECT_FALSE(file_exists(dir.sub("UserData.re_")));
  // Anything else stays as it was.
  for (const std::string& other :
       {std::string("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\U]\r\n"), std::string("\xff\xfe", 2)}) {
    // The second text is the two-byte mark alone: it has no "[" to start from and must come
    // through untouched.
    px::test::write_file(file, other);
    is2000(file);
    EXPECT_EQ(px::test::read_file(file), other);
  }
}

TEST(UserSeal, ImportCheckTakesOnlyUserKeysWithPassAndAccess) {
  px::test::TempDir dir("check");
  const std::string file = dir.sub("USERDATA.REG");
  // The heading and the users' key are valid by themselves, so a refusal of a case that starts
  // with them comes from the lines appended to it.
  const std::string head = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + kUsers + "]\r\n\r\n";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {head + "[HKEY_LOCAL_MACHINE\\" + kUsers + "\\bob]\r\n\"Pass\"=\"x\"\r\n\"Access\"=\"1\"\r\n", true},
      {head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Run]\r\n\"x\"=\"y\"\r\n", false},
      {head + "[HKEY_LOCAL_MACHINE\\" + kUsers + "\\bob\\deeper]\r\n", false},
      {head + "[HKEY_LOCAL_MACHINE\\" + kUsers + "\\bob]\r\n\"Other\"=\"x\"\r\n", false},
      {head + "[HKEY_LOCAL_MACHINE\\" + kUsers + "\\bob]\r\n\"Pass\"=dword:00000001\r\n", false},
      {head + "[-HKEY_LOCAL_MACHINE\\" + kUsers + "\\bob]\r\n", false},
      {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" + kUsers + "]\r\n", false},
      {"garbage", false},
  };
  for (const Case& c : cases) {
    px::test::write_file(file, c.text);
    std::string error;
    EXPECT_EQ(CheckUserDataFile(file, &error), c.ok) << c.text;
    // The error string is new for each case; it must be filled exactly when the file is refused.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

class UserExport : public ::testing::Test {
 protected:
  test::ConsoleInstall inst_{"userexport"};
};

TEST_F(UserExport, SavedUsersLeaveNoPasswordInTheClearAndComeBackOnImport) {
  ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, kUsers));
  const std::string exported = inst_.windows() + "/UserData.reg";
  {
    // The first dialog lives in its own block and is destroyed before the import part builds a
    // second one.
    Tfrmdlist d(inst_.ctx, nullptr);
    EXPECT_FALSE(d.btnimport->isEnabled());
    d.cbauthan->click();
    for (auto [name, pass] : {std::pair{"amy", "s3cret-pw"}, {"bob", "b.o.b"}}) {
      d.eduser->setText(QString::fromLatin1(name));
      d.edpass->setText(QString::fromLatin1(pass));
      d.cbaccauthen->setChecked(true);
      d.btninsave->click();
    }
    EXPECT_EQ(d.clbuserlist->item(0)->text(), "amy,1");
    d.btnmainsave->click();
    d.btnexitClick();
  }
  // The registry keeps the clear password; only the exported text is sealed.
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kUsers + "\\amy", "Pass"), "s3cret-pw");
  const std::string text = px::test::read_file(exported);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
  EXPECT_EQ(text.find("b.o.b"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Pass\"=\"PXSEALED1:"), std::string::npos) << text;
  EXPECT_EQ(Mode(exported), 0660u);

  // The users are lost; the import brings them back with clear passwords.
  const auto gone = px::test::run_program({std::string(PX_BIN_DIR) + "/pxreg", "delete-key", "HKLM\\" + kUsers});
  ASSERT_EQ(gone.code, 0) << gone.err;
  px::test::MessageBoxRecorder boxes;
  Tfrmdlist d(inst_.ctx, nullptr);
  EXPECT_TRUE(d.btnimport->isEnabled());
  EXPECT_EQ(d.clbuserlist->count(), 0);
  d.btnimportClick();
  EXPECT_TRUE(boxes.shown().empty());
  ASSERT_EQ(d.users().size(), 2u);
  EXPECT_EQ(d.users()[0], (gateway::SmtpUser{"amy", "s3cret-pw", true}));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kUsers + "\\bob", "Pass"), "b.o.b");
  EXPECT_TRUE(d.changed(Tfrmdlist::kAuthentication));

  // A file that reaches beyond the users' key: refused, nothing imported.
  const std::string before = reg_export_text(HKEY_LOCAL_MACHINE, "SOFTWARE", "\n").value_or("");
  px::test::write_file(
      inst_.windows() + "/UserData.reg",
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + kUsers +
          "\\eve]\r\n\"Pass\"=\"x\"\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"evil\"=\"x\"\r\n");
  d.btnimportClick();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_NE(boxes.shown()[0].text.indexOf("Nothing was imported"), -1) << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(reg_export_text(HKEY_LOCAL_MACHINE, "SOFTWARE", "\n").value_or(""), before);

  // A sealed value that no longer opens: that user's password is empty and
  // the message names the user.
  ASSERT_TRUE(delete_file(UserDataKeyPath()));
  // This is the first export again, sealed under the key that was just deleted.
  px::test::write_file(inst_.windows() + "/UserData.reg", text);
  d.btnimportClick();
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_NE(boxes.shown()[1].text.indexOf("amy"), -1);
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kUsers + "\\amy", "Pass"), "");
  px::test::MessageBoxRecorder no({"No"});
  d.btnexitClick();
}

}  // namespace
}  // namespace px::advopt
