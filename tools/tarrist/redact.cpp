#include "tools/tarrist/redact.h"

#include <QString>
#include <optional>
#include <vector>

#include "desktop/common/ftp_sites.h"
#include "desktop/common/text_codec.h"
#include "platform/files.h"
#include "platform/reg_file.h"
#include "platform/text.h"
#include "utility/mx_route.h"
#include "utility/secrets.h"

namespace px::tarrist {

namespace {

struct Line {
  std::string_view body;  // without its line end
  std::string_view end;   // "\r\n", "\n" or "" (the last line)
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back({text, {}});
      break;
    }
    const std::size_t bodyEnd = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back({text.substr(0, bodyEnd), text.substr(bodyEnd, lf + 1 - bodyEnd)});
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view trimBlanks(std::string_view s) { return trim_view(s, " \t"); }

// The name of a "[section]" line; false for any other line.
bool sectionName(std::string_view trimmed, std::string_view* name) {
  if (trimmed.empty() || trimmed.front() != '[') return false;
  const std::size_t close = trimmed.find(']');
  *name = trimBlanks(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

// What of the value `name` in `section` of an ini-form file `file` is a
// secret: by the list, or by its name.
SecretForm iniSecret(std::string_view file, std::string_view section, std::string_view name) {
  if (IsSecretName(name)) return SecretForm::kValue;
  for (const SecretPlace& place : SecretPlaces()) {
    if (place.store == SecretStore::kIniFile && iequals(place.file, file) && PlaceHolds(place, section, name))
      return place.form;
  }
  return SecretForm::kNone;
}

SecretForm registrySecret(std::string_view keyPath, std::string_view name) {
  if (IsSecretName(name)) return SecretForm::kValue;
  for (const SecretPlace& place : SecretPlaces()) {
    if (place.store == SecretStore::kRegistry && PlaceHolds(place, keyPath, name)) return place.form;
  }
  return SecretForm::kNone;
}

// The value as it may be packed.
std::string blankValue(SecretForm form, std::string_view value) {
  switch (form) {
    case SecretForm::kValue:
    case SecretForm::kWholeFile:
      return std::string(kBlanked);
    case SecretForm::kRoutePassword:
      if (const RouteText route = SplitRoute(value); route.password) {
        const std::size_t at = static_cast<std::size_t>(route.password->data() - value.data());
        return std::string(value.substr(0, at)).append(kBlanked);
      }
      break;
    case SecretForm::kAddressLogin:
      return MaskAddressLogin(value);
    case SecretForm::kSitePassword:
    case SecretForm::kNone:
      break;
  }
  return std::string(value);
}

std::string redactIni(std::string_view file, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view section;
  for (const Line& line : splitLines(text)) {
    std::string_view name;
    if (sectionName(trimBlanks(line.body), &name)) {
      section = name;
    } else if (const std::size_t eq = line.body.find('='); eq != std::string_view::npos) {
      const SecretForm form = iniSecret(file, section, trimBlanks(line.body.substr(0, eq)));
      if (form != SecretForm::kNone) {
        out.append(line.body.substr(0, eq + 1)).append(blankValue(form, line.body.substr(eq + 1))).append(line.end);
        continue;
      }
    }
    out.append(line.body).append(line.end);
  }
  return out;
}

// A value line of a registry file: its name (unescaped) and where "="
// stands. False for any other line.
bool registryValue(std::string_view body, std::string* name, std::size_t* eq) {
  if (!body.empty() && body.front() == '@') {
    name->clear();
    *eq = 1;
    return body.size() > 1 && body[1] == '=';
  }
  if (body.empty() || body.front() != '"') return false;
  name->clear();
  for (std::size_t i = 1; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) {
      *name += body[++i];
    } else if (body[i] == '"') {
      *eq = i + 1;
      return *eq < body.size() && body[*eq] == '=';
    } else {
      *name += body[i];
    }
  }
  return false;
}

bool continues(std::string_view body) {
  body = trimBlanks(body);
  return !body.empty() && body.back() == '\\';
}

// The ini file and section a key of the registry mirrors, when it is the
// mirror of one: "SOFTWARE\Tarnbridge\#srv#px#Parcelox.ini\Config" gives
// "Parcelox.ini" and "Config".
bool mirrorOf(std::string_view keyPath, std::string_view* file, std::string_view* section) {
  constexpr std::string_view kMirrors = "SOFTWARE\\Tarnbridge\\";
  if (!istarts_with(keyPath, kMirrors)) return false;
  keyPath.remove_prefix(kMirrors.size());
  const std::size_t slash = keyPath.find('\\');
  const std::string_view path = keyPath.substr(0, slash);
  const std::size_t hash = path.rfind('#');
  if (hash == std::string_view::npos) return false;
  *file = path.substr(hash + 1);
  *section = slash == std::string_view::npos ? std::string_view() : keyPath.substr(slash + 1);
  return true;
}

std::string redactRegistry(std::string_view bytes) {
  constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE\\";
  const std::string text = reg_file_text(bytes);
  std::string out;
  out.reserve(text.size());
  std::string keyPath;      // below HKEY_LOCAL_MACHINE; "" elsewhere
  bool skipping = false;    // the continuation lines of a blanked value
  bool continuing = false;  // the continuation lines of a kept value
  for (const Line& line : splitLines(text)) {
    if (skipping || continuing) {
      const bool more = continues(line.body);
      if (continuing) out.append(line.body).append(line.end);
      skipping = skipping && more;
      continuing = continuing && more;
      continue;
    }
    std::string_view key;
    std::string name;
    std::size_t eq = 0;
    if (sectionName(trimBlanks(line.body), &key)) {
      keyPath = istarts_with(key, kMachine) ? std::string(key.substr(kMachine.size())) : std::string();
    } else if (registryValue(line.body, &name, &eq)) {
      const std::string_view data = line.body.substr(eq + 1);
      std::string_view file, section;
      SecretForm form = registrySecret(keyPath, name);
      if (form == SecretForm::kNone && mirrorOf(keyPath, &file, &section)) form = iniSecret(file, section, name);
      if (form == SecretForm::kValue) {
        out.append(line.body.substr(0, eq + 1)).append(reg_quoted(kBlanked)).append(line.end);
        skipping = continues(data);
        continue;
      }
      if (form != SecretForm::kNone) {
        if (const std::optional<std::string> value = reg_unquoted(data)) {
          out.append(line.body.substr(0, eq + 1)).append(reg_quoted(blankValue(form, *value))).append(line.end);
          continue;
        }
      }
      continuing = continues(data);
    }
    out.append(line.body).append(line.end);
  }
  return out;
}

// The place of a text file, when the list names one.
const SecretPlace* textPlace(std::string_view fileName) {
  for (const SecretPlace& place : SecretPlaces())
    if (place.store == SecretStore::kTextFile && iequals(place.file, fileName)) return &place;
  return nullptr;
}

// An address with its login masked (MaskAddressLogin), every other
// character kept: a U+FEFF at its start too. Masked whole should the text
// not come back.
QString maskedAddress(QStringView address) {
  const std::string masked = MaskAddressLogin(address.toString().toStdString());
  return utf8Text(QByteArrayView(masked.data(), static_cast<qsizetype>(masked.size())))
      .value_or(QString::fromLatin1(kBlanked.data(), static_cast<qsizetype>(kBlanked.size())));
}

// A site list line by line, read as the programs read it (text_codec.h) and
// written back in its own encoding, each line's secret field blanked.
std::string redactSiteList(SecretForm form, std::string_view bytes) {
  const DecodedText decoded = decodeText(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  const QString& text = decoded.text;
  QString out;
  out.reserve(text.size());
  qsizetype at = 0;
  while (at < text.size()) {
    qsizetype end = at;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
    // The line as the readers trim it.
    qsizetype first = at, last = end;
    while (first < last && text[first].isSpace()) ++first;
    while (last > first && text[last - 1].isSpace()) --last;
    const QStringView line = QStringView(text).mid(first, last - first);
    QStringView secret;
    if (form == SecretForm::kSitePassword) secret = SplitFtpSiteFields(line).password;
    if (form == SecretForm::kAddressLogin) secret = line;
    if (secret.isEmpty()) {
      out += QStringView(text).mid(at, end - at);
    } else {
      const qsizetype from = secret.data() - text.data();
      const qsizetype to = from + secret.size();
      const QString blanked = form == SecretForm::kSitePassword
                                  ? QString::fromLatin1(kBlanked.data(), static_cast<qsizetype>(kBlanked.size()))
                                  : maskedAddress(secret);
      out += QStringView(text).mid(at, from - at);
      out += blanked;
      out += QStringView(text).mid(to, end - to);
    }
    at = end;
    while (at < text.size() && (text[at] == u'\n' || text[at] == u'\r')) out += text[at++];
  }
  const QByteArray encoded = encodeText(out, decoded.encoding, decoded.bom);
  return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

}  // namespace

bool IsSecretName(std::string_view name) {
  for (std::size_t i = 0; i + 3 <= name.size(); ++i) {
    if (iequals(name.substr(i, 3), "pwd")) return true;
    if (i + 4 <= name.size() && iequals(name.substr(i, 4), "pass")) return true;
  }
  return false;
}

RedactKind RedactKindOf(std::string_view fileName) {
  for (const SecretPlace& place : SecretPlaces()) {
    if (place.form == SecretForm::kWholeFile && iequals(base_name(place.file), fileName)) return RedactKind::kLeaveOut;
  }
  if (iends_with(fileName, ".ini") || iends_with(fileName, ".dat")) return RedactKind::kIni;
  if (iends_with(fileName, ".reg")) return RedactKind::kRegistryFile;
  return RedactKind::kText;
}

std::string Redact(std::string_view fileName, std::string_view bytes) {
  std::string text;
  switch (RedactKindOf(fileName)) {
    case RedactKind::kLeaveOut:
      return {};
    case RedactKind::kIni:
      text = redactIni(fileName, bytes);
      break;
    case RedactKind::kRegistryFile:
      text = redactRegistry(bytes);
      break;
    case RedactKind::kText:
      if (const SecretPlace* place = textPlace(fileName)) {
        text = redactSiteList(place->form, bytes);
      } else {
        text = std::string(bytes);
      }
      break;
  }
  return MaskAddressLogins(text);
}

}  // namespace px::tarrist
