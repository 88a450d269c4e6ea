// The registry editor run as the programs run it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace px {
namespace {

// Runs the built regedit as a child process and checks its exit status, its error text, the files
// it writes and the registry it leaves. The tests set up and read the registry in their own
// process, so test and child must work on the same store. Each test gets a fresh system root and a
// separate directory for the registry files.
test::ProgramRun regedit(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv{std::string(PX_BIN_DIR) + "/regedit"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_program(argv, cwd);
}

class Regedit : public ::testing::Test {
 protected:
  test::TempDir root_tmp_{"regedit-root"}, dir_{"regedit-files"};
  // Initialised from root_tmp_, so it must stay declared after it.
  std::string root_ = root_tmp_.make_sysroot("");
};

// Holds no hive name: the registry calls take the hive separately, and the command line gets it
// put in front.
const char kUsers[] = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\Domains\\PrimaryDomain\\Users";

TEST_F(Regedit, ExportsASubtreeForItsOwnerAndImportsItBack) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, std::string(kUsers) + "\\alice", "Pass", "s3cret"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, std::string(kUsers) + "\\alice", "Access", "1"));
  // Lies outside the exported subtree, so it must be missing from the file and survive the delete
  // and import below.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge\\Other", "x", "y"));
  const std::string file = dir_.sub("UserData.reg");
  test::write_file(file, "old");

  test::ProgramRun r = regedit({"/E", file, std::string("HKEY_LOCAL_MACHINE\\") + kUsers}, dir_.str());
  ASSERT_EQ(r.code, 0) << r.err;
  // The whole text is compared: a key without values still gets its header, and Pass stays before
  // Access, as they were set.
  EXPECT_EQ(test::read_file(file), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + std::string(kUsers) +
                                       "]\r\n\r\n[HKEY_LOCAL_MACHINE\\" + kUsers +
                                       "\\alice]\r\n\"Pass\"=\"s3cret\"\r\n\"Access\"=\"1\"\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // With the subtree gone, the password read below can only come from the import.
  ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, kUsers));
  r = regedit({"/s", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, std::string(kUsers) + "\\alice", "Pass"), "s3cret");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge\\Other", "x"), "y");
}

TEST_F(Regedit, ImportsAUtf16File) {
  std::string utf16 = "\xff\xfe";
  // A zero byte after each ASCII character makes it UTF-16, low byte first.
  for (char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\U]\r\n"
                            "\"Pass\"=\"w1de\"\r\n"))
    utf16 += std::string{c, '\0'};
  const std::string file = dir_.sub("USERDATA.REG");
  test::write_file(file, utf16);
  test::ProgramRun r = regedit({"/S", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\U", "Pass"), "w1de");
}

TEST_F(Regedit, FailuresSayWhyAndLeaveThingsAsTheyWere) {
  const std::string file = dir_.sub("x.reg");
  test::ProgramRun r = regedit({"/E", file, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no such key"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(file));

  test::write_file(file, "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"a\"=what\r\n");
  r = regedit({"/S", file});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\New"));

  EXPECT_EQ(regedit({"/S", dir_.sub("absent.reg")}).code, 1);
  // The file exists, so status 2 comes from the unknown switch alone.
  EXPECT_EQ(regedit({"/X", file}).code, 2);
  EXPECT_EQ(regedit({}).code, 2);
}

}  // namespace
}  // namespace px
