// Rebuild: a rebuilt message is the spool file less what the pipeline took
// out, plus what it changed, and nothing else: checked byte for byte and
// with Python's email package over the corpus, a few of Python's own test
// messages and small fixtures; then the single rules (dots, trailing blanks,
// blank runs, header edits) and the stores beside the rebuild (quarantine
// copy, after-scan backup: fresh names, the mail's mode).
#include "engine/mime/rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/mime/message_test_support.h"
#include "engine/mime/split_test_support.h"
#include "platform/files.h"
#include "utility/general.h"

namespace px::engine {

namespace fs = std::filesystem;

namespace {

const std::string kTestData = std::string(PX_SOURCE_DIR) + "/engine/testdata";
const std::string kCorpus = kTestData + "/corpus";
const std::string kEnvelope = "X-Really-To: <bob@example.com>\r\n";

// A message as an SMTP server spools it: the envelope line, CR LF line ends,
// every line that begins with "." with the dot doubled.
std::string Spooled(const std::string& text) {
  std::string out = kEnvelope;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start && c == '.') out += '.';
    if (c == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += c;
    line_start = c == '\n';
  }
  return out;
}

struct Decoded {
  int kind;
  std::string name;
  std::string data;
};

std::vector<Decoded> Contents() {
  std::vector<Decoded> out;
  for (const px::engine::PartNode* n : DecodedParts())
    out.push_back({n->kind, n->name.value_or(""), px::test::read_file(n->path)});
  return out;
}

std::string Normalise(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool IsWorkName(const std::string& name) {
  return name.size() == 12 && std::all_of(name.begin(), name.begin() + 8, ::isdigit);
}

// DecodedParts, to be changed.
std::vector<px::engine::PartNode*> Parts() {
  std::vector<px::engine::PartNode*> out;
  for (const px::engine::PartNode* n : DecodedParts()) out.push_back(const_cast<px::engine::PartNode*>(n));
  return out;
}

// The parts a policy step can take out: attachments read from the message.
std::vector<px::engine::PartNode*> Removable() {
  std::vector<px::engine::PartNode*> out;
  for (px::engine::PartNode* n : Parts())
    if (n->is_attachment == 1 && n->from_message()) out.push_back(n);
  return out;
}

// True when the node is a MIME part (its part headers stand before it).
bool IsMimePart(const px::engine::PartNode& n) {
  auto& list = px::engine::part_list();
  auto it = list.find(n);
  return it != list.begin() && std::prev(it)->kind == px::engine::kPartHeaderText;
}

// `rebuilt` is `original` with one stretch of bytes cut out: returns that
// stretch, or "<not a cut>".
std::string CutOut(const std::string& original, const std::string& rebuilt) {
  if (rebuilt.size() > original.size()) return "<not a cut>";
  std::size_t p = 0;
  while (p < rebuilt.size() && original[p] == rebuilt[p]) ++p;
  std::size_t s = 0;
  while (s < rebuilt.size() - p && original[original.size() - 1 - s] == rebuilt[rebuilt.size() - 1 - s]) ++s;
  if (p + s != rebuilt.size()) return "<not a cut>";
  return original.substr(p, original.size() - rebuilt.size());
}

struct Fixture {
  std::string name;
  std::string spool;  // the spool file
};

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> out;
  for (auto& e : fs::directory_iterator(kCorpus))
    if (e.path().extension() == ".eml")
      out.push_back({e.path().stem().string(), px::test::read_file(e.path().string())});
  for (auto& e : fs::directory_iterator(kTestData + "/pyemail"))
    if (e.path().extension() == ".txt")
      out.push_back({e.path().stem().string(), Spooled(px::test::read_file(e.path().string()))});
  // Shapes a rebuild used to change: a preamble and an epilogue, a signature
  // separator with its trailing blank, dot-stuffed lines, a base64 line that
  // does not decode, a quoted-printable line with a long blank run.
  out.push_back({"mime_shapes", Spooled("From: a@b.example\n"
                                        "Subject: shapes (a comment)\n"
                                        "Received: from x (x [10.0.0.1])\n"
                                        "\tby y; Mon, 1 Jan 2024 00:00:00 +0000\n"
                                        "MIME-Version: 1.0 (produced by hand)\n"
                                        "Content-Type: multipart/mixed; boundary=\"sb\"\n\n"
                                        "A preamble line.\n"
                                        "--sb\nContent-Type: text/plain; format=flowed\n\n"
                                        "Hello,  \n.hidden line\n.\n\n-- \nAlice\n"
                                        "--sb\nContent-Type: text/plain; name=\"spaces.txt\"\n"
                                        "Content-Transfer-Encoding: quoted-printable\n\n"
                                        "a" +
                                        std::string(150, ' ') +
                                        "b=\nc  \n"
                                        "--sb\nContent-Type: application/octet-stream; name=\"odd.bin\"\n"
                                        "Content-Transfer-Encoding: base64\n\n"
                                        "AAECAwQF\n!!! not base64 !!!\nBgcI\n"
                                        "--sb\nContent-Type: application/octet-stream; name=\"gone.exe\"\n"
                                        "Content-Transfer-Encoding: base64\n"
                                        "Content-Disposition: attachment; filename=\"gone.exe\"\n\n"
                                        "TVqQAAMAAAAEAAAA\n"
                                        "--sb--\nAn epilogue line.\n")});
  out.push_back({"uu_shapes", Spooled("From: a@b.example\nSubject: two blocks\n\n"
                                      "text before\n"
                                      "begin 644 keep.txt\n#86)C\n`\nend\n"
                                      "text between\n"
                                      "begin 600 drop.bin\n#9&5F\n`\nend\n"
                                      "text after\n")});
  return out;
}

}  // namespace

// Remove each attachment in turn: the delivered file is the spool file with
// exactly that part's bytes cut out, and a mail program reads every other
// header field, part, preamble and epilogue unchanged. A rebuild that
// changes nothing gives the spool file back byte for byte.
TEST(Rebuild, RemovingOnePartLeavesEveryOtherByte) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("cut-" + std::to_string(::getpid()));
  const std::string bh = std::string(PX_BIN_DIR) + "/bh";
  if (fs::exists(bh)) fs::copy_file(bh, Engine().install_dir + "bh", fs::copy_options::overwrite_existing);
  const std::string out_dir = bench.install().root() + "/pairs";
  fs::create_directories(out_dir);
  std::vector<std::string> oracle_args;
  int pair = 0;
  auto keep_pair = [&](const std::string& original, const std::string& rebuilt, int removed) {
    const std::string a = out_dir + "/" + std::to_string(pair) + ".orig";
    const std::string b = out_dir + "/" + std::to_string(pair++) + ".rebuilt";
    px::test::write_file(a, original);
    px::test::write_file(b, rebuilt);
    oracle_args.insert(oracle_args.end(), {a, b, std::to_string(removed)});
  };

  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(bench.Split(f.spool).started);
    const std::size_t count = Removable().size();
    RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool);
    ASSERT_TRUE(Message().rebuilt);
    EXPECT_EQ(px::test::read_file(bench.path()), f.spool);

    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(bench.Split(f.spool).started);
      px::engine::PartNode* part = Removable()[i];
      const std::string name = part->name.value_or("");
      const bool mime = IsMimePart(*part);
      px::engine::MarkPartRemoved(*part);
      RebuildMessage(CurrentMessage(), bench.spool(), false, true, SpoolMode::kSmtpSpool);
      ASSERT_TRUE(Message().rebuilt);
      const std::string rebuilt = px::test::read_file(bench.path());
      const std::string cut = CutOut(f.spool, rebuilt);
      SCOPED_TRACE(name + " cut out:\n" + cut);
      ASSERT_NE(cut, "<not a cut>") << rebuilt;
      EXPECT_FALSE(cut.empty());
      if (!IsWorkName(name) && f.spool.find(name) != std::string::npos) {
        EXPECT_NE(cut.find(name), std::string::npos);
      }
      // The mail program's view, where it reads MIME as the engine does
      // (boundaries written with a dash more or less are parts here).
      if (mime && f.name != "broken_boundaries") keep_pair(f.spool, rebuilt, 1);
    }
    keep_pair(f.spool, f.spool, 0);
  }
  ASSERT_GT(pair, 10);

  if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string cmd = "python3 " + kTestData + "/mimecompare.py";
  for (const auto& a : oracle_args) cmd += " '" + a + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string verdicts;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) verdicts.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << verdicts;
}

// Every part encoded anew (as when the scanner cleaned it) still gives the
// same decoded content when the rebuilt message is split again.
TEST(Rebuild, PartsEncodedAnewDecodeTheSame) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("enc-" + std::to_string(::getpid()));
  const std::string bh = std::string(PX_BIN_DIR) + "/bh";
  if (fs::exists(bh)) fs::copy_file(bh, Engine().install_dir + "bh", fs::copy_options::overwrite_existing);
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(bench.Split(f.spool).started);
    std::vector<Decoded> before = Contents();
    for (px::engine::PartNode* n : Parts()) n->state = px::engine::kPartCleaned;
    RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool);
    ASSERT_TRUE(Message().rebuilt);
    std::string rebuilt = px::test::read_file(bench.path());
    EXPECT_FALSE(fs::exists(bench.spool() + "/test.OUT"));

    ASSERT_TRUE(bench.Split(rebuilt).started);
    std::vector<Decoded> after = Contents();
    ASSERT_EQ(after.size(), before.size()) << rebuilt;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].kind, before[i].kind) << " part " << i;
      // A BinHex part is encoded under its work file's name (the tool takes
      // the name from the file).
      if (!IsWorkName(before[i].name) && f.name != "binhex") {
        EXPECT_EQ(after[i].name, before[i].name) << " part " << i;
      }
      // Text comes back line by line; everything else byte for byte.
      if (before[i].kind == px::engine::kPartBodyText || after[i].name.ends_with(".txt") ||
          IsWorkName(before[i].name)) {
        EXPECT_EQ(Normalise(after[i].data), Normalise(before[i].data)) << " part " << i;
      } else {
        EXPECT_EQ(after[i].data, before[i].data) << " part " << i;
      }
    }
  }
}

// Dots: the spool file is dot-stuffed. Untouched lines go out as they came
// (a lone "." that was never stuffed gets its second dot); a body the
// engine writes anew has every line that begins with "." stuffed.
TEST(Rebuild, DotsFollowTheDataStream) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("dots-" + std::to_string(::getpid()));
  const std::string head = kEnvelope + "Subject: dots\r\n\r\n";
  struct Case {
    std::string body;  // as spooled
    bool change;       // a line is added to the body file
    std::string want;  // the rebuilt body
  } cases[] = {
      {"..hidden\r\n..\r\n...two\r\nend\r\n", false, "..hidden\r\n..\r\n...two\r\nend\r\n"},
      {"a\r\n.\r\nb\r\n", false, "a\r\n..\r\nb\r\n"},
      {"a\r\n.", false, "a\r\n.."},
      {"..hidden\r\n..\r\n...two\r\n.\r\nend\r\n", true, "..hidden\r\n..\r\n...two\r\n..\r\nend\r\n..added\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(bench.Split(head + c.body).started);
    if (c.change)
      for (px::engine::PartNode* n : Parts()) append_to_endoffile(n->path.c_str(), ".added\n", 1);
    RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool);
    ASSERT_TRUE(Message().rebuilt);
    EXPECT_EQ(px::test::read_file(bench.path()), head + c.want);
  }
}

// A body written anew (a disclaimer appended) keeps its lines as they came:
// trailing blanks ("-- ", format=flowed) and line ends; a quoted-printable
// part encoded anew keeps a long run of blanks.
TEST(Rebuild, ChangedPartsKeepTheirText) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("text-" + std::to_string(::getpid()));
  const std::string body = "Hello, \r\nflowed text  \r\n\r\n-- \r\nAlice\r\n";
  ASSERT_TRUE(bench.Split(kEnvelope + "Subject: t\r\n\r\n" + body).started);
  for (px::engine::PartNode* n : Parts()) append_to_endoffile(n->path.c_str(), "DISCLAIMER\n", 1);
  RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool);
  EXPECT_EQ(px::test::read_file(bench.path()), kEnvelope + "Subject: t\r\n\r\n" + body + "DISCLAIMER\r\n");

  // A text part that came empty gets the added text inside it.
  const std::string empty_text = kEnvelope +
                                 "Content-Type: multipart/mixed; boundary=\"e\"\r\n\r\npreamble\r\n"
                                 "--e\r\nContent-Type: text/plain\r\n\r\n--e\r\n"
                                 "Content-Type: application/octet-stream; name=\"a.bin\"\r\n\r\nx\r\n--e--\r\n";
  ASSERT_TRUE(bench.Split(empty_text).started);
  for (px::engine::PartNode* n : Parts())
    if (n->kind == px::engine::kPartBodyText) append_to_endoffile(n->path.c_str(), "DISCLAIMER\n", 1);
  RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool);
  std::string with_text = empty_text;
  with_text.insert(with_text.find("\r\n\r\n--e\r\nContent-Type: app") + 4, "DISCLAIMER\r\n");
  EXPECT_EQ(px::test::read_file(bench.path()), with_text);

  const std::string run(150, ' ');
  ASSERT_TRUE(
      bench
          .Split(kEnvelope +
                 "Content-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
                 "Content-Type: text/plain; name=\"r.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                 "a" +
                 run + "b\r\n--q--\r\n")
          .started);
  for (px::engine::PartNode* n : Removable()) n->state = px::engine::kPartCleaned;
  RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool);
  ASSERT_TRUE(bench.Split(px::test::read_file(bench.path())).started);
  ASSERT_EQ(Removable().size(), 1u);
  EXPECT_EQ(px::test::read_file(Removable()[0]->path), "a" + run + "b");
}

// Header changes of the pipeline (the no-compression word taken out of the
// subject, the fields of a whole-body attachment that was removed) touch
// only their own fields; every other field comes back as it came, comments
// and folding included.
TEST(Rebuild, HeaderEditsTouchOnlyTheirFields) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("hdr-" + std::to_string(::getpid()));
  const std::string before = kEnvelope +
                             "Received: from x (helo y) (10.0.0.1)\r\n\tby z (comment); Mon, 1 Jan 2024\r\n"
                             "From: \"A (B)\" <a@b.example> (work)\r\n"
                             "Subject: NoZip: report (weekly)\r\n"
                             "X-Long:   spaced   value\t\r\n";
  ASSERT_TRUE(bench.Split(before + "\r\nbody\r\n").started);
  ASSERT_TRUE(Message().rebuild_wanted);
  RebuildMessage(CurrentMessage(), bench.spool(), false, false, SpoolMode::kSmtpSpool);
  EXPECT_EQ(px::test::read_file(bench.path()),
            kEnvelope +
                "Received: from x (helo y) (10.0.0.1)\r\n\tby z (comment); Mon, 1 Jan 2024\r\n"
                "From: \"A (B)\" <a@b.example> (work)\r\n"
                "Subject: report (weekly)\r\n"
                "X-Long:   spaced   value\t\r\n\r\nbody\r\n");

  const std::string whole = kEnvelope +
                            "Subject: s\r\nContent-Type: application/octet-stream;\r\n name=\"a.exe\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: attachment;\r\n\tfilename=\"a.exe\"\r\nX-After: 1\r\n\r\n"
                            "TVqQAAMAAAAEAAAA\r\n";
  ASSERT_TRUE(bench.Split(whole).started);
  ASSERT_EQ(Removable().size(), 1u);
  px::engine::MarkPartRemoved(*Removable()[0]);
  Message().header_edits.push_back({"Content-Type", "", true});
  Message().header_edits.push_back({"Content-Disposition", "", true});
  RebuildMessage(CurrentMessage(), bench.spool(), false, true, SpoolMode::kSmtpSpool);
  EXPECT_EQ(px::test::read_file(bench.path()),
            kEnvelope + "Subject: s\r\nContent-Transfer-Encoding: base64\r\nX-After: 1\r\n\r\n");
}

TEST(Rebuild, OutputFileNameAndFailureLeavesSpoolAlone) {
  SplitBench bench("out-" + std::to_string(::getpid()));
  std::string out;
  ASSERT_EQ(CreateOutputFile(Message(), "/x/y/ABC.MS$", out, bench.spool()), 1);
  EXPECT_EQ(out, bench.spool() + "/abc.OUT");
  EXPECT_TRUE(fs::exists(out));

  const std::string msg = "X-Really-To: <b@c.example>\r\nSubject: s\r\n\r\nbody\r\n";
  ASSERT_TRUE(bench.Split(msg).started);
  EXPECT_FALSE(RebuildMessage(CurrentMessage(), bench.spool() + "/no-such-dir", false, false, SpoolMode::kSmtpSpool));
  EXPECT_FALSE(Message().rebuilt);
  EXPECT_EQ(px::test::read_file(bench.path()), msg);
  // The message failed: it is not to go on unchanged.
  EXPECT_EQ(Message().fault.kind, FaultKind::kFile);
  EXPECT_NE(Message().fault.text.find("no-such-dir"), std::string::npos) << Message().fault.text;
}

// The copies beside a rebuild never replace a file: the quarantine copy of
// the message as it came and the after-scan backup get fresh names, each
// copy is reported only when it was made, and every file is the product
// group's to read and write and nobody else's (0660), whatever mode the
// spool file came with.
TEST(Rebuild, QuarantineAndBackupCopiesKeepEarlierFilesAndTheMailsMode) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("q-" + std::to_string(::getpid()));
  const std::string qdir = bench.install().root() + "/quarantine";
  const std::string bdir = bench.install().root() + "/backup";
  fs::create_directories(qdir);
  fs::create_directories(bdir);
  Engine().report_log = bench.install().dir() + "REPORT.LOG";
  bench.install().write("PARCELOX.INI", "[General]\nQuarantineEveryFile=1\nQuarantineDirectory=" + qdir + "\n");
  const std::string msg = px::test::read_file(kCorpus + "/uuencoded.eml");
  for (unsigned spool_mode : {0600u, 0644u}) {
    SCOPED_TRACE(spool_mode);
    ASSERT_TRUE(bench.Load(msg));
    ::chmod(bench.path().c_str(), spool_mode);
    ASSERT_TRUE(SplitMessage(CurrentMessage(), bench.work()).started);
    Engine().message_backup = Engine().save_processed = true;
    Engine().message_backup_path = bdir;
    RebuildMessage(CurrentMessage(), bench.spool(), true, true, SpoolMode::kSmtpSpool);
    ASSERT_TRUE(Message().rebuilt);
    struct stat st {};
    ASSERT_EQ(::stat(bench.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
  std::vector<std::string> quarantined, backups;
  for (auto& e : fs::directory_iterator(qdir)) quarantined.push_back(e.path().filename().string());
  for (auto& e : fs::directory_iterator(bdir)) backups.push_back(e.path().filename().string());
  std::sort(quarantined.begin(), quarantined.end());
  std::sort(backups.begin(), backups.end());
  EXPECT_EQ(quarantined, (std::vector<std::string>{"TEST.MSG", "TEST_1.MSG"}));
  EXPECT_EQ(backups, (std::vector<std::string>{"TEST_afterscan.EML", "TEST_afterscan_1.EML"}));
  EXPECT_EQ(px::test::read_file(qdir + "/TEST.MSG"), msg);
  EXPECT_EQ(px::test::read_file(qdir + "/TEST_1.MSG"), msg);
  for (const auto& [dir, first] : {std::pair{qdir, quarantined[0]}, std::pair{bdir, backups[0]}}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/" + first).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << first;
  }
  const std::string log = px::test::read_file(Engine().report_log);
  EXPECT_NE(log.find("Saving Original message in Q-Dir as " + qdir + "/TEST_1.MSG."), std::string::npos) << log;

  // A copy that cannot be made is not reported as made, and the infected
  // original is not replaced without it: the message fails and waits.
  bench.install().write("PARCELOX.INI", "[General]\nQuarantineEveryFile=1\nQuarantineDirectory=" +
                                            bench.install().dir() + "PARCELOX.INI\n");
  Engine().message_backup = false;
  fs::remove(Engine().report_log);
  ASSERT_TRUE(bench.Split(msg).started);
  EXPECT_FALSE(RebuildMessage(CurrentMessage(), bench.spool(), false, true, SpoolMode::kSmtpSpool));
  EXPECT_FALSE(Message().rebuilt);
  EXPECT_EQ(px::test::read_file(bench.path()), msg);
  EXPECT_NE(Message().fault.text.find("copying the original message to"), std::string::npos) << Message().fault.text;
  EXPECT_EQ(px::test::read_file(Engine().report_log).find("Saving Original message"), std::string::npos);
  Engine().report_log.clear();
}

TEST(Rebuild, SignedNoticeAndUuencodedName) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("sig-" + std::to_string(::getpid()));
  const std::string msg = px::test::read_file(kCorpus + "/uuencoded.eml");
  ASSERT_TRUE(bench.Split(msg).started);
  for (px::engine::PartNode* n : Parts())
    if (n->kind == px::engine::kPartUuencoded) n->state = px::engine::kPartCleaned;
  RebuildMessage(CurrentMessage(), bench.spool(), true, false, SpoolMode::kSmtpSpool);
  ASSERT_TRUE(Message().rebuilt);
  const std::string out = px::test::read_file(bench.path());
  EXPECT_NE(out.find("This E-Mail possibly is a digitally signed message"), std::string::npos);
  const std::size_t begin = out.find("\r\nbegin ");
  ASSERT_NE(begin, std::string::npos) << out;
  EXPECT_EQ(out.find(" data.bin\r\n", begin), begin + 11) << out;
}

// The header and the part headers come back as they came: comments,
// folding, blanks and overlong lines, whatever the parse made of them.
TEST(Rebuild, HeaderFieldsComeBackAsTheyCame) {
  CurrentMessage().split_timing.ms = 0;
  SplitBench bench("hdr-" + std::to_string(::getpid()));
  const std::string huge = "X-Huge: " + std::string((1 << 20) + 100, 'h') + "\r\n";
  const std::string header =
      "X-Really-To: <bob@example.com>\r\n"
      "Received: from a (helo\r\n\tb) by c (x) ; Mon, 6 Jan 2020 10:00:00 +0000\r\n"
      "From: (the sender) Alice <alice@example.org> (work)\r\n"
      "Subject:\t Notes (please\r\n review)\r\n"
      "X-Test: a\r\n (only a comment)\r\n" +
      huge +
      "MIME-Version: 1.0 (produced by hand)\r\n"
      "Content-Type: multipart/mixed; (outer)\r\n boundary=\"b1\"\r\n";
  const std::string kept_part =
      "--b1 \r\nContent-Type: text/plain (plain text); charset=\"us-ascii\"\r\n  (a comment alone)\r\n\r\nhello\r\n";
  const std::string removed_part =
      "--b1\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "QUJD\r\n";
  ASSERT_TRUE(bench.Split(header + "\r\n" + kept_part + removed_part + "--b1--\r\n").started);
  for (auto& n : px::engine::part_list())
    if (n.name && *n.name == "x.bin") px::engine::MarkPartRemoved(n);
  RebuildMessage(CurrentMessage(), bench.spool(), false, true, SpoolMode::kSmtpSpool);
  ASSERT_TRUE(Message().rebuilt);
  const std::string out = px::test::read_file(bench.path());
  EXPECT_EQ(out.substr(0, header.size()), header);
  EXPECT_NE(out.find(kept_part), std::string::npos) << out.substr(header.size());
  EXPECT_EQ(out.find("x.bin"), std::string::npos);
}

}  // namespace px::engine
