// The main road end to end with real processes: mail spooled for the real
// engine program, attachments scanned by the scan server (dunmere with the
// libclamav engine and our own test signatures) or by the command-line
// scanner, infected attachments taken out of every kind of container, the
// rest delivered intact, clean mail delivered byte for byte, and a scan
// server that dies in the middle of a run.
#include <signal.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_test_support.h"
#include "platform/pathcase.h"
#include "scanservice/client/scan_fixture.h"

namespace {

using pxtest::kEicar;
using pxtest::kMarker;
namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// Messages as a mail client writes them

void Le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A ZIP archive with the files stored (not compressed).
std::string Zip(const Files& files) {
  std::string out, central;
  for (const auto& [name, data] : files) {
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    std::string common;
    Le(common, 20, 2);          // version needed
    Le(common, 0, 2);           // flags
    Le(common, 0, 2);           // stored
    Le(common, 0x5021, 4);      // DOS time and date
    Le(common, crc, 4);
    Le(common, static_cast<std::uint32_t>(data.size()), 4);
    Le(common, static_cast<std::uint32_t>(data.size()), 4);
    Le(common, static_cast<std::uint32_t>(name.size()), 2);
    Le(common, 0, 2);  // extra length
    Le(out, 0x04034b50, 4);
    out += common + name + data;
    Le(central, 0x02014b50, 4);
    Le(central, 20, 2);  // version made by
    central += common;
    Le(central, 0, 2);  // comment length
    Le(central, 0, 2);  // disk
    Le(central, 0, 2);  // internal attributes
    Le(central, 0, 4);  // external attributes
    Le(central, offset, 4);
    central += name;
  }
  const auto at = static_cast<std::uint32_t>(out.size());
  out += central;
  Le(out, 0x06054b50, 4);
  Le(out, 0, 4);
  Le(out, static_cast<std::uint32_t>(files.size()), 2);
  Le(out, static_cast<std::uint32_t>(files.size()), 2);
  Le(out, static_cast<std::uint32_t>(central.size()), 4);
  Le(out, at, 4);
  Le(out, 0, 2);
  return out;
}

// A TNEF stream (WINMAIL.DAT) carrying the files as attachments.
std::string Tnef(const Files& files) {
  auto attr = [](std::string& out, int level, std::uint32_t id, const std::string& data) {
    out += static_cast<char>(level);
    Le(out, id, 4);
    Le(out, static_cast<std::uint32_t>(data.size()), 4);
    out += data;
    std::uint32_t sum = 0;
    for (unsigned char c : data) sum += c;
    Le(out, sum & 0xFFFF, 2);
  };
  std::string out;
  Le(out, 0x223E9F78, 4);
  Le(out, 0x0101, 2);
  attr(out, 1, 0x00089006, std::string("\x01\0\0\0", 4));  // version
  attr(out, 1, 0x00018004, std::string("Figures\0", 8));    // subject
  for (const auto& [name, data] : files) {
    attr(out, 2, 0x00069002, std::string("\x01\0\0\0\0\0\0\0", 8));  // attachment rendering
    attr(out, 2, 0x00018010, name + std::string(1, '\0'));
    attr(out, 2, 0x0006800F, data);
  }
  return out;
}

const std::string kBoundary = "=_e2e_b1";

std::string Head(const std::string& subject) {
  return "X-Really-To: <bob@example.com>\r\n"
         "Return-Path: <mallory@outside.example>\r\n"
         "From: Mallory <mallory@outside.example>\r\n"
         "To: Bob <bob@example.com>\r\n"
         "Subject: " + subject + "\r\n"
         "Date: Mon, 6 Jan 2020 10:00:00 +0000\r\n"
         "Message-ID: <" + subject + "@outside.example>\r\n";
}

// One body part: its part headers, an empty line, its content.
std::string TextPart(const std::string& text) {
  return "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text;
}
std::string Base64Part(const std::string& name, const std::string& type, const std::string& bytes) {
  return "Content-Type: " + type + "; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\n\r\n" + Base64(bytes);
}
std::string MessagePart(const std::string& name, const std::string& message) {
  return "Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" +
         message;
}

std::string Multipart(const std::string& head, const std::vector<std::string>& parts,
                      const std::string& boundary = kBoundary) {
  std::string m = head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const auto& p : parts) m += "--" + boundary + "\r\n" + p + "\r\n";
  return m + "--" + boundary + "--\r\n";
}

const std::string kBody = TextPart("Please see the attachments.\r\n");
const std::string kNotes = Base64Part("notes.txt", "text/plain", "Minutes of the meeting.\r\nAll agreed.\r\n");
const std::string kPdf = Base64Part("report.pdf", "application/pdf", "%PDF-1.4 clean report\r\n");
const std::string kEicarPart = Base64Part("eicar.com", "application/octet-stream", kEicar);
const std::string kForwardedText = TextPart("forwarded text\r\n");

// A message forwarded as an attachment.
std::string Forwarded(const std::vector<std::string>& parts) {
  return Multipart("From: Carol <carol@inner.example>\r\nTo: mallory@outside.example\r\nSubject: original\r\n",
                   parts, "=_inner_b2");
}

// The spool file name's delivered twin.
std::string Delivered(std::string spooled) {
  spooled.back() = 'G';
  return spooled;
}

// The report lines of one spooled message: from its "Processing:" line to
// the next message of the same spool.
std::string ReportOf(const std::string& report, const std::string& spool_dir, const std::string& spooled) {
  std::string stem = spooled.substr(0, spooled.size() - 1);
  const std::string mark = "Processing: " + spool_dir;
  std::size_t at = report.find(mark + stem);
  if (at == std::string::npos) return "";
  std::size_t end = report.find(mark, at + mark.size());
  return report.substr(at, end == std::string::npos ? end : end - at);
}

const std::string kCorpus = std::string(PX_SOURCE_DIR) + "/engine/testdata/corpus/";

// The content of the base64 attachment `name` of a delivered message.
std::string AttachmentContent(const std::string& message, const std::string& name) {
  std::size_t at = message.find("filename=\"" + name + "\"\r\n\r\n");
  if (at == std::string::npos) return "";
  at = message.find("\r\n\r\n", at) + 4;
  std::size_t end = message.find("\r\n\r\n", at);
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : message.substr(at, end == std::string::npos ? end : end - at)) {
    std::size_t v = kBase64Alphabet.find(c);
    if (v == std::string::npos) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// A gateway whose engine scans through the scan server.

class EndToEnd : public pxtest::ScanServiceTest {
 protected:
  // The scanning service of the fixture with `engine` behind the scan
  // server, the mail gateway around it.
  void SetUpGateway(const std::string& engine = "kavssdi.so") {
    SetUpService(engine, "1");
    gw_.emplace(root_.string(), install_ + "/", "");
    Configure("");
  }
  // The main ini with the fixture's lines and `general`.
  void Configure(const std::string& general) {
    gw_->configure("ReportDirectory=" + logs_ + "\nPerformLocalScan=1\nDebug=5\n" + general);
  }
  void TearDown() override {
    if (HasFailure() && gw_) std::cerr << "engine output:\n" << gw_->output() << "\n";
    pxtest::ScanServiceTest::TearDown();
  }

  void KillServerMidRun(bool restart);

  std::optional<SpoolGateway> gw_;
};

TEST_F(EndToEnd, InfectedAttachmentIsRemovedAndTheRestDelivered) {
  SetUpGateway();
  StartServer();
  const std::string zip =
      Base64Part("invoice.zip", "application/zip", Zip({{"readme.txt", "read me\r\n"}, {"eicar.com", kEicar}}));
  const std::string winmail = Base64Part("winmail.dat", "application/ms-tnef",
                                         Tnef({{"budget.xls", "XLS-DATA XLS-DATA"}, {"eicar.com", kEicar}}));
  const std::string forwarded = Forwarded({kForwardedText, kEicarPart, kPdf});
  struct Case {
    const char* file;
    std::vector<std::string> parts;
    const char* removed;            // the attachment reported removed
    std::vector<std::string> kept;  // blocks delivered byte for byte
  } cases[] = {
      {"PLAIN.MS$", {kBody, kEicarPart, kNotes}, "eicar.com", {kBody, kNotes}},
      {"ZIP.MS$", {kBody, zip, kNotes}, "invoice.zip", {kBody, kNotes}},
      {"NESTED.MS$", {kBody, MessagePart("original.eml", forwarded), kNotes}, "eicar.com",
       {kBody, "Subject: original\r\n", kForwardedText, kPdf, "--=_inner_b2--\r\n", kNotes}},
      // A mail file as an attachment goes through a second engine run.
      {"EMLFILE.MS$", {kBody, Base64Part("forward.eml", "application/octet-stream", forwarded), kNotes},
       "eicar.com", {kBody, kNotes}},
      {"TNEF.MS$", {kBody, winmail, kNotes}, "winmail.dat", {kBody, kNotes}},
  };
  for (const auto& c : cases) gw_->spool(c.file, Multipart(Head(c.file), c.parts));
  ASSERT_EQ(0, gw_->run());
  const std::string report = gw_->report();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = gw_->delivered(Delivered(c.file));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(0u, out.rfind(Head(c.file), 0)) << out;
    EXPECT_EQ(std::string::npos, out.find(Base64(kEicar))) << out;
    EXPECT_EQ(std::string::npos, out.find(std::string("filename=\"") + c.removed + "\"")) << out;
    for (const auto& block : c.kept) EXPECT_NE(std::string::npos, out.find(block)) << block << "\n" << out;
    EXPECT_NE(std::string::npos, out.find("\r\n--" + kBoundary + "--\r\n")) << out;
    const std::string lines = ReportOf(report, gw_->out(), c.file);
    EXPECT_NE(std::string::npos,
              lines.find(std::string("Att : ") + c.removed + " <Attachment Deleted or Renamed. Possibly Virus>"))
        << lines;
    EXPECT_NE(std::string::npos, lines.find("Vir : Parcelox.Test.EICAR")) << lines;
  }
  // The forwarded mail file is delivered without its infected part.
  const std::string eml = AttachmentContent(gw_->delivered("EMLFILE.MSG"), "forward.eml");
  EXPECT_EQ(std::string::npos, eml.find("eicar.com")) << eml;
  for (const auto& block : {kForwardedText, kPdf}) EXPECT_NE(std::string::npos, eml.find(block)) << eml;
  EXPECT_TRUE(fs::is_empty(gw_->out()));
  EXPECT_TRUE(fs::is_empty(gw_->quarantine()));
}

// The message-level virus settings, one engine run each over the same
// installation.
TEST_F(EndToEnd, VirusSettingsTable) {
  SetUpGateway();
  StartServer();
  struct Case {
    const char* settings;
    const char* file;
    bool delivered;
    std::vector<std::string> kept, gone;  // blocks of the delivered message
    const char* report;
    bool original_kept;  // the spooled file saved in the quarantine directory
  } cases[] = {
      {"DeleteEmailsHavingAnyVirus=1\n", "ANY.MS$", false, {}, {},
       "** Deleting eMail since one of the attachments had a virus.", false},
      {"DeleteEmailsHavingDisinfectibleVirus=1\n", "DIS.MS$", false, {}, {},
       "** Deleting eMail since one of the attachments had a non-disinfectible virus.", false},
      {"DeleteAllAttachmentsInEmailsHavingDisinfectibleVirus=1\n", "ALL.MS$", true, {kBody}, {kNotes},
       "** Deleting all attachments since one of the attachments had a non-disinfectible virus.", false},
      {"QuarantineEveryFile=1\n", "QEF.MS$", true, {kBody, kNotes}, {}, "Saving Original message in Q-Dir as",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Configure(c.settings);
    const std::string mail = Multipart(Head(c.file), {kBody, kEicarPart, kNotes});
    gw_->spool(c.file, mail);
    ASSERT_EQ(0, gw_->run());
    const std::string out = gw_->delivered(Delivered(c.file));
    EXPECT_EQ(c.delivered, !out.empty()) << out;
    EXPECT_EQ(std::string::npos, out.find(Base64(kEicar))) << out;
    for (const auto& block : c.kept) EXPECT_NE(std::string::npos, out.find(block)) << out;
    for (const auto& block : c.gone) EXPECT_EQ(std::string::npos, out.find(block)) << out;
    EXPECT_NE(std::string::npos, ReportOf(gw_->report(), gw_->out(), c.file).find(c.report)) << gw_->report();
    EXPECT_EQ(c.original_kept ? mail : "", SpoolGateway::Read(gw_->quarantine() + Delivered(c.file)));
    EXPECT_TRUE(fs::is_empty(gw_->out()));
  }
}

TEST_F(EndToEnd, CleanMailIsDeliveredByteIdentical) {
  SetUpGateway();
  StartServer();
  const std::string zip = Base64Part("files.zip", "application/zip", Zip({{"readme.txt", "read me\r\n"}, {"a", "b"}}));
  const std::string forwarded = Forwarded({kForwardedText, kPdf});
  const std::string eml = Base64Part("forward.eml", "application/octet-stream", forwarded);
  const std::string winmail =
      Base64Part("winmail.dat", "application/ms-tnef", Tnef({{"budget.xls", "XLS-DATA"}, {"a.txt", "text"}}));
  std::vector<std::pair<std::string, std::string>> mails = {
      {"PLAIN.MS$", Multipart(Head("plain"), {kBody, kNotes, kPdf})},
      {"ZIP.MS$", Multipart(Head("zip"), {kBody, zip})},
      {"NESTED.MS$", Multipart(Head("nested"), {kBody, MessagePart("original.eml", forwarded)})},
      {"EMLFILE.MS$", Multipart(Head("eml"), {kBody, eml})},
      {"TNEF.MS$", Multipart(Head("tnef"), {kBody, winmail})},
  };
  for (std::string name : {"plain", "mixed_base64", "nested_alternative", "forwarded_rfc822", "tnef", "zip",
                           "uuencoded", "binary_8bit_lf"})
    mails.emplace_back(px::to_upper_ascii("C_" + name + ".MS$"), SpoolGateway::Read(kCorpus + name + ".eml"));
  for (const auto& [file, bytes] : mails) gw_->spool(file, bytes);
  ASSERT_EQ(0, gw_->run());
  const std::string report = gw_->report();
  for (const auto& [file, bytes] : mails) {
    EXPECT_EQ(bytes, gw_->delivered(Delivered(file))) << file;
    const std::string lines = ReportOf(report, gw_->out(), file);
    EXPECT_EQ(std::string::npos, lines.find("Att : ")) << lines;
  }
  EXPECT_NE(std::string::npos, report.find("Analyzing attachment budget.xls")) << report;
}

// The scan server dies while the engine waits for a scan: the engine
// initialises the scanner again (the restarted server, or the engine in its
// own process) and scans the part once more; nothing is delivered unscanned.
void EndToEnd::KillServerMidRun(bool restart) {
  SetUpGateway("kavfake.so");
  const std::string verdicts = "virus_if=" + kMarker + "\nvirus=Fake.Marker";
  SetFake("hang_ms=30000\n" + verdicts);
  pid_t server = StartServer();
  const std::string marked = Base64Part("marked.bin", "application/octet-stream", "data " + kMarker + " data");
  const std::string first = Multipart(Head("first"), {kBody, kNotes});
  gw_->spool("A.MS$", first);
  gw_->spool("B.MS$", Multipart(Head("second"), {kBody, marked, kPdf}));
  px::Process engine = gw_->start();
  ASSERT_TRUE(engine);
  for (int i = 0; i < 1000 && pxtest::ReadFile(fake_log_).find("scan ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(std::string::npos, pxtest::ReadFile(fake_log_).find("scan ")) << "no scan reached the server";
  SetFake(verdicts);
  // The engine is held still while its server dies and (maybe) a new one
  // comes up, so that it finds the new server when it looks again.
  ::kill(engine.pid(), SIGSTOP);
  ::kill(server, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, WaitExit(server));
  Forget(server);
  if (restart) StartServer();
  ::kill(engine.pid(), SIGCONT);
  if (engine.wait(30000) != px::WaitResult::Signaled) {
    engine.terminate(1);
    FAIL() << "the engine did not end";
  }
  std::uint32_t code = 1;
  EXPECT_TRUE(engine.exit_code(&code));
  EXPECT_EQ(0u, code);

  EXPECT_EQ(first, gw_->delivered("A.MSG"));
  const std::string second = gw_->delivered("B.MSG");
  EXPECT_EQ(std::string::npos, second.find("marked.bin")) << second;
  for (const auto& block : {kBody, kPdf}) EXPECT_NE(std::string::npos, second.find(block)) << second;
  const std::string report = gw_->report();
  EXPECT_NE(std::string::npos, report.find("Att : marked.bin <Attachment Deleted or Renamed. Possibly Virus>"))
      << report;
  EXPECT_NE(std::string::npos, report.find("Vir : Fake.Marker")) << report;
  EXPECT_EQ(std::string::npos, report.find("Not scanned")) << report;
  // The restarted server serves the engine; without one it scans itself.
  EXPECT_EQ(!restart, ComponentLog().find("Doing Local Scan Now") != std::string::npos) << ComponentLog();
}

TEST_F(EndToEnd, ScanServerKilledAndRestartedMidRun) { KillServerMidRun(true); }
TEST_F(EndToEnd, ScanServerKilledMidRunEngineScansItself) { KillServerMidRun(false); }

// The command-line scanner way: AVPDOS32 in the AVPLITE folder scans the
// message work directory, then each attachment alone; the infected one goes
// to the quarantine directory and the rest of the message is delivered.
TEST(CommandLineScannerEndToEnd, InfectedAttachmentQuarantined) {
  GatewayInstall gw("cmdline");
  const std::string clean = Multipart(Head("clean"), {kBody, kNotes, kPdf});
  gw.spool("CLEAN.MS$", clean);
  gw.spool("VIRUS.MS$", Multipart(Head("virus"), {kBody, kEicarPart, kNotes}));
  ASSERT_EQ(0, gw.run()) << gw.output();

  EXPECT_EQ(clean, gw.delivered("CLEAN.MSG"));
  const std::string out = gw.delivered("VIRUS.MSG");
  EXPECT_EQ(std::string::npos, out.find("eicar.com")) << out;
  for (const auto& block : {kBody, kNotes}) EXPECT_NE(std::string::npos, out.find(block)) << out;
  const std::string report = gw.report();
  const std::string lines = ReportOf(report, gw.out(), "VIRUS.MS$");
  for (const char* line : {"Return Code from AV is 4", "infected: Parcelox.Test.EICAR", "Now scanning eicar.com",
                           "Moving infected file eicar.com to Quarantine Directory."})
    EXPECT_NE(std::string::npos, lines.find(line)) << line << "\n" << lines;
  EXPECT_NE(std::string::npos, ReportOf(report, gw.out(), "CLEAN.MS$").find("Return Code from AV is 0")) << report;
  std::vector<std::string> quarantined;
  for (const auto& f : fs::directory_iterator(gw.quarantine())) quarantined.push_back(pxtest::ReadFile(f.path()));
  EXPECT_EQ(std::vector<std::string>{kEicar}, quarantined);
}

}  // namespace
