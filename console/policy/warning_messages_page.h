#pragma once
// Tmsgparcelox: the console page "Warning Messages". Every section of the
// main ini whose name holds "Warning" is one warning mail: the page
// switches it on or off ("Enabled") and edits the template file its
// "Filename" names; it also keeps the sender of the system's mails
// ([General] "Warningmailsfromuser") and the administrators' addresses
// ([General] "AdminEmailId").
//
// A warning without "Enabled" is shown off and one whose value does not
// begin with "0" on, as the engine sends it; "Filename" names the template
// as the engine finds it (relative to the install directory unless it
// begins with "/", "\" taken as "/"). Templates are written whole beside
// themselves and renamed into place, so the engine reads the old or the new
// text, never a part. Closing or leaving the page also asks while only the
// template was edited.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "console/shell/console_page.h"
#include "desktop/common/loaded_value.h"
#include "desktop/common/text_codec.h"

namespace px {

class Tmsgparcelox : public ConsolePage {
  Q_OBJECT

 public:
  explicit Tmsgparcelox(PageHost& host, QWidget* parent = nullptr);

  QListWidget* CLBwarningmessage;
  QLineEdit* namefile;
  QPlainTextEdit* filecont;
  QPushButton* fileselect;
  QLineEdit* edwarningmails;
  QLineEdit* edEmail;
  QListWidget* lstEmailId;
  QPushButton* BtnAdd;
  QPushButton* BtnDelete;
  QPushButton* BtnRemoveAll;
  QPushButton* btnsave;
  QPushButton* btnrefresh;
  QPushButton* btnexit;

  bool templateChanged() const { return templateChanged_; }
  QString currentSection() const { return current_; }

  void showdetail();
  void readolddetails();
  bool savedetail();
  bool savemess();
  bool savecheckbox();
  bool savefile(const QString& name);
  void readfile(const QString& path);
  void readdetails();
  void initmessage();
  void CLBwarningmessageClick();
  void CLBwarningmessageClickCheck();
  void fileselectClick();
  void BtnAddClick();
  void BtnDeleteClick();
  void BtnRemoveAllClick();

  // The template file a "Filename" value names.
  QString templatePath(const QString& name) const;

  // The file chooser of "- - -" (a test replaces it): the chosen file's
  // full path, "" when none was selected, nullopt when cancelled.
  std::function<std::optional<QString>()> chooseFile;

  bool isModified() const override { return modified_ || templateChanged_; }
  void clearModifiedFlags() override;
  bool save() override;
  void discard() override;
  void refreshClicked() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setChanged();
  QString message(const char* name) const { return texts().message(QString::fromLatin1(name)); }
  void showTemplate(QListWidgetItem* item, bool clicked);

  // The current section's template file as read now; nullopt when it is
  // missing or unreadable.
  std::optional<QString> templateNow(const QString& name) const;
  void showAdmins(const std::optional<std::string>& stored);
  void rememberTemplate();

  // What the page showed and the file held of each value when it was last
  // loaded or saved: a save leaves alone what another console saved since
  // and this page did not change.
  struct Loaded {
    LoadedValue<std::string, QString> sender, admins;
    std::map<QString, LoadedValue<std::string, bool>> switches;  // by section
    LoadedValue<QString> templateText;                           // the current section's
  };
  Loaded loaded_;

  bool templateChanged_ = false;
  bool loading_ = false;
  QString current_;
  TextEncoding encoding_ = TextEncoding::Windows1252;
};

ConsolePage* MakeMsgparcelox(PageHost& host, QWidget* parent);

}  // namespace px
