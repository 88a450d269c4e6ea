/*
 * Checks the POP3 downloader's matchers, From parsing, list loading, sender and recipient routing,
 * and the line-by-line header analysis. The first tests run plain functions over tables of cases.
 * The Routing fixture writes lists to the registry and an ini file, reads them into lists_, and
 * hands that snapshot to startfrom, startto and topmsgline. Tests that need other entries change a
 * copy of the snapshot or write further keys themselves.
 */
#include "pop3/recipients.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace px::pop3 {
namespace {

using List = std::vector<std::string>;

constexpr const char* kServer = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1";

TEST(Recipients, DeleteListMatch) {
  struct Case {
    const char* pattern;
    const char* address;
    bool match;
  } const cases[] = {
      {"*@spam.test", "bob@spam.test", true},
      {"*@spam.test", "BOB@SPAM.TEST", true},
      {"*@SPAM.test", "bob@spam.test", true},
      {"*b@spam.test", "ab@spam.test", true},
      {"*b@spam.test", "abb@spam.test", false},  // the star ends at the first "b"
      {"*b@spam.test", "bob@spam.test", false},
      {"bob@spam.test", "bob@spam.test", true},
      {"bob@spam.test", "bob@spam.tes", false},  // an address must use the pattern up
      {"bob@spam.test", "bob@spam.test.org", false},
      {"*@spam.test", "bob@spam.testing", false},
      {"bob@*", "bob@anything.test", true},
      {"bob@spam.test*", "bob@spam.test", true},
      {"*", "anyone@any.test", true},
      {"*@spam.test", "bob@ham.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.pattern, c.address), c.match) << c.pattern << " / " << c.address;
}

// The words of an unquoted entry must all occur in the subject, in whatever order and letter case;
// one matching entry of the list is enough. An entry in quotes must equal the whole subject apart
// from case, so "" in quotes rejects an empty subject, while a lone quote rejects nothing.
TEST(Recipients, RejectSubjects) {
  struct Case {
    List entries;
    const char* subject;
    bool rejected;
  } const cases[] = {
      {{"cheap,pills"}, "Buy PILLS that are cheap", true},
      {{"cheap,pills"}, "cheap stuff", false},
      {{"\"pills\""}, "PILLS", true},
      {{"\"pills\""}, "pills now", false},
      {{"\"\""}, "", true},
      {{"win money"}, "you win the money", true},  // a blank separates words too
      {{""}, "anything", false},                   // an empty entry rejects nothing
      {{"   "}, "anything", false},
      {{"\""}, "anything", false},
      {{"x", "hello"}, "say hello", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SubjectRejected(c.subject, c.entries), c.rejected)
        << (c.entries.empty() ? "" : c.entries[0]) << " / " << c.subject;
}

TEST(Recipients, AddressKeysAndDomains) {
  struct Key {
    const char* key;
    const char* address;
    bool match;
  } const keys[] = {
      {"bob@a.test", "bob@a.test", true}, {"*@a.test", "bob@a.test", true},    {"bob@*", "bob@a.test", true},
      {"*@*", "bob@a.test", true},        {"Bob@a.test", "bob@a.test", false}, {"*@A.test", "bob@a.test", false},
      {"*@b.test", "bob@a.test", false},  {"bo*@a.test", "bob@a.test", false},
  };
  for (const auto& c : keys) EXPECT_EQ(KeyMatches(c.key, c.address), c.match) << c.key << " / " << c.address;

  struct Domain {
    const char* address;
    const char* domain;
    bool match;
  } const domains[] = {
      {"bob@ex.test", "ex.test", true},      {"bob@mail.ex.test", "ex.test", true},  // a sub-domain
      {"x@evilex.test", "ex.test", false},                                           // not after "@" or "."
      {"ex.test", "ex.test", true},          {"ex.test@ex.test", "ex.test", false},  // the first occurrence must end it
      {"bob@ex.test.org", "ex.test", false}, {"bob@ex.test", "", false},
  };
  for (const auto& c : domains)
    EXPECT_EQ(MatchesDomain(c.address, c.domain), c.match) << c.address << " / " << c.domain;
}

// The header line comes in already lowered, field name included. The address is taken out of angle
// brackets, single quotes or the text before a comment; a line without "@" yields an empty sender,
// not the display name.
TEST(Recipients, FromAddress) {
  struct Case {
    const char* lowered;
    const char* sender;
  } const cases[] = {
      {"from: bob@a.test", "bob@a.test"},
      {"from: \"bob smith\" <bob@a.test>", "bob@a.test"},
      {"from:bob smith<bob@a.test>", "bob@a.test"},
      {"from: 'bob@a.test'", "bob@a.test"},
      {"from: bob@a.test (bob)", "bob@a.test"},
      {"from: bob smith", ""},
      {"from:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(getfromaddress(c.lowered), c.sender) << c.lowered;
}

class Routing : public ::testing::Test {
 protected:
  // Built before SetUp runs, which makes dir_ below it; gtest creates a new fixture for each test,
  // so keys written by one test do not rely on another.
  test::TempRoot root_{"routing"};

  void SetUp() override {
    auto sub = [](const std::string& list, const std::string& key, const List& targets) {
      const std::string path = std::string(kServer) + "\\" + list + "\\" + key;
      ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, path));
      for (std::size_t i = 0; i < targets.size(); ++i)
        ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path, "User" + std::to_string(i + 1), targets[i]));
    };
    sub("ForwardMailFrom", "boss@a.test", {"archive@a.test"});
    sub("RoutingMailFrom", "*@old.test", {"new@a.test"});
    sub("ForwardMailTo", "*@a.test", {"copy@a.test"});
    // This address also falls under "*@a.test" in ForwardMailTo, so startto has to apply both
    // lists to one recipient.
    sub("RoutingMailTo", "r@a.test", {"t@a.test"});
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, std::string(kServer) + "\\ForwardMailTo\\*@a.test", "ENABLE", "1"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, std::string(kServer) + "\\RejectUser", "USER1", "*@spam.test"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, std::string(kServer) + "\\RejectUser", "USER2", ""));
    dir_ = root_.mkdir("prog");
    // Pairs are read by rising number until the "*". Number 1 gives d.test to e.test, 2 has no
    // comma, 3 counts although it changes nothing, and 5 lies behind the end mark, which leaves
    // two pairs.
    ASSERT_TRUE(profile_write_string(dir_ + "/Parcelox.ini", "General", "ReplaceDomain1", "d.test,e.test"));
    ASSERT_TRUE(profile_write_string(dir_ + "/Parcelox.ini", "General", "replacedomain2", "nocomma"));
    ASSERT_TRUE(profile_write_string(dir_ + "/Parcelox.ini", "General", "ReplaceDomain3", "a.test,a.test"));
    ASSERT_TRUE(profile_write_string(dir_ + "/Parcelox.ini", "General", "ReplaceDomain4", "*"));
    ASSERT_TRUE(profile_write_string(dir_ + "/Parcelox.ini", "General", "ReplaceDomain5", "x.test,y.test"));
    // The read comes last because lists_ is a snapshot: keys written after it do not show up
    // there.
    lists_ = ReadRoutingLists(dir_);
  }

  std::string dir_;
  RoutingLists lists_;
};

TEST_F(Routing, ListsFromRegistryAndIni) {
  EXPECT_EQ(lists_.forward_to, List{"*@a.test,copy@a.test"});  // "ENABLE" is no target
  EXPECT_EQ(lists_.rejected_senders, List{"*@spam.test"});     // empty data skipped
  // A key that does not exist gives an empty list, and startfrom takes an empty allowed list as no
  // restriction.
  EXPECT_TRUE(lists_.allowed_senders.empty());
  ASSERT_EQ(lists_.replacements.size(), 2u);  // up to the "*"; the pair without a comma skipped
  EXPECT_EQ(lists_.replacements[0], (std::pair<std::string, std::string>{"d.test", "e.test"}));
}

// The lists a registry that cannot be read would give are not taken for
// empty ones: the result says why, and the Internet restriction's reads say
// so too; a registry without the keys says nothing.
TEST_F(Routing, ARegistryThatCannotBeReadIsNoEmptyList) {
  // What went otherwise than `readable` says.
  const auto wrong = [&](bool readable) {
    // Collects each mismatch as text, so an empty string means that the readers behaved as
    // expected.
    std::string out;
    const auto check = [&](const char* what, const RegistryReadFault& fault) {
      // With a readable store no fault may be set; with a broken one the reason must name the
      // store's file.
      if (readable ? fault.failed() : fault.why.find("registry.db") == std::string::npos)
        out += std::string(what) + " (" + fault.why + "); ";
    };
    const RoutingLists lists = ReadRoutingLists(dir_);
    check("ReadRoutingLists", lists.registry);
    // Checked in both states: the lists are empty either way, so the fault alone tells a broken
    // store from one without entries.
    if (!lists.forward_to.empty() || !lists.rejected_senders.empty()) out += "lists read; ";
    // Separate faults, so a reason set by one reader cannot pass for the other's.
    RegistryReadFault foreign, restricted;
    Isforeign("Return-Path:  <bob@a.test>", foreign);
    check("Isforeign", foreign);
    Internetrestricteduser("kid@a.test", restricted);
    check("Internetrestricteduser", restricted);
    return out;
  };
  // Removes what SetUp wrote; otherwise the readable case would return filled lists and be
  // reported as wrong.
  ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, "SOFTWARE"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "Other", "Kept", "1"));  // the store exists
  EXPECT_EQ(test::ReadersOverBrokenStores(wrong), "");
}

TEST_F(Routing, SenderAndRecipientRouting) {
  List exp;
  // False means that the sender is rejected, here by "*@spam.test". An accepted sender gives true,
  // and its forward or routing targets are appended to the list.
  EXPECT_FALSE(startfrom(exp, "x@spam.test", lists_));
  EXPECT_TRUE(startfrom(exp, "boss@a.test", lists_));
  EXPECT_EQ(exp, List{"archive@a.test"});

  exp.clear();
  EXPECT_TRUE(startfrom(exp, "someone@old.test", lists_));
  EXPECT_EQ(exp, List{"new@a.test"});

  exp.clear();
  startto(exp, "r@a.test", lists_);  // routed: the envelope names t and not r
  EXPECT_EQ(exp, (List{"copy@a.test", "t@a.test"}));

  exp.clear();
  // No forward or routing key fits this address, so it stays a recipient itself and only its
  // domain is replaced, d.test by e.test.
  startto(exp, "u@d.test", lists_);
  startto(exp, "u@D.test", lists_);  // another letter case stays
  EXPECT_EQ(exp, (List{"u@e.test", "u@D.test"}));

  // An allowed-sender list with one entry rejects every other sender.
  RoutingLists only = lists_;
  only.allowed_senders = {"boss@a.test"};
  exp.clear();
  EXPECT_TRUE(startfrom(exp, "boss@a.test", only));
  EXPECT_FALSE(startfrom(exp, "other@a.test", only));
}

TEST_F(Routing, HeaderAnalysis) {
  RecipientSearch search;
  search.fields = {"to:", "cc:", "x-pop3-rcpt"};
  search.domains = {"a.test"};
  const List header = {
      "Return-Path: <bounce@b.test>",
      "Message-ID:   <id-1@b.test>  ",
      "To: \"Bob\" <bob@a.test>, eve@evila.test,",
      "  carl@mail.a.test, BOB@A.TEST",
      "Subject: hello",
      "  dave@a.test",  // a continuation of Subject: not searched
      "Cc:frank@a.test",
      "From: \"Boss\" <boss@a.test>",
  };
  std::vector<std::string> log;
  HeaderAnalysis a;
  StartAnalysis(a, AccountType::kWildcard, "");
  for (const auto& line : header) topmsgline(a, line, search, lists_, [&](const std::string& l) { log.push_back(l); });
  EXPECT_EQ(a.message_id, "<id-1@b.test>");
  EXPECT_TRUE(a.has_return_path);
  EXPECT_EQ(a.recipients, (List{"bob@a.test", "carl@mail.a.test", "frank@a.test"}));
  EXPECT_EQ(a.sender, "boss@a.test");
  // Built from the From sender; the bounce address of the original Return-Path line is not kept.
  EXPECT_EQ(a.return_path, "Return-Path:  <boss@a.test>");
  EXPECT_EQ(a.from_text, "\"boss\" <boss@a.test>");
  EXPECT_EQ(a.subject_text, "hello");
  EXPECT_EQ(a.expansion, List{"archive@a.test"});  // the sender's forward copy
  EXPECT_FALSE(a.delete_hit || a.rejected_sender || a.rejected_subject);
  EXPECT_TRUE(log.empty());

  // An account-type account starts with its target text.
  StartAnalysis(a, AccountType::kAccount, "x@a.test,y@a.test");
  // The object is reused, so StartAnalysis has to drop the earlier recipients. The target text
  // stays one entry and is not split at its comma.
  EXPECT_EQ(a.recipients, List{"x@a.test,y@a.test"});
  EXPECT_EQ(a.taken, List{"x@a.test,y@a.test"});
}

// A sender hit logs the lowered address, a subject hit logs nothing. In the first case the delete
// hit leaves the later matching subject unflagged.
TEST_F(Routing, HeaderHits) {
  RecipientSearch search;
  search.fields = {"to:"};
  search.domains = {"a.test"};
  RoutingLists lists = lists_;
  lists.delete_list = {"*@junk.test"};
  lists.reject_subjects = {"cheap,pills"};
  struct Case {
    List header;
    bool del, sender, subject;
    List log;
  } const cases[] = {
      {{"From: x@JUNK.test", "Subject: cheap pills"}, true, false, false, {"From : x@junk.test"}},
      {{"From: x@spam.test"}, false, true, false, {"From : x@spam.test"}},
      {{"Subject: Cheap PILLS", "From: ok@b.test"}, false, false, true, {}},
      {{"From: no address here"}, false, false, false, {}},
  };
  for (const auto& c : cases) {
    HeaderAnalysis a;
    List log;
    StartAnalysis(a, AccountType::kWildcard, "");
    for (const auto& line : c.header)
      topmsgline(a, line, search, lists, [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(a.delete_hit, c.del) << c.header[0];
    EXPECT_EQ(a.rejected_sender, c.sender) << c.header[0];
    EXPECT_EQ(a.rejected_subject, c.subject) << c.header[0];
    EXPECT_EQ(log, c.log) << c.header[0];
  }
}

TEST_F(Routing, DisplayNameForm) {
  RecipientSearch search;
  search.fields = {"x-original-to:"};
  search.domains = {"a.test"};
  search.display_name_form = true;
  search.original_acct_email_id = "shared@isp.test";
  HeaderAnalysis a;
  StartAnalysis(a, AccountType::kMultiPop, "");
  topmsgline(a, "X-Original-To: \"Bob Smith\" <shared@isp.test>, \"eve\" <other@isp.test>, \"Carl\" <shared@isp.test>",
             search, lists_, {});
  EXPECT_EQ(a.recipients, (List{"bob@a.test", "carl@a.test"}));
}

TEST_F(Routing, ForeignSenderAndInternetRestriction) {
  RegistryReadFault fault;
  const std::string domains = std::string(kServer) + "\\Domains";
  // The primary domain is stored as a value, sub-domains as key names; Isforeign must look at
  // both.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, domains + "\\PrimaryDomain", "Name", "a.test"));
  ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, domains + "\\SubDomain\\sub.a.test"));
  EXPECT_FALSE(Isforeign("Return-Path:  <bob@A.TEST>", fault));
  EXPECT_FALSE(Isforeign("Return-Path:  <bob@sub.a.test>", fault));
  EXPECT_TRUE(Isforeign("Return-Path:  <bob@b.test>", fault));
  EXPECT_TRUE(Isforeign("Return-Path:  <>", fault));  // no sender domain: foreign

  ASSERT_TRUE(
      reg_set_string(HKEY_LOCAL_MACHINE, std::string(kServer) + "\\FromInternetRestrictusers", "User1", "Kid@a.test"));
  // Stored and asked addresses differ in case on both sides of the "@", and still match.
  EXPECT_TRUE(Internetrestricteduser("kid@A.test", fault));
  EXPECT_FALSE(Internetrestricteduser("dad@a.test", fault));
  EXPECT_EQ(fault.why, "");  // what is not there is no failure
}

}  // namespace
}  // namespace px::pop3
