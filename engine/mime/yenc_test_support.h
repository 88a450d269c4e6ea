#pragma once
// yEnc as a news program writes it, for tests and fuzz seeds
// (engine/testdata/shapes/seeds.py writes it the same way): the critical
// bytes escaped, and a blank or TAB at either end of a line and a dot at its
// start too, lines of `line` characters (one more when the last is an
// escape), each ended by CR LF.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace px::engine {

namespace yenctest {

inline std::string DataLines(const std::string& data, std::size_t line = 128) {
  std::string out;
  std::size_t length = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto e = static_cast<unsigned char>((static_cast<unsigned char>(data[i]) + 42) & 0xFF);
    const bool edge = length == 0 || length + 1 >= line || i + 1 == data.size();
    const bool escape =
        e == 0 || e == '\n' || e == '\r' || e == '=' || ((e == ' ' || e == '\t') && edge) || (e == '.' && length == 0);
    if (escape) {
      out += '=';
      out += static_cast<char>((e + 64) & 0xFF);
      length += 2;
    } else {
      out += static_cast<char>(e);
      ++length;
    }
    if (length >= line) {
      out += "\r\n";
      length = 0;
    }
  }
  if (length > 0) out += "\r\n";
  return out;
}

// The CRC-32 of `data` in eight lower-case hexadecimal digits.
inline std::string Crc(const std::string& data) {
  const unsigned long crc =
      ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", crc & 0xFFFFFFFFUL);
  return text;
}

// A whole block for the file `name` holding `data`.
inline std::string Block(const std::string& name, const std::string& data, std::size_t line = 128) {
  const std::string size = std::to_string(data.size());
  return "=ybegin line=" + std::to_string(line) + " size=" + size + " name=" + name + "\r\n" + DataLines(data, line) +
         "=yend size=" + size + " crc32=" + Crc(data) + "\r\n";
}

}  // namespace yenctest

}  // namespace px::engine
