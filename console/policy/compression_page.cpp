// TComCtrl: the console page "Compression Control".
#include "console/policy/compression_page.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "utility/setting_catalogue.h"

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
  // Empty text and numbers too large for 64 bits both fail the conversion and are refused; "0"
  // converts but falls to the lower bound.
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  return ok && n >= 1;
}

}  // namespace

// The order of the last steps matters. Controls and lists are built first, since the texts and the
// stored values go into them; the changed flag is cleared at the end, so that filling the page
// does not leave it modified.
TComCtrl::TComCtrl(PageHost& host, QWidget* parent) : ConsolePage(host, kCompressionPage, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakePageHeader(*this, "PNLhead", QStringLiteral("Compression Control"), Glyph::kCompression));

  auto* config = Named(new QGroupBox(QStringLiteral("Configuration")), "GBconfig");
  CBOCompAttachment = Named(new QCheckBox(QStringLiteral("Compress outbound attachments")), "CBOCompAttachment");
  CBOZips = Named(new QCheckBox(QStringLiteral("Create self extracting zips")), "CBOZips");
  CBOUncompAttachment = Named(new QCheckBox(QStringLiteral("Uncompress inbound attachments")), "CBOUncompAttachment");
  CBoUnCompDomain =
      Named(new QCheckBox(QStringLiteral("Uncompress inbound attachments (Local Domain)")), "CBoUnCompDomain");
  // Both dependent boxes start disabled because the boxes they follow start clear;
  // setDependentBoxes() keeps each pair in step from then on.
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
  // The validator lets only digits in, but still allows an empty edit, "0" and numbers of any
  // length. That is why leaving an edit and saving both test with acceptedNumber() as well.
  auto* digitsOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  for (QLineEdit* e : {edRatio, edSize}) {
    e->setValidator(digitsOnly);
    // The page watches both edits for the loss of focus; eventFilter() handles it.
    e->installEventFilter(this);
  }
  CBOCompMethod = Named(new QComboBox, "CBOCompMethod");
  // Editable, but NoInsert keeps typed text from becoming a new entry of the drop-down.
  CBOCompMethod->setEditable(true);
  CBOCompMethod->setInsertPolicy(QComboBox::NoInsert);
  CBOCompMethod->addItems(
      {QStringLiteral("Best Compression"), QStringLiteral("Default"), QStringLiteral("Best Speed")});
  CBOCompMethod->setCurrentIndex(-1);
  auto* optionsLayout = new QGridLayout(options);
  optionsLayout->addWidget(
      Named(new QLabel(QStringLiteral("Compress ONLY if compression % greater than")), "LBLCGreater"), 0, 0);
  optionsLayout->addWidget(edRatio, 0, 1);
  optionsLayout->addWidget(Named(new QLabel(QStringLiteral("Compress if Attachment size is above (Kb)")), "LBLsize"), 1,
                           0);
  optionsLayout->addWidget(edSize, 1, 1);
  optionsLayout->addWidget(Named(new QLabel(QStringLiteral("Select Compession Level to use")), "LBLlevel"), 2, 0);
  optionsLayout->addWidget(CBOCompMethod, 2, 1);
  layout->addWidget(options);

  // One row describes one of the three list groups: its captions, the names of its controls, the
  // kind of entry it takes and the key whose limit applies.
  struct Design {
    const char* group;
    const char* groupCaption;
    ListEditDesign controls;
    bool domains;  // a domain list (else the attachment types)
    const SettingKey* key;
  };
  static constexpr Design kDesigns[] = {
      {"GBExtension",
       "Extensions",
       {.label = "LBLExAttachment",
        .labelCaption = "Do not compress attachments of type",
        .edit = "edAttachment",
        .list = "LstAttachments",
        .add = "BtnAddattach",
        .del = "BtnDeleteattach",
        .removeAll = "BtnRemoveAllattach"},
       false,
       &zip::kDoNotCompressAttachmentsOfExtensions},
      {"GBCompressDomain",
       "Compress Domains",
       {.label = "LBLCompressDomain",
        .labelCaption = "Compress when sending to domains",
        .edit = "edDomainToCompress",
        .list = "LstCompresDomain",
        .add = "BtnAdddomaintocompresslist",
        .del = "BtnDeletedomaintocompresslist",
        .removeAll = "BtnRemoveAlldomaintocompresslist"},
       true,
       &zip::kCompressWhenSendingToDomains},
      {"GBNotCompressDomain",
       "Do not Compress Domains",
       {.label = "LBLExcludeDomain",
        .labelCaption = "Do not compress when sending to domains",
        .edit = "edDomainToExclude",
        .list = "LstExcludeDomain",
        .add = "BtnAddDomainToExclude",
        .del = "BtnDeleteDomainToExclude",
        .removeAll = "BtnRemoveAllDomainToExclude"},
       true,
       &zip::kDoNotCompressWhenSendingToDomains},
  };
  using Notice = ListEdit::Notice;
  auto* listRow = new QHBoxLayout;
  // Row i of the table builds lists[i], so the table needs a row for every element of lists, and
  // changing the order of the rows changes which list an index means.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const Design& d = kDesigns[i];
    ListEdit& part = lists[i];
    // The empty test looks at the edit as typed; the rest at the entry
    // without its leading blanks.
    if (d.domains) {
      // The domain test comes after the blanks are removed, so text of blanks only passes the
      // first step but is then empty and refused by CheckDomain(). The duplicate test sees the
      // same cleaned entry.
      part.steps = {ListEdit::RefuseEmpty({"MSGInvalidDomainnamespecified"}), ListEdit::LeadingBlanksRemoved(),
                    ListEdit::Refuse([](const QString& e) { return !CheckDomain(e); },
                                     Notice{"MSGInvalidDomainnamespecified", Caption::kInformation}),
                    ListEdit::RefuseListed({"MSGDomainnameAlreadyExists", Caption::kInformation})};
      part.notSelected = {"MSGDomainnamenotselected"};
    } else {
      // The entry is turned into a pattern before the duplicate test: with "*.zip" listed, typing
      // "zip" or ".zip" becomes "*.zip" and is found to be there already.
      part.steps = {
          ListEdit::RefuseEmpty({"MSGNothingtoadd"}), ListEdit::LeadingBlanksRemoved(),
          ListEdit::Refuse([](const QString& e) { return !CheckAttachment(e); }, Notice{"MSGAttachmenttypeisnotvalid"}),
          ListEdit::Check([](const QString& e) -> std::optional<QString> { return AttachmentPattern(e); }),
          ListEdit::RefuseListed({"MSGFiletypeAlreadyExists", Caption::kInformation})};
      part.notSelected = {"MSGFiletypenotselected"};
    }
    // Added last for both kinds, so the length limit applies to the entry in its final form, after
    // blanks are removed and a pattern is made.
    part.steps.push_back(ListEdit::RefuseOverLimit(d.key->max));
    part.enter = ListEdit::Enter::kAdds;
    part.removeAllClearsText = true;
    part.tell = [this](Caption caption, const char* name) { ask(1, caption, message(name)); };
    part.changed = [this] { setModified(); };
    part.build(d.controls);
    auto* group = Named(new QGroupBox(QString::fromLatin1(d.groupCaption)), d.group);
    part.layBeside(group);
    listRow->addWidget(group);
  }
  layout->addLayout(listRow, 1);

  const PageButtons pageButtons = AddPageButtons(*this, layout);
  btnsave = pageButtons.save;
  btnrefresh = pageButtons.refresh;
  btnexit = pageButtons.exit;
  // toggled also fires when code changes a box, so the dependent boxes follow loaded values as
  // well as clicks.
  connect(CBOCompAttachment, &QCheckBox::toggled, this, &TComCtrl::setDependentBoxes);
  connect(CBOUncompAttachment, &QCheckBox::toggled, this, &TComCtrl::setDependentBoxes);

  LoadComCtrlTexts(this, context());
  // Must run before Check(): it rebuilds the drop-down and clears the selection, which would
  // discard a stored choice already shown.
  readcomplevel();
  Check();
  // Watching starts only after the stored values are in the controls.
  watchBindings();
  host.setStatusText(QString());
  modified_ = false;
  btnsavedisable();
}

std::span<const Binding> TComCtrl::bindings() const { return kBindings; }

void TComCtrl::readcomplevel() {
  // Without a text for the entries, the three captions set in the constructor stay.
  if (!texts().hasFreeText(QStringLiteral("CBOcompressionleveltouse"))) return;
  const QString entries = texts().freeText(QStringLiteral("CBOcompressionleveltouse"));
  CBOCompMethod->clear();
  // Each comma starts a new entry, so an entry's own text cannot contain one.
  CBOCompMethod->addItems(entries.split(u','));
  CBOCompMethod->setCurrentIndex(-1);
}

// Loads the stored values first and then derives the button and box states from them. The explicit
// call to setDependentBoxes() is needed because toggled is not emitted when a loaded value equals
// what the box already shows.
void TComCtrl::Check() {
  readBindings();
  setDependentBoxes();
  setRemoveAllButtons();
}

// Changes only whether the dependent boxes can be used. Their check marks stay, so clearing
// "Compress outbound attachments" and setting it again brings back the earlier choice for
// self-extracting zips.
void TComCtrl::setDependentBoxes() {
  CBOZips->setEnabled(CBOCompAttachment->isChecked());
  CBoUnCompDomain->setEnabled(CBOUncompAttachment->isChecked());
}

void TComCtrl::setRemoveAllButtons() {
  for (const ListEdit& part : lists) part.refreshRemoveAll();
}

// Tests both numbers before anything is written. It does not stop at the first bad one: with "0"
// in both edits two messages appear, both edits are emptied and the focus ends on the size. The
// bindings are saved only when both pass.
bool TComCtrl::SaveComCtrl() {
  bool accepted = true;
  for (const auto& [edit, name] :
       {std::pair{edRatio, "MSGInvalidpercentagespecified"}, std::pair{edSize, "MSGInvalidsizespecified"}}) {
    if (acceptedNumber(edit->text())) continue;
    ask(1, Caption::kInformation, message(name));
    edit->clear();
    edit->setFocus();
    accepted = false;
  }
  return accepted && saveBindings();
}

void TComCtrl::saveAll() {
  // Empty edits are handled here with a warning, and only the first is reported, the percentage
  // before the size. Anything else unacceptable, such as "0", is left to SaveComCtrl(), which uses
  // the information caption.
  if (edRatio->text().isEmpty() || edSize->text().isEmpty()) {
    QLineEdit* empty = edRatio->text().isEmpty() ? edRatio : edSize;
    ask(1, Caption::kWarning, message(empty == edRatio ? "MSGInvalidpercentagespecified" : "MSGInvalidsizespecified"));
    empty->setFocus();
    return;
  }
  // When the save is refused or fails, setSaved() is skipped, so the page is not marked as saved.
  if (!SaveComCtrl()) return;
  setSaved();
  btnexit->setFocus();
}

// Only looks at the event and passes it on to the base class, so the edit still gets its own focus
// handling.
bool TComCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    if (watched == edRatio) leaveNumberEdit(edRatio, "MSGInvalidpercentagespecified", "25");
    if (watched == edSize) leaveNumberEdit(edSize, "MSGInvalidsizespecified", "50");
  }
  return ConsolePage::eventFilter(watched, event);
}

void TComCtrl::leaveNumberEdit(QLineEdit* edit, const char* messageName, const char* offer) {
  // The visibility test keeps the message away when the edit loses focus because the page itself
  // is being hidden. While the page shows, leaving "0" in the percentage edit brings the message
  // and then puts "25" there.
  if (acceptedNumber(edit->text()) || !isVisible()) return;
  ask(1, Caption::kInformation, message(messageName));
  edit->setText(QString::fromLatin1(offer));
}

QString TComCtrl::AttachmentPattern(const QString& entry) {
  // The engine matches each entry as a wildcard pattern against the whole
  // attachment name: a bare type and ".type" become "*.type".
  if (entry.startsWith(u'.')) return u'*' + entry;
  // An entry with a dot or a wildcard in it counts as a pattern already: "report.doc" and "tmp*"
  // stay as typed, while "zip" becomes "*.zip".
  if (!entry.contains(u'.') && !entry.contains(u'*') && !entry.contains(u'?')) return QStringLiteral("*.") + entry;
  return entry;
}

bool TComCtrl::CheckAttachment(const QString& entry) {
  // A comma would split the entry in the stored list. The comparison with the blank also refuses
  // tabs and other control characters, which sort below it.
  return !entry.contains(u',') && std::none_of(entry.begin(), entry.end(), [](QChar c) { return c <= u' '; });
}

bool TComCtrl::CheckDomain(const QString& entry) {
  if (entry.isEmpty()) return false;
  return std::all_of(entry.begin(), entry.end(), [](QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' ||
           c == u'_';
  });
}

ConsolePage* MakeComCtrl(PageHost& host, QWidget* parent) { return new TComCtrl(host, parent); }

}  // namespace px
