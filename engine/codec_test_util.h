#pragma once
// Helpers shared by the codec tests: a temporary directory per test, whole
// file reads and writes, random data, and Python as a decoding oracle.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace codectest {

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("pxcodec-" + std::string(info ? info->name() : "x") + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

inline bool have_python() {
  static const bool ok = std::system("python3 -c 'import quopri, base64, binascii, email' >/dev/null 2>&1") == 0;
  return ok;
}

// Runs a Python snippet with argv[1] = input file, argv[2] = output file and
// returns the output file's bytes.
inline std::string python_decode(const std::string& snippet, const std::string& in, const std::string& out) {
  std::string script = out + ".py";
  write_file(script, "import sys, quopri, base64, binascii\n"
                     "src = open(sys.argv[1], 'rb').read()\n" +
                         snippet + "\nopen(sys.argv[2], 'wb').write(res)\n");
  std::string cmd = "python3 '" + script + "' '" + in + "' '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_file(out);
}

}  // namespace codectest
