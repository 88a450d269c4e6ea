// Tfrmadv: the bypass policy dialog of the scan control lists.
#include "console/policy/scan_control_bypass_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "desktop/common/local_path.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

// The bits of the four boxes.
constexpr int kBits[] = {1, 2, 4, 8};

// A policy as the engine reads it: digits alone.
bool IsPolicy(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  return digits.match(text).hasMatch();
}

}  // namespace

Tfrmadv::Tfrmadv(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmadv"));
  setWindowTitle(QStringLiteral("Advanced"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  Panel1 = Named(new QFrame, "Panel1");
  Panel1->setFrameShape(QFrame::StyledPanel);
  cbviruschk = Named(new QCheckBox(QStringLiteral("Virus Checking")), "cbviruschk");
  cbcontentchk = Named(new QCheckBox(QStringLiteral("Content Checking")), "cbcontentchk");
  cbreservedchk = Named(new QCheckBox(QStringLiteral("Reserverd Attachments Checking")), "cbreservedchk");
  cbdangerouschk = Named(new QCheckBox(QStringLiteral("Dangerous Attachments Checking")), "cbdangerouschk");
  const QString hint =
      QStringLiteral("Advanced option applies to the users defined in the list boxes of the scan control window.");
  Panel1->setToolTip(hint);
  auto* boxes = new QVBoxLayout(Panel1);
  for (QCheckBox* box : {cbviruschk, cbcontentchk, cbreservedchk, cbdangerouschk}) {
    box->setToolTip(hint);
    boxes->addWidget(box);
    connect(box, &QCheckBox::clicked, this, &Tfrmadv::setModified);
  }
  btnsave = Named(new QPushButton(QStringLiteral("Save")), "btnsave");
  btnexit = Named(new QPushButton(QStringLiteral("Exit")), "btnexit");
  for (QPushButton* b : {btnsave, btnexit}) b->setAutoDefault(false);
  connect(btnsave, &QPushButton::clicked, this, &Tfrmadv::btnsaveClick);
  connect(btnexit, &QPushButton::clicked, this, &Tfrmadv::btnexitClick);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnsave);
  buttons->addWidget(btnexit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Panel1);
  layout->addLayout(buttons);

  LoadAdvTexts(this, ctx_);
  readPolicy();
  loadedShown_ = shownPolicy();
  modified_ = false;
  btnsave->setEnabled(false);
}

void Tfrmadv::readPolicy() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const std::optional<std::string> raw = ReadSetting(keys::general::kScanControlPolicy, files.Reader());
  loaded_ = raw;
  const QString text = raw ? QString::fromUtf8(raw->data(), static_cast<qsizetype>(raw->size()))
                           : QString::fromLatin1(keys::general::kScanControlPolicy.def);
  // The engine takes the leading digits; a value that is not digits alone
  // (empty, signed, padded, words) would show a policy it does not apply.
  if (!IsPolicy(text)) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, QStringLiteral("'%1' is not a valid integer value").arg(text));
    return;
  }
  const std::int64_t policy = SettingNumber(keys::general::kScanControlPolicy, raw);
  // Load only ever ticks.
  if ((policy & 1) != 0) cbviruschk->setChecked(true);
  if ((policy & 2) != 0) cbcontentchk->setChecked(true);
  if ((policy & 4) != 0) cbreservedchk->setChecked(true);
  if ((policy & 8) != 0) cbdangerouschk->setChecked(true);
}

void Tfrmadv::setModified() {
  modified_ = true;
  btnsave->setEnabled(true);
}

int Tfrmadv::shownPolicy() const {
  return (cbviruschk->isChecked() ? 1 : 0) + (cbcontentchk->isChecked() ? 2 : 0) +
         (cbreservedchk->isChecked() ? 4 : 0) + (cbdangerouschk->isChecked() ? 8 : 0);
}

void Tfrmadv::showPolicy(int policy) {
  cbviruschk->setChecked((policy & 1) != 0);
  cbcontentchk->setChecked((policy & 2) != 0);
  cbreservedchk->setChecked((policy & 4) != 0);
  cbdangerouschk->setChecked((policy & 8) != 0);
}

bool Tfrmadv::store() {
  // No other console's save comes between the re-read and the write.
  const SettingsSaveLock lock;
  if (!lock.held()) return false;
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  int sum = shownPolicy();
  // A box this dialog left as it showed it keeps what another console
  // saved since (a value the engine would not read as a policy is
  // nobody's save).
  const std::optional<std::string> now = ReadSetting(keys::general::kScanControlPolicy, reader);
  if (now && now != loaded_ && IsPolicy(QString::fromStdString(*now))) {
    const std::int64_t theirs = SettingNumber(keys::general::kScanControlPolicy, now);
    for (const int bit : kBits) {
      if ((sum & bit) == (loadedShown_ & bit)) sum = (sum & ~bit) | static_cast<int>(theirs & bit);
    }
    showPolicy(sum);
  }
  if (!WriteNumber(keys::general::kScanControlPolicy, files.Writer(), sum)) return false;
  loaded_ = ReadSetting(keys::general::kScanControlPolicy, reader);
  loadedShown_ = sum;
  return true;
}

void Tfrmadv::btnsaveClick() {
  // The box comes after the lock is let go.
  if (!store()) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return;
  }
  modified_ = false;
  btnsave->setEnabled(false);
}

void Tfrmadv::closeEvent(QCloseEvent* event) {
  if (modified_) {
    const QString question = FormTexts::of(this)->message(QStringLiteral("MSGdoyouwishtosavechanges"));
    if (ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, question) == u"Yes") btnsaveClick();
  }
  modified_ = false;
  event->accept();
  done(QDialog::Rejected);
}

}  // namespace px
