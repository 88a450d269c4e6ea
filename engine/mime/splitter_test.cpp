// Splitter: boundary matching, the part list it builds for real-shaped
// messages (fixture corpus with expected part lists and decoded bytes), an
// independent check of the decoded bytes against Python's email package,
// and the single rules that matter for scanning and rebuilding.
#include "engine/mime/splitter.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/report_log.h"
#include "engine/mime/base64_uu.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/saver_reader_test_support.h"
#include "engine/mime/split_diff_test_support.h"
#include "engine/mime/split_test_support.h"
#if PX_HAVE_GMIME
#include "engine/mime/gmime_reader_test_support.h"
#endif

namespace px::engine {

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = std::string(PX_SOURCE_DIR) + "/engine/testdata/corpus";

std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\' || c == '"')
      out += std::string("\\") + static_cast<char>(c);
    else if (c < 32 || c > 126) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

std::string Sha(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < 8; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

// One line per node after the header nodes: what a reader of the list
// sees (work file names are random and left out).
std::string Describe(const px::engine::PartList& list) {
  std::string out;
  bool companion_next = false;
  for (const auto& n : list) {
    if (n.kind == px::engine::kPartMessageFile || n.kind == px::engine::kPartHeaderFile) continue;
    out += "K" + std::to_string(n.kind);
    if (n.kind == px::engine::kPartBoundaryText || n.kind == px::engine::kPartHeaderText) {
      out += " \"" + Escape(n.path) + "\"\n";
      continue;
    }
    if (n.kind == px::engine::kPartUuencoded && companion_next) {
      out += " companion \"" + Escape(n.path) + "\"\n";
      companion_next = false;
      continue;
    }
    if (n.kind == px::engine::kPartUuencoded) companion_next = true;
    std::string data = px::test::read_file(n.path);
    out += " enc=" + std::to_string(n.encoding) + " att=" + std::to_string(n.is_attachment) +
           " state=" + std::to_string(n.state) + " html=" + std::to_string(n.html) + (n.tnef ? " tnef" : "") +
           (n.binhex ? " binhex" : "") + (n.x_uue ? " xuue" : "");
    if (n.name) {
      std::string name = *n.name;
      // Unnamed parts carry their random work file name.
      if (name.size() == 12 && std::all_of(name.begin(), name.begin() + 8, ::isdigit))
        name = "########" + name.substr(8);
      out += " name=" + Escape(name);
    }
    if (data.size() <= 60)
      out += " data=\"" + Escape(data) + "\"\n";
    else
      out += " size=" + std::to_string(data.size()) + " sha=" + Sha(data) + "\n";
  }
  return out;
}

std::vector<std::string> CorpusNames() {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(kCorpus))
    if (e.path().extension() == ".eml") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The BinHex tool of the build, put into the test installation.
void InstallBinHexTool(const std::string& install_dir) {
  std::string tool = std::string(PX_BIN_DIR) + "/bh";
  if (fs::exists(tool)) fs::copy_file(tool, install_dir + "bh", fs::copy_options::overwrite_existing);
}

// What the splitter is compared with mail readers over, each with its
// label: every shape with the EICAR test file and with clean text, and the
// fixture corpus.
std::vector<std::pair<std::string, std::string>> ShapesAndCorpus() {
  std::vector<std::pair<std::string, std::string>> messages;
  for (const auto& name : ShapeNames()) {
    messages.emplace_back(name + " with EICAR", Shape(name, px::test::kEicar));
    messages.emplace_back(name + " clean", Shape(name, "clean text\r\n"));
  }
  for (const auto& name : CorpusNames())
    messages.emplace_back(name, px::test::read_file(kCorpus + "/" + name + ".eml"));
  return messages;
}

// What later steps take from a split: the part list (Describe, with the
// names the parts may be shown under and the message bytes each stands
// for), the split's outcome and the message flags it sets.
std::string Outcome(const SplitResult& r) {
  std::string out = Describe(px::engine::part_list());
  for (const auto& n : px::engine::part_list()) {
    out += "[" + std::to_string(n.source_begin) + "," + std::to_string(n.source_end) + ")";
    for (const auto& name : n.other_names) out += " " + Escape(name);
    out += "\n";
  }
  const MessageState& m = CurrentMessage().state;
  out += "started=" + std::to_string(r.started) + " error=" + std::to_string(r.error) + " " + r.error_action +
         " attachments=" + std::to_string(r.attachments) + " ambiguous=" + std::to_string(r.ambiguous) +
         " encoded_multipart=" + std::to_string(r.encoded_multipart) +
         " no_boundary_line=" + std::to_string(r.no_boundary_line) + "\nnot_split=" + r.not_split + "\nheld=" + r.held +
         "\npartial=" + std::to_string(m.partial) + " rebuild=" + std::to_string(m.rebuild_wanted) +
         " html=" + std::to_string(m.html_body) + " double_extension=" + std::to_string(m.double_extension) +
         " field_cut=" + std::to_string(m.mime_field_cut) + " headers=" + std::to_string(m.headers_complete) + "\n";
  // Work files have random names.
  return std::regex_replace(out, std::regex("[0-9]{8}\\.(ATT|HTM)"), "########.$1");
}

// The odd ways a message is read in tests: through a read buffer of one
// byte, and through small pieces too (a piece still holds any boundary line
// or field name of the tables whole, as the first piece of a line is what
// the splitter judges the line by).
const px::engine::MailReadSizes kOddReads[] = {{1, px::engine::kMailPieceMax}, {1, 80}};

// The outcome of splitting `message` read with `sizes`; for a message
// not taken apart, with the attachments of every reading after it.
std::string OutcomeReadWith(SplitBench& bench, const std::string& message, const px::engine::MailReadSizes& sizes) {
  bench.set_read_sizes(sizes);
  const SplitResult r = bench.Split(message);
  std::string out = Outcome(r);
  if (r.started && !r.not_split.empty()) {
    out += "every reading: " + std::to_string(AddAttachmentsOfEveryReading(CurrentMessage(), bench.work())) + "\n";
    out += Outcome(r);
  }
  bench.set_read_sizes({});
  return out;
}

// Splits `message` as bench.Split does, after splitting it through each of
// the odd reads: every one gives the same outcome as the whole read.
SplitResult SplitEveryRead(SplitBench& bench, const std::string& message) {
  const std::string expected = OutcomeReadWith(bench, message, {});
  for (const auto& sizes : kOddReads) {
    const std::string got = OutcomeReadWith(bench, message, sizes);
    if (got == expected) continue;
    // The first line that differs, each side cut short: the outcome holds
    // whole header texts.
    std::istringstream a(got), b(expected);
    std::string la, lb;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) {
    }
    std::size_t at = 0;
    while (at < la.size() && at < lb.size() && la[at] == lb[at]) ++at;
    const std::size_t from = at > 60 ? at - 60 : 0;
    ADD_FAILURE() << "read through a buffer of " << sizes.buffer << " and pieces of " << sizes.piece_max
                  << ", from character " << from << " of the line that differs (" << la.size() << " and " << lb.size()
                  << " long)\n  odd:   " << la.substr(from, 200) << "\n  whole: " << lb.substr(from, 200);
  }
  return bench.Split(message);
}

// A bench whose every split is also made through the odd reads.
class EveryReadBench : public SplitBench {
 public:
  using SplitBench::SplitBench;
  SplitResult Split(const std::string& message) { return SplitEveryRead(*this, message); }
};

}  // namespace

// A delimiter is exactly "--" and the boundary, case counting, then only
// blanks; a close delimiter has "--" after that.
TEST(BoundaryMatch, Table) {
  struct Case {
    const char* line;
    const char* boundary;
    int boundary_result;
    int close_result;  // against boundary + "--"
  };
  const Case cases[] = {
      {"--abc", "--abc", 0, 1},     {"--abc  \t", "--abc", 0, 1}, {"---abc", "--abc", 1, 1},  // one dash more
      {"-abc", "--abc", 1, 1},                                                                // one dash less
      {"--abcdef", "--abc", 1, 1},  // a longer line is another boundary
      {"--ABC", "--abc", 1, 1},     // case counts
      {"--abc--", "--abc", 1, 0},   {"--abc-- ", "--abc", 1, 0},  {"-abc--", "--abc", 1, 1},
      {"--_.,:))", "--_.,:", 1, 1}, {"abc", "--abc", 1, 1},       {"", "--abc", 1, 1},
  };
  for (const auto& c : cases) {
    std::string a = c.line, b = c.line;
    EXPECT_EQ(MatchBoundaryLine(a, c.boundary), c.boundary_result) << c.line;
    EXPECT_EQ(MatchCloseDelimiter(b, std::string(c.boundary) + "--"), c.close_result) << c.line;
  }
}

TEST(NextWordTest, WordsAndEnd) {
  int pos = 0;
  const std::string line = "begin  644\tmy file.txt";
  EXPECT_EQ(NextWord(line, pos, 260), "begin");
  EXPECT_EQ(NextWord(line, pos, 260), "644");
  EXPECT_EQ(line.substr(static_cast<std::size_t>(pos)), "my file.txt");
  EXPECT_EQ(NextWord(line, pos, 3), "my");  // capacity 3: two characters
  EXPECT_EQ(NextWord(line, pos, 260), "file.txt");
  EXPECT_EQ(NextWord(line, pos, 260), "");
  EXPECT_EQ(pos, -1);
}

// Every corpus message against its expected part list and decoded bytes.
// Set PX_UPDATE_CORPUS=1 to write the expectations afresh (then review them).
TEST(SplitterCorpus, ExpectedPartLists) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("corpus-" + std::to_string(::getpid()));
  InstallBinHexTool(Engine().install_dir);
  const bool update = std::getenv("PX_UPDATE_CORPUS") != nullptr;
  for (const auto& name : CorpusNames()) {
    SplitResult r = bench.Split(px::test::read_file(kCorpus + "/" + name + ".eml"));
    ASSERT_TRUE(r.started) << name;
    std::string got = Describe(px::engine::part_list());
    std::string expect_path = kCorpus + "/" + name + ".expect";
    if (update) px::test::write_file(expect_path, got);
    EXPECT_EQ(got, px::test::read_file(expect_path)) << name;
  }
}

// The decoded bytes of every corpus message against Python's email package.
TEST(SplitterCorpus, AgreesWithPythonEmail) {
  if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("oracle-" + std::to_string(::getpid()));
  // Where the engine deliberately differs from a MIME reader:
  const std::map<std::string, std::string> differs = {
      // uuencoded and BinHex blocks in a text body are attachments here;
      // for Python they are body text.
      {"uuencoded", "uuencode"},
      {"binhex", "BinHex"},
      // A close delimiter followed by another part does not close the
      // multipart here.
      {"broken_boundaries", "lenient close delimiter"},
  };
  // One run of the oracle for the whole corpus (Python starts slowly).
  std::vector<std::string> names;
  std::string cmd = "python3 " + kCorpus + "/oracle.py";
  for (const auto& name : CorpusNames()) {
    if (differs.count(name)) continue;
    names.push_back(name);
    cmd += " " + kCorpus + "/" + name + ".eml";
  }
  std::map<std::string, std::vector<std::pair<char, std::string>>> oracle;
  {
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string current;
    char mode = 0;
    static char word[1 << 20];
    while (std::fscanf(p, " %c %1048575s", &mode, word) == 2) {
      if (mode == '@') {
        current = fs::path(word).stem().string();
        oracle[current];
        continue;
      }
      std::string bytes;
      for (std::size_t i = 0; word[i] && word[i + 1]; i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(word + i, 2), nullptr, 16)));
      oracle[current].push_back({mode, bytes});
    }
    ASSERT_EQ(::pclose(p), 0);
  }
  for (const auto& name : names) {
    const std::string file = kCorpus + "/" + name + ".eml";
    // Every corpus part has content, so every oracle line has its hex.
    const auto& want = oracle[name];
    ASSERT_TRUE(bench.Split(px::test::read_file(file)).started);
    std::vector<std::string> got;
    for (const px::engine::PartNode* n : DecodedParts()) got.push_back(px::test::read_file(n->path));
    auto text = [](std::string s) {
      std::string out, line;
      for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\n') {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
          out += line + "\n";
          line.clear();
        } else
          line.push_back(s[i]);
      }
      while (!out.empty() && out.back() == '\n') out.pop_back();
      return out;
    };
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (want[i].first == 'T')
        EXPECT_EQ(text(got[i]), text(want[i].second)) << name << " part " << i;
      else
        EXPECT_EQ(got[i], want[i].second) << name << " part " << i;
    }
  }
}

// --- single rules ------------------------------------------------------------

namespace {
const std::string kHead = "X-Really-To: <bob@example.com>\r\nFrom: a@b.example\r\nSubject: t\r\n";
std::string Multipart(const std::string& body) {
  return kHead + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + body;
}
std::vector<const px::engine::PartNode*> Nodes(int kind) {
  std::vector<const px::engine::PartNode*> out;
  for (const auto& n : px::engine::part_list())
    if (n.kind == kind) out.push_back(&n);
  return out;
}
}  // namespace

TEST(Splitter, NamedAndUnnamedParts) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("named-" + std::to_string(::getpid()));
  // A Content-Type name without Content-Disposition names an attachment; an
  // inline text part after the first body becomes an unnamed kind 7 part.
  ASSERT_TRUE(
      bench
          .Split(Multipart("--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                           "--b\r\nContent-Type: application/octet-stream; name=\"Invoice.PDF.exe\"\r\n\r\nMZ\r\n"
                           "--b\r\nContent-Type: text/plain\r\n\r\nsecond text\r\n--b--\r\n"))
          .started);
  auto atts = Nodes(px::engine::kPartAttachment);
  ASSERT_EQ(atts.size(), 2u);
  EXPECT_EQ(*atts[0]->name, "invoice_pdf.exe");
  EXPECT_TRUE(Message().double_extension);
  EXPECT_EQ(Message().double_extension_name, "Invoice.PDF.exe");  // what the multiple-extension check looks for
  ASSERT_TRUE(atts[1]->name);
  EXPECT_EQ(atts[1]->name->substr(8), ".ATT");
  EXPECT_EQ(px::engine::CountAttachments(px::engine::part_list()).census, px::engine::Census::kNamed);
  EXPECT_EQ(px::test::read_file(atts[1]->path), "second text");
  ASSERT_EQ(Nodes(px::engine::kPartBodyText).size(), 1u);
  EXPECT_EQ(px::test::read_file(Nodes(px::engine::kPartBodyText)[0]->path), "first");
}

TEST(Splitter, CloseDelimiterFollowedByAnotherPartDoesNotClose) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("close-" + std::to_string(::getpid()));
  ASSERT_TRUE(bench
                  .Split(Multipart("--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b--\r\n\r\n"
                                   "Content-Type: text/plain; name=\"x.txt\"\r\n\r\nlate\r\n--b--\r\n"))
                  .started);
  auto atts = Nodes(px::engine::kPartAttachment);
  ASSERT_EQ(atts.size(), 1u);
  EXPECT_EQ(*atts[0]->name, "x.txt");
  EXPECT_EQ(px::test::read_file(atts[0]->path), "late");
  auto closes = Nodes(px::engine::kPartBoundaryText);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->path, "--b--\n\n");
}

// The spool file is dot-stuffed: reading takes one dot off a line that
// starts with two. A lone "." was never stuffed: the message is rebuilt
// (which writes it stuffed).
TEST(Splitter, DotsAreUnstuffedAndALoneDotAsksForRebuild) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("dot-" + std::to_string(::getpid()));
  ASSERT_TRUE(bench.Split(kHead + "\r\nline\r\n..\r\n..leading dot\r\n...\r\nend\r\n").started);
  EXPECT_FALSE(Message().lone_dot_escaped);
  EXPECT_EQ(px::test::read_file(Nodes(px::engine::kPartBodyText)[0]->path), "line\r\n.\r\n.leading dot\r\n..\r\nend");
  ASSERT_TRUE(bench.Split(kHead + "\r\nline\r\n.\r\nend\r\n").started);
  EXPECT_TRUE(Message().lone_dot_escaped);
  EXPECT_TRUE(Message().rebuild_wanted);
  EXPECT_EQ(px::test::read_file(Nodes(px::engine::kPartBodyText)[0]->path), "line\r\n.\r\nend");
}

TEST(Splitter, VeryLongBase64LineIsDecodedWhole) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("long-" + std::to_string(::getpid()));
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7));
  std::string encoded;
  Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), encoded);
  ASSERT_TRUE(bench
                  .Split(Multipart("--b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                                   encoded + "\r\n--b--\r\n"))
                  .started);
  auto atts = Nodes(px::engine::kPartAttachment);
  ASSERT_EQ(atts.size(), 1u);
  EXPECT_EQ(atts[0]->state, px::engine::kPartKept);
  EXPECT_EQ(px::test::read_file(atts[0]->path), data);
}

TEST(Splitter, UuencodedBlocks) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("uu-" + std::to_string(::getpid()));
  struct Case {
    const char* block;
    int attachments;
    int state;
  };
  const Case cases[] = {
      {"begin 644 ok.txt\r\n#86)C\r\n`\r\nend\r\n", 1, px::engine::kPartKept},
      // strict form with broken data: kept undecoded (first body still open)
      {"begin 666 bad.txt\r\nM!!!!\r\nend\r\n", 1, px::engine::kPartUudecodeFailed},
      // not strict, nothing decoded: ordinary text
      {"begin 644 bad.txt\r\nM!!!!\r\nend\r\n", 0, 0},
      // no name: ordinary text
      {"begin\r\n", 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(bench.Split(kHead + "\r\ntext before\r\n" + c.block).started) << c.block;
    auto uu = Nodes(px::engine::kPartUuencoded);
    ASSERT_EQ(uu.size(), static_cast<std::size_t>(c.attachments * 2)) << c.block;
    if (c.attachments) {
      EXPECT_EQ(uu[0]->state, c.state) << c.block;
      EXPECT_EQ(uu[1]->path, *uu[0]->name);
      EXPECT_EQ(px::test::read_file(Nodes(px::engine::kPartBodyText)[0]->path), "text before");
    }
  }
}

TEST(Splitter, FirstBodyFileNotCreatable) {
  SplitBench bench("nobody-" + std::to_string(::getpid()));
  ASSERT_TRUE(bench.Load(kHead + "\r\nbody\r\n"));
  SplitResult r = SplitMessage(CurrentMessage(), bench.work() + "/missing-dir");
  EXPECT_FALSE(r.started);
}

// A message whose stream fails partway (a seek or a read) is not taken
// apart as if it ended there: the header pass or the split says it could
// not read it.
TEST(Splitter, MessageNotReadWholeIsAReadError) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("faulty-" + std::to_string(::getpid()));
  const std::string multipart = Multipart(
      "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n\r\nMZ\r\n--b--\r\n");
  const std::string uuencoded = kHead + "\r\ntext before\r\nbegin 644 bad.txt\r\nM!!!!\r\nend\r\ntext after\r\n";
  auto at = [](const std::string& data, const char* text) { return static_cast<long>(data.find(text)); };
  struct Case {
    const char* what;
    const std::string& data;
    StreamFaults faults;
    bool whole;
  };
  const Case cases[] = {
      {"sound stream", multipart, {}, true},
      {"sound stream, a damaged uuencoded block read again as text", uuencoded, {}, true},
      {"the seek back to a delimiter fails",
       multipart,
       {.seek_fails_to = at(multipart, "--b\r\nContent-Type: app")},
       false},
      {"no seek back: the uuencoded block cannot be handed to the decoder", uuencoded, {.seek_back_max = 0}, false},
      {"a read in the second part fails", multipart, {.read_fails_at = at(multipart, "MZ")}, false},
  };
  // The header is read whole at once; the seek back to the first line of
  // the body fails.
  {
    SCOPED_TRACE("the seek back to the body after the header fails");
    px::test::write_file(bench.spool() + "/TEST.MS$", multipart);
    const StreamFaults faults{.seek_fails_to = at(multipart, "--b")};
    EXPECT_FALSE(bench.Open("TEST.MS$", &faults));
    EXPECT_EQ(Message().fault.kind, FaultKind::kFile);
    EXPECT_EQ(Message().fault.text.rfind("reading " + bench.path() + ": ", 0), 0u) << Message().fault.text;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(bench.Load(c.data));
    MessageState& m = Message();
    std::FILE* f = OpenFaultyStream(bench.path(), c.faults);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, std::ftell(m.spool_stream), SEEK_SET), 0);
    std::fclose(m.spool_stream);
    m.spool_stream = f;
    const SplitResult r = SplitMessage(CurrentMessage(), bench.work());
    EXPECT_TRUE(r.started);
    if (c.whole) {
      EXPECT_EQ(r.error, 0);
      continue;
    }
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(r.error_action, "reading");
    EXPECT_EQ(r.error_path, bench.path());
  }
}

TEST(Splitter, ConflictingEncodingMarksPartDamaged) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("conflict-" + std::to_string(::getpid()));
  std::vector<std::string> reports;
  auto old = px::engine::set_parts_report_sink(
      [&](std::string_view, std::string_view text, const std::vector<std::string>&) { reports.emplace_back(text); });
  ASSERT_TRUE(bench
                  .Split(Multipart("--b\r\nContent-Type: application/octet-stream; name=\"c.bin\"\r\n"
                                   "Content-Transfer-Encoding: base64\r\n quoted-printable\r\n\r\nQUJD\r\n--b--\r\n"))
                  .started);
  px::engine::set_parts_report_sink(old);
  auto atts = Nodes(px::engine::kPartAttachment);
  ASSERT_EQ(atts.size(), 1u);
  EXPECT_EQ(atts[0]->state, px::engine::kPartDamaged);
  EXPECT_NE(std::find(reports.begin(), reports.end(), "Conflicting Content Encoding Found!!!\n"), reports.end());
}

TEST(Splitter, WholeBodyAttachment) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("whole-" + std::to_string(::getpid()));
  struct Case {
    const char* headers;
    const char* body;
    int encoding;
  };
  const Case cases[] = {
      {"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Disposition: attachment; filename=\"tool.exe\"\r\n",
       "TVpQAA==\r\n", 1},
      {"Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n",
       "line one  \r\nline two\r\n", 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(bench.Split(kHead + c.headers + "\r\n" + c.body).started) << c.headers;
    auto atts = Nodes(px::engine::kPartAttachment);
    ASSERT_EQ(atts.size(), 1u) << c.headers;
    EXPECT_EQ(atts[0]->encoding, c.encoding);
    EXPECT_EQ(atts[0]->is_attachment, 1);
  }
  // Decoded bytes, checked apart (the table's C strings stop at NUL).
  ASSERT_TRUE(bench.Split(kHead + cases[0].headers + "\r\n" + cases[0].body).started);
  EXPECT_EQ(px::test::read_file(Nodes(px::engine::kPartAttachment)[0]->path), std::string("MZP\0", 4));
  ASSERT_TRUE(bench.Split(kHead + cases[1].headers + "\r\n" + cases[1].body).started);
  EXPECT_EQ(px::test::read_file(Nodes(px::engine::kPartAttachment)[0]->path), "line one  \r\nline two");
}

// The report log names each attachment as the policy steps see it and,
// where the mail named it otherwise, as it was sent.
TEST(Splitter, TheReportNamesAnAttachmentAsItWasSent) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("sent-" + std::to_string(::getpid()));
  struct Case {
    std::string message;
    std::string sent;  // "" for no such line
  } const cases[] = {
      {Multipart("--b\r\nContent-Type: application/octet-stream; name=\"Invoice.pdf.exe\"\r\n\r\nMZ\r\n--b--\r\n"),
       "Invoice.pdf.exe"},
      {Multipart("--b\r\nContent-Type: application/octet-stream; name=\"plain.txt\"\r\n\r\nMZ\r\n--b--\r\n"), ""},
      {kHead + "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\" Notes.v2.txt\"\r\n\r\nx\r\n",
       "Notes.v2.txt"},
      {kHead + "\r\nbegin 644 Tool.Setup.exe\r\n#04)#\r\n`\r\nend\r\n", "Tool.Setup.exe"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> reports;
    auto old = px::engine::set_parts_report_sink(
        [&](std::string_view, std::string_view text, const std::vector<std::string>& a) {
          reports.push_back(FormatCatalogueText(std::string(text), a));
        });
    const bool started = bench.Split(c.message).started;
    px::engine::set_parts_report_sink(old);
    ASSERT_TRUE(started) << c.message;
    std::vector<std::string> sent;
    for (const std::string& r : reports)
      if (r.starts_with("Attachment name as sent: ")) sent.push_back(r);
    EXPECT_EQ(sent, c.sent.empty() ? std::vector<std::string>{}
                                   : std::vector<std::string>{"Attachment name as sent: " + c.sent + "\n"})
        << c.message;
  }
}

// The attachment's line of the report log lower-cases only the ASCII
// letters of its name: a UTF-8 name stays readable.
TEST(Splitter, TheReportLineKeepsLettersBeyondAscii) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("utf8-" + std::to_string(::getpid()));
  const std::string message = Multipart(
      "--b\r\nContent-Type: application/octet-stream; name=\"=?UTF-8?B?w4RyZ2VyLlBERg==?=\"\r\n\r\nx\r\n--b--\r\n");
  std::vector<std::string> reports;
  auto old = px::engine::set_parts_report_sink(
      [&](std::string_view, std::string_view text, const std::vector<std::string>& a) {
        reports.push_back(FormatCatalogueText(std::string(text), a));
      });
  const bool started = bench.Split(message).started;
  px::engine::set_parts_report_sink(old);
  ASSERT_TRUE(started);
  std::vector<std::string> lines;
  for (const std::string& r : reports)
    if (r.starts_with("Attachment: ")) lines.push_back(r.substr(0, r.find(" (")));
  EXPECT_EQ(lines, std::vector<std::string>{"Attachment: \xC3\x84rger.pdf"});
}

TEST(Splitter, DigestPartsTakeTheEmbeddedHeader) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("digest-" + std::to_string(::getpid()));
  ASSERT_TRUE(bench
                  .Split(kHead +
                         "Content-Type: multipart/digest; boundary=\"d\"\r\n\r\n"
                         "--d\r\n\r\nFrom: x@y.example\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--d--\r\n")
                  .started);
  auto headers = Nodes(px::engine::kPartHeaderText);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0]->path,
            "--d\n\nFrom: x@y.example\nContent-Type: application/octet-stream; name=\"a.bin\"\n"
            "Content-Transfer-Encoding: base64\n");
  auto atts = Nodes(px::engine::kPartAttachment);
  ASSERT_EQ(atts.size(), 1u);
  EXPECT_EQ(*atts[0]->name, "a.bin");
  EXPECT_EQ(px::test::read_file(atts[0]->path), "ABC");
}

// --- hostile shapes ----------------------------------------------------------

namespace {

// Every name the node may be shown under.
bool HasName(const px::engine::PartNode& n, const std::string& name) {
  return (n.name && *n.name == name) ||
         std::find(n.other_names.begin(), n.other_names.end(), name) != n.other_names.end();
}

}  // namespace

// Each shape that hid an attachment from the splitter: the attachment is
// found, with its bytes, under its name, among the parts that are scanned.
TEST(SplitterShapes, AttachmentFoundWithItsNameAndBytes) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("shapes-" + std::to_string(::getpid()));
  const std::string eicar = px::test::kEicar;
  struct Case {
    const char* shape;
    const char* name;   // "" unnamed
    std::string bytes;  // its content
    int kind;
  };
  const Case cases[] = {
      {"comment_folded", "eicar.com", eicar, px::engine::kPartAttachment},
      {"address_last", "eicar.com", eicar, px::engine::kPartAttachment},
      {"nested_unclosed", "eicar.com", eicar, px::engine::kPartAttachment},
      {"paren_quoted", "update(.vbs", "MsgBox \"hi\"", px::engine::kPartAttachment},
      {"paren_quoted", "invoice (1).pdf", "%PDF-1.4 clean\n", px::engine::kPartAttachment},
      {"boundary_2231", "eicar.com", eicar, px::engine::kPartAttachment},
      {"uu_in_text", "eicar.com", eicar, px::engine::kPartEmbeddedUuencoded},
      {"boundary_prefix", "eicar.com", eicar, px::engine::kPartAttachment},
      {"boundary_case", "eicar.com", eicar, px::engine::kPartAttachment},
      {"boundary_dash", "eicar.com", eicar, px::engine::kPartAttachment},
      {"boundary_blank", "eicar.com", eicar, px::engine::kPartAttachment},
      {"boundary_paren", "eicar.com", eicar, px::engine::kPartAttachment},
      {"boundary_whole_name", "eicar.com", eicar, px::engine::kPartAttachment},
      {"no_blank_after_headers", "eicar.com", eicar, px::engine::kPartAttachment},
      {"base64_one_char", "eicar.com", eicar, px::engine::kPartAttachment},
      {"body_octet_stream", "", eicar, px::engine::kPartAttachment},
      {"type_filename", "eicar.com", eicar, px::engine::kPartAttachment},
      {"name_2231", "update.vbs", "MsgBox 1", px::engine::kPartAttachment},
      {"name_2231_charset", "update.vbs", "MsgBox 1", px::engine::kPartAttachment},
      {"name_2047_charset", "update.vbs", "MsgBox 1", px::engine::kPartAttachment},
      {"names_disagree", "update.vbs", "MsgBox 1", px::engine::kPartAttachment},
      {"names_disagree", "readme.txt", "MsgBox 1", px::engine::kPartAttachment},
      {"name_folded", "update.vbs", "MsgBox 1", px::engine::kPartAttachment},
      {"two_dispositions", "update.vbs", "MsgBox 1", px::engine::kPartAttachment},
      {"two_dispositions", "readme.txt", "MsgBox 1", px::engine::kPartAttachment},
      {"rfc822_named", "update.vbs", "MsgBox 1", px::engine::kPartAttachment},
      {"sun_uu", "eicar.com", eicar, px::engine::kPartAttachment},
      {"sun_named", "update.vbs", "MsgBox 1", px::engine::kPartAttachment},
      {"x_uue_part", "eicar.com", eicar, px::engine::kPartAttachment},
      {"x_uue_part", "notes.txt", eicar, px::engine::kPartAttachment},
      {"yenc_body", "eicar.com", eicar, px::engine::kPartUuencoded},
      {"yenc_text_part", "eicar.com", eicar, px::engine::kPartEmbeddedUuencoded},
      {"yenc_encoding", "eicar.com", eicar, px::engine::kPartEmbeddedUuencoded},
      {"disposition_no_semicolon", "eicar.com", eicar, px::engine::kPartAttachment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " " + c.name);
    ASSERT_TRUE(bench.Split(Shape(c.shape, eicar)).started);
    const px::engine::PartNode* found = nullptr;
    for (const auto& n : px::engine::part_list())
      if (n.kind == c.kind && n.is_attachment == 1 && (*c.name ? HasName(n, c.name) : true) &&
          px::test::read_file(n.path) == c.bytes)
        found = &n;
    ASSERT_NE(found, nullptr) << Describe(px::engine::part_list());
    EXPECT_EQ(found->state, px::engine::kPartKept);
    EXPECT_TRUE(found->name && !found->name->empty());
    // Every part with a name is scanned once any named attachment is there.
    EXPECT_EQ(px::engine::CountAttachments(px::engine::part_list()).census, px::engine::Census::kNamed);
  }
}

// A named mail whose own body is a multipart is an attachment under that
// name (readers list it so) whose bytes hold the parts of its multipart,
// each judged on its own too.
TEST(SplitterShapes, NamedMailHoldingAMultipartIsOneAttachment) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("namedmulti-" + std::to_string(::getpid()));
  const px::engine::SplitResult r = bench.Split(Shape("rfc822_named_multipart", ""));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.not_split, "");
  const px::engine::PartNode* mail = nullptr;
  std::vector<const px::engine::PartNode*> inside;
  for (const auto& n : px::engine::part_list()) {
    if (n.kind == px::engine::kPartAttachment && n.is_attachment == 1 && HasName(n, "update.vbs")) mail = &n;
    if (n.kind == px::engine::kPartAttachment && !HasName(n, "update.vbs")) inside.push_back(&n);
  }
  ASSERT_NE(mail, nullptr) << Describe(px::engine::part_list());
  ASSERT_EQ(inside.size(), 2u) << Describe(px::engine::part_list());
  EXPECT_EQ(px::test::read_file(inside[0]->path), "MsgBox 1");
  EXPECT_TRUE(HasName(*inside[1], "notes.txt"));
  for (const px::engine::PartNode* n : inside) {
    EXPECT_GE(n->source_begin, mail->source_begin);
    EXPECT_LE(n->source_end, mail->source_end);
  }
  // Up to the close delimiter of the message's own multipart.
  const std::string message = Shape("rfc822_named_multipart", "");
  EXPECT_EQ(mail->source_end, static_cast<long>(message.rfind("--m9--")));
}

// Sun attachment bodies (parts between lines of ten dashes, described by
// X-Sun fields), as the message's body or as a part: each part is taken out
// under its X-Sun-Data-Name (and the name of its begin line), uuencoded
// data decoded; data that went through compress holds the message; a body
// without a line of ten dashes, or with blanks after one, is not taken
// apart.
TEST(SplitterShapes, SunAttachmentBodies) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("sun-" + std::to_string(::getpid()));
  const std::string head = "X-Really-To: <bob@example.com>\r\nFrom: a@x.example\r\nSubject: s\r\n";
  const std::string text = "----------\r\nX-Sun-Data-Type: text\r\n\r\nhello\r\n";
  auto part = [](const std::string& fields, const std::string& body) {
    return "----------\r\nX-Sun-Data-Type: default\r\n" + fields + "\r\n" + body;
  };
  const std::string uu = "begin 644 inner.vbs\r\n" + shapes::UuLines("MsgBox 1") + "end\r\n";
  const std::string sun = "Content-Type: X-sun-attachment\r\n\r\n";
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> names;  // the names of the file found, first the one shown ("" none found)
    std::string bytes;
    std::string held;    // a piece of why the message is held ("" not held)
    bool whole = false;  // not taken apart
  } cases[] = {
      {"uuencoded",
       head + sun + text + part("X-Sun-Data-Name: a.txt\r\nX-Sun-Encoding-Info: uuencode\r\n", uu),
       {"a.txt", "inner.vbs"},
       "MsgBox 1",
       ""},
      {"uuencoded, no name field",
       head + sun + text + part("X-Sun-Encoding-Info: uuencode\r\n", uu),
       {"inner.vbs"},
       "MsgBox 1",
       ""},
      {"as it stands",
       head + sun + part("X-Sun-Data-Name: evil.vbs\r\n", "MsgBox 1\r\n") + text,
       {"evil.vbs"},
       "MsgBox 1",
       ""},
      {"in a MIME part",
       head +
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
           "--b\r\nContent-Type: x-sun-attachment\r\n\r\n" +
           text + part("X-Sun-Data-Name: evil.vbs\r\n", "MsgBox 1\r\n") + "--b--\r\n",
       {"evil.vbs"},
       "MsgBox 1",
       ""},
      {"compressed",
       head + sun + text + part("X-Sun-Data-Name: a.Z\r\nX-Sun-Encoding-Info: default-compress, uuencode\r\n", uu),
       {"a.z", "inner.vbs"},
       "MsgBox 1",
       "compressed (\"default-compress\")"},
      {"no line of ten dashes", head + sun + "X-Sun-Data-Name: evil.vbs\r\n\r\nMsgBox 1\r\n", {}, "", "", true},
      {"blanks after the ten dashes",
       head + sun + text + "---------- \r\nX-Sun-Data-Name: evil.vbs\r\n\r\nMsgBox 1\r\n",
       {},
       "",
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const px::engine::SplitResult r = bench.Split(c.message);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.not_split.empty(), !c.whole) << r.not_split;
    if (c.held.empty())
      EXPECT_EQ(r.held, "");
    else
      EXPECT_NE(r.held.find(c.held), std::string::npos) << r.held;
    if (c.names.empty()) continue;
    const px::engine::PartNode* found = nullptr;
    for (const auto& n : px::engine::part_list())
      if (n.kind == px::engine::kPartAttachment && n.is_attachment == 1 && n.name == c.names.front()) found = &n;
    ASSERT_NE(found, nullptr) << Describe(px::engine::part_list());
    EXPECT_EQ(px::test::read_file(found->path), c.bytes);
    for (const auto& name : c.names) EXPECT_TRUE(HasName(*found, name)) << name;
  }
}

// Bodies that readers that read a part's type as tokens (GMime) show as one
// file where the splitter reads on into them: a mail whose type names a
// kind of message they do not open (they open message/rfc822, news and
// global), a text whose type they cannot read as two tokens (a multipart
// type they cannot read makes the message read more than one way: its
// readings show that body as one file, the shape type_unread_multipart).
// Each is a kind 15 file beside what the splitter reads of it, under the
// part's names (or its work file's), its lines as they stand up to a
// delimiter of a level around it or the end of the message.
TEST(SplitterShapes, BodiesTokenReadersShowAsOneFile) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("tokentype-" + std::to_string(::getpid()));
  const std::string inner = "From: c@d.example\r\nSubject: inner\r\n\r\nMsgBox 1";
  const std::string inner_multipart =
      "From: c@d.example\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\n"
      "Content-Type: application/x; name=\"a.vbs\"\r\n\r\nMsgBox 1\r\n--in--\r\nafter";
  auto part = [](const std::string& fields, const std::string& body) {
    return Multipart("--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n" + fields + "\r\n" + body + "\r\n--b--\r\n");
  };
  const std::string named_mail = "From: c@d.example\r\n\r\nsee\r\nbegin 644 a.vbs\r\n#86)C\r\n`\r\nend\r\n";
  struct Case {
    const char* what;
    std::string message;
    const char* name;   // "" the work file's
    std::string bytes;  // "" no such file
  } cases[] = {
      {"another kind of message, named", part("Content-Type: message/rfc-822; name=\"fw.eml\"\r\n", inner), "fw.eml",
       inner + "\r\n"},
      {"message/partial", part("Content-Type: message/partial; id=\"x\"\r\n", inner), "", inner + "\r\n"},
      {"its mail a multipart", part("Content-Type: message/x-mail\r\n", inner_multipart), "", inner_multipart + "\r\n"},
      {"the message's own body", kHead + "Content-Type: message/x-mail; name=\"fw.eml\"\r\n\r\n" + inner + "\r\n",
       "fw.eml", inner + "\r\n"},
      {"a text type not read", part("Content-Type: text/:plain\r\n", "MsgBox 1"), "", "MsgBox 1\r\n"},
      {"a text type not read, quoted-printable",
       part("Content-Type: text/\r\nContent-Transfer-Encoding: quoted-printable\r\n", "MsgBox=201"), "", "MsgBox 1"},
      // Named, the part is an attachment to the splitter too: its own file
      // holds those bytes.
      {"a text type not read, named", part("Content-Type: text/; name=\"a.vbs\"\r\n", "MsgBox 1"), "", ""},
      // A named mail in a transfer encoding (GMime shows it decoded under
      // its name): whole, though a file in its text ends its first body
      // file early.
      {"a named mail in quoted-printable, a file in its text",
       kHead + "Content-Type: message/rfc822; name=\"fw.eml\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           named_mail,
       "fw.eml", named_mail.substr(0, named_mail.size() - 2)},
      {"a named mail in quoted-printable",
       kHead + "Content-Type: message/rfc822; name=\"fw.eml\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           inner,
       "", ""},
      {"message/rfc822", part("Content-Type: message/rfc822\r\n", inner), "", ""},
      {"message/news", part("Content-Type: Message/News (comment)\r\n", inner), "", ""},
      {"a digest's part without a type",
       kHead + "Content-Type: multipart/digest; boundary=\"b\"\r\n\r\n--b\r\n\r\n" + inner + "\r\n--b--\r\n", "", ""},
      {"a text type read", part("Content-Type: text / plain\r\n", "MsgBox 1"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(bench.Split(c.message).started);
    std::vector<const px::engine::PartNode*> files;
    for (const auto& n : px::engine::part_list())
      if (n.kind == px::engine::kPartEmbeddedUuencoded && n.embedded_in.empty()) files.push_back(&n);
    if (c.bytes.empty()) {
      EXPECT_TRUE(files.empty()) << Describe(px::engine::part_list());
      continue;
    }
    ASSERT_EQ(files.size(), 1u) << Describe(px::engine::part_list());
    EXPECT_EQ(px::test::read_file(files[0]->path), c.bytes);
    EXPECT_EQ(files[0]->is_attachment, 1);
    if (*c.name) {
      EXPECT_TRUE(HasName(*files[0], c.name)) << Describe(px::engine::part_list());
    }
    // It stands for those bytes of the message: the body, up to its end.
    EXPECT_LT(files[0]->source_begin, files[0]->source_end);
    const auto end = static_cast<std::size_t>(files[0]->source_end);
    EXPECT_TRUE(end == c.message.size() || c.message.compare(end, 5, "--b--") == 0) << end;
  }
}

// A MIME part in a uuencoding transfer encoding (x-uue, x-uuencode,
// uuencode): readers decode it and save it under the name of its begin
// line, so that name is one of the part's names beside the one its fields
// give; a text part that starts with such a line is an attachment under
// it; so does a body that is one attachment. A begin line in a part of
// another encoding names nothing.
TEST(SplitterShapes, UuencodedPartsCarryTheNameOfTheirBeginLine) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("xuue-" + std::to_string(::getpid()));
  const std::string head =
      "X-Really-To: <bob@example.com>\r\nFrom: a@x.example\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  const std::string text = "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
  const std::string uu = "begin 644 inner.vbs\r\n" + shapes::UuLines("MsgBox 1") + "end\r\n";
  auto part = [&](const std::string& fields, const std::string& body) {
    return head + text + "--b\r\n" + fields + "\r\n" + body + "--b--\r\n";
  };
  const std::string named = "Content-Type: application/octet-stream; name=\"notes.txt\"\r\n";
  const std::string top = "X-Really-To: <bob@example.com>\r\nFrom: a@x.example\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> names;  // the names of the part holding the bytes, first the one shown
    std::string bytes;
  } cases[] = {
      {"x-uue", part(named + "Content-Transfer-Encoding: x-uue\r\n", uu), {"notes.txt", "inner.vbs"}, "MsgBox 1"},
      {"x-uuencode",
       part(named + "Content-Transfer-Encoding: X-UUENCODE\r\n", uu),
       {"notes.txt", "inner.vbs"},
       "MsgBox 1"},
      {"uuencode", part(named + "Content-Transfer-Encoding: uuencode\r\n", uu), {"notes.txt", "inner.vbs"}, "MsgBox 1"},
      {"a disposition's file name",
       part("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
            "Content-Transfer-Encoding: x-uuencode\r\n",
            uu),
       {"a.txt", "inner.vbs"},
       "MsgBox 1"},
      {"no name of its own",
       part("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uue\r\n", uu),
       {"inner.vbs"},
       "MsgBox 1"},
      {"a text part",
       part("Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n", uu),
       {"inner.vbs"},
       "MsgBox 1"},
      {"the first text part",
       head + "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n" + uu + "--b--\r\n",
       {"inner.vbs"},
       "MsgBox 1"},
      {"a body that is one attachment",
       top + named +
           "Content-Disposition: attachment; filename=\"notes.txt\"\r\nContent-Transfer-Encoding: x-uue\r\n\r\n" + uu,
       {"notes.txt", "inner.vbs"},
       "MsgBox 1"},
      {"a text body",
       top + "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uue\r\n\r\n" + uu,
       {"inner.vbs"},
       "MsgBox 1"},
      {"a body without a Content-Type",
       top + "Content-Transfer-Encoding: uuencode\r\n\r\n" + uu,
       {"inner.vbs"},
       "MsgBox 1"},
      {"a body that is one attachment without a name",
       top + "Content-Disposition: attachment\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n" + uu,
       {"inner.vbs"},
       "MsgBox 1"},
      {"base64 holding a begin line",
       part(named + "Content-Transfer-Encoding: base64\r\n", shapes::Base64Lines(uu)),
       {"notes.txt"},
       uu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const px::engine::SplitResult r = bench.Split(c.message);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.not_split, "");
    const px::engine::PartNode* found = nullptr;
    for (const auto& n : px::engine::part_list())
      if (n.kind == px::engine::kPartAttachment && n.is_attachment == 1 && px::test::read_file(n.path) == c.bytes)
        found = &n;
    ASSERT_NE(found, nullptr) << Describe(px::engine::part_list());
    ASSERT_TRUE(found->name.has_value());
    EXPECT_EQ(*found->name, c.names.front());
    std::vector<std::string> names = {*found->name};
    names.insert(names.end(), found->other_names.begin(), found->other_names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(px::engine::CountAttachments(px::engine::part_list()).census, px::engine::Census::kNamed);
  }
}

// The shapes, the fixture corpus and a few variations, each read by the
// splitter and by Python's email package: no attachment Python shows is
// missed, read as body text or named differently.
TEST(SplitterShapes, AgreeWithPythonEmail) {
  if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("shapesdiff-" + std::to_string(::getpid()));
  InstallBinHexTool(Engine().install_dir);
  splitdiff::Oracle oracle;
  const std::vector<std::pair<std::string, std::string>> messages = ShapesAndCorpus();
  // Scanned whole: a multipart level without a boundary line of its own;
  // fields, boundaries and structure readers read differently (a field
  // line with blanks before its colon among a part's Content-* fields, a
  // header block that ends in a "From " line, a part header line that is
  // not a field with Content-* fields after it, a message header that an
  // empty line ended by a lone CR ends with Content-* fields after it, a
  // multipart type in which readers that parse types strictly read none, a
  // Content-* field whose line a lone CR ends; the same file twice beside such a line, handed to the scanner once);
  // BinHex that cannot be decoded.
  const std::set<std::string> whole = {
      "broken_boundaries",
      "duplicate_fields",
      "dup_type_last",
      "dup_encoding_last",
      "dup_top_type",
      "dup_boundary",
      "boundary_nul",
      "close_nul",
      "boundary_lone_cr",
      "part_header_lone_cr",
      "binhex_damaged",
      "yenc_damaged",
      "yenc_unclosed",
      "yenc_prose_line",
      "multipart_base64",
      "multipart_part_base64",
      "multipart_part_qp",
      "multipart_no_boundary",
      "multipart_no_boundary_line",
      "multipart_part_no_boundary_line",
      "loose_field_qp",
      "loose_field_base64",
      "loose_field_no_body",
      "loose_field_nul_late",
      "loose_field_cr_late",
      "loose_field_empty_body",
      "loose_field_type_after",
      "loose_field_qp_lone_cr",
      "loose_field_top_base64",
      "from_line_last",
      "from_line_top",
      "from_line_top_encoding_word",
      "other_line_part_header",
      "other_line_top",
      "lone_cr_top_header",
      "lone_cr_top_header_qp",
      "multipart_type_no_subtype",
      "multipart_part_type_no_subtype",
      "multipart_type_no_subtype_no_boundary",
      "same_file_twice_whole",
      "type_unread_multipart",
      "encoding_lone_cr_top",
      "encoding_lone_cr_part",
  };
  for (const auto& [label, message] : messages) {
    SCOPED_TRACE(label);
    SplitEveryRead(bench, message);
    bool skipped = true, read_whole = false;
    std::vector<std::string> kinds = splitdiff::Disagreements(oracle, bench, message, &skipped, nullptr, &read_whole);
    kinds.erase(std::remove(kinds.begin(), kinds.end(), "extra"), kinds.end());
    // A quoted-printable multipart read as it stands holds base64 whose
    // padding is quoted ("=3D"): Python and the splitter decode that
    // differently (the reading that decodes the multipart finds the file).
    if (label.rfind("multipart_part_qp ", 0) == 0)
      kinds.erase(std::remove(kinds.begin(), kinds.end(), "damaged-base64"), kinds.end());
    EXPECT_FALSE(skipped) << label;
    EXPECT_EQ(read_whole, whole.count(label.substr(0, label.find(' '))) == 1) << label;
    EXPECT_TRUE(kinds.empty()) << label << ": " << (kinds.empty() ? "" : kinds.front());
  }
}

// The shapes and the fixture corpus read by the splitter and by GMime, the
// parser of other mail programs, which shows some files Python does not:
// no attachment GMime shows is missed, read as body text, or left out of
// what the scanner is handed. How the decoders differ otherwise (names,
// damaged base64 or uuencode decoded further by the splitter) is not
// judged here.
TEST(SplitterShapes, AgreeWithGMime) {
#if !PX_HAVE_GMIME
  GTEST_SKIP() << "built without GMime (apt-get install libgmime-3.0-dev): the splitter is not compared with it";
#else
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("gmimediff-" + std::to_string(::getpid()));
  InstallBinHexTool(Engine().install_dir);
  splitdiff::GMimeReader reader;
  const std::vector<std::pair<std::string, std::string>> messages = ShapesAndCorpus();
  // GMime gives no message at all for a header whose field name is wider
  // than its parser takes.
  const std::set<std::string> unread = {"wide_field_name_top"};
  // What GMime shows that the splitter does not hand the scanner yet.
  const std::map<std::string, std::string> known = {};
  for (const auto& [label, message] : messages) {
    SCOPED_TRACE(label);
    const std::string shape = label.substr(0, label.find(' '));
    bool skipped = true;
    std::string detail;
    std::string unscanned;
    for (const auto& kind : splitdiff::Disagreements(reader, bench, message, &skipped, &detail))
      if (kind == "missed" || kind == "as-body" || kind == "unscanned")
        unscanned += (unscanned.empty() ? "" : " ") + kind;
    EXPECT_EQ(skipped, unread.count(shape) == 1);
    auto want = known.find(label);
    if (want == known.end()) want = known.find(shape);
    EXPECT_EQ(unscanned, want == known.end() ? "" : want->second) << detail;
  }
#endif
}

namespace {

// The shapes and the fixture corpus saved by an unpacker that writes every
// part of a message as a file (ripmime, munpack, reformime): every file it
// saves that a user would open as one stands in its bytes in a file the
// scanner is handed, is not missed and is not read as the body text (of a
// message scanned whole, whose every reading is scanned, only the first
// counts). `known`: what the saver saves that the scanner is not handed
// here, by shape or label.
void AgreeWithSaver(splitdiff::Saver saver, const std::map<std::string, std::string>& known) {
  splitdiff::SaverReader reader(saver);
  if (!reader.Installed()) GTEST_SKIP() << reader.Name() << " is not installed: the splitter is not compared with it";
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench(std::string(reader.Name()) + "diff-" + std::to_string(::getpid()));
  InstallBinHexTool(Engine().install_dir);
  for (const auto& [label, message] : ShapesAndCorpus()) {
    SCOPED_TRACE(label);
    const std::string shape = label.substr(0, label.find(' '));
    bool skipped = true, whole = false;
    std::string detail;
    std::string unscanned;
    for (const auto& kind : splitdiff::Disagreements(reader, bench, message, &skipped, &detail, &whole))
      if (kind == "unscanned" || (!whole && (kind == "missed" || kind == "as-body")))
        unscanned += (unscanned.empty() ? "" : " ") + kind;
    EXPECT_FALSE(skipped);
    auto want = known.find(label);
    if (want == known.end()) want = known.find(shape);
    EXPECT_EQ(unscanned, want == known.end() ? "" : want->second) << detail;
  }
}

}  // namespace

TEST(SplitterShapes, AgreeWithRipmime) {
  AgreeWithSaver(splitdiff::Saver::kRipmime,
                 {// A mail file attached to a forwarded mail, which ripmime opens
                  // too: the engine takes such a file apart in a run of its
                  // own over the mail files among the attachments, not here.
                  {"rfc822_holds_eml", "missed unscanned"},
                  // ripmime leaves the NUL bytes out of a part that is not
                  // encoded; the scanner gets the part as it came.
                  {"binary_8bit_lf", "unscanned"},
                  // A mail in a part under a file name of the part's own,
                  // which ripmime saves whole under that name: the engine
                  // walks the mail and scans its parts, not the mail as one
                  // file (a mail file so named would go to the engine's own
                  // run over mail files again and again).
                  {"rfc822_named", "unscanned"},
                  {"rfc822_named_multipart", "unscanned"},
                  {"forwarded_rfc822", "unscanned"}});
}

TEST(SplitterShapes, AgreeWithMunpack) {
  AgreeWithSaver(splitdiff::Saver::kMunpack,
                 {// munpack makes a byte of an "=" and the two characters after
                  // it whatever they are (a blank or a line break among them).
                  {"loose_field_qp_lone_cr", "unscanned"},
                  {"qp_broken_soft_breaks", "unscanned"},
                  // A part whose header holds a field name wider than munpack
                  // reads: saved as it stands, its header with it.
                  {"wide_field_name", "missed unscanned"}});
}

TEST(SplitterShapes, AgreeWithReformime) {
  AgreeWithSaver(splitdiff::Saver::kReformime,
                 {// reformime drops an "=" that starts no escape, with a
                  // hexadecimal digit after it, and reads "=" before a blank or
                  // a lone CR as a soft line break that takes the rest of the
                  // line with it.
                  {"qp_broken_soft_breaks", "unscanned"}});
}

// Messages the splitter does not take apart (they are scanned whole): more
// parts than the bound, parts whose structure mail readers read
// differently, and multipart levels without a boundary line of their own,
// whose whole body mail readers show as one part.
TEST(SplitterShapes, MessagesNotTakenApart) {
  using namespace std::string_literals;
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("apart-" + std::to_string(::getpid()));
  bench.install().write("PARCELOX.INI", "[General]\nMaxPartsPerMessage=3\n");
  const std::string part = "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n";
  const std::string too_many = "more than 3 parts", ambiguous = "read more than one way",
                    no_line = "no boundary line of its multipart body", inner = "inside it has no boundary line";
  struct Case {
    const char* name;
    std::string body;
    std::string why;  // a piece of the reason given, "" when it is taken apart
  } cases[] = {
      {"three parts", part + part + part + "--b--\r\n", ""},
      {"four parts", part + part + part + part + "--b--\r\n", too_many},
      {"four uuencoded files",
       part + "--b--\r\nbegin 644 a\r\n#86)C\r\n`\r\nend\r\nbegin 644 b\r\n#86)C\r\n`\r\nend\r\n"
              "begin 644 c\r\n#86)C\r\n`\r\nend\r\n",
       too_many},
      {"four begin lines without a block", part + "--b--\r\nbegin 644 a\r\nbegin 644 b\r\nbegin 644 c\r\n", too_many},
      {"text after a boundary's quote",
       "--b\r\nContent-Type: multipart/alternative; boundary=\"in\"side\r\n\r\n--in\r\n\r\nx\r\n--b--\r\n", ambiguous},
      {"a MIME field after a line that is none",
       "--b\r\nContent-Type: text/plain\r\nnot a field\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b--\r\n",
       ambiguous},
      {"blanks before a colon", "--b\r\nX-Note : y\r\nContent-Type: application/x; name=a.exe\r\n\r\nMZ\r\n--b--\r\n",
       ambiguous},
      {"comment hiding the type",
       "--b\r\nContent-Type: (x) multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\n\r\nx\r\n--b--\r\n", ambiguous},
      {"no boundary line", "MsgBox 1\r\n", no_line},
      {"only a close delimiter", "--b--\r\nContent-Type: text/plain\r\n\r\nMsgBox 1\r\n", no_line},
      {"an inner level ended by the outer boundary",
       part + "--b\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\nContent-Disposition: attachment\r\n\r\n"
              "MsgBox 1\r\n--b--\r\n",
       inner},
      {"an inner level with only its close delimiter",
       "--b\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\nContent-Type: text/plain\r\n\r\nx\r\n"
       "--in--\r\n--b--\r\n",
       inner},
      {"an inner level open at the end", "--b\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\nMsgBox 1\r\n",
       inner},
      {"an inner level with parts",
       "--b\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\n\r\nx\r\n--b--\r\n", ""},
      // A "From " line after a part's first header line: Python shows it as
      // the part's first body line when it ends the header, and folds the
      // lines under it into the field before it; others read a field.
      {"a From line last in the part header",
       "--b\r\nContent-Type: application/octet-stream\r\nFrom M:\0\0"s + px::test::kEicar +
           "\r\n\r\nhello\r\n--b--\r\n",
       ambiguous},
      {"a From line ended by the boundary", "--b\r\nContent-Type: application/octet-stream\r\nFrom M:x\r\n--b--\r\n",
       ambiguous},
      {"a From line with a line folded under it",
       "--b\r\nContent-Type: text/plain\r\nFrom M\r\n ; name=a.exe\r\n\r\nMZ\r\n--b--\r\n", ambiguous},
      {"From lines first and among the fields",
       "--b\r\nFrom m@x.example\r\nFrom M:x\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n", ""},
  };
  for (const auto& c : cases) {
    SplitResult r = bench.Split(Multipart(c.body));
    EXPECT_TRUE(r.started) << c.name;
    if (c.why.empty())
      EXPECT_EQ(r.not_split, "") << c.name;
    else
      EXPECT_NE(r.not_split.find(c.why), std::string::npos) << c.name << ": " << r.not_split;
  }
}

// A line longer than the line reader's piece is judged whole: blanks that
// end its first piece are trailing blanks only when nothing else follows
// them on the line, so a boundary line with text far after its blanks is a
// line of the part (as mail readers read it) and the part keeps its bytes.
TEST(SplitterShapes, LongLinesAreJudgedWhole) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("longline-" + std::to_string(::getpid()));
  const std::string far(70000, ' '), near(100, ' ');
  struct Case {
    const char* what;
    std::string line;   // the line after the first line of the file
    std::string bytes;  // the file's bytes
  } cases[] = {
      {"text far after a boundary's blanks", "--b" + far + "x", "MsgBox 1\r\n--b" + far + "x\r\nMsgBox 2"},
      {"text after a boundary's blanks", "--b" + near + "x", "MsgBox 1\r\n--b" + near + "x\r\nMsgBox 2"},
      {"text far after blanks alone", far + "x", "MsgBox 1\r\n" + far + "x\r\nMsgBox 2"},
      {"a boundary line with many blanks", "--b" + far, "MsgBox 1"},
      {"a boundary line with blanks", "--b" + near, "MsgBox 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SplitResult r =
        bench.Split(Multipart("--b\r\nContent-Type: application/octet-stream; name=\"evil.vbs\"\r\n\r\nMsgBox 1\r\n" +
                              c.line + "\r\nMsgBox 2\r\n--b--\r\n"));
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.not_split, "");
    const px::engine::PartNode* found = nullptr;
    for (const auto& n : px::engine::part_list())
      if (n.kind == px::engine::kPartAttachment && HasName(n, "evil.vbs")) found = &n;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(px::test::read_file(found->path), c.bytes);
  }
}

// A mail part in a transfer encoding (which a mail's part may not have):
// readers that pass over the encoding read its lines as they stand, and a
// mail standing there shows its files; those are taken out too, beside
// what the decoded mail holds.
TEST(SplitterShapes, EncodedMailReadAsItStandsToo) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("mailasis-" + std::to_string(::getpid()));
  const std::string inner =
      "From: d@inner.example\r\nContent-Type: application/octet-stream; name=\"evil.vbs\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      shapes::Base64Lines("MsgBox 1");
  struct Case {
    const char* what;
    std::string encoding;
    std::string body;   // the part's lines
    std::string bytes;  // a file found with them
  } cases[] = {
      {"a mail as it stands under base64", "base64", inner, "MsgBox 1"},
      {"a mail under base64, decoded", "base64", shapes::Base64Lines(inner), "MsgBox 1"},
      {"a mail as it stands under quoted-printable", "quoted-printable", inner, "MsgBox 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SplitResult r =
        bench.Split(Multipart("--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: message/rfc822\r\n"
                              "Content-Transfer-Encoding: " +
                              c.encoding + "\r\n\r\n" + c.body + "--b--\r\n"));
    ASSERT_TRUE(r.started);
    const px::engine::PartNode* found = nullptr;
    for (const auto& n : px::engine::part_list())
      if ((n.kind == px::engine::kPartAttachment || n.kind == px::engine::kPartEmbeddedUuencoded) &&
          n.is_attachment == 1 && px::test::read_file(n.path) == c.bytes)
        found = &n;
    ASSERT_NE(found, nullptr) << Describe(px::engine::part_list());
    EXPECT_TRUE(HasName(*found, "evil.vbs"));
  }
}

// A MIME field longer than the splitter reads (a part's, a mail's inside
// a part, the message's own), as one line or folded, may name the file
// past the bound: the message is held. A field just within the bound is
// read whole, and a long field the splitter does not read holds nothing.
TEST(SplitterShapes, MimeFieldsLongerThanTheBoundHoldTheMessage) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("long-field-" + std::to_string(::getpid()));
  const std::string pad(std::size_t{1} << 20, 'a');
  std::string folded;
  for (int i = 0; i < 16000; ++i) folded += "\r\n x-p" + std::to_string(i) + "=\"" + std::string(60, 'a') + "\";";
  const std::string file = "\r\n\r\nMsgBox 1\r\n--b--\r\n";
  const std::string part = "a MIME field of a part header in it is longer than",
                    top = "a MIME field of its header is longer than";
  struct Case {
    const char* name;
    std::string message;
    std::string held;  // a piece of why ("" not held)
  } cases[] = {
      {"a part's type on one line",
       Multipart("--b\r\nContent-Type: application/x; x-pad=\"" + pad + "\"; name=\"evil.vbs\"" + file), part},
      {"a part's disposition folded",
       Multipart("--b\r\nContent-Disposition: attachment;" + folded + " filename=\"evil.vbs\"" + file), part},
      {"a mail's type inside a part",
       Multipart("--b\r\nContent-Type: message/rfc822\r\n\r\nContent-Type: application/x; x-pad=\"" + pad +
                 "\"; name=\"evil.vbs\"" + file),
       part},
      {"the message's own type",
       kHead + "Content-Type: application/x; x-pad=\"" + pad + "\"; name=\"evil.vbs\"\r\n\r\nMsgBox 1\r\n", top},
      {"a part's type within the bound",
       Multipart("--b\r\nContent-Type: application/x; x-pad=\"" + pad.substr(0, 1000000) + "\"; name=\"evil.vbs\"" +
                 file),
       ""},
      {"a long field of no MIME meaning", Multipart("--b\r\nX-Pad: " + pad + "\r\nContent-Type: text/plain" + file),
       ""},
  };
  for (const auto& c : cases) {
    const SplitResult r = bench.Split(c.message);
    if (c.held.empty()) {
      EXPECT_TRUE(r.started) << c.name;
      EXPECT_EQ(r.held, "") << c.name;
      continue;
    }
    // A header that cannot be read one way is held before any split.
    const MessageState& m = CurrentMessage().state;
    const bool held = r.held.find(c.held) != std::string::npos ||
                      (!r.started && c.held == top && m.fate == MessageFate::kHold && m.mime_field_cut);
    EXPECT_TRUE(held) << c.name << ": " << r.held;
  }
}

// A message's own Content-Type with no type before its parameters: mail
// readers take the body as plain text, and as an attachment (so it is
// scanned) once a name stands, empty, without "=", in RFC 2231 form or
// after an escaped quote; the same for a type without "/" and for a type
// behind a comment. Python's email reads each the same way. A file name
// on the type makes the body an attachment too: Python reads it as text,
// mail programs show an attachment.
TEST(SplitterShapes, EmptyTypeWithOddParameters) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("emptytype-" + std::to_string(::getpid()));
  const bool python = std::system("python3 -c 'import email' >/dev/null 2>&1") == 0;
  std::unique_ptr<splitdiff::Oracle> oracle;
  if (python) oracle = std::make_unique<splitdiff::Oracle>();
  struct Case {
    const char* fields;  // after "Content-Type:"
    int kind;            // where the body's bytes end up
    const char* name;    // the attachment's name ("" a work file name)
  };
  const Case cases[] = {
      {" ; name=\"eicar.com\"", px::engine::kPartAttachment, "eicar.com"},
      {" ; name", px::engine::kPartAttachment, ""},
      {" ; name=\"\"", px::engine::kPartAttachment, ""},
      {" ; name*=utf-8''eicar.com", px::engine::kPartAttachment, "eicar.com"},
      {" ; filename=a\\\"b; name=\"eicar.com\"", px::engine::kPartAttachment, "eicar.com"},
      {" (x); name=\"eicar.com\"", px::engine::kPartAttachment, "eicar.com"},
      {" bogus; name=\"eicar.com\"", px::engine::kPartAttachment, "eicar.com"},
      {" \r\nContent-Disposition: attachment", px::engine::kPartAttachment, ""},
      {" ;", px::engine::kPartBodyText, ""},
      {" ; charset=us-ascii", px::engine::kPartBodyText, ""},
      {" ; charset=us-ascii\r\nContent-Disposition: inline", px::engine::kPartBodyText, ""},
      {" ; boundary=\"b\"", px::engine::kPartBodyText, ""},
      {" text/plain; filename=\"eicar.com\"", px::engine::kPartAttachment, "eicar.com"},
      {" text/plain; filename=\"\"", px::engine::kPartAttachment, ""},
      {" application/octet-stream; filename=eicar.com", px::engine::kPartAttachment, "eicar.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string message =
        "From: a@x.example\r\nTo: b@y.example\r\nMIME-Version: 1.0\r\nContent-Type:" + std::string(c.fields) +
        "\r\n\r\n" + px::test::kEicar + "\r\n";
    SplitResult r = bench.Split(message);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.not_split, "");
    const px::engine::PartNode* found = nullptr;
    for (const auto& n : px::engine::part_list())
      if ((n.kind == px::engine::kPartBodyText || n.kind == px::engine::kPartAttachment) &&
          px::test::read_file(n.path) == px::test::kEicar)
        found = &n;
    ASSERT_NE(found, nullptr) << Describe(px::engine::part_list());
    EXPECT_EQ(found->kind, c.kind) << Describe(px::engine::part_list());
    if (c.kind == px::engine::kPartAttachment) {
      ASSERT_TRUE(found->name);
      if (*c.name) {
        EXPECT_TRUE(HasName(*found, c.name)) << *found->name;
      }
    }
    if (oracle) {
      bool skipped = true;
      std::vector<std::string> kinds = splitdiff::Disagreements(*oracle, bench, message, &skipped);
      EXPECT_FALSE(skipped);
      EXPECT_TRUE(kinds.empty()) << kinds.front();
    }
  }
}

// --- shapes mail readers open that the splitter once did not --------------------

namespace {

// Where the payload of a shape is, as the scanner and the attachment policy
// see it: a node with its bytes among those scanned (attachments, files in
// text, the contents of containers), under the file name when it has one.
const px::engine::PartNode* PayloadNode(const std::string& payload, const std::string& name) {
  for (const auto& n : px::engine::part_list()) {
    const bool scanned =
        n.is_attachment == 1 && (n.kind == px::engine::kPartAttachment || n.kind == px::engine::kPartUuencoded ||
                                 n.kind == px::engine::kPartEmbeddedUuencoded || n.kind == px::engine::kTnefContent);
    if (scanned && n.state != px::engine::kPartRemoved && px::test::read_file(n.path) == payload &&
        (name.empty() || HasName(n, name)))
      return &n;
  }
  return nullptr;
}

}  // namespace

// Each shape with the EICAR test file and with a script under a blocked
// name: taken apart with the file found under its name (a mail forwarded
// encoded, names readers read otherwise, BinHex and base64 in uuencode's
// frame), or, where mail readers read the message differently (repeated
// fields, NUL or lone CR in its structure, BinHex that cannot be decoded),
// not taken apart, and the file found among the attachments of every
// reading, which the whole-message scan hands to the scanner and the
// attachment policy.
TEST(SplitterShapes, ReaderShapesTakenApartOrReadEveryWay) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("readers-" + std::to_string(::getpid()));
  InstallBinHexTool(Engine().install_dir);
  const std::string whole = "not taken apart";
  struct Case {
    const char* shape;
    std::string why;    // a piece of the reason it is not taken apart ("" taken apart; whole: its header
                        // already is read more than one way)
    bool named = true;  // the file carries the name
  } cases[] = {
      {"rfc822_base64", ""},
      {"rfc822_qp", ""},
      {"rfc822_beside_file", ""},
      {"rfc822_top_base64", ""},
      {"rfc822_nested_encoded", ""},
      {"text_holds_mail", ""},
      {"tnef_long_name", ""},
      {"name_nul_before", ""},
      {"name_nul_after", ""},
      {"name_2047_nul", ""},
      {"name_2231_nul", ""},
      {"name_2047", ""},
      {"uu_cr_name", ""},
      {"binhex_rfc1741", ""},
      {"binhex_gaps", ""},
      {"binhex_text_part", ""},
      {"begin_base64", ""},
      {"begin_base64_text_part", ""},
      {"yenc_body", ""},
      {"yenc_text_part", ""},
      {"disposition_no_semicolon", ""},
      {"calendar_attach", ""},
      {"calendar_base64", ""},
      {"calendar_top", ""},
      {"multipart_base64", "comes in a transfer encoding"},
      {"multipart_part_base64", "comes in a transfer encoding"},
      {"multipart_part_qp", "comes in a transfer encoding"},
      {"yenc_damaged", "a yEnc block in it cannot be decoded whole"},
      {"yenc_unclosed", "a yEnc block in it cannot be decoded whole"},
      {"dup_type_last", "read more than one way"},
      {"dup_encoding_last", "read more than one way", false},
      {"x_uue_no_begin", ""},
      {"encoding_word", ""},
      {"multipart_no_boundary", whole},
      {"multipart_no_boundary_line", "no boundary line of its multipart body"},
      {"multipart_part_no_boundary_line", "a multipart part inside it has no boundary line of its own"},
      {"dup_top_type", whole},
      {"dup_boundary", whole},
      {"duplicate_fields", whole, false},
      {"boundary_nul", "a NUL or a lone CR"},
      {"close_nul", "a NUL or a lone CR"},
      {"boundary_lone_cr", "a NUL or a lone CR"},
      {"part_header_lone_cr", "a NUL or a lone CR"},
  };
  const std::pair<std::string, std::string> payloads[] = {{px::test::kEicar, "eicar.com"},
                                                          {"MsgBox 1\r\n", "update.vbs"}};
  for (const auto& c : cases) {
    for (const auto& [payload, name] : payloads) {
      SCOPED_TRACE(std::string(c.shape) + " " + name);
      const std::string message = Shape(c.shape, payload, name);
      const bool loaded = bench.Load(message);
      EXPECT_EQ(loaded, c.why != whole);
      if (loaded) {
        SplitResult r = SplitMessage(CurrentMessage(), bench.work());
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.error, 0);
        if (c.why.empty()) {
          EXPECT_EQ(r.not_split, "");
          const px::engine::PartNode* found = PayloadNode(payload, c.named ? name : "");
          ASSERT_NE(found, nullptr) << Describe(px::engine::part_list());
          EXPECT_EQ(px::engine::CountAttachments(px::engine::part_list()).census, px::engine::Census::kNamed);
          continue;
        }
        EXPECT_NE(r.not_split.find(c.why), std::string::npos) << r.not_split;
      }
      // Scanned whole: the file is among the attachments of every reading.
      px::engine::part_list().Release(false);
      EXPECT_GT(AddAttachmentsOfEveryReading(CurrentMessage(), bench.work()), 0);
      EXPECT_FALSE(CurrentMessage().state.fault);
      EXPECT_NE(PayloadNode(payload, c.named ? name : ""), nullptr) << Describe(px::engine::part_list());
    }
  }
}

// A piece of a partial message anywhere in the message marks it partial
// (it is held as a partial message is): a part, a part of a mail inside a
// part, a part of a mail that came encoded, or of a multipart some readers
// decode; a mail inside that is whole does not.
TEST(Splitter, PartialPiecesAnywhereMarkTheMessage) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("partial-" + std::to_string(::getpid()));
  const std::string piece =
      "Content-Type: message/partial; id=\"x@y\"; number=1; total=2\r\n\r\n"
      "Subject: half\r\nContent-Type: application/zip\r\n\r\nPK\x03\x04\r\n";
  const std::string in_mail =
      "From: c@d.example\r\nSubject: inner\r\nContent-Type: multipart/mixed; "
      "boundary=\"i\"\r\n\r\n--i\r\n" +
      piece + "--i--\r\n";
  std::string encoded;
  Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(in_mail.data()), static_cast<int>(in_mail.size()), encoded);
  const std::string text = "--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n";
  struct Case {
    const char* label;
    std::string body;
    bool partial;
  } cases[] = {
      {"a part", text + "--b\r\n" + piece + "--b--\r\n", true},
      {"two parts", text + "--b\r\n" + piece + "--b\r\n" + piece + "--b--\r\n", true},
      {"in a mail inside", text + "--b\r\nContent-Type: message/rfc822\r\n\r\n" + in_mail + "--b--\r\n", true},
      {"in a mail that came encoded",
       text + "--b\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded +
           "\r\n--b--\r\n",
       true},
      {"a whole mail inside",
       text + "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: whole\r\n\r\ntext\r\n--b--\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SplitResult r = bench.Split(Multipart(c.body));
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.not_split, "");
    EXPECT_EQ(Message().partial, c.partial);
  }
  // Inside a multipart that some readers decode: the reading that decodes
  // it meets the piece.
  std::string parts = "--i\r\n" + piece + "--i--\r\n", parts64;
  Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(parts.data()), static_cast<int>(parts.size()), parts64);
  ASSERT_TRUE(bench.Load(kHead +
                         "Content-Type: multipart/mixed; boundary=\"i\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                         parts64 + "\r\n"));
  SplitResult r = SplitMessage(CurrentMessage(), bench.work());
  EXPECT_NE(r.not_split.find("comes in a transfer encoding"), std::string::npos) << r.not_split;
  EXPECT_FALSE(Message().partial);
  px::engine::part_list().Release(false);
  AddAttachmentsOfEveryReading(CurrentMessage(), bench.work());
  EXPECT_TRUE(Message().partial);
}

// A BinHex block that cannot be decoded (or no BinHex tool to decode it):
// the message is not taken apart, and is scanned whole.
TEST(SplitterShapes, BinHexThatCannotBeDecodedIsScannedWhole) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("hqx-" + std::to_string(::getpid()));
  InstallBinHexTool(Engine().install_dir);
  SplitResult r = bench.Split(Shape("binhex_damaged", px::test::kEicar));
  EXPECT_NE(r.not_split.find("BinHex block in it cannot be decoded"), std::string::npos) << r.not_split;
  fs::remove(Engine().install_dir + "bh");
  r = bench.Split(Shape("binhex_rfc1741", px::test::kEicar));
  EXPECT_NE(r.not_split.find("BinHex block in it cannot be decoded"), std::string::npos) << r.not_split;
}

// yEnc in the message text and in text parts: a block decoded whole is a
// file under its name; one that cannot be decoded whole keeps the message
// from being taken apart (whichever check fails); prose that mentions the
// keyword inside a line is text.
TEST(SplitterShapes, YencBlocks) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("yenc-" + std::to_string(::getpid()));
  const std::string eicar = px::test::kEicar;
  const std::string head = "From: a@x.example\r\nSubject: y\r\n\r\nText first.\r\n";
  const std::string lines = yenctest::DataLines(eicar), size = std::to_string(eicar.size());
  const std::string begin = "=ybegin line=128 size=" + size + " name=eicar.com\r\n";
  const std::string end = "=yend size=" + size + " crc32=" + yenctest::Crc(eicar) + "\r\n";
  const std::string text_part =
      "From: a@x.example\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n";
  const std::string cannot = "cannot be decoded whole";
  struct Case {
    const char* label;
    std::string message;
    std::string why;  // a piece of the reason it is not taken apart ("" it is)
    int kind;         // where the file is (0: nowhere)
  } cases[] = {
      {"in the text", head + begin + lines + end + "after\r\n", "", px::engine::kPartUuencoded},
      {"two blocks", head + begin + lines + end + begin + lines + end, "", px::engine::kPartUuencoded},
      {"in a text part", text_part + begin + lines + end + "--b--\r\n", "", px::engine::kPartEmbeddedUuencoded},
      {"in a part encoded x-yencode",
       text_part + "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: X-yEncode \r\n\r\n" +
           begin + lines + end + "--b--\r\n",
       "", px::engine::kPartEmbeddedUuencoded},
      {"checksum", head + begin + lines + "=yend size=" + size + " crc32=1\r\n", cannot, px::engine::kPartUuencoded},
      {"size", head + begin + lines + "=yend size=1\r\n", cannot, px::engine::kPartUuencoded},
      {"line length", head + "=ybegin line=20 size=" + size + " name=eicar.com\r\n" + lines + end, cannot,
       px::engine::kPartUuencoded},
      {"no closing line", head + begin + lines, cannot, px::engine::kPartUuencoded},
      {"a new block first", head + begin + lines + begin + lines + end, cannot, px::engine::kPartUuencoded},
      {"in a text part, no closing line", text_part + begin + lines + "--b--\r\n", "its text cannot be decoded whole",
       px::engine::kPartEmbeddedUuencoded},
      {"prose inside a line", head + "a block opens with =ybegin line=128 size=3 name=a.vbs\r\n" + eicar, "", 0},
      {"prose at a line's start", head + "=ybegin is where a block opens\r\n" + eicar + "\r\n", cannot, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const SplitResult r = bench.Split(c.message);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.error, 0);
    if (c.why.empty())
      EXPECT_EQ(r.not_split, "");
    else
      EXPECT_NE(r.not_split.find(c.why), std::string::npos) << r.not_split;
    const px::engine::PartNode* found = nullptr;
    for (const auto& n : px::engine::part_list())
      if (!found && n.is_attachment == 1 && n.name && *n.name == "eicar.com" && px::test::read_file(n.path) == eicar)
        found = &n;
    if (c.kind == 0) continue;
    ASSERT_NE(found, nullptr) << Describe(px::engine::part_list());
    EXPECT_EQ(found->kind, c.kind);
    EXPECT_EQ(found->state, c.why.empty() ? px::engine::kPartKept : px::engine::kPartDamaged);
  }
  // A block without its closing line hides nothing after it: not a
  // uuencoded file (in the text or in a text part), not the parts of a
  // multipart whose preamble it stands in. Each is found by the split and
  // among the attachments of every reading.
  const std::string script = "MsgBox 1\r\n";
  const std::string uu = "begin 644 update.vbs\r\n" + shapes::UuLines(script) + "end\r\n";
  const std::string preamble =
      "From: a@x.example\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=\"b\"\r\n\r\n" +
      begin + lines +
      "--b\r\nContent-Type: application/octet-stream; name=\"update.vbs\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      shapes::Base64Lines(script) + "--b--\r\n";
  for (const std::string& message :
       {head + begin + lines + uu, text_part + begin + lines + uu + "--b--\r\n", preamble}) {
    SCOPED_TRACE(message);
    const SplitResult r = bench.Split(message);
    EXPECT_NE(r.not_split.find(cannot), std::string::npos) << r.not_split;
    EXPECT_NE(PayloadNode(script, "update.vbs"), nullptr) << Describe(px::engine::part_list());
    px::engine::part_list().Release(false);
    EXPECT_GT(AddAttachmentsOfEveryReading(CurrentMessage(), bench.work()), 0);
    EXPECT_NE(PayloadNode(script, "update.vbs"), nullptr) << Describe(px::engine::part_list());
  }
}

// A message scanned whole: the text a reading decodes from a transfer
// encoding is among what is scanned, as the attachments are.
TEST(SplitterShapes, TextDecodedByAReadingIsScannedWhole) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("decodedtext-" + std::to_string(::getpid()));
  const std::string message =
      "From: a@x.example\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
      shapes::Base64Lines(px::test::kEicar);
  if (bench.Load(message)) {
    const SplitResult r = SplitMessage(CurrentMessage(), bench.work());
    EXPECT_NE(r.not_split, "");
  }
  px::engine::part_list().Release(false);
  EXPECT_GT(AddAttachmentsOfEveryReading(CurrentMessage(), bench.work()), 0);
  const px::engine::PartNode* found = nullptr;
  for (const auto& n : px::engine::part_list())
    if (px::engine::DecodedFromTransferEncoding(n) && px::test::read_file(n.path) == px::test::kEicar) found = &n;
  EXPECT_NE(found, nullptr) << Describe(px::engine::part_list());
}

// Mails inside mails that came encoded are taken apart down to a bound;
// deeper ones keep the message from being taken apart.
TEST(SplitterShapes, EncodedMailsNestToABound) {
  CurrentMessage().split_timing.ms = 0;
  EveryReadBench bench("nest-" + std::to_string(::getpid()));
  auto wrap = [](const std::string& inner) {
    return "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           shapes::QuotedPrintable(inner);
  };
  std::string mail =
      "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      shapes::Base64Lines(px::test::kEicar);
  for (int depth = 1; depth <= kEncodedMailDepthMax + 1; ++depth) {
    mail = wrap(mail);
    if (depth != kEncodedMailDepthMax && depth != kEncodedMailDepthMax + 1) continue;
    SCOPED_TRACE(depth);
    SplitResult r = bench.Split(kHead + mail);
    ASSERT_TRUE(r.started);
    if (depth == kEncodedMailDepthMax) {
      EXPECT_EQ(r.not_split, "");
      EXPECT_NE(PayloadNode(px::test::kEicar, "eicar.com"), nullptr) << Describe(px::engine::part_list());
    } else {
      EXPECT_NE(r.not_split.find("nest deeper"), std::string::npos) << r.not_split;
    }
  }
}

// The fuzz seeds are the shapes filled as the tests fill them.
TEST(SplitterShapes, SeedsAreTheShapesAsTested) {
  if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const px::test::TempDir dir("seeds");
  ASSERT_EQ(std::system(("python3 " + ShapesDir() + "seeds.py " + dir.str()).c_str()), 0);
  for (const auto& name : ShapeNames()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(px::test::read_file(dir.str() + "/" + name + "-eicar.eml"), Shape(name, px::test::kEicar));
    EXPECT_EQ(px::test::read_file(dir.str() + "/" + name + "-script.eml"), Shape(name, "MsgBox 1\r\n", "update.vbs"));
  }
}

}  // namespace px::engine
