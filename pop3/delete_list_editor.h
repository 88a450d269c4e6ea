#pragma once
// Tdeletemail: Ketterby's editor of the delete list of
// sender addresses in "Delete.dat", caption "Add Mail-id to Delete List",
// opened modally by the Config tab's button in product mode. Close writes
// the list back, sorted, as keys 1 to n. Fixed English texts; warnings go
// through the standard warning box.
#include <string>
#include <vector>

#include "desktop/common/loaded_value.h"
#include "pop3/list_forms.h"

namespace px::ketterby {

class Tdeletemail : public pop3::ListEditor {
  Q_OBJECT
 public:
  // `ctx.appDir`: the program directory holding "Delete.dat".
  explicit Tdeletemail(const DesktopContext& ctx, QWidget* parent = nullptr);

  QListWidget* lstmailid;

 protected:
  bool Addable(const QString& text) const override { return !text.isEmpty(); }
  void Add(const QString& text) override;
  void Save() override;

 private:
  // The list as the file held it and as shown when the dialog opened: a
  // close that changed nothing leaves a list another writer (the
  // downloader's quick add) saved since.
  LoadedValue<std::vector<std::string>> loaded_;
};

}  // namespace px::ketterby
