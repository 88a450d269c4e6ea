#pragma once
// Text that came with mail (attachment and sender names, subjects, lines of
// the logs that hold them) as a view shows it. The Unicode controls that
// turn the writing direction of what follows them are shown as visible
// marks ("<U+202E>") instead of being obeyed: a right-to-left override in
// "invoice<RLO>exe.txt" would otherwise have the name read "invoicetxt.exe",
// and the administrator would judge another name than the file's. Every
// other character stands as it is.
#include <QString>

namespace px {

// The direction controls: ALM, LRM, RLM, the embeddings and overrides
// (U+202A-U+202E) and the isolates (U+2066-U+2069).
bool IsBidiControl(char16_t c);

// `text` with each direction control replaced by "<U+XXXX>"; the text
// itself (shared, not copied) when it holds none.
QString ShowBidiControls(const QString& text);

}  // namespace px
