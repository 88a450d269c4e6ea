// Content control's phrases against the text a mail reader shows, run by
// the real engine program over a spool directory: a phrase a reader shows
// plainly is found however the sender wrote it where the engine reads the
// text as the reader shows it (a transfer encoding of the body, encoded
// words of the subject, a TAB or a fold between words, a charset that does
// not spell ASCII as ASCII, markup and character references of an HTML
// part, a mail forwarded inline, a long text); text the search does not
// read (a named attachment, an inline text part after the first) and what
// a reader shows as other words pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/engine_test_support.h"

namespace px::engine {

namespace fs = std::filesystem;

namespace {

const std::string kBoundary = "=_phrase_b1";

std::string Head(const std::string& subject) { return MailFromOutside(subject, "phrase") + "MIME-Version: 1.0\r\n"; }

// A message whose whole body is `body` of `type`, in `encoding` ("" none).
std::string Single(const std::string& type, const std::string& encoding, const std::string& body,
                   const std::string& subject = "offer") {
  std::string m = Head(subject) + "Content-Type: " + type + "\r\n";
  if (!encoding.empty()) m += "Content-Transfer-Encoding: " + encoding + "\r\n";
  return m + "\r\n" + body;
}

// A multipart message of `parts` (each its part headers, an empty line and
// its content).
std::string Multipart(const std::string& subtype, const std::vector<std::string>& parts) {
  std::string m = Head("offer") + "Content-Type: multipart/" + subtype + "; boundary=\"" + kBoundary + "\"\r\n\r\n";
  for (const auto& p : parts) m += "--" + kBoundary + "\r\n" + p + "\r\n";
  return m + "--" + kBoundary + "--\r\n";
}

std::string Part(const std::string& type, const std::string& encoding, const std::string& body,
                 const std::string& disposition = "") {
  std::string p = "Content-Type: " + type + "\r\n";
  if (!encoding.empty()) p += "Content-Transfer-Encoding: " + encoding + "\r\n";
  if (!disposition.empty()) p += "Content-Disposition: " + disposition + "\r\n";
  return p + "\r\n" + body;
}

const std::string kPlain = "text/plain; charset=us-ascii";
const std::string kHtml = "text/html; charset=us-ascii";
const std::string kHello = Part(kPlain, "", "Hello Bob,\r\nsee below.\r\n");

std::string Utf16(const std::string& ascii, bool little) {
  std::string out;
  for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

struct Case {
  const char* file;
  std::string mail;
  bool found;  // a listed phrase is found: the mail is quarantined
};

// Spools every case, runs the engine once and checks each message's fate.
void RunCases(const std::string& tag, const std::string& general, const std::vector<Case>& cases) {
  GatewayInstall inst(tag, "ContentControlEnabled=1\n" + general);
  // Unquoted: a word, and words normalised with the text; quoted: as it stands.
  inst.write("phrases.txt",
             "viagra,1,0,0\r\nwire the funds,1,0,0\r\n\"send the code\",1,0,0\r\ngr\xF6\xDF"
             "e,1,0,0\r\n");
  for (const Case& c : cases) inst.spool(c.file, c.mail);
  ASSERT_EQ(inst.run(), 0) << inst.output();
  for (const Case& c : cases) {
    std::string delivered = c.file;
    delivered.back() = 'G';
    EXPECT_EQ(fs::exists(inst.quarantine() + delivered), c.found) << c.file << "\n" << inst.report();
    EXPECT_EQ(fs::exists(inst.in() + delivered), !c.found) << c.file << "\n" << inst.report();
    if (!c.found) {
      EXPECT_EQ(inst.delivered(delivered), c.mail) << c.file;
    }
  }
}

}  // namespace

// A body in a transfer encoding is searched as it decodes, whole: base64
// (the phrase across two of its lines), quoted-printable with a soft line
// break inside the phrase (with blanks after the "=" too) or letters
// written as escapes, as the whole body or as the first text part.
TEST(ContentPhrases, TransferEncodedBodiesAreSearchedDecoded) {
  const std::string across = std::string(50, 'x') + " buy viagra today\r\n";  // "viagra" over the 57th byte
  RunCases(
      "phrase-encoded", "",
      {
          {"B64.MS$", Single(kPlain, "base64", Base64("Please wire the funds today.\r\n")), true},
          {"B64LINES.MS$", Single(kPlain, "base64", Base64(across)), true},
          {"QPSOFT.MS$", Single(kPlain, "quoted-printable", "Buy via=\r\ngra today.\r\n"), true},
          {"QPSOFTBL.MS$", Single(kPlain, "quoted-printable", "Buy via=  \r\ngra today.\r\n"), true},
          {"QPESC.MS$", Single(kPlain, "quoted-printable", "Buy =76ia=67ra today.\r\n"), true},
          {"QPWORDS.MS$", Single(kPlain, "quoted-printable", "Please wire=20the=\r\n funds today.\r\n"), true},
          {"QPPART.MS$", Multipart("mixed", {Part(kPlain, "quoted-printable", "Buy via=\r\ngra today.\r\n")}), true},
          {"B64PART.MS$", Multipart("mixed", {Part(kPlain, "base64", Base64("Buy viagra today.\r\n"))}), true},
          {"QPHTML.MS$",
           Multipart("alternative", {Part(kPlain, "", "Buy it today.\r\n"),
                                     Part(kHtml, "quoted-printable", "<p>Buy vi=\r\nagra today.</p>\r\n")}),
           true},
          {"CLEAN.MS$", Single(kPlain, "quoted-printable", "Buy via\r\ngra today.\r\n"), false},
      });
}

// The subject as readers show it: encoded words (B and Q, either case,
// "_" a blank) decoded, the blanks between two adjacent words gone, also
// where the field is folded between them.
TEST(ContentPhrases, EncodedSubjectsAreSearchedDecoded) {
  auto subject = [](const std::string& s) { return Single(kPlain, "", "Hello Bob.\r\n", s); };
  RunCases("phrase-subject", "",
           {
               {"Q.MS$", subject("=?utf-8?Q?viagra?="), true},
               {"QLOWER.MS$", subject("=?utf-8?q?=76iagra?="), true},
               {"B.MS$", subject("=?utf-8?B?dmlhZ3Jh?="), true},
               {"QBLANKS.MS$", subject("=?iso-8859-1?Q?wire_the_funds?="), true},
               {"SPLIT.MS$", subject("=?utf-8?Q?via?= =?utf-8?Q?gra?="), true},
               {"SPLITBLANK.MS$", subject("=?utf-8?Q?wire_the_?= =?utf-8?Q?funds?="), true},
               {"SPLITBQ.MS$", subject("=?utf-8?Q?wire_th?= =?utf-8?B?ZSBmdW5kcw==?="), true},
               {"FOLDED.MS$", subject("cheap =?utf-8?Q?via?=\r\n =?utf-8?B?Z3Jh?= here"), true},
               {"FOLDPLAIN.MS$", subject("please wire the\r\n\tfunds"), true},
               {"NOTWORDS.MS$", subject("via gra"), false},
           });
}

// Letter case and runs of blanks and line breaks between the words of an
// unquoted phrase do not hide it; a quoted phrase is looked for as it
// stands. What a reader shows as other words is no hit.
TEST(ContentPhrases, CaseBlanksAndLineBreaks) {
  auto body = [](const std::string& text) { return Single(kPlain, "", text); };
  RunCases("phrase-blanks", "",
           {
               {"UPPER.MS$", body("Buy VIAGRA today.\r\n"), true},
               {"RUNS.MS$", body("Please WIRE   the  Funds today.\r\n"), true},
               {"LINES.MS$", body("Please wire the\r\nfunds today.\r\n"), true},
               {"TABS.MS$", body("Please wire\tthe\tfunds today.\r\n"), true},
               {"QUOTED.MS$", body("Please send the code today.\r\n"), true},
               {"QLINES.MS$", body("Please send the\r\ncode today.\r\n"), false},
               {"SPACED.MS$", body("Buy v i a g r a today.\r\n"), false},
               {"INWORD.MS$", body("Buy xviagra today.\r\n"), false},
           });
}

// An HTML part is searched as a reader shows it: inline markup inside a
// word and character references do not hide a phrase, a block-level tag
// breaks it as a reader's line does.
TEST(ContentPhrases, HtmlPartsAreSearchedAsShown) {
  auto html = [](const std::string& text) { return Single(kHtml, "", "<html><body>" + text + "</body></html>\r\n"); };
  RunCases("phrase-html", "",
           {
               {"TAGS.MS$", html("<p>Buy vi<b></b>agra today.</p>"), true},
               {"SPAN.MS$", html("<p>Buy <span>via</span><span>gra</span> today.</p>"), true},
               {"REFS.MS$", html("<p>Buy &#118;iagra &#x76;iagra today.</p>"), true},
               {"NBSP.MS$", html("<p>Please wire&nbsp;the&nbsp;funds today.</p>"), true},
               {"COMMENT.MS$", html("<p>Buy via<!-- x -->gra today.</p>"), true},
               {"BREAK.MS$", html("<p>Buy via<br>gra today.</p>"), false},
           });
}

// Texts in charsets: UTF-16 with its byte-order mark is read decoded; an
// 8-bit phrase (the list's own character set) is found in a text of the
// same character set (ISO-8859-1 spells it the same way), not in UTF-8,
// which the search does not convert.
TEST(ContentPhrases, TextsInCharsets) {
  RunCases(
      "phrase-charset", "",
      {
          {"U16LE.MS$",
           Single("text/plain; charset=utf-16", "base64", Base64("\xff\xfe" + Utf16("Buy viagra today.\r\n", true))),
           true},
          {"U16BE.MS$",
           Single("text/plain; charset=utf-16", "base64",
                  Base64("\xfe\xff" + Utf16("Please wire the funds.\r\n", false))),
           true},
          {"LATIN1.MS$", Single("text/plain; charset=iso-8859-1", "quoted-printable", "Die Gr=F6=DFe.\r\n"), true},
          {"CP1252.MS$",
           Single("text/plain; charset=windows-1252", "",
                  "Die Gr\xF6\xDF"
                  "e.\r\n"),
           true},
          {"UTF8.MS$",
           Single("text/plain; charset=utf-8", "",
                  "Die Gr\xC3\xB6\xC3\x9F"
                  "e.\r\n"),
           false},
          // A no-break blank of the 8-bit set is no blank of the search.
          {"NBSP.MS$",
           Single("text/plain; charset=windows-1252", "",
                  "Please wire\xA0the\xA0"
                  "funds.\r\n"),
           false},
      });
}

// What content control searches: the body text and every HTML part that
// is no attachment; not a named attachment (text or HTML), nor an inline
// text part after the first.
TEST(ContentPhrases, PartsSearched) {
  RunCases(
      "phrase-parts", "",
      {
          {"HTMLATT.MS$",
           Multipart("mixed", {kHello, Part("text/html; name=\"offer.html\"", "base64",
                                            Base64("<p>Buy vi<i>agra</i> today.</p>\r\n"),
                                            "attachment; filename=\"offer.html\"")}),
           false},
          {"HTMLPART.MS$", Multipart("mixed", {kHello, Part(kHtml, "", "<p>Buy vi<i>agra</i> today.</p>\r\n")}), true},
          {"TEXTATT.MS$",
           Multipart("mixed", {kHello, Part("text/plain; name=\"offer.txt\"", "base64", Base64("Buy viagra today.\r\n"),
                                            "attachment; filename=\"offer.txt\"")}),
           false},
          {"SECOND.MS$", Multipart("mixed", {kHello, Part(kPlain, "", "Buy viagra today.\r\n")}), false},
      });
}

// A forwarded message (a message/rfc822 part) is searched as the reader
// shows it when it is opened: its body as its own encoding decodes.
TEST(ContentPhrases, ForwardedMessages) {
  auto forwarded = [](const std::string& inner, const std::string& disposition = "") {
    return Multipart("mixed", {kHello, Part("message/rfc822", "", inner, disposition)});
  };
  const std::string inner_head = "From: Eve <eve@outside.example>\r\nSubject: fw\r\nMIME-Version: 1.0\r\n";
  RunCases("phrase-forwarded", "",
           {
               {"FWPLAIN.MS$", forwarded(inner_head + "Content-Type: text/plain\r\n\r\nBuy viagra today.\r\n"), true},
               {"FWB64.MS$",
                forwarded(inner_head + "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                          Base64("Buy viagra today.\r\n")),
                true},
               {"FWQP.MS$",
                forwarded(inner_head + "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                       "Buy via=\r\ngra today.\r\n"),
                true},
               {"FWSUBJ.MS$",
                forwarded("From: Eve <eve@outside.example>\r\nSubject: =?utf-8?B?dmlhZ3Jh?=\r\n"
                          "Content-Type: text/plain\r\n\r\nHello.\r\n"),
                true},
               {"FWALT.MS$",
                forwarded(inner_head + "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
                                       "--in\r\nContent-Type: text/plain\r\n\r\nBuy viagra today.\r\n"
                                       "--in\r\nContent-Type: text/html\r\n\r\n<p>Buy it today.</p>\r\n--in--\r\n"),
                true},
               {"FWFW.MS$",
                forwarded(inner_head + "Content-Type: message/rfc822\r\n\r\n" + inner_head +
                          "Content-Type: text/plain\r\n\r\nBuy viagra today.\r\n"),
                true},
               {"FWENC.MS$",
                Multipart("mixed",
                          {kHello, Part("message/rfc822", "base64",
                                        Base64(inner_head + "Content-Type: text/plain\r\n\r\nBuy viagra today.\r\n"))}),
                true},
               {"FWATT.MS$",
                forwarded(inner_head + "Content-Type: text/plain\r\n\r\nBuy viagra today.\r\n",
                          "attachment; filename=\"fw.eml\""),
                false},
               {"FWINLINE.MS$",
                forwarded(inner_head + "Content-Type: text/plain\r\n\r\nBuy viagra today.\r\n", "inline"), false},
           });
}

// A phrase in a long text is found wherever it stands, also across the end
// of a block the search reads at once (25,000 bytes less its end mark).
TEST(ContentPhrases, LongTextsAreSearchedWhole) {
  std::string text;
  for (int i = 0; i < 347; ++i) text += std::string(70, 'x') + "\r\n";  // 24,984 bytes
  text += std::string(12, 'y') + " viagra now\r\n";                     // "vi" ends the first block
  const std::string more = text + std::string(30000, 'z') + "\r\n";
  RunCases("phrase-long", "",
           {
               {"ACROSS.MS$", Single(kPlain, "", more), true},
               {"ACROSS64.MS$", Single(kPlain, "base64", Base64(more)), true},
               {"CLEAN.MS$", Single(kPlain, "", more.substr(0, text.size() - 12) + "a now\r\n"), false},
           });
}

}  // namespace px::engine
