// Tdelsubject: ketterby's editor of the reject-subject list ("Add Subject to
// Delete List").
#include "pop3/reject_subject_editor.h"

#include "desktop/common/msgbox_seam.h"
#include "desktop/common/show_message.h"
#include "pop3/delete_lists.h"

namespace px::ketterby {

Tdelsubject::Tdelsubject(const DesktopContext& ctx, QWidget* parent)
    : ListEditor(ctx, parent, QStringLiteral("Tdelsubject"), QStringLiteral("Add Subject to Delete List"),
                 QStringLiteral("lstsubject"),
                 QStringLiteral("eMails having Subject listed above will not be downloaded. They will automatically "
                                "be deleted from the server."),
                 pop3::ReadRejectSubjects()),
      lstsubject(list_),
      loaded_{pop3::ReadRejectSubjects(), pop3::Entries(list_)} {}

void Tdelsubject::Add(const QString& text) {
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->text() == text)
      return showStandardWarning(this, QStringLiteral("Warning"), QStringLiteral("Subject Already Exists"));
  }
  pop3::AddEntry(list_, pop3::Bytes(text));
  changed_ = true;
}

void Tdelsubject::Save() {
  if (!changed_) return;
  const std::optional<SettingsSaveLock> lock = LockForSave(QStringLiteral("Cannot write the subject list."));
  if (!lock) return;
  const std::vector<std::string> now = pop3::ReadRejectSubjects();
  // The downloader's quick add (or another editor) saved the list since
  // this one opened, and this one shows it as it was: theirs stays. When
  // both changed it, theirs gets this editor's additions and removals.
  if (TheirsSince(loaded_, pop3::Entries(list_), now)) return;
  pop3::WriteRejectSubjects(EntriesToWrite(loaded_, now, Qt::CaseSensitive));  // registry errors are not shown
}

}  // namespace px::ketterby
