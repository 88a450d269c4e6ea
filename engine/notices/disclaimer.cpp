#include "engine/notices/disclaimer.h"

#include <cctype>
#include <cerrno>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "engine/notices/warnings.h"
#include "engine/policy/scan_control.h"
#include "utility/general.h"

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
  if (!KeyOn(keys::domain::kDisclaimerEnabled, {domain}))
    return "";
  std::string name = KeyText(keys::domain::kDisclaimerFile, {domain});
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string file = install + name;
  if (!name.empty() && isfilepresent(file) == 0) return file;
  if (!name.empty() && isfilepresent(file + ".txt") == 0) return file + ".txt";
  return fallback;
}

int AddDisclaimer(MessageContext& context, bool no_local_recipient, bool spool_pass, bool signed_message) {
  if (!spool_pass || signed_message) return 0;
  if (!KeyOn(keys::general::kDisclaimerEnabled)) return 0;
  if (!no_local_recipient && !KeyOn(keys::general::kDisclaimerForIncomingEmail)) return 0;
  if (IsDisclaimerSuppressed(context.state) == 1) return 0;
  const std::string file = ChooseDisclaimerFile(context.state);
  if (file.empty()) return 0;
  return InsertDisclaimer(context, file);
}

int InsertDisclaimer(MessageContext& context, const std::string& file) {
  if (isfilepresent(file) != 0) return 0;
  if (context.state.inline_attachment) {
    ReportMessage("XXX", "Not adding Disclaimer as Inline Attachments are present.");
    return 0;
  }
  if (MessageFileOfParts(context).empty()) return 0;
  for (const auto& node : context.parts) {
    if (IsUuencodedPart(node)) continue;
    const char* part = node.path.c_str();
    // A body part the disclaimer did not reach whole fails the message.
    if (node.html == 1) {
      if (!AppendHtmlBlock(node.path, file, false)) SetFileFault(context.state, "appending to", node.path, errno);
    } else if (node.kind == px::engine::kPartBodyText) {
      if (append_to_endoffile_from_file(part, file.c_str(), 1) != 0 || append_to_endoffile(part, "\n", 0) != 0)
        SetFileFault(context.state, "appending to", node.path, errno);
    }
  }
  return 1;
}

}  // namespace px::engine
