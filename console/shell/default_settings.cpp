// The default settings writer; no window.
#include "console/shell/default_settings.h"

#include "platform/files.h"
#include "platform/profile.h"
#include "utility/setting_catalogue.h"

namespace px {

bool mailupdatekeyvalue(const std::string& iniFile, std::string_view section, std::string_view key,
                        std::string_view value) {
  const std::optional<std::string> stored = profile_find(iniFile, section, key);
  // A stored "0" is a value and stays; a missing key and a key stored empty both go on to the
  // write.
  if (stored && !stored->empty()) return true;
  return profile_write_string(iniFile, section, key, value);
}

bool WriteDefaultSettings(const std::string& installDir, bool partner) {
  const SettingFiles files(installDir);
  bool ok = true;
  for (const SettingKey* key : keys::AllSettingKeys()) {
    // Only keys with a fresh value, in a fixed section and of plain value shape have one definite
    // place to be written.
    if (key->fresh == nullptr || key->scope != SectionKind::kFixed || key->shape != KeyShape::kValue) continue;
    if (key->file != SettingFile::kMainIni && key->file != SettingFile::kSmtpIni &&
        key->file != SettingFile::kSorbekIni) {
      continue;
    }
    const std::string file = files.PathOf(key->file);
    // A fresh secret (the update site's and the proxy's passwords) goes
    // only into a file others cannot read.
    if (key->secret != SecretForm::kNone && path_exists(file) && !make_private(file)) {
      // The secret stays unwritten and the result turns false, but the loop goes on with the other
      // keys.
      ok = false;
      continue;
    }
    // The call stands left of && so that it runs even after an earlier failure; the other way
    // round, the first failed write would stop the rest.
    ok = mailupdatekeyvalue(file, key->section, key->name, FreshText(*key, installDir)) && ok;
  }
  const std::string mainIni = files.PathOf(SettingFile::kMainIni);
  for (const keys::warning::Section& s : keys::warning::kSections) {
    ok = mailupdatekeyvalue(mainIni, s.name, keys::warning::kEnabled.name, s.enabled) && ok;
    ok = mailupdatekeyvalue(mainIni, s.name, keys::warning::kFilename.name, s.filename) && ok;
    // A section without a subject lead gets no Subject key at all, not an empty one.
    if (s.subject_lead != nullptr) {
      ok = mailupdatekeyvalue(mainIni, s.name, keys::warning::kSubject.name, keys::warning::FreshSubject(s, partner)) &&
           ok;
    }
  }
  return ok;
}

}  // namespace px
