// Rebuild: round trip of the corpus (split, rebuild, split again: the same
// decoded parts), a removed attachment leaves the rest intact, the spool
// file is replaced in one step, and the Part's side effects.
#include "engine/rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/split_test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = std::string(PX_SOURCE_DIR) + "/engine/testdata/corpus";

// These are values copied out of the part nodes and their work files, so one split's result can be
// kept and compared with the next one's.
struct Decoded {
  int kind;
  std::string name;
  std::string data;
};

// The decoded content parts of the message in hand (no TNEF pieces).
std::vector<Decoded> Contents() {
  std::vector<Decoded> out;
  // A part without a name is stored with an empty one, so unnamed parts compare equal by name.
  for (const px::PartNode* n : DecodedParts()) out.push_back({n->kind, n->name.value_or(""), px::test::read_file(n->path)});
  return out;
}

// Drops a CR only where an LF follows it, then strips all line breaks at the end: "a\r\nb\r\n\r\n"
// becomes "a\nb". A lone CR inside the text stays and still counts as a difference.
std::string Normalise(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Only the length and the first eight characters count: "00000012.txt" matches, "notes.txt" does
// not. The length test must come first, as it keeps begin() + 8 inside the string.
bool IsWorkName(const std::string& name) {
  return name.size() == 12 && std::all_of(name.begin(), name.begin() + 8, ::isdigit);
}

}  // namespace

TEST(Rebuild, CorpusRoundTripKeepsEveryPart) {
  SplitTiming().ms = 0;
  SplitBench bench("rt-" + std::to_string(::getpid()));
  std::string bh = std::string(PX_BIN_DIR) + "/bh";
  // The tool is copied only if the build has produced it. Without overwrite_existing, copy_file
  // would throw when a copy is already there.
  if (fs::exists(bh)) fs::copy_file(bh, Engine().install_dir + "bh", fs::copy_options::overwrite_existing);
  for (auto& e : fs::directory_iterator(kCorpus)) {
    if (e.path().extension() != ".eml") continue;
    const std::string name = e.path().stem().string();
    ASSERT_TRUE(bench.Split(px::test::read_file(e.path().string())).started) << name;
    // Must be read while the first split is the message in hand, because after the second Split
    // the decoded parts are those of the rebuilt message.
    std::vector<Decoded> before = Contents();
    RebuildMessage(bench.spool(), false, false, 1);
    ASSERT_TRUE(Message().rebuilt) << name;
    std::string rebuilt = px::test::read_file(bench.path());
    // The output file is an intermediate step, so none may stay in the spool once the message has
    // been replaced.
    EXPECT_FALSE(fs::exists(bench.spool() + "/test.OUT")) << name;

    ASSERT_TRUE(bench.Split(rebuilt).started) << name;
    std::vector<Decoded> after = Contents();
    // Fatal on purpose: the loop below indexes both lists by the size of the first. Parts are
    // matched by position, so a changed order fails too.
    ASSERT_EQ(after.size(), before.size()) << name << "\n" << rebuilt;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].kind, before[i].kind) << name << " part " << i;
      // A BinHex part is encoded under its work file's name (the tool takes
      // the name from the file).
      if (!IsWorkName(before[i].name) && name != "binhex") {
        EXPECT_EQ(after[i].name, before[i].name) << name << " part " << i;
      }
      // Text comes back line by line; everything else byte for byte.
      if (before[i].kind == px::kPartBodyText || after[i].name.ends_with(".txt") || IsWorkName(before[i].name)) {
        EXPECT_EQ(Normalise(after[i].data), Normalise(before[i].data)) << name << " part " << i;
      } else {
        EXPECT_EQ(after[i].data, before[i].data) << name << " part " << i;
      }
    }
  }
}

TEST(Rebuild, RemovedAttachmentLeavesTheRestIntact) {
  SplitTiming().ms = 0;
  SplitBench bench("rm-" + std::to_string(::getpid()));
  const std::string msg = px::test::read_file(kCorpus + "/nested_alternative.eml");
  ASSERT_TRUE(bench.Split(msg).started);
  for (auto& n : px::part_list())
    if (n.name && *n.name == "notes.txt") px::MarkPartRemoved(n);
  struct stat before {};
  ASSERT_EQ(::stat(bench.path().c_str(), &before), 0);
  RebuildMessage(bench.spool(), false, true, 1);
  ASSERT_TRUE(Message().rebuilt);
  const std::string out = px::test::read_file(bench.path());
  // Both the name and the text "line one" must be gone, while the closing delimiter of mix-1 must
  // stay, or the multipart would have no end.
  EXPECT_EQ(out.find("notes.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("line one"), std::string::npos) << out;
  EXPECT_NE(out.find("--mix-1--"), std::string::npos) << out;
  // The header block comes back as it was read.
  EXPECT_EQ(out.rfind("X-Really-To: <bob@example.com>\r\n", 0), 0u);
  // This header may stand anywhere in the output, whereas rfind with position 0 above accepts a
  // match only at the very start.
  EXPECT_NE(out.find("Subject: nested alternative\r\n"), std::string::npos);

  ASSERT_TRUE(bench.Split(out).started);
  std::vector<Decoded> parts = Contents();
  ASSERT_EQ(parts.size(), 2u);
  // The data is compared as decoded bytes, so the accented letter is the single byte E9. The
  // sentence must come back as one line, with the soft break joined.
  EXPECT_EQ(Normalise(parts[0].data), "Caf\xe9 menu, long line that is soft broken here.");
  // Encoded anew: a quoted-printable text ends with a line break.
  EXPECT_EQ(Normalise(parts[1].data), "<html><body><p>Caf\xe9 menu</p></body></html>");
}

TEST(Rebuild, OutputFileNameAndFailureLeavesSpoolAlone) {
  SplitBench bench("out-" + std::to_string(::getpid()));
  std::string out;
  // Only the base name of the first argument matters: its stem is put in lower case, given the
  // extension .OUT and placed in the spool directory, and the file is created at once.
  ASSERT_EQ(CreateOutputFile("/x/y/ABC.MS$", out, bench.spool()), 1);
  EXPECT_EQ(out, bench.spool() + "/abc.OUT");
  EXPECT_TRUE(fs::exists(out));

  const std::string msg = "X-Really-To: <b@c.example>\r\nSubject: s\r\n\r\nbody\r\n";
  ASSERT_TRUE(bench.Split(msg).started);
  // The missing directory leaves no place for the output file, so the rebuild must give up with
  // the spool file still byte for byte the message that was split.
  RebuildMessage(bench.spool() + "/no-such-dir", false, false, 1);
  EXPECT_FALSE(Message().rebuilt);
  EXPECT_EQ(px::test::read_file(bench.path()), msg);
}

TEST(Rebuild, QuarantineCopySignedNoticeAndUuencodedName) {
  SplitTiming().ms = 0;
  SplitBench bench("q-" + std::to_string(::getpid()));
  const std::string qdir = bench.install().root() + "/quarantine";
  fs::create_directories(qdir);
  bench.install().write("PARCELOX.INI", "[General]\nQuarantineEveryFile=1\nQuarantineDirectory=" + qdir + "\n");
  const std::string msg = px::test::read_file(kCorpus + "/uuencoded.eml");
  ASSERT_TRUE(bench.Split(msg).started);
  RebuildMessage(bench.spool(), true, true, 1);
  ASSERT_TRUE(Message().rebuilt);
  // The quarantined copy is the message as it arrived, although the spool file has by now been
  // rewritten with the notice.
  EXPECT_EQ(px::test::read_file(qdir + "/TEST.MSG"), msg);
  const std::string out = px::test::read_file(bench.path());
  EXPECT_NE(out.find("This E-Mail possibly is a digitally signed message"), std::string::npos);
  const std::size_t begin = out.find("\r\nbegin ");
  ASSERT_NE(begin, std::string::npos) << out;
  // The searched "\r\nbegin " is 8 characters long and the mode takes 3 digits, so the space
  // before the file name must be at offset 8 + 3 = 11.
  EXPECT_EQ(out.find(" data.bin\r\n", begin), begin + 11) << out;
}
