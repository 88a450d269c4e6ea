// Tbmpmsg: the picture message box.
#include "desktop/common/picture_message_box.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShowEvent>
#include <QTextLayout>
#include <QThread>
#include <QWheelEvent>

#include "desktop/common/local_path.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/text_codec.h"
#include "platform/files.h"
#include "platform/path_case.h"

namespace px {

namespace {

// The classic dialog frame the window sizes of the layout include.
constexpr int kFrameWidth = 6;
constexpr int kFrameHeight = 25;
constexpr int kDesignedPictureWidth = 105;
constexpr int kDesignedPictureHeight = 89;
constexpr int kLabelLeft = 10;
// Used both to measure the text and to size the label; if the two differed, the measured height
// would not match the lines drawn.
constexpr int kLabelWidth = 220;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kLabelGap = 6;  // between the text and the buttons

// Lays the text out at `width`; draws it when a painter is given. Returns
// the height it takes.
int layoutText(const QString& source, const QFont& font, int width, QPainter* painter) {
  QString text = source;
  // QTextLayout breaks lines at the line separator, not at "\n", so "a\r\nb" becomes two lines
  // without a stray character.
  text.remove(u'\r');
  text.replace(u'\n', QChar::LineSeparator);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const QFontMetricsF metrics(font);
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += metrics.lineSpacing();
  }
  layout.endLayout();
  if (painter != nullptr) layout.draw(painter, QPointF(0, 0));
  // Rounded up so the last line is not clipped: three lines of 15.2 pixels take 45.6, returned as
  // 46.
  return static_cast<int>(std::ceil(y));
}

// The product picture the form carries as designed: drawn here.
QPixmap designedPicture() {
  QPixmap pm(kDesignedPictureWidth, kDesignedPictureHeight);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, kDesignedPictureHeight);
  sky.setColorAt(0, QColor(32, 84, 150));
  sky.setColorAt(1, QColor(12, 40, 82));
  // A new pixmap's content is undefined, so the gradient has to cover all of it before anything
  // else is drawn.
  p.fillRect(pm.rect(), sky);
  // An envelope behind a shield.
  const QRectF env(14, 22, 62, 40);
  p.setPen(QPen(QColor(230, 236, 245), 2));
  p.setBrush(QColor(250, 250, 252));
  p.drawRect(env);
  p.drawLine(env.topLeft(), QPointF(env.center().x(), env.top() + 22));
  p.drawLine(env.topRight(), QPointF(env.center().x(), env.top() + 22));
  // Drawn after the envelope to lie over its right end: the shield spans x 52 to 92, the envelope
  // 14 to 76.
  QPainterPath shield;
  shield.moveTo(72, 30);
  shield.lineTo(92, 36);
  shield.cubicTo(92, 58, 84, 68, 72, 76);
  shield.cubicTo(60, 68, 52, 58, 52, 36);
  shield.closeSubpath();
  p.setPen(QPen(QColor(255, 255, 255), 2));
  p.setBrush(QColor(46, 160, 90));
  p.drawPath(shield);
  p.setPen(QPen(Qt::white, 3));
  p.drawLine(QPointF(63, 52), QPointF(70, 60));
  p.drawLine(QPointF(70, 60), QPointF(82, 42));
  QFont f;
  f.setPixelSize(11);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 2, kDesignedPictureWidth, 16), Qt::AlignCenter, QStringLiteral("Parcelox"));
  return pm;
}

}  // namespace

// Measures with the same routine paintEvent draws with, so wrapping and height agree.
int MessageLabel::heightForWidth(int width) const { return layoutText(text(), font(), width, nullptr); }

void MessageLabel::setScrollOffset(int offset) {
  offset_ = offset;
  update();
}

void MessageLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  // Moves the text up by the offset; what leaves the label is clipped by the widget.
  p.translate(0, -offset_);
  layoutText(text(), font(), width(), &p);
}

void MessageLabel::wheelEvent(QWheelEvent* event) {
  // The scroll bar beside the label takes the wheel.
  if (auto* bar = parentWidget()->findChild<QScrollBar*>(QStringLiteral("LabelScroll")); bar && bar->isVisible()) {
    QCoreApplication::sendEvent(bar, event);
    return;
  }
  QLabel::wheelEvent(event);
}

Tbmpmsg::Tbmpmsg(const DesktopContext& ctx, Variant variant, QWidget* parent)
    : QDialog(parent), programDir(ctx.appDir), variant_(variant) {
  installScreenshotSeam();
  setObjectName(QStringLiteral("Tbmpmsg"));
  setWindowTitle(QStringLiteral("Messages"));
  // Dialog border, no border icons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
  // This size and the geometries given to the panels and Label1 below are only starting values;
  // applyLayout replaces them at the end of the constructor.
  setFixedSize(424, 165);

  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Panel2->setGeometry(17, 18, 129, 113);
  Image1 = new QLabel(Panel2);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(0, -1, kDesignedPictureWidth, kDesignedPictureHeight);
  Image1->setPixmap(designedPicture());

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setGeometry(136, 0, 281, 145);
  Label1 = new MessageLabel(Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setWordWrap(true);
  Label1->setGeometry(kLabelLeft, 18, kLabelWidth, 13);
  LabelScroll = new QScrollBar(Qt::Vertical, Panel1);
  LabelScroll->setObjectName(QStringLiteral("LabelScroll"));
  LabelScroll->setVisible(false);
  connect(LabelScroll, &QScrollBar::valueChanged, Label1, &MessageLabel::setScrollOffset);

  const auto button = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), Panel1);
    b->setObjectName(QString::fromLatin1(name));
    // Keeps the default from moving to whichever button has the focus: btnyes stays the default.
    b->setAutoDefault(false);
    b->resize(kButtonWidth, kButtonHeight);
    return b;
  };
  btnyes = button("btnyes", "Yes");
  btnno = button("btnno", "No");
  btncancel = button("btncancel", "Cancel");
  btnyes->setDefault(true);
  connect(btnyes, &QPushButton::clicked, this, &Tbmpmsg::btnyesClick);
  connect(btnno, &QPushButton::clicked, this, &Tbmpmsg::btnnoClick);
  connect(btncancel, &QPushButton::clicked, this, &Tbmpmsg::btncancelClick);

  if (variant_ == Variant::Tray) {
    const LanguageFile lan(ctx.inAppDir(ctx.program + QStringLiteral(".lan")));
    btnyes->setText(lan.text(QStringLiteral("MesgDlg"), QStringLiteral("BtnYes"), btnyes->text()));
    btnno->setText(lan.text(QStringLiteral("MesgDlg"), QStringLiteral("BtnNo"), btnno->text()));
    btncancel->setText(lan.text(QStringLiteral("MesgDlg"), QStringLiteral("BtnCancel"), btncancel->text()));
    loadPicture(QStringLiteral("about.bmp"), false);
  } else {
    loadPicture(QStringLiteral("About.bmp"), true);
  }
  answer_ = QStringLiteral("Ok");
  // Comes last because it needs the picture's final size and every widget it places.
  applyLayout();
}

// Replaces the designed picture with the file's. A missing file returns at once and leaves the
// designed picture in place; only a file that exists but cannot be decoded is retried, which
// blocks the calling thread for a second.
void Tbmpmsg::loadPicture(const QString& name, bool retry) {
  const QString file = resolvedPath(programDir + name);
  if (!file_exists(toLocalPath(file))) return;
  QImage picture = QImageReader(file).read();
  if (picture.isNull() && retry) {
    QThread::msleep(1000);
    picture = QImageReader(file).read();
  }
  if (picture.isNull()) {
    // The box goes on without a picture, in the designed frame.
    Image1->clear();
    return;
  }
  Image1->setPixmap(QPixmap::fromImage(picture));
  // applyLayout reads the picture's size from this widget, not from the pixmap, so the box follows
  // only if the label is resized.
  Image1->resize(picture.size());
  pictureLoaded_ = true;
}

void Tbmpmsg::setKind(int kind) {
  // Values such as 0 or 7 become 1, so the code below can rely on a kind from 1 to 3.
  kind_ = (kind >= 1 && kind <= 3) ? kind : 1;
  applyLayout();
}

// Computes all positions from the size of Image1 and the height of the text, so it can be called
// again after any change. With the 105 x 89 picture the buttons start at 49, which leaves 49 - 6 -
// 18 = 25 pixels for the text. A text of 60 needs 35 more: the buttons move to 84, and the client
// area grows from 414 x 129 to 414 x 164.
void Tbmpmsg::applyLayout() {
  const int w = Image1->width();
  const int h = Image1->height();
  Panel2->setGeometry(17, 18, w, h);

  const int labelTop = 18;
  const int buttonTop = h - 40;
  const int textHeight = Label1->heightForWidth(kLabelWidth);
  // Negative for a picture lower than 64 pixels; the text then counts as too tall and the growth
  // makes up the difference.
  const int room = buttonTop - kLabelGap - labelTop;
  int extra = textHeight > room ? textHeight - room : 0;
  // No taller than the screen: what does not fit scrolls.
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  // What is left of the screen after the frame and the box without growth. With 768 pixels
  // available and a picture height of 89 that is 768 - 25 - 129 = 614. Without a screen there is
  // no limit.
  const int most = screen != nullptr ? screen->availableGeometry().height() - kFrameHeight - (h + 40) : extra;
  const bool scrolls = extra > std::max(most, 0);
  if (scrolls) extra = std::max(most, 0);
  const int shown = scrolls ? room + extra : std::max(textHeight, 1);

  Panel1->setGeometry(w + 35, 18, 255, h + extra);
  Label1->setGeometry(kLabelLeft, labelTop, kLabelWidth, shown);
  LabelScroll->setVisible(scrolls);
  LabelScroll->setGeometry(kLabelLeft + kLabelWidth, labelTop, LabelScroll->sizeHint().width(), shown);
  // The range ends where the last line meets the label's lower edge: a text of 1000 in a label of
  // 639 scrolls from 0 to 361.
  LabelScroll->setRange(0, scrolls ? textHeight - shown : 0);
  LabelScroll->setPageStep(shown);
  LabelScroll->setSingleStep(QFontMetrics(Label1->font()).lineSpacing());
  if (!scrolls) LabelScroll->setValue(0);
  const int top = buttonTop + extra;
  btnno->setVisible(kind_ >= 2);
  btncancel->setVisible(kind_ == 3);
  // The rightmost button stands at 175 for every kind and ends at 250, inside the 255 wide panel.
  // For kind 3 the gaps are 93 - 86 = 7 pixels.
  switch (kind_) {
    case 2:
      btnyes->move(90, top);
      btnno->move(175, top);
      break;
    case 3:
      btnyes->move(11, top);
      btnno->move(93, top);
      btncancel->move(175, top);
      break;
    default:
      btnyes->move(175, top);
  }
  setFixedSize(w + 315 - kFrameWidth, h + 65 - kFrameHeight + extra);
}

void Tbmpmsg::showEvent(QShowEvent* event) {
  // setText changes the label without a new layout, so the box is fitted to its text here before
  // it appears.
  applyLayout();
  QDialog::showEvent(event);
}

int Tbmpmsg::modalResult() const {
  if (answer_ == u"Yes") return kIdYes;
  if (answer_ == u"No") return kIdNo;
  if (answer_ == u"Cancel") return kIdCancel;
  return kIdOk;
}

void Tbmpmsg::btnyesClick() {
  // Kind 1 uses this button as its Ok. All three buttons end in accept(), so the dialog's own
  // result does not tell them apart; answer_ does.
  answer_ = kind_ == 1 ? QStringLiteral("Ok") : QStringLiteral("Yes");
  accept();
}

void Tbmpmsg::btnnoClick() {
  answer_ = QStringLiteral("No");
  accept();
}

void Tbmpmsg::btncancelClick() {
  answer_ = QStringLiteral("Cancel");
  accept();
}

void Tbmpmsg::reject() {
  // Closed without a button: a three-way question counts as cancelled.
  if (kind_ == 3) answer_ = QStringLiteral("Cancel");
  // Called after the answer is set, because it emits the dialog's closing signals and a slot may
  // read answer().
  QDialog::reject();
}

int Tbmpmsg::showModal() {
  // Needed besides showEvent: a box answered unseen is never shown, yet its layout should fit its
  // kind and text.
  applyLayout();
  runMessageBox(*this);
  return modalResult();
}

// Fills buttons and answers in step, in the order btnyes, btnno, btncancel; answerWith relies on
// that order to turn an index into a button.
MessageBoxRequest Tbmpmsg::request() const {
  MessageBoxRequest req;
  req.program = programName();
  req.kind = kind_;
  req.caption = windowTitle();
  req.text = Label1->text();
  req.buttons << btnyes->text();
  req.answers << (kind_ == 1 ? QStringLiteral("Ok") : QStringLiteral("Yes"));
  if (kind_ >= 2) {
    req.buttons << btnno->text();
    req.answers << QStringLiteral("No");
  }
  if (kind_ == 3) {
    req.buttons << btncancel->text();
    req.answers << QStringLiteral("Cancel");
  }
  return req;
}

void Tbmpmsg::answerWith(const QString& word) {
  const MessageBoxRequest req = request();
  for (int i = 0; i < req.answers.size(); ++i) {
    if (req.answers[i].compare(word, Qt::CaseInsensitive) != 0) continue;
    QPushButton* buttons[] = {btnyes, btnno, btncancel};
    // click() works on a hidden box too, so an unseen answer takes the same path as a user's.
    buttons[i]->click();
    return;
  }
  // Also reached by a word whose button this kind lacks: "Cancel" on a kind 2 box closes it
  // without a button.
  reject();
}

}  // namespace px
