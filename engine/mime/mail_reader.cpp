// Line reader over a spooled message.
#include "engine/mime/mail_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace px::engine {

// Cuts a stream into lines, or pieces of long ones, from a buffer that fill() loads and next()
// uses up. The offset of the next byte is base_ plus pos_, a sum that fill() keeps unchanged and
// seek() and take_back() set anew. The stream itself can stand ahead of the reader by what is
// still buffered, so other users of it come between hand_over() and take_back().
MailLineReader::MailLineReader(std::FILE* f, bool lone_cr_ends_line, MailReadSizes sizes)
    : f_(f),
      buffer_size_(std::max<std::size_t>(sizes.buffer, 1)),
      piece_max_(std::max<std::size_t>(sizes.piece_max, 1)),
      buf_(new char[buffer_size_]),
      lone_cr_ends_line_(lone_cr_ends_line) {
  base_ = f ? std::ftell(f) : 0;
  if (base_ < 0) {
    fail(errno);
    base_ = 0;
  }
}

bool MailLineReader::next(MailPiece& p) {
  p.raw.clear();
  p.continuation = cont_;
  p.start = tell();
  if (error_ != 0) return false;
  for (;;) {
    if (pos_ == len_ && !fill()) {
      cont_ = false;
      if (p.raw.empty()) return false;
      p.term = "";
      p.complete = true;
      return true;
    }
    const char* begin = buf_.get() + pos_;
    // At least 1, as raw is still shorter than piece_max_. With piece_max_ 4, "abcd\n" gives
    // "abcd" as incomplete, then an empty piece that carries the "\n".
    const std::size_t avail = std::min(len_ - pos_, piece_max_ - p.raw.size());
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
    // A CR is sought only before the LF, so the earlier end wins: "a\rb\n" gives "a", then "b".
    const char* cr =
        !lone_cr_ends_line_
            ? nullptr
            : static_cast<const char*>(std::memchr(begin, '\r', lf ? static_cast<std::size_t>(lf - begin) : avail));
    const char* end = cr ? cr : lf;
    if (!end) {
      p.raw.append(begin, avail);
      pos_ += avail;
      if (p.raw.size() >= piece_max_) {
        p.term = "";
        p.complete = false;
        cont_ = true;
        return true;
      }
      continue;
    }
    p.raw.append(begin, static_cast<std::size_t>(end - begin));
    pos_ += static_cast<std::size_t>(end - begin) + 1;
    if (*end == '\n' && !lone_cr_ends_line_ && !p.raw.empty() && p.raw.back() == '\r') {
      p.raw.pop_back();
      p.term = "\r\n";
    } else if (*end == '\n') {
      p.term = "\n";
    } else if (peek() == '\n') {
      // peek() may have refilled the buffer to see past a CR at its end, so `end` is stale here.
      ++pos_;
      p.term = "\r\n";
    } else {
      p.term = "\r";
    }
    p.complete = true;
    cont_ = false;
    return true;
  }
}

void MailLineReader::seek(long pos, bool in_line) {
  if (error_ != 0) return;
  // Read on from the old place, the lines between would go missing.
  if (f_ && std::fseek(f_, pos, SEEK_SET) != 0) fail(errno);
  base_ = pos;
  pos_ = len_ = 0;
  cont_ = in_line;
}

void MailLineReader::take_back() {
  pos_ = len_ = 0;
  cont_ = false;
  if (!f_ || error_ != 0) return;
  if (std::ferror(f_)) fail(EIO);
  const long at = std::ftell(f_);
  if (at < 0)
    fail(errno);
  else
    base_ = at;
}

int MailLineReader::read_error() const {
  if (error_ != 0) return error_;
  return f_ && std::ferror(f_) ? (errno ? errno : EIO) : 0;
}

void MailLineReader::fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  // With the buffer empty, the next read must go to fill(), which refuses once error_ is set.
  pos_ = len_ = 0;
}

bool MailLineReader::fill() {
  // tell() stays the same: base_ 0 and pos_ 100 become base_ 100 and pos_ 0.
  base_ += static_cast<long>(len_);
  pos_ = len_ = 0;
  if (!f_ || error_ != 0) return false;
  errno = 0;
  len_ = std::fread(buf_.get(), 1, buffer_size_, f_);
  if (len_ == 0 && std::ferror(f_)) fail(errno);
  return len_ > 0;
}

int MailLineReader::peek() {
  if (pos_ == len_ && !fill()) return EOF;
  // The cast keeps byte 0xFF apart from EOF.
  return static_cast<unsigned char>(buf_[pos_]);
}

}  // namespace px::engine
