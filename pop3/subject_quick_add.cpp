// Tfrmsubdelete: the downloader's quick add of a subject to the reject-subject
// list.
#include "pop3/subject_quick_add.h"

#include "pop3/delete_lists.h"

namespace px::quenby {

Tfrmsubdelete::Tfrmsubdelete(const DesktopContext& ctx, const QString& subject, std::vector<std::string>& in_use,
                             std::function<void()> enableAdd, QWidget* parent)
    : QuickAdd(ctx, parent, QStringLiteral("Tfrmsubdelete"),
               QStringLiteral("Delete future eMails having following Subject ?"), QStringLiteral("edsubject"), subject,
               in_use, std::move(enableAdd)),
      edsubject(edit_) {
  connect(edsubject, &QLineEdit::textChanged, this, [this] { btnyes->setEnabled(!edsubject->text().isEmpty()); });
  btnyes->setEnabled(!subject.isEmpty());
}

void Tfrmsubdelete::Add(const QString& text) {
  pop3::QuickAddSubject(pop3::Bytes(text), in_use_);  // registry errors are not shown
}

}  // namespace px::quenby
