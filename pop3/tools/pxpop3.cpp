// pxpop3: logs in to a POP3 server with the downloader's client component
// and retrieves every message, into plain files or into spool files through
// the spool writer, for tests and benchmarks.
//
//   pxpop3 [options] list          STAT, then the UIDL and LIST listings
//   pxpop3 [options] fetch DIR     every message into DIR/<number>.eml, its
//                                  lines as delivered, each ended by CR LF
//   pxpop3 [options] spool DIR     every message through the header analysis
//                                  into a spool file in DIR
//
// Options: --host H, --port P (default 110), --user U, --password-file F (or
// the environment variable PXPOP3_PASSWORD), --keep-dots (keep ".." lines),
// --delete (DELE each message once it is stored), --trace (the protocol on
// standard error, PASS masked). For spool: --type account|multipop|wildcard,
// --targets LIST (forward addresses; the header field of a multi-POP
// account; the domain of a wildcard account), --thisdomain D, --fields LIST
// (the header fields searched), --ext EXT, --path-star (the account's path
// is "*": the download marks are written), --archive DIR, --program-dir DIR
// (where the delete list and Parcelox.ini are read; default the current
// directory).
//
// Exit code: 0 done, 1 usage, 2 the session failed.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "platform/files.h"
#include "pop3/durable.h"
#include "pop3/pop3_prot.h"
#include "pop3/recipients.h"
#include "pop3/spool_writer.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"

using namespace px::pop3;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: pxpop3 [options] list | fetch DIR | spool DIR (see the source for the options)\n");
  return 1;
}

std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class Session : public QObject {
 public:
  Session(std::map<std::string, std::string> opt, std::string mode, std::string dir)
      : opt_(std::move(opt)),
        mode_(std::move(mode)),
        dir_(std::move(dir)),
        writer_([](const std::string& l) { std::fprintf(stderr, "log: %s\n", l.c_str()); }) {
    cli_.Host = opt_["host"];
    cli_.Port = opt_.count("port") ? opt_["port"] : "110";
    cli_.UserName = opt_["user"];
    cli_.OutputForSMTPServer = opt_.count("keep-dots") ? 1 : 0;
    if (opt_.count("trace"))
      QObject::connect(&cli_, &TPop3Cli::display,
                       [](const std::string& t) { std::fprintf(stderr, "%s\n", px::OneLineText(t).c_str()); });
    QObject::connect(&cli_, &TPop3Cli::requestDone, this, [this](TPop3Request rq, int error) { Done(rq, error); });
    QObject::connect(&cli_, &TPop3Cli::uidlLine,
                     [this] { std::printf("uidl %d %s\n", cli_.MsgNum, cli_.MsgUidl().c_str()); });
    QObject::connect(&cli_, &TPop3Cli::listLine,
                     [this] { std::printf("list %d %lld\n", cli_.MsgNum, static_cast<long long>(cli_.MsgSize())); });
    QObject::connect(&cli_, &TPop3Cli::messageLine, [this] { Line(cli_.LastResponse()); });
    SetUpAccount();
  }

  bool SetPassword() {
    if (opt_.count("password-file")) {
      std::ifstream in(opt_["password-file"]);
      if (!std::getline(in, cli_.PassWord)) return false;
      while (!cli_.PassWord.empty() && (cli_.PassWord.back() == '\r' || cli_.PassWord.back() == '\n'))
        cli_.PassWord.pop_back();
      return true;
    }
    if (const char* p = std::getenv("PXPOP3_PASSWORD")) {
      cli_.PassWord = p;
      return true;
    }
    return false;
  }

  void Start() {
    Call([this] { cli_.Connect(); });
  }
  int code() const { return code_; }

 private:
  enum Step { kConnect, kUser, kPass, kStat, kUidl, kList, kTop, kRetr, kDele, kQuit };

  void SetUpAccount() {
    const std::string type = opt_.count("type") ? opt_["type"] : "account";
    account_.type = type == "multipop"   ? AccountType::kMultiPop
                    : type == "wildcard" ? AccountType::kWildcard
                                         : AccountType::kAccount;
    account_.message_path = opt_.count("path-star") ? "*" : dir_;
    account_.global_message_path = dir_;
    account_.user = Lower(opt_["user"]);
    account_.host = opt_["host"];
    account_.thisdomain = Lower(opt_["thisdomain"]);
    account_.extension = opt_.count("ext") ? opt_["ext"] : "msg";
    account_.archive_dir = opt_["archive"];
    account_.lines_stuffed = opt_.count("keep-dots") != 0;
    std::vector<std::string> targets = SplitCommas(opt_["targets"]);
    if (account_.type == AccountType::kMultiPop) {
      for (auto& t : targets) t = Lower(t) + (t.ends_with(":") ? "" : ":");
      search_.fields = targets;
      search_.domains = {account_.thisdomain};
    } else {
      if (account_.type == AccountType::kWildcard)
        for (auto& t : targets) t = Lower(t);
      search_.domains = targets;
      for (const auto& f :
           SplitCommas(opt_.count("fields") ? opt_["fields"] : std::string(px::keys::popserv::kFieldlist.def)))
        search_.fields.push_back(Lower(f));
    }
    for (std::size_t i = 0; i < targets.size(); ++i) account_.target_text += (i ? "," : "") + targets[i];
    lists_ = ReadRoutingLists(opt_.count("program-dir") ? opt_["program-dir"] : ".");
  }

  template <class F>
  void Call(F f) {
    try {
      f();
    } catch (const Pop3Exception& e) {
      std::fprintf(stderr, "pxpop3: %s\n", e.what());
      code_ = 2;
      QCoreApplication::exit(code_);
    }
  }

  void Line(const std::string& line) {
    if (step_ == kTop) {
      topmsgline(analysis_, line, search_, lists_,
                 [](const std::string& l) { std::fprintf(stderr, "log: %s\n", l.c_str()); });
    } else if (step_ == kRetr && mode_ == "fetch") {
      out_ << line << "\r\n";
    } else if (step_ == kRetr) {
      writer_.MessageLine(line);
    }
  }

  void Fail(const std::string& what) {
    std::fprintf(stderr, "pxpop3: %s: %s\n", what.c_str(), px::OneLineText(cli_.ErrorMessage()).c_str());
    code_ = 2;
    if (cli_.Connected() && step_ != kQuit) {
      step_ = kQuit;
      Call([this] { cli_.Quit(); });
    } else {
      QCoreApplication::exit(code_);
    }
  }

  void NextMessage() {
    ++current_;
    if (current_ > count_) {
      step_ = kQuit;
      return Call([this] { cli_.Quit(); });
    }
    cli_.MsgNum = static_cast<int>(current_);
    if (mode_ == "fetch") {
      const std::string path = px::join_path(dir_, std::to_string(current_) + ".eml");
      out_.open(path, std::ios::binary);
      std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      step_ = kRetr;
      return Call([this] { cli_.Retr(); });
    }
    StartAnalysis(analysis_, account_.type, account_.target_text);
    step_ = kTop;
    cli_.MsgLines = 0;
    Call([this] { cli_.Top(); });
  }

  void Stored() {
    if (opt_.count("delete")) {
      step_ = kDele;
      return Call([this] { cli_.Dele(); });
    }
    NextMessage();
  }

  void Done(TPop3Request, int error) {
    if (error != 0 && step_ != kQuit) {
      if (step_ == kRetr) writer_.Abandon();
      return Fail("request failed (" + std::to_string(error) + ")");
    }
    switch (step_) {
      case kConnect:
        step_ = kUser;
        return Call([this] { cli_.User(); });
      case kUser:
        step_ = kPass;
        return Call([this] { cli_.Pass(); });
      case kPass:
        step_ = kStat;
        return Call([this] { cli_.Stat(); });
      case kStat:
        count_ = cli_.MsgCount();
        std::printf("stat %lld %lld\n", static_cast<long long>(cli_.MsgCount()),
                    static_cast<long long>(cli_.MsgSize()));
        if (mode_ == "list") {
          step_ = kUidl;
          cli_.MsgNum = 0;
          return Call([this] { cli_.Uidl(); });
        }
        return NextMessage();
      case kUidl:
        step_ = kList;
        cli_.MsgNum = 0;
        return Call([this] { cli_.List(); });
      case kList:
        step_ = kQuit;
        return Call([this] { cli_.Quit(); });
      case kTop:
        if (analysis_.delete_hit || analysis_.rejected_sender || analysis_.rejected_subject) {
          std::printf("skipped %lld\n", static_cast<long long>(current_));
          return NextMessage();
        }
        step_ = kRetr;
        if (!writer_.BeginMessage(account_, static_cast<int>(current_), analysis_, lists_)) {
          return Fail("spool file: " + writer_.error());
        }
        return Call([this] { cli_.Retr(); });
      case kRetr:
        if (mode_ == "fetch") {
          out_.close();
          std::printf("fetched %lld\n", static_cast<long long>(current_));
          return Stored();
        }
        if (const std::string path = PutSpoolInPlace(); !path.empty()) {
          std::printf("spooled %lld %s\n", static_cast<long long>(current_), path.c_str());
          if (!account_.archive_dir.empty() && CopyFilex(path, account_.archive_dir).empty())
            std::fprintf(stderr, "pxpop3: archive copy of %s failed\n", path.c_str());
          return Stored();
        }
        return Fail("spool file: " + (writer_.failed() ? writer_.error() : "not put in place"));
      case kDele:
        return NextMessage();
      case kQuit:
        return QCoreApplication::exit(code_);
    }
  }

  // The file just written, one message at a time: flushed to disk, renamed
  // to its final name and its directory synced before the message may be
  // deleted. Its path, or "" (no file, or a step failed: the ".ms_" file is
  // then removed).
  std::string PutSpoolInPlace() {
    std::optional<WrittenSpool> w = writer_.Written();
    if (!w) return "";
    const bool synced = SyncFiles({w->file.fd()});
    w->file.close();
    const std::string path = synced ? PutInPlace(w->temp, w->final_path, w->ordinal, random_) : "";
    if (path.empty()) {
      std::filesystem::remove(w->temp);
      return "";
    }
    return SyncDirectory(px::dir_name(path)) ? path : "";
  }

  std::map<std::string, std::string> opt_;
  std::string mode_, dir_;
  std::mt19937 random_{std::random_device{}()};
  TPop3Cli cli_;
  SpoolWriter writer_;
  SpoolAccount account_;
  RecipientSearch search_;
  RoutingLists lists_;
  HeaderAnalysis analysis_;
  std::ofstream out_;
  Step step_ = kConnect;
  std::int64_t count_ = 0, current_ = 0;
  int code_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::map<std::string, std::string> opt;
  std::vector<std::string> rest;
  static const char* const kFlags[] = {"keep-dots", "delete", "trace", "path-star"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!a.starts_with("--")) {
      rest.push_back(a);
      continue;
    }
    a = a.substr(2);
    bool flag = false;
    for (const char* f : kFlags) flag |= a == f;
    if (flag) {
      opt[a] = "1";
    } else if (i + 1 < argc) {
      opt[a] = argv[++i];
    } else {
      return Usage();
    }
  }
  if (rest.empty() || !opt.count("host") || !opt.count("user")) return Usage();
  const std::string mode = rest[0];
  if ((mode == "fetch" || mode == "spool") != (rest.size() == 2) ||
      (mode != "list" && mode != "fetch" && mode != "spool"))
    return Usage();
  Session session(opt, mode, rest.size() == 2 ? rest[1] : std::string());
  if (!session.SetPassword()) {
    std::fprintf(stderr, "pxpop3: no password (--password-file or PXPOP3_PASSWORD)\n");
    return 1;
  }
  QTimer::singleShot(0, [&] { session.Start(); });
  const int code = app.exec();
  std::fflush(stdout);
  return code;
}
