/*
 * Builds the console page for attachment compression and ties its controls to stored settings
 * through kBindings, where a setting key is paired with a control's object name. The constructor
 * creates the controls, loads the texts, reads the values and then clears the modified mark. The
 * three list groups share one set of handlers, which work on the ListPart handed to them and mark
 * the page as modified when a list changes. The two numbers are checked when the focus leaves
 * their edit and again on saving, so a refused number stops the save before the bindings are
 * written.
 */
#include "console/policy/unitcomctrl.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "console/policy/policywidgets.h"
#include "console/shell/unitlanguage.h"
#include "desktop/common/general.h"
#include "utility/settingcatalogue.h"

namespace px {

namespace {

namespace zip = keys::zip;

// Written in this order.
constexpr Binding kBindings[] = {
    bind::Switch(zip::kCompressOutGoingAttachments, "CBOCompAttachment"),
    bind::Switch(zip::kSelfExtracting, "CBOZips"),
    bind::Switch(zip::kUncompressIncomingZIP, "CBOUncompAttachment"),
    bind::Switch(zip::kUncompressLocalMails, "CBoUnCompDomain"),
    bind::Number(zip::kMinCompressionPercentage, "edRatio")
        .Range(1, kNoLimit)
        .Invalid("MSGInvalidpercentagespecified", Caption::kInformation),
    bind::Number(zip::kCompressIfAttachmentsSizeTotalAbove, "edSize")
        .Range(1, kNoLimit)
        .Invalid("MSGInvalidsizespecified", Caption::kInformation),
    bind::Choice(zip::kCompressionMethod, "CBOCompMethod", "1,6,9"),
    bind::List(zip::kDoNotCompressAttachmentsOfExtensions, "LstAttachments"),
    bind::List(zip::kCompressWhenSendingToDomains, "LstCompresDomain"),
    bind::List(zip::kDoNotCompressWhenSendingToDomains, "LstExcludeDomain"),
};

// A whole number of 1 or more.
bool acceptedNumber(const QString& text) {
  // An empty text, or one too big for 64 bits, leaves ok false and is refused. "0" parses but
  // fails the lower bound.
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  return ok && n >= 1;
}

}  // namespace

TComCtrl::TComCtrl(PageHost& host, QWidget* parent) : ConsolePage(host, kCompressionPage, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakePageHeader(*this, "PNLhead", QStringLiteral("Compression Control"), Glyph::kCompression));

  auto* config = Named(new QGroupBox(QStringLiteral("Configuration")), "GBconfig");
  CBOCompAttachment = Named(new QCheckBox(QStringLiteral("Compress outbound attachments")), "CBOCompAttachment");
  CBOZips = Named(new QCheckBox(QStringLiteral("Create self extracting zips")), "CBOZips");
  CBOUncompAttachment = Named(new QCheckBox(QStringLiteral("Uncompress inbound attachments")), "CBOUncompAttachment");
  CBoUnCompDomain =
      Named(new QCheckBox(QStringLiteral("Uncompress inbound attachments (Local Domain)")), "CBoUnCompDomain");
  CBOZips->setEnabled(false);
  CBoUnCompDomain->setEnabled(false);
  auto* configLayout = new QGridLayout(config);
  configLayout->addWidget(CBOCompAttachment, 0, 0);
  configLayout->addWidget(CBOZips, 1, 0);
  configLayout->addWidget(CBOUncompAttachment, 0, 1);
  configLayout->addWidget(CBoUnCompDomain, 1, 1);
  layout->addWidget(config);

  auto* options = Named(new QGroupBox(QStringLiteral("Compression Options")), "GBcomoptions");
  edRatio = Named(new QLineEdit, "edRatio");
  edSize = Named(new QLineEdit, "edSize");
  // The pattern also matches an empty text and "0", so acceptedNumber still has to judge the
  // value. One validator, owned by the page, serves both edits.
  auto* digitsOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  for (QLineEdit* e : {edRatio, edSize}) {
    e->setValidator(digitsOnly);
    // Sends the edit's events through eventFilter, which looks at the number when the focus
    // leaves.
    e->installEventFilter(this);
  }
  CBOCompMethod = Named(new QComboBox, "CBOCompMethod");
  CBOCompMethod->setEditable(true);
  // Typed text is not added to the entries on Enter, so the drop-down keeps its fixed set.
  CBOCompMethod->setInsertPolicy(QComboBox::NoInsert);
  CBOCompMethod->addItems({QStringLiteral("Best Compression"), QStringLiteral("Default"), QStringLiteral("Best Speed")});
  CBOCompMethod->setCurrentIndex(-1);
  auto* optionsLayout = new QGridLayout(options);
  optionsLayout->addWidget(Named(new QLabel(QStringLiteral("Compress ONLY if compression % greater than")), "LBLCGreater"),
                           0, 0);
  optionsLayout->addWidget(edRatio, 0, 1);
  optionsLayout->addWidget(Named(new QLabel(QStringLiteral("Compress if Attachment size is above (Kb)")), "LBLsize"), 1,
                           0);
  optionsLayout->addWidget(edSize, 1, 1);
  optionsLayout->addWidget(Named(new QLabel(QStringLiteral("Select Compession Level to use")), "LBLlevel"), 2, 0);
  optionsLayout->addWidget(CBOCompMethod, 2, 1);
  layout->addWidget(options);

  struct Design {
    const char* group;
    const char* groupCaption;
    const char* label;
    const char* labelCaption;
    const char* edit;
    const char* list;
    const char* add;
    const char* del;
    const char* removeAll;
    bool domains;
  };
  // Row i describes lists[i], so the rows must follow the order of lists and cover its whole size.
  // The domains flag later picks the entry check and the messages in addClick and deleteClick.
  static constexpr Design kDesigns[] = {
      {"GBExtension", "Extensions", "LBLExAttachment", "Do not compress attachments of type", "edAttachment",
       "LstAttachments", "BtnAddattach", "BtnDeleteattach", "BtnRemoveAllattach", false},
      {"GBCompressDomain", "Compress Domains", "LBLCompressDomain", "Compress when sending to domains",
       "edDomainToCompress", "LstCompresDomain", "BtnAdddomaintocompresslist", "BtnDeletedomaintocompresslist",
       "BtnRemoveAlldomaintocompresslist", true},
      {"GBNotCompressDomain", "Do not Compress Domains", "LBLExcludeDomain", "Do not compress when sending to domains",
       "edDomainToExclude", "LstExcludeDomain", "BtnAddDomainToExclude", "BtnDeleteDomainToExclude",
       "BtnRemoveAllDomainToExclude", true},
  };
  auto* listRow = new QHBoxLayout;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const Design& d = kDesigns[i];
    // The handlers connected below keep this reference after the loop pass ends. That works
    // because it names an element of the page's own lists, not a local copy.
    ListPart& part = lists[i];
    part.domains = d.domains;
    auto* group = Named(new QGroupBox(QString::fromLatin1(d.groupCaption)), d.group);
    part.edit = Named(new QLineEdit, d.edit);
    part.list = MakeSortedListBox(d.list);
    part.add = MakeButton(d.add, "Add");
    part.del = MakeButton(d.del, "Delete");
    part.removeAll = MakeButton(d.removeAll, "Remove All");
    part.add->setEnabled(false);
    part.del->setEnabled(false);
    auto* g = new QGridLayout(group);
    g->addWidget(Named(new QLabel(QString::fromLatin1(d.labelCaption)), d.label), 0, 0, 1, 2);
    g->addWidget(part.edit, 1, 0);
    g->addWidget(part.add, 1, 1);
    g->addWidget(part.list, 2, 0, 3, 1);
    g->addWidget(part.del, 2, 1);
    g->addWidget(part.removeAll, 3, 1);
    listRow->addWidget(group);

    // Clearing the edit from code emits textChanged too, so Add is disabled again once an entry
    // has been taken.
    connect(part.edit, &QLineEdit::textChanged, this, [&part] { part.add->setEnabled(!part.edit->text().isEmpty()); });
    // Enter does not depend on Add being enabled, so addClick can be reached with an empty edit
    // and tests for it.
    connect(part.edit, &QLineEdit::returnPressed, this, [this, &part] { addClick(part); });
    connect(part.add, &QPushButton::clicked, this, [this, &part] { addClick(part); });
    connect(part.list, &QListWidget::itemSelectionChanged, this, [&part] {
      // Losing the selection leaves Delete as it was, which is why deleteClick checks the
      // selection itself.
      if (!part.list->selectedItems().isEmpty()) part.del->setEnabled(true);
    });
    connect(part.del, &QPushButton::clicked, this, [this, &part] { deleteClick(part); });
    connect(part.removeAll, &QPushButton::clicked, this, [this, &part] { removeAllClick(part); });
  }
  layout->addLayout(listRow, 1);

  const PageButtons pageButtons = AddPageButtons(*this, layout);
  btnsave = pageButtons.save;
  btnrefresh = pageButtons.refresh;
  btnexit = pageButtons.exit;
  connect(CBOCompAttachment, &QCheckBox::toggled, this, &TComCtrl::setDependentBoxes);
  connect(CBOUncompAttachment, &QCheckBox::toggled, this, &TComCtrl::setDependentBoxes);

  LoadComCtrlTexts(this, context());
  // Must run before Check: refilling the box drops its current entry, and Check then reads the
  // stored choice.
  readcomplevel();
  Check();
  watchBindings();
  host.setStatusText(QString());
  // Cleared after the controls are filled, so that loading does not count as an edit by the user.
  modified_ = false;
  btnsavedisable();
}

std::span<const Binding> TComCtrl::bindings() const { return kBindings; }

void TComCtrl::readcomplevel() {
  // Without such a text the entries set in the constructor stay. A text "A,B,C" gives three
  // entries; kBindings lists three values for this box, so a translation has to keep that count.
  if (!texts().hasFreeText(QStringLiteral("CBOcompressionleveltouse"))) return;
  const QString entries = texts().freeText(QStringLiteral("CBOcompressionleveltouse"));
  CBOCompMethod->clear();
  CBOCompMethod->addItems(entries.split(u','));
  CBOCompMethod->setCurrentIndex(-1);
}

// Brings the page to the stored state. setDependentBoxes is called outright because toggled is
// silent when a box already had the value that was read, and the Remove All buttons come last
// because they follow the list counts.
void TComCtrl::Check() {
  readBindings();
  setDependentBoxes();
  setRemoveAllButtons();
}

// Disabling a dependent box does not untick it, so its state is still there when the main box is
// ticked again.
void TComCtrl::setDependentBoxes() {
  CBOZips->setEnabled(CBOCompAttachment->isChecked());
  CBoUnCompDomain->setEnabled(CBOUncompAttachment->isChecked());
}

void TComCtrl::setRemoveAllButtons() {
  for (ListPart& part : lists) part.removeAll->setEnabled(part.list->count() > 0);
}

// Checks both numbers without stopping at the first bad one, so two messages can appear and the
// focus ends on the last edit refused. With "0" and "50" the first edit is cleared and the result
// is false. saveBindings is not called unless both numbers passed.
bool TComCtrl::SaveComCtrl() {
  bool accepted = true;
  for (const auto& [edit, name] : {std::pair{edRatio, "MSGInvalidpercentagespecified"},
                                   std::pair{edSize, "MSGInvalidsizespecified"}}) {
    if (acceptedNumber(edit->text())) continue;
    ask(1, Caption::kInformation, message(name));
    edit->clear();
    edit->setFocus();
    accepted = false;
  }
  return accepted && saveBindings();
}

// An edit left empty is reported here as a warning and ends the save; when both are empty, edRatio
// is named first. SaveComCtrl then judges the values, and the page counts as saved after it
// returns true.
void TComCtrl::saveAll() {
  if (edRatio->text().isEmpty() || edSize->text().isEmpty()) {
    QLineEdit* empty = edRatio->text().isEmpty() ? edRatio : edSize;
    ask(1, Caption::kWarning,
        message(empty == edRatio ? "MSGInvalidpercentagespecified" : "MSGInvalidsizespecified"));
    empty->setFocus();
    return;
  }
  if (!SaveComCtrl()) return;
  setSaved();
  btnexit->setFocus();
}

// Acts on the focus change but does not swallow it: the event still goes on to the base class. The
// last argument is the number offered in place of a refused one, 25 for edRatio and 50 for edSize.
bool TComCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    if (watched == edRatio) leaveNumberEdit(edRatio, "MSGInvalidpercentagespecified", "25");
    if (watched == edSize) leaveNumberEdit(edSize, "MSGInvalidsizespecified", "50");
  }
  return ConsolePage::eventFilter(watched, event);
}

// A hidden page stays silent, so switching away from it raises no message. On a visible page "0"
// in edRatio brings the message and is then replaced by "25".
void TComCtrl::leaveNumberEdit(QLineEdit* edit, const char* messageName, const char* offer) {
  if (acceptedNumber(edit->text()) || !isVisible()) return;
  ask(1, Caption::kInformation, message(messageName));
  edit->setText(QString::fromLatin1(offer));
}

// Refuses a comma and any character up to the blank, which takes in tabs and other control
// characters. ".zip" passes, "a,b" and "a b" do not.
bool TComCtrl::CheckAttachment(const QString& entry) {
  return !entry.contains(u',') && std::none_of(entry.begin(), entry.end(), [](QChar c) { return c <= u' '; });
}

// Takes ASCII letters, digits, dot, hyphen and underscore: "mail-1.example.com" passes,
// "*.example.com" does not. The empty test is needed because all_of is true for an empty range.
bool TComCtrl::CheckDomain(const QString& entry) {
  if (entry.isEmpty()) return false;
  return std::all_of(entry.begin(), entry.end(), [](QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'-' || c == u'_';
  });
}

void TComCtrl::addClick(ListPart& target) {
  if (target.edit->text().isEmpty()) {
    ask(1, Caption::kWarning, message(target.domains ? "MSGInvalidDomainnamespecified" : "MSGNothingtoadd"));
    target.edit->setFocus();
    return;
  }
  QString entry = target.edit->text();
  // Drops leading blanks but no trailing ones. " .zip" becomes ".zip", while ".zip " keeps its
  // blank and is refused by the check below.
  const auto firstNonBlank = std::find_if(entry.begin(), entry.end(), [](QChar c) { return c != u' '; });
  entry.remove(0, firstNonBlank - entry.begin());
  if (target.domains ? !CheckDomain(entry) : !CheckAttachment(entry)) {
    if (target.domains) {
      ask(1, Caption::kInformation, message("MSGInvalidDomainnamespecified"));
    } else {
      ask(1, Caption::kWarning, message("MSGAttachmenttypeisnotvalid"));
    }
    target.edit->setFocus();
    return;
  }
  // A duplicate stays in the edit, so the user can change it instead of typing it again.
  if (ListHasText(target.list, entry)) {
    ask(1, Caption::kInformation, message(target.domains ? "MSGDomainnameAlreadyExists" : "MSGFiletypeAlreadyExists"));
    target.edit->setFocus();
    return;
  }
  AddListBoxItem(target.list, entry);
  target.edit->clear();
  target.edit->setFocus();
  target.removeAll->setEnabled(true);
  setModified();
}

// Without a selection a message is shown and the page is not marked as modified. Otherwise the
// Delete button goes to the helper together with the list.
void TComCtrl::deleteClick(ListPart& target) {
  if (target.list->selectedItems().isEmpty()) {
    ask(1, Caption::kWarning, message(target.domains ? "MSGDomainnamenotselected" : "MSGFiletypenotselected"));
  } else {
    DeleteSelectedListItems(target.list, target.del);
    setModified();
  }
  if (target.list->count() == 0) target.removeAll->setEnabled(false);
  target.edit->setFocus();
}

// Also drops text waiting in the edit. Delete is disabled here because the selection handler can
// enable it but does not disable it.
void TComCtrl::removeAllClick(ListPart& target) {
  target.list->clear();
  target.edit->clear();
  setModified();
  target.del->setEnabled(false);
  target.removeAll->setEnabled(false);
  target.edit->setFocus();
}

ConsolePage* MakeComCtrl(PageHost& host, QWidget* parent) { return new TComCtrl(host, parent); }

}  // namespace px
