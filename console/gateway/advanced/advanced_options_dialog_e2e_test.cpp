// The Advanced Options dialog end to end: what it saves is what the
// engine's next message follows (substitute domains, mail parking, the SMTP
// server's port for the engine's notices).
#include <gtest/gtest.h>

#include <QTest>
#include <ctime>
#include <filesystem>

#include "console/gateway/advanced/advanced_options_dialog.h"
#include "console/gateway/advanced/advanced_options_dialog_test_support.h"
#include "console/gateway/advanced/mail_parking_dialog.h"
#include "engine/notices/smtp_sink_test_support.h"
#include "platform/files.h"

namespace px {
namespace {

namespace fs = std::filesystem;
using px::engine::SinkMessage;
using px::engine::SmtpSink;

// Kept in base64 because the last stage pastes it unchanged into an attachment part that declares
// that transfer encoding.
const char kEicarBase64[] =
    "WDVPIVAlQEFQWzRcUFpYNTQoUF4pN0NDKTd9JEVJQ0FSLVNUQU5EQVJELUFOVElWSVJVUy1URVNULUZJTEUhJEgrSCo=";

// Builds a one-part mail with `to` in the X-Really-To line, the To header and the Message-ID. In
// X-Really-To the address stands in angle brackets, in To it is bare, and in the Message-ID
// "@partner.example" follows it; the substitution check below relies on these differences.
std::string Mail(const std::string& to, const std::string& body) {
  return "X-Really-To: <" + to + ">\r\nFrom: Bob <bob@partner.example>\r\nTo: " + to +
         "\r\nSubject: Hello\r\nMessage-ID: <" + to + "@partner.example>\r\n\r\n" + body;
}

// Puts the console's dialog and the engine over one directory: save() changes settings through a
// real dialog, then engineRun() starts the engine from that directory on prepared mails.
class AdvancedOptionsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"parcelox", "welbrin", "brinmore"})
      ASSERT_TRUE(px::test::install_program(PX_BIN_DIR, program, dir_));
    fs::create_directories(dir_ + "AVPLITE");
    ASSERT_TRUE(px::test::install_program(PX_BIN_DIR, "avpdos32", dir_ + "AVPLITE/"));
    // The set file names the one base written on the next line, so the two file names must agree.
    px::test::write_file(dir_ + "AVPLITE/AVP.SET", "test.ndb\r\n");
    px::test::write_ndb(dir_ + "AVPLITE/test.ndb");
    fs::create_symlink(std::string(PX_BIN_DIR) + "/kavssdi.so", dir_ + "kavssdi.so");  // what avpdos32 scans with
    // example.com is the one local domain, which makes remote.example a remote recipient in the
    // parking stage. Port 25 is the value the last stage replaces.
    inst_.write("smtp.ini",
                "[Config]\r\nThisDomain=example.com\r\nOutDir=spool/out\r\nInDir=spool/in\r\n"
                "[SMTP]\r\nPort=25\r\n[LocalDomains]\r\nexample.com=#\r\n");
    // The warning to the administrator is switched on here, and AdminEmailID is the address the
    // last stage looks for among the sink's recipients.
    inst_.write("Parcelox.ini",
                "[General]\r\nPrimaryDomain=example.com\r\nParceloxPInfo=3\r\nAdminEmailID=admin@example.com\r\n"
                "WarningMailsFromUser=scanner\r\nQuarantineDirectory=" +
                    dir_ +
                    "Quarant\r\n"
                    "[VirusWarningToAdmin]\r\nEnabled=1\r\nSubject=Virus found\r\nFilename=virus.txt\r\n");
    inst_.write("virus.txt", "A virus was found in mail from %F.\r\n");
    fs::create_directories(dir_ + "Quarant");
  }

  // One engine pass over `mails` (name -> bytes); the output directory.
  std::string engineRun(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& mails) {
    // The tag gives each pass its own input and output directories, so one pass cannot pick up the
    // mails of another.
    const std::string in = dir_ + tag + "-in/", out = dir_ + tag + "-out/";
    fs::create_directories(in);
    fs::create_directories(out);
    for (const auto& [name, bytes] : mails) px::test::write_file(in + name, bytes);
    const px::test::ProgramRun engine = px::test::run_program({dir_ + "parcelox", in, out}, dir_);
    EXPECT_EQ(engine.code, 0) << engine.out << engine.err;
    return out;
  }

  // Opens a new dialog for each edit, so it loads what earlier saves left. The recorder is made
  // before the dialog and therefore also catches a box shown while loading.
  void save(const std::function<void(Tfrmdlist&)>& edit) {
    px::test::MessageBoxRecorder boxes;
    Tfrmdlist d(inst_.ctx, nullptr);
    // Shows the dialog without an event loop and returns its result at once; an edit that must
    // fill in a dialog replaces this.
    d.execDialog = [](QDialog& dlg) {
      dlg.show();
      return dlg.result();
    };
    edit(d);
    d.btnmainsaveClick();
    d.btnexitClick();
    EXPECT_TRUE(boxes.shown().empty());
  }

  // Declared before dir_, which is initialised from it.
  advopt::test::ConsoleInstall inst_{"advopt-e2e"};
  std::string dir_ = inst_.dir();
};

// The three stages share one install, so the settings saved by an earlier stage are still in force
// in the later ones.
TEST_F(AdvancedOptionsEndToEnd, SubstituteDomainsParkingAndTheSmtpPortReachTheEngine) {
  // A substitute domain: the recipient's domain is replaced.
  save([](Tfrmdlist& d) {
    d.eddomain->setText("old.example");
    d.edforward->setText("new.example");
    d.btnsave->click();
  });
  std::string out = engineRun("substitute", {{"A0000001.MSG", Mail("a@old.example", "Hello.\r\n")}});
  // The message may lie under either name, so both files are read and joined.
  const std::string delivered = px::test::read_file(out + "A0000001.MSG") + px::test::read_file(out + "A0000001.MS#");
  EXPECT_NE(delivered.find("X-Really-To: a@new.example\r\n"), std::string::npos) << delivered;
  // Searching with the closing bracket matches the old X-Really-To form but not the To header or
  // the Message-ID, where the old domain stands without a bracket behind it.
  EXPECT_EQ(delivered.find("old.example>"), std::string::npos) << delivered;

  // Parking from 1 KB at 23:30: a 5 KB message for a remote recipient waits
  // with that time as its file time.
  save([](Tfrmdlist& d) {
    d.execDialog = [](QDialog& dlg) {
      auto& p = static_cast<Tfrmparking&>(dlg);
      p.cbenablemailparking->click();
      p.semailsize->setValue(1);
      p.sehour->setValue(23);
      p.semin->setValue(30);
      p.btnokClick();
      return p.result();
    };
    d.BTNmailparkClick();
  });
  out = engineRun("parking", {{"P0000001.MSG", Mail("carol@remote.example", std::string(5 * 1024, 'x') + "\r\n")}});
  ASSERT_TRUE(fs::exists(out + "P0000001.MS#"));
  std::int64_t mtime = 0;
  ASSERT_TRUE(get_file_time(out + "P0000001.MS#", &mtime));
  // The file time is in nanoseconds; dividing by 1,000,000,000 gives the seconds localtime_r
  // takes. Hour and minute alone are compared, as the day depends on when the test runs.
  const std::time_t when = static_cast<std::time_t>(mtime / 1000000000LL);
  std::tm local{};
  localtime_r(&when, &local);
  EXPECT_EQ(local.tm_hour, 23);
  EXPECT_EQ(local.tm_min, 30);

  // The SMTP server's port: the engine's virus warning to the administrator
  // goes to the server listening there.
  SmtpSink sink(inst_.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  save([&](Tfrmdlist& d) {
    d.edsmtport->setText(QString::number(sink.port()));
    // setText does not emit editingFinished, so the test emits it as leaving the edit would.
    emit d.edsmtport->editingFinished();
  });
  const std::string virus =
      "X-Really-To: <bob@example.com>\r\nFrom: Mallory <mallory@outside.example>\r\n"
      "To: bob@example.com\r\nSubject: invoice\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
      "Content-Type: text/plain\r\n\r\nSee attached.\r\n--b1\r\n"
      "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"eicar.com\"\r\n\r\n" +
      std::string(kEicarBase64) + "\r\n--b1--\r\n";
  engineRun("virus", {{"V0000001.MSG", virus}});
  bool warned = false;
  // One matching recipient in one message is enough. The address is searched for as a part of the
  // recipient text, so brackets around it do not matter.
  for (const SinkMessage& m : sink.messages())
    for (const std::string& r : m.rcpt) warned = warned || r.find("admin@example.com") != std::string::npos;
  EXPECT_TRUE(warned) << sink.messages().size();
}

}  // namespace
}  // namespace px
