// Tabout: the tray monitor's about box.
#include "tray/about_box.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QScreen>

#include "desktop/common/local_path.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/text_codec.h"
#include "platform/files.h"
#include "tray/tray_texts.h"

namespace px::lanter {

namespace {

constexpr int kLabelAboveBottom = 15;

}  // namespace

QString getbuild(const QString& version) {
  const qsizetype first = version.indexOf(u'.');
  if (first < 0) return {};
  const qsizetype second = version.indexOf(u'.', first + 1);
  if (second < 0) return {};
  const qsizetype third = version.indexOf(u'.', second + 1);
  return third < 0 ? version.mid(second + 1) : version.mid(second + 1, third - second);
}

Tabout::Tabout(const DesktopContext& ctx, const AboutVersions& versions, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  installScreenshotSeam();
  setObjectName(QStringLiteral("about"));
  setModal(true);
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  // A QLabel has no click signal, so the clicks are caught by eventFilter.
  Image1->installEventFilter(this);
  mailversion = new QLabel(this);
  mailversion->setObjectName(QStringLiteral("mailversion"));
  mailversion->setTextFormat(Qt::PlainText);
  // Made after Image1, the label lies above the picture, and its clear background lets the picture
  // show through.
  mailversion->setAttribute(Qt::WA_TranslucentBackground);
  mailversion->setAutoFillBackground(false);
  FormCreate(ctx, versions);
}

void Tabout::FormCreate(const DesktopContext& ctx, const AboutVersions& versions) {
  const LanguageFile lan(ctx.languageFile);
  const QString section = QStringLiteral("AboutForm");
  const QString capVersionBuild =
      lan.text(section, QStringLiteral("CapVersionBuild "), QStringLiteral("Version : %s - Build : %s "));
  const QString capVersion = lan.text(section, QStringLiteral("CapVersion"), QStringLiteral("Version : %s "));

  QString build = getbuild(versions.family);
  QString servicePack = versions.servicePack.trimmed();
  // A service pack of "0" means none and is treated like an empty one.
  if (servicePack == u"0") servicePack.clear();
  QString product = versions.product.trimmed();
  // A productInfo that starts with 1 suppresses the version by emptying it, which takes the same
  // path as a version that is not known.
  if (versions.productInfo.startsWith(u'1')) product.clear();

  if (product.isEmpty()) {
    mailversion->hide();
  } else {
    mailversion->setEnabled(true);
    // For a partner the text is still set below; only the label stays hidden.
    mailversion->setVisible(!versions.partner);
    if (!build.isEmpty()) {
      // The service pack follows the last part shown: the build when there is one, otherwise the
      // product version.
      if (!servicePack.isEmpty()) build += QStringLiteral(" SP: ") + servicePack;
      mailversion->setText(FormatText(capVersionBuild, {product, build}));
    } else {
      if (!servicePack.isEmpty()) product += QStringLiteral(" SP: ") + servicePack;
      mailversion->setText(FormatText(capVersion, {product}));
    }
  }

  const QString splash = resolvedPath(ctx.inAppDir(QStringLiteral("splash.bmp")));
  // A missing file and one that cannot be decoded both end as a null image with the same error
  // text. loaded_ then stays false, which callers have to check before showing the box.
  const QImage picture = file_exists(toLocalPath(splash)) ? QImageReader(splash).read() : QImage();
  if (picture.isNull()) {
    loadError_ = QStringLiteral("Cannot open file \"%1\".").arg(splash);
    return;
  }
  Image1->setPixmap(QPixmap::fromImage(picture));
  loaded_ = true;
}

// The layout is done before the base class handles the event, and again at each show.
void Tabout::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void Tabout::FormShow() {
  const QSize size = Image1->pixmap().size();
  Image1->setGeometry(0, 0, size.width(), size.height());
  setFixedSize(size);
  mailversion->adjustSize();
  // With a picture of 240 by 150 and a label of 100 by 16, the label goes to x = 70 and y = 150 -
  // 15 - 16 = 119. adjustSize() must come first, since both values depend on the label's size.
  mailversion->move((size.width() - mailversion->width()) / 2,
                    size.height() - kLabelAboveBottom - mailversion->height());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // rect() already has the picture's size here, because setFixedSize ran above.
    move(screen->availableGeometry().center() - rect().center());
  }
}

bool Tabout::eventFilter(QObject* watched, QEvent* event) {
  // The release of whichever mouse button counts as the click, and returning true keeps it from
  // the label.
  if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
    Image1Click();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// accept() does not pass through reject(), so both ways of closing have to emit the signal
// themselves.
void Tabout::Image1Click() {
  emit allowAgain();
  accept();
}

void Tabout::reject() {
  emit allowAgain();
  QDialog::reject();
}

}  // namespace px::lanter
