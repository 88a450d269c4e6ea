/*
 * Builds a small message dialog from a list of captions and reports the pressed button as a fixed
 * English word. ownmessage drops empty captions, creates the dialog, runs it through runMessageBox
 * and returns the stored answer. A click sets that answer before closing the dialog, and
 * answerWith goes through the same click, so both routes end alike.
 */
#include "console/shell/common_message.h"

#include "console/shell/admin_glyphs.h"

namespace px {

Tcommonmessage::Tcommonmessage(const QString& program, const OwnMessageCaptions& captions, const QString& caption,
                               const QString& text, const QStringList& buttonCaptions, int pictureKind, QWidget* parent)
    : QDialog(parent), program_(program), captions_(captions) {
  setObjectName(QStringLiteral("Tcommonmessage"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  setWindowTitle(caption);
  setFixedSize(279, 86);
  picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("Image1"));
  picture->setGeometry(16, 11, 81, 57);
  picture->setPixmap(MessagePicture(pictureKind));
  label = new QLabel(this);
  label->setObjectName(QStringLiteral("Label1"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The label starts at x = 70 while the picture frame reaches x = 97, so they overlap; the label
  // is created later, lies on top and has a translucent background to let the picture show.
  label->setGeometry(70, 10, 200, 40);
  label->setText(text);
  const int n = static_cast<int>(buttonCaptions.size());
  for (int i = 0; i < n; ++i) {
    auto* b = new QPushButton(buttonCaptions[i], this);
    b->setObjectName(QStringLiteral("Button%1").arg(i + 1));
    // Keeps the row roughly centred: one button starts at 102, two at 56 and 146, three at 10, 100
    // and 190. Three is the limit, as the last then ends at 270 of 279 pixels.
    b->setGeometry(10 + 23 * (6 - 2 * n) + 90 * i, 50, 80, 25);
    b->setAutoDefault(i == 0);
    connect(b, &QPushButton::clicked, this, [this, b] {
      answer_ = answerOf(b->text());
      accept();
    });
    buttons.append(b);
  }
}

QString Tcommonmessage::answerOf(const QString& caption) const {
  const std::pair<const QString*, const char*> words[] = {
      {&captions_.yes, "Yes"},       {&captions_.no, "No"},         {&captions_.ok, "Ok"},
      {&captions_.cancel, "Cancel"}, {&captions_.help, "Help"},     {&captions_.abort, "Abort"},
      {&captions_.retry, "Retry"},   {&captions_.ignore, "Ignore"},
  };
  QString answer;
  // There is no early exit, so a later entry wins: if the yes and ok captions are the same text,
  // the answer is "Ok".
  for (const auto& [text, word] : words) {
    if (caption == *text) answer = QString::fromLatin1(word);
  }
  return answer;
}

MessageBoxRequest Tcommonmessage::request() const {
  MessageBoxRequest r;
  r.program = program_;
  r.kind = static_cast<int>(buttons.size());
  r.caption = windowTitle();
  r.text = label->text();
  for (QPushButton* b : buttons) {
    r.buttons << b->text();
    r.answers << answerOf(b->text());
  }
  return r;
}

void Tcommonmessage::answerWith(const QString& word) {
  for (QPushButton* b : buttons) {
    if (answerOf(b->text()).compare(word, Qt::CaseInsensitive) == 0) {
      b->click();
      return;
    }
  }
  // No button carries the word, so the dialog closes with its answer still empty.
  reject();
}

QString ownmessage(const QString& program, const OwnMessageCaptions& captions, const QString& caption,
                   const QString& text, const QString& button1, const QString& button2, const QString& button3,
                   int pictureKind) {
  QStringList given;
  for (const QString* b : {&button1, &button2, &button3}) {
    // Skipped captions leave no gap: with an empty first caption, the other two are laid out as a
    // pair.
    if (!b->isEmpty()) given << *b;
  }
  if (given.isEmpty()) return {};
  Tcommonmessage dialog(program, captions, caption, text, given, pictureKind);
  runMessageBox(dialog);
  return dialog.answerWord();
}

}  // namespace px
