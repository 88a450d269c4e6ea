/*
 * Holds the hooks for virus warnings and alerts, shared by all callers through one static object,
 * and appends senders to the infected-sender list.
 */
#include "engine/policy/virus_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/engine.h"
#include "engine/mime/message.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "utility/general.h"

namespace px::engine {

VirusActionHooks& VirusActions() {
  static VirusActionHooks hooks;
  return hooks;
}

void AppendInfectedSender(const MessageState& m, const std::string& sender) {
  if (sender.empty()) return;
  const std::string path = px::resolve_case(Engine().install_dir + "INFSEND.LST");
  // O_EXCL makes this succeed only for a new list, so an existing one keeps its mode.
  const int fd = px::open_group_file(path, O_WRONLY | O_CREAT | O_EXCL);
  if (fd >= 0 && !px::share_with_group(fd, MailFileMode(m))) {
    // stays as it was made: the product group's
  }
  if (fd >= 0) ::close(fd);
  AppendText(path, OneLineText(sender) + "\n", true);
}

}  // namespace px::engine
