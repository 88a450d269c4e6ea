// Tfrmcctrladv: the advanced content options dialog.
#include "console/policy/content_options_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "desktop/common/local_path.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

namespace general = keys::general;
using enum TextKind;

// Loads five on/off settings into check boxes and writes them back on Save or on a Yes at closing.
// The constructor builds the widgets, loads their texts and then the settings, and each load
// records in loaded_ the stored text beside the tick shown. A save reads the settings again under
// the save lock and compares them with loaded_, so a box left alone takes over another console's
// newer value. kSwitches, boxes() and loaded_ share one index, and modified_ decides whether
// closing asks.
constexpr TextKey kCctrlAdvKeys[] = {
    TextKey{kCaption, "Advcaption"},
    TextKey{kText, "CBContentCheckDisabledForRepliedOrForwardedMail"},
    TextKey{kText, "cborignaltouser"},
    TextKey{kText, "cbchkcontent"},
    TextKey{kText, "cbchkhtml"},
    TextKey{kText, "CBdeleteadv"},
    TextKey{kText, "btnsave"},
    TextKey{kText, "btnexit"},
    TextKey{kMessage, "MSGDoyouwishtosavechanges", nullptr, nullptr, "Do you wish to save the changes?1"},
};
constexpr FormLoader kCctrlAdvLoader{"callan", "Tfrmcctrladv", "Cctrl", kCctrlAdvKeys};

// The switches in the order they are written (Tfrmcctrladv::boxes()).
constexpr std::array<const SettingKey*, 5> kSwitches{
    &general::kContentCheckDisabledForRepliedOrForwardedMail, &general::kReservedContentsSendOriginalMailToUserAlso,
    &general::kCheckContentForOutgoingMailsAlso, &general::kCheckHTMLforContent, &general::kDeleteAdvtMessages};

}  // namespace

Tfrmcctrladv::Tfrmcctrladv(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmcctrladv"));
  setWindowTitle(QStringLiteral("Advanced Content Options"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  cborignaltouser = Named(new QCheckBox(QStringLiteral("Send Original Mail to User Also")), "cborignaltouser");
  cbchkcontent = Named(new QCheckBox(QStringLiteral("Check Content on Outgoing Mails Also")), "cbchkcontent");
  cbchkhtml = Named(new QCheckBox(QStringLiteral("Check HTML for Content")), "cbchkhtml");
  CBContentCheckDisabledForRepliedOrForwardedMail =
      Named(new QCheckBox(QStringLiteral("Content Check Disabled for Replied or Forwarded Mails")),
            "CBContentCheckDisabledForRepliedOrForwardedMail");
  CBdeleteadv = Named(new QCheckBox(QStringLiteral("Delete Advertisement eMails")), "CBdeleteadv");
  btnsave = Named(new QPushButton(QStringLiteral("Save")), "btnsave");
  btnexit = Named(new QPushButton(QStringLiteral("Exit")), "btnexit");
  auto* layout = new QVBoxLayout(this);
  for (QCheckBox* b :
       {cborignaltouser, cbchkcontent, cbchkhtml, CBContentCheckDisabledForRepliedOrForwardedMail, CBdeleteadv}) {
    layout->addWidget(b);
    // clicked follows a click, not setChecked(), so Readdetails() and the merge in Writedetails()
    // can move ticks without marking the dialog changed.
    connect(b, &QCheckBox::clicked, this, [this] {
      modified_ = true;
      btnsave->setEnabled(true);
    });
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnsave);
  buttons->addWidget(btnexit);
  layout->addLayout(buttons);
  // Writedetails() leaves modified_ and the button alone, so its caller sets them: both are
  // cleared before the save and put back if it fails, which keeps the changes savable and the
  // closing question alive.
  connect(btnsave, &QPushButton::clicked, this, [this] {
    modified_ = false;
    btnsave->setEnabled(false);
    if (!Writedetails()) {
      modified_ = true;
      btnsave->setEnabled(true);
    }
  });
  connect(btnexit, &QPushButton::clicked, this, [this] { close(); });
  callan();
  Readdetails();
  modified_ = false;
  btnsave->setEnabled(false);
}

void Tfrmcctrladv::callan() { LoadFormTexts(kCctrlAdvLoader, this, ctx_); }

void Tfrmcctrladv::showEvent(QShowEvent* event) {
  callan();
  QDialog::showEvent(event);
}

// The order differs from the one on screen: CBContentCheckDisabledForRepliedOrForwardedMail is
// index 0 here but the fourth box in the layout. Reordering this list or kSwitches alone would
// store a tick under another switch's key.
std::array<QCheckBox*, 5> Tfrmcctrladv::boxes() const {
  return {CBContentCheckDisabledForRepliedOrForwardedMail, cborignaltouser, cbchkcontent, cbchkhtml, CBdeleteadv};
}

void Tfrmcctrladv::Readdetails() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  const std::array<QCheckBox*, 5> box = boxes();
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    box[i]->setChecked(ReadOn(*kSwitches[i], reader));
    // Both forms are kept because different stored texts can show the same tick: a missing
    // "CheckHTMLforContent" and a stored "1" are both on.
    loaded_[i] = {ReadSetting(*kSwitches[i], reader), box[i]->isChecked()};
  }
}

bool Tfrmcctrladv::Writedetails() {
  const auto failed = [this] {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return false;
  };
  // No other console's save comes between the re-read and the writes;
  // taken before any writer's lock.
  const SettingsSaveLock lock;
  if (!lock.held()) return failed();
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  const SettingWriter writer = files.Writer();
  const std::array<QCheckBox*, 5> box = boxes();
  bool ok = true;
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    // A switch another console saved since, and this dialog left as it
    // showed it, stays, and shows.
    if (TheirsSince(loaded_[i], box[i]->isChecked(), ReadSetting(*kSwitches[i], reader))) {
      // Example: loaded as "1" and ticked, since saved as "0" elsewhere, still ticked here: the
      // tick is cleared and the write below stores "0" again. A box changed here is not touched
      // and wins.
      box[i]->setChecked(ReadOn(*kSwitches[i], reader));
    }
    // WriteOn() stands before "&& ok" so that one failed write does not skip the remaining
    // switches.
    ok = WriteOn(*kSwitches[i], writer, box[i]->isChecked()) && ok;
  }
  if (!ok) return failed();
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    // Reached only when all writes succeeded; it makes the saved state the base for the next save.
    // After a failure the earlier base stays for the retry.
    loaded_[i] = {ReadSetting(*kSwitches[i], reader), box[i]->isChecked()};
  }
  return true;
}

void Tfrmcctrladv::closeEvent(QCloseEvent* event) {
  const QString question = FormTexts::of(this)->message(QStringLiteral("MSGDoyouwishtosavechanges"));
  // Evaluated left to right: an unchanged dialog asks nothing, an answer other than Yes drops the
  // changes, and only Yes saves.
  if (modified_ && ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, question) == u"Yes" && !Writedetails()) {
    event->ignore();  // said in the save's box; the dialog stays open with its changes
    return;
  }
  modified_ = false;
  event->accept();
  // The result is Rejected even after a save, so it does not tell a caller whether anything was
  // written. done() is called directly because reject() is overridden to call close(), which would
  // lead back here.
  done(QDialog::Rejected);
}

}  // namespace px
