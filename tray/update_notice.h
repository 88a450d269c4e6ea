#pragma once
// The update notice: a small frameless window (148 x 121) near the bottom
// right corner of the screen with a bold title, the text (scrolling when it
// is long) and a link that opens in the browser (shell.h). It closes itself
// after a while or when clicked; notices shown while others are up stand
// above the ones before (they cascade).
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace px::lanter {

struct NoticeContent {
  QString title;
  QString text;
  QString link;
  bool picture = true;
};

class UpdateNotice : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 148;
  static constexpr int kHeight = 121;
  // How long a notice stays up.
  static constexpr int kShowMs = 8000;

  explicit UpdateNotice(const NoticeContent& content, QWidget* parent = nullptr);
  ~UpdateNotice() override;

  // Shows a notice; it deletes itself when it closes.
  static UpdateNotice* showNotice(const NoticeContent& content);
  // The notices up at the moment.
  static int openCount();

  QLabel* title;
  QLabel* text;
  QLabel* link;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace px::lanter
