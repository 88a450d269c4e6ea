#pragma once
// TComCtrl: the console page "Compression Control", the main ini's
// [ZipUnzip] section: compress the attachments of outbound mail into a ZIP
// archive (self-extracting or not, from what total size, only when it saves
// more than a percentage, at which level), unpack the ZIP attachments of
// inbound mail (also of local mail), the attachment types never compressed
// and the recipient domains for which compression is forced or suppressed.
//
// The level is stored 1, 6 or 9 by the position of the combo entry; the
// engine deflates 1 strongest, 6 default, 9 fastest, and the entries say so
// ("Best Compression", "Default", "Best Speed"); the language file's
// "CBOcompressionleveltouse" replaces them in order. A refused percentage
// or size writes nothing and keeps the edits.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "console/shell/console_page.h"
#include "console/shell/list_edit.h"

namespace px {

class TComCtrl : public ConsolePage {
  Q_OBJECT

 public:
  explicit TComCtrl(PageHost& host, QWidget* parent = nullptr);

  QCheckBox* CBOCompAttachment;
  QCheckBox* CBOZips;
  QCheckBox* CBOUncompAttachment;
  QCheckBox* CBoUnCompDomain;
  QLineEdit* edRatio;
  QLineEdit* edSize;
  QComboBox* CBOCompMethod;
  QPushButton* btnsave;
  QPushButton* btnrefresh;
  QPushButton* btnexit;

  // Attachment types, domains to compress for, domains to exclude.
  std::array<ListEdit, 3> lists;
  ListEdit& attachments() { return lists[0]; }
  ListEdit& compressDomains() { return lists[1]; }
  ListEdit& excludeDomains() { return lists[2]; }

  // Loads the section (the lists emptied first), discarding the edits.
  void Check();
  void ShowComCtrl() { Check(); }
  // Checks both numbers and, when both are accepted, writes the section;
  // false when one was refused (nothing written).
  bool SaveComCtrl();
  // The combo's entries from the language file.
  void readcomplevel();
  // An entry the list takes (no blank or comma in a type; a domain name of
  // letters, digits, ".", "-" and "_").
  // An attachment type in the form the engine matches ("TXT" and ".txt"
  // become "*.TXT" and "*.txt").
  static QString AttachmentPattern(const QString& entry);
  static bool CheckAttachment(const QString& entry);
  static bool CheckDomain(const QString& entry);

  std::span<const Binding> bindings() const override;
  bool save() override { return SaveComCtrl(); }
  void saveAll() override;  // saveallcomctrl
  void discard() override { Check(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setDependentBoxes();
  void setRemoveAllButtons();
  // Leaving a number edit with a refused value offers `offer`.
  void leaveNumberEdit(QLineEdit* edit, const char* messageName, const char* offer);
  QString message(const char* name) const { return texts().message(QString::fromLatin1(name)); }
};

// The page for the main window's list of units.
ConsolePage* MakeComCtrl(PageHost& host, QWidget* parent);

}  // namespace px
