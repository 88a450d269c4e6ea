/*
 * Converts between file bytes and text, and looks up language-file values on top of that.
 * decodeText picks the encoding and reports it with the mark; callers hand both back to encodeText
 * or writeTextFile to keep a file's form. LanguageFile parses once in its constructor, and its
 * lookups then work from memory.
 */
#include "desktop/common/textcodec.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include "desktop/common/localpath.h"
#include "platform/pathcase.h"
#include "platform/profile.h"

namespace px {

namespace {

// Windows-1252 decoding of every byte value, and its inverse.
struct Cp1252 {
  QString byteToChar;
  QHash<char16_t, char> charToByte;
  Cp1252() {
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    QStringDecoder dec("windows-1252");
    // Without a windows-1252 converter Latin-1 stands in, which also has a character for each
    // byte; 0x80 is then U+0080 instead of the euro sign.
    byteToChar = dec.isValid() ? dec.decode(all) : QString::fromLatin1(all);
    for (int i = 0; i < byteToChar.size() && i < 256; ++i) charToByte.insert(byteToChar[i].unicode(), static_cast<char>(i));
  }
};

const Cp1252& cp1252() {
  static const Cp1252 table;
  return table;
}


}  // namespace

DecodedText decodeText(const QByteArray& bytes) {
  DecodedText out;
  QByteArray body = bytes;
  const bool bom = body.startsWith("\xEF\xBB\xBF");
  if (bom) body.remove(0, 3);
  // Stateless makes a sequence cut off at the end of the input an error, instead of holding it
  // back for a further call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(body);
  if (!utf8.hasError()) {
    out.text = text;
    out.encoding = TextEncoding::Utf8;
    out.bom = bom;
    return out;
  }
  const Cp1252& t = cp1252();
  out.text.reserve(bytes.size());
  // Goes over the bytes with any mark still in place, as bom stays false here: EF BB BF become
  // three ordinary characters and are written back as such. The cast matters where char is signed,
  // since 0xFC would otherwise index at -4.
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
  // Works on UTF-16 units, so a character stored as a surrogate pair becomes two question marks.
  for (QChar c : text) out += t.charToByte.value(c.unicode(), '?');
  return out;
}

std::optional<DecodedText> readTextFile(const QString& path) {
  QFile f(resolvedPath(path));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return decodeText(f.readAll());
}

bool writeTextFile(const QString& path, const QString& text, TextEncoding encoding, bool bom) {
  // QSaveFile collects the data in a temporary file, so the old contents stay in place until
  // commit() succeeds.
  QSaveFile f(resolvedPath(path));
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = encodeText(text, encoding, bom);
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

LanguageFile::LanguageFile(const QString& path) {
  QFile f(resolvedPath(path));
  if (!f.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = f.readAll();
  const DecodedText decoded = decodeText(bytes);
  encoding_ = decoded.encoding;
  // The structure is parsed on the UTF-8 form of the text, so both
  // encodings parse alike.
  const QByteArray utf8 = decoded.text.toUtf8();
  for (const IniSection& s : profile_parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
    Section sec;
    sec.name = QString::fromStdString(s.name);
    for (const IniKey& k : s.keys) {
      if (!k.value) continue;
      QString v = QString::fromStdString(*k.value);
      // The length check keeps a lone quote as it is. For "&Gut" in quotes the size is 6, and
      // mid(1, 4) leaves &Gut.
      if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) v = v.mid(1, v.size() - 2);
      sec.keys.append({QString::fromStdString(k.name), v});
    }
    sections_.append(std::move(sec));
  }
}

std::optional<QString> LanguageFile::value(const QString& section, const QString& key) const {
  const QString sec = section.trimmed();
  const QString k = key.trimmed();
  for (const Section& s : sections_) {
    if (s.name.compare(sec, Qt::CaseInsensitive) != 0) continue;
    for (const auto& [name, v] : s.keys) {
      if (name.compare(k, Qt::CaseInsensitive) == 0) return v.left(2047);
    }
    return std::nullopt;  // only the first matching section counts
  }
  return std::nullopt;
}

QString LanguageFile::text(const QString& section, const QString& key, const QString& designed) const {
  const std::optional<QString> v = value(section, key);
  return (v && !v->isEmpty()) ? *v : designed;
}

}  // namespace px
