/*
 * Saves the silent relays of a notice pass to a small text file, one per line, and reads them back
 * into a pass. Writer and reader apply the same IsRelayText test, and the reader merges nothing
 * unless the whole file holds up. Both open the folder first and then the file within it.
 * NoticeLog separately keeps one log appender for reuse.
 */
#include "engine/base/notice_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/base/report_log.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"

namespace px::engine {

namespace {

// A pass knows a handful of relays: more than this is no such file.
constexpr std::int64_t kPassFileMax = 64 * 1024;
constexpr std::size_t kRelayMax = 300;

std::string ErrnoText(int error) {
  return error == ELOOP ? "it is a symbolic link, which is not followed" : std::strerror(error);
}

// "host:port" in printable ASCII without blanks.
bool IsRelayText(const std::string& relay) {
  if (relay.empty() || relay.size() > kRelayMax || relay.find(':') == std::string::npos) return false;
  for (char ch : relay) {
    const auto c = static_cast<unsigned char>(ch);
    // Line breaks are refused here too, which keeps a relay from spreading over two lines of the
    // file. "relay.example:25" passes, "my relay:25" does not.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

ReportLogAppender& NoticePass::NoticeLog(const std::string& path) {
  // The appender is kept while the path stays the same; a call with another path replaces it, so
  // don't hold on to the returned reference across such a call.
  if (!log_ || log_->path() != path) log_ = std::make_shared<ReportLogAppender>(path, true);
  return *log_;
}

bool WriteNoticePassFile(const NoticePass& pass, const std::string& dir, std::string* why) {
  std::string text;
  for (const auto& relay : pass.silent_relays())
    if (IsRelayText(relay)) text += relay + "\n";
  const int dir_fd = px::open_folder(dir);
  if (dir_fd < 0) {
    *why = dir + ": " + ErrnoText(errno);
    return false;
  }
  const int fd = px::open_in_folder(dir_fd, kNoticePassFile, O_WRONLY | O_CREAT | O_TRUNC);
  // Saved at once, because the close that follows may overwrite errno.
  const int open_error = errno;
  ::close(dir_fd);
  if (fd < 0) {
    *why = ErrnoText(open_error);
    return false;
  }
  const ssize_t n = ::write(fd, text.data(), text.size());
  // A short write sets no errno, so 10 bytes written out of 40 are reported as a full disk. A
  // failing close counts only if the write itself went well.
  int error = n < 0 ? errno : static_cast<std::size_t>(n) != text.size() ? ENOSPC : 0;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error) *why = ErrnoText(error);
  return error == 0;
}

bool ReadNoticePassFile(const std::string& dir, NoticePass& pass, bool* present, std::string* why) {
  *present = false;
  const int dir_fd = px::open_folder(dir);
  if (dir_fd < 0) {
    *why = dir + ": " + ErrnoText(errno);
    return false;
  }
  const int fd = px::open_in_folder(dir_fd, kNoticePassFile, O_RDONLY);
  const int open_error = errno;
  ::close(dir_fd);
  if (fd < 0) {
    // No file is a normal outcome: the call succeeds with *present left false and the pass
    // unchanged.
    if (open_error == ENOENT) return true;
    *present = true;
    *why = ErrnoText(open_error);
    return false;
  }
  *present = true;
  std::string text;
  const bool read = px::read_rest(fd, &text, kPassFileMax);
  const std::uint32_t error = px::last_error();
  ::close(fd);
  if (!read) {
    *why = px::read_failure(px::join_path(dir, kNoticePassFile), error, kPassFileMax);
    return false;
  }
  // Every line whole and a relay, or nothing of it is taken.
  NoticePass taken;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // For "a:1\nb:2" the first line is accepted, but the second lacks its line end, so the read
    // fails and a:1 is discarded with it.
    if (end == std::string::npos) {
      *why = "its last line is cut short";
      return false;
    }
    const std::string relay = text.substr(at, end - at);
    if (!IsRelayText(relay)) {
      *why = "a line of it names no relay";
      return false;
    }
    taken.NoteSilent(relay);
    at = end + 1;
  }
  // Reached only when every line passed, so a failed read leaves the caller's pass as it was.
  for (const auto& relay : taken.silent_relays()) pass.NoteSilent(relay);
  return true;
}

}  // namespace px::engine
