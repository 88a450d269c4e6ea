#pragma once
// Line reader over a spooled message: physical lines, whole, each with its
// own line end (CR LF, LF or a lone CR), read through a buffer of its own.
// The header pass and the splitter read the message with it; a line longer
// than its piece maximum (kMailPieceMax) comes in pieces.
//
// A seek or read that fails leaves the reader in error: from then on it
// reads nothing, and error() says why. Whoever walks a message with it
// checks error() before taking what it read as the whole message.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace px::engine {

inline constexpr std::size_t kMailPieceMax = 64 * 1024;
inline constexpr std::size_t kMailReadBuffer = 64 * 1024;

// How a reader takes the stream in: the size of its read buffer and the
// longest piece of a line it gives. The defaults are the engine's; what a
// message is read as never depends on them (tests read through a buffer of
// one byte and small pieces to hold that). Zero counts as one.
struct MailReadSizes {
  std::size_t buffer = kMailReadBuffer;
  std::size_t piece_max = kMailPieceMax;
};

struct MailPiece {
  std::string raw;            // bytes of the piece, its line end left out
  const char* term = "";      // the line's end: "\r\n", "\n", "\r" or "" (cut, or end of data)
  bool complete = true;       // false: the line goes on in the next piece
  bool continuation = false;  // this piece goes on a line begun in an earlier piece
  long start = 0;             // stream offset of the piece
};

class MailLineReader {
 public:
  // Reads `f` from its current position. `lone_cr_ends_line` false: only LF
  // (or CR LF) ends a line, a lone CR is a byte of the line, as some mail
  // readers take it.
  explicit MailLineReader(std::FILE* f, bool lone_cr_ends_line = true, MailReadSizes sizes = {});

  // The next piece; false at the end of the data or once in error.
  bool next(MailPiece& p);

  // Position of the next byte to be read.
  long tell() const { return base_ + static_cast<long>(pos_); }
  // Goes on reading at `pos`: a line start, or with `in_line` a place
  // inside a line (its next piece goes on that line).
  void seek(long pos, bool in_line = false);
  // Before others read the stream: it stands where this reader does.
  void hand_over() { seek(tell()); }
  // After others read it: go on where they left it (a read error they met
  // or a position that cannot be told puts the reader in error).
  void take_back();

  // 0, or the errno of the first seek or read that failed.
  int error() const { return error_; }
  // error(), else a read error that the stream itself shows (one met by
  // whoever else read it): 0 when the stream was read without fault.
  int read_error() const;
  // Puts the reader in error (the first error stays): for a reader that
  // shares its stream with one that lost the stream's position.
  void fail(int error);

 private:
  bool fill();
  int peek();

  std::FILE* f_;
  std::size_t buffer_size_, piece_max_;
  std::unique_ptr<char[]> buf_;  // the read buffer, left uninitialised
  long base_ = 0;                // stream offset of buf_[0]
  std::size_t pos_ = 0, len_ = 0;
  bool cont_ = false;
  bool lone_cr_ends_line_ = true;
  int error_ = 0;
};

}  // namespace px::engine
