/*
 * Drives the unzip and compress steps against real archives in a temporary folder and checks what
 * they leave behind. The fixture builds a part list the way a parsed message would have it
 * (message file, header, body, attachments, closing boundary), runs one step on it, and then the
 * tests compare list nodes, files on disk, captured report lines and the returned state. Archives
 * come from minizip, or from ziptest::Build where a test needs headers that minizip would not
 * write. Table-driven tests reuse one fixture, so each round releases the list and resets
 * whichever of the reports, state and settings its checks depend on. The last tests need no
 * message: they check reading the settings and the DOS time stamps.
 */
#include "engine/mime/zip_attach.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "engine/base/report_log.h"
#include "outside/avengine/zip_test_support.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace px::engine {
namespace {

// One file to put into a test archive. The name goes in exactly as given, so tests can use folder
// names, climbing paths, control characters and duplicates.
struct Entry {
  std::string name;
  std::string data;
};

// A real archive written with minizip.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  // The ASSERT macros return from the enclosing function, which is why this helper is void. A
  // failure here ends MakeZip only; the calling test is marked failed but runs on.
  zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const Entry& e : entries) {
    zip_fileinfo zi{};
    // DOS packing: years since 1980 from bit 25, month from bit 21, day from bit 16, hour from bit
    // 11, minute from bit 5, and seconds halved in the low bits. 2024 is therefore 44.
    // ArchiveIsReplacedByItsFilesInOrder expects this very value back from the unpacked file, so
    // the two must change together.
    zi.dosDate = (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (30u << 5);  // 2024-03-15 10:30:00
    ASSERT_EQ(zipOpenNewFileInZip(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
    // With no data the entry is still created, just with zero bytes. The folder entry and the
    // empty file of the refusal tests are made this way.
    if (!e.data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    }
    zipCloseFileInZip(zf);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// The same size and seed give the same text each time, so a test can call this again for the
// expected contents instead of keeping a copy. Repeated words make it shrink well under deflate,
// which the packing tests need to get past the size checks.
std::string Text(std::size_t size, unsigned seed) {  // compressible text
  std::mt19937 gen(seed);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "quarterly ", "figures "};
  std::string s;
  while (s.size() < size) s += words[gen() % 6];
  s.resize(size);
  return s;
}

// Shared ground for both steps: a work folder, an install folder, a part list that starts as a
// message with a plain body, and a sink that records reports. Tests add attachments, call Close()
// if they want the final boundary, and run the step.
class ZipTest : public testing::Test {
 public:
  void SetUp() override {
    root_ = tmp_.str();
    fs::create_directories(work());
    fs::create_directories(install());
    tmp_.make_sysroot("sys");
    // The sink captures this fixture, so it has to be taken out again before the fixture dies; the
    // one it replaces is kept for that. Each report is stored as its id, a space and the filled-in
    // catalogue text, for example "M46 Adding report.doc to ZIP...".
    previous_ =
        set_parts_report_sink([this](std::string_view id, std::string_view text, const std::vector<std::string>& a) {
          reports_.push_back(std::string(id) + " " + FormatCatalogueText(std::string(text), a));
        });
    list_.AddPartNode(root_ + "/X.MS$", kPartMessageFile, 0, 0, std::nullopt, 0);
    list_.AddPartNode(NewWorkFile(work(), ".HDR"), kPartHeaderFile, 0, 0, std::nullopt, 0);
    AddBody();
    // Both switches are off by default in ZipUnzipSettings, so without these two lines neither
    // step would do anything.
    settings_.uncompress_incoming_zip = true;
    settings_.compress_outgoing = true;
    settings_.install_dir = install();
  }
  // Puts the earlier sink back while this object is still alive, so that no later report reaches a
  // destroyed fixture.
  void TearDown() override { set_parts_report_sink(previous_); }
  std::string work() const { return root_ + "/work"; }
  std::string install() const { return root_ + "/install"; }

  // For a kPartHeaderText node the path field holds the header text itself, not a file name. Its
  // first line is the boundary "--b1", which the headers made by the steps are expected to repeat.
  void AddBody() {
    list_.AddPartNode("--b1\nContent-Type: text/plain\n", kPartHeaderText, 0, 0, std::nullopt, 0);
    std::string body = NewWorkFile(work(), ".ATT");
    px::test::write_file(body, "Hello");
    list_.AddPartNode(body, kPartBodyText, 0, 0, std::nullopt, 0);
  }
  // A MIME attachment: its part header, then the part.
  PartList::iterator AddAttachment(const std::string& name, const std::string& data, int kind = kPartAttachment) {
    list_.AddPartNode("--b1\nContent-Type: application/octet-stream; name=\"" + name + "\"\n", kPartHeaderText, 0, 0,
                      std::nullopt, 0);
    // The attachment's name goes only into the node and the header text. The file itself gets its
    // name from NewWorkFile, so a name such as "../../etc/cron.d/job.doc" never touches the disk
    // here.
    std::string path = NewWorkFile(work(), ".ATT");
    px::test::write_file(path, data);
    list_.AddPartNode(path, kind, kEncodingBase64, 1, name, 0);
    // Points at the attachment, not at its header, which is the node before it. Tests keep this
    // iterator while the step inserts further nodes around it.
    return std::prev(list_.end());
  }
  // The archive is built outside the work folder and only its bytes are copied in, so the work
  // folder holds just what a message would have there. The fixture file is overwritten on each
  // call.
  PartList::iterator AddZip(const std::string& name, const std::vector<Entry>& entries) {
    std::string tmp = root_ + "/fixture.zip";
    MakeZip(tmp, entries);
    return AddAttachment(name, px::test::read_file(tmp));
  }
  // Optional. Tests that leave it out can check that the archive is still the last node, which
  // shows that nothing was inserted behind it.
  void Close() { list_.AddPartNode("--b1--\n", kPartBoundaryText, 0, 0, std::nullopt, 0); }

  // Names of the attachments still in the message, in list order and without sorting. An archive
  // that stayed packed is listed under its own name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const PartNode& n : list_)
      if (n.kind == kPartAttachment && n.state != kPartRemoved && n.name) names.push_back(*n.name);
    return names;
  }
  // Matches a whole line, id included. Lines pile up over the test until reports_ is cleared.
  bool Reported(const std::string& line) const {
    return std::find(reports_.begin(), reports_.end(), line) != reports_.end();
  }
  // Looks only at the level directly below the work folder. A hit means that a folder used while
  // unpacking was left behind.
  bool WorkHasSubdirectories() const {
    for (const auto& e : fs::directory_iterator(work()))
      if (e.is_directory()) return true;
    return false;
  }
  // The defaults stand for mail coming in from outside. has_zip is worked out from the list as it
  // is now, so attachments must be added before this call.
  void Unzip(bool to_outside = false, bool from_outside = true) {
    UnzipIncomingAttachments(list_, settings_, work(), CountAttachments(list_).has_zip, to_outside, from_outside,
                             state_);
  }

  // Declared first and so destroyed last, after the members that refer to files inside it.
  px::test::TempDir tmp_{"zip"};
  std::string root_;
  PartList list_;
  ZipUnzipSettings settings_;
  UnzipMessageState state_;
  std::vector<std::string> reports_;
  PartsReportSink previous_;
};

// ---------------------------------------------------------------------------
// Unzipping

TEST_F(ZipTest, ArchiveIsReplacedByItsFilesInOrder) {
  auto zip = AddZip("files.zip", {{"Readme.TXT", "read me"}, {"invoice.pdf.exe", Text(5000, 1)}});
  Close();
  // Taken before the step runs, because the test needs the path to show that the packed file is
  // gone from disk, whatever the node holds by then.
  const std::string archive_file = zip->path;
  Unzip();
  EXPECT_EQ(zip->state, kPartRemoved);
  EXPECT_FALSE(zip->name.has_value());
  EXPECT_FALSE(fs::exists(archive_file));
  // The files come out ordered by name, not as the archive has them: Readme.TXT is stored first
  // but listed last. Case does not count, since "R" would sort before "i" as bytes. The names are
  // also normalised: lower case, and the inner dot of invoice.pdf.exe turned into an underscore.
  EXPECT_EQ(Names(), (std::vector<std::string>{"invoice_pdf.exe", "readme.txt"}));
  // The emptied archive node stays in the list, marked removed. Behind it each file takes two
  // nodes, its part header and then the attachment: removed zip, header, invoice, header, readme,
  // closing boundary.
  auto it = std::next(zip);
  EXPECT_EQ(it->kind, kPartHeaderText);
  EXPECT_EQ(it->path,
            "--b1\nContent-Type: application/octet-stream;\n\tname=\"invoice_pdf.exe\"\n"
            "Content-Transfer-Encoding: base64\nContent-Disposition: attachment\n\tfilename=\"invoice_pdf.exe\"\n");
  ++it;
  EXPECT_EQ(it->kind, kPartAttachment);
  EXPECT_EQ(it->encoding, kEncodingBase64);
  EXPECT_EQ(it->is_attachment, 1);
  EXPECT_EQ(px::test::read_file(it->path), Text(5000, 1));
  EXPECT_EQ(fs::path(it->path).parent_path(), fs::path(work()));
  // Two steps on from the invoice, past the header of the next file, to readme.txt itself.
  std::advance(it, 2);
  EXPECT_EQ(px::test::read_file(it->path), "read me");
  EXPECT_EQ(std::next(it)->kind, kPartBoundaryText);
  // The entry's time came along.
  std::uint32_t dos = 0;
  EXPECT_TRUE(GetFileDosTime(it->path, &dos));
  EXPECT_EQ(dos, (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (30u << 5));
  EXPECT_TRUE(state_.message_changed && state_.unzipped && state_.double_extension);
  EXPECT_EQ(state_.extracted_count, 2);
  EXPECT_EQ(state_.attachment_state, 1);
  EXPECT_EQ(list_.cursor, list_.end());
  EXPECT_FALSE(WorkHasSubdirectories());
  // The report uses the name as the archive spells it, not the lower-case form that the list gets.
  EXPECT_TRUE(Reported("XXX UNZIP: extracting: Readme.TXT"));
}

// A file taken out of an archive is named as an attachment is: under every
// name a reader that saves it may give it ("evil.vbs::$DATA" is the file
// evil.vbs once NTFS has it), each judged by the policy.
TEST_F(ZipTest, FilesTakenOutAreNamedAsAttachmentsAre) {
  AddZip("files.zip", {{"evil.vbs::$DATA", "MsgBox 1"}, {"notes.txt", "n"}});
  Close();
  Unzip();
  std::vector<std::string> names;
  // Gathers the main name and the alternative names of every remaining attachment, since the test
  // asks only that "evil.vbs" is among them, not in which of the two fields it is.
  for (const PartNode& n : list_)
    if (n.kind == kPartAttachment && n.state != kPartRemoved && n.name) {
      names.push_back(*n.name);
      names.insert(names.end(), n.other_names.begin(), n.other_names.end());
    }
  EXPECT_NE(std::find(names.begin(), names.end(), "evil.vbs"), names.end()) << testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end()) << testing::PrintToString(names);
}

TEST_F(ZipTest, ArchiveInsideArchiveIsUnzippedToo) {
  std::string inner = root_ + "/inner.zip";
  MakeZip(inner, {{"deep.txt", "deep down"}});
  AddZip("outer.zip", {{"inner.zip", px::test::read_file(inner)}, {"top.txt", "top"}});
  Close();
  Unzip();
  // inner.zip sorts before top.txt, and its contents take its place, so deep.txt comes first.
  EXPECT_EQ(Names(), (std::vector<std::string>{"deep.txt", "top.txt"}));
  for (const PartNode& n : list_)
    if (n.name && *n.name == "deep.txt") {
      // Two archives had to be opened to reach this file, outer.zip and then inner.zip.
      EXPECT_EQ(n.zip_depth, 2);
    }
}

TEST_F(ZipTest, RefusedArchivesStayAsTheyCame) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string report;
  };
  // One entry is enough to have the whole archive refused. In the first case a.txt is a good file
  // in front of the folder entry, and it must not end up in the message either.
  const std::vector<Case> cases = {
      {"directory entry", {{"a.txt", "x"}, {"folder/", ""}}, "XXX Path found in file folder/ inside zip!"},
      {"empty file", {{"empty.txt", ""}}, "XXX Zero byte file inside zip!"},
      {"file in a folder", {{"folder/a.txt", "x"}}, "XXX Path found in file folder/a.txt inside zip!"},
      {"climbing name", {{"../../evil.exe", "x"}}, "XXX Path found in file ../../evil.exe inside zip!"},
      {"backslash name", {{"..\\evil.exe", "x"}}, "XXX Path found in file ..\\evil.exe inside zip!"},
      {"dot-dot name", {{"..", "x"}}, "XXX Path found in file .. inside zip!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports_.clear();
    // Starts each round with an empty list and an empty work folder. state_ is deliberately
    // carried along here: unzipped has to stay false through all the cases.
    list_.Release(false);
    fs::remove_all(work());
    fs::create_directories(work());
    auto zip = AddZip("a.zip", c.entries);
    // Read back before the step so that the archive can be compared byte for byte with what it
    // was.
    const std::string bytes = px::test::read_file(zip->path);
    Unzip();
    EXPECT_TRUE(Reported(c.report));
    EXPECT_TRUE(Reported("XXX Error unzipping file!!!"));
    EXPECT_EQ(zip->state, kPartKept);
    EXPECT_EQ(*zip->name, "a.zip");
    EXPECT_EQ(px::test::read_file(zip->path), bytes);
    EXPECT_EQ(std::next(zip), list_.end());
    EXPECT_FALSE(state_.unzipped);
    EXPECT_FALSE(WorkHasSubdirectories());
    // Catches an entry written relative to a folder one level below the work folder: from
    // root/work/x, the name "../../evil.exe" would land in root.
    EXPECT_FALSE(fs::exists(root_ + "/evil.exe"));
  }
}

// Whatever a refused archive holds, nothing is written outside the work
// folder: every file of the tree around it stays as it was.
TEST_F(ZipTest, RefusedArchiveWritesNothingOutsideTheWorkFolder) {
  // The work folder sits two levels below the root so that names climbing one or two levels still
  // land inside the tree being watched.
  fs::create_directories(root_ + "/up/work");
  const std::string nested_work = root_ + "/up/work";
  // Sorted, because directory iteration has no fixed order and the two listings are compared as
  // they stand. It lists paths, not contents; the archive's own bytes are compared separately.
  auto tree = [this] {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root_)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::vector<std::string> climbs = {
      "../evil.vbs", "../../evil.vbs", "..\\..\\evil.vbs", root_ + "/abs.vbs", "a/../../evil.vbs", "..", "."};
  for (const std::string& climb : climbs) {
    SCOPED_TRACE(climb);
    list_.Release(false);
    list_.AddPartNode(root_ + "/X.MS$", kPartMessageFile, 0, 0, std::nullopt, 0);
    AddBody();
    std::string tmp = root_ + "/fixture.zip";
    // The harmless entry comes first, so the archive is refused only at its second entry. Nothing
    // of notes.txt may remain either, or the two listings would differ.
    MakeZip(tmp, {{"notes.txt", "notes"}, {climb, "MsgBox 1"}});
    const std::string bytes = px::test::read_file(tmp);
    fs::remove(tmp);
    list_.AddPartNode("--b1\nContent-Type: application/zip\n", kPartHeaderText, 0, 0, std::nullopt, 0);
    const std::string path = NewWorkFile(nested_work, ".ATT");
    px::test::write_file(path, bytes);
    list_.AddPartNode(path, kPartAttachment, kEncodingBase64, 1, std::string_view("a.zip"), 0);
    // Has to be taken after the archive file is written, otherwise that file itself would count as
    // a change.
    const std::vector<std::string> before = tree();
    UnzipIncomingAttachments(list_, settings_, nested_work, true, false, true, state_);
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(px::test::read_file(path), bytes);
  }
}

// No name an archive gives becomes a file name, not even for a moment:
// each entry is written under its number, and its name goes with it.
TEST_F(ZipTest, EntriesAreWrittenUnderNamesOfTheirOwn) {
  // "*" occurs twice on purpose: written under its own name, the second would overwrite the first.
  // The others hold a leading dash, a control character and characters special to a shell.
  const std::vector<Entry> entries = {{"*", "star"}, {"-rf", "dash"}, {"a\x01;b $(x).txt", "odd"}, {"*", "again"}};
  MakeZip(root_ + "/odd.zip", entries);
  fs::create_directories(root_ + "/out");
  UnzipBudget budget;
  std::vector<UnzippedFile> files;
  ASSERT_EQ(UnzipFile(root_ + "/odd.zip", root_ + "/out", budget, &files), 0);
  ASSERT_EQ(files.size(), entries.size());
  std::vector<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(root_ + "/out")) on_disk.push_back(e.path().filename().string());
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(on_disk, (std::vector<std::string>{"1.ATT", "2.ATT", "3.ATT", "4.ATT"}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // UnzipFile hands the names back untouched, control character included, and in archive order.
    // Cleaning them up is left to the step that puts them into the message, as the second half
    // shows.
    EXPECT_EQ(files[i].name, entries[i].name);
    EXPECT_EQ(px::test::read_file(files[i].file), entries[i].data);
  }
  // In the message the files keep the names the archive gives them, read
  // as an attachment's name is (control characters left out).
  AddBody();
  AddZip("odd.zip", entries);
  Close();
  Unzip();
  // Both "*" entries survive as separate attachments, the \x01 is dropped, and the order is again
  // by name instead of by place in the archive.
  EXPECT_EQ(Names(), (std::vector<std::string>{"*", "*", "-rf", "a;b $(x).txt"}));
}

// An archive the unzip step leaves packed keeps the base names of the
// files in it, read from its local headers and its central directory as
// it came, for the block list to judge.
TEST_F(ZipTest, ArchiveLeftPackedKeepsTheNamesInside) {
  using Z = ziptest::Entry;
  // A ZIP end record is 22 bytes when there is no archive comment, so cutting 30 takes all of it
  // and the last 8 bytes of the central header. Only the local header is left whole to give the
  // name.
  std::string cut = ziptest::Build({Z("evil.vbs", "MsgBox 1")});
  cut.resize(cut.size() - 30);  // the central directory cut short
  struct Case {
    const char* what;
    std::string zip;
    std::vector<std::string> names;
  };
  // Expected names are in the order found: those of the local headers first, then whatever the
  // central directory adds. With a local name of evil.vbs and a central one of harmless.txt, the
  // latter comes last, after a.txt. A Unicode Path name follows its header's plain name. In the
  // cut extra field case, 30 header bytes and 8 name bytes leave 12 of the 40 extra bytes, and the
  // name must still be found.
  const std::vector<Case> cases = {
      {"file in a folder", ziptest::Build({Z("scripts/evil.vbs", "x"), Z("a.txt", "y")}), {"evil.vbs", "a.txt"}},
      {"climbing entry beside", ziptest::Build({Z("../x.txt", "x"), Z("evil.vbs", "y")}), {"x.txt", "evil.vbs"}},
      {"zero-byte entry beside", ziptest::Build({Z("empty.txt", ""), Z("evil.vbs", "y")}), {"empty.txt", "evil.vbs"}},
      {"backslash folder", ziptest::Build({Z("dir\\evil.vbs", "x")}), {"evil.vbs"}},
      {"folder entry", ziptest::Build({Z("folder/", ""), Z("a.txt", "x")}), {"a.txt"}},
      {"NUL in a name",
       ziptest::Build({Z(std::string("evil.vbs\0.txt", 13), "x"), Z("sub/a.txt", "y")}),
       {"evil.vbs", "a.txt"}},
      {"local name differs",
       ziptest::Build({Z("harmless.txt", "x").LocalName("evil.vbs"), Z("sub/a.txt", "y")}),
       {"evil.vbs", "a.txt", "harmless.txt"}},
      {"Unicode path field",
       ziptest::Build({Z("sub/harmless.txt", "x").Extra(ziptest::UnicodePath("sub/harmless.txt", "sub/evil.vbs"))}),
       {"harmless.txt", "evil.vbs"}},
      {"extra field cut off",
       ziptest::Build({Z("evil.vbs", "").Extra(std::string(40, 'x'))}).substr(0, 50),
       {"evil.vbs"}},
      {"central directory cut off", cut, {"evil.vbs"}},
      {"not a zip", "PK\x03\x04 short", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.Release(false);
    reports_.clear();
    // Also sets the running counts of entries and bytes back to zero, so one round does not use up
    // the limits of the next.
    state_ = {};
    auto zip = AddAttachment("a.zip", c.zip);
    Close();
    Unzip();
    EXPECT_TRUE(Reported("XXX Error unzipping file!!!"));
    EXPECT_EQ(zip->state, kPartKept);
    EXPECT_EQ(px::test::read_file(zip->path), c.zip);
    EXPECT_EQ(zip->member_names, c.names);
  }
  // Archives that are unpacked need none; a whole-body archive (nowhere to
  // put its files) and one nested beyond the bounds keep theirs.
  list_.Release(false);
  AddZip("good.zip", {{"a.txt", "a"}});
  Unzip();
  // Once an archive has been replaced by its files, those files are judged themselves, so no node
  // carries a list of inner names.
  for (const PartNode& n : list_) EXPECT_TRUE(n.member_names.empty());
  list_.Release(false);
  std::string whole = NewWorkFile(work(), ".ATT");
  px::test::write_file(whole, ziptest::Build({Z("evil.vbs", "x")}));
  // The archive follows the message file directly, with no part header in between. That makes it
  // the whole body, so there is no multipart structure in which its files could be placed.
  list_.AddPartNode(root_ + "/X.MS$", kPartMessageFile, 0, 0, std::nullopt, 0);
  PartNode& body_zip = list_.AddPartNode(whole, kPartAttachment, 1, 1, std::string_view("w.zip"), 0);
  Unzip();
  EXPECT_EQ(body_zip.member_names, (std::vector<std::string>{"evil.vbs"}));
  list_.Release(false);
  AddBody();
  // With a depth of 0 even an archive attached directly to the message is too deep to open, but
  // its names are still read.
  settings_.max_depth = 0;
  auto deep = AddAttachment("deep.zip", ziptest::Build({Z("evil.vbs", "x")}));
  Unzip();
  EXPECT_EQ(deep->member_names, (std::vector<std::string>{"evil.vbs"}));
}

TEST_F(ZipTest, DamagedArchivesStayAsTheyCame) {
  std::string good = root_ + "/g.zip";
  MakeZip(good, {{"data.bin", Text(4000, 2)}});
  std::string bytes = px::test::read_file(good);
  // The local header takes 30 bytes and the name data.bin 8, so compressed data starts at 38 and
  // byte 60 lies inside it. XOR with a nonzero value is sure to change the byte.
  std::string bad_crc = bytes;
  bad_crc[60] = static_cast<char>(bad_crc[60] ^ 0x55);  // inside the compressed data
  // Three kinds of damage: contents that no longer unpack correctly, no ZIP structure at all, and
  // a file cut in half, which loses the central directory that sits at the end.
  for (const std::string& data : {bad_crc, std::string("not a zip at all"), bytes.substr(0, bytes.size() / 2)}) {
    list_.Release(false);
    auto zip = AddAttachment("d.zip", data);
    Unzip();
    EXPECT_EQ(zip->state, kPartKept);
    EXPECT_EQ(std::next(zip), list_.end());
    EXPECT_TRUE(Reported("XXX Error unzipping file!!!"));
  }
  EXPECT_FALSE(WorkHasSubdirectories());
}

// An archive with an encrypted entry cannot be looked into without its
// password: it stays as it came (the scanner gets it whole, the names in it
// are judged), never replaced by the bytes the entry holds encrypted.
TEST_F(ZipTest, EncryptedArchivesStayAsTheyCame) {
  using Z = ziptest::Entry;
  const std::string text = Text(3000, 4);
  // Bit 0 of an entry's flags marks it as encrypted. The second archive has a readable file in
  // front, and the refusal must hold for the archive as a whole, so a.txt may not appear on its
  // own.
  for (const std::string& zip : {ziptest::Build({Z("secret.txt", text, ziptest::kStored).Flags(1)}),
                                 ziptest::Build({Z("a.txt", "plain"), Z("secret.txt", text).Flags(1)})}) {
    list_.Release(false);
    reports_.clear();
    state_ = {};
    auto archive = AddAttachment("s.zip", zip);
    Close();
    Unzip();
    EXPECT_EQ(archive->state, kPartKept);
    EXPECT_EQ(px::test::read_file(archive->path), zip);
    EXPECT_EQ(Names(), std::vector<std::string>{"s.zip"});
    EXPECT_TRUE(Reported("XXX Error unzipping file!!!"));
    // Searched for instead of comparing the whole list, because the two archives hold different
    // names.
    EXPECT_NE(std::find(archive->member_names.begin(), archive->member_names.end(), "secret.txt"),
              archive->member_names.end());
  }
  EXPECT_FALSE(WorkHasSubdirectories());
}

TEST_F(ZipTest, WhenToUnzip) {
  struct Case {
    const char* what;
    bool enabled, local_too, to_outside, from_outside;
    bool unzipped;
    std::string report;
  };
  // Mail to the outside is never unzipped, even with the step enabled. Mail that neither comes
  // from nor goes outside is local and also needs uncompress_local_mails; incoming mail does not,
  // as the last case shows.
  const std::vector<Case> cases = {
      {"off", false, true, false, true, false, ""},
      {"mail to the outside", true, true, true, true, false, "M34 Not unzipping as email is to Internet."},
      {"local mail, local off", true, false, false, false, false,
       "M35 Not unzipping as email is local & unziplocalmails is not set!"},
      {"local mail, local on", true, true, false, false, true, ""},
      {"incoming mail", true, false, false, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.Release(false);
    reports_.clear();
    state_ = {};
    AddZip("a.zip", {{"a.txt", "a"}});
    settings_.uncompress_incoming_zip = c.enabled;
    settings_.uncompress_local_mails = c.local_too;
    Unzip(c.to_outside, c.from_outside);
    EXPECT_EQ(state_.unzipped, c.unzipped);
    if (!c.report.empty()) {
      EXPECT_TRUE(Reported(c.report));
    }
  }
  // No .ZIP attachment present: nothing happens at all.
  list_.Release(false);
  state_ = {};
  AddZip("a.zip", {{"a.txt", "a"}});
  // The settings left by the last case would allow this mail to be unzipped. Only has_zip, passed
  // as false although the list does hold a .zip, stops the step before it sets attachment_state.
  UnzipIncomingAttachments(list_, settings_, work(), false, false, true, state_);
  EXPECT_EQ(state_.attachment_state, 0);
}

TEST_F(ZipTest, ZipBombsAreBoundedAndMarkedNotScannable) {
  struct Case {
    const char* what;
    int max_depth;
    std::uint64_t max_entries, max_bytes;
  };
  std::string inner = root_ + "/inner.zip";
  MakeZip(inner, {{"deep.txt", "deep"}});
  // Each case breaks one limit and leaves the others wide: 2 MiB of zeros against 1 MiB, three
  // files against two, and an archive inside an archive against a depth of 1.
  const std::vector<Case> cases = {
      {"bytes", 5, 1000, 1 << 20},
      {"entries", 5, 2, 1ull << 30},
      {"depth", 1, 1000, 1ull << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.Release(false);
    reports_.clear();
    state_ = {};
    settings_.max_depth = c.max_depth;
    settings_.max_entries = c.max_entries;
    settings_.max_total_bytes = c.max_bytes;
    // The zeros deflate to a small fraction of their size, so the archive itself is small and only
    // its unpacked contents go over the limit.
    std::vector<Entry> entries = {{"zeros.bin", std::string(2 << 20, '\0')}, {"b.txt", "b"}, {"c.txt", "c"}};
    if (std::string(c.what) == "depth") entries = {{"inner.zip", px::test::read_file(inner)}};
    auto zip = AddZip("bomb.zip", entries);
    Unzip();
    EXPECT_TRUE(state_.zip_bomb);
    // The node expected to remain packed. For the byte and entry limits that is the attachment
    // itself; for the depth limit it is the archive found inside it.
    PartList::iterator stays = zip;
    if (std::string(c.what) == "depth") {
      // The outer archive opened; the one inside it is one level too deep.
      for (auto it = list_.begin(); it != list_.end(); ++it)
        if (it->name && *it->name == "inner.zip") stays = it;
      ASSERT_NE(stays, zip);
    }
    // Marked differently from a refused or damaged archive, which stays kPartKept. It still has
    // its file on disk.
    EXPECT_EQ(stays->state, kPartDamaged);
    EXPECT_TRUE(fs::exists(stays->path));
    EXPECT_EQ(std::next(stays), list_.end());
    EXPECT_TRUE(
        Reported("XXX UNZIP: " + *stays->name + " goes beyond the unpacking limits (zip bomb?); it is not unzipped."));
    // The count may reach the limit but not pass it, even though the file being unpacked is twice
    // as large.
    EXPECT_LE(state_.bytes_taken, c.max_bytes);
    EXPECT_FALSE(WorkHasSubdirectories());
  }
}

TEST_F(ZipTest, NamesInsideArchivesNeverReachHeadersRaw) {
  // Copied as it is into a part header, this name would end the line and start a Bcc header of its
  // own.
  AddZip("a.zip", {{"a\r\nBcc: victim@example.com.txt", "x"}});
  Unzip();
  ASSERT_TRUE(state_.unzipped);
  // Only the headers made by the step contain "filename="; the one written by AddAttachment has
  // just "name=" and is passed over.
  for (const PartNode& n : list_)
    if (n.kind == kPartHeaderText && n.path.find("filename=") != std::string::npos) {
      EXPECT_EQ(n.path.find('\r'), std::string::npos);
      // A header made by the step has exactly six lines: boundary, content type, name, encoding,
      // disposition and file name. A seventh line break could only have come from the entry's
      // name.
      EXPECT_EQ(std::count(n.path.begin(), n.path.end(), '\n'), 6);
    }
}

TEST_F(ZipTest, WholeBodyAttachmentIsNotUnzipped) {
  list_.Release(false);
  std::string tmp = root_ + "/w.zip";
  MakeZip(tmp, {{"a.txt", "a"}});
  std::string path = NewWorkFile(work(), ".ATT");
  fs::copy_file(tmp, path, fs::copy_options::overwrite_existing);
  list_.AddPartNode(root_ + "/X.MS$", kPartMessageFile, 0, 0, std::nullopt, 0);
  list_.AddPartNode(path, kPartAttachment, 1, 1, std::string_view("w.zip"), 0);
  Unzip();
  // Still just the message file and the archive, so nothing was inserted.
  EXPECT_EQ(list_.size(), 2u);
  EXPECT_EQ(std::next(list_.begin())->state, kPartKept);
}

// ---------------------------------------------------------------------------
// Zipping

class ZipOutTest : public ZipTest {
 public:
  void SetUp() override {
    // Must come first, since work() depends on the root folder set up there.
    ZipTest::SetUp();
    request_.work_dir = work();
    request_.to_outside = true;
    request_.recipients = {"someone@example.org"};
  }
  bool Compress() {
    return CompressOutgoingAttachments(list_, settings_, request_, [this] { ++finished_; });
  }
  // Finds the archive by the upper-case ending that the step appends. Test attachments therefore
  // keep their own extensions in lower case, or one of them could be found instead.
  PartList::iterator Archive() {
    for (auto it = list_.begin(); it != list_.end(); ++it)
      if (it->name && (iends(*it->name, ".ZIP") || iends(*it->name, ".EXE"))) return it;
    return list_.end();
  }
  // Compares exactly, so "setup.exe" does not match ".EXE".
  static bool iends(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  std::vector<int> States() const {
    std::vector<int> s;
    for (const PartNode& n : list_) s.push_back(n.state);
    return s;
  }
  CompressRequest request_;
  int finished_ = 0;
};

// Reads an archive with minizip: name -> (data, general purpose flags).
std::map<std::string, std::pair<std::string, unsigned>> ReadZip(const std::string& path) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  unzFile uf = unzOpen(path.c_str());
  // An archive that cannot be opened gives an empty map, which callers notice through the missing
  // entries.
  if (!uf) return out;
  for (int err = unzGoToFirstFile(uf); err == UNZ_OK; err = unzGoToNextFile(uf)) {
    unz_file_info info{};
    char name[256] = {};
    unzGetCurrentFileInfo(uf, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
    unzOpenCurrentFile(uf);
    // Sized from the entry's header so that one read takes everything. minizip compares the
    // checksum on closing only when the entry was read to its end.
    std::string data(info.uncompressed_size, '\0');
    unzReadCurrentFile(uf, data.data(), static_cast<unsigned>(data.size()));
    EXPECT_EQ(unzCloseCurrentFile(uf), UNZ_OK);  // CRC checked
    out[name] = {data, static_cast<unsigned>(info.flag)};
  }
  unzClose(uf);
  return out;
}

TEST_F(ZipOutTest, AttachmentsArePackedIntoOneArchiveAfterTheFirst) {
  auto first = AddAttachment("report.doc", Text(60000, 3));
  auto second = AddAttachment("data.csv", Text(30000, 4));
  Close();
  ASSERT_TRUE(Compress());
  EXPECT_EQ(finished_, 1);
  EXPECT_EQ(first->state, kPartRemoved);
  EXPECT_EQ(second->state, kPartRemoved);
  // The archive goes directly behind the first packed attachment, with a part header of its own,
  // and takes that attachment's name plus ".ZIP". The nodes of the packed files stay in the list
  // as removed.
  auto header = std::next(first);
  EXPECT_EQ(header->path,
            "--b1\nContent-Type: application/octet-stream;\n\tname=\"report.doc.ZIP\"\n"
            "Content-Transfer-Encoding: base64\nContent-Disposition: attachment\n\tfilename=\"report.doc.ZIP\"\n");
  auto archive = std::next(header);
  EXPECT_EQ(*archive->name, "report.doc.ZIP");
  EXPECT_EQ(archive->encoding, kEncodingBase64);
  EXPECT_EQ(archive->is_attachment, 1);
  auto entries = ReadZip(archive->path);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["report.doc"].first, Text(60000, 3));
  EXPECT_EQ(entries["data.csv"].first, Text(30000, 4));
  EXPECT_TRUE(Reported("M46 Adding report.doc to ZIP..."));
  EXPECT_EQ(list_.cursor, list_.end());
}

TEST_F(ZipOutTest, PythonReadsTheArchiveAndItsSelfExtractingForm) {
  if (system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  px::test::write_file(install() + "/SFX.EXE", "#!stub program\n");
  settings_.self_extracting = true;
  AddAttachment("report.doc", Text(60000, 5));
  AddAttachment("notes.txt", Text(20000, 6));
  Close();
  ASSERT_TRUE(Compress());
  auto archive = Archive();
  ASSERT_NE(archive, list_.end());
  EXPECT_EQ(*archive->name, "report.doc.EXE");
  std::string exe = px::test::read_file(archive->path);
  ASSERT_EQ(exe.rfind("#!stub program\n", 0), 0u);
  // Footer: names, count, footer length, archive size, program size, 55 AA.
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(exe[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(exe[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(exe[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(exe[at + 3])) << 24;
  };
  // The footer is read backwards from the end of the file: two marker bytes, then program size,
  // archive size, footer length and name count of four bytes each, and the names in front of them.
  std::size_t n = exe.size();
  EXPECT_EQ(exe.substr(n - 2), "\x55\xAA");
  EXPECT_EQ(le32(n - 6), 15u);  // program size
  std::uint32_t archive_size = le32(n - 10);
  std::uint32_t footer_len = le32(n - 14);
  EXPECT_EQ(le32(n - 18), 2u);
  // Each name follows its length as two bytes, low byte first. The explicit 2 is needed because
  // the literal contains a NUL. Together they make 2 + 10 + 2 + 9 = 23 bytes, and the footer
  // length adds the four bytes of the count, giving 27.
  std::string names = std::string("\x0a\x00", 2) + "report.doc" + std::string("\x09\x00", 2) + "notes.txt";
  EXPECT_EQ(footer_len, names.size() + 4);
  EXPECT_EQ(exe.substr(n - 18 - names.size(), names.size()), names);
  // Program, archive, names and the 18 fixed footer bytes must add up to the whole file, with
  // nothing in between.
  EXPECT_EQ(15 + archive_size + names.size() + 18, n);

  std::string zip_only = root_ + "/only.zip";
  px::test::write_file(zip_only, exe.substr(15, archive_size));
  std::string script = root_ + "/check.py";
  px::test::write_file(script,
                       "import sys, zipfile\n"
                       "for p in sys.argv[1:]:\n"
                       "    z = zipfile.ZipFile(p)\n"
                       "    assert z.testzip() is None\n"
                       "    print(p.endswith('.zip'), sorted((i.filename, i.file_size) for i in z.infolist()))\n");
  // Python reads the archive cut out on its own and also the complete program file, so the archive
  // has to stay readable with the program in front and the footer behind it.
  std::string cmd = "python3 " + script + " " + zip_only + " " + archive->path + " > " + root_ + "/py.out";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(px::test::read_file(root_ + "/py.out"),
            "True [('notes.txt', 20000), ('report.doc', 60000)]\n"
            "False [('notes.txt', 20000), ('report.doc', 60000)]\n");
}

TEST_F(ZipOutTest, WhenNotToZip) {
  struct Case {
    const char* what;
    bool no_zip, from_outside, has_zip, to_outside, ivrel;
    bool zipped;
    std::string report;
  };
  // Local mail is left alone without a report. With installed_for_ivrel set, the same kind of mail
  // is packed even though from_outside is true, which otherwise stops the step.
  const std::vector<Case> cases = {
      {"no-zip command", true, false, false, true, false, false, "M36 Not ZIPPING as subject has NO ZIP command."},
      {"from outside", false, true, false, true, false, false, "M38 Not ZIPPING as Mail is from outside."},
      {"zip present", false, false, true, true, false, false, "M40 Not ZIPPING as pre-compressed files are present!"},
      {"local mail", false, false, false, false, false, false, ""},
      {"local mail, Ivrel", false, true, false, false, true, true, ""},
      {"outgoing", false, false, false, true, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.Release(false);
    reports_.clear();
    AddAttachment("report.doc", Text(60000, 7));
    request_.no_zip_command = c.no_zip;
    request_.from_outside = c.from_outside;
    request_.has_zip = c.has_zip;
    request_.to_outside = c.to_outside;
    settings_.installed_for_ivrel = c.ivrel;
    EXPECT_EQ(Compress(), c.zipped);
    if (!c.report.empty()) {
      EXPECT_TRUE(Reported(c.report));
    }
    if (!c.zipped) {
      // Refusing up front must leave every node as kept, not only the attachment.
      EXPECT_EQ(States(), std::vector<int>(list_.size(), kPartKept));
    }
  }
}

TEST_F(ZipOutTest, RecipientDomains) {
  struct Case {
    std::string only_to, never_to, recipient;
    bool zipped;
    std::string report;
  };
  // The star stands for a single label: "*.org" covers example.org but not sub.example.org. The
  // first list names the only domains that get archives (M42 when the recipient is not covered),
  // the second those that never do (M41). Its entries are separated by commas and may be plain
  // names such as y.net.
  const std::vector<Case> cases = {
      {"*.org", "", "a@example.org", true, ""},
      {"*.org", "", "a@sub.example.org", false, "M42 Mails to sub.example.org are not to be zipped. So not Zipping."},
      {"*.org", "", "a@x.com", false, "M42 Mails to x.com are not to be zipped. So not Zipping."},
      {"", "*.com, y.net", "b@y.net", false, "M41 Not ZIPPING as mails is being sent to y.net."},
      {"", "*.com", "b@y.org", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient);
    list_.Release(false);
    reports_.clear();
    AddAttachment("report.doc", Text(60000, 8));
    settings_.compress_to_domains = c.only_to;
    settings_.do_not_compress_to_domains = c.never_to;
    request_.recipients = {c.recipient};
    EXPECT_EQ(Compress(), c.zipped);
    if (!c.report.empty()) {
      EXPECT_TRUE(Reported(c.report));
    }
  }
}

TEST_F(ZipOutTest, GivingUpLeavesTheListAsItWas) {
  struct Case {
    const char* what;
    std::function<void(ZipOutTest&)> arrange;
    std::string report;
  };
  // In the forwarded part and excluded extension cases, report.doc is met before the attachment
  // that stops the step, so its packing has to be undone. The threshold case compares 60000 bytes
  // with 1000 kb.
  const std::vector<Case> cases = {
      {"too small to gain", [](ZipOutTest& t) { t.AddAttachment("small.txt", std::string(1000, 'a')); },
       "M47 Not ZIPPING as zip file size is greater than original file size."},
      {"forwarded part after a packed one",
       [](ZipOutTest& t) {
         t.AddAttachment("report.doc", Text(60000, 9));
         t.AddAttachment("12345678.ATT", "forwarded");
       },
       "M45 Not compressing as blank or forwarded message found!"},
      {"excluded extension",
       [](ZipOutTest& t) {
         t.settings_.predefined_extensions = "*.exe";
         t.AddAttachment("report.doc", Text(60000, 9));
         t.AddAttachment("setup.exe", Text(60000, 9));
       },
       "M44 Not ZIPPING as attachments in exclude_from_zip list!"},
      {"saving too small",
       [](ZipOutTest& t) {
         t.settings_.min_compression_percentage = 99;
         t.AddAttachment("report.doc", Text(60000, 9));
       },
       "XXX Not ZIPPING as compression percentage lower than 99."},
      {"total below the threshold",
       [](ZipOutTest& t) {
         t.settings_.compress_if_total_above_kb = 1000;
         t.AddAttachment("report.doc", Text(60000, 9));
       },
       "XXX Not ZIPPING as size of attachments lower than 1000 kb."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.Release(false);
    reports_.clear();
    // Cases change the settings, so each one starts from the defaults. Those have compression
    // switched off, hence the next line.
    settings_ = ZipUnzipSettings{};
    settings_.compress_outgoing = true;
    AddBody();
    c.arrange(*this);
    Close();
    std::size_t before = list_.size();
    EXPECT_FALSE(Compress());
    EXPECT_TRUE(Reported(c.report));
    // Size, states and the callback count together show the rollback: no archive node remains,
    // nothing is marked removed, and the finishing step never ran in any of the cases.
    EXPECT_EQ(list_.size(), before);
    EXPECT_EQ(States(), std::vector<int>(before, kPartKept));
    EXPECT_EQ(finished_, 0);
  }
}

TEST_F(ZipOutTest, ForwardedPartBeforeThePackedOnesIsPassedOver) {
  // Here the forwarded part comes before anything is packed and is merely skipped. After a packed
  // attachment the same part makes the step give up, as GivingUpLeavesTheListAsItWas shows.
  AddAttachment("12345678.ATT", "forwarded");
  auto doc = AddAttachment("report.doc", Text(60000, 10));
  ASSERT_TRUE(Compress());
  EXPECT_EQ(*Archive()->name, "report.doc.ZIP");
  // Two nodes back from report.doc, past its part header, is the forwarded attachment.
  EXPECT_EQ(std::prev(doc, 2)->state, kPartKept);
}

TEST_F(ZipOutTest, CompressionMethodChoosesTheLevel) {
  // Code 6 means the library's default, not the number 6 passed through. Codes 1 and 9 trade
  // places, so 1 packs tightest and 9 fastest.
  EXPECT_EQ(CompressionLevel(0), Z_DEFAULT_COMPRESSION);
  EXPECT_EQ(CompressionLevel(6), Z_DEFAULT_COMPRESSION);
  EXPECT_EQ(CompressionLevel(1), 9);
  EXPECT_EQ(CompressionLevel(9), 1);
  EXPECT_EQ(CompressionLevel(4), 4);
  // The level shows in the entry's flags: 2 for maximum, 6 for fastest.
  for (auto [method, flags] : {std::pair{1L, 2u}, std::pair{9L, 6u}}) {
    list_.Release(false);
    settings_.compression_method = method;
    AddAttachment("report.doc", Text(60000, 11));
    ASSERT_TRUE(Compress());
    // The mask keeps only the two flag bits in which deflate's effort is recorded, so other flags
    // cannot disturb the comparison.
    EXPECT_EQ(ReadZip(Archive()->path)["report.doc"].second & 6u, flags);
  }
}

TEST_F(ZipOutTest, EntryNamesAreBaseNames) {
  AddAttachment("../../etc/cron.d/job.doc", Text(60000, 12));
  ASSERT_TRUE(Compress());
  auto entries = ReadZip(Archive()->path);
  ASSERT_EQ(entries.size(), 1u);
  // Only the part after the last slash goes into the archive, so whoever unpacks it gets no
  // folders and no climbing path.
  EXPECT_EQ(entries.begin()->first, "job.doc");
}

TEST(ZipSettings, ReadTakesDefaultsForEmptyValues) {
  // "1yes" counts as on because only the first character is looked at. " 9x" reads as 9, since
  // atol skips leading blanks and stops at the x, and a negative percentage is taken as it is.
  std::map<std::string, std::string> ini = {
      {"ZipUnzip/UncompressIncomingZIP", "1yes"},         {"ZipUnzip/CompressionMethod", " 9x"},
      {"ZipUnzip/MinCompressionPercentage", "-5"},        {"General/InstalledForIvrel", "1"},
      {"ZipUnzip/CompressWhenSendingToDomains", "*.org"},
  };
  // Keys absent from the map come back as an empty string, which makes Read fall back to the
  // default, such as "1" for UncompressLocalMails.
  auto get = [&](std::string_view section, std::string_view key) {
    auto it = ini.find(std::string(section) + "/" + std::string(key));
    return it == ini.end() ? std::string() : it->second;
  };
  ZipUnzipSettings s = ZipUnzipSettings::Read(get, "/opt/px");
  EXPECT_TRUE(s.uncompress_incoming_zip);
  EXPECT_TRUE(s.uncompress_local_mails);  // default "1"
  EXPECT_FALSE(s.compress_outgoing);
  EXPECT_EQ(s.compression_method, 9);
  EXPECT_EQ(s.min_compression_percentage, -5);
  EXPECT_EQ(s.compress_if_total_above_kb, 0);
  EXPECT_TRUE(s.installed_for_ivrel);
  EXPECT_EQ(s.compress_to_domains, "*.org");
  EXPECT_EQ(s.install_dir, "/opt/px");
}

TEST(ZipFileTimes, DosTimeRoundTrip) {
  px::test::TempDir dir("zip-time");
  std::string path = dir.sub("stamped");
  px::test::write_file(path, "x");
  // DOS time counts seconds in steps of two, so 29 stands for 58. An odd second could not survive
  // the round trip.
  const std::uint32_t dos =
      (30u << 25) | (7u << 21) | (4u << 16) | (23u << 11) | (59u << 5) | 29u;  // 2010-07-04 23:59:58
  ASSERT_TRUE(SetFileTimeFromDos(path, dos));
  std::uint32_t back = 0;
  ASSERT_TRUE(GetFileDosTime(path, &back));
  EXPECT_EQ(back, dos);
  fs::remove(path);
  EXPECT_FALSE(GetFileDosTime(path, &back));
  // back still held the stamp from the successful call, so the zero proves that a failed read
  // clears the output instead of leaving it alone.
  EXPECT_EQ(back, 0u);
}

}  // namespace
}  // namespace px::engine
