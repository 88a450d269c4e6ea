#pragma once
// Tdeletemail: the downloader's quick add of the sender
// of the message being examined to the delete list, caption "Quenby",
// "Delete Future emails from following user ?", shown (not modally) by the
// Add button beside the From field. It applies from the next message on.
#include "pop3/list_forms.h"

namespace px::quenby {

class Tdeletemail : public pop3::QuickAdd {
  Q_OBJECT
 public:
  // `sender`: as the From parsing gives it; `in_use`: the delete list of
  // the running downloader; `enableAdd`: called by "No" to enable the From
  // field's Add button again.
  Tdeletemail(const DesktopContext& ctx, const QString& sender, std::vector<std::string>& in_use,
              std::function<void()> enableAdd, QWidget* parent = nullptr);

  QLineEdit* Edit1;

 protected:
  void Add(const QString& text) override;
};

}  // namespace px::quenby
