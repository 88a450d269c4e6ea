/*
 * Builds the header and the button row that the policy pages share, and carries their values
 * between widgets and stored text. The buttons only call back into the page, which decides what
 * saving, refreshing and closing mean. Stored values are UTF-8 bytes on one side and QString on
 * the other, and a list box becomes a single comma text.
 */
#include "console/policy/policy_widgets.h"

#include <QFont>
#include <QHBoxLayout>
#include <algorithm>

#include "console/shell/console_page.h"
#include "desktop/common/list_helpers.h"

namespace px {

QWidget* MakePageHeader(ConsolePage& page, const char* panelName, const QString& caption, Glyph glyph) {
  auto* row = new QWidget(&page);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* image = Named(new QLabel(row), "Image1");
  const bool partner = page.host().partnerEdition();
  // The partner picture depends on the page's slot, so the glyph passed in goes unused in that
  // edition.
  image->setPixmap(partner ? page.host().partnerPicture(page.slot().partnerPicture) : GlyphPixmap(glyph, 32, false));
  auto* panel = Named(new QLabel(caption, row), panelName);
  panel->setTextFormat(Qt::PlainText);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  QFont font = panel->font();
  font.setBold(true);
  font.setPointSize(font.pointSize() + 4);
  panel->setFont(font);
  layout->addWidget(image);
  layout->addWidget(panel, 1);
  return row;
}

PageButtons AddPageButtons(ConsolePage& page, QBoxLayout* layout) {
  PageButtons b{MakeButton("btnsave", "&Save"), MakeButton("btnrefresh", "&Refresh"), MakeButton("btnexit", "&Exit")};
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QPushButton* button : {b.save, b.refresh, b.exit}) row->addWidget(button);
  layout->addLayout(row);
  // The page is also the context object of these connections, so they end with it and the captured
  // reference cannot outlive it.
  QObject::connect(b.save, &QPushButton::clicked, &page, [&page] { page.saveAll(); });
  QObject::connect(b.refresh, &QPushButton::clicked, &page, [&page] { page.refreshClicked(); });
  QObject::connect(b.exit, &QPushButton::clicked, &page, [&page] { page.closePage(); });
  return b;
}

QString FromStored(const std::string& value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

std::string ToStored(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool SurvivesCommaText(const QString& text) {
  // The comparison covers the space and the control characters below it, such as tab and line
  // feed. "a b" fails, while an empty text passes because no character in it offends.
  return std::none_of(text.begin(), text.end(), [](QChar c) { return c <= u' ' || c == u'"' || c == u','; });
}

QString JoinedTrimmed(const QListWidget* list) { return ListBoxToCommaText(list).trimmed(); }

}  // namespace px
