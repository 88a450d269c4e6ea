// tarrist run as a program over an installation of its own: the report
// writer, the registry editor and the report mailer are the real ones (the
// mailer sends to an SMTP sink on loopback, as smtp.ini says), message
// boxes are answered and logged through the seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/notices/smtp_sink_test_support.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "platform/text.h"
#include "utility/secrets.h"

namespace px {
namespace {

namespace fs = std::filesystem;
using px::engine::MailParts;
using px::engine::SinkMessage;
using px::engine::SmtpSink;

// The passwords of the fixture installation; none may leave in any form.
const std::vector<std::string> kSecrets = {"Quillfen-7781", "kelpwind-3390", "hpx-pw-5521",
                                           "routepw-8812",  "pop3pw-4417",   "smtpuser-9902"};

// The POP3 editor's stored form of a password (key character 'A').
std::string scrambled(const std::string& password) {
  std::string out(1, 'A');
  for (unsigned char c : password) out += static_cast<char>('A' + c < 256 ? 'A' + c : 'A' + c - 255);
  return out;
}

// "51,75,69": a registry file's hex form of the bytes.
std::string hexBytes(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ',';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A program of the system, found along PATH.
std::string systemProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string candidate = dirs.substr(at, colon - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return name;
}

std::string unzip() { return systemProgram("unzip"); }

// The pieces of the text between the separators.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(sep, at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  out.push_back(text.substr(at));
  return out;
}

// The lines of the text, each without its line feed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out = split(text, '\n');
  if (out.back().empty()) out.pop_back();
  return out;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class Tarrist : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"tarrist", "tesquin", "fennock"})
      ASSERT_TRUE(test::install_program(PX_BIN_DIR, program, inst_)) << program;
    ASSERT_TRUE(create_directories(windows_dir()));
    ASSERT_TRUE(test::install_program(PX_BIN_DIR, "regedit", windows_dir()));
    write(inst_ + "/Parcelox.ini", "[General]\nReportDirectory=" + logs_ +
                                       "\nAdminEmailID=admin@example.org\nLocalDomain=example.org\n"
                                       "WarningMailsFromUser=postmaster\n[Config]\nPassword=" +
                                       kSecrets[0] + "\n[FTP]\nFTPProxyPassword=" + kSecrets[1] +
                                       "\n[HTTP]\nHTTPProxyPassword=" + kSecrets[2] + "\n");
    write(inst_ + "/mxcache.ini", "[Domains]\nexample.org=2024 1 2 3 4 5;10.0.0.5:25,1,relay," + kSecrets[3] + "\n");
    write(inst_ + "/popacct.dat", "[ID1]\nUSR=bob\nPassword=" + scrambled(kSecrets[4]) + "\nActive=1\n");
    write(inst_ + "/log/Problem.txt", "Mail stops at noon.\n");
    write(logs_ + "/report.log", "a report line\n");
    write(inst_ + "/smtp.ini", "[Config]\nThisDomain=example.org\n[SMTP]\nPort=" + std::to_string(sink_.port()) + "\n");
    write(windows_dir() + "/WIN.INI", "[Parcelox]\nInstallDirectory=" + inst_ + "/\n");
    ASSERT_TRUE(
        reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\Users\\bob", "Pass", kSecrets[5]));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\G DATA\\AntiVirenKit", "Version", "7"));
    // The ini files' registry mirrors, as the console leaves them.
    for (const char* ini : {"Parcelox.ini", "mxcache.ini"})
      ASSERT_EQ(test::run_program({std::string(PX_BIN_DIR) + "/welbrin", inst_ + "/" + ini}).code, 0) << ini;
    for (const char* f : {"Parcelox.ini", "mxcache.ini", "popacct.dat"})
      originals_[f] = test::read_file(inst_ + "/" + f);

    setenv("PARCELOX_MSGBOX_LOG", boxes_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("PARCELOX_MSGBOX_LOG");
    unsetenv("PARCELOX_MSGBOX_ANSWER");
  }

  void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(create_directories(dir_name(path)));
    ASSERT_TRUE(test::write_file(path, crlf(text)));
  }

  test::ProgramRun run(const std::string& answers, const std::vector<std::string>& args = {}) {
    setenv("PARCELOX_MSGBOX_ANSWER", answers.c_str(), 1);
    std::vector<std::string> argv{inst_ + "/tarrist"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, tmp_.str());
  }

  // The boxes shown: their texts (the problem dialog's is its caption).
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const std::string& line : lines(test::read_file(boxes_))) {
      const std::vector<std::string> fields = split(line, '\t');
      if (fields.size() >= 4) out.push_back(fields[2] == "Please type your Problem here ..." ? fields[2] : fields[3]);
    }
    return out;
  }

  // The mails that arrived: sender, recipients, subject and what a mail
  // program shows of their parts (each attachment's bytes in `parts_`).
  struct Arrived {
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> shown;
  };
  std::vector<Arrived> mails(bool waitForOne) const {
    if (waitForOne) test::wait_for([&] { return !sink_.messages().empty(); }, 60000);
    std::vector<Arrived> out;
    for (const SinkMessage& m : sink_.messages()) out.push_back({m.mail_from, m.rcpt, MailParts(m.data, parts_)});
    return out;
  }

  std::vector<std::string> entries(const std::string& archive) const {
    return lines(test::run_program({unzip(), "-Z1", archive}).out);
  }

  test::TempDir tmp_{"tarrist"};
  std::string sys_ = tmp_.make_sysroot("sys");
  std::string inst_ = tmp_.mkdir("inst");
  std::string logs_ = tmp_.mkdir("logs");
  std::string boxes_ = tmp_.sub("boxes.log");
  std::string parts_ = tmp_.sub("parts");
  SmtpSink sink_{tmp_.sub("sink")};
  std::map<std::string, std::string> originals_;
};

TEST_F(Tarrist, CollectsEverythingWithoutASecretAndMailsIt) {
  test::ProgramRun r = run("Ok,Yes");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(boxes(),
            (std::vector<std::string>{"Please type your Problem here ...",
                                      "Do you wish to send the debug information to Parcelox Administrator?"}));
  const std::string archive = inst_ + "/Debug/debugpxl.zip";
  test::ProgramRun check = test::run_program({unzip(), "-t", archive});
  ASSERT_EQ(check.code, 0) << check.out << check.err;

  const std::vector<std::string> names = entries(archive);
  for (const char* wanted :
       {"Parcelox.ini", "Parcelox.reg", "log/Problem.txt", "Vantaro.txt", "mxcache.ini", "popacct.dat", "GDATA.Reg"})
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  const std::string logsEntry = logs_.substr(1) + "/report.log";
  EXPECT_NE(std::find(names.begin(), names.end(), logsEntry), names.end()) << logsEntry;
  for (const std::string& n : names) {
    EXPECT_FALSE(n.starts_with("/") || n.find("..") != std::string::npos) << n;
    EXPECT_FALSE(n.starts_with("Debug/")) << n;
  }

  // Every entry, whole: no secret in clear, scrambled or as registry hex.
  const std::string content = test::run_program({unzip(), "-p", archive}).out;
  EXPECT_NE(content.find("Password=********"), std::string::npos);
  EXPECT_NE(content.find("\"Pass\"=\"********\""), std::string::npos);
  EXPECT_NE(content.find("Mail stops at noon."), std::string::npos);
  for (const std::string& secret : kSecrets) {
    for (const std::string& form : {secret, scrambled(secret), hexBytes(secret)})
      EXPECT_EQ(content.find(form), std::string::npos) << secret << " as " << form;
  }
  for (const auto& [name, bytes] : originals_) EXPECT_EQ(test::read_file(inst_ + "/" + name), bytes) << name;
  // Only the archive stays behind in "Debug".
  std::vector<std::string> debug;
  for (const auto& e : fs::directory_iterator(inst_ + "/Debug")) debug.push_back(e.path().filename().string());
  EXPECT_EQ(debug, std::vector<std::string>{"debugpxl.zip"});

  // The folder of the archive is the owner's and the group's only.
  struct stat st {};
  ASSERT_EQ(::stat((inst_ + "/Debug").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u) << std::oct << st.st_mode;
  // WIN.INI goes in by its place in the system root, not by the machine's
  // path to it.
  EXPECT_NE(std::find(names.begin(), names.end(), "windows/WIN.INI"), names.end());
  for (const std::string& n : names) EXPECT_EQ(n.find(sys_.substr(1)), std::string::npos) << n;

  // The archive arrives as mail, whole.
  const auto sent = mails(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from, "postmaster@example.org");
  EXPECT_EQ(sent[0].to, std::vector<std::string>{"admin@example.org"});
  EXPECT_EQ(sent[0].shown,
            (std::vector<std::string>{"subject\tParcelox Debug files from example.org", "multipart\tmultipart/mixed",
                                      "part\ttext/plain\tinline\t\tquoted-printable",
                                      "part\tapplication/zip\tattachment\tdebugpxl.zip\tbase64"}));
  EXPECT_EQ(test::read_file(parts_ + "/debugpxl.zip"), test::read_file(archive));
  EXPECT_NE(test::read_file(logs_ + "/report.log")
                .find(" => Fennock: mail \"Parcelox Debug files from example.org\" sent to "
                      "admin@example.org"),
            std::string::npos);
}

// A mail that does not go is said before the collector ends.
TEST_F(Tarrist, AMailThatDoesNotGoIsShown) {
  const int nobody = test::free_loopback_port();
  write(inst_ + "/smtp.ini", "[SMTP]\nPort=" + std::to_string(nobody) + "\n");
  test::ProgramRun r = run("Ok,Yes");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(
      shown[2].starts_with("Unable to mail the debug information: fennock: cannot reach the SMTP server at "
                           "127.0.0.1:" +
                           std::to_string(nobody) + ": "))
      << shown[2];
  EXPECT_TRUE(file_exists(inst_ + "/Debug/debugpxl.zip"));
}

// One secret of its own in every place the product keeps one, as the
// programs store it (and the registry mirrors hold it), and an address
// with its login in the logs: none of them leaves in the archive, in any
// form, while the files that held them do go in.
TEST_F(Tarrist, NoSecretOfAnyPlaceLeavesInTheArchive) {
  std::vector<std::string> planted;
  std::set<std::string> mirrored;
  for (const SecretPlace& place : SecretPlaces()) {
    const std::string secret = "Pl4nt" + std::to_string(planted.size()) + "x" + std::to_string(::getpid() % 9973);
    SCOPED_TRACE(place.file + " [" + place.section + "] " + place.name);
    // The text the place holds the secret in.
    std::string stored;
    switch (place.form) {
      case SecretForm::kValue:
        stored = iequals(place.file, "popacct.dat") ? scrambled(secret) : secret;
        break;
      case SecretForm::kAddressLogin:
        stored = "http://web:" + secret + "@update.example/upd";
        break;
      case SecretForm::kRoutePassword:
        stored = "10.0.0.7:25," + secret;  // the short form
        break;
      case SecretForm::kSitePassword:
        stored = "ftp.example.test /upd siteuser " + secret + " 21";
        break;
      case SecretForm::kWholeFile:
        stored = secret;
        break;
      case SecretForm::kNone:
        FAIL() << "a place without a secret";
    }
    const std::string section = place.section == "*" ? "ID1" : place.section;
    const std::string name = place.name == "*" ? "plant.example" : place.name;
    switch (place.store) {
      case SecretStore::kIniFile:
        ASSERT_TRUE(profile_write_string(inst_ + "/" + place.file, section, name, stored));
        mirrored.insert(place.file);
        break;
      case SecretStore::kRegistry: {
        std::string key = section;
        if (key.ends_with("\\*")) key = key.substr(0, key.size() - 1) + "bob";
        ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, key, name, stored));
        break;
      }
      case SecretStore::kTextFile:
        ASSERT_TRUE(test::write_file(inst_ + "/" + place.file, stored + "\r\n"));
        break;
      case SecretStore::kSystemFile:
        ASSERT_TRUE(create_directories(dir_name(sysroot_path(place.file))));
        ASSERT_TRUE(test::write_file(sysroot_path(place.file), stored));
        break;
    }
    planted.push_back(secret);
  }
  // What the downloader and the tray monitor logged before addresses lost
  // their passwords.
  const std::string logged = "Pl4ntLog" + std::to_string(::getpid() % 9973);
  write(logs_ + "/Download.log", "Session started http://web:" + logged + "@update.example/upd\n");
  write(logs_ + "/AutoFtp.log", "Requested URL: https://u:" + logged + "@version.example/sendinfo?v=1\n");
  planted.push_back(logged);
  for (const std::string& ini : mirrored) {
    if (iequals(ini, "popacct.dat")) continue;  // the POP3 files have no mirror
    ASSERT_EQ(test::run_program({std::string(PX_BIN_DIR) + "/welbrin", inst_ + "/" + ini}).code, 0) << ini;
  }

  test::ProgramRun r = run("Ok,No");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string archive = inst_ + "/Debug/debugpxl.zip";
  const std::vector<std::string> names = entries(archive);
  for (const char* wanted :
       {"Parcelox.ini", "mxcache.ini", "popacct.dat", "ftpsites.txt", "httpsite.txt", "Parcelox.reg"})
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  const std::string logEntry = logs_.substr(1) + "/Download.log";
  EXPECT_NE(std::find(names.begin(), names.end(), logEntry), names.end()) << logEntry;
  const std::string content = test::run_program({unzip(), "-p", archive}).out;
  EXPECT_NE(content.find("http://web:****@update.example/upd"), std::string::npos);
  for (const std::string& secret : planted) {
    for (const std::string& form : {secret, scrambled(secret), hexBytes(secret)})
      EXPECT_EQ(content.find(form), std::string::npos) << secret << " as " << form;
  }
}

TEST_F(Tarrist, TheFamilysArchiveAndMail) {
  write(inst_ + "/Debug/debugpxl.zip", "an old archive");
  write(inst_ + "/DebInf.ini", "[General]\nWarningMailsFromUser=\nAdminEmailID=support@family.example\n");
  write(inst_ + "/Parcelox.ini", "[General]\nReportDirectory=" + logs_ +
                                     "\nAdminEmailID=admin@example.org\nLocalDomain=example.org\n"
                                     "WarningMailsFromUser=debug@example.org\n");
  test::ProgramRun r = run("Ok,Yes", {"1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(boxes(), (std::vector<std::string>{"Please type your Problem here ...",
                                               "Do you wish to send the debug information to Ivrel Administrator?"}));
  EXPECT_FALSE(path_exists(inst_ + "/Debug/debugpxl.zip"));
  EXPECT_EQ(test::run_program({unzip(), "-t", inst_ + "/Debug/debugivk.zip"}).code, 0);
  // The dialog kept the addresses it showed for the family.
  const std::string debinf = test::read_file(inst_ + "/DebInf.ini");
  EXPECT_NE(debinf.find("WarningMailsFromUser=debug@example.org"), std::string::npos) << debinf;
  const auto sent = mails(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from, "debug@example.org");
  EXPECT_EQ(sent[0].to, std::vector<std::string>{"support@family.example"});
  ASSERT_EQ(sent[0].shown.size(), 4u);
  EXPECT_EQ(sent[0].shown[0], "subject\tIvrel Debug files from example.org");
  EXPECT_EQ(sent[0].shown[3], "part\tapplication/zip\tattachment\tdebugivk.zip\tbase64");
  EXPECT_EQ(test::read_file(parts_ + "/debugivk.zip"), test::read_file(inst_ + "/Debug/debugivk.zip"));
}

TEST_F(Tarrist, RunsThatEndEarlyOrSendNothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string answers;
    std::vector<std::string> args;
    std::vector<std::string> boxes;
    bool archive;
  } cases[] = {
      {"an old archive that cannot go",
       [&] { ASSERT_TRUE(create_directories(inst_ + "/Debug/debugpxl.zip/x")); },
       "Ok",
       {},
       {"Unable to delete older DEBUGPXL.ZIP!"},
       false},
      {"the problem dialog cancelled", [] {}, "Cancel", {}, {"Please type your Problem here ..."}, false},
      {"no main ini",
       [&] { fs::remove(inst_ + "/Parcelox.ini"); },
       "Ok",
       {},
       {"Please type your Problem here ...", "Cannot find Parcelox.ini"},
       false},
      {"the family's sender is no address",
       [] {},
       "Ok",
       {"1"},
       {"Invalid eMail Address", "Please type your Problem here ..."},
       false},
      {"no mailer",
       [&] { fs::remove(inst_ + "/fennock"); },
       "Ok,Yes",
       {},
       {"Please type your Problem here ...", "Do you wish to send the debug information to Parcelox Administrator?",
        "Cannot find FENNOCK.EXE! Unable to mail debug information"},
       true},
      {"no administrator to mail",
       [&] { write(inst_ + "/Parcelox.ini", "[General]\nLocalDomain=x.example\n"); },
       "Ok,Yes",
       {},
       {"Please type your Problem here ...", "Do you wish to send the debug information to Parcelox Administrator?"},
       true},
      {"mail declined",
       [] {},
       "Ok,No",
       {},
       {"Please type your Problem here ...", "Do you wish to send the debug information to Parcelox Administrator?"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    test::ProgramRun r = run(c.answers, c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(file_exists(inst_ + "/Debug/debugpxl.zip") || file_exists(inst_ + "/Debug/debugivk.zip"), c.archive);
    EXPECT_TRUE(mails(false).empty());
    fs::remove(boxes_);
    fs::remove_all(inst_ + "/Debug");
    ASSERT_TRUE(test::install_program(PX_BIN_DIR, "fennock", inst_));
    SetUp();
  }
}

// The copies are staged in the user's temporary folder, not in "Debug";
// what a killed collector left there is cleared by the next run of its
// user, while a running collector's folder, another user's and folders of
// other names stay.
TEST_F(Tarrist, AKilledRunsStagingFolderIsClearedByTheNextRun) {
  const std::string temp = tmp_.mkdir("temp");
  const pid_t self = ::getpid();
  const std::uint64_t ticks = process_start_ticks(self);
  ASSERT_NE(ticks, 0u);
  const std::string stem = temp + "/tarrist-" + std::to_string(self) + "-";
  // Our number under another start time: a process that has ended.
  const std::string killed = stem + std::to_string(ticks + 1) + "-a1B2c3";
  const std::string running = stem + std::to_string(ticks) + "-d4E5f6";
  const std::string othersKilled = stem + std::to_string(ticks + 2) + "-g7H8i9";
  const std::string notOurs = temp + "/tarrist-notes";
  for (const std::string& dir : {killed, running, othersKilled, notOurs}) {
    write(dir + "/1", "[Config]\nPassword=********\n");
    EXPECT_EQ(::chmod(dir.c_str(), 0700), 0) << dir;
  }
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(othersKilled.c_str(), 65534, 65534), 0);
  }

  setenv("TMPDIR", temp.c_str(), 1);
  test::ProgramRun r = run("Ok,No");
  unsetenv("TMPDIR");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(file_exists(inst_ + "/Debug/debugpxl.zip"));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(temp))
    if (e.path().filename().string().starts_with("tarrist-")) left.insert(e.path().string());
  std::set<std::string> kept{running, notOurs};
  if (asRoot) kept.insert(othersKilled);
  EXPECT_EQ(left, kept);
  std::vector<std::string> debug;
  for (const auto& e : fs::directory_iterator(inst_ + "/Debug")) debug.push_back(e.path().filename().string());
  EXPECT_EQ(debug, std::vector<std::string>{"debugpxl.zip"});
}

// A registry the collector cannot read is no mail server without files: it
// says so in a box, and the package is made all the same.
TEST_F(Tarrist, ARegistryThatCannotBeReadIsSaid) {
  ASSERT_TRUE(set_platform_facts({true, true}));  // WIN.INI's [Parcelox] lives in the registry too
  const std::string section = "Software\\Tarnbridge\\WIN.INI\\Parcelox";
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, section, "InstallDirectory", inst_ + "/"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, section, "cgatepro", "1"));
  test::UnreadableRegistryValue unreadable("HKLM\\" + section + "\\cgatepro");
  test::ProgramRun r = run("Ok,Ok,No");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 3u) << testing::PrintToString(shown);
  EXPECT_EQ(shown[0], "Please type your Problem here ...");
  EXPECT_EQ(shown[1].rfind("The registry cannot be read: ", 0), 0u) << shown[1];
  EXPECT_NE(shown[1].find("cgatepro"), std::string::npos) << shown[1];
  EXPECT_EQ(shown[2], "Do you wish to send the debug information to Parcelox Administrator?");
  EXPECT_EQ(test::run_program({unzip(), "-t", inst_ + "/Debug/debugpxl.zip"}).code, 0);
}

// A file of the selection that is there and cannot be read whole (a FIFO
// in the report log's place) is named in a box, never left out unsaid; the
// package is made from the others.
TEST_F(Tarrist, AFileItCannotReadWholeIsSaid) {
  fs::remove(logs_ + "/report.log");
  ASSERT_TRUE(test::plant(logs_ + "/report.log", test::Planted::kFifo));
  test::ProgramRun r = run("Ok,Ok,No");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 3u) << testing::PrintToString(shown);
  EXPECT_EQ(shown[1].rfind("These files cannot be read whole and are not in the debug information:", 0), 0u)
      << shown[1];
  EXPECT_NE(shown[1].find(logs_ + "/report.log: it is a FIFO"), std::string::npos) << shown[1];
  EXPECT_EQ(shown[2], "Do you wish to send the debug information to Parcelox Administrator?");
  const std::string archive = inst_ + "/Debug/debugpxl.zip";
  EXPECT_EQ(test::run_program({unzip(), "-t", archive}).code, 0);
  const std::vector<std::string> names = entries(archive);
  EXPECT_EQ(std::find(names.begin(), names.end(), logs_.substr(1) + "/report.log"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Parcelox.ini"), names.end());
}

// Where nobody can answer its questions (no display, no platform chosen, no
// test seam), the collector waits for no click: it says so and ends with 1,
// having collected nothing.
TEST_F(Tarrist, WithoutADisplayItSaysSoAndEnds) {
  unsetenv("PARCELOX_MSGBOX_LOG");
  const std::string err = tmp_.sub("stderr.txt");
  StartOptions o;
  o.working_dir = tmp_.str();
  o.extra_env = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "PARCELOX_SCREENSHOT_DIR="};
  const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  o.stderr_fd = fd;
  const long code = run_and_wait({inst_ + "/tarrist"}, o, 60000);
  ::close(fd);
  EXPECT_EQ(code, 1);
  EXPECT_NE(test::read_file(err).find("tarrist: no display"), std::string::npos) << test::read_file(err);
  EXPECT_FALSE(path_exists(inst_ + "/Debug"));
  EXPECT_TRUE(mails(false).empty());
}

TEST_F(Tarrist, ASecondCollectorEndsAtOnce) {
  auto held = NamedMutex::create("SendDebug", true);
  ASSERT_NE(held, nullptr);
  test::ProgramRun r = run("Ok,Yes");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(path_exists(inst_ + "/Debug"));
}

// A collector whose single-instance lock cannot be made (another member's
// link in its place in the system root) is no second collector: it says why
// and ends with 1, collecting nothing; the link's target stays as it was.
TEST_F(Tarrist, ALockThatCannotBeMadeIsSaidNotTakenForASecondCollector) {
  const std::string target = tmp_.sub("theirs");
  ASSERT_TRUE(test::write_file(target, "theirs\n"));
  ASSERT_TRUE(create_directories(sys_ + "/named"));
  std::filesystem::create_symlink(target, sys_ + "/named/SendDebug");
  test::ProgramRun r = run("Ok,Yes");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("single-instance lock \"SendDebug\""), std::string::npos) << r.err;
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(boxes()[0].find("cannot start"), std::string::npos) << boxes()[0];
  EXPECT_FALSE(path_exists(inst_ + "/Debug"));
  EXPECT_EQ(test::read_file(target), "theirs\n");
}

}  // namespace
}  // namespace px
