#pragma once
// The engine's settings held for the whole run: one instance, filled at
// start-up and read by every piece of the engine.
#include <cstdint>
#include <string>
#include <vector>

namespace px::engine {

enum class RunMode { SpoolPass, Polling, Directory };

// Where the messages of a spool pass come from: a directory given on the
// command line (directory mode) or the SMTP server's spool.
enum class SpoolMode : int { kDirectory = 0, kSmtpSpool = 1 };

struct EngineSettings {
  RunMode mode = RunMode::SpoolPass;
  // Text in the brackets of every report line; "1" makes the engine delete
  // EXITSCAN.SEM when it stops on it.
  std::string mode_text = "99";

  std::string install_dir;  // ends with "/"
  std::string main_ini;     // install_dir + "PARCELOX.INI"
  std::string smtp_ini;     // install_dir + "SMTP.INI"
  std::uint64_t smtp_ini_size = 0;
  std::string version;  // first 5 characters of VERINFO.INI [General] Version

  std::string report_log;      // "" until the start-up has set it
  std::string report_log_arg;  // "/WA=" + report_log, for the command-line scanner

  std::string this_domain;
  std::string primary_domain;
  std::vector<std::string> local_domains;  // domain patterns
  int hop_limit = 15;

  bool console_quiet = false;
  bool report_mutex = true;

  bool message_backup = false;
  std::string message_backup_path;
  bool save_unprocessed = true;  // copy before scanning
  bool save_processed = true;    // copy after scanning

  bool attachment_backup = false;
  std::string attachment_backup_path;

  int scanner_kind = 0;  // WIN.INI [Parcelox] ExternalInterfaceDLL: 0, 1 or 2
  std::string default_web_site;

  std::string work_dir;          // ends with "/"
  std::string message_work_dir;  // "" until made; ends with "/"

  bool first_run = false;
  bool reload_pending = false;
};

// The run's one instance.
EngineSettings& Engine();

// Built-in values of this installation's maker.
inline constexpr const char* kMakerWebSite = "https://www.parcelox.example";
inline constexpr const char* kMakerMail = "support@parcelox.example";
inline constexpr const char* kPlaceholderDomain = "localhost.localdomain";

// What the commit of a downloaded anti-virus update found (the update
// notice tells it).
// What the last commit installed, for the update notice.
struct AvUpdateFigures {
  std::string newest_file;  // path of the most recent database file
  std::string newest_date;  // its last-write time as text
  long newest_size = 0;     // its size in bytes
  int file_count = 0;       // files taken from the download folder
  long total_size = 0;      // their total size
  bool notice_pending = false;
};

// The run's figures.
AvUpdateFigures& AvUpdate();

}  // namespace px::engine
