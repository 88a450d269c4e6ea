#pragma once
// The text files the desktop programs share (language files, templates,
// lists): read as UTF-8 when the bytes are valid UTF-8, otherwise as
// Windows-1252, and written back in the encoding they were read in, byte
// for byte where the text did not change.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVector>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/profile.h"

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
// Valid UTF-8 as text, every character kept: a U+FEFF at its start too,
// which QString::fromUtf8 takes for a byte-order mark and drops. nullopt
// for bytes that are no valid UTF-8.
std::optional<QString> utf8Text(QByteArrayView bytes);
// The inverse of decodeText. Characters Windows-1252 cannot carry become "?".
QByteArray encodeText(const QString& text, TextEncoding encoding, bool bom = false);
// Whether encodeText carries every character of `text` (always for UTF-8).
bool encodableText(const QString& text, TextEncoding encoding);

// Whole text file; nullopt when it cannot be read (also when it is no
// regular file or too large: desktop/common/file_reading.h), the reason in
// `why`.
std::optional<DecodedText> readTextFile(const QString& path, QString* why = nullptr);
// Replaces the file whole and on disk (px::replace_file). False on failure.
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
  LanguageFile(const LanguageFile& other);
  LanguageFile& operator=(const LanguageFile& other);
  LanguageFile(LanguageFile&& other) noexcept;
  LanguageFile& operator=(LanguageFile&& other) noexcept;

  // The value, or nullopt when the section, the key or its "=" is missing.
  // Values are cut to 2,047 characters, as the programs' 2,048-byte reads.
  std::optional<QString> value(const QString& section, const QString& key) const;
  // The same for names given as they are spelt in the file (ASCII names).
  std::optional<QString> find(std::string_view section, std::string_view key) const;
  // The value when it is not empty, else `designed` (the built-in text).
  QString text(const QString& section, const QString& key, const QString& designed) const;
  TextEncoding encoding() const { return encoding_; }

 private:
  // The file's bytes are parsed as they are (the characters that shape an
  // ini file are the same in both encodings); only the values asked for
  // are decoded. A section gets its key index when it is first asked.
  struct NoCaseHash {
    std::size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using KeyIndex = std::unordered_map<std::string_view, std::size_t, NoCaseHash, NoCaseEqual>;
  QString decode(std::string_view bytes) const;
  void parse();
  std::string text_;                      // the file's text
  std::vector<IniSectionView> sections_;  // views into text_
  mutable std::vector<std::optional<KeyIndex>> index_;
  TextEncoding encoding_ = TextEncoding::Utf8;
};

}  // namespace px
