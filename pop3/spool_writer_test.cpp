/*
 * Feeds message lines to the spool writer in temporary directories and compares the bytes left on
 * disk with the expected text. Inputs come from the fixture's account builder and a free helper
 * for the header analysis; the lines then pass through begin, line and hand-over calls. After the
 * hand-over a file still has its ".ms_" name, so most tests read it there, and only those that put
 * it in place or commit a batch see a final name. One writer serves every message of a test, so a
 * later message also shows that nothing is left over from an earlier one, a failed one included.
 */
#include "pop3/spool_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "pop3/pop3_lines.h"
#include "pop3/spool_batch.h"

namespace px::pop3 {
namespace {

namespace fs = std::filesystem;
using List = std::vector<std::string>;

// Member order matters: dir_ is made through root_, and writer_ comes after log_ because its sink
// appends there, so the writer is destroyed while the log still exists.
class Spool : public ::testing::Test {
 protected:
  test::TempRoot root_{"spool"};
  std::string dir_ = root_.mkdir("in");
  std::vector<std::string> log_;
  SpoolWriter writer_{[this](const std::string& l) { log_.push_back(l); }};

  // With `path` left at "*" the message goes to the run's directory, dir_; another value counts as
  // the account's own directory, even when it names the same place. Forward addresses are set for
  // the account type alone; the other types take their recipients from the analysis.
  SpoolAccount Account(AccountType type, const std::string& path = "*") const {
    SpoolAccount a;
    a.type = type;
    a.message_path = path;
    a.global_message_path = dir_;
    a.user = "box";
    a.host = "pop.test";
    a.thisdomain = "a.test";
    a.target_text = type == AccountType::kAccount ? "x@a.test,y@a.test" : "";
    a.size_limit_kb = 50;
    return a;
  }

  // Writes one message and returns its file's text ("" when none); `path`:
  // the name it is to take.
  std::string Spooled(const SpoolAccount& account, HeaderAnalysis analysis, const List& lines,
                      const RoutingLists& lists = {}, std::string* path = nullptr) {
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a string. `analysis` is a by-value copy, so using up its expansion
    // list leaves the caller's table untouched. The ordinal 3 is what later makes names end in
    // "3.msg".
    EXPECT_TRUE(writer_.BeginMessage(account, 3, analysis, lists)) << writer_.error();
    EXPECT_TRUE(fs::exists(writer_.temp_path()));
    for (const auto& l : lines) writer_.MessageLine(l);
    const auto done = writer_.Written();
    if (!done) return "";
    // The final name has to lie beside the ".ms_" file, so that finishing it is a rename within
    // one directory. Nothing is renamed here, so the text is read from the temporary path and that
    // file stays behind.
    EXPECT_EQ(dir_name(done->final_path), dir_name(done->temp));
    if (path) *path = done->final_path;
    return test::read_file(done->temp);
  }

  static std::size_t Files(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
};

// Recipients and taken addresses are the same list. With `return_path` false the writer is
// expected to add a Return-Path line from `sender`; an empty sender leads to no such line.
HeaderAnalysis Analysis(List recipients, std::string sender = "bob@b.test", bool return_path = false) {
  HeaderAnalysis a;
  a.recipients = recipients;
  a.taken = recipients;
  a.sender = std::move(sender);
  a.has_return_path = return_path;
  return a;
}

TEST_F(Spool, HeaderFixtures) {
  struct Case {
    const char* what;
    AccountType type;
    std::string path;
    HeaderAnalysis analysis;
    List lines;
    std::string want;
  };
  const std::string rp = "Return-Path:  <bob@b.test>\r\n";
  const std::vector<Case> cases = {
      {"account, download marks",
       AccountType::kAccount,
       "*",
       Analysis({}),
       {"From: Bob <bob@b.test>", "Subject: s", "", "body"},
       "X-Really-To: x@a.test\r\nX-Really-To: y@a.test\r\nX-Download-Type: Account\r\nX-Downloader: QUENBY\r\n" + rp +
           "From: Bob <bob@b.test>\r\nSubject: s\r\n\r\nbody\r\n"},
      {"account with its own path, a Return-Path of its own",
       AccountType::kAccount,
       "",
       Analysis({}, "bob@b.test", true),
       {"Return-Path: <r@b.test>", "From: bob@b.test", "", "x"},
       "X-Really-To: x@a.test\r\nX-Really-To: y@a.test\r\nReturn-Path: <r@b.test>\r\nFrom: bob@b.test\r\n\r\nx\r\n"},
      {"bare From:",
       AccountType::kWildcard,
       "*",
       Analysis({"u@a.test"}, ""),
       {"FROM:", "", "b"},
       "X-Really-To: u@a.test\r\nX-Download-Type: Wildcard\r\nX-Downloader: QUENBY\r\nFrom: "
       "unknown@unknown\r\n\r\nb\r\n"},
      {"no From",
       AccountType::kWildcard,
       "*",
       Analysis({"u@a.test"}, ""),
       {"Subject: s", "", "b"},
       "X-Really-To: u@a.test\r\nX-Download-Type: Wildcard\r\nX-Downloader: QUENBY\r\nSubject: s\r\n"
       "From: unknown@unknown\r\n\r\nb\r\n"},
      {"From with a name and no address",
       AccountType::kWildcard,
       "*",
       Analysis({"u@a.test"}, ""),
       {"From: John <Smith>", "", "b"},
       "X-Really-To: u@a.test\r\nX-Download-Type: Wildcard\r\nX-Downloader: QUENBY\r\n"
       "from: john  smith@pop.test\r\n\r\nb\r\n"},
      {"X-Really-To: of the message dropped in the whole header",
       AccountType::kWildcard,
       "*",
       Analysis({"u@a.test"}),
       {"X-Really-To: evil@x.test", "From: bob@b.test", "  x-really-to: evil2@x.test", "", "X-Really-To: body@x.test"},
       "X-Really-To: u@a.test\r\nX-Download-Type: Wildcard\r\nX-Downloader: QUENBY\r\n" + rp +
           "From: bob@b.test\r\n\r\nX-Really-To: body@x.test\r\n"},
      {"multi-POP without recipients",
       AccountType::kMultiPop,
       "*",
       Analysis({}),
       {"From: bob@b.test", "", "b"},
       "X-Really-To: Postmaster@a.test\r\nX-Download-Type: Multi-Pop\r\nX-Downloader: QUENBY\r\n" + rp +
           "From: bob@b.test\r\n\r\nb\r\n"},
      {"wildcard with its own path: nothing before the message",
       AccountType::kWildcard,
       "",
       Analysis({"u@a.test"}),
       {"From: bob@b.test", "", "b"},
       "From: bob@b.test\r\n\r\nb\r\n"},
      {"lines kept byte for byte",
       AccountType::kWildcard,
       "",
       Analysis({"u@a.test"}),
       {"From: bob@b.test", "", "lone\rcr", "..two dots", std::string(100 * 1024, 'L'), std::string("n\0l", 3)},
       "From: bob@b.test\r\n\r\nlone\rcr\r\n..two dots\r\n" + std::string(100 * 1024, 'L') + "\r\n" +
           std::string("n\0l", 3) + "\r\n"},
      {"a recipient that is no address is left out",
       AccountType::kWildcard,
       "*",
       Analysis({"u@a.test", "v\r@a.test"}),
       {"From: bob@b.test", "", "b"},
       "X-Really-To: u@a.test\r\nX-Download-Type: Wildcard\r\nX-Downloader: QUENBY\r\n" + rp +
           "From: bob@b.test\r\n\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    // Both settings lead to dir_, so the differing output comes from how the path is given and not
    // from where the file lies.
    SpoolAccount account = Account(c.type, c.path == "*" ? "*" : dir_);
    std::string path;
    // Comparing as hex keeps carriage returns and the NUL byte of the "n\0l" line visible when a
    // case fails.
    EXPECT_EQ(test::hex(Spooled(account, c.analysis, c.lines, {}, &path)), test::hex(c.want)) << c.what;
    EXPECT_EQ(base_name(path).substr(0, 3), "POP") << c.what;
    EXPECT_TRUE(path.ends_with("3.msg")) << c.what;
  }
  // Each case leaves one ".ms_" file, so a smaller count would mean that a name was reused or a
  // file lost.
  EXPECT_EQ(Files(dir_), cases.size());
  for (const auto& e : fs::directory_iterator(dir_))  // mail: owner and group only
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::others_all, fs::perms::none) << e.path();
  // The first entry belongs to the first case: its From line in lower case, then the written
  // recipients joined by commas.
  EXPECT_EQ(log_.front(), "from: bob <bob@b.test> To: x@a.test,y@a.test");
}

TEST_F(Spool, RoutingAndExtension) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE,
                             "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\RoutingMailTo\\y@a.test", "User1",
                             "z@a.test"));
  RoutingLists lists = ReadRoutingLists(root_.mkdir("prog"));
  lists.replacements = {{"a.test", "c.test"}};
  SpoolAccount account = Account(AccountType::kAccount, dir_);
  account.extension = "eml";
  HeaderAnalysis a = Analysis({});
  a.expansion = {"copy@b.test"};  // added by the sender side during the header analysis
  std::string path;
  EXPECT_EQ(Spooled(account, a, {"From: bob@b.test", "", "b"}, lists, &path),
            "X-Really-To: copy@b.test\r\nX-Really-To: x@c.test\r\nX-Really-To: z@c.test\r\n"
            "Return-Path:  <bob@b.test>\r\nFrom: bob@b.test\r\n\r\nb\r\n");
  EXPECT_TRUE(path.ends_with(".eml"));
}

// In the engine's spool directory a finished file takes the extension the
// engine scans, however the settings spell the two directories; elsewhere
// Messageextention holds.
TEST_F(Spool, TheEnginesSpoolGetsTheEnginesExtension) {
  const std::string other = root_.mkdir("Other");
  const struct {
    const char* what;
    std::string message_path, engine_spool, ending;
  } cases[] = {
      {"same directory", dir_, dir_, ".MS$"},
      {"other letter case, trailing slash", root_.sub("IN"), root_.sub("in/"), ".MS$"},
      {"other directory", other, dir_, ".eml"},
      {"no engine spool", dir_, "", ".eml"},
  };
  for (const auto& c : cases) {
    SpoolAccount account = Account(AccountType::kAccount, c.message_path);
    account.extension = "eml";
    account.engine_spool = c.engine_spool;
    std::string path;
    EXPECT_NE(Spooled(account, Analysis({}), {"From: bob@b.test", "", "b"}, {}, &path), "")
        << c.what << writer_.error();
    EXPECT_TRUE(path.ends_with(c.ending)) << c.what << ": " << path;
  }
  // The notice follows the same rule.
  SpoolAccount account = Account(AccountType::kAccount);
  // The account keeps "*" and the default extension "msg", so ".MS$" can only come from matching
  // the run's directory with the engine's.
  account.engine_spool = root_.sub("IN");
  writer_.BeginNotice(account, 9);
  writer_.NoticeLine("From: bob@b.test");
  const auto notice = writer_.Written();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->final_path.ends_with(".MS$")) << notice->final_path;
}

// Lines that begin with a dot, as a POP3 server holds them (the wire adds
// one dot to each): whatever OutputForSMTPServer says, the engine's spool
// gets them dot-stuffed, as its readers take them; elsewhere the setting
// decides (1: stuffed, as on the wire; 0: as the server holds them).
TEST_F(Spool, DotLinesFollowTheSpoolContract) {
  const List held = {"From: bob@b.test",
                     ".dotted header",
                     "",
                     ".",
                     "..",
                     ".hidden line",
                     "..two dots",
                     "...",
                     ". ",
                     ".\t",
                     "x.",
                     "",
                     "last"};
  std::string as_held, stuffed;
  // For the held line "." this gives "." in as_held and ".." in stuffed; "x." is the same in both,
  // as only a leading dot counts.
  for (const auto& l : held) {
    as_held += l + "\r\n";
    stuffed += (l.starts_with('.') ? "." : "") + l + "\r\n";
  }
  const std::string other = root_.mkdir("other");
  const struct {
    const char* what;
    bool engine_spool, lines_stuffed;
    std::string want;
  } cases[] = {
      {"engine spool, setting 0", true, false, stuffed},
      {"engine spool, setting 1", true, true, stuffed},
      {"elsewhere, setting 0", false, false, as_held},
      {"elsewhere, setting 1", false, true, stuffed},
  };
  for (const auto& c : cases) {
    SpoolAccount account = Account(AccountType::kWildcard, c.engine_spool ? dir_ : other);
    // The engine's directory is set in all four cases, so the "elsewhere" ones depend on the
    // comparison of directories and not on an empty setting.
    account.engine_spool = dir_;
    account.lines_stuffed = c.lines_stuffed;
    // What the client hands on: the wire's lines, or with one dot of a ".."
    // start taken.
    List delivered;
    // For the held line "..two dots" setting 1 delivers "...two dots" and setting 0 "..two dots".
    // Into the engine's spool both must end up with three dots, so the writer adds one in the
    // second case and none in the first.
    for (const auto& l : held) delivered.push_back(c.lines_stuffed ? Stuff(l) : std::string(Unstuff(Stuff(l), false)));
    HeaderAnalysis analysis = Analysis({"u@a.test"});
    ASSERT_TRUE(writer_.BeginMessage(account, 3, analysis, {})) << writer_.error();
    for (const auto& l : delivered) writer_.MessageLine(l);
    const auto done = writer_.Written();
    ASSERT_TRUE(done) << c.what;
    EXPECT_EQ(test::read_file(done->temp), c.want) << c.what;
  }
}

TEST_F(Spool, OversizeNotice) {
  const SpoolAccount account = Account(AccountType::kAccount, root_.mkdir("own"));
  writer_.BeginNotice(account, 7);
  for (const char* l : {"Subject: big one", "From: \"Bob\" <bob@b.test>", "From: second@b.test", ""})
    writer_.NoticeLine(l);
  EXPECT_EQ(writer_.notice_subject(), " big one");
  EXPECT_EQ(writer_.notice_from(), "second@b.test");
  const auto notice = writer_.Written();
  ASSERT_TRUE(notice);
  EXPECT_EQ(dir_name(notice->temp), dir_);  // always into the run's directory
  // The limit in the text is size_limit_kb times 1000: 50 gives 50000.
  EXPECT_EQ(test::read_file(notice->temp),
            "X-Really-To: bob@b.test\r\nFrom: Postmaster@a.test\r\nSubject: Mailsize exceeds permissable limit\r\n"
            "Content-Type: Plain Text\r\n\r\n"
            "Your mail to box@pop.test has not been delivered to the \r\n"
            "recipient as it exceeds size limit 50000\r\n");

  // Without a sender address no file is written.
  writer_.BeginNotice(account, 8);
  // "nobody" holds no address, so no file is created. That is a normal outcome and not an error,
  // and the count stays at the one file of the first notice.
  writer_.NoticeLine("From: nobody");
  EXPECT_FALSE(writer_.Written());
  EXPECT_FALSE(writer_.failed());
  EXPECT_EQ(Files(dir_), 1u);
}

TEST_F(Spool, FinalNameInUseDrawsANewOne) {
  HeaderAnalysis a = Analysis({"u@a.test"});
  ASSERT_TRUE(writer_.BeginMessage(Account(AccountType::kWildcard, dir_), 1, a, {}));
  writer_.MessageLine("From: bob@b.test");
  auto written = writer_.Written();
  ASSERT_TRUE(written);
  // Another file takes the final name between writing and renaming; it must survive unchanged.
  ASSERT_TRUE(test::write_file(written->final_path, "another message"));
  written->file.close();
  std::mt19937 random(1);
  const std::string put = PutInPlace(written->temp, written->final_path, written->ordinal, random);
  ASSERT_NE(put, "");
  EXPECT_NE(put, written->final_path);
  // The fresh name keeps ordinal 1 and the extension of the name it replaces.
  EXPECT_TRUE(base_name(put).starts_with("POP") && put.ends_with("1.msg")) << put;
  EXPECT_EQ(test::read_file(written->final_path), "another message");
  EXPECT_EQ(test::read_file(put), "From: bob@b.test\r\n");
  EXPECT_EQ(Files(dir_), 2u);
}

TEST_F(Spool, FailuresRecordNothing) {
  // No directory: nothing is created.
  SpoolAccount missing = Account(AccountType::kWildcard, dir_ + "/gone");
  HeaderAnalysis a = Analysis({"u@a.test"});
  EXPECT_FALSE(writer_.BeginMessage(missing, 1, a, {}));
  EXPECT_TRUE(writer_.failed());

  // A message that is not written whole joins no batch and records nothing.
  const SpoolAccount account = Account(AccountType::kWildcard, dir_);
  UidlStore uidls;
  TryStore tries;
  tries.Add("u1", 1);
  MessageIdStore mids(dir_, dir_ + "/ID1.mid");
  SpoolBatch batch(dir_ + "/ID1.uid", &mids, {});
  // The writer still carries the error of the failed begin. Completion must therefore return false
  // before it touches a store: the try record for "u1" stays, and no UIDL or Message-ID entry
  // appears.
  EXPECT_FALSE(CompleteMessage(writer_, missing, "u1", a, uidls, tries, &mids, batch, 1000, {}));
  EXPECT_TRUE(uidls.empty());
  EXPECT_EQ(tries.records().size(), 1u);
  EXPECT_TRUE(mids.pending().empty());
  EXPECT_TRUE(batch.Clean());

  // Abandon removes the file being written.
  ASSERT_TRUE(writer_.BeginMessage(account, 2, a, {}));
  // The path is copied because temp_path() returns a reference to the writer's own member, which
  // Abandon may change.
  const std::string temp = writer_.temp_path();
  writer_.Abandon();
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Spool, MessageEndRecordsAndArchives) {
  SpoolAccount account = Account(AccountType::kWildcard, dir_);
  account.archive_dir = root_.mkdir("archive");
  UidlStore uidls;
  TryStore tries;
  tries.Add("u1", 2);
  MessageIdStore mids(dir_, dir_ + "/ID1.mid");
  std::vector<std::string> log;
  // The batch is declared after the stores and the log it refers to, so it is destroyed before
  // them.
  SpoolBatch batch(dir_ + "/ID1.uid", &mids, [&](const std::string& l) { log.push_back(l); });
  HeaderAnalysis a = Analysis({"u@a.test"});
  a.message_id = "<m@b.test>";
  ASSERT_TRUE(writer_.BeginMessage(account, 1, a, {}));
  writer_.MessageLine("From: bob@b.test");
  ASSERT_TRUE(CompleteMessage(writer_, account, "u1", a, uidls, tries, &mids, batch, 1000, {}));
  // The stores in memory change as soon as the file joins the batch: "u1" is found at index 0 and
  // its try record is gone.
  EXPECT_EQ(uidls.Find("u1"), 0);
  EXPECT_TRUE(tries.records().empty());
  // Nothing of it is final before the batch is committed.
  EXPECT_FALSE(fs::exists(dir_ + "/ID1.uid"));
  EXPECT_FALSE(fs::exists(dir_ + "/ID1.mid"));
  ASSERT_TRUE(batch.Commit()) << batch.error();
  std::string spooled;
  // The final name holds a random number, so the file is found by its extension.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().extension() == ".msg") spooled = e.path();
  ASSERT_NE(spooled, "");
  EXPECT_EQ(test::read_file(join_path(account.archive_dir, base_name(spooled))), test::read_file(spooled));
  EXPECT_EQ(fs::file_size(dir_ + "/ID1.uid"), kUidRecord);
  EXPECT_EQ(profile_get_string(dir_ + "/ID1.mid", "<m@b.test>", "Addresses"), "u@a.test");

  // A second file of the same name in the archive is not replaced; a failed
  // copy is logged and the message still counts as spooled.
  EXPECT_FALSE(CopyFilex(spooled, account.archive_dir).empty());
  // One copy was made by the commit and one by this call, which had to take a fresh name.
  EXPECT_EQ(Files(account.archive_dir), 2u);
  account.archive_dir = dir_ + "/no-archive";
  ASSERT_TRUE(writer_.BeginMessage(account, 2, a, {}));
  // Without a Message-ID store the message is still completed, and its UIDL record is appended as
  // the second one in the file.
  ASSERT_TRUE(CompleteMessage(writer_, account, "u2", a, uidls, tries, nullptr, batch, 1000, {}));
  ASSERT_TRUE(batch.Commit()) << batch.error();
  EXPECT_EQ(fs::file_size(dir_ + "/ID1.uid"), 2 * kUidRecord);
  // Across both commits the failed archive copy is the one thing the batch logs.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("cannot copy"), std::string::npos);
}

}  // namespace
}  // namespace px::pop3
