// Attachment policy: settings × message parts -> parts removed, files
// deleted or quarantined, message action, report lines, warnings, alerts.
#include "engine/policy/attach_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "engine/base/engine_test_support.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/parts.h"
#include "engine/policy/alert_test_support.h"
#include "engine/scan/scan_stage.h"
#include "platform/files.h"

namespace px::engine {

namespace {

// One mail part as a table row writes it. It is an aggregate, so a row gives just the leading
// fields: {"LOVE.VBS"} is a kept, non-HTML part with the body "data" and no member names.
struct Att {
  std::string name;
  std::string body = "data";
  int html = 0;
  // Held as an int and cast to PartState in Add().
  int state = px::engine::kPartKept;
  std::vector<std::string> members = {};  // an archive left packed: the names in it
};

// The tests work on process-wide state: Engine(), Message(), part_list() and AttachmentPolicy(). A
// case therefore runs in a fixed order: Reset(), Settings(), Add() or Body(), then the check, then
// a look at the list, the log and the recorded warnings.
class Policy : public ::testing::Test {
 protected:
  Policy() : inst_("policy") {
    Engine().this_domain = "example.org";
    Engine().console_quiet = true;
    Engine().report_log = inst_.dir() + "REPORT.LOG";
    work_ = inst_.dir() + "work/";
    std::filesystem::create_directories(work_);
    std::filesystem::create_directories(inst_.dir() + "quar");
    Reset();
    // Warnings are recorded instead of sent, as "section -> address" in the order they are raised.
    // A warning without an address of its own is written as "<recipients>", which is what the
    // expected strings in the tables spell out.
    AttachmentPolicy().send_warning = [this](const PolicyWarning& w) {
      warnings_.push_back(w.section + " -> " + w.to.value_or("<recipients>"));
    };
  }
  // The hook captured this fixture, so it has to go before the object does. The part list is
  // global as well and would carry this test's parts into the next one.
  ~Policy() override {
    AttachmentPolicy().send_warning = nullptr;
    px::engine::part_list().Release(false);
  }

  // Puts back the starting point of a case: an outside sender, one local recipient, no parts, no
  // warnings. The settings file, the quarantine directory and INFSEND.LST are left as they are, so
  // tests that depend on those being fresh see to it themselves.
  void Reset() {
    px::engine::part_list().Release(false);
    ClearMessageState();
    auto& m = Message();
    m.sender = "eve@remote.net";
    m.sender_not_local = true;
    m.recipients = {"bob@example.org"};
    m.no_recipient_local = false;
    warnings_.clear();
    // Without this, a search in Log() could be satisfied by a line that an earlier row wrote.
    std::filesystem::remove(inst_.dir() + "REPORT.LOG");
  }
  // The row's lines land in the same [General] section as the quarantine directory, so each needs
  // its own line end. A test that wants another quarantine directory has to write PARCELOX.INI
  // itself.
  void Settings(const std::string& general) {
    inst_.write("PARCELOX.INI", "[General]\nQuarantineDirectory=" + inst_.dir() + "quar\n" + general);
  }
  // Backs the part with a real file in the work directory, because the checks delete or move it.
  // The node belongs to the global list, and the reference is good until Reset() or the destructor
  // releases that list.
  px::engine::PartNode& Add(const Att& a) {
    const std::string path = px::engine::NewWorkFile(work_, ".ATT");
    px::write_file(path, a.body);
    px::engine::PartNode& n = px::engine::AddPartNode(path, px::engine::kPartAttachment, 1, 1, a.name, a.html);
    n.state = static_cast<px::engine::PartState>(a.state);
    n.member_names = a.members;
    return n;
  }
  // Like Add(), but for message text: the part is of the body kind and has no name, so Removed()
  // would show it as "?".
  px::engine::PartNode& Body(const std::string& text, int html) {
    const std::string path = px::engine::NewWorkFile(work_, ".ATT");
    px::write_file(path, text);
    return px::engine::AddPartNode(path, px::engine::kPartBodyText, 0, 0, std::nullopt, html);
  }
  // Names of the removed parts, in list order.
  static std::string Removed() {
    std::string out;
    for (const auto& n : px::engine::part_list())
      if (n.state == px::engine::kPartRemoved) out += (out.empty() ? "" : ",") + n.name.value_or("?");
    return out;
  }
  // Runs the check on the current message with fixed subject and message id. The return value says
  // whether parts were removed; the count of script findings comes back separately, through the
  // reference argument, and is passed on if the caller asks for it.
  int Unwanted(int* script = nullptr) {
    int found = 0;
    int r =
        CheckUnwantedAttachments({CurrentMessage(), work_, false, nullptr, Message().sender, "subj", "<id@x>"}, found);
    if (script) *script = found;
    return r;
  }
  std::string Log() { return TempInstall::read(inst_.dir() + "REPORT.LOG"); }
  std::string Warnings() {
    std::string out;
    for (const auto& w : warnings_) out += w + "\n";
    return out;
  }

  // Declared first because the constructor body builds the other paths from its directory, and so
  // that it is destroyed after the members below.
  TempInstall inst_;
  std::string work_;
  std::vector<std::string> warnings_;
};

// Each row sets up one message and checks four things that must agree: the return value, the parts
// marked removed, the report line and the message's changed flag.
TEST_F(Policy, UnwantedAttachmentsTable) {
  // Two braces, 32 hex digits and 4 hyphens make 38 characters. The assertion catches a slip in
  // the literal before the class-id rows rely on it.
  const std::string clsid = "{00020906-0000-0000-C000-000000000046}";
  ASSERT_EQ(clsid.size(), 38u);
  // The parts are listed in message order, and the removed names are expected in that same order,
  // joined by commas. Where a row needs the byte 0x01 followed by the letter e, the literal is
  // split in two, as the e would otherwise be read as a further hex digit.
  struct Case {
    const char* settings;
    std::vector<Att> parts;
    std::string removed;
    const char* report;  // must appear in the report log
  } cases[] = {
      // Nothing configured: nothing happens, also in allow-list mode.
      {"DeleteFilesWithCLSIDExtension=0\nDeleteHTMLWithScripts=0\n", {{"LOVE.VBS"}}, "", ""},
      {"DeleteFilesWithCLSIDExtension=0\nDeleteHTMLWithScripts=0\nBlockListValue=1\nAttachmentsAllowed=*.doc\n",
       {{"a.zip"}},
       "",
       ""},
      // Block list, letter case ignored.
      {"AttachmentsNotAllowed=*.vbs, *.scr\n",
       {{"LOVE.VBS"}, {"notes.txt"}, {"x.Scr"}},
       "LOVE.VBS,x.Scr",
       "Reserved Attachment <LOVE.VBS>. Deleting!"},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n",
       {{"LOVE.VBS"}},
       "LOVE.VBS",
       "Reserved Attachment <LOVE.VBS>. Quarantining!"},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsExcluded=ok*.vbs\n",
       {{"ok1.vbs"}, {"bad.vbs"}},
       "bad.vbs",
       "No action on attachment ok1.vbs as it is excluded."},
      // Class-id names.
      {"", {{"doc." + clsid}, {"a.{x"}, {"a.x}"}, {"normal.doc"}, {"noext"}}, "doc." + clsid + ",a.{x,a.x}", ""},
      {"DeleteFilesWithCLSIDExtension=0\n", {{"doc." + clsid}}, "", ""},
      // A uuencoded block that failed to decode goes under the first entry.
      {"DeleteHTMLWithScripts=0\n", {{"broken.txt", "x", 0, px::engine::kPartUudecodeFailed}}, "broken.txt", ""},
      // Allow list.
      {"BlockListValue=1\nAttachmentsAllowed=*.doc,*.pdf\n",
       {{"a.zip"}, {"b.doc"}, {"c.PDF"}},
       "a.zip",
       "Reserved Attachment <a.zip>. Deleting!"},
      {"BlockListValue=1\nAttachmentsAllowed=*.doc,*.pdf\nReservedAttachmentsExcluded=b.doc\n",
       {{"a.zip"}, {"b.doc"}},
       "a.zip,b.doc",
       ""},
      // An archive left packed is judged by the names in it too.
      {"AttachmentsNotAllowed=*.vbs\n",
       {{"files.zip", "zip", 0, px::engine::kPartKept, {"readme.txt", "EVIL.VBS"}}, {"a.txt"}},
       "files.zip",
       "Reserved Attachment <EVIL.VBS>. Deleting!"},
      {"AttachmentsNotAllowed=*.vbs\n",
       {{"files.zip", "zip", 0, px::engine::kPartKept, {"readme.txt", "evil.vbs.txt"}}},
       "",
       ""},
      // ... as a file system stores each: inner dots, trailing dots and
      // blanks, control characters.
      {"AttachmentsNotAllowed=*.exe\n", {{"a.zip", "zip", 0, px::engine::kPartKept, {"setup.v2.exe"}}}, "a.zip", ""},
      {"AttachmentsNotAllowed=*.exe\n", {{"b.zip", "zip", 0, px::engine::kPartKept, {"invoice.exe. "}}}, "b.zip", ""},
      {"AttachmentsNotAllowed=*.exe\n",
       {{"c.zip",
         "zip",
         0,
         px::engine::kPartKept,
         {"invoice.ex\x01"
          "e"}}},
       "c.zip",
       ""},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsExcluded=ok.vbs\n",
       {{"files.zip", "zip", 0, px::engine::kPartKept, {"ok.vbs"}}},
       "",
       "No action on attachment ok.vbs as it is excluded."},
      {"BlockListValue=1\nAttachmentsAllowed=*.zip,*.txt\n",
       {{"files.zip", "zip", 0, px::engine::kPartKept, {"a.txt", "b.exe"}}},
       "files.zip",
       "Reserved Attachment <b.exe>. Deleting!"},
      {"BlockListValue=1\nAttachmentsAllowed=*.zip,*.txt\n",
       {{"files.zip", "zip", 0, px::engine::kPartKept, {"a.txt"}}},
       "",
       ""},
      // Script tags in HTML attachments.
      {"",
       {{"page.htm", "<html>\n<body><iframe src=x></body>\n"}, {"page.txt", "<iframe>"}},
       "page.htm",
       "Script Enabling Tag \"IFRAME\" found in \"page.htm\"."},
      {"ScriptTags=iframe\n", {{"page.htm", "<iframe src=x>"}}, "", ""},
      {"DeleteHTMLWithScripts=0\n", {{"page.htm", "<iframe src=x>"}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Reset();
    Settings(c.settings);
    for (const auto& a : c.parts) Add(a);
    const std::string& want = c.removed;
    // The result is a yes or no, not a count: the row that loses both LOVE.VBS and x.Scr still
    // expects 1.
    EXPECT_EQ(Unwanted(), want.empty() ? 0 : 1);
    EXPECT_EQ(Removed(), want);
    // Searching for an empty string succeeds at position 0, so rows with "" here make no claim
    // about the log.
    EXPECT_NE(Log().find(c.report), std::string::npos) << Log();
    // The flag has to follow the removals exactly. An excluded attachment that is merely reported,
    // such as ok.vbs inside files.zip, leaves the message unchanged.
    EXPECT_EQ(Message().changed, !want.empty());
  }
}

// Follows the file behind a removed part. The *.exe and *.COM rows expect quarantine without any
// setting for it, while *.vbs is deleted unless ReservedAttachmentsToBeQuarantined is 1.
TEST_F(Policy, DeletedAndQuarantinedFiles) {
  // Expected quarantine names are upper-cased, lose their directory part, and have each run of
  // unsuitable characters turned into one underscore. So "-rf *.vbs" gives _RF_.VBS: the hyphen
  // becomes the first underscore, the blank and the star together the second. A device name such
  // as con gets an underscore in front.
  struct Case {
    const char* settings;
    const char* name;
    const char* quarantined;  // file expected in the quarantine directory ("" = deleted)
  } cases[] = {
      {"AttachmentsNotAllowed=*.vbs\n", "love.vbs", ""},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n", "love_letter.vbs", "LOVE_LETTER.VBS"},
      {"AttachmentsNotAllowed=*.exe\n", "setup.exe", "SETUP.EXE"},
      {"AttachmentsNotAllowed=*.COM\n", "x.com", "X.COM"},
      // A name from the mail never leaves the quarantine directory.
      {"AttachmentsNotAllowed=*.exe\n", "/etc/evil.exe", "EVIL.EXE"},
      {"AttachmentsNotAllowed=*.exe\n", "sub\\evil.exe", "EVIL.EXE"},
      {"AttachmentsNotAllowed=..\nReservedAttachmentsToBeQuarantined=1\n", "..", "*"},  // * = the work file's name
      {"AttachmentsNotAllowed=.\nReservedAttachmentsToBeQuarantined=1\n", ".", "*"},
      // Nothing an administrator's shell or tools would trip over.
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n", "*.vbs", "_.VBS"},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n", "-rf *.vbs", "_RF_.VBS"},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n", "$(reboot)`id`.vbs", "_REBOOT_ID_.VBS"},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n", "a\x1b[31m b?.vbs", "A_31M_B_.VBS"},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n", "r\xC3\xA9sum\xC3\xA9.vbs", "R_SUM_.VBS"},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n", "con.vbs", "_CON.VBS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Reset() does not touch this directory, and a file left by the row before would break the
    // count of one below.
    std::filesystem::remove_all(inst_.dir() + "quar");
    std::filesystem::create_directories(inst_.dir() + "quar");
    Settings(c.settings);
    px::engine::PartNode& n = Add({c.name, "payload"});
    // Copied before the check, so the test of the old location does not depend on what the check
    // leaves in the node.
    const std::string path = n.path;
    Unwanted();
    // Holds for both outcomes, since a quarantined file is moved rather than copied.
    EXPECT_FALSE(px::file_exists(path));
    std::vector<std::string> in_quarantine;
    for (const auto& e : std::filesystem::directory_iterator(inst_.dir() + "quar"))
      in_quarantine.push_back(e.path().filename().string());
    if (*c.quarantined) {
      // Has to stop the test on failure, because element 0 is read next.
      ASSERT_EQ(in_quarantine.size(), 1u);
      // "*" can serve as a marker because a star in a mail's name never survives into the
      // quarantine name. It stands for names like ".." that leave nothing usable, where the work
      // file's own base name is taken instead.
      const std::string want = std::string(c.quarantined) == "*" ? px::base_name(path) : c.quarantined;
      EXPECT_EQ(in_quarantine[0], want);
      EXPECT_EQ(TempInstall::read(inst_.dir() + "quar/" + want), "payload");
    } else {
      EXPECT_TRUE(in_quarantine.empty());
    }
  }
}

// Nothing in the quarantine is ever replaced: two attachments of one name
// (in one message or in two) are both kept.
TEST_F(Policy, QuarantineKeepsEarlierFilesOfTheSameName) {
  std::filesystem::remove_all(inst_.dir() + "quar");
  std::filesystem::create_directories(inst_.dir() + "quar");
  Settings("AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n");
  Add({"UPDATE.VBS", "first"});
  // Differs from the first name in letter case alone. Quarantine names are upper-cased, so both
  // ask for UPDATE.VBS.
  Add({"update.vbs", "second"});
  Unwanted();
  // Starts a second message while the settings and the quarantined files stay, so the third file
  // meets the same name again.
  Reset();
  Add({"UPDATE.VBS", "third"});
  Unwanted();
  // Compares contents, not file names: the test demands that all three survive but leaves open
  // what the later ones are called.
  std::set<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(inst_.dir() + "quar"))
    kept.insert(TempInstall::read(e.path().string()));
  EXPECT_EQ(kept, (std::set<std::string>{"first", "second", "third"}));
}

TEST_F(Policy, QuarantineMoveFailureDeletes) {
  // Written directly because Settings() would name the existing quar directory. The one named here
  // is never created, so the move must fail.
  inst_.write("PARCELOX.INI",
              "[General]\nAttachmentsNotAllowed=*.exe\nQuarantineDirectory=" + inst_.dir() + "missing\n");
  px::engine::PartNode& n = Add({"setup.exe"});
  EXPECT_EQ(Unwanted(), 1);
  // The part still counts as removed and its file must not stay behind in the work directory, even
  // though quarantine was what the *.exe entry called for.
  EXPECT_FALSE(px::file_exists(n.path));
  EXPECT_NE(Log().find("MoveFile not successful! Deleting reserved attachment setup.exe."), std::string::npos);
}

// "*.exe" passes the files an unpacked archive held, never an executable
// the mail carried beside it.
TEST_F(Policy, ExeRuleSkippedAfterUnzipping) {
  Settings("AttachmentsNotAllowed=*.exe,*.vbs\n");
  // Sparing an .exe takes both marks: this flag on the message and a zip_depth on the part.
  // invoice.exe has no depth set and is removed. inner.vbs has one and is removed too, because the
  // exemption covers the *.exe entry and not the rest of the list.
  Message().zip_unpacked = true;
  Add({"inner.exe"}).zip_depth = 1;
  Add({"inner.vbs"}).zip_depth = 1;
  Add({"invoice.exe"});
  EXPECT_EQ(Unwanted(), 1);
  EXPECT_EQ(Removed(), "inner.vbs,invoice.exe");
}

// The same check applied to unnamed message text. The html argument decides whether a body is
// searched at all, and the search goes line by line, so a tag name broken across two lines is not
// found.
TEST_F(Policy, ScriptTagsInHtmlBodies) {
  struct Case {
    const char* settings;
    const char* body;
    int html;
    int removed;
  } cases[] = {
      {"", "<html><OBJECT classid=x></html>", 1, 1},
      {"", "<html><object classid=x></html>", 1, 1},  // the lines are upper-cased
      {"", "<html><object classid=x></html>", 0, 0},  // not an HTML part
      {"ScriptTags=EMBED\n", "<embed src=x>", 1, 1},
      {"ScriptTags=embed\n", "<embed src=x>", 1, 0},  // entries are not upper-cased
      {"", "<html><obj\nect></html>", 1, 0},          // split over two lines
      {"ScriptCheckDisabledForMailsFrom=*@remote.net\n", "<iframe>", 1, 0},
      {"ScriptCheckDisabledForMailsTo=xxx\n", "<iframe>", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reset();
    // Class-id checking is off so that the script tags alone decide the result.
    Settings(std::string("DeleteFilesWithCLSIDExtension=0\n") + c.settings);
    px::engine::PartNode& body = Body(c.body, c.html);
    int script = -1;
    EXPECT_EQ(Unwanted(&script), c.removed);
    EXPECT_EQ(body.state == px::engine::kPartRemoved, c.removed == 1);
    // The separate script count must agree with the removal. It starts at -1 above, a value no row
    // expects.
    EXPECT_EQ(script, c.removed ? 1 : 0);
    if (c.removed) {
      EXPECT_FALSE(body.removal_tag.empty());
    }
  }
}

// The whole 30-character tag has to match for the part to be removed, but the node keeps just its
// first 19 characters.
TEST_F(Policy, RemovalTagIsBounded) {
  Settings("ScriptTags=AVERYLONGTAGNAMEOFTHIRTYCHARSX\n");
  px::engine::PartNode& body = Body("<AVERYLONGTAGNAMEOFTHIRTYCHARSX>", 1);
  EXPECT_EQ(Unwanted(), 1);
  EXPECT_EQ(body.removal_tag, "AVERYLONGTAGNAMEOFT");
}

// Calls FindScriptTag() directly, with no message or part list, so it needs no fixture. A file is
// searched if its name ends in an HTML type, in either letter case, or if it has no name at all. A
// name without an extension is not enough.
TEST(ScriptTag, FileRules) {
  TempInstall inst("scripttag");
  Engine().console_quiet = true;
  struct Case {
    const char* content;
    const char* name;  // nullptr: no name
    const char* tags;
    int want;
    const char* tag;
  } cases[] = {
      {"<p>\n<applet code=x>\n", "a.HTML", "IFRAME,OBJECT,APPLET", 1, "APPLET"},
      {"<p>\n<applet code=x>\n", "a.hta", "IFRAME,OBJECT,APPLET", 1, "APPLET"},
      {"<p>\n<applet code=x>\n", "a.txt", "IFRAME,OBJECT,APPLET", 0, ""},
      {"<p>\n<applet code=x>\n", "noext", "IFRAME,OBJECT,APPLET", 0, ""},
      {"<p>\n<applet code=x>\n", nullptr, "IFRAME,OBJECT,APPLET", 1, "APPLET"},
      {"<iframe><object>", nullptr, "OBJECT,IFRAME", 1, "OBJECT"},  // list order decides
      {"< iframe>", nullptr, "IFRAME", 0, ""},
      // Bytes that end text files on other systems hide nothing.
      {"text\x1A more <iframe>", nullptr, "IFRAME", 1, "IFRAME"},
      {"", nullptr, "IFRAME", 0, ""},
  };
  for (const auto& c : cases) {
    // One path is reused and rewritten for each row, so the extension on disk plays no part; the
    // name argument is what counts.
    const std::string path = inst.dir() + "f.ATT";
    px::write_file(path, c.content);
    std::string tag;
    EXPECT_EQ(FindScriptTag(path, c.name, c.tags, tag), c.want) << c.content;
    // A row that finds nothing must also leave the tag empty.
    EXPECT_EQ(tag, c.tag) << c.content;
  }
  std::string tag;
  // A file that cannot be opened counts as having no tag, as does an empty path; neither is
  // reported as an error.
  EXPECT_EQ(FindScriptTag(inst.dir() + "missing", nullptr, "IFRAME", tag), 0);
  EXPECT_EQ(FindScriptTag("", nullptr, "IFRAME", tag), 0);
}

// Covers who is told after a removal. Admin and sender are warned in each row. The recipients are
// left out in two cases: the sender is local and nothing forces the warning, or a recipient is
// local and the setting for local domains is on.
TEST_F(Policy, WarningsAfterRemoval) {
  struct Case {
    bool sender_external;
    bool recipient_local;
    const char* settings;
    const char* warnings;
    bool skip_reported;
  } cases[] = {
      {true, true, "",
       "AttachmentRemovedWarningToAdmin -> Postmaster@example.org\nAttachmentRemovedWarningToSender -> "
       "eve@remote.net\nAttachmentRemovedWarningToRecipient -> <recipients>\n",
       false},
      {true, true, "AdminEmailID=boss@example.org\nDoNotSendWarningMailsToRecipientsInLocalDomains=1\n",
       "AttachmentRemovedWarningToAdmin -> boss@example.org\nAttachmentRemovedWarningToSender -> eve@remote.net\n",
       false},
      {true, false, "DoNotSendWarningMailsToRecipientsInLocalDomains=1\n",
       "AttachmentRemovedWarningToAdmin -> Postmaster@example.org\nAttachmentRemovedWarningToSender -> "
       "eve@remote.net\nAttachmentRemovedWarningToRecipient -> <recipients>\n",
       false},
      {false, true, "",
       "AttachmentRemovedWarningToAdmin -> Postmaster@example.org\nAttachmentRemovedWarningToSender -> "
       "eve@remote.net\n",
       true},
      {false, true, "ForceWarningToMailRecipients=1\n",
       "AttachmentRemovedWarningToAdmin -> Postmaster@example.org\nAttachmentRemovedWarningToSender -> "
       "eve@remote.net\nAttachmentRemovedWarningToRecipient -> <recipients>\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Reset();
    // Has to follow Reset(), which sets both of these flags to its own defaults.
    Message().sender_not_local = c.sender_external;
    Message().no_recipient_local = !c.recipient_local;
    Settings(std::string("AttachmentsNotAllowed=*.vbs\n") + c.settings);
    Add({"a.vbs"});
    Unwanted();
    EXPECT_EQ(Warnings(), c.warnings);
    // The log line belongs to the local-sender case alone. In the second row the recipients are
    // skipped because of the local-domain setting, and this reason must not appear.
    EXPECT_EQ(Log().find("Reason: 'From:' is local and ForceWarningToMailRecipients = 0.") != std::string::npos,
              c.skip_reported);
  }
}

// The existing entry lacks a line end, so one must be added before the new entry or the two would
// run together. In the sender, CR and LF each become a blank, hence the two blanks expected, and a
// single sender cannot produce two lines.
TEST_F(Policy, SenderListedInInfSend) {
  Settings("AttachmentsNotAllowed=*.vbs\n");
  inst_.write("INFSEND.LST", "old@x.org");  // no line end at its end
  Message().sender = "eve@remote.net\r\nforged@x.org";
  Add({"a.vbs"});
  Unwanted();
  EXPECT_EQ(TempInstall::read(inst_.dir() + "INFSEND.LST"), "old@x.org\r\neve@remote.net  forged@x.org\r\n");
}

// A new list of senders is the product group's, never others' to read,
// whatever the mode of the mail it came from.
TEST_F(Policy, NewInfSendKeepsTheMailsMode) {
  for (unsigned spool_mode : {0600u, 0644u}) {
    Reset();
    // The mode is set when the list is created, so the file from the previous round has to go
    // first.
    std::filesystem::remove(inst_.dir() + "INFSEND.LST");
    Settings("AttachmentsNotAllowed=*.vbs\n");
    Message().spool_path = inst_.dir() + "A.MS$";
    px::write_file(Message().spool_path, "mail");
    ::chmod(Message().spool_path.c_str(), spool_mode);
    Add({"a.vbs"});
    Unwanted();
    struct stat st {};
    ASSERT_EQ(::stat((inst_.dir() + "INFSEND.LST").c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions. Both spool modes must lead to
    // the same 0660.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
}

// Alerts are counted per entry of the block list, not per attachment. a.vbs and b.vbs both match
// *.vbs and share one alert, which names the first; c.exe matches *.exe and gets the second.
TEST_F(Policy, OneAlertPerEntry) {
  AlertRecorder alerts(inst_.dir());
  Message().installed_for_ivrel = true;
  Settings("AttachmentsNotAllowed=*.vbs,*.exe\n");
  Add({"a.vbs"});
  Add({"b.vbs"});
  Add({"c.exe"});
  EXPECT_EQ(Unwanted(), 1);
  auto lines = alerts.NewAlerts();
  ASSERT_EQ(lines.size(), 2u);
  // Sorted so that the checks below do not depend on the order in which the alerts were raised.
  std::sort(lines.begin(), lines.end());
  // The doubled backslash is meant: the alert keeps its fields on one line, parted by a literal
  // backslash and n.
  EXPECT_NE(lines[0].find("Attachment Name: a.vbs\\nAction Taken: Removed"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Attachment Name: c.exe\\nAction Taken: Quarantined (Saved in Directory)"), std::string::npos)
      << lines[1];
}

// In a message scanned whole the file stays in the message, which is held:
// the alert says so, and says where: in the quarantine (its copy is there
// before the alert), or, without one, set aside undelivered.
TEST_F(Policy, AlertOfAMessageHeldWhole) {
  AlertRecorder alerts(inst_.dir());
  Message().installed_for_ivrel = true;
  Message().spool_path = inst_.dir() + "MAL.MS$";
  inst_.write("MAL.MS$", "Subject: held\n\nbody\n");
  Settings("AttachmentsNotAllowed=*.vbs\n");
  // This part stands for the message itself in the list: it bears the spool file's name, is not an
  // attachment and is marked as the whole message. It stays in the list for both rounds, as the
  // loop does not call Reset().
  px::engine::PartNode& copy = Add({"MAL.MS$"});
  copy.is_attachment = 0;
  copy.whole_message = true;
  for (const bool quarantine : {true, false}) {
    SCOPED_TRACE(quarantine ? "a quarantine" : "no quarantine");
    // The place found in the first round would otherwise still apply in the second.
    Message().held_place = px::engine::HeldPlace::kUndecided;  // a message of its own
    // The round with a quarantine must come first, since the directory is not made again.
    if (!quarantine) std::filesystem::remove_all(inst_.dir() + "quar");
    // The part from the first round is still in the list, so a new name shows that the alert is
    // about the new one.
    const std::string name = quarantine ? "a.vbs" : "b.vbs";
    Add({name});
    EXPECT_EQ(Unwanted(), 1);
    const auto lines = alerts.NewAlerts();
    ASSERT_EQ(lines.size(), 1u);
    const std::string action =
        quarantine ? "Message Quarantined (Saved in Directory)" : "Message Held for Review (Not Delivered)";
    EXPECT_NE(lines[0].find("Attachment Name: " + name + "\\nAction Taken: " + action), std::string::npos) << lines[0];
    if (quarantine) {
      // The copy must already be complete when the check returns, byte for byte the same as the
      // spool file.
      EXPECT_EQ(TempInstall::read(Message().held_copy), TempInstall::read(Message().spool_path));
    }
  }
}

// Covers messages already marked as carrying a name with several extensions. The recorded name and
// the part's name differ in form: Invoice.pdf.exe finds the part invoice_pdf.exe, with letter case
// ignored and the inner dot standing as an underscore.
TEST_F(Policy, MultipleExtensionsTable) {
  struct Case {
    const char* settings;
    const char* recorded;
    // Changes three things for a deleted mail: its fate becomes a quarantine one, the recipients
    // get the AttachmentRemoved warning instead of the ReservedAttachment one, and the report line
    // about forwarding is not written.
    bool ivrel;
    int result;
    const char* removed;
    int action;
    bool handled, quarantine;
    // nullptr means the warnings are not compared, unlike "", which demands that there were none.
    const char* warnings;
  } cases[] = {
      {"ActionOnMailsWithMultipleExtensionAtt=1\n", "Invoice.pdf.exe", false, kMultiExtDeleted, "invoice_pdf.exe",
       kMessageActionDelete, true, false,
       "ReservedAttachmentWarningToAdmin -> Postmaster@example.org\nAttachmentRemovedWarningToSender -> "
       "eve@remote.net\nReservedAttachmentWarningToRecipient -> <recipients>\n"},
      {"ActionOnMailsWithMultipleExtensionAtt=2\n", "invoice_pdf.exe", false, kMultiExtForwarded, "invoice_pdf.exe",
       kMessageActionForwardToAdmin, false, false,
       "ReservedAttachmentWarningToAdmin -> Postmaster@example.org\nAttachmentRemovedWarningToSender -> "
       "eve@remote.net\nReservedAttachmentWarningToRecipient -> <recipients>\n"},
      {"ActionOnMailsWithMultipleExtensionAtt=1\n", "Invoice.pdf.exe", true, kMultiExtDeleted, "invoice_pdf.exe",
       kMessageActionDelete, true, true,
       "ReservedAttachmentWarningToAdmin -> Postmaster@example.org\nAttachmentRemovedWarningToSender -> "
       "eve@remote.net\nAttachmentRemovedWarningToRecipient -> <recipients>\n"},
      {"ActionOnMailsWithMultipleExtensionAtt=0\n", "Invoice.pdf.exe", false, kMultiExtNone, "", 0, false, false, ""},
      {"", "Invoice.pdf.exe", false, kMultiExtNone, "", 0, false, false, ""},
      // Names ending in .ZIP pass unless switched off.
      {"ActionOnMailsWithMultipleExtensionAtt=1\n", "docs.pdf.zip", false, kMultiExtNone, "", 0, false, false, ""},
      {"ActionOnMailsWithMultipleExtensionAtt=1\nAllowMultipleExtensionAttForZip=0\n", "docs.pdf.zip", false,
       kMultiExtDeleted, "docs_pdf.zip", kMessageActionDelete, true, false, nullptr},
      // Allowed endings: exactly the last three characters.
      {"ActionOnMailsWithMultipleExtensionAtt=1\nAllowMultipleExtensionAttForExtensions=doc, PDF\n", "a.doc.pdf", false,
       kMultiExtNone, "", 0, false, false, ""},
      {"ActionOnMailsWithMultipleExtensionAtt=1\nAllowMultipleExtensionAttForExtensions=.pdf,xpdf\n", "a.doc.pdf",
       false, kMultiExtDeleted, "a_doc.pdf", kMessageActionDelete, true, false, nullptr},
      // No attachment of that name: nothing.
      {"ActionOnMailsWithMultipleExtensionAtt=1\n", "other.doc.exe", false, kMultiExtNone, "", 0, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.recorded);
    Reset();
    Settings(c.settings);
    Message().installed_for_ivrel = c.ivrel;
    // The check relies on this flag and the recorded name, which the test sets by hand.
    Message().double_extension = true;
    Message().double_extension_name = c.recorded;
    // All rows share the same four parts, so a match that is too wide shows up as an extra name in
    // Removed().
    Add({"readme.txt"});
    Add({"invoice_pdf.exe"});
    Add({"docs_pdf.zip"});
    Add({"a_doc.pdf"});
    EXPECT_EQ(CheckMultipleExtensions({CurrentMessage(), work_, false, nullptr, Message().sender, "s", "<i>"}),
              c.result);
    EXPECT_EQ(Removed(), c.removed);
    EXPECT_EQ(Message().message_action, c.action);
    EXPECT_EQ(MarkedForDeletion(Message()), c.handled);
    // Either fate counts, because both put the message in quarantine.
    EXPECT_EQ(Message().fate == MessageFate::kQuarantine || Message().fate == MessageFate::kQuarantineOrDelete,
              c.quarantine);
    if (c.warnings) {
      EXPECT_EQ(Warnings(), c.warnings);
    }
    const bool reported = Log().find("eMail will be forwarded to Admin") != std::string::npos;
    EXPECT_EQ(reported, c.result != kMultiExtNone && !c.ivrel) << Log();
  }
}

// Matching parts are removed and the mail goes to the admin. With the setting to send the original
// to the user as well, sender and recipients are not warned, just the admin. deliver_also follows
// that setting even when no part matches, as the *.ppt row shows.
TEST_F(Policy, ForwardReservedAttachments) {
  struct Case {
    const char* settings;
    const char* removed;
    int action;
    bool deliver_also;
    const char* warnings;
  } cases[] = {
      {"AttachmentsOfTypesForwardToAdmin=*.xls, *.mdb\n", "one.xls,db.mdb", kMessageActionForwardToAdmin, false,
       "ReservedAttachmentWarningToAdmin -> Postmaster@example.org\nAttachmentRemovedWarningToSender -> "
       "eve@remote.net\nReservedAttachmentWarningToRecipient -> <recipients>\n"},
      {"AttachmentsOfTypesForwardToAdmin=*.xls\nReservedAttachmentsSendOriginalMailToUserAlso=1\n", "one.xls",
       kMessageActionForwardToAdmin, true, "ReservedAttachmentWarningToAdmin -> Postmaster@example.org\n"},
      {"AttachmentsOfTypesForwardToAdmin=*.ppt\nReservedAttachmentsSendOriginalMailToUserAlso=1\n", "", 0, true, ""},
      {"", "", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Reset();
    Settings(c.settings);
    Add({"one.xls"});
    // Expected to stay under *.xls: letter case counts in this list, unlike in
    // AttachmentsNotAllowed.
    Add({"two.XLS"});
    Add({"db.mdb"});
    ForwardReservedAttachments({CurrentMessage(), work_, false, nullptr, Message().sender, "s", "<i>"});
    EXPECT_EQ(Removed(), c.removed);
    EXPECT_EQ(Message().message_action, c.action);
    EXPECT_EQ(Message().deliver_also, c.deliver_also);
    EXPECT_EQ(Warnings(), c.warnings);
    if (*c.removed) {
      EXPECT_NE(Log().find("Reserved Attachment <one.xls>. eMail will be forwarded"), std::string::npos);
    }
  }
}

// 1 means the warning is skipped. For an outside sender the local-domain setting decides, and
// force "1" does not override it. For a local sender force decides: "" and "0" both skip, "1"
// sends.
TEST_F(Policy, SkipRecipientWarningTable) {
  struct Case {
    bool sender_external, recipient_local;
    const char* settings;
    const char* force;
    int want;
  } cases[] = {
      {true, false, "", "", 0},
      {true, true, "", "", 0},
      {true, true, "DoNotSendWarningMailsToRecipientsInLocalDomains=1\n", "1", 1},
      {true, false, "DoNotSendWarningMailsToRecipientsInLocalDomains=1\n", "", 0},
      {false, false, "", "", 1},
      {false, false, "", "0", 1},
      {false, false, "", "1", 0},
  };
  for (const auto& c : cases) {
    Reset();
    Settings(c.settings);
    // The table states the fact positively and the message field negatively, hence the inversion.
    Message().no_recipient_local = !c.recipient_local;
    EXPECT_EQ(SkipRecipientWarning(Message(), c.sender_external, c.force), c.want)
        << c.sender_external << c.recipient_local << c.settings << c.force;
  }
}

// Checks that the virus actions reach the same skip rule through hooks. The hook takes just the
// message, so the sender's flag and the force setting must come from the message and the settings
// file.
TEST_F(Policy, VirusActionHooks) {
  InstallPolicyHooks();
  ASSERT_TRUE(VirusActions().skip_recipient_warning);
  ASSERT_TRUE(VirusActions().show_virus_alert);
  Settings("");
  Message().sender_not_local = false;
  EXPECT_TRUE(VirusActions().skip_recipient_warning(Message()));
  // The hooks are not installed again, so the changed answer shows that the setting is looked up
  // at the time of the call.
  Settings("ForceWarningToMailRecipients=1\n");
  EXPECT_FALSE(VirusActions().skip_recipient_warning(Message()));
  // VirusActions() outlives the test, so the hooks are cleared for whatever runs next.
  VirusActions() = {};
}

}  // namespace

}  // namespace px::engine
