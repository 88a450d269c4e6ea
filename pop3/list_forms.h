#pragma once
// What the list dialogs of the downloader and its editor share: Ketterby's
// list editors (an edit, a sorted list, "Add", "Delete", "Remove All",
// "Close" and a note) and the downloader's quick-add questions (a question,
// an edit, "Yes" and "No"), and the way list entries keep the bytes they
// were read as.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"
#include "desktop/common/settings_save_lock.h"

namespace px::pop3 {

// Entries shown in a list: stored bytes decoded as the text files are
// (UTF-8, else Windows-1252); the bytes go back unchanged.
void AddEntry(QListWidget* list, const std::string& bytes);
std::vector<std::string> Entries(const QListWidget* list);
// What an edit holds, as bytes to store.
std::string Bytes(const QString& text);

class ListEditor : public QDialog {
  Q_OBJECT
 public:
  QLineEdit* txtmailid;
  QPushButton* btnadd;
  QPushButton* btndelete;
  QPushButton* btnremoveall;
  QPushButton* btnclose;
  QLabel* lblnote;

 public slots:
  void btnaddClick();
  void btndeleteClick();
  void btnremoveallClick();
  void btncloseClick();

 protected:
  ListEditor(const DesktopContext& ctx, QWidget* parent, const QString& name, const QString& caption,
             const QString& list_name, const QString& note, const std::vector<std::string>& entries);
  // Whether the edit's text may be added (enables "Add").
  virtual bool Addable(const QString& text) const = 0;
  // Adds the text, or says why not.
  virtual void Add(const QString& text) = 0;
  // The list was changed by Delete or Remove All.
  virtual void Changed() {}
  // Writes the list back when the dialog closes.
  virtual void Save() = 0;
  // The settings save lock, held around Close's re-read and write. When
  // another save holds it too long, the "Error" warning `failure` says so
  // with the reason, and nothing is to be written (nullopt).
  std::optional<SettingsSaveLock> LockForSave(const QString& failure);
  // The entries Close writes: as the list shows them, or, when another
  // writer saved the list since the editor opened (`loaded`, stored `now`),
  // theirs with this editor's additions and removals (entries compared as
  // `cs` says), in the list's sorted order, and the list shows them.
  std::vector<std::string> EntriesToWrite(const LoadedValue<std::vector<std::string>>& loaded,
                                          const std::vector<std::string>& now, Qt::CaseSensitivity cs);

  QListWidget* list_;
  DesktopContext ctx_;

 private:
  void Refresh();
};

class QuickAdd : public QDialog {
  Q_OBJECT
 public:
  QLabel* Label1;
  QPushButton* btnyes;
  QPushButton* btnno;

 public slots:
  void btnyesClick();
  void btnnoClick();

 protected:
  QuickAdd(const DesktopContext& ctx, QWidget* parent, const QString& name, const QString& question,
           const QString& edit_name, const QString& text, std::vector<std::string>& in_use,
           std::function<void()> enable_add);
  // Adds the edit's text to the list it stands for.
  virtual void Add(const QString& text) = 0;

  QLineEdit* edit_;
  DesktopContext ctx_;
  std::vector<std::string>& in_use_;

 private:
  std::function<void()> enable_add_;
};

}  // namespace px::pop3
