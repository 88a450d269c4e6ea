#pragma once
// Tlogeditfile: the log viewer. A read-only plain-text view of one log
// file, both scroll bars, no word wrap; Esc closes it.
#include <QDialog>
#include <QPlainTextEdit>

namespace px {

class Tlogeditfile : public QDialog {
  Q_OBJECT

 public:
  explicit Tlogeditfile(QWidget* parent = nullptr);

  // Loads the file (UTF-8, else Windows-1252); false when it cannot be read.
  bool loadFile(const QString& path);

  QPlainTextEdit* logfileedit;
};

}  // namespace px
