// TFrmaddproblem: the "Please type your Problem here ..." dialog.
#include "tools/tarrist/problem_dialog.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/show_message.h"
#include "desktop/common/text_codec.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "utility/setting_catalogue.h"

namespace px::tarrist {

namespace {

constexpr int kWidth = 490;
constexpr int kHeight = 347;
// Used only outside the family mode, where the hidden mail fields leave their room to the
// description.
constexpr int kProblemHeightAlone = 283;  // the description without the mail fields

// Trimming makes a setting of blanks count as empty, so the fallback in FormShow applies to it
// too.
QString readSetting(const SettingKey& key, const SettingReader& reader) {
  return fromLocalPath(ReadText(key, reader)).trimmed();
}

bool writeSetting(const SettingKey& key, const SettingWriter& writer, const QString& value) {
  return WriteText(key, writer, toLocalPath(value));
}

}  // namespace

TFrmaddproblem::TFrmaddproblem(const DesktopContext& ctx, bool family, QWidget* parent)
    : QDialog(parent), ctx_(ctx), family_(family) {
  setObjectName(QStringLiteral("TFrmaddproblem"));
  setWindowTitle(QStringLiteral("Please type your Problem here ..."));
  setFixedSize(kWidth, kHeight);

  auto* layout = new QVBoxLayout(this);
  RVproblem = new QTextEdit(this);
  RVproblem->setObjectName(QStringLiteral("RVproblem"));
  // Pasted formatting is dropped, because only plain text is loaded and read back.
  RVproblem->setAcceptRichText(false);
  RVproblem->setLineWrapMode(QTextEdit::NoWrap);
  RVproblem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RVproblem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(RVproblem, 1);

  auto* grid = new QGridLayout;
  // Makes one label and edit pair and stores both through the member references passed in. The
  // pair takes two grid columns, so the second pair of a row starts at column 2.
  auto field = [&](QLabel*& label, QLineEdit*& edit, const char* name, const char* caption, int row, int col) {
    label = new QLabel(QString::fromLatin1(caption), this);
    // Skipping the "ed" prefix turns "edmailfrom" into "lblmailfrom".
    label->setObjectName(QStringLiteral("lbl") + QString::fromLatin1(name + 2));
    edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    label->setBuddy(edit);
    grid->addWidget(label, row, col);
    grid->addWidget(edit, row, col + 1);
  };
  field(lblmailfrom, edmailfrom, "edmailfrom", "Mail From", 0, 0);
  field(lblmailto, edmailto, "edmailto", "Mail to ", 0, 2);
  field(lblwartosmtp, edwartosmtp, "edwartosmtp", "SMTP Server", 1, 0);
  field(lblwartoport, edwartoport, "edwartoport", "SMTP Port", 1, 2);
  layout->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  Btnok = new QPushButton(QStringLiteral("OK"), this);
  Btnok->setObjectName(QStringLiteral("Btnok"));
  Btnok->setDefault(true);
  btncancel = new QPushButton(QStringLiteral("Cancel"), this);
  btncancel->setObjectName(QStringLiteral("btncancel"));
  buttons->addWidget(Btnok);
  buttons->addWidget(btncancel);
  layout->addLayout(buttons);
  connect(Btnok, &QPushButton::clicked, this, &TFrmaddproblem::BtnokClick);
  connect(btncancel, &QPushButton::clicked, this, &TFrmaddproblem::btncancelClick);

  // The description of an earlier run; one that cannot be read is said
  // aloud, never shown as empty.
  const QString problem = resolvedPath(problemFile());
  if (file_exists(toLocalPath(problem))) {
    QString why;
    if (const auto text = readTextFile(problem, &why)) {
      // The editor is given bare line feeds: "a\r\nb" in the file arrives as "a\nb".
      RVproblem->setPlainText(QString(text->text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    } else {
      ShowBmpMessage(ctx_, 1, ctx_.captions.error, QStringLiteral("%1 cannot be read: %2.").arg(problem, why));
    }
  }
  // Comes last because it shows, hides and fills the widgets made above. The settings are
  // therefore read while the dialog is built, not when it is run.
  FormShow();
}

// Loading and saving both take the path from here, so a description saved by one run is found by
// the next.
QString TFrmaddproblem::problemFile() const { return ctx_.appDir + QStringLiteral("log/Problem.txt"); }

// Fits the dialog to its mode. Without the family mode the mail fields are hidden and the settings
// are not read at all.
void TFrmaddproblem::FormShow() {
  for (QWidget* w : std::initializer_list<QWidget*>{lblmailfrom, edmailfrom, lblmailto, edmailto, lblwartosmtp,
                                                    edwartosmtp, lblwartoport, edwartoport})
    w->setVisible(family_);
  if (!family_) {
    RVproblem->setFixedHeight(kProblemHeightAlone);
    return;
  }
  // setFixedHeight sets both the minimum and the maximum, so both are released here to let the
  // layout size the editor around the mail fields.
  RVproblem->setMinimumHeight(0);
  RVproblem->setMaximumHeight(QWIDGETSIZE_MAX);
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  QString from = readSetting(keys::debinf::kWarningMailsFromUser, reader);
  QString to = readSetting(keys::debinf::kAdminEmailID, reader);
  // Each address falls back by itself: a sender from the debug settings can stand beside a
  // recipient from the general ones. The SMTP fields have the general settings as their only
  // source.
  if (from.isEmpty()) from = readSetting(keys::general::kWarningMailsFromUser, reader);
  if (to.isEmpty()) to = readSetting(keys::general::kAdminEmailID, reader);
  edmailfrom->setText(from);
  edmailto->setText(to);
  edwartosmtp->setText(readSetting(keys::general::kWarningsToSmtpServer, reader));
  edwartoport->setText(readSetting(keys::general::kWarningsToSmtpPort, reader));
}

// Checks come before any write, so a refused address leaves the settings and the problem file as
// they were. The addresses go to the debug settings, which FormShow prefers on the next run, and
// the general addresses stay unchanged; the SMTP values go back to the general settings they came
// from.
void TFrmaddproblem::BtnokClick() {
  if (family_) {
    for (QLineEdit* edit : {edmailfrom, edmailto}) {
      // The sender is checked first, and the first bad address gets the message and the focus. The
      // return then keeps the dialog open with ok_ still false.
      if (IsValidEmailAddress(edit->text())) continue;
      ShowBmpMessage(ctx_, 1, ctx_.captions.error, QStringLiteral("Invalid eMail Address"));
      edit->setFocus();
      return;
    }
    const SettingFiles files(toLocalPath(ctx_.appDir));
    const SettingWriter writer = files.Writer();
    // The mail fields are the user's own: a value an ini line cannot hold
    // is refused by the writer and the old one stays.
    (void)writeSetting(keys::general::kWarningsToSmtpServer, writer, edwartosmtp->text().trimmed());
    (void)writeSetting(keys::general::kWarningsToSmtpPort, writer, edwartoport->text().trimmed());
    (void)writeSetting(keys::debinf::kWarningMailsFromUser, writer, edmailfrom->text());
    (void)writeSetting(keys::debinf::kAdminEmailID, writer, edmailto->text());
  }
  // Set before the description is saved, so a failed save does not turn the answer into a cancel.
  ok_ = true;
  const QString file = resolvedPath(problemFile());
  // The old text goes first and empty text is not saved, so clearing the editor and pressing OK
  // leaves no description behind for the next run to load.
  delete_file(toLocalPath(file));
  if (!RVproblem->toPlainText().isEmpty()) {
    // The log folder may not exist yet; it is made only when there is text to put in it.
    make_group_folders(toLocalPath(ctx_.appDir + QStringLiteral("log")));
    if (!SaveListToFile(RVproblem, resolvedPath(problemFile()))) {
      // The description is lost for this run; the collection goes on.
    }
  }
  accept();
}

// Nothing is written on this path: settings and an earlier description stay as they are.
void TFrmaddproblem::btncancelClick() {
  ok_ = false;
  reject();
}

// The result comes from ok_ alone. It is reset first, so a dialog dismissed without either button,
// such as with Escape, counts as cancelled.
bool TFrmaddproblem::ShowProblemDialog() {
  ok_ = false;
  runMessageBox(*this);
  return ok_;
}

// The captions and the answer words are parallel lists: the first of each belongs to OK, the
// second to Cancel.
MessageBoxRequest TFrmaddproblem::request() const {
  return {ctx_.program,
          1,
          windowTitle(),
          RVproblem->toPlainText(),
          {Btnok->text(), btncancel->text()},
          {QStringLiteral("Ok"), QStringLiteral("Cancel")}};
}

// Clicking the real button runs the same checks as a user's click, so "ok" with a bad address in
// the family mode leaves the dialog open. Case is ignored, and every word other than "Ok" cancels.
void TFrmaddproblem::answerWith(const QString& word) {
  if (word.compare(u"Ok", Qt::CaseInsensitive) == 0) {
    Btnok->click();
  } else {
    btncancel->click();
  }
}

// Reflects the last button handled; until OK has gone through it says "Cancel".
QString TFrmaddproblem::answerWord() const { return ok_ ? QStringLiteral("Ok") : QStringLiteral("Cancel"); }

}  // namespace px::tarrist
