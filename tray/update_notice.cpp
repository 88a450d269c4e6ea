/*
 * Builds the small pop-up windows and tracks them in one list shared by the whole process. The
 * constructor reads the list's length to choose its position and only then appends itself; the
 * destructor takes it out again. That length is therefore both the stacking level of the next
 * notice and the figure openCount reports. The timer and a mouse press both end a notice through
 * close(). The list has no lock, so notices belong on the GUI thread, as widgets do.
 */
#include "tray/update_notice.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVector>

#include "desktop/common/screenshot.h"
#include "desktop/common/system_services.h"
#include "tray/tray_icon.h"

namespace px::lanter {

namespace {

QVector<UpdateNotice*>& Open() {
  static QVector<UpdateNotice*> open;
  return open;
}

}  // namespace

UpdateNotice::UpdateNotice(const NoticeContent& content, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  installScreenshotSeam();
  setObjectName(QStringLiteral("MSNPopUp1"));
  // close() alone would only hide the window and leave its entry in Open(), which would push later
  // notices upward.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(kWidth, kHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 5, 6, 5);
  layout->setSpacing(3);

  auto* head = new QHBoxLayout;
  head->setSpacing(4);
  if (content.picture) {
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setPixmap(TrayPicture(QStringLiteral("MAINICON")).pixmap(22, 22));
    picture->setFixedSize(22, 22);
    head->addWidget(picture);
  }
  title = new QLabel(content.title, this);
  title->setObjectName(QStringLiteral("title"));
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setWordWrap(true);
  head->addWidget(title, 1);
  layout->addLayout(head);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  // Made without a parent, because setWidget below hands the label to the scroll area.
  text = new QLabel(content.text);
  text->setObjectName(QStringLiteral("text"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  scroll->setWidget(text);
  scroll->viewport()->setAutoFillBackground(false);
  // Must follow setWidget, which turns the label's background filling on; left on, it would cover
  // the gradient from paintEvent.
  text->setAutoFillBackground(false);
  layout->addWidget(scroll, 1);

  link = new QLabel(this);
  link->setObjectName(QStringLiteral("link"));
  link->setTextFormat(Qt::RichText);
  // Escaping keeps a quote in the link from ending the href. Both values go in by one arg call, so
  // a "%2F" in the link is not taken for a placeholder.
  link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(content.link.toHtmlEscaped(), QStringLiteral("More information").toHtmlEscaped()));
  link->setAlignment(Qt::AlignHCenter);
  connect(link, &QLabel::linkActivated, this, [](const QString& url) { OpenUrl(url); });
  layout->addWidget(link);

  // Above the notices already up, from the bottom right corner.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const int level = static_cast<int>(Open().size());
    // With an available area of 1920 x 1040 at the origin, right() is 1919 and bottom() 1039: the
    // first notice goes to (1763, 910), the second 125 higher, to (1763, 785).
    move(area.right() - kWidth - 8, area.bottom() - (kHeight + 4) * (level + 1) - 4);
  }
  Open().append(this);
  // With this as context, the timer is dropped when a click has already destroyed the notice.
  QTimer::singleShot(kShowMs, this, &QWidget::close);
}

UpdateNotice::~UpdateNotice() { Open().removeAll(this); }

UpdateNotice* UpdateNotice::showNotice(const NoticeContent& content) {
  auto* notice = new UpdateNotice(content);
  notice->show();
  return notice;
}

int UpdateNotice::openCount() { return static_cast<int>(Open().size()); }

void UpdateNotice::mousePressEvent(QMouseEvent*) { close(); }

void UpdateNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(232, 240, 252));
  g.setColorAt(1, QColor(196, 214, 240));
  p.fillRect(rect(), g);
  p.setPen(QColor(90, 120, 170));
  // A one-pixel outline reaches one pixel past its rectangle, so the size is cut by one to keep
  // the right and bottom edges visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace px::lanter
