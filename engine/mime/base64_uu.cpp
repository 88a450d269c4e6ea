// Base64 and uuencode codecs.
#include "engine/mime/base64_uu.h"

#include <strings.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/base/report_log.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Base64Tables {
  // Value of each character; characters outside the alphabet ("=" too) are 0.
  std::array<unsigned char, 256> value{};
  // Tells "A", whose value is a real 0, from a foreign character, whose value is 0 by default.
  std::array<bool, 256> member{};
  constexpr Base64Tables() {
    for (int i = 0; i < 64; ++i) {
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
      member[static_cast<unsigned char>(kAlphabet[i])] = true;
    }
  }
};
constexpr Base64Tables kB64{};

// The range test comes before the lookup, so a negative EOF from fgetc is refused and not used as
// an index.
inline bool is_b64(int c) { return c >= 0 && c < 256 && kB64.member[static_cast<unsigned>(c)]; }

// ---- uuencode characters ----

inline char uu_char(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }
// The mask folds characters 64 apart onto one value: a blank (32) and a backquote (96) both give
// 0, and "M" (77) gives 45.
inline unsigned uu_value(unsigned char c) { return (static_cast<unsigned>(c) - 32u) & 63u; }

// Next byte with CR LF and lone CR read as LF (a CR before CR, LF or NUL is
// dropped); bytes keep their high bit. -1 at the end.
int fgetc_folded(std::FILE* f) {
  for (;;) {
    int c = std::fgetc(f);
    if (c == EOF) return -1;
    if (c != '\r') return c;
    // One byte of look ahead decides what the CR means, then goes back to be read normally. A CR
    // as the last byte of the file counts as a line end.
    int next = std::fgetc(f);
    if (next != EOF) std::ungetc(next, f);
    if (next == '\r' || next == '\n' || next == 0) continue;
    return '\n';
  }
}

void skip_line(std::FILE* f) {
  for (;;) {
    int c = myfgetc(f);
    if (c == -1 || c == '\n') return;
  }
}

bool write_bytes(std::FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

// Closes a file written by an encoder: false when any write did not reach it.
bool CloseWritten(std::FILE* f) {
  // The error flag has to be read before fclose ends the stream; fclose itself can still fail when
  // it flushes the last buffered bytes.
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// ---- base64 -------------------------------------------------------------------

void Base64InitTables() {}  // the tables are built at compile time

int Base64EncodeBuffer(const unsigned char* bytes, int count, std::string& out) {
  out.clear();
  if (!bytes || count <= 0) return 0;
  size_t n = static_cast<size_t>(count);
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One or two bytes are left, and the missing ones count as zero bits: "Ma" (77, 97) gives the
  // values 19, 22 and 4, so "TWE" and one "=".
  if (i < n) {
    unsigned v = unsigned{bytes[i]} << 16;
    if (i + 1 < n) v |= unsigned{bytes[i + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return static_cast<int>(out.size());
}

int Base64DecodeBuffer(const char* chars, int count, std::string& out) {
  out.clear();
  if (!chars || count < 4) return 0;
  size_t groups = static_cast<size_t>(count) / 4;
  out.resize(groups * 3);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(chars);
  char* o = out.data();
  for (size_t g = 0; g < groups; ++g, in += 4) {
    // A pad adds zero bits, so "TWE=" comes out as "Ma" and a zero byte; DecodeBase64Line cuts
    // that byte off, a direct caller has to do so itself.
    unsigned v = (unsigned{kB64.value[in[0]]} << 18) | (unsigned{kB64.value[in[1]]} << 12) |
                 (unsigned{kB64.value[in[2]]} << 6) | kB64.value[in[3]];
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v);
  }
  return static_cast<int>(groups * 3);
}

bool Base64EncodeFile(const char* inputPath, const char* outputPath) {
  std::FILE* in = inputPath ? px::fopen_group(px::resolve_case(inputPath).c_str(), "rb") : nullptr;
  if (!in) {
    ReportMessage("XXX", "Can't open input file:eb64 module");
    return false;
  }
  std::FILE* out = outputPath ? px::fopen_group(px::resolve_case(outputPath).c_str(), "ab") : nullptr;
  if (!out) {
    ReportMessage("XXX", "Can't open output file:eb64 module");
    std::fclose(in);
    return false;
  }
  bool ok = true;
  // 57-byte blocks give lines of 76 characters; read many blocks at a time.
  constexpr size_t kBlock = 57, kBlocks = 1024;
  std::vector<unsigned char> buf(kBlock * kBlocks);
  std::string text, line;
  size_t have = 0;
  for (;;) {
    size_t r = std::fread(buf.data() + have, 1, buf.size() - have, in);
    have += r;
    bool end = r == 0 || std::feof(in) || std::ferror(in);
    // A short read is topped up first: encoding a block of fewer than 57 bytes before the end
    // would put a short line, perhaps with "=", in the middle of the output.
    if (!end && have < buf.size()) continue;
    text.clear();
    size_t whole = end ? have : have / kBlock * kBlock;
    for (size_t off = 0; off < whole; off += kBlock) {
      Base64EncodeBuffer(buf.data() + off, static_cast<int>(std::min(kBlock, whole - off)), line);
      text += line;
      text += "\r\n";
    }
    ok = write_bytes(out, text.data(), text.size()) && ok;
    std::memmove(buf.data(), buf.data() + whole, have - whole);
    have -= whole;
    if (end) break;
  }
  ok = !std::ferror(in) && ok;
  std::fclose(in);
  // CloseWritten stands first so that the output is closed even when an earlier step has set ok to
  // false.
  return CloseWritten(out) && ok;
}

// Compacts the line in place: kept never runs ahead of i, so no character is overwritten before it
// is read.
int CleanBase64Line(std::string& line, int& count) {
  count = 0;
  if (line.empty()) return 0;
  size_t n = line.size(), i = 0, kept = 0;
  bool dirty = false, padSeen = false;
  // Leading blanks count as foreign characters: a line of blanks is no
  // base64 line, an empty one is.
  while (i < n && (line[i] == ' ' || line[i] == '\t')) {
    ++i;
    dirty = true;
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0 || c == '\r' || c == '\n') break;
    if (c == '=') {
      // Pads are kept only until they fill the group, so "QQ====" becomes "QQ=="; the surplus ones
      // do not make the line dirty.
      if (padSeen && kept % 4 == 0) continue;
      line[kept++] = '=';
      padSeen = true;
    } else if (kB64.member[c]) {
      if (padSeen) {
        dirty = true;
        continue;
      }
      line[kept++] = static_cast<char>(c);
    } else {
      dirty = true;
    }
  }
  line.resize(kept);
  count = static_cast<int>(kept);
  // Foreign characters alone do not reject a line: "QUJD!" passes with 4 characters left, "Hi,
  // Bob" fails with 5. A clean line of 3 characters passes too, which lets DecodeBase64Line
  // complete it.
  return dirty && (kept == 0 || kept % 4 != 0) ? 1 : 0;
}

namespace {
size_t trailing_pads(const std::string& s, size_t len) {
  size_t k = 0;
  while (k < len && s[len - 1 - k] == '=') ++k;
  return k;
}
}  // namespace

int DecodeBase64Line(std::string& line, std::string& out, std::FILE* outFile, std::FILE* messageFile) {
  out.clear();
  if (line.empty()) return 1;
  int count = 0;
  // A refused line has already been stripped in place, so a caller that wants its text must keep a
  // copy.
  if (CleanBase64Line(line, count) != 0) return 0;
  // A line of 6 characters borrows 4 - 6 % 4 = 2. One that ends in "=" borrows nothing, since a
  // pad marks the end of the data.
  if (trailing_pads(line, line.size()) == 0 && count % 4 != 0 && outFile && messageFile) {
    for (int need = 4 - count % 4; need > 0; --need) {
      int c = std::fgetc(messageFile);
      if (c == EOF) break;
      if (!is_b64(c) && c != '=') break;  // consumed, not used
      line.push_back(static_cast<char>(c));
    }
    count = static_cast<int>(line.size());
  }
  Base64DecodeBuffer(line.data(), count, out);
  // Padding counts only where it lies in the groups decoded: a pad in an
  // ignored trailing group takes nothing from the whole ones before it.
  size_t whole = static_cast<size_t>(count) / 4 * 4;
  // "QUJD=" has 5 characters, of which 4 are decoded; no pad lies among those, so all of "ABC"
  // stays.
  size_t pads = trailing_pads(line, whole);
  // The test keeps the unsigned subtraction from wrapping: "====" decodes to 3 bytes but has 4
  // pads, which leaves nothing.
  out.resize(out.size() > pads ? out.size() - pads : 0);
  if (outFile) write_bytes(outFile, out.data(), out.size());
  return 1;
}

// ---- uuencode -------------------------------------------------------------------

void UuencodeGroup(const unsigned char bytes[3], std::FILE* output) {
  // "Cat" (67, 97, 116) splits into 16, 54, 5 and 52, written as "0V%T".
  char c[4] = {uu_char(bytes[0] >> 2), uu_char(((bytes[0] & 3u) << 4) | (bytes[1] >> 4)),
               uu_char(((bytes[1] & 15u) << 2) | (bytes[2] >> 6)), uu_char(bytes[2] & 63u)};
  write_bytes(output, c, 4);
}

void UuencodeStream(std::FILE* input, std::FILE* output) {
  if (!input || !output) return;
  for (;;) {
    // Zeroed anew on each pass, so a short last read is filled up with zeros and not with bytes of
    // the line before.
    unsigned char buf[45 + 2] = {};
    size_t n = std::fread(buf, 1, 45, input);
    // A full line begins with "M" (45 + 32 = 77). The count goes out before the test for 0, which
    // gives the closing backquote line. A read error ends the loop the same way, so UuencodeFile
    // checks ferror afterwards.
    std::fputc(uu_char(static_cast<unsigned>(n)), output);
    for (size_t i = 0; i < n; i += 3) {
      UuencodeGroup(buf + i, output);  // bytes past the data are zero
    }
    std::fputs("\r\n", output);
    if (n == 0) break;
  }
}

bool UuencodeFile(const char* inputPath, const char* outputPath, const char* name) {
  if (!inputPath || !outputPath) return false;
  std::string inPath = px::resolve_case(inputPath);
  std::FILE* in = px::fopen_group(inPath.c_str(), "rb");
  if (!in) return false;
  std::FILE* out = px::fopen_group(px::resolve_case(outputPath).c_str(), "ab");
  if (!out) {
    std::fclose(in);
    return false;
  }
  struct stat st;
  // Only the permission bits go into the header; 0644 stands in when fstat fails.
  unsigned mode = ::fstat(fileno(in), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0644u;
  std::fprintf(out, "begin %o %s\r\n", mode, name ? name : "");
  UuencodeStream(in, out);
  std::fputs("end\r\n", out);
  const bool read_ok = !std::ferror(in);
  std::fclose(in);
  return CloseWritten(out) && read_ok;
}

void UudecodeGroup(const char chars[4], std::FILE* output, int remaining) {
  if (remaining <= 0) return;
  unsigned v0 = uu_value(static_cast<unsigned char>(chars[0])), v1 = uu_value(static_cast<unsigned char>(chars[1]));
  unsigned v2 = uu_value(static_cast<unsigned char>(chars[2])), v3 = uu_value(static_cast<unsigned char>(chars[3]));
  unsigned char b[3] = {static_cast<unsigned char>((v0 << 2) | (v1 >> 4)),
                        static_cast<unsigned char>(((v1 & 15u) << 4) | (v2 >> 2)),
                        static_cast<unsigned char>(((v2 & 3u) << 6) | v3)};
  // The last group may hold padding: with one byte remaining, only the first of the three is
  // written.
  write_bytes(output, b, static_cast<size_t>(remaining < 3 ? remaining : 3));
}

int UudecodeLine(std::string_view line, std::FILE* output) {
  if (line.empty() || !output) return 0;
  // Tested before the length character is used: "e" (101) would otherwise announce (101 - 32) & 63
  // = 5 bytes, and "end" would be decoded as data.
  if ((line.size() >= 6 && strncasecmp(line.data(), "begin ", 6) == 0) ||
      (line.size() >= 3 && strncasecmp(line.data(), "end", 3) == 0))
    return 1;
  if (line.size() >= 1999) return 0;
  int n = static_cast<int>(uu_value(static_cast<unsigned char>(line[0])));
  if (n == 0) return 1;
  // A line of 45 bytes needs 60 characters; whatever follows them is cut off by substr and
  // ignored.
  size_t need = (static_cast<size_t>(n) + 2) / 3 * 4;
  std::string data(line.substr(1, need));
  data.resize(need, ' ');  // blanks a relay stripped
  // With n = 4 the first group is told 4 and writes 3 bytes, the second is told 1 and writes 1.
  for (size_t g = 0; g * 4 < need; ++g) UudecodeGroup(data.data() + g * 4, output, n - static_cast<int>(g) * 3);
  return 1;
}

// Progress is kept in the members, so a piece may stop inside "begin ", a line or a group, and the
// next call resumes there.
void UuStreamDecoder::Feed(std::string_view in, std::string& out) {
  static constexpr std::string_view kBegin = "begin ";
  for (const char c : in) {
    switch (state_) {
      case State::kEnded:
        return;
      case State::kLineStart:
        if (c == kBegin[static_cast<std::size_t>(begin_matched_)]) {
          if (++begin_matched_ == static_cast<int>(kBegin.size())) state_ = State::kBeginLine;
          continue;
        }
        begin_matched_ = 0;
        // A mismatch on LF already ends the line, so the next byte is matched against "begin "
        // from its start.
        state_ = c == '\n' ? State::kLineStart : State::kOtherLine;
        continue;
      case State::kOtherLine:
        if (c == '\n') state_ = State::kLineStart;
        continue;
      case State::kBeginLine:
        if (c == '\n') state_ = State::kData;
        continue;
      case State::kData:
        break;
    }
    if (c == '\n') {
      // What the ended line still wanted is forgotten, because the next byte sets wanted_ anew;
      // the characters in group_ stay.
      line_start_ = true;
      continue;
    }
    // With CR LF line ends, the CR after complete data is taken as a number, (13 - 32) & 63 = 45,
    // which the first byte after the LF then replaces.
    if (line_start_ || wanted_ == 0) {
      line_start_ = false;
      wanted_ = uu_value(static_cast<unsigned char>(c));
      if (wanted_ == 0) state_ = State::kEnded;
      continue;
    }
    group_[have_++] = c;
    if (have_ < 4) continue;
    have_ = 0;
    const unsigned v0 = uu_value(static_cast<unsigned char>(group_[0]));
    const unsigned v1 = uu_value(static_cast<unsigned char>(group_[1]));
    const unsigned v2 = uu_value(static_cast<unsigned char>(group_[2]));
    const unsigned v3 = uu_value(static_cast<unsigned char>(group_[3]));
    const char bytes[3] = {static_cast<char>((v0 << 2) | (v1 >> 4)), static_cast<char>(((v1 & 15u) << 4) | (v2 >> 2)),
                           static_cast<char>(((v2 & 3u) << 6) | v3)};
    // A line of 4 bytes takes 3 from its first group and 1 from its second, which brings wanted_
    // to 0.
    const unsigned n = wanted_ < 3 ? wanted_ : 3;
    out.append(bytes, n);
    wanted_ -= n;
  }
}

bool UuLineWatch::Note(std::string_view raw, std::string_view term) {
  if (ended_) return false;
  if (!begun_) {
    begun_ = raw.substr(0, 6) == "begin ";
    return false;
  }
  if (term == "\r") return true;  // the line goes on after a lone CR
  if (raw.empty()) return false;
  // From a line with number 0 on, both readers are taken to agree, so ended_ silences later calls.
  const unsigned n = uu_value(static_cast<unsigned char>(raw[0]));
  if (n == 0) {
    ended_ = true;
    return false;
  }
  if ((raw.size() >= 6 && strncasecmp(raw.data(), "begin ", 6) == 0) ||
      (raw.size() >= 3 && strncasecmp(raw.data(), "end", 3) == 0))
    return true;
  // The first character is the number itself: for 45 bytes the line must be 61 long, 1 + 60.
  return raw.size() - 1 != (n + 2) / 3 * 4;
}

int PeekStreamChar(std::FILE* file, long offset) {
  if (!file) return -1;
  long pos = std::ftell(file);
  if (pos < 0) return -1;
  int c = -1;
  // The offset is added to the position saved above, so several looks ahead in a row start from
  // the same place.
  if (std::fseek(file, pos + offset, SEEK_SET) == 0) {
    c = std::fgetc(file);
    if (c == EOF) c = -1;
  }
  // A stream that cannot go back would be read on from the wrong place.
  if (std::fseek(file, pos, SEEK_SET) != 0) return kStreamLost;
  return c;
}

int ReadUuChars(char* buffer, int count, std::FILE* file) {
  // The index moves only when a character is stored, so a joined fold does not use up any of the
  // count.
  for (int i = 0; i < count;) {
    int c = fgetc_folded(file);
    if (c == -1) return 2;
    if (c == '\n') {
      // A line folded by a relay goes on after LF and a blank.
      int next = std::fgetc(file);
      if (next == ' ') continue;
      // The byte belongs to the next line, so it goes back before the short line is reported as
      // damaged.
      if (next != EOF) std::ungetc(next, file);
      return 3;
    }
    if (c != '`') {
      // A shift by 64 does not change what uu_value returns: "a" (97) becomes "!" (33), and both
      // mean 1. Bytes from 160 up still land above 95 and count as damage.
      if (c < 31)
        c += 64;
      else if (c > 95)
        c -= 64;
      if (c < 31 || c > 95) return 3;
    }
    buffer[i++] = static_cast<char>(c);
  }
  return 1;
}

int UudecodeStream(std::FILE* message, std::FILE* output, int& decodedLines) {
  decodedLines = 0;
  if (!message || !output) return 0;
  const long start = std::ftell(message);
  auto damaged = [&]() {
    // Lines already decoded are in the output, so going back would deliver them a second time as
    // text.
    if (decodedLines > 0) return 0;
    // Its lines are read again as text: from where they begin, or not at all.
    if (start < 0 || std::fseek(message, start, SEEK_SET) != 0) return kStreamLost;
    return 0;
  };
  for (;;) {
    int e = PeekStreamChar(message, 0), n1 = PeekStreamChar(message, 1), d = PeekStreamChar(message, 2);
    if (e == kStreamLost || n1 == kStreamLost || d == kStreamLost) return kStreamLost;
    // Checked before the length is read, as "e" would pass for a length of 5. After data the "end"
    // line is left unread for the caller; before any data it is skipped.
    if ((e == 'E' || e == 'e') && (n1 == 'N' || n1 == 'n') && (d == 'D' || d == 'd')) {
      if (decodedLines > 0) return 1;
      skip_line(message);
      continue;
    }
    int c = myfgetc(message);
    if (c == -1) return 1;
    if (c == '\r' || c == '\n' || c == 0) continue;
    int n = static_cast<int>(uu_value(static_cast<unsigned char>(c)));
    // A line of length 0 does not finish the block; reading goes on to "end" or the end of the
    // file.
    if (n == 0) {
      skip_line(message);
      continue;
    }
    // The length is at most 63, so at most 21 groups or 84 characters are read, which fits data.
    int need = (n + 2) / 3 * 4;
    char data[88];
    int r = ReadUuChars(data, need, message);
    // A line cut short by the end of the file is dropped whole, yet the block still counts as
    // ended normally.
    if (r == 2) return 1;
    if (r == 3) return damaged();
    int end = myfgetc(message);
    if (end != -1 && end != '\n' && end != 0) return damaged();
    // Written only after the whole line and its end have been checked, so a damaged line adds
    // nothing to the output.
    for (int g = 0; g * 4 < need; ++g) UudecodeGroup(data + g * 4, output, n - g * 3);
    ++decodedLines;
  }
}

}  // namespace px::engine
