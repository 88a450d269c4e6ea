#pragma once
// The POP3 client's reading of what the server sends: received bytes split
// into lines without losing a byte, the dot rules of multi-line replies and
// the numbers of STAT, LIST and UIDL lines. Plain functions without sockets,
// so they are tested and fuzzed on their own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace px::pop3 {

// Errors of a completed request besides 0 and socket error numbers.
inline constexpr int kPop3Error = 500;           // a "-ERR" reply or a broken session
inline constexpr int kConnectionClosed = 10004;  // the connection closed before the reply

// The longest line taken (its line end not counted); a longer one fails the
// request instead of growing the buffer without bound.
inline constexpr std::size_t kMaxLine = std::size_t{1} << 20;

// Splits received bytes into lines: CR LF and a bare LF end a line (neither
// belongs to it); a CR not followed by LF is data; nothing is cut.
class LineSplitter {
 public:
  enum class Result {
    kLine,      // *line holds the next line
    kNeedMore,  // no complete line is held
    kTooLong,   // a line runs past kMaxLine; nothing more comes out until Clear()
  };

  void Append(std::string_view bytes);
  Result Next(std::string* line);
  // Bytes held of a line not yet ended.
  std::size_t Pending() const { return buf_.size() - pos_; }
  void Clear();

 private:
  std::string buf_;
  std::size_t pos_ = 0;      // start of the next line in buf_
  std::size_t scanned_ = 0;  // bytes from pos_ on known to hold no LF
  bool spent_ = false;
};

// A line of a multi-line reply: the terminating ".", or a line whose
// leading dot of a ".." start goes unless the caller keeps dot-stuffed
// lines for an SMTP server.
inline bool IsEndOfReply(std::string_view line) { return line == "."; }
inline std::string_view Unstuff(std::string_view line, bool keep_stuffed) {
  if (!keep_stuffed && line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
  return line;
}
// The line as it stands in a dot-stuffed text (SMTP's DATA, the spool): a
// line that begins with "." gets one more in front.
inline std::string Stuff(std::string_view line) {
  return line.starts_with('.') ? "." + std::string(line) : std::string(line);
}

// A STAT reply or LIST line: the first run of decimal digits is the number,
// the next run after blanks, tabs, CR or LF the size; without a second
// number both are 0. Numbers too large to hold read as 0 as well.
struct ListingLine {
  std::int64_t number = 0;
  std::int64_t size = 0;
};
ListingLine ParseListLine(std::string_view line);

// A UIDL line: the first run of decimal digits is the number; the unique id
// is the run of characters from "!" to "~" after the digits and blanks. A
// run that another byte than a blank or a tab ends gives no id ("").
struct UidlLine {
  std::int64_t number = 0;
  std::string uid;
};
UidlLine ParseUidlLine(std::string_view line);

}  // namespace px::pop3
