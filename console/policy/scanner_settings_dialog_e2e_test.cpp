// The scanner settings dialog end to end: what it saves changes what the
// engine's next pass does, and the file-rights lists reach the guard
// stand-in (outside/ivrelmx) on save and once more when the console closes.
#include <gtest/gtest.h>

#include "console/policy/policy_e2e_fixture.h"
#include "console/policy/scanner_settings_dialog.h"
#include "console/shell/main_window.h"
#include "desktop/common/file_rights.h"
#include "desktop/common/system_services.h"
#include "platform/process.h"
#include "utility/win_ini.h"

namespace {

namespace fs = std::filesystem;
using px::policye2e::Attachment;
using px::policye2e::Message;
using px::policye2e::PolicyEndToEnd;
using px::test::MessageBoxRecorder;

// One HTML part from its delimiter line on. EMBED is not among the engine's own three tags
// (APPLET, IFRAME, OBJECT), so the part passes until the tag is added.
const std::string kHtmlWithEmbed =
    "--b1\r\nContent-Type: text/html\r\n\r\n<html><body><embed src=\"clip.swf\">Look</body></html>\r\n";

class ScansetEndToEnd : public PolicyEndToEnd {};

TEST_F(ScansetEndToEnd, DeleteMailTakesMailWithADoubleExtension) {
  {
    // Declared before the dialog, so it outlives it and catches any box shown up to the dialog's
    // destruction.
    MessageBoxRecorder boxes;
    px::Tfrmscanset dlg(*host_);
    dlg.show();
    dlg.rbdelete->click();
    ASSERT_TRUE(dlg.btnsaveClick());
    EXPECT_TRUE(boxes.shown().empty());
  }
  // An empty result means that no mail came out of the pass.
  EXPECT_EQ(RunSpool(Message("eve@remote.net", "bob@example.com", Attachment("invoice.pdf.exe", "MZ-body"))), "")
      << report();
  // The report writes the inner dot as an underscore: invoice.pdf.exe appears as invoice_pdf.exe.
  EXPECT_NE(report().find("Reserved Attachment <invoice_pdf.exe>"), std::string::npos) << report();
  EXPECT_TRUE(fs::is_empty(gw_->in()));
}

TEST_F(ScansetEndToEnd, AnAddedScriptTagRemovesThatHtmlPart) {
  const std::string mail = Message("eve@remote.net", "bob@example.com", kHtmlWithEmbed);
  // The first pass is the control: the embed tag must survive it, or its absence after the save
  // would prove nothing about the added tag.
  std::string out = RunSpool(mail);
  ASSERT_NE(out.find("<embed src"), std::string::npos) << out;  // not a tag of the engine's own
  // Clears away the first pass's A.MSG so that it cannot be taken for the second pass's result.
  fs::remove(gw_->in() + "A.MSG");
  {
    MessageBoxRecorder boxes;
    px::Tfrmscanset dlg(*host_);
    dlg.show();
    ASSERT_TRUE(dlg.cbdelhtml->isChecked());
    // Typed key by key in lower case, to show that the entry field itself turns the text into
    // capitals.
    QTest::keyClicks(dlg.scriptTags().edit, "embed");
    EXPECT_EQ(dlg.scriptTags().edit->text(), "EMBED");
    dlg.scriptTags().add->click();
    ASSERT_TRUE(dlg.btnsaveClick());
  }
  out = RunSpool(mail);
  EXPECT_EQ(out.find("<embed src"), std::string::npos) << out;
  // "Hello." is not in the HTML part, so finding it shows that only that part was removed and the
  // mail still went through.
  EXPECT_NE(out.find("Hello."), std::string::npos) << out;
}

TEST_F(ScansetEndToEnd, AttachmentArchiveKeepsACopy) {
  // The folder must exist before the save, which otherwise refuses with "Folder not found."
  const std::string archive = root_.mkdir("archive");
  {
    MessageBoxRecorder boxes;
    px::Tfrmscanset dlg(*host_);
    dlg.show();
    dlg.cbarchiveatt->click();
    dlg.edattdir->setText(QString::fromStdString(archive));
    ASSERT_TRUE(dlg.btnsaveClick());
  }
  const std::string out = RunSpool(Message("eve@remote.net", "bob@example.com", Attachment("notes.txt", "the notes")));
  EXPECT_NE(out.find("the notes"), std::string::npos) << out;
  EXPECT_EQ(px::test::read_file(archive + "/notes.txt"), "the notes") << report();
}

// The guard's family directory holds the stand-ins; the guard is installed
// (its service registered, its device served) but switched off.
class FileRightsEndToEnd : public PolicyEndToEnd {
 protected:
  // The trailing slash on family_ matters: program names are appended to InstallDirectory as it
  // stands. The /H run has to end before the service key is checked, since that run registers it.
  void SetUp() override {
    PolicyEndToEnd::SetUp();
    family_ = root_.mkdir("ivrel") + "/";
    for (const char* program : {"ivrelmx", "brockle"}) {
      fs::copy_file(std::string(PX_BIN_DIR) + "/" + program, family_ + program);
    }
    ASSERT_TRUE(px::WriteWinIniString("Ivrel", "InstallDirectory", family_.c_str()));
    ASSERT_TRUE(px::WriteWinIniString("Ivrel", "IvrelFileRights", "0"));
    px::Process guard = px::Process::start({family_ + "ivrelmx", "/H"});
    ASSERT_TRUE(guard);
    ASSERT_EQ(guard.wait(60000), px::WaitResult::Signaled);
    ASSERT_TRUE(px::ServiceKeyExists(QStringLiteral("ivrelmx")));
  }
  void TearDown() override {
    // Stopped by its pid, as the family stops it.
    px::Process stop = px::Process::start({family_ + "brockle", "ivrelmx.exe"});
    // Also runs after a SetUp that failed half way, when brockle may not have been copied, so a
    // failed start is tolerated.
    if (stop) stop.wait(30000);
  }
  std::vector<std::string> guardLog() const {
    std::vector<std::string> lines;
    std::string text = px::test::read_file(root_.str() + "/sys/ivrelmx.log");
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      // For a last line without a newline, end is npos and substr stops at the end of the text;
      // "a\nb" gives "a" and "b".
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  // The line the guard writes for the four lists as saved.
  std::string listsLine() const {
    // Built from what the ini holds at the time of the call, so call it after the save. Both
    // forbidding lists come first, then both exclusions, unlike the pairwise order of
    // Tfrmscanset::rights.
    std::string line = "device\tlists";
    for (const char* key :
         {"DoNotAllowModificationoffiles", "DoNotAllowCreationAndModificationoffiles",
          "DoNotAllowModificationoffiles_Exclusion", "DoNotAllowCreationAndModificationoffiles_Exclusion"}) {
      const std::string value = px::profile_get_string(install_ + "PARCELOX.INI", "General", key);
      std::string expanded = px::ExpandPathMacros(QString::fromStdString(value)).toStdString();
      std::string escaped;
      // Doubles backslashes after the macros are expanded, so those an expansion brings in are
      // doubled too: C:\Temp\* becomes C:\\Temp\\*.
      for (char c : expanded) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
      line += "\t" + escaped;
    }
    return line;
  }

  std::string family_;
};

TEST_F(FileRightsEndToEnd, SetToDefaultAndSaveSwitchTheGuardOnAndHandItTheLists) {
  px::ConsoleUnits units;
  // A real console main window instead of host_, because the hand-over at closing is tested on it
  // below.
  px::TAdmin admin(units, {}, QString::fromStdString(install_));
  ASSERT_FALSE(admin.terminated());
  {
    MessageBoxRecorder boxes;
    px::Tfrmscanset dlg(admin);
    dlg.show();
    ASSERT_TRUE(dlg.PageControl1->isTabVisible(3));
    EXPECT_FALSE(dlg.chbfilerights->isChecked());
    dlg.chbfilerights->click();
    // "Set to Default" is enabled only while the switch is on and this tab is the one shown, hence
    // both steps before the click.
    dlg.PageControl1->setCurrentWidget(dlg.TabSheet4);
    ASSERT_TRUE(dlg.btnsettodefalut->isEnabled());
    dlg.btnsettodefalut->click();
    ASSERT_TRUE(dlg.btnsaveClick());
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boxes.shown().empty()) << boxes.shown().front().text.toStdString();
  }
  std::string on;
  px::ReadWinIniString("Ivrel", "IvrelFileRights", "", on, 10);
  EXPECT_EQ(on, "1");
  const std::string ini = install_ + "PARCELOX.INI";
  EXPECT_EQ(px::profile_get_string(ini, "General", "DoNotAllowModificationoffiles"), "");
  EXPECT_EQ(px::profile_get_string(ini, "General", "DoNotAllowCreationAndModificationoffiles_Exclusion"),
            "%Spool%\\*,%Sys%\\Ivk_Setup\\*,%Tmp%\\*,%Win%\\*.IDX,%Win%\\*.SWP,%Win%\\Sysvol\\*,%Win%\\Temp\\*");
  // The guard logs from its own process, so the test polls for the third line before comparing the
  // whole log.
  ASSERT_TRUE(px::test::spinUntil([&] { return guardLog().size() >= 3; }, 20000));
  std::vector<std::string> expected = {"/H", "device\ton", listsLine()};
  EXPECT_EQ(guardLog(), expected);
  // Handed over expanded.
  EXPECT_EQ(listsLine().find('%'), std::string::npos) << listsLine();
  EXPECT_NE(listsLine().find(px::GetWindowsDirPath().toStdString()), std::string::npos) << listsLine();

  // Once more when the console closes.
  EXPECT_TRUE(admin.fileRightsChanged());
  // Hands the lists over again and clears the flag the save had raised. The lists have not changed
  // since, so the fourth log line equals the third.
  admin.inifilestoreg();
  EXPECT_FALSE(admin.fileRightsChanged());
  expected.push_back(listsLine());
  ASSERT_TRUE(px::test::spinUntil([&] { return guardLog().size() >= 4; }, 20000));
  EXPECT_EQ(guardLog(), expected);
}

TEST_F(FileRightsEndToEnd, SwitchingOffStopsAndRemovesTheGuard) {
  // Set before the dialog is made, because the dialog reads the switch in its constructor.
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "IvrelFileRights", "1"));
  {
    MessageBoxRecorder boxes;
    px::Tfrmscanset dlg(*host_);
    dlg.show();
    EXPECT_TRUE(dlg.chbfilerights->isChecked());
    dlg.chbfilerights->click();
    // The save still returns true: the driver failure is reported in a box, but the keys were
    // written.
    ASSERT_TRUE(dlg.btnsaveClick());
    // The guard was stopped before it was told: the driver cannot be reached.
    ASSERT_EQ(boxes.shown().size(), 1U);
    EXPECT_EQ(boxes.shown().front().text, "Unable to Load Driver");
  }
  EXPECT_FALSE(px::ServiceKeyExists(QStringLiteral("ivrelmx")));
  EXPECT_FALSE(host_->fileRights);
  EXPECT_EQ(px::test::read_file(root_.str() + "/sys/brockle.log"), "ivrelmx.exe\n");
  // /H comes from SetUp and /U from the save. There is no "device" line, as the guard was already
  // stopped when the dialog tried to reach it.
  EXPECT_EQ(guardLog(), (std::vector<std::string>{"/H", "/U"}));
}

}  // namespace
