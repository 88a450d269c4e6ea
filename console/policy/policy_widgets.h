#pragma once
// What the policy pages and dialogs share: the page buttons, the pages'
// header panel, and for their lists of addresses, types and domains the
// test that an entry comes back whole from a list kept as comma text (the
// sorted list box and its duplicate test are the console's, list_edit.h).
#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <string>

#include "console/shell/admin_glyphs.h"
#include "console/shell/list_edit.h"
#include "desktop/common/form_build.h"

namespace px {

class ConsolePage;

// A page's bottom row "&Save", "&Refresh", "&Exit" (btnsave, btnrefresh,
// btnexit) at the end of `layout`, wired to the page protocol (saveAll,
// refreshClicked, closePage).
struct PageButtons {
  QPushButton* save;
  QPushButton* refresh;
  QPushButton* exit;
};
PageButtons AddPageButtons(ConsolePage& page, QBoxLayout* layout);
// A stored value (UTF-8) as text, and back.
QString FromStored(const std::string& value);
std::string ToStored(const QString& text);

// A page's header panel: the caption label `panelName` ("pnlhead") with
// the picture "Image1" beside it: the page's glyph, or in the partner
// edition the main window's picture of the page's slot. Returns the
// caption label; the row is added at the top of `layout`'s page.
QWidget* MakePageHeader(ConsolePage& page, const char* panelName, const QString& caption, Glyph glyph);

// True when `text` holds no blank or control character, no double quote
// and no comma: a list read back as comma text would split it.
bool SurvivesCommaText(const QString& text);
// The items joined with ",", leading and trailing blanks of the whole
// removed (how the attachment rule dialogs store a list).
QString JoinedTrimmed(const QListWidget* list);

}  // namespace px
