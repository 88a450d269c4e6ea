#pragma once
// yEnc, the 8-bit encoding of news posts that some mail carries in its
// text, read like a uuencoded block. A block:
//   =ybegin [part=N total=N] line=L size=S name=<the rest of the line>
//   =ypart begin=B end=E                (only with part=: one piece of a file)
//   data lines: each byte written as byte + 42 (modulo 256), the critical
//   ones as "=" and byte + 42 + 64; at most L characters, L + 1 when the
//   last is an escape
//   =yend size=S [part=N] [pcrc32=X] [crc32=X]
//
// YencBlock decodes one block a line at a time and says whether it was
// decoded whole: the begin line gave line=, size= and name=, every data
// line kept to the line length, the closing line came, and its size and
// checksums (CRC-32) agree with the bytes decoded. A block that is not
// whole is still decoded as far as it goes, so what it holds can be
// scanned.
#include <cstdint>
#include <string>
#include <string_view>

namespace px::engine {

// True when `line` opens a yEnc block: it begins "=ybegin", followed by a
// blank, a TAB or its end.
bool IsYencBeginLine(std::string_view line);

class YencBlock {
 public:
  // The block that `begin_line` (a line IsYencBeginLine accepts, without
  // its line end) opens.
  explicit YencBlock(std::string_view begin_line);

  // The file name of the begin line: everything after "name=" to the end
  // of the line, trailing blanks left out ("" when there is none).
  const std::string& name() const { return name_; }

  enum class Step {
    kData,      // a line of the block: its bytes were appended
    kEnd,       // the closing line: the block ends after it
    kNewBlock,  // a begin line: the block ends before it, without its closing line
  };
  // The next line of the block, without its line end; `continuation` for
  // the further pieces of a line too long to come in one. Decoded bytes
  // are appended to `out`. After kEnd or kNewBlock the block takes no
  // more lines.
  Step Line(std::string_view line, bool continuation, std::string& out);

  // Decoded whole (see above); false until the closing line came.
  bool whole() const { return ended_ && fault_.empty(); }
  // Why the block is not whole ("" once it is).
  std::string fault() const;
  // Bytes decoded so far.
  std::uint64_t decoded() const { return decoded_; }

 private:
  void Fail(const char* why);
  void End(std::string_view line);

  std::string name_;
  bool has_line_ = false, has_size_ = false, has_part_ = false;
  std::uint64_t line_ = 0, size_ = 0, part_ = 0;
  bool expect_part_line_ = false;  // the next line must be "=ypart"
  bool has_range_ = false;
  std::uint64_t range_begin_ = 0, range_end_ = 0;
  bool first_line_ = true;
  std::uint64_t line_length_ = 0;  // characters of the data line in hand
  bool escape_pending_ = false;    // the piece in hand ended in an escape
  std::uint64_t decoded_ = 0;
  unsigned long crc_ = 0;
  bool ended_ = false;
  bool done_ = false;
  std::string fault_;  // the first reason it is not whole
};

}  // namespace px::engine
