// The main road end to end with real processes: mail spooled for the real
// engine program, attachments scanned by the scan server (dunmere with the
// libclamav engine and our own test signatures) or by the command-line
// scanner, infected attachments taken out of every kind of container, the
// rest delivered intact, clean mail delivered byte for byte, and a scan
// server that dies in the middle of a run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "abi/scan_protocol.h"
#include "engine/base/engine_test_support.h"
#include "engine/base/notice_pass.h"
#include "engine/mime/pkcs7_test_support.h"
#include "engine/mime/split_test_support.h"
#include "engine/notices/smtp_sink_test_support.h"
#include "outside/avengine/container_test_support.h"
#include "outside/avengine/zip_test_support.h"
#include "platform/files_testutil.h"
#include "platform/named.h"
#include "platform/path_case.h"
#include "platform/test_seams.h"
#include "scanservice/client/scan_fixture.h"

namespace px::engine {

namespace {

using px::test::kEicar;
using px::test::kMarker;
namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// Messages as a mail client writes them

// A ZIP archive with the files stored (not compressed).
std::string Zip(const Files& files) {
  std::vector<ziptest::Entry> entries;
  for (const auto& [name, data] : files) entries.emplace_back(name, data, ziptest::kStored);
  return ziptest::Build(entries);
}

// A TNEF stream (WINMAIL.DAT) carrying the files as attachments.
std::string Tnef(const Files& files) {
  std::vector<shapes::TnefFile> packed;
  for (const auto& [name, data] : files) packed.push_back({name, data, ""});
  return shapes::TnefStream(packed, "Figures");
}

// The same stream with a message class of odd length ("IPM.Note" and its
// NUL: 9 bytes, type 7) before everything else, as Outlook writes it.
std::string WithMessageClass(const std::string& stream) {
  std::string attr = std::string("\x01\x08\x80\x07\x00\x09\x00\x00\x00", 9) + std::string("IPM.Note\0", 9);
  unsigned sum = 0;
  for (unsigned char c : std::string("IPM.Note\0", 9)) sum += c;
  attr += static_cast<char>(sum & 0xFF);
  attr += static_cast<char>((sum >> 8) & 0xFF);
  return stream.substr(0, 6) + attr + stream.substr(6);
}

const std::string kBoundary = "=_e2e_b1";

std::string Head(const std::string& subject) { return MailFromOutside(subject); }

// One body part: its part headers, an empty line, its content.
std::string TextPart(const std::string& text) { return "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text; }
std::string Base64Part(const std::string& name, const std::string& type, const std::string& bytes) {
  return "Content-Type: " + type + "; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\n\r\n" + Base64(bytes);
}
std::string MessagePart(const std::string& name, const std::string& message) {
  return "Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + message;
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
  return Multipart("From: Carol <carol@inner.example>\r\nTo: mallory@outside.example\r\nSubject: original\r\n", parts,
                   "=_inner_b2");
}

const std::string kCorpus = std::string(PX_SOURCE_DIR) + "/engine/testdata/corpus/";

// The content of the base64 attachment `name` of a delivered message.
std::string AttachmentContent(const std::string& message, const std::string& name) {
  std::size_t at = message.find("filename=\"" + name + "\"\r\n\r\n");
  if (at == std::string::npos) return "";
  at = message.find("\r\n\r\n", at) + 4;
  std::size_t end = std::min(message.find("\r\n\r\n", at), message.find("\r\n--", at));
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

// The files of `dirs` that have a record in the attribute store of the
// system root `sysroot` (the engine clears each message's attributes before
// it hands it on).
std::vector<std::string> FilesWithAttributeRecords(const std::string& sysroot, const std::vector<std::string>& dirs) {
  std::vector<std::string> found;
  for (const std::string& dir : dirs)
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string record = px::test::attribute_record_of(entry.path().string(), sysroot);
      if (!record.empty() && fs::exists(record)) found.push_back(entry.path().string());
    }
  return found;
}

// ---------------------------------------------------------------------------
// A gateway whose engine scans through the scan server.

class EndToEnd : public px::test::ScanServiceTest {
 protected:
  // The scanning service of the fixture with `engine` behind the scan
  // server, the mail gateway around it; `local_scan`: [General]
  // PerformLocalScan.
  void SetUpGateway(const std::string& engine = "kavssdi.so", const std::string& local_scan = "1") {
    SetUpService(engine, local_scan);
    local_scan_ = local_scan;
    gw_.emplace(root_.string(), install_ + "/", "");
    Configure("");
  }
  // The main ini with the fixture's lines and `general`.
  void Configure(const std::string& general) {
    gw_->configure("ReportDirectory=" + logs_ + "\nPerformLocalScan=" + local_scan_ + "\nDebug=5\n" + general);
  }
  void TearDown() override {
    if (HasFailure() && gw_) std::cerr << "engine output:\n" << gw_->output() << "\n";
    px::test::ScanServiceTest::TearDown();
  }

  // Notices from scanner@example.com through the relay at `port`, each
  // warning section of `sections` on and built from "warn.txt"; `general`
  // adds lines to [General].
  void UseNoticeRelay(int port, const std::vector<std::string>& sections, const std::string& general = "") {
    px::test::write_file(install_ + "/warn.txt", "Mail %S held.\n<show_virus_list>\n");
    std::string lines = "WarningMailsFromUser=scanner@example.com\nAdminEmailID=admin@example.com\n" + general +
                        "[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" + std::to_string(port) + "\n";
    for (const auto& section : sections)
      lines += "[" + section + "]\nEnabled=1\nSubject=Virus found\nFilename=warn.txt\n";
    Configure(lines);
  }

  // The gateway and its scan server, the administrator's virus warnings
  // going to a relay that takes the connection and never greets.
  std::unique_ptr<SmtpSink> SetUpWithSilentRelay() {
    SetUpGateway();
    StartServer();
    auto sink = std::make_unique<SmtpSink>(root_.string() + "/sink", "accept", "ABCDEFGHIJKLM", "greeting");
    if (sink->ok()) UseNoticeRelay(sink->port(), {"VirusWarningToAdmin"});
    return sink;
  }

  void KillServerMidRun(bool restart);
  void RestartServerDuringThePass(bool local_scan);

  std::optional<SpoolGateway> gw_;
  std::string local_scan_ = "1";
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
      {"NESTED.MS$",
       {kBody, MessagePart("original.eml", forwarded), kNotes},
       "eicar.com",
       {kBody, "Subject: original\r\n", kForwardedText, kPdf, "--=_inner_b2--\r\n", kNotes}},
      // A mail file as an attachment goes through a second engine run.
      {"EMLFILE.MS$",
       {kBody, Base64Part("forward.eml", "application/octet-stream", forwarded), kNotes},
       "eicar.com",
       {kBody, kNotes}},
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
      {"DeleteEmailsHavingAnyVirus=1\n",
       "ANY.MS$",
       false,
       {},
       {},
       "** Deleting eMail since one of the attachments had a virus.",
       false},
      {"DeleteEmailsHavingDisinfectibleVirus=1\n",
       "DIS.MS$",
       false,
       {},
       {},
       "** Deleting eMail since one of the attachments had a non-disinfectible virus.",
       false},
      {"DeleteAllAttachmentsInEmailsHavingDisinfectibleVirus=1\n",
       "ALL.MS$",
       true,
       {kBody},
       {kNotes},
       "** Deleting all attachments since one of the attachments had a non-disinfectible virus.",
       false},
      {"QuarantineEveryFile=1\n", "QEF.MS$", true, {kBody, kNotes}, {}, "Saving Original message in Q-Dir as", true},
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
  ASSERT_TRUE(
      px::test::wait_for([&] { return px::test::read_file(fake_log_).find("scan ") != std::string::npos; }, 60000))
      << "no scan reached the server";
  SetFake(verdicts);
  // The engine is held still while its server dies and (maybe) a new one
  // comes up, so that it finds the new server when it looks again.
  ASSERT_TRUE(px::test::stop_outside_named_object_calls(engine.pid()));
  ::kill(server, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, WaitExit(server));
  Forget(server);
  if (restart) StartServer();
  ::kill(engine.pid(), SIGCONT);
  if (engine.wait(120000) != px::WaitResult::Signaled) {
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

// The scan server stops (SIGSTOP) and answers nothing while it lives, and
// local scanning is off: the engine gives its call up at the deadline (three
// times the hang figure, shortened to 1 s here), the mail waits in the
// spool, the postmaster is told once, and the next message finds the server
// down at once instead of waiting the deadline out again. Once the server
// goes on, the next run scans and delivers the mail. The server writes log
// lines right after it signals its start, so it may be stopped holding the
// mutex of the log it shares with the engine: that mutex is held here all the
// while, and the engine does not wait on it for ever either.
TEST_F(EndToEnd, StoppedScanServerMakesMailWait) {
  SetUpGateway("kavssdi.so", "0");
  SmtpSink sink(root_.string() + "/sink");
  ASSERT_TRUE(sink.ok());
  Configure("[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" + std::to_string(sink.port()) + "\n");
  const pid_t server = StartServer();
  const std::string first = Multipart(Head("first"), {kBody, kNotes});
  const std::string second = Multipart(Head("second"), {kBody, kPdf});
  gw_->spool("A.MS$", first);
  gw_->spool("B.MS$", second);
  auto log_mutex = px::NamedMutex::create(pxscan::kLogFileMutexName);
  ASSERT_TRUE(log_mutex);
  ASSERT_EQ(px::WaitResult::Signaled, log_mutex->wait(20000));
  ::kill(server, SIGSTOP);
  ASSERT_EQ(0, gw_->run({}, {std::string(px::seam::kIpcHangMs) + "=1000"})) << "the engine did not end";
  ASSERT_TRUE(log_mutex->release());

  EXPECT_EQ("", gw_->delivered("A.MSG"));
  EXPECT_EQ("", gw_->delivered("B.MSG"));
  const std::string report = gw_->report();
  const std::string a = ReportOf(report, gw_->out(), "A.MS$");
  const std::string b = ReportOf(report, gw_->out(), "B.MS$");
  EXPECT_NE(a.find("Att : notes.txt <ScanStatus: Not scanned, the scan server was lost"), std::string::npos) << a;
  EXPECT_NE(a.find("stays in the spool for another pass"), std::string::npos) << a;
  // The second message made no call to the stopped server.
  EXPECT_NE(b.find("PXL_Initialize failed: Server Down!!!"), std::string::npos) << b;
  EXPECT_EQ(b.find("Analyzing attachment"), std::string::npos) << b;
  EXPECT_NE(b.find("stays in the spool for another pass"), std::string::npos) << b;
  ExpectScannerWaitNotice(sink, 0);

  ::kill(server, SIGCONT);
  ASSERT_EQ(0, gw_->run());
  EXPECT_EQ(first, gw_->delivered("A.MSG"));
  EXPECT_EQ(second, gw_->delivered("B.MSG"));
  EXPECT_TRUE(fs::is_empty(gw_->out()));
}

// Other clients of the scan server stop in the middle of their work: one
// while it holds "ServerMutex" (as a client that takes it would), one (a
// real client, scanning in a loop) wherever it happened to be, holding a
// slot or the component log's lock, say. The engine's scans are answered
// all the same and its mail is delivered, with the call deadline shortened
// to three seconds (a wait on what they hold would make mail wait instead).
TEST_F(EndToEnd, ClientsThatStopCostTheEngineNothing) {
  SetUpGateway();
  StartServer();
  px::test::StoppedMutexHolder holder(pxscan::kServerMutexName);
  ASSERT_TRUE(holder.held());
  px::Process other = px::Process::start({std::string(PX_BIN_DIR) + "/pxscanfiles", "--repeat", "100000000", clean_});
  ASSERT_TRUE(other);
  auto scans_of_other = [&] {
    const std::string log = ComponentLog();
    std::size_t n = 0;
    for (std::size_t at = log.find("Ending PXL_SCANANDCLEANFILE"); at != std::string::npos;
         at = log.find("Ending PXL_SCANANDCLEANFILE", at + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 2000 && scans_of_other() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(px::test::stop_outside_named_object_calls(other.pid()));
  ASSERT_GE(scans_of_other(), 20u) << "the other client did not scan";

  std::vector<std::pair<std::string, std::string>> clean;
  for (int i = 0; i < 4; ++i) {
    const std::string file = "C" + std::to_string(i) + ".MS$";
    clean.emplace_back(file, Multipart(Head("clean" + std::to_string(i)), {kBody, kNotes, kPdf}));
    gw_->spool(file, clean.back().second);
    gw_->spool("V" + std::to_string(i) + ".MS$",
               Multipart(Head("virus" + std::to_string(i)), {kBody, kEicarPart, kNotes}));
  }
  ASSERT_EQ(0, gw_->run({}, {std::string(px::seam::kIpcHangMs) + "=1000"}));
  ::kill(other.pid(), SIGKILL);
  other.wait(20000);

  const std::string report = gw_->report();
  for (const auto& [file, mail] : clean) EXPECT_EQ(mail, gw_->delivered(Delivered(file))) << report;
  for (int i = 0; i < 4; ++i) {
    const std::string out = gw_->delivered("V" + std::to_string(i) + ".MSG");
    EXPECT_EQ(std::string::npos, out.find("eicar.com")) << out;
    EXPECT_NE(std::string::npos, out.find(kNotes)) << out;
  }
  EXPECT_EQ(std::string::npos, report.find("Not scanned")) << report;
  EXPECT_EQ(std::string::npos, report.find("stays in the spool")) << report;
  EXPECT_TRUE(fs::is_empty(gw_->out()));
  EXPECT_TRUE(holder.still_holds());
}

// The blocks of a report, one per message, in the order the engine took them.
std::vector<std::string> ReportBlocks(const std::string& report) {
  std::vector<std::string> blocks;
  const std::string mark = "Processing: ";
  for (std::size_t at = report.find(mark); at != std::string::npos;) {
    const std::size_t next = report.find(mark, at + mark.size());
    blocks.push_back(report.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return blocks;
}

// The scan server is killed while the engine runs, and a new one comes up
// during the same pass. With local scanning off, mail waits meanwhile, and
// the report says that the scan server is down, not that a command-line
// scanner the installation never used is missing; with it on, the engine
// scans in its own process meanwhile. Either way the rest of the pass is
// scanned by the new server: the mail that waits is only the mail met while
// no server was there.
void EndToEnd::RestartServerDuringThePass(bool local_scan) {
  SetUpGateway("kavfake.so", local_scan ? "1" : "0");
  SetFake("hang_ms=30000\n");
  pid_t server = StartServer();
  constexpr int kMessages = 40;
  std::vector<std::pair<std::string, std::string>> mails;
  for (int i = 0; i < kMessages; ++i) {
    const std::string name = "M" + std::to_string(10 + i);
    mails.emplace_back(name, Multipart(Head(name), {kBody, kNotes}));
    gw_->spool(name + ".MS$", mails.back().second);
  }
  px::Process engine = gw_->start();
  ASSERT_TRUE(engine);
  for (int i = 0; i < 2000 && px::test::read_file(fake_log_).find("scan ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(std::string::npos, px::test::read_file(fake_log_).find("scan ")) << "no scan reached the server";
  SetFake("");
  ::kill(server, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, WaitExit(server));
  Forget(server);
  // Once two messages have been handled without a server, a new one starts;
  // the engine is held still meanwhile so that the rest of the pass is
  // certain to come after it.
  auto handled = [&] {
    const std::string report = gw_->report();
    std::size_t n = 0;
    for (std::size_t at = report.find("stays in the spool"); at != std::string::npos;
         at = report.find("stays in the spool", at + 1))
      ++n;
    for (const auto& f : fs::directory_iterator(gw_->in())) n += f.path().extension() == ".MSG";
    return n;
  };
  for (int i = 0; i < 6000 && handled() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(px::test::stop_outside_named_object_calls(engine.pid()));
  const std::size_t handled_before = handled();
  ASSERT_GE(handled_before, 2u) << gw_->report();
  ASSERT_LT(handled_before, static_cast<std::size_t>(kMessages)) << "the pass ended before a server came back";
  const std::size_t log_before = ComponentLog().size();
  StartServer();
  ::kill(engine.pid(), SIGCONT);
  if (engine.wait(120000) != px::WaitResult::Signaled) {
    engine.terminate(1);
    FAIL() << "the engine did not end";
  }

  const std::string report = gw_->report();
  const std::vector<std::string> blocks = ReportBlocks(report);
  ASSERT_EQ(static_cast<std::size_t>(kMessages), blocks.size()) << report;
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].find("stays in the spool for another pass") == std::string::npos) continue;
    ++waiting;
    // The first message's scan was lost with the server; the others found none.
    EXPECT_LE(i, handled_before) << blocks[i];
    if (i == 0) continue;
    EXPECT_NE(blocks[i].find("no virus scanner: the scan server is not running (PXL_Initialize: Server Down!!!)"),
              std::string::npos)
        << blocks[i];
    EXPECT_EQ(blocks[i].find("AVPDOS32.EXE is missing."), std::string::npos) << blocks[i];
  }
  // (The message in hand when the engine was held still may have looked for
  // a server before there was one.)
  if (local_scan) {
    EXPECT_EQ(0u, waiting) << report;
  } else {
    EXPECT_GE(waiting, handled_before) << report;
    EXPECT_LE(waiting, handled_before + 1) << report;
  }
  std::size_t delivered = 0;
  for (const auto& [name, mail] : mails)
    if (gw_->delivered(name + ".MSG") == mail) ++delivered;
  EXPECT_EQ(static_cast<std::size_t>(kMessages) - waiting, delivered);
  // After the new server came up, the scans were its own.
  const std::string log = ComponentLog().substr(log_before);
  EXPECT_NE(log.find("[tresswell.dll]Doing Scanning for"), std::string::npos) << log;
  EXPECT_EQ(log.find("[brannock.dll]Doing Scanning for", log.find("[tresswell.dll]Doing Scanning for")),
            std::string::npos)
      << log;
  if (local_scan) {
    EXPECT_NE(ComponentLog().find("Doing Local Scan Now"), std::string::npos);
  }
}

TEST_F(EndToEnd, ScanServerRestartedDuringThePassServesTheRestWhileMailWaits) { RestartServerDuringThePass(false); }
TEST_F(EndToEnd, ScanServerRestartedDuringThePassServesTheRestAfterLocalScanning) { RestartServerDuringThePass(true); }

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
  for (const auto& f : fs::directory_iterator(gw.quarantine())) quarantined.push_back(px::test::read_file(f.path()));
  EXPECT_EQ(std::vector<std::string>{kEicar}, quarantined);
  // Where a scanner that died says why.
  if (HasFailure()) std::cerr << "engine and scanner output:\n" << gw.output() << "\n";
}

// ---------------------------------------------------------------------------
// Hostile shapes: every shape that once carried an infected or blocked
// attachment past the engine (engine/testdata/shapes), clean and infected.

TEST_F(EndToEnd, HostileShapesCleanAndInfected) {
  SetUpGateway();
  StartServer();
  Configure("AttachmentsNotAllowed=*.vbs\n");
  const std::string text = "Content-Type: text/plain; charset=us-ascii\r\n\r\nPlease see the attachment.\r\n";
  struct Case {
    const char* shape;
    bool virus;                     // EICAR in it (else a blocked name)
    const char* removed;            // the attachment the report names
    std::vector<std::string> kept;  // blocks delivered byte for byte
  } cases[] = {
      {"comment_folded", true, "eicar.com", {"Subject: Notes (please\r\n review)\r\nX-Test: (a\r\n\tb)\r\n", text}},
      {"address_last", true, "eicar.com", {"To: undisclosed-recipients:;\r\nFrom: Mallory\r\n", text}},
      {"nested_unclosed", true, "eicar.com", {"--inner\r\nContent-Type: text/plain\r\n\r\nplain text\r\n"}},
      {"boundary_2231", true, "eicar.com", {"--b~5\r\n" + text}},
      {"uu_in_text", true, "eicar.com", {"Subject: uu\r\n"}},
      {"boundary_prefix", true, "eicar.com", {"--_.,:))\r\nContent-Type: text/plain\r\n\r\nstill text\r\n"}},
      {"boundary_case", true, "eicar.com", {"--abcd\r\nContent-Type: text/plain\r\n\r\ntext\r\n--abcd--\r\n"}},
      {"boundary_dash", true, "eicar.com", {"---_.,:\r\nContent-Type: text/plain\r\n\r\n--_.,:\r\n"}},
      {"boundary_blank", true, "eicar.com", {"--b1 \r\n" + text}},
      {"boundary_paren", true, "eicar.com", {"--a(b)c\r\n" + text}},
      {"boundary_whole_name", true, "eicar.com", {"--fake\r\nContent-Type: text/plain\r\n\r\ndecoy\r\n"}},
      {"no_blank_after_headers", true, "eicar.com", {"--n1\r\n" + text}},
      {"base64_one_char", true, "eicar.com", {"--o1\r\n" + text}},
      {"body_octet_stream", true, "", {"Subject: bare body\r\n"}},
      {"type_filename", true, "eicar.com", {"Subject: named text body\r\n"}},
      {"yenc_encoding", true, "eicar.com", {"--y9\r\n" + text}},
      {"paren_quoted",
       false,
       "update(.vbs",
       {"name=\"Invoice (1).pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQgY2xlYW4K\r\n"}},
      {"name_2231", false, "update.vbs", {"--r1\r\n" + text}},
      {"names_disagree", false, "update.vbs", {"--t1\r\n" + text}},
      {"name_folded", false, "update.vbs", {"--f1\r\n" + text}},
      {"two_dispositions", false, "update.vbs", {"--w1\r\n" + text}},
      {"name_field", false, "update.vbs", {"--c1\r\n" + text}},
      {"rfc822_named", false, "update.vbs", {"--m8\r\n" + text}},
      {"rfc822_named_multipart", false, "update.vbs", {"--m9\r\n" + text}},
      {"sun_uu", true, "eicar.com", {"----------\r\nX-Sun-Data-Type: text\r\n", "Please see the attachment.\r\n"}},
      {"sun_named",
       false,
       "update.vbs",
       {"Please see the attachment.\r\n----------\r\nX-Sun-Data-Type: text\r\nX-Sun-Data-Name: notes\r\n"}},
      {"x_uue_part", true, "notes.txt", {"--xu\r\nContent-Type: text/plain\r\n\r\nPlease see the attachment.\r\n"}},
      {"x_uue_named", false, "update.vbs", {"--xn\r\nContent-Type: text/plain\r\n\r\nPlease see the attachment.\r\n"}},
      {"x_uue_text_part", false, "update.vbs", {"--xt\r\nContent-Type: text/plain\r\n\r\nRegards\r\n--xt--\r\n"}},
      {"x_uue_body", false, "update.vbs", {"Subject: uuencoded body\r\n"}},
  };
  auto file = [](const Case& c, const char* tag) { return px::to_upper_ascii(std::string(c.shape)) + tag + ".MS$"; };
  for (const auto& c : cases) {
    if (c.virus) gw_->spool(file(c, "_C"), Shape(c.shape, "clean text\r\n"));
    gw_->spool(file(c, "_V"), Shape(c.shape, kEicar));
  }
  ASSERT_EQ(0, gw_->run());
  const std::string report = gw_->report();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    if (c.virus) {
      // Clean: delivered exactly as it came.
      EXPECT_EQ(gw_->delivered(Delivered(file(c, "_C"))), Shape(c.shape, "clean text\r\n"));
    }
    const std::string out = gw_->delivered(Delivered(file(c, "_V")));
    ASSERT_FALSE(out.empty());
    const std::string lines = ReportOf(report, gw_->out(), file(c, "_V"));
    if (c.virus) {
      EXPECT_EQ(out.find(kEicar), std::string::npos) << out;
      EXPECT_EQ(out.find(Base64(kEicar).substr(0, 40)), std::string::npos) << out;
      EXPECT_EQ(out.find("M6$5/(5`"), std::string::npos) << out;  // its uuencoded start
      EXPECT_NE(lines.find("Vir : Parcelox.Test.EICAR"), std::string::npos) << lines;
      EXPECT_NE(lines.find(std::string("Att : ") + c.removed), std::string::npos) << lines;
    } else {
      EXPECT_EQ(out.find("MsgBox"), std::string::npos) << out;
      EXPECT_EQ(out.find("(37-G0F]X"), std::string::npos) << out;  // its uuencoded line
      EXPECT_NE(lines.find(std::string("Reserved Attachment <") + c.removed + ">. Deleting!"), std::string::npos)
          << lines;
    }
    for (const auto& block : c.kept) EXPECT_NE(out.find(block), std::string::npos) << block << "\n" << out;
  }
  EXPECT_TRUE(fs::is_empty(gw_->out()));
}

// Shapes mail readers open that the engine once passed, each in both spool
// modes (the SMTP server's spool and a directory run), clean, with the
// EICAR test file and with a script under a blocked name. Judged by what a
// reader shows: a message taken apart is delivered without the file (no
// block that carried it is left), one mail readers read differently is held
// whole in the quarantine when any reading shows the file; a clean one is
// delivered as it came, and so is plain text that only mentions a format.
TEST_F(EndToEnd, ReaderShapesInBothSpoolModes) {
  SetUpGateway();
  StartServer();
  Configure("AttachmentsNotAllowed=*.vbs\n");
  const std::string bh = std::string(PX_BIN_DIR) + "/bh";
  ASSERT_TRUE(fs::exists(bh));
  fs::copy_file(bh, gw_->install() + "bh", fs::copy_options::overwrite_existing);
  struct Case {
    const char* shape;
    bool whole;            // not taken apart: held whole when a reading shows the file
    bool named = true;     // the file carries its name (else a script under it is no blocked name)
    bool control = false;  // plain text that holds no file: only sent clean, delivered as it came
  } cases[] = {
      {"rfc822_base64", false},
      {"rfc822_qp", false},
      {"rfc822_beside_file", false},
      {"rfc822_top_base64", false},
      {"rfc822_nested_encoded", false},
      {"text_holds_mail", false},
      {"rfc822_holds_eml", false},
      {"tnef_long_name", false},
      {"name_nul_before", false},
      {"name_nul_after", false},
      {"name_2047_nul", false},
      {"name_2231_nul", false},
      {"name_2047", false},
      {"uu_cr_name", false},
      {"binhex_rfc1741", false},
      {"binhex_gaps", false},
      {"binhex_text_part", false},
      {"binhex_rsrc", false, false},
      {"binhex_second_stream", false},
      {"begin_base64", false},
      {"begin_base64_text_part", false},
      {"dup_type_last", true},
      {"dup_encoding_last", true, false},
      {"dup_top_type", true},
      {"dup_boundary", true},
      {"duplicate_fields", true, false},
      {"boundary_nul", true},
      {"close_nul", true},
      {"boundary_lone_cr", true},
      {"part_header_lone_cr", true},
      {"binhex_damaged", true, false},
      {"yenc_body", false},
      {"yenc_text_part", false},
      {"yenc_damaged", true},
      {"yenc_unclosed", true},
      {"text_part_base64", false, false},
      {"body_base64", false, false},
      {"first_part_qp", false, false},
      {"disposition_no_semicolon", false},
      {"yenc_prose", false, false, true},
      {"yenc_prose_line", true, false, true},
  };
  struct Payload {
    const char* tag;
    std::string bytes, name;
  };
  const Payload clean{"_C", "clean text\r\n", "eicar.com"}, virus{"_V", kEicar, "eicar.com"},
      script{"_S", "MsgBox 1\r\n", "update.vbs"};
  auto payloads = [&](const Case& c) {
    std::vector<const Payload*> out = {&clean};
    if (c.control) return out;
    out.push_back(&virus);
    if (c.named) out.push_back(&script);
    return out;
  };
  auto stem = [](const Case& c, const Payload& p) { return px::to_upper_ascii(std::string(c.shape)) + p.tag; };
  const std::string dir = gw_->install() + "dirmode/", dir_out = gw_->install() + "dirmode-out/";
  fs::create_directories(dir);
  fs::create_directories(dir_out);
  for (const auto& c : cases)
    for (const Payload* p : payloads(c)) {
      const std::string bytes = Shape(c.shape, p->bytes, p->name);
      gw_->spool(stem(c, *p) + ".MS$", bytes);
      px::test::write_file(dir + stem(c, *p) + ".MSG", bytes);
    }
  for (const bool directory : {false, true}) {
    if (directory) {
      for (const auto& held : fs::directory_iterator(gw_->quarantine())) fs::remove(held.path());
      ASSERT_EQ(0, gw_->run({px::no_trailing_slash(dir), px::no_trailing_slash(dir_out)}));
    } else {
      ASSERT_EQ(0, gw_->run());
    }
    const std::string report = gw_->report();
    for (const auto& c : cases) {
      for (const Payload* p : payloads(c)) {
        const std::string name = stem(c, *p) + (directory ? ".MSG" : ".MS$");
        SCOPED_TRACE(std::string(directory ? "directory mode " : "spool mode ") + name);
        const std::string out =
            directory ? SpoolGateway::Read(dir_out + stem(c, *p) + ".MSG") : gw_->delivered(Delivered(name));
        const std::string held = SpoolGateway::Read(gw_->quarantine() + stem(c, *p) + ".MSG");
        const shapes::Filled sent = shapes::Fill(ShapesDir() + c.shape + ".eml", p->bytes, p->name);
        if (p == &clean) {
          EXPECT_EQ(out, sent.text);
          continue;
        }
        if (c.whole) {
          EXPECT_EQ(out, "");
          EXPECT_EQ(held, sent.text);
          continue;
        }
        if (out.empty()) {
          ADD_FAILURE() << "not delivered\n" << report;
          continue;
        }
        EXPECT_EQ(out.find(p->bytes), std::string::npos) << out;
        for (const std::string& form : sent.forms) EXPECT_EQ(out.find(form), std::string::npos) << form << "\n" << out;
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(gw_->out()));
  // Mail handed on or held leaves no attribute record behind.
  EXPECT_EQ(FilesWithAttributeRecords(root_.string() + "/sys", {gw_->in(), dir_out, gw_->quarantine()}),
            std::vector<std::string>{});
}

// Blocked names and phrases hidden from the checks, with the unzip of
// incoming archives on, in both spool modes: a ZIP the unzip step refuses
// (the blocked file in a folder, beside a climbing entry or an empty file),
// a WINMAIL.DAT whose blocked attachment must go with all its attributes
// (also one in a message packed in it, as Outlook packs a message attached
// to the message), a phrase hidden by character references, by an inline tag or in a
// Q-encoded subject. None of them delivers the blocked name or the phrase;
// mail that only resembles them is delivered as it came. Content control
// belongs to the SMTP spool: a directory run passes the phrase shapes on.
TEST_F(EndToEnd, HiddenBlockedNamesAndPhrasesInBothSpoolModes) {
  SetUpGateway();
  StartServer();
  Configure(
      "AttachmentsNotAllowed=*.vbs\nContentControlEnabled=1\nCheckHTMLforContent=1\n"
      "[ZipUnzip]\nUncompressIncomingZIP=1\n");
  px::test::write_file(gw_->install() + "phrases.txt", "wire the funds,0,1,0\r\n");
  const std::string script = "MsgBox 1\r\n";
  auto zip_mail = [&](const std::string& tag, const Files& files) {
    return Multipart(Head(tag), {kBody, Base64Part("files.zip", "application/zip", Zip(files)), kNotes});
  };
  auto html_mail = [](const std::string& tag, const std::string& html) {
    return Head(tag) + "MIME-Version: 1.0\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body><p>Please " +
           html + " today.</p></body></html>\r\n";
  };
  auto subject_mail = [](const std::string& tag, const std::string& subject) {
    std::string mail = Head(tag) + "\r\nPlain text.\r\n";
    return mail.replace(mail.find("Subject: " + tag), 9 + tag.size(), "Subject: " + subject);
  };
  const std::vector<shapes::TnefFile> packed = {{"BUDGET~1.XLS", "XLS-DATA XLS-DATA", "budget.xls"},
                                                {"readme_txt.vbs", script, "readme.txt.vbs"},
                                                {"NOTES~1.TXT", "Minutes.", "notes.txt"}};
  const std::string winmail = Base64Part("winmail.dat", "application/ms-tnef", shapes::TnefStream(packed, "Figures"));
  // Attachment groups without a content attribute, which TNEF readers list.
  auto winmail_with = [&](const shapes::TnefFile& group) {
    return Base64Part("winmail.dat", "application/ms-tnef",
                      shapes::TnefStream({packed[0], group, packed[2]}, "Figures"));
  };
  enum Kind { kBlocked, kPhrase, kClean };
  struct Case {
    const char* file;
    std::string mail;
    Kind kind;
    std::string shown;     // the blocked name REPORT.LOG gives, or the subject as it shows it
    bool refused = false;  // the unzip step refuses the archive
  } cases[] = {
      {"ZFOLDER.MS$", zip_mail("zfolder", {{"scripts/evil.vbs", script}, {"readme.txt", "read me\r\n"}}), kBlocked,
       "evil.vbs", true},
      {"ZCLIMB.MS$", zip_mail("zclimb", {{"../up.txt", "up\r\n"}, {"evil.vbs", script}}), kBlocked, "evil.vbs", true},
      {"ZEMPTY.MS$", zip_mail("zempty", {{"empty.txt", ""}, {"evil.vbs", script}}), kBlocked, "evil.vbs", true},
      {"ZONLY.MS$", zip_mail("zonly", {{"run.vbs", script}}), kBlocked, "run.vbs"},
      {"TNEF.MS$", Multipart(Head("tnef"), {kBody, kNotes, winmail}), kBlocked, "readme_txt.vbs"},
      {"TNEFNAME.MS$",
       Multipart(Head("tnefname"),
                 {kBody, kNotes, winmail_with({"evil.vbs", "", "evil.vbs", shapes::TnefFile::kNone})}),
       kBlocked, "evil.vbs"},
      {"TNEFPROP.MS$",
       Multipart(Head("tnefprop"),
                 {kBody, kNotes, winmail_with({"update.vbs", script, "update.vbs", shapes::TnefFile::kProperties})}),
       kBlocked, "update.vbs"},
      // A message attached to the message, packed as Outlook packs it.
      {"TNEFMSG.MS$",
       Multipart(Head("tnefmsg"), {kBody, kNotes,
                                   winmail_with({"MSG", shapes::TnefStream({{"EVIL~1.VBS", script, "evil.vbs"}}), "",
                                                 shapes::TnefFile::kObject})}),
       kBlocked, "evil.vbs"},
      {"TNEFODD.MS$",
       Multipart(Head("tnefodd"), {kBody, kNotes,
                                   Base64Part("winmail.dat", "application/ms-tnef",
                                              WithMessageClass(shapes::TnefStream(packed, "Figures")))}),
       kBlocked, "readme_txt.vbs"},
      {"HREF.MS$", html_mail("href", "wire&#32;the f&#117;nds"), kPhrase, ""},
      {"HTAG.MS$", html_mail("htag", "wi<b></b>re the funds"), kPhrase, ""},
      {"QWORD.MS$", subject_mail("qword", "=?utf-8?q?wire_the_funds?="), kPhrase, "wire the funds"},
      // RFC 2047: the blank between two adjacent encoded words is not shown.
      {"QSPLIT.MS$", subject_mail("qsplit", "=?utf-8?q?wire_th?= =?utf-8?q?e_funds?="), kPhrase, "wire the funds"},
      {"QFOLD.MS$", subject_mail("qfold", "=?utf-8?q?wire_th?=\r\n =?UTF-8?B?ZSBmdW5kcw==?="), kPhrase,
       "wire the funds"},
      {"QLONG.MS$", subject_mail("qlong", std::string(400, 'x') + " =?utf-8?q?wire_the?= funds"), kPhrase, ""},
      // Mail that only resembles the shapes.
      {"ZCFOLDER.MS$", zip_mail("zcfolder", {{"docs/readme.txt", "read me\r\n"}, {"notes.txt", "n\r\n"}}), kClean, "",
       true},
      {"ZCEMPTY.MS$", zip_mail("zcempty", {{"empty.txt", ""}, {"a.vbs.txt", "a\r\n"}}), kClean, "", true},
      {"HBLOCK.MS$", html_mail("hblock", "<table><tr><td>wi</td><td>re the funds</td></tr></table>"), kClean, ""},
      {"HSPLIT.MS$", html_mail("hsplit", "wire the fun ds"), kClean, ""},
      {"QCLEAN.MS$", subject_mail("qclean", "=?utf-8?q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen,_wire_the_fun_ds?="), kClean,
       "Gr\xC3\xBC\xC3\x9F"
       "e aus M\xC3\xBCnchen, wire the fun ds"},
      {"QTEXT.MS$", subject_mail("qtext", "=?utf-8?q?wire_the_fun?= ds"), kClean, "wire the fun ds"},
  };
  for (const bool directory : {false, true}) {
    const Place place(*gw_, directory, root_.string());
    SCOPED_TRACE(place.name());
    for (const auto& c : cases) place.put(c.file, c.mail);
    ASSERT_EQ(0, place.run());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string out = place.delivered(c.file);
      const std::string lines = place.report(c.file);
      EXPECT_EQ(c.refused, lines.find("Error unzipping file!!!") != std::string::npos) << lines;
      if (c.kind == kClean || (c.kind == kPhrase && directory)) {
        EXPECT_EQ(out, c.mail) << lines;
      } else if (c.kind == kPhrase) {
        EXPECT_EQ(out, "") << out;
        EXPECT_NE(lines.find("Reserved content <wire the funds> present!"), std::string::npos) << lines;
      } else {
        ASSERT_FALSE(out.empty()) << lines;
        EXPECT_NE(lines.find("Reserved Attachment <" + c.shown + ">. Deleting!"), std::string::npos) << lines;
        EXPECT_EQ(out.find(c.shown), std::string::npos) << out;
        EXPECT_EQ(out.find(script), std::string::npos) << out;
        EXPECT_EQ(out.find("files.zip"), std::string::npos) << out;
        for (const auto& block : {kBody, kNotes}) EXPECT_NE(out.find(block), std::string::npos) << out;
        if (std::string(c.file).rfind("TNEF", 0) == 0) {
          // The WINMAIL.DAT delivered, as a TNEF reader lists it: the
          // blocked attachment's group gone whole, the others there.
          const shapes::TnefListing listing = shapes::ReadTnef(AttachmentContent(out, "winmail.dat"));
          EXPECT_TRUE(listing.whole);
          ASSERT_EQ(listing.attachments.size(), 2u);
          for (const auto& a : listing.attachments) EXPECT_EQ(a.file.title.find(".vbs"), std::string::npos);
        }
      }
      if (c.kind != kBlocked && !c.shown.empty()) {
        EXPECT_NE(lines.find("Subject: " + c.shown), std::string::npos) << lines;
      }
    }
    // The WINMAIL.DAT delivered: the other two attachments whole, nothing
    // of the removed one, as a TNEF reader lists it.
    const std::string tnef = AttachmentContent(place.delivered("TNEF.MS$"), "winmail.dat");
    const shapes::TnefListing listing = shapes::ReadTnef(tnef);
    EXPECT_TRUE(listing.whole);
    ASSERT_EQ(listing.attachments.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const shapes::TnefFile& want = packed[i == 0 ? 0 : 2];
      EXPECT_EQ(listing.attachments[i].file.title, want.title);
      EXPECT_EQ(listing.attachments[i].file.data, want.data);
      EXPECT_EQ(listing.attachments[i].file.long_name, want.long_name);
    }
    for (const std::string& trace : {std::string("readme"), std::string("r\0e\0a\0d\0m\0e", 11), script})
      EXPECT_EQ(tnef.find(trace), std::string::npos);
  }
  EXPECT_TRUE(fs::is_empty(gw_->out()));
}

// TNEF and opaque-signed S/MIME as readers open them, in both spool modes:
// an attachment after a message class of odd length (named by its title, or
// only held by its MAPI properties) is found and removed with its group; a
// TNEF stream that cannot be read to its end (cut short, a checksum wrong)
// is held in the quarantine with the reason, never delivered; the content
// of signed data (a part, a smime.p7m packed in TNEF, a signed file
// uuencoded in a text part, a signed WINMAIL.DAT cut as one) is judged like
// an inner message, and the signed part (the packed file with its group,
// the text part) goes when anything in it is removed. Clean signed mail,
// encrypted mail and ordinary TNEF are delivered as they came.
TEST_F(EndToEnd, TnefAndSignedMailAsReadersOpenThemInBothSpoolModes) {
  SetUpGateway();
  StartServer();
  Configure("AttachmentsNotAllowed=*.vbs\n");
  const std::string script = "MsgBox 1\r\n";
  const std::vector<shapes::TnefFile> packed = {{"BUDGET~1.XLS", "XLS-DATA XLS-DATA", "budget.xls"},
                                                {"NOTES~1.TXT", "Minutes.", "notes.txt"}};
  auto winmail = [&](const std::string& stream) { return Base64Part("winmail.dat", "application/ms-tnef", stream); };
  // Outlook's WINMAIL.DAT with `group` packed between the two files.
  auto winmail_with = [&](const shapes::TnefFile& group) {
    return winmail(WithMessageClass(shapes::TnefStream({packed[0], group, packed[1]}, "Figures")));
  };
  const std::string props_virus = WithMessageClass(shapes::TnefStream(
      {packed[0], {"EICAR~1.COM", kEicar, "eicar.com", shapes::TnefFile::kProperties}, packed[1]}, "Figures"));
  const std::string ordinary = WithMessageClass(shapes::TnefStream(packed, "Figures"));
  std::string bad_sum = ordinary;
  bad_sum[bad_sum.find("Minutes.")] ^= 0x01;
  const smimetest::Signer signer;
  auto signed_mail = [](const std::string& tag, const std::string& p7m) {
    return Head(tag) +
           "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=signed-data; name=\"smime.p7m\"\r\n"
           "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n" +
           Base64(p7m);
  };
  const std::string zipped = signer.Signed(smimetest::SignedEntity("files.zip", Zip({{"eicar.com", kEicar}})));
  const std::string scripted = signer.Signed(smimetest::SignedEntity("update.vbs", script));
  const std::string clean = signer.Signed(smimetest::SignedEntity("report.pdf", "%PDF-1.4 clean report\r\n"));
  enum Fate { kDelivered, kChanged, kHeld };
  struct Case {
    const char* file;
    std::string mail;
    Fate fate;
    std::string gone;  // kChanged: the attachment reported removed, and the part it went with
    std::string part;
  } cases[] = {
      {"TNEFVBS.MS$", Multipart(Head("tnefvbs"), {kBody, winmail_with({"readme.vbs", script, ""}), kNotes}), kChanged,
       "readme.vbs", ""},
      {"TNEFPROPV.MS$", Multipart(Head("tnefpropv"), {kBody, winmail(props_virus), kNotes}), kChanged, "eicar.com", ""},
      {"TNEFCUT.MS$", Multipart(Head("tnefcut"), {kBody, winmail(ordinary.substr(0, ordinary.size() - 3)), kNotes}),
       kHeld, "", ""},
      {"TNEFSUM.MS$", Multipart(Head("tnefsum"), {kBody, winmail(bad_sum), kNotes}), kHeld, "", ""},
      {"TNEFC.MS$", Multipart(Head("tnefc"), {kBody, winmail(ordinary), kNotes}), kDelivered, "", ""},
      {"SMIMEV.MS$", signed_mail("smimev", zipped), kChanged, "files.zip", "smime.p7m"},
      {"SMIMES.MS$",
       Multipart(Head("smimes"),
                 {kBody, Base64Part("smime.p7m", "application/pkcs7-mime; smime-type=signed-data", scripted), kNotes}),
       kChanged, "update.vbs", "smime.p7m"},
      {"SMIMEC.MS$", signed_mail("smimec", clean), kDelivered, "", ""},
      {"SMIMEE.MS$", signed_mail("smimee", signer.Enveloped(smimetest::SignedEntity("update.vbs", script))), kDelivered,
       "", ""},
      {"TNEFP7M.MS$", Multipart(Head("tnefp7m"), {kBody, winmail_with({"SMIME~1.P7M", scripted, "smime.p7m"}), kNotes}),
       kChanged, "update.vbs", ""},
      {"TNEFP7MC.MS$", Multipart(Head("tnefp7mc"), {kBody, winmail_with({"SMIME~1.P7M", clean, "smime.p7m"}), kNotes}),
       kDelivered, "", ""},
      {"UUP7M.MS$",
       Multipart(Head("uup7m"), {kBody,
                                 TextPart("The script follows.\r\n\r\nbegin 644 report.vbs.p7m\r\n" +
                                          shapes::UuLines(signer.Signed(script)) + "end\r\n"),
                                 kNotes}),
       kChanged, "report.vbs", "The script follows."},
      {"WDATP7M.MS$",
       Multipart(Head("wdatp7m"), {kBody,
                                   Base64Part("winmail.dat.p7m", "application/pkcs7-mime; smime-type=signed-data",
                                              signer.Signed(WithMessageClass(shapes::TnefStream(
                                                  {packed[0], {"readme.vbs", script, ""}, packed[1]}, "Figures")))),
                                   kNotes}),
       kChanged, "readme.vbs", "winmail.dat.p7m"},
  };
  for (const bool directory : {false, true}) {
    const Place place(*gw_, directory, root_.string());
    SCOPED_TRACE(place.name());
    for (const auto& c : cases) place.put(c.file, c.mail);
    ASSERT_EQ(0, place.run());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string out = place.delivered(c.file);
      const std::string lines = place.report(c.file);
      const std::string held = SpoolGateway::Read(gw_->quarantine() + Delivered(c.file));
      if (c.fate == kDelivered) {
        EXPECT_EQ(out, c.mail) << lines;
        continue;
      }
      if (c.fate == kHeld) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(held, c.mail);
        EXPECT_NE(lines.find("The message is held in the quarantine: a TNEF attachment in it cannot be read to its "
                             "end"),
                  std::string::npos)
            << lines;
        continue;
      }
      ASSERT_FALSE(out.empty()) << lines;
      EXPECT_TRUE(lines.find("Att : " + c.gone + " <Attachment Deleted") != std::string::npos ||
                  lines.find("Reserved Attachment <" + c.gone + ">. Deleting!") != std::string::npos)
          << lines;
      EXPECT_EQ(out.find(kEicar), std::string::npos) << out;
      EXPECT_EQ(out.find(Base64(kEicar).substr(0, 40)), std::string::npos) << out;
      EXPECT_EQ(out.find(script), std::string::npos) << out;
      EXPECT_EQ(out.find(c.gone), std::string::npos) << out;
      if (!c.part.empty()) {
        EXPECT_EQ(out.find(c.part), std::string::npos) << out;
        EXPECT_EQ(out.find("pkcs7"), std::string::npos) << out;
      }
      if (std::string(c.file) == "TNEFVBS.MS$" || std::string(c.file) == "TNEFP7M.MS$") {
        // The WINMAIL.DAT delivered, as a TNEF reader lists it: the removed
        // attachment's group gone whole, the others there. (The one that
        // holds the virus in clear goes whole.)
        const shapes::TnefListing listing = shapes::ReadTnef(AttachmentContent(out, "winmail.dat"));
        EXPECT_TRUE(listing.whole);
        ASSERT_EQ(listing.attachments.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(listing.attachments[i].file.data, packed[i].data);
      }
      if (std::string(c.file) != "SMIMEV.MS$") {
        for (const auto& block : {kBody, kNotes}) EXPECT_NE(out.find(block), std::string::npos) << out;
      }
    }
    EXPECT_TRUE(fs::is_empty(place.dir()));
    for (const auto& entry : fs::directory_iterator(gw_->quarantine())) fs::remove(entry.path());
  }
}

// A message with more parts than the bound is one the splitter does not
// take apart: it is scanned whole, and a virus in it keeps it from delivery.
TEST_F(EndToEnd, MessageWithTooManyPartsIsNotTakenApart) {
  SetUpGateway();
  StartServer();
  Configure("MaxPartsPerMessage=5\n");
  std::vector<std::string> parts(6, kNotes);
  gw_->spool("MANY.MS$", Multipart(Head("many"), parts));
  parts.back() = kEicarPart;
  gw_->spool("MANYV.MS$", Multipart(Head("manyv"), parts));
  gw_->spool("FEW.MS$", Multipart(Head("few"), {kBody, kNotes}));
  ASSERT_EQ(0, gw_->run());
  const std::string report = gw_->report();
  for (const char* many : {"MANY.MS$", "MANYV.MS$"})
    EXPECT_NE(ReportOf(report, gw_->out(), many).find("The message cannot be taken apart: it has more than 5 parts."),
              std::string::npos)
        << report;
  EXPECT_EQ(ReportOf(report, gw_->out(), "FEW.MS$").find("cannot be taken apart"), std::string::npos) << report;
  EXPECT_EQ(gw_->delivered(Delivered("MANY.MS$")), Multipart(Head("many"), std::vector<std::string>(6, kNotes)));
  EXPECT_EQ(gw_->delivered(Delivered("MANYV.MS$")), "");
  EXPECT_NE(SpoolGateway::Read(gw_->quarantine() + Delivered("MANYV.MS$")), "");
}

// A part whose header readers read two ways (a "From " line ends it, which
// Python shows as the part's first body line) is not taken apart: it is
// scanned whole, and a virus on that line keeps it from delivery.
TEST_F(EndToEnd, PartHeaderReadTwoWaysIsScannedWhole) {
  SetUpGateway();
  StartServer();
  const std::string odd = "Content-Type: application/octet-stream\r\nFrom M:";
  const std::string clean = Multipart(Head("fromc"), {kBody, odd + "clean\r\n\r\nhello\r\n"});
  gw_->spool("FROMC.MS$", clean);
  gw_->spool("FROMV.MS$", Multipart(Head("fromv"), {kBody, odd + kEicar + "\r\n\r\nhello\r\n"}));
  ASSERT_EQ(0, gw_->run());
  const std::string report = gw_->report();
  for (const char* name : {"FROMC.MS$", "FROMV.MS$"})
    EXPECT_NE(
        ReportOf(report, gw_->out(), name).find("The message cannot be taken apart: the header of a part can be read"),
        std::string::npos)
        << report;
  EXPECT_EQ(gw_->delivered(Delivered("FROMC.MS$")), clean);
  EXPECT_EQ(gw_->delivered(Delivered("FROMV.MS$")), "");
  EXPECT_NE(SpoolGateway::Read(gw_->quarantine() + Delivered("FROMV.MS$")), "");
}

// Mail text that comes back into headers and notices: no header, part or
// recipient of its own gets into the delivered mail or a notice.
TEST_F(EndToEnd, DecodedTextInjectsNothing) {
  SetUpGateway();
  StartServer();
  SmtpSink sink(root_.string() + "/sink");
  ASSERT_TRUE(sink.ok());
  px::test::write_file(install_ + "/warn.txt",
                       "Mail %S from %F held.\n<show_virus_list>\n<show_invalid_attachment_list>\n");
  const std::string section = "Enabled=1\nSubject=Virus found\nFilename=warn.txt\n";
  Configure(
      "WarningMailsFromUser=scanner@example.com\nAdminEmailID=admin@example.com\n"
      "[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" +
      std::to_string(sink.port()) + "\n" + "[VirusWarningToSender]\n" + section + "[VirusWarningToAdmin]\n" + section +
      "[VirusWarningToRecipient]\n" + section);
  // A subject whose decoded text holds a header and a whole MIME body, sent
  // through the "nozip" rewrite.
  const std::string injected =
      "nozip x\r\nBcc: victim@elsewhere.example\r\nContent-Type: multipart/mixed; "
      "boundary=\"zz\"\r\n\r\n--zz\r\nContent-Type: application/octet-stream\r\n\r\n" +
      kEicar + "\r\n--zz--\r\n";
  std::string subject_word;
  Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(injected.data()), static_cast<int>(injected.size()),
                     subject_word);
  const std::string nozip =
      "X-Really-To: <bob@example.com>\r\nReturn-Path: <mallory@outside.example>\r\n"
      "From: Mallory <mallory@outside.example>\r\nSubject: =?utf-8?B?" +
      subject_word + "?=\r\n\r\nplain text\r\n";
  gw_->spool("NOZIP.MS$", nozip);
  // A TNEF title that ends its line and opens a part of its own, in the
  // notices and, through the embedded warning, in the delivered mail.
  const std::string title = "a.txt\r\n\r\n--" + kBoundary + "\r\nContent-Type: application/x-injected\r\n\r\n" +
                            "injected part\r\nBcc: victim@elsewhere.example";
  const std::string winmail = Base64Part("winmail.dat", "application/ms-tnef", Tnef({{title, kEicar}}));
  gw_->spool("TNEF.MS$", Multipart(Head("tnef"), {kBody, winmail}));
  // A sender that is a list: the sender notice goes to its first address.
  std::string listed = Multipart(Head("list"), {kBody, kEicarPart});
  listed.replace(listed.find("Return-Path: <mallory@outside.example>"), 38,
                 "Return-Path: <mallory@outside.example>, a@elsewhere.example, b@elsewhere.example");
  gw_->spool("LIST.MS$", listed);
  ASSERT_EQ(0, gw_->run());

  const std::string rewritten = gw_->delivered("NOZIP.MSG");
  const auto headers = HeaderLines(rewritten);
  for (const auto& h : headers) EXPECT_NE(h.rfind("Bcc", 0), 0u) << h;
  EXPECT_EQ(HeaderValue(rewritten, "Content-Type"), "");
  EXPECT_EQ(rewritten.find(kEicar), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("\r\n\r\nplain text\r\n"), std::string::npos) << rewritten;

  // No line of the title stands on a line of its own, in the delivered
  // mail (its embedded warning) or in a notice.
  auto lines_of = [](const std::string& data) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = data.find("\r\n", pos)) != std::string::npos; pos = end + 2)
      lines.push_back(data.substr(pos, end - pos));
    return lines;
  };
  auto injected_line = [](const std::string& line) {
    return line.rfind("Content-Type: application/x-injected", 0) == 0 || line.rfind("Bcc:", 0) == 0 ||
           line == "injected part";
  };
  const std::string tnef = gw_->delivered("TNEF.MSG");
  ASSERT_FALSE(tnef.empty());
  EXPECT_EQ(tnef.find(kEicar), std::string::npos) << tnef;
  EXPECT_NE(tnef.find("a.txt"), std::string::npos) << tnef;  // the warning was embedded
  for (const auto& line : lines_of(tnef)) EXPECT_FALSE(injected_line(line)) << line;

  const auto notices = sink.messages();
  ASSERT_FALSE(notices.empty());
  for (const auto& n : notices) {
    SCOPED_TRACE(n.data);
    EXPECT_EQ(n.rcpt.size(), 1u);
    for (const auto& r : n.rcpt) EXPECT_EQ(r.find("elsewhere"), std::string::npos) << r;
    EXPECT_EQ(n.data.find(kEicar), std::string::npos);
    for (const auto& line : lines_of(n.data)) EXPECT_FALSE(injected_line(line)) << line;
    // Only the notice's own boundary, drawn for it, separates its parts.
    const std::string boundary = NoticeBoundary(n.data);
    EXPECT_EQ(boundary.rfind("ParceloxBoundary_", 0), 0u);
    EXPECT_EQ(n.data.find("\r\n--" + kBoundary + "\r\n"), std::string::npos);
  }
}

}  // namespace

// The message `file` was delivered without its attachment `name`, removed
// for `verdict` (a virus name's beginning), and with the rest of its parts.
void ExpectAttachmentRemoved(const Place& place, const std::string& file, const std::string& name,
                             const std::string& verdict) {
  const std::string out = place.delivered(file);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find(name), std::string::npos) << out;
  for (const auto& block : {kBody, kNotes}) EXPECT_NE(out.find(block), std::string::npos) << out;
  const std::string lines = place.report(file);
  EXPECT_NE(lines.find("Att : " + name + " <Attachment Deleted or Renamed. Possibly Virus>"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Vir : " + verdict), std::string::npos) << lines;
}

// Archives the scanner cannot see into are suspect: an entry packed with
// LZMA, a local entry the central directory does not list, data after the
// end of a deflate stream; the archive goes, the rest of the message is
// delivered; a clean archive as a common writer streams it is delivered
// intact. In both spool modes.
TEST_F(EndToEnd, ArchivesTheScannerCannotSeeIntoAreRemoved) {
  using namespace ziptest;
  SetUpGateway();
  StartServer();
  const std::string text = "Minutes of the meeting.\r\n" + std::string(2000, 'm');
  const Entry notes("notes.txt", text);
  const std::vector<std::string> py = PythonZips(
      {{{{"eicar.com", kEicar}}, kLzma}, {{{"notes.txt", text}, {"more.txt", text + "more"}}, kDeflated, true}});
  struct Case {
    const char* file;
    std::string zip;
    const char* virus;  // "" for clean
  } cases[] = {
      {"LZMA.MS$", py[0], "Heuristics.Zip.UnsupportedMethod"},
      {"UNLISTED.MS$", Build({notes, Entry("eicar.com", kEicar).Unlisted()}), "Heuristics.Zip.UnlistedEntry"},
      {"AFTER.MS$", Build({Entry("notes.txt", text).Trailing("PK\x03\x04" + kEicar)}), "Heuristics.Zip.SizeMismatch"},
      {"CLEAN.MS$", py[1], ""},
  };
  for (const bool directory : {false, true}) {
    const Place place(*gw_, directory, root_.string());
    SCOPED_TRACE(place.name());
    for (const auto& c : cases)
      place.put(c.file, Multipart(Head(c.file), {kBody, Base64Part("files.zip", "application/zip", c.zip), kNotes}));
    ASSERT_EQ(0, place.run());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string mail =
          Multipart(Head(c.file), {kBody, Base64Part("files.zip", "application/zip", c.zip), kNotes});
      if (!*c.virus) {
        EXPECT_EQ(place.delivered(c.file), mail);
        continue;
      }
      ExpectAttachmentRemoved(place, c.file, "files.zip", c.virus);
    }
    EXPECT_TRUE(fs::is_empty(place.dir()));
  }
}

// The contents of the files of `dir`.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> all;
  for (const auto& entry : fs::directory_iterator(dir)) all.push_back(px::test::read_file(entry.path().string()));
  return all;
}

bool Holds(const std::vector<std::string>& files, const std::string& bytes) {
  return std::find(files.begin(), files.end(), bytes) != files.end();
}

// Parts mail readers open that the splitter once passed whole, in both
// spool modes: pieces of a partial message anywhere hold the message in the
// quarantine; a multipart in a transfer encoding is judged by every reading
// (those that decode it among them); the files a calendar invitation
// carries inline and the payload of an RPM package are scanned and judged
// by their names. The virus, the blocked name are never delivered; clean
// invitations, clean packages and clean encoded multiparts arrive byte for
// byte.
TEST_F(EndToEnd, PartsReadersOpenInBothSpoolModes) {
  SetUpGateway();
  StartServer();
  Configure("AttachmentsNotAllowed=*.vbs\n");
  const std::string script = "MsgBox 1\r\n";
  const std::string zipped = Zip({{"eicar.com", kEicar}});
  const std::string zip_part = Base64Part("files.zip", "application/zip", zipped);
  // A message cut in two pieces of a partial message.
  const std::string whole = Forwarded({kForwardedText, zip_part});
  const std::size_t cut = whole.find("\r\n", whole.size() / 2) + 2;
  auto piece = [&](int number) {
    return "Content-Type: message/partial; id=\"split@outside.example\"; number=" + std::to_string(number) +
           "; total=2\r\n\r\n" + (number == 1 ? whole.substr(0, cut) : whole.substr(cut));
  };
  const std::string pieces_mail =
      "From: Carol <carol@inner.example>\r\nSubject: pieces\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"pp\"\r\n\r\n--pp\r\n" +
      piece(1) + "\r\n--pp\r\n" + piece(2) + "\r\n--pp--\r\n";
  // Multiparts in a transfer encoding.
  auto inner = [](const std::string& part) {
    return "--in\r\n" + kForwardedText + "\r\n--in\r\n" + part + "\r\n--in--\r\n";
  };
  const std::string in_type = "Content-Type: multipart/mixed; boundary=\"in\"\r\n";
  auto top_encoded = [&](const std::string& tag, const std::string& part) {
    return Head(tag) + "MIME-Version: 1.0\r\n" + in_type + "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64(inner(part));
  };
  const std::string vbs_part =
      "Content-Type: text/plain; name=\"evil.vbs\"\r\nContent-Disposition: attachment; "
      "filename=\"evil.vbs\"\r\n\r\n" +
      script;
  // Calendar invitations carrying a file.
  auto invite = [](const std::string& name, const std::string& bytes) {
    std::string b64 = Base64(bytes), folded;
    b64.erase(std::remove(b64.begin(), b64.end(), '\r'), b64.end());
    b64.erase(std::remove(b64.begin(), b64.end(), '\n'), b64.end());
    for (std::size_t at = 0; at < b64.size(); at += 72) folded += (at ? "\r\n " : "") + b64.substr(at, 72);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Calendar//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
           "UID:budget-1@outside.example\r\nDTSTAMP:20200106T100000Z\r\nDTSTART:20200107T100000Z\r\n"
           "SUMMARY:Budget\r\nATTACH;FMTTYPE=application/octet-stream;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=" +
           name + ":" + folded + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  auto calendar_part = [](const std::string& ics) {
    return "Content-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" + ics;
  };
  auto rpm = [](const std::string& name, const std::string& bytes) {
    return containertest::Rpm(containertest::Gzip(containertest::CpioNewc({{"./usr/share/" + name, bytes}})));
  };
  enum Fate { kHeld, kPartGone, kClean };
  struct Case {
    const char* file;
    std::string mail;
    Fate fate;
    std::string said;  // what the report says of it
  } cases[] = {
      {"PARTIAL.MS$", Multipart(Head("partial"), {kBody, piece(1), piece(2)}), kHeld, "Partial Message! Quarantining"},
      {"PARTIN.MS$", Multipart(Head("partin"), {kBody, MessagePart("pieces.eml", pieces_mail), kNotes}), kHeld,
       "Partial Message! Quarantining"},
      // A Sun attachment body whose file went through compress: clean or
      // not, it cannot be looked into.
      {"SUNZ.MS$",
       Head("sunz") +
           "Content-Type: X-sun-attachment\r\n\r\n----------\r\nX-Sun-Data-Type: text\r\n\r\nSee the file.\r\n"
           "----------\r\nX-Sun-Data-Type: default\r\nX-Sun-Data-Name: notes.Z\r\n"
           "X-Sun-Encoding-Info: default-compress, uuencode\r\n\r\nbegin 644 notes.Z\r\n" +
           shapes::UuLines(std::string("\x1f\x9d\x90notes", 8)) + "end\r\n",
       kHeld, "compressed (\"default-compress\")"},
      {"MPB64.MS$", top_encoded("mpb64", zip_part), kHeld, "The message holds a virus"},
      {"MPPART64.MS$",
       Multipart(Head("mppart64"),
                 {kBody, in_type + "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(inner(zip_part))}),
       kHeld, "The message holds a virus"},
      {"MPPARTQP.MS$",
       Multipart(Head("mppartqp"), {kBody, in_type + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                                               shapes::QuotedPrintable(inner(vbs_part))}),
       kHeld, "attachment the attachment rules do not allow"},
      {"RFC64.MS$",
       Multipart(Head("rfc64"), {kBody,
                                 "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                     Base64(Forwarded({kForwardedText, zip_part})),
                                 kNotes}),
       kPartGone, "Vir : " + px::test::kEicarName},
      {"CAL.MS$", Multipart(Head("cal"), {kBody, calendar_part(invite("budget.zip", zipped)), kNotes}), kPartGone,
       "Vir : " + px::test::kEicarName},
      {"CALNAME.MS$", Multipart(Head("calname"), {kBody, calendar_part(invite("evil.vbs", script)), kNotes}), kPartGone,
       "Reserved Attachment <evil.vbs>. Deleting!"},
      {"CAL64.MS$",
       Multipart(Head("cal64"), {kBody,
                                 "Content-Type: text/calendar; method=REQUEST\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\n" +
                                     Base64(invite("eicar.com", kEicar)),
                                 kNotes}),
       kPartGone, "Vir : " + px::test::kEicarName},
      {"CALTOP.MS$",
       Head("caltop") + "MIME-Version: 1.0\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\n" +
           invite("eicar.com", kEicar),
       kPartGone, "Vir : " + px::test::kEicarName},
      // A quoted-printable line longer than a line the engine holds whole.
      {"QPLONG.MS$",
       Multipart(Head("qplong"), {kBody,
                                  "Content-Type: application/octet-stream; name=\"tool.bin\"\r\n"
                                  "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                                      std::string(1500000, 'A') + kEicar,
                                  kNotes}),
       kPartGone, "Vir : " + px::test::kEicarName},
      {"RPM.MS$",
       Multipart(Head("rpm"), {kBody, Base64Part("tool.rpm", "application/x-rpm", rpm("eicar.com", kEicar)), kNotes}),
       kPartGone, "Vir : " + px::test::kEicarName},
      // Mail that only resembles the shapes.
      {"CALCLEAN.MS$",
       Multipart(Head("calclean"), {kBody, calendar_part(invite("agenda.pdf", "%PDF-1.4 agenda\r\n")), kNotes}), kClean,
       "Attachment: agenda.pdf"},
      {"CALPLAIN.MS$",
       Multipart(Head("calplain"), {kBody, calendar_part("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n"
                                                         "SUMMARY:Lunch\r\nATTACH:https://example.org/menu.pdf\r\n"
                                                         "END:VEVENT\r\nEND:VCALENDAR\r\n")}),
       kClean, ""},
      {"MPB64C.MS$", top_encoded("mpb64c", kNotes), kClean,
       "cannot be taken apart: a multipart in it comes in a transfer"},
      {"RPMCLEAN.MS$",
       Multipart(Head("rpmclean"),
                 {kBody, Base64Part("tool.rpm", "application/x-rpm", rpm("notes.txt", "notes")), kNotes}),
       kClean, ""},
      {"RFCWHOLE.MS$", Multipart(Head("rfcwhole"), {kBody, MessagePart("fwd.eml", Forwarded({kForwardedText, kPdf}))}),
       kClean, ""},
  };
  for (const bool directory : {false, true}) {
    const Place place(*gw_, directory, root_.string());
    SCOPED_TRACE(place.name());
    for (const auto& c : cases) place.put(c.file, c.mail);
    ASSERT_EQ(0, place.run());
    const std::vector<std::string> quarantined = FilesIn(gw_->quarantine());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string out = place.delivered(c.file);
      const std::string lines = place.report(c.file);
      EXPECT_NE(lines.find(c.said), std::string::npos) << lines;
      switch (c.fate) {
        case kHeld:
          EXPECT_EQ(out, "") << lines;
          EXPECT_TRUE(Holds(quarantined, c.mail)) << lines;
          break;
        case kPartGone:
          ASSERT_FALSE(out.empty()) << lines;
          for (const std::string& trace :
               {kEicar, Base64(zipped).substr(0, 60), script, std::string("ATTACH;"), Base64(kEicar).substr(0, 60)})
            EXPECT_EQ(out.find(trace), std::string::npos) << trace << "\n" << out;
          if (c.mail.find(kNotes) != std::string::npos) {
            EXPECT_NE(out.find(kNotes), std::string::npos) << out;
          }
          break;
        case kClean:
          EXPECT_EQ(out, c.mail) << lines;
          break;
      }
    }
    EXPECT_TRUE(fs::is_empty(place.dir()));
    for (const auto& entry : fs::directory_iterator(gw_->quarantine())) fs::remove(entry.path());
  }
}

// Texts in charsets that do not spell ASCII as ASCII (UTF-7, UTF-16 with
// and without a byte-order mark, in either byte order), plain and HTML, as
// mail readers show them decoded: content control finds the phrase in them
// and acts; a clean one is delivered byte for byte; one that cannot be
// decoded whole is held in the quarantine with the reason, never passed as
// clean. In a directory run content control does not run: all are handed
// on as they came.
TEST_F(EndToEnd, PhrasesInTextsOfWideCharsetsInBothSpoolModes) {
  SetUpGateway();
  StartServer();
  Configure("ContentControlEnabled=1\nCheckHTMLforContent=1\n");
  // Quoted: looked for as it stands (unquoted, a text is normalised first,
  // which drops the NULs of ASCII letters in UTF-16).
  px::test::write_file(gw_->install() + "phrases.txt", "\"wire the funds\",0,1,0\r\n");
  auto utf16 = [](const std::string& ascii, bool little) {
    std::string out;
    for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  auto body = [](const std::string& tag, const std::string& type, const std::string& bytes) {
    return Head(tag) + "MIME-Version: 1.0\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64(bytes);
  };
  auto part = [](const std::string& type, const std::string& bytes) {
    return "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(bytes);
  };
  const std::string text = "Please wire the funds today.\r\n";
  const std::string html = "<html><body><p>Please wire the <b>funds</b> today.</p></body></html>\r\n";
  const std::string clean = "Please wire the fun ds today.\r\n";
  enum Kind { kPhrase, kClean, kHeld };
  struct Case {
    const char* file;
    std::string mail;
    Kind kind;
  } cases[] = {
      {"U7.MS$",
       Head("u7") + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-7\r\n\r\n"
                    "Please +AHcAaQByAGUAIAB0AGgAZQAgAGYAdQBuAGQAcw- today.\r\n",
       kPhrase},
      {"U16BOMLE.MS$", body("u16bomle", "text/plain; charset=utf-16", "\xff\xfe" + utf16(text, true)), kPhrase},
      {"U16BOMBE.MS$", body("u16bombe", "text/plain; charset=\"UTF-16\"", "\xfe\xff" + utf16(text, false)), kPhrase},
      {"U16BE.MS$", body("u16be", "text/plain; charset=utf-16", utf16(text, false)), kPhrase},
      {"U16LE.MS$", body("u16le", "text/plain; charset=utf-16", utf16(text, true)), kPhrase},
      {"U16LELABEL.MS$", body("u16lelabel", "text/plain; charset=utf-16le", utf16(text, true)), kPhrase},
      {"U16HTML.MS$", body("u16html", "text/html; charset=utf-16", "\xff\xfe" + utf16(html, true)), kPhrase},
      {"U16PART.MS$",
       Multipart(Head("u16part"), {part("text/plain; charset=utf-16", "\xff\xfe" + utf16(clean, true)),
                                   part("text/html; charset=utf-16", "\xff\xfe" + utf16(html, true)), kNotes}),
       kPhrase},
      // Mail that only resembles them.
      {"U16CLEAN.MS$", body("u16clean", "text/plain; charset=utf-16", "\xff\xfe" + utf16(clean, true)), kClean},
      // Little-endian without a mark, with a character whose big-endian
      // reading is a lone surrogate: a text in one of the orders.
      {"U16LESZ.MS$",
       body("u16lesz", "text/plain; charset=utf-16", std::string("G\0r\0\xdf\0e\0 \0", 10) + utf16(clean, true)),
       kClean},
      {"U7CLEAN.MS$",
       Head("u7clean") + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-7\r\n\r\nGr+APw-+AN8-e, wire "
                         "the fun ds.\r\n",
       kClean},
      // Cut inside a character; a lone surrogate; a UTF-7 shift holding a
      // byte no base64 has.
      {"U16ODD.MS$", body("u16odd", "text/plain; charset=utf-16", "\xff\xfe" + utf16(clean, true) + "x"), kHeld},
      {"U16SUR.MS$",
       body("u16sur", "text/plain; charset=utf-16", "\xff\xfe" + utf16(clean, true) + std::string("\x00\xd8", 2)),
       kHeld},
      {"U7BAD.MS$",
       Head("u7bad") + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-7\r\n\r\nPlease +AHc\x80 today.\r\n",
       kHeld},
  };
  for (const bool directory : {false, true}) {
    const Place place(*gw_, directory, root_.string());
    SCOPED_TRACE(place.name());
    for (const auto& c : cases) place.put(c.file, c.mail);
    ASSERT_EQ(0, place.run());
    const std::vector<std::string> quarantined = FilesIn(gw_->quarantine());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string out = place.delivered(c.file);
      const std::string lines = place.report(c.file);
      if (directory || c.kind == kClean) {
        EXPECT_EQ(out, c.mail) << lines;
        EXPECT_EQ(lines.find("Reserved content"), std::string::npos) << lines;
      } else if (c.kind == kPhrase) {
        EXPECT_EQ(out, "") << out;
        EXPECT_NE(lines.find("Reserved content <wire the funds> present!"), std::string::npos) << lines;
      } else {
        EXPECT_EQ(out, "") << lines;
        EXPECT_TRUE(Holds(quarantined, c.mail)) << lines;
        EXPECT_NE(lines.find("cannot be decoded whole"), std::string::npos) << lines;
      }
    }
    for (const auto& entry : fs::directory_iterator(gw_->quarantine())) fs::remove(entry.path());
  }
  EXPECT_TRUE(fs::is_empty(gw_->out()));
}

// Attachments quarantined under names an administrator's shell or tools
// would trip over: the file in the quarantine keeps only safe characters,
// the report names the attachment as the mail gave it. In both spool modes.
TEST_F(EndToEnd, QuarantineNamesAreSafeInBothSpoolModes) {
  SetUpGateway();
  StartServer();
  Configure("AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n");
  const std::string script = "MsgBox 1\r\n";
  const std::vector<std::string> names = {
      "*.vbs",       "-rf *.vbs",          "$(reboot)`id`.vbs",           "--help.vbs",
      ".hidden.vbs", "x;rm -rf ~|cat.vbs", "r\xC3\xA9sum\xC3\xA9 (1).vbs"};
  auto part = [&](const std::string& name) {
    return "Content-Type: text/plain; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\n\r\n" + script;
  };
  for (const bool directory : {false, true}) {
    const Place place(*gw_, directory, root_.string());
    SCOPED_TRACE(place.name());
    for (std::size_t i = 0; i < names.size(); ++i)
      place.put("Q" + std::to_string(i) + ".MS$", Multipart(Head("q" + std::to_string(i)), {kBody, part(names[i])}));
    ASSERT_EQ(0, place.run());
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const std::string file = "Q" + std::to_string(i) + ".MS$";
      const std::string out = place.delivered(file);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.find(script), std::string::npos) << out;
      const std::string lines = place.report(file);
      EXPECT_NE(lines.find("Quarantining!"), std::string::npos) << lines;
      EXPECT_NE(lines.find(names[i]), std::string::npos) << lines;  // as the mail gave it
    }
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(gw_->quarantine())) {
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(name);
      ++kept;
      EXPECT_EQ(px::test::read_file(entry.path().string()), script);
      EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+,-"),
                std::string::npos);
      EXPECT_NE(name.front(), '-');
      EXPECT_NE(name.front(), '.');
      fs::remove(entry.path());
    }
    EXPECT_EQ(kept, names.size());
  }
}

// Containers readers open that the scanner once passed as clean, around a
// virus and around a clean file, in both spool modes: the virus is never
// delivered, what the scanner cannot vouch for goes to the quarantine with
// the reason named, the rest of each message and every clean container are
// delivered byte for byte.
TEST_F(EndToEnd, ContainersTheScannerOncePassedInBothSpoolModes) {
  SetUpGateway();
  StartServer();
  const std::vector<containertest::Shape>& shapes = containertest::HiddenShapes();
  const auto made = containertest::MakeShapes(shapes, kEicar, "Minutes of the meeting.\r\nAll agreed.\r\n");
  struct Message {
    std::string file, attachment, mail, verdict;  // verdict: "" clean, else the name reported
  };
  std::vector<Message> messages;
  for (std::size_t i = 0; i < shapes.size(); ++i)
    for (const bool virus : {true, false}) {
      Message m;
      m.file = "S" + std::to_string(i) + (virus ? "V" : "C") + ".MS$";
      m.attachment = virus ? made[i].first : made[i].second;
      m.mail = Multipart(Head(shapes[i].name),
                         {kBody, Base64Part("packed.bin", "application/octet-stream", m.attachment), kNotes});
      const std::string verdict = virus ? shapes[i].with_virus : shapes[i].with_clean;
      m.verdict = verdict == "virus" ? px::test::kEicarName : verdict;
      messages.push_back(m);
    }
  for (const bool directory : {false, true}) {
    const Place place(*gw_, directory, root_.string());
    SCOPED_TRACE(place.name());
    for (const auto& m : messages) place.put(m.file, m.mail);
    ASSERT_EQ(0, place.run());
    const std::vector<std::string> quarantined = FilesIn(gw_->quarantine());
    for (const auto& m : messages) {
      SCOPED_TRACE(m.file + " " + m.verdict);
      if (m.verdict.empty()) {
        EXPECT_EQ(place.delivered(m.file), m.mail);
        continue;
      }
      ExpectAttachmentRemoved(place, m.file, "packed.bin", m.verdict);
      // Suspect only: kept; a virus found: gone.
      EXPECT_EQ(Holds(quarantined, m.attachment), m.verdict.rfind("Heuristics.", 0) == 0);
    }
    EXPECT_TRUE(fs::is_empty(place.dir()));
    for (const auto& entry : fs::directory_iterator(gw_->quarantine())) fs::remove(entry.path());
  }
}

// An attachment beyond the scanner's size limit (lowered here) is removed
// with the limit named, kept in the quarantine whatever the quarantine
// settings say, and the warning says so; a smaller one is delivered.
TEST_F(EndToEnd, AttachmentBeyondTheSizeLimitIsQuarantinedWithItsName) {
  SetUpGateway();
  StartServer({"PARCELOX_AVENGINE_LIMITS=filesize=1000000"});
  SmtpSink sink(root_.string() + "/sink");
  ASSERT_TRUE(sink.ok());
  px::test::write_file(install_ + "/warn.txt", "Mail %S held.\n<show_virus_list>\n");
  const std::string section = "Enabled=1\nSubject=Virus found\nFilename=warn.txt\n";
  Configure(
      "QuarantineEveryFile=0\nWarningMailsFromUser=scanner@example.com\nAdminEmailID=admin@example.com\n"
      "[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" +
      std::to_string(sink.port()) + "\n" + "[VirusWarningToAdmin]\n" + section);
  std::string large, small;
  for (int i = 0; large.size() < 1200000; ++i) large += "line " + std::to_string(i) + " of the disk image\n";
  small = large.substr(0, 900000);
  const std::string mail = Multipart(Head("disk"), {kBody, Base64Part("disk.img", "application/octet-stream", large),
                                                    Base64Part("part.img", "application/octet-stream", small)});
  gw_->spool("DISK.MS$", mail);
  ASSERT_EQ(0, gw_->run());
  const std::string out = gw_->delivered(Delivered("DISK.MS$"));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find("disk.img"), std::string::npos);
  EXPECT_EQ(AttachmentContent(out, "part.img"), small);
  const std::string lines = ReportOf(gw_->report(), gw_->out(), "DISK.MS$");
  EXPECT_NE(lines.find("Att : disk.img <Attachment Deleted or Renamed. Possibly Virus>"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Vir : Heuristics.Limits.Exceeded.MaxFileSize"), std::string::npos) << lines;
  EXPECT_TRUE(px::test::read_file(gw_->quarantine() + "DISK.IMG") == large);
  const auto notices = sink.messages();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].data.find("Heuristics.Limits.Exceeded.MaxFileSize"), std::string::npos) << notices[0].data;
  EXPECT_NE(notices[0].data.find("Quarantined (Saved in Directory)"), std::string::npos) << notices[0].data;
}

// The relay of the warnings hangs before its greeting: the warning is given
// up after the engine's bound and the report log says so; the message is
// delivered as its scan decided, and the pass goes on with the next one.
TEST_F(EndToEnd, FrozenRelayCostsTheWarningNotTheMail) {
  const std::unique_ptr<SmtpSink> sink = SetUpWithSilentRelay();
  ASSERT_TRUE(sink->ok());
  const std::string clean = Multipart(Head("after"), {kBody});
  gw_->spool("FROZEN.MS$", Multipart(Head("frozen"), {kBody, kEicarPart}));
  gw_->spool("LATER.MS$", clean);
  ASSERT_EQ(0, gw_->run());
  EXPECT_TRUE(sink->frozen());
  const std::string out = gw_->delivered(Delivered("FROZEN.MS$"));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find(kEicar), std::string::npos);
  EXPECT_NE(gw_->report().find("Unable to Connect to 127.0.0.1:" + std::to_string(sink->port())), std::string::npos)
      << gw_->report();
  EXPECT_EQ(gw_->delivered(Delivered("LATER.MS$")), clean);
  EXPECT_TRUE(sink->messages().empty());
}

// The relay hangs (at its greeting, after MAIL, after DATA) while a pass
// has two infected messages of three notices each: the relay is waited for
// once, every other notice of the pass is said to be not sent for that
// reason without a wait, and every message is delivered as its scan
// decided. Nothing is lost: each notice has its lines in the report log.
TEST_F(EndToEnd, FrozenRelayIsWaitedForOnceAPass) {
  SetUpGateway();
  StartServer();
  const struct {
    const char* stage;
    std::string given_up;  // the sender's line for the wait that ran out
  } cases[] = {
      {"greeting", "Unable to Connect to 127.0.0.1:"},
      {"mail", "Error receiving line from lower layer for command [MAIL FROM:<scanner@example.com>]!"},
      {"data", "Error receiving line from lower layer for terminating DOT command!"},
  };
  const std::string clean = Multipart(Head("after"), {kBody});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    SmtpSink sink(root_.string() + "/sink-" + c.stage, "accept", "ABCDEFGHIJKLM", c.stage);
    ASSERT_TRUE(sink.ok());
    fs::remove(px::resolve_case(logs_ + "/REPORT.LOG"));
    UseNoticeRelay(sink.port(), {"VirusWarningToSender", "VirusWarningToRecipient", "VirusWarningToAdmin"},
                   "SeparateWarningMessToRecipient=1\n");
    gw_->spool("FIRST.MS$", Multipart(Head("first"), {kBody, kEicarPart}));
    gw_->spool("SECOND.MS$", Multipart(Head("second"), {kBody, kEicarPart}));
    gw_->spool("LATER.MS$", clean);
    ASSERT_EQ(0, gw_->run());
    EXPECT_TRUE(sink.frozen());
    for (const char* name : {"FIRST.MS$", "SECOND.MS$"}) {
      const std::string out = gw_->delivered(Delivered(name));
      EXPECT_FALSE(out.empty()) << name;
      EXPECT_EQ(out.find(kEicar), std::string::npos) << name;
    }
    EXPECT_EQ(gw_->delivered(Delivered("LATER.MS$")), clean);
    EXPECT_TRUE(sink.messages().empty());
    const std::string report = gw_->report();
    const std::string relay = "SMTPSender: 127.0.0.1:" + std::to_string(sink.port()) + " gave no answer in time";
    EXPECT_EQ(px::test::count_of(report, "Sending Warning Message..."), 6u) << report;
    EXPECT_EQ(px::test::count_of(report, c.given_up), 1u) << report;
    EXPECT_EQ(px::test::count_of(report, relay + "; no further notice goes to it in this pass!"), 1u) << report;
    EXPECT_EQ(px::test::count_of(report, relay + " earlier in this pass; notice not sent!"), 5u) << report;
    // A dialogue given up on a silent relay ends there: no QUIT after it.
    EXPECT_EQ(report.find("[QUIT]"), std::string::npos) << report;
  }
}

// A polling engine tries a silent relay again in its next pass (so a relay
// that has come back by then is used): one still silent costs that pass
// one wait, and no notice is put down to the pass before.
TEST_F(EndToEnd, SilentRelayIsWaitedForAgainInTheNextPass) {
  const std::unique_ptr<SmtpSink> sink = SetUpWithSilentRelay();
  ASSERT_TRUE(sink->ok());
  const std::string given_up = "SMTPSender: 127.0.0.1:" + std::to_string(sink->port()) +
                               " gave no answer in time; no further notice goes to it in this pass!";
  gw_->spool("FIRST.MS$", Multipart(Head("first"), {kBody, kEicarPart}));
  px::Process engine = gw_->start({"/ab99"});
  ASSERT_TRUE(engine);
  EXPECT_TRUE(px::test::wait_for([&] { return !gw_->delivered(Delivered("FIRST.MS$")).empty(); }, 120000));
  EXPECT_EQ(px::test::count_of(gw_->report(), given_up), 1u) << gw_->report();
  gw_->spool("SECOND.MS$", Multipart(Head("second"), {kBody, kEicarPart}));
  EXPECT_TRUE(px::test::wait_for([&] { return !gw_->delivered(Delivered("SECOND.MS$")).empty(); }, 120000));
  px::test::write_file(install_ + "/EXITSCAN.SEM", "");
  if (engine.wait(120000) != px::WaitResult::Signaled) {
    engine.terminate(1);
    ADD_FAILURE() << "the engine did not stop";
  }
  const std::string report = gw_->report();
  EXPECT_EQ(px::test::count_of(report, given_up), 2u) << report;
  EXPECT_EQ(report.find("earlier in this pass; notice not sent!"), std::string::npos) << report;
}

// A mail file found inside an attachment is scanned by a second run, which
// sends the warnings of that mail: it is handed what the pass knows of a
// silent relay and hands back what it learns, so the relay costs the pass
// one wait in all. Here the first run on an attached mail waits, the
// message after it does not, nor does the second run of the third.
TEST_F(EndToEnd, SilentRelayIsKnownToTheSecondRunOnAnAttachedMail) {
  const std::unique_ptr<SmtpSink> sink = SetUpWithSilentRelay();
  ASSERT_TRUE(sink->ok());
  const std::string forwarded = Forwarded({kForwardedText, kEicarPart});
  const std::string eml = Base64Part("forward.eml", "application/octet-stream", forwarded);
  gw_->spool("A_EML.MS$", Multipart(Head("a"), {kBody, eml}));
  gw_->spool("B_PLAIN.MS$", Multipart(Head("b"), {kBody, kEicarPart}));
  gw_->spool("C_EML.MS$", Multipart(Head("c"), {kBody, eml}));
  ASSERT_EQ(0, gw_->run());
  EXPECT_TRUE(sink->frozen());
  for (const char* name : {"A_EML.MS$", "B_PLAIN.MS$", "C_EML.MS$"}) {
    const std::string out = gw_->delivered(Delivered(name));
    EXPECT_FALSE(out.empty()) << name;
    EXPECT_EQ(out.find(Base64(kEicar)), std::string::npos) << name;
  }
  const std::string report = gw_->report();
  const std::string relay = "SMTPSender: 127.0.0.1:" + std::to_string(sink->port()) + " gave no answer in time";
  EXPECT_EQ(px::test::count_of(report, "Unable to Connect to 127.0.0.1:"), 1u) << report;
  EXPECT_EQ(px::test::count_of(report, relay + "; no further notice goes to it in this pass!"), 1u) << report;
  EXPECT_EQ(px::test::count_of(report, relay + " earlier in this pass; notice not sent!"), 2u) << report;
  EXPECT_EQ(report.find("notice relays"), std::string::npos) << report;
  EXPECT_TRUE(sink->messages().empty());
  // Nothing of the hand-over is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_NE(entry.path().filename(), kNoticePassFile) << entry.path();
}

// A message the splitter does not take apart is scanned whole, also when it
// is the first message of a run: the scanner is bound before the first scan
// of any kind. Each run has that one message only; in both spool modes.
TEST_F(EndToEnd, FirstMessageOfARunScannedWhole) {
  SetUpGateway();
  StartServer();
  // A multipart type without a boundary: the header pass leaves it whole.
  auto whole = [](const std::string& subject, const std::string& body) {
    return Head(subject) + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n" + body + "\r\n";
  };
  for (const bool directory : {false, true}) {
    const Place place(*gw_, directory, root_.string());
    SCOPED_TRACE(place.name());
    const std::string virus = whole("wholev", "text " + kEicar), clean = whole("wholec", "just text");
    place.put("WHOLEV.MS$", virus);
    ASSERT_EQ(0, place.run());
    EXPECT_FALSE(place.waiting("WHOLEV.MS$"));
    EXPECT_EQ(place.delivered("WHOLEV.MS$"), "");
    EXPECT_EQ(SpoolGateway::Read(gw_->quarantine() + Delivered("WHOLEV.MS$")), virus);
    EXPECT_NE(place.report("WHOLEV.MS$").find("The message holds a virus"), std::string::npos) << gw_->report();
    fs::remove(gw_->quarantine() + Delivered("WHOLEV.MS$"));

    place.put("WHOLEC.MS$", clean);
    ASSERT_EQ(0, place.run());
    EXPECT_FALSE(place.waiting("WHOLEC.MS$"));
    EXPECT_EQ(place.delivered("WHOLEC.MS$"), clean);
  }
}

// A message that cannot be taken apart is scanned whole and, with a virus
// or a blocked attachment in it, held whole: in the quarantine when there is
// one, else set aside in the spool as ".MS!". Its notices say so for every
// file they list ("Message Quarantined (Saved in Directory)", or that it is
// held for review and not delivered; nothing "Deleted", never quarantined
// when it is not), name the message by its subject, never by its spool file
// unless the subject is empty, and list no copy of it as an attachment. The
// report log says the message is scanned whole instead of part by part
// right after the line that it is not processed. In both spool modes.
TEST_F(EndToEnd, MessageHeldWholeIsToldAsHeldInBothSpoolModes) {
  SetUpGateway();
  StartServer();
  px::test::write_file(install_ + "/warn.txt", "Mail %S held.\n<show_virus_list>\n<show_invalid_attachment_list>\n");
  auto with_subject = [](std::string mail, const std::string& subject) {
    const std::string shape_subject = "Subject: two boundaries";
    mail.replace(mail.find(shape_subject), shape_subject.size(), "Subject: " + subject);
    return mail;
  };
  // Boundaries that disagree: readers show the file, the engine does not
  // take the message apart. A multipart without a boundary: one body.
  auto text = [](const std::string& subject) {
    return Head(subject) + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\ntext " + kEicar + "\r\n";
  };
  const std::string script = with_subject(Shape("dup_boundary", "MsgBox 1\r\n", "update.vbs"), "held script"),
                    attached = with_subject(Shape("dup_boundary", kEicar, "eicar.com"), "held attachment"),
                    subject = text("held text"), no_subject = text("");
  auto pad = [](const std::string& s) { return s.size() < 23 ? s + std::string(23 - s.size(), ' ') : s; };
  struct Case {
    const char* file;
    const std::string& mail;
    const char* subject;
    std::string listed;      // the name the virus list gives
    std::string virus;       // its virus column (a beginning)
    std::string attachment;  // its line of removed attachments ("" none)
  } cases[] = {
      {"HELDS.MS$", script, "held script", "update.vbs", "(None)", "Attachment: update.vbs"},
      {"HELDA.MS$", attached, "held attachment", "eicar.com", px::test::kEicarName, "Attachment: eicar.com"},
      {"HELDT.MS$", subject, "held text", "held text", px::test::kEicarName, ""},
      {"HELDE.MS$", no_subject, "", "HELDE.MS$", px::test::kEicarName, ""},
  };
  // The quarantine: usable, missing, or there but refusing every file (the
  // copy of a held message cannot be put into it).
  enum class Quarantine { kUsable, kMissing, kRefusing };
  for (const Quarantine q : {Quarantine::kUsable, Quarantine::kMissing, Quarantine::kRefusing}) {
    const bool quarantine = q == Quarantine::kUsable;
    if (q == Quarantine::kMissing)
      fs::remove_all(gw_->quarantine());
    else
      fs::create_directories(gw_->quarantine());
    const std::vector<std::string> env =
        q == Quarantine::kRefusing ? FullDiskEnvironment(gw_->quarantine(), 0, "EROFS") : std::vector<std::string>{};
    const std::string held =
        quarantine ? "Message Quarantined (Saved in Directory)" : "Message Held for Review (Not Delivered)";
    const std::string trace = q == Quarantine::kUsable    ? ", a quarantine"
                              : q == Quarantine::kMissing ? ", no quarantine"
                                                          : ", a quarantine refusing files";
    for (const bool directory : {false, true}) {
      const Place place(*gw_, directory, root_.string());
      SCOPED_TRACE(std::string(place.name()) + trace);
      SmtpSink sink(root_.string() + (directory ? "/sink-dir" : "/sink-spool") + "-" + std::to_string(int(q)));
      ASSERT_TRUE(sink.ok());
      std::string lines =
          "AttachmentsNotAllowed=*.vbs\nWarningMailsFromUser=scanner@example.com\n"
          "AdminEmailID=admin@example.com\n[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" +
          std::to_string(sink.port()) + "\n";
      for (const char* section : {"VirusWarningToSender", "VirusWarningToRecipient", "VirusWarningToAdmin",
                                  "AttachmentRemovedWarningToSender", "AttachmentRemovedWarningToRecipient",
                                  "AttachmentRemovedWarningToAdmin"})
        lines += std::string("[") + section + "]\nEnabled=1\nSubject=Warned\nFilename=warn.txt\n";
      Configure(lines);
      for (const auto& c : cases) place.put(c.file, c.mail);
      ASSERT_EQ(0, place.run(env));
      const auto notices = sink.messages();
      for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(place.waiting(c.file));
        EXPECT_EQ(place.delivered(c.file), "");
        if (quarantine) {
          EXPECT_EQ(SpoolGateway::Read(gw_->quarantine() + Delivered(c.file)), c.mail);
          fs::remove(gw_->quarantine() + Delivered(c.file));
        } else {
          std::string aside = place.dir() + c.file;
          aside.back() = '!';
          EXPECT_EQ(SpoolGateway::Read(aside), c.mail);
          fs::remove(aside);
        }

        const std::string report = place.report(c.file);
        const std::string not_processing = "Not processing " + place.dir() + c.file + ".\r\n";
        const std::size_t at = report.find(not_processing);
        ASSERT_NE(at, std::string::npos) << report;
        EXPECT_EQ(
            report.substr(at + not_processing.size())
                .rfind("[99] => The message is not taken apart: it is scanned whole instead of part by part.\r\n", 0),
            0u)
            << report;

        // Sender, recipient and administrator are each told.
        std::vector<std::string> told;
        for (const auto& n : notices) {
          if (n.data.find("Mail " + std::string(c.subject) + " held.\r\n") == std::string::npos) continue;
          told.push_back(n.rcpt.empty() ? "" : n.rcpt[0]);
          SCOPED_TRACE(n.data);
          const std::size_t line = n.data.find("\r\n" + pad(c.listed) + " " + c.virus);
          ASSERT_NE(line, std::string::npos);
          const std::size_t end = n.data.find("\r\n", line + 2);
          EXPECT_TRUE(n.data.substr(line, end - line).ends_with(" " + held));
          if (!c.attachment.empty()) {
            EXPECT_NE(n.data.find("\r\n" + c.attachment + "\r\n"), std::string::npos);
          }
          EXPECT_EQ(px::test::count_of(n.data, "Attachment: "), c.attachment.empty() ? 0u : 1u);
          EXPECT_EQ(n.data.find("Deleted"), std::string::npos);
          if (!quarantine) {
            EXPECT_EQ(n.data.find("Quarantined"), std::string::npos);
          }
          if (*c.subject) {
            EXPECT_EQ(n.data.find(std::string(c.file).substr(0, 5)), std::string::npos);
          }
        }
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, (std::vector<std::string>{"admin@example.com", "bob@example.com", "mallory@outside.example"}));
      }
      if (q == Quarantine::kRefusing) {
        EXPECT_TRUE(fs::is_empty(gw_->quarantine()));
      }
    }
  }
  fs::create_directories(gw_->quarantine());
}

// A scan server without a usable virus database (its folder missing,
// empty, holding only other files or a signature file that does not load)
// does not serve, and the engine's own process has no engine either: mail
// with attachments waits in the spool, the postmaster is told, mail without
// attachments goes on. In both spool modes.
TEST_F(EndToEnd, NoUsableDatabaseMakesMailWait) {
  SetUpGateway();
  SmtpSink sink(root_.string() + "/sink");
  ASSERT_TRUE(sink.ok());
  Configure("[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" + std::to_string(sink.port()) + "\n");
  int round = 0;
  for (const char* how : px::test::kUnusableDatabases) {
    MakeDatabaseUnusable(how);
    EXPECT_EQ(1, WaitExitWithin(StartServer({}, false))) << how;
    for (const bool directory : {false, true}) {
      const Place place(*gw_, directory, root_.string());
      SCOPED_TRACE(std::string(how) + ", " + place.name());
      const std::string tag = "R" + std::to_string(round++);
      const std::string plain = Head(tag + "plain") + "\r\nJust text.\r\n";
      place.put(tag + "V.MS$", Multipart(Head(tag + "virus"), {kBody, kEicarPart, kNotes}));
      place.put(tag + "P.MS$", plain);
      const std::size_t notices = sink.messages().size();
      ASSERT_EQ(0, place.run());
      EXPECT_TRUE(place.waiting(tag + "V.MS$"));
      EXPECT_EQ(place.delivered(tag + "V.MS$"), "");
      EXPECT_EQ(place.delivered(tag + "P.MS$"), plain);
      EXPECT_NE(place.report(tag + "V.MS$").find("stays in the spool for another pass: no"), std::string::npos)
          << gw_->report();
      ExpectScannerWaitNotice(sink, notices);
      fs::remove(place.dir() + tag + "V.MS$");
    }
  }
}

// The command-line scanner scans with the anti-virus engine and the
// databases of its AVPLITE folder. Without a usable database there (the
// folder missing, empty, holding only other files or a signature file that
// does not load) it says so instead of "nothing found": mail with
// attachments waits in the spool, the postmaster is told, mail without
// attachments goes on. With a good database the infected attachment goes
// and clean mail passes. In both spool modes.
TEST_F(EndToEnd, CommandLineScannerWithoutUsableDatabaseMakesMailWait) {
  SetUpGateway();
  ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "0"));
  SmtpSink sink(root_.string() + "/sink");
  ASSERT_TRUE(sink.ok());
  Configure("[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" + std::to_string(sink.port()) + "\n");
  std::vector<std::string> states = {"good"};
  states.insert(states.end(), std::begin(px::test::kUnusableDatabases), std::end(px::test::kUnusableDatabases));
  int round = 0;
  for (const std::string& how : states) {
    px::test::MakeDatabaseFolder(db_, how);
    if (how != "missing") InstallCommandLineScanner(install_ + "/", false);
    const bool good = how == "good";
    for (const bool directory : {false, true}) {
      const Place place(*gw_, directory, root_.string());
      SCOPED_TRACE(how + ", " + place.name());
      const std::string tag = "L" + std::to_string(round++);
      const std::string plain = Head(tag + "plain") + "\r\nJust text.\r\n";
      const std::string clean = Multipart(Head(tag + "clean"), {kBody, kNotes});
      place.put(tag + "V.MS$", Multipart(Head(tag + "virus"), {kBody, kEicarPart, kNotes}));
      place.put(tag + "C.MS$", clean);
      place.put(tag + "P.MS$", plain);
      const std::size_t notices = sink.messages().size();
      ASSERT_EQ(0, place.run());
      EXPECT_EQ(place.delivered(tag + "P.MS$"), plain);
      const std::string lines = place.report(tag + "V.MS$");
      if (good) {
        const std::string out = place.delivered(tag + "V.MS$");
        EXPECT_EQ(out.find("eicar.com"), std::string::npos) << out;
        EXPECT_NE(out.find(kNotes), std::string::npos) << out;
        EXPECT_EQ(place.delivered(tag + "C.MS$"), clean);
        EXPECT_NE(lines.find("Return Code from AV is 4"), std::string::npos) << lines;
        EXPECT_EQ(sink.messages().size(), notices);
        continue;
      }
      for (const char* waiting : {"V.MS$", "C.MS$"}) {
        EXPECT_TRUE(place.waiting(tag + waiting)) << waiting;
        EXPECT_EQ(place.delivered(tag + waiting), "") << waiting;
      }
      EXPECT_NE(lines.find("stays in the spool for another pass: no virus scanner"), std::string::npos) << lines;
      if (how != "missing") {
        EXPECT_NE(lines.find("AVPDOS32 cannot scan: no usable virus database in"), std::string::npos) << lines;
        EXPECT_NE(lines.find("AVPDOS32.EXE has no usable virus database!"), std::string::npos) << lines;
      }
      ExpectScannerWaitNotice(sink, notices);
      for (const char* waiting : {"V.MS$", "C.MS$"}) fs::remove(place.dir() + tag + waiting);
    }
  }
}

}  // namespace px::engine
