// TAbout: the console's about box.
#include "console/shell/about_box.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "console/shell/admin_glyphs.h"
#include "console/shell/form_texts.h"
#include "desktop/common/local_path.h"
#include "desktop/common/system_services.h"
#include "platform/path_case.h"
#include "utility/product_version.h"

namespace px {

namespace {

// The maker's lines (the language file may replace the copyright and the
// legal notice); the partner edition shows the partner's.
struct AboutLines {
  // Read only when the partner flag is set; otherwise the title comes from the free text "title"
  // that is in place once the form texts are loaded.
  const char* title;
  const char* contact;
  // For the partner this is set twice, before and after the form texts are loaded, so the second
  // write wins over any loaded text.
  const char* copyright;
  const char* portions;
  const char* link;
};
constexpr AboutLines kMaker{"", "Tarnbridge Software, support@parcelox.example",
                            "Copyright (C) Tarnbridge Software. All rights reserved.",
                            "Portions: virus scanning by the ClamAV engine.", "https://www.parcelox.example/virusinfo"};
constexpr AboutLines kPartner{
    "Administrator for Oxbarrow Parcelox for SMTP Servers", "Fernhaven, support@oxbarrow.example",
    "Copyright (C) Fernhaven and Tarnbridge Software. All rights reserved.",
    "Portions: virus scanning by the ClamAV engine.", "https://www.oxbarrow.example/virusinfo"};

// Reports a click through a plain callback, so it declares no signal of its own and needs no
// Q_OBJECT.
class LinkLabel : public QLabel {
 public:
  LinkLabel(QWidget* parent, std::function<void()> clicked) : QLabel(parent), clicked_(std::move(clicked)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release of the left button only; other buttons do nothing. The callback is called
    // without a test for empty, so the constructor must be given a real one.
    if (event->button() == Qt::LeftButton) clicked_();
  }

 private:
  std::function<void()> clicked_;
};

// The parent owns the label. Plain text keeps Qt from reading a caption as rich text, so a "<" in
// it shows as typed.
QLabel* label(QWidget* parent, const char* name, const QString& text = {}) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

}  // namespace

TAbout::TAbout(const DesktopContext& ctx, bool partner, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TAbout"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  const AboutLines& lines = partner ? kPartner : kMaker;
  Image1 = label(this, "Image1");
  // Stretches or shrinks the pixmap to the fixed 150 x 280 area, whatever size the picture has.
  Image1->setScaledContents(true);
  Image1->setFixedSize(150, 280);
  lbltitle = label(this, "lbltitle");
  QFont bold = lbltitle->font();
  bold.setBold(true);
  lbltitle->setFont(bold);
  lblcontact = label(this, "lblcontact", QString::fromUtf8(lines.contact));
  lblcopyright = label(this, "lblcopyright", QString::fromUtf8(lines.copyright));
  lblportions = label(this, "lblportions", QString::fromUtf8(lines.portions));
  // One sentence is split over five labels, so their texts must read on from one to the next and
  // stay in this order in the layout below.
  lblwarning1 = label(this, "lblwarning1", QStringLiteral("Warning: this computer program is protected by copyright"));
  lblwarning2 = label(this, "lblwarning2", QStringLiteral("law and international treaties. Unauthorized"));
  lblwarning3 = label(this, "lblwarning3", QStringLiteral("reproduction or distribution of this program, or any"));
  lblwarning4 = label(this, "lblwarning4", QStringLiteral("portion of it, may result in severe civil and criminal"));
  lblwarning5 = label(this, "lblwarning5", QStringLiteral("penalties."));
  // Capturing this is sound because the label is a child of the dialog and is deleted with it.
  Lblhttp = new LinkLabel(this, [this] { LblhttpClick(); });
  Lblhttp->setObjectName(QStringLiteral("Lblhttp"));
  Lblhttp->setTextFormat(Qt::PlainText);
  Lblhttp->setText(QString::fromUtf8(lines.link));
  Lblhttp->setCursor(Qt::PointingHandCursor);
  QFont underlined = Lblhttp->font();
  underlined.setUnderline(true);
  Lblhttp->setFont(underlined);
  BtnOk = new QPushButton(QStringLiteral("&Ok"), this);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);

  // Made without a parent; row->addLayout below hands it to the dialog's own layout.
  auto* text = new QVBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{lbltitle, lblcontact, lblcopyright, lblportions, Lblhttp,
                                                    lblwarning1, lblwarning2, lblwarning3, lblwarning4, lblwarning5})
    text->addWidget(w);
  // Takes up the spare height, which keeps the button at the bottom.
  text->addStretch();
  text->addWidget(BtnOk, 0, Qt::AlignRight);
  auto* row = new QHBoxLayout(this);
  row->addWidget(Image1);
  row->addLayout(text, 1);
  setFixedSize(520, 320);

  // Runs after all the widgets exist and before the title is composed, since the title below reads
  // the free text. The loader is dereferenced at once, so one must be found under this name.
  LoadFormTexts(*FindFormLoader(QStringLiteral("LoadAboutTexts")), this, LanguageFilePath(ctx), partner);
  FormTexts* texts = FormTexts::of(this);
  if (partner) {
    // Must come before lbltitle is set, which reads this same key back.
    texts->setFreeText(QStringLiteral("title"), QString::fromUtf8(lines.title));
    // The partner's lines stand whatever the language file says.
    lblcopyright->setText(QString::fromUtf8(lines.copyright));
  }
  const SettingFiles files(toLocalPath(ctx.appDir));
  const QString version = QString::fromStdString(ProductVersion(files).text);  // or why it cannot be read
  // With the title "Administrator" and the version text "4.2" this gives "Administrator  4.2".
  lbltitle->setText(texts->freeText(QStringLiteral("title")) + QStringLiteral("  ") + version);
  setWindowTitle(QStringLiteral("About Parcelox Administrator"));
  QPixmap picture;
  // load returns false for a missing or unreadable file, and then the built-in picture for the
  // edition is used.
  if (!picture.load(fromLocalPath(resolve_case(toLocalPath(ctx.inAppDir(QStringLiteral("about.bmp")))))))
    picture = AboutPicture(partner);
  Image1->setPixmap(picture);
}

// Opens whatever the label shows at the time of the click, so its text must remain a complete
// address.
void TAbout::LblhttpClick() { OpenUrl(Lblhttp->text()); }

}  // namespace px
