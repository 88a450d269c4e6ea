#pragma once
// Tfrmsubdelete: the downloader's quick add of the
// subject of the message being examined to the reject-subject list,
// caption "Quenby", "Delete future eMails having following Subject ?",
// shown modally by the Add button beside the Subject field.
#include "pop3/list_forms.h"

namespace px::quenby {

class Tfrmsubdelete : public pop3::QuickAdd {
  Q_OBJECT
 public:
  // `in_use`: the reject-subject list of the running downloader;
  // `enableAdd`: called by "No" to enable the From field's Add button.
  Tfrmsubdelete(const DesktopContext& ctx, const QString& subject, std::vector<std::string>& in_use,
                std::function<void()> enableAdd, QWidget* parent = nullptr);

  QLineEdit* edsubject;

 protected:
  void Add(const QString& text) override;
};

}  // namespace px::quenby
