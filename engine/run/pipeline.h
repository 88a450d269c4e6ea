#pragma once
// The per-message pipeline: split, scan, policy, rebuild. It works on the
// message in hand (Message(), part_list()) and leaves its verdict there.
#include <string>

// Runs the pipeline on the message in hand. `scan_dir` is the directory of
// the spool file (a rebuilt file is written there), `out_dir` the delivery
// directory, `work_dir` the message work directory. spool_mode 1 for mail
// from the spool, 0 in directory mode.
void ProcessMessage(const std::string& scan_dir, const std::string& out_dir, const std::string& work_dir,
                    int& spool_mode);
