#pragma once
// A temporary installation for engine tests: its own system root, an
// install directory with the ini files, and the engine settings pointed at it.
// SpoolGateway runs the real engine program over a mail spool.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/engine.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px::engine {

inline const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 in lines of 76 characters, each ended by CR LF, as mail programs
// write it.
inline std::string Base64(const std::string& bytes) {
  const std::string& abc = kBase64Alphabet;
  std::string out, line;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    line += abc[(v >> 18) & 63];
    line += abc[(v >> 12) & 63];
    line += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
    line += i + 2 < bytes.size() ? abc[v & 63] : '=';
    if (line.size() == 76) {
      out += line + "\r\n";
      line.clear();
    }
  }
  if (!line.empty()) out += line + "\r\n";
  return out;
}

// `text` with CR LF line ends.
inline std::string CrLf(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Writes `text` to `path` with CR LF line ends.
inline void WriteCrLfFile(const std::string& path, const std::string& text) { px::test::write_file(path, CrLf(text)); }

// The header of a mail Mallory of outside.example sends Bob of the test
// installation's domain, up to the MIME fields, with `subject`; the left
// part of its Message-ID is `id`, or the subject when that is empty.
inline std::string MailFromOutside(const std::string& subject, const std::string& id = "") {
  return "X-Really-To: <bob@example.com>\r\n"
         "Return-Path: <mallory@outside.example>\r\n"
         "From: Mallory <mallory@outside.example>\r\n"
         "To: Bob <bob@example.com>\r\n"
         "Subject: " +
         subject +
         "\r\n"
         "Date: Mon, 6 Jan 2020 10:00:00 +0000\r\n"
         "Message-ID: <" +
         (id.empty() ? subject : id) + "@outside.example>\r\n";
}

class TempInstall {
 public:
  explicit TempInstall(const std::string& tag) : tmp_("eng-" + tag) {
    tmp_.make_sysroot("sys");
    Engine() = EngineSettings{};
    Engine().install_dir = tmp_.mkdir("install") + "/";
    Engine().main_ini = Engine().install_dir + "PARCELOX.INI";
    Engine().smtp_ini = Engine().install_dir + "SMTP.INI";
  }

  std::string dir() const { return Engine().install_dir; }
  std::string root() const { return tmp_.str(); }

  // Writes `name` in the install directory with CR LF line ends.
  void write(const std::string& name, const std::string& text) const {
    WriteCrLfFile(Engine().install_dir + name, text);
  }

  static std::string read(const std::string& path) { return px::test::read_file(path); }

 private:
  px::test::TempDir tmp_;
};

// The gateway runs the built programs: only where the build names their
// directory (tests, not benchmarks and fuzz targets).
#ifdef PX_BIN_DIR

// Environment lines for a program that is to find `dir` full: the test
// library pxfulldisk.so preloaded, which lets the program write `after`
// bytes below `dir` and then answers writes there with ENOSPC, or, with
// `error` "EROFS", turns the directory read-only.
inline std::vector<std::string> FullDiskEnvironment(const std::string& dir, long long after,
                                                    const std::string& error = "ENOSPC") {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan && *asan ? std::string(asan) + ":" : "";
  // The library sits in front of the sanitizer's runtime.
  options += "verify_asan_link_order=0";
  return {"LD_PRELOAD=" + std::string(PX_BIN_DIR) + "/pxfulldisk.so", "PX_FULLDISK_DIR=" + dir,
          "PX_FULLDISK_AFTER=" + std::to_string(after), "PX_FULLDISK_ERROR=" + error, "ASAN_OPTIONS=" + options};
}

// The command-line scanner stand-in in the AVPLITE folder of `install`
// (ends with "/") with its file list and, with `database`, a database that
// knows the EICAR test file; the anti-virus engine it scans with in the
// install directory (unless one is there already).
inline void InstallCommandLineScanner(const std::string& install, bool database = true) {
  namespace fs = std::filesystem;
  const std::string avplite = install + "AVPLITE/";
  fs::create_directories(avplite);
  fs::copy_file(fs::path(PX_BIN_DIR) / "avpdos32", avplite + "avpdos32", fs::copy_options::overwrite_existing);
  px::test::write_file(avplite + "AVP.SET", "test.ndb\r\n");
  if (database) px::test::write_ndb(avplite + "test.ndb");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(install + "kavssdi.so", ec)))
    fs::create_symlink(fs::path(PX_BIN_DIR) / "kavssdi.so", install + "kavssdi.so");
}

// A mail gateway in `install` (ends with "/"): copies of the engine programs,
// the SMTP server's spool directories spool/out (waiting mail) and spool/in
// (delivered mail), the engine's work directory TEMP, smtp.ini for the
// domain example.com and the main ini with the primary domain, the
// quarantine directory and the lines of `general` in [General]. `root` holds
// the system root "sys", the quarantine directory and the engine's output.
// The engine runs as a real process.
class SpoolGateway {
 public:
  SpoolGateway(std::string root, std::string install, const std::string& general)
      : root_(std::move(root)), install_(std::move(install)) {
    namespace fs = std::filesystem;
    for (const char* prog : {"parcelox", "welbrin", "brinmore"})
      fs::copy_file(fs::path(PX_BIN_DIR) / prog, install_ + prog, fs::copy_options::overwrite_existing);
    fs::create_directories(out());
    fs::create_directories(in());
    fs::create_directories(install_ + "TEMP");
    fs::create_directories(quarantine());
    WriteCrLf("SMTP.INI",
              "[Config]\nthisdomain=example.com\nInDir=spool/in\nOutDir=spool/out\n[SMTP]\nMaximumHops=15\n"
              "[LocalDomains]\nexample.com=\n");
    configure(general);
  }

  // Writes the main ini anew with `general` (the engine takes it up at its
  // next start).
  void configure(const std::string& general) {
    WriteCrLf("PARCELOX.INI",
              "[General]\nPrimaryDomain=example.com\nQuarantineDirectory=" + quarantine() + "\n" + general);
    report_dir_ = install_;
    const std::string key = "ReportDirectory=";
    for (std::size_t at = general.find(key); at != std::string::npos; at = general.find(key, at + 1)) {
      if (at != 0 && general[at - 1] != '\n') continue;
      auto end = general.find('\n', at);
      report_dir_ = general.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size()) + "/";
    }
  }

  void InstallCommandLineScanner() const { px::engine::InstallCommandLineScanner(install_); }

  std::string out() const { return install_ + "spool/out/"; }
  std::string in() const { return install_ + "spool/in/"; }
  std::string quarantine() const { return root_ + "/quarantine/"; }
  std::string install() const { return install_; }

  // Puts `bytes` into the spool as the SMTP server leaves a message.
  void spool(const std::string& name, const std::string& bytes) const { px::test::write_file(out() + name, bytes); }

  // Starts the engine program with `args` and `env` ("NAME=value") beside
  // the system root; its standard output and error go to output().
  px::Process start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv = {install_ + "parcelox"};
    argv.insert(argv.end(), args.begin(), args.end());
    px::StartOptions options;
    options.working_dir = install_;
    options.extra_env = {"PARCELOX_SYSROOT=" + root_ + "/sys", "PARCELOX_TEST_TIMESCALE=0.01"};
    options.extra_env.insert(options.extra_env.end(), env.begin(), env.end());
    int fd = ::open((root_ + "/engine.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    options.stdout_fd = options.stderr_fd = fd;
    px::Process p = px::Process::start(argv, options);
    if (fd >= 0) ::close(fd);
    return p;
  }
  // One run of the engine (a spool pass without arguments); its exit code,
  // -1 when it did not start or ran so long that it must hang: two minutes
  // and half a minute for each message waiting for it (sanitized engines on
  // a loaded machine take a second or two a message).
  int run(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) const {
    const std::string read = !args.empty() && std::filesystem::is_directory(args.front()) ? args.front() : out();
    std::error_code ec;
    long long waiting = 0;
    for (std::filesystem::directory_iterator it(read, ec), end; !ec && it != end; it.increment(ec)) ++waiting;
    px::Process p = start(args, env);
    const auto limit_ms = static_cast<std::uint32_t>(std::min(120000 + 30000 * waiting, 0x7fffffffLL));
    if (!p || p.wait(limit_ms) != px::WaitResult::Signaled) {
      if (p) p.terminate(1);
      return -1;
    }
    std::uint32_t code = 0;
    return p.exit_code(&code) ? static_cast<int>(code) : -1;
  }

  std::string output() const { return Read(root_ + "/engine.out"); }
  // The delivered file ("" when there is none).
  std::string delivered(const std::string& name) const { return Read(in() + name); }
  std::string report() const { return Read(px::resolve_case(report_dir_ + "REPORT.LOG")); }

  static std::string Read(const std::string& path) { return px::test::read_file(path); }

 private:
  void WriteCrLf(const std::string& name, const std::string& text) const {
    WriteCrLfFile(px::resolve_case(install_ + name), text);
  }

  std::string root_, install_, report_dir_;
};

// The spool file name's delivered twin.
inline std::string Delivered(std::string spooled) {
  spooled.back() = 'G';
  return spooled;
}

// The report lines of one spooled message: from its "Processing:" line to
// the next message of the same spool.
inline std::string ReportOf(const std::string& report, const std::string& spool_dir, const std::string& spooled) {
  std::string stem = spooled.substr(0, spooled.size() - 1);
  const std::string mark = "Processing: " + spool_dir;
  std::size_t at = report.find(mark + stem);
  if (at == std::string::npos) return "";
  std::size_t end = report.find(mark, at + mark.size());
  return report.substr(at, end == std::string::npos ? end : end - at);
}

// Where a run of `gw` takes its mail and leaves it: the SMTP server's spool
// (one spool pass) or a directory of its own below `root` (directory mode,
// "parcelox DIR OUT").
class Place {
 public:
  Place(const SpoolGateway& gw, bool directory, const std::string& root)
      : gw_(gw),
        directory_(directory),
        dir_(directory ? root + "/dirmode/mail/" : gw.out()),
        out_(directory ? root + "/dirmode/out/" : gw.in()) {
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(out_);
  }
  const char* name() const { return directory_ ? "directory mode" : "spool"; }
  const std::string& dir() const { return dir_; }
  void put(const std::string& name, const std::string& bytes) const { px::test::write_file(dir_ + name, bytes); }
  int run(const std::vector<std::string>& env = {}) const {
    return directory_ ? gw_.run({px::no_trailing_slash(dir_), px::no_trailing_slash(out_)}, env) : gw_.run({}, env);
  }
  std::string delivered(const std::string& spooled) const { return SpoolGateway::Read(out_ + Delivered(spooled)); }
  bool waiting(const std::string& spooled) const { return std::filesystem::exists(dir_ + spooled); }
  std::string report(const std::string& spooled) const { return ReportOf(gw_.report(), dir_, spooled); }

 private:
  const SpoolGateway& gw_;
  bool directory_;
  std::string dir_, out_;
};

// A gateway in a temporary installation of its own, scanning with the
// command-line scanner.
class GatewayInstall : public TempInstall, public SpoolGateway {
 public:
  explicit GatewayInstall(const std::string& tag, const std::string& general = "")
      : TempInstall(tag), SpoolGateway(root(), dir(), general) {
    InstallCommandLineScanner();
  }
};

#endif  // PX_BIN_DIR

}  // namespace px::engine
