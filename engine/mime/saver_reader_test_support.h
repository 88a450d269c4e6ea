#pragma once
// Unpackers that save every part of a message as a file (ripmime, munpack,
// reformime) as further readers for the splitter's differential checks
// (split_diff_test_support.h): each is run on the message in a folder of
// its own, and every file it writes there is a leaf, its bytes as saved.
// A file is shown as a file (A) when the saver took its name from the
// message, or its type is neither text, multipart nor message; a text the
// saver names itself (the body, a preamble) is T, as the other readers
// give it. Test code only; a saver that is not installed reads nothing
// (Installed()).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mime/split_diff_test_support.h"
#include "platform/process.h"
#include "platform/testsupport.h"

namespace px::engine {

namespace splitdiff {

enum class Saver { kRipmime, kMunpack, kReformime };

class SaverReader : public MailReader {
 public:
  explicit SaverReader(Saver saver) : saver_(saver) {}

  const char* Name() const override {
    switch (saver_) {
      case Saver::kRipmime:
        return "ripmime";
      case Saver::kMunpack:
        return "munpack";
      case Saver::kReformime:
        return "reformime";
    }
    return "?";
  }

  bool Installed() const { return std::filesystem::exists(std::string("/usr/bin/") + Name()); }

  // False when the saver could not be run on the message (not installed,
  // no folder, or it did not end in time): the message is then not
  // compared. A saver that fails part-way has saved what it saved.
  bool Read(const std::string& message, std::vector<OracleLeaf>& leaves) override {
    leaves.clear();
    if (!Installed()) return false;
    std::string folder = (std::filesystem::temp_directory_path() / "pxsaver-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return false;
    const std::string input = folder + "/message.eml", out = folder + "/out";
    std::error_code ec;
    // munpack reads mail as a Unix mail store holds it, lines ended by LF
    // alone (given CR LF it decodes a soft line break into a byte 0xFF).
    bool ok = px::test::write_file(input, saver_ == Saver::kMunpack ? LfLines(message) : message) &&
              std::filesystem::create_directory(out, ec);
    if (ok) {
      switch (saver_) {
        case Saver::kRipmime:
          ok = ReadRipmime(folder, input, out, leaves);
          break;
        case Saver::kMunpack:
          ok = ReadMunpack(folder, input, out, leaves);
          break;
        case Saver::kReformime:
          ok = ReadReformime(folder, input, out, leaves);
          break;
      }
    }
    std::filesystem::remove_all(folder, ec);
    return ok;
  }

 private:
  // Runs `argv` with stdin from `in` and stdout into `log`: false when it
  // could not be started or did not end within the time given.
  static bool Run(const std::vector<std::string>& argv, const std::string& in, const std::string& log,
                  const std::string& dir) {
    const int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    bool ran = false;
    if (in_fd >= 0 && out_fd >= 0 && null_fd >= 0) {
      px::StartOptions options;
      options.working_dir = dir;
      options.stdin_fd = in_fd;
      options.stdout_fd = out_fd;
      options.stderr_fd = null_fd;
      ran = px::run_and_wait(argv, options, 20000) >= 0;
    }
    for (int fd : {in_fd, out_fd, null_fd})
      if (fd >= 0) ::close(fd);
    return ran;
  }

  static std::string LfLines(const std::string& message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i)
      if (message[i] != '\r' || i + 1 == message.size() || message[i + 1] != '\n') out.push_back(message[i]);
    return out;
  }

  static bool TextType(const std::string& type) {
    auto is = [&](const char* main) { return type.compare(0, std::string(main).size(), main) == 0; };
    return type.empty() || is("text/") || is("multipart/") || is("message/");
  }

  // Every file under `dir` a leaf: A when `named` says the saver took its
  // name from the message or its type (from `types`, by file name) is not
  // text.
  static void Collect(const std::string& dir, const std::map<std::string, std::string>& types,
                      const std::function<bool(const std::string&)>& named, std::vector<OracleLeaf>& leaves) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
      if (!e.is_regular_file()) continue;
      OracleLeaf leaf;
      leaf.bytes = px::test::read_file(e.path().string());
      if (leaf.bytes.empty()) continue;
      leaf.name = e.path().filename().string();
      leaf.named = named(leaf.name);
      const auto type = types.find(leaf.name);
      leaf.attachment = leaf.named || (type != types.end() && !TextType(type->second));
      leaves.push_back(std::move(leaf));
    }
  }

  // ripmime names the parts without a name of their own after the prefix
  // given, and tells each file's type ("Decoding content-type=... filename=...").
  static bool ReadRipmime(const std::string& folder, const std::string& input, const std::string& out,
                          std::vector<OracleLeaf>& leaves) {
    const std::string log = folder + "/log", prefix = "pxunnamed";
    if (!Run({"/usr/bin/ripmime", "-i", input, "-d", out, "-p", prefix, "--verbose-contenttype", "--no-ole"},
             "/dev/null", log, folder))
      return false;
    std::map<std::string, std::string> types;
    std::istringstream lines(px::test::read_file(log));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t type = line.find("content-type="), name = line.find(" filename=");
      if (type == std::string::npos || name == std::string::npos || name < type) continue;
      types[line.substr(name + 10)] = line.substr(type + 13, name - type - 13);
    }
    auto named = [&](const std::string& n) { return n.rfind(prefix, 0) != 0; };
    Collect(out, types, named, leaves);
    return true;
  }

  // munpack saves text parts too with -t, names a part without a name
  // "partN" and a description "<name>.desc", and tells "<name> (<type>)".
  static bool ReadMunpack(const std::string& folder, const std::string& input, const std::string& out,
                          std::vector<OracleLeaf>& leaves) {
    const std::string log = folder + "/log";
    if (!Run({"/usr/bin/munpack", "-q", "-t", "-C", out, input}, "/dev/null", log, folder)) return false;
    std::map<std::string, std::string> types;
    std::istringstream lines(px::test::read_file(log));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t open = line.rfind(" (");
      if (open != std::string::npos && line.back() == ')')
        types[line.substr(0, open)] = line.substr(open + 2, line.size() - open - 3);
    }
    auto made_up = [](const std::string& n) {
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".desc") == 0) return true;
      return n.rfind("part", 0) == 0 && n.size() > 4 && n.find_first_not_of("0123456789", 4) == std::string::npos;
    };
    auto named = [&](const std::string& n) { return !made_up(n); };
    Collect(out, types, named, leaves);
    return true;
  }

  // reformime lists the sections (-i); each section that holds no other is
  // saved on its own (-s <section> -x<prefix>: it fails when asked for all
  // at once), into a folder of its own under the name it chooses.
  static bool ReadReformime(const std::string& folder, const std::string& input, const std::string& out,
                            std::vector<OracleLeaf>& leaves) {
    const std::string log = folder + "/log";
    if (!Run({"/usr/bin/reformime", "-i"}, input, log, folder)) return false;
    struct Section {
      std::string id, type;
      bool named = false, attachment = false;
    };
    std::vector<Section> sections;
    std::istringstream lines(px::test::read_file(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("section: ", 0) == 0) sections.push_back({line.substr(9), "", false, false});
      if (sections.empty()) continue;
      if (line.rfind("content-type: ", 0) == 0) sections.back().type = line.substr(14);
      if (line.rfind("content-name: ", 0) == 0 || line.rfind("content-disposition-filename: ", 0) == 0)
        sections.back().named = true;
      if (line == "content-disposition: attachment") sections.back().attachment = true;
    }
    if (sections.empty()) return false;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const Section& s = sections[i];
      if (i + 1 < sections.size() && sections[i + 1].id.rfind(s.id + ".", 0) == 0) continue;  // holds others
      const std::string dir = out + "/" + std::to_string(i);
      std::error_code ec;
      if (!std::filesystem::create_directory(dir, ec)) return false;
      if (!Run({"/usr/bin/reformime", "-s", s.id, "-x" + dir + "/"}, input, folder + "/x", folder)) return false;
      const std::size_t before = leaves.size();
      auto named = [&](const std::string&) { return s.named; };
      Collect(dir, {}, named, leaves);
      for (std::size_t k = before; k < leaves.size(); ++k)
        leaves[k].attachment = s.named || s.attachment || !TextType(s.type);
    }
    return true;
  }

  Saver saver_;
};

}  // namespace splitdiff

}  // namespace px::engine
