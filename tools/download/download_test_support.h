#pragma once
// Test support of the update downloader: the peers a run talks to, each a
// real server on loopback started by the test and killed after it
// (pyftpdlib with a login, "python3 -m http.server", the scripted FTP and
// HTTP servers of testdata/, dante as SOCKS server), and an installation
// of its own with a copy of the real `download` program (and of the window
// program it becomes for a run with a window), run as the tray
// monitor and the console run it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/testsupport.h"

namespace dltest {

namespace fs = std::filesystem;
using px::test::read_file;
using px::test::write_file;

inline const std::string kPython = "/usr/bin/python3";
inline const std::string kScripts = std::string(PX_SOURCE_DIR) + "/tools/download/testdata/";

inline bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline int FreePort() { return px::test::free_loopback_port(); }
inline bool Listening(int port) { return px::test::loopback_accepts(port); }

// A server process on loopback; killed with the object.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { Stop(); }

  // Starts `argv` with its output in `dir`/<name>.out and waits until it
  // listens on the port it wrote to `port_file` (or on `port` when given).
  bool Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& name,
             const std::string& port_file, int port = 0) {
    out_ = dir + "/" + name + ".out";
    int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    px::StartOptions o;
    o.stdout_fd = fd;
    o.stderr_fd = fd;
    proc_ = px::Process::start(argv, o);
    ::close(fd);
    if (!proc_.valid()) return false;
    if (port == 0) {
      if (!WaitFor([&] { return fs::exists(port_file); }, 20000)) return false;
      port_ = std::stoi(read_file(port_file));
    } else {
      port_ = port;
    }
    return WaitFor([&] { return Listening(port_); }, 20000);
  }
  void Stop() {
    if (proc_.valid()) {
      proc_.terminate(9);
      proc_.wait(10000);
      proc_ = px::Process();
    }
  }
  int port() const { return port_; }
  std::string output() const { return read_file(out_); }
  // The server stopped (SIGSTOP) as a server that hangs, by itself at its
  // freezing point or by Freeze().
  bool frozen() const { return proc_.valid() && px::test::is_stopped(proc_.pid()); }
  void Freeze() {
    if (proc_.valid()) ::kill(proc_.pid(), SIGSTOP);
  }

 private:
  px::Process proc_;
  int port_ = 0;
  std::string out_;
};

// The peers of one test, in a directory of its own.
class Peers {
 public:
  explicit Peers(std::string dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

  // pyftpdlib serving `root` to user/password; `freeze_at` "" or the point
  // of each session at which it hangs (testdata/ftp_server.py).
  Peer& Pyftpd(const std::string& root, const std::string& user, const std::string& password,
               const std::string& freeze_at = "") {
    Peer& p = Add();
    const std::string n = Name("pyftpd");
    ftp_log_ = dir_ + "/" + n + ".log";
    EXPECT_TRUE(p.Start({kPython, kScripts + "ftp_server.py", "--root", root, "--user", user, "--password", password,
                         "--port-file", dir_ + "/" + n + ".port", "--log", ftp_log_, "--freeze-at", freeze_at},
                        dir_, n, dir_ + "/" + n + ".port"))
        << p.output();
    return p;
  }
  std::string pyftpd_log() const { return read_file(ftp_log_); }

  // The scripted FTP server (testdata/ftp_script.py) with these options.
  Peer& ScriptedFtp(const std::string& root, const std::vector<std::string>& options) {
    Peer& p = Add();
    const std::string n = Name("ftpscript");
    script_log_ = dir_ + "/" + n + ".log";
    std::vector<std::string> argv{kPython,       kScripts + "ftp_script.py", "--root", root,
                                  "--port-file", dir_ + "/" + n + ".port",   "--log",  script_log_};
    argv.insert(argv.end(), options.begin(), options.end());
    EXPECT_TRUE(p.Start(argv, dir_, n, dir_ + "/" + n + ".port")) << p.output();
    return p;
  }
  std::string script_log() const { return read_file(script_log_); }

  // python3 -m http.server on `root`.
  Peer& HttpServer(const std::string& root) {
    Peer& p = Add();
    const int port = FreePort();
    EXPECT_TRUE(
        p.Start({kPython, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", root}, dir_,
                Name("httpserver"), "", port))
        << p.output();
    return p;
  }

  // The scripted HTTP server (testdata/http_script.py).
  Peer& HttpScript(const std::string& root, const std::vector<std::string>& options) {
    Peer& p = Add();
    const std::string n = Name("httpscript");
    http_log_ = dir_ + "/" + n + ".log";
    std::vector<std::string> argv{kPython,       kScripts + "http_script.py", "--root", root,
                                  "--port-file", dir_ + "/" + n + ".port",    "--log",  http_log_};
    argv.insert(argv.end(), options.begin(), options.end());
    EXPECT_TRUE(p.Start(argv, dir_, n, dir_ + "/" + n + ".port")) << p.output();
    return p;
  }
  std::string http_log() const { return read_file(http_log_); }

  // A SOCKS 4A relay (testdata/socks4a.py; dante has no 4A).
  Peer& Socks4a() {
    Peer& p = Add();
    const std::string n = Name("socks4a");
    socks_log_ = dir_ + "/" + n + ".log";
    EXPECT_TRUE(
        p.Start({kPython, kScripts + "socks4a.py", "--port-file", dir_ + "/" + n + ".port", "--log", socks_log_}, dir_,
                n, dir_ + "/" + n + ".port"))
        << p.output();
    return p;
  }
  std::string socks_log() const { return read_file(socks_log_); }

  // dante as SOCKS 4 and 5 server, no authentication, loopback only.
  Peer& Socks() {
    Peer& p = Add();
    const std::string n = Name("danted");
    const int port = FreePort();
    const std::string conf = dir_ + "/" + n + ".conf";
    write_file(conf, "logoutput: " + dir_ + "/" + n +
                         ".log\n"
                         "internal: 127.0.0.1 port = " +
                         std::to_string(port) +
                         "\n"
                         "external: 127.0.0.1\n"
                         "clientmethod: none\n"
                         "socksmethod: none\n"
                         "user.privileged: root\n"
                         "user.unprivileged: nobody\n"
                         "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                         "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
    EXPECT_TRUE(p.Start({"/usr/sbin/danted", "-f", conf, "-p", dir_ + "/" + n + ".pid"}, dir_, n, "", port))
        << p.output();
    return p;
  }

 private:
  Peer& Add() { return *peers_.emplace_back(std::make_unique<Peer>()); }
  std::string Name(const std::string& kind) { return kind + std::to_string(peers_.size()); }

  std::string dir_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::string ftp_log_, script_log_, http_log_, socks_log_;
};

// What one run of the program left.
struct RunResult {
  int code = -1;
  std::string log;    // Download.log
  std::string boxes;  // the message boxes it showed (seam log)
  std::string err;    // what it wrote on standard error
};

// An installation with a copy of the real program: its own system root,
// "Parcelox.ini", Tempdir, DestDir and log directory.
class Installation {
 public:
  Installation() : tmp_("download") {
    tmp_.make_sysroot("sys");
    install_ = tmp_.mkdir("install");
    temp_ = tmp_.mkdir("ftptemp");
    dest_ = tmp_.mkdir("avplite");
    logs_ = tmp_.mkdir("log");
    for (const char* program : {"download", "download_window"})
      fs::copy_file(std::string(PX_BIN_DIR) + "/" + program, install_ + "/" + program);
    Set("Config", "Tempdir", temp_);
    Set("Config", "DestDir", dest_);
    Set("Config", "LogFilePath", logs_);
  }
  ~Installation() {
    if (::testing::Test::HasFailure()) tmp_.keep();
  }

  std::string ini() const { return install_ + "/Parcelox.ini"; }
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    EXPECT_TRUE(px::profile_write_string(ini(), section, key, value));
  }
  std::string Get(const std::string& section, const std::string& key) const {
    return px::profile_find(ini(), section, key).value_or("<missing>");
  }
  // A secret the run must never write into its log.
  void Secret(const std::string& section, const std::string& key, const std::string& value) {
    Set(section, key, value);
    secrets_.push_back(value);
  }

  // FTP mode against a site on loopback.
  void Ftp(int port, const std::string& user, const std::string& password, const std::string& dir = "/pub/update") {
    Set("Config", "DownloadType", "1");
    Set("Config", "FtpHost", "127.0.0.1");
    Set("Config", "FtpPort", std::to_string(port));
    Set("Config", "SourceDir", dir);
    Set("Config", "Username", user);
    Secret("Config", "Password", password);
  }
  // HTTP mode: the list and the files under `base`.
  void Http(const std::string& base) {
    Set("Config", "DownloadType", "2");
    Set("Config", "HTTPHost", base);
    Set("Config", "SourceURL", base);
  }

  // Runs `download` with `args` and waits for it (at most `ms`).
  RunResult Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int ms = 120000) {
    px::StartOptions o;
    o.working_dir = tmp_.str();
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "PARCELOX_MSGBOX_LOG=" + boxes(), "XDG_RUNTIME_DIR=" + xdg()};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    std::vector<std::string> argv{install_ + "/download"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string err = tmp_.str() + "/stderr.txt";
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    o.stderr_fd = err_fd;
    px::Process p = px::Process::start(argv, o);
    if (err_fd >= 0) ::close(err_fd);
    RunResult r;
    if (!p.valid()) return r;
    if (p.wait(static_cast<std::uint32_t>(ms)) != px::WaitResult::Signaled) {
      p.terminate(99);
      p.wait(5000);
      ADD_FAILURE() << "download did not end";
    }
    std::uint32_t code = 0;
    p.exit_code(&code);
    r.code = static_cast<int>(code);
    r.log = log();
    r.boxes = read_file(boxes());
    r.err = read_file(err);
    for (const auto& s : secrets_) EXPECT_EQ(std::string::npos, r.log.find(s)) << "secret in the log: " << s;
    return r;
  }

  std::string log() const { return read_file(px::resolve_case(logs_ + "/Download.log")); }
  bool Exists(const std::string& name) const { return px::file_exists(install_ + "/" + name); }
  // The lock is free (not held by a run).
  bool LockFree() const {
    px::File f =
        px::File::open(install_ + "/download.lck", px::GENERIC_READ, px::FILE_SHARE_NONE, px::Disposition::OpenAlways);
    return f.valid();
  }
  // Files a transfer may have written outside Tempdir: in the install
  // directory (beyond the program's own files) and beside Tempdir.
  std::vector<std::string> StrayFiles(const std::vector<std::string>& expected_in_install = {}) const {
    static const std::vector<std::string> kOwn = {"download",     "download_window", "Parcelox.ini",
                                                  "download.lck", "filelist.lst",    "ftpsites.txt",
                                                  "download.lan", "boxes.log",       "stderr.txt"};
    std::vector<std::string> stray;
    for (const std::string& dir : {install_, tmp_.str()}) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_directory()) continue;
        const std::string name = e.path().filename().string();
        if (std::find(kOwn.begin(), kOwn.end(), name) != kOwn.end()) continue;
        if (std::find(expected_in_install.begin(), expected_in_install.end(), name) != expected_in_install.end())
          continue;
        stray.push_back(e.path().string());
      }
    }
    return stray;
  }

  std::string dir() const { return tmp_.str(); }
  std::string sub(const std::string& rel) const { return tmp_.mkdir(rel); }
  const std::string& install() const { return install_; }
  const std::string& temp() const { return temp_; }
  const std::string& dest() const { return dest_; }
  std::string boxes() const { return tmp_.str() + "/boxes.log"; }

 private:
  std::string xdg() const {
    const std::string d = tmp_.mkdir("xdg");
    ::chmod(d.c_str(), 0700);
    return d;
  }

  px::test::TempDir tmp_;
  std::string install_, temp_, dest_, logs_;
  std::vector<std::string> secrets_;
};

// An "*.avc" database file of `length` bytes that states `stated` at
// offset 140.
inline std::string Avc(std::size_t length, std::uint32_t stated) {
  std::string d(length, 'x');
  for (int i = 0; i < 4 && 140 + i < static_cast<int>(length); ++i)
    d[140 + static_cast<std::size_t>(i)] = static_cast<char>((stated >> (8 * i)) & 0xFF);
  return d;
}

// An update site's files in `dir`: AVP.SET, a good database file, a data file.
inline void WriteSite(const std::string& dir) {
  fs::create_directories(dir);
  write_file(dir + "/AVP.SET", "kav0001.avc\r\nnotes.txt\r\n");
  write_file(dir + "/kav0001.avc", Avc(4000, 4000));
  write_file(dir + "/notes.txt", "update notes\r\n");
}

// "dirlist.txt" of a web site's files, bare LF line ends.
inline void WriteDirList(const std::string& dir) {
  std::string list;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() == "dirlist.txt") continue;
    list += e.path().filename().string() + " " + std::to_string(fs::file_size(e.path())) + "\n";
  }
  write_file(dir + "/dirlist.txt", list);
}

}  // namespace dltest
