// Tfrmreservatt: the reserved-attachment check options dialog.
#include "console/policy/reserved_attachment_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "utility/setting_catalogue.h"

namespace px {

// Builds the fixed widgets of the reserved-attachment options and hands them to the shared
// AttachRuleDialog through its slots: the flag with its setting key, the entry field, the list,
// its two buttons, the list's key and the entry test. No load or save code stands here; the
// constructor only describes the rule, then calls finish with the routine that loads the texts.
Tfrmreservatt::Tfrmreservatt(const DesktopContext& ctx, QWidget* parent) : AttachRuleDialog(ctx, parent) {
  setObjectName(QStringLiteral("Tfrmreservatt"));
  setWindowTitle(QStringLiteral("Advanced"));
  cbchkfout = Named(new QCheckBox(QStringLiteral("Reserved Attachment Check for Outgoing Mails Also")), "cbchkfout");
  lblcforuser = Named(new QLabel(QStringLiteral("Reserved Attachments check excluded for emails To")), "lblcforuser");
  edracuser = Named(new QLineEdit, "edracuser");
  lstracuser = MakeSortedListBox("lstracuser");
  btnracuseradd = Named(new QPushButton(QStringLiteral("Add")), "btnracuseradd");
  btnracuserdel = Named(new QPushButton(QStringLiteral("Delete")), "btnracuserdel");
  btnsave = Named(new QPushButton(QStringLiteral("&Save")), "btnsave");
  btnexit = Named(new QPushButton(QStringLiteral("&Exit")), "btnexit");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cbchkfout);
  layout->addWidget(lblcforuser);
  auto* grid = new QGridLayout;
  grid->addWidget(edracuser, 0, 0);
  grid->addWidget(btnracuseradd, 0, 1);
  // The list spans grid rows 1 and 2, so Delete stands beside it in row 1, under Add.
  grid->addWidget(lstracuser, 1, 0, 2, 1);
  grid->addWidget(btnracuserdel, 1, 1);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnsave);
  buttons->addWidget(btnexit);
  layout->addLayout(buttons);

  flags_ = {{cbchkfout, &keys::general::kCheckReservedAttachmentsForOutgoingMailsAlso}};
  edit_ = edracuser;
  list_ = lstracuser;
  add_ = btnracuseradd;
  del_ = btnracuserdel;
  listKey_ = &keys::general::kReservedAttachmentsCheckExcludedForUsers;
  // Only the presence of "@" is tested: "a@b" and a lone "@" pass, "sales" does not.
  entryTest_ = [](const QString& typed) { return typed.contains(u'@'); };
  // Called last, when the layout stands and every slot above is filled.
  finish([this] { LoadReservAttTexts(this, context()); });
}

void ShowReservatt(const DesktopContext& ctx, QWidget* parent) {
  Tfrmreservatt dialog(ctx, parent);
  dialog.exec();
}

}  // namespace px
