// TOpenDir: the template file picker of the warning messages and content
// control pages.
#include "console/shell/template_file_picker.h"

#include <QDir>
#include <QKeyEvent>
#include <QShowEvent>

#include "console/shell/form_texts.h"
#include "desktop/common/form_build.h"
#include "desktop/common/local_path.h"
#include "desktop/common/show_message.h"
#include "platform/files.h"

namespace px {

namespace {

const QStringList kMasks = {QStringLiteral("*.txt"), QStringLiteral("*.adm"), QStringLiteral("*.snd"),
                            QStringLiteral("*.rec")};

}  // namespace

TOpenDir::TOpenDir(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("TOpenDir"));
  setWindowTitle(QStringLiteral("Open"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(427, 238);
  LblFileName = Named(new QLabel(QStringLiteral("File Name:"), this), "LblFileName");
  LblFileName->setGeometry(8, 8, 200, 16);
  TxtFileNm = Named(new QLineEdit(this), "TxtFileNm");
  TxtFileNm->setGeometry(8, 26, 200, 21);
  LstFile = Named(new QListWidget(this), "LstFile");
  LstFile->setGeometry(8, 52, 200, 176);
  LblDirectory = Named(new QLabel(QStringLiteral("Select Directory:"), this), "LblDirectory");
  LblDirectory->setGeometry(220, 8, 200, 16);
  LstDir = Named(new DirectoryList(this), "LstDir");
  LstDir->setGeometry(220, 26, 200, 130);
  LblDrive = Named(new QLabel(QStringLiteral("Select Drive:"), this), "LblDrive");
  LblDrive->setGeometry(220, 160, 200, 16);
  CBODrive = Named(new QComboBox(this), "CBODrive");
  CBODrive->setGeometry(220, 178, 200, 21);
  // The volume is stored as item data besides the visible text; the other methods read the data.
  for (const QString& v : mountedVolumes()) CBODrive->addItem(v, v);
  BtnOk = Named(new QPushButton(QStringLiteral("&Ok"), this), "BtnOk");
  BtnOk->setGeometry(262, 207, 75, 23);
  BtnCancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "BtnCancel");
  BtnCancel->setGeometry(345, 207, 75, 23);
  // A built-in text that showEvent replaces with the loaded one.
  driveMessage = QStringLiteral(" drive is not accessible! ");

  startDirectory = ctx.appDir;
  selectDrive(startDirectory);
  LstDir->setDirectory(startDirectory);
  // The signals are connected further down, so setting the directory above fills nothing by itself
  // and the first file list is requested by hand.
  LstDirChange();
  connect(CBODrive, &QComboBox::currentIndexChanged, this, [this] { CBODriveChange(); });
  connect(LstDir, &DirectoryList::directoryChanged, this, [this] { LstDirChange(); });
  connect(LstFile, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { TxtFileNm->setText(item->text()); });
  connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

void TOpenDir::showEvent(QShowEvent* event) {
  // Texts are loaded on each showing instead of in the constructor, where the built-in English
  // ones are set.
  LoadOpenDirTexts(this, ctx_);
  driveMessage = FormTexts::of(this)->message(QStringLiteral("MSGdriveisnotaccessible"));
  QDialog::showEvent(event);
}

// Makes the drive box match a path without acting on it. Signals are blocked because
// CBODriveChange would otherwise move the directory list to the volume's root. A path on no listed
// volume leaves the box as it is.
void TOpenDir::selectDrive(const QString& path) {
  QStringList volumes;
  for (int i = 0; i < CBODrive->count(); ++i) volumes << CBODrive->itemData(i).toString();
  const int index = volumes.indexOf(volumeOf(path, volumes));
  const QSignalBlocker quiet(CBODrive);
  if (index >= 0) CBODrive->setCurrentIndex(index);
}

void TOpenDir::CBODriveChange() {
  const QString volume = CBODrive->currentData().toString();
  // Both tests are needed: a directory that can be set may still not be readable.
  if (LstDir->setDirectory(volume) && QDir(volume).isReadable()) return;
  ShowBmpMessage(ctx_, 1, ctx_.captions.warning, volume + QStringLiteral(": ") + driveMessage);
  // Goes back to the start directory, not to the one shown before the failed choice. The drive box
  // is reset as well, so that it does not keep naming the volume that failed.
  selectDrive(startDirectory);
  LstDir->setDirectory(startDirectory);
}

void TOpenDir::LstDirChange() {
  LstFile->clear();
  // Lists everything once and applies the masks here. Directories are skipped even when their name
  // fits, such as a folder called "old.txt".
  for (const FindData& f : list_directory(join_path(toLocalPath(LstDir->directory()), "*"))) {
    if (f.is_directory) continue;
    for (const QString& mask : kMasks) {
      if (wildcard_match(toLocalPath(mask), f.name)) {
        LstFile->addItem(fromLocalPath(f.name));
        // One match is enough; going on could add the same file twice if masks overlapped.
        break;
      }
    }
  }
  LstFile->sortItems();
}

// Builds the path from the list's selection, not from the name edit, so text typed there does not
// change the result.
QString TOpenDir::fileName() const {
  const QListWidgetItem* item = LstFile->currentItem();
  // In Qt an item can be current without being selected, so both are checked.
  if (item == nullptr || !item->isSelected()) return {};
  QString dir = LstDir->directory();
  // The root directory already ends in a slash; "/" and "a.txt" must give "/a.txt".
  if (!dir.endsWith(u'/')) dir += u'/';
  return dir + item->text();
}

void TOpenDir::BtnOkClick() {
  if (fileName().isEmpty()) return;
  accept();
}

void TOpenDir::BtnCancelClick() {
  // Set before reject(), which closes the dialog and lets the caller go on.
  cancelled = true;
  reject();
}

void TOpenDir::keyPressEvent(QKeyEvent* event) {
  // QDialog handles Esc by calling reject() itself, which would leave the cancelled flag unset
  // while the name edit holds text.
  if (event->key() == Qt::Key_Escape) {
    BtnCancelClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

// accept() and reject() both end here, so the test covers either way of closing.
void TOpenDir::done(int result) {
  // However it closes: without a name it is a cancel.
  if (TxtFileNm->text().isEmpty()) cancelled = true;
  QDialog::done(result);
}

}  // namespace px
