#pragma once
// The text files the desktop programs share (language files, templates,
// lists): read as UTF-8 when the bytes are valid UTF-8, otherwise as
// Windows-1252, and written back in the encoding they were read in, byte
// for byte where the text did not change.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>
#include <optional>

namespace px {

enum class TextEncoding {
  Utf8,
  Windows1252,
};

struct DecodedText {
  QString text;
  TextEncoding encoding = TextEncoding::Utf8;
  bool bom = false;  // a UTF-8 file that began with a byte-order mark
};

// Valid UTF-8 (a leading byte-order mark is dropped and remembered) or, for
// any invalid sequence, Windows-1252 (every byte has a character there, so
// nothing is lost).
DecodedText decodeText(const QByteArray& bytes);
// The inverse of decodeText. Characters Windows-1252 cannot carry become "?".
QByteArray encodeText(const QString& text, TextEncoding encoding, bool bom = false);

// Whole text file; nullopt when it cannot be read.
std::optional<DecodedText> readTextFile(const QString& path);
// Writes the file beside itself and renames it into place. False on failure.
[[nodiscard]] bool writeTextFile(const QString& path, const QString& text, TextEncoding encoding, bool bom = false);

// An ini-form text file of the desktop programs (language files,
// "<program>.lan"): read once, sections and keys found ignoring case, the
// first match wins, values trimmed and one pair of surrounding quotes
// dropped, as the profile functions read them; decoded by the rule above.
// A missing file reads as empty.
class LanguageFile {
 public:
  LanguageFile() = default;
  explicit LanguageFile(const QString& path);

  // The value, or nullopt when the section, the key or its "=" is missing.
  // Values are cut to 2,047 characters, as the programs' 2,048-byte reads.
  std::optional<QString> value(const QString& section, const QString& key) const;
  // The value when it is not empty, else `designed` (the built-in text).
  QString text(const QString& section, const QString& key, const QString& designed) const;
  TextEncoding encoding() const { return encoding_; }

 private:
  struct Section {
    QString name;
    QVector<QPair<QString, QString>> keys;  // key, value (keys without "=" left out)
  };
  QVector<Section> sections_;
  TextEncoding encoding_ = TextEncoding::Utf8;
};

}  // namespace px
