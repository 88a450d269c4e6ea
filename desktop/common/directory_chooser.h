#pragma once
// Tfrmdir: the modal drive and directory chooser. The caller makes it,
// sets its drive (setDrive) and then the directory list's directory, shows
// it modally and, when ok() is set (only OK sets it), reads the chosen path
// or the directory list's directory.
//
// There are no drive letters here: the drive box lists the mounted
// volumes ("/" first) and a volume's path stands where a drive letter would.
// A volume that cannot be listed is "not accessible": the chooser says so
// in a warning and goes back to the volume of the program directory.
//
// Variants: Console reads its texts from the language file ([Rpath]
// "FRMcaption", "BTNok", "BTNcancel", "MSGdriveisnotaccessible"; missing or
// empty keeps the designed text) and warns through the picture message box
// with the context's warning caption; NoLanguageFile keeps the designed
// texts and warns in the standard warning box; OwnTexts (the console's path
// pickers, which load texts of their own) keeps the designed texts and
// warns through the picture message box as Console does.
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include "desktop/common/context.h"

namespace px {

// The directory list: the path from its volume's root down to the current
// directory, then the current directory's subdirectories. Activating an
// item (double click, Enter) makes it the current directory.
class DirectoryList : public QTreeWidget {
  Q_OBJECT

 public:
  explicit DirectoryList(QWidget* parent = nullptr);

  QString directory() const { return directory_; }
  // Shows `path` (its on-disk spelling) under the volume that holds it.
  // False, changing nothing, when it is not an existing directory.
  bool setDirectory(const QString& path);

 signals:
  void directoryChanged(const QString& path);

 private:
  QString directory_;
};

// Mounted volumes, "/" first, then by path.
QStringList mountedVolumes();
// The volume of `volumes` that holds `path` (the longest matching root).
QString volumeOf(const QString& path, const QStringList& volumes);

class Tfrmdir : public QDialog {
  Q_OBJECT

 public:
  enum class Variant { Console, NoLanguageFile, OwnTexts };

  explicit Tfrmdir(const DesktopContext& ctx, Variant variant = Variant::Console, QWidget* parent = nullptr);

  // Selects the volume that holds `path` in the drive box (the directory
  // list follows it).
  void setDrive(const QString& path);
  QString drive() const;
  bool ok() const { return ok_; }
  // The short form of the directory chosen with OK.
  QString chosenPath() const { return chosenPath_; }

  // The program directory, with its trailing "/".
  QString programDir;
  // The text after the volume in the "not accessible" warning.
  QString driveMessage;

  QComboBox* DriveComboBox;
  DirectoryList* DirectoryListBox;
  QPushButton* BtnOk;
  QPushButton* BtnCancel;

 public slots:
  void DriveComboBoxChange();
  void BtnOkClick();
  void BtnCancelClick();

 private:
  void warnNotAccessible(const QString& volume);

  DesktopContext ctx_;
  Variant variant_;
  bool ok_ = false;
  QString chosenPath_;
};

}  // namespace px
