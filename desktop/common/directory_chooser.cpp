// Tfrmdir: the drive and directory chooser.
#include "desktop/common/directory_chooser.h"

#include <dirent.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>

#include "desktop/common/local_path.h"
#include "desktop/common/msgbox_seam.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "desktop/common/text_codec.h"
#include "platform/files.h"
#include "platform/path_case.h"

namespace px {

namespace {

// Role under which an item keeps its full path; below the root the shown text is only the last
// name.
constexpr int kPathRole = Qt::UserRole;

// Brings paths to one form so that they can be compared as text: "/a//b/" becomes "/a/b", and an
// empty path becomes "/".
QString clean(const QString& path) {
  QString p = QDir::cleanPath(path);
  return p.isEmpty() ? QStringLiteral("/") : p;
}

// Can the directory be listed?
bool listable(const QString& path) {
  // The attempt is the test: opendir() fails alike for a missing path, a plain file and a
  // directory without read permission.
  DIR* d = ::opendir(QFile::encodeName(path).constData());
  if (d == nullptr) return false;
  ::closedir(d);
  return true;
}

// Expects cleaned paths. The added "/" keeps a root from claiming its neighbours: "/media" holds
// "/media/usb" but not "/mediaX". The root "/" is a case of its own, as "//" would match nothing.
bool inside(const QString& path, const QString& root) {
  return root == u"/" || path == root || path.startsWith(root + u'/');
}

}  // namespace

QStringList mountedVolumes() {
  QStringList out;
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    const QString root = clean(v.rootPath());
    // Leaves out mount points that are not directories, since a single file can be mounted too,
    // and roots that are already listed.
    if (!v.isValid() || !QFileInfo(root).isDir() || out.contains(root)) continue;
    out << root;
  }
  // volumeOf() falls back on "/", so it has to be in the list even when the system does not report
  // it.
  if (!out.contains(QStringLiteral("/"))) out << QStringLiteral("/");
  std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
    // The second half keeps the order strict, as std::sort requires: "/" is not less than itself.
    if (a == u"/" || b == u"/") return a == u"/" && b != u"/";
    return a < b;
  });
  return out;
}

// Compares text only, so the path need not exist. "/media/usb/a" lies in both "/media" and
// "/media/usb", and the longer one wins; a path that none of them holds gets "/".
QString volumeOf(const QString& path, const QStringList& volumes) {
  const QString p = clean(path);
  QString best = QStringLiteral("/");
  for (const QString& v : volumes) {
    if (inside(p, v) && v.size() > best.size()) best = v;
  }
  return best;
}

DirectoryList::DirectoryList(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(12);
  setUniformRowHeights(true);
  // Deep or long names scroll sideways instead of being cut short (the
  // column takes its contents' width whenever the list is filled).
  header()->setStretchLastSection(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    // toString() yields a string of its own; it has to outlive the item, which setDirectory()
    // deletes when it clears the list.
    if (item != nullptr) setDirectory(item->data(0, kPathRole).toString());
  });
}

// Rebuilds the whole list: the chain from the root, each item nested in the one before, then the
// subdirectories below the last, which becomes the current item. The signal goes out at the end,
// so a receiver finds the list complete.
bool DirectoryList::setDirectory(const QString& path) {
  const QString onDisk = clean(fromLocalPath(resolve_case(toLocalPath(path))));
  if (!QFileInfo(onDisk).isDir()) return false;
  directory_ = onDisk;

  clear();
  const QIcon closed = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QString root = volumeOf(onDisk, mountedVolumes());
  // The chain from the volume's root down to the directory.
  QStringList chain{root};
  // Drops the root and the slash after it: root "/media/usb" has 10 characters, so mid(11) of
  // "/media/usb/a/b" is "a/b". For the root itself nothing is left and the chain keeps its one
  // entry.
  const QString rest = onDisk.mid(root == u"/" ? 1 : root.size() + 1);
  if (!rest.isEmpty()) {
    QString at = root;
    for (const QString& part : rest.split(u'/', Qt::SkipEmptyParts)) {
      at = at == u"/" ? u'/' + part : at + u'/' + part;
      chain << at;
    }
  }
  QTreeWidgetItem* parentItem = nullptr;
  for (const QString& p : chain) {
    // The first item hangs on the list and each later one on its forerunner; the tree owns them,
    // and clear() deletes them.
    auto* item = parentItem == nullptr ? new QTreeWidgetItem(this) : new QTreeWidgetItem(parentItem);
    item->setText(0, p == root ? root : QFileInfo(p).fileName());
    item->setData(0, kPathRole, p);
    item->setToolTip(0, p);
    item->setIcon(0, open);
    item->setExpanded(true);
    parentItem = item;
  }
  // Without QDir::Hidden, names that begin with a dot are left out.
  QStringList subdirs = QDir(onDisk).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  std::sort(subdirs.begin(), subdirs.end(),
            [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
  for (const QString& name : subdirs) {
    auto* item = new QTreeWidgetItem(parentItem);
    item->setText(0, name);
    item->setData(0, kPathRole, onDisk == u"/" ? u'/' + name : onDisk + u'/' + name);
    item->setToolTip(0, item->data(0, kPathRole).toString());
    item->setIcon(0, closed);
  }
  setCurrentItem(parentItem);
  resizeColumnToContents(0);
  // Contents narrower than the list get its full width; wider ones keep theirs and scroll.
  if (columnWidth(0) < viewport()->width()) setColumnWidth(0, viewport()->width());
  updateGeometries();
  emit directoryChanged(directory_);
  return true;
}

Tfrmdir::Tfrmdir(const DesktopContext& ctx, Variant variant, QWidget* parent)
    : QDialog(parent), programDir(ctx.appDir), ctx_(ctx), variant_(variant) {
  installScreenshotSeam();
  setObjectName(QStringLiteral("Tfrmdir"));
  setWindowTitle(QStringLiteral("Select Path"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(209, 244);
  driveMessage = QStringLiteral(":  drive is not accessible! ");

  DriveComboBox = new QComboBox(this);
  DriveComboBox->setObjectName(QStringLiteral("DriveComboBox"));
  DriveComboBox->setGeometry(24, 10, 161, 22);
  DriveComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  const QIcon driveIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const QString& v : mountedVolumes()) DriveComboBox->addItem(driveIcon, v, v);

  DirectoryListBox = new DirectoryList(this);
  DirectoryListBox->setObjectName(QStringLiteral("DirectoryListBox"));
  DirectoryListBox->setGeometry(24, 37, 159, 168);

  BtnOk = new QPushButton(QStringLiteral("&Ok"), this);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setGeometry(25, 215, 75, 21);
  BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  BtnCancel->setGeometry(103, 215, 75, 21);
  BtnOk->setDefault(true);

  if (variant_ == Variant::Console) {
    const LanguageFile lan(ctx.languageFile.isEmpty() ? ctx.inAppDir(QStringLiteral("language.ini"))
                                                      : ctx.languageFile);
    setWindowTitle(lan.text(QStringLiteral("Rpath"), QStringLiteral("FRMcaption"), windowTitle()));
    BtnOk->setText(lan.text(QStringLiteral("Rpath"), QStringLiteral("BTNok"), BtnOk->text()));
    BtnCancel->setText(lan.text(QStringLiteral("Rpath"), QStringLiteral("BTNcancel"), BtnCancel->text()));
    driveMessage = lan.text(QStringLiteral("Rpath"), QStringLiteral("MSGdriveisnotaccessible"), driveMessage);
  }

  // Done before the signals are connected. Otherwise selecting the program's volume would run
  // DriveComboBoxChange(), which fills the list with the volume's root and may warn while the
  // dialog is still being made.
  setDrive(programDir);
  DirectoryListBox->setDirectory(programDir);
  connect(DriveComboBox, &QComboBox::currentIndexChanged, this, &Tfrmdir::DriveComboBoxChange);
  connect(BtnOk, &QPushButton::clicked, this, &Tfrmdir::BtnOkClick);
  connect(BtnCancel, &QPushButton::clicked, this, &Tfrmdir::BtnCancelClick);
}

// An entry added without data is known by its text; setDrive() reads the entries in the same way.
QString Tfrmdir::drive() const {
  const QVariant v = DriveComboBox->currentData();
  return v.isValid() ? v.toString() : DriveComboBox->currentText();
}

void Tfrmdir::setDrive(const QString& path) {
  QStringList volumes;
  for (int i = 0; i < DriveComboBox->count(); ++i) {
    const QVariant v = DriveComboBox->itemData(i);
    volumes << (v.isValid() ? v.toString() : DriveComboBox->itemText(i));
  }
  // Only the box's own entries count, so a volume mounted after the box was filled is not found
  // and the path goes to the longest root listed.
  const QString volume = volumeOf(path, volumes);
  const int index = volumes.indexOf(volume);
  // Selecting the index already set sends no signal, so the directory list then stays as it is.
  if (index >= 0) DriveComboBox->setCurrentIndex(index);
}

void Tfrmdir::DriveComboBoxChange() {
  const QString volume = drive();
  // setDirectory() asks only whether the path is a directory; one that cannot be read would pass
  // and look empty, hence listable() first.
  if (listable(volume) && DirectoryListBox->setDirectory(volume)) return;
  warnNotAccessible(volume);
  // Changing the index enters this slot again, and that inner call fills the list with the
  // program's volume. If that volume is the one that failed, the index does not change and the
  // round ends here.
  setDrive(programDir);
}

// Strips the colons and blanks in front of the text and sets one ": " instead: "/media/usb" and ":
// drive is not accessible! " give "/media/usb: drive is not accessible!".
void Tfrmdir::warnNotAccessible(const QString& volume) {
  // The message follows the volume after one ": ".
  QString message = driveMessage;
  while (!message.isEmpty() && (message.front() == u':' || message.front() == u' ')) message.remove(0, 1);
  const QString text = volume + QStringLiteral(": ") + message.trimmed();
  if (variant_ != Variant::NoLanguageFile) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.warning, text);
  } else {
    showStandardWarning(this, QStringLiteral("Warning"), text);
  }
}

void Tfrmdir::BtnOkClick() {
  // Flag and path are set before accept(), so whoever is told of the end of the dialog can read
  // both.
  ok_ = true;
  chosenPath_ = GetShortPath(DirectoryListBox->directory());
  accept();
}

void Tfrmdir::BtnCancelClick() {
  ok_ = false;
  reject();
}

}  // namespace px
