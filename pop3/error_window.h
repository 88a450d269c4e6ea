#pragma once
// Tfrmmess: the downloader's error window, caption
// "Quenby - Error", one line of text and "Ok", which closes it. Shown not
// modally, so the run goes on behind it.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace px::quenby {

class Tfrmmess : public QDialog {
  Q_OBJECT
 public:
  explicit Tfrmmess(const QString& text, QWidget* parent = nullptr);

  QLabel* lblmessage;
  QPushButton* btnok;
};

}  // namespace px::quenby
