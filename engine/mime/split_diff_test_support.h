#pragma once
// Differential check of the splitter against a mail reader: Python's email
// package (engine/testdata/split_oracle.py) or GMime
// (gmime_reader_test_support.h), each standing in for a mail program. Every
// attachment the reader finds in a message the splitter must find too, with
// the same bytes, among the parts that are scanned (not in the first body
// text, which is not), and under a name that includes the reader's. Where
// the splitter finds a named attachment the reader does not, that is noted
// apart (the splitter may look further than a mail program, never less
// far). Below, "Python" stands for the reader compared with.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/mime/headers.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/split_test_support.h"
#include "platform/process.h"

namespace px::engine {

namespace splitdiff {

struct OracleLeaf {
  bool attachment = false;
  char encoding = 'R';
  std::string name;  // "" none
  bool named = false;
  std::string bytes;
};

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A mail reader the splitter is compared with: the leaf parts it shows of
// a message, each with its decoded bytes (OracleLeaf).
class MailReader {
 public:
  MailReader() = default;
  MailReader(const MailReader&) = delete;
  MailReader& operator=(const MailReader&) = delete;
  virtual ~MailReader() = default;
  // The reader as the detail lines name it.
  virtual const char* Name() const = 0;
  // False when the reader failed on the message (it is then not compared).
  virtual bool Read(const std::string& message, std::vector<OracleLeaf>& leaves) = 0;
};

// Python's email package, in a process of its own.
class Oracle : public MailReader {
 public:
  Oracle() {
    ::signal(SIGPIPE, SIG_IGN);  // a dead oracle is started again, it does not end the caller
    Start();
  }
  ~Oracle() override { Stop(); }

  const char* Name() const override { return "python"; }
  bool Read(const std::string& message, std::vector<OracleLeaf>& leaves) override {
    unsigned char head[8];
    for (int i = 0; i < 8; ++i)
      head[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(message.size()) >> (56 - 8 * i));
    if (std::fwrite(head, 1, 8, to_) != 8 || std::fwrite(message.data(), 1, message.size(), to_) != message.size() ||
        std::fflush(to_) != 0)
      return Restart();
    leaves.clear();
    bool ok = true;
    std::string line;
    for (;;) {
      line.clear();
      int c;
      while ((c = std::fgetc(from_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
      if (c == EOF) return Restart();  // Python died on it (a nesting too deep for it)
      if (line == "END") return ok;
      if (line == "ERR") {
        ok = false;
        continue;
      }
      OracleLeaf leaf;
      std::size_t a = line.find(' '), b = line.find(' ', a + 1), d = line.find(' ', b + 1);
      leaf.attachment = line[0] == 'A';
      leaf.encoding = line[a + 1];
      const std::string name = line.substr(b + 1, d - b - 1);
      leaf.named = name != "-";
      if (leaf.named) leaf.name = FromHex(name);
      leaf.bytes = FromHex(line.substr(d + 1));
      leaves.push_back(std::move(leaf));
    }
  }

 private:
  void Start() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    px::StartOptions options;
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    proc_ = px::Process::start({"/usr/bin/python3", std::string(PX_SOURCE_DIR) + "/engine/testdata/split_oracle.py"},
                               options);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "wb");
    from_ = ::fdopen(out[0], "rb");
    if (!proc_ || !to_ || !from_) std::abort();
  }
  void Stop() {
    if (to_) std::fclose(to_);  // the oracle ends at the end of its input
    if (from_) std::fclose(from_);
    to_ = from_ = nullptr;
    if (proc_.wait(10000) != px::WaitResult::Signaled) {
      proc_.terminate(1);
      proc_.wait();
    }
  }
  bool Restart() {
    Stop();
    Start();
    return false;
  }

  px::Process proc_;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// Text compared by lines: line-end style, trailing blanks, control
// characters and final empty lines left out (text decoders differ there).
inline std::string TextForm(const std::string& s) {
  std::string out, line;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\n' || s[i] == '\r') {
      if (i < s.size() && s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      out += line + "\n";
      line.clear();
    } else if (static_cast<unsigned char>(s[i]) >= 32 && s[i] != 127) {
      line.push_back(s[i]);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline bool SameContent(const OracleLeaf& leaf, const std::string& engine) {
  if (leaf.encoding == 'B' || leaf.encoding == 'b') return leaf.bytes == engine;
  return leaf.bytes == engine || TextForm(leaf.bytes) == TextForm(engine);
}

// A part the splitter names after its work file, not after the mail.
inline bool WorkFileName(const std::string& name) {
  return name.size() == 12 && std::all_of(name.begin(), name.begin() + 8, ::isdigit) && name[8] == '.';
}

// A name of printable ASCII: the only names compared (one with other bytes
// the splitter may give in another spelling).
inline bool PrintableName(const std::string& name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127; });
}

inline std::string Stuffed(const std::string& m) {
  std::string out;
  bool line_start = true;
  for (char c : m) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n' || c == '\r';
  }
  return out;
}

// The kinds of disagreement between the splitter and the oracle over one
// message as a mail program reads it: "missed" (an attachment of Python's
// not found), "as-body" (found only in the first body text, which is not
// scanned), "name" (not under Python's name), "extra" (a named attachment
// Python does not show); and two that only note how the decoders differ:
// "encoding-word" (an encoding field Python does not read word for word)
// "damaged-base64" (base64 Python gives up on or stops in, which the
// splitter decodes whole and marks damaged) and "decoding" (found under
// Python's name, decoded otherwise: the text decoders differ on malformed
// quoted-printable); and, over all of these, "unscanned": a file Python
// shows whose bytes stand in no file the scanner is handed (not even
// inside a longer one). The splitter gets the message dot-stuffed, as it
// stands in the spool.
// `skipped` is set when the message is not compared (Python failed on it,
// or it holds a lone "."). A message the splitter does not take apart is
// scanned whole with the attachments of every way mail readers read it
// (AddAttachmentsOfEveryReading): Python's attachments are looked for among
// those, and `whole` is set.
// `detail`, when given, receives both readings, and each file Python
// shows that went unscanned or was missed.
inline std::vector<std::string> Disagreements(MailReader& oracle, SplitBench& bench, const std::string& message,
                                              bool* skipped = nullptr, std::string* detail = nullptr,
                                              bool* whole = nullptr) {
  std::vector<std::string> kinds;
  if (skipped) *skipped = true;
  if (whole) *whole = false;
  for (std::size_t at = message.find('.'); at != std::string::npos; at = message.find('.', at + 1)) {
    const bool starts = at == 0 || message[at - 1] == '\n' || message[at - 1] == '\r';
    const bool ends = at + 1 == message.size() || message[at + 1] == '\n' || message[at + 1] == '\r';
    if (starts && ends) return kinds;
  }
  std::vector<OracleLeaf> leaves;
  if (!oracle.Read(message, leaves)) return kinds;
  const bool loaded = bench.Load(Stuffed(message));
  SplitResult r;
  if (loaded) r = SplitMessage(CurrentMessage(), bench.work());
  if (loaded && !r.started) {
    bench.Reset();
    return kinds;
  }
  const bool read_every_way = !loaded || !r.not_split.empty();
  if (read_every_way) {
    // Scanned whole: the attachments of every reading are what is scanned.
    px::engine::part_list().Release(false);
    AddAttachmentsOfEveryReading(CurrentMessage(), bench.work());
    if (whole) *whole = true;
  }
  if (skipped) *skipped = false;

  struct EnginePart {
    const px::engine::PartNode* node;
    std::string bytes;
    bool used = false;
  };
  std::vector<EnginePart> parts;
  // Files the splitter finds inside a part (uuencoded in its text, signed
  // content, another reading of its body) are scanned as attachments are,
  // and so is a block uuencoded in the message's text (not its companion,
  // which holds the name).
  for (const auto& n : px::engine::part_list())
    if (n.kind == px::engine::kPartBodyText || n.kind == px::engine::kPartAttachment ||
        n.kind == px::engine::kPartEmbeddedUuencoded || (n.kind == px::engine::kPartUuencoded && n.is_attachment == 1))
      parts.push_back({&n, px::test::read_file(n.path)});

  auto shown = [](const std::string& b) {
    std::string out;
    for (unsigned char c : b.substr(0, 80)) {
      char x[8];
      std::snprintf(x, sizeof x, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
      out += x;
    }
    return out + (b.size() > 80 ? "..." : "");
  };
  // Whatever the kinds below say of how the two readings differ, every file
  // Python shows must stand, in its bytes, in a file the scanner is handed:
  // an attachment, a decoded uuencoded block, a TNEF piece, a text decoded
  // from a transfer encoding, or, for a message scanned whole, the message
  // as it stands. "unscanned" when one does not.
  std::vector<std::string> scanned;
  for (const auto& n : px::engine::part_list()) {
    if (n.state == px::engine::kPartRemoved) continue;
    const bool file = n.is_attachment == 1 &&
                      (n.kind == px::engine::kPartAttachment || n.kind == px::engine::kPartEmbeddedUuencoded ||
                       n.kind == px::engine::kPartUuencoded || n.kind == px::engine::kTnefContent);
    if (file || px::engine::DecodedFromTransferEncoding(n)) scanned.push_back(px::test::read_file(n.path));
  }
  if (read_every_way) scanned.push_back(Stuffed(message));
  auto stands_in = [](const OracleLeaf& leaf, const std::string& file) {
    if (file.find(leaf.bytes) != std::string::npos) return true;
    if (leaf.encoding == 'B' || leaf.encoding == 'b') return false;
    const std::string text = TextForm(leaf.bytes);
    return !text.empty() && TextForm(file).find(text) != std::string::npos;
  };
  bool unscanned = false;
  for (const OracleLeaf& leaf : leaves)
    if (leaf.attachment &&
        std::none_of(scanned.begin(), scanned.end(), [&](const std::string& file) { return stands_in(leaf, file); })) {
      unscanned = true;
      if (detail)
        *detail += std::string("unscanned ") + leaf.encoding + " name=" + leaf.name + " [" + shown(leaf.bytes) + "]\n";
    }
  if (unscanned) kinds.push_back("unscanned");

  if (detail) {
    for (const auto& l : leaves)
      *detail += std::string(oracle.Name()) + (l.attachment ? " A " : " T ") + l.encoding + " name=" + l.name + " [" +
                 shown(l.bytes) + "]\n";
    for (const auto& p : parts)
      *detail += "engine K" + std::to_string(p.node->kind) + " att=" + std::to_string(p.node->is_attachment) +
                 " name=" + p.node->name.value_or("") + " [" + shown(p.bytes) + "]\n";
  }
  auto engine_name = [](const px::engine::PartNode& n, const std::string& python_name) {
    bool ignored = false;
    const std::string want = AttachmentNameOf(python_name, ignored);
    return (n.name && *n.name == want) ||
           std::find(n.other_names.begin(), n.other_names.end(), want) != n.other_names.end();
  };
  for (const OracleLeaf& leaf : leaves) {
    if (!leaf.attachment) continue;
    // A part whose encoding field Python does not read is found by its name.
    if (leaf.encoding == 'U' && leaf.named) {
      // The splitter also judges such a body as it stands, under the name.
      auto as_shown = std::find_if(parts.begin(), parts.end(), [&](const EnginePart& p) {
        return !p.used && p.node->is_attachment == 1 && engine_name(*p.node, leaf.name) && SameContent(leaf, p.bytes);
      });
      if (as_shown != parts.end()) {
        as_shown->used = true;
        continue;
      }
      auto named = std::find_if(parts.begin(), parts.end(), [&](const EnginePart& p) {
        return !p.used && p.node->kind == px::engine::kPartAttachment && engine_name(*p.node, leaf.name);
      });
      if (named != parts.end()) {
        named->used = true;
        if (!SameContent(leaf, named->bytes)) kinds.push_back("encoding-word");
        continue;
      }
    }
    EnginePart* found = nullptr;
    bool as_body = false;
    for (auto& p : parts) {
      if (p.used || !SameContent(leaf, p.bytes)) continue;
      if (p.node->kind == px::engine::kPartBodyText || (read_every_way && p.node->is_attachment != 1)) {
        as_body = true;
        continue;
      }
      found = &p;
      break;
    }
    // A message scanned whole hands the scanner each file of every reading
    // once: a file Python shows again is the one found before ("name" when
    // not under Python's name there, as below).
    auto again = [&](bool by_name) {
      return std::any_of(parts.begin(), parts.end(), [&](const EnginePart& p) {
        return p.used && p.node->is_attachment == 1 && SameContent(leaf, p.bytes) &&
               (!by_name || engine_name(*p.node, leaf.name));
      });
    };
    if (!found && read_every_way && again(false)) {
      if (leaf.named && PrintableName(leaf.name) && !again(true)) kinds.push_back("name");
      continue;
    }
    // A reader that saves a part under each name it gives (two file names)
    // shows the same file again: found when that part carries the name.
    if (!found && leaf.named && again(true)) continue;
    if (!found) {
      // Python reads an encoding field only word for word; it also gives
      // up on base64 of a length it cannot decode, and stops at padding.
      // The splitter decodes what it can of such a part and marks it
      // damaged.
      auto damaged_base64 = [&](const EnginePart& p) {
        if (p.used || p.node->kind != px::engine::kPartAttachment || p.node->state != px::engine::kPartDamaged)
          return false;
        return leaf.encoding == 'b' || p.bytes.compare(0, leaf.bytes.size(), leaf.bytes) == 0;
      };
      // The part the splitter decoded differently: found by its name.
      auto same_name = [&](const EnginePart& p) {
        bool ignored = false;
        return !p.used && p.node->kind == px::engine::kPartAttachment && p.node->name && leaf.named &&
               *p.node->name == AttachmentNameOf(leaf.name, ignored);
      };
      auto damaged = std::find_if(parts.begin(), parts.end(), damaged_base64);
      if (leaf.encoding == 'U') {
        kinds.push_back("encoding-word");
        auto named = std::find_if(parts.begin(), parts.end(), same_name);
        if (named != parts.end()) named->used = true;
      } else if ((leaf.encoding == 'B' || leaf.encoding == 'b') && damaged != parts.end()) {
        kinds.push_back("damaged-base64");
        damaged->used = true;
      } else if (auto named = std::find_if(parts.begin(), parts.end(), same_name); named != parts.end()) {
        kinds.push_back("decoding");
        named->used = true;
      } else {
        kinds.push_back(as_body ? "as-body" : "missed");
        if (detail)
          *detail += kinds.back() + " " + leaf.encoding + " name=" + leaf.name + " [" + shown(leaf.bytes) + "]\n";
      }
      continue;
    }
    found->used = true;
    if (leaf.named && PrintableName(leaf.name)) {
      bool ignored = false;
      const std::string want = AttachmentNameOf(leaf.name, ignored);
      const auto& n = *found->node;
      const bool has = (n.name && *n.name == want) ||
                       std::find(n.other_names.begin(), n.other_names.end(), want) != n.other_names.end();
      if (!want.empty() && !has) kinds.push_back("name");
    }
  }
  for (auto& p : parts) {
    if (p.used || p.node->kind != px::engine::kPartAttachment || !p.node->name || WorkFileName(*p.node->name)) continue;
    if (p.node->binhex || p.bytes.empty()) continue;
    if (std::none_of(leaves.begin(), leaves.end(), [&](const OracleLeaf& l) { return SameContent(l, p.bytes); }))
      kinds.push_back("extra");
  }
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  bench.Reset();
  return kinds;
}

}  // namespace splitdiff

}  // namespace px::engine
