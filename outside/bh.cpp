// bh: the BinHex 4.0 tool the engine starts for BinHex attachments.
//
//   bh -xqD <file>   decodes the BinHex text in <file>; the data fork is
//                    written into the current directory under the name the
//                    BinHex header carries, reduced to a safe base name that
//                    names no existing file, and "BH.LOG" there receives
//                    "filename:<that name>" and a few more lines. Every
//                    other file a Mac unpacker (StuffIt, hexbin) makes of
//                    the text is written too, each under a safe name of its
//                    own and logged with the name it is shown under: a
//                    resource fork that holds anything as "rsrc:<file>" TAB
//                    "<name>.rsrc" (as hexbin shows it), the data fork of
//                    every further BinHex stream the text holds (each after
//                    an intro line) as "fork:<file>" TAB "<name>".
//   bh -xqU <file>   encodes <file> as BinHex 4.0 into "<file>.HQX".
//
// The letters before D or U ("x", "q") are accepted and change nothing.
// Exit status 0 on success, 1 on failure (bad use, unreadable input,
// damaged BinHex: what could be decoded is still written).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/group_files.h"
#include "platform/replace_file.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr std::string_view kIntro = "(This file must be converted with BinHex";
constexpr unsigned char kRunMark = 0x90;

std::uint16_t crc_step(std::uint16_t crc, unsigned char byte) {
  crc ^= static_cast<std::uint16_t>(byte << 8);
  for (int i = 0; i < 8; ++i)
    crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  return crc;
}

bool read_whole(const char* path, std::string* out) {
  std::FILE* f = px::fopen_group(path, "rb");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// ---------------------------------------------------------------------------
// Decoding: 6-bit text -> run-length stream -> header, data fork, resource fork.

class Decoder {
 public:
  // Reads the text from `from` on.
  Decoder(std::string_view text, std::size_t from) : text_(text), pos_(from) {}

  // Finds the start of the encoded data: the first ":" after the intro line
  // (or, unless `intro_needed`, at the start of a line when there is no
  // intro line).
  bool Start(bool intro_needed) {
    std::size_t intro = std::string::npos;
    for (std::size_t i = pos_; i + kIntro.size() <= text_.size(); ++i) {
      if ((i == 0 || text_[i - 1] == '\n' || text_[i - 1] == '\r') &&
          px::iequals(text_.substr(i, kIntro.size()), kIntro)) {
        intro = i;
        break;
      }
    }
    std::size_t from = pos_;
    if (intro != std::string::npos) {
      from = text_.find_first_of("\r\n", intro);
      if (from == std::string::npos) return false;
    } else if (intro_needed) {
      return false;
    }
    for (std::size_t i = from; i < text_.size(); ++i) {
      if (text_[i] == ':' && (i == 0 || text_[i - 1] == '\n' || text_[i - 1] == '\r')) {
        pos_ = i + 1;
        return true;
      }
    }
    return false;
  }

  // Next byte of the run-length-decoded stream; false at the end or on
  // damaged text (then error() says so).
  bool Next(unsigned char* out) {
    for (;;) {
      if (repeat_ > 0) {
        --repeat_;
        *out = last_;
        return true;
      }
      int b = Raw();
      if (b < 0) return false;
      if (b != kRunMark) {
        last_ = static_cast<unsigned char>(b);
        *out = last_;
        return true;
      }
      int n = Raw();
      if (n < 0) return false;
      if (n == 0) {  // 0x90 itself
        last_ = kRunMark;
        *out = kRunMark;
        return true;
      }
      repeat_ = n - 1;  // the previous byte n times in all; once is written already
    }
  }

  const char* error() const { return error_; }
  // Where the reading stands in the text (after the closing ":" once the
  // stream is read to its end).
  std::size_t position() const { return pos_; }

 private:
  // Next byte of the 6-bit decoded stream, -1 at the closing ":".
  int Raw() {
    while (bits_ < 8) {
      if (done_) return -1;
      int v = -1;
      while (pos_ < text_.size()) {
        char c = text_[pos_++];
        if (c == ':') {
          done_ = true;
          break;
        }
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        std::size_t k = kAlphabet.find(c);
        if (k == std::string_view::npos) {
          error_ = "invalid character in BinHex data";
          done_ = true;
          break;
        }
        v = static_cast<int>(k);
        break;
      }
      if (v < 0) {
        if (!done_) {
          error_ = "BinHex data ends without its closing colon";
          done_ = true;
        }
        return -1;
      }
      acc_ = (acc_ << 6) | static_cast<unsigned>(v);
      bits_ += 6;
    }
    bits_ -= 8;
    return static_cast<int>((acc_ >> bits_) & 0xFF);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  unsigned acc_ = 0;
  int bits_ = 0;
  bool done_ = false;
  int repeat_ = 0;
  unsigned char last_ = 0;
  const char* error_ = nullptr;
};

// A name the BinHex header carries, made safe for the current directory:
// its last path component, no control characters, no blanks at either end,
// never "." or "..", never a name the engine's clean-up of "*.LOG" and
// "*.NUL" would take, and never the name of an existing entry (compared
// ignoring case).
std::string SafeName(const std::string& raw) {
  std::string name = raw;
  std::size_t slash = name.find_last_of("/\\:");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  name.erase(0, name.find_first_not_of(' '));  // the engine trims the logged name
  if (name.empty() || name == "." || name == "..") name = "BINHEX.DAT";
  if (px::iends_with(name, ".LOG") || px::iends_with(name, ".NUL")) name += "_";

  std::vector<std::string> present;
  if (DIR* d = ::opendir(".")) {
    while (dirent* e = ::readdir(d)) present.emplace_back(e->d_name);
    ::closedir(d);
  }
  auto taken = [&](const std::string& n) {
    for (const std::string& p : present)
      if (px::iequals(p, n)) return true;
    return false;
  };
  std::string candidate = name;
  for (int i = 1; taken(candidate); ++i) candidate = std::to_string(i) + "_" + name;
  return candidate;
}

// A name from the BinHex header as a log line may carry it: no control
// characters.
std::string LogText(std::string name) {
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  return name;
}

int Decode(const char* path) {
  std::FILE* log = px::fopen_group("BH.LOG", "wb");
  auto note = [&](const std::string& line) {
    if (log) std::fprintf(log, "%s\n", line.c_str());
  };
  auto fail = [&](const std::string& why) {
    note("error:" + why);
    if (log) std::fclose(log);
    return 1;
  };

  std::string text;
  if (!read_whole(path, &text)) return fail("cannot read " + std::string(path));
  // Every BinHex stream of the text in turn: the first one's data fork is
  // the decoded file; the others' forks and every resource fork that holds
  // anything are further files.
  std::size_t from = 0;
  for (bool first = true;; first = false) {
    Decoder dec(text, from);
    if (!dec.Start(!first)) {
      if (first) return fail("no BinHex data found");
      break;
    }
    std::uint16_t crc = 0;
    auto get = [&](unsigned char* b) {
      if (!dec.Next(b)) return false;
      crc = crc_step(crc, *b);
      return true;
    };
    auto get_n = [&](std::size_t n, std::string* out) {
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char b;
        if (!get(&b)) return false;
        if (out) *out += static_cast<char>(b);
      }
      return true;
    };
    auto check_crc = [&]() {
      std::uint16_t expect = crc;
      std::string stored;
      for (int i = 0; i < 2; ++i) {
        unsigned char b;
        if (!dec.Next(&b)) return false;
        stored += static_cast<char>(b);
      }
      crc = 0;
      return ((static_cast<unsigned char>(stored[0]) << 8) | static_cast<unsigned char>(stored[1])) == expect;
    };
    // A fork of `length` bytes into a new file named after `shown`; false
    // (with `why`) when it cannot be written or the text ends before it does.
    auto write_fork = [&](std::uint32_t length, const std::string& shown, std::string* file, std::string* why) {
      *file = SafeName(shown);
      int fd = px::open_group_file(*file, O_WRONLY | O_CREAT | O_EXCL);
      std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
      if (!out) {
        if (fd >= 0) ::close(fd);
        *why = "cannot create " + *file;
        file->clear();
        return false;
      }
      std::uint32_t written = 0;
      bool complete = true;
      unsigned char block[65536];
      std::size_t fill = 0;
      for (; written < length; ++written) {
        if (!get(&block[fill])) {
          complete = false;
          break;
        }
        if (++fill == sizeof block) {
          std::fwrite(block, 1, fill, out);
          fill = 0;
        }
      }
      std::fwrite(block, 1, fill, out);
      if (std::fclose(out) != 0) {
        *why = "cannot write " + *file;
        return false;
      }
      if (!complete) *why = dec.error() ? dec.error() : "a fork is shorter than its header says";
      return complete;
    };

    unsigned char len;
    std::string name, rest;
    if (!get(&len) || len == 0 || len > 63 || !get_n(len, &name) || !get_n(1 + 4 + 4 + 2 + 4 + 4, &rest))
      return fail(dec.error() ? dec.error() : "BinHex header is damaged");
    auto be32 = [&](std::size_t at) {
      return (static_cast<std::uint32_t>(static_cast<unsigned char>(rest[at])) << 24) |
             (static_cast<std::uint32_t>(static_cast<unsigned char>(rest[at + 1])) << 16) |
             (static_cast<std::uint32_t>(static_cast<unsigned char>(rest[at + 2])) << 8) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(rest[at + 3]));
    };
    std::uint32_t data_len = be32(11);
    std::uint32_t rsrc_len = be32(15);
    if (!check_crc()) return fail("BinHex header CRC does not match");

    std::string file, why;
    const bool data_whole = write_fork(data_len, name, &file, &why);
    if (first && !file.empty()) {
      note("filename:" + file);
      note("type:" + rest.substr(1, 4));
      note("creator:" + rest.substr(5, 4));
    } else if (!file.empty()) {
      note("fork:" + file + "\t" + LogText(name));
    }
    if (!data_whole) return fail(why);
    if (!check_crc()) return fail("data fork CRC does not match");
    if (rsrc_len > 0) {
      // A Mac unpacker shows the resource fork as a file of its own.
      const bool rsrc_whole = write_fork(rsrc_len, name + ".rsrc", &file, &why);
      if (!file.empty()) note("rsrc:" + file + "\t" + LogText(name) + ".rsrc");
      if (!rsrc_whole) return fail(why.empty() ? "resource fork is damaged" : why);
      if (!check_crc()) return fail("resource fork CRC does not match");
    }
    note("resource:" + std::to_string(rsrc_len));
    from = dec.position();
  }
  note("status:ok");
  if (log) std::fclose(log);
  return 0;
}

// ---------------------------------------------------------------------------
// Encoding

class Encoder {
 public:
  void Byte(unsigned char b) {
    crc_ = crc_step(crc_, b);
    Run(b);
  }
  void Crc() {
    std::uint16_t c = crc_;
    Run(static_cast<unsigned char>(c >> 8));
    Run(static_cast<unsigned char>(c));
    crc_ = 0;
  }
  std::string Finish() {
    FlushRun();
    if (bits_ > 0) Six(static_cast<unsigned>((acc_ << (6 - bits_)) & 0x3F));
    std::string all = ":" + text_ + ":";
    std::string out = std::string(kIntro) + " 4.0)\n";
    for (std::size_t i = 0; i < all.size(); i += 64) out += all.substr(i, 64) + "\n";
    return out;
  }

 private:
  // Runs of four or more equal bytes become byte, 0x90, count; 0x90 itself
  // is written 0x90 0x00.
  void Run(unsigned char b) {
    if (have_ && b == cur_ && count_ < 255) {
      ++count_;
      return;
    }
    FlushRun();
    have_ = true;
    cur_ = b;
    count_ = 1;
  }
  void FlushRun() {
    if (!have_) return;
    auto lit = [&] {
      Out(cur_);
      if (cur_ == kRunMark) Out(0);
    };
    if (count_ >= 4) {
      lit();
      Out(kRunMark);
      Out(static_cast<unsigned char>(count_));
    } else {
      for (int i = 0; i < count_; ++i) lit();
    }
    have_ = false;
  }
  void Out(unsigned char b) {
    acc_ = (acc_ << 8) | b;
    bits_ += 8;
    while (bits_ >= 6) {
      bits_ -= 6;
      Six((acc_ >> bits_) & 0x3F);
    }
  }
  void Six(unsigned v) { text_ += kAlphabet[v]; }

  std::uint16_t crc_ = 0;
  bool have_ = false;
  unsigned char cur_ = 0;
  int count_ = 0;
  unsigned acc_ = 0;
  int bits_ = 0;
  std::string text_;
};

int Encode(const char* path) {
  std::string data;
  if (!read_whole(path, &data)) {
    std::fprintf(stderr, "bh: cannot read %s\n", path);
    return 1;
  }
  std::string name(path);
  std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.size() > 63) name = name.substr(name.size() - 63);
  if (name.empty()) name = "BINHEX.DAT";

  Encoder enc;
  enc.Byte(static_cast<unsigned char>(name.size()));
  for (char c : name) enc.Byte(static_cast<unsigned char>(c));
  enc.Byte(0);                                                                     // version
  for (char c : std::string("????????")) enc.Byte(static_cast<unsigned char>(c));  // type, creator
  enc.Byte(0);
  enc.Byte(0);  // flags
  std::uint32_t n = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) enc.Byte(static_cast<unsigned char>(n >> s));
  for (int i = 0; i < 4; ++i) enc.Byte(0);  // no resource fork
  enc.Crc();
  for (char c : data) enc.Byte(static_cast<unsigned char>(c));
  enc.Crc();
  enc.Crc();  // empty resource fork: its CRC (0)
  std::string text = enc.Finish();

  std::string target = std::string(path) + ".HQX";
  if (!px::replace_file(target, text)) {
    std::fprintf(stderr, "bh: cannot write %s\n", target.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] != '-') {
    std::fprintf(stderr, "usage: bh -xqD <binhex file> | bh -xqU <file>\n");
    return 1;
  }
  std::string_view opts(argv[1] + 1);
  bool decode = false, encode = false;
  for (char c : opts) {
    if (c == 'D' || c == 'd')
      decode = true;
    else if (c == 'U' || c == 'u')
      encode = true;
  }
  if (decode == encode) {
    std::fprintf(stderr, "bh: give exactly one of D (decode) and U (encode)\n");
    return 1;
  }
  return decode ? Decode(argv[2]) : Encode(argv[2]);
}
