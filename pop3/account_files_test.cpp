/*
 * Checks the readers and the password scramble behind the POP3 downloader's popserv.dat and
 * popacct.dat. The password tests work on strings alone, while the AccountFiles fixture writes
 * both files into a temporary directory and hands that directory to ReadRunSettings, ReadAccounts,
 * HostPort or EngineSpoolDirectory. Most of these tests join the two halves: a password encoded
 * here goes into the file text and has to come back decoded in the account. An account that cannot
 * be served is checked twice, by its absence from the result and by the reason given in left_out.
 */
#include "pop3/account_files.h"

#include <gtest/gtest.h>

#include "platform/testsupport.h"
#include "platform/text.h"

namespace px::pop3 {
namespace {

using namespace std::string_literals;

// Codes are given as ints so that values above 127 can be written as numbers; the cast makes each
// one a single byte, whatever the sign of char.
std::string Bytes(std::initializer_list<int> codes) {
  std::string out;
  for (int c : codes) out += static_cast<char>(c);
  return out;
}

// The stored form is the key byte followed by each character plus the key: with key 100, 'a' (97)
// becomes 197, 'b' 198 and 'c' 199. Decoding takes the key from the first byte, so no key is
// passed to it.
TEST(PasswordScramble, KnownFormsAndRoundTrip) {
  EXPECT_EQ(ScramblePassword("abc", 100), Bytes({100, 197, 198, 199}));
  EXPECT_EQ(DecodePassword(Bytes({100, 197, 198, 199})), "abc");
  // A sum of 256 or more wraps by 255.
  EXPECT_EQ(ScramblePassword(Bytes({200}), 100), Bytes({100, 45}));
  // Decoding undoes the wrap: 200 + 100 = 300 was stored as 300 - 255 = 45, and 45 - 100 = -55
  // comes back as -55 + 255 = 200.
  EXPECT_EQ(DecodePassword(Bytes({100, 45})), Bytes({200}));

  // Bytes 0 and 255 are left out because the wrap by 255 cannot tell them apart: 0 + k is k, and
  // 255 + k wraps to k as well. The other 254 bytes must survive under each key from 33 to 125.
  std::string all;
  for (int c = 1; c <= 254; ++c) all += static_cast<char>(c);
  for (int k = 33; k <= 125; ++k) EXPECT_EQ(DecodePassword(ScramblePassword(all, k)), all) << k;
}

TEST(PasswordScramble, DrawnKeyGivesTextAnIniValueKeeps) {
  std::mt19937 random(1);
  for (int i = 0; i < 300; ++i) {
    std::string password;
    // Printable text always finds a key; other bytes may find none, and
    // then nothing is stored.
    const bool printable = i % 2 == 0;
    // Lengths run from 1 to 12. Even rounds give characters 32 to 126, odd rounds bytes 1 to 254.
    // Round 0 is a single blank, which trims to nothing: the stored form is then the key alone and
    // decodes to an empty password.
    for (int j = 0; j < 1 + i % 12; ++j)
      password += static_cast<char>(printable ? 32 + (i * 31 + j * 17) % 95 : 1 + (i * 31 + j * 17) % 254);
    // One generator serves all rounds, so each call draws its key from where the last one left
    // off, and the fixed seed makes a failing round repeatable.
    const auto stored = EncodePassword(password, random);
    if (!printable && !stored) continue;
    ASSERT_TRUE(stored) << i;
    EXPECT_NE((*stored)[0], ',');
    // Quotes, commas and control characters must not occur anywhere in the stored text, key
    // included. The cast matters: where char is signed, a stored byte such as 197 would otherwise
    // compare as negative and fail the test against 32.
    for (const char c : *stored) {
      EXPECT_GE(static_cast<unsigned char>(c), 32) << i;
      EXPECT_TRUE(c != '"' && c != ',' && c != '\'' && c != 127) << i;
    }
    EXPECT_NE(stored->back(), ' ');
    // The stored form's first character is the key; trimming matches the editor.
    std::string trimmed = password;
    // EncodePassword drops white space at both ends before it scrambles, so the decoded text is
    // compared with the trimmed password: " ab " would come back as "ab".
    while (!trimmed.empty() &&
           (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\r' || trimmed.back() == '\n'))
      trimmed.pop_back();
    while (!trimmed.empty() && (trimmed[0] == ' ' || trimmed[0] == '\t' || trimmed[0] == '\r' || trimmed[0] == '\n'))
      trimmed.erase(0, 1);
    EXPECT_EQ(DecodePassword(*stored), trimmed) << i;
  }
  // Bytes 255 and 0 are refused rather than stored, since neither could be decoded with certainty.
  // The explicit length 3 is needed: without it the string would end at the NUL and hold just "a".
  EXPECT_FALSE(EncodePassword(Bytes({'a', 255}), random));
  EXPECT_FALSE(EncodePassword(std::string("a\0b", 3), random));
}

TEST(PasswordScramble, KeyFortyFourIsNeverUsed) {
  // Every seed: the key character is never a comma.
  for (unsigned seed = 0; seed < 2000; ++seed) {
    // A fresh generator for each seed tests the first key drawn, which a single long-running
    // generator would exercise only once.
    std::mt19937 random(seed);
    EXPECT_NE((*EncodePassword("x", random))[0], 44);
  }
}

class AccountFiles : public ::testing::Test {
 protected:
  // Replaces both files, so one test can call it repeatedly with different contents. A failed
  // ASSERT in here ends this helper and marks the test failed, but the calling test runs on.
  void Write(const std::string& serv, const std::string& acct) {
    ASSERT_TRUE(test::write_file(dir_ + "/popserv.dat", serv));
    ASSERT_TRUE(test::write_file(dir_ + "/popacct.dat", acct));
  }
  test::TempDir tmp_{"acctfiles"};
  std::string dir_ = tmp_.str();
};

TEST_F(AccountFiles, ActiveAccountsOfActiveHostsInOrder) {
  std::mt19937 random(3);
  // The password holds a blank, a comma and double quotes, so its return in accounts[0] shows that
  // such characters survive the way through the ini file.
  const std::string pw = *EncodePassword("se cret,\"x\"", random);
  Write(
      "[config]\r\nactive=1\r\n[USR:pop.one]\r\nID1=1\r\nID2=1\r\nID3=1\r\nID4=1\r\n[pop.one]\r\nactive=1\r\n"
      "Port=8080\r\n[USR:pop.off]\r\nID5=1\r\n[pop.off]\r\nactive=0\r\n[USR:pop.two]\r\nID6=1\r\n[pop.two]\r\n"
      "Active=1\r\nPort=70000\r\n",
      "[ID1]\r\nUSR=Ann\r\nPassword=" + pw +
          "\r\nMPOP=0\r\nADR=a@x.test,b@x.test\r\nDEL=-1\r\nSIZ=5\r\nActive=1\r\n"
          "[ID2]\r\nUSR=wild\r\nPassword=" +
          pw +
          "\r\nMPOP=2\r\nActive=1\r\n"  // wildcard without MPOPField
          "[ID3]\r\nUSR=multi\r\nPassword=" +
          pw +
          "\r\nMPOP=1\r\nMPOPField=X-Rcpt\r\nActive=1\r\n"
          "[ID4]\r\nUSR=off\r\nPassword=" +
          pw +
          "\r\nMPOP=0\r\nADR=c@x.test\r\nActive=0\r\n"
          "[ID5]\r\nUSR=hostoff\r\nPassword=" +
          pw +
          "\r\nMPOP=0\r\nADR=c@x.test\r\nActive=1\r\n"
          "[ID6]\r\nUSR=w\r\nPassword=" +
          pw + "\r\nMPOP=2\r\nMPOPField=A.Test\r\nActive=1\r\nMessagepath=/var/x\r\n");
  // Three of the six accounts remain: ID2 is a wildcard account without a domain, ID4 is switched
  // off itself, and ID5 is on but belongs to a host that is off. The order is that of the host
  // lists in popserv.dat, not a sorted one.
  const auto accounts = ReadAccounts(dir_);
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].id, "ID1");
  EXPECT_EQ(accounts[0].user, "ann");
  EXPECT_EQ(accounts[0].password, "se cret,\"x\"");
  EXPECT_EQ(accounts[0].keep_days, "-1");
  EXPECT_EQ(accounts[0].targets, (std::vector<std::string>{"a@x.test", "b@x.test"}));
  EXPECT_EQ(accounts[1].id, "ID3");
  EXPECT_EQ(accounts[1].type, AccountType::kMultiPop);
  // A multi-POP target becomes a header name to search for, in lower case and with its colon:
  // X-Rcpt is read as "x-rcpt:". A wildcard domain is lowered too, but gets no colon.
  EXPECT_EQ(accounts[1].targets, std::vector<std::string>{"x-rcpt:"});
  EXPECT_EQ(accounts[2].host, "pop.two");
  EXPECT_EQ(accounts[2].targets, std::vector<std::string>{"a.test"});
  EXPECT_EQ(accounts[2].message_path, "/var/x");

  EXPECT_EQ(HostPort(dir_, "pop.one", "110"), "8080");
  // Port=70000 is above 65535, so the caller's default is used, just as for pop.off, which has no
  // Port line.
  EXPECT_EQ(HostPort(dir_, "pop.two", "110"), "110");
  EXPECT_EQ(HostPort(dir_, "pop.off", "995"), "995");
}

TEST_F(AccountFiles, RunSettings) {
  const std::string spool = tmp_.sub("");
  Write("[Config]\r\nactive=1\r\nostranepath=" + dir_ + "\r\nMessagePath=" + dir_ +
            "\r\nthisdomain=A.Test\r\n"
            "timeoutminutes=5\r\n",
        "");
  RunSettings s = ReadRunSettings(dir_);
  EXPECT_FALSE(s.bad);
  EXPECT_EQ(s.timeout_minutes, 5);
  EXPECT_EQ(s.thisdomain, "a.test");
  EXPECT_EQ(s.extension, "msg");
  // No LogPath is given, so logs go to the directory of the account files.
  EXPECT_EQ(s.log_path, dir_);
  EXPECT_EQ(s.fields.front(), "to:");
  EXPECT_EQ(s.fields.back(), "x-apparently-to:");
  // Reading the settings also writes: the file had no Messageextention line, and the default "msg"
  // has been added to it.
  EXPECT_NE(test::read_file(dir_ + "/popserv.dat").find("Messageextention=msg"), std::string::npos);

  const struct {
    const char* line;
    bool bad;
  } cases[] = {
      {"timeoutminutes=0", true}, {"timeoutminutes=x", true},      {"noofmsgtodownload=-1", true},
      {"maxtries=0", true},       {"noofmsgtodownload=10", false}, {"maxtries= 4 ", false},
  };
  // Each line is the last one in [Config], below settings that are good on their own, so it alone
  // decides the result. Zero is refused for the time-out and the tries, and blanks around a number
  // are accepted, as in "maxtries= 4 ".
  for (const auto& c : cases) {
    Write("[Config]\r\nactive=1\r\nostranepath=" + dir_ + "\r\nMessagePath=" + dir_ + "\r\n" + c.line + "\r\n", "");
    EXPECT_EQ(ReadRunSettings(dir_).bad, c.bad) << c.line;
  }
  Write("[Config]\r\nactive=1\r\nostranepath=" + dir_ + "/none\r\nMessagePath=" + dir_ + "\r\n", "");
  EXPECT_TRUE(ReadRunSettings(dir_).bad);
  // With the downloader switched off the directories are not demanded: the same settings with
  // active=1 and a missing directory are bad.
  Write("[Config]\r\nactive=0\r\n", "");
  EXPECT_FALSE(ReadRunSettings(dir_).bad);
  EXPECT_FALSE(ReadRunSettings(dir_).active);
}

// `text` as UTF-16 little-endian with its byte-order mark, as a Windows
// editor saves an 8-bit file (a scrambled password included) in Unicode.
std::string Utf16(std::string_view text) { return "\xFF\xFE" + cp1252_to_utf16(text, false); }

// Account files are read whole in their own encoding, or not at all: one
// that cannot be read whole is named with the reason, whether or not the
// downloader is switched on; a spool directory that is a file says so.
TEST_F(AccountFiles, FilesReadWholeOrNamedWithTheReason) {
  const std::string serv = "[Config]\r\nactive=1\r\nostranepath=" + dir_ + "\r\nMessagePath=" + dir_ +
                           "\r\nMessageextention=msg\r\n[USR:pop.one]\r\nID1=1\r\n[pop.one]\r\nactive=1\r\n";
  // Key 40 turns "pw" (112, 119) into bytes 152 and 159. Both lie above 127, where Windows-1252
  // and UTF-16 differ, so the password decodes only if the UTF-16 text is brought back to the same
  // 8-bit bytes.
  const std::string acct =
      "[ID1]\r\nUSR=ann\r\nPassword=" + ScramblePassword("pw", 40) + "\r\nMPOP=0\r\nADR=a@x.test\r\nActive=1\r\n";
  // The NUL is at offset 20 because "[Config]\r\n" and "active=0\r\n" take 10 bytes each. The s
  // suffix keeps the text behind it, and active=0 shows that the problem is reported for a
  // downloader that is off.
  const std::string stray_nul = "[Config]\r\nactive=0\r\n\0[USR:pop.one]\r\nID1=1\r\n"s;
  // In the binary case seven bytes precede the first NUL, hence offset 7. Its literal is split
  // after \x7F because the E that follows is a hex digit and would be read as part of the escape.
  struct Case {
    const char* what;
    std::string serv, acct;
    const char* problem;  // part of the problem; null: the settings are good
  } cases[] = {
      {"both in UTF-16", Utf16(serv), Utf16(acct), nullptr},
      {"popserv.dat with a stray NUL", stray_nul, acct, "popserv.dat whole: it holds a NUL byte at offset 20"},
      {"popacct.dat cut short", serv, Utf16(acct) + "x", "popacct.dat whole: it is UTF-16 text with an odd number"},
      {"popacct.dat binary", serv,
       "\x7F"
       "ELF\x02\x01\x01\0\0\0\x02\0>\0"s,
       "popacct.dat whole: it holds a NUL byte at offset 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.serv, c.acct);
    const RunSettings s = ReadRunSettings(dir_);
    EXPECT_EQ(s.unreadable, c.problem != nullptr) << s.problem;
    EXPECT_EQ(s.bad, c.problem != nullptr);
    if (c.problem) {
      EXPECT_NE(s.problem.find(c.problem), std::string::npos) << s.problem;
      continue;
    }
    EXPECT_TRUE(s.active);
    const auto accounts = ReadAccounts(dir_);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].password, "pw");
    EXPECT_EQ(accounts[0].targets, std::vector<std::string>{"a@x.test"});
  }

  std::filesystem::remove(dir_ + "/popacct.dat");
  std::filesystem::create_directory(dir_ + "/popacct.dat");
  RunSettings s = ReadRunSettings(dir_);
  EXPECT_TRUE(s.unreadable);
  EXPECT_NE(s.problem.find("popacct.dat whole: it is a directory"), std::string::npos) << s.problem;
  // The directory has to go before Write can create a plain popacct.dat under the same name again.
  std::filesystem::remove(dir_ + "/popacct.dat");

  const std::string file = dir_ + "/spool-file";
  ASSERT_TRUE(test::write_file(file, ""));
  Write("[Config]\r\nactive=1\r\nostranepath=" + dir_ + "\r\nMessagePath=" + file + "\r\n", "");
  s = ReadRunSettings(dir_);
  EXPECT_TRUE(s.bad);
  // A wrong setting in a file that was read whole makes the settings bad but not unreadable, so a
  // caller can tell the two apart.
  EXPECT_FALSE(s.unreadable);
  EXPECT_EQ(s.problem, "MessagePath " + file + " is not a directory");
}

// Directories named by settings come back as the file system spells them;
// the engine's spool is smtp.ini's OutDir beside the program.
TEST_F(AccountFiles, SettingDirectoriesFollowTheLetterCaseRule) {
  const std::string log = tmp_.mkdir("Log"), spool = tmp_.mkdir("spool/Out"), archive = tmp_.mkdir("Archive");
  Write("[Config]\r\nactive=1\r\nostranepath=" + dir_ + "\r\nMessagePath=" + dir_ + "/SPOOL/out/\r\nLogPath=" + dir_ +
            "/log\r\nArchiveEnabled=1\r\nArchiveDirectory=" + dir_ + "/ARCHIVE\r\n",
        "");
  EXPECT_EQ(EngineSpoolDirectory(dir_), "");  // no smtp.ini
  ASSERT_TRUE(test::write_file(dir_ + "/SMTP.INI", "[Config]\r\nOutDir=Spool\\OUT\\\r\n"));
  const RunSettings s = ReadRunSettings(dir_);
  EXPECT_FALSE(s.bad);
  EXPECT_EQ(s.log_path, log);
  EXPECT_EQ(s.message_path, spool);
  EXPECT_EQ(s.archive_dir, archive);
  EXPECT_EQ(s.engine_spool, spool);
  ASSERT_TRUE(test::write_file(dir_ + "/SMTP.INI", "[Config]\r\nOutDir=" + spool + "\r\n"));
  EXPECT_EQ(EngineSpoolDirectory(dir_), spool);
}

TEST_F(AccountFiles, AccountsSwitchedOnThatCannotBeServedSayWhy) {
  std::mt19937 random(3);
  const std::string pw = *EncodePassword("pw", random);
  Write(
      "[config]\r\nactive=1\r\n[USR:pop.one]\r\nID1=1\r\nID2=1\r\nID3=1\r\nID4=1\r\nID5=1\r\nID6=1\r\nID7=1\r\n"
      "ID8=1\r\nID9=1\r\nID10=1\r\nID11=1\r\nID12=1\r\nID13=1\r\nID14=1\r\n"
      "[pop.one]\r\nactive=1\r\n",
      "[ID1]\r\nUSR=nopw\r\nPassword=\r\nMPOP=0\r\nADR=a@x.test\r\nActive=1\r\n"
      "[ID2]\r\nUSR=notype\r\nPassword=" +
          pw +
          "\r\nMPOP=7\r\nADR=a@x.test\r\nActive=1\r\n"
          "[ID3]\r\nUSR=noadr\r\nPassword=" +
          pw +
          "\r\nMPOP=0\r\nActive=1\r\n"
          "[ID4]\r\nUSR=nofield\r\nPassword=" +
          pw +
          "\r\nMPOP=1\r\nActive=1\r\n"
          "[ID5]\r\nUSR=off\r\nPassword=\r\nMPOP=0\r\nActive=0\r\n"
          "[ID6]\r\nUSR=good\r\nPassword=" +
          pw + "\r\nMPOP=2\r\nMPOPField=x.test\r\nActive=1\r\n" +
          // Lists that name nothing: an empty one, only a comma and blanks.
          "[ID7]\r\nUSR=emptyadr\r\nPassword=" + pw + "\r\nMPOP=0\r\nADR=\r\nActive=1\r\n" +
          "[ID8]\r\nUSR=commaadr\r\nPassword=" + pw + "\r\nMPOP=0\r\nADR= , \r\nActive=1\r\n" +
          "[ID9]\r\nUSR=emptydomain\r\nPassword=" + pw + "\r\nMPOP=2\r\nMPOPField=\r\nActive=1\r\n" +
          // No password or user name to log in with: a key that is missing,
          // empty or blank, a password stored as "*" or as its key alone.
          "[ID10]\r\nUSR=pwmissing\r\nMPOP=0\r\nADR=a@x.test\r\nActive=1\r\n"
          "[ID11]\r\nUSR=pwstar\r\nPassword=*\r\nMPOP=0\r\nADR=a@x.test\r\nActive=1\r\n"
          "[ID12]\r\nUSR=pwkeyonly\r\nPassword=" +
          pw.substr(0, 1) + "\r\nMPOP=0\r\nADR=a@x.test\r\nActive=1\r\n" + "[ID13]\r\nPassword=" + pw +
          "\r\nMPOP=0\r\nADR=a@x.test\r\nActive=1\r\n" + "[ID14]\r\nUSR=  \r\nPassword=" + pw +
          "\r\nMPOP=0\r\nADR=a@x.test\r\nActive=1\r\n");
  // Of the 14 accounts, ID6 is served and ID5 is switched off, so it is neither served nor
  // reported. The other twelve must be named with one reason each, in the order of the host's
  // list.
  std::vector<std::string> left_out;
  const auto accounts = ReadAccounts(dir_, &left_out);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].id, "ID6");
  EXPECT_EQ(left_out,
            (std::vector<std::string>{
                "ID1 (nopw @ pop.one): no password", "ID2 (notype @ pop.one): no account type",
                "ID3 (noadr @ pop.one): no forward address", "ID4 (nofield @ pop.one): no header field",
                "ID7 (emptyadr @ pop.one): no forward address", "ID8 (commaadr @ pop.one): no forward address",
                "ID9 (emptydomain @ pop.one): no wildcard domain", "ID10 (pwmissing @ pop.one): no password",
                "ID11 (pwstar @ pop.one): no password", "ID12 (pwkeyonly @ pop.one): no password",
                "ID13 ( @ pop.one): no user name", "ID14 ( @ pop.one): no user name"}));
}

// A host named like the settings section (any letter case) or like an
// account list takes nothing from the section of that name: its accounts
// are named as left out and the other hosts are served.
TEST_F(AccountFiles, ReservedSectionsAreNoHosts) {
  std::mt19937 random(3);
  const std::string pw = *EncodePassword("pw", random);
  // The reserved section would pass for an active host: [config] has active=1 and a port, and
  // [USR:pop.one] has Active=1. ID1 may therefore be refused only because of the host's name. That
  // Active line must not be reported as an account either.
  for (const std::string host : {"Config", "CONFIG", "config", "USR:pop.one"}) {
    SCOPED_TRACE(host);
    // [USR:pop.one] carries an Active of its own, as a hand-edited file may.
    Write("[config]\r\nactive=1\r\nPort=2110\r\n[USR:" + host +
              "]\r\nID1=1\r\n[USR:pop.one]\r\nID2=1\r\nActive=1\r\n"
              "[pop.one]\r\nactive=1\r\n",
          "[ID1]\r\nUSR=ann\r\nPassword=" + pw +
              "\r\nMPOP=0\r\nADR=a@x.test\r\nActive=1\r\n[ID2]\r\nUSR=bob\r\nPassword=" + pw +
              "\r\nMPOP=0\r\nADR=b@x.test\r\nActive=1\r\n");
    std::vector<std::string> left_out;
    const auto accounts = ReadAccounts(dir_, &left_out);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].id, "ID2");
    EXPECT_EQ(accounts[0].host, "pop.one");
    EXPECT_EQ(left_out, std::vector<std::string>{"ID1 (ann @ " + host + "): the host name is reserved in popserv.dat"});
  }
}

TEST(AccountLog, NameIsASafeBaseName) {
  EXPECT_EQ(AccountLogPath("/logs", "ann", "pop.x"), "/logs/ann@pop.x.log");
  EXPECT_EQ(AccountLogPath("/logs", "dom\\ann:1", "pop.x"), "/logs/dom_ann_1@pop.x.log");
  // Slashes, backslashes and colons become underscores, and a name that begins with a dot gets one
  // in front: "../../etc/x" turns into ".._.._etc_x" and then "_.._.._etc_x", a plain file name
  // inside the log directory.
  EXPECT_EQ(AccountLogPath("/logs", "../../etc/x", "h/y"), "/logs/_.._.._etc_x@h_y.log");
  EXPECT_EQ(AccountLogPath("", "ann", "h"), "ann@h.log");
}

}  // namespace
}  // namespace px::pop3
