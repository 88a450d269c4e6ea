// The BinHex tool against an independent BinHex 4.0 coder written in Python
// (test-only oracle; Python's own binhex module is gone since 3.11, its CRC
// binascii.crc_hqx is still there and is used here).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

// Python program that SetUp writes to disk and the tests run. Runs of four or more equal bytes
// become the byte, 0x90 and the count, so five "A" give 41 90 05. The count includes the byte
// already written, which is why unrle adds n - 1, and it stops at 255 to fit one byte. A literal
// 0x90 is coded 90 00. In decode, p skips the name, a zero byte and ten bytes of type, creator and
// flags to reach the two lengths. A wrong check sum trips an assert, so the exit code is not 0.
const char* kOracle = R"PY(
import sys, binascii
A = b'!"#$%&\'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr'

def rle(data):
    out = bytearray(); i = 0
    while i < len(data):
        b = data[i]; j = i
        while j < len(data) and data[j] == b and j - i < 255: j += 1
        lit = b'\x90\x00' if b == 0x90 else bytes([b])
        out += lit + bytes([0x90, j - i]) if j - i >= 4 else lit * (j - i)
        i = j
    return bytes(out)

def unrle(data):
    out = bytearray(); i = 0
    while i < len(data):
        b = data[i]; i += 1
        if b == 0x90:
            n = data[i]; i += 1
            if n == 0: out.append(0x90)
            else: out += bytes([out[-1]]) * (n - 1)
        else: out.append(b)
    return bytes(out)

def crc(b): return binascii.crc_hqx(b, 0).to_bytes(2, 'big')

def encode(name, data, rsrc):
    hdr = bytes([len(name)]) + name + b'\0' + b'TEXTttxt' + b'\0\0' + len(data).to_bytes(4, 'big') + len(rsrc).to_bytes(4, 'big')
    s = rle(hdr + crc(hdr) + data + crc(data) + rsrc + crc(rsrc))
    bits = ''.join(format(b, '08b') for b in s)
    bits += '0' * (-len(bits) % 6)
    text = b':' + bytes(A[int(bits[k:k + 6], 2)] for k in range(0, len(bits), 6)) + b':'
    lines = [text[k:k + 64] for k in range(0, len(text), 64)]
    return b'(This file must be converted with BinHex 4.0)\r\n\r\n' + b'\r\n'.join(lines) + b'\r\n'

def decode(text):
    body = text[text.index(b':', text.index(b'(This file')) + 1:]
    body = body[:body.index(b':')]
    vals = [A.index(c) for c in body if c not in b'\r\n\t ']
    bits = ''.join(format(v, '06b') for v in vals)
    s = unrle(bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits) - 7, 8)))
    n = s[0]; name = s[1:1 + n]; p = 1 + n + 1 + 10
    dl = int.from_bytes(s[p:p + 4], 'big'); p += 8
    assert crc(s[:p]) == s[p:p + 2]; p += 2
    data = s[p:p + dl]
    assert crc(data) == s[p + dl:p + dl + 2]
    return name, data

if sys.argv[1] == 'encode':  # groups of: name, resource fork in hex, input, output
    args = sys.argv[2:]
    for k in range(0, len(args), 4):
        with open(args[k + 2], 'rb') as f: data = f.read()
        with open(args[k + 3], 'wb') as f: f.write(encode(args[k].encode('latin-1'), data, bytes.fromhex(args[k + 1])))
else:
    with open(sys.argv[2], 'rb') as f: name, data = decode(f.read())
    with open(sys.argv[3], 'wb') as f: f.write(data)
    print(name.decode('latin-1'), end='')
)PY";

// Runs a program found through PATH with `cwd` as its working directory and collects its standard
// output, while its standard error stays that of the test. Returns the exit code, or -1 when the
// pipe cannot be made or the program did not exit normally. 127 means that the directory change or
// the start itself failed.
int RunProgram(const std::vector<std::string>& argv, const std::string& cwd, std::string* out = nullptr) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit ends the child at once, so it never goes on running
    // tests as a second copy of the test program.
    _exit(127);
  }
  // The parent has to give up its own write end first, otherwise the read loop would never see the
  // end of the output. Reading to the end before waitpid also matters: a child with more output
  // than the pipe holds would block and never exit.
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fixture that gives a test a temporary directory holding the oracle script and the coded inputs,
// with a subdirectory work/ in which the tool decodes. Keeping the inputs outside work/ means that
// what appears there comes from the tool or was put there by the test on purpose.
class BinHexTool : public testing::Test {
 protected:
  void SetUp() override {
    // Static, so Python is looked for once per test process. Skipping in SetUp also keeps the test
    // body from running.
    static const bool have_python = system("python3 -c 'import binascii' >/dev/null 2>&1") == 0;
    if (!have_python) GTEST_SKIP() << "python3 missing";
    dir_ = tmp_.str();
    fs::create_directories(dir_ + "/work");
    px::test::write_file(dir_ + "/oracle.py", kOracle);
    bh_ = std::string(PX_BIN_DIR) + "/bh";
  }

  // The resource fork is given in hex because it travels as a command line argument, which cannot
  // hold zero bytes. The data fork goes through a file and may hold anything.
  struct Input {
    std::string name;
    std::string data;
    std::string rsrc_hex;
  };
  // Encodes each input with the oracle (one run, Python starts slowly);
  // returns the .hqx paths.
  std::vector<std::string> OracleEncode(const std::vector<Input>& inputs) {
    std::vector<std::string> argv = {"python3", dir_ + "/oracle.py", "encode"}, out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      std::string plain = dir_ + "/plain" + std::to_string(i), hqx = dir_ + "/in" + std::to_string(i) + ".hqx";
      px::test::write_file(plain, inputs[i].data);
      // Four arguments per input, in the order in which the oracle's encode loop takes them in
      // steps of four. An empty rsrc_hex still has to be passed as an empty argument, or the later
      // groups would shift.
      argv.insert(argv.end(), {inputs[i].name, inputs[i].rsrc_hex, plain, hqx});
      out.push_back(hqx);
    }
    EXPECT_EQ(RunProgram(argv, dir_), 0);
    return out;
  }
  // Name under which the tool logged the decoded file, or "" when the log has no such entry. The 9
  // is the length of "filename:". If no line end follows, the length wraps to a huge value and
  // substr stops at the end of the log.
  std::string LoggedName() {
    std::string log = px::test::read_file(work() + "/BH.LOG");
    std::size_t at = log.find("filename:");
    if (at == std::string::npos) return "";
    return log.substr(at + 9, log.find('\n', at) - at - 9);
  }
  std::string work() const { return dir_ + "/work"; }

  px::test::TempDir tmp_{"bh"};
  std::string dir_, bh_;
};

// Repeatable test data aimed at the run-length coding. About a quarter of the steps add a run of 1
// to 300 equal bytes, which can pass the 255 limit of one count, a quarter add 1 to 6 run marks,
// and the rest add single bytes. The last step may overshoot, so the result is cut to `size`.
std::string Sample(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < size) {
    switch (gen() % 4) {
      case 0:
        s += std::string(1 + gen() % 300, static_cast<char>(gen()));
        break;  // runs
      case 1:
        s += std::string(1 + gen() % 6, '\x90');
        break;  // the run mark itself
      default:
        s += static_cast<char>(gen());
        break;
    }
  }
  s.resize(size);
  return s;
}

TEST_F(BinHexTool, DecodesWhatAnIndependentEncoderWrote) {
  // 0 gives an empty data fork, and 70000 needs more than the low 16 bits of the length field.
  const std::vector<std::size_t> sizes = {0, 1, 3, 1000, 70000};
  std::vector<Input> inputs;
  for (std::size_t size : sizes)
    inputs.push_back({"Report 2024.doc", Sample(size, static_cast<unsigned>(size)), "00112233"});
  std::vector<std::string> hqx_files = OracleEncode(inputs);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::string& data = inputs[i].data;
    const std::string& hqx = hqx_files[i];
    // Each round starts with an empty work/, since all inputs carry the same name: a file left
    // over would make the tool choose another one.
    fs::remove_all(work());
    fs::create_directories(work());
    EXPECT_EQ(RunProgram({bh_, "-xqD", hqx}, work()), 0);
    EXPECT_EQ(LoggedName(), "Report 2024.doc");
    EXPECT_EQ(px::test::read_file(work() + "/Report 2024.doc"), data);
  }
}

// Every file a Mac unpacker makes of the text, as hexbin (macutils) writes
// them in fork form (-3): each data fork and each resource fork that holds
// anything, of every BinHex stream the text holds. The tool writes each
// one, the first data fork as the decoded file, the others logged as
// further files ("fork:", "rsrc:") under the names the unpacker shows them by.
TEST_F(BinHexTool, WritesEveryForkAMacUnpackerShows) {
  if (system("command -v hexbin >/dev/null 2>&1") != 0) GTEST_SKIP() << "hexbin missing (apt-get install macutils)";
  const std::string data = Sample(2000, 11), rsrc = Sample(300, 12), second = Sample(500, 13);
  std::string rsrc_hex;
  // The unsigned type keeps bytes from 0x80 up from being sign-extended, which would print more
  // than two digits. The buffer holds two digits and the closing zero.
  for (unsigned char c : rsrc) {
    char x[3];
    std::snprintf(x, sizeof x, "%02x", c);
    rsrc_hex += x;
  }
  const std::vector<std::string> hqx =
      OracleEncode({{"a.txt", data, rsrc_hex}, {"evil.com", second, ""}, {"plain.doc", data, ""}});
  // The cases cover a resource fork, a second stream after ordinary text, a second stream directly
  // behind the first together with a resource fork, and a plain single fork.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"resource fork", px::test::read_file(hqx[0])},
      {"second stream", px::test::read_file(hqx[2]) + "\r\nand another\r\n\r\n" + px::test::read_file(hqx[1])},
      {"both", px::test::read_file(hqx[0]) + px::test::read_file(hqx[1])},
      {"one data fork", px::test::read_file(hqx[2])},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir_ + "/in.hqx", shown = dir_ + "/shown";
    px::test::write_file(in, c.text);
    fs::remove_all(shown);
    fs::create_directories(shown);
    ASSERT_EQ(RunProgram({"hexbin", "-3", in}, shown), 0);
    // What hexbin shows: name -> bytes ("x.data" is shown as "x").
    std::map<std::string, std::string> want;
    for (const auto& e : fs::directory_iterator(shown)) {
      const std::string n = e.path().filename().string(), bytes = px::test::read_file(e.path().string());
      // The 5 removed characters are ".data", so "a.txt.data" is expected as "a.txt". Resource
      // forks keep their ending, and empty ones are not expected from the tool.
      if (e.path().extension() == ".data")
        want[n.substr(0, n.size() - 5)] = bytes;
      else if (e.path().extension() == ".rsrc" && !bytes.empty())
        want[n] = bytes;
    }
    fs::remove_all(work());
    fs::create_directories(work());
    ASSERT_EQ(RunProgram({bh_, "-xqD", in}, work()), 0);
    std::map<std::string, std::string> got;
    got[LoggedName()] = px::test::read_file(work() + "/" + LoggedName());
    const std::string log = px::test::read_file(work() + "/BH.LOG");
    // `at` stands on a line end and the line looked at is the one after it, so the first line of
    // the log is passed over. The last line may lack a line end, as substr then stops at the end
    // of the log.
    for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
      const std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
      if (line.rfind("fork:", 0) != 0 && line.rfind("rsrc:", 0) != 0) continue;
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      // Both prefixes are 5 characters long. Between prefix and tab stands the name of the file in
      // work/, after the tab the name the unpacker shows, and the latter is the key to compare by.
      got[line.substr(tab + 1)] = px::test::read_file(work() + "/" + line.substr(5, tab - 5));
    }
    // Comparing whole maps makes a missing fork, an extra one, a different name and different
    // bytes all fail.
    EXPECT_EQ(got, want);
  }
}

TEST_F(BinHexTool, EncodesSoTheIndependentDecoderAndItselfGetTheBytesBack) {
  std::string data = Sample(50000, 7);
  std::string file = dir_ + "/12345678.ATT";
  px::test::write_file(file, data);
  ASSERT_EQ(RunProgram({bh_, "-xqU", file}, dir_), 0);
  std::string hqx = file + ".HQX";
  std::string text = px::test::read_file(hqx);
  EXPECT_EQ(text.rfind("(This file must be converted with BinHex 4.0)\n:", 0), 0u);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);  // no empty line inside: the splitter stops there
  std::string name;
  // The oracle prints the name from the header without a line end, so it can be compared exactly.
  // An exit code of 0 also means that the check sums of header and data fork were right.
  ASSERT_EQ(RunProgram({"python3", dir_ + "/oracle.py", "decode", hqx, dir_ + "/back"}, dir_, &name), 0);
  EXPECT_EQ(name, "12345678.ATT");
  EXPECT_EQ(px::test::read_file(dir_ + "/back"), data);
  EXPECT_EQ(RunProgram({bh_, "-xqD", hqx}, work()), 0);
  EXPECT_EQ(px::test::read_file(work() + "/12345678.ATT"), data);
}

TEST_F(BinHexTool, NamesFromTheMailBecomeSafeBaseNamesThatReplaceNothing) {
  struct Case {
    std::string header_name;
    std::string expect;
  };
  // Only the part after the last "/" or ":" is kept, a line break becomes "_" and outer spaces go.
  // A name with nothing usable left becomes BINHEX.DAT, and one equal to the tool's own log gets a
  // "_" appended. The last case meets EXISTING.DOC, which counts as the same name despite its
  // case, so "1_" is put in front.
  const std::vector<Case> cases = {
      {"../../etc/evil.exe", "evil.exe"},
      {"Macintosh HD:Docs:note.txt", "note.txt"},
      {"a\nb", "a_b"},
      {"  lead.txt ", "lead.txt"},
      {"..", "BINHEX.DAT"},
      {"BH.LOG", "BH.LOG_"},
      {"x.nul", "x.nul_"},
      {"existing.doc", "1_existing.doc"},
  };
  std::vector<Input> inputs;
  for (const Case& c : cases) inputs.push_back({c.header_name, "payload", ""});
  std::vector<std::string> hqx_files = OracleEncode(inputs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string& hqx = hqx_files[i];
    SCOPED_TRACE(c.header_name);
    fs::remove_all(work());
    fs::create_directories(work());
    px::test::write_file(work() + "/EXISTING.DOC", "keep me");
    EXPECT_EQ(RunProgram({bh_, "-xqD", hqx}, work()), 0);
    EXPECT_EQ(LoggedName(), c.expect);
    EXPECT_EQ(px::test::read_file(work() + "/" + c.expect), "payload");
    EXPECT_EQ(px::test::read_file(work() + "/EXISTING.DOC"), "keep me");
    for (const auto& e : fs::directory_iterator(work())) EXPECT_TRUE(e.is_regular_file()) << e.path();
  }
  // work() lies directly below dir_, so a file written one level up would show here.
  EXPECT_FALSE(fs::exists(dir_ + "/evil.exe"));
}

TEST_F(BinHexTool, DamagedDataFailsButKeepsWhatDecoded) {
  std::string data = Sample(3000, 3);
  std::string text = px::test::read_file(OracleEncode({{"d.bin", data, ""}})[0]);
  // Change one data character well after the header.
  std::size_t at = text.size() / 2;
  while (text[at] == '\r' || text[at] == '\n') ++at;
  // The character always changes, and both letters belong to the BinHex alphabet. The damage
  // therefore cannot be noticed as a foreign character, only from what is decoded.
  text[at] = text[at] == 'A' ? 'B' : 'A';
  px::test::write_file(dir_ + "/bad.hqx", text);
  EXPECT_EQ(RunProgram({bh_, "-xqD", dir_ + "/bad.hqx"}, work()), 1);
  EXPECT_EQ(LoggedName(), "d.bin");
  EXPECT_NE(px::test::read_file(work() + "/BH.LOG").find("error:"), std::string::npos);

  struct Broken {
    const char* what;
    std::string text;
  };
  // None of these gets as far as a complete header, hence no logged name. In the last one, four
  // characters of 6 bits give just three bytes, while a header with an empty name and its check
  // sum takes 22.
  const std::vector<Broken> broken = {
      {"no data", "(This file must be converted with BinHex 4.0)\n"},
      {"foreign character", "(This file must be converted with BinHex 4.0)\n:!!~~~:\n"},
      {"no closing colon", "(This file must be converted with BinHex 4.0)\n:!!!!"},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.what);
    fs::remove_all(work());
    fs::create_directories(work());
    px::test::write_file(dir_ + "/b.hqx", b.text);
    EXPECT_EQ(RunProgram({bh_, "-xqD", dir_ + "/b.hqx"}, work()), 1);
    EXPECT_EQ(LoggedName(), "");
  }
  // Wrong command lines also end with 1: decoding without a file, and asking for decoding and
  // encoding at once.
  EXPECT_EQ(RunProgram({bh_, "-xqD"}, work()), 1);
  EXPECT_EQ(RunProgram({bh_, "-xqDU", dir_ + "/b.hqx"}, work()), 1);
}

}  // namespace
