#include "engine/loop.h"

#include "engine/delivery.h"
#include "platform/files.h"

// One pass that hands every waiting message on as it is.
void ProcessSpoolDirectory(const std::string& scan_dir, const std::string& out_dir, const std::string& work_dir,
                           int spool_mode) {
  (void)work_dir;
  (void)spool_mode;
  for (const auto& f : px::list_directory(scan_dir + "/*.MS$")) {
    if (f.is_directory) continue;
    std::string target = f.name;
    target.back() = 'G';
    MoveWithRecovery(scan_dir + "/" + f.name, out_dir + "/" + target);
  }
}
