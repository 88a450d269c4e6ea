// Tlogeditfile: the console's log viewer.
#include "console/shell/log_viewer.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "desktop/common/background.h"
#include "desktop/common/bidi_controls.h"
#include "desktop/common/file_reading.h"
#include "desktop/common/local_path.h"
#include "desktop/common/msgbox_seam.h"
#include "desktop/common/text_tail.h"

namespace px {

Tlogeditfile::Tlogeditfile(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Tlogeditfile"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  logfileedit = new QPlainTextEdit(this);
  logfileedit->setObjectName(QStringLiteral("logfileedit"));
  logfileedit->setReadOnly(true);
  logfileedit->setLineWrapMode(QPlainTextEdit::NoWrap);
  logfileedit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logfileedit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Nothing is typed here: no undo steps to keep.
  logfileedit->document()->setUndoRedoEnabled(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(logfileedit);
  // About a hundred characters of thirty lines, as far as the screen has room.
  const QFontMetrics metrics(logfileedit->font());
  // The 40 extra pixels each way leave room for the scroll bars and frame. On a screen with 1000
  // pixels of usable height the window gets at most 900.
  QSize size(metrics.averageCharWidth() * 100 + 40, metrics.lineSpacing() * 30 + 40);
  if (const QScreen* screen = this->screen()) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  resize(size);
  connect(logfileedit->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value == logfileedit->verticalScrollBar()->minimum()) atTop();
  });
}

// The file is opened here only to learn whether it can be read and how long it is; the parts are
// read later by path. The length taken now is the end of the view, so lines appended afterwards
// are not shown. The view must be emptied before readBefore, which takes an empty document to mean
// the first part.
bool Tlogeditfile::loadFile(const QString& path, QString* why) {
  QFile file;
  if (!openFileToRead(file, path, why)) return false;
  path_ = path;
  failed_ = false;
  from_ = file.size();
  logfileedit->clear();
  readBefore();
  return true;
}

void Tlogeditfile::atTop() {
  // One part at a time, none after a failure, and none once the start of the file is reached.
  if (!reading_ && !failed_ && from_ > 0) readBefore();
}

void Tlogeditfile::readBefore() {
  reading_ = true;
  const bool first = logfileedit->document()->isEmpty();
  // The reading job works on copies of the path, end and size, because it runs on another thread
  // and must not touch the members.
  RunOffWindowThread<TextSlice>(
      this, [path = path_, end = from_, bytes = sliceBytes] { return ReadTextBefore(path, end, bytes); },
      [this, first](TextSlice slice) {
        reading_ = false;
        if (!slice.ok) {
          // Set before the box appears, so that scrolling to the top afterwards starts no further
          // read.
          failed_ = true;
          showStandardWarning(this, windowTitle(),
                              QStringLiteral("%1 cannot be read: %2.").arg(QDir::toNativeSeparators(path_), slice.why));
          return;
        }
        // The next read ends where this part begins, so the parts join without gap or overlap.
        from_ = slice.start;
        // The logs hold names from mail: a direction control is shown, never
        // obeyed.
        const QString text = ShowBidiControls(slice.text);
        QScrollBar* bar = logfileedit->verticalScrollBar();
        if (first) {
          logfileedit->setPlainText(text);
          // The latest lines in sight.
          logfileedit->moveCursor(QTextCursor::End);
          bar->setValue(bar->maximum());
          return;
        }
        // Put before what is shown; the same lines stay in sight.
        const int blocks = logfileedit->document()->blockCount();
        const int at = bar->value();
        QTextCursor cursor(logfileedit->document());
        cursor.movePosition(QTextCursor::Start);
        cursor.insertText(text);
        // Without wrapping, a block is one line and one step of the bar. With the bar at 0 and 500
        // blocks growing to 1700, it moves to 1200, the line that was at the top.
        bar->setValue(at + logfileedit->document()->blockCount() - blocks);
      });
}

}  // namespace px
