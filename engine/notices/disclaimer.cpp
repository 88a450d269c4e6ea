#include "engine/notices/disclaimer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <string>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "engine/notices/warnings.h"
#include "engine/policy/scan_control.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "utility/general.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

// A domain taken from mail names an ini section and, by default, a file of
// the install directory: only plain host names qualify.
bool IsPlainDomain(const std::string& domain) {
  if (domain.empty() || domain[0] == '.') return false;
  for (char c : domain)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  return true;
}

}  // namespace

std::string ChooseDisclaimerFile(const MessageState& m) {
  const std::string install = Engine().install_dir;
  std::string fallback = install + "DISCLAIM.TXT";
  const auto at = m.sender.find('@');
  if (at == std::string::npos || m.sender_not_local) return fallback;
  const std::string domain = m.sender.substr(at + 1);
  if (!IsPlainDomain(domain)) return fallback;
  if (!KeyOn(keys::domain::kDisclaimerEnabled, {domain})) return "";
  std::string name = KeyText(keys::domain::kDisclaimerFile, {domain});
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string file = install + name;
  if (!name.empty() && px::file_exists(file)) return file;
  if (!name.empty() && px::file_exists(file + ".txt")) return file + ".txt";
  return fallback;
}

bool AddDisclaimer(MessageContext& context, bool no_local_recipient, bool spool_pass, bool signed_message) {
  if (!spool_pass || signed_message) return false;
  if (!KeyOn(keys::general::kDisclaimerEnabled)) return false;
  if (!no_local_recipient && !KeyOn(keys::general::kDisclaimerForIncomingEmail)) return false;
  if (IsDisclaimerSuppressed(context.state)) return false;
  const std::string file = ChooseDisclaimerFile(context.state);
  if (file.empty()) return false;
  return InsertDisclaimer(context, file);
}

bool InsertDisclaimer(MessageContext& context, const std::string& file) {
  if (!px::path_exists(file)) return false;
  // Something that is no file under its name (a FIFO, a folder, a link to
  // a device) or too large to be a disclaimer is said, never waited on or
  // read without end.
  const int fd = px::open_to_read(px::resolve_case(file));
  std::uint32_t error = fd < 0 ? px::last_error() : px::ERROR_SUCCESS;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > kDisclaimerMaxBytes) error = px::ERROR_FILE_TOO_LARGE;
  // Text a NUL byte cuts short (the HTML parts' lines end there, the text
  // parts would carry it into the mail) is not the administrator's text.
  const std::optional<std::string> cut =
      fd >= 0 && error == px::ERROR_SUCCESS ? px::text_nul_problem(fd) : std::nullopt;
  if (fd >= 0) ::close(fd);
  if (error != px::ERROR_SUCCESS || cut) {
    ReportMessage("XXX", "Not adding the disclaimer: %s %s.", file.c_str(),
                  cut ? cut->c_str() : px::read_failure(file, error, kDisclaimerMaxBytes).c_str());
    return false;
  }
  if (context.state.inline_attachment) {
    ReportMessage("XXX", "Not adding Disclaimer as Inline Attachments are present.");
    return false;
  }
  if (MessageFileOfParts(context).empty()) return false;
  for (const auto& node : context.parts) {
    if (IsUuencodedPart(node)) continue;
    // A body part the disclaimer did not reach whole fails the message.
    if (node.html == 1) {
      if (!AppendHtmlBlock(node.path, file, false)) SetFileFault(context.state, "appending to", node.path, errno);
    } else if (node.kind == px::engine::kPartBodyText) {
      if (!AppendFile(node.path, file, true) || !AppendText(node.path, "\n", false))
        SetFileFault(context.state, "appending to", node.path, errno);
    }
  }
  return true;
}

}  // namespace px::engine
