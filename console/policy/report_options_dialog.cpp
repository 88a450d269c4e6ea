// Tfrmreportoption: the report options dialog.
#include "console/policy/report_options_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "console/shell/setting_binding.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

using enum TextKind;

// The names match the object names that the constructor gives with Named(), so a control renamed
// there must be renamed here too. The cancel button differs: its key is CMDcancel and its widget
// BTNcancel. The two message entries belong to no widget; message() fetches them by name.
constexpr TextKey kReportOptionKeys[] = {
    TextKey{kCaption, "FrmReport"},
    TextKey{kText, "CBEnablemail"},
    TextKey{kText, "gbsend"},
    TextKey{kText, "Rbendday"},
    TextKey{kText, "Rbstart"},
    TextKey{kText, "Gbtoreport"},
    TextKey{kText, "BTNadd"},
    TextKey{kText, "btndel"},
    TextKey{kText, "btnremove"},
    TextKey{kText, "btnok"},
    TextKey{kText, "CMDcancel", nullptr, "BTNcancel"},
    TextKey{kMessage, "Invalidemailid", nullptr, nullptr, "Invalid Email Id Specified!"},
    TextKey{kMessage, "Emailidalreadyexists", nullptr, nullptr, "Email Id Already Exists!"},
};
constexpr FormLoader kReportOptionLoader{"Readlanguage", "Tfrmreportoption", "Report", kReportOptionKeys};

// The dialog's keys, in the order of Tfrmreportoption::shown().
constexpr std::array<const SettingKey*, 3> kKeys{&keys::general::kSendReportsAtStartup, &keys::general::kReporttoAdmin,
                                                 &keys::general::kEmailIdforReports};

}  // namespace

Tfrmreportoption::Tfrmreportoption(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmreportoption"));
  setWindowTitle(QStringLiteral("Report Options"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowSystemMenuHint | Qt::WindowTitleHint);

  CBEnablemail = Named(new QCheckBox(QStringLiteral("Enable eMail Reports")), "CBEnablemail");
  gbsend = Named(new QGroupBox(QStringLiteral("Send Reports On")), "gbsend");
  Rbendday = Named(new QRadioButton(QStringLiteral("End of the Day")), "Rbendday");
  Rbstart = Named(new QRadioButton(QStringLiteral("Start Up")), "Rbstart");
  // A default for the pair; Readdetails sets one of the two from the stored number.
  Rbendday->setChecked(true);
  auto* sendLayout = new QHBoxLayout(gbsend);
  sendLayout->addWidget(Rbendday);
  sendLayout->addWidget(Rbstart);

  Gbtoreport = Named(new QGroupBox(QStringLiteral("eMail Addresses to Report")), "Gbtoreport");
  edmailadd = Named(new QLineEdit, "edmailadd");
  Lstmailadd = MakeSortedListBox("Lstmailadd");
  BTNadd = Named(new QPushButton(QStringLiteral("Add")), "BTNadd");
  btndel = Named(new QPushButton(QStringLiteral("Delete")), "btndel");
  btnremove = Named(new QPushButton(QStringLiteral("Remove All")), "btnremove");
  for (QPushButton* b : {BTNadd, btndel, btnremove}) {
    b->setEnabled(false);
    // An auto-default button that has the focus is pressed by Enter, a key this dialog keeps for
    // adding an address.
    b->setAutoDefault(false);
  }
  auto* toLayout = new QGridLayout(Gbtoreport);
  toLayout->addWidget(edmailadd, 0, 0);
  toLayout->addWidget(BTNadd, 0, 1);
  toLayout->addWidget(Lstmailadd, 1, 0, 3, 1);
  toLayout->addWidget(btndel, 1, 1);
  toLayout->addWidget(btnremove, 2, 1);

  btnok = Named(new QPushButton(QStringLiteral("Ok")), "btnok");
  BTNcancel = Named(new QPushButton(QStringLiteral("Cancel")), "BTNcancel");
  btnok->setEnabled(false);
  for (QPushButton* b : {btnok, BTNcancel}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnok);
  buttons->addWidget(BTNcancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(CBEnablemail);
  layout->addWidget(gbsend);
  layout->addWidget(Gbtoreport);
  layout->addLayout(buttons);

  connect(CBEnablemail, &QCheckBox::clicked, this, &Tfrmreportoption::CBEnablemailClick);
  // clicked comes from the user's click and not from setChecked(), so loading or merging settings
  // does not enable Ok through these connections.
  connect(Rbendday, &QRadioButton::clicked, this, [this] { btnok->setEnabled(true); });
  connect(Rbstart, &QRadioButton::clicked, this, [this] { btnok->setEnabled(true); });
  // textChanged also fires when code changes the text, so the clear() at the end of BTNaddClick
  // switches Add off again.
  connect(edmailadd, &QLineEdit::textChanged, this, [this] { BTNadd->setEnabled(!edmailadd->text().isEmpty()); });
  // Return does not depend on BTNadd being enabled: with an empty edit the handler still runs, and
  // the missing @ brings up the message about an invalid address.
  connect(edmailadd, &QLineEdit::returnPressed, this, &Tfrmreportoption::BTNaddClick);
  connect(BTNadd, &QPushButton::clicked, this, &Tfrmreportoption::BTNaddClick);
  connect(Lstmailadd, &QListWidget::itemClicked, this, [this] {
    btnok->setEnabled(true);
    btndel->setEnabled(true);
  });
  connect(btndel, &QPushButton::clicked, this, &Tfrmreportoption::btndelClick);
  connect(btnremove, &QPushButton::clicked, this, &Tfrmreportoption::btnremoveClick);
  connect(btnok, &QPushButton::clicked, this, &Tfrmreportoption::btnokClick);
  connect(BTNcancel, &QPushButton::clicked, this, &Tfrmreportoption::BTNcancelClick);

  // Opening: texts, keys, the check box rule; an unchanged dialog cannot
  // be confirmed.
  Readlanguage();
  Readdetails();
  // Called by hand because setChecked() in Readdetails emits no clicked. It matches the other
  // controls to the check box but also enables Ok, which is why the next line has to follow it.
  CBEnablemailClick();
  btnok->setEnabled(false);
}

void Tfrmreportoption::Readlanguage() { LoadFormTexts(kReportOptionLoader, this, ctx_); }

QString Tfrmreportoption::message(const char* name) const {
  // FormTexts::of is given a non-const dialog, hence the cast in this const method.
  return FormTexts::of(const_cast<Tfrmreportoption*>(this))->message(QString::fromLatin1(name));
}

void Tfrmreportoption::Readdetails() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  (ReadNumber(keys::general::kSendReportsAtStartup, reader) == 1 ? Rbstart : Rbendday)->setChecked(true);
  // Set before showAddresses, which looks at this box to decide whether Remove All is enabled.
  CBEnablemail->setChecked(ReadOn(keys::general::kReporttoAdmin, reader));
  showAddresses(FromStored(ReadText(keys::general::kEmailIdforReports, reader)));
  const std::array<QString, 3> now = shown();
  for (std::size_t i = 0; i < kKeys.size(); ++i) loaded_[i] = {ReadSetting(*kKeys[i], reader), now[i]};
}

// Turns each control into one string, so that Writedetails can compare the settings by position
// with what was loaded. A start-up number that reads as anything but 1 selects Rbendday and so
// comes out as "0".
std::array<QString, 3> Tfrmreportoption::shown() const {
  return {Rbstart->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
          CBEnablemail->isChecked() ? QStringLiteral("1") : QStringLiteral("0"), ListBoxToCommaText(Lstmailadd)};
}

void Tfrmreportoption::showAddresses(const QString& stored) {
  CommaTextToListBox(stored.trimmed(), Lstmailadd);
  // A refilled box has no selected row to delete; a click on a row enables the button again.
  btndel->setEnabled(false);
  btnremove->setEnabled(CBEnablemail->isChecked() && Lstmailadd->count() > 0);
}

// Saves by a three-way comparison: the values at loading, those in the dialog now and those in the
// ini now. The controls are first brought up to the result, and then all three keys are written
// from the controls. Returns false when the lock is not held or when a write fails.
bool Tfrmreportoption::Writedetails() {
  // No other console's save comes between the re-read and the writes;
  // taken before any writer's lock.
  const SettingsSaveLock lock;
  // Leaves before anything is read or changed, so the dialog keeps the user's edits and Ok can be
  // tried again.
  if (!lock.held()) return false;
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  // What another console saved since the dialog read it, and the dialog
  // left as it showed it, stays; addresses both changed are merged.
  const std::array<QString, 3> mine = shown();
  std::array<std::optional<std::string>, 3> now;
  for (std::size_t i = 0; i < kKeys.size(); ++i) now[i] = ReadSetting(*kKeys[i], reader);
  if (TheirsSince(loaded_[0], mine[0], now[0])) {
    (ReadNumber(keys::general::kSendReportsAtStartup, reader) == 1 ? Rbstart : Rbendday)->setChecked(true);
  }
  if (TheirsSince(loaded_[1], mine[1], now[1])) {
    CBEnablemail->setChecked(ReadOn(keys::general::kReporttoAdmin, reader));
    // setChecked() emits no clicked, so the dependent controls are switched here.
    // CBEnablemailClick would also turn Ok back on in the middle of the save.
    CBEnablemail->isChecked() ? Enableall() : Disall();
  }
  if (TheirsSince(loaded_[2], mine[2], now[2])) {
    showAddresses(FromStored(*now[2]));
  } else if (now[2] && now[2] != loaded_[2].stored && mine[2] != loaded_[2].shown) {
    const auto items = [](const QString& text) { return CommaParts(text.trimmed()); };
    showAddresses(
        MergeList(items(loaded_[2].shown), items(mine[2]), items(FromStored(*now[2])), SameIgnoringCase).join(u','));
  }
  const SettingWriter writer = files.Writer();
  // Taken after the merge, so it holds the merged list. It needs a name of its own because the
  // string_view passed to WriteText points into its bytes.
  const QByteArray list = ListBoxToCommaText(Lstmailadd).toUtf8();
  bool ok = WriteNumber(keys::general::kSendReportsAtStartup, writer, Rbstart->isChecked() ? 1 : 0);
  // The call stands before "&& ok" so that it runs even after an earlier failure; the other way
  // round it would be skipped. A false result can therefore still mean that some keys were saved.
  ok = WriteOn(keys::general::kReporttoAdmin, writer, CBEnablemail->isChecked()) && ok;
  ok = WriteText(keys::general::kEmailIdforReports, writer, std::string_view(list.constData(), list.size())) && ok;
  // Only a complete save becomes the new base. After a failure the old one stays, so a retry still
  // recognises what the user changed.
  if (ok) {
    const std::array<QString, 3> written = shown();
    for (std::size_t i = 0; i < kKeys.size(); ++i) loaded_[i] = {ReadSetting(*kKeys[i], reader), written[i]};
  }
  return ok;
}

void Tfrmreportoption::CBEnablemailClick() {
  btnok->setEnabled(true);
  if (CBEnablemail->isChecked()) {
    Enableall();
  } else {
    Disall();
  }
}

// Delete is not enabled when the list has rows, because it needs a chosen one; the itemClicked
// handler does that.
void Tfrmreportoption::Enableall() {
  for (QWidget* w : std::initializer_list<QWidget*>{gbsend, Rbendday, Rbstart, edmailadd, Lstmailadd}) {
    w->setEnabled(true);
  }
  BTNadd->setEnabled(!edmailadd->text().isEmpty());
  if (Lstmailadd->count() == 0) {
    btnremove->setEnabled(false);
    btndel->setEnabled(false);
  } else {
    btnremove->setEnabled(true);
  }
}

// Only switches the controls off: the addresses stay in the list, and Writedetails saves them even
// with reports disabled.
void Tfrmreportoption::Disall() {
  for (QWidget* w :
       std::initializer_list<QWidget*>{gbsend, Rbendday, Rbstart, edmailadd, Lstmailadd, BTNadd, btndel, btnremove}) {
    w->setEnabled(false);
  }
}

bool Tfrmreportoption::SearchMailId(const QString& address) const { return ListHasText(Lstmailadd, address); }

void Tfrmreportoption::BTNaddClick() {
  const QString address = edmailadd->text().trimmed();
  edmailadd->setText(address);
  // The tray monitor hands the list to the report mailer as one quoted
  // argument: a quote or a line break would end it.
  const bool invalid = address.contains(u' ') || !address.contains(u'@') || address.contains(u'"') ||
                       address.contains(u'\r') || address.contains(u'\n');
  if (invalid) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message("Invalidemailid"));
    // A refused address leaves the list and the Ok button as they were.
    edmailadd->clear();
    edmailadd->setFocus();
    return;
  }
  if (SearchMailId(address)) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.information, message("Emailidalreadyexists"));
  } else {
    AddListBoxItem(Lstmailadd, address);
    btnremove->setEnabled(true);
  }
  edmailadd->clear();
  edmailadd->setFocus();
  btnok->setEnabled(true);
}

void Tfrmreportoption::btndelClick() {
  // The button is enabled by a click on a row, which does not ensure that a row is still selected.
  if (Lstmailadd->selectedItems().isEmpty()) return;
  btnok->setEnabled(true);
  DeleteSelectedListItems(Lstmailadd, btndel);
  if (Lstmailadd->count() == 0) btnremove->setEnabled(false);
}

void Tfrmreportoption::btnremoveClick() {
  btnok->setEnabled(true);
  Lstmailadd->clear();
  btndel->setEnabled(false);
  btnremove->setEnabled(false);
}

void Tfrmreportoption::btnokClick() {
  // Off during the save, so that a second click cannot start another one. A failure turns it on
  // again and leaves the dialog open with its edits; accept() is reached only after all keys are
  // written.
  btnok->setEnabled(false);
  if (!Writedetails()) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    btnok->setEnabled(true);
    return;
  }
  accept();
}

void Tfrmreportoption::keyPressEvent(QKeyEvent* event) {
  // Enter in the address edit adds it; it never confirms the dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // A line edit passes Return on to its dialog after emitting returnPressed, and QDialog would
    // press its default button. Accepting the event ends it here.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);  // Escape: Cancel
}

void ShowReportOptions(const DesktopContext& ctx, QWidget* parent) {
  Tfrmreportoption dialog(ctx, parent);
  // exec() blocks until the dialog closes. Its result is not needed, since btnokClick has saved
  // before it accepts.
  dialog.exec();
}

}  // namespace px
