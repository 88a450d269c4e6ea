#pragma once
// A program's texts kept as the QString members of one struct, built in
// English, and a table of the language-file key that replaces each one;
// and the Format the texts with arguments go through.
//
// The table is read from one section of a language file (text_codec.h): a
// missing or empty key keeps the built-in text. A text from a language file
// is never used as a format string: FormatText substitutes the arguments
// only.
#include <QString>
#include <QStringList>
#include <span>

#include "desktop/common/text_codec.h"

namespace px {

// One row of a text table: the key and the member it replaces.
template <class Texts>
struct TextField {
  const char* key;
  QString Texts::*text;
};

// Replaces each text of `texts` whose key holds text in `section` of `lan`.
template <class Texts>
void LoadTextTable(const LanguageFile& lan, const QString& section, std::span<const TextField<Texts>> table,
                   Texts& texts) {
  for (const TextField<Texts>& f : table) {
    QString& text = texts.*(f.text);
    text = lan.text(section, QString::fromLatin1(f.key), text);
  }
}

// Delphi's Format for these texts: "%s" and "%d" (either letter case) take
// the next argument, "%%" is "%"; anything else stands as written. Missing
// arguments are empty; an argument is never read as a format.
QString FormatText(const QString& format, const QStringList& args);

}  // namespace px
