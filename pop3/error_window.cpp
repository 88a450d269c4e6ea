// Tfrmmess: the downloader's error window ("Quenby - Error").
#include "pop3/error_window.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace px::quenby {

Tfrmmess::Tfrmmess(const QString& text, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Tfrmmess"));
  setWindowTitle(QStringLiteral("Quenby - Error"));
  // close() deletes the window, so it has to be created with new, and a pointer kept to it dangles
  // once "Ok" is clicked.
  setAttribute(Qt::WA_DeleteOnClose);
  lblmessage = new QLabel(text, this);
  lblmessage->setObjectName(QStringLiteral("lblmessage"));
  // A label guesses the format by default, so a message holding something like <b> would be
  // rendered as rich text instead of being shown as written.
  lblmessage->setTextFormat(Qt::PlainText);
  lblmessage->setWordWrap(true);
  btnok = new QPushButton(QStringLiteral("Ok"), this);
  btnok->setObjectName(QStringLiteral("btnok"));
  connect(btnok, &QPushButton::clicked, this, &QDialog::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblmessage);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btnok);
  row->addStretch();
  layout->addLayout(row);
  resize(420, 110);
}

}  // namespace px::quenby
