/*
 * Turns the two account files into the settings and account records of a run, and converts
 * passwords to and from their stored form. Values are read through a SettingReader over the
 * program directory, mostly by way of Get, which trims them. ReadRunSettings first makes sure that
 * both files can be read whole, then fills the settings and validates them only when the
 * downloader is active. ReadAccounts makes no such check itself, so it belongs after a
 * ReadRunSettings that did not report `unreadable`. It collects the hosts first, then the accounts
 * of each, and decodes their passwords on the way.
 */
#include "pop3/account_files.h"

#include <algorithm>
#include <charconv>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "utility/comma_text.h"
#include "utility/setting_catalogue.h"

namespace px::pop3 {

namespace {

namespace ps = px::keys::popserv;
namespace host_keys = px::keys::pop_host;
namespace pa = px::keys::popacct;

// Tests the complete stored text, key character included. That is why a key of 34 or 39, the two
// quote characters, never gets through, although EncodePassword may try it. A blank at the end
// would be lost when the value is trimmed on reading.
bool SafeInIni(const std::string& stored) {
  if (stored.empty()) return false;
  for (const char c : stored) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || c == '"' || c == '\'' || c == ',') return false;
  }
  return stored.back() != ' ';
}

// A value of an account file, trimmed; `section`: the host or the account
// of a key kept per host or per account.
std::string Get(const SettingKey& key, const SettingReader& reader, std::string_view section = {}) {
  return trim(ReadText(key, reader, SettingPlace{section}));
}

// A directory named by a setting, as the file system spells it.
std::string SettingDirectory(const std::string& value) {
  // An empty setting stays empty, so callers can still tell "not set" from a directory.
  return value.empty() ? value : no_trailing_slash(resolve_case(value));
}

}  // namespace

// Subtracting 255 rather than 256 keeps a wrapped sum from becoming 0: a sum of 256 becomes 1.
// With K = 100, byte 97 is stored as 197, and byte 200 gives 300, stored as 45.
std::string ScramblePassword(std::string_view password, int k) {
  std::string out(1, static_cast<char>(k));
  for (const char ch : password) {
    const int c = static_cast<unsigned char>(ch);
    out += static_cast<char>(k + c < 256 ? k + c : k + c - 255);
  }
  return out;
}

// Bytes 0 and 255 would both be stored as K itself, which DecodePassword drops, so neither could
// be recovered.
bool StorablePassword(std::string_view password) {
  for (const char c : password) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b == 255) return false;
  }
  return true;
}

std::optional<std::string> EncodePassword(std::string_view password, std::mt19937& random) {
  // The password is trimmed before it is stored, so blanks around it are not kept. One of only
  // blanks is stored as the key character alone, which decodes to nothing.
  const std::string clear = trim(password);
  if (!StorablePassword(clear)) return std::nullopt;
  std::uniform_int_distribution<int> draw(33, 125);
  // Some K always gives a safe text for a short password; a long one may
  // need several draws. Every K is tried before giving up.
  for (int round = 0; round < 400; ++round) {
    int k = draw(random);
    // 44 is the comma, which SafeInIni would refuse as the first character.
    if (k == 44) k = 45;
    std::string stored = ScramblePassword(clear, k);
    if (SafeInIni(stored)) return stored;
  }
  // Random draws can miss a usable key, so the whole range is walked once; nullopt from here means
  // that no key works.
  for (int k = 33; k <= 125; ++k) {
    if (k == 44) continue;
    std::string stored = ScramblePassword(clear, k);
    if (SafeInIni(stored)) return stored;
  }
  return std::nullopt;
}

std::string DecodePassword(std::string_view stored) {
  std::string out;
  if (stored.empty()) return out;
  const int k = static_cast<unsigned char>(stored[0]);
  // The loop includes the key character, whose difference is 0 and which therefore adds nothing. A
  // negative difference marks a wrapped byte: with K = 100, a stored 45 gives -55, and adding 255
  // restores 200.
  for (const char ch : stored) {
    const int d = static_cast<unsigned char>(ch) - k;
    if (d < 0) {
      if (d + 255 != 0) out += static_cast<char>(d + 255);
    } else if (d > 0) {
      out += static_cast<char>(d);
    }
  }
  return out;
}

std::optional<std::int64_t> WholeNumber(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  const char* begin = t.data();
  // from_chars does not accept a plus sign, so it is skipped by hand: "+110" gives 110.
  if (*begin == '+') ++begin;
  const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), v);
  // The number has to use up the whole text, so "12a" and "1.5" are refused, as are a lone "+" and
  // a value too large for 64 bits.
  if (ec != std::errc() || end != t.data() + t.size() || begin == t.data() + t.size()) return std::nullopt;
  return v;
}

RunSettings ReadRunSettings(const std::string& program_dir) {
  RunSettings s;
  const SettingFiles files(program_dir);
  const SettingReader reader = files.Reader();
  // A file read in part would pass for settings that are not there: an
  // account file is read whole or not at all.
  for (const SettingFile f : {SettingFile::kPopServDat, SettingFile::kPopAcctDat}) {
    const std::string path = files.PathOf(f);
    if (const auto why = profile_unreadable(path)) {
      // `active` keeps its default of false here, so a caller has to look at `unreadable` to tell
      // this from a downloader that is switched off.
      s.bad = s.unreadable = true;
      s.problem = "cannot read " + resolve_case(path) + " whole: " + *why;
      return s;
    }
  }
  s.single_instance = !SwitchReads(ps::kMultipleInstance.read, Get(ps::kMultipleInstance, reader));
  s.hidden = Get(ps::kHiddenMode, reader) == "1";
  const std::string archive = Get(ps::kArchiveDirectory, reader);
  // An archive directory that does not exist switches archiving off without making the settings
  // bad.
  if (Get(ps::kArchiveEnabled, reader) == "1" && !archive.empty() && directory_exists(archive))
    s.archive_dir = SettingDirectory(archive);
  s.output_for_smtp = Get(ps::kOutputForSMTPServer, reader) == "1" ? 1 : 0;
  s.active = Get(ps::kActive, reader) == "1";
  s.log_path = LogDirectory(program_dir, Get(ps::kLogPath, reader));
  s.execute_cobbet = Get(ps::kExecuteCobbet, reader) == "1";
  s.message_path = SettingDirectory(Get(ps::kMessagePath, reader));
  s.engine_spool = EngineSpoolDirectory(program_dir);
  s.port = Get(ps::kPort, reader);
  // Missing or empty, the extension is "msg", and written so.
  s.extension = trim(ReadSetting(ps::kMessageextention, reader).value_or(""));
  if (s.extension.empty()) {
    s.extension = ps::kMessageextention.fills;
    if (!WriteText(ps::kMessageextention, files.Writer(), s.extension))
      s.notes.push_back("cannot write Messageextention=msg into " +
                        resolve_case(files.PathOf(SettingFile::kPopServDat)) + " (error " +
                        std::to_string(last_error()) + ")");
  }
  // The field list is split at commas only.
  for (const std::string& item : ReadList(ps::kFieldlist, reader)) s.fields.push_back(to_lower_ascii(item));
  s.ostrane_path = Get(ps::kOstranePath, reader);
  // The second key is consulted only when the first is missing or empty.
  if (s.ostrane_path.empty()) s.ostrane_path = Get(ps::kLorvanePath, reader);
  s.ostrane_path = SettingDirectory(s.ostrane_path);
  s.details = Get(ps::kDetails, reader) == "1";
  // Everything below is for an active downloader only. When it is switched off, the numbers,
  // `thisdomain` and `debug` keep their defaults, and wrong values are not reported.
  if (!s.active) return s;
  const auto timeout = WholeNumber(Get(ps::kTimeOutMinutes, reader));
  const auto per_session = WholeNumber(Get(ps::kNoOfMsgToDownload, reader));
  const auto tries = WholeNumber(Get(ps::kMaxTries, reader));
  // A directory setting that names a file or nothing is said as such.
  const auto directory_problem = [](const char* key, const std::string& dir) -> std::string {
    if (dir.empty()) return std::string(key) + " is empty";
    if (directory_exists(dir)) return "";
    return std::string(key) + " " + dir + (path_exists(dir) ? " is not a directory" : " does not exist");
  };
  const std::string ostrane = directory_problem("ostranepath", s.ostrane_path);
  const std::string messages = directory_problem("MessagePath", s.message_path);
  // The first failing test names the problem, and the last arm is empty when all is well. Zero is
  // allowed for the messages per session but not for the other two. The upper limits keep each
  // number within an int, so the casts below lose nothing.
  s.problem = !timeout || *timeout <= 0 || *timeout > 100000 ? "timeoutminutes is not a whole number from 1 to 100000"
              : !per_session || *per_session < 0 || *per_session > 1000000000
                  ? "noofmsgtodownload is not a whole number from 0 to 1000000000"
              : !tries || *tries <= 0 || *tries > 1000000000 ? "maxtries is not a whole number from 1 to 1000000000"
              : !ostrane.empty()                             ? ostrane
                                                             : messages;
  if (!s.problem.empty()) {
    s.bad = true;
    return s;
  }
  // An empty `problem` proves that all three optionals hold a value, so they can be dereferenced.
  s.timeout_minutes = static_cast<int>(*timeout);
  s.messages_per_session = static_cast<int>(*per_session);
  s.max_tries = static_cast<int>(*tries);
  s.thisdomain = to_lower_ascii(Get(ps::kThisDomain, reader));
  s.debug = Get(ps::kDebug, reader) == "1";
  return s;
}

std::string EngineSpoolDirectory(const std::string& program_dir) {
  const SettingFiles files(program_dir);
  if (!file_exists(files.PathOf(SettingFile::kSmtpIni))) return {};
  std::string dir = to_native_separators(trim(ReadText(keys::smtp_config::kOutDir, files.Reader())));
  if (dir.empty()) return {};
  // Relative to the installation, as the engine takes it.
  if (dir.front() != '/') dir = join_path(program_dir, dir);
  return SettingDirectory(dir);
}

std::vector<PopAccount> ReadAccounts(const std::string& program_dir, std::vector<std::string>* left_out) {
  std::vector<PopAccount> out;
  const SettingFiles files(program_dir);
  const SettingReader reader = files.Reader();
  const std::string serv = files.PathOf(SettingFile::kPopServDat);
  const std::string prefix = host_keys::kAccounts.section;  // "USR:"
  std::vector<std::string> hosts;
  for (const auto& section : profile_sections(serv)) {
    // The size test drops a section that is the bare prefix and names no host.
    if (to_upper_ascii(section).find(prefix) == std::string::npos || section.size() <= prefix.size()) continue;
    const std::string host = section.substr(prefix.size());
    // A reserved name's section is not the host's: its accounts are named
    // as left out below.
    if (!ReservedHostName(host) && Get(host_keys::kActive, reader, host) != "1") continue;
    bool seen = false;
    // Hosts are compared without letter case, so "USR:Mail" and "USR:mail" count as one host in
    // its first spelling, and its accounts are not read twice.
    for (const auto& h : hosts) seen |= iequals(h, host);
    if (!seen) hosts.push_back(host);
  }
  for (const auto& host : hosts) {
    for (const auto& id : profile_keys(serv, SectionOf(host_keys::kAccounts, {host}))) {
      PopAccount a;
      a.host = host;
      a.id = id;
      // A missing user name is none: its default "*" is no name to log in with.
      const std::optional<std::string> user = ReadSetting(pa::kUsr, reader, SettingPlace{id});
      a.user = to_lower_ascii(trim(user.value_or("")));
      const std::string password = Get(pa::kPassword, reader, id);
      const std::string mpop = Get(pa::kMpop, reader, id);
      const std::string field = mpop == "1" || mpop == "2" ? Get(pa::kMpopField, reader, id) : "*";
      const std::string adr = Get(pa::kAdr, reader, id);
      a.size_kb = Get(pa::kSiz, reader, id);
      a.keep_days = Get(pa::kDel, reader, id);
      a.message_path = Get(pa::kMessagepath, reader, id);
      if (a.message_path != "*") a.message_path = SettingDirectory(a.message_path);
      // An account that is switched off is skipped here, before the checks, so it never shows up
      // in `left_out`.
      if (Get(pa::kActive, reader, id) != "1") continue;
      // An account switched on that cannot be served says why. A list
      // that names nothing (empty, or only blanks and commas) is none.
      const std::string& given = mpop == "0" ? adr : field;
      const std::vector<std::string> items = SplitCommaText(given);
      const bool none =
          given == "*" || std::none_of(items.begin(), items.end(), [](const std::string& i) { return !i.empty(); });
      // A missing password reads as "*", the stored form of an empty one:
      // like a key with nothing after it, no password to log in with.
      a.password = DecodePassword(password);
      // Only the first reason that applies is reported. The type is checked before the lists,
      // because which list is needed depends on it.
      const char* why = ReservedHostName(host)                      ? "the host name is reserved in popserv.dat"
                        : a.user.empty()                            ? "no user name"
                        : a.password.empty()                        ? "no password"
                        : mpop != "0" && mpop != "1" && mpop != "2" ? "no account type"
                        : mpop == "0" && none                       ? "no forward address"
                        : mpop == "1" && none                       ? "no header field"
                        : mpop == "2" && none                       ? "no wildcard domain"
                                                                    : nullptr;
      if (why) {
        if (left_out) left_out->push_back(id + " (" + a.user + " @ " + host + "): " + why);
        continue;
      }
      // The checks above leave only "0", "1" or "2" here. The digit is cast straight to the enum,
      // so the enumerator values have to stay equal to the stored digits.
      a.type = static_cast<AccountType>(mpop[0] - '0');
      // Forward addresses keep their letter case; a header field or domain is lower-cased.
      std::string targets = a.type == AccountType::kAccount ? adr : to_lower_ascii(field);
      if (a.type == AccountType::kMultiPop) {
        targets += ":";
        a.original_acct_email_id = Get(pa::kOriginalAcctEmailID, reader, id);
        a.display_name_form = ReadNumber(pa::kSpmultipop, reader, {id}) == 1;
      }
      a.targets = SplitCommaText(targets);
      out.push_back(std::move(a));
    }
  }
  return out;
}

bool ReservedHostName(std::string_view name) {
  // The name is trimmed for the first test, so " config " is reserved too. The second looks for
  // the prefix anywhere in the name, in any letter case.
  return iequals(trim(name), ps::kActive.section) ||
         to_upper_ascii(name).find(host_keys::kAccounts.section) != std::string::npos;
}

std::string HostPort(const std::string& program_dir, const std::string& host, const std::string& fallback) {
  const SettingReader reader = SettingFiles(program_dir).Reader();
  // A missing port takes the fallback before the check. A valid number is returned in plain form,
  // so "+0110" becomes "110"; "70000" gives the fallback, which is returned as passed in.
  const std::string port = trim(ReadSetting(host_keys::kPort, reader, {host}).value_or(fallback));
  const auto n = WholeNumber(port);
  if (n && *n >= 0 && *n <= 65535) return std::to_string(*n);
  return fallback;
}

std::string LogDirectory(const std::string& program_dir, const std::string& log_path) {
  return SettingDirectory(log_path.empty() || !directory_exists(log_path) ? program_dir : log_path);
}

std::string AccountLogPath(const std::string& log_dir, std::string_view user, std::string_view host) {
  std::string name;
  for (const char c : user) name += c == '\\' || c == '/' || c == ':' ? '_' : c;
  name += '@';
  for (const char c : host) name += c == '\\' || c == '/' ? '_' : c;
  name += ".log";
  if (name.starts_with('.')) name.insert(0, "_");
  return log_dir.empty() ? name : join_path(log_dir, name);
}

}  // namespace px::pop3
