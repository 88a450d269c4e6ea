// libFuzzer target: the line readers on arbitrary bytes. The first input
// byte picks the buffer size, the second the reader's options; the rest is
// the stream. Each reader runs to the end of the data with a buffer of
// exactly size + 1 bytes, so a write past it is caught.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/testsupport.h"
#include "utility/text_file.h"

using namespace px;

namespace fs = std::filesystem;

namespace {

using Reader = char* (*)(char*, int, std::FILE*, int*, long*, int);

// Reads `text` to its end; every call must use up input (no endless loop),
// return at most size - 1 characters and never more than there are.
void ReadAll(const std::string& text, std::FILE* f, int size, int keep, Reader read) {
  auto buf = std::make_unique<char[]>(static_cast<std::size_t>(size) + 1);
  std::size_t calls = 0, total = 0;
  long last_start = -1;
  int blank = 0;
  for (;;) {
    long start = -1;
    if (!read(buf.get(), size, f, &blank, &start, keep)) break;
    if (++calls > text.size() + 1) __builtin_trap();
    const std::size_t n = size == 1 ? 1 : std::strlen(buf.get());
    if (n > static_cast<std::size_t>(size == 1 ? 1 : size - 1)) __builtin_trap();
    total += n;
    if (total > text.size()) __builtin_trap();
    if (start != -1 && (start < last_start || start > static_cast<long>(text.size()))) __builtin_trap();
    if (start != -1) last_start = start;
  }
}

char* Bin(char* b, int s, std::FILE* f, int* seen, long* start, int keep) {
  return myfgetsbin(b, s, f, seen, start, keep);
}
char* Txt(char* b, int s, std::FILE* f, int*, long*, int) { return myfgetstxt(b, s, f); }
char* Any(char* b, int s, std::FILE* f, int* seen, long* start, int keep) {
  return myfgets(b, s, f, seen, start, keep);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("textfile-fuzz");
  static const std::string path = tmp.sub("text.txt");
  if (size < 3) return 0;
  const int bufsize = data[0] < 200 ? data[0] % 40 + 1 : 999 + data[0] % 4;
  const int keep = data[1] & 1;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  for (Reader r : {Bin, Txt}) {
    std::FILE* f = ::fmemopen(text.data(), text.size(), "rb");
    if (!f) __builtin_trap();
    ReadAll(text, f, bufsize, keep, r);
    std::fclose(f);
  }
  {
    std::FILE* f = ::fmemopen(text.data(), text.size(), "rb");
    std::size_t n = 0;
    for (int c; (c = myfgetc(f)) != -1;) {
      if (c < 0 || c > 0x7F || ++n > text.size()) __builtin_trap();
    }
    std::rewind(f);
    for (int k = 1; k <= 6; ++k) {
      const int c = PeekNextCharacter(f, k);
      if (std::ftell(f) != 0 || c < -128 || c > 127) __builtin_trap();
    }
    std::fclose(f);
  }

  // A file: the text-mode reader through myfgets, and the descriptor reader.
  {
    std::FILE* w = std::fopen(path.c_str(), "wb");
    if (!w) __builtin_trap();
    std::fwrite(text.data(), 1, text.size(), w);
    std::fclose(w);
  }
  for (const char* mode : {"r", "rb"}) {
    std::FILE* f = textfile_open(path.c_str(), mode);
    if (!f) __builtin_trap();
    ReadAll(text, f, bufsize, keep, Any);
    textfile_close(f);
  }
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) __builtin_trap();
    auto buf = std::make_unique<char[]>(static_cast<std::size_t>(bufsize));
    std::size_t calls = 0;
    while (local_fgets(buf.get(), bufsize, fd)) {
      if (++calls > text.size() + 1) __builtin_trap();
      if (bufsize > 1 && std::strlen(buf.get()) > static_cast<std::size_t>(bufsize - 1)) __builtin_trap();
    }
    ::close(fd);
  }
  return 0;
}
