#include "pop3/pop3_lines.h"

namespace px::pop3 {

void LineSplitter::Append(std::string_view bytes) {
  if (spent_) return;
  // Drop what was handed out before the buffer grows again.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

LineSplitter::Result LineSplitter::Next(std::string* line) {
  if (spent_) return Result::kTooLong;
  const std::size_t lf = buf_.find('\n', pos_ + scanned_);
  if (lf == std::string::npos) {
    scanned_ = buf_.size() - pos_;
    // A line of kMaxLine bytes may still wait for its CR LF.
    if (scanned_ > kMaxLine + 1) {
      spent_ = true;
      return Result::kTooLong;
    }
    return Result::kNeedMore;
  }
  std::size_t end = lf;
  if (end > pos_ && buf_[end - 1] == '\r') --end;
  if (end - pos_ > kMaxLine) {
    spent_ = true;
    return Result::kTooLong;
  }
  line->assign(buf_, pos_, end - pos_);
  pos_ = lf + 1;
  scanned_ = 0;
  return Result::kLine;
}

void LineSplitter::Clear() {
  buf_.clear();
  pos_ = scanned_ = 0;
  spent_ = false;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at `p`; false when they do not fit.
bool ReadNumber(std::string_view s, std::size_t& p, std::int64_t* out) {
  constexpr std::int64_t kLimit = 999'999'999'999'999;
  std::int64_t n = 0;
  bool fits = true;
  while (p < s.size() && IsDigit(s[p])) {
    if (n > kLimit / 10) fits = false;
    if (fits) n = n * 10 + (s[p] - '0');
    ++p;
  }
  *out = n;
  return fits;
}

}  // namespace

ListingLine ParseListLine(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && !IsDigit(line[p])) ++p;
  if (p == line.size()) return {};
  ListingLine out;
  if (!ReadNumber(line, p, &out.number)) return {};
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r' || line[p] == '\n')) ++p;
  if (p == line.size() || !IsDigit(line[p]) || !ReadNumber(line, p, &out.size)) return {};
  return out;
}

UidlLine ParseUidlLine(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && !IsDigit(line[p])) ++p;
  UidlLine out;
  if (p == line.size() || !ReadNumber(line, p, &out.number)) return {};
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  const std::size_t from = p;
  while (p < line.size() && line[p] >= '!' && line[p] <= '~') ++p;
  // An id that runs on in other bytes (a byte above "~", a control
  // character) cannot be told from another id that shares its start: it
  // reads as none.
  if (p < line.size() && line[p] != ' ' && line[p] != '\t') return out;
  out.uid = std::string(line.substr(from, p - from));
  return out;
}

}  // namespace px::pop3
