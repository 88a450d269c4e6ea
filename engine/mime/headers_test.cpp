// Header field handlers on real header text.
#include "engine/mime/headers.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/base/engine_test_support.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/mime_fields.h"

namespace px::engine {

namespace {

// The message in hand reads `data` and writes its header file into a
// buffer.
class Handlers : public ::testing::Test {
 protected:
  Handlers() : inst_("headers") {
    Engine().console_quiet = true;
    Engine().this_domain = "example.org";
    inst_.write("PARCELOX.INI", "[General]\n");
    ClearMessageState();
    Message().work_dir = inst_.root();
  }
  ~Handlers() override { ClearMessageState(); }

  void Follow(const std::string& data) {
    auto& m = Message();
    if (m.spool_stream) std::fclose(m.spool_stream);
    m.spool_stream = std::tmpfile();
    std::fwrite(data.data(), 1, data.size(), m.spool_stream);
    std::rewind(m.spool_stream);
    if (!m.header) m.header = std::tmpfile();
  }
  std::string Written() {
    auto& m = Message();
    std::fflush(m.header);
    std::rewind(m.header);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, m.header)) > 0) out.append(buf, n);
    return out;
  }
  // What is left of the message after the header pass.
  std::string Rest() {
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, Message().spool_stream)) > 0) out.append(buf, n);
    return out;
  }
  // The header pass over `data` as the spool loop runs it: every field
  // handled and written; FinishHeaderFields' result, -1 when the data
  // ended inside the header, -2 when readers differ on its MIME fields.
  int Pass(const std::string& data) {
    ClearMessageState();
    Message().work_dir = inst_.root();
    Follow(data);
    HeaderReader reader(Message().spool_stream);
    HeaderField field;
    while (reader.Next(field)) {
      DispatchHeaderField(Message(), field);
      WriteHeaderField(Message(), field);
    }
    reader.Finish();
    end_ = reader.end();
    if (end_ == HeaderReader::kEndOfData) return -1;
    return reader.ambiguous() ? -2 : FinishHeaderFields(Message());
  }
  TempInstall inst_;
  HeaderReader::End end_ = HeaderReader::kEndOfData;
};

TEST_F(Handlers, MatchHeaderNameTidiesTheLine) {
  struct Case {
    std::string in, name, out;
    std::size_t offset;
  } cases[] = {
      {"Subject:\tHello", "Subject:", "Subject: Hello", 9},
      {"Subject  :  Hello", "Subject:", "Subject: Hello", 9},
      {"subject:Hello", "Subject:", "subject:Hello", 8},
      {"Subjects: x", "Subject:", "Subjects: x", 0},
      {"To : a@b", "Subject:", "To: a@b", 0},
      {"\tfoo : bar", "Subject:", "\tfoo : bar", 0},
      {"no colon", "Subject:", "no colon", 0},
  };
  for (auto c : cases) {
    std::string line = c.in;
    EXPECT_EQ(MatchHeaderName(line, c.name), c.offset) << c.in;
    EXPECT_EQ(line, c.out) << c.in;
  }
}

// Read as Python's email reads them, "From " lines after the first are
// passed over; one that ends the block is the body's first line, and the
// body goes on after the empty line that ended the block.
TEST_F(Handlers, FromLinesPassedOverAsPythonReadsThem) {
  std::string many = "Subject: a\r\n";
  for (int i = 0; i < 100000; ++i) many += "From x\r\n";
  struct Case {
    const char* name;
    std::string data;
    std::string fields;  // the fields read, each ended by "|"
    std::string body;    // from where the body starts
    std::string resume;  // from where it goes on after its first line ("" on)
  } cases[] = {
      {"last", "Subject: a\r\nFrom x\r\n\r\nbody\r\n", "Subject: a|", "From x\r\n\r\nbody\r\n", "body\r\n"},
      {"last before a body line", "Subject: a\r\nFrom x\r\nhello\r\n", "Subject: a|", "From x\r\nhello\r\n", ""},
      {"among fields", "Subject: a\r\nFrom x\r\nFrom y\r\nX: b\r\n\r\nbody", "Subject: a|X: b|", "body", ""},
      {"first", "From x\r\nSubject: a\r\n\r\nbody", "From x|Subject: a|", "body", ""},
      {"a hundred thousand", many + "\r\nbody", "Subject: a|", "From x\r\n\r\nbody", "body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Follow(c.data);
    HeaderReader reader(Message().spool_stream);
    reader.PassOverFromLines();
    HeaderField field;
    std::string fields;
    while (reader.Next(field)) fields += field.text + "|";
    reader.Finish();
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(Rest(), c.body);
    EXPECT_EQ(reader.body_resume() < 0 ? "" : c.data.substr(static_cast<std::size_t>(reader.body_resume())), c.resume);
  }
}

// Read as GMime reads them, lines that are no header lines are passed
// over with the rest of them and the lines folded under them: the block
// goes on to its empty line. Fed whole, and through a one-byte read buffer
// with pieces shorter than those lines.
TEST_F(Handlers, OtherLinesPassedOverAsGMimeReadsThem) {
  struct Case {
    const char* name;
    std::string data;
    std::string fields;  // the fields read, each ended by "|"
    std::string body;    // from where the body starts
    int end;
    bool lf_ends_line = false;  // only LF (or CR LF) ends a line
  } cases[] = {
      {"among fields", "Subject: a\r\nnot a field\r\nContent-Type: b\r\n\r\nbody", "Subject: a|Content-Type: b|",
       "body", HeaderReader::kBlankLine},
      {"a lone CR first", "Subject: a\r\n\rX: y\r\nContent-Type: b\r\n\r\nbody", "Subject: a|Content-Type: b|", "body",
       HeaderReader::kBlankLine, true},
      {"folded under it", "Subject: a\r\nnot a field\r\n Content-Type: c\r\nX: b\r\n\r\nbody", "Subject: a|X: b|",
       "body", HeaderReader::kBlankLine},
      {"a colon in its name",
       "Subje\xfe\xff"
       "ct: x\r\nX: b\r\n\r\nbody",
       "X: b|", "body", HeaderReader::kBlankLine},
      {"last", "Subject: a\r\nnot a field\r\n\r\nbody", "Subject: a|", "body", HeaderReader::kBlankLine},
      {"no empty line after it", "Subject: a\r\nnot a field\r\nX: b", "Subject: a|X: b|", "", HeaderReader::kEndOfData},
  };
  for (const px::engine::MailReadSizes sizes : {px::engine::MailReadSizes{}, px::engine::MailReadSizes{1, 4}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(sizes.piece_max));
      Follow(c.data);
      HeaderReader reader(Message().spool_stream, !c.lf_ends_line, sizes);
      reader.PassOverOtherLines();
      HeaderField field;
      std::string fields;
      while (reader.Next(field)) fields += field.text + "|";
      reader.Finish();
      EXPECT_TRUE(reader.other_seen());
      EXPECT_EQ(reader.end(), c.end);
      EXPECT_EQ(fields, c.fields);
      EXPECT_EQ(Rest(), c.body);
    }
  }
}

// Fields are read whole, written back exactly as they came, and the header
// ends only at an empty line or at a line that is no header line.
TEST_F(Handlers, HeaderBlockIsReadFieldByFieldAndWrittenAsItCame) {
  struct Case {
    const char* name;
    std::string data;
    int end;
    std::string rest;  // the body the splitter gets
  } cases[] = {
      // A comment folded across lines (Python's folding of a long subject)
      // neither ends the header nor loses a byte.
      {"folded comment",
       "Subject: Notes (please\r\n review)\r\nX-Test: (a\r\n\tb)\r\nReceived: from a (helo\r\n\tb)\r\n"
       "Content-Type: text/plain\r\n\r\nbody\r\n",
       HeaderReader::kBlankLine, "body\r\n"},
      // An address line without "@" last: the blank line still ends it.
      {"From without @", "To: undisclosed-recipients:;\r\nFrom: Mallory\r\n\r\nbody\r\n", HeaderReader::kBlankLine,
       "body\r\n"},
      // No empty line: the first line that is no header line is the body.
      {"no blank line", "Subject: x\r\nContent-Type: text/plain\r\nhello world\r\nX: y\r\n", HeaderReader::kBodyLine,
       "hello world\r\nX: y\r\n"},
      // A line of blanks is a continuation, LF-only lines stay LF-only.
      {"lf and blanks", "Subject: a\n \nX-Y: b\n\nbody", HeaderReader::kBlankLine, "body"},
      {"data ends in header", "Subject: a\r\nX: b", HeaderReader::kEndOfData, ""},
      // Comments in non-MIME fields are text, and a "(" inside quotes is
      // no comment.
      {"comments kept", "From: \"A (x)\" <a@b.example> (work)\r\nSubject: re: (1)\r\n\r\n", HeaderReader::kBlankLine,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pass(c.data);
    EXPECT_EQ(end_, c.end);
    const std::string header = c.data.substr(0, c.data.size() - c.rest.size());
    std::string expected = header;
    if (c.end == HeaderReader::kBlankLine)
      expected.resize(header.rfind(header.find("\r\n") != std::string::npos ? "\r\n" : "\n"));
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(Rest(), c.rest);
  }
}

TEST_F(Handlers, OverlongHeaderLineIsWrittenWhole) {
  const std::string huge = "X-Huge: " + std::string((1 << 20) + 5000, 'h') + "\r\n";
  const std::string folded = "X-Folded: a\r\n " + std::string(70000, 'f') + "\r\n";
  const std::string data = huge + folded + "Subject: after\r\n\r\nbody";
  ASSERT_EQ(Pass(data), 1);
  EXPECT_EQ(Written(), huge + folded + "Subject: after\r\n");
  EXPECT_EQ(Message().subject, "after");
  EXPECT_EQ(Rest(), "body");
  EXPECT_FALSE(Message().mime_field_cut);  // no MIME field
}

// A MIME field longer than its parse copy, on one line or folded, is marked
// as not read whole (the name it gives may stand past the bound); one
// within the bound is read whole.
TEST_F(Handlers, MimeFieldLongerThanTheBoundIsMarked) {
  const std::string name = "; name=\"evil.vbs\"\r\n";
  std::string folded = "Content-Disposition: attachment";
  while (folded.size() <= kJoinedLineMax + kJoinedLineMax / 16)
    folded += ";\r\n x-pad=\"" + std::string(60, 'a') + "\"";
  struct Case {
    const char* name;
    std::string field;
    bool cut;
  } cases[] = {
      {"one line", "Content-Type: application/x; x-pad=\"" + std::string(kJoinedLineMax, 'a') + "\"" + name, true},
      {"folded", folded + name, true},
      {"within the bound",
       "Content-Type: application/x; x-pad=\"" + std::string(kJoinedLineMax - 100, 'a') + "\"" + name, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pass("Subject: s\r\n" + c.field + "\r\nbody");
    EXPECT_EQ(Message().mime_field_cut, c.cut);
  }
}

TEST_F(Handlers, ExtractAddress) {
  struct Case {
    std::string field, address;
  } cases[] = {
      {"From: \"Doe, John (x)\" <john@example.org> (work)", "john@example.org"},
      {"From: john@example.org (John Doe)", "john@example.org"},
      {"From: (J) john@example.org", "unknown@unknown"},
      {"From: \"a@b\" <c@d>", "c@d"},
      {"From: nobody", "unknown@unknown"},
      {"From: John Doe  <john@example.org>", "john@example.org"},
      {"no colon here", "unknown@unknown"},
      {"From: <>", "unknown@unknown"},
      // A list gives its first address with an "@"; a notice goes to one.
      {"From: a@x.example, b@y.example, c@z.example", "a@x.example"},
      {"Return-Path: <a@x.example>,<b@y.example>", "a@x.example"},
      {"From: Mallory, \"x, y\" <m@evil.example>", "m@evil.example"},
      {"To: friends: a@x.example, b@y.example;", "a@x.example"},
      {"To: undisclosed-recipients:;", "unknown@unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractAddress(c.field), c.address) << c.field;
  EXPECT_EQ(ExtractAddress("From: a@" + std::string(300, 'x')).size(), 199u);
}

TEST_F(Handlers, SubjectRules) {
  inst_.write("PARCELOX.INI", "[General]\nContentControlEnabled=1\nReservedSubjectEnabled=1\n");
  std::string line = "Subject:  NoZip: report";
  EXPECT_TRUE(HandleSubject(Message(), line));
  EXPECT_EQ(line, "Subject: report");
  EXPECT_TRUE(Message().rebuild_wanted);
  EXPECT_TRUE(Message().no_compression);
  std::string second = "Subject: other";
  EXPECT_FALSE(HandleSubject(Message(), second));
  EXPECT_EQ(Message().subject, "NoZip: report");

  ClearMessageState();
  line = "Subject: Re: about [qelt 12]";
  EXPECT_FALSE(HandleSubject(Message(), line));
  EXPECT_TRUE(Message().reply_or_forward);
  EXPECT_TRUE(Message().skip_content_control);

  ClearMessageState();
  line = "Subject: ADV: buy     now";
  HandleSubject(Message(), line);
  EXPECT_TRUE(Message().advertisement);
  EXPECT_TRUE(Message().spaced_subject);
  EXPECT_FALSE(Message().skip_content_control);

  ClearMessageState();
  line = "Subject: " + std::string(400, 's');
  HandleSubject(Message(), line);
  EXPECT_EQ(Message().subject, std::string(346, 's') + "...");

  // Decoded whatever its length, then cut; the phrase search reads every
  // Subject field whole, as readers show it.
  ClearMessageState();
  line = "Subject: " + std::string(400, 's') + " =?utf-8?q?wire_th?= =?utf-8?q?e_funds?=";
  HandleSubject(Message(), line);
  EXPECT_EQ(Message().subject, std::string(346, 's') + "...");
  std::string repeated = "Subject: =?utf-8?B?cGF5?=  =?utf-8?B?IG5vdw==?=";
  EXPECT_FALSE(HandleSubject(Message(), repeated));
  EXPECT_EQ(Message().subjects_shown, (std::vector<std::string>{std::string(400, 's') + " wire the funds", "pay now"}));

  ClearMessageState();
  line = "Subject: =?iso-8859-1?Q?caf=E9?= ok";
  HandleSubject(Message(), line);
  EXPECT_EQ(Message().subject, "caf\xE9 ok");

  // "_" in a Q word is a blank (B words keep theirs); the blanks between
  // two adjacent encoded words are not shown (RFC 2047), those between a
  // word and text are.
  struct Shown {
    std::string field, subject;
  } shown[] = {
      {"Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?= =?utf-8?B?X18=?=",
       "Gr\xC3\xBC\xC3\x9F"
       "e aus M\xC3\xBCnchen__"},
      {"Subject: =?utf-8?q?wire_th?= =?utf-8?q?e_funds?=", "wire the funds"},
      {"Subject: =?utf-8?q?wire_th?=\t  =?UTF-8?Q?e_fu?= =?utf-8?b?bmRz?= today", "wire the funds today"},
      {"Subject: =?utf-8?q?wire_the_fun?= ds", "wire the fun ds"},
      {"Subject: re: =?utf-8?q?wire?= the =?utf-8?q?funds?=", "re: wire the funds"},
      {"Subject: =?utf-8?X?abc?= =?utf-8?q?x?=", "=?utf-8?X?abc?= x"},  // readers show a word they cannot read as it is
  };
  for (const auto& c : shown) {
    ClearMessageState();
    line = c.field;
    HandleSubject(Message(), line);
    EXPECT_EQ(Message().subject, c.subject) << c.field;
  }
}

// The "nozip" rewrite puts decoded text back into the header: never with
// its line breaks, and encoded again where it is not plain ASCII.
TEST_F(Handlers, NozipRewriteCannotInjectHeaders) {
  struct Case {
    std::string subject, written;
  } cases[] = {
      // "nozip x" CR LF "Bcc: victim@example.org" in a B word
      {"Subject: =?utf-8?B?bm96aXAgeA0KQmNjOiB2aWN0aW1AZXhhbXBsZS5vcmc=?=", "Subject: x  Bcc: victim@example.org"},
      {"Subject: =?iso-8859-1?Q?nozip_caf=E9=0D=0A=0D=0A--b?=", "Subject: =?iso-8859-1?B?Y2Fm6SAgICAtLWI=?="},
  };
  for (const auto& c : cases) {
    ClearMessageState();
    std::string line = c.subject;
    EXPECT_TRUE(HandleSubject(Message(), line)) << c.subject;
    EXPECT_EQ(line, c.written) << c.subject;
  }
}

// The MIME fields of the top-level header, read once the header is whole.
TEST_F(Handlers, MimeFieldsOfTheHeader) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string fields;
    int result;
    std::string boundary{};
    int kind;
    bool mixed = false, digest = false, partial = false, html = false, whole_body = false;
    std::vector<std::string> names{};
  } cases[] = {
      {.name = "quoted boundary",
       .fields = "Content-Type: multipart/mixed; boundary=\"abc def\"",
       .result = 1,
       .boundary = "--abc def",
       .kind = kContentMultipart,
       .mixed = true},
      {.name = "folded boundary",
       .fields = "Content-Type: multipart/mixed;\r\n\tboundary=\"folded\"",
       .result = 1,
       .boundary = "--folded",
       .kind = kContentMultipart,
       .mixed = true},
      {.name = "boundary on its own line",
       .fields = "Content-Type: multipart/mixed;\r\nboundary=x",
       .result = 0,
       .kind = kContentPlain,
       .mixed = true},
      {.name = "no boundary",
       .fields = "Content-Type: multipart/mixed;",
       .result = 0,
       .kind = kContentPlain,
       .mixed = true},
      // Readers that parse the type strictly read none: read more than one way.
      {.name = "multipart without a subtype",
       .fields = "Content-Type: multipart/; boundary=b",
       .result = 0,
       .kind = kContentPlain},
      {.name = "signed",
       .fields = "Content-Type: multipart/signed; boundary=s",
       .result = 1,
       .boundary = "--s",
       .kind = kContentMultipart,
       .digest = true},
      {.name = "partial",
       .fields = "Content-Type: message/partial; id=1",
       .result = 1,
       .kind = kContentPlain,
       .partial = true},
      {.name = "html",
       .fields = "Content-Type: text/HTML; charset=\"GB2312\"",
       .result = 1,
       .kind = kContentPlain,
       .html = true},
      // Parameters are matched by whole name; comments only outside quotes.
      {.name = "whole names",
       .fields = "Content-Type: multipart/mixed; xboundary=\"fake\"; boundary=\"real\"",
       .result = 1,
       .boundary = "--real",
       .kind = kContentMultipart,
       .mixed = true},
      {.name = "parenthesis in quotes",
       .fields = "Content-Type: multipart/mixed; boundary=\"Boundary_(ID_x)\"",
       .result = 1,
       .boundary = "--Boundary_(ID_x)",
       .kind = kContentMultipart,
       .mixed = true},
      {.name = "RFC 2231 boundary",
       .fields = "Content-Type: multipart/mixed; boundary*=us-ascii''a%20b",
       .result = 1,
       .boundary = "--a b",
       .kind = kContentMultipart,
       .mixed = true},
      // The first Content-Type and Content-Transfer-Encoding count, the
      // encoding only for a body that is not multipart. Where readers that
      // take the last of repeated fields (or of a repeated boundary) read
      // another type, boundary or encoding, or a control character stands
      // in one of them, the header cannot be read one way.
      {.name = "repeated type",
       .fields = "Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=b",
       .result = 0,
       .kind = kContentPlain},
      {.name = "repeated type that agrees",
       .fields = "Content-Type: text/plain\r\nContent-Type: text/plain; charset=us-ascii",
       .result = 1,
       .kind = kContentPlain},
      {.name = "multipart despite base64",
       .fields = "Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: base64",
       .result = 1,
       .boundary = "--b",
       .kind = kContentMultipart,
       .mixed = true},
      {.name = "repeated encoding",
       .fields = "Content-Transfer-Encoding: base64\r\nContent-Transfer-Encoding: 7bit\r\nContent-Type: text/plain",
       .result = 0,
       .kind = kContentPlain},
      {.name = "repeated boundary",
       .fields = "Content-Type: multipart/mixed; boundary=a; boundary=b",
       .result = 0,
       .kind = kContentPlain,
       .mixed = true},
      {.name = "repeated boundary that agrees",
       .fields = "Content-Type: multipart/mixed; boundary=a; boundary=\"a\"",
       .result = 1,
       .boundary = "--a",
       .kind = kContentMultipart,
       .mixed = true},
      {.name = "NUL in the boundary",
       .fields = "Content-Type: multipart/mixed; boundary=\"a\0b\""s,
       .result = 0,
       .kind = kContentPlain,
       .mixed = true},
      {.name = "NUL in the encoding",
       .fields = "Content-Transfer-Encoding: 7bit\0base64\r\nContent-Type: text/plain"s,
       .result = 0,
       .kind = kContentPlain},
      // A lone CR ends a line to some readers, not to others.
      {.name = "lone CR among MIME fields",
       .fields = "Subject: hi\rContent-Type: application/x; name=a.exe",
       .result = -2,
       .kind = kContentPlain},
      // An empty line that a lone CR ends: readers that end lines at LF
      // only read on, and a MIME field below it is theirs.
      {.name = "lone CR line, then a MIME field",
       .fields = "Subject: hi\r\n\rX-Note: y\r\nContent-Type: application/x; name=a.exe",
       .result = -2,
       .kind = kContentPlain},
      {.name = "lone CR line, no MIME field after it",
       .fields = "Subject: hi\r\n\rX-Note: y",
       .result = 1,
       .kind = kContentPlain},
      // Blanks before a colon: some readers end the header there, others
      // read on; with MIME fields in it the message is not taken apart.
      {.name = "loose field",
       .fields = "Content-Type : text/plain\r\nContent-Type: multipart/mixed; boundary=b",
       .result = -2,
       .kind = kContentPlain},
      {.name = "loose field before",
       .fields = "Subject : hi\r\nContent-Type: application/x; name=a.exe",
       .result = -2,
       .kind = kContentPlain},
      {.name = "garbage, then a MIME field",
       .fields = "Subject: hi\r\nnot a field\r\nContent-Type: application/x; name=a.exe",
       .result = -2,
       .kind = kContentPlain},
      // A "From " line after the first: some readers pass over it, others
      // show it as the body's first line when it ends the header, or fold
      // the lines under it into the field before it.
      {.name = "From line last",
       .fields = "Content-Type: application/octet-stream\r\nFrom M:\0\0X5O!P"s,
       .result = -2,
       .kind = kContentPlain},
      {.name = "From line folded",
       .fields = "Content-Type: text/plain\r\nFrom M\r\n ; name=a.exe",
       .result = -2,
       .kind = kContentPlain},
      {.name = "From lines first and among fields",
       .fields = "From m@x.example Mon Jan 6 10:00:00 2020\r\nFrom M:x\r\nSubject: hi",
       .result = 1,
       .kind = kContentPlain},
      // The whole body is an attachment: named, or of a type that is no text.
      {.name = "disposition name",
       .fields = "Content-Disposition: attachment;\r\n\tfilename=\"Invoice.PDF.exe\"",
       .result = 1,
       .kind = kContentPlain,
       .whole_body = true,
       .names = {"invoice_pdf.exe"}},
      {.name = "type name",
       .fields = "Content-Type: text/plain; name=\"update(.vbs\"",
       .result = 1,
       .kind = kContentPlain,
       .whole_body = true,
       .names = {"update(.vbs"}},
      {.name = "octet-stream without a name",
       .fields = "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64",
       .result = 1,
       .kind = kContentBase64,
       .whole_body = true},
      {.name = "two names",
       .fields =
           "Content-Type: text/plain; name=\"readme.txt\"\r\nContent-Disposition: attachment; filename=update.vbs",
       .result = 1,
       .kind = kContentPlain,
       .whole_body = true,
       .names = {"update.vbs", "readme.txt"}},
      {.name = "a name with no value",
       .fields = "Content-Type: text/plain; name",
       .result = 1,
       .kind = kContentPlain,
       .whole_body = true},
      // The name fields of older mail programs: readers that find no name
      // parameter show the body under their value.
      {.name = "name field",
       .fields = "Content-Type: application/octet-stream\r\nContent-Name: \r\n update.vbs",
       .result = 1,
       .kind = kContentPlain,
       .whole_body = true,
       .names = {"update.vbs"}},
      {.name = "sun name field",
       .fields = "Content-Type: text/plain; name=\"readme.txt\"\r\nX-Sun-Data-Name: update.vbs",
       .result = 1,
       .kind = kContentPlain,
       .whole_body = true,
       .names = {"readme.txt", "update.vbs"}},
      // A file name on the type: mail programs show the body as an attachment.
      {.name = "type file name",
       .fields = "Content-Type: text/plain; filename=\"update.vbs\"",
       .result = 1,
       .kind = kContentPlain,
       .whole_body = true,
       .names = {"update.vbs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pass(c.fields + "\r\n\r\n"), c.result);
    const auto& m = Message();
    EXPECT_EQ(m.boundaries[0], c.boundary);
    if (c.result) {
      EXPECT_EQ(m.content_kind, c.kind);
    }
    EXPECT_EQ(m.multipart_mixed, c.mixed);
    EXPECT_EQ(m.multipart_digest, c.digest);
    EXPECT_EQ(m.partial, c.partial);
    EXPECT_EQ(m.html_body, c.html);
    EXPECT_EQ(m.whole_body_attachment, c.whole_body);
    EXPECT_EQ(m.whole_body_names, c.names);
    if (c.whole_body) {
      EXPECT_FALSE(m.whole_body_name.empty());
    }
  }
  EXPECT_TRUE(Pass("Content-Type: text/html; charset=GB2312\r\nContent-Disposition: attachment; "
                   "filename=\"Invoice.PDF.exe\"\r\n\r\n") == 1 &&
              Message().asian_charset && Message().double_extension);
}

// Every name a reader may show an attachment under: cut at a NUL, CR or LF
// (as a C string or a line ends), with the control characters left out,
// and what follows the last of them; each as the policy steps see names.
TEST_F(Handlers, AttachmentNamesOfEveryReading) {
  using namespace std::string_literals;
  struct Case {
    std::string raw;
    std::vector<std::string> names;
  } cases[] = {
      {"Report.PDF", {"report.pdf"}},
      {"up\tdate.vbs", {"update.vbs"}},
      {"update.vbs\0.txt"s, {"update.vbs", "update_vbs.txt", ".txt"}},
      {"readme.txt\0update.vbs"s, {"readme.txt", "readme_txtupdate.vbs", "update.vbs"}},
      {"readme.txt\rupdate.vbs", {"readme.txt", "readme_txtupdate.vbs", "update.vbs"}},
      {"a.txt\r\n\r\nb.exe", {"a.txt", "a_txtb.exe", "b.exe"}},
      {"update.vbs\0"s, {"update.vbs"}},
      {"\0"s, {}},
      {"Update.VBS::$data ", {"$data", "update.vbs"}},  // the file NTFS stores
      {"update.vbs:zone", {"zone"}},
      {"::$DATA", {"$data"}},
  };
  for (const auto& c : cases) {
    bool double_extension = false;
    EXPECT_EQ(AttachmentNamesOf(c.raw, double_extension), c.names) << c.raw;
  }
}

// A name longer than 255 bytes is cut before the character the bound falls
// in, never inside it.
TEST(AttachmentNameAsSent, LongNameIsCutBetweenCharacters) {
  const std::string e2 = "\xc3\xa9", e3 = "\xe2\x82\xac", e4 = "\xf0\x9f\x98\x80";
  struct Case {
    std::string raw;
    std::string name;
  } cases[] = {
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(254, 'a') + e2 + ".exe", std::string(254, 'a')},
      {std::string(253, 'a') + e3 + ".exe", std::string(253, 'a')},
      {std::string(254, 'a') + e3 + ".exe", std::string(254, 'a')},
      {std::string(252, 'a') + e4 + ".exe", std::string(252, 'a')},
      {std::string(253, 'a') + e4 + ".exe", std::string(253, 'a')},
      {std::string(253, 'a') + e2 + ".exe", std::string(253, 'a') + e2},
      {"\"" + std::string(252, 'a') + e3 + "\"", std::string(252, 'a') + e3},
  };
  for (const auto& c : cases) EXPECT_EQ(AttachmentNameAsSent(c.raw), c.name) << c.raw.size();
}

TEST_F(Handlers, DispatchCountsHopsPriorityAndCollectsRecipients) {
  Follow("");
  const char* lines[] = {
      "To: \"B\" <b@example.org>, c@example.org, <broken",
      "X-Originating-IP: 1.2.3.4",
      "X-SMTP-Sending-IP: 1.2.3.4",
      "X-Priority: 2 (High)",
      "Message-ID: <m1@example.org>",
      "X-Originator: parcelox",
      "X-Parcelox-Proof: abc",
      "Content-Transfer-Encoding: x-uue",
  };
  for (const char* l : lines) {
    HeaderField field;
    field.text = l;
    DispatchHeaderField(Message(), field);
    EXPECT_FALSE(field.rewritten) << l;
  }
  EXPECT_EQ(FinishHeaderFields(Message()), 1);
  const auto& m = Message();
  EXPECT_EQ(m.recipients, (std::vector<std::string>{"b@example.org", "c@example.org"}));
  EXPECT_EQ(m.to_address, "b@example.org");
  EXPECT_EQ(m.hop_count, 2);
  EXPECT_TRUE(m.high_priority);
  EXPECT_EQ(m.message_id, "<m1@example.org>");
  EXPECT_TRUE(m.loop_mark);
  EXPECT_EQ(m.own_proof, "abc");
  EXPECT_TRUE(m.x_uue);
  EXPECT_EQ(m.content_kind, kContentQuotedPrintable);
}

}  // namespace

}  // namespace px::engine
