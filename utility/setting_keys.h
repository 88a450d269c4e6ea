#pragma once
// Settings keys: what one key of the catalogue says about itself, and the
// typed reads and writes every program makes through it. The keys themselves
// are declared in utility/setting_catalogue.h, each once.
//
// A key names its file (an ini file of the installation, WIN.INI, or a
// registry key), its section (for the registry: the key path under the
// hive), the name the engine spells (ini keys and registry names ignore
// case, so another letter case is the same key), the text a missing value
// reads as, and how the text is read. Programs read the stored text through
// a SettingReader of their own: the engine through its registry mirror, the
// console straight from the files (SettingFiles below). The typed accessors
// then turn that text, or its absence, into exactly what the engine's
// comparisons make of it, so a default never hides in the choice of a
// comparison at a call site.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px {

enum class SettingFile : std::uint8_t {
  kMainIni,           // "Parcelox.ini" of the installation
  kSmtpIni,           // "smtp.ini"
  kMxCacheIni,        // "mxcache.ini" (the SMTP server's routes)
  kSorbekIni,         // "Sorbek.ini" (the dispatcher's file)
  kVerInfoIni,        // "verinfo.ini"
  kPopServDat,        // "popserv.dat" (the POP3 downloader's settings and hosts)
  kPopAcctDat,        // "popacct.dat" (the POP3 downloader's accounts)
  kDeleteDat,         // "Delete.dat" (the POP3 downloader's delete list)
  kMailIni,           // "MAIL.INI", an old relay file the engine takes over once
  kWinIni,            // WIN.INI through the WIN.INI store
  kFamilyUpdateIni,   // "EUPDATE.INI" in the product family's directory (WIN.INI [Ivrel] InstallDirectory)
  kKelsallIni,        // "kelsall.ini" of the partner's mail server, in [General] AppPath
  kDebInfIni,         // "DebInf.ini" (the debug-information collector's mail fields)
  kGatewaySorbekIni,  // "sorbek.ini" of the outside mail gateway, in WIN.INI [Ostrane] InstallDirectory
  kOstraneIni,        // "ostrane.ini" of the outside mail gateway, in the directory the POP3 editor is given
  kRegistry,          // HKEY_LOCAL_MACHINE; the section is the key path
  kUserRegistry,      // HKEY_CURRENT_USER; the section is the key path
};

// How the text of a value is read. The comparison each names is the one the
// engine makes; "the text" is the stored text, or the key's default when the
// value is missing.
enum class ReadAs : std::uint8_t {
  kText,        // the text itself
  kList,        // a comma list: items trimmed, empty items skipped
  kExact1,      // on only when the text is exactly "1"
  kNot0,        // on unless the text is exactly "0"
  kBegins1,     // on when the text begins with "1"
  kNotBegins0,  // on unless the text begins with "0"
  kEmptyOr1,    // on when the text is empty or exactly "1"
  kSet,         // on when the text is neither empty nor "0"
  kNumber,      // the C library's decimal reading: blanks, a sign, digits; 0 without digits
  kCount,       // the leading decimal digits (no sign, no blanks), at most 2,147,483,647; 0 without
  kInteger,     // the whole text a decimal integer (blanks around it allowed), else the default's
};

// What the name stands for.
enum class KeyShape : std::uint8_t {
  kValue,     // one value
  kNumbered,  // the name followed by 1, 2, ... (one value each)
  kKeyNames,  // every key (value) name of the section is an entry; the name is empty
  kSubkeys,   // registry: every subkey of the key is an entry; the name is empty
};

// Where the section comes from.
enum class SectionKind : std::uint8_t {
  kFixed,        // the section given
  kLocalDomain,  // a section named after a local domain
  kWarning,      // a warning section (its name holds "Warning"), or "UpdatedMessageToAdmin"
  kSubkey,       // registry: a subkey of the key given (an account, a sender, a domain)
  kPopHost,      // popserv.dat: a section named after a POP3 host
  kPrefixed,     // the section given followed by a name ("USR:" and a POP3 host)
  kPopAccount,   // popacct.dat: a section named by an account id ("ID" and a number)
};

enum class Stored : std::uint8_t { kString, kDword, kBinary };

// What of a stored value is a secret: a password, the login of a proxy or of
// an SMTP, POP3 or FTP peer, or a key (utility/secrets.h lists every place).
enum class SecretForm : std::uint8_t {
  kNone,
  kValue,          // the whole value
  kAddressLogin,   // an address that may carry "user:password@": the password
  kRoutePassword,  // an mxcache.ini route: the password its reader takes (utility/mx_route.h)
  kSitePassword,   // a line of "ftpsites.txt": its password field (desktop/common/ftp_sites.h)
  kWholeFile,      // the file as a whole (a key)
};

inline constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

struct SettingKey {
  // A copy with `f` applied (first, so clang can evaluate the builders below
  // in constant expressions).
  template <class F>
  constexpr SettingKey With(F f) const {
    SettingKey copy = *this;
    f(copy);
    return copy;
  }
  SettingFile file = SettingFile::kMainIni;
  const char* section = "";
  const char* name = "";
  const char* def = "";  // the text a missing value reads as
  ReadAs read = ReadAs::kText;
  // A second reading the engine makes of the same value at one place (kept
  // until that place is changed over).
  std::optional<ReadAs> also;
  bool empty_reads_default = false;  // an empty value reads as the default too
  bool def_is_section = false;       // the default is the name of the section
  // Numbers outside [lo, hi] read as `fallback`.
  std::int64_t lo = -kNoLimit - 1;
  std::int64_t hi = kNoLimit;
  std::int64_t fallback = 0;
  // Characters the engine's reader takes (0: none of its own). A longer
  // value read from its registry mirror reads as the default, read from the
  // file it is cut; writers refuse a longer value rather than have it cut.
  std::uint16_t max = 0;
  KeyShape shape = KeyShape::kValue;
  SectionKind scope = SectionKind::kFixed;
  Stored stored = Stored::kString;
  // What the console's default-settings writer puts into a fresh file when
  // the value is missing or empty (null: it writes nothing); with
  // fresh_in_install, the install directory followed by that text.
  const char* fresh = nullptr;
  bool fresh_in_install = false;
  // Other letter cases of the name that programs spell, comma-separated.
  const char* alias = nullptr;
  // A reader that finds the value missing writes this text into it (null:
  // nothing is written).
  const char* fills = nullptr;
  // The value holds a secret: the file is made private before it is
  // written, and the debug-information collector blanks it.
  SecretForm secret = SecretForm::kNone;

  // Builders, so a catalogue line reads as the key's description.
  constexpr SettingKey Default(const char* d) const {
    return With([&](SettingKey& k) { k.def = d; });
  }
  constexpr SettingKey EmptyReadsDefault() const {
    return With([](SettingKey& k) { k.empty_reads_default = true; });
  }
  constexpr SettingKey DefaultIsSection() const {
    return With([](SettingKey& k) { k.def_is_section = true; });
  }
  constexpr SettingKey Also(ReadAs r) const {
    return With([&](SettingKey& k) { k.also = r; });
  }
  constexpr SettingKey Range(std::int64_t l, std::int64_t h, std::int64_t f) const {
    return With([&](SettingKey& k) {
      k.lo = l;
      k.hi = h;
      k.fallback = f;
    });
  }
  constexpr SettingKey Max(std::uint16_t m) const {
    return With([&](SettingKey& k) { k.max = m; });
  }
  constexpr SettingKey Numbered() const {
    return With([](SettingKey& k) { k.shape = KeyShape::kNumbered; });
  }
  constexpr SettingKey KeyNames() const {
    return With([](SettingKey& k) { k.shape = KeyShape::kKeyNames; });
  }
  constexpr SettingKey Subkeys() const {
    return With([](SettingKey& k) { k.shape = KeyShape::kSubkeys; });
  }
  constexpr SettingKey PerLocalDomain() const {
    return With([](SettingKey& k) { k.scope = SectionKind::kLocalDomain; });
  }
  constexpr SettingKey PerWarning() const {
    return With([](SettingKey& k) { k.scope = SectionKind::kWarning; });
  }
  constexpr SettingKey PerSubkey() const {
    return With([](SettingKey& k) { k.scope = SectionKind::kSubkey; });
  }
  constexpr SettingKey PerPopHost() const {
    return With([](SettingKey& k) { k.scope = SectionKind::kPopHost; });
  }
  constexpr SettingKey Prefixed() const {
    return With([](SettingKey& k) { k.scope = SectionKind::kPrefixed; });
  }
  constexpr SettingKey PerPopAccount() const {
    return With([](SettingKey& k) { k.scope = SectionKind::kPopAccount; });
  }
  constexpr SettingKey Dword() const {
    return With([](SettingKey& k) { k.stored = Stored::kDword; });
  }
  constexpr SettingKey Binary() const {
    return With([](SettingKey& k) { k.stored = Stored::kBinary; });
  }
  constexpr SettingKey Fresh(const char* v) const {
    return With([&](SettingKey& k) { k.fresh = v; });
  }
  constexpr SettingKey FreshInInstall(const char* v) const {
    return With([&](SettingKey& k) {
      k.fresh = v;
      k.fresh_in_install = true;
    });
  }
  constexpr SettingKey Fills(const char* v) const {
    return With([&](SettingKey& k) { k.fills = v; });
  }
  constexpr SettingKey Alias(const char* a) const {
    return With([&](SettingKey& k) { k.alias = a; });
  }
  constexpr SettingKey Secret(SecretForm f = SecretForm::kValue) const {
    return With([&](SettingKey& k) { k.secret = f; });
  }
};

constexpr SettingKey Key(SettingFile file, const char* section, const char* name, ReadAs read, const char* def = "") {
  SettingKey k;
  k.file = file;
  k.section = section;
  k.name = name;
  k.read = read;
  k.def = def;
  return k;
}

// ---- Typed reads of one stored text (nullopt: the value is missing) ---------

// The text the value reads as: the stored text, or the default when it is
// missing (or empty, where the key says so). `section` names the section for
// a key whose default is its section's name.
std::string SettingText(const SettingKey& key, const std::optional<std::string>& raw, std::string_view section = {});
// The switch: the key's reading (or `how`, for the engine's second reading)
// applied to the text. Kinds that are no switch read as off.
bool SettingOn(const SettingKey& key, const std::optional<std::string>& raw);
bool SettingOnAs(const SettingKey& key, ReadAs how, const std::optional<std::string>& raw);
// The number (kNumber, kCount, kInteger; other kinds read as kNumber), with
// the key's range applied.
std::int64_t SettingNumber(const SettingKey& key, const std::optional<std::string>& raw);
// The items of a comma list, as the engine splits it.
std::vector<std::string> SettingList(const SettingKey& key, const std::optional<std::string>& raw);

// The comparison alone, on a text.
bool SwitchReads(ReadAs how, std::string_view text);

// A switch as the programs store it: "1" or "0". (A list is stored as its
// items joined with ",": CommaListText of utility/general.h.)
std::string SwitchText(bool on);

// What a run of registry reads could not read. A key or value that is not
// there is no failure (it reads as its default, or an empty list); a store
// that cannot be read is (a damaged file, one this account may not read, a
// folder or a link in its place): the first such read leaves its reason
// here, in words, and reads that succeed later do not take it away. A
// caller checks it before it shows or writes what it read.
struct RegistryReadFault {
  std::string why;  // empty while every read could be made
  bool failed() const { return !why.empty(); }
  // Takes the "missing" answer a registry reader just gave (nullopt, false,
  // an empty list) for what it is: a failure when the store could not be
  // read (reg_read_failed()), noted unless one is noted already.
  void NoteMissing();
};

// ---- Reading and writing through a program's own access ---------------------

// One place of a key: the section of a per-domain, warning, host or
// account key (for a subkey key: the subkey's name; for a prefixed one: the
// name after the prefix), the number of a numbered key.
struct SettingPlace {
  std::string_view section = {};
  int number = 0;
};
// The section and the name a place stands for.
std::string SectionOf(const SettingKey& key, const SettingPlace& place = {});
std::string NameOf(const SettingKey& key, const SettingPlace& place = {});

// The stored text of `name` in `section` of the key's file, or nullopt when
// it is missing. The reader takes the key for its file, its length limit and
// the way it is stored.
using SettingReader =
    std::function<std::optional<std::string>(const SettingKey& key, std::string_view section, std::string_view name)>;
// Stores `value`, or deletes the value when it is nullopt. False on failure.
using SettingWriter = std::function<bool(const SettingKey& key, std::string_view section, std::string_view name,
                                         std::optional<std::string_view> value)>;

std::optional<std::string> ReadSetting(const SettingKey& key, const SettingReader& reader,
                                       const SettingPlace& place = {});
std::string ReadText(const SettingKey& key, const SettingReader& reader, const SettingPlace& place = {});
bool ReadOn(const SettingKey& key, const SettingReader& reader, const SettingPlace& place = {});
std::int64_t ReadNumber(const SettingKey& key, const SettingReader& reader, const SettingPlace& place = {});
std::vector<std::string> ReadList(const SettingKey& key, const SettingReader& reader, const SettingPlace& place = {});

// Writes: false when the value could not be stored (the caller says so).
[[nodiscard]] bool WriteText(const SettingKey& key, const SettingWriter& writer, std::string_view value,
                             const SettingPlace& place = {});
[[nodiscard]] bool WriteOn(const SettingKey& key, const SettingWriter& writer, bool on, const SettingPlace& place = {});
[[nodiscard]] bool WriteNumber(const SettingKey& key, const SettingWriter& writer, std::int64_t value,
                               const SettingPlace& place = {});
[[nodiscard]] bool WriteList(const SettingKey& key, const SettingWriter& writer, const std::vector<std::string>& items,
                             const SettingPlace& place = {});
[[nodiscard]] bool DeleteSetting(const SettingKey& key, const SettingWriter& writer, const SettingPlace& place = {});

// Why the last write of the calling thread into the ini file `path` failed,
// in words for a log line or a box: another program holding the writers'
// lock, a file that cannot be read whole (it is left as it is), or the
// system's text of the last error.
std::string WriteFailureText(const std::string& path);

// What the last failed write of the calling thread could not store, and
// why, in words for a box: "<file>: <WriteFailureText>" (a registry value
// by its key and name, with the system's text). Noted when that write
// failed (every write through a SettingFiles; other writers of a file call
// NoteWriteFailure), so the writes a save goes on with do not change it;
// empty when none failed since it was last taken. Taking it forgets it.
std::string TakeWriteFailure();
// Notes that the write into the file `path` just failed, for
// TakeWriteFailure; the last error is kept.
void NoteWriteFailure(const std::string& path);
// `written`, the result of a write into the file `path` that did not go
// through a SettingFiles; a failure is noted first (NoteWriteFailure).
bool NotedWrite(bool written, const std::string& path);
// Notes that the registry value `name` of the HKEY_LOCAL_MACHINE key `path`
// (the key itself when `name` is empty) could not be written, with the
// system's text of the last error, which is kept.
void NoteRegistryWriteFailure(std::string_view path, std::string_view name);
// Notes a failure that stopped a save before any write, in words for a box
// ("<what>: <why>"); the last error is kept.
void NoteWriteFailureText(std::string text);

// What the default-settings writer puts into a fresh file for `key` (empty
// when it writes nothing). `install_dir` ends with "/".
std::string FreshText(const SettingKey& key, const std::string& install_dir);

// The name of an ini file of the installation ("Parcelox.ini"); null for
// WIN.INI, the registry and the files elsewhere.
const char* SettingFileName(SettingFile file);

// The files of one installation, read and written directly: ini files with
// the platform profile functions (values whole, whatever the key's limit),
// WIN.INI through the desktop programs' WIN.INI store, registry values
// by their stored type (a DWORD as decimal text). This is how the console,
// the tray monitor and the launchers reach the settings; the engine reads
// the main ini through its registry mirror instead. Files that do not live
// in the install directory (EUPDATE.INI, kelsall.ini) are not reached: a
// read gives nullopt and a write fails. A file that is to receive a secret
// (a key marked Secret) is made private before the value is written
// (platform/files.h make_private).
class SettingFiles {
 public:
  explicit SettingFiles(std::string install_dir);

  // The path of an ini file of the installation; empty for WIN.INI, the
  // registry and the files elsewhere.
  std::string PathOf(SettingFile file) const;

  // The stored text; nullopt when the value is missing, and when a registry
  // value cannot be read (RegistryFault() then says why).
  std::optional<std::string> Get(const SettingKey& key, std::string_view section, std::string_view name) const;
  [[nodiscard]] bool Put(const SettingKey& key, std::string_view section, std::string_view name,
                         std::optional<std::string_view> value) const;

  // Several values of one ini file of the installation in one rewrite of
  // the file (platform/profile.h profile_write_strings), in order; a
  // secret among them makes the file private first. False when they could
  // not be stored, the reason noted (TakeWriteFailure) and the last error
  // kept (ERROR_INVALID_PARAMETER: a value the file refuses): then none
  // was.
  struct Value {
    const SettingKey* key;
    std::string value;
    SettingPlace place = {};
  };
  [[nodiscard]] bool PutAll(const std::vector<Value>& values) const;

  SettingReader Reader() const;
  SettingWriter Writer() const;

  // The first registry read through these files (or a Reader() of them)
  // that found the store unreadable; a caller checks it before it takes a
  // registry value it read for a stored one, or its default for a missing one.
  const RegistryReadFault& RegistryFault() const { return *registry_fault_; }

 private:
  // Put without remembering why it failed.
  bool Store(const SettingKey& key, std::string_view section, std::string_view name,
             std::optional<std::string_view> value) const;

  std::string install_dir_;
  // Shared with the copies Reader() and Writer() hold.
  std::shared_ptr<RegistryReadFault> registry_fault_ = std::make_shared<RegistryReadFault>();
};

}  // namespace px
