// Tdeletemail: the downloader's quick add of a sender to the delete list.
#include "pop3/sender_quick_add.h"

#include "desktop/common/local_path.h"
#include "pop3/delete_lists.h"

namespace px::quenby {

// Edit1 is a second name for the base's edit_, so it can be set only after QuickAdd has been
// constructed.
Tdeletemail::Tdeletemail(const DesktopContext& ctx, const QString& sender, std::vector<std::string>& in_use,
                         std::function<void()> enableAdd, QWidget* parent)
    : QuickAdd(ctx, parent, QStringLiteral("Tdeletemail"), QStringLiteral("Delete Future emails from following user ?"),
               QStringLiteral("Edit1"), sender, in_use, std::move(enableAdd)),
      Edit1(edit_) {
  // Enter in the address field answers Yes, like the button.
  connect(Edit1, &QLineEdit::returnPressed, this, &Tdeletemail::btnyesClick);
}

void Tdeletemail::Add(const QString& text) {
  // Takes the program directory as well as in_use_, because the stored list and the running one
  // are both updated.
  pop3::QuickAddSender(toLocalPath(ctx_.appDir), pop3::Bytes(text), in_use_);
}

}  // namespace px::quenby
