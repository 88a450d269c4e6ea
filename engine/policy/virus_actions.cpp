#include "engine/policy/virus_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/engine.h"
#include "engine/mime/message.h"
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
  const unsigned mode = MailFileMode(m);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    ::fchmod(fd, mode);  // whatever the umask
    ::close(fd);
  }
  AppendText(path, OneLineText(sender) + "\n", true);
}

}  // namespace px::engine
