// Tdelsubject: ketterby's editor of the reject-subject list ("Add Subject to
// Delete List").
#include "pop3/reject_subject_editor.h"

#include "desktop/common/msgbox_seam.h"
#include "desktop/common/show_message.h"
#include "platform/registry.h"
#include "pop3/delete_lists.h"
#include "utility/setting_catalogue.h"
#include "utility/setting_keys.h"

namespace px::ketterby {

namespace {

const QString kWriteFailure = QStringLiteral("Cannot write the subject list.");

}  // namespace

// The list as the registry holds it now, or why it cannot be read.
struct Tdelsubject::StoredSubjects {
  std::optional<std::vector<std::string>> entries;
  QString why;  // when entries is nullopt
};

Tdelsubject::StoredSubjects Tdelsubject::ReadStored() {
  StoredSubjects stored{pop3::ReadRejectSubjects(), {}};
  if (!stored.entries) stored.why = QString::fromStdString(registry_diagnostic());
  return stored;
}

Tdelsubject::Tdelsubject(const DesktopContext& ctx, QWidget* parent) : Tdelsubject(ctx, parent, ReadStored()) {}

Tdelsubject::Tdelsubject(const DesktopContext& ctx, QWidget* parent, const StoredSubjects& stored)
    : ListEditor(ctx, parent, QStringLiteral("Tdelsubject"), QStringLiteral("Add Subject to Delete List"),
                 QStringLiteral("lstsubject"),
                 QStringLiteral("eMails having Subject listed above will not be downloaded. They will automatically "
                                "be deleted from the server."),
                 stored.entries.value_or(std::vector<std::string>{})),
      lstsubject(list_),
      unreadable_(!stored.entries),
      loaded_{stored.entries, pop3::Entries(list_)} {
  if (unreadable_) {
    showStandardWarning(this, QStringLiteral("Error"),
                        QStringLiteral("The subject list cannot be read from the registry: %1. The editor does not "
                                       "show what it holds, and nothing is saved over it.")
                            .arg(stored.why));
  }
}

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
  if (unreadable_) {
    showStandardWarning(this, QStringLiteral("Error"),
                        kWriteFailure + QStringLiteral(" It could not be read when the editor opened: nothing was "
                                                       "saved over what it holds."));
    return;
  }
  const std::optional<SettingsSaveLock> lock = LockForSave(kWriteFailure);
  if (!lock) return;
  const StoredSubjects now = ReadStored();
  if (!now.entries) {
    // Read as empty, the list would lose every entry this editor did not
    // add: nothing is written.
    showStandardWarning(
        this, QStringLiteral("Error"),
        kWriteFailure + QStringLiteral(" The registry cannot be read: %1. Nothing was written.").arg(now.why));
    return;
  }
  // The downloader's quick add (or another editor) saved the list since
  // this one opened, and this one shows it as it was: theirs stays. When
  // both changed it, theirs gets this editor's additions and removals.
  if (TheirsSince(loaded_, pop3::Entries(list_), *now.entries)) return;
  if (!pop3::WriteRejectSubjects(EntriesToWrite(loaded_, *now.entries, Qt::CaseSensitive))) {
    NoteRegistryWriteFailure(keys::outside::kRejectSubject.section, {});
    showStandardWarning(this, QStringLiteral("Error"), WithWriteFailure(kWriteFailure));
  }
}

}  // namespace px::ketterby
