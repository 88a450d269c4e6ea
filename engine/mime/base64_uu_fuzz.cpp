// Fuzz target: the base64 line decoder (lines read from a message with the
// mail line reader, borrowing from it) and the uuencode line and stream
// decoders, with the one-stream reading of other readers (UuStreamDecoder,
// the same fed whole and byte by byte) and its line watch. Output never
// exceeds 3 bytes per 4 input characters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/mime/base64_uu.h"
#include "utility/text_file.h"

using px::myfgetsbin;
using namespace px::engine;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct MemOut {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  ~MemOut() {
    if (f) std::fclose(f);
    std::free(buf);
  }
  size_t written() {
    std::fflush(f);
    return size;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);

  // One line on its own.
  {
    std::string line = in, out;
    int count = 0;
    std::string copy = in;
    CleanBase64Line(copy, count);
    check(static_cast<size_t>(count) <= in.size());
    DecodeBase64Line(line, out, nullptr);
    check(out.size() <= (in.size() + 3) / 4 * 3);
    std::string raw;
    Base64DecodeBuffer(in.data(), static_cast<int>(in.size()), raw);
    check(raw.size() == in.size() / 4 * 3);
  }

  // A message read line by line, lines borrowing from it.
  {
    std::FILE* msg = fmemopen(const_cast<char*>(in.data()), in.size(), "rb");
    MemOut out;
    char buf[100];
    std::string line, bytes;
    int lines = 0;
    while (myfgetsbin(buf, 90, msg, nullptr, nullptr, 0) && ++lines < 100000) {
      line = buf;
      DecodeBase64Line(line, bytes, out.f, msg);
    }
    check(out.written() <= in.size() / 4 * 3 + 3);
    std::fclose(msg);
  }

  // Uuencode: one line, then the whole input as a stream.
  {
    MemOut out;
    UudecodeLine(in, out.f);
    check(out.written() <= 63);
  }
  {
    std::FILE* msg = fmemopen(const_cast<char*>(in.data()), in.size(), "rb");
    MemOut out;
    int lines = 0;
    int r = UudecodeStream(msg, out.f, lines);
    check(r == 0 || r == 1);
    check(out.written() <= in.size());
    if (r == 0 && lines == 0) check(std::ftell(msg) == 0);
    std::fclose(msg);
  }

  // The one-stream reading, whole and byte by byte; the line watch over
  // the same lines (ended at LF, CR LF or a lone CR).
  {
    std::string whole, bytewise;
    UuStreamDecoder a, b;
    a.Feed(in, whole);
    for (const char c : in) b.Feed(std::string_view(&c, 1), bytewise);
    check(whole == bytewise);
    check(whole.size() <= in.size() / 4 * 3);
    UuLineWatch watch;
    for (std::size_t at = 0; at < in.size();) {
      std::size_t end = in.find_first_of("\r\n", at);
      if (end == std::string::npos) end = in.size();
      std::size_t next = end;
      if (next < in.size()) next += in.compare(next, 2, "\r\n") == 0 ? 2 : 1;
      (void)watch.Note(std::string_view(in).substr(at, end - at), std::string_view(in).substr(end, next - end));
      at = next;
    }
  }
  return 0;
}
