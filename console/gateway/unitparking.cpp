/*
 * Edits the parking and delay settings for outbound mail, moving them between the router values
 * and the controls. The constructor builds and connects the controls, then loads the texts and the
 * stored values. Each later edit marks the dialog changed and enables OK. OK saves and closes,
 * while closing any other way first asks whether unsaved edits should be kept. The loading,
 * changed and asked flags decide which of these steps run.
 */
#include "console/gateway/unitparking.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/gateway/gatewaywidgets.h"
#include "console/gateway/smtpregistry.h"
#include "console/shell/consolepage.h"
#include "console/shell/unitlanguage.h"
#include "desktop/common/unitmes.h"

namespace px {

namespace {

using gatewayui::Named;

QSpinBox* Spin(const char* name, int lo, int hi) {
  auto* s = Named(new QSpinBox, name);
  // The range also clamps values set later from code, so a stored mail size of 0 shows as 1 and an
  // hour of 30 as 23.
  s->setRange(lo, hi);
  return s;
}

QLabel* Label(const char* name, const char* text) {
  auto* l = Named(new QLabel(QString::fromLatin1(text)), name);
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

Tfrmparking::Tfrmparking(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmparking"));
  setWindowTitle(QStringLiteral("Mail Parking & Delay for Outbound Mails"));
  setProperty("helpFile", ctx.appDir + QStringLiteral("PxlSmtp.hlp"));
  cbenablemailparking = Named(new QCheckBox(QStringLiteral("Enable Mail Parking")), "cbenablemailparking");
  semailsize = Spin("semailsize", 1, 99999);
  sehour = Spin("sehour", 0, 23);
  semin = Spin("semin", 0, 59);
  cbenablemaildelay = Named(new QCheckBox(QStringLiteral("Enable Mail Delay")), "cbenablemaildelay");
  seafterdalay = Spin("seafterdalay", 0, 59);
  cbhighpriority =
      Named(new QCheckBox(QStringLiteral("Above options applicable for High-Priority eMails")), "cbhighpriority");
  lblmailabovesize = Label("lblmailabovesize", "Mails above size");
  lblsendaftertime = Label("lblsendaftertime", "Send after time");
  lblkb = Label("lblkb", "Kb");
  lblhour = Label("lblhour", "Hour");
  lblmin = Label("lblmin", "Min.");
  lblafterdelay = Label("lblafterdelay", "Send outgoing mails after delay");
  lbldelaymin = Label("lbldelaymin", "Min");
  btnok = Named(new QPushButton(QStringLiteral("&Ok")), "btnok");
  btncancel = Named(new QPushButton(QStringLiteral("&Cancel")), "btncancel");
  btncancel->setAutoDefault(false);

  auto* parking = Named(new QGroupBox(QStringLiteral("Mail Parking")), "gbmailparking");
  auto* p = new QGridLayout(parking);
  p->addWidget(cbenablemailparking, 0, 0, 1, 4);
  p->addWidget(lblmailabovesize, 1, 0);
  p->addWidget(semailsize, 1, 1);
  p->addWidget(lblkb, 1, 2);
  p->addWidget(lblsendaftertime, 2, 0);
  p->addWidget(sehour, 2, 1);
  p->addWidget(lblhour, 2, 2);
  p->addWidget(semin, 2, 3);
  p->addWidget(lblmin, 2, 4);
  auto* delay = Named(new QGroupBox(QStringLiteral("Mail Delay")), "gbmaildelay");
  auto* d = new QGridLayout(delay);
  d->addWidget(cbenablemaildelay, 0, 0, 1, 3);
  d->addWidget(lblafterdelay, 1, 0);
  d->addWidget(seafterdalay, 1, 1);
  d->addWidget(lbldelaymin, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnok);
  buttons->addWidget(btncancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(parking);
  layout->addWidget(delay);
  layout->addWidget(cbhighpriority);
  layout->addLayout(buttons);

  for (QCheckBox* box : {cbenablemailparking, cbenablemaildelay, cbhighpriority}) {
    // Connected before Readdetails runs, so loading fires these slots too; loading_ keeps that
    // from counting as an edit.
    connect(box, &QCheckBox::toggled, this, [this] {
      enabling();
      setChanged();
    });
  }
  for (QSpinBox* spin : {semailsize, sehour, semin, seafterdalay})
    connect(spin, &QSpinBox::valueChanged, this, [this] { setChanged(); });
  connect(btnok, &QPushButton::clicked, this, [this] { btnokClick(); });
  connect(btncancel, &QPushButton::clicked, this, [this] { reject(); });

  LoadParkingTexts(this, ctx_);
  Readdetails();
}

void Tfrmparking::Readdetails() {
  loading_ = true;
  const gateway::RouterValues v = gateway::ReadRouter();
  cbhighpriority->setChecked(v.priority_enabled);
  cbenablemailparking->setChecked(v.enable_parking);
  cbenablemaildelay->setChecked(v.enable_mail_delay);
  semailsize->setValue(v.park_mail_size.empty() ? 1 : QString::fromStdString(v.park_mail_size).toInt());
  const QString time = QString::fromStdString(v.park_time);
  const int colon = time.indexOf(u':');
  // Without a colon both parts are 0; "9:5" gives hour 9 and minute 5.
  sehour->setValue(colon < 0 ? 0 : time.left(colon).toInt());
  semin->setValue(colon < 0 ? 0 : time.mid(colon + 1).toInt());
  seafterdalay->setValue(v.mail_delay_in_min.empty() ? 0 : QString::fromStdString(v.mail_delay_in_min).toInt());
  // toggled fires only when a box changes state, so a box that stays clear would leave its
  // controls enabled without this call.
  enabling();
  loading_ = false;
  changed_ = false;
  // OK stays disabled until setChanged sees the first edit.
  btnok->setEnabled(false);
}

bool Tfrmparking::Savedetails() {
  // Starts from the stored values read afresh, so whatever is not assigned below is passed back to
  // WriteParking as read.
  gateway::RouterValues v = gateway::ReadRouter();
  v.priority_enabled = cbhighpriority->isChecked();
  v.enable_parking = cbenablemailparking->isChecked();
  v.park_mail_size = std::to_string(semailsize->value());
  // No zero padding: 9 hours 5 minutes is written as "9:5", which Readdetails splits back the same
  // way.
  v.park_time = std::to_string(sehour->value()) + ":" + std::to_string(semin->value());
  v.enable_mail_delay = cbenablemaildelay->isChecked();
  v.mail_delay_in_min = std::to_string(seafterdalay->value());
  if (!gateway::WriteParking(v)) return false;
  converter_ = true;
  return true;
}

void Tfrmparking::btnokClick() {
  // On failure the dialog stays open with the edits and OK still enabled, so the user can try
  // again.
  if (!Savedetails()) {
    ShowBmpMessage(ctx_, 1, CaptionText(ctx_, Caption::kError), QStringLiteral("The settings could not be saved."));
    return;
  }
  changed_ = false;
  btnok->setEnabled(false);
  asked_ = true;
  accept();
}

void Tfrmparking::enabling() {
  const bool parking = cbenablemailparking->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{semailsize, sehour, semin, lblmailabovesize, lblsendaftertime,
                                                    lblkb, lblhour, lblmin})
    w->setEnabled(parking);
  const bool delay = cbenablemaildelay->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{seafterdalay, lblafterdelay, lbldelaymin}) w->setEnabled(delay);
  // The priority option qualifies the other two, so either one enables it.
  cbhighpriority->setEnabled(parking || delay);
}

void Tfrmparking::setChanged() {
  if (loading_) return;
  // Stays set even when the user puts the old value back, since nothing compares with the stored
  // values.
  changed_ = true;
  btnok->setEnabled(true);
}

void Tfrmparking::FormCloseQuery() {
  if (asked_ || !changed_) return;
  // Set before asking, so the question comes at most once.
  asked_ = true;
  const QString question = FormTexts::of(this)->message(QStringLiteral("Msgdouwantchange"));
  // Any answer but Yes drops the edits.
  if (ShowBmpMessage(ctx_, 2, CaptionText(ctx_, Caption::kConfirmation), question) == u"Yes") Savedetails();
}

// Cancel is connected here, and QDialog sends Esc and the window's close button here as well, so
// each of them asks about unsaved edits. The dialog's result is rejected even when the answer
// saved them.
void Tfrmparking::reject() {
  FormCloseQuery();
  QDialog::reject();
}

}  // namespace px
