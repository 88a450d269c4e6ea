/*
 * Exercises the batch from its text format up to recovery, on real files in a temporary directory.
 * One test checks encoding and parsing alone; the others use the fixture, which fetches messages
 * through SpoolWriter and CompleteMessage or writes a ".batch" by hand to imitate a run that died.
 * They judge the outcome by what lies on disk: which spool files exist and what the ".uid", ".mid"
 * and ".batch" hold.
 */
#include "pop3/spool_batch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/testsupport.h"

namespace px::pop3 {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directories and stores. The order of the members matters: mids_ is built
// from prog_ and mid_, and the paths from root_, so those must be declared first.
class Batch : public ::testing::Test {
 protected:
  test::TempRoot root_{"batch"};
  std::string prog_ = root_.mkdir("prog");
  std::string spool_ = root_.mkdir("in");
  // The three share the stem "ID1" because the code under test derives the ".batch" from the
  // ".uid", and both stores from the ".batch".
  std::string uid_ = prog_ + "/ID1.uid", mid_ = prog_ + "/ID1.mid", batch_ = prog_ + "/ID1.batch";
  SpoolWriter writer_;
  UidlStore uidls_;
  TryStore tries_;
  MessageIdStore mids_{prog_, mid_};

  SpoolAccount Account() const {
    SpoolAccount a;
    // A wildcard account with path "*" makes BeginMessage write the envelope lines that Mail
    // expects.
    a.type = AccountType::kWildcard;
    a.message_path = "*";
    a.global_message_path = spool_;
    a.thisdomain = "a.test";
    return a;
  }

  // Fetches one message of `body` into `batch`.
  void Fetch(SpoolBatch& batch, int ordinal, const std::string& uid, const std::string& body) {
    HeaderAnalysis a;
    a.recipients = a.taken = {"u@a.test"};
    // Keeps BeginMessage from adding a Return-Path line, which Mail does not contain.
    a.has_return_path = true;
    a.message_id = "<" + uid + "@x.test>";
    ASSERT_TRUE(writer_.BeginMessage(Account(), ordinal, a, {}));
    writer_.MessageLine("From: bob@b.test");
    writer_.MessageLine("");
    writer_.MessageLine(body);
    // Files the message with uidls_, mids_ and the batch at once; until Commit only the ".ms_"
    // file is on disk.
    ASSERT_TRUE(CompleteMessage(writer_, Account(), uid, a, uidls_, tries_, &mids_, batch, 1000, {}));
  }

  // The texts of the spool directory's files ending in `ext`.
  std::vector<std::string> Files(const std::string& ext) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(spool_))
      if (e.path().extension() == ext) out.push_back(test::read_file(e.path()));
    // Directory order is unspecified and the file names are random, so the texts are sorted to
    // compare them.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The file a fetched message must become: three envelope lines from BeginMessage, then the header
// and body given by Fetch, each line ended by CR LF.
std::string Mail(const std::string& body) {
  return "X-Really-To: u@a.test\r\nX-Download-Type: Wildcard\r\nX-Downloader: QUENBY\r\nFrom: bob@b.test\r\n\r\n" +
         body + "\r\n";
}

TEST(BatchText, RoundTripsAndRefusesWhatItDidNotWrite) {
  BatchJournal b;
  // The first file puts a space, a TAB and a backslash into its fields; the second has no archive
  // directory, so its line ends in a TAB.
  b.files = {{"/s p/POP11.ms_", "/s p/POP11.MS$", "/arch\tive\\x", 1}, {"/s/POP72.ms_", "/s/POP72.msg", "", 2}};
  b.uids = {{"uid-1", "14/12/2026 09:05:00", 'y'}};
  b.mids = {{"<m@x.test>", "14/12/2026", "a@x.test\tb@x.test"}};
  const std::string text = EncodeBatch(b);
  EXPECT_EQ(text.substr(0, text.find('\n')), "S\t/s p/POP11.ms_\t/s p/POP11.MS$\t1\t/arch\\tive\\\\x");
  bool complete = false;
  auto back = ParseBatch(text, &complete);
  ASSERT_TRUE(back);
  EXPECT_TRUE(complete);
  EXPECT_EQ(*back, b);

  // Cut short while it was written: nothing of it counts.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, text.size() - 2}) {
    // Cut at 0 there is no line at all, at 10 the S line has no LF, and at size - 2 all lines are
    // whole but "E" is missing.
    back = ParseBatch(text.substr(0, cut), &complete);
    ASSERT_TRUE(back) << cut;
    EXPECT_FALSE(complete) << cut;
    EXPECT_EQ(*back, BatchJournal{}) << cut;
  }

  // Each text ends in a proper "E" line, so the refusal comes from the named defect and not from a
  // missing end.
  const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"unknown line", "X\t1\nE\n"},
      {"missing field", "S\t/s/POP1.ms_\t/s/POP1.msg\t1\nE\n"},
      {"not a partial spool file", "S\t/s/POP1.msg\t/s/POP1.eml\t1\t\nE\n"},
      {"another program's file", "S\t/s/other.ms_\t/s/POP1.msg\t1\t\nE\n"},
      {"renamed into another directory", "S\t/s/POP1.ms_\t/t/POP1.msg\t1\t\nE\n"},
      {"ordinal not a number", "S\t/s/POP1.ms_\t/s/POP1.msg\tx\t\nE\n"},
      {"unique id a store cannot hold", "U\tuid 1\t14/12/2026 09:05:00\ty\nE\n"},
      {"state", "U\tuid-1\t14/12/2026 09:05:00\tq\nE\n"},
      {"Message-ID that is no section", "M\t<a]b@x>\t14/12/2026\ta@x.test\nE\n"},
      {"unknown escape", "M\t<m@x>\t14/12/2026\ta\\q\nE\n"},
      {"text after the end", "E\nE\n"},
  };
  for (const auto& c : bad) EXPECT_FALSE(ParseBatch(c.text, &complete)) << c.what;
}

TEST_F(Batch, CommitPutsFilesInPlaceThenRecordsThenGivesTheDeletes) {
  SpoolBatch batch(uid_, &mids_, {});
  Fetch(batch, 1, "u1", "one");
  Fetch(batch, 2, "u2", "two");
  batch.QueueDelete(4);
  batch.QueueDelete(7);
  EXPECT_FALSE(batch.Due());
  // Nothing is final before the commit.
  EXPECT_TRUE(Files(".msg").empty());
  EXPECT_EQ(Files(".ms_").size(), 2u);
  EXPECT_FALSE(fs::exists(uid_));

  ASSERT_TRUE(batch.Commit()) << batch.error();
  // Sorting by text puts "one" before "two", whatever their file names are.
  EXPECT_EQ(Files(".msg"), (std::vector<std::string>{Mail("one"), Mail("two")}));
  EXPECT_TRUE(Files(".ms_").empty());
  UidlStore stored;
  stored.Read(uid_);
  EXPECT_EQ(stored.records(), uidls_.records());
  EXPECT_EQ(profile_get_string(mid_, "<u2@x.test>", "Addresses"), "u@a.test");
  EXPECT_EQ(fs::file_size(batch_), 0u);
  EXPECT_EQ(batch.TakeDeletes(), (std::vector<int>{4, 7}));
  EXPECT_TRUE(batch.Clean());

  // TakeDeletes has emptied the queue, so these 64 DELEs reach the limit on their own, without a
  // single file.
  for (int i = 0; i < static_cast<int>(SpoolBatch::kMessages); ++i) batch.QueueDelete(i + 1);
  EXPECT_TRUE(batch.Due());
}

TEST_F(Batch, AFileGoneBeforeTheBatchIsWrittenFailsItWhole) {
  SpoolBatch batch(uid_, &mids_, {});
  Fetch(batch, 1, "u1", "one");
  Fetch(batch, 2, "u2", "two");
  batch.QueueDelete(1);
  std::string gone;
  // Whichever entry comes last will do. The batch still holds the moved file open, so fstat works
  // and only the look at its name fails.
  for (const auto& e : fs::directory_iterator(spool_)) gone = e.path();
  fs::rename(gone, root_.sub("elsewhere"));

  EXPECT_FALSE(batch.Commit());
  EXPECT_FALSE(batch.journaled());
  EXPECT_NE(batch.error().find("is gone"), std::string::npos) << batch.error();
  EXPECT_TRUE(batch.TakeDeletes().empty());
  std::size_t files = 0;
  // One missing file fails both messages: two records come back, and the count of 2 includes the
  // file that was moved away.
  EXPECT_EQ(batch.TakeUnwritten(&files).size(), 2u);
  EXPECT_EQ(files, 2u);
  EXPECT_TRUE(mids_.pending().empty());
  // The other ".ms_" was deleted by the failed Commit.
  EXPECT_TRUE(fs::is_empty(spool_));
  EXPECT_FALSE(fs::exists(uid_));
  EXPECT_FALSE(fs::exists(mid_));
  EXPECT_TRUE(batch.Clean());
}

// What a run killed after it wrote its batch leaves, at each step: the
// next run puts every file in place once and writes every record once.
TEST_F(Batch, FinishBatchCarriesALeftBatchThrough) {
  const std::string one = spool_ + "/POP111.ms_", two = spool_ + "/POP222.ms_";
  ASSERT_TRUE(test::write_file(one, "first"));
  ASSERT_TRUE(test::write_file(two, "second"));
  // Occupies the final name of the second file, so PutInPlace has to choose a new one and leave
  // this text alone.
  ASSERT_TRUE(test::write_file(spool_ + "/POP222.msg", "someone else's"));
  BatchJournal b;
  b.files = {{one, spool_ + "/POP111.MS$", "", 1}, {two, spool_ + "/POP222.msg", "", 2}};
  b.uids = {{"u1", "14/12/2026 09:05:00", 'y'}, {"u2", "14/12/2026 09:05:01", 'y'}};
  b.mids = {{"<m@x.test>", "14/12/2026", "u@a.test"}};
  // The first record made it to the ".uid", the second only in part.
  const std::string first = UidlStore::Encode(b.uids[0]);
  // Thirty bytes of the second record imitate an append that was torn off.
  ASSERT_TRUE(test::write_file(uid_, first + UidlStore::Encode(b.uids[1]).substr(0, 30)));
  ASSERT_TRUE(test::write_file(batch_, EncodeBatch(b)));
  std::string why;
  EXPECT_EQ(BatchFiles(batch_, &why), (std::vector<std::string>{one, two}));

  int finished = -1;
  ASSERT_TRUE(FinishBatch(batch_, &finished, &why)) << why;
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(test::read_file(spool_ + "/POP111.MS$"), "first");
  EXPECT_EQ(test::read_file(spool_ + "/POP222.msg"), "someone else's");
  EXPECT_EQ(Files(".msg").size(), 2u);  // the second under a fresh name
  EXPECT_TRUE(Files(".ms_").empty());
  UidlStore stored;
  stored.Read(uid_);
  EXPECT_EQ(stored.records(), b.uids);
  EXPECT_EQ(profile_get_string(mid_, "<m@x.test>", "Addresses"), "u@a.test");
  EXPECT_EQ(fs::file_size(batch_), 0u);
  EXPECT_EQ(BatchFiles(batch_, &why), std::vector<std::string>{});

  // Carried through once more (its emptying lost): nothing changes.
  ASSERT_TRUE(test::write_file(batch_, EncodeBatch(b)));
  // Both ".ms_" files are gone now, so none is renamed and `finished` is 0.
  ASSERT_TRUE(FinishBatch(batch_, &finished, &why)) << why;
  EXPECT_EQ(finished, 0);
  // Exactly two records: the torn piece did not stay and nothing was appended twice.
  EXPECT_EQ(fs::file_size(uid_), 2 * kUidRecord);
  EXPECT_EQ(profile_sections(mid_), (std::vector<std::string>{"<m@x.test>"}));
  EXPECT_EQ(Files(".msg").size(), 2u);

  // A batch cut short while it was written asks nothing: its files are
  // left to the sweep.
  ASSERT_TRUE(test::write_file(spool_ + "/POP333.ms_", "third"));
  b.files = {{spool_ + "/POP333.ms_", spool_ + "/POP333.msg", "", 3}};
  const std::string cut = EncodeBatch(b);
  // Drops "E" and its LF, so the batch does not count though its other lines are whole.
  ASSERT_TRUE(test::write_file(batch_, cut.substr(0, cut.size() - 2)));
  EXPECT_EQ(BatchFiles(batch_, &why), std::vector<std::string>{});
  ASSERT_TRUE(FinishBatch(batch_, &finished, &why)) << why;
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(fs::exists(spool_ + "/POP333.ms_"));
  EXPECT_EQ(fs::file_size(batch_), 0u);

  // One that is not a batch is said aloud and left as it is.
  ASSERT_TRUE(test::write_file(batch_, "garbage\n"));
  EXPECT_FALSE(FinishBatch(batch_, &finished, &why));
  EXPECT_NE(why.find("ID1.batch"), std::string::npos) << why;
  // The refusal returns before the emptying, so the text survives for someone to look at.
  EXPECT_EQ(test::read_file(batch_), "garbage\n");
}

}  // namespace
}  // namespace px::pop3
