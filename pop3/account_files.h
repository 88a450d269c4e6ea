#pragma once
// The POP3 account files beside the downloader: "popserv.dat" (the run
// settings in [Config], one section per host, one "USR:<host>" section per
// host naming its accounts) and "popacct.dat" (one section per account,
// "ID" and a number), the scrambled form of account passwords, the run
// settings the downloader reads and the list of accounts it serves.
//
// An account is kept as a record, never as one comma-joined text: blanks,
// commas and quotes in a user name or password shift no field.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pop3/recipients.h"

namespace px::pop3 {

inline constexpr const char* kPopServ = "popserv.dat";
inline constexpr const char* kPopAcct = "popacct.dat";

// ---- Password scramble ----------------------------------------------------------------
// The stored text is the key character K followed by K + c (or K + c - 255
// when that reaches 256) for each byte c of the trimmed password.

// The stored form with the key K given.
std::string ScramblePassword(std::string_view password, int k);
// False for a password the stored form cannot carry (a byte 0 or 255).
bool StorablePassword(std::string_view password);
// The stored form with K drawn from 33 to 125 (44 becomes 45), drawn again
// until the text can stand in an ini value as it is: no control character,
// no double or single quote, no comma, no blank at its end. nullopt when
// the password is not storable or no key gives such a text (bytes above
// 127 can rule out every key).
std::optional<std::string> EncodePassword(std::string_view password, std::mt19937& random);
// The clear text of a stored form.
std::string DecodePassword(std::string_view stored);

// ---- Run settings -----------------------------------------------------------------------

struct RunSettings {
  bool single_instance = false;  // MultipleInstance "0"
  bool hidden = false;           // Hiddenmode "1"
  std::string archive_dir;       // "" unless ArchiveEnabled "1" and the directory exists
  int output_for_smtp = 0;
  bool active = false;
  std::string log_path;  // an existing directory, with no trailing "/"
  bool execute_cobbet = false;
  std::string message_path;
  // The directory the engine scans (smtp.ini [Config] OutDir beside the
  // program), "" when there is none.
  std::string engine_spool;
  std::string port = "110";
  std::string extension = "msg";
  std::vector<std::string> fields;  // lower-cased
  std::string ostrane_path;
  int timeout_minutes = 3;
  int messages_per_session = 0;  // noofmsgtodownload
  int max_tries = 3;
  std::string thisdomain;  // lower-cased
  bool debug = false;
  bool details = false;
  bool bad = false;  // "Error in Popserv.dat"
  // What is wrong, for the log line: "" when all is well. With `unreadable`
  // an account file cannot be read whole (whatever `active` says, nothing
  // of it was read); otherwise, with `bad`, the setting that is wrong.
  std::string problem;
  bool unreadable = false;
  // Things the run goes on without, each for a log line of its own.
  std::vector<std::string> notes;
};

// Reads popserv.dat in `program_dir` (readini). Either account file that
// exists but cannot be read whole (not text, UTF-16 cut short, a directory)
// makes the settings `unreadable`, with the file and the reason in
// `problem`. A missing Messageextention is written back as "msg" (a failing
// write goes into `notes`). With `active` off nothing else is checked. The
// directories are given as the file system spells them (the letter-case
// rule applied once here).
RunSettings ReadRunSettings(const std::string& program_dir);

// The engine's spool directory of the installation in `program_dir`:
// smtp.ini [Config] OutDir there, relative to `program_dir` unless it is
// absolute, as the file system spells it; "" without smtp.ini or OutDir.
std::string EngineSpoolDirectory(const std::string& program_dir);

// A whole decimal integer (blanks around it allowed), else nullopt.
std::optional<std::int64_t> WholeNumber(std::string_view text);

// ---- Accounts ---------------------------------------------------------------------------

struct PopAccount {
  std::string host;
  std::string user;       // lower-cased
  std::string password;   // clear text
  std::string id;         // "ID" + number
  std::string keep_days;  // DEL, converted when the account comes up
  std::string size_kb;    // SIZ
  AccountType type = AccountType::kAccount;
  std::string message_path = "*";
  std::vector<std::string> targets;  // forward addresses, or the header field / domain
  // Multi-POP: the display-name search (Spmultipop 1) for this address.
  std::string original_acct_email_id;
  bool display_name_form = false;
};

// The active accounts of the active hosts, in configuration order
// (searchhostnames, activehosts, searchusers, accounts). An account that is
// switched on but cannot be served (no user name, password, type, forward
// address, header field or wildcard domain; a list of them that names
// nothing, only blanks and commas, is none; a user name or password key
// that is missing, a password whose stored form decodes to nothing, is
// none) is left out and, with `left_out`, named there with the reason:
// "<id> (<user> @ <host>): <reason>". So are the accounts switched on of a
// host whose name is reserved, whatever the section of that name says.
std::vector<PopAccount> ReadAccounts(const std::string& program_dir, std::vector<std::string>* left_out = nullptr);

// Whether `name` cannot be a host: popserv.dat's own settings section
// ("Config", in any letter case) or a name holding "USR:" (the account
// lists). Such a host's Active and Port would be read from, and written
// into, a section that means something else.
bool ReservedHostName(std::string_view name);

// The port of a host: its own "Port" when a whole number from 0 to 65535,
// else `fallback`.
std::string HostPort(const std::string& program_dir, const std::string& host, const std::string& fallback);

// The directory the downloader writes Quenby.log and the account logs
// into, given popserv.dat's LogPath `log_path` (trimmed): that directory,
// or `program_dir` when it is empty or names no existing directory; as the
// file system spells it.
std::string LogDirectory(const std::string& program_dir, const std::string& log_path);

// The account log of `user` on `host` in `log_dir`: "<user>@<host>.log"
// with "\", "/" and ":" of the user name (and "/" of the host) made "_".
std::string AccountLogPath(const std::string& log_dir, std::string_view user, std::string_view host);

}  // namespace px::pop3
