#pragma once
// The fixture of the policy pages' end-to-end tests (GoogleTest; include
// <gtest/gtest.h> first): each value set in its page or dialog (offscreen)
// and saved, then the real engine program run over a spooled message
// (`parcelox DIR OUTDIR`), scanning in process through brannock with the
// ClamAV adapter and our own test signature database; what the engine
// delivers and reports shows the effect.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "console/shell/console_test_support.h"
#include "engine/base/engine_test_support.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace px::policye2e {

namespace fs = std::filesystem;

inline const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

inline std::string Attachment(const std::string& name, const std::string& body) {
  return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + body + "\r\n";
}

inline std::string Message(const std::string& from, const std::string& to, const std::string& parts,
                           const std::string& subject = "policy") {
  return "X-Really-To: <" + to + ">\r\nReturn-Path: <" + from + ">\r\nFrom: <" + from + ">\r\nTo: " + to +
         "\r\nSubject: " + subject +
         "\r\nMessage-ID: <policy@test.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         "Hello.\r\n" +
         parts + "--b1--\r\n";
}

// A gateway for example.com in a temporary installation whose engine scans
// in process (no scan server runs, PerformLocalScan allows it), and the
// console's context for it.
class PolicyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    root_.make_sysroot("sys");
    install_ = root_.mkdir("install") + "/";
    gw_.emplace(root_.str(), install_, "");
    general("");
    const std::string avplite = install_ + "AVPLITE";
    fs::create_directories(avplite);
    px::test::write_ndb(avplite + "/parcelox-test.ndb");
    for (const char* lib : {"orrington.so", "brannock.so", "kavssdi.so"})
      fs::create_symlink(std::string(PX_BIN_DIR) + "/" + lib, install_ + lib);
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "InstallDirectory", install_));
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "1"));
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH", avplite));
    host_ = std::make_unique<px::test::TestHost>(install_);
  }
  // The fixture's own [General] lines (the pages add theirs afterwards).
  void general(const std::string& lines) {
    gw_->configure("ReportDirectory=" + install_ + "\nPerformLocalScan=1\n" + lines);
  }
  // One engine pass in directory mode over `message`; the delivered text.
  std::string Run(const std::string& message) {
    gw_->spool("A.MS$", message);
    const auto dir = [](std::string d) {
      d.pop_back();
      return d;
    };
    EXPECT_EQ(gw_->run({dir(gw_->out()), dir(gw_->in())}), 0) << gw_->output();
    return gw_->delivered("A.MSG");
  }
  // One spool pass of the engine (no arguments: the SMTP server's spool,
  // where content control and disclaimers apply) over `message`; the
  // delivered text.
  std::string RunSpool(const std::string& message) {
    gw_->spool("A.MS$", message);
    EXPECT_EQ(gw_->run({}), 0) << gw_->output();
    return gw_->delivered("A.MSG");
  }
  std::string report() const { return gw_->report(); }
  const px::DesktopContext& ctx() const { return host_->ctx; }

  px::test::TempDir root_{"policy-e2e"};
  std::string install_;
  std::optional<engine::SpoolGateway> gw_;
  std::unique_ptr<px::test::TestHost> host_;
};

}  // namespace px::policye2e
