// Tfrmunsafeatt: the options dialog for infected mail and unsafe attachments.
#include "console/policy/unsafe_attachment_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

using enum TextKind;

// Rows pair a text's name in the section with the control that shows it. The "btnadd" and "btndel"
// rows also give a control name, because this form calls those buttons "btnraeadd" and
// "btnraedel". The message rows carry an English wording in their last field.
constexpr TextKey kUnsafeAttKeys[] = {
    TextKey{kCaption, "Frmcaption"},
    TextKey{kText, "lbldeldisvirus"},
    TextKey{kText, "cbdelallemail"},
    TextKey{kText, "cbdelallemailv"},
    TextKey{kText, "cbquarantine"},
    TextKey{kText, "lblrattexclude"},
    TextKey{kText, "btnadd", nullptr, "btnraeadd"},
    TextKey{kText, "btndel", nullptr, "btnraedel"},
    TextKey{kText, "btnsave"},
    TextKey{kText, "btnexit"},
    TextKey{kMessage, "msgalreadyexists", nullptr, nullptr, "Already Exists"},
    TextKey{kMessage, "msgdoyouwanttosave", nullptr, nullptr, "Do You Wish To Save Changes?"},
    TextKey{kMessage, "Msginvalidentry", nullptr, nullptr, "Invalid Entry"},
};
constexpr FormLoader kUnsafeAttLoader{"ReadUnsafeAtt", "Tfrmunsafeatt", "Scanner Advanced", kUnsafeAttKeys};

}  // namespace

Tfrmunsafeatt::Tfrmunsafeatt(const DesktopContext& ctx, QWidget* parent) : AttachRuleDialog(ctx, parent) {
  setObjectName(QStringLiteral("Tfrmunsafeatt"));
  setWindowTitle(QStringLiteral("Advanced"));
  // The check box has no text of its own. Its wording sits in the label beside it, so the two must
  // stay together in one row of the layout.
  cbdeldisvirus = Named(new QCheckBox, "cbdeldisvirus");
  lbldeldisvirus = Named(new QLabel(QStringLiteral("Delete all Attachments in emails having non-disinfectible virus")),
                         "lbldeldisvirus");
  lbldeldisvirus->setBuddy(cbdeldisvirus);
  cbdelallemail =
      Named(new QCheckBox(QStringLiteral("Delete all emails having non-disinfected virus")), "cbdelallemail");
  cbdelallemailv =
      Named(new QCheckBox(QStringLiteral("Delete entire email if found having any virus")), "cbdelallemailv");
  cbquarantine = Named(new QCheckBox(QStringLiteral("Unsafe Attachments to be Quarantined ")), "cbquarantine");
  lblrattexclude = Named(new QLabel(QStringLiteral("Unsafe Attachment Excluded")), "lblrattexclude");
  edrae = Named(new QLineEdit, "edrae");
  lbrae = MakeSortedListBox("lbrae");
  btnraeadd = Named(new QPushButton(QStringLiteral("Add")), "btnraeadd");
  btnraedel = Named(new QPushButton(QStringLiteral("Delete")), "btnraedel");
  btnsave = Named(new QPushButton(QStringLiteral("&Save")), "btnsave");
  btnexit = Named(new QPushButton(QStringLiteral("&Exit")), "btnexit");
  // The edit turns typed letters into capitals.
  connect(edrae, &QLineEdit::textChanged, this, [this](const QString& text) {
    const QString upper = text.toUpper();
    // setText below fires textChanged again. That second call finds the text already in capitals
    // and returns here, which ends the recursion.
    if (upper == text) return;
    // setText moves the cursor to the end, so the position is kept and put back. Typing "x" inside
    // "AB" gives "AxB" with the cursor at 2, and it is still at 2 in "AXB".
    const int at = edrae->cursorPosition();
    edrae->setText(upper);
    edrae->setCursorPosition(at);
  });

  auto* layout = new QVBoxLayout(this);
  auto* first = new QHBoxLayout;
  first->addWidget(cbdeldisvirus);
  first->addWidget(lbldeldisvirus, 1);
  layout->addLayout(first);
  for (QWidget* w : std::initializer_list<QWidget*>{cbdelallemail, cbdelallemailv, cbquarantine, lblrattexclude}) {
    layout->addWidget(w);
  }
  auto* grid = new QGridLayout;
  grid->addWidget(edrae, 0, 0);
  grid->addWidget(btnraeadd, 0, 1);
  // The list spans two rows, so the Delete button stays at its top edge and the second row is free
  // below it.
  grid->addWidget(lbrae, 1, 0, 2, 1);
  grid->addWidget(btnraedel, 1, 1);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnsave);
  buttons->addWidget(btnexit);
  layout->addLayout(buttons);

  namespace general = keys::general;
  // Ties the check boxes to the settings they stand for. A new option needs its box laid out above
  // and a pair here.
  flags_ = {{cbdelallemail, &general::kDeleteEmailsHavingDisinfectibleVirus},
            {cbdelallemailv, &general::kDeleteEmailsHavingAnyVirus},
            {cbdeldisvirus, &general::kDeleteAllAttachmentsInEmailsHavingDisinfectibleVirus},
            {cbquarantine, &general::kReservedAttachmentsToBeQuarantined}};
  edit_ = edrae;
  list_ = lbrae;
  add_ = btnraeadd;
  del_ = btnraedel;
  listKey_ = &general::kReservedAttachmentsExcluded;
  // Comes last, when the controls exist and flags_, the list pointers and listKey_ are set. The
  // callback loads this form's texts.
  finish([this] { ReadUnsafeAtt(); });
}

void Tfrmunsafeatt::ReadUnsafeAtt() { LoadFormTexts(kUnsafeAttLoader, this, context()); }

void ShowUnsafeatt(const DesktopContext& ctx, QWidget* parent) {
  Tfrmunsafeatt dialog(ctx, parent);
  // The result of exec is dropped, so the caller does not learn how the dialog was closed.
  dialog.exec();
}

}  // namespace px
