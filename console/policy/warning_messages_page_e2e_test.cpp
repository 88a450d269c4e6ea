// The warning messages page end to end: a warning switched off on the page
// is not sent, and an edited template is what the next warning says, as
// the aiosmtpd sink receives it for a mail of our ClamAV test database.
#include <gtest/gtest.h>

#include "console/policy/policy_e2e_fixture.h"
#include "console/policy/warning_messages_page.h"
#include "engine/notices/smtp_sink_test_support.h"

namespace {

using px::engine::SmtpSink;
using px::policye2e::Attachment;
using px::policye2e::kEicar;
using px::policye2e::Message;
using px::policye2e::PolicyEndToEnd;
using px::test::MessageBoxRecorder;

// The page, the engine and the mail sink share only the ini and the template files, so the order
// counts: the sink's port goes into the ini, and the page must save before the spool runs.
class WarningsEndToEnd : public PolicyEndToEnd {};

TEST_F(WarningsEndToEnd, SwitchedOffWarningIsNotSentAndEditedTemplateIs) {
  SmtpSink sink(root_.str() + "/sink");
  ASSERT_TRUE(sink.ok());
  // Both warnings start switched on, so a single mail at the end can only come from the switch the
  // page saved.
  general(
      "AdminEmailId=admin@example.com\n[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" + std::to_string(sink.port()) +
      "\n[VirusWarningToAdmin]\nEnabled=1\nFilename=virwarn.adm\nSubject=Virus Warning\n"
      "[VirusWarningToSender]\nEnabled=1\nFilename=virwarn.snd\nSubject=Virus Warning\n");
  ASSERT_TRUE(px::test::write_file(install_ + "virwarn.adm", "Old text\r\n"));
  ASSERT_TRUE(px::test::write_file(install_ + "virwarn.snd", "To the sender\r\n"));
  {
    MessageBoxRecorder boxes;
    px::Tmsgparcelox page(*host_);
    page.show();
    ASSERT_EQ(page.CLBwarningmessage->count(), 2);
    EXPECT_EQ(page.currentSection(), "VirusWarningToAdmin");
    EXPECT_EQ(page.filecont->toPlainText(), "Old text\n");
    page.filecont->setPlainText(QStringLiteral("Edited by the console: <show_virus_list>\n"));
    // Row 1 is the sender's warning; unchecking it leaves row 0 current, so the save still writes
    // the edited text to virwarn.adm.
    page.CLBwarningmessage->item(1)->setCheckState(Qt::Unchecked);
    page.btnsave->click();
    EXPECT_FALSE(page.isModified());
    EXPECT_TRUE(boxes.shown().empty());
  }
  // The editor's "\n" becomes "\r\n" in the file.
  EXPECT_EQ(px::test::read_file(install_ + "virwarn.adm"), "Edited by the console: <show_virus_list>\r\n");

  // The EICAR text missing from the output shows that the mail was acted on, not merely passed
  // through without a warning.
  const std::string out = RunSpool(Message("eve@remote.net", "bob@example.com", Attachment("eicar.com", kEicar)));
  EXPECT_EQ(out.find(kEicar), std::string::npos) << out;
  const auto messages = sink.messages();
  ASSERT_EQ(messages.size(), 1U) << report();
  ASSERT_EQ(messages[0].rcpt.size(), 1U);
  EXPECT_NE(messages[0].rcpt[0].find("admin@example.com"), std::string::npos) << messages[0].rcpt[0];
  // The compared text stops before <show_virus_list>, so the check does not depend on what the
  // mail holds in its place.
  EXPECT_NE(messages[0].data.find("Edited by the console: "), std::string::npos) << messages[0].data;
  EXPECT_EQ(messages[0].data.find("Old text"), std::string::npos);
}

}  // namespace
