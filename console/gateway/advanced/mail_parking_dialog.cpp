// Tfrmparking: the "Mail Parking & Delay for Outbound Mails" dialog.
#include "console/gateway/advanced/mail_parking_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "console/gateway/advanced/key_filter.h"
#include "console/shell/form_texts.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "utility/gateway/smtp_registry.h"

namespace px {

namespace {

// Gives check boxes and stored flags the same text form, so that they can be compared like the
// other values.
std::string On(bool on) { return on ? "1" : "0"; }

// The six values as stored, in the order of Tfrmparking::shown().
std::array<std::string, 6> StoredValues(const gateway::RouterValues& r) {
  // store() picks the values by position: 0 priority, 1 parking, 2 size, 3 time, 4 delay, 5 delay
  // minutes. A changed order here has to be followed there and in shown().
  return {On(r.priority_enabled),  On(r.enable_parking), r.park_mail_size, r.park_time,
          On(r.enable_mail_delay), r.mail_delay_in_min};
}

}  // namespace

using advopt::spin;

Tfrmparking::Tfrmparking(const DesktopContext& ctx, std::function<void()> saved, QWidget* parent)
    : QDialog(parent), ctx_(ctx), saved_(std::move(saved)) {
  setObjectName(QStringLiteral("Tfrmparking"));
  setWindowTitle(QStringLiteral("Mail Parking & Delay for Outbound Mails"));
  auto* top = new QVBoxLayout(this);
  auto* park = MakeNamed<QGroupBox>(this, "gbmailparking");
  park->setTitle(QStringLiteral("Mail Parking"));
  auto* pg = new QGridLayout(park);
  cbenablemailparking = MakeNamed<QCheckBox>(park, "cbenablemailparking", QStringLiteral("Enable Mail Parking"));
  semailsize = spin(park, "semailsize", 1, 99999);
  sehour = spin(park, "sehour", 0, 23);
  semin = spin(park, "semin", 0, 59);
  pg->addWidget(cbenablemailparking, 0, 0, 1, 4);
  pg->addWidget(MakeNamed<QLabel>(park, "lblmailabovesize", QStringLiteral("Mails above size")), 1, 0);
  pg->addWidget(semailsize, 1, 1);
  pg->addWidget(MakeNamed<QLabel>(park, "lblkb", QStringLiteral("Kb")), 1, 2);
  pg->addWidget(MakeNamed<QLabel>(park, "lblsendaftertime", QStringLiteral("Send after time")), 2, 0);
  pg->addWidget(sehour, 2, 1);
  pg->addWidget(MakeNamed<QLabel>(park, "lblhour", QStringLiteral("Hour")), 2, 2);
  pg->addWidget(semin, 2, 3);
  pg->addWidget(MakeNamed<QLabel>(park, "lblmin", QStringLiteral("Min.")), 2, 4);
  top->addWidget(park);

  auto* delay = MakeNamed<QGroupBox>(this, "gbmaildelay");
  delay->setTitle(QStringLiteral("Mail Delay"));
  auto* dg = new QGridLayout(delay);
  cbenablemaildelay = MakeNamed<QCheckBox>(delay, "CBenablemaildelay", QStringLiteral("Enable Mail Delay"));
  seafterdalay = spin(delay, "seafterdalay", 0, 59);
  dg->addWidget(cbenablemaildelay, 0, 0, 1, 3);
  dg->addWidget(MakeNamed<QLabel>(delay, "lblafterdelay", QStringLiteral("Send outgoing mails after delay")), 1, 0);
  dg->addWidget(seafterdalay, 1, 1);
  dg->addWidget(MakeNamed<QLabel>(delay, "lbldelaymin", QStringLiteral("Min")), 1, 2);
  top->addWidget(delay);

  cbhighpriority =
      MakeNamed<QCheckBox>(this, "CBhighpriority", QStringLiteral("Above options applicable for High-Priority eMails"));
  top->addWidget(cbhighpriority);
  auto* buttons = new QHBoxLayout;
  BTNok = MakeNamed<QPushButton>(this, "BTNok", QStringLiteral("Ok"));
  BTNcancel = MakeNamed<QPushButton>(this, "BTNcancel", QStringLiteral("Cancel"));
  buttons->addStretch();
  buttons->addWidget(BTNok);
  buttons->addWidget(BTNcancel);
  top->addLayout(buttons);

  LoadParkingTexts(this, ctx_);
  // The values go in before the signals are connected, so filling the controls does not count as a
  // change by the user. The controls must all exist by now, because this leads to enable(), which
  // looks up labels by name.
  Readdetails();

  // clicked is not emitted by setChecked(), so showValues() can set the boxes without marking a
  // change.
  for (QCheckBox* b : {cbenablemailparking, cbenablemaildelay, cbhighpriority})
    connect(b, &QCheckBox::clicked, this, [this] {
      enable();
      setChanged();
    });
  // Unlike clicked, valueChanged also fires when the code sets a new value, so showValues() can
  // mark a change once these are connected.
  for (QSpinBox* s : {semailsize, sehour, semin, seafterdalay})
    connect(s, &QSpinBox::valueChanged, this, [this] { setChanged(); });
  connect(BTNok, &QPushButton::clicked, this, &Tfrmparking::btnokClick);
  connect(BTNcancel, &QPushButton::clicked, this, &Tfrmparking::btncancelClick);
}

void Tfrmparking::Readdetails() {
  RegistryReadFault fault;
  const gateway::RouterValues r = gateway::ReadRouter(fault);
  // Kept for Savedetails(), which refuses to write while this is not empty.
  unreadable_ = QString::fromStdString(fault.why);
  if (!unreadable_.isEmpty()) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                   QStringLiteral("The mail parking settings cannot be read from the registry: %1. The dialog does "
                                  "not show what they are, and nothing is saved over them.")
                       .arg(unreadable_));
  }
  showValues(r);
  // Notes two texts for each value, the stored one and the one the dialog shows for it, because
  // they can differ without any change by the user: a stored "07:05" is shown as "7:5", and an
  // empty size as "1". store() needs both to tell an untouched value from an edited one.
  const std::array<std::string, 6> stored = StoredValues(r), now = shown();
  for (std::size_t i = 0; i < loaded_.size(); ++i) loaded_[i] = {stored[i], now[i]};
  changed_ = false;
  BTNok->setEnabled(false);
}

// Text that is not a number becomes 0 through atoi, and the spin edits pull a value into their
// range: a stored size of "0" shows as 1, an hour of "25" as 23.
void Tfrmparking::showValues(const gateway::RouterValues& r) {
  cbhighpriority->setChecked(r.priority_enabled);
  cbenablemailparking->setChecked(r.enable_parking);
  cbenablemaildelay->setChecked(r.enable_mail_delay);
  semailsize->setValue(r.park_mail_size.empty() ? 1 : std::atoi(r.park_mail_size.c_str()));
  const std::string& t = r.park_time;
  // Splits the time at the first colon: "7:5" gives hour 7 and minute 5, while "7" alone gives
  // hour 7 and minute 0.
  const auto colon = t.find(':');
  const std::string hour = colon == std::string::npos ? t : t.substr(0, colon);
  const std::string minute = colon == std::string::npos ? "" : t.substr(colon + 1);
  sehour->setValue(hour.empty() ? 0 : std::atoi(hour.c_str()));
  semin->setValue(minute.empty() ? 0 : std::atoi(minute.c_str()));
  seafterdalay->setValue(r.mail_delay_in_min.empty() ? 0 : std::atoi(r.mail_delay_in_min.c_str()));
  // Setting the boxes from code does not emit clicked, so the dependent controls have to be
  // brought into line here.
  enable();
}

// Reads disabled controls too, so switching an option off still saves the numbers that belong to
// it.
std::array<std::string, 6> Tfrmparking::shown() const {
  // Hour and minute without leading zeros: 7:05 is stored "7:5".
  return {On(cbhighpriority->isChecked()),     On(cbenablemailparking->isChecked()),
          std::to_string(semailsize->value()), std::to_string(sehour->value()) + ":" + std::to_string(semin->value()),
          On(cbenablemaildelay->isChecked()),  std::to_string(seafterdalay->value())};
}

void Tfrmparking::enable() {
  const bool park = cbenablemailparking->isChecked();
  const bool delay = cbenablemaildelay->isChecked();
  // These labels have no members and are found by object name. The names must match those given in
  // the constructor, as the result is used without a check for null.
  for (const char* name : {"lblmailabovesize", "lblkb", "lblsendaftertime", "lblhour", "lblmin"})
    findChild<QLabel*>(QString::fromLatin1(name))->setEnabled(park);
  semailsize->setEnabled(park);
  sehour->setEnabled(park);
  semin->setEnabled(park);
  seafterdalay->setEnabled(delay);
  findChild<QLabel*>(QStringLiteral("lblafterdelay"))->setEnabled(delay);
  findChild<QLabel*>(QStringLiteral("lbldelaymin"))->setEnabled(delay);
  // The priority option applies to parking and delay alike, so one of them being on is enough to
  // enable it.
  cbhighpriority->setEnabled(park || delay);
}

// Setting a value and then putting it back still counts as a change, since nothing is compared
// with loaded_ here.
void Tfrmparking::setChanged() {
  changed_ = true;
  BTNok->setEnabled(true);
}

// Returns true only after a completed write. The other ways out show a message and return false,
// and the caller decides whether the dialog stays open.
bool Tfrmparking::Savedetails() {
  const QString failure = QStringLiteral("The settings could not be saved.");
  if (!unreadable_.isEmpty()) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                   failure + QStringLiteral(" They could not be read when the dialog opened: nothing was saved "
                                            "over them."));
    return false;
  }
  // The boxes come after the lock is let go: one waiting for its click
  // holds up no other console's save.
  QString why;
  switch (store(why)) {
    case Stored::kSaved:
      // store() has returned by now, so the callback does not run under its save lock.
      if (saved_) saved_();
      return true;
    case Stored::kUnreadable:
      ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                     failure + QStringLiteral(" The registry cannot be read: %1. Nothing was written.").arg(why));
      return false;
    // Stands for a lock that could not be had as well as for a failed write.
    case Stored::kFailed:
      break;
  }
  ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(failure));
  return false;
}

// Merges the dialog with a fresh read of the registry, value by value, and writes the result. It
// shows no message itself: the outcome goes back as a Stored value, with the reason in why if the
// registry cannot be read.
Tfrmparking::Stored Tfrmparking::store(QString& why) {
  // No other console's save comes between the re-read and the writes.
  const SettingsSaveLock lock;
  if (!lock.held()) return Stored::kFailed;
  RegistryReadFault fault;
  gateway::RouterValues r = gateway::ReadRouter(fault);
  if (fault.failed()) {
    why = QString::fromStdString(fault.why);
    return Stored::kUnreadable;
  }
  // What another console saved since the dialog read it, and the dialog
  // left as it showed it, stays, and the dialog shows it.
  const std::array<std::string, 6> mine = shown(), now = StoredValues(r);
  std::array<bool, 6> theirs{};
  // Say the delay was loaded as "5" and another console has since saved "10". If the dialog still
  // shows 5, the value is theirs and 10 stays; if the user has set 7 here, 7 is written.
  for (std::size_t i = 0; i < theirs.size(); ++i) theirs[i] = TheirsSince(loaded_[i], mine[i], now[i]);
  // r comes from the fresh read, so a value skipped here is written back as the other console left
  // it.
  if (!theirs[0]) r.priority_enabled = cbhighpriority->isChecked();
  if (!theirs[1]) r.enable_parking = cbenablemailparking->isChecked();
  if (!theirs[2]) r.park_mail_size = mine[2];
  if (!theirs[3]) r.park_time = mine[3];
  if (!theirs[4]) r.enable_mail_delay = cbenablemaildelay->isChecked();
  if (!theirs[5]) r.mail_delay_in_min = mine[5];
  if (!gateway::WriteParking(r)) return Stored::kFailed;
  // Shows the merged result and renews loaded_ from it, so that a further save compares with what
  // is stored now and not with the first read.
  showValues(r);
  const std::array<std::string, 6> stored = StoredValues(r), written = shown();
  for (std::size_t i = 0; i < loaded_.size(); ++i) loaded_[i] = {stored[i], written[i]};
  return Stored::kSaved;
}

void Tfrmparking::btnokClick() {
  // Not written: the dialog stays open with its changes.
  if (!Savedetails()) return;
  // showValues() within store() may have altered a spin edit and so set changed_ again. It is
  // cleared before accept(), so that closing does not ask about changes already saved.
  changed_ = false;
  BTNok->setEnabled(false);
  accept();
}

// Goes through reject(), so unsaved changes still bring up the question.
void Tfrmparking::btncancelClick() { reject(); }

void Tfrmparking::askToSave() {
  // Asks at most once per dialog. Closing the window runs closeEvent(), and QDialog::closeEvent()
  // calls reject() on a visible dialog, which comes here a second time; asked_ is set before the
  // box opens to stop that.
  if (!changed_ || asked_) return;
  asked_ = true;
  const QString question = FormTexts::of(this)->message(QStringLiteral("Msgdouwantchange"));
  if (ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, question) == QLatin1String("Yes")) Savedetails();
  changed_ = false;
}

// Esc arrives here as well as Cancel, so both ask before the dialog closes.
void Tfrmparking::reject() {
  askToSave();
  QDialog::reject();
}

// The question comes before the base class closes the dialog, while the controls still hold the
// values to save.
void Tfrmparking::closeEvent(QCloseEvent* event) {
  askToSave();
  QDialog::closeEvent(event);
}

}  // namespace px
