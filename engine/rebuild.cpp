// Message rebuild: writes the message anew from its part list and puts the
// new file in the spool file's place.
#include "engine/rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "engine/base64uu.h"
#include "engine/engine.h"
#include "engine/message.h"
#include "engine/qpcodec.h"
#include "engine/reportlog.h"
#include "engine/settings.h"
#include "engine/tnef.h"
#include "platform/files.h"
#include "platform/pathcase.h"
#include "platform/process.h"
#include "utility/general.h"

const char* const kSignedMailNotice =
    "\n******\nThis E-Mail possibly is a digitally signed message with Security\nCertificate.  As this email was "
    "modified at the Gateway by Parcelox,\nyour browser might give \"Invalid Signature\" warning.  Please "
    "ignore\nthis warning.\n******\n\n\n";

namespace {

namespace fs = std::filesystem;

bool file_exists(const std::string& path) {
  // Only regular files count, so a directory of that name gives false.
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The output being written. Text goes in with CR LF line ends; part files
// are copied byte for byte; the encoders append to the file by its path.
class Output {
 public:
  // Append mode keeps what is already there, so CreateOutputFile must have emptied the file
  // before. It also lets writing continue at the end after an encoder has added to it.
  explicit Output(std::string path) : path_(std::move(path)) { f_ = std::fopen(path_.c_str(), "ab"); }
  ~Output() { close(); }
  bool ok() const { return f_ != nullptr; }

  void close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }

  void bytes(const char* data, std::size_t n) {
    if (!f_ || n == 0) return;
    std::fwrite(data, 1, n, f_);
    // The last byte written is what end_line and text go by to tell whether a line is still open.
    last_ = data[n - 1];
    empty_ = false;
  }

  // Text with bare LF written as CR LF.
  void text(const std::string& t) {
    std::string out;
    out.reserve(t.size() + 16);
    for (std::size_t i = 0; i < t.size(); ++i) {
      // For the first character the previous byte comes from last_, so a CR LF split between two
      // calls or two read buffers does not get a second CR. "a\nb" becomes "a\r\nb", while "a\r"
      // followed by "\nb" is left as it is.
      if (t[i] == '\n' && (i == 0 ? last_ != '\r' : t[i - 1] != '\r')) out += '\r';
      out += t[i];
    }
    bytes(out.data(), out.size());
  }

  // One line break: ends the open last line, or adds an empty line after a
  // complete one.
  void separator() { bytes("\r\n", 2); }
  // Ends the last line when it is open.
  void end_line() {
    if (!empty_ && last_ != '\n') separator();
  }

  // A whole file, exactly.
  bool copy_file(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    char buf[64 * 1024];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes(buf, n);
    std::fclose(in);
    return true;
  }

  // A whole file as text (header file: line ends made CR LF).
  bool copy_text_file(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    char buf[64 * 1024];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text(std::string(buf, n));
    std::fclose(in);
    return true;
  }

  // Lets an encoder append to the file by its path.
  template <typename F>
  void through_path(F encoder) {
    // Closing first puts the buffered bytes into the file, so the encoder's output lands after
    // them.
    close();
    encoder(path_.c_str());
    f_ = std::fopen(path_.c_str(), "ab");
    struct stat st;
    // The encoder wrote without passing through bytes(), so the last byte is read back from the
    // file. Seeking to one byte before the end needs a file that is not empty.
    if (::stat(path_.c_str(), &st) == 0 && st.st_size > 0) {
      empty_ = false;
      if (std::FILE* r = std::fopen(path_.c_str(), "rb")) {
        std::fseek(r, -1, SEEK_END);
        int c = std::fgetc(r);
        if (c != EOF) last_ = static_cast<char>(c);
        std::fclose(r);
      }
    }
  }

  // Flushes everything to the disk.
  bool sync() {
    // False also when the file could not be opened again after an encoder; the caller then drops
    // the output and the message stays as it was.
    if (!f_) return false;
    bool ok = std::fflush(f_) == 0 && ::fsync(fileno(f_)) == 0;
    close();
    return ok;
  }

 private:
  std::string path_;
  std::FILE* f_ = nullptr;
  // Zero until something is written, so a line feed at the very start still gets its CR.
  char last_ = 0;
  bool empty_ = true;
};

// Replaces the part file by its BinHex form, so the caller can copy it like any other part.
// Without the tool, or when no ".HQX" file appears, the part keeps its present content.
void bh_encode(const std::string& part_path) {
  std::string tool = px::find_program(Engine().install_dir, "BH.EXE");
  if (tool.empty()) {
    ReportMessage("xxx", "Cannot encode BINHEX attachment! BH.EXE not present.");
    return;
  }
  std::string dir;
  getdirectory(part_path, dir);
  RunAndWait({tool, "-xqU", part_path}, true, 120, dir);
  myDeleteFiles(dir, "*.NUL");
  myDeleteFiles(dir, "*.LOG");
  const std::string hqx = part_path + ".HQX";
  if (file_exists(hqx)) RenameFile(hqx, part_path);
}

// "NAME.EXT" -> "NAME_afterscan.EML" (names longer than five characters
// with a dot four characters before their end).
std::string after_scan_name(std::string name) {
  // "d123.OUT" has its dot four from the end and becomes "d123_afterscan.EML"; "a.OUT" has only
  // five characters and is kept.
  if (name.size() > 5 && name[name.size() - 4] == '.') name = name.substr(0, name.size() - 4) + "_afterscan.EML";
  return name;
}

}  // namespace

int CreateOutputFile(const std::string& message_path, std::string& output_path, const std::string& dir) {
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is taken
  // as the name.
  std::string name = message_path.substr(message_path.find_last_of("/\\") + 1);
  lowerstring(name);
  // "D123.MSG" becomes "d123.OUT": lowered first, then the last three characters replaced.
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "OUT");
  output_path = px::join_path(dir, name);
  // Creates the file or empties an old one, so the appending writer starts from nothing.
  std::FILE* f = std::fopen(output_path.c_str(), "w+b");
  if (!f) {
    ReportMessage("xxx", "\n");
    ReportMessage("XXX", "Unable to open Output File! ");
    return 0;
  }
  std::fclose(f);
  return 1;
}

// The limit is in seconds, so 120 waits up to 120000 ms; zero or less waits without limit. No
// result comes back, so a caller has to look for the files the program should have made.
void RunAndWait(const std::vector<std::string>& argv, bool wait, int limit, const std::string& dir) {
  px::StartOptions options;
  options.working_dir = dir;
  px::Process child = px::Process::start(argv, options);
  if (!child || !wait) return;
  child.wait(limit > 0 ? static_cast<std::uint32_t>(limit) * 1000u : px::kInfinite);
}

void RebuildMessage(const std::string& input_dir, bool is_signed, bool infected, int spool_mode) {
  RebuildMessage(px::part_list(), input_dir, is_signed, infected, spool_mode);
}

// Walks the parts in order and writes them to a new file beside the parts; the spool file is
// replaced only at the end. On an earlier return the original message stays in place. The walk
// also changes its input: header nodes may be marked removed, and some part files are rewritten
// before they are copied.
void RebuildMessage(px::PartList& list, const std::string& input_dir, bool is_signed, bool infected,
                    int spool_mode) {
  MessageState& m = Message();
  std::string output_path, message_path;
  // Empty until the message-file node opens it; parts that come before that node are not written.
  std::optional<Output> out;
  struct stat times {};
  bool have_times = false;
  // True while a line break is still owed after the headers. Boundary text, header text or an
  // encoded part settles it; otherwise it is written after the last part.
  bool pending_separator = false;

  for (auto it = list.begin(); it != list.end(); ++it) {
    px::PartNode& n = *it;
    // The message file is exempt even when marked removed, because its node opens the output.
    if (n.state == px::kPartRemoved && n.kind != px::kPartMessageFile) {
      if (n.kind == px::kPartUuencoded) {
        // A uuencoded part may be two nodes in a row. Both must be skipped, or the second would be
        // written as a part of its own.
        auto next = std::next(it);
        if (next != list.end() && next->kind == px::kPartUuencoded) it = next;  // its companion
      }
      continue;
    }
    switch (n.kind) {
      case px::kPartMessageFile: {
        if (out) break;
        message_path = n.path;
        // Taken now because the rename at the end puts a new file with new times under this path.
        have_times = ::stat(n.path.c_str(), &times) == 0;
        if (!CreateOutputFile(n.path, output_path, input_dir)) return;
        out.emplace(output_path);
        if (!out->ok()) {
          std::remove(output_path.c_str());
          return;
        }
        pending_separator = true;
        break;
      }
      case px::kPartHeaderFile:
        if (out) out->copy_text_file(n.path);
        break;
      case px::kPartBoundaryText:
      case px::kPartHeaderText: {
        if (!out) break;
        if (n.kind == px::kPartHeaderText) {
          // Looks one node ahead: headers whose body or attachment was removed would otherwise be
          // left standing without content.
          auto next = std::next(it);
          if (next != list.end() && next->state == px::kPartRemoved &&
              (next->kind == px::kPartBodyText || next->kind == px::kPartAttachment)) {
            n.state = px::kPartRemoved;  // the headers go with their part
            break;
          }
        }
        out->separator();
        // For these nodes path holds the text itself, not a file name.
        out->text(n.path);
        pending_separator = false;
        break;
      }
      case px::kPartBodyText:
      case px::kPartAttachment: {
        if (!out) break;
        // Text kept after a uuencoded or BinHex block only needs its own line.
        if (n.kind == px::kPartAttachment && !n.is_attachment && !n.name && n.encoding == px::kEncodingNone)
          out->end_line();
        else
          out->separator();
        if (n.encoding != px::kEncodingNone) pending_separator = false;
        if (!file_exists(n.path)) {
          // A part whose file is gone is written as an empty line, so the structure around it
          // remains.
          out->separator();
          break;
        }
        // Both steps work on the part file and must come before the switch below, which reads that
        // file into the output.
        if (n.tnef) px::RebuildTnef(list, it, n.path);
        if (n.binhex) bh_encode(n.path);
        const std::string name = n.name.value_or("");
        switch (n.encoding) {
          case px::kEncodingNone:
            // The notice goes into the part file itself, and only for unencoded body text; in an
            // encoded part the plain text would not be valid.
            if (n.kind == px::kPartBodyText && is_signed) add_to_startoffile(n.path.c_str(), kSignedMailNotice);
            out->copy_file(n.path);
            break;
          case px::kEncodingBase64:
            out->through_path([&](const char* o) { Base64EncodeFile(n.path.c_str(), o); });
            break;
          default:  // 2 or 4
            if (n.x_uue)
              out->through_path([&](const char* o) { UuencodeFile(n.path.c_str(), o, name.c_str()); });
            else
              out->through_path([&](const char* o) { QpEncodeFile(n.path.c_str(), o); });
            break;
        }
        break;
      }
      case px::kPartUuencoded: {
        // Kept because it may move on to the companion below, while RebuildTnef needs the position
        // of the container.
        const auto self = it;
        auto next = std::next(it);
        std::string name = n.name.value_or("");
        if (next != list.end() && next->kind == px::kPartUuencoded) {
          // The companion's path carries the file name for the begin line and takes precedence
          // over the node's own name.
          name = next->path;
          it = next;
        }
        if (!out) break;
        if (n.tnef) px::RebuildTnef(list, self, n.path);
        // The begin line starts a line of its own.
        out->end_line();
        out->through_path([&](const char* o) { UuencodeFile(n.path.c_str(), o, name.c_str()); });
        break;
      }
      default:  // TNEF pieces: written through their container
        break;
    }
  }
  if (!out) return;
  if (pending_separator) out->separator();
  // The content is forced to disk before the rename, so that a crash cannot leave a half-written
  // file in the place of the message.
  if (!out->sync()) {
    std::remove(output_path.c_str());
    return;
  }

  // Quarantine copy of the original.
  if (infected && GetMainIniValue("QuarantineEveryFile") == "1") {
    std::string qdir = GetMainIniValue("QuarantineDirectory");
    if (!qdir.empty() && isdirpresent(qdir) == 1) {
      std::string spooled = message_path;
      std::string name = getfnptr(spooled);
      // Only the last character changes: "mail.tmp" is kept as "mail.tmG".
      if (!name.empty()) name.back() = 'G';
      std::string target = px::join_path(qdir, name);
      std::error_code ec;
      fs::copy_file(message_path, target, fs::copy_options::overwrite_existing, ec);
      ReportMessage("M49", "Saving Original message in Q-Dir as %s.", target.c_str());
    }
  }

  // Processed-mail backup.
  const EngineSettings& e = Engine();
  if (e.message_backup && e.save_processed && !e.message_backup_path.empty() &&
      isdirpresent(e.message_backup_path) == 1) {
    std::string o = output_path;
    std::string target = px::join_path(e.message_backup_path, after_scan_name(getfnptr(o)));
    std::error_code ec;
    // The error code is not looked at: a failed backup does not hold up the message.
    fs::copy_file(output_path, target, fs::copy_options::overwrite_existing, ec);
  }

  // The content plug-in's copy.
  if (!m.plugin_output_path.empty()) {
    std::error_code ec;
    fs::copy_file(output_path, m.plugin_output_path, fs::copy_options::overwrite_existing, ec);
    // A failed copy is reported, but the rebuilt message still goes to the spool.
    if (ec) {
      ReportMessage("xxx", "ECRMDLL: Copy from %s to %s failed! Reason given Below.", output_path.c_str(),
                    m.plugin_output_path.c_str());
      ReportMessage("xxx", "ECRMDLL: Reason: %s.", ec.message().c_str());
    }
  }

  // The new file takes the spool file's place in one step.
  if (::rename(output_path.c_str(), message_path.c_str()) != 0) {
    std::remove(output_path.c_str());
    return;
  }
  m.rebuilt = true;
  if (spool_mode && have_times) {
    // Gives the new file the access and modification times the original had before the rebuild.
    struct timespec ts[2] = {times.st_atim, times.st_mtim};
    ::utimensat(AT_FDCWD, message_path.c_str(), ts, 0);
  }
}
