#pragma once
// Tdelsubject: Ketterby's editor of the reject-subject
// list (HKLM "SOFTWARE\Tarnbridge\Quenby\RejectSubject"), caption "Add
// Subject to Delete List". Close rewrites the key only when the list was
// changed, and keeps a list another writer (the downloader's quick add)
// saved since the editor opened when it shows the list as it was. A list
// the registry cannot give, when the editor opens or at Close's re-read,
// is said in a box and never written over.
#include <string>
#include <vector>

#include "desktop/common/loaded_value.h"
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
  struct StoredSubjects;
  static StoredSubjects ReadStored();
  Tdelsubject(const DesktopContext& ctx, QWidget* parent, const StoredSubjects& stored);

  bool changed_ = false;
  // The registry could not be read when the dialog opened.
  bool unreadable_ = false;
  // The list as the registry held it and as shown when the dialog opened.
  LoadedValue<std::vector<std::string>> loaded_;
};

}  // namespace px::ketterby
