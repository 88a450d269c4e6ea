// Tdeletemail: ketterby's editor of the delete list ("Add Mail-id to Delete
// List").
#include "pop3/delete_list_editor.h"

#include "desktop/common/local_path.h"
#include "desktop/common/msgbox_seam.h"
#include "desktop/common/show_message.h"
#include "pop3/delete_lists.h"
#include "utility/setting_keys.h"

namespace px::ketterby {

Tdeletemail::Tdeletemail(const DesktopContext& ctx, QWidget* parent)
    : ListEditor(ctx, parent, QStringLiteral("Tdeletemail"), QStringLiteral("Add Mail-id to Delete List"),
                 QStringLiteral("lstmailid"),
                 QStringLiteral("eMails from Users listed above will not be downloaded. They will automatically be "
                                "deleted from the server."),
                 pop3::ReadDeleteDat(toLocalPath(ctx.appDir))),
      lstmailid(list_),
      loaded_{pop3::ReadDeleteDat(toLocalPath(ctx.appDir)), pop3::Entries(list_)} {}

void Tdeletemail::Add(const QString& text) {
  for (int i = 0; i < list_->count(); ++i) {
    if (QString::compare(list_->item(i)->text(), text, Qt::CaseInsensitive) == 0)
      return showStandardWarning(this, QStringLiteral("Warning"), QStringLiteral("EmailId Already Exists"));
  }
  if (!text.contains(u'@') || text.contains(u' '))
    return showStandardWarning(this, QStringLiteral("Warning"), QStringLiteral("Invalid eMailId"));
  pop3::AddEntry(list_, pop3::Bytes(text));
}

void Tdeletemail::Save() {
  const QString failure = QStringLiteral("Cannot write the delete list (Delete.dat).");
  const std::optional<SettingsSaveLock> lock = LockForSave(failure);
  if (!lock) return;
  const std::string dir = toLocalPath(ctx_.appDir);
  const std::vector<std::string> now = pop3::ReadDeleteDat(dir);
  // Another writer (the downloader's quick add) saved the list since this
  // editor opened, and this one changed nothing: theirs stays. When both
  // changed it, theirs gets this editor's additions and removals.
  if (TheirsSince(loaded_, pop3::Entries(list_), now)) return;
  if (!pop3::WriteDeleteDat(dir, EntriesToWrite(loaded_, now, Qt::CaseInsensitive))) {
    NoteWriteFailure(SettingFiles(dir).PathOf(SettingFile::kDeleteDat));
    showStandardWarning(this, QStringLiteral("Error"), WithWriteFailure(failure));
  }
}

}  // namespace px::ketterby
