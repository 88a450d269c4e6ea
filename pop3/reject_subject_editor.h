#pragma once
// Tdelsubject: Ketterby's editor of the reject-subject
// list (HKLM "SOFTWARE\Tarnbridge\Quenby\RejectSubject"), caption "Add
// Subject to Delete List". Close rewrites the key only when the list was
// changed.
#include "pop3/list_forms.h"

namespace px::ketterby {

class Tdelsubject : public pop3::ListEditor {
  Q_OBJECT
 public:
  explicit Tdelsubject(const DesktopContext& ctx, QWidget* parent = nullptr);

  QListWidget* lstsubject;
  bool changed() const { return changed_; }

 protected:
  bool Addable(const QString& text) const override { return !text.trimmed().isEmpty(); }
  void Add(const QString& text) override;
  void Changed() override { changed_ = true; }
  void Save() override;

 private:
  bool changed_ = false;
};

}  // namespace px::ketterby
