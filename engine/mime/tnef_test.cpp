#include "engine/mime/tnef.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "engine/base/report_log.h"
#include "engine/mime/split_test_support.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace px::engine {
namespace {

// TNEF blobs built byte by byte.
struct Blob {
  std::string bytes;
  void u8(unsigned v) { bytes += static_cast<char>(v & 0xFF); }
  void u16(unsigned v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  // level, id, length, data, checksum (sum of the data bytes)
  void attr(int level, std::uint32_t id, const std::string& data, std::uint32_t length_override = 0xFFFFFFFF) {
    u8(level);
    u32(id);
    u32(length_override == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : length_override);
    bytes += data;
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    u16(sum);
  }
  static Blob start() {
    Blob b;
    b.u32(kTnefSignature);
    b.u16(0x1234);
    return b;
  }
  // MAPI properties holding only a content (PR_ATTACH_DATA_BIN).
  static std::string DataProperty(const std::string& content) {
    Blob props;
    props.u32(1);
    props.u32((0x3701u << 16) | 0x0102);
    props.u32(1);
    props.u32(static_cast<std::uint32_t>(content.size()));
    props.bytes += content;
    while (props.bytes.size() % 4) props.bytes += '\0';
    return props.bytes;
  }
  void attachment(const std::string& title, const std::string& content) {
    attr(2, 0x00029002, std::string("\x01\x00\x00\x00", 4));  // attach rendering: skipped
    attr(2, kTnefAttachTitle, title + std::string(1, '\0'));
    attr(2, kTnefAttachData, content);
  }
};

class TnefTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.str();
    previous_ =
        set_parts_report_sink([this](std::string_view, std::string_view text, const std::vector<std::string>& a) {
          reports_.push_back(FormatCatalogueText(std::string(text), a));
        });
  }
  void TearDown() override { set_parts_report_sink(previous_); }

  // The container node (as the splitter makes it) and its decode.
  PartList::iterator Decode(const std::string& bytes, const TnefLimits& limits = {}) {
    std::string path = NewWorkFile(dir_, ".ATT");
    px::test::write_file(path, bytes);
    list_.flags.tnef = 1;
    list_.AddPartNode(path, kPartAttachment, kEncodingBase64, 1, std::string_view("winmail.dat"), 0);
    auto container = std::prev(list_.end());
    decoded_ = DecodeTnef(list_, path, dir_, limits);
    EXPECT_EQ(decoded_.error, 0);
    list_.flags.tnef = 0;
    return container;
  }
  std::vector<int> Kinds(PartList::iterator container) {
    std::vector<int> kinds;
    for (auto it = std::next(container); it != list_.end(); ++it) kinds.push_back(it->kind);
    return kinds;
  }
  bool Reported(const std::string& line) const {
    return std::find(reports_.begin(), reports_.end(), line) != reports_.end();
  }
  PartNode& Nth(PartList::iterator container, int n) { return *std::next(container, n); }

  px::test::TempDir tmp_{"tnef"};
  std::string dir_;
  PartList list_;
  std::vector<std::string> reports_;
  PartsReportSink previous_;
  TnefDecodeResult decoded_;
};

TEST_F(TnefTest, IsTnefFileLooksAtTheSignatureOnly) {
  std::string yes = dir_ + "/a", no = dir_ + "/b", shortf = dir_ + "/c";
  px::test::write_file(yes, Blob::start().bytes);
  px::test::write_file(no, "PK\x03\x04zzzz");
  px::test::write_file(shortf, "\x78\x9f");
  EXPECT_TRUE(IsTnefFile(yes));
  EXPECT_FALSE(IsTnefFile(no));
  EXPECT_FALSE(IsTnefFile(shortf));
  EXPECT_FALSE(IsTnefFile(dir_ + "/missing"));
}

TEST_F(TnefTest, WithoutAttachmentsNoPiecesAndSubjectReported) {
  Blob b = Blob::start();
  b.attr(1, kTnefSubject, std::string("Quarterly figures") + '\0');
  b.attr(1, 0x00038020, "12345678");  // a date: skipped
  auto c = Decode(b.bytes);
  EXPECT_TRUE(Kinds(c).empty());
  EXPECT_EQ(std::count(reports_.begin(), reports_.end(), "TNEF Subject: Quarterly figures"), 1);
  // Re-assembly finds no head and leaves the container's file as it was.
  RebuildTnef(list_, c, c->path);
  EXPECT_EQ(px::test::read_file(c->path), b.bytes);
}

TEST_F(TnefTest, TwoAttachmentsCutInOrderAndReassembleByteForByte) {
  Blob b = Blob::start();
  b.attr(1, kTnefSubject, std::string("S") + '\0');
  b.attachment("report.doc", std::string("DOC\0content", 11));
  b.attachment("virus.exe", std::string(20000, 'X'));  // more than one copy block
  b.attr(1, 0x00069003, "trailing message attribute");
  auto c = Decode(b.bytes);
  EXPECT_EQ(Kinds(c), (std::vector<int>{10, 11, 12, 13, 11, 12, 13, 14}));
  EXPECT_EQ(Nth(c, 3).is_attachment, 1);
  EXPECT_EQ(*Nth(c, 3).name, "report.doc");
  EXPECT_EQ(px::test::read_file(Nth(c, 3).path), std::string("DOC\0content", 11));
  EXPECT_EQ(*Nth(c, 6).name, "virus.exe");
  EXPECT_EQ(px::test::read_file(Nth(c, 6).path).size(), 20000u);
  for (int i : {1, 2, 4, 5, 7, 8}) EXPECT_EQ(Nth(c, i).is_attachment, 0) << i;
  EXPECT_TRUE(Reported("TNEF-Attachment: report.doc (" + Nth(c, 3).path + ")"));
  // The pieces and the regenerated length fields give the file back.
  std::string total;
  for (int i = 1; i <= 8; ++i) total += px::test::read_file(Nth(c, i).path);
  EXPECT_EQ(total.size() + 8, b.bytes.size());
  RebuildTnef(list_, c, c->path);
  EXPECT_EQ(px::test::read_file(c->path), b.bytes);
}

// A packed file is named by every name a reader may show: the long file
// name of its MAPI properties (the name Outlook shows, 8-bit or UTF-16)
// first, then its title, its transport file name, its 8.3 and display
// names; names of one attachment never stick to the next.
TEST_F(TnefTest, PackedFileNamedByEveryNameReadersShow) {
  auto props = [](std::vector<std::tuple<std::uint16_t, std::uint16_t, std::string>> list) {
    Blob p;
    p.u32(static_cast<std::uint32_t>(list.size()) + 2);
    p.u32((0x0E20u << 16) | 0x0003);  // attachment size: a fixed-size value
    p.u32(12);
    p.u32((0x8005u << 16) | 0x001E);  // a named property, by name
    p.bytes += std::string(16, 'G');
    p.u32(1);
    p.u32(4);
    p.bytes += std::string("nm\0\0", 4);
    p.u32(1);
    p.u32(4);
    p.bytes += "abc";
    p.bytes += '\0';
    for (const auto& [id, type, value] : list) {
      p.u32((static_cast<std::uint32_t>(id) << 16) | type);
      p.u32(1);
      std::string bytes = value;
      if (type == 0x001F) {
        bytes.clear();
        for (char c : value) bytes += std::string(1, c) + std::string(1, '\0');
      }
      p.u32(static_cast<std::uint32_t>(bytes.size()));
      p.bytes += bytes;
      while (p.bytes.size() % 4) p.bytes += '\0';
    }
    return p.bytes;
  };
  const std::string rendering = std::string("\x01\0\xff\xff\xff\xff\0\0\0\0\0\0\0\0", 14);
  Blob b = Blob::start();
  b.attr(2, kTnefAttachRendData, rendering);
  b.attr(2, kTnefAttachTitle, std::string("UPDATE~1.TXT") + '\0');
  b.attr(2, kTnefAttachData, "first");
  b.attr(2, kTnefAttachment,
         props({{0x3707, 0x001F, std::string("update.vbs") + '\0'},
                {0x3001, 0x001E, std::string("Update") + '\0'},
                {0x370D, 0x001E, std::string("C:\\x\\update.vbs") + '\0'}}));
  // The next file: its long name before its data, no title.
  b.attr(2, kTnefAttachRendData, rendering);
  b.attr(2, kTnefAttachment, props({{0x3707, 0x001E, std::string("notes.txt") + '\0'}}));
  b.attr(2, kTnefAttachTransportFilename, std::string("notes.hta") + '\0');
  b.attr(2, kTnefAttachData, "second");
  // A third without any name; then a cut-off property list.
  b.attr(2, kTnefAttachRendData, rendering);
  b.attr(2, kTnefAttachData, "third");
  b.attr(2, kTnefAttachment, props({{0x3707, 0x001F, "long.exe"}}).substr(0, 30));
  auto c = Decode(b.bytes);
  std::vector<const PartNode*> files;
  for (auto it = std::next(c); it != list_.end(); ++it)
    if (it->kind == kTnefContent) files.push_back(&*it);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]->name, "update.vbs");
  EXPECT_EQ(files[0]->other_names, (std::vector<std::string>{"Update", "UPDATE~1.TXT"}));
  EXPECT_EQ(files[1]->name, "notes.hta");
  EXPECT_EQ(files[1]->other_names, (std::vector<std::string>{"notes.txt"}));
  EXPECT_FALSE(files[2]->name.has_value());
  EXPECT_EQ(px::test::read_file(files[1]->path), "second");
  // Unchanged, the pieces give the file back.
  RebuildTnef(list_, c, c->path);
  EXPECT_EQ(px::test::read_file(c->path), b.bytes);
}

TEST_F(TnefTest, CleanedContentGetsItsNewSizeAndRemovedContentIsLeftOut) {
  Blob b = Blob::start();
  b.attachment("a.exe", "AAAAAAAA");
  b.attachment("b.txt", "bbb");
  auto c = Decode(b.bytes);
  ASSERT_EQ(Kinds(c).size(), 8u);

  px::test::write_file(Nth(c, 3).path, "cleaned!!!!!");  // 12 bytes now
  Nth(c, 3).state = kPartCleaned;
  std::string target = dir_ + "/out1";
  RebuildTnef(list_, c, target);
  // The length and the checksum are those of the new content.
  Blob cleaned = Blob::start();
  cleaned.attachment("a.exe", "cleaned!!!!!");
  cleaned.attachment("b.txt", "bbb");
  EXPECT_EQ(px::test::read_file(target), cleaned.bytes);

  MarkPartRemoved(Nth(c, 3));
  RebuildTnef(list_, c, target);
  Blob without = Blob::start();
  without.attachment("b.txt", "bbb");
  EXPECT_EQ(px::test::read_file(target), without.bytes);

  // A content whose file became empty is left out as well.
  Nth(c, 3).state = kPartKept;
  std::ofstream(Nth(c, 6).path, std::ios::binary | std::ios::trunc);
  RebuildTnef(list_, c, target);
  std::string got = px::test::read_file(target);
  EXPECT_EQ(got.find("b.txt"), std::string::npos);
  EXPECT_NE(got.find("cleaned"), std::string::npos);
}

// Outlook writes an attachment's MAPI properties (its long file name) after
// its content: an attachment left out takes them along, and the others keep
// theirs. Read back by a TNEF reader, whichever is removed. Groups without
// a content attribute that readers list (by their names alone, or with the
// content their properties hold) are attachments as well: named by every
// name a reader shows, their content scanned, and kept or left out whole.
TEST_F(TnefTest, RemovedAttachmentTakesItsWholeAttributeGroup) {
  using File = shapes::TnefFile;
  const std::vector<File> files = {{"BUDGET~1.XLS", "XLS-DATA XLS-DATA", "budget.xls"},
                                   {"readme_txt.vbs", "MsgBox 1\r\n", "readme.txt.vbs"},
                                   {"EVIL~1.EXE", "", "evil.exe", File::kNone},
                                   {"PROPS~1.VBS", "MsgBox 2\r\n", "props.vbs", File::kProperties},
                                   {"NOTES~1.TXT", "Minutes.", "notes.txt"}};
  const std::string stream = shapes::TnefStream(files, "Figures") + std::string("\x01\x20\x80\x03\x00", 5) +
                             std::string("\x02\x00\x00\x00x\x00x\x00", 8);  // a message attribute at the end
  {
    // Unchanged, the file comes back as it was.
    auto c = Decode(stream);
    std::vector<const PartNode*> contents;
    for (auto it = std::next(c); it != list_.end(); ++it)
      if (it->kind == kTnefContent) contents.push_back(&*it);
    ASSERT_EQ(contents.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(contents[i]->is_attachment, 1);
      EXPECT_EQ(contents[i]->name, files[i].long_name);
      EXPECT_EQ(contents[i]->other_names, std::vector<std::string>{files[i].title});
      EXPECT_EQ(px::test::read_file(contents[i]->path), files[i].data);
    }
    RebuildTnef(list_, c, c->path);
    EXPECT_EQ(px::test::read_file(c->path), stream);
  }
  for (std::size_t removed = 0; removed < files.size(); ++removed) {
    SCOPED_TRACE(files[removed].long_name);
    list_.Release(true);
    auto c = Decode(stream);
    int seen = 0;
    for (auto it = std::next(c); it != list_.end(); ++it)
      if (it->kind == kTnefContent && seen++ == static_cast<int>(removed)) MarkPartRemoved(*it);
    const std::string target = dir_ + "/rebuilt.dat";
    ASSERT_EQ(RebuildTnef(list_, c, target), 0);
    const std::string rebuilt = px::test::read_file(target);
    const shapes::TnefListing listing = shapes::ReadTnef(rebuilt);
    EXPECT_TRUE(listing.whole);
    std::vector<File> kept = files;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(removed));
    ASSERT_EQ(listing.attachments.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(listing.attachments[i].file.title, kept[i].title);
      EXPECT_EQ(listing.attachments[i].file.data, kept[i].data);
      EXPECT_EQ(listing.attachments[i].file.long_name, kept[i].long_name);
      EXPECT_EQ(listing.attachments[i].contents, kept[i].content == File::kNone ? 0 : 1);
    }
    // No trace of the removed one, in 8-bit or UTF-16 form.
    std::string wide;
    for (char ch : files[removed].long_name) wide += std::string(1, ch) + std::string(1, '\0');
    for (const std::string& trace : {files[removed].title, files[removed].long_name, wide, files[removed].data})
      if (!trace.empty()) {
        EXPECT_EQ(rebuilt.find(trace), std::string::npos) << trace;
      }
    EXPECT_EQ(rebuilt.substr(rebuilt.size() - 13), stream.substr(stream.size() - 13));  // the message attribute stays
    EXPECT_EQ(rebuilt.size(), stream.size() - (shapes::TnefStream({files[removed]}).size() - 21));
  }
}

// Properties after a content attribute that hold a content of their own:
// readers take that one (the last), so it is scanned and judged too, under
// the group's names; it cannot be written on its own, so when it is
// removed or changed the whole group goes.
TEST_F(TnefTest, ContentThePropertiesHoldGoesWithItsGroup) {
  Blob b = Blob::start();
  b.attachment("a.txt", "visible");
  b.attr(2, kTnefAttachment, Blob::DataProperty("hidden"));
  b.attachment("b.txt", "other");
  const std::string stream = b.bytes;
  enum Change { kNone, kRemoveHeld, kChangeHeld, kRemoveOther };
  for (const Change change : {kNone, kRemoveHeld, kChangeHeld, kRemoveOther}) {
    SCOPED_TRACE(change);
    list_.Release(true);
    auto c = Decode(stream);
    std::vector<PartNode*> contents;
    for (auto it = std::next(c); it != list_.end(); ++it)
      if (it->kind == kTnefContent) contents.push_back(&*it);
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(px::test::read_file(contents[1]->path), "hidden");
    EXPECT_EQ(contents[1]->name, "a.txt");
    EXPECT_EQ(contents[1]->is_attachment, 1);
    if (change == kRemoveHeld) MarkPartRemoved(*contents[1]);
    if (change == kChangeHeld) px::test::write_file(contents[1]->path, "cleaned");
    if (change == kRemoveOther) MarkPartRemoved(*contents[2]);
    ASSERT_EQ(RebuildTnef(list_, c, c->path), 0);
    const shapes::TnefListing listing = shapes::ReadTnef(px::test::read_file(c->path));
    EXPECT_TRUE(listing.whole);
    std::vector<std::string> shown;
    for (const auto& a : listing.attachments) shown.push_back(a.file.data);
    if (change == kNone) {
      EXPECT_EQ(px::test::read_file(c->path), stream);
    } else if (change == kRemoveOther) {
      EXPECT_EQ(shown, std::vector<std::string>{"hidden"});
    } else {
      EXPECT_EQ(shown, std::vector<std::string>{"other"});
    }
  }
}

TEST_F(TnefTest, TruncatedFileKeepsWhatIsThereAndReportsTheShortRead) {
  Blob b = Blob::start();
  b.attachment("a.bin", "0123456789");
  std::string cut = b.bytes.substr(0, b.bytes.size() - 8);  // inside the content: 4 bytes stay
  auto c = Decode(cut);
  EXPECT_EQ(Kinds(c), (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(px::test::read_file(Nth(c, 3).path), "0123");
  EXPECT_TRUE(Reported("Unexpected end of input in geti8()."));
  EXPECT_TRUE(Reported("Unexpected end of input in geti16()."));
  EXPECT_EQ(decoded_.unread, "the attribute at offset 38 runs past the end of the stream");
  // Nothing was lost: the re-assembled file holds every byte there was,
  // with the length field telling the true size.
  RebuildTnef(list_, c, c->path);
  std::string again = px::test::read_file(c->path);
  ASSERT_EQ(again.size(), cut.size());
  EXPECT_EQ(again.substr(again.size() - 8, 4), std::string("\x04\x00\x00\x00", 4));
  EXPECT_EQ(again.substr(again.size() - 4), "0123");
}

TEST_F(TnefTest, BadLevelByteEndsDecodingButTheTailStands) {
  Blob b = Blob::start();
  b.attachment("a.bin", "abc");
  b.u8(7);  // no such level
  b.bytes += "rest of the file";
  auto c = Decode(b.bytes);
  EXPECT_TRUE(Reported("Coding Error in TNEF file."));
  EXPECT_NE(decoded_.unread.find("no attribute level (7)"), std::string::npos) << decoded_.unread;
  EXPECT_EQ(Kinds(c), (std::vector<int>{10, 11, 12, 13, 14}));
  RebuildTnef(list_, c, c->path);
  EXPECT_EQ(px::test::read_file(c->path), b.bytes);
}

TEST_F(TnefTest, NotTnefGivesNoPieces) {
  auto c = Decode("PK\x03\x04 not tnef at all");
  EXPECT_TRUE(Kinds(c).empty());
  EXPECT_TRUE(Reported("Seems not to be a TNEF file."));
}

// Attributes of every length, odd ones among them and whatever their type
// (attMessageClass, "IPM.Note" and its NUL, is a 9-byte attribute of type
// 7), are stepped over by their stated length. Fed whole: every packed file
// found under its name, the stream read to its end and given back byte for
// byte. Fed byte by byte (every prefix of it): read to its end exactly
// where an attribute ends, and otherwise said not to be. A data or checksum
// byte changed: the checksum says so.
TEST_F(TnefTest, AttributesOfEveryLengthAreSteppedOverByTheirStatedLength) {
  auto bytes = [](std::size_t n, char seed) {
    std::string data;
    for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(seed + static_cast<char>(i % 23));
    return data;
  };
  Blob b = Blob::start();
  std::vector<std::size_t> ends = {b.bytes.size()};  // where an attribute ends (and the header)
  auto attr = [&](int level, std::uint32_t id, const std::string& data) {
    b.attr(level, id, data);
    ends.push_back(b.bytes.size());
  };
  attr(1, 0x00078008, std::string("IPM.Note") + '\0');   // attMessageClass: type 7, 9 bytes
  for (std::uint32_t length = 0; length <= 9; ++length)  // of every type, 1 to 8
    attr(1, ((length % 8 + 1) << 16) | (0x9000 + length), bytes(length, 'a'));
  attr(1, kTnefSubject, std::string("Figures") + '\0');
  struct Packed {
    std::string title, data;
  };
  const std::vector<Packed> packed = {{"odd.vbs", "MsgBox 1\r\nx"},  // 11 bytes
                                      {"one.bin", "Z"}};
  for (const Packed& p : packed) {
    attr(2, kTnefAttachRendData, std::string("\x01\0\0\0\0\0\0\0\0", 9));
    attr(2, 0x00079103, bytes(3, 'q'));
    attr(2, kTnefAttachTitle, p.title + '\0');
    attr(2, 0x00038013, bytes(7, 'd'));  // a date of odd length
    attr(2, kTnefAttachData, p.data);
  }
  const std::string stream = b.bytes;
  auto contents = [&](PartList::iterator c) {
    std::vector<Packed> found;
    for (auto it = std::next(c); it != list_.end(); ++it)
      if (it->kind == kTnefContent) found.push_back({it->name.value_or(""), px::test::read_file(it->path)});
    return found;
  };
  auto clean = [&] {
    list_.Release(false);
    reports_.clear();
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  };
  {
    SCOPED_TRACE("whole");
    auto c = Decode(stream);
    EXPECT_EQ(decoded_.unread, "");
    const std::vector<Packed> found = contents(c);
    ASSERT_EQ(found.size(), packed.size());
    for (std::size_t i = 0; i < packed.size(); ++i) {
      EXPECT_EQ(found[i].title, packed[i].title);
      EXPECT_EQ(found[i].data, packed[i].data);
    }
    EXPECT_EQ(std::count(reports_.begin(), reports_.end(), "TNEF Subject: Figures"), 1);
    ASSERT_EQ(RebuildTnef(list_, c, c->path), 0);
    EXPECT_EQ(px::test::read_file(c->path), stream);
    clean();
  }
  for (std::size_t cut = 4; cut < stream.size(); ++cut) {
    SCOPED_TRACE("the first " + std::to_string(cut) + " bytes");
    auto c = Decode(stream.substr(0, cut));
    const bool at_end = std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(decoded_.unread.empty(), at_end) << decoded_.unread;
    // What was cut out is what stands there.
    const std::vector<Packed> found = contents(c);
    ASSERT_LE(found.size(), packed.size());
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(packed[i].data.rfind(found[i].data, 0), 0u);
    clean();
  }
  for (std::size_t i = 1; i < ends.size(); ++i) {
    // The attribute's first data byte (when it has one) and its checksum's
    // bytes.
    const std::size_t begin = ends[i - 1] + 9, end = ends[i];
    for (std::size_t at : {begin, end - 2, end - 1}) {
      if (at >= end) continue;
      SCOPED_TRACE("byte " + std::to_string(at) + " changed");
      std::string changed = stream;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      Decode(changed);
      EXPECT_NE(decoded_.unread.find("does not match"), std::string::npos) << decoded_.unread;
      clean();
    }
  }
}

// The shape that once lost its place: an odd-length message class before an
// attachment named by its title (a script) and one whose content only its
// MAPI properties hold.
TEST_F(TnefTest, OddMessageClassDoesNotHideTheAttachmentsAfterIt) {
  Blob b = Blob::start();
  b.attr(1, 0x00078008, std::string("IPM.Note") + '\0');
  b.attachment("readme.vbs", "MsgBox 1\r\n");
  b.attr(2, kTnefAttachRendData, std::string("\x01\0\0\0", 4));
  b.attr(2, kTnefAttachTitle, std::string("held.com") + '\0');
  b.attr(2, kTnefAttachment, Blob::DataProperty("EICAR-LIKE"));
  auto c = Decode(b.bytes);
  EXPECT_EQ(decoded_.unread, "");
  std::vector<std::pair<std::string, std::string>> found;
  for (auto it = std::next(c); it != list_.end(); ++it)
    if (it->kind == kTnefContent) found.emplace_back(it->name.value_or(""), px::test::read_file(it->path));
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"readme.vbs", "MsgBox 1\r\n"},
                                                                     {"held.com", "EICAR-LIKE"}}));
}

// Huge string attributes are read in part (a title of at most 259 bytes, a
// subject of at most 3,999) and stepped over whole.
TEST_F(TnefTest, LongTitlesAndLongAttributes) {
  Blob b = Blob::start();
  b.attr(1, 0x00010099, std::string(9000, 's'));  // string longer than the 4,000-byte buffer
  b.attr(1, kTnefSubject, std::string(5000, 'u') + '\0');
  b.attachment(std::string(600, 'T') + ".exe", std::string(30000, 'p'));  // content over several copy blocks
  auto c = Decode(b.bytes);
  EXPECT_EQ(decoded_.unread, "");
  ASSERT_EQ(Kinds(c), (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(*Nth(c, 3).name, std::string(259, 'T'));
  EXPECT_EQ(px::test::read_file(Nth(c, 3).path), std::string(30000, 'p'));
  EXPECT_TRUE(Reported("TNEF Subject: " + std::string(3999, 'u')));
  RebuildTnef(list_, c, c->path);
  EXPECT_EQ(px::test::read_file(c->path), b.bytes);
}

TEST_F(TnefTest, HugeDeclaredLengthsStopAtTheEndOfTheFile) {
  Blob b = Blob::start();
  b.u8(2);
  b.u32(kTnefAttachData);
  b.u32(0xFFFFFFF0u);  // far beyond the file
  b.bytes += "tiny";
  auto c = Decode(b.bytes);
  EXPECT_EQ(Kinds(c), (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(px::test::read_file(Nth(c, 3).path), "tiny");
  EXPECT_NE(decoded_.unread, "");
}

// What is not cut out stays packed, unchanged, and the parts report says
// so: contents past the bound on attachments (in a content attribute, or
// held by the MAPI properties of a group with or without one), and
// everything from MAPI properties too long to be read for names and
// contents on (the attachment in hand keeps its pieces).
TEST_F(TnefTest, WhatIsNotCutOutStaysPackedAndIsReported) {
  const std::string past_count = "TNEF: more than 2 attachments; the rest is left packed.";
  const std::string past_size =
      "TNEF: attachment properties of more than 1048576 bytes are not read; the rest is left packed.";
  // MAPI properties: a long file name and a content (PR_ATTACH_DATA_BIN).
  auto properties = [](const std::string& content) {
    Blob p;
    p.u32(2);
    p.u32((0x3707u << 16) | 0x001E);
    p.u32(1);
    p.u32(9);
    p.bytes += std::string("evil.vbs\0\0\0\0", 12);
    p.u32((0x3701u << 16) | 0x0102);
    p.u32(1);
    p.u32(static_cast<std::uint32_t>(content.size()));
    p.bytes += content;
    while (p.bytes.size() % 4) p.bytes += '\0';
    return p.bytes;
  };
  const std::string big = std::string(1 << 20, 'X');
  Blob five = Blob::start();
  for (int i = 0; i < 5; ++i) five.attachment("f" + std::to_string(i), "content" + std::to_string(i));
  Blob held_after = Blob::start();
  held_after.attachment("a.txt", "visible a");
  held_after.attachment("b.txt", "visible b");
  held_after.attr(2, kTnefAttachment, properties("MsgBox 1"));
  Blob big_alone = Blob::start();
  big_alone.attachment("a.txt", "visible a");
  big_alone.attr(2, kTnefAttachRendData, std::string("\x01\0\0\0", 4));
  big_alone.attr(2, kTnefAttachment, properties(big));
  big_alone.attachment("after.txt", "after");
  Blob big_after = Blob::start();
  big_after.attachment("a.txt", "visible a");
  big_after.attr(2, kTnefAttachment, properties(big));
  big_after.attachment("after.txt", "after");
  using File = shapes::TnefFile;
  struct Case {
    const char* what;
    std::string stream;
    int max_attachments;
    std::vector<int> kinds;
    std::string report;
  } cases[] = {
      {"content attributes past the bound", five.bytes, 2, {10, 11, 12, 13, 11, 12, 13, 14}, past_count},
      {"a content only the properties hold, past the bound",
       shapes::TnefStream(
           {{"A.TXT", "a", "a.txt"}, {"B.TXT", "b", "b.txt"}, {"EVIL.VBS", "MsgBox 1", "evil.vbs", File::kProperties}}),
       2,
       {10, 11, 12, 13, 11, 12, 13, 14},
       past_count},
      {"a content the properties hold after a content attribute, past the bound",
       held_after.bytes,
       2,
       {10, 11, 12, 13, 11, 12, 13, 14},
       past_count},
      {"properties too long in a group without a content attribute",
       big_alone.bytes,
       1000,
       {10, 11, 12, 13, 14},
       past_size},
      {"properties too long after a content attribute", big_after.bytes, 1000, {10, 11, 12, 13, 14}, past_size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list_.Release(true);
    reports_.clear();
    TnefLimits limits;
    limits.max_attachments = c.max_attachments;
    auto container = Decode(c.stream, limits);
    EXPECT_EQ(Kinds(container), c.kinds);
    EXPECT_EQ(std::count(reports_.begin(), reports_.end(), c.report), 1);
    EXPECT_NE(decoded_.unread, "");
    RebuildTnef(list_, container, container->path);
    EXPECT_EQ(px::test::read_file(container->path), c.stream);
  }
}

TEST_F(TnefTest, RebuildUsesOnlyItsOwnContainersPieces) {
  Blob empty = Blob::start();
  empty.attr(1, kTnefSubject, std::string("none") + '\0');
  Blob other = Blob::start();
  other.attachment("o.txt", "other");
  auto first = Decode(empty.bytes);
  list_.AddPartNode("--b\n", kPartHeaderText, 0, 0, std::nullopt, 0);  // a part between them
  auto second = Decode(other.bytes);
  RebuildTnef(list_, first, first->path);
  EXPECT_EQ(px::test::read_file(first->path), empty.bytes);  // not overwritten by the other container
  RebuildTnef(list_, second, second->path);
  EXPECT_EQ(px::test::read_file(second->path), other.bytes);
}

}  // namespace
}  // namespace px::engine
