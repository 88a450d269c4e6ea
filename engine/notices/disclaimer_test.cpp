/*
 * Runs the disclaimer code against a temporary install directory and compares return values,
 * report lines and the contents of the part files. The fixture fills the global message state and
 * part list. Tests that depend on settings write the ini first, then call AddDisclaimer,
 * ChooseDisclaimerFile or InsertDisclaimer and read the parts back.
 */
#include "engine/notices/disclaimer.h"

#include <gtest/gtest.h>

#include "engine/base/engine_test_support.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/parts.h"

namespace px::engine {

namespace {

class DisclaimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearMessageState();
    px::engine::part_list().Release(false);
    Engine().this_domain = "corp.example";
    Engine().report_log = inst.dir() + "REPORT.LOG";
    inst.write("DISCLAIM.TXT", "General disclaimer.\n");
    inst.write("corp.example.txt", "Corp disclaimer.\n");
    inst.write("m.MS$", "Subject: x\n\nbody\n");
    inst.write("1.ATT", "Plain body");  // no line end at its end
    inst.write("2.ATT", "<p>Hi</p>\n");
    inst.write("3.ATT", "begin 644 a.bin\n");
    // InsertDisclaimer refuses a message whose part list has no message file, so this entry is
    // needed for any text to be added.
    px::engine::part_list().AddPartNode(inst.dir() + "m.MS$", px::engine::kPartMessageFile, 0, 0, std::nullopt, 0);
    px::engine::part_list().AddPartNode(inst.dir() + "1.ATT", px::engine::kPartBodyText, 2, 0, std::nullopt, 0);
    // The kind is not body text: this part is reached only through the HTML flag, the last
    // argument, which is tested before the kind.
    px::engine::part_list().AddPartNode(inst.dir() + "2.ATT", px::engine::kPartAttachment, 0, 0, std::nullopt, 1);
    // Marked as body text on purpose: only the uuencoded check at the top of the loop keeps the
    // disclaimer out of it.
    px::engine::part_list().AddPartNode(inst.dir() + "3.ATT", px::engine::kPartBodyText,
                                        px::engine::kEncodingUuencodedBlock, 0, std::nullopt, 0);
    auto& m = Message();
    m.sender = "alice@corp.example";
    m.sender_not_local = false;
    m.recipients = {"bob@outside.example"};
  }
  void TearDown() override {
    px::engine::part_list().Release(false);
    ClearMessageState();
  }
  std::string Text() const { return TempInstall::read(inst.dir() + "1.ATT"); }
  // The defaults are the case that gets a disclaimer once the general key is on; a test changes
  // just the argument it is about.
  int Add(bool no_local_recipient = true, bool spool = true, bool is_signed = false) {
    return AddDisclaimer(CurrentMessage(), no_local_recipient, spool, is_signed);
  }

  // Each test has its own fixture object and so its own install; the member outlives TearDown,
  // which releases the parts first.
  TempInstall inst{"disclaim"};
};

// Each row combines the [General] keys with the three flags. Rows two and three differ only in the
// incoming-mail key, which decides when there is a local recipient; the last row names the
// recipient from SetUp and is suppressed.
TEST_F(DisclaimerTest, WhenAMessageGetsADisclaimer) {
  struct Case {
    const char* general;
    bool no_local_recipient, spool, is_signed;
    int want;
  } cases[] = {
      {"DisclaimerEnabled=1\n", true, true, false, 1},
      {"DisclaimerEnabled=1\n", false, true, false, 0},
      {"DisclaimerEnabled=1\nDisclaimerForIncomingEmail=1\n", false, true, false, 1},
      {"DisclaimerEnabled=1\n", true, false, false, 0},
      {"DisclaimerEnabled=1\n", true, true, true, 0},
      {"DisclaimerEnabled=0\n", true, true, false, 0},
      {"", true, true, false, 0},
      {"DisclaimerEnabled=1\nDoNotSendDisclaimerForMailsTo=bob@outside.example\n", true, true, false, 0},
  };
  for (const auto& c : cases) {
    inst.write("PARCELOX.INI", std::string("[General]\n") + c.general);
    // A row that succeeds extends the body, so it is reset here; otherwise the comparison below
    // would see the text of an earlier row.
    inst.write("1.ATT", "Plain body");
    EXPECT_EQ(Add(c.no_local_recipient, c.spool, c.is_signed), c.want) << c.general << c.no_local_recipient;
    EXPECT_EQ(Text() != "Plain body", c.want == 1);
  }
}

// With an empty ini, "corp.example" is tried as a file name and then with ".txt", which exists.
// "special" exists in neither form and falls back to DISCLAIM.TXT. A sender that is not local
// skips the domain section, even one that switches disclaimers off. The last two domains fail the
// host name check, by a leading dot and by a slash.
TEST_F(DisclaimerTest, FileChoiceByTheSendersDomain) {
  const std::string dir = inst.dir();
  struct Case {
    const char* sender;
    bool external;
    const char* ini;
    std::string want;
  } cases[] = {
      {"alice@corp.example", false, "", dir + "corp.example.txt"},
      {"alice@corp.example", false, "[corp.example]\nDisclaimerFile=special\n", dir + "DISCLAIM.TXT"},
      {"alice@other.example", false, "[other.example]\nDisclaimerFile=corp.example.txt\n", dir + "corp.example.txt"},
      {"alice@corp.example", false, "[corp.example]\nDisclaimerEnabled=0\n", ""},
      {"alice@corp.example", true, "[corp.example]\nDisclaimerEnabled=0\n", dir + "DISCLAIM.TXT"},
      {"alice", false, "", dir + "DISCLAIM.TXT"},
      {"alice@../corp.example", false, "", dir + "DISCLAIM.TXT"},
      {"alice@x/../../corp.example", false, "", dir + "DISCLAIM.TXT"},
  };
  for (const auto& c : cases) {
    inst.write("PARCELOX.INI", c.ini);
    Message().sender = c.sender;
    Message().sender_not_local = c.external;
    EXPECT_EQ(ChooseDisclaimerFile(Message()), c.want) << c.sender << " " << c.ini;
  }
}

TEST_F(DisclaimerTest, TextAndHtmlPartsAreExtendedUuencodedOnesAreNot) {
  inst.write("PARCELOX.INI", "[General]\nDisclaimerEnabled=1\n[corp.example]\nDisclaimerEnabled=0\n");
  EXPECT_EQ(Add(), 0);  // the domain switched it off, although DISCLAIM.TXT exists
  // Rewriting the ini drops the domain section, and a domain without one counts as enabled.
  inst.write("PARCELOX.INI", "[General]\nDisclaimerEnabled=1\n");
  ASSERT_EQ(Add(), 1);
  // The body had no line end, so one precedes the disclaimer; the empty line at the end comes from
  // the AppendText call after AppendFile.
  EXPECT_EQ(Text(), "Plain body\r\nCorp disclaimer.\r\n\r\n");
  EXPECT_EQ(TempInstall::read(inst.dir() + "2.ATT"),
            "<p>Hi</p>\r\n\r\n<html>\r\nCorp disclaimer.<br>\r\n<br>\r\n</html>\r\n");
  EXPECT_EQ(TempInstall::read(inst.dir() + "3.ATT"), "begin 644 a.bin\r\n");
}

// The refusals follow the order of the checks in InsertDisclaimer: missing file, inline
// attachments, no message file. Each happens before the loop over the parts, so the body stays
// unchanged.
TEST_F(DisclaimerTest, InsertRefusals) {
  EXPECT_FALSE(InsertDisclaimer(CurrentMessage(), inst.dir() + "gone.txt"));
  Message().inline_attachment = true;
  EXPECT_FALSE(InsertDisclaimer(CurrentMessage(), inst.dir() + "DISCLAIM.TXT"));
  EXPECT_NE(TempInstall::read(Engine().report_log).find("Not adding Disclaimer as Inline Attachments are present."),
            std::string::npos);
  Message().inline_attachment = false;
  px::engine::part_list().Release(false);
  px::engine::part_list().AddPartNode(inst.dir() + "1.ATT", px::engine::kPartBodyText, 0, 0, std::nullopt, 0);
  EXPECT_FALSE(InsertDisclaimer(CurrentMessage(), inst.dir() + "DISCLAIM.TXT"));  // no message file entry
  EXPECT_EQ(Text(), "Plain body");
}

// A disclaimer file that is no file (a FIFO, a folder, a link to a device)
// or too large to be one is named in the report, never waited on or read
// without end; the body stays as it was.
TEST_F(DisclaimerTest, AFileThatIsNoDisclaimerIsNamed) {
  int n = 0;
  for (const px::test::PlantedShape& planted : px::test::kPlantedShapes) {
    SCOPED_TRACE(planted.what);
    // A new name for each shape keeps a report line about an earlier one from satisfying the
    // search for this file.
    const std::string file = inst.dir() + "planted" + std::to_string(n++) + ".txt";
    ASSERT_TRUE(px::test::plant(file, planted.shape));
    // Opening a FIFO for reading can block while it has no writer, so the first call runs under a
    // limit; 0 means refused.
    EXPECT_EQ(px::test::run_within(20000, [&] { return InsertDisclaimer(CurrentMessage(), file) ? 1 : 0; }), 0);
    EXPECT_FALSE(InsertDisclaimer(CurrentMessage(), file));
    const std::string report = TempInstall::read(Engine().report_log);
    EXPECT_NE(report.find("Not adding the disclaimer: " + file + " it is"), std::string::npos) << report;
    EXPECT_NE(report.find(planted.said), std::string::npos) << report;
    EXPECT_EQ(Text(), "Plain body");
  }
}

// A NUL byte in the disclaimer text would cut the HTML parts' lines short
// and put the byte into the plain ones: the text is refused, named with the
// line, and the body stays as it was.
TEST_F(DisclaimerTest, ATextWithANulByteIsNamed) {
  // The explicit length keeps the text behind the NUL: 10 bytes for the first line and 11 for the
  // second. Without it the string would end after "Line".
  inst.write("DISCLAIM.TXT", std::string("Line one.\nLine\0 two.\n", 21));
  inst.write("PARCELOX.INI", "[General]\nDisclaimerEnabled=1\n");
  // A sender that is not local selects DISCLAIM.TXT, the file with the NUL, instead of
  // corp.example.txt.
  Message().sender = "someone@outside.example";
  Message().sender_not_local = true;
  EXPECT_EQ(Add(), 0);
  const std::string report = TempInstall::read(Engine().report_log);
  EXPECT_NE(report.find("Not adding the disclaimer: " + inst.dir() + "DISCLAIM.TXT it holds a NUL byte on line 2"),
            std::string::npos)
      << report;
  EXPECT_EQ(Text(), "Plain body");
  // The HTML part is untouched too, as the NUL check comes before any part is written.
  EXPECT_EQ(TempInstall::read(inst.dir() + "2.ATT"), "<p>Hi</p>\r\n");
}

}  // namespace

}  // namespace px::engine
