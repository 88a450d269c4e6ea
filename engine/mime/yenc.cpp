// yEnc blocks, decoded a line at a time.
#include "engine/mime/yenc.h"

#include <zlib.h>

#include <optional>
#include <vector>

#include "platform/text.h"

namespace px::engine {

namespace {

// Turns the lines of a yEnc block back into bytes and judges whether the block came through whole.
// The constructor reads the begin line's parameters. Line then takes the following lines in order,
// appends decoded bytes to the caller's buffer and keeps a running byte count and CRC-32. A
// closing line goes to End, which holds those totals against the sizes, range and checksums the
// block states about itself. Problems go through Fail, which does not stop decoding: a faulty
// block still yields its bytes, but whole() stays false.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// `line` is the keyword `word` ("=ybegin", "=ypart", "=yend") followed by a
// blank, a TAB or its end.
bool keyword_line(std::string_view line, std::string_view word) {
  return line.size() >= word.size() && line.compare(0, word.size(), word) == 0 &&
         (line.size() == word.size() || is_blank(line[word.size()]));
}

// The "key=value" words after a keyword. The value of "name" is the rest of
// the line (trailing blanks left out); nothing after it counts as a word.
struct Parameters {
  std::vector<std::pair<std::string, std::string>> words;  // keys lower-cased
  bool repeated = false;                                   // a key stands twice with different values

  // Scans from offset `from`, just past the keyword. For " line=128 name=my file.bin " it stores
  // line -> "128" and name -> "my file.bin".
  Parameters(std::string_view line, std::size_t from) {
    std::size_t i = from;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      if (i >= line.size()) break;
      std::size_t end = i;
      while (end < line.size() && !is_blank(line[end])) ++end;
      const std::string_view word = line.substr(i, end - i);
      const std::size_t eq = word.find('=');
      std::string key = px::to_lower_ascii(std::string(word.substr(0, eq)));
      std::string value;
      if (eq != std::string_view::npos) {
        if (key == "name") {
          // `eq` counts from the start of the word, so `i` is added to get a position in the line.
          std::string_view rest = line.substr(i + eq + 1);
          while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
          value = std::string(rest);
          // Moves past the whole line, which ends the outer loop, so text such as "size=5" inside
          // a file name is not taken for a parameter.
          end = line.size();
        } else {
          value = std::string(word.substr(eq + 1));
        }
      }
      add(std::move(key), std::move(value), eq != std::string_view::npos);
      i = end;
    }
  }
  // The first value of a key is kept. A later equal one is ignored, a different one sets
  // `repeated`, and a word without "=" is dropped.
  void add(std::string key, std::string value, bool has_value) {
    if (!has_value) return;
    for (const auto& [k, v] : words) {
      if (k != key) continue;
      if (v != value) repeated = true;
      return;
    }
    words.emplace_back(std::move(key), std::move(value));
  }
  const std::string* find(std::string_view key) const {
    for (const auto& [k, v] : words)
      if (k == key) return &v;
    return nullptr;
  }
};

// A decimal number of at most 18 digits; nothing when it is none.
std::optional<std::uint64_t> decimal(const std::string* text) {
  // 18 digits always fit in 64 bits, so the loop below cannot overflow. A null `text` (key absent)
  // and a malformed number give the same result; callers that must tell them apart ask find()
  // first.
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A CRC-32 written in 1 to 8 hexadecimal digits; nothing when it is none.
std::optional<std::uint64_t> hexadecimal(const std::string* text) {
  if (!text || text->empty() || text->size() > 8) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace

bool IsYencBeginLine(std::string_view line) { return keyword_line(line, "=ybegin"); }

YencBlock::YencBlock(std::string_view begin_line) {
  crc_ = ::crc32(0L, Z_NULL, 0);
  // 7 is the length of "=ybegin". Any other line is read from its end, so it yields no parameters
  // and the block starts out faulty.
  const Parameters p(begin_line, IsYencBeginLine(begin_line) ? 7 : begin_line.size());
  if (p.repeated) Fail("a parameter of its begin line stands twice with different values");
  if (const std::string* name = p.find("name")) name_ = *name;
  if (name_.empty()) Fail("its begin line names no file");
  const std::optional<std::uint64_t> line = decimal(p.find("line")), size = decimal(p.find("size"));
  // A line length of 0 counts as missing.
  has_line_ = line && *line > 0;
  has_size_ = size.has_value();
  if (has_line_) line_ = *line;
  if (has_size_) size_ = *size;
  if (!has_line_) Fail("its begin line gives no line length");
  if (!has_size_) Fail("its begin line gives no size");
  // Tests for the key, not for a valid number: even an unreadable part= marks the block as one
  // part and makes a =ypart line due.
  if (p.find("part")) {
    const std::optional<std::uint64_t> part = decimal(p.find("part"));
    has_part_ = true;
    expect_part_line_ = true;
    if (part)
      part_ = *part;
    else
      Fail("its begin line gives a part that is no number");
  }
}

void YencBlock::Fail(const char* why) {
  if (fault_.empty()) fault_ = why;
}

std::string YencBlock::fault() const {
  if (!fault_.empty()) return fault_;
  if (!ended_) return "its closing =yend line is missing";
  return "";
}

YencBlock::Step YencBlock::Line(std::string_view line, bool continuation, std::string& out) {
  if (done_) return Step::kEnd;
  if (!continuation) {
    // Runs before the keyword checks, so an escape left open by the previous line cannot alter the
    // first character of this one. A continuation skips this, and the escape carries over into the
    // next piece.
    if (escape_pending_) {
      escape_pending_ = false;
      Fail("a data line ends in an escape");
    }
    if (IsYencBeginLine(line)) {
      // `ended_` stays false here, so fault() reports the missing closing line unless an earlier
      // fault is stored.
      done_ = true;
      return Step::kNewBlock;
    }
    if (keyword_line(line, "=yend")) {
      End(line);
      return Step::kEnd;
    }
    line_length_ = 0;
    // Recognised only directly after the begin line, with or without part= there; further down,
    // such a line is decoded as data.
    if (first_line_ && keyword_line(line, "=ypart")) {
      first_line_ = false;
      expect_part_line_ = false;
      const Parameters p(line, 6);
      const std::optional<std::uint64_t> begin = decimal(p.find("begin")), end = decimal(p.find("end"));
      if (p.repeated || !begin || !end) {
        Fail("its =ypart line gives no range");
      } else {
        has_range_ = true;
        range_begin_ = *begin;
        range_end_ = *end;
      }
      return Step::kData;
    }
    first_line_ = false;
    if (expect_part_line_) {
      expect_part_line_ = false;
      Fail("the =ypart line its begin line asks for is missing");
    }
  }
  line_length_ += line.size();
  // Counts raw characters over all pieces of the line. With line=128, 129 pass because the last
  // may be an escape pair, and 130 are a fault.
  if (has_line_ && line_length_ > line_ + 1) Fail("a data line is longer than its line length");
  const std::size_t before = out.size();
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (escape_pending_) {
      // An escape: the character after it, less 64.
      escape_pending_ = false;
      // The mask wraps negative results: "=@" gives 64 - 64 - 42 = -42, which becomes 214.
      out.push_back(static_cast<char>((c - 64 - 42) & 0xFF));
    } else if (c == '=') {
      escape_pending_ = true;
    } else if (c != '\r' && c != '\n') {
      out.push_back(static_cast<char>((c - 42) & 0xFF));
    }
  }
  // `out` may already hold earlier bytes, so only those added by this call are counted and
  // checksummed.
  const std::size_t n = out.size() - before;
  decoded_ += n;
  if (n > 0) crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(out.data() + before), static_cast<uInt>(n));
  return Step::kData;
}

void YencBlock::End(std::string_view line) {
  ended_ = done_ = true;
  if (expect_part_line_) Fail("the =ypart line its begin line asks for is missing");
  const Parameters p(line, 5);
  if (p.repeated) Fail("a parameter of its closing line stands twice with different values");
  const std::optional<std::uint64_t> size = decimal(p.find("size"));
  if (!size) {
    Fail("its closing line gives no size");
    return;
  }
  if (*size != decoded_) Fail("its closing line gives another size than the bytes decoded");
  if (p.find("part")) {
    const std::optional<std::uint64_t> part = decimal(p.find("part"));
    if (!part || !has_part_ || *part != part_) Fail("its closing line names another part than its begin line");
  }
  // An absent checksum agrees; one that is present but unreadable does not.
  auto crc_agrees = [&](const char* key) {
    const std::string* text = p.find(key);
    if (!text) return true;
    const std::optional<std::uint64_t> crc = hexadecimal(text);
    return crc && *crc == (crc_ & 0xFFFFFFFFUL);
  };
  if (has_part_ || has_range_) {
    // The range is 1-based and includes both ends. Returning here keeps the subtraction below from
    // wrapping: begin=101 end=200 must have decoded 100 bytes.
    if (!has_range_ || range_begin_ < 1 || range_end_ < range_begin_ || (has_size_ && range_end_ > size_)) {
      Fail("its part lies outside the file");
      return;
    }
    if (decoded_ != range_end_ - range_begin_ + 1) Fail("its part holds another number of bytes than its range");
    if (!crc_agrees("pcrc32")) Fail("the checksum of its part does not agree");
    // The checksum of the whole file can be checked only on a part that is
    // the whole file.
    if (range_begin_ == 1 && has_size_ && range_end_ == size_ && !crc_agrees("crc32"))
      Fail("its checksum does not agree");
    return;
  }
  if (has_size_ && decoded_ != size_) Fail("its begin line gives another size than the bytes decoded");
  // Without parts, both checksums cover the same bytes, so either key is held against the one
  // running CRC.
  if (!crc_agrees("crc32") || !crc_agrees("pcrc32")) Fail("its checksum does not agree");
}

}  // namespace px::engine
