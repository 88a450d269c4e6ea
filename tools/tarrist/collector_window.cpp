// Tzip: the debug-information collector's window.
#include "tools/tarrist/collector_window.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "desktop/common/local_path.h"
#include "desktop/common/report_mailer.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/tarrist/collect.h"
#include "tools/tarrist/debug_zip.h"
#include "tools/tarrist/problem_dialog.h"
#include "utility/setting_catalogue.h"

namespace px::tarrist {

Tzip::Tzip(const DesktopContext& ctx, bool family, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ctx_(ctx), family_(family) {
  setObjectName(QStringLiteral("Tzip"));
  setFixedSize(348, 74);
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(QStringLiteral("Accumulating compression details..."), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setVisible(false);
  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("progress"));
  progress->setRange(0, 100);
  progress->setValue(0);
  layout->addWidget(Label1);
  layout->addWidget(progress);
}

QString Tzip::archivePath() const {
  return ctx_.appDir + (family_ ? QStringLiteral("Debug/debugivk.zip") : QStringLiteral("Debug/debugpxl.zip"));
}

bool Tzip::FormCreate() {
  const std::string app = toLocalPath(ctx_.appDir);
  if (::chdir(app.c_str()) != 0) {
    // The paths below are absolute; the current directory only matters to
    // the programs started from here, which get theirs explicitly.
  }
  ok_ = false;
  // The archive holds the installation's settings: its folder is the
  // owner's and the product group's only.
  const std::string debug = resolve_case(app + "Debug");
  if (!directory_exists(debug)) create_directory(debug);
  if (!make_private(debug)) {
    // Another user's folder: the archive itself is still written private.
  }
  for (const char* name : {"debugpxl.zip", "debugivk.zip"}) {
    const std::string archive = resolve_case(app + "Debug/" + name);
    if (!path_exists(archive) || delete_file(archive)) continue;
    ShowBmpMessage(ctx_, 1, ctx_.captions.information,
                   QStringLiteral("Unable to delete older %1!").arg(QString::fromLatin1(name).toUpper()));
    return false;
  }
  setWindowTitle(family_ ? QStringLiteral("Ivrel Debug") : QStringLiteral("Parcelox Debug"));
  return true;
}

void Tzip::FormShow() {
  TFrmaddproblem dlg(ctx_, family_, this);
  ok_ = dlg.ShowProblemDialog();
}

void Tzip::FormActivate() {
  if (!ok_) {
    close();
    return;
  }
  busy_ = true;
  std::vector<std::string> items;
  if (Selectfilestozip(&items)) Execute(items);
  busy_ = false;
  close();
}

void Tzip::closeEvent(QCloseEvent* event) {
  // The collection finishes before the window may go.
  if (busy_) {
    event->ignore();
  } else {
    event->accept();
  }
}

void Tzip::setStatus(const QString& text) {
  Label1->setText(text);
  QCoreApplication::processEvents();
}

bool Tzip::Selectfilestozip(std::vector<std::string>* items) {
  const std::string app = toLocalPath(ctx_.appDir);
  Label1->setVisible(true);
  setStatus(Label1->text());
  // The report is written afresh, so the archive never carries a stale one.
  const QString tesquin = fromLocalPath(resolve_case(app + "tesquin"));
  RunAndWaitPumping(u'"' + tesquin + u'"', QStringLiteral("/E"), ctx_.appDir, 1, true);

  if (!file_exists(resolve_case(app + "parcelox.ini"))) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.information, QStringLiteral("Cannot find Parcelox.ini"));
    return false;
  }
  CollectOptions options;
  options.appDir = app;
  options.status = [this](const std::string& text) { setStatus(fromLocalPath(text)); };
  options.pump = [] { QCoreApplication::processEvents(); };
  const Selection selection = SelectFiles(options);
  *items = selection.items();
  if (selection.registryFault().failed()) {
    // The package is still made: support needs it most when the machine is
    // in trouble, and learns from this what it lacks.
    ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                   QStringLiteral("The registry cannot be read: %1. The debug information lacks the mail server's "
                                  "files that the registry names.")
                       .arg(fromLocalPath(selection.registryFault().why)));
  }
  return true;
}

void Tzip::Execute(const std::vector<std::string>& items) {
  const std::string app = toLocalPath(ctx_.appDir);
  const std::string archive = toLocalPath(archivePath());
  std::string error;
  std::vector<std::string> leftOut;
  bool made = false;
  {
    // The copies are staged outside the installation, in a folder only
    // this user can read: what a killed run leaves there is its own to
    // clear, and its next run does.
    const std::string temp = temp_path();
    StagingFolder staging(temp);
    if (!staging.valid()) {
      error = "cannot make a staging folder in " + temp + ": " + std::strerror(errno);
    } else {
      const std::vector<ZipEntry> entries = staging.stage(ExpandSelection(items), app, &leftOut);
      ZipProgress report;
      report.count = [this](int files) { setStatus(QStringLiteral("Processing %1 files").arg(files)); };
      report.total = [this](std::int64_t bytes) {
        divisor_ = bytes / INT_MAX + 1;
        progress->setRange(0, static_cast<int>(bytes / divisor_));
        progress->setValue(0);
      };
      report.file = [this](const std::string& name, std::int64_t bytes) {
        progress->setValue(progress->value() + static_cast<int>(bytes / divisor_));
        setStatus(QStringLiteral("Compressing file ") + fromLocalPath(name).toLower() + QStringLiteral("..."));
      };
      made = WriteZip(archive, entries, report, &error);
    }
  }
  if (!made) {
    // Never report a debug package that is not there.
    setStatus(QStringLiteral("Unable to create the debug archive"));
    ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                   QStringLiteral("Unable to create the debug archive: ") + fromLocalPath(error));
    return;
  }
  if (!leftOut.empty()) {
    // The package goes all the same; support learns what it lacks.
    QString lines;
    for (const std::string& line : leftOut) lines += u'\n' + fromLocalPath(line);
    ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                   QStringLiteral("These files cannot be read whole and are not in the debug information:") + lines);
  }

  const QString target = family_ ? QStringLiteral("Ivrel") : QStringLiteral("Parcelox");
  const QString answer =
      ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation,
                     QStringLiteral("Do you wish to send the debug information to %1 Administrator?").arg(target));
  const SettingFiles files(app);
  if (answer == u"Yes" && !trim(ReadText(keys::general::kAdminEmailID, files.Reader())).empty()) MailTarrist();
  setStatus(QStringLiteral("Completed!"));
}

void Tzip::MailTarrist() {
  const std::string app = toLocalPath(ctx_.appDir);
  const std::string fennock = resolve_case(app + "fennock");
  if (!file_exists(fennock)) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                   QStringLiteral("Cannot find FENNOCK.EXE! Unable to mail debug information"));
    return;
  }
  const SettingFiles files(app);
  const SettingReader reader = files.Reader();
  std::string from = trim(ReadText(keys::general::kWarningMailsFromUser, reader));
  std::string to = trim(ReadText(keys::general::kAdminEmailID, reader));
  if (family_) {
    const std::string familyFrom = trim(ReadText(keys::debinf::kWarningMailsFromUser, reader));
    const std::string familyTo = trim(ReadText(keys::debinf::kAdminEmailID, reader));
    if (!familyFrom.empty()) from = familyFrom;
    if (!familyTo.empty()) to = familyTo;
  }
  const std::string domain = trim(ReadText(keys::general::kLocalDomain, reader));
  if (from.find('@') == std::string::npos) from += "@" + domain;
  const std::string reportDir = no_trailing_slash(trim(ReadText(keys::general::kReportDirectory, reader)));
  const std::string reportLog = reportDir.empty() ? std::string("report.log") : join_path(reportDir, "report.log");
  const std::string subject = (family_ ? "Ivrel Debug files from " : "Parcelox Debug files from ") + domain;

  // The mailer is waited for, so that a mail that does not go is said
  // before the collector ends.
  setStatus(QStringLiteral("Mailing the debug information..."));
  ReportMailer mailer(fromLocalPath(fennock),
                      {fromLocalPath(from), fromLocalPath(to), fromLocalPath(subject), QString(),
                       fromLocalPath(reportLog), archivePath()},
                      ctx_.appDir);
  mailer.waitPumping();
  if (!mailer.sent()) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                   QStringLiteral("Unable to mail the debug information: ") + mailer.failure());
  }
}

}  // namespace px::tarrist
