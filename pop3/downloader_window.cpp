// TForm1: the window of the POP3 downloader quenby.
#include "pop3/downloader_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "desktop/common/clock.h"
#include "desktop/common/local_path.h"
#include "desktop/common/shell.h"
#include "desktop/common/show_message.h"
#include "platform/error.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "pop3/error_window.h"
#include "pop3/sender_quick_add.h"
#include "pop3/subject_quick_add.h"
#include "utility/comma_text.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"

namespace px::quenby {

using pop3::SessionClient;
using pop3::TPop3Cli;
using pop3::TPop3ProtocolState;
using pop3::TPop3Request;
namespace ps = keys::popserv;

// The session's client: the window's POP3 component.
class TForm1::ClientLink : public SessionClient {
 public:
  // Keeps just a reference, so the client must outlive the link.
  explicit ClientLink(TPop3Cli& client) : c_(client) {}

  // True means that the call threw nothing. How the connection went comes later through
  // requestDone, which the window passes to the session.
  bool Connect(const Login& login) override {
    c_.Host = login.host;
    c_.Port = login.port;
    c_.UserName = login.user;
    c_.PassWord = login.password;
    c_.OutputForSMTPServer = login.keep_stuffed ? 1 : 0;
    return Call(&TPop3Cli::Connect);
  }
  // Number and line count are set for each command, also for those that take neither. There is no
  // default case, so the compiler can warn of a command left out; a value outside the enum ends in
  // false.
  bool Send(Command command, int number, int lines) override {
    c_.MsgNum = number;
    c_.MsgLines = lines;
    switch (command) {
      case Command::kUser:
        return Call(&TPop3Cli::User);
      case Command::kPass:
        return Call(&TPop3Cli::Pass);
      case Command::kStat:
        return Call(&TPop3Cli::Stat);
      case Command::kUidl:
        return Call(&TPop3Cli::Uidl);
      case Command::kList:
        return Call(&TPop3Cli::List);
      case Command::kTop:
        return Call(&TPop3Cli::Top);
      case Command::kRetr:
        return Call(&TPop3Cli::Retr);
      case Command::kDele:
        return Call(&TPop3Cli::Dele);
      case Command::kNoop:
        return Call(&TPop3Cli::Noop);
      case Command::kQuit:
        return Call(&TPop3Cli::Quit);
    }
    return false;
  }
  bool Connected() const override { return c_.Connected(); }
  std::int64_t MessageCount() const override { return c_.MsgCount(); }
  const std::string& ErrorMessage() const override { return c_.ErrorMessage(); }
  const std::string& LastResponse() const override { return c_.LastResponse(); }

 private:
  // Turns the client's exception into a false return, so the session handles a refused request
  // without a try block. Other exceptions pass through.
  bool Call(void (TPop3Cli::*call)()) {
    try {
      (c_.*call)();
      return true;
    } catch (const pop3::Pop3Exception&) {
      return false;
    }
  }
  TPop3Cli& c_;
};

namespace {

// Spelled out here so that the stamps have English month names whatever the locale; indexed with
// month() - 1.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "dd mmm yyyy hh:mm:ss" of Quenby.log.
std::string RunStamp() {
  const QDateTime t = px::now();
  return t.toString(QStringLiteral("dd ")).toStdString() + kMonths[t.date().month() - 1] +
         t.toString(QStringLiteral(" yyyy hh:mm:ss")).toStdString();
}

// Opens a log named by a setting for appending, found whatever its letter
// case (or created, the product group's; never through a link); -1 on
// failure (errno set).
int OpenLog(const std::string& path) { return open_group_file(resolve_case(path), O_WRONLY | O_CREAT | O_APPEND); }

// Line and line break go out in a single write to a file opened with O_APPEND, so the text lands
// at the end even when another run writes to the same log. A short write counts as failure.
bool AppendLine(const std::string& path, const std::string& line) {
  const int fd = OpenLog(path);
  if (fd < 0) return false;
  const std::string text = line + "\r\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A log that is not open has fd -1 and is passed over, so callers need not check. A failed write
// is not reported: these logs do not stop a run, unlike Quenby.log.
void WriteFd(int fd, const std::string& line) {
  if (fd < 0) return;
  const std::string text = line + "\r\n";
  if (::write(fd, text.data(), text.size()) < 0) return;
}

// The account as a log line: its fields as comma text, the password left out.
std::string EntryText(const pop3::PopAccount& a) {
  std::vector<std::string> items = {a.host,        a.user,    "****", a.id,
                                    a.keep_days,   a.size_kb, "2",    std::to_string(static_cast<int>(a.type)),
                                    a.message_path};
  items.insert(items.end(), a.targets.begin(), a.targets.end());
  return OneLineText(JoinCommaText(items));
}

// Draws an envelope in code, so no image file is needed: two lines from the upper corners meet at
// (16, 18) as its flap.
QIcon OwnIcon() {
  QPixmap pix(32, 32);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(40, 110, 190));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(2, 6, 28, 20, 4, 4);
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(4, 9, 16, 18);
  p.drawLine(16, 18, 28, 9);
  return QIcon(pix);
}

const std::string kStars(76, '*');
const std::string kDashes(76, '-');

}  // namespace

// getfromaddress is given a whole header line, hence the "from:" put in front, and in lower case.
// If it finds no address, the trimmed field is used with its own letter case.
std::string QuickAddSenderOf(const std::string& from_field) {
  const std::string sender = pop3::getfromaddress(to_lower_ascii("from:" + from_field));
  return sender.empty() ? trim(from_field) : sender;
}

// Builds the window and wires it up but starts nothing: the timers stay off until FormCreate has
// read the settings.
TForm1::TForm1(const QuenbyContext& ctx, QWidget* parent)
    : QMainWindow(parent), ctx_(ctx), link_(std::make_unique<ClientLink>(mypop)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("QUENBY - POP3 Downloader Ver 1.0"));
  setWindowIcon(OwnIcon());
  dir_ = no_trailing_slash(toLocalPath(ctx_.desktop.appDir));

  auto* central = new QWidget(this);
  auto* grid = new QGridLayout(central);
  auto label = [&](const QString& name, const QString& text) {
    auto* l = new QLabel(text, central);
    l->setObjectName(name);
    // Account names and the like are shown as they are; with automatic detection Qt could take
    // such text for markup.
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  grid->addWidget(label(QStringLiteral("Label1"), QStringLiteral("Account :")), 0, 0);
  lblaccount = label(QStringLiteral("lblaccount"), QString());
  grid->addWidget(lblaccount, 0, 1, 1, 3);
  grid->addWidget(label(QStringLiteral("Label2"), QStringLiteral("Messages :")), 1, 0);
  lblmsgcount = label(QStringLiteral("lblmsgcount"), QString());
  grid->addWidget(lblmsgcount, 1, 1);
  grid->addWidget(label(QStringLiteral("Label3"), QStringLiteral("Message No :")), 1, 2);
  lblmsgno = label(QStringLiteral("lblmsgno"), QString());
  grid->addWidget(lblmsgno, 1, 3);
  grid->addWidget(label(QStringLiteral("Label4"), QStringLiteral("Size :")), 2, 0);
  lblsize = label(QStringLiteral("lblsize"), QString());
  grid->addWidget(lblsize, 2, 1);
  ProgressBar1 = new QProgressBar(central);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setValue(0);
  grid->addWidget(ProgressBar1, 3, 0, 1, 4);
  Button1 = new QPushButton(QStringLiteral("&Exit"), central);
  Button1->setObjectName(QStringLiteral("Button1"));
  btndetails = new QPushButton(QStringLiteral("Details <<"), central);
  btndetails->setObjectName(QStringLiteral("btndetails"));
  grid->addWidget(btndetails, 4, 0);
  grid->addWidget(Button1, 4, 3);
  grid->addWidget(label(QStringLiteral("Label5"), QStringLiteral("From :")), 5, 0);
  edfrom = new QLineEdit(central);
  edfrom->setObjectName(QStringLiteral("edfrom"));
  edfrom->setReadOnly(true);
  grid->addWidget(edfrom, 5, 1, 1, 2);
  btnaddfrom = new QPushButton(QStringLiteral("Add"), central);
  btnaddfrom->setObjectName(QStringLiteral("btnaddfrom"));
  grid->addWidget(btnaddfrom, 5, 3);
  grid->addWidget(label(QStringLiteral("Label6"), QStringLiteral("Subject :")), 6, 0);
  edsubject = new QLineEdit(central);
  edsubject->setObjectName(QStringLiteral("edsubject"));
  edsubject->setReadOnly(true);
  grid->addWidget(edsubject, 6, 1, 1, 2);
  btnaddsubject = new QPushButton(QStringLiteral("Add"), central);
  btnaddsubject->setObjectName(QStringLiteral("btnaddsubject"));
  grid->addWidget(btnaddsubject, 6, 3);
  setCentralWidget(central);
  setFixedWidth(430);

  usertimer.setEnabled(false);
  // The next account (or the run's end) follows at once.
  usertimer.setInterval(1);
  timeout.setEnabled(false);
  Dnstimer.setEnabled(false);
  // Ten seconds between host checks while the name resolves; DnsLookupDone shortens this after a
  // failure.
  Dnstimer.setInterval(10000);
  connect(&usertimer, &WindowTimer::timeout, this, &TForm1::usertimerTimer);
  connect(&timeout, &WindowTimer::timeout, this, &TForm1::timeoutTimer);
  connect(&Dnstimer, &WindowTimer::timeout, this, &TForm1::DnstimerTimer);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(btndetails, &QPushButton::clicked, this, &TForm1::btndetailsClick);
  connect(btnaddfrom, &QPushButton::clicked, this, &TForm1::btnaddfromClick);
  connect(btnaddsubject, &QPushButton::clicked, this, &TForm1::btnaddsubjectClick);

  // The client's notices go to the session of the account being served.
  const auto to_session = [this](auto call) {
    // Makes a slot from a session method. session_ is looked up when the signal arrives, not when
    // it is connected, so one connection serves all accounts and a notice between two sessions is
    // dropped.
    return [this, call](auto... args) {
      if (session_) ((*session_).*call)(args...);
    };
  };
  using pop3::DownloadSession;
  connect(&mypop, &TPop3Cli::requestDone, this, [this](TPop3Request, int error) {
    if (session_) session_->RequestDone(error);
  });
  connect(&mypop, &TPop3Cli::sessionClosed, this, to_session(&DownloadSession::Closed));
  connect(&mypop, &TPop3Cli::display, this, &TForm1::mypopDisplay);
  connect(&mypop, &TPop3Cli::messageBegin, this, to_session(&DownloadSession::MessageBegin));
  // The signal carries no text. The line is read from the client at once, before the next one
  // replaces it.
  connect(&mypop, &TPop3Cli::messageLine, this, [this] {
    if (session_) session_->MessageLine(mypop.LastResponse());
  });
  connect(&mypop, &TPop3Cli::messageEnd, this, to_session(&DownloadSession::MessageEnd));
  connect(&mypop, &TPop3Cli::uidlLine, this, [this] {
    if (session_) session_->UidlLine(mypop.MsgNum, mypop.MsgUidl());
  });
  connect(&mypop, &TPop3Cli::listLine, this, [this] {
    if (session_) session_->ListLine(mypop.MsgNum, mypop.MsgSize());
  });
  connect(&mypop, &TPop3Cli::listEnd, this, to_session(&DownloadSession::ListEnd));
}

TForm1::~TForm1() {
  // Disconnected first, so that nothing the client still sends reaches a window half taken down.
  // The session goes before the account log because its log callback writes there.
  mypop.disconnect(this);
  session_.reset();
  CloseAccountLog();
  CloseDebugLog();
}

// ---- Start-up --------------------------------------------------------------------------------

bool TForm1::FormCreate() {
  // False means there is no run to start: another instance holds the lock, or readini has logged
  // why it failed. The order matters, for the clean-up steps need the settings and accounts that
  // readini loads.
  const SettingReader reader = SettingFiles(dir_).Reader();
  // Just the value 0 limits the program to one instance. Quenby.lck is opened without sharing and
  // held until EndRun, so a second instance fails to open it.
  if (trim(ReadText(ps::kMultipleInstance, reader)) == "0") {
    instance_lock_ = File::open(join_path(dir_, "Quenby.lck"), GENERIC_WRITE, FILE_SHARE_NONE, Disposition::OpenAlways);
    if (!instance_lock_) return false;
  }
  Apptoicon(true);
  // "/a" in either letter case must be the sole argument; with a second one the run is not
  // automatic.
  automatic_ = ctx_.arguments.size() == 1 && ctx_.arguments[0].compare(QStringLiteral("/a"), Qt::CaseInsensitive) == 0;
  hidden_ = automatic_ || trim(ReadText(ps::kHiddenMode, reader)) == "1";
  set_current_directory(dir_);
  if (!readini()) return false;
  FinishBatches();
  SweepStaleFiles();
  // A hidden window gets no show event, so the work tied to the first showing is done here.
  if (hidden_) FirstPaint();
  btnaddfrom->setEnabled(false);
  btnaddsubject->setEnabled(false);
  // Timers come last: the first tick of usertimer serves the first account, and everything it uses
  // must be loaded by then.
  Dnstimer.setEnabled(true);
  usertimer.setEnabled(true);
  return true;
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Put off to the event loop so that the window can appear before a program is started. painted_
  // keeps later showings from doing it again.
  if (!painted_) QTimer::singleShot(0, this, [this] { FirstPaint(); });
}

void TForm1::FirstPaint() {
  if (painted_) return;
  painted_ = true;
  bool started = false;
  if (settings_.execute_cobbet) {
    const QString dir = QString::fromStdString(settings_.ostrane_path);
    // ShellExecute follows the Windows rule that a result above 32 means success.
    started =
        ShellExecute(QStringLiteral("open"), QString::fromStdString(join_path(settings_.ostrane_path, "cobbet.exe")),
                     QString(), dir) > 32;
  }
  if (settings_.debug) {
    debug_fd_ = OpenLog(join_path(settings_.ostrane_path, "debug.log"));
    WriteFd(debug_fd_, "***************" + RunStamp() + "*****************");
    if (started) WriteFd(debug_fd_, "executed cobbet.exe");
  }
}

// Reads settings, accounts and lists in that order. False means that the run must not go on. An
// inactive program returns true with no accounts, and the first tick then finds the queue empty
// and quits.
bool TForm1::readini() {
  settings_ = pop3::ReadRunSettings(dir_);
  // An account file that cannot be read whole ends the run whatever it may
  // hold; bad settings only end an active one. The log says which file and
  // why.
  if (settings_.unreadable || (settings_.active && settings_.bad)) {
    Updatelog((settings_.unreadable ? "Error: " : "Error in Popserv.dat: ") + OneLineText(settings_.problem));
    failed_ = true;
    Apptoicon(false);
    return false;
  }
  for (const std::string& note : settings_.notes) {
    if (!Updatelog(OneLineText(note))) return false;
  }
  if (!settings_.active) return true;
  // Worked out in 64 bits and cut to an int: 40000 minutes would be 2,400,000,000 ms, more than
  // the 2,147,483,647 that an int holds.
  timeout.setInterval(
      TestScaled(static_cast<int>(std::min<std::int64_t>(std::int64_t{settings_.timeout_minutes} * 60000, INT_MAX))));
  LayoutDetails(settings_.details);
  std::vector<std::string> left_out;
  // Accounts that cannot be used are left out and logged one by one; the others are still served.
  for (auto& a : pop3::ReadAccounts(dir_, &left_out)) accounts_.push_back(std::move(a));
  for (const std::string& why : left_out) {
    if (!Updatelog("account left out - " + OneLineText(why))) return false;
  }
  lists_ = pop3::ReadRoutingLists(dir_);
  // The forwarding, routing, sender and subject lists live in the registry:
  // read as empty, they would let through what they stop.
  if (lists_.registry.failed()) {
    Updatelog("Error: the registry cannot be read: " + OneLineText(lists_.registry.why));
    failed_ = true;
    Apptoicon(false);
    return false;
  }
  return true;
}

// Completes what interrupted runs left, for accounts of any id found in the directory, also those
// no longer in the account file. A failure is logged and the next batch is tried.
void TForm1::FinishBatches() {
  if (!settings_.active || settings_.bad) return;
  for (const FindData& f : list_directory(join_path(dir_, "*.batch"))) {
    if (f.is_directory || f.size == 0) continue;
    // Cuts off the six characters of ".batch": "ID1.batch" gives ID1 and so the lock ID1.lck, the
    // same one ServeFirstAccount takes.
    const std::string id = f.name.substr(0, f.name.size() - 6);
    // The batch of an account another run serves is that run's.
    File lock = File::open(join_path(dir_, id + ".lck"), GENERIC_WRITE, FILE_SHARE_NONE, Disposition::OpenAlways);
    if (!lock) continue;
    int finished = 0;
    std::string why;
    if (!pop3::FinishBatch(join_path(dir_, f.name), &finished, &why))
      Updatelog("cannot finish the batch of spool files " + id + " left by an earlier run: " + OneLineText(why));
    else if (finished > 0)
      Updatelog("finished " + std::to_string(finished) + " spool files of " + id + " left by an earlier run");
    // The path is copied first, since the lock has to be closed before its file is deleted.
    const std::string path = lock.path();
    lock.close();
    delete_file(path);
  }
}

// Works in three steps: collect the files that batches name, list the message directories without
// repeats, then delete spool files there that no batch names.
void TForm1::SweepStaleFiles() {
  if (!settings_.active || settings_.bad) return;
  // Files a batch names are that batch's. While one batch cannot be read
  // whole, no file can be told to be no batch's: every one stays.
  std::vector<std::string> batched;
  for (const FindData& f : list_directory(join_path(dir_, "*.batch"))) {
    if (f.is_directory || f.size == 0) continue;
    std::string why;
    std::optional<std::vector<std::string>> files = pop3::BatchFiles(join_path(dir_, f.name), &why);
    if (!files) {
      Updatelog("files left by earlier runs stay: " + OneLineText(why));
      return;
    }
    for (auto& file : *files) batched.push_back(std::move(file));
  }
  std::vector<std::string> dirs = {settings_.message_path};
  for (const auto& a : accounts_) {
    // "*" is no directory of its own; the common message path is in the list already.
    if (a.message_path == "*") continue;
    if (std::none_of(dirs.begin(), dirs.end(),
                     [&](const std::string& d) { return pop3::SameDirectory(d, a.message_path); }))
      dirs.push_back(a.message_path);
  }
  for (const std::string& dir : dirs) {
    for (const FindData& f : list_directory(join_path(dir, "POP*.ms_"))) {
      // Only this program's names: "POP", digits, ".ms_".
      const std::string& n = f.name;
      // "POP123.ms_" has 10 characters and its first non-digit after POP at 6, which is 10 - 4, so
      // it matches. "POP12a.ms_" stops at 5 and is left alone. The minimum of 8 demands at least
      // one digit.
      if (f.is_directory || n.size() < 8 || !n.starts_with("POP") || !n.ends_with(".ms_") ||
          n.find_first_not_of("0123456789", 3) != n.size() - 4)
        continue;
      // Compared by name without directory, so a file that shares its name with a batched one
      // elsewhere stays too.
      if (std::any_of(batched.begin(), batched.end(), [&](const std::string& b) { return base_name(b) == n; }))
        continue;
      // A file a running download writes is held: it cannot be deleted.
      if (delete_file(join_path(dir, n)))
        Updatelog("removed " + OneLineText(join_path(dir, n)) + " left by an earlier run");
    }
  }
}

// Writes a line to Quenby.log, in the program's directory if no log path is set. False means that
// the line could not be written and the run has been ended, so a caller must return without
// starting anything more.
bool TForm1::Updatelog(const std::string& text) {
  if (AppendLine(join_path(settings_.log_path.empty() ? dir_ : settings_.log_path, "Quenby.log"),
                 RunStamp() + " " + text))
    return true;
  if (!finished_) {
    // The automatic run waits for no click: it says so on standard error
    // (the journal of whoever started it) and ends with a failure.
    if (automatic_) {
      std::fprintf(stderr, "quenby: Cannot access Quenby.log\n");
      failed_ = true;
    } else {
      ShowBmpMessage(ctx_.desktop, 1, QStringLiteral("Quenby"), QStringLiteral("Cannot access Quenby.log"));
    }
    // Set before the session is aborted: Ended looks at it and must not start the next account.
    aborting_ = true;
    if (session_) {
      // Read before Abort, which can change the answer; the client is aborted just for a session
      // that was still active.
      const bool active = session_->active();
      session_->Abort();
      if (active && mypop.ProtocolState() != TPop3ProtocolState::pop3Disconnected) mypop.Abort();
    }
    // EndRun, not Quit, because Quit may want to write to the log that has just failed.
    EndRun();
  }
  return false;
}

void TForm1::Writedetails() {
  const SettingFiles files(dir_);
  // Details is saved on each click and again at the end, so the next run opens with the same
  // layout.
  if (!WriteOn(ps::kDetails, files.Writer(), details_))
    Updatelog("cannot write Details into " + OneLineText(resolve_case(files.PathOf(SettingFile::kPopServDat))) +
              " (error " + std::to_string(last_error()) + ")");
}

void TForm1::LayoutDetails(bool shown) {
  details_ = shown;
  btndetails->setText(shown ? QStringLiteral("Details >>") : QStringLiteral("Details <<"));
  // Label5 and Label6 have no member and are found by the object names given in the constructor.
  // Renaming them there would make findChild return null, and the loop would call through it.
  for (QWidget* w : {static_cast<QWidget*>(edfrom), static_cast<QWidget*>(edsubject), static_cast<QWidget*>(btnaddfrom),
                     static_cast<QWidget*>(btnaddsubject), findChild<QWidget*>(QStringLiteral("Label5")),
                     findChild<QWidget*>(QStringLiteral("Label6"))})
    w->setVisible(shown);
  setFixedHeight(shown ? 209 : 157);
}

void TForm1::btndetailsClick() {
  LayoutDetails(!details_);
  Writedetails();
}

void TForm1::Apptoicon(bool add) {
  // Calls that change nothing return here, so the several ways to end a run may each take the icon
  // away.
  if (add == tray_shown_) return;
  tray_shown_ = add;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;  // kept here only
  if (add) {
    tray_ = std::make_unique<QSystemTrayIcon>(OwnIcon());
    tray_->setToolTip(trayTip());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::DoubleClick) {
        showNormal();
        raise();
      }
    });
    tray_->show();
  } else if (tray_) {
    tray_->hide();
    tray_.reset();
  }
}

void TForm1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimizing hides the window instead, once the event has been dealt with; a double click on the
  // tray icon brings it back.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) QTimer::singleShot(0, this, &QWidget::hide);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Spontaneous events come from the window system. A close() made by the program, or any close
  // after the run has ended, goes on to the lines below.
  if (event->spontaneous() && !finished_) {
    // Close from the window's menu: the window goes, the run goes on.
    event->ignore();
    hide();
    return;
  }
  Writedetails();
  Apptoicon(false);
  event->accept();
}

// ---- The run's end ---------------------------------------------------------------------------

void TForm1::CloseDebugLog() {
  if (debug_fd_ >= 0) ::close(debug_fd_);
  // -1 marks the log as closed, so a second call does not close a descriptor that may by then
  // belong to another file.
  debug_fd_ = -1;
}

void TForm1::WriteInvalidPassword() {
  // Holds the account named by the latest refusal; written when the run ends.
  if (!invalid_password_.empty()) Updatelog("Invalid password defined for account " + invalid_password_);
}

void TForm1::ReleaseAccountLock() {
  // Does nothing without a lock, so the paths that end an account can all call it. The path is
  // copied because the file is deleted after closing.
  if (!account_lock_) return;
  const std::string path = account_lock_.path();
  account_lock_.close();
  delete_file(path);
}

// The one place where a run ends. finished_ is set first, so a nested or second call returns at
// once and runFinished is sent once, after logs and locks have been let go.
void TForm1::EndRun() {
  if (finished_) return;
  finished_ = true;
  usertimer.setEnabled(false);
  timeout.setEnabled(false);
  Dnstimer.setEnabled(false);
  CloseDebugLog();
  CloseAccountLog();
  ReleaseAccountLock();
  Apptoicon(false);
  instance_lock_.close();
  emit runFinished();
}

// The ordinary end. Both writes come before EndRun; if one finds Quenby.log unwritable, Updatelog
// has ended the run already and the last call does nothing.
void TForm1::Quit() {
  CloseDebugLog();
  WriteInvalidPassword();
  Writedetails();
  EndRun();
}

// ---- The account loop ------------------------------------------------------------------------

void TForm1::usertimerTimer() {
  // Moves the account loop on by one step. The timer turns itself off, and Ended or SkipAccount
  // turns it on again when the account is done with.
  usertimer.setEnabled(false);
  if (finished_ || aborting_ || waiting_) return;
  ReleaseAccountLock();
  // The session is destroyed here and not in Ended, because Ended may be running inside a call
  // from that same session. Its repeat flag is taken before it goes.
  if (session_) {
    repeat_ = session_->repeat();
    session_.reset();
  }
  // On the first tick no account has been served, so none is removed. With A and B queued, tick 1
  // serves A, tick 2 drops A and serves B, tick 3 drops B and finds the queue empty.
  if (!first_tick_) {
    if (!repeat_) {
      if (!accounts_.empty()) accounts_.pop_front();
    } else if (!accounts_.empty()) {
      // The account stopped at the per-session limit: it is served again
      // after a pause.
      waiting_ = true;
      QTimer::singleShot(TestScaled(10000), this, [this] {
        waiting_ = false;
        // Exit may have been pressed during the pause.
        if (finished_ || aborting_) return;
        if (!Updatelog("processing account in loop - " + EntryText(accounts_.front()))) return;
        ServeFirstAccount();
      });
      return;
    }
  }
  first_tick_ = false;
  ServeFirstAccount();
}

void TForm1::SkipAccount(const pop3::PopAccount& account, const std::string& why) {
  // Without this a repeat left from the session before would keep the skipped account at the head
  // of the queue.
  repeat_ = false;
  if (!Updatelog("account skipped - " + EntryText(account) + ": " + OneLineText(why))) return;
  usertimer.setEnabled(true);
}

// Takes the account at the head through its checks, lock, left-over batch and log, then starts its
// session. A step that fails gives back the lock, if it was taken, and lets the timer move on.
void TForm1::ServeFirstAccount() {
  if (accounts_.empty()) {
    Quit();
    return;
  }
  const pop3::PopAccount& account = accounts_.front();
  if (const std::string why = pop3::Unservable(account); !why.empty()) return SkipAccount(account, why);

  // One run per account at a time.
  account_lock_ =
      File::open(join_path(dir_, account.id + ".lck"), GENERIC_WRITE, FILE_SHARE_NONE, Disposition::OpenAlways);
  // The file is opened without sharing, so failing to open it is taken to mean that another run
  // has this account. It is passed over, not waited for.
  if (!account_lock_) {
    Updatelog("account served by another run - " + EntryText(account));
    repeat_ = false;
    usertimer.setEnabled(true);
    return;
  }
  // A batch a run left half done goes first: its messages are recorded as
  // fetched, so they must be in the spool before the server is asked.
  {
    int finished = 0;
    std::string why;
    if (!pop3::FinishBatch(pop3::BatchPathFor(join_path(dir_, account.id + ".uid")), &finished, &why)) {
      ReleaseAccountLock();
      return SkipAccount(account, "its batch of spool files left by an earlier run cannot be finished: " + why);
    }
    if (finished > 0 && !Updatelog("finished " + std::to_string(finished) + " spool files of " + account.id +
                                   " left by an earlier run"))
      return;
  }

  const std::string log_path = pop3::AccountLogPath(settings_.log_path, account.user, account.host);
  account_fd_ = OpenLog(log_path);
  if (account_fd_ < 0) {
    // Saved at once, since closing and deleting the lock file can overwrite errno.
    const int err = errno;
    ReleaseAccountLock();
    return SkipAccount(account, "cannot open its log " + log_path + " (" + std::strerror(err) + ")");
  }
  AccountLog(kStars);
  AccountLog(pop3::AccountStamp(Now()) + " " + kBanner);

  // The session starts.
  dns_failures_ = 0;
  Dnstimer.setInterval(10000);
  // The window itself is the host the session calls back.
  pop3::SessionHost& host = *this;
  session_ = std::make_unique<pop3::DownloadSession>(
      dir_, settings_, account, lists_, [this](const std::string& l) { AccountLog(l); }, *link_, host);
  // Started after session_ is set, because the client's notices reach the session through that
  // member.
  session_->Start();
}

// ---- Logs ------------------------------------------------------------------------------------

void TForm1::AccountLog(const std::string& line) { WriteFd(account_fd_, line); }

void TForm1::CloseAccountLog() {
  if (account_fd_ >= 0) ::close(account_fd_);
  account_fd_ = -1;
}

void TForm1::mypopDisplay(const std::string& text) {
  // The open debug log serves as a switch here: the text itself goes to Quenby.log, and closing
  // the debug log stops it.
  if (settings_.debug && debug_fd_ >= 0) Updatelog(OneLineText(text));
}

// Starts a full new interval and notes the byte count at its beginning, against which timeoutTimer
// measures progress.
void TForm1::RestartTimeout() {
  timeout.setEnabled(false);
  window_bytes_ = mypop.BytesReceived();
  timeout.setEnabled(true);
}

// ---- Time-out, host check, Exit --------------------------------------------------------------

void TForm1::timeoutTimer() {
  timeout.setEnabled(false);
  if (!InSession() || finished_) return;
  // An answer still coming in at the minimum rate renews the window.
  const std::int64_t minimum = kMinimumRate * timeout.interval() / 1000;
  // The interval is in milliseconds, so a window of 60000 asks for 60 times kMinimumRate. At least
  // one byte is required, or a very short interval would round down to 0 and a silent server would
  // never time out.
  if (mypop.BytesReceived() - window_bytes_ >= std::max<std::int64_t>(minimum, 1)) {
    window_bytes_ = mypop.BytesReceived();
    timeout.setEnabled(true);
    return;
  }
  AccountLog("Error Occured :     User Timed Out, Very Less Bandwidth");
  CloseDebugLog();
  // A store that cannot be written is said in the account log by the
  // session itself; the mail of the session stays on the server either way.
  (void)session_->Drop();
}

void TForm1::DnstimerTimer() {
  if (!InSession() || !host_check_ || finished_) return;
  const std::string host = accounts_.front().host;
  // The lookup does not block. With this as its context the answer is dropped if the window is
  // gone, and host is copied because the queue may have moved on by then.
  QHostInfo::lookupHost(QString::fromStdString(host), this, [this, host](const QHostInfo& info) {
    DnsLookupDone(info.error() == QHostInfo::NoError, host);
  });
}

void TForm1::DnsLookupDone(bool ok, const std::string& host) {
  // Checked again, since Exit may have been pressed while the lookup was under way.
  if (!host_check_ || finished_) return;
  if (ok) {
    if (dns_failures_ > 0) {
      dns_failures_ = 0;
      Dnstimer.setInterval(10000);
    }
    return;
  }
  // Five failures in a row are counted and retried every 2 seconds; the sixth ends the run. One
  // success in between starts the count again at the slow pace.
  if (dns_failures_ < 5) {
    ++dns_failures_;
    Dnstimer.setInterval(2000);
    return;
  }
  AccountLog("Error Occured : DNS Lookup for Host \"" + OneLineText(host) + "\" failed.");
  // A disabled Exit button means that the run is being stopped already. Clearing host_check_ first
  // tells Button1Click that no user pressed it.
  if (Button1->isEnabled()) {
    host_check_ = false;
    Button1Click();
  }
}

void TForm1::Button1Click() {
  // host_check_ is still set when a user clicks and cleared when DnsLookupDone calls, which
  // decides whether "User Aborted" is logged.
  const bool user = host_check_;
  Apptoicon(false);
  Button1->setEnabled(false);
  btnaddfrom->setEnabled(false);
  host_check_ = false;
  Dnstimer.setEnabled(false);
  if (user) AccountLog("Error Occured:     User Aborted");
  aborting_ = true;
  CloseDebugLog();
  if (session_) session_->Abort();
  usertimer.setEnabled(false);
  if (mypop.ProtocolState() != TPop3ProtocolState::pop3Disconnected || mypop.Connected()) {
    // Disconnected before the abort, so the notices that come with it are not passed on. With no
    // connection open, the closing lines go to the account log, if that is still open.
    mypop.disconnect(this);
    mypop.Abort();
  } else if (account_fd_ >= 0) {
    AccountLog(kDashes);
    AccountLog(pop3::AccountStamp(Now()) + " Quenby POP Downloader Terminating..............");
  }
  Quit();
}

void TForm1::btnaddfromClick() {
  btnaddfrom->setEnabled(false);
  const QString sender = QString::fromStdString(QuickAddSenderOf(pop3::Bytes(edfrom->text())));
  // Not modal, so the download goes on meanwhile. The window deletes itself when closed, and the
  // callback makes the button usable again.
  auto* dlg = new Tdeletemail(
      ctx_.desktop, sender, lists_.delete_list, [this] { btnaddfrom->setEnabled(true); }, this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->show();
}

void TForm1::btnaddsubjectClick() {
  Tfrmsubdelete dlg(
      ctx_.desktop, edsubject->text(), lists_.reject_subjects, [this] { btnaddfrom->setEnabled(true); }, this);
  // Modal, unlike the sender window: exec returns after closing, so the dialog can live on the
  // stack.
  dlg.exec();
}

// ---- What the session shows -----------------------------------------------------------------

void TForm1::Later(std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); }

std::time_t TForm1::Now() const { return static_cast<std::time_t>(px::now().toSecsSinceEpoch()); }

// Called when a session is over. It closes the account's log and starts usertimer, which does the
// rest; a dropped session also has its connection cut and the fields cleared.
void TForm1::Ended(bool dropped) {
  timeout.setEnabled(false);
  CloseAccountLog();
  if (dropped) {
    if (mypop.ProtocolState() != TPop3ProtocolState::pop3Disconnected || mypop.Connected()) mypop.Abort();
    ClearFields();
  }
  // After Exit no next account may start. A dropped session can set the timer even then, but
  // usertimerTimer returns at once while aborting_ is set.
  if (dropped || !aborting_) usertimer.setEnabled(true);
}

void TForm1::PasswordRefused(const std::string& account, const std::string& error) {
  invalid_password_ = account;
  // Shown without waiting for an answer, so the remaining accounts are served. The window owns the
  // message and deletes it at the latest with itself.
  auto* mess = new Tfrmmess(QString::fromStdString("Error Occured :     " + OneLineText(error)), this);
  mess->show();
}

void TForm1::ShowAccount(const std::string& text) { lblaccount->setText(QString::fromStdString(text)); }
void TForm1::ShowMessageCount(std::int64_t count) { lblmsgcount->setText(QString::number(count)); }
void TForm1::ShowMessageNumber(std::int64_t number) { lblmsgno->setText(QString::number(number)); }

void TForm1::ShowSender(const std::string& from, const std::string& subject, bool offer) {
  edfrom->setText(QString::fromStdString(from));
  edsubject->setText(QString::fromStdString(subject));
  // Without an offer the buttons keep their state; with one, each is usable just when it has text
  // to add.
  if (!offer) return;
  btnaddfrom->setEnabled(!from.empty());
  btnaddsubject->setEnabled(!subject.empty());
}

void TForm1::ShowFetch(std::int64_t ordinal, std::int64_t size) {
  lblmsgno->setText(QString::number(ordinal));
  lblsize->setText(QString::number(size));
  ProgressBar1->setValue(0);
  // Allows one step per 80 bytes as a guess at the number of lines: 8000 bytes give 100 steps.
  // Below 80 the maximum is 0, which Qt shows as a busy bar. The cap keeps huge sizes within an
  // int.
  ProgressBar1->setMaximum(static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(size * 0.0125), 1 << 30)));
}

void TForm1::ShowLineFetched() {
  // Mail with short lines has more lines than the guess, so the bar stops when full.
  if (ProgressBar1->value() < ProgressBar1->maximum()) ProgressBar1->setValue(ProgressBar1->value() + 1);
}

void TForm1::ShowFetchOver() { ProgressBar1->setValue(0); }

void TForm1::ClearFields() {
  lblaccount->clear();
  lblmsgcount->clear();
  lblmsgno->clear();
  lblsize->clear();
  edfrom->clear();
  edsubject->clear();
  ProgressBar1->setValue(0);
}

}  // namespace px::quenby
