// The warning messages page: the sections it lists and how it reads their
// switches, the templates it loads and writes, the administrators'
// addresses and the questions of the page protocol.
#include "console/policy/warning_messages_page.h"

#include <gtest/gtest.h>

#include <QTest>

#include "console/policy/policy_test_support.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "utility/setting_catalogue.h"

namespace {

using px::Tmsgparcelox;
using px::policytest::Items;
using px::test::MessageBoxRecorder;
namespace general = px::keys::general;

class WarningPageTest : public px::policytest::PolicyTest {
 protected:
  std::string file(const std::string& name) const { return px::test::read_file(install() + name); }
  void write(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(px::test::write_file(install() + name, text));
  }
  static QStringList checked(const Tmsgparcelox& page) {
    QStringList out;
    for (int i = 0; i < page.CLBwarningmessage->count(); ++i) {
      const auto* item = page.CLBwarningmessage->item(i);
      out << item->text() + (item->checkState() == Qt::Checked ? "+" : "-");
    }
    return out;
  }
};

TEST_F(WarningPageTest, SectionsAndSwitchesAsTheEngineReadsThem) {
  // One row per way "Enabled" can stand: the engine sends a warning unless
  // the value begins with "0", and a missing value reads "0" (an empty one
  // does not).
  ini("[General]\r\n[VirusWarningToAdmin]\r\nEnabled=1\r\nFilename=virwarn.adm\r\n"
      "[ContentWarningToSender]\r\nFilename=conwarn.snd\r\n"
      "[AttachmentRemovedWarningToAdmin]\r\nEnabled=\r\n"
      "[AttachmentRemovedWarningToSender]\r\nEnabled=yes\r\n"
      "[AttachmentRemovedWarningToRecipient]\r\nEnabled=0 \r\n"
      "[ReservedAttachmentWarningToAdmin]\r\nEnabled=01\r\n"
      "[virus warning to nobody]\r\nEnabled=1\r\n[UpdatedMessageToAdmin]\r\nEnabled=1\r\n");
  write("virwarn.adm", "Virus <show_virus_list>\r\nfound.\r\n");
  MessageBoxRecorder boxes;
  Tmsgparcelox page(host());
  EXPECT_EQ(checked(page).join(u' ').toStdString(),
            (QStringList{"VirusWarningToAdmin+", "ContentWarningToSender-", "AttachmentRemovedWarningToAdmin+",
                         "AttachmentRemovedWarningToSender+", "AttachmentRemovedWarningToRecipient-",
                         "ReservedAttachmentWarningToAdmin-"})
                .join(u' ')
                .toStdString());
  for (int i = 0; i < page.CLBwarningmessage->count(); ++i) {
    const std::string section = page.CLBwarningmessage->item(i)->text().toStdString();
    EXPECT_EQ(page.CLBwarningmessage->item(i)->checkState() == Qt::Checked,
              px::SettingOn(px::keys::warning::kEnabled,
                            ReadSetting(px::keys::warning::kEnabled, px::SettingFiles(install()).Reader(),
                                        px::SettingPlace{section})))
        << section;
  }
  EXPECT_EQ(page.namefile->text(), "virwarn.adm");
  EXPECT_EQ(page.filecont->toPlainText(), "Virus <show_virus_list>\nfound.\n");
  EXPECT_EQ(page.edwarningmails->text(), "postmaster");
  EXPECT_FALSE(page.isModified());

  // Saving writes every switch as shown, and "postmaster".
  page.CLBwarningmessage->item(1)->setCheckState(Qt::Checked);
  page.btnsave->click();
  EXPECT_FALSE(page.isModified());
  const px::SettingFiles files(install());
  for (const auto& [section, value] :
       {std::pair{"VirusWarningToAdmin", "1"}, std::pair{"ContentWarningToSender", "1"},
        std::pair{"AttachmentRemovedWarningToAdmin", "1"}, std::pair{"AttachmentRemovedWarningToSender", "1"},
        std::pair{"ReservedAttachmentWarningToAdmin", "0"}}) {
    EXPECT_EQ(ReadSetting(px::keys::warning::kEnabled, files.Reader(), px::SettingPlace{section}).value_or("-"), value)
        << section;
  }
  EXPECT_EQ(text(general::kWarningMailsFromUser), "postmaster");
  EXPECT_EQ(px::profile_get_string(install() + "Parcelox.ini", "virus warning to nobody", "Enabled"), "1");
}

TEST_F(WarningPageTest, TemplatesLoadAndSaveWhole) {
  ini("[General]\r\nVirusWarningToMailsender=1\r\nInformAdminAfterUpdate=1\r\nVirusWarningToAdministrator=0\r\n"
      "VirusWarningToMailRecipient=1\r\n"
      "[VirusWarningToAdmin]\r\nEnabled=1\r\nFilename=templates\\virwarn.adm\r\n"
      "[VirusWarningToSender]\r\nEnabled=1\r\nFilename=missing.snd\r\n"
      "[VirusWarningToRecipient]\r\nEnabled=0\r\nFilename=virwarn.rec\r\n");
  dir_.mkdir("install/templates");
  write("templates/virwarn.adm", "Admin text\r\n");
  write("virwarn.rec", "Recipient text\r\n");
  write("other.txt", "Chosen text\r\n");
  MessageBoxRecorder boxes;
  Tmsgparcelox page(host());
  EXPECT_EQ(page.filecont->toPlainText(), "Admin text\n");

  // An edit of the template alone still asks on close and on leaving.
  page.filecont->setPlainText(QStringLiteral("New admin text\n"));
  EXPECT_TRUE(page.templateChanged());
  EXPECT_TRUE(page.isModified());
  EXPECT_TRUE(page.btnsave->isEnabled());
  boxes.answer(QStringLiteral("Yes"));
  page.deactivated();
  ASSERT_EQ(boxes.shown().size(), 1U);
  EXPECT_EQ(boxes.shown().back().text, "Do you wish to save Changes?");
  EXPECT_EQ(file("templates/virwarn.adm"), "New admin text\r\n");
  EXPECT_FALSE(page.isModified());
  // The obsolete switches go with every save.
  const std::string ini = iniText();
  for (const char* key : {"VirusWarningToMailsender", "InformAdminAfterUpdate", "VirusWarningToAdministrator",
                          "VirusWarningToMailRecipient"}) {
    EXPECT_EQ(ini.find(key), std::string::npos) << key;
  }

  // A missing template shows "File Not Found", which is never written.
  page.CLBwarningmessage->setCurrentRow(1);
  page.CLBwarningmessageClick();
  EXPECT_EQ(page.filecont->toPlainText(), "File Not Found");
  page.btnsave->click();
  EXPECT_FALSE(px::file_exists(install() + "missing.snd"));
  // A new first line makes it.
  page.filecont->setPlainText(QStringLiteral("Dear sender\n"));
  page.btnsave->click();
  EXPECT_EQ(file("missing.snd"), "Dear sender\r\n");

  // A chosen file's text becomes the section's own template; the chosen
  // file stays as it was.
  page.chooseFile = [this] { return std::optional<QString>(QString::fromStdString(install() + "other.txt")); };
  page.fileselect->click();
  EXPECT_EQ(page.filecont->toPlainText(), "Chosen text\n");
  EXPECT_EQ(page.namefile->text(), "missing.snd");
  page.btnsave->click();
  EXPECT_EQ(file("missing.snd"), "Chosen text\r\n");
  EXPECT_EQ(file("other.txt"), "Chosen text\r\n");

  // A warning switched off: no editor, its template left alone.
  page.CLBwarningmessage->setCurrentRow(2);
  page.CLBwarningmessageClick();
  EXPECT_FALSE(page.filecont->isEnabled());
  page.btnsave->click();
  EXPECT_EQ(file("virwarn.rec"), "Recipient text\r\n");
}

// A template that cannot be read whole (a NUL byte ends a line where the
// engine reads it) is named with the reason, shown as missing and never
// written over by a save.
TEST_F(WarningPageTest, ATemplateWithANulByteIsNamedAndLeftAsItIs) {
  ini("[VirusWarningToAdmin]\r\nEnabled=1\r\nFilename=virwarn.adm\r\n");
  const std::string bytes("Dear admin,\r\na virus\0 came\r\n", 28);
  write("virwarn.adm", bytes);
  MessageBoxRecorder boxes;
  Tmsgparcelox page(host());
  ASSERT_EQ(boxes.shown().size(), 1U);
  EXPECT_EQ(boxes.shown()[0].text.toStdString(),
            install() + "virwarn.adm cannot be read: it holds a NUL byte on line 2.");
  EXPECT_EQ(page.filecont->toPlainText(), "File Not Found");
  page.edwarningmails->setText(QStringLiteral("warn@mail.example"));
  page.btnsave->click();
  EXPECT_EQ(file("virwarn.adm"), bytes);
}

TEST_F(WarningPageTest, AdministratorAddresses) {
  ini("[General]\r\nAdminEmailId=zed@example.com,Amy@example.com\r\nWarningmailsfromuser=scanner@example.com\r\n");
  MessageBoxRecorder boxes;
  Tmsgparcelox page(host());
  page.show();
  EXPECT_EQ(Items(page.lstEmailId), (QStringList{"Amy@example.com", "zed@example.com"}));
  EXPECT_EQ(page.edwarningmails->text(), "scanner@example.com");
  const std::string before = iniText();
  struct Case {
    const char* typed;
    const char* message;  // "" : added
  };
  const Case cases[] = {
      {"  bob@example.com  ", ""},
      {"BOB@example.com", "Email Id Already Exists!"},
      {"bo b@example.com", "Invalid Email Id Specified!"},
      {"nobody", "Invalid Email Id Specified!"},
      {"", "Invalid Email Id Specified!"},
      {"a\"b@example.com", "Invalid Email Id Specified!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::size_t shown = boxes.shown().size();
    page.edEmail->setText(QString::fromLatin1(c.typed));
    QTest::keyClick(page.edEmail, Qt::Key_Return);
    EXPECT_TRUE(page.edEmail->text().isEmpty());
    if (*c.message == '\0') {
      EXPECT_EQ(boxes.shown().size(), shown);
    } else {
      ASSERT_EQ(boxes.shown().size(), shown + 1);
      EXPECT_EQ(boxes.shown().back().text.toStdString(), c.message);
    }
  }
  EXPECT_EQ(iniText(), before);  // nothing written before Save
  page.BtnDeleteClick();         // nothing selected
  EXPECT_EQ(boxes.shown().back().text.toStdString(), "Type Not Selected! ");
  page.btnsave->click();
  EXPECT_EQ(text(general::kAdminEmailID), "Amy@example.com,bob@example.com,zed@example.com");
  page.BtnRemoveAll->click();
  EXPECT_FALSE(page.BtnRemoveAll->isEnabled());
  page.btnsave->click();
  EXPECT_EQ(text(general::kAdminEmailID), "");
}

// Two consoles with the page open: a save writes what its page changed
// (a switch, the template, the addresses, the sender) and keeps what the
// other console saved since the page was loaded, and shows it.
TEST_F(WarningPageTest, TwoConsolesKeepWhatTheOtherSaved) {
  ini("[General]\r\nWarningmailsfromuser=scanner@example.com\r\nAdminEmailId=amy@example.com\r\n"
      "[VirusWarningToAdmin]\r\nEnabled=1\r\nFilename=virwarn.adm\r\n"
      "[VirusWarningToSender]\r\nEnabled=1\r\nFilename=virwarn.snd\r\n");
  write("virwarn.adm", "Admin text\r\n");
  MessageBoxRecorder boxes;
  Tmsgparcelox a(host()), b(host());
  a.show();
  b.show();
  const auto enabled = [this](const char* section) {
    return ReadSetting(px::keys::warning::kEnabled, px::SettingFiles(install()).Reader(), px::SettingPlace{section})
        .value_or("(missing)");
  };
  a.filecont->setPlainText(QStringLiteral("A's text\n"));
  a.CLBwarningmessage->item(1)->setCheckState(Qt::Unchecked);
  a.edEmail->setText(QStringLiteral("bob@example.com"));
  a.BtnAdd->click();
  a.btnsave->click();
  QTest::keyClicks(b.edwarningmails, "2");
  b.btnsave->click();
  EXPECT_EQ(file("virwarn.adm"), "A's text\r\n");
  EXPECT_EQ(enabled("VirusWarningToSender"), "0");
  EXPECT_EQ(text(general::kAdminEmailID), "amy@example.com,bob@example.com");
  EXPECT_EQ(text(general::kWarningMailsFromUser), "scanner@example.com2");
  // B's page shows what A saved.
  EXPECT_EQ(checked(b), (QStringList{"VirusWarningToAdmin+", "VirusWarningToSender-"}));
  EXPECT_EQ(b.filecont->toPlainText(), "A's text\n");
  EXPECT_EQ(Items(b.lstEmailId), (QStringList{"amy@example.com", "bob@example.com"}));

  // B switches the warning on again and rewrites the template; A's next
  // save (of another address) keeps both and B's sender, and shows them.
  b.CLBwarningmessage->item(1)->setCheckState(Qt::Checked);
  b.filecont->setPlainText(QStringLiteral("B's text\n"));
  b.btnsave->click();
  a.edEmail->setText(QStringLiteral("cy@example.com"));
  a.BtnAdd->click();
  a.btnsave->click();
  EXPECT_EQ(enabled("VirusWarningToSender"), "1");
  EXPECT_EQ(file("virwarn.adm"), "B's text\r\n");
  EXPECT_EQ(text(general::kWarningMailsFromUser), "scanner@example.com2");
  EXPECT_EQ(text(general::kAdminEmailID), "amy@example.com,bob@example.com,cy@example.com");
  EXPECT_EQ(checked(a), (QStringList{"VirusWarningToAdmin+", "VirusWarningToSender+"}));
  EXPECT_EQ(a.filecont->toPlainText(), "B's text\n");
  EXPECT_EQ(a.edwarningmails->text(), "scanner@example.com2");
  // The address list both changed: B's save keeps A's addition beside its
  // own removal and addition, and shows it.
  b.lstEmailId->item(0)->setSelected(true);
  b.BtnDeleteClick();
  b.edEmail->setText(QStringLiteral("dee@example.com"));
  b.BtnAdd->click();
  b.btnsave->click();
  EXPECT_EQ(text(general::kAdminEmailID), "bob@example.com,cy@example.com,dee@example.com");
  EXPECT_EQ(Items(b.lstEmailId), (QStringList{"bob@example.com", "cy@example.com", "dee@example.com"}));
  EXPECT_TRUE(boxes.shown().empty());
  // Merged past what the engine reads: the page's failure box, nothing
  // written, and A keeps its change.
  std::string list = "bob@example.com,cy@example.com,dee@example.com";
  while (list.size() < px::keys::general::kAdminEmailID.max) list += ",someone@example.com";
  ASSERT_TRUE(px::profile_write_string(install() + "Parcelox.ini", "General", "AdminEmailId", list));
  const std::string before = px::test::read_file(install() + "Parcelox.ini");
  a.edEmail->setText(QStringLiteral("eve@example.com"));
  a.BtnAdd->click();
  EXPECT_FALSE(a.save());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.startsWith("The settings could not be saved."))
      << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(px::test::read_file(install() + "Parcelox.ini"), before);
  EXPECT_TRUE(a.isModified());
  EXPECT_TRUE(Items(a.lstEmailId).contains("eve@example.com"));
}

TEST_F(WarningPageTest, RefreshAnsweredNoDiscardsEveryPage) {
  ini("[General]\r\n[VirusWarningToAdmin]\r\nEnabled=1\r\n");
  MessageBoxRecorder boxes({QStringLiteral("No")});
  Tmsgparcelox page(host());
  page.edwarningmails->setText(QStringLiteral("someone"));
  page.CLBwarningmessage->item(0)->setCheckState(Qt::Unchecked);
  page.btnrefresh->click();
  EXPECT_EQ(host().refreshes, 1);
  EXPECT_EQ(page.edwarningmails->text(), "postmaster");
  EXPECT_EQ(page.CLBwarningmessage->item(0)->checkState(), Qt::Checked);
  EXPECT_FALSE(page.isModified());
  EXPECT_EQ(iniText(), "[General]\r\n[VirusWarningToAdmin]\r\nEnabled=1\r\n");
}

}  // namespace
