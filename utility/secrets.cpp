#include "utility/secrets.h"

#include "platform/files.h"
#include "platform/text.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

// The place of a catalogue key.
SecretPlace PlaceOf(const SettingKey& key) {
  SecretPlace place{SecretStore::kIniFile, {}, key.section, key.name, key.secret};
  if (key.file == SettingFile::kRegistry) {
    place.store = SecretStore::kRegistry;
    if (key.scope == SectionKind::kSubkey) place.section += "\\*";
  } else {
    const char* file = SettingFileName(key.file);
    place.file = file != nullptr ? file : "";
    if (key.scope != SectionKind::kFixed) place.section = "*";
  }
  if (key.shape == KeyShape::kKeyNames) place.name = "*";
  return place;
}

std::vector<SecretPlace> AllPlaces() {
  std::vector<SecretPlace> places;
  for (const SettingKey* key : keys::AllSettingKeys())
    if (key->secret != SecretForm::kNone) places.push_back(PlaceOf(*key));
  // The places that are no catalogue key.
  places.push_back({SecretStore::kTextFile, "ftpsites.txt", "", "", SecretForm::kSitePassword});
  places.push_back({SecretStore::kTextFile, "httpsite.txt", "", "", SecretForm::kAddressLogin});
  places.push_back({SecretStore::kSystemFile, kUserDataKeyFile, "", "", SecretForm::kWholeFile});
  // The SMTP users' export: its passwords sealed under that key.
  places.push_back({SecretStore::kSystemFile, "windows/UserData.reg", "", "", SecretForm::kWholeFile});
  return places;
}

// A key path against a pattern whose last component may be "*".
bool SectionMatches(std::string_view pattern, std::string_view section) {
  if (pattern == "*") return true;
  if (pattern.ends_with("\\*")) {
    const std::string_view parent = pattern.substr(0, pattern.size() - 1);  // with its "\"
    return section.size() > parent.size() && istarts_with(section, parent) &&
           section.find('\\', parent.size()) == std::string_view::npos;
  }
  return iequals(pattern, section);
}

bool SchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the authority that starts at `from` ends: at "/", "?", "#", a
// blank, a quote, an angle bracket or a control character.
std::size_t AuthorityEnd(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= ' ' || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>')
      return i;
  }
  return text.size();
}

// Appends text[from, end) with the password of its login masked.
void AppendMaskedAuthority(std::string& out, std::string_view text, std::size_t from, std::size_t end) {
  const std::string_view authority = text.substr(from, end - from);
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) {
    out.append(authority);
    return;
  }
  out.append(authority.substr(0, colon + 1)).append(kMaskedPassword).append(authority.substr(at));
}

}  // namespace

const std::vector<SecretPlace>& SecretPlaces() {
  static const std::vector<SecretPlace> places = AllPlaces();
  return places;
}

bool FileHoldsSecrets(std::string_view fileName) {
  for (const SecretPlace& p : SecretPlaces()) {
    if (p.store != SecretStore::kRegistry && iequals(base_name(p.file), fileName)) return true;
  }
  return false;
}

bool PlaceHolds(const SecretPlace& place, std::string_view section, std::string_view name) {
  if (!SectionMatches(place.section, section)) return false;
  return place.name == "*" || iequals(place.name, name);
}

std::string MaskAddressLogin(std::string_view address) {
  const std::size_t scheme = address.find("://");
  const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = AuthorityEnd(address, from);
  std::string out(address.substr(0, from));
  AppendMaskedAuthority(out, address, from, end);
  out.append(address.substr(end));
  return out;
}

std::string MaskAddressLogins(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    if (at == 0 || at < done || !SchemeChar(text[at - 1])) continue;
    const std::size_t from = at + 3;
    const std::size_t end = AuthorityEnd(text, from);
    out.append(text.substr(done, from - done));
    AppendMaskedAuthority(out, text, from, end);
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace px
