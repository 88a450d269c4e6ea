#include "engine/pipeline.h"

// Placeholder until the pipeline lands: every message goes on as received.
void ProcessMessage(const std::string& scan_dir, const std::string& out_dir, const std::string& work_dir,
                    int& spool_mode) {
  (void)scan_dir;
  (void)out_dir;
  (void)work_dir;
  (void)spool_mode;
}
