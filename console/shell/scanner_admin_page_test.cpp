// The scanner administration page, offscreen, on a test host.
#include "console/shell/scanner_admin_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>

#include "console/shell/console_test_support.h"
#include "console/shell/form_texts.h"
#include "console/shell/path_pickers.h"
#include "console/shell/template_file_picker.h"
#include "desktop/common/gui_test_support.h"
#include "desktop/common/input_rule.h"
#include "desktop/common/screenshot.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;
using px::TGenAdmin;
using px::test::MessageBoxRecorder;

class GenAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    root_.make_sysroot();
    inst_ = root_.mkdir("inst") + "/";
    host_ = std::make_unique<px::test::TestHost>(inst_);
    write("[General]\r\nReportDirectory=" + inst_ + "Log\r\nQuarantineDirectory=" + inst_ +
          "Quarant\r\nAttachmentsNotAllowed=*.VBS,*.exe\r\nAttachmentsOfTypesForwardToAdmin=*.doc\r\n"
          "MaxReportSize=100\r\nMaxQuarantineSize=5000\r\n[Config]\r\nVersionRequestTime=60\r\n");
    ASSERT_TRUE(px::test::write_file(inst_ + "smtp.ini", "[Config]\r\nThisDomain=example.org\r\n"));
    ::unsetenv("PARCELOX_SHELL_LOG");
  }
  void TearDown() override { ::unsetenv("PARCELOX_SHELL_LOG"); }
  void write(const std::string& text) const { ASSERT_TRUE(px::test::write_file(inst_ + "Parcelox.ini", text)); }
  std::string ini(const char* section, const char* key, const std::string& file = "Parcelox.ini") const {
    return px::profile_get_string(inst_ + file, section, key, "(missing)");
  }
  std::unique_ptr<TGenAdmin> page() { return std::make_unique<TGenAdmin>(*host_); }
  static QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }

  px::test::TempDir root_{"genadmin"};
  std::string inst_;
  std::unique_ptr<px::test::TestHost> host_;
};

TEST_F(GenAdminTest, OpensUnchangedWithTheStoredValues) {
  write(
      "[General]\r\nMaxQuarantineSize=2500\r\nAttachmentsNotAllowed=*.b,,*.A,\r\nScanType=0\r\n"
      "[Config]\r\nLastUpdate=12/01/2026\r\n");
  auto p = page();
  p->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(p.get()));
  px::takeScreenshot(p.get());
  EXPECT_FALSE(p->isModified());
  EXPECT_FALSE(p->btnsave->isEnabled());
  EXPECT_EQ(p->CBMaxQuarsize->currentText(), "2");
  EXPECT_EQ(p->CBOMaxSize->currentText(), "0");
  EXPECT_EQ(p->CBOQinterval->currentText(), "1440");  // none stored: what a fresh installation gets
  // Two commas in a row make an empty entry, a trailing one none; shown sorted.
  EXPECT_EQ(items(p->lstdelAttachments), (QStringList{"", "*.A", "*.b"}));
  EXPECT_TRUE(p->ChBFgrndSc->isChecked());
  EXPECT_TRUE(p->RBDisinfect->isChecked());
  EXPECT_EQ(p->LblUpdate->text(), "Last Update : 12/01/2026");
  EXPECT_EQ(p->BtnReport->text(), "Browse");
  // Saving joins the entries in the order shown.
  p->setModified();
  p->btnsave->click();
  EXPECT_FALSE(p->isModified());
  EXPECT_EQ(ini("General", "AttachmentsNotAllowed"), ",*.A,*.b");
  EXPECT_EQ(ini("General", "BlockListValue"), "0");
  EXPECT_EQ(ini("General", "MaxQuarantineSize"), "2000");
  EXPECT_EQ(ini("Config", "VersionRequestTime"), "1440");
}

// The default block list has fifty entries: its list runs down the whole
// column, beside the update settings and the (usually short) forward list.
TEST_F(GenAdminTest, TheBlockListRunsDownItsColumn) {
  auto p = page();
  p->resize(925, 620);  // the page's area in the console's window
  p->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(p.get()));
  EXPECT_GT(p->lstdelAttachments->height(), 2 * p->lstforwardattachment->height());
  EXPECT_GE(p->lstdelAttachments->viewport()->height(), 20 * p->lstdelAttachments->fontMetrics().height());
}

TEST_F(GenAdminTest, QuarantineSizesShownInMegabytesHalvesToEven) {
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {{"2500", "2"}, {"3500", "4"}, {"5000", "5"}, {"5499", "5"}, {"x", "5"}, {"0", "0"}};
  for (const Case& c : cases) {
    write(std::string("[General]\r\nMaxQuarantineSize=") + c.stored + "\r\n");
    EXPECT_EQ(page()->CBMaxQuarsize->currentText(), c.shown) << c.stored;
  }
  write("[General]\r\n");
  EXPECT_EQ(page()->LblUpdate->text(), "Last Update : Not Available");
}

// The last update line puts one colon between its text and the date,
// whether the text brings its own or not.
TEST_F(GenAdminTest, TheLastUpdateLineHasOneColon) {
  ASSERT_TRUE(px::test::write_file(inst_ + "language.ini", "[Genadmin]\r\nlbllastupdate=Updated\r\n"));
  write("[Config]\r\nLastUpdate=12/01/2026\r\n");
  EXPECT_EQ(page()->LblUpdate->text(), "Updated: 12/01/2026");
}

TEST_F(GenAdminTest, FailedChecksWriteWhatPassedAndKeepThePageModified) {
  struct Case {
    const char* reportSize;
    const char* interval;
    const char* quarantine;
    std::vector<std::string> messages;
    const char* boxInterval;
    const char* boxQuarantine;
    const char* storedReport;
    const char* storedInterval;
    const char* storedQuarantine;
  } cases[] = {
      {"200", "20", "7", {"Invalid Query interval!"}, "30", "7", "200", "60", "7000"},
      {"200", "45", "3000000", {"Invalid Quarantine File Size"}, "45", "5", "200", "45", "5000"},
      {"-1", "45", "7", {"Invalid Report File Size"}, "45", "7", "100", "45", "7000"},
      // No number at all: the save stops before anything is written.
      {"x", "45", "7", {"Invalid Report File Size"}, "45", "7", "100", "60", "5000"},
      {"200", "", "7", {"Invalid Query interval!"}, "", "7", "100", "60", "5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reportSize) + " " + c.interval + " " + c.quarantine);
    SetUp();
    auto p = page();
    p->CBOMaxSize->setEditText(c.reportSize);
    p->CBOQinterval->setEditText(c.interval);
    p->CBMaxQuarsize->setEditText(c.quarantine);
    p->ChBQntInfect->click();
    ASSERT_TRUE(p->isModified());
    MessageBoxRecorder boxes;
    EXPECT_FALSE(p->save());
    std::vector<std::string> shown;
    for (const auto& b : boxes.shown()) shown.push_back(b.text.toStdString());
    EXPECT_EQ(shown, c.messages);
    EXPECT_EQ(p->CBOQinterval->currentText(), c.boxInterval);
    EXPECT_EQ(p->CBMaxQuarsize->currentText(), c.boxQuarantine);
    EXPECT_EQ(ini("General", "MaxReportSize"), c.storedReport);
    EXPECT_EQ(ini("Config", "VersionRequestTime"), c.storedInterval);
    EXPECT_EQ(ini("General", "MaxQuarantineSize"), c.storedQuarantine);
    const bool wrote = std::string(c.storedInterval) == "45" || std::string(c.storedReport) == "200";
    EXPECT_EQ(ini("General", "QuarantineEveryFile"), wrote ? "1" : "(missing)");
    EXPECT_TRUE(p->isModified());
  }
}

TEST_F(GenAdminTest, AFailedCheckOnCloseKeepsThePageOpen) {
  auto p = page();
  p->show();
  p->CBOQinterval->setEditText("20");
  {
    MessageBoxRecorder boxes({"Yes"});
    EXPECT_FALSE(p->close());
    ASSERT_EQ(boxes.shown().size(), 2u);  // the question, then the refused interval
    EXPECT_EQ(boxes.shown()[1].text, "Invalid Query interval!");
  }
  EXPECT_TRUE(p->isVisible());
  EXPECT_TRUE(p->isModified());
  EXPECT_TRUE(host_->closedPages.empty());
  MessageBoxRecorder boxes({"No"});
  EXPECT_TRUE(p->close());
  EXPECT_EQ(host_->closedPages, std::vector<QString>{"TGenAdmin"});
  EXPECT_EQ(ini("Config", "VersionRequestTime"), "60");
}

TEST_F(GenAdminTest, AnEmptiedIntervalSavesNothingAndSaveStaysEnabled) {
  auto p = page();
  p->CBOQinterval->setEditText("");
  const auto before = px::test::snapshot(inst_);
  MessageBoxRecorder boxes;
  p->btnsave->click();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(px::test::snapshot(inst_), before);
  EXPECT_TRUE(p->isModified());
  EXPECT_TRUE(p->btnsave->isEnabled());
}

TEST_F(GenAdminTest, TheLogsFollowTheReportDirectory) {
  ASSERT_TRUE(px::test::write_file(inst_ + "PopServ.Dat", "[Config]\r\nActive=0\r\n"));
  for (const std::string& dir : {inst_ + "Reports/", inst_ + "Reports"}) {
    auto p = page();
    p->edReportPath->setText(QString::fromStdString(dir));
    ASSERT_TRUE(p->save());
    EXPECT_EQ(ini("Config", "LogFile", "smtp.ini"), inst_ + "Reports/smtp.log");
    EXPECT_EQ(ini("Config", "LogFilePath"), dir);
    EXPECT_EQ(ini("Config", "LogPath", "PopServ.Dat"), dir);
  }
  // An empty report directory leaves the three log paths as they were.
  auto p = page();
  p->edReportPath->setText("");
  ASSERT_TRUE(p->save());
  EXPECT_EQ(ini("General", "ReportDirectory"), "");
  EXPECT_EQ(ini("Config", "LogFile", "smtp.ini"), inst_ + "Reports/smtp.log");
  EXPECT_EQ(ini("Config", "LogFilePath"), inst_ + "Reports");
}

// The delete list never grows longer than the engine reads of it: the
// entry that would pass the limit is refused at Add; a list that is already
// longer (typed into the file) is never saved cut or lost.
TEST_F(GenAdminTest, TheDeleteListStaysWithinWhatTheEngineReads) {
  std::string list;
  for (int n = 0; list.size() + 12 < 19995; ++n) list += (list.empty() ? "*.A" : ",*.A") + std::to_string(100000 + n);
  list.insert(0, 19995 - list.size(), 'P');  // 19,995 characters
  write("[General]\r\nAttachmentsNotAllowed=" + list +
        "\r\nMaxReportSize=100\r\n[Config]\r\nVersionRequestTime=60\r\n");
  auto p = page();
  MessageBoxRecorder boxes;
  p->eddelAttachment->setText(QStringLiteral("*.ab"));  // ",*.ab" makes 20,000
  p->BtndelattAddClick();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, QString::fromLatin1(px::kListFullText));
  EXPECT_FALSE(p->isModified());
  p->eddelAttachment->setText(QStringLiteral("*.a"));  // 19,999 fits
  p->BtndelattAddClick();
  EXPECT_EQ(boxes.shown().size(), 1u);
  p->saveAll();
  EXPECT_EQ(ini("General", "AttachmentsNotAllowed").size(), 19999u);

  write("[General]\r\nAttachmentsNotAllowed=" + list +
        ",*.abcdef\r\nMaxReportSize=100\r\n"
        "[Config]\r\nVersionRequestTime=60\r\n");
  auto q = page();
  q->ChBQntInfect->click();
  q->saveAll();
  EXPECT_EQ(boxes.shown().back().text, QString::fromLatin1(px::kListFullText));
  EXPECT_TRUE(q->isModified());
  EXPECT_EQ(ini("General", "AttachmentsNotAllowed"), list + ",*.abcdef");
}

// A pasted type is taken as typed keys would be: a line break or a NUL is
// refused whole and nothing is stored half.
TEST_F(GenAdminTest, PastedTypesObeyTheRuleOfTyping) {
  px::GuardEveryEdit(QCoreApplication::instance());
  auto p = page();
  p->show();
  for (const QString& pasted : {QStringLiteral("*.ab\n*.HTA"), QStringLiteral("*.ab") + QChar(0) + "cd"}) {
    p->eddelAttachment->clear();
    p->eddelAttachment->insert(pasted);
    EXPECT_EQ(p->eddelAttachment->text(), "");
  }
}

TEST_F(GenAdminTest, AddingAttachmentTypes) {
  struct Case {
    bool forward;  // the forward list, else the delete list
    const char* typed;
    const char* message;  // "" when added
    const char* editAfter;
  } cases[] = {
      {false, "*.EXE", "Attachment type Already Exists!", ""},
      {false, "my-file.exe", "Attachment type is not valid!", "my-file.exe"},
      {false, "a b.exe", "Attachment type is not valid!", "a b.exe"},
      {false, "x,y", "Attachment type is not valid!", "x,y"},
      {false, "*.DOC", "Attachment Type Already Present in Forward Attachmets!", "*.DOC"},
      {true, "*.vbs", "Attachment Type Already Present in Block Attachmets!", "*.vbs"},
      {false, "", " Nothing To Add!  ", ""},
      {false, "  *.scr ", "", ""},
      {true, "*.xls", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto p = page();
    QLineEdit* edit = c.forward ? p->edforwardattachment : p->eddelAttachment;
    QListWidget* list = c.forward ? p->lstforwardattachment : p->lstdelAttachments;
    const QStringList before = items(list);
    edit->setText(c.typed);
    MessageBoxRecorder boxes;
    if (c.forward) {
      p->btnforwardattaddClick();
    } else {
      p->BtndelattAddClick();
    }
    EXPECT_EQ(edit->text(), c.editAfter);
    if (*c.message != '\0') {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text, c.message);
      EXPECT_EQ(items(list), before);
      EXPECT_FALSE(p->isModified());
    } else {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_EQ(items(list).size(), before.size() + 1);
      EXPECT_TRUE(items(list).contains(QString(c.typed).trimmed()));
      EXPECT_TRUE(p->isModified());
      EXPECT_EQ(host_->status, "Modified");
    }
  }
  // Deleting needs a selection.
  auto p = page();
  MessageBoxRecorder boxes;
  p->BtndelattDeleteClick();
  EXPECT_EQ(boxes.shown().at(0).text, "Type Not Selected! ");
  p->lstdelAttachments->item(0)->setSelected(true);
  p->BtndelattDeleteClick();
  EXPECT_EQ(items(p->lstdelAttachments), QStringList{"*.VBS"});
  ASSERT_TRUE(p->save());
  EXPECT_EQ(ini("General", "AttachmentsNotAllowed"), "*.VBS");
}

// Two consoles with the page open: the delete list, sizes and switches one
// saved are not put back by the other's save of something else, and show
// there; a delete list both changed keeps both changes.
TEST_F(GenAdminTest, TwoConsolesKeepTheDeleteListTheOtherSaved) {
  MessageBoxRecorder boxes;
  auto a = page(), b = page();
  a->eddelAttachment->setText("*.scr");
  a->BtndelattAddClick();
  ASSERT_TRUE(a->save());
  b->ChBQntInfect->click();
  b->lstforwardattachment->addItem("*.xls");
  ASSERT_TRUE(b->save());
  EXPECT_EQ(ini("General", "AttachmentsNotAllowed"), "*.exe,*.scr,*.VBS");
  EXPECT_EQ(ini("General", "AttachmentsOfTypesForwardToAdmin"), "*.doc,*.xls");
  EXPECT_EQ(items(b->lstdelAttachments), (QStringList{"*.exe", "*.scr", "*.VBS"}));
  // A's next save keeps B's forward list and switch, and B's sizes.
  b->CBOMaxSize->setEditText("250");
  b->CBMaxQuarsize->setEditText("7");
  ASSERT_TRUE(b->save());
  a->CBOQinterval->setEditText("90");
  ASSERT_TRUE(a->save());
  EXPECT_EQ(ini("General", "AttachmentsOfTypesForwardToAdmin"), "*.doc,*.xls");
  EXPECT_EQ(ini("General", "QuarantineEveryFile"), "1");
  EXPECT_EQ(ini("General", "AttachmentsNotAllowed"), "*.exe,*.scr,*.VBS");
  EXPECT_EQ(ini("General", "MaxReportSize"), "250");
  EXPECT_EQ(ini("General", "MaxQuarantineSize"), "7000");
  EXPECT_EQ(ini("Config", "VersionRequestTime"), "90");
  EXPECT_EQ(a->CBOMaxSize->currentText(), "250");
  EXPECT_EQ(a->CBMaxQuarsize->currentText(), "7");
  // Both change the delete list: B's save keeps A's addition beside its own
  // removal and addition (types compared ignoring case), and shows it.
  b->lstdelAttachments->item(0)->setSelected(true);
  b->BtndelattDeleteClick();
  b->eddelAttachment->setText("*.PIF");
  b->BtndelattAddClick();
  b->eddelAttachment->setText("*.com");
  b->BtndelattAddClick();
  a->eddelAttachment->setText("*.pif");
  a->BtndelattAddClick();
  a->eddelAttachment->setText("*.hta");
  a->BtndelattAddClick();
  ASSERT_TRUE(a->save());
  ASSERT_TRUE(b->save());
  EXPECT_EQ(ini("General", "AttachmentsNotAllowed"), "*.com,*.hta,*.pif,*.scr,*.VBS");
  EXPECT_EQ(items(b->lstdelAttachments), (QStringList{"*.com", "*.hta", "*.pif", "*.scr", "*.VBS"}));
  EXPECT_TRUE(boxes.shown().empty());
  // Merged past what the engine reads: the page's own box, nothing written,
  // and A keeps its change.
  std::string list = "*.com,*.hta,*.pif,*.scr,*.VBS";
  for (int n = 0; list.size() < 19995; ++n) list += ",*.A" + std::to_string(100000 + n);
  ASSERT_TRUE(px::profile_write_string(inst_ + "Parcelox.ini", "General", "AttachmentsNotAllowed", list));
  a->eddelAttachment->setText("*.longer");
  a->BtndelattAddClick();
  const std::string before = px::test::read_file(inst_ + "Parcelox.ini");
  EXPECT_FALSE(a->save());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, QString::fromLatin1(px::kListFullText));
  EXPECT_EQ(px::test::read_file(inst_ + "Parcelox.ini"), before);
  EXPECT_TRUE(items(a->lstdelAttachments).contains("*.longer"));
  EXPECT_TRUE(a->isModified());
}

TEST_F(GenAdminTest, TheVirusActionReachesTheOutsideProductsRegistryOncePerChange) {
  const px::HKEY hklm = px::HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(px::reg_create_key(hklm, "SOFTWARE\\G DATA\\AVKWaechter"));
  ASSERT_TRUE(px::reg_create_key(hklm, "SOFTWARE\\G DATA\\AntiVirenKit"));
  auto values = [&] {
    auto d = [&](const char* key, const char* name) {
      const auto v = px::reg_get_dword(hklm, std::string("SOFTWARE\\G DATA\\") + key, name);
      return v ? std::to_string(*v) : std::string("-");
    };
    return d("AntiVirenKit", "InfectAction") + d("AVKWaechter", "TryToDelete") + d("AVKWaechter", "TryToQuarantine");
  };
  auto p = page();
  p->RBDelete->click();
  ASSERT_TRUE(p->save());
  EXPECT_EQ(values(), "310");
  EXPECT_EQ(ini("General", "action"), "1");
  // Saved again without a change: no registry value is written.
  ASSERT_TRUE(px::reg_delete_value(hklm, "SOFTWARE\\G DATA\\AntiVirenKit", "InfectAction"));
  ASSERT_TRUE(p->save());
  EXPECT_EQ(values(), "-10");
  p->RBDisinfect->click();
  ASSERT_TRUE(p->save());
  EXPECT_EQ(values(), "101");
  EXPECT_EQ(ini("General", "action"), "0");

  // Without the product's keys the save succeeds and creates none.
  ASSERT_TRUE(px::reg_delete_tree(hklm, "SOFTWARE\\G DATA"));
  p->RBDelete->click();
  EXPECT_TRUE(p->save());
  EXPECT_FALSE(px::reg_key_exists(hklm, "SOFTWARE\\G DATA\\AntiVirenKit"));
  EXPECT_FALSE(px::reg_key_exists(hklm, "SOFTWARE\\G DATA\\AVKWaechter"));

  // A registry that cannot be read is no product without its keys: the
  // save says so, and the next one, with the registry back, reaches it.
  ASSERT_TRUE(px::reg_create_key(hklm, "SOFTWARE\\G DATA\\AntiVirenKit"));
  p->RBDisinfect->click();
  {
    MessageBoxRecorder boxes;
    px::test::BrokenRegistryStore broken;
    EXPECT_FALSE(p->save());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_TRUE(boxes.shown()[0].text.contains("the registry cannot be read: ")) << boxes.shown()[0].text.toStdString();
  }
  ASSERT_TRUE(p->save());
  EXPECT_EQ(values(), "1--");
}

// Two consoles with the page open: the virus action one saved, and a scan
// mode written into the file by hand, are not put back by the other's save
// of something else, show there, and the outside product's registry keeps
// the action saved.
TEST_F(GenAdminTest, TwoConsolesKeepTheVirusActionAndScanModeTheOtherSaved) {
  const px::HKEY hklm = px::HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(px::reg_create_key(hklm, "SOFTWARE\\G DATA\\AntiVirenKit"));
  const auto infectAction = [&] { return px::reg_get_dword(hklm, "SOFTWARE\\G DATA\\AntiVirenKit", "InfectAction"); };
  MessageBoxRecorder boxes;
  auto a = page(), b = page();
  a->RBDelete->click();
  ASSERT_TRUE(a->save());
  ASSERT_TRUE(px::profile_write_string(inst_ + "Parcelox.ini", "General", "ScanType", "1"));
  b->CBOMaxSize->setEditText("250");
  ASSERT_TRUE(b->save());
  EXPECT_EQ(ini("General", "action"), "1");
  EXPECT_EQ(ini("General", "ScanType"), "1");
  EXPECT_EQ(infectAction(), 3u);
  EXPECT_TRUE(b->RBDelete->isChecked());
  EXPECT_FALSE(b->ChBFgrndSc->isChecked());
  // B switches back to Disinfect, which reaches the registry; A's next save
  // keeps it and shows it.
  b->RBDisinfect->click();
  ASSERT_TRUE(b->save());
  EXPECT_EQ(infectAction(), 1u);
  ASSERT_TRUE(a->save());
  EXPECT_EQ(ini("General", "action"), "0");
  EXPECT_EQ(ini("General", "ScanType"), "1");
  EXPECT_EQ(infectAction(), 1u);
  EXPECT_TRUE(a->RBDisinfect->isChecked());
  EXPECT_FALSE(a->ChBFgrndSc->isChecked());
  EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(GenAdminTest, ReloadingBackgroundScanningShowsTheNote) {
  auto p = page();
  ASSERT_TRUE(px::profile_write_string(inst_ + "Parcelox.ini", "General", "ScanType", "1"));
  MessageBoxRecorder boxes;
  p->discard();
  EXPECT_FALSE(p->ChBFgrndSc->isChecked());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text.left(27), "Note: Pls check that the An");
  ASSERT_TRUE(p->save());
  EXPECT_EQ(ini("General", "ScanType"), "1");
}

TEST_F(GenAdminTest, KeysOfTheAttachmentDialogsAreReadAgainWhenTheyClose) {
  for (const char* dialog : {"Tfrmunsafeatt", "Tfrmreservatt"}) {
    host_->dialogs[dialog] = [this](px::ConsolePage& owner) {
      EXPECT_EQ(owner.objectName(), "TGenAdmin");
      ASSERT_TRUE(
          px::profile_write_string(inst_ + "Parcelox.ini", "General", "ReservedAttachmentsToBeQuarantined", "1"));
    };
  }
  auto p = page();
  EXPECT_FALSE(p->btnadvanced->isEnabled());  // no advanced dialog built in
  EXPECT_TRUE(p->Button1->isEnabled());
  EXPECT_FALSE(p->ChBStripMacros->isChecked());
  p->Button1->click();
  EXPECT_TRUE(p->ChBStripMacros->isChecked());
  EXPECT_FALSE(p->isModified());
  // A later save keeps the dialog's value.
  p->ChBQntInfect->click();
  ASSERT_TRUE(p->save());
  EXPECT_EQ(ini("General", "ReservedAttachmentsToBeQuarantined"), "1");
}

TEST_F(GenAdminTest, UpdateNowStartsTheDownloaderOnItsOwn) {
  auto p = page();
  {
    MessageBoxRecorder boxes;
    p->BtnUpdateNow->click();
    EXPECT_EQ(boxes.shown().at(0).text, "FTP downloader not found!");
  }
  const std::string log = root_.sub("shell.log");
  ::setenv("PARCELOX_SHELL_LOG", log.c_str(), 1);
  ASSERT_TRUE(px::test::write_file(inst_ + "download", "#!/bin/sh\n"));
  fs::permissions(inst_ + "download", fs::perms::owner_all);
  p->BtnUpdateNow->click();
  EXPECT_NE(px::test::read_file(log).find("\topen\t" + inst_ + "download.exe\t\t" + inst_ + "\n"), std::string::npos)
      << px::test::read_file(log);
}

TEST_F(GenAdminTest, PathPickersWriteThePageAndMarkItChanged) {
  const std::string reports = root_.mkdir("Some Reports Dir");
  auto p = page();
  p->edReportPath->setText(QString::fromStdString(root_.sub("gone")));
  QString status;
  px::TRPath picker(host_->ctx, px::PagePathTarget{p->edReportPath, [&](const QString& s) { status = s; }});
  picker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  px::takeScreenshot(&picker);
  // A report path that no longer exists: the picker opens in the console's directory.
  EXPECT_EQ(picker.DirectoryListBox->directory() + "/", QString::fromStdString(inst_));
  ASSERT_TRUE(picker.DirectoryListBox->setDirectory(QString::fromStdString(reports)));
  picker.BtnOk->click();
  EXPECT_EQ(p->edReportPath->text(), QString::fromStdString(reports));
  EXPECT_EQ(status, "Modified");

  px::TQuaPath quarantine(host_->ctx, px::PagePathTarget{p->edQuarentPath, {}});
  quarantine.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&quarantine));
  px::takeScreenshot(&quarantine);
  quarantine.BtnCancel->click();
  EXPECT_EQ(p->edQuarentPath->text(), QString::fromStdString(inst_ + "Quarant"));

  // Network mode: the share under the system root, or nothing.
  const std::string share = root_.mkdir("sys/shares/10.0.0.5/mail");
  EXPECT_EQ(px::SharePath("10.0.0.5", "mail").toStdString(), share);
  for (const auto& [address, name] : {std::pair{"..", "mail"}, {"10.0.0.5", ""}, {"a/b", "c"}})
    EXPECT_EQ(px::SharePath(address, name), "") << address << " " << name;
  px::TRPath network(host_->ctx, {});
  network.mode = 1;
  ASSERT_TRUE(network.DirectoryListBox->setDirectory(px::SharePath("10.0.0.5", "mail")));
  network.show();
  EXPECT_FALSE(network.DriveComboBox->isVisible());
  network.BtnOk->click();
  EXPECT_EQ(network.result.toStdString(), share);
}

// A drive that cannot be read: the two pickers warn in the picture box
// under the console's warning caption, with their own texts.
TEST_F(GenAdminTest, PathPickersWarnOfAnUnreadableDriveInThePictureBox) {
  host_->ctx.captions.warning = QStringLiteral("Achtung");
  auto p = page();
  px::TRPath reports(host_->ctx, px::PagePathTarget{p->edReportPath, {}});
  px::TQuaPath quarantine(host_->ctx, px::PagePathTarget{p->edQuarentPath, {}});
  for (px::Tfrmdir* picker : {static_cast<px::Tfrmdir*>(&reports), static_cast<px::Tfrmdir*>(&quarantine)}) {
    SCOPED_TRACE(picker->objectName().toStdString());
    picker->show();
    MessageBoxRecorder boxes;
    const QString gone = QString::fromStdString(root_.sub("unplugged"));
    picker->DriveComboBox->addItem(gone, gone);
    picker->DriveComboBox->setCurrentIndex(picker->DriveComboBox->count() - 1);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Achtung");
    EXPECT_EQ(boxes.shown()[0].text, gone + ": drive is not accessible!");
  }
}

TEST_F(GenAdminTest, FilePickerShowsItsFourKindsAndNeedsASelection) {
  for (const char* f : {"a.TXT", "b.adm", "c.snd", "d.rec", "e.doc", "f"})
    ASSERT_TRUE(px::test::write_file(inst_ + f, "x"));
  const std::string cwd = fs::current_path().string();
  px::TOpenDir picker(host_->ctx);
  picker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  px::takeScreenshot(&picker);
  EXPECT_EQ(fs::current_path().string(), cwd);
  EXPECT_EQ(items(picker.LstFile), (QStringList{"a.TXT", "b.adm", "c.snd", "d.rec"}));
  picker.TxtFileNm->setText("typed.txt");
  picker.BtnOk->click();
  EXPECT_TRUE(picker.isVisible());  // no file selected: nothing happens
  picker.LstFile->setCurrentRow(1);
  emit picker.LstFile->itemClicked(picker.LstFile->item(1));
  EXPECT_EQ(picker.TxtFileNm->text(), "b.adm");
  picker.BtnOk->click();
  EXPECT_FALSE(picker.cancelled);
  EXPECT_EQ(picker.fileName().toStdString(), inst_ + "b.adm");
  px::TOpenDir cancelled(host_->ctx);
  cancelled.show();
  QTest::keyClick(&cancelled, Qt::Key_Escape);
  EXPECT_TRUE(cancelled.cancelled);
}

}  // namespace
