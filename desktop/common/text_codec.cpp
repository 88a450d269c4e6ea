/*
 * Turns the bytes of shared text files into QString and back, choosing UTF-8 when the bytes are
 * valid and Windows-1252 otherwise. Whole files go through readTextFile and writeTextFile; the
 * encoding and mark found on reading must be handed back on writing to get the same bytes.
 * LanguageFile takes another path: it keeps the raw bytes, parses them into views and decodes a
 * value only when it is asked for. Those views point into its own text, so each change of the text
 * must be followed by a new parse. Both paths share one Windows-1252 table.
 */
#include "desktop/common/text_codec.h"

#include <QFile>
#include <QStringDecoder>
#include <cstdint>
#include <cstring>

#include "desktop/common/file_reading.h"
#include "desktop/common/local_path.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/replace_file.h"
#include "utility/setting_keys.h"

namespace px {

namespace {

// Windows-1252 decoding of every byte value, and its inverse.
struct Cp1252 {
  QString byteToChar;
  QHash<char16_t, char> charToByte;
  Cp1252() {
    // All 256 bytes are decoded in one go, so a character's position in the result is its byte
    // value.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    QStringDecoder dec("windows-1252");
    // Latin-1 steps in when Qt offers no windows-1252 decoder; it too has one character for each
    // byte.
    byteToChar = dec.isValid() ? dec.decode(all) : QString::fromLatin1(all);
    for (int i = 0; i < byteToChar.size() && i < 256; ++i)
      charToByte.insert(byteToChar[i].unicode(), static_cast<char>(i));
  }
};

const Cp1252& cp1252() {
  // Built on the first call and kept; the language makes this first use happen once even with
  // several threads.
  static const Cp1252 table;
  return table;
}

}  // namespace

std::optional<QString> utf8Text(QByteArrayView bytes) {
  // Stateless makes a sequence cut off at the end an error, where a decoder with state would wait
  // for more bytes. ConvertInitialBom keeps a leading mark as a character.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

DecodedText decodeText(const QByteArray& bytes) {
  DecodedText out;
  QByteArray body = bytes;
  const bool bom = body.startsWith("\xEF\xBB\xBF");
  if (bom) body.remove(0, 3);
  // The mark dropped is the first one: a second (a zero-width no-break
  // space at the start of the text) is a character of the text.
  if (std::optional<QString> text = utf8Text(body)) {
    out.text = std::move(*text);
    out.encoding = TextEncoding::Utf8;
    out.bom = bom;
    return out;
  }
  const Cp1252& t = cp1252();
  // The fallback decodes the original bytes, not the shortened body: a mark in front of invalid
  // UTF-8 becomes three ordinary characters and bom stays false, so encoding writes it back.
  out.text.reserve(bytes.size());
  // A plain char may be signed; without the cast, byte 0xE9 would be a negative index.
  for (char c : bytes) out.text += t.byteToChar[static_cast<unsigned char>(c)];
  out.encoding = TextEncoding::Windows1252;
  return out;
}

QByteArray encodeText(const QString& text, TextEncoding encoding, bool bom) {
  if (encoding == TextEncoding::Utf8) {
    QByteArray out = bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    return out + text.toUtf8();
  }
  const Cp1252& t = cp1252();
  QByteArray out;
  out.reserve(text.size());
  // This goes by UTF-16 unit, so a character above U+FFFF turns into two question marks. The mark
  // flag has no effect in this encoding.
  for (QChar c : text) out += t.charToByte.value(c.unicode(), '?');
  return out;
}

bool encodableText(const QString& text, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) return true;
  const Cp1252& t = cp1252();
  for (QChar c : text)
    if (!t.charToByte.contains(c.unicode())) return false;
  return true;
}

std::optional<DecodedText> readTextFile(const QString& path, QString* why) {
  const std::optional<QByteArray> bytes = readWholeFile(path, why);
  if (!bytes) return std::nullopt;
  // A NUL ends a line where the engine and the profile functions read the
  // file: such a file is not the text they use, and is not shown as if it
  // were.
  if (const qsizetype nul = bytes->indexOf('\0'); nul >= 0) {
    if (why != nullptr) *why = QStringLiteral("it holds a NUL byte on line %1").arg(bytes->left(nul).count('\n') + 1);
    return std::nullopt;
  }
  return decodeText(*bytes);
}

bool writeTextFile(const QString& path, const QString& text, TextEncoding encoding, bool bom) {
  // Characters the encoding lacks are written as "?" without failing; encodableText tells
  // beforehand.
  const QByteArray bytes = encodeText(text, encoding, bom);
  const std::string file = toLocalPath(resolvedPath(path));
  if (replace_file(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) return true;
  NoteWriteFailure(file);
  return false;
}

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      // Copying avoids reading a word at an address that may not be aligned for it.
      std::memcpy(&word, p, 8);
      // The mask picks the top bit of each of the eight bytes; if one is set, the loop below takes
      // over byte by byte.
      if ((word & 0x8080808080808080ull) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int more = 0;
    // min is the smallest code point that needs this length; a lower result is an overlong form.
    unsigned min = 0, cp = 0;
    if ((*p & 0xE0) == 0xC0) {
      more = 1, min = 0x80, cp = *p & 0x1F;
    } else if ((*p & 0xF0) == 0xE0) {
      more = 2, min = 0x800, cp = *p & 0x0F;
    } else if ((*p & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, cp = *p & 0x07;
    } else {
      return false;
    }
    // The lead byte and its followers need more + 1 bytes, so p[i] below stays inside the text.
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each follower adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 = 0xE9. C0 80
      // gives 0, below its min of 0x80, and is refused.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += more + 1;
  }
  return true;
}

// Only A to Z change, whatever the locale, so the bytes of other characters stay intact.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Hashes the lower-cased bytes, because names that NoCaseEqual calls equal must have equal hashes
// or the index would miss them.
std::size_t LanguageFile::NoCaseHash::operator()(std::string_view s) const {
  std::size_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(asciiLower(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool LanguageFile::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

LanguageFile::LanguageFile(const QString& path) {
  std::optional<std::string> bytes = profile_read_file(toLocalPath(path));
  // An unreadable file leaves no sections, so each lookup gives nullopt and text() gives the
  // built-in wording.
  if (!bytes) return;
  text_ = std::move(*bytes);
  std::string_view text(text_);
  text = text.substr(0, text.find('\0'));  // a NUL ends the text, as for the profile functions
  const std::string_view body = text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
  // One invalid sequence makes the whole file Windows-1252; pure ASCII counts as UTF-8.
  encoding_ = validUtf8(body) ? TextEncoding::Utf8 : TextEncoding::Windows1252;
  parse();
}

// The sections and indexes point into the text: a copy or a move parses
// its own text afresh.
void LanguageFile::parse() {
  sections_ = profile_parse_views(text_);
  // One empty slot for each section, so both vectors share their positions; find fills a slot on
  // first use.
  index_.assign(sections_.size(), std::nullopt);
}

LanguageFile::LanguageFile(const LanguageFile& other) : text_(other.text_), encoding_(other.encoding_) { parse(); }

LanguageFile& LanguageFile::operator=(const LanguageFile& other) {
  if (this == &other) return *this;
  text_ = other.text_;
  encoding_ = other.encoding_;
  parse();
  return *this;
}

// Even a move parses again: a short string lives inside its object, so views taken over from the
// other one would point at the wrong place. The other's views are cleared because its text is
// gone.
LanguageFile::LanguageFile(LanguageFile&& other) noexcept : text_(std::move(other.text_)), encoding_(other.encoding_) {
  parse();
  other.sections_.clear();
  other.index_.clear();
}

LanguageFile& LanguageFile::operator=(LanguageFile&& other) noexcept {
  // Without this test a self-move would end by clearing its own sections.
  if (this == &other) return *this;
  text_ = std::move(other.text_);
  encoding_ = other.encoding_;
  parse();
  other.sections_.clear();
  other.index_.clear();
  return *this;
}

QString LanguageFile::decode(std::string_view bytes) const {
  if (encoding_ == TextEncoding::Utf8) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  const Cp1252& t = cp1252();
  // One byte is one character here, so the length is known and each place is filled below.
  QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[static_cast<qsizetype>(i)] = t.byteToChar[static_cast<unsigned char>(bytes[i])];
  }
  return out;
}

std::optional<QString> LanguageFile::find(std::string_view section, std::string_view key) const {
  section = trimmed(section);
  key = trimmed(key);
  const NoCaseEqual same;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (!same(sections_[i].name, section)) continue;
    // Only the first section of a name counts; in it the first key of a name.
    std::optional<KeyIndex>& index = index_[i];
    if (!index) {
      index.emplace();
      index->reserve(sections_[i].keys.size());
      // emplace does not replace an entry, so of two keys with the same name the first stays.
      for (std::size_t k = 0; k < sections_[i].keys.size(); ++k) index->emplace(sections_[i].keys[k].name, k);
    }
    const auto it = index->find(key);
    // A key without "=" ends the search; a later key or section of the same name is not tried.
    if (it == index->end() || !sections_[i].keys[it->second].value) return std::nullopt;
    std::string_view v = *sections_[i].keys[it->second].value;
    // The size test keeps a lone quote, which is its own front and back, from being taken for a
    // pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    // The cut comes after decoding, so it counts UTF-16 units and not bytes of the file.
    return decode(v).left(2047);
  }
  return std::nullopt;
}

std::optional<QString> LanguageFile::value(const QString& section, const QString& key) const {
  const auto bytesOf = [this](const QString& s) {
    // find compares bytes, so the names must be in the file's encoding: "ü" is two bytes in UTF-8
    // but one in Windows-1252.
    return encoding_ == TextEncoding::Utf8 ? s.toUtf8() : encodeText(s, encoding_);
  };
  const QByteArray sec = bytesOf(section), k = bytesOf(key);
  return find(std::string_view(sec.constData(), static_cast<std::size_t>(sec.size())),
              std::string_view(k.constData(), static_cast<std::size_t>(k.size())));
}

QString LanguageFile::text(const QString& section, const QString& key, const QString& designed) const {
  const std::optional<QString> v = value(section, key);
  return (v && !v->isEmpty()) ? *v : designed;
}

}  // namespace px
