// Splitter: containers mail readers open beyond MIME. The content of
// opaque-signed S/MIME, taken apart as a mail inside the part (or, for a
// signed file, a file of its own under its name), also where it comes
// packed in TNEF or encoded in text; TNEF streams and S/MIME parts that
// cannot be read to their end, which hold the message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/mime/message_test_support.h"
#include "engine/mime/pkcs7_test_support.h"
#include "engine/mime/rebuild.h"
#include "engine/mime/split_test_support.h"
#include "engine/mime/splitter.h"
#include "engine/mime/yenc_test_support.h"

namespace px::engine {
namespace {

const std::string kHead = "X-Really-To: <bob@example.com>\r\nFrom: a@x.example\r\nSubject: s\r\nMIME-Version: 1.0\r\n";

std::string Part(const std::string& type, const std::string& name, const std::string& bytes) {
  return "Content-Type: " + type + (name.empty() ? "" : "; name=\"" + name + "\"") +
         "\r\nContent-Transfer-Encoding: base64\r\n" +
         (name.empty() ? "" : "Content-Disposition: attachment; filename=\"" + name + "\"\r\n") + "\r\n" +
         Base64(bytes);
}
std::string Multipart(const std::vector<std::string>& parts) {
  std::string m = kHead + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (const auto& p : parts) m += "--b\r\n" + p;
  return m + "--b--\r\n";
}
const std::string kText = "Content-Type: text/plain\r\n\r\nsee the attachment\r\n";

// The kept file holding `bytes` named `name` among the parts the scanner
// and the policy see, or null.
const PartNode* File(const std::string& name, const std::string& bytes) {
  for (const auto& n : part_list())
    if (n.is_attachment == 1 && n.state != kPartRemoved && n.name == name && px::test::read_file(n.path) == bytes)
      return &n;
  return nullptr;
}

std::string Names() {
  std::string out;
  for (const auto& n : part_list())
    if (n.is_attachment == 1) out += "K" + std::to_string(n.kind) + " " + n.name.value_or("-") + "\n";
  return out;
}

// Splits `message`, which is taken apart without a fault and held for a
// reason holding `held` ("" not held).
void SplitTakingApart(SplitBench& bench, const std::string& message, const std::string& held) {
  const SplitResult r = bench.Split(message);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.not_split, "");
  if (held.empty())
    EXPECT_EQ(r.held, "");
  else
    EXPECT_NE(r.held.find(held), std::string::npos) << r.held;
}

// Removes `file` (found as `name` holding `bytes`) and delivers the
// message: the file that carries it goes, `kept` (when given) is still
// delivered, and the message delivered, taken apart again, shows the file
// no more.
void ExpectGoneOnceRemoved(SplitBench& bench, PartNode& file, const std::string& name, const std::string& bytes,
                           const std::string& kept) {
  MarkPartRemoved(file);
  ASSERT_TRUE(RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool));
  const std::string delivered = px::test::read_file(bench.path());
  if (!kept.empty()) {
    EXPECT_NE(delivered.find(kept), std::string::npos) << delivered;
  }
  const SplitResult again = bench.Split(delivered);
  ASSERT_TRUE(again.started);
  EXPECT_EQ(again.error, 0);
  EXPECT_EQ(again.held, "");
  EXPECT_EQ(File(name, bytes), nullptr) << Names();
}

// Opaque-signed mail in each form it comes in: its signed content is taken
// apart as a mail inside the part, so the file in it is scanned and judged
// under its name and belongs to the part; a signed file is a file of its
// own. Encrypted data and detached signatures give nothing and hold
// nothing; a part that says it is S/MIME and cannot be read holds the
// message.
TEST(SplitterContainers, OpaqueSignedContentIsTakenApart) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("smime-" + std::to_string(::getpid()));
  const smimetest::Signer signer;
  const std::string script = "MsgBox 1\r\n";
  const std::string entity = smimetest::SignedEntity("update.vbs", script);
  const std::string p7m = signer.Signed(entity);
  const std::string top = kHead +
                          "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"smime.p7m\"\r\n"
                          "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
                          "filename=\"smime.p7m\"\r\n\r\n" +
                          Base64(p7m);
  const std::string top_undisposed = kHead +
                                     "Content-Type: application/x-pkcs7-mime; smime-type=signed-data\r\n"
                                     "Content-Transfer-Encoding: base64\r\n\r\n" +
                                     Base64(p7m);
  const std::string damaged = p7m.substr(0, p7m.size() / 2);
  struct Case {
    const char* what;
    std::string message;
    std::string name, bytes;  // the file found ("" none)
    std::string held;         // a piece of why the message is held ("" not held)
  } cases[] = {
      {"the whole body", top, "update.vbs", script, ""},
      {"the whole body, no name or disposition", top_undisposed, "update.vbs", script, ""},
      {"a part", Multipart({kText, Part("application/pkcs7-mime; smime-type=signed-data", "smime.p7m", p7m)}),
       "update.vbs", script, ""},
      {"a part named smime.p7m only", Multipart({kText, Part("application/octet-stream", "smime.p7m", p7m)}),
       "update.vbs", script, ""},
      {"signed twice",
       Multipart({Part("application/pkcs7-mime", "smime.p7m",
                       signer.Signed("Content-Type: application/pkcs7-mime; name=\"smime.p7m\"\r\n"
                                     "Content-Transfer-Encoding: base64\r\n\r\n" +
                                     Base64(p7m)))}),
       "update.vbs", script, ""},
      {"a signed file", Multipart({kText, Part("application/octet-stream", "evil.vbs.p7m", signer.Signed(script))}),
       "evil.vbs", script, ""},
      {"a file signed twice",
       Multipart({kText, Part("application/octet-stream", "evil.vbs.p7m.p7m", signer.Signed(signer.Signed(script)))}),
       "evil.vbs", script, ""},
      {"enveloped",
       Multipart({Part("application/pkcs7-mime; smime-type=enveloped-data", "smime.p7m", signer.Enveloped(entity))}),
       "", "", ""},
      {"detached", Multipart({Part("application/pkcs7-mime", "smime.p7m", signer.Signed(entity, true))}), "", "", ""},
      {"damaged", Multipart({kText, Part("application/pkcs7-mime", "smime.p7m", damaged)}), "", "",
       "an S/MIME part in it cannot be read"},
      {"damaged, only its name ends .p7m", Multipart({kText, Part("application/octet-stream", "x.p7m", damaged)}), "",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SplitTakingApart(bench, c.message, c.held);
    if (c.name.empty()) {
      EXPECT_EQ(File("update.vbs", script), nullptr) << Names();
      continue;
    }
    const PartNode* found = File(c.name, c.bytes);
    ASSERT_NE(found, nullptr) << Names();
    EXPECT_EQ(found->kind, kPartEmbeddedUuencoded);
    // It belongs to the part that holds the signed data, which goes when
    // it is removed.
    bool host = false;
    for (const auto& n : part_list())
      host = host || (n.path == found->embedded_in && (n.kind == kPartAttachment || n.kind == kPartBodyText));
    EXPECT_TRUE(host) << Names();
  }
}

// The node whose work file is `path`, or null.
const PartNode* NodeAt(const std::string& path) {
  for (const auto& n : part_list())
    if (n.path == path && n.kind != kPartBoundaryText && n.kind != kPartHeaderText) return &n;
  return nullptr;
}

// Signed data where readers open it beyond a MIME part: packed in a TNEF
// attachment (Outlook opens an attached smime.p7m or "name.ext.p7m") and
// uuencoded, yEnc- or BinHex-encoded in text. Its content is judged as a
// part's is: a signed mail's attachments, a signed file under its name
// without ".p7m", opened twice when signed twice; it belongs to the file
// that carries it, and when it is removed that file goes and the message
// delivered shows it no more. Signed content that is TNEF (by its name or
// its signature alone) is cut, its packed files judged as a WINMAIL.DAT's
// and a packed signed TNEF opened in turn; when one of them is removed, the
// signed file goes whole. Encrypted data stays packed; a file named
// smime.p7m that cannot be read holds the message; a TNEF attachment
// without S/MIME gives nothing more.
TEST(SplitterContainers, SignedDataPackedInTnefOrEncodedInTextIsOpened) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("smime-in-" + std::to_string(::getpid()));
  const std::string bh = std::string(PX_BIN_DIR) + "/bh";
  if (std::filesystem::exists(bh))
    std::filesystem::copy_file(bh, Engine().install_dir + "bh", std::filesystem::copy_options::overwrite_existing);
  const smimetest::Signer signer;
  const std::string script = "MsgBox 1\r\n";
  const std::string pdf = "%PDF-1.4 report\r\n";
  const std::string p7m = signer.Signed(smimetest::SignedEntity("update.vbs", script));
  const std::string damaged = p7m.substr(0, p7m.size() / 2);
  const std::string signed_tnef = signer.Signed(shapes::TnefStream({{"EVIL~1.VBS", script, "evil.vbs"}}));
  auto packed = [](const std::string& title, const std::string& data, const std::string& long_name) {
    return shapes::TnefStream({{"A.TXT", "text", "a.txt"}, {title, data, long_name}});
  };
  auto winmail = [](const std::string& stream) {
    return Multipart({kText, Part("application/ms-tnef", "winmail.dat", stream)});
  };
  auto uu = [](const std::string& name, const std::string& bytes) {
    return "begin 644 " + name + "\r\n" + shapes::UuLines(bytes) + "end\r\n";
  };
  auto in_text = [](const std::string& block) { return kHead + "\r\nsee below\r\n\r\n" + block; };
  auto in_part = [](const std::string& block) {
    return Multipart({kText, "Content-Type: text/plain\r\n\r\nsee below\r\n" + block});
  };
  auto invite = [](const std::string& name, const std::string& bytes) {
    std::string b64 = Base64(bytes), folded;
    b64.erase(std::remove_if(b64.begin(), b64.end(), [](char ch) { return ch == '\r' || ch == '\n'; }), b64.end());
    for (std::size_t at = 0; at < b64.size(); at += 72) folded += (at ? "\r\n " : "") + b64.substr(at, 72);
    return Multipart({kText,
                      "Content-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n"
                      "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=" +
                          name + ":" + folded + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"});
  };
  const std::string binhex = "(This file must be converted with BinHex 4.0)\r\n\r\n" +
                             shapes::BinHexLines("smime.p7m", p7m, false) + "Regards\r\n";
  struct Case {
    const char* what;
    std::string message;
    std::string name, bytes;  // the file found ("" none)
    int holder;               // the kind of the node that carries it
    std::string kept;         // text still delivered once it is removed
    std::string held;         // a piece of why the message is held ("" not held)
  } cases[] = {
      {"TNEF, smime.p7m", winmail(packed("SMIME~1.P7M", p7m, "smime.p7m")), "update.vbs", script, kTnefContent,
       "see the attachment", ""},
      {"TNEF, a signed file", winmail(packed("EVIL~1.P7M", signer.Signed(script), "evil.vbs.p7m")), "evil.vbs", script,
       kTnefContent, "see the attachment", ""},
      {"TNEF uuencoded in the text, smime.p7m", in_text(uu("winmail.dat", packed("SMIME~1.P7M", p7m, "smime.p7m"))),
       "update.vbs", script, kTnefContent, "see below", ""},
      {"uuencoded in the text, a signed file", in_text(uu("report.pdf.p7m", signer.Signed(pdf))), "report.pdf", pdf,
       kPartUuencoded, "see below", ""},
      {"yEnc in the text, a file signed twice",
       in_text(yenctest::Block("evil.vbs.p7m.p7m", signer.Signed(signer.Signed(script)))), "evil.vbs", script,
       kPartUuencoded, "see below", ""},
      {"BinHex in the text, smime.p7m", in_text(binhex), "update.vbs", script, kPartAttachment, "Regards", ""},
      {"BinHex in a part, a signed file",
       Multipart({kText, "Content-Type: application/mac-binhex40; name=\"x.hqx\"\r\n\r\n" +
                             shapes::BinHexLines("evil.vbs.p7m", signer.Signed(script), false)}),
       "evil.vbs", script, kPartAttachment, "see the attachment", ""},
      {"uuencoded in a text part, smime.p7m", in_part(uu("smime.p7m", p7m)), "update.vbs", script,
       kPartEmbeddedUuencoded, "see the attachment", ""},
      {"a calendar's file, smime.p7m", invite("smime.p7m", p7m), "update.vbs", script, kPartEmbeddedUuencoded,
       "see the attachment", ""},
      {"winmail.dat.p7m",
       Multipart({kText, Part("application/pkcs7-mime; smime-type=signed-data", "winmail.dat.p7m", signed_tnef)}),
       "evil.vbs", script, kPartAttachment, "see the attachment", ""},
      {"TNEF, winmail.dat.p7m", winmail(packed("WINMAIL~1.P7M", signed_tnef, "winmail.dat.p7m")), "evil.vbs", script,
       kTnefContent, "see the attachment", ""},
      {"uuencoded in the text, signed TNEF by its signature, holding winmail.dat.p7m",
       in_text(uu("mail.p7m", signer.Signed(packed("WINMAIL~1.P7M", signed_tnef, "winmail.dat.p7m")))), "evil.vbs",
       script, kTnefContent, "see below", ""},
      {"TNEF, encrypted", winmail(packed("SMIME~1.P7M", signer.Enveloped(script), "smime.p7m")), "", "", 0, "", ""},
      {"TNEF, smime.p7m damaged", winmail(packed("SMIME~1.P7M", damaged, "smime.p7m")), "", "", 0, "",
       "an S/MIME part in it cannot be read"},
      {"TNEF, damaged, only its name ends .p7m", winmail(packed("X~1.P7M", damaged, "x.p7m")), "", "", 0, "", ""},
      {"uuencoded in the text, smime.p7m damaged", in_text(uu("smime.p7m", damaged)), "", "", 0, "",
       "an S/MIME part in it cannot be read"},
      {"TNEF without S/MIME", winmail(shapes::TnefStream({{"A.TXT", "text", "a.txt"}})), "", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SplitTakingApart(bench, c.message, c.held);
    if (c.name.empty()) {
      for (const auto& n : part_list()) EXPECT_NE(n.kind, kPartEmbeddedUuencoded) << Names();
      continue;
    }
    PartNode* found = const_cast<PartNode*>(File(c.name, c.bytes));
    EXPECT_NE(found, nullptr) << Names();
    if (!found) continue;
    // The signed content it is (or the signed TNEF file it is packed in).
    const PartNode* content = found->kind == kTnefContent ? NodeAt(found->tnef_source) : found;
    ASSERT_NE(content, nullptr) << Names();
    EXPECT_EQ(content->kind, kPartEmbeddedUuencoded);
    const PartNode* holder = NodeAt(content->embedded_in);
    EXPECT_TRUE(holder && holder->kind == c.holder) << Names();
    // Removed, the file that carries it goes.
    ExpectGoneOnceRemoved(bench, *found, c.name, c.bytes, c.kept);
  }
}

// Signed data nested as deep as a mail makes it: signed TNEF files packed
// in one another are taken apart down to kEncodedMailDepthMax levels, a
// file signed over and over opened as often; one level more and the
// message is not taken apart.
TEST(SplitterContainers, SignedDataNestedBeyondTheBoundIsNotTakenApart) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("smime-deep-" + std::to_string(::getpid()));
  const smimetest::Signer signer;
  const std::string script = "MsgBox 1\r\n";
  std::vector<std::string> tnef_levels;  // [k]: k + 1 signed TNEF files, one in the other
  std::string stream = shapes::TnefStream({{"EVIL~1.VBS", script, "evil.vbs"}});
  std::string file = script, file_name = "evil.vbs";
  for (int level = 0; level <= kEncodedMailDepthMax; ++level) {
    tnef_levels.push_back(signer.Signed(stream));
    stream = shapes::TnefStream({{"WINMAIL~1.P7M", tnef_levels.back(), "winmail.dat.p7m"}});
    file = signer.Signed(file);
    file_name += ".p7m";
  }
  auto attached = [](const std::string& name, const std::string& bytes) {
    return Multipart({kText, Part("application/octet-stream", name, bytes)});
  };
  struct Case {
    const char* what;
    std::string message;
    std::string not_split;  // a piece of why ("" taken apart, the script found)
  } cases[] = {
      {"signed TNEF, as deep as the bound", attached("winmail.dat.p7m", tnef_levels[kEncodedMailDepthMax - 1]), ""},
      {"signed TNEF, one level deeper", attached("winmail.dat.p7m", tnef_levels[kEncodedMailDepthMax]),
       "signed TNEF files and mails inside it nest deeper than"},
      {"a file signed once more than the bound", attached(file_name, file), "signed data inside it nests deeper than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SplitResult r = bench.Split(c.message);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.held, "");
    if (c.not_split.empty()) {
      EXPECT_EQ(r.not_split, "");
      EXPECT_NE(File("evil.vbs", script), nullptr) << Names();
    } else {
      EXPECT_NE(r.not_split.find(c.not_split), std::string::npos) << r.not_split;
    }
  }
}

// A TNEF stream that cannot be read to its end (cut short, a checksum that
// does not match), as a part, a uuencoded block or inside a mail inside a
// part: the message is held, and every reading still shows what can be cut
// out of it. Read whole, nothing is held.
TEST(SplitterContainers, TnefNotReadToItsEndHoldsTheMessage) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("tnef-held-" + std::to_string(::getpid()));
  const std::string script = "MsgBox 1\r\n";
  const std::string stream = shapes::TnefStream({{"EVIL~1.VBS", script, "evil.vbs"}, {"A.TXT", "text", "a.txt"}});
  std::string bad_checksum = stream;
  bad_checksum[bad_checksum.find(script) + 2] ^= 0x01;  // "MsgBox" no longer sums up
  auto winmail = [](const std::string& bytes) { return Part("application/ms-tnef", "winmail.dat", bytes); };
  auto uuencoded = [](const std::string& bytes) {
    return kHead + "\r\nsee below\r\n\r\nbegin 644 winmail.dat\r\n" + shapes::UuLines(bytes) + "end\r\n";
  };
  auto forwarded = [&](const std::string& bytes) {
    return Multipart({kText, "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                 Base64("Content-Type: multipart/mixed; boundary=\"i\"\r\n\r\n--i\r\n" +
                                        winmail(bytes) + "--i--\r\n")});
  };
  const std::string cut = stream.substr(0, stream.size() - 5);
  struct Case {
    const char* what;
    std::string message;
    std::string held;  // a piece of why ("" not held)
  } cases[] = {
      {"whole", Multipart({kText, winmail(stream)}), ""},
      {"cut short", Multipart({kText, winmail(cut)}), "runs past the end"},
      {"a checksum wrong", Multipart({kText, winmail(bad_checksum)}), "does not match"},
      {"uuencoded, whole", uuencoded(stream), ""},
      {"uuencoded, cut short", uuencoded(cut), "runs past the end"},
      {"in a forwarded mail, whole", forwarded(stream), ""},
      {"in a forwarded mail, a checksum wrong", forwarded(bad_checksum), "does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SplitResult r = bench.Split(c.message);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.error, 0);
    if (c.held.empty()) {
      EXPECT_EQ(r.held, "");
      EXPECT_NE(File("evil.vbs", script), nullptr) << Names();
      continue;
    }
    EXPECT_NE(r.held.find("a TNEF attachment in it cannot be read to its end"), std::string::npos) << r.held;
    EXPECT_NE(r.held.find(c.held), std::string::npos) << r.held;
    // Scanned whole: the readings show the file as far as it is there.
    part_list().Release(false);
    EXPECT_GT(AddAttachmentsOfEveryReading(CurrentMessage(), bench.work()), 0);
    bool found = false;
    for (const auto& n : part_list()) found = found || (n.is_attachment == 1 && n.name == "evil.vbs");
    EXPECT_TRUE(found) << Names();
  }
}

// A uuencoded file damaged after lines that decoded (readers that decode
// on past the damage take out more than was scanned) holds the message, in
// the message text and in a text part; one that decodes whole, or whose
// first line is already damaged, does not.
TEST(SplitterContainers, UuencodedFileDamagedAfterItsFirstLinesHoldsTheMessage) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("uu-held-" + std::to_string(::getpid()));
  const std::string good = "begin 644 a.txt\r\n#86)C\r\n#86)C\r\n`\r\nend\r\n";
  const std::string damaged = "begin 644 a.txt\r\n#86)C\r\nM!!!!\r\n#86)C\r\n`\r\nend\r\n";
  const std::string first_damaged = "begin 666 a.txt\r\nM!!!!\r\nend\r\n";
  auto in_text = [](const std::string& block) { return kHead + "\r\ntext before\r\n" + block; };
  auto in_part = [](const std::string& block) {
    return Multipart({"Content-Type: text/plain\r\n\r\nsee\r\n",
                      "Content-Type: text/plain\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n" +
                          Base64("text\r\n" + block)});
  };
  struct Case {
    const char* what;
    std::string message;
    bool held;
  } cases[] = {
      {"in the text, whole", in_text(good), false},
      {"in the text, damaged", in_text(damaged), true},
      {"in the text, its first line damaged", in_text(first_damaged), false},
      {"in a text part, whole", in_part(good), false},
      {"in a text part, damaged", in_part(damaged), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SplitResult r = bench.Split(c.message);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.held.empty(), !c.held) << r.held;
    if (c.held) {
      EXPECT_NE(r.held.find("a uuencoded file in it"), std::string::npos) << r.held;
    }
  }
}

// What readers that do not open a container show of it as one file: a Sun
// attachment body whole, a mail that is the message's body in a transfer
// encoding, decoded, under its name. The file is scanned and judged beside
// the container's parts; removed, it takes along everything read from its
// lines, and the message delivered, taken apart again, shows none of it.
TEST(SplitterContainers, FilesReadersShowOfAWholeContainerGoWhole) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("whole-" + std::to_string(::getpid()));
  const std::string sun_body =
      "----------\r\nX-Sun-Data-Type: text\r\nX-Sun-Data-Name: text\r\n\r\nPlease see the attachment.\r\n"
      "----------\r\nX-Sun-Data-Type: default\r\nX-Sun-Data-Name: update.vbs\r\n\r\nMsgBox 1\r\n";
  const std::string mail =
      "From: c@y.example\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" +
      kText + "--b\r\n" + Part("application/octet-stream", "update.vbs", "MsgBox 1\r\n") + "--b--\r\n";
  // update.vbs among the files scanned and judged.
  auto shown = [] {
    for (const auto& n : part_list())
      if (n.is_attachment == 1 && n.state != kPartRemoved && n.name == "update.vbs") return true;
    return false;
  };
  struct Case {
    const char* what;
    std::string message;
    std::string name;   // of the file shown whole ("" the engine's work file name)
    std::string bytes;  // its bytes (a final line end aside)
    int holder;         // the kind of the node that carries it (0 none: its lines do)
  } cases[] = {
      {"a Sun attachment body", kHead + "Content-Type: X-sun-attachment\r\n\r\n" + sun_body, "", sun_body, 0},
      {"a named mail in quoted-printable",
       kHead + "Content-Type: message/rfc822; name=\"fwd.eml\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           shapes::QuotedPrintable(mail),
       "fwd.eml", mail, kPartBodyText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SplitTakingApart(bench, c.message, "");
    EXPECT_TRUE(shown()) << Names();
    auto without_end = [](std::string b) { return b.ends_with("\r\n") ? b.substr(0, b.size() - 2) : b; };
    PartNode* whole = nullptr;
    for (auto& n : part_list())
      if (n.kind == kPartEmbeddedUuencoded && n.is_attachment == 1 &&
          without_end(px::test::read_file(n.path)) == without_end(c.bytes))
        whole = &n;
    ASSERT_NE(whole, nullptr) << Names();
    if (!c.name.empty()) {
      EXPECT_EQ(whole->name, c.name);
    }
    const PartNode* holder = NodeAt(whole->embedded_in);
    EXPECT_EQ(holder ? holder->kind : 0, c.holder) << Names();
    MarkPartRemoved(*whole);
    ASSERT_TRUE(RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool));
    const std::string delivered = px::test::read_file(bench.path());
    EXPECT_NE(delivered.find("Subject: s\r\n"), std::string::npos) << delivered;
    const SplitResult again = bench.Split(delivered);
    ASSERT_TRUE(again.started);
    EXPECT_FALSE(shown()) << Names();
  }
}

// What a Mac unpacker (StuffIt, hexbin) shows of a BinHex text beside the
// decoded data fork: the resource fork, and the forks of a further BinHex
// stream in the same part. Each is scanned and judged under the name it is
// shown by, carried by the part or block that holds the text: removed, that
// goes, and the message delivered shows the file no more. In a BinHex
// attachment, a block in the message text and a block in a text part.
TEST(SplitterContainers, BinHexForksAMacUnpackerShowsAreJudged) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("binhex-forks-" + std::to_string(::getpid()));
  const std::string bh = std::string(PX_BIN_DIR) + "/bh";
  ASSERT_TRUE(std::filesystem::exists(bh));
  std::filesystem::copy_file(bh, Engine().install_dir + "bh", std::filesystem::copy_options::overwrite_existing);
  const std::string intro = "(This file must be converted with BinHex 4.0)\r\n\r\n";
  const std::string script = "MsgBox 1\r\n", data = "Mac text\r\n";
  const std::string rsrc = intro + shapes::BinHexLines("notes.txt", data, false, px::test::kEicar);
  const std::string second = intro + shapes::BinHexLines("notes.txt", data, false) + "\r\n" + intro +
                             shapes::BinHexLines("update.vbs", script, false);
  auto attachment = [](const std::string& text) {
    return Multipart({kText, "Content-Type: application/mac-binhex40; name=\"notes.hqx\"\r\n\r\n" + text});
  };
  struct Case {
    const char* what;
    std::string message;
    std::string name, bytes;  // the further file
    std::string kept;         // text still delivered once it is removed
  } cases[] = {
      {"resource fork, attachment", attachment(rsrc), "notes_txt.rsrc", px::test::kEicar, "see the attachment"},
      {"second stream, attachment", attachment(second), "update.vbs", script, "see the attachment"},
      {"resource fork, message text", kHead + "\r\nsee below\r\n\r\n" + rsrc + "\r\nRegards\r\n", "notes_txt.rsrc",
       px::test::kEicar, "see below"},
      {"resource fork, text part", Multipart({kText, "Content-Type: text/plain\r\n\r\nsee below\r\n" + rsrc}),
       "notes_txt.rsrc", px::test::kEicar, "see the attachment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SplitTakingApart(bench, c.message, "");
    EXPECT_NE(File("notes.txt", data), nullptr) << Names();
    PartNode* found = const_cast<PartNode*>(File(c.name, c.bytes));
    ASSERT_NE(found, nullptr) << Names();
    EXPECT_EQ(found->kind, kPartEmbeddedUuencoded);
    EXPECT_NE(NodeAt(found->embedded_in), nullptr) << Names();
    ExpectGoneOnceRemoved(bench, *found, c.name, c.bytes, c.kept);
  }
}

// A message attached to a message in Outlook's form: its TNEF stream packed
// as an object in an attachment's MAPI properties (a WINMAIL.DAT inside the
// WINMAIL.DAT). Outlook shows that message's attachments when it is
// opened: they are cut out and judged in turn, under their names, each
// carried by the packed message (removed, its whole attachment group goes
// from the WINMAIL.DAT delivered, the others stay).
TEST(SplitterContainers, TnefMessageInsideTnefShowsItsAttachments) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("tnef-in-tnef-" + std::to_string(::getpid()));
  const std::string script = "MsgBox 1\r\n";
  const std::string inner = shapes::TnefStream({{"EVIL~1.VBS", script, "evil.vbs"}}, "Fwd");
  const std::string twice = shapes::TnefStream({{"MSG", inner, "", shapes::TnefFile::kObject}}, "Fwd: Fwd");
  auto winmail = [](const std::string& packed) {
    return Multipart({kText, Part("application/ms-tnef", "winmail.dat",
                                  shapes::TnefStream(
                                      {{"A.TXT", "text", "a.txt"}, {"MSG", packed, "", shapes::TnefFile::kObject}}))});
  };
  for (const std::string& packed : {inner, twice}) {
    SCOPED_TRACE(packed == inner ? "one level" : "two levels");
    SplitTakingApart(bench, winmail(packed), "");
    PartNode* found = const_cast<PartNode*>(File("evil.vbs", script));
    ASSERT_NE(found, nullptr) << Names();
    EXPECT_EQ(found->kind, kTnefContent);
    const PartNode* message = NodeAt(found->tnef_source);
    ASSERT_NE(message, nullptr) << Names();
    EXPECT_EQ(message->kind, kTnefContent);
    ExpectGoneOnceRemoved(bench, *found, "evil.vbs", script, "see the attachment");
    EXPECT_NE(File("a.txt", "text"), nullptr) << Names();
  }
}

}  // namespace
}  // namespace px::engine
