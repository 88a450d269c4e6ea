#pragma once
// TOpenDir: the file picker of the warning-messages and content-control
// pages. A drive box, a directory list, a file list showing only
// "*.txt;*.adm;*.snd;*.rec" (ignoring case) and a file-name edit. OK closes
// only while a file is selected; Cancel, Esc, or closing with an empty
// name edit set `cancelled`. The picker never changes the process's
// current directory.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "desktop/common/context.h"
#include "desktop/common/directory_chooser.h"

namespace px {

class TOpenDir : public QDialog {
  Q_OBJECT

 public:
  explicit TOpenDir(const DesktopContext& ctx, QWidget* parent = nullptr);

  bool cancelled = false;
  QString startDirectory;
  QString driveMessage;

  // The selected file with its full path ("" when none is selected).
  QString fileName() const;

  QLabel* LblFileName;
  QLineEdit* TxtFileNm;
  QListWidget* LstFile;
  QLabel* LblDirectory;
  DirectoryList* LstDir;
  QLabel* LblDrive;
  QComboBox* CBODrive;
  QPushButton* BtnOk;
  QPushButton* BtnCancel;

  void CBODriveChange();
  void LstDirChange();
  void BtnOkClick();
  void BtnCancelClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void selectDrive(const QString& path);

  DesktopContext ctx_;
};

}  // namespace px
