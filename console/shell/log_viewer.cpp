// Tlogeditfile: the console's log viewer.
#include "console/shell/log_viewer.h"

#include <QVBoxLayout>

#include "desktop/common/textcodec.h"

namespace px {

Tlogeditfile::Tlogeditfile(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Tlogeditfile"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  logfileedit = new QPlainTextEdit(this);
  logfileedit->setObjectName(QStringLiteral("logfileedit"));
  logfileedit->setReadOnly(true);
  logfileedit->setLineWrapMode(QPlainTextEdit::NoWrap);
  logfileedit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logfileedit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(logfileedit);
  setFixedSize(438, 310);
}

bool Tlogeditfile::loadFile(const QString& path) {
  const std::optional<DecodedText> text = readTextFile(path);
  if (!text) return false;
  logfileedit->setPlainText(text->text);
  return true;
}

}  // namespace px
