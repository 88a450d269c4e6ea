#pragma once
// Peers of the POP3 client's tests, started on loopback by the test:
//  - FaultServer: a scripted peer (testdata/fault_pop3.py) that sends what
//    the test says, replies wrongly, drops the connection;
//  - Dovecot: a real POP3 server (dovecot-pop3d) with its own configuration,
//    a passwd-file user and a maildir the test fills.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/testsupport.h"
#include "pop3/account_files.h"

namespace px::pop3::test {

// One step of a FaultServer script.
inline std::string Send(std::string_view bytes) { return "send " + px::test::hex(bytes); }
inline const std::string kRecv = "recv";
inline const std::string kClose = "close";
inline const std::string kNext = "next";  // the client's next connection

class FaultServer {
 public:
  FaultServer(const std::vector<std::string>& script, const px::test::TempDir& dir)
      : script_(dir.sub("fault.script")), log_(dir.sub("fault.log")) {
    std::string text;
    for (const auto& s : script) text += s + "\n";
    px::test::write_file(script_, text);
    process_.start("python3", {QString::fromStdString(std::string(PX_SOURCE_DIR) + "/pop3/testdata/fault_pop3.py"),
                               QString::fromStdString(script_), QString::fromStdString(log_)});
    // Its port line: on a busy machine Python may take long to start, so
    // the limit here only catches a server that never says it.
    QElapsedTimer clock;
    clock.start();
    while (!process_.canReadLine() && process_.state() != QProcess::NotRunning && clock.elapsed() < 180000)
      process_.waitForReadyRead(1000);
    if (process_.canReadLine()) port_ = process_.readLine().trimmed().toInt();
  }
  ~FaultServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  int port() const { return port_; }
  // The lines the client sent, as received.
  std::string received() const { return px::test::read_file(log_); }

 private:
  std::string script_, log_;
  QProcess process_;
  int port_ = 0;
};

class Dovecot {
 public:
  static constexpr const char* kProgram = "/usr/sbin/dovecot";

  explicit Dovecot(const px::test::TempDir& dir) : dir_(dir.mkdir("dovecot")) {
    // Dovecot's sockets live below base_dir: keep that path short.
    char run[] = "/tmp/pxdv-XXXXXX";
    if (::mkdtemp(run)) run_ = run;
    ::chmod(run_.c_str(), 0755);
    std::filesystem::create_directories(dir_ + "/state");
    std::filesystem::create_directories(dir_ + "/mail");
  }
  ~Dovecot() {
    Stop();
    px::test::remove_tree(run_);
  }

  static bool Available() { return ::access(kProgram, X_OK) == 0; }

  void AddUser(const std::string& user, const std::string& password) {
    passwd_ += user + ":{PLAIN}" + password + "\n";
    for (const char* sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(Maildir(user) + "/" + sub);
  }
  // Puts a message into the user's maildir ("new"); its path.
  std::string Deliver(const std::string& user, const std::string& name, const std::string& text) {
    const std::string path = Maildir(user) + "/new/" + name;
    px::test::write_file(path, text);
    return path;
  }
  std::string Maildir(const std::string& user) const { return dir_ + "/mail/" + user; }

  bool Start() {
    port_ = px::test::free_loopback_port();
    const bool root = ::geteuid() == 0;
    // Run as root, the login processes need a user of their own and the
    // mail processes one that is not root; otherwise everything runs as us.
    std::string internal = "dovecot", login = "dovenull", mail_uid = "65534", mail_gid = "65534";
    if (!root) {
      const passwd* pw = ::getpwuid(::geteuid());
      internal = login = pw ? pw->pw_name : "nobody";
      mail_uid = std::to_string(::geteuid());
      mail_gid = std::to_string(::getegid());
    }
    const std::string conf =
        "base_dir = " + run_ + "\nstate_dir = " + dir_ + "/state\nlog_path = " + dir_ + "/dovecot.log\n" +
        "protocols = pop3\nlisten = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\nauth_mechanisms = plain\n" +
        "mail_location = maildir:" + dir_ + "/mail/%u\nfirst_valid_uid = 1\nfirst_valid_gid = 1\n" +
        "default_internal_user = " + internal + "\ndefault_login_user = " + login + "\n" +
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + dir_ + "/passwd\n}\n" +
        "userdb {\n  driver = static\n  args = uid=" + mail_uid + " gid=" + mail_gid + " home=" + dir_ +
        "/home/%u\n}\n" +
        "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
        std::to_string(port_) + "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n" +
        "service anvil {\n  chroot =\n}\npop3_uidl_format = %08Xu%08Xv\n";
    px::test::write_file(dir_ + "/dovecot.conf", conf);
    px::test::write_file(dir_ + "/passwd", passwd_);
    if (root) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ + "/mail"))
        if (::chown(e.path().c_str(), 65534, 65534) != 0) return false;
      if (::chown((dir_ + "/mail").c_str(), 65534, 65534) != 0) return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(kProgram, kProgram, "-F", "-c", (dir_ + "/dovecot.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 300; ++i) {
      if (px::test::loopback_accepts(port_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Stops the server and every process of it (SIGSTOP), as a server that
  // hangs: connections are still taken, nothing is answered. Thaw() lets
  // it go on.
  void Freeze() {
    for (std::size_t seen = 0;;) {
      const std::vector<pid_t> all = Processes();
      for (pid_t p : all) ::kill(p, SIGSTOP);
      if (all.size() == seen) break;  // no process came up meanwhile
      seen = all.size();
    }
  }
  void Thaw() {
    for (pid_t p : Processes()) ::kill(p, SIGCONT);
  }
  bool Frozen() const { return pid_ > 0 && px::test::is_stopped(pid_); }

  // Ends the server and every process of it: one that outlives the master
  // (a mail process of a session it was stopped in) would keep the test's
  // output open after the test.
  void Stop() {
    if (pid_ <= 0) return;
    const std::vector<pid_t> all = Processes();
    Thaw();
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    for (pid_t p : all)
      if (p != pid_) ::kill(p, SIGKILL);
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string log() const { return px::test::read_file(dir_ + "/dovecot.log"); }

 private:
  // The server's process and all it started.
  std::vector<pid_t> Processes() const {
    std::vector<pid_t> all;
    if (pid_ <= 0) return all;
    all.push_back(pid_);
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process that ends meanwhile fails the read: it is no longer there.
      std::string stat;
      try {
        stat = px::test::read_file(e.path() / "stat");
      } catch (const std::exception&) {
        continue;
      }
      const std::size_t paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 4 >= stat.size()) continue;
      parents.emplace_back(std::stoi(name), static_cast<pid_t>(std::atoi(stat.c_str() + paren + 4)));
    }
    for (std::size_t i = 0; i < all.size(); ++i)
      for (const auto& [p, parent] : parents)
        if (parent == all[i]) all.push_back(p);
    return all;
  }

  std::string dir_, run_, passwd_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A relay on loopback in front of a server: it passes every byte both ways
// until a line of the client begins with `trigger`. Then it calls `reached`
// (the test freezes the server there) and passes nothing more of that
// client to the server, as a server that hangs before it reads the line;
// the server's side is closed when the client's is. Later connections go
// straight through.
class TriggerRelay {
 public:
  TriggerRelay(int server_port, std::string trigger, std::function<void()> reached)
      : server_port_(server_port), trigger_(std::move(trigger)), reached_(std::move(reached)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TriggerRelay() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  TriggerRelay(const TriggerRelay&) = delete;
  TriggerRelay& operator=(const TriggerRelay&) = delete;

  // 0 when it could not be set up.
  int port() const { return port_; }
  bool triggered() const { return triggered_.load(); }

 private:
  struct Pair {
    int client = -1, server = -1;
    bool held = false;    // the trigger came: nothing more goes to the server
    std::string pending;  // the client's line not yet complete
  };

  static bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(server_port_));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // The client's bytes: whole lines go on until the trigger line.
  bool FromClient(Pair& p, const char* data, std::size_t size) {
    if (p.held) return true;
    if (triggered_.load()) return SendAll(p.server, data, size);
    p.pending.append(data, size);
    for (std::size_t nl; (nl = p.pending.find('\n')) != std::string::npos;) {
      if (p.pending.rfind(trigger_, 0) == 0) {
        triggered_ = true;
        p.held = true;
        reached_();
        p.pending.clear();
        return true;
      }
      if (!SendAll(p.server, p.pending.data(), nl + 1)) return false;
      p.pending.erase(0, nl + 1);
    }
    return true;
  }
  void Serve() {
    std::vector<Pair> pairs;
    char buffer[65536];
    for (;;) {
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Pair& p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = client >= 0 ? Connect() : -1;
        if (server >= 0) {
          Pair p;
          p.client = client;
          p.server = server;
          pairs.push_back(std::move(p));
        } else if (client >= 0) {
          ::close(client);
        }
      }
      std::vector<bool> ended(pairs.size(), false);
      for (std::size_t i = 0; i < pairs.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
        Pair& p = pairs[i];
        if (fds[2 + 2 * i].revents != 0) {
          const ssize_t n = ::recv(p.client, buffer, sizeof buffer, 0);
          ended[i] = n <= 0 || !FromClient(p, buffer, static_cast<std::size_t>(n));
        }
        if (!ended[i] && fds[3 + 2 * i].revents != 0) {
          const ssize_t n = ::recv(p.server, buffer, sizeof buffer, 0);
          ended[i] = n <= 0 || !SendAll(p.client, buffer, static_cast<std::size_t>(n));
        }
      }
      for (std::size_t i = pairs.size(); i-- > 0;) {
        if (!ended[i]) continue;
        ::close(pairs[i].client);
        ::close(pairs[i].server);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (const Pair& p : pairs) {
      ::close(p.client);
      ::close(p.server);
    }
  }

  int server_port_;
  std::string trigger_;
  std::function<void()> reached_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> triggered_{false};
  std::thread thread_;
};

// An installation of the downloader in a temporary directory: the program
// directory "prog" with quenby (and cobbet beside it), popserv.dat and
// popacct.dat, the spool directory "spool" and its own system root.
class QuenbyInstall {
 public:
  explicit QuenbyInstall(const px::test::TempRoot& root)
      : prog_(root.mkdir("prog")), spool_(root.mkdir("spool")), sysroot_(root.sysroot()) {
    px::test::install_program(PX_BIN_DIR, "quenby", prog_);
    px::test::install_program(PX_BIN_DIR, "cobbet", prog_);
    px::test::write_file(prog_ + "/Parcelox.ini", "[General]\r\n");
    Config("active=1\r\nostranepath=" + prog_ + "\r\nMessagePath=" + spool_ + "\r\nthisdomain=a.test\r\n");
  }

  const std::string& prog() const { return prog_; }
  const std::string& spool() const { return spool_; }

  // Replaces [Config] by these lines (CR LF ended) and the host sections.
  void Config(const std::string& lines) {
    config_ = lines;
    Write();
  }
  // A host section (replaced when there is one): active, with its port.
  void Host(const std::string& host, int port, bool active = true) {
    hosts_[host] = "Active=" + std::string(active ? "1" : "0") + "\r\nPort=" + std::to_string(port) + "\r\n";
    Write();
  }
  // An account of `host`: type 0 (targets: forward addresses), 1 (the
  // header field) or 2 (the wildcard domain); `del` keep days; the lines of
  // `extra` (CR LF ended) come first and so win over the defaults.
  void Account(const std::string& id, const std::string& host, const std::string& user, const std::string& password,
               int type, const std::string& targets, int del = 0, const std::string& extra = "") {
    users_[host] += id + "=1\r\n";
    std::mt19937 random(7);
    accounts_ += "[" + id + "]\r\n" + extra + "USR=" + user + "\r\nPassword=" + *EncodePassword(password, random) +
                 "\r\nDEL=" + std::to_string(del) + "\r\nSIZ=0\r\nActive=1\r\nMPOP=" + std::to_string(type) + "\r\n" +
                 (type == 0 ? "ADR=" : "MPOPField=") + targets + "\r\n";
    Write();
  }

  // An account of `host` made of these lines alone (CR LF ended), as a
  // file edited by hand may hold it.
  void AccountLines(const std::string& id, const std::string& host, const std::string& lines) {
    users_[host] += id + "=1\r\n";
    accounts_ += "[" + id + "]\r\n" + lines;
    Write();
  }

  // Forgets every account.
  void ClearAccounts() {
    accounts_.clear();
    users_.clear();
    Write();
  }

  // Starts "quenby /a" with the test's system root and these variables.
  px::Process Start(const std::vector<std::string>& env = {}) const {
    px::StartOptions o;
    o.working_dir = prog_;
    o.extra_env = {"PARCELOX_SYSROOT=" + sysroot_, "QT_QPA_PLATFORM=offscreen"};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    return px::Process::start({prog_ + "/quenby", "/a"}, o);
  }
  // Runs "quenby /a" to its end; its exit code (-1 when it did not end in
  // five minutes).
  int Run(const std::vector<std::string>& env = {}) const {
    px::Process p = Start(env);
    std::uint32_t code = 0;
    if (p.wait(300000) != px::WaitResult::Signaled || !p.exit_code(&code)) {
      p.terminate(1);
      return -1;
    }
    return static_cast<int>(code);
  }

  std::string Log() const { return px::test::read_file(prog_ + "/Quenby.log"); }
  std::string AccountLog(const std::string& user, const std::string& host) const {
    return px::test::read_file(AccountLogPath(prog_, user, host));
  }
  // The finished spool files, by name.
  std::vector<std::string> SpoolFiles(const std::string& ext = ".msg") const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(spool_))
      if (e.path().filename().string().ends_with(ext)) out.push_back(px::test::read_file(e.path()));
    return out;
  }

 private:
  void Write() {
    std::string users, hosts;
    for (const auto& [host, keys] : hosts_) hosts += "[" + host + "]\r\n" + keys;
    for (const auto& [host, keys] : users_) users += "[USR:" + host + "]\r\n" + keys;
    px::test::write_file(prog_ + "/popserv.dat", "[Config]\r\n" + config_ + hosts + users);
    px::test::write_file(prog_ + "/popacct.dat", accounts_);
  }

  std::string prog_, spool_, sysroot_;
  std::string config_, accounts_;
  std::map<std::string, std::string> hosts_, users_;
};

}  // namespace px::pop3::test
