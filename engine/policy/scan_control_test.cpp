// Scan-control lists: settings × message facts -> decision and report.
#include "engine/policy/scan_control.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/engine_test_support.h"
#include "engine/base/report_log.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"

namespace px::engine {

namespace {

// The defaults describe mail from a remote sender to one user of the own domain. The header
// addresses are empty, so they match no list unless a test sets them.
struct Facts {
  std::string sender = "alice@remote.net";
  std::vector<std::string> recipients = {"bob@example.org"};
  std::string from_address = "";
  std::string to_address = "";
};
Facts WithRecipients(std::vector<std::string> r) {
  Facts f;
  f.recipients = std::move(r);
  return f;
}
Facts WithSender(std::string s) {
  Facts f;
  f.sender = std::move(s);
  return f;
}

// Gives each test its own install directory, with the domain, quiet console and report log set in
// the shared Engine(). The member inst_ is built before the constructor body runs, so its
// directory can be used there.
class ScanControl : public ::testing::Test {
 protected:
  ScanControl() : inst_("scanctl") {
    Engine().this_domain = "example.org";
    Engine().console_quiet = true;
    Engine().report_log = inst_.dir() + "REPORT.LOG";
  }
  // Leaves the message state alone, so a test can change the settings in the middle of a message.
  void Settings(const std::string& general) { inst_.write("PARCELOX.INI", "[General]\n" + general); }
  void Set(const Facts& f) {
    // Clearing comes first so that flags kept for a message, such as reserved_check_excluded, do
    // not carry over from the case before.
    ClearMessageState();
    auto& m = Message();
    m.sender = f.sender;
    m.recipients = f.recipients;
    m.from_address = f.from_address;
    m.to_address = f.to_address;
  }
  std::string Log() { return TempInstall::read(inst_.dir() + "REPORT.LOG"); }
  TempInstall inst_;
};

// Decisions are plain numbers here: 0 process, 1 pass on, 2 delete. Rows with two settings fix the
// precedence between lists, for example that a match in ScanMailsOnlyToUser beats
// DoNotScanMailsFromUser.
TEST_F(ScanControl, DecisionTable) {
  struct Case {
    std::string settings;
    Facts facts;
    int decision;
    const char* report;  // must appear in the log ("" = none required)
  } cases[] = {
      {"", {}, 0, ""},
      // "bob" is bob of the own domain only.
      {"DoNotScanMailsToUser=bob\n", {}, 1, "Not Scanning Mail as it is to User bob@example.org."},
      {"DoNotScanMailsToUser=bob\n", WithRecipients({"bob@other.org"}), 0, ""},
      // Empty entries are skipped, padded ones trimmed before qualification.
      {"DoNotScanMailsToUser= , ,  carol ,\t bob \n", {}, 1, ""},
      {"DoNotScanMailsToUser=*\n", WithRecipients({"x@other.org", "y@example.org"}), 1,
       "Not Scanning Mail as it is to User y@example.org."},
      {"ScanMailsOnlyFromUser=zed\n", {}, 1, "From User alice@remote.net does not match list."},
      {"ScanMailsOnlyToUser=bob\nDoNotScanMailsFromUser=*@remote.net\n", {}, 0, ""},
      {"ScanMailsOnlyToUser=carol\n", {}, 1, "Not Scanning Mail as it is to User bob@example.org."},
      {"ScanMailsOnlyToUser=carol\n", WithRecipients({}), 1, ""},
      {"DoNotScanMailsFromUser=*@remote.net\n", {}, 1, "Not Scanning Mail as it is from User alice@remote.net."},
      {"DoNotScanMailsFromUser=*@remote.net\nDeleteMailFromUsers=1\n",
       {},
       2,
       "Deleting eMail as it is from User alice@remote.net."},
      {"ForciblyDeleteMailsFromUser=ALICE@REMOTE.NET\nScanMailsOnlyFromUser=alice@remote.net\n",
       {},
       2,
       "Deleting Mail as it is from User alice@remote.net."},
      {"ScanMailsOnlyFromUser=alice@remote.net\nDoNotScanMailsToUser=bob\n", {}, 0, ""},
      // An entry too long for any address matches nothing.
      {"DoNotScanMailsToUser=" + std::string(500, '*') + "\n", {}, 0, ""},
  };
  for (const auto& c : cases) {
    Settings(c.settings);
    Set(c.facts);
    EXPECT_EQ(ScanControlDecision(Message()), c.decision) << c.settings;
    if (*c.report) {
      EXPECT_NE(Log().find(c.report), std::string::npos) << c.settings << "\n" << Log();
    }
  }
}

// No list is configured in these rows, which shows that the policy is stored even when the
// decision is simply to process.
TEST_F(ScanControl, PolicyValue) {
  struct Case {
    const char* value;
    int policy;
  } cases[] = {{"", 9}, {"ScanControlPolicy=15\n", 15}, {"ScanControlPolicy=3x\n", 3}, {"ScanControlPolicy=x\n", 0}};
  for (const auto& c : cases) {
    Settings(c.value);
    Set({});
    ScanControlDecision(Message());
    EXPECT_EQ(Message().scan_control, c.policy) << c.value;
  }
}

TEST_F(ScanControl, ExemptionsAndAdministrator) {
  Settings("ScriptCheckDisabledForMailsTo=xXx\n");
  Facts t;
  t.to_address = "xxx@example.org";
  Set(t);
  EXPECT_FALSE(IsScriptCheckDisabled(Message()));
  EXPECT_TRUE(Message().script_check_asked);

  Settings("ScriptCheckDisabledForMailsFrom=boss@remote.net\n");
  Facts b;
  b.from_address = "boss@remote.net";
  Set(b);
  EXPECT_TRUE(IsScriptCheckDisabled(Message()));
  EXPECT_NE(Log().find("Not Checking for Script Tags and Content as Mail is from User boss@remote.net."),
            std::string::npos);

  Settings("ScriptCheckDisabledForMailsTo=dave\n");
  // The match is the second recipient, and the empty "To:" address must not stop the search.
  Set(WithRecipients({"x@other.org", "dave@example.org"}));
  EXPECT_TRUE(IsScriptCheckDisabledForRecipients(Message()));

  Settings("ReservedAttachmentsCheckExcludedForUsers=bob\n");
  Set({});
  EXPECT_TRUE(IsReservedCheckExcluded(Message()));
  // Set is not called here on purpose: the message is the same one, and only the list has gone.
  Settings("");
  EXPECT_TRUE(IsReservedCheckExcluded(Message()));  // stays set for the message

  Settings("DoNotSendDisclaimerForMailsTo=alice@remote.net\n");
  Set({});
  // Recipient bob does not match; the answer comes from the sender, who is tried against the same
  // list.
  EXPECT_TRUE(IsDisclaimerSuppressed(Message()));
  Set(WithSender("x@remote.net"));
  EXPECT_FALSE(IsDisclaimerSuppressed(Message()));

  Settings("DeleteMailFromUsers=*@remote.net\n");
  Set({});
  EXPECT_TRUE(CheckDeleteSenders(Message()));
  EXPECT_TRUE(Message().delete_flag);

  // AdminEmailID empty: the postmaster of the own domain, in any case.
  Settings("");
  Set(WithSender("postmaster@example.org"));
  IsAdminSender(Message());
  EXPECT_TRUE(Message().sender_is_admin);
  Settings("AdminEmailID=root@example.org\n");
  // The same message is asked again, so this also checks that a flag set earlier is cleared.
  IsAdminSender(Message());
  EXPECT_FALSE(Message().sender_is_admin);
}

TEST(ScanControlLists, MatchCommaListIsUnqualified) {
  EXPECT_EQ(MatchCommaList("*.exe, *.com", "virus.EXE"), 1);
  // The "*" stops at the first dot, where "b" then fails against "e".
  EXPECT_EQ(MatchCommaList("*.exe", "a.b.exe"), 0);  // no backtracking
  EXPECT_EQ(MatchCommaList("", "x"), 0);
  // This test has no fixture, so it sets the domain that QualifyListEntry needs.
  Engine().this_domain = "example.org";
  EXPECT_EQ(QualifyListEntry("bob"), "bob@example.org");
  EXPECT_EQ(QualifyListEntry("*@x.org"), "*@x.org");
}

}  // namespace

}  // namespace px::engine
