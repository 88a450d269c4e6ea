#pragma once
// Test support for the splitter, the rebuild and the pipeline: loads a
// message file as the spool loop does (part list started, header pass with
// the real header handlers) so the message in hand stands just after its
// header block.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

#include "engine/base/engine.h"
#include "engine/base/engine_test_support.h"
#include "engine/mime/base64uu.h"
#include "engine/mime/headerpass.h"
#include "engine/mime/headers.h"
#include "engine/mime/headerwords.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/parts.h"
#include "engine/mime/splitter.h"

// The decoded content parts of the message in hand, in list order: bodies,
// attachments and uuencoded files (the name node that follows each
// uuencoded file left out), no TNEF pieces.
inline std::vector<const px::PartNode*> DecodedParts() {
  std::vector<const px::PartNode*> out;
  bool companion = false;
  for (const auto& n : px::part_list()) {
    if (n.kind == px::kPartUuencoded && companion) {
      companion = false;
      continue;
    }
    if (n.kind == px::kPartUuencoded) companion = true;
    if (n.kind == px::kPartBodyText || n.kind == px::kPartAttachment || n.kind == px::kPartUuencoded)
      out.push_back(&n);
  }
  return out;
}

// The hostile-shape fixtures (engine/testdata/shapes): small messages with
// the payload of their attachment left open as {{B64}} (base64 lines of 76),
// {{B64x1}} (base64, one character a line) or {{UU}} (uuencoded lines).
inline std::string ShapesDir() { return std::string(PX_SOURCE_DIR) + "/engine/testdata/shapes/"; }

inline std::vector<std::string> ShapeNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(ShapesDir()))
    if (e.path().extension() == ".eml") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fixture `name` with `payload` filled in.
inline std::string Shape(const std::string& name, const std::string& payload) {
  std::string text = px::test::read_file(ShapesDir() + name + ".eml");
  std::string b64;
  Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()), b64);
  std::string lines, one;
  for (std::size_t at = 0; at < b64.size(); at += 76) lines += b64.substr(at, 76) + "\r\n";
  for (char c : b64) one += std::string(1, c) + "\r\n";
  std::string uu;
  if (std::FILE* in = std::tmpfile()) {
    std::FILE* out = std::tmpfile();
    std::fwrite(payload.data(), 1, payload.size(), in);
    std::rewind(in);
    UuencodeStream(in, out);
    std::rewind(out);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) uu.append(buf, n);
    std::fclose(in);
    std::fclose(out);
  }
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{{B64x1}}", one}, {"{{B64}}", lines}, {"{{UU}}", uu}})
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

// A temporary installation with a spool and a work directory.
class SplitBench {
 public:
  explicit SplitBench(const std::string& tag) : install_(tag) {
    Engine().console_quiet = true;
    spool_ = install_.root() + "/spool";
    work_ = install_.root() + "/work";
    std::filesystem::create_directories(spool_);
    std::filesystem::create_directories(work_);
  }
  ~SplitBench() { Reset(); }

  const std::string& spool() const { return spool_; }
  const std::string& work() const { return work_; }
  TempInstall& install() { return install_; }

  // Ends the message in hand (files closed, list released, work emptied).
  void Reset() {
    ClearMessageState();
    px::part_list().Release(false);
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(work_, ec)) std::filesystem::remove_all(e.path(), ec);
  }

  // Writes `data` as spool file `name` and reads its header as the loop
  // does. False when the header pass found no complete header.
  bool Load(const std::string& data, const std::string& name = "TEST.MS$") {
    px::test::write_file(spool_ + "/" + name, data);
    return Open(name);
  }

  // The same for a spool file already in place: the header pass of the
  // engine, in directory mode (a message without an envelope goes to the
  // postmaster).
  bool Open(const std::string& name = "TEST.MS$") {
    Reset();
    path_ = spool_ + "/" + name;
    MessageContext& context = CurrentMessage();
    MessageState& m = context.state;
    m.spool_path = path_;
    m.work_dir = work_;
    m.spool_stream = std::fopen(path_.c_str(), "r+b");
    if (!m.spool_stream) return false;
    context.parts.AddPartNode(path_, px::kPartMessageFile, 0, 0, std::nullopt, 0);
    HeaderPass(context, SpoolMode::kDirectory);
    CloseHeaderFile(m);
    return m.headers_complete;
  }

  // Load and split.
  SplitResult Split(const std::string& data) {
    if (!Load(data)) return {};
    return SplitMessage(CurrentMessage(), work_);
  }

  const std::string& path() const { return path_; }

 private:
  TempInstall install_;
  std::string spool_, work_, path_;
};
