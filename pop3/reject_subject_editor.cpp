// Tdelsubject: ketterby's editor of the reject-subject list ("Add Subject to
// Delete List").
#include "pop3/reject_subject_editor.h"

#include "desktop/common/msgbox_seam.h"
#include "desktop/common/settings_save_lock.h"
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
  const std::vector<std::string> entries = pop3::Entries(list_);
  // No console's or other editor's save comes between the re-read and the
  // write; one that holds the lock too long costs this save, said aloud.
  const SettingsSaveLock lock;
  if (!lock.held()) {
    showStandardWarning(this, QStringLiteral("Error"),
                        WithWriteFailure(QStringLiteral("Cannot write the subject list.")));
    return;
  }
  // The downloader's quick add (or another editor) saved the list since
  // this one opened, and this one shows it as it was: theirs stays.
  if (TheirsSince(loaded_, entries, pop3::ReadRejectSubjects())) return;
  pop3::WriteRejectSubjects(entries);  // registry errors are not shown
}

}  // namespace px::ketterby
