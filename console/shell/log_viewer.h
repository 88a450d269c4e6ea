#pragma once
// Tlogeditfile: the log viewer. A read-only plain-text view of one log
// file, both scroll bars, no word wrap; Esc closes it.
//
// It opens at the end of the log: the last part of the file is read on
// another thread and shown scrolled to its last line; scrolling to the top
// reads the part before it, and so on, so a large log costs only what has
// been looked at. A part that cannot be read (the log cut short or
// replaced since it was opened) is said in a box, once, and nothing more
// is read: what is shown stays as it was read.
#include <QDialog>
#include <QPlainTextEdit>

namespace px {

class Tlogeditfile : public QDialog {
  Q_OBJECT

 public:
  explicit Tlogeditfile(QWidget* parent = nullptr);

  // Opens the file and begins reading its end; false when it cannot be
  // opened.
  bool loadFile(const QString& path, QString* why = nullptr);
  // Whether all of the file read so far is shown (nothing is being read).
  bool idle() const { return !reading_; }
  // Where the shown text begins in the file (0: all of it is shown).
  qint64 shownFrom() const { return from_; }

  // The part read at a time: as much as the view takes in well under half
  // a second.
  static constexpr qint64 kSliceBytes = qint64{256} << 10;
  qint64 sliceBytes = kSliceBytes;

  QPlainTextEdit* logfileedit;

 private:
  // Reads the part before what is shown.
  void readBefore();
  void atTop();

  QString path_;
  qint64 from_ = 0;  // the file's bytes from here to where it ended when opened are shown
  bool reading_ = false;
  bool failed_ = false;  // a part could not be read: said, and no more is read
};

}  // namespace px
