/*
 * Pins down what a POP3 download remembers between sessions and how that decides the fate of a
 * message. Three stores are written to disk and read back: fetched unique ids, counts of tries,
 * and the Message-IDs that the accounts of one directory share to spot duplicates. processmessage
 * reads and updates the first two to say whether a message is downloaded, removed from the server
 * or given up. The record test compares exact bytes and the append test exact ini text, so a
 * change of either format fails here. The dates are passed in, not taken from the clock.
 */
#include "pop3/download_stores.h"

#include <gtest/gtest.h>

#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/testsupport.h"

namespace px::pop3 {
namespace {

// Local noon of a day, so day counts do not depend on the time zone.
std::time_t Day(int year, int month, int day, int hour = 12, int minute = 0) {
  // tm counts years from 1900 and months from 0, so Day(2026, 12, 14) fills in 126 and 11.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value lets mktime work out whether summer time applies; a fixed 0 could move the
  // hour of a summer date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Gives each test a new temporary root, so files such as ID1.uid do not carry over to the next
// test. root_ must stay declared before dir_, which is made from it.
class Stores : public ::testing::Test {
 protected:
  test::TempRoot root_{"stores"};
  std::string dir_ = root_.mkdir("prog");
};

TEST_F(Stores, GoldenRecords) {
  // The record is 84 bytes: a length byte and 60 for the id, a length byte and 20 for the time, a
  // length byte and the state. The time has 19 characters, hence \x13 and one zero of padding.
  const std::string uid = UidlStore::Encode(UidlRecord{"abc", "14/12/2026 09:05:07", 'y'});
  ASSERT_EQ(uid.size(), kUidRecord);
  // The literals are split after each length byte because a hex escape takes in every hex digit
  // that follows: "\x03abc" would be one escape, not four bytes.
  std::string want =
      "\x03"
      "abc" +
      std::string(57, '\0') +
      "\x13"
      "14/12/2026 09:05:07" +
      std::string(1, '\0') + "\x01y";
  EXPECT_EQ(test::hex(uid), test::hex(want));

  // 258 is 0x0102 and is stored low byte first as 02 01 00 00. The count starts at offset 52,
  // after a length byte, 50 bytes of id and one zero byte.
  const std::string tries = TryStore::Encode(TryRecord{"abc", 258});
  ASSERT_EQ(tries.size(), kTryRecord);
  want =
      "\x03"
      "abc" +
      std::string(47, '\0') + std::string(1, '\0') + std::string("\x02\x01\x00\x00", 4);
  EXPECT_EQ(test::hex(tries), test::hex(want));
  // A negative count is kept in two's complement, so -2 reads fe ff ff ff. The marks kept in place
  // of a count go through the same field.
  EXPECT_EQ(test::hex(TryStore::Encode(TryRecord{"", -2}).substr(52)), "feffffff");
}

TEST_F(Stores, FilesRoundTripAndShortTails) {
  const std::string uidp = dir_ + "/ID1.uid", tryp = dir_ + "/ID1.try";
  UidlStore u;
  u.Read(uidp);  // missing: empty
  EXPECT_TRUE(u.empty());
  u.Add("m1", Day(2026, 12, 14, 9, 5));
  u.Add("M2", Day(2026, 12, 13), 'n');
  ASSERT_TRUE(u.Write(uidp));
  TryStore t;
  t.Add("m3", 2);
  ASSERT_TRUE(t.Write(tryp));

  // A torn last record is left out; what came before it stays.
  std::string bytes = test::read_file(uidp) + std::string(40, 'x');
  // The bytes go under another letter case and the first file is removed, so the read below can
  // succeed only by finding id1.UID.
  ASSERT_TRUE(test::write_file(dir_ + "/id1.UID", bytes));
  std::filesystem::remove(uidp);
  UidlStore back;
  back.Read(uidp);  // found whatever its letter case
  ASSERT_EQ(back.records().size(), 2u);
  EXPECT_EQ(back.records()[0].time, FormatStoreTime(Day(2026, 12, 14, 9, 5)));
  EXPECT_EQ(back.records()[0].time, "14/12/2026 09:05:00");
  EXPECT_EQ(back.records()[1].state, 'n');
  EXPECT_EQ(back.Find("M2"), 1);
  EXPECT_EQ(back.Find("m2"), -1);  // ids are compared exactly
  TryStore tback;
  tback.Read(tryp);
  EXPECT_EQ(tback.records(), t.records());

  // An append starts where a reader expects the next record: the torn tail
  // goes first.
  const UidlRecord more{"m4", "15/12/2026 10:00:00", 'y'};
  ASSERT_TRUE(UidlStore::Append(uidp, {more}));
  // The file held two records and 40 stray bytes, 2 * 84 + 40 = 208. Cut back to 168 and given one
  // more record it has 252, which is three whole records.
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/id1.UID"), 3 * kUidRecord);
  UidlStore appended;
  appended.Read(uidp);
  ASSERT_EQ(appended.records().size(), 3u);
  EXPECT_EQ(appended.records()[2], more);

  // KeepSeen drops the records not marked 'y'. back was read before the append, so it holds m1 and
  // M2, and just index 1 is marked again.
  back.SetStateAll('n');
  back.SetState(1, 'y');
  back.KeepSeen();
  ASSERT_EQ(back.records().size(), 1u);
  EXPECT_EQ(back.records()[0].uid, "M2");
}

TEST_F(Stores, LongUniqueIdsAreFoundAgain) {
  // Both ids are longer than the 60-byte field and share their first 64 characters, so simply
  // cutting them would make two messages look like one. An id of exactly 60 still fits and is
  // stored as it is.
  const std::string long_id = std::string(65, 'a');
  const std::string other = std::string(64, 'a') + "b";
  EXPECT_EQ(StoredId(long_id, kUidField).size(), kUidField);
  EXPECT_EQ(StoredId(long_id, kTryField).size(), kTryField);
  EXPECT_NE(StoredId(long_id, kUidField), StoredId(other, kUidField));
  EXPECT_EQ(StoredId("short", kUidField), "short");
  EXPECT_EQ(StoredId(std::string(60, 'c'), kUidField), std::string(60, 'c'));

  UidlStore u;
  u.Add(long_id, Day(2026, 12, 1));
  ASSERT_TRUE(u.Write(dir_ + "/ID1.uid"));
  UidlStore back;
  back.Read(dir_ + "/ID1.uid");
  EXPECT_EQ(back.Find(long_id), 0);
  EXPECT_EQ(back.Find(to_upper_ascii(long_id)), -1);  // another message
  EXPECT_EQ(back.Find(other), -1);
  // Long ids that differ only in letter case past the kept start stay apart.
  EXPECT_NE(StoredId(std::string(64, 'a') + "B", kUidField), StoredId(other, kUidField));
  TryStore t;
  // The try field is narrower, 50 bytes, and the long id must be found there too.
  t.Add(long_id, 1);
  EXPECT_EQ(t.Find(long_id), 0);
}

TEST_F(Stores, ProcessMessage) {
  const std::time_t now = Day(2026, 12, 14);
  // One row is one call with a limit of 3 tries. With a recorded id, keep_days 0 or -5 removes at
  // once, -1 keeps the message for good, and 2 removes it once two days have passed: 12 December
  // 11:00 to 14 December 12:00 is 49 hours, while the 13th at noon is just 24.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::time_t>> fetched;  // UIDL records
    std::string uid;
    int keep_days;
    bool download, remove;
  } const cases[] = {
      {"first session", {}, "new", 2, true, false},
      {"first session, keep 0", {}, "new", 0, true, true},
      {"not yet fetched", {{"old", now}}, "new", -1, true, false},
      {"uid 0", {{"old", now}}, "0", 2, true, true},
      {"fetched yesterday, keep 2", {{"m", Day(2026, 12, 13)}}, "m", 2, false, false},
      // Ids are compared exactly: one that differs in letter case is another message.
      {"other letter case, keep 0", {{"Xk9a", now}}, "XK9A", 0, true, true},
      {"other letter case, keep 2", {{"Xk9a", now}}, "XK9A", 2, true, false},
      // An id the stores cannot rely on is never taken as fetched before.
      {"empty id, keep 0", {{"", now}}, "", 0, true, true},
      {"empty id, keep 2", {{"", now}}, "", 2, true, false},
      {"empty id, keep -1", {{"", now}}, "", -1, true, false},
      {"id with a blank", {{"a b", now}}, "a b", 0, true, true},
      {"non-ASCII id", {{"X\xC3\xA9", now}}, "X\xC3\xA9", 0, true, true},
      {"fetched two days ago, keep 2", {{"m", Day(2026, 12, 12, 11)}}, "m", 2, false, true},
      {"fetched, keep 0", {{"m", now}}, "m", 0, false, true},
      {"fetched, keep -5", {{"m", now}}, "m", -5, false, true},
      {"fetched long ago, keep -1", {{"m", Day(2020, 1, 1)}}, "m", -1, false, false},
  };
  for (const auto& c : cases) {
    UidlStore u;
    // Records go in as 'n', so a 'y' found afterwards was set by processmessage.
    for (const auto& [id, when] : c.fetched) u.Add(id, when, 'n');
    TryStore t;
    const Decision d = processmessage(c.uid, c.keep_days, 3, now, u, t);
    EXPECT_EQ(d.download, c.download) << c.what;
    EXPECT_EQ(d.remove, c.remove) << c.what;
    EXPECT_FALSE(d.given_up) << c.what;
    const int i = u.Find(c.uid);
    if (i >= 0 && UsableId(c.uid)) {
      EXPECT_EQ(u.records()[static_cast<std::size_t>(i)].state, 'y') << c.what;  // seen on the server
    }
    if (!UsableId(c.uid)) {
      EXPECT_TRUE(t.records().empty()) << c.what;  // no tries counted
    }
  }
}

TEST_F(Stores, OversizedMarkCountsAsAFirstTryOnceTheLimitIsOff) {
  UidlStore u;
  TryStore t;
  // kOversized sits in the field of the count. It must be replaced by 1, not counted up from.
  t.Add("big", kOversized);
  const Decision d = processmessage("big", 0, 3, Day(2026, 12, 14), u, t);
  EXPECT_TRUE(d.download);
  EXPECT_TRUE(d.remove);
  EXPECT_FALSE(d.given_up);
  EXPECT_EQ(t.records().at(0).attempts, 1);
}

TEST_F(Stores, GivenUpAfterMaxTriesAndNeverDeletedUnfetched) {
  for (int keep : {0, 2, -1}) {
    UidlStore u;
    TryStore t;
    const std::time_t now = Day(2026, 12, 14);
    // With a limit of 3 the message is still downloaded on calls 1 to 4; the fifth call gives up.
    for (int attempt = 1; attempt <= 4; ++attempt) {
      const Decision d = processmessage("bad", keep, 3, now, u, t);
      EXPECT_TRUE(d.download) << "attempt " << attempt;
      EXPECT_EQ(t.records().at(0).attempts, attempt);
    }
    Decision d = processmessage("bad", keep, 3, now, u, t);
    EXPECT_TRUE(d.given_up);
    EXPECT_FALSE(d.download);
    EXPECT_FALSE(d.remove) << keep;
    // Giving up must not record the id as fetched, or a later session could remove mail that never
    // arrived.
    EXPECT_TRUE(u.empty());
    EXPECT_EQ(t.records().at(0).attempts, kGivenUp);
    d = processmessage("bad", keep, 3, now, u, t);  // from then on skipped, named no more
    EXPECT_FALSE(d.given_up || d.download || d.remove);
  }
}

TEST_F(Stores, MessageIdsAcrossAccounts) {
  const std::time_t monday = Day(2026, 12, 14), thursday = Day(2026, 12, 17);
  // The stores share a directory but write different files, so whatever two finds here comes from
  // reading ID1.mid.
  MessageIdStore one(dir_, dir_ + "/ID1.mid"), two(dir_, dir_ + "/ID2.mid");
  ASSERT_TRUE(one.Add("<m1@x.test>", {"bob@a.test", "eve@a.test"}, "a.test", monday));
  // Without recipients the entry is kept for postmaster at the given domain, as the file shows
  // after Commit.
  ASSERT_TRUE(one.Add("<m2@x.test>", {}, "a.test", monday));
  // Pending, the entries count for their own account only.
  EXPECT_TRUE(one.IsDuplicate("<m1@x.test>", {"bob@a.test"}));
  EXPECT_FALSE(two.IsDuplicate("<m1@x.test>", {"bob@a.test"}));
  ASSERT_TRUE(one.Commit());
  EXPECT_TRUE(one.pending().empty());
  EXPECT_EQ(profile_get_string(dir_ + "/ID1.mid", "<m1@x.test>", "Addresses"), "bob@a.test eve@a.test");
  EXPECT_EQ(profile_get_string(dir_ + "/ID1.mid", "<m1@x.test>", "Date"), "14/12/2026");
  EXPECT_EQ(profile_get_string(dir_ + "/ID1.mid", "<m2@x.test>", "Addresses"), "postmaster@a.test");

  // Searched from the other account: every recipient must be listed.
  EXPECT_TRUE(two.IsDuplicate("<m1@x.test>", {"BOB@a.test"}));
  EXPECT_TRUE(two.IsDuplicate("<m1@x.test>", {"eve@a.test", "bob@a.test"}));
  EXPECT_FALSE(two.IsDuplicate("<m1@x.test>", {"bob@a.test", "carl@a.test"}));
  EXPECT_FALSE(two.IsDuplicate("<other@x.test>", {"bob@a.test"}));
  EXPECT_TRUE(two.IsDuplicate("<m2@x.test>", {"postmaster@a.test"}));

  // Message-IDs that cannot be a section are not tracked.
  for (const char* bad : {"", "<a]b@x>", "<a[b@x>", "<a=b@x>", "<a\rb@x>"}) {
    EXPECT_FALSE(MessageIdStore::Trackable(bad)) << bad;
    EXPECT_FALSE(two.Add(bad, {"bob@a.test"}, "a.test", monday)) << bad;
    EXPECT_FALSE(two.IsDuplicate(bad, {"bob@a.test"})) << bad;
  }
  // 250 characters is the longest Message-ID tracked.
  EXPECT_FALSE(MessageIdStore::Trackable(std::string(251, 'x')));
  EXPECT_TRUE(MessageIdStore::Trackable(std::string(250, 'x')));

  // Written on Monday, purged at the first close on Thursday; refreshed or
  // undated entries stay.
  ASSERT_TRUE(one.Add("<m3@x.test>", {"bob@a.test"}, "a.test", monday));
  // Refresh moves the date from the 14th to the 15th. On Wednesday the oldest entries are two days
  // old and all four stay; on Thursday m1 and m2 are three days old and go, while m3 is two.
  ASSERT_TRUE(one.Refresh("<m3@x.test>", Day(2026, 12, 15)));
  ASSERT_TRUE(one.Commit());
  ASSERT_TRUE(profile_write_string(dir_ + "/ID1.mid", "<m4@x.test>", "Date", "*"));
  ASSERT_TRUE(one.Purge(Day(2026, 12, 16)));
  EXPECT_EQ(profile_sections(dir_ + "/ID1.mid").size(), 4u);
  ASSERT_TRUE(one.Purge(thursday));
  EXPECT_EQ(profile_sections(dir_ + "/ID1.mid"), (std::vector<std::string>{"<m3@x.test>", "<m4@x.test>"}));
}

// New entries are appended as sections a reader of the whole file finds;
// an entry whose Message-ID the file names already replaces that section,
// for a reader sees only the first section of a name.
TEST_F(Stores, MessageIdEntriesAreAppendedAsReadersFindThem) {
  const std::string path = dir_ + "/ID1.mid";
  // The text ends in the middle of a line, so Commit has to add a line break first, or the new
  // header would run on from "Date=1" and be no section.
  ASSERT_TRUE(
      test::write_file(path, "[<old@x.test>]\r\nDate=14/12/2026\r\nAddresses=ann@a.test\r\n[<cut@x.test>]\r\nDate=1"));
  MessageIdStore store(dir_, path), other(dir_, dir_ + "/ID2.mid");
  ASSERT_TRUE(store.Add("<new@x.test>", {"bob@a.test"}, "a.test", Day(2026, 12, 15)));
  ASSERT_TRUE(store.Commit());
  EXPECT_EQ(test::read_file(path),
            "[<old@x.test>]\r\nDate=14/12/2026\r\nAddresses=ann@a.test\r\n[<cut@x.test>]\r\nDate=1\r\n"
            "[<new@x.test>]\r\nDate=15/12/2026\r\nAddresses=bob@a.test\r\n");
  EXPECT_TRUE(other.IsDuplicate("<new@x.test>", {"bob@a.test"}));

  // The id differs from the one on disk in letter case alone and still counts as the same section:
  // the old one goes and the new spelling is put at the end.
  ASSERT_TRUE(store.Add("<OLD@x.test>", {"ann@a.test", "carl@a.test"}, "a.test", Day(2026, 12, 16)));
  EXPECT_TRUE(other.IsDuplicate("<old@x.test>", {"ann@a.test"}));
  EXPECT_FALSE(other.IsDuplicate("<old@x.test>", {"carl@a.test"}));  // not on disk yet
  EXPECT_TRUE(store.IsDuplicate("<old@x.test>", {"carl@a.test"}));
  ASSERT_TRUE(store.Commit());
  EXPECT_EQ(profile_sections(path), (std::vector<std::string>{"<cut@x.test>", "<new@x.test>", "<OLD@x.test>"}));
  EXPECT_EQ(profile_get_string(path, "<old@x.test>", "Addresses"), "ann@a.test carl@a.test");
  EXPECT_TRUE(other.IsDuplicate("<old@x.test>", {"carl@a.test", "ann@a.test"}));

  // An address that no ini file can hold is not kept.
  EXPECT_FALSE(store.Add("<bad@x.test>", {"a\x01@a.test"}, "a.test", Day(2026, 12, 16)));
  EXPECT_TRUE(store.pending().empty());
}

TEST_F(Stores, MessageIdStoreIsBounded) {
  const std::string path = dir_ + "/ID1.mid";
  // 101 sections of about 644 bytes make some 65,000 bytes. Bound drops the first 50, the oldest
  // in file order, and keeps 50 to 100.
  std::string text;
  for (int i = 0; i < 101; ++i)
    text += "[<" + std::to_string(i) + "@x.test>]\r\nDate=14/12/2026\r\nAddresses=" + std::string(600, 'a') + "\r\n";
  ASSERT_TRUE(test::write_file(path, text));
  MessageIdStore store(dir_, path);
  ASSERT_TRUE(store.Bound());
  const auto sections = profile_sections(path);
  ASSERT_EQ(sections.size(), 51u);
  EXPECT_EQ(sections.front(), "<50@x.test>");
  ASSERT_TRUE(store.Bound());  // small enough now: unchanged
  EXPECT_EQ(profile_sections(path).size(), 51u);
}

}  // namespace
}  // namespace px::pop3
