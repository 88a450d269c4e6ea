// Tlogeditfile: the tray monitor's viewer of the virus lists, with its find
// dialog FindDialog.
#include "tray/virus_list_viewer.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "desktop/common/msgbox_seam.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/text_codec.h"

namespace px::lanter {

// Does no searching itself: a click on findNext goes out as the find signal, and Tlogeditfile
// answers it by reading findText, matchCase and wholeWord.
FindDialog::FindDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FDialog"));
  setWindowTitle(QStringLiteral("Find"));
  setModal(false);
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Fi&nd what:"), this);
  findText = new QLineEdit(this);
  findText->setObjectName(QStringLiteral("findText"));
  findText->setMinimumWidth(200);
  label->setBuddy(findText);
  row->addWidget(label);
  row->addWidget(findText, 1);
  left->addLayout(row);
  wholeWord = new QCheckBox(QStringLiteral("Match &whole word only"), this);
  wholeWord->setObjectName(QStringLiteral("wholeWord"));
  matchCase = new QCheckBox(QStringLiteral("Match &case"), this);
  matchCase->setObjectName(QStringLiteral("matchCase"));
  left->addWidget(wholeWord);
  left->addWidget(matchCase);
  left->addStretch(1);
  layout->addLayout(left, 1);
  auto* right = new QVBoxLayout;
  findNext = new QPushButton(QStringLiteral("&Find Next"), this);
  findNext->setObjectName(QStringLiteral("findNext"));
  findNext->setDefault(true);
  cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  right->addWidget(findNext);
  right->addWidget(cancel);
  right->addStretch(1);
  layout->addLayout(right);
  connect(findNext, &QPushButton::clicked, this, &FindDialog::find);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// FormCreate runs last because it takes the buttons' built-in texts as fallbacks, so both buttons
// must exist by then. FDialog is a child of this window and is destroyed with it; it is made once,
// then only shown and hidden.
Tlogeditfile::Tlogeditfile(const DesktopContext& ctx, QWidget* parent) : QDialog(parent) {
  installScreenshotSeam();
  setObjectName(QStringLiteral("logeditfile"));
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  richedit1 = new QPlainTextEdit(this);
  richedit1->setObjectName(QStringLiteral("richedit1"));
  richedit1->setReadOnly(true);
  // Set after setReadOnly, which picks interaction flags of its own. Keyboard selection gives the
  // read-only text a movable caret, and FDialogFind starts from that caret when nothing is
  // selected.
  richedit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  richedit1->setLineWrapMode(QPlainTextEdit::NoWrap);
  richedit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  richedit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The selection stays visible while the find dialog has the focus.
  QPalette palette = richedit1->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  richedit1->setPalette(palette);
  layout->addWidget(richedit1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  Button1 = new QPushButton(QStringLiteral("&Find"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("&Close"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  layout->addLayout(buttons);
  FDialog = new FindDialog(this);
  connect(Button1, &QPushButton::clicked, this, &Tlogeditfile::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &Tlogeditfile::Button2Click);
  connect(FDialog, &FindDialog::find, this, &Tlogeditfile::FDialogFind);
  connect(FDialog, &QDialog::finished, this, &Tlogeditfile::FDialogClose);
  // A key press goes first to the widget with the focus, so the filter sits on each of these as
  // well as on the form.
  for (QWidget* w : {static_cast<QWidget*>(richedit1), static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
                     static_cast<QWidget*>(this)}) {
    w->installEventFilter(this);
  }
  FormCreate(ctx);
}

// Each text falls back to the built-in one: an empty BtnClose, for example, leaves "&Close" on
// Button2.
void Tlogeditfile::FormCreate(const DesktopContext& ctx) {
  const LanguageFile lan(ctx.languageFile);
  const QString section = QStringLiteral("LogFlow");
  Button1->setText(lan.text(section, QStringLiteral("BtnFind"), Button1->text()));
  Button2->setText(lan.text(section, QStringLiteral("BtnClose"), Button2->text()));
  endOfDocument_ = lan.text(section, QStringLiteral("EndOfDocument"), QStringLiteral("End of document reached."));
  findOpen_ = false;
}

// The text is replaced only after a successful read, so a failed load leaves the earlier contents
// in place.
bool Tlogeditfile::loadFile(const QString& path, QString* why) {
  const std::optional<DecodedText> text = readTextFile(path, why);
  if (!text) return false;
  richedit1->setPlainText(text->text);
  return true;
}

bool Tlogeditfile::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The modifiers must be exactly Ctrl, so Ctrl+Shift+F goes on to the base class. Returning
    // true ends the key press here, before the watched widget handles it.
    if (key->key() == Qt::Key_F && key->modifiers() == Qt::ControlModifier) {
      Button1Click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Ctrl+F can call this while the dialog is already open; raise and activateWindow then bring it
// back to the front.
void Tlogeditfile::Button1Click() {
  findOpen_ = true;
  Button2->setEnabled(false);
  FDialog->show();
  FDialog->raise();
  FDialog->activateWindow();
}

void Tlogeditfile::Button2Click() { close(); }

// Runs on the finished signal, which reject() emits, so Cancel, Escape, a search that reaches the
// end and closing the viewer all restore the same state here.
void Tlogeditfile::FDialogClose() {
  findOpen_ = false;
  Button2->setEnabled(true);
}

void Tlogeditfile::FDialogFind() {
  richedit1->setFocus();
  QTextDocument::FindFlags flags;
  if (FDialog->matchCase->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  if (FDialog->wholeWord->isChecked()) flags |= QTextDocument::FindWholeWords;
  const QTextCursor current = richedit1->textCursor();
  // Starting one past the start of the last hit, not past its end, also finds overlapping hits:
  // "aa" in "aaa" is found at 0, then, searching from 1, at 1.
  const int from = current.hasSelection() ? current.selectionStart() + 1 : current.position();
  const QTextCursor found = richedit1->document()->find(FDialog->findText->text(), from, flags);
  // An empty search text gives a null cursor too and is reported the same way. The search does not
  // wrap by itself; moving the caret to the start makes the next one begin at the top.
  if (found.isNull()) {
    showStandardMessage(this, QMessageBox::Information, QStringLiteral("Information"), endOfDocument_);
    QTextCursor start = richedit1->textCursor();
    start.movePosition(QTextCursor::Start);
    richedit1->setTextCursor(start);
    FDialog->reject();
    return;
  }
  richedit1->setTextCursor(found);
}

void Tlogeditfile::closeEvent(QCloseEvent* event) {
  // The title bar can close the viewer while Button2 is disabled. Rejecting the dialog first runs
  // FDialogClose, so a viewer shown again has Button2 enabled.
  if (FDialog->isVisible()) FDialog->reject();
  QDialog::closeEvent(event);
}

}  // namespace px::lanter
