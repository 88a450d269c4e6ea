#pragma once
// Test fixture of the engine's scanning: the scanning service's installation
// (system root, install directory, tiny ClamAV database, dunmere on demand)
// with the engine's settings and its converter pointed at it, a message work directory and
// helpers to put attachment parts into the part list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/engine.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/parts.h"
#include "engine/scan/scan_stage.h"
#include "engine/scan/scanner.h"
#include "platform/profile.h"
#include "platform/test_seams.h"
#include "scanservice/client/scan_fixture.h"

namespace px::engine {

namespace fs = std::filesystem;

class EngineScanTest : public px::test::ScanServiceTest {
 protected:
  void SetUpEngine(const std::string& engine = "kavssdi.so", const std::string& local_scan = "1") {
    SetUpService(engine, local_scan);
    // The converter that copies the main ini into the registry mirror, as
    // an installation has it.
    fs::copy_file(fs::path(PX_BIN_DIR) / "welbrin", install_ + "/welbrin", fs::copy_options::overwrite_existing);
    auto& e = Engine();
    e = EngineSettings{};
    e.install_dir = install_ + "/";
    e.main_ini = install_ + "/parcelox.ini";
    e.report_log = logs_ + "/REPORT.LOG";
    e.report_log_arg = "/WA=" + e.report_log;
    e.console_quiet = true;
    e.primary_domain = "example.org";
    work_ = (root_ / "work" / "PAR1").string();
    fs::create_directories(work_);
    e.work_dir = (root_ / "work").string() + "/";
    e.message_work_dir = work_ + "/";
    Scanner() = ScannerBinding{};
    ClearMessageState();
    px::engine::part_list().Release(false);
    Message().sender = "alice@remote.test";
    Message().recipients = {"bob@example.org", "carol@example.org"};
    VirusActions() = VirusActionHooks{};
    ScannerTimings().move_retry_ms = 1;
    ScanStageTimings().load_factor_unit_ms = 1;
  }

  void TearDown() override {
    ReleaseScannerBindings();
    Scanner() = ScannerBinding{};
    px::engine::part_list().Release(false);
    ClearMessageState();
    px::test::ScanServiceTest::TearDown();
  }

  void SetIni(const std::string& key, const std::string& value) {
    ASSERT_TRUE(px::profile_write_string(Engine().main_ini, "General", key, value));
  }
  void SetWinIni(const std::string& key, const std::string& value) {
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", key, value));
  }

  // Replaces the install directory's brannock.so by the scriptable one.
  void UseFakeScanner() {
    fs::remove(install_ + "/brannock.so");
    fs::create_symlink(std::string(PX_BIN_DIR) + "/pxfakescan.so", install_ + "/brannock.so");
    fake_scan_log_ = (root_ / "fakescan.log").string();
    setenv(px::seam::kFakeScanLog, fake_scan_log_.c_str(), 1);
    unsetenv(px::seam::kFakeScanResults);
    unsetenv(px::seam::kFakeScanInit);
    setenv(px::seam::kFakeScanVirus, "Fake.Virus", 1);
  }
  int FakeCalls(const std::string& word) {
    std::string log = px::test::read_file(fake_scan_log_);
    int n = 0;
    for (std::size_t p = 0; (p = log.find(word + " ", p)) != std::string::npos; ++p)
      if (p == 0 || log[p - 1] == '\n') ++n;
    for (std::size_t p = 0; (p = log.find(word + "\n", p)) != std::string::npos; ++p)
      if (p == 0 || log[p - 1] == '\n') ++n;
    return n;
  }

  // The message file, the header and then one attachment part per file.
  void AddMessageFiles() {
    std::string msg = work_ + "/../message.MS$";
    px::test::write_file(msg, "Subject: test\r\n\r\nbody\r\n");
    px::engine::AddPartNode(msg, px::engine::kPartMessageFile, 0, 0, std::nullopt, 0);
    std::string hdr = work_ + "/11111111.HDR";
    px::test::write_file(hdr, "Subject: test\r\n");
    px::engine::AddPartNode(hdr, px::engine::kPartHeaderFile, 0, 0, std::nullopt, 0);
  }
  px::engine::PartNode& AddAttachment(const std::string& name, const std::string& content) {
    std::string path = px::engine::NewWorkFile(work_, ".ATT");
    px::test::write_file(path, content);
    return px::engine::AddPartNode(path, px::engine::kPartAttachment, 1, 1, std::string_view(name), 0);
  }

  std::string ReportLog() { return px::test::read_file(Engine().report_log); }

  // Records the virus actions.
  std::vector<std::string> RecordActions() {
    VirusActions().send_warning = [this](MessageContext&, const std::string& section, const std::string& to) {
      actions_.push_back(section + " " + to);
    };
    VirusActions().show_virus_alert = [this](const MessageState&) { actions_.push_back("alert"); };
    return actions_;
  }

  std::string work_;
  std::string fake_scan_log_;
  std::vector<std::string> actions_;
};

}  // namespace px::engine
