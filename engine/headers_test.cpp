// Header field handlers on real header text.
#include "engine/headers.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/engine_test_support.h"
#include "engine/message.h"

namespace {

// The message in hand reads `rest` as the lines after the current one and
// writes its header file into a buffer.
class Handlers : public ::testing::Test {
 protected:
  // The engine settings and the message in hand are process-wide, so each test begins from a
  // cleared message and an installation of its own. Without the clearing, a subject or flag left
  // by one test would show up in the next.
  Handlers() : inst_("headers") {
    Engine().console_quiet = true;
    Engine().this_domain = "example.org";
    inst_.write("PARCELOX.INI", "[General]\n");
    ClearMessageState();
    Message().work_dir = inst_.root();
  }
  ~Handlers() override { ClearMessageState(); }

  // Closes the earlier stream before making a new one, so a test can call this once per table row.
  // The header buffer is only made when there is none; what a handler wrote before the call stays
  // in it.
  void Follow(const std::string& rest) {
    auto& m = Message();
    if (m.spool_stream) std::fclose(m.spool_stream);
    m.spool_stream = std::tmpfile();
    std::fwrite(rest.data(), 1, rest.size(), m.spool_stream);
    // The position stands at the end after the write. Without going back, the first read would
    // find end of file, and C also requires a reposition between writing and reading one stream.
    std::rewind(m.spool_stream);
    if (!m.header) m.header = std::tmpfile();
  }
  // Reads back everything the handlers wrote to the header file since it was opened, not only the
  // output of the last call.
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
  // Shows which line a handler left unread, and so whether it took a continuation line or put back
  // a line that was not its own. "<eof>" keeps the end of the input apart from an empty line.
  std::string NextLine() {
    std::string line;
    return ReadMessageLine(line) ? line : "<eof>";
  }
  TempInstall inst_;
};

// The offset is where the value starts: "Subject: Hello" gives 9, eight characters of name and
// colon plus one blank, while "subject:Hello" gives 8 because no blank is put in. A different name
// gives 0, yet the blanks before its colon still go, as "To : a@b" shows. A line that begins with
// a TAB is left as it is.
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

// Each row checks two results: the address, and the line that is next in the stream afterwards.
// "From: John Doe" has no address, so the handler looks at the following line: an indented one
// supplies the address and is used up, but "Subject: x" must still be there for the next read.
// Where no address is found the result is "unknown@unknown", not an empty string.
TEST_F(Handlers, ExtractAddress) {
  struct Case {
    std::string line, rest, address, next;
  } cases[] = {
      {"From: \"Doe, John (x)\" <john@example.org> (work)", "", "john@example.org", "<eof>"},
      {"From: john@example.org (John Doe)", "", "john@example.org", "<eof>"},
      {"From: (J) john@example.org", "", "unknown@unknown", "<eof>"},
      {"From: \"a@b\" <c@d>", "", "c@d", "<eof>"},
      {"From: nobody", "Subject: x\r\n", "unknown@unknown", "Subject: x"},
      {"From: John Doe", "  <john@example.org>\r\nSubject: x\r\n", "john@example.org", "Subject: x"},
      {"From: John Doe", "john@example.org\r\n", "unknown@unknown", "<eof>"},
      {"no colon here", "", "unknown@unknown", "<eof>"},
      {"From: <>", "", "unknown@unknown", "<eof>"},
  };
  for (auto c : cases) {
    ClearMessageState();
    Follow(c.rest);
    std::string line = c.line;
    EXPECT_EQ(ExtractAddress(line), c.address) << c.line;
    EXPECT_EQ(NextLine(), c.next) << c.line;
  }
  // The address part is 302 characters long and must come back cut to 199.
  std::string long_line = "From: " + std::string(300, 'a') + "@x";
  Follow("");
  EXPECT_EQ(ExtractAddress(long_line).size(), 199u);
}

TEST_F(Handlers, SubjectRules) {
  // The settings file must be in place before HandleSubject runs, since the content control and
  // reserved subject rules are switched on there.
  inst_.write("PARCELOX.INI", "[General]\nContentControlEnabled=1\nReservedSubjectEnabled=1\n");
  std::string line = "Subject:  NoZip: report";
  HandleSubject(line);
  // The line and the stored subject differ on purpose: the line to be written loses "NoZip:" and
  // the extra blank, while Message().subject keeps "NoZip: report". A second Subject line does not
  // replace the stored one.
  EXPECT_EQ(line, "Subject: report");
  EXPECT_TRUE(Message().rebuild_wanted);
  EXPECT_TRUE(Message().no_compression);
  std::string second = "Subject: other";
  HandleSubject(second);
  EXPECT_EQ(Message().subject, "NoZip: report");

  ClearMessageState();
  line = "Subject: Re: about [qelt 12]";
  HandleSubject(line);
  EXPECT_TRUE(Message().reply_or_forward);
  EXPECT_TRUE(Message().skip_content_control);

  ClearMessageState();
  line = "Subject: ADV: buy     now";
  HandleSubject(line);
  EXPECT_TRUE(Message().advertisement);
  EXPECT_TRUE(Message().spaced_subject);
  EXPECT_FALSE(Message().skip_content_control);

  ClearMessageState();
  // 400 characters are cut to 346 plus "...", 349 in all.
  line = "Subject: " + std::string(400, 's');
  HandleSubject(line);
  EXPECT_EQ(Message().subject, std::string(346, 's') + "...");

  ClearMessageState();
  // The decoded byte E9 is kept as one byte; there is no conversion to UTF-8.
  line = "Subject: =?iso-8859-1?Q?caf=E9?= ok";
  HandleSubject(line);
  EXPECT_EQ(Message().subject, "caf\xE9 ok");
}

// A multipart type whose boundary is found neither on its line nor on a continuation line gives 0;
// the types that need no boundary give 1 without one. Boundaries are stored with the leading "--",
// ready to compare with body lines. multipart/signed sets the digest flag and not the mixed one.
TEST_F(Handlers, ContentTypeAndBoundaries) {
  struct Case {
    std::string line, rest;
    int result;
    std::string boundary;
    bool mixed, digest, partial, html;
  } cases[] = {
      {"Content-Type: multipart/mixed; boundary=\"abc def\"", "", 1, "--abc def", true, false, false, false},
      {"Content-Type: multipart/alternative; boundary=xyz; charset=us-ascii", "", 1, "--xyz", true, false, false, false},
      {"Content-Type: multipart/mixed;", "\tboundary=\"folded\"\r\n", 1, "--folded", true, false, false, false},
      {"Content-Type: multipart/mixed;", "Subject: x\r\n", 0, "", true, false, false, false},
      {"Content-Type: multipart/mixed;", "", 0, "", true, false, false, false},
      {"Content-Type: multipart/signed; boundary=s", "", 1, "--s", false, true, false, false},
      {"Content-Type: message/partial; id=1", "", 1, "", false, false, true, false},
      {"Content-Type: text/HTML; charset=\"GB2312\"", "", 1, "", false, false, false, true},
  };
  for (auto c : cases) {
    ClearMessageState();
    Follow(c.rest);
    std::string line = c.line;
    EXPECT_EQ(HandleContentType(line), c.result) << c.line;
    const auto& m = Message();
    EXPECT_EQ(m.boundaries[0], c.boundary) << c.line;
    EXPECT_EQ(m.multipart_mixed, c.mixed) << c.line;
    EXPECT_EQ(m.multipart_digest, c.digest) << c.line;
    EXPECT_EQ(m.partial, c.partial) << c.line;
    EXPECT_EQ(m.html_body, c.html) << c.line;
  }
  // The message still holds the last row of the table here, the one with charset GB2312.
  EXPECT_TRUE(Message().asian_charset);
  // The result is the index of the parameter name: "x; " takes 0 to 2, so "Boundary" is at 3.
  // Blanks around "=" are accepted, but a longer word that merely begins with "boundary" is not.
  EXPECT_EQ(FindBoundaryParameter("x; Boundary = \"q\""), 3);
  EXPECT_EQ(FindBoundaryParameter("boundaryless"), -1);
}

// All lines go into one message without clearing in between, so the checks see the sum of their
// effects. The two IP lines make the hop count 2, and "<broken", which has no closing bracket,
// adds no recipient.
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
    std::string line = l;
    EXPECT_EQ(DispatchHeaderLine(line), 1) << l;
  }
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

// The file name stands on the continuation line. The handler therefore writes the first line to
// the header file itself and hands the continuation back in `line` for its caller to write; a
// change to either half would lose or double a header line.
TEST_F(Handlers, DispositionMakesTheWholeBodyAnAttachment) {
  Follow("\tfilename=\"Invoice.PDF.exe\"\r\nSubject: next\r\n");
  std::string line = "Content-Disposition: attachment;";
  HandleDisposition(line);
  const auto& m = Message();
  EXPECT_TRUE(m.whole_body_attachment);
  EXPECT_TRUE(m.double_extension);
  // The stored name is searched in lower case although the header says "Invoice".
  EXPECT_NE(m.whole_body_name.find("invoice"), std::string::npos) << m.whole_body_name;
  EXPECT_EQ(m.whole_body_path.substr(m.whole_body_path.size() - 4), ".ATT");
  EXPECT_EQ(line, "\tfilename=\"Invoice.PDF.exe\"");
  EXPECT_EQ(Written(), "Content-Disposition: attachment;\r\n");
  EXPECT_EQ(NextLine(), "Subject: next");
}

TEST_F(Handlers, LongHeaderLinesStayWhole) {
  // The lengths count the field name: 8 + 987 = 995 and 10 + 2990 = 3000, without line ends. The
  // short line after them proves that no remainder of a long line is returned as a line of its
  // own.
  const std::string l995 = "X-Long: " + std::string(987, 'a');
  const std::string l3000 = "X-Longer: " + std::string(2990, 'b');
  Follow(l995 + "\r\n" + l3000 + "\r\nNext: 1\r\n");
  EXPECT_EQ(NextLine(), l995);
  EXPECT_EQ(NextLine(), l3000);
  EXPECT_EQ(NextLine(), "Next: 1");
}

}  // namespace
