// The per-message pipeline, run by the real engine program over a spool
// directory: clean mail goes on byte for byte, a blocked attachment is
// taken out and the rest delivered intact, content control deletes or
// quarantines (and a phrase file it cannot open keeps the mail waiting),
// a re-stuffed lone dot rebuilds the message, text that came
// in a transfer encoding is scanned, a message the splitter holds is kept.
#include "engine/run/pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "engine/base/engine_test_support.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/split_test_support.h"

namespace px::engine {

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = std::string(PX_SOURCE_DIR) + "/engine/testdata/corpus";

std::string Corpus(const std::string& name) {
  std::string msg = px::test::read_file(kCorpus + "/" + name + ".eml");
  // The corpus is addressed to example.com, the test installation's domain.
  return msg;
}

}  // namespace

TEST(Pipeline, CleanMailIsDeliveredByteIdentical) {
  GatewayInstall inst("clean");
  const char* names[] = {"plain", "mixed_base64", "nested_alternative", "tnef", "binary_8bit_lf"};
  std::map<std::string, std::string> sent;
  int i = 0;
  for (const char* name : names) {
    std::string file = "M" + std::to_string(i++) + ".MS$";
    sent[file] = Corpus(name);
    inst.spool(file, sent[file]);
  }
  ASSERT_EQ(inst.run(), 0) << inst.output();
  for (const auto& [file, bytes] : sent) {
    std::string target = file;
    target.back() = 'G';
    EXPECT_EQ(inst.delivered(target), bytes) << file << "\n" << inst.output();
  }
}

TEST(Pipeline, BlockedAttachmentIsRemovedAndTheRestDelivered) {
  GatewayInstall inst("blocked", "AttachmentsNotAllowed=*.pdf\n");
  inst.spool("B.MS$", Corpus("mixed_base64"));
  ASSERT_EQ(inst.run(), 0) << inst.output();
  const std::string out = inst.delivered("B.MSG");
  ASSERT_FALSE(out.empty()) << inst.output();
  EXPECT_EQ(out.find("report.pdf"), std::string::npos) << out;
  EXPECT_NE(out.find("See the report."), std::string::npos) << out;
  EXPECT_NE(out.find("--=_outer_1--"), std::string::npos) << out;
  // What is left still splits into the text part alone.
  SplitBench bench("blocked-resplit");
  ASSERT_TRUE(bench.Split(out).started);
  int contents = 0;
  for (const auto& n : px::engine::part_list())
    if (n.kind == px::engine::kPartBodyText || n.kind == px::engine::kPartAttachment) ++contents;
  EXPECT_EQ(contents, 1);
}

TEST(Pipeline, ContentControlDeletesOrQuarantines) {
  struct Case {
    std::string phrase_line;
    bool delivered;
    bool quarantined;
  };
  const Case cases[] = {
      {"moved to Tuesday,0,1,0,100", false, false},  // delete
      {"moved to Tuesday,1,0,0,100", false, true},   // quarantine
      {"moved to Tuesday,1,0,0,40", true, false},    // score below 100
      {"moved to Tuesday,1,0,0,-5", true, false},    // negative score stops the search
      // Scores add up, the largest one too.
      {"moved to Tuesday,1,0,0,40\nTuesday,1,0,0,9223372036854775807", false, true},
      // A long line is one phrase: its end is no phrase of its own.
      {std::string(1999, 'x') + "moved to Tuesday,1,0,0,100", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase_line.substr(0, 60));
    GatewayInstall inst("content", "ContentControlEnabled=1\n");
    inst.write("phrases.txt", c.phrase_line + "\n");
    const std::string msg = Corpus("plain");
    inst.spool("C.MS$", msg);
    ASSERT_EQ(inst.run(), 0) << inst.output();
    EXPECT_EQ(fs::exists(inst.in() + "C.MSG"), c.delivered) << c.phrase_line << "\n" << inst.output();
    EXPECT_EQ(fs::exists(inst.quarantine() + "C.MSG"), c.quarantined) << c.phrase_line << "\n" << inst.output();
    if (c.delivered) {
      EXPECT_EQ(inst.delivered("C.MSG"), msg);
    }
  }
}

// A phrase file that is there but cannot be opened (a FIFO, a folder or a
// link to a device in its place, one too large to be a list; on a gateway
// also one an administrator's umask kept from the services) keeps the mail
// waiting in the spool: it never passes unsearched.
TEST(Pipeline, UnreadablePhraseFileKeepsTheMailWaiting) {
  GatewayInstall inst("content-unreadable", "ContentControlEnabled=1\n");
  const std::string msg = Corpus("plain");
  for (const px::test::PlantedShape& planted : px::test::kPlantedShapes) {
    SCOPED_TRACE(planted.what);
    fs::remove_all(inst.install() + "phrases.txt");
    ASSERT_TRUE(px::test::plant(inst.install() + "phrases.txt", planted.shape));
    inst.spool("C.MS$", msg);
    ASSERT_EQ(inst.run(), 0) << inst.output();
    EXPECT_FALSE(fs::exists(inst.in() + "C.MSG")) << inst.report();
    EXPECT_EQ(px::test::read_file(inst.out() + "C.MS$"), msg);
    const std::string said = "stays in the spool for another pass: the phrase file " + inst.install() +
                             "phrases.txt cannot be opened: it is";
    const std::string report = inst.report();
    const std::size_t at = report.rfind(said);  // this pass's line
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_NE(report.find(planted.said, at), std::string::npos) << report.substr(at);
  }

  // Mended, the next pass searches it.
  fs::remove_all(inst.install() + "phrases.txt");
  inst.write("phrases.txt", "moved to Tuesday,1,0,0,100\n");
  ASSERT_EQ(inst.run(), 0) << inst.output();
  EXPECT_TRUE(fs::exists(inst.quarantine() + "C.MSG")) << inst.report();
}

// A NUL byte in the phrase file would cut its line short (the phrase, or
// the flags that give it its action, would be lost): the mail waits and the
// report names the line, until the file is mended.
TEST(Pipeline, PhraseFileWithANulByteKeepsTheMailWaiting) {
  GatewayInstall inst("content-nul", "ContentControlEnabled=1\n");
  const std::string msg = Corpus("plain");
  inst.write("phrases.txt", std::string("unrelated words,0,1,0,100\nmoved to\0 Tuesday,1,0,0,100\n", 54));
  inst.spool("C.MS$", msg);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  EXPECT_FALSE(fs::exists(inst.in() + "C.MSG")) << inst.report();
  EXPECT_FALSE(fs::exists(inst.quarantine() + "C.MSG")) << inst.report();
  EXPECT_EQ(px::test::read_file(inst.out() + "C.MS$"), msg);
  EXPECT_NE(inst.report().find("stays in the spool for another pass: the phrase file " + inst.install() +
                               "phrases.txt cannot be read whole: it holds a NUL byte on line 2"),
            std::string::npos)
      << inst.report();

  inst.write("phrases.txt", "unrelated words,0,1,0,100\nmoved to Tuesday,1,0,0,100\n");
  ASSERT_EQ(inst.run(), 0) << inst.output();
  EXPECT_TRUE(fs::exists(inst.quarantine() + "C.MSG")) << inst.report();
}

// A phrase line is read whole however long: read in pieces, its score
// padded past the 1,999th character would be cut (the mail let through), and
// the piece that holds the flags would be searched as a phrase of its own
// ("Tuesday" below, in the mail though the administrator's phrase is not).
TEST(Pipeline, PhraseLinesAreReadWholeHoweverLong) {
  GatewayInstall inst("content-long", "ContentControlEnabled=1\n");
  const std::string msg = Corpus("plain");
  // "moved to Tuesday" (in the mail) to quarantine, its score 100 padded
  // with zeros to a line of `size` characters.
  auto padded = [](std::size_t size) {
    const std::string head = "moved to Tuesday,1,0,0,";
    return head + std::string(size - head.size() - 3, '0') + "100";
  };
  struct Case {
    std::string what;
    std::string line;
    bool quarantined;
  } cases[] = {
      {"1,999 characters", padded(1999), true},
      {"2,000 characters", padded(2000), true},
      {"a long phrase whose tail is in the mail", std::string(1999, 'x') + "Tuesday,1,0,0,100", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(inst.quarantine() + "C.MSG");
    fs::remove(inst.in() + "C.MSG");
    inst.write("phrases.txt", "unrelated words,0,1,0,100\n" + c.line + "\n");
    inst.spool("C.MS$", msg);
    ASSERT_EQ(inst.run(), 0) << inst.output();
    EXPECT_FALSE(fs::exists(inst.out() + "C.MS$")) << inst.report();
    EXPECT_EQ(fs::exists(inst.quarantine() + "C.MSG"), c.quarantined) << inst.report();
    EXPECT_EQ(fs::exists(inst.in() + "C.MSG"), !c.quarantined) << inst.report();
  }
}

TEST(Pipeline, LoneDotRebuildsTheMessage) {
  GatewayInstall inst("dot");
  const std::string msg =
      "X-Really-To: <bob@example.com>\r\nFrom: a@remote.example\r\nSubject: dot\r\n\r\n"
      "one\r\n..\r\ntwo\r\n";
  inst.spool("D.MS$", msg);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  const std::string out = inst.delivered("D.MSG");
  EXPECT_NE(out.find("one\r\n..\r\ntwo\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Subject: dot\r\n"), std::string::npos) << out;
}

// Text that came in a transfer encoding is scanned whatever the census
// says (here by the command-line scanner): a base64 text body, an unnamed
// base64 text part beside the body, a quoted-printable first part. EICAR
// in it never goes on; with clean text the mail goes on byte for byte.
TEST(Pipeline, TextThatCameEncodedIsScanned) {
  GatewayInstall inst("encoded-text");
  const char* shapes[] = {"body_base64", "text_part_base64", "first_part_qp"};
  for (const char* shape : shapes) {
    inst.spool(px::to_upper_ascii(shape) + "_C.MS$", Shape(shape, "clean text\r\n"));
    inst.spool(px::to_upper_ascii(shape) + "_V.MS$", Shape(shape, px::test::kEicar));
  }
  ASSERT_EQ(inst.run(), 0) << inst.output();
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    EXPECT_EQ(inst.delivered(px::to_upper_ascii(shape) + "_C.MSG"), Shape(shape, "clean text\r\n"));
    const std::string out = inst.delivered(px::to_upper_ascii(shape) + "_V.MSG");
    const shapes::Filled sent = shapes::Fill(ShapesDir() + shape + ".eml", px::test::kEicar, "eicar.com");
    EXPECT_EQ(out.find(px::test::kEicar), std::string::npos) << out;
    for (const std::string& form : sent.forms) EXPECT_EQ(out.find(form), std::string::npos) << form << "\n" << out;
  }
  EXPECT_EQ(inst.report().find("Only .ATT (non-specific) attachments. Ignoring."), std::string::npos);
}

// The scan-control group without virus scanning (ScanControlPolicy bit 1
// clear): a recipient's exemption switches scanning off as configured; a
// sender's, which anyone can forge, never does.
TEST(Pipeline, SenderExemptionNeverSwitchesOffVirusScanning) {
  struct Case {
    const char* settings;
    bool scanned;
  } cases[] = {
      {"DoNotScanMailsFromUser=mallory@outside.example\nScanControlPolicy=8\n", true},
      {"ScanMailsOnlyFromUser=alice@outside.example\nScanControlPolicy=8\n", true},
      {"DoNotScanMailsToUser=bob\nScanControlPolicy=8\n", false},
  };
  const std::string virus =
      "X-Really-To: <bob@example.com>\r\nFrom: mallory@outside.example\r\nSubject: v\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=\"x.com\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      Base64(px::test::kEicar) + "\r\n--b--\r\n";
  for (const auto& c : cases) {
    GatewayInstall inst("sender-exempt", c.settings);
    inst.spool("V.MS$", virus);
    ASSERT_EQ(inst.run(), 0) << inst.output();
    const std::string out = inst.delivered("V.MSG");
    ASSERT_FALSE(out.empty()) << c.settings << inst.output();
    EXPECT_EQ(out.find("x.com") == std::string::npos, c.scanned) << c.settings << out;
    EXPECT_EQ(inst.report().find("Not doing Virus Scanning of Att") == std::string::npos, c.scanned) << c.settings;
  }
}

// A message the splitter holds (a TNEF stream cut short) never goes on: it
// is kept in the quarantine directory, or, where there is none, set aside
// in the spool; the report says why.
TEST(Pipeline, HeldMessageIsQuarantinedOrSetAside) {
  const std::string stream = shapes::TnefStream({{"A.TXT", "text", "a.txt"}});
  const std::string held =
      "X-Really-To: <bob@example.com>\r\nFrom: mallory@outside.example\r\nSubject: h\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
      "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      Base64(stream.substr(0, stream.size() - 3)) + "\r\n--b--\r\n";
  for (const bool quarantine : {true, false}) {
    SCOPED_TRACE(quarantine ? "quarantine directory" : "none");
    GatewayInstall inst("held");
    if (!quarantine) fs::remove_all(inst.quarantine());
    inst.spool("H.MS$", held);
    ASSERT_EQ(inst.run(), 0) << inst.output();
    EXPECT_FALSE(fs::exists(inst.in() + "H.MSG"));
    EXPECT_EQ(px::test::read_file((quarantine ? inst.quarantine() : inst.out()) + (quarantine ? "H.MSG" : "H.MS!")),
              held);
    EXPECT_NE(inst.report().find("The message is held in the quarantine: a TNEF attachment in it cannot be read to "
                                 "its end"),
              std::string::npos)
        << inst.report();
  }
}

}  // namespace px::engine
