/*
 * Exercises the part list and the work-file helpers with GoogleTest, mostly by building small
 * lists or scratch files and checking what is left in them. The list tests pass made-up paths such
 * as "msg" or "b1" where only the bookkeeping counts; tests that look at the disk make their files
 * in a temporary directory or with tmpfile. The list carries state between calls (splitter flags,
 * cursor, last line offset, body records), so within a test the order of assignments and Add calls
 * is part of what is checked. Larger input sets are tables of cases, with SCOPED_TRACE or a
 * streamed message telling which row failed.
 */
#include "engine/mime/parts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace px::engine {
namespace {

TEST(PartList, AddPartNodeCopiesSplitterFlagsAndNamesHtmlParts) {
  PartList list;
  // Sets two of the three flags and leaves binhex at 0, so the checks below show that each flag is
  // copied on its own. The flags must be set before the call, since the node takes them as it is
  // made.
  list.flags.tnef = 1;
  list.flags.x_uue = 1;
  PartNode& a = list.AddPartNode("/w/12345678.ATT", kPartAttachment, kEncodingBase64, 1, std::nullopt, 1);
  EXPECT_EQ(a.state, kPartKept);
  EXPECT_EQ(a.tnef, 1);
  EXPECT_EQ(a.binhex, 0);
  EXPECT_EQ(a.x_uue, 1);
  ASSERT_TRUE(a.name.has_value());
  EXPECT_EQ(*a.name, "12345678.HTM");
  EXPECT_EQ(a.path, "/w/12345678.ATT");  // the path itself is left alone

  PartNode& b = list.AddPartNode("/w/87654321.ATT", kPartAttachment, 0, 1, std::nullopt, 0);
  EXPECT_FALSE(b.name.has_value());
  // A name that is given wins even with html 1: the ".HTM" name is made up only when there is
  // none, and b above shows that html 0 leaves the name unset.
  PartNode& c = list.AddPartNode("/w/1.ATT", kPartAttachment, 0, 1, std::string_view("report.doc"), 1);
  EXPECT_EQ(*c.name, "report.doc");
  EXPECT_EQ(list.size(), 3u);
  // The reference a still names the first node after two more appends. Callers may hold on to a
  // PartNode reference while the list grows, because a std::list does not move its elements.
  EXPECT_EQ(&list.begin()->path, &a.path);
}

TEST(PartList, AddPartNodeXInsertsAfterCursorAndAdvancesIt) {
  PartList list;
  list.AddPartNode("msg", kPartMessageFile, 0, 0, std::nullopt, 0);
  list.AddPartNode("zip", kPartAttachment, 1, 1, std::string_view("a.zip"), 0);
  list.AddPartNode("tail", kPartBoundaryText, 0, 0, std::nullopt, 0);
  // The cursor starts on "zip". As each insert moves it onto the new node, the three calls come
  // out in call order (h1, f1, h2) ahead of "tail"; with a cursor that stayed put they would stand
  // reversed.
  list.cursor = std::next(list.begin());
  list.AddPartNodeX("h1", kPartHeaderText, 0, 0, std::nullopt);
  list.AddPartNodeX("f1", kPartAttachment, 1, 1, std::string_view("x.txt"));
  list.AddPartNodeX("h2", kPartHeaderText, 0, 0, std::nullopt);
  std::vector<std::string> order;
  for (const PartNode& n : list) order.push_back(n.path);
  EXPECT_EQ(order, (std::vector<std::string>{"msg", "zip", "h1", "f1", "h2", "tail"}));
  EXPECT_EQ(list.cursor->path, "h2");
  // Nodes made this way never copy the splitter's flags.
  list.flags.binhex = 1;
  list.AddPartNodeX("f2", kPartAttachment, 1, 1, std::nullopt);
  EXPECT_EQ(list.cursor->binhex, 0);
  // A cursor past the end appends.
  list.cursor = list.end();
  list.AddPartNodeX("last", kPartAttachment, 1, 1, std::nullopt);
  EXPECT_EQ(std::prev(list.end())->path, "last");
}

TEST(PartList, RemovedPartKeepsNodeAndFile) {
  test::TempDir dir{"parts"};
  PartList list;
  std::string f = NewWorkFile(dir.str(), ".ATT");
  PartNode& n = list.AddPartNode(f, kPartAttachment, 0, 1, std::string_view("v.exe"), 0);
  // Marking changes only the state: the node stays in the list and its file on disk, so later
  // steps can still walk past it and Release can delete the file.
  MarkPartRemoved(n);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(n.state, kPartRemoved);
  EXPECT_TRUE(fs::exists(f));
}

// One row of the census table: the attachment names to put in the list and the result expected of
// CountAttachments. A name of nullopt makes an attachment node without a display name, which
// counts as kNamed, unlike one called "12345678.ATT".
struct CensusCase {
  std::vector<std::optional<std::string>> names;  // attachments in order
  Census census;
  bool has_zip;
  bool is_signed;
};

TEST(PartList, CountAttachmentsTable) {
  const std::vector<CensusCase> cases = {
      {{}, Census::kNone, false, false},
      {{"12345678.ATT", "87654321.att"}, Census::kOnlyUnnamed, false, false},
      {{"12345678.ATT", "report.doc", "1.ATT"}, Census::kNamed, false, false},
      {{std::nullopt}, Census::kNamed, false, false},
      {{"archive.zip"}, Census::kNamed, true, false},
      {{"SMIME.P7S"}, Census::kNamed, false, true},
      {{"ab"}, Census::kNamed, false, false},            // shorter than four: another extension
      {{"x.ATT", "ZIP"}, Census::kNamed, false, false},  // "ZIP" is no ".ZIP"
  };
  for (const CensusCase& c : cases) {
    PartList list;
    list.AddPartNode("msg", kPartMessageFile, 0, 0, std::nullopt, 0);
    // The message and body nodes have is_attachment 0, so the first row, which adds no names, must
    // still give kNone and a count of 0.
    list.AddPartNode("body", kPartBodyText, 0, 0, std::nullopt, 0);  // not an attachment
    for (const auto& name : c.names)
      list.AddPartNode("f", kPartAttachment, 0, 1, name ? std::optional<std::string_view>(*name) : std::nullopt, 0);
    AttachmentCensus got = CountAttachments(list);
    SCOPED_TRACE(testing::PrintToString(c.names.size()) + " names, first " +
                 (c.names.empty() || !c.names[0] ? std::string("-") : *c.names[0]));
    EXPECT_EQ(got.census, c.census);
    EXPECT_EQ(got.has_zip, c.has_zip);
    EXPECT_EQ(got.is_signed, c.is_signed);
    // The count takes in unnamed and ".ATT" parts as well, so it equals the number of names in the
    // row whatever the census says.
    EXPECT_EQ(got.count, static_cast<int>(c.names.size()));
  }
}

// What came in a transfer encoding: body text, MIME parts and parts of a
// mail inside one, decoded from base64 or quoted-printable, while kept.
TEST(PartList, DecodedFromTransferEncodingTable) {
  // The rows vary kind, encoding and state separately. Base64 in a kept body text counts, but the
  // same encoding in a header text does not, nor does a removed body text; damaged and cleaned
  // parts still count.
  struct Case {
    PartKind kind;
    PartEncoding encoding;
    PartState state;
    bool decoded;
  } cases[] = {
      {kPartBodyText, kEncodingBase64, kPartKept, true},
      {kPartBodyText, kEncodingQuotedPrintable, kPartDamaged, true},
      {kPartAttachment, kEncodingQuotedPrintable4, kPartKept, true},
      {kPartEmbeddedUuencoded, kEncodingBase64, kPartCleaned, true},
      {kPartBodyText, kEncodingNone, kPartKept, false},
      {kPartBodyText, kEncodingBase64, kPartRemoved, false},
      {kPartUuencoded, kEncodingUuencodedBlock, kPartKept, false},
      {kPartHeaderText, kEncodingBase64, kPartKept, false},
  };
  for (const Case& c : cases) {
    PartList list;
    list.AddPartNode("msg", kPartMessageFile, 0, 0, std::nullopt, 0);
    EXPECT_FALSE(AnyDecodedFromTransferEncoding(list));
    PartNode& n = list.AddPartNode("f", c.kind, c.encoding, 0, std::nullopt, 0);
    // AddPartNode makes every node kept, so the state of the row is set afterwards, through the
    // returned reference.
    n.state = c.state;
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.encoding << " " << c.state);
    EXPECT_EQ(DecodedFromTransferEncoding(n), c.decoded);
    EXPECT_EQ(AnyDecodedFromTransferEncoding(list), c.decoded);
  }
}

TEST(PartList, ListRemovedAttachmentsWritesNamesAndTags) {
  PartList list;
  list.AddPartNode("a", kPartAttachment, 0, 1, std::string_view("kept.txt"), 0);
  MarkPartRemoved(list.AddPartNode("b", kPartAttachment, 0, 1, std::string_view("gone.exe"), 0));
  PartNode& c = list.AddPartNode("c", kPartAttachment, 0, 1, std::string_view("page.htm"), 0);
  MarkPartRemoved(c);
  // The tag is longer than kRemovalTagMax, so the setter cuts it to its first 19 characters,
  // "<SCRIPT-and-a-very-", and the listing below shows that shortened form.
  c.set_removal_tag("<SCRIPT-and-a-very-long-tag");
  MarkPartRemoved(list.AddPartNode("d", kPartAttachment, 0, 1, std::nullopt, 0));  // no name: nothing
  // The copy of a message scanned whole is no attachment of it.
  PartNode& whole = list.AddPartNode("e", kPartAttachment, 0, 1, std::string_view("MAL.MS$"), 0);
  whole.whole_message = true;
  MarkPartRemoved(whole);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ListRemovedAttachments(list, f, "\n");
  std::rewind(f);
  char buf[512] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n),
            "Attachment: gone.exe\n"
            "Attachment: page.htm <Removed because Script-Enabling Tag \"<SCRIPT-and-a-very-\" found>\n");
}

TEST(PartList, BodyBookkeeping) {
  PartList list;
  // A body text node records the offset that stands in last_line_offset when it is added. The
  // offsets are nonzero because a start of 0 means that the record is free: 100 fills the first
  // record, 200 the second, and 300 replaces 200, as there are only two.
  list.last_line_offset = 100;
  list.AddPartNode("b1", kPartBodyText, kEncodingQuotedPrintable, 0, std::nullopt, 1);
  list.last_line_offset = 200;
  list.AddPartNode("b2", kPartBodyText, kEncodingBase64, 0, std::nullopt, 0);
  list.last_line_offset = 300;
  list.AddPartNode("b3", kPartBodyText, kEncodingNone, 0, std::nullopt, 5);  // third overwrites second
  EXPECT_EQ(list.body[0].start, 100);
  EXPECT_EQ(list.body[0].encoding, kEncodingQuotedPrintable);
  EXPECT_EQ(list.body[0].html, 1);
  EXPECT_EQ(list.body[1].start, 300);
  EXPECT_EQ(list.body[1].html, 0);  // html counts only when exactly 1

  // An HTML attachment (not base64) waits for the next boundary text.
  PartList l2;
  l2.last_line_offset = 10;
  l2.AddPartNode("h", kPartAttachment, kEncodingBase64, 1, std::nullopt, 1);  // base64: not pending
  EXPECT_FALSE(l2.html_attachment_pending);
  l2.AddPartNode("h", kPartAttachment, kEncodingQuotedPrintable4, 1, std::nullopt, 1);
  EXPECT_TRUE(l2.html_attachment_pending);
  // Moves the offset on from 10 to 40, so that the start recorded below can only come from the
  // boundary text and not from the attachment that was waiting for it.
  l2.last_line_offset = 40;
  l2.AddPartNode("--b--\n", kPartBoundaryText, 0, 0, std::nullopt, 0);
  EXPECT_FALSE(l2.html_attachment_pending);
  EXPECT_EQ(l2.body[0].start, 40);
  EXPECT_EQ(l2.body[0].encoding, 0);
  EXPECT_EQ(l2.body[0].html, 1);
  l2.ClearBodyRecords();
  EXPECT_EQ(l2.body[0].start, 0);
}

TEST(PartList, SkipLeadingBlanks) {
  EXPECT_STREQ(SkipLeadingBlanks("   a b"), "a b");
  EXPECT_STREQ(SkipLeadingBlanks("\ta"), "\ta");  // only blanks
  EXPECT_EQ(SkipLeadingBlanks(std::string_view("    ")), "");
}

TEST(PartList, CopyBytesBetweenFiles) {
  std::string data(30000, '\0');
  // Multiplying by 7, an odd number, runs through all 256 byte values before the pattern repeats,
  // so zero bytes and bytes above 127 are copied too.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  // The counts cover nothing, exactly one block of 10,240, two blocks and a rest of 4,520, and
  // more than the source holds. The last one stops at 29,995, the 30,000 bytes less the 5 skipped.
  for (std::int64_t count : {std::int64_t{0}, std::int64_t{10240}, std::int64_t{25000}, std::int64_t{40000}}) {
    std::FILE* src = std::tmpfile();
    std::FILE* dst = std::tmpfile();
    std::fwrite(data.data(), 1, data.size(), src);
    // Starting at offset 5 shows that the copy begins at the current position of the source and
    // does not rewind it.
    std::fseek(src, 5, SEEK_SET);
    std::int64_t done = CopyBytesBetweenFiles(src, dst, count);
    std::int64_t expect = std::min<std::int64_t>(count, static_cast<std::int64_t>(data.size()) - 5);
    EXPECT_EQ(done, expect);
    std::rewind(dst);
    std::string got(static_cast<std::size_t>(expect), '\0');
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), dst), got.size());
    EXPECT_EQ(got, data.substr(5, static_cast<std::size_t>(expect)));
    std::fclose(src);
    std::fclose(dst);
  }
  EXPECT_EQ(CopyBytesBetweenFiles(nullptr, nullptr, 10), 0);
}

TEST(PartList, SpacesToNbsp) {
  std::string s = "a b  c";
  SpacesToNbsp(s, false);
  EXPECT_EQ(s, "a b  c");
  SpacesToNbsp(s, true);
  EXPECT_EQ(s, "a&nbsp;b&nbsp;&nbsp;c");
  // 400 blanks would need 2,400 characters. 166 entities of 6 make 996, and one more would reach
  // 1,002, past the limit of 1,000; the last whole entity therefore starts at 990.
  std::string many(400, ' ');
  SpacesToNbsp(many, true);
  EXPECT_EQ(many.size(), 996u);  // 166 whole entities; never a cut one
  EXPECT_EQ(many.substr(990), "&nbsp;");
}

TEST(WorkFiles, NamesAreEightDigitsReservedAndUnique) {
  test::TempDir dir{"parts"};
  std::set<std::string> seen;
  const std::regex shape(R"([0-9]{8}\.ATT)");
  for (int i = 0; i < 200; ++i) {
    // Every other one created and opened in one step: it takes what is written.
    std::string p;
    if (i % 2 == 0) {
      p = NewWorkFile(dir.str(), ".ATT");
    } else {
      std::FILE* f = CreateWorkFile(dir.str(), ".ATT", &p);
      ASSERT_NE(f, nullptr);
      std::fputs("part", f);
      ASSERT_EQ(std::fclose(f), 0);
      std::string text;
      std::getline(std::ifstream(p), text);
      EXPECT_EQ(text, "part");
      EXPECT_EQ(fs::status(p).permissions() & fs::perms::others_all, fs::perms::none) << p;
    }
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(std::regex_match(fs::path(p).filename().string(), shape)) << p;
    EXPECT_TRUE(fs::exists(p));
    // insert reports false for a path already seen. The files stay on disk during the loop, so a
    // number drawn twice has to be refused by the reservation.
    EXPECT_TRUE(seen.insert(p).second);
  }
  std::string d = NewWorkDirectory(dir.str());
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_EQ(NewWorkFile(dir.str() + "/missing", ".ATT"), "");
  // On failure CreateWorkFile returns null and leaves the caller's path as it was, whereas
  // NewWorkFile reports the same failure as an empty string.
  std::string none = "unchanged";
  EXPECT_EQ(CreateWorkFile(dir.str() + "/missing", ".ATT", &none), nullptr);
  EXPECT_EQ(none, "unchanged");
}

// What a work file's stream keeps of its bytes is what a note read from the
// file finds; the note takes it once, a later note reads the file.
TEST(WorkFiles, SafeFileNameTable) {
  // Each row pairs a name from a mail with the file name expected. In "Q3 figures (final).xlsx"
  // the run " (" becomes a single "_", and the two bytes of an accented letter likewise. "*" alone
  // falls back, but "*.vbs" keeps its extension as "_.vbs". Both "/" and "\" end a path component.
  // Device names get a "_" in front even with an extension, while "com10" is none. The 300-letter
  // name is cut to 115 letters, leaving room for the 5 of ".docx" within 120.
  struct Case {
    std::string name, safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Q3 figures (final).xlsx", "Q3_figures_final_.xlsx"},
      {"*", "fallback"},
      {"*.vbs", "_.vbs"},
      {"-rf", "_rf"},
      {"--help.txt", "_-help.txt"},
      {".profile", "_profile"},
      {"..", "fallback"},
      {"name.", "name"},
      {"a\r\nb\x01"
       "c.txt",
       "a_b_c.txt"},
      {"$(id);`x`|&<>.txt", "_id_x_.txt"},
      {"\"quoted\" 'x'.doc", "_quoted_x_.doc"},
      {"~root/../etc/passwd", "passwd"},
      {"C:\\Windows\\evil.exe", "evil.exe"},
      {"r\xC3\xA9sum\xC3\xA9.pdf", "r_sum_.pdf"},
      {"\xE2\x80\xAE"
       "fdp.exe",
       "_fdp.exe"},  // a right-to-left mark
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"lpt9.doc", "_lpt9.doc"},
      {"com10.doc", "com10.doc"},
      {"a+b,c=d.txt", "a+b,c_d.txt"},
      {std::string(300, 'x') + ".docx", std::string(kSafeFileNameMax - 5, 'x') + ".docx"},
      {"", "fallback"},
  };
  for (const auto& c : cases) {
    const std::string safe = SafeFileName(c.name, "fallback");
    EXPECT_EQ(safe, c.safe) << c.name;
    // Holds for every row, including those where a "_" was put in front of the name.
    EXPECT_LE(safe.size(), kSafeFileNameMax);
  }
}

TEST(WorkFiles, ContentKeptAsWrittenIsTheFilesNote) {
  test::TempDir dir{"parts"};
  const std::string big(200 * 1024, 'x');  // beyond a stream buffer
  const struct {
    const char* what;
    std::vector<std::string> writes;
  } cases[] = {{"nothing", {}}, {"one write", {"part"}}, {"many", {"a", "", "bc\r\n", big, "tail"}}};
  for (const auto& c : cases) {
    WrittenContent written;
    std::string p;
    std::FILE* f = CreateWorkFile(dir.str(), ".ATT", &p, &written);
    ASSERT_NE(f, nullptr) << c.what;
    // setvbuf has to come before any other operation on the stream. The 200 KiB write exceeds this
    // 64 KiB buffer, so small buffered writes and one too big for the buffer both pass through the
    // size and hash kept in written.
    std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
    long total = 0;
    for (const std::string& w : c.writes) {
      ASSERT_EQ(std::fwrite(w.data(), 1, w.size(), f), w.size()) << c.what;
      total += static_cast<long>(w.size());
      // ftell must count bytes that are still in the buffer, so the position follows the total
      // after each write, the empty one included.
      EXPECT_EQ(std::ftell(f), total) << c.what;
    }
    // The close flushes what the buffer still holds; written is complete only after it, so it is
    // compared from here on.
    ASSERT_EQ(std::fclose(f), 0) << c.what;
    // This node has no written_size (-1), so NoteContent reads the file itself and gives the
    // values that the stream's own count and hash must match.
    PartNode read_back;
    read_back.path = p;
    NoteContent(read_back);
    EXPECT_EQ(written.size, total) << c.what;
    EXPECT_EQ(written.size, read_back.noted_size) << c.what;
    EXPECT_EQ(written.hash, read_back.noted_hash) << c.what;

    // The second node is handed the stream's values, so its first note takes them without reading
    // the file. ContentChanged then has to agree with the file on disk.
    PartNode kept;
    kept.path = p;
    kept.written_size = written.size;
    kept.written_hash = written.hash;
    NoteContent(kept);
    EXPECT_EQ(kept.noted_size, read_back.noted_size) << c.what;
    EXPECT_FALSE(ContentChanged(kept)) << c.what;
    // The temporary stream closes at the end of the statement, so the 7 bytes of "changed" are on
    // disk before the next check.
    std::ofstream(p, std::ios::app) << "changed";
    EXPECT_TRUE(ContentChanged(kept)) << c.what;
    // The first note used up the written values. Were they taken again, the size would still be
    // total and the change would be missed.
    NoteContent(kept);  // read from the file now
    EXPECT_EQ(kept.noted_size, total + 7) << c.what;
  }
}

TEST(WorkFiles, ReleaseDeletesPartFilesButNotTheMessage) {
  test::TempDir dir{"parts"};
  PartList list;
  std::string msg = dir.str() + "/X.MS$";
  std::ofstream(msg) << "m";
  list.AddPartNode(msg, kPartMessageFile, 0, 0, std::nullopt, 0);
  std::vector<std::string> files;
  // One file for each of the four kinds that Release deletes, then a TNEF piece as the fifth,
  // which it leaves; the index of a file in this list is what the checks below go by.
  for (int kind : {kPartHeaderFile, kPartBodyText, kPartUuencoded, kPartAttachment, kTnefContent}) {
    files.push_back(NewWorkFile(dir.str(), ".ATT"));
    list.AddPartNode(files.back(), kind, 0, 1, std::nullopt, 0);
  }
  fs::permissions(files[1], fs::perms::owner_read);  // read-only work files go too
  std::ofstream(dir.str() + "/name.exe") << "x";
  // Same kind as files[2] but with is_attachment 0: its path is only a name, so Release must not
  // delete a file that happens to be there.
  list.AddPartNode(dir.str() + "/name.exe", kPartUuencoded, 0, 0, std::nullopt, 0);  // companion: a name
  list.Release(true);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(fs::exists(msg));
  // Covers the first four files only, the body text made read-only among them; the fifth is
  // checked on its own below.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(fs::exists(files[i])) << i;
  EXPECT_TRUE(fs::exists(files[4]));  // pieces go with the work directory sweep
  EXPECT_TRUE(fs::exists(dir.str() + "/name.exe"));
}

}  // namespace
}  // namespace px::engine
