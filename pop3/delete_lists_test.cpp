/*
 * Checks where the delete list and the reject-subject list are stored and how they are numbered,
 * using files in temporary directories and the registry calls of the platform layer. Entries are
 * set up as raw files or values, changed through the functions under test and read back both ways.
 * This pins the stored key names as well as the lists returned.
 */
#include "pop3/delete_lists.h"

#include <gtest/gtest.h>

#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "utility/win_ini.h"

namespace px::pop3 {
namespace {

using List = std::vector<std::string>;
// Spelled out rather than taken from the setting catalogue, so that a changed path there makes
// these tests fail.
constexpr const char* kRejectKey = "SOFTWARE\\Tarnbridge\\Quenby\\RejectSubject";

class DeleteLists : public ::testing::Test {
 protected:
  test::TempRoot root_{"dellists"};
  std::string dir_ = root_.mkdir("prog");
  std::string gateway_ = root_.mkdir("ostrane");
};

TEST_F(DeleteLists, DeleteDatReadWriteAndQuickAdd) {
  ASSERT_TRUE(test::write_file(dir_ + "/Parcelox.ini", "[General]\r\n"));
  ASSERT_TRUE(test::write_file(dir_ + "/delete.DAT",
                               "[Newgw]\r\nMailsfromuserrouteto1=a@x.test\r\nMailsfromuserrouteto2=\r\n"
                               "Other=b@x.test\r\nmailsfromuserrouteto7=*@spam.test\r\n"));
  EXPECT_TRUE(ProductMode(dir_));
  // The empty key 2 is left out, while "Other" counts although it has no number. File, section and
  // key names are written in mixed case here and still found.
  EXPECT_EQ(ReadDeleteDat(dir_), (List{"a@x.test", "b@x.test", "*@spam.test"}));
  EXPECT_EQ(ReadDeleteList(dir_), ReadDeleteDat(dir_));

  // A quick add numbers after the highest key; one already there is not
  // written again but joins the list in use.
  List in_use;
  ASSERT_TRUE(QuickAddSender(dir_, "new@y.test", in_use));
  EXPECT_EQ(profile_get_string(dir_ + "/Delete.dat", "NewGw", "Mailsfromuserrouteto8"), "new@y.test");
  const std::string before = test::read_file(dir_ + "/delete.DAT");
  ASSERT_TRUE(QuickAddSender(dir_, "a@x.test", in_use));
  // Compares the whole file, so even a rewrite with a different layout would be noticed.
  EXPECT_EQ(test::read_file(dir_ + "/delete.DAT"), before);
  EXPECT_EQ(in_use, (List{"new@y.test", "a@x.test"}));

  // The editor writes keys 1 to n and nothing else.
  ASSERT_TRUE(WriteDeleteDat(dir_, {"*@a.test", "z@b.test"}));
  EXPECT_EQ(profile_keys(dir_ + "/Delete.dat", "NewGw"), (List{"Mailsfromuserrouteto1", "Mailsfromuserrouteto2"}));
  EXPECT_EQ(ReadDeleteDat(dir_), (List{"*@a.test", "z@b.test"}));
}

TEST_F(DeleteLists, GatewayForm) {
  ASSERT_TRUE(WriteWinIniString("Ostrane", "InstallDirectory", gateway_.c_str()));
  ASSERT_TRUE(test::write_file(gateway_ + "/SORBEK.INI",
                               "[Newgw]\r\nMailsFromUserRouteTo1=a@x.test\r\n"
                               "MailsFromUserRouteTo2=*@b.test,10.0.0.1\r\nMailsFromUserRouteTo3=c@x.test\r\n"
                               "MailsFromUserRouteTo5=after-gap@x.test\r\n"));
  // Holds a sender found nowhere in the gateway's file, which shows which of the two files was
  // read.
  ASSERT_TRUE(test::write_file(dir_ + "/Delete.dat", "[NewGw]\r\nMailsfromuserrouteto1=local@x.test\r\n"));
  EXPECT_FALSE(ProductMode(dir_));
  EXPECT_EQ(ReadDeleteList(dir_), (List{"a@x.test", "c@x.test"}));  // routes skipped, up to the gap
  List in_use;
  ASSERT_TRUE(QuickAddSender(dir_, "d@x.test", in_use));
  // The highest key is 5, so the new one is 6 and the gap at 4 stays.
  EXPECT_EQ(profile_get_string(gateway_ + "/sorbek.ini", "Newgw", "MailsFromUserRouteTo6"), "d@x.test");

  // With the product's ini present the program's own Delete.dat counts.
  ASSERT_TRUE(test::write_file(dir_ + "/parcelox.ini", ""));
  // The ini file is empty and named in lower case: only its existence decides.
  EXPECT_EQ(ReadDeleteList(dir_), List{"local@x.test"});
}

TEST_F(DeleteLists, RejectSubjects) {
  // The key does not exist yet, which reads as an empty list and not as nullopt.
  EXPECT_EQ(ReadRejectSubjects(), List{});
  List in_use;
  ASSERT_TRUE(QuickAddSubject("cheap pills", in_use));
  // Set directly to leave a gap after Subject1 and to show that quotes in a subject are kept,
  // whereas Delete.dat values lose theirs.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kRejectKey, "Subject7", "\"exact\""));
  ASSERT_TRUE(QuickAddSubject("win", in_use));
  ASSERT_TRUE(QuickAddSubject("cheap pills", in_use));  // there already: nothing written
  // The repeated subject is not joined a second time, as a repeated sender would be.
  EXPECT_EQ(in_use, (List{"cheap pills", "win"}));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRejectKey, "Subject8"), "win");
  EXPECT_EQ(ReadRejectSubjects(), (List{"cheap pills", "\"exact\"", "win"}));

  ASSERT_TRUE(WriteRejectSubjects({"a", "b"}));
  std::vector<std::string> names;
  for (const auto& v : reg_values(HKEY_LOCAL_MACHINE, kRejectKey)) names.push_back(v.name);
  // Subject7 and Subject8 are gone, so the write replaced the list instead of overwriting its
  // first entries.
  EXPECT_EQ(names, (List{"Subject1", "Subject2"}));
  ASSERT_TRUE(WriteRejectSubjects({}));
  // An emptied list keeps its key.
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, kRejectKey));
  EXPECT_EQ(ReadRejectSubjects(), List{});
}

}  // namespace
}  // namespace px::pop3
