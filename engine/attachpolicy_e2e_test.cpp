// The attachment policy seen from outside: small messages spooled for the
// real engine program, what it delivers, quarantines and reports.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

// Sets up a throwaway installation with the engine programs, the spool, a quarantine directory and
// both ini files, then runs the real engine over one message. The caller's settings are appended
// right after the [General] keys, so they have to be whole lines of that section.
class Gateway : public TempInstall {
 public:
  Gateway(const std::string& tag, const std::string& general) : TempInstall(tag) {
    // Run starts the engine from the install directory, and RunConverter looks there for the
    // converters too, so all three programs are copied in.
    for (const char* prog : {"parcelox", "welbrin", "brinmore"})
      fs::copy_file(fs::path(PX_BIN_DIR) / prog, fs::path(dir()) / prog, fs::copy_options::overwrite_existing);
    fs::create_directories(dir() + "spool/out");
    fs::create_directories(dir() + "spool/in");
    fs::create_directories(quarantine());
    write("SMTP.INI",
          "[Config]\nthisdomain=example.com\nInDir=spool/in\nOutDir=spool/out\n[SMTP]\nMaximumHops=15\n"
          "[LocalDomains]\nexample.com=\n");
    write("PARCELOX.INI", "[General]\nPrimaryDomain=example.com\nQuarantineDirectory=" + quarantine() + "\n" +
                              general);
  }
  std::string quarantine() const { return root() + "/quarantine/"; }

  // Spools one message and runs one pass of the engine over it.
  std::string Run(const std::string& message) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine is forked and reads it. What is spooled as A.MS$ is read back as
    // A.MSG after delivery.
    std::ofstream(dir() + "spool/out/A.MS$", std::ios::binary) << message;
    pid_t pid = ::fork();
    if (pid == 0) {
      // Both output streams of the child are appended to one file, which becomes the failure text
      // when the exit check below does not hold.
      int fd = ::open((root() + "/engine.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("PARCELOX_SYSROOT", (root() + "/sys").c_str(), 1);
      ::setenv("PARCELOX_TEST_TIMESCALE", "0.01", 1);
      // A mutable string, since execv takes pointers to non-const characters. If execv fails, the
      // child leaves through _exit with 127, so it neither returns into the test nor runs the
      // parent's exit handlers, and the parent sees the failure as a bad exit code.
      std::string prog = dir() + "parcelox";
      char* argv[] = {prog.data(), nullptr};
      ::execv(prog.c_str(), argv);
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read(root() + "/engine.out");
    return read(dir() + "spool/in/A.MSG");
  }
  std::string Report() const { return read(dir() + "REPORT.LOG"); }
};

// The closing boundary is appended straight after the given parts, so each part has to bring its
// own opening boundary line and end with CR LF. The plain text part comes first in each message
// and gives the table a text that should survive.
std::string Message(const std::string& parts) {
  return "X-Really-To: <bob@example.com>\r\n"
         "Return-Path: <eve@remote.net>\r\n"
         "From: Eve <eve@remote.net>\r\n"
         "To: bob@example.com\r\n"
         "Subject: files\r\n"
         "Message-ID: <files@remote.net>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n"
         "--b1\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "Hello Bob.\r\n" +
         parts + "--b1--\r\n";
}

// The name stands in both the Content-Type and the Content-Disposition header. The body is not
// encoded, which lets the table search the delivered message for it as plain text.
std::string Attachment(const std::string& name, const std::string& body = "payload") {
  return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + body + "\r\n";
}

std::string HtmlPart(const std::string& html) {
  return "--b1\r\nContent-Type: text/html\r\n\r\n" + html + "\r\n";
}

TEST(AttachmentPolicyEndToEnd, RulesTable) {
  // One row is one engine run. In the first, LOVE.VBS matches *.vbs despite its capitals, so
  // "vbs-body" has to vanish while "txt-body" from the second attachment stays, and the report
  // names the file in lower case as love.vbs.
  struct Case {
    const char* settings;
    std::string parts;
    std::vector<std::string> gone;  // texts no longer in the delivered message
    std::vector<std::string> kept;  // texts still there
    const char* report;             // a line of REPORT.LOG
    const char* quarantined;        // file in the quarantine directory ("" = none)
  } cases[] = {
      {"AttachmentsNotAllowed=*.vbs\n", Attachment("LOVE.VBS", "vbs-body") + Attachment("notes.txt", "txt-body"),
       {"vbs-body"}, {"txt-body", "Hello Bob."}, "Reserved Attachment <love.vbs>. Deleting!", ""},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n", Attachment("LOVE.VBS", "vbs-body"),
       {"vbs-body"}, {"Hello Bob."}, "Reserved Attachment <love.vbs>. Quarantining!", "LOVE.VBS"},
      {"BlockListValue=1\nAttachmentsAllowed=*.doc\n", Attachment("a.rar", "rar-body") + Attachment("b.doc", "doc-body"),
       {"rar-body"}, {"doc-body"}, "Reserved Attachment <a.rar>. Deleting!", ""},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsExcluded=love.vbs\n", Attachment("LOVE.VBS", "vbs-body"),
       {}, {"vbs-body"}, "No action on attachment love.vbs as it is excluded.", ""},
      {"", HtmlPart("<html><object data=x></object>ok-html</html>"), {"ok-html"}, {"Hello Bob."},
       "Script Enabling Tag \"OBJECT\" found", ""},
      {"DeleteHTMLWithScripts=0\n", HtmlPart("<html><object data=x></object>ok-html</html>"), {}, {"ok-html"},
       "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // A new gateway with its own numbered tag for each row keeps the report and quarantine of one
    // row from satisfying the checks of the next.
    Gateway gw("policy-e2e-" + std::to_string(n++), c.settings);
    const std::string out = gw.Run(Message(c.parts));
    // Stops here when nothing was delivered, because the searches for removed texts would all
    // succeed on an empty message.
    ASSERT_FALSE(out.empty()) << gw.Report();
    for (const auto& text : c.gone) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    for (const auto& text : c.kept) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_NE(gw.Report().find(c.report), std::string::npos) << gw.Report();
    if (*c.quarantined) {
      // The search text is fixed, so a row that names a quarantined file must use "vbs-body" as
      // its attachment body.
      EXPECT_NE(TempInstall::read(gw.quarantine() + c.quarantined).find("vbs-body"), std::string::npos);
    }
  }
}

}  // namespace
