/*
 * Keeps at most one of two raw-byte buffers filled over one File: reads come from rbuf_, writes
 * gather in wbuf_. getc() and read() flush pending writes before they read, and write() drops the
 * read-ahead and moves the descriptor back, so a caller may switch between the two without a seek.
 * Both buffers hold bytes as they stand on disk; text-mode translation happens between them and
 * the caller, which lets tell() count disk bytes. The destructor and a reopen ignore a failed
 * flush, so call close() or flush() first to learn of one.
 */
#include "platform/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/error.h"

namespace px {

namespace {
// Bytes asked for by one fill(), and the size of wbuf_ at which raw_write() flushes.
constexpr std::size_t kChunk = 65536;
constexpr char kCtrlZ = 0x1A;
}  // namespace

Stream::~Stream() { close(); }

Stream::Stream(Stream&& o) noexcept { *this = std::move(o); }

// The buffers move along with the file, so unread and unwritten bytes carry on in the new owner.
// The source's buffers are emptied by hand because a moved-from string has no defined content.
// Moving onto itself must do nothing, or close() would shut the file being kept.
Stream& Stream::operator=(Stream&& o) noexcept {
  if (this != &o) {
    close();
    file_ = std::move(o.file_);
    text_ = o.text_;
    can_read_ = o.can_read_;
    can_write_ = o.can_write_;
    append_ = o.append_;
    eof_ = o.eof_;
    error_ = o.error_;
    rbuf_ = std::move(o.rbuf_);
    rpos_ = o.rpos_;
    rbase_ = o.rbase_;
    wbuf_ = std::move(o.wbuf_);
    o.rbuf_.clear();
    o.wbuf_.clear();
    o.rpos_ = 0;
  }
  return *this;
}

namespace {
struct Mode {
  bool ok = false;
  char kind = 0;  // 'r', 'w', 'a'
  bool plus = false;
  bool text = true;
};

// The kind must come first; the rest may come in any order, so "r+b" equals "rb+", and of several
// "b" and "t" the last one counts.
Mode parse_mode(std::string_view m) {
  Mode out;
  if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) return out;
  out.kind = m[0];
  for (char c : m.substr(1)) {
    if (c == '+')
      out.plus = true;
    else if (c == 'b')
      out.text = false;
    else if (c == 't')
      out.text = true;
  }
  out.ok = true;
  return out;
}
}  // namespace

// The stream's old file is closed even when the new open then fails. The mode is checked before
// the file is touched, so a bad mode cannot create or truncate anything.
bool Stream::open(std::string_view path, std::string_view mode, std::uint32_t share) {
  close();
  Mode m = parse_mode(mode);
  if (!m.ok) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::uint32_t access = 0;
  Disposition disp = Disposition::OpenExisting;
  switch (m.kind) {
    case 'r':
      access = GENERIC_READ | (m.plus ? GENERIC_WRITE : 0);
      disp = Disposition::OpenExisting;
      break;
    case 'w':
      access = GENERIC_WRITE | (m.plus ? GENERIC_READ : 0);
      disp = Disposition::CreateAlways;
      break;
    default:
      access = GENERIC_WRITE | (m.plus ? GENERIC_READ : 0);
      disp = Disposition::OpenAlways;
      break;
  }
  File f = File::open(path, access, share, disp);
  if (!f) return false;
  return attach(std::move(f), mode);
}

bool Stream::attach(File file, std::string_view mode) {
  close();
  Mode m = parse_mode(mode);
  if (!m.ok || !file.valid()) {
    set_last_error(m.ok ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return false;
  }
  file_ = std::move(file);
  text_ = m.text;
  can_read_ = m.kind == 'r' || m.plus;
  can_write_ = m.kind != 'r' || m.plus;
  append_ = m.kind == 'a';
  eof_ = error_ = false;
  rbuf_.clear();
  rpos_ = 0;
  rbase_ = 0;
  wbuf_.clear();
  if (append_) {
    int fl = ::fcntl(file_.fd(), F_GETFL);
    // With O_APPEND the kernel puts each write at the current end of the file, wherever seek() has
    // left the offset.
    if (fl >= 0) ::fcntl(file_.fd(), F_SETFL, fl | O_APPEND);
    // "a+" in text mode drops the end-of-file mark so appended text follows
    // the data rather than the mark.
    if (text_ && m.plus) {
      // pread leaves the offset alone, and an empty file has no last byte to look at. One mark
      // goes at most: "abc" with two marks keeps the first.
      std::int64_t sz = file_.size();
      char last = 0;
      if (sz > 0 && ::pread(file_.fd(), &last, 1, sz - 1) == 1 && last == kCtrlZ) {
        if (::ftruncate(file_.fd(), sz - 1) != 0) {
          set_last_error_from_errno();
          error_ = true;
        }
      }
    }
    file_.seek(0, SEEK_END);
  }
  set_last_error(ERROR_SUCCESS);
  return true;
}

// ---------------------------------------------------------------------------
// Reading

bool Stream::fill() {
  // Unread bytes stay and move to the front, with rbase_ advanced by what was consumed, so rbase_
  // + rpos_ is the same file offset before and after. Only an empty buffer asks the descriptor for
  // its offset, since a write or seek may have moved it.
  if (rpos_ == rbuf_.size()) {
    if (rbuf_.empty()) rbase_ = ::lseek(file_.fd(), 0, SEEK_CUR);
    rbase_ += static_cast<std::int64_t>(rpos_);
    rbuf_.clear();
    rpos_ = 0;
  } else if (rpos_ > 0) {
    rbuf_.erase(0, rpos_);
    rbase_ += static_cast<std::int64_t>(rpos_);
    rpos_ = 0;
  }
  std::size_t old = rbuf_.size();
  rbuf_.resize(old + kChunk);
  std::int64_t n = file_.read(rbuf_.data() + old, kChunk);
  rbuf_.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
  if (n < 0) error_ = true;
  return n > 0;
}

void Stream::drop_reads() {
  // With nothing buffered the descriptor already stands at the stream's position and rbase_ may be
  // out of date, so there is no lseek. Otherwise the descriptor is ahead: after 3 bytes taken of
  // 10 buffered from offset 0 it stands at 10 and goes back to 3.
  if (rbuf_.empty() && rpos_ == 0) return;
  ::lseek(file_.fd(), rbase_ + static_cast<std::int64_t>(rpos_), SEEK_SET);
  rbuf_.clear();
  rpos_ = 0;
}

int Stream::getc() {
  if (!file_.valid() || !can_read_) {
    set_last_error(file_.valid() ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    error_ = true;
    return kEof;
  }
  if (!wbuf_.empty() && !flush_writes()) return kEof;
  if (eof_) return kEof;
  if (rpos_ >= rbuf_.size() && !fill()) {
    // A failed read sets eof_ too; error_, set by fill(), tells it from a plain end. eof_ then
    // holds until a seek(), clear_error() or a new attach().
    eof_ = true;
    return kEof;
  }
  unsigned char c = static_cast<unsigned char>(rbuf_[rpos_]);
  if (!text_) {
    ++rpos_;
    return c;
  }
  if (c == kCtrlZ) {  // end of data; stays unread
    eof_ = true;
    return kEof;
  }
  if (c == '\r') {
    if (rpos_ + 1 >= rbuf_.size()) fill();  // keeps the CR, looks one ahead
    if (rpos_ + 1 < rbuf_.size() && rbuf_[rpos_ + 1] == '\n') {
      rpos_ += 2;
      return '\n';
    }
  }
  ++rpos_;
  return c;
}

std::size_t Stream::read(void* buf, std::size_t n) {
  char* out = static_cast<char*>(buf);
  std::size_t got = 0;
  // Binary data needs no look at each byte, so it is copied in blocks straight from rbuf_.
  if (!text_) {
    while (got < n) {
      if (!file_.valid() || !can_read_ || eof_) break;
      if (!wbuf_.empty() && !flush_writes()) break;
      if (rpos_ >= rbuf_.size() && !fill()) {
        eof_ = true;
        break;
      }
      std::size_t take = std::min(n - got, rbuf_.size() - rpos_);
      std::memcpy(out + got, rbuf_.data() + rpos_, take);
      rpos_ += take;
      got += take;
    }
    if (got < n && (!file_.valid() || !can_read_)) getc();  // records the error
    return got;
  }
  while (got < n) {
    int c = getc();
    if (c == kEof) break;
    out[got++] = static_cast<char>(c);
  }
  return got;
}

// A line longer than max comes back in pieces, each true and all but the last without an LF; a
// last line that lacks its LF is also returned as true.
bool Stream::read_line(std::string* line, std::size_t max) {
  line->clear();
  while (line->size() < max) {
    int c = getc();
    if (c == kEof) break;
    line->push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  return !line->empty();
}

std::string Stream::read_all() {
  std::string out;
  char buf[8192];
  for (;;) {
    std::size_t n = read(buf, sizeof buf);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Writing

bool Stream::flush_writes() {
  if (wbuf_.empty()) return true;
  bool ok = file_.write(wbuf_.data(), wbuf_.size());
  // Emptied even when the write failed: the bytes are lost, not tried again, and error_ records
  // it.
  wbuf_.clear();
  if (!ok) error_ = true;
  return ok;
}

bool Stream::raw_write(const char* p, std::size_t n) {
  wbuf_.append(p, n);
  return wbuf_.size() < kChunk || flush_writes();
}

bool Stream::write(const void* buf, std::size_t n) {
  if (!file_.valid() || !can_write_) {
    set_last_error(file_.valid() ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    error_ = true;
    return false;
  }
  // Puts the descriptor back where the reader stopped, so the new bytes land there and not after
  // the read-ahead.
  drop_reads();
  const char* p = static_cast<const char*>(buf);
  if (!text_) return raw_write(p, n);
  std::size_t start = 0;
  // Runs between LFs are copied whole: "a\nb" gives "a", then CR LF, then the tail "b" after the
  // loop.
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != '\n') continue;
    if (!raw_write(p + start, i - start) || !raw_write("\r\n", 2)) return false;
    start = i + 1;
  }
  return raw_write(p + start, n - start);
}

bool Stream::putc(int c) {
  char ch = static_cast<char>(c);
  return write(&ch, 1);
}

// ---------------------------------------------------------------------------
// Positioning

std::int64_t Stream::tell() const {
  if (!file_.valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (!rbuf_.empty() || rpos_ != 0) return rbase_ + static_cast<std::int64_t>(rpos_);
  // Pending appended bytes will land at the end of the file, not at the descriptor's offset.
  if (append_ && !wbuf_.empty()) return file_.size() + static_cast<std::int64_t>(wbuf_.size());
  return file_.tell() + static_cast<std::int64_t>(wbuf_.size());
}

bool Stream::seek(std::int64_t offset, int whence) {
  if (!file_.valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  // Turned into an absolute offset before the buffers go, because the descriptor may be ahead of
  // the reader: with 3 of 10 bytes read, a step of 2 must lead to 5, not 12.
  if (whence == SEEK_CUR) {
    offset += tell();
    whence = SEEK_SET;
  }
  if (!flush_writes()) return false;
  drop_reads();
  if (file_.seek(offset, whence) < 0) return false;
  eof_ = false;
  return true;
}

std::int64_t Stream::size() {
  if (!flush_writes()) return -1;
  return file_.size();
}

bool Stream::flush() {
  if (!file_.valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return flush_writes();
}

bool Stream::close() {
  // Closing twice, or a stream that was never opened, counts as success. After a failed flush the
  // file is still closed.
  if (!file_.valid()) return true;
  bool ok = flush_writes();
  file_.close();
  rbuf_.clear();
  rpos_ = 0;
  return ok;
}

}  // namespace px
