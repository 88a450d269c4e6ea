#pragma once
// Helpers shared by the codec tests: random data, and Python as a decoding
// oracle.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testsupport.h"

namespace px::test {

inline std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

inline bool have_python() {
  static const bool ok = std::system("command -v python3 >/dev/null 2>&1") == 0;
  return ok;
}

// Runs a Python snippet once for every (input file, output file) pair: `src`
// holds the input's bytes and the snippet leaves the result in `res`, which
// goes to the output file. One interpreter for all pairs (it starts slowly).
inline void python_decode_all(const std::string& snippet,
                              const std::vector<std::pair<std::string, std::string>>& files) {
  if (files.empty()) return;
  std::string script = files.front().second + ".py";
  write_file(script,
             "import sys, quopri, base64, binascii\n"
             "args = sys.argv[1:]\n"
             "for i in range(0, len(args), 2):\n"
             "    src = open(args[i], 'rb').read()\n"
             "    " +
                 snippet +
                 "\n"
                 "    open(args[i + 1], 'wb').write(res)\n");
  std::string cmd = "python3 '" + script + "'";
  for (const auto& [in, out] : files) cmd += " '" + in + "' '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A decoder that is fed in pieces (Feed(piece, out), then Finish(out) where
// it has one) makes `want` of `text` fed whole and fed byte by byte.
template <class Decoder>
void ExpectDecodedWholeAndByteByByte(const Decoder& fresh, std::string_view text, const std::string& want) {
  for (const bool byte_by_byte : {false, true}) {
    Decoder d = fresh;
    std::string out;
    if (byte_by_byte) {
      for (std::size_t i = 0; i < text.size(); ++i) d.Feed(text.substr(i, 1), out);
    } else {
      d.Feed(text, out);
    }
    if constexpr (requires { d.Finish(out); }) d.Finish(out);
    EXPECT_EQ(out, want) << (byte_by_byte ? "byte by byte: " : "whole: ") << text;
  }
}

}  // namespace px::test
