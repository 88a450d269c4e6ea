// Typed reads and writes of settings keys, and the direct file access of the
// desktop programs.
#include "utility/setting_keys.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "utility/general.h"

namespace px {

namespace {

// This ceiling applies only to LeadingDigits; the other number readings keep the full 64-bit
// range.
constexpr std::int64_t kCountMax = 2147483647;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strtoll's reading, which atol, atoi and strtoul share within their range.
std::int64_t CNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Stops at the first character that is no digit, so "12ab" gives 12, while " 5", "-5" and an empty
// text all give 0.
std::int64_t LeadingDigits(std::string_view text) {
  std::int64_t n = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    n = n * 10 + (c - '0');
    // Capping inside the loop keeps the next n * 10 + 9 near 21 billion, so a digit run of any
    // length cannot overflow the 64-bit value.
    if (n > kCountMax) n = kCountMax;
  }
  return n;
}

// A whole decimal integer, blanks around it allowed; nullopt otherwise.
std::optional<std::int64_t> WholeInteger(std::string_view text) {
  const std::size_t b = text.find_first_not_of(" \t");
  // An empty text and one of only spaces and tabs are no integer, and stopping here also makes
  // t[0] below valid.
  if (b == std::string_view::npos) return std::nullopt;
  const std::size_t e = text.find_last_not_of(" \t");
  const std::string t(text.substr(b, e - b + 1));
  const std::size_t digits_from = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // A sign with nothing after it is refused; strtoll would read it as 0.
  if (digits_from == t.size()) return std::nullopt;
  // strtoll stops quietly at the first odd character, so the digits are checked beforehand: "12x"
  // is refused here instead of becoming 12.
  for (std::size_t i = digits_from; i < t.size(); ++i)
    if (!IsDigit(t[i])) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would make a good number look out of range.
  errno = 0;
  const long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

// The machine-wide hive of a registry key.
HKEY HiveOf(SettingFile file) { return file == SettingFile::kUserRegistry ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

bool IsRegistry(SettingFile file) { return file == SettingFile::kRegistry || file == SettingFile::kUserRegistry; }

// WIN.INI store reads give a default for a missing value; this one can
// never be stored (ini values hold no control characters of this kind).
constexpr const char* kMissing = "\x01\x02missing";
constexpr std::size_t kWinIniValueSize = 32768;

}  // namespace

// ---- Typed reads ---------------------------------------------------------------

std::string SettingText(const SettingKey& key, const std::optional<std::string>& raw, std::string_view section) {
  // A stored empty text counts as a value and is returned as it is, unless the key has
  // empty_reads_default. With def_is_section the key's own def is ignored, and a caller that
  // passes no section gets an empty text.
  if (raw && !(key.empty_reads_default && raw->empty())) return *raw;
  if (key.def_is_section) return std::string(section);
  return key.def ? key.def : "";
}

// The readings part ways on texts other than "0" and "1". An empty text is on for kNot0,
// kNotBegins0 and kEmptyOr1 but off for the rest; "10" is on for kBegins1 and off for kExact1;
// "01" is on for kNot0 and off for kNotBegins0.
bool SwitchReads(ReadAs how, std::string_view text) {
  switch (how) {
    case ReadAs::kExact1:
      return text == "1";
    case ReadAs::kNot0:
      return text != "0";
    case ReadAs::kBegins1:
      return text.starts_with('1');
    case ReadAs::kNotBegins0:
      return !text.starts_with('0');
    case ReadAs::kEmptyOr1:
      return text.empty() || text == "1";
    case ReadAs::kSet:
      return !text.empty() && text != "0";
    default:
      return false;
  }
}

bool SettingOnAs(const SettingKey& key, ReadAs how, const std::optional<std::string>& raw) {
  return SwitchReads(how, SettingText(key, raw));
}

bool SettingOn(const SettingKey& key, const std::optional<std::string>& raw) { return SettingOnAs(key, key.read, raw); }

// Turns the text into a number by the key's reading, then applies the range to the result, whether
// it came from the stored text or from the default.
std::int64_t SettingNumber(const SettingKey& key, const std::optional<std::string>& raw) {
  const std::string text = SettingText(key, raw);
  std::int64_t n = 0;
  switch (key.read) {
    case ReadAs::kCount:
      n = LeadingDigits(text);
      break;
    case ReadAs::kInteger: {
      auto whole = WholeInteger(text);
      // Text that is no whole integer is treated like a missing value and the default is parsed
      // instead; if that is no integer either, the result is 0, still subject to the range below.
      if (!whole) whole = WholeInteger(key.def ? key.def : "");
      n = whole.value_or(0);
      break;
    }
    default:
      // strtoll saturates on overflow, so a huge number becomes the 64-bit maximum, which passes
      // the range check when the key sets no upper limit.
      n = CNumber(text);
      break;
  }
  // A number outside the range is replaced, not clamped: with Range(1, 100, 30), "100" stays 100,
  // but "0" and "101" both read as 30.
  return (n < key.lo || n > key.hi) ? key.fallback : n;
}

std::vector<std::string> SettingList(const SettingKey& key, const std::optional<std::string>& raw) {
  return CommaListItems(SettingText(key, raw));
}

std::string SwitchText(bool on) { return on ? "1" : "0"; }

// ---- Places ----------------------------------------------------------------

std::string SectionOf(const SettingKey& key, const SettingPlace& place) {
  // A fixed key ignores place.section, and the default branch ignores key.section. The other two
  // join both: section "A" with place "b" gives "A\b" for kSubkey and "Ab" for kPrefixed.
  switch (key.scope) {
    case SectionKind::kFixed:
      return key.section;
    case SectionKind::kSubkey:
      return std::string(key.section) + "\\" + std::string(place.section);
    case SectionKind::kPrefixed:
      return std::string(key.section) + std::string(place.section);
    default:
      return std::string(place.section);
  }
}

std::string NameOf(const SettingKey& key, const SettingPlace& place) {
  // The number is appended without padding, so the name "Host" with number 3 becomes "Host3"; a
  // place left at its default asks for number 0.
  if (key.shape == KeyShape::kNumbered) return std::string(key.name) + std::to_string(place.number);
  return key.name;
}

std::optional<std::string> ReadSetting(const SettingKey& key, const SettingReader& reader, const SettingPlace& place) {
  return reader(key, SectionOf(key, place), NameOf(key, place));
}

std::string ReadText(const SettingKey& key, const SettingReader& reader, const SettingPlace& place) {
  // The section is passed on here because a key with def_is_section needs it for its default;
  // ReadOn, ReadNumber and ReadList pass none, so such a key's default is empty text there.
  return SettingText(key, ReadSetting(key, reader, place), SectionOf(key, place));
}

bool ReadOn(const SettingKey& key, const SettingReader& reader, const SettingPlace& place) {
  return SettingOn(key, ReadSetting(key, reader, place));
}

std::int64_t ReadNumber(const SettingKey& key, const SettingReader& reader, const SettingPlace& place) {
  return SettingNumber(key, ReadSetting(key, reader, place));
}

std::vector<std::string> ReadList(const SettingKey& key, const SettingReader& reader, const SettingPlace& place) {
  return SettingList(key, ReadSetting(key, reader, place));
}

bool WriteText(const SettingKey& key, const SettingWriter& writer, std::string_view value, const SettingPlace& place) {
  return writer(key, SectionOf(key, place), NameOf(key, place), value);
}

bool WriteOn(const SettingKey& key, const SettingWriter& writer, bool on, const SettingPlace& place) {
  return WriteText(key, writer, SwitchText(on), place);
}

bool WriteNumber(const SettingKey& key, const SettingWriter& writer, std::int64_t value, const SettingPlace& place) {
  return WriteText(key, writer, std::to_string(value), place);
}

bool WriteList(const SettingKey& key, const SettingWriter& writer, const std::vector<std::string>& items,
               const SettingPlace& place) {
  return WriteText(key, writer, CommaListText(items), place);
}

bool DeleteSetting(const SettingKey& key, const SettingWriter& writer, const SettingPlace& place) {
  // Deletion is the writer called with nullopt. An empty string would be stored as an empty value,
  // which many keys read differently from a missing one.
  return writer(key, SectionOf(key, place), NameOf(key, place), std::nullopt);
}

std::string WriteFailureText(const std::string& path) {
  // The two specific causes are tried first; the system's text for the last error is used only
  // when neither applies.
  if (const std::optional<std::string> lock = profile_lock_problem()) return *lock;
  if (const std::optional<std::string> why = profile_unreadable(path)) return *why + "; the file is left as it is";
  std::string text;
  GetLastErrorText(text);
  return text;
}

void RegistryReadFault::NoteMissing() {
  // The first fault is kept, so a later failure in the same run does not replace its reason.
  if (!failed() && reg_read_failed()) {
    why = registry_diagnostic();
    // failed() tests whether why is empty, so a failure without a diagnostic needs some text here
    // or it would go unnoticed.
    if (why.empty()) why = "the registry cannot be read";
  }
}

std::string FreshText(const SettingKey& key, const std::string& install_dir) {
  if (!key.fresh) return {};
  return key.fresh_in_install ? install_dir + key.fresh : std::string(key.fresh);
}

// ---- The files of one installation ---------------------------------------------

SettingFiles::SettingFiles(std::string install_dir) : install_dir_(std::move(install_dir)) {
  // PathOf simply joins the directory and the file name, so the slash has to be there. An empty
  // directory stays empty, which gives relative paths instead of ones under the root.
  if (!install_dir_.empty() && install_dir_.back() != '/') install_dir_ += '/';
}

const char* SettingFileName(SettingFile file) {
  switch (file) {
    case SettingFile::kMainIni:
      return "Parcelox.ini";
    case SettingFile::kSmtpIni:
      return "smtp.ini";
    case SettingFile::kMxCacheIni:
      return "mxcache.ini";
    case SettingFile::kSorbekIni:
      return "Sorbek.ini";
    case SettingFile::kVerInfoIni:
      return "verinfo.ini";
    case SettingFile::kPopServDat:
      return "popserv.dat";
    case SettingFile::kPopAcctDat:
      return "popacct.dat";
    case SettingFile::kDeleteDat:
      return "Delete.dat";
    case SettingFile::kMailIni:
      return "MAIL.INI";
    case SettingFile::kDebInfIni:
      return "DebInf.ini";
    default:
      return nullptr;
  }
}

std::string SettingFiles::PathOf(SettingFile file) const {
  const char* name = SettingFileName(file);
  // The empty path is the signal that a file is not reached through the installation; Get, Put,
  // Store and PutAll all test for it.
  return name != nullptr ? install_dir_ + name : std::string();
}

std::optional<std::string> SettingFiles::Get(const SettingKey& key, std::string_view section,
                                             std::string_view name) const {
  if (IsRegistry(key.file)) {
    const HKEY hive = HiveOf(key.file);
    std::optional<std::string> text;
    switch (key.stored) {
      case Stored::kDword:
        // The number becomes decimal text so that the typed reads can treat it like an ini value.
        if (const auto v = reg_get_dword(hive, section, name)) text = std::to_string(*v);
        break;
      case Stored::kBinary:
        if (auto v = reg_get_value(hive, section, name)) text = std::move(v->data);
        break;
      default:
        text = reg_get_string(hive, section, name);
        break;
    }
    // nullopt covers both an absent value and an unreadable store. NoteMissing tells them apart by
    // the state of the read just made, so no other registry call should come between.
    if (!text) registry_fault_->NoteMissing();
    return text;
  }
  if (key.file == SettingFile::kWinIni) {
    std::string out;
    if (!ReadWinIniString(std::string(section).c_str(), std::string(name).c_str(), kMissing, out, kWinIniValueSize)) {
      registry_fault_->NoteMissing();
      return std::nullopt;
    }
    // Comparing with the marker keeps a missing value apart from one stored as empty, which is
    // returned as an empty text.
    if (out == kMissing) return std::nullopt;
    return out;
  }
  const std::string path = PathOf(key.file);
  if (path.empty()) return std::nullopt;
  return profile_find(path, section, name);
}

namespace {

std::optional<std::string>& LastWriteFailure() {
  // Each thread has its own note, so a failure on one thread is neither seen nor overwritten by
  // another.
  static thread_local std::optional<std::string> failure;
  return failure;
}

}  // namespace

std::string TakeWriteFailure() {
  std::string text = LastWriteFailure().value_or(std::string());
  LastWriteFailure().reset();
  return text;
}

void NoteWriteFailure(const std::string& path) {
  // The calls below may change the last error, so it is saved first and restored at the end for a
  // caller that still wants to look at it.
  const DWORD error = last_error();
  const std::string file = resolve_case(path);
  LastWriteFailure() = file + ": " + WriteFailureText(file);
  set_last_error(error);
}

bool NotedWrite(bool written, const std::string& path) {
  if (!written) NoteWriteFailure(path);
  return written;
}

void NoteRegistryWriteFailure(std::string_view path, std::string_view name) {
  const DWORD error = last_error();
  std::string text;
  GetLastErrorText(text);
  LastWriteFailure() = (name.empty() ? "the registry key " + std::string(path)
                                     : "the registry value " + std::string(path) + "\\" + std::string(name)) +
                       ": " + text;
  set_last_error(error);
}

void NoteWriteFailureText(std::string text) { LastWriteFailure() = std::move(text); }

namespace {

// Writes `lines` into the ini file `path` of the installation in one
// rewrite; false, with nothing written, when there is no such file (`path`
// empty). A secret among them goes only into a file others cannot read (a
// new file is made private by the profile writer itself).
bool WriteIniValues(const std::string& path, const std::vector<IniValue>& lines, bool secret) {
  if (path.empty()) return false;
  // An existing file that cannot be made private stops the write, so the secret is not put into
  // it.
  if (secret && path_exists(path) && !make_private(path)) return false;
  return profile_write_strings(path, lines);
}

}  // namespace

// Tries the write through Store and, on failure, records a reason for TakeWriteFailure: by path
// for an ini file or WIN.INI, by key and value name for the registry, or by the setting's name
// when its file has no path here.
bool SettingFiles::Put(const SettingKey& key, std::string_view section, std::string_view name,
                       std::optional<std::string_view> value) const {
  if (Store(key, section, name, value)) return true;
  // Noted now: the reason is the state this write left behind.
  if (!IsRegistry(key.file)) {
    const std::string path = key.file == SettingFile::kWinIni ? profile_path("WIN.INI") : PathOf(key.file);
    if (!path.empty()) {
      NoteWriteFailure(path);
      return false;
    }
  }
  if (IsRegistry(key.file)) {
    NoteRegistryWriteFailure(section, name);
  } else {
    NoteWriteFailureText(std::string(key.name) + " is kept in no file of this installation");
  }
  return false;
}

bool SettingFiles::Store(const SettingKey& key, std::string_view section, std::string_view name,
                         std::optional<std::string_view> value) const {
  if (IsRegistry(key.file)) {
    const HKEY hive = HiveOf(key.file);
    if (!value) return reg_delete_value(hive, section, name);
    if (key.stored == Stored::kDword) {
      auto n = WholeInteger(*value);
      // A DWORD holds 0 to 4294967295, so "-1", "4294967296" and "12x" are refused. The error set
      // here is what Put's note then puts into words.
      if (!n || *n < 0 || *n > 0xFFFFFFFFLL) {
        set_last_error(ERROR_INVALID_DATA);
        return false;
      }
      return reg_set_dword(hive, section, name, static_cast<DWORD>(*n));
    }
    if (key.stored == Stored::kBinary) return reg_set_value(hive, section, name, REG_BINARY, *value);
    return reg_set_string(hive, section, name, *value);
  }
  // A string_view need not end in a null character, so copies are made for the calls that take C
  // strings.
  const std::string sect(section), nm(name);
  if (key.file == SettingFile::kWinIni) {
    if (!value) return WriteWinIniString(sect.c_str(), nm.c_str(), nullptr);
    return WriteWinIniString(sect.c_str(), nm.c_str(), std::string(*value).c_str());
  }
  const std::string path = PathOf(key.file);
  if (!value) return !path.empty() && profile_delete_key(path, section, name);
  return WriteIniValues(path, {{sect, nm, std::string(*value)}}, key.secret != SecretForm::kNone);
}

// Checks and collects every value before the single write, so a value of another file makes the
// call fail with nothing stored. An empty list succeeds without touching a file.
bool SettingFiles::PutAll(const std::vector<Value>& values) const {
  if (values.empty()) return true;
  const SettingFile file = values.front().key->file;
  const std::string path = PathOf(file);
  std::vector<IniValue> lines;
  bool secret = false;
  for (const Value& v : values) {
    // The first value's file decides for the whole batch. Registry and WIN.INI keys have no path,
    // so a batch that begins with one is refused at once.
    if (v.key->file != file || path.empty()) {
      set_last_error(ERROR_INVALID_PARAMETER);
      NoteWriteFailureText(std::string(v.key->name) + " is kept in no ini file of this installation beside the others");
      return false;
    }
    lines.push_back({SectionOf(*v.key, v.place), NameOf(*v.key, v.place), v.value});
    // One secret value is enough to have the whole file made private, since all the lines go into
    // it together.
    secret = secret || v.key->secret != SecretForm::kNone;
  }
  if (WriteIniValues(path, lines, secret)) return true;
  NoteWriteFailure(path);
  return false;
}

SettingReader SettingFiles::Reader() const {
  // The lambda holds a copy, so the reader may outlive this object; the copy shares
  // registry_fault_, so faults met through it still show in RegistryFault() here.
  return [files = *this](const SettingKey& key, std::string_view section, std::string_view name) {
    return files.Get(key, section, name);
  };
}

SettingWriter SettingFiles::Writer() const {
  // Writes go through Put, not Store, so a failure is also noted for TakeWriteFailure on the
  // thread that made the write.
  return [files = *this](const SettingKey& key, std::string_view section, std::string_view name,
                         std::optional<std::string_view> value) { return files.Put(key, section, name, value); };
}

}  // namespace px
