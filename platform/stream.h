#pragma once
// Buffered file streams with the Microsoft C run time's meaning of fopen
// modes, text mode included:
//  - text mode ("t" or no "b"): each LF written reaches the file as CR LF;
//    on reading, CR LF reads as LF (a lone CR stays) and a Ctrl-Z byte
//    (0x1A) ends the data;
//  - binary mode ("b"): bytes as they are;
//  - "a+" in text mode removes one trailing Ctrl-Z before appending;
//  - positions (tell/seek) are byte offsets in the file on disk.
// The stream sits on a px::File, so it carries that file's share locks
// (default: share read and write, as fopen does on Windows; a file open
// through a stream cannot be deleted by another handle) and resolves names
// ignoring case. Failures set the Win32 last error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace px {

class Stream {
 public:
  static constexpr int kEof = -1;

  Stream() = default;
  ~Stream();
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // fopen / _fsopen. Mode: "r", "w", "a", optionally "+", then "b" or "t"
  // (other letters ignored). "r" fails when the file is missing; "w"
  // creates or truncates; "a" creates and writes at the end.
  bool open(std::string_view path, std::string_view mode, std::uint32_t share = FILE_SHARE_READ | FILE_SHARE_WRITE);
  // Takes over an open File (its access must suit the mode).
  bool attach(File file, std::string_view mode);

  bool is_open() const { return file_.valid(); }
  bool text_mode() const { return text_; }
  const std::string& path() const { return file_.path(); }

  // fgetc: the next byte (0..255) or kEof.
  int getc();
  // fread: up to n bytes (after text-mode translation); short at end/error.
  std::size_t read(void* buf, std::size_t n);
  // fgets-like: reads through the next LF (kept) or up to max bytes; false
  // when nothing was read at end of data.
  bool read_line(std::string* line, std::size_t max = SIZE_MAX);
  // Reads everything up to the end of data.
  std::string read_all();

  // fputc / fwrite / fputs. Return false on failure (error() then true).
  bool putc(int c);
  bool write(const void* buf, std::size_t n);
  bool write(std::string_view s) { return write(s.data(), s.size()); }

  // fseek / ftell on the file's byte offsets. Seeking clears eof().
  bool seek(std::int64_t offset, int whence);
  std::int64_t tell() const;
  // File size on disk (pending writes flushed first).
  std::int64_t size();

  bool eof() const { return eof_; }
  bool error() const { return error_; }
  void clear_error() { eof_ = error_ = false; }
  bool flush();
  // fclose: flushes and closes; false when the flush failed.
  bool close();

 private:
  bool fill();
  bool flush_writes();
  void drop_reads();
  bool raw_write(const char* p, std::size_t n);

  File file_;
  bool text_ = true;
  bool can_read_ = false;
  bool can_write_ = false;
  bool append_ = false;
  bool eof_ = false;
  bool error_ = false;
  std::string rbuf_;        // raw bytes read ahead
  std::size_t rpos_ = 0;    // next unread byte of rbuf_
  std::int64_t rbase_ = 0;  // file offset of rbuf_[0]
  std::string wbuf_;        // raw (translated) bytes waiting to be written
};

}  // namespace px
