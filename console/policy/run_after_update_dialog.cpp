// Tfrmafter: the dialog of the program run after every update.
#include "console/policy/run_after_update_dialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "desktop/common/directory_chooser.h"
#include "desktop/common/local_path.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

namespace general = keys::general;

// Edits the seven settings of the program run after an update download. The constructor builds the
// form and loads the values, and for each key it keeps the stored value together with the text
// shown for it. OK, or a Yes when closing with changes, leads through savedetails to store, which
// re-reads the keys under the save lock, takes over what another console changed meanwhile, checks
// program and folder, and writes all seven. The modified_ flag, raised by the edit signals,
// decides whether OK is enabled and whether closing asks.
bool write(const SettingKey& key, const SettingWriter& writer, const QString& text) {
  return WriteText(key, writer, ToStored(text));
}

// The keys in the order the save writes them, and the order the load
// shows them in (the start directory after the program that fills it).
enum AfterKey : std::size_t { kDownload, kProgram, kParam, kHidden, kOption, kWait, kStartin };
// Indexed by AfterKey, and the arrays from shown() and loaded_ use the same positions. A new or
// moved key must change in the enum, here and in shown() together, or a stored value is compared
// with another field's text.
constexpr std::array<const SettingKey*, 7> kKeys{
    &general::kRunafterdownload, &general::kRunafterprogram, &general::kRunafterparam,  &general::kRunafterhidden,
    &general::kRunafteroption,   &general::kRunafterwait,    &general::kRunafterstartin};
constexpr std::array<AfterKey, 7> kLoadOrder{kProgram, kParam, kDownload, kHidden, kOption, kStartin, kWait};

// Shows one key as stored.
void ShowKey(Tfrmafter& dlg, AfterKey key, const SettingReader& reader) {
  // Setting a text, the combo box or the spin box here can emit the same change signals as the
  // user's typing and so raise modified_; the constructor clears it after loading.
  switch (key) {
    case kProgram:
      dlg.edrunafter->setText(FromStored(ReadText(general::kRunafterprogram, reader)));
      break;
    case kParam:
      dlg.edparam->setText(FromStored(ReadText(general::kRunafterparam, reader)));
      break;
    case kDownload:
      // setChecked does not emit clicked, so the enabling of the other fields has to be called by
      // hand.
      dlg.cbrunafter->setChecked(ReadOn(general::kRunafterdownload, reader));
      dlg.cbrunafterClick();
      break;
    case kHidden: {
      // A window state this dialog never writes selects none (saved as "0").
      const std::int64_t state = ReadNumber(general::kRunafterhidden, reader);
      // The stored number is the index in cbrun's item list: 2 selects "Maximized", 7 gives -1 and
      // an empty selection.
      dlg.cbrun->setCurrentIndex(state >= 0 && state <= 3 ? static_cast<int>(state) : -1);
      break;
    }
    // Checking one radio button clears the other, since both sit in GroupBox1. Only rbforce's
    // state is saved.
    case kOption:
      (ReadOn(general::kRunafteroption, reader) ? dlg.rbforce : dlg.rbwait)->setChecked(true);
      break;
    case kStartin:
      dlg.edstartin->setText(FromStored(ReadText(general::kRunafterstartin, reader)));
      break;
    case kWait: {
      // The dialog's own default for a missing wait; a value that is no
      // number shows what the downloader waits for it.
      const std::optional<std::string> wait = ReadSetting(general::kRunafterwait, reader);
      QSpinBox* spin = dlg.spseconds;
      // The value is clamped as a 64-bit number before it is narrowed to int, so a huge one cannot
      // wrap: 0 shows 1, and 250000000 shows 99999999.
      spin->setValue(wait ? static_cast<int>(std::clamp<std::int64_t>(SettingNumber(general::kRunafterwait, wait),
                                                                      spin->minimum(), spin->maximum()))
                          : 1);
      break;
    }
  }
}

// Gives the chosen path, or nullopt when the dialog is cancelled. Both name filters have the
// pattern "*", so what tells them apart is the directory filter set in apply, which for the first
// one lists only files with execute permission, besides folders.
std::optional<QString> pickProgram(QWidget* parent) {
  QFileDialog dialog(parent, QString());
  dialog.setObjectName(QStringLiteral("OpenDialog1"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const QString executables = QStringLiteral("Executable files (*)");
  dialog.setNameFilters({executables, QStringLiteral("All files (*)")});
  auto apply = [&dialog, executables](const QString& filter) {
    dialog.setFilter(filter == executables ? QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot
                                           : QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, apply);
  // filterSelected comes only when the user picks a filter, so the initial one is applied here.
  apply(executables);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

}  // namespace

Tfrmafter::Tfrmafter(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmafter"));
  setWindowTitle(QStringLiteral("Run After downloading"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  cbrunafter = Named(new QCheckBox(QStringLiteral("Run this Program, After executing download.")), "cbrunafter");
  GroupBox1 = Named(new QGroupBox, "GroupBox1");
  lblrunprogram = Named(new QLabel(QStringLiteral("Program Name")), "lblrunprogram");
  edrunafter = Named(new QLineEdit, "edrunafter");
  btnbrowse = Named(new QPushButton(QStringLiteral("Browse")), "btnbrowse");
  lblparam = Named(new QLabel(QStringLiteral("Parameters")), "lblparam");
  edparam = Named(new QLineEdit, "edparam");
  lblrun = Named(new QLabel(QStringLiteral("Run")), "lblrun");
  cbrun = Named(new QComboBox, "cbrun");
  // The order of the items is the stored window state, 0 to 3; ShowKey's upper bound of 3 must
  // follow any change to the list.
  cbrun->addItems({QStringLiteral("Normal Window"), QStringLiteral("Minimized"), QStringLiteral("Maximized"),
                   QStringLiteral("Hidden")});
  lblstartin = Named(new QLabel(QStringLiteral("Start in")), "lblstartin");
  edstartin = Named(new QLineEdit, "edstartin");
  Button1 = Named(new QPushButton(QStringLiteral("Browse")), "Button1");
  lblwhile = Named(new QLabel(QStringLiteral("While this process is executing all operations for ")), "lblwhile");
  spseconds = Named(new QSpinBox, "spseconds");
  spseconds->setRange(1, 99999999);
  lblsecondes = Named(new QLabel(QStringLiteral("seconds")), "lblsecondes");
  rbforce = Named(new QRadioButton(QStringLiteral("Force process to terminate")), "rbforce");
  rbwait = Named(new QRadioButton(QStringLiteral("Do not wait for process to complete")), "rbwait");
  btnok = Named(new QPushButton(QStringLiteral("&Ok")), "btnok");
  btncancel = Named(new QPushButton(QStringLiteral("&Cancel")), "btncancel");
  // Without this, pressing Enter in a text field could trigger one of these buttons, as QDialog
  // makes its push buttons auto-default.
  for (QPushButton* b : {btnbrowse, Button1, btnok, btncancel}) b->setAutoDefault(false);

  auto* grid = new QGridLayout(GroupBox1);
  grid->addWidget(lblrunprogram, 0, 0);
  grid->addWidget(edrunafter, 0, 1);
  grid->addWidget(btnbrowse, 0, 2);
  grid->addWidget(lblparam, 1, 0);
  grid->addWidget(edparam, 1, 1, 1, 2);
  grid->addWidget(lblrun, 2, 0);
  grid->addWidget(cbrun, 2, 1, 1, 2);
  grid->addWidget(lblstartin, 3, 0);
  grid->addWidget(edstartin, 3, 1);
  grid->addWidget(Button1, 3, 2);
  auto* wait = new QHBoxLayout;
  wait->addWidget(lblwhile);
  wait->addWidget(spseconds);
  wait->addWidget(lblsecondes);
  wait->addStretch();
  grid->addLayout(wait, 4, 0, 1, 3);
  grid->addWidget(rbforce, 5, 0, 1, 3);
  grid->addWidget(rbwait, 6, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnok);
  buttons->addWidget(btncancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cbrunafter);
  layout->addWidget(GroupBox1);
  layout->addLayout(buttons);

  chooseProgram = [this] { return pickProgram(this); };
  // The chooser's own ok() decides, not the result of exec; nullopt leaves the start directory as
  // it was.
  chooseDirectory = [this](const QString& start) -> std::optional<QString> {
    Tfrmdir chooser(ctx_, Tfrmdir::Variant::Console, this);
    chooser.setDrive(start);
    chooser.DirectoryListBox->setDirectory(start);
    chooser.exec();
    if (!chooser.ok()) return std::nullopt;
    return chooser.chosenPath();
  };

  // clicked comes from the user alone, so loading the box through setChecked does not pass here
  // and marks nothing as modified.
  connect(cbrunafter, &QCheckBox::clicked, this, [this] {
    cbrunafterClick();
    setModified();
  });
  connect(edrunafter, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The start directory follows the program.
    if (!text.isEmpty()) edstartin->setText(text.left(text.lastIndexOf(u'/') + 1));
    setModified();
  });
  connect(edparam, &QLineEdit::textChanged, this, &Tfrmafter::setModified);
  connect(edstartin, &QLineEdit::textChanged, this, &Tfrmafter::setModified);
  connect(cbrun, &QComboBox::currentIndexChanged, this, &Tfrmafter::setModified);
  connect(spseconds, &QSpinBox::valueChanged, this, &Tfrmafter::setModified);
  connect(rbforce, &QRadioButton::clicked, this, &Tfrmafter::setModified);
  connect(rbwait, &QRadioButton::clicked, this, &Tfrmafter::setModified);
  connect(btnbrowse, &QPushButton::clicked, this, &Tfrmafter::btnbrowseClick);
  connect(Button1, &QPushButton::clicked, this, &Tfrmafter::Button1Click);
  connect(btnok, &QPushButton::clicked, this, &Tfrmafter::btnokClick);
  // Goes through close(), so Cancel also reaches the question about unsaved changes in closeEvent.
  connect(btncancel, &QPushButton::clicked, this, [this] { close(); });

  LoadAfterTexts(this, ctx_);
  LoadBrowseCaption(btnbrowse, LanguageFilePath(ctx_));
  LoadBrowseCaption(Button1, LanguageFilePath(ctx_));
  readdetails();
  // The load above raised modified_ and enabled OK through the connected signals; both are reset
  // so that an untouched dialog closes without asking.
  modified_ = false;
  btnok->setEnabled(false);
}

QString Tfrmafter::message(const char* name) const {
  return FormTexts::of(const_cast<Tfrmafter*>(this))->message(QString::fromLatin1(name));
}

void Tfrmafter::setModified() {
  modified_ = true;
  btnok->setEnabled(true);
}

void Tfrmafter::readdetails() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  for (const AfterKey key : kLoadOrder) ShowKey(*this, key, reader);
  // Taken after all keys are shown, because loading the program rewrites the start directory on
  // the way.
  const std::array<QString, 7> now = shown();
  // The stored value and the shown text are both kept because they can differ: a missing wait is
  // shown as "1", and a window state of 7 as "0". An untouched field is recognised by its shown
  // text.
  for (std::size_t i = 0; i < kKeys.size(); ++i) loaded_[i] = {ReadSetting(*kKeys[i], reader), now[i]};
}

std::array<QString, 7> Tfrmafter::shown() const {
  const auto on = [](bool checked) { return checked ? QStringLiteral("1") : QStringLiteral("0"); };
  return {on(cbrunafter->isChecked()),
          edrunafter->text(),
          edparam->text(),
          QString::number(std::max(cbrun->currentIndex(), 0)),
          on(rbforce->isChecked()),
          spseconds->text(),
          edstartin->text()};
}

void Tfrmafter::cbrunafterClick() {
  // Disabled fields keep their contents, and store still writes them. modified_ is left alone here
  // because ShowKey calls this too.
  const bool on = cbrunafter->isChecked();
  for (QWidget* w :
       std::initializer_list<QWidget*>{lblrunprogram, lblparam, lblrun, lblstartin, lblwhile, lblsecondes, edrunafter,
                                       edparam, edstartin, spseconds, cbrun, rbforce, rbwait, btnbrowse, Button1}) {
    w->setEnabled(on);
  }
}

void Tfrmafter::btnbrowseClick() {
  const std::optional<QString> chosen = chooseProgram();
  if (!chosen) return;
  edrunafter->setText(*chosen);
  // Choosing the program already in the field changes no text and emits no signal, so the dialog
  // is marked as modified explicitly.
  setModified();
}

void Tfrmafter::Button1Click() {
  const QString typed = edstartin->text();
  // A start directory that is empty or does not exist makes the chooser open in the application
  // directory.
  const QString start = !typed.isEmpty() && QFileInfo(typed).isDir() ? typed : ctx_.appDir;
  if (const std::optional<QString> chosen = chooseDirectory(start)) edstartin->setText(*chosen);
}

Tfrmafter::Stored Tfrmafter::store() {
  // No other console's save comes between the re-read and the writes.
  const SettingsSaveLock lock;
  if (!lock.held()) return Stored::kFailed;
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  // What another console saved since the dialog read it, and the dialog
  // left as it showed it, stays and is shown; the checks below see it.
  const std::array<QString, 7> mine = shown();
  std::array<bool, 7> theirs{};
  // All keys are compared with the snapshot in mine before any is shown, since showing their
  // program would alter the start directory and make it look edited here.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    theirs[i] = TheirsSince(loaded_[i], mine[i], ReadSetting(*kKeys[i], reader));
  }
  // If the wait was loaded as 10, left alone here and set to 30 by another console, the field now
  // shows 30 and 30 is written back. A field edited here keeps this dialog's value.
  for (const AfterKey key : kLoadOrder) {
    if (theirs[key]) ShowKey(*this, key, reader);
  }
  // Their program fills the start directory; this dialog's stays unless
  // they changed that too.
  if (theirs[kProgram] && !theirs[kStartin]) edstartin->setText(mine[kStartin]);
  // Checked after the merge, so the values that would be written are the ones tested, and before
  // the writer is made, so a refusal changes no setting. With the box off, an empty or vanished
  // program does not prevent saving.
  if (cbrunafter->isChecked()) {
    const QString program = edrunafter->text().trimmed();
    if (program.isEmpty() || !QFileInfo(program).isFile()) return Stored::kNoProgram;
    const QString startIn = edstartin->text().trimmed();
    if (startIn.isEmpty() || !QFileInfo(startIn).isDir()) return Stored::kNoFolder;
  }
  const SettingWriter writer = files.Writer();
  bool ok = WriteOn(general::kRunafterdownload, writer, cbrunafter->isChecked());
  // The call stands before "&& ok" so that each key is still tried after an earlier failure; the
  // other way round, the first failure would skip the rest.
  ok = write(general::kRunafterprogram, writer, edrunafter->text()) && ok;
  ok = write(general::kRunafterparam, writer, edparam->text()) && ok;
  ok = WriteNumber(general::kRunafterhidden, writer, std::max(cbrun->currentIndex(), 0)) && ok;
  ok = WriteOn(general::kRunafteroption, writer, rbforce->isChecked()) && ok;
  ok = write(general::kRunafterwait, writer, spseconds->text()) && ok;
  ok = write(general::kRunafterstartin, writer, edstartin->text()) && ok;
  if (!ok) return Stored::kFailed;
  const std::array<QString, 7> written = shown();
  for (std::size_t i = 0; i < kKeys.size(); ++i) loaded_[i] = {ReadSetting(*kKeys[i], reader), written[i]};
  return Stored::kSaved;
}

// True only when everything was written. On false, modified_ stays set and both callers keep the
// dialog open, with the focus in the field at fault if a check refused it.
bool Tfrmafter::savedetails() {
  // The boxes come after the lock is let go: one waiting for its click
  // holds up no other console's save.
  switch (store()) {
    case Stored::kSaved:
      modified_ = false;
      btnok->setEnabled(false);
      return true;
    case Stored::kNoProgram:
      ShowBmpMessage(ctx_, 1, ctx_.captions.information, message("filenotfound"));
      edrunafter->setFocus();
      return false;
    case Stored::kNoFolder:
      ShowBmpMessage(ctx_, 1, ctx_.captions.information, message("foldernotfound"));
      edstartin->setFocus();
      return false;
    case Stored::kFailed:
      break;
  }
  ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
  return false;
}

void Tfrmafter::btnokClick() {
  if (!savedetails()) return;
  // Set before done, so that a close event arriving from it neither asks about changes nor ends
  // the dialog again as rejected.
  closing_ = true;
  done(QDialog::Accepted);
}

void Tfrmafter::closeEvent(QCloseEvent* event) {
  // The order of the conditions matters: the question appears only with unsaved changes, and
  // saving is tried only after a Yes. A failed save keeps the dialog open; any other answer drops
  // the changes.
  if (!closing_ && modified_ && ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, message("savechanged")) == u"Yes" &&
      !savedetails()) {
    event->ignore();
    return;
  }
  modified_ = false;
  event->accept();
  // Closing this way ends as Rejected, even when a Yes has just saved the settings.
  if (!closing_) done(QDialog::Rejected);
}

void ShowAfter(const DesktopContext& ctx, QWidget* parent) {
  Tfrmafter dialog(ctx, parent);
  dialog.exec();
}

}  // namespace px
