/*
 * Runs one POP3 session over a QTcpSocket as a state machine driven by Qt signals. A request
 * method checks the state and hands its command to Send, which notes in next_ and success_state_
 * how the reply is to be read. Incoming bytes pass through lines_ to HandleLine, which picks the
 * greeting, status or multi-line reader by state_ and multi_line_. Whatever ends the request calls
 * Complete, where done_ lets only the first call through. While open_step_ is 0 or more, Complete
 * hands over to OpenStep, which starts the next login step instead of posting a notice.
 */
#include "pop3/pop3_prot.h"

#include <netdb.h>

#include <QCryptographicHash>
#include <QMetaObject>

namespace px::pop3 {

namespace {

// Send refuses such a command: a CR or LF inside a user name or password would end the line early
// and make the server read the rest as another command.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string TrimBlanks(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

TPop3Cli::TPop3Cli(QObject* parent) : QObject(parent), socket_(std::make_unique<QTcpSocket>()) {
  qRegisterMetaType<px::pop3::TPop3Request>();
  connect(socket_.get(), &QTcpSocket::connected, this, &TPop3Cli::OnConnected);
  connect(socket_.get(), &QTcpSocket::readyRead, this, &TPop3Cli::OnReadyRead);
  connect(socket_.get(), &QTcpSocket::disconnected, this, &TPop3Cli::OnDisconnected);
  connect(socket_.get(), &QTcpSocket::errorOccurred, this, &TPop3Cli::OnSocketError);
  connect(socket_.get(), &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
    if (s == QAbstractSocket::HostLookupState) SetState(kLookingUp);
    if (s == QAbstractSocket::ConnectingState) SetState(kConnecting);
  });
}

TPop3Cli::~TPop3Cli() {
  // No events while the component goes.
  socket_->disconnect(this);
  // abort() emits disconnected at once on a live socket, which would otherwise run OnDisconnected
  // and its signals from this destructor.
  socket_->abort();
}

void TPop3Cli::SetState(State s) {
  if (state_ == s) return;
  state_ = s;
  emit stateChange(static_cast<int>(s));
}

void TPop3Cli::Raise(const std::string& text) {
  emit display(text);
  throw Pop3Exception(text);
}

void TPop3Cli::CheckReady() {
  // kInternal counts as ready so that the steps of Open can send. The state is tested first: a
  // second Noop sent while the first waits raises "not ready", though the connection is up.
  if (state_ != kReady && state_ != kInternal) Raise("POP3 component not ready");
  if (!connected_) Raise("POP3 component not connected");
}

void TPop3Cli::CheckTransaction(const char* command) {
  if (protocol_state_ != TPop3ProtocolState::pop3Transaction)
    Raise(std::string("-ERR ") + command + " command invalid now");
}

quint16 TPop3Cli::PortNumber() const {
  const std::string p = TrimBlanks(Port);
  // At most five digits, so stoul cannot overflow. "110" gives 110; "70000" passes this test but
  // not the range check and is then looked up as a service name, with 110 as the last resort.
  if (!p.empty() && p.find_first_not_of("0123456789") == std::string::npos && p.size() <= 5) {
    const unsigned long n = std::stoul(p);
    if (n <= 65535) return static_cast<quint16>(n);
  }
  if (const servent* s = ::getservbyname(p.c_str(), "tcp")) return ntohs(static_cast<quint16>(s->s_port));
  return 110;
}

int TPop3Cli::SocketErrorNumber(QAbstractSocket::SocketError error) const {
  // The numbers are Winsock's on every platform, to match the error text built in OnSocketError;
  // an unlisted error becomes 10022.
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return 10061;
    case QAbstractSocket::RemoteHostClosedError:
      return 10054;
    case QAbstractSocket::HostNotFoundError:
      return 11001;
    case QAbstractSocket::SocketTimeoutError:
      return 10060;
    case QAbstractSocket::NetworkError:
      return 10050;
    case QAbstractSocket::SocketAccessError:
      return 10013;
    case QAbstractSocket::SocketResourceError:
      return 10055;
    case QAbstractSocket::AddressInUseError:
      return 10048;
    default:
      return 10022;
  }
}

// ---- Requests ---------------------------------------------------------------------------

void TPop3Cli::Connect() {
  if (connected_) Raise("POP3 component already connected");
  if (state_ != kReady && state_ != kInternal) Raise("POP3 component not ready");
  // A step of Open keeps request_ as Open, so the notice at the end names the composite request.
  if (open_step_ < 0) request_ = TPop3Request::Connect;
  done_ = false;
  status_ = 0;
  error_message_.clear();
  last_response_.clear();
  timestamp_.clear();
  lines_.Clear();
  multi_line_ = false;
  SetState(kLookingUp);
  socket_->connectToHost(QString::fromStdString(Host), PortNumber());
}

void TPop3Cli::Open() {
  if (connected_) Raise("POP3 component already connected");
  if (state_ != kReady) Raise("POP3 component not ready");
  request_ = TPop3Request::Open;
  open_step_ = 0;
  aborting_open_ = false;
  SetState(kInternal);
  Connect();
}

void TPop3Cli::OpenStep(int error) {
  // One step of the composite request completed.
  const int step = open_step_;
  // open_step_ names the step that just ended: 0 Connect, 1 User, 2 Pass. A login without errors
  // passes here three times, going from 0 to 1 to 2 and then ending with error 0; an error or an
  // abort ends it at whichever step it occurs.
  if (error != 0 || aborting_open_ || step >= 2) {
    open_step_ = -1;
    request_ = TPop3Request::Open;
    if (aborting_open_) {
      error_message_ = "426 Operation aborted.";
      error = 426;
    }
    SetState(kReady);
    PostDone(TPop3Request::Open, error);
    return;
  }
  open_step_ = step + 1;
  // The state is still the waiting one of the finished step; without kInternal CheckReady would
  // refuse the next command.
  SetState(kInternal);
  try {
    if (open_step_ == 1)
      User();
    else
      Pass();
  } catch (const Pop3Exception&) {
    // A step can raise, for instance over a line break in UserName. No caller stands above a
    // socket event to catch it, so it becomes the failed end of Open.
    open_step_ = -1;
    SetState(kReady);
    PostDone(TPop3Request::Open, kPop3Error);
  }
}

void TPop3Cli::Send(TPop3Request request, const std::string& command, TPop3ProtocolState on_success, Next next,
                    const std::string& shown) {
  CheckReady();
  if (HasLineBreak(command)) Raise("POP3 command holds a line break");
  if (open_step_ < 0) request_ = request;
  done_ = false;
  status_ = 0;
  error_message_.clear();
  // What the server said before belongs to the command before: a command
  // that gets no reply of its own must not read as answered.
  last_response_.clear();
  success_state_ = on_success;
  next_ = next;
  multi_line_ = false;
  SetState(kWaitingReply);
  emit display("> " + (shown.empty() ? command : shown));
  if (socket_->state() == QAbstractSocket::ConnectedState) socket_->write(QByteArray::fromStdString(command + "\r\n"));
}

void TPop3Cli::User() {
  if (protocol_state_ == TPop3ProtocolState::pop3WaitingPass || protocol_state_ == TPop3ProtocolState::pop3Transaction)
    Raise("-ERR USER command invalid now");
  Send(TPop3Request::User, "USER " + TrimBlanks(UserName), TPop3ProtocolState::pop3WaitingPass, Next::kNone);
}

void TPop3Cli::Pass() {
  if (protocol_state_ == TPop3ProtocolState::pop3Transaction) Raise("-ERR PASS command invalid now");
  // The last argument replaces the command in the display signal; only the socket gets the
  // password.
  Send(TPop3Request::Pass, "PASS " + TrimBlanks(PassWord), TPop3ProtocolState::pop3Transaction, Next::kNone,
       "PASS ****");
}

void TPop3Cli::RPop() {
  if (protocol_state_ == TPop3ProtocolState::pop3Transaction) Raise("-ERR RPOP command invalid now");
  Send(TPop3Request::RPop, "RPOP " + TrimBlanks(PassWord), TPop3ProtocolState::pop3Transaction, Next::kNone,
       "RPOP ****");
}

void TPop3Cli::APop() {
  if (protocol_state_ != TPop3ProtocolState::pop3WaitingUser) Raise("-ERR APOP command invalid now");
  if (timestamp_.empty()) Raise("-ERR Server do not support APOP (no timestamp)");
  // MD5 over the greeting's stamp, angle brackets included, followed directly by the password,
  // sent as 32 hex digits; the password itself is not sent.
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(timestamp_ + TrimBlanks(PassWord)), QCryptographicHash::Md5)
          .toHex();
  Send(TPop3Request::APop, "APOP " + TrimBlanks(UserName) + " " + digest.toStdString(),
       TPop3ProtocolState::pop3Transaction, Next::kNone);
}

void TPop3Cli::Quit() {
  if (!connected_) {
    request_ = TPop3Request::Quit;
    // Complete() does nothing while done_ is set, so it is cleared even though no command goes
    // out.
    done_ = false;
    Complete(0);
    return;
  }
  Send(TPop3Request::Quit, "QUIT", TPop3ProtocolState::pop3Disconnected, Next::kNone);
}

void TPop3Cli::Stat() {
  CheckTransaction("STAT");
  Send(TPop3Request::Stat, "STAT", TPop3ProtocolState::pop3Transaction, Next::kStat);
}

void TPop3Cli::List() {
  CheckTransaction("LIST");
  // Listing replies write MsgNum, so after a full listing it holds the last number. A caller who
  // wants another full LIST or UIDL sets it back to 0 first, or gets the one-message form.
  if (MsgNum > 0)
    Send(TPop3Request::List, "LIST " + std::to_string(MsgNum), TPop3ProtocolState::pop3Transaction, Next::kListOne);
  else
    Send(TPop3Request::List, "LIST", TPop3ProtocolState::pop3Transaction, Next::kMultiList);
}

void TPop3Cli::Uidl() {
  CheckTransaction("UIDL");
  if (MsgNum > 0)
    Send(TPop3Request::Uidl, "UIDL " + std::to_string(MsgNum), TPop3ProtocolState::pop3Transaction, Next::kUidlOne);
  else
    Send(TPop3Request::Uidl, "UIDL", TPop3ProtocolState::pop3Transaction, Next::kMultiUidl);
}

void TPop3Cli::Retr() {
  CheckTransaction("RETR");
  Send(TPop3Request::Retr, "RETR " + std::to_string(MsgNum), TPop3ProtocolState::pop3Transaction, Next::kMultiMessage);
}

void TPop3Cli::Top() {
  CheckTransaction("TOP");
  if (MsgLines < 0) Raise("Invalid MsgLines for TOP command");
  Send(TPop3Request::Top, "TOP " + std::to_string(MsgNum) + " " + std::to_string(MsgLines),
       TPop3ProtocolState::pop3Transaction, Next::kMultiMessage);
}

void TPop3Cli::Dele() {
  CheckTransaction("DELE");
  Send(TPop3Request::Dele, "DELE " + std::to_string(MsgNum), TPop3ProtocolState::pop3Transaction, Next::kNone);
}

void TPop3Cli::Noop() {
  CheckTransaction("NOOP");
  Send(TPop3Request::Noop, "NOOP", TPop3ProtocolState::pop3Transaction, Next::kNone);
}

void TPop3Cli::Last() {
  CheckTransaction("LAST");
  Send(TPop3Request::Last, "LAST", TPop3ProtocolState::pop3Transaction, Next::kLast);
}

void TPop3Cli::RSet() {
  CheckTransaction("RSET");
  Send(TPop3Request::RSet, "RSET", TPop3ProtocolState::pop3Transaction, Next::kNone);
}

void TPop3Cli::Abort() {
  if (open_step_ >= 0) aborting_open_ = true;
  // kAborting must be set before abort(), whose disconnected signal arrives inside the call:
  // OnDisconnected then returns at once and posts nothing. An aborted Open still gets one notice,
  // with error 426; a single request that was still running gets none.
  SetState(kAborting);
  socket_->abort();
  connected_ = false;
  protocol_state_ = TPop3ProtocolState::pop3Disconnected;
  multi_line_ = false;
  lines_.Clear();
  if (open_step_ >= 0) {
    OpenStep(0);
  } else {
    done_ = true;  // an aborted request completes no more
  }
  SetState(kReady);
}

// ---- Completion ---------------------------------------------------------------------------

void TPop3Cli::PostDone(TPop3Request request, int error) {
  // The kind is copied into the lambda because request_ may already belong to the next request
  // when the event loop runs it. With this as context, the call is dropped if the component has
  // been destroyed.
  QMetaObject::invokeMethod(
      this, [this, request, error] { emit requestDone(request, error); }, Qt::QueuedConnection);
}

void TPop3Cli::Complete(int error) {
  // Several paths can end the same request, such as TooLong() and the disconnect it causes; the
  // first one decides the error.
  if (done_) return;
  done_ = true;
  multi_line_ = false;
  if (open_step_ >= 0) {
    OpenStep(error);
    return;
  }
  SetState(kReady);
  PostDone(request_, error);
}

// ---- Socket events ------------------------------------------------------------------------

void TPop3Cli::OnConnected() {
  connected_ = true;
  lines_.Clear();
  SetState(kWaitingGreeting);
}

void TPop3Cli::OnReadyRead() {
  if (state_ == kAborting) return;
  const QByteArray bytes = socket_->readAll();
  bytes_received_ += bytes.size();
  lines_.Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  std::string line;
  // One read may hold many lines, and a handler may call Abort() during one of them, so both
  // conditions are tested again before the next line.
  while (connected_ && state_ != kAborting) {
    const auto r = lines_.Next(&line);
    if (r == LineSplitter::Result::kNeedMore) break;
    if (r == LineSplitter::Result::kTooLong) {
      TooLong();
      break;
    }
    HandleLine(line);
  }
}

void TPop3Cli::TooLong() {
  error_message_ = "-ERR line too long";
  last_response_ = error_message_;
  status_ = kPop3Error;
  emit display("< " + error_message_);
  // Completes before abort(), so the OnDisconnected that follows finds done_ set: the request
  // keeps kPop3Error and the message above instead of kConnectionClosed.
  Complete(kPop3Error);
  // The rest of the reply cannot be told from what follows it.
  socket_->abort();
}

void TPop3Cli::OnDisconnected() {
  if (state_ == kAborting) return;
  // Whole lines still buffered are read first.
  if (socket_->bytesAvailable() > 0) OnReadyRead();
  const bool was_connected = connected_;
  connected_ = false;
  protocol_state_ = TPop3ProtocolState::pop3Disconnected;
  if (multi_line_ && !done_) {
    error_message_ = "-ERR Disconneced unexpectedly";
    status_ = kPop3Error;
    emit display(error_message_);
  }
  const QAbstractSocket::SocketError err = socket_->error();
  // An orderly close and a drop by the server both report 0 here; the error in requestDone is what
  // tells that a request was cut short.
  const int number = err == QAbstractSocket::RemoteHostClosedError || err == QAbstractSocket::UnknownSocketError ||
                             request_ == TPop3Request::Quit
                         ? 0
                         : SocketErrorNumber(err);
  if (was_connected) emit sessionClosed(number);
  // QUIT succeeds once the connection is gone, whether the server answered +OK, -ERR or not at
  // all.
  if (request_ == TPop3Request::Quit && !done_) {
    Complete(0);
  } else if (!done_) {
    Complete(kConnectionClosed);
  }
  SetState(kReady);
}

void TPop3Cli::OnSocketError(QAbstractSocket::SocketError error) {
  if (state_ == kAborting || connected_) return;  // a connected socket ends through OnDisconnected
  const int number = SocketErrorNumber(error);
  last_response_ = "-ERR " + socket_->errorString().toStdString() + " (Winsock error #" + std::to_string(number) + ")";
  error_message_ = last_response_;
  status_ = number;
  emit display(last_response_);
  socket_->abort();
  Complete(number);
}

// ---- Lines -------------------------------------------------------------------------------

void TPop3Cli::HandleLine(const std::string& line) {
  last_response_ = line;
  emit response(line);
  switch (state_) {
    case kWaitingGreeting:
      return HandleGreeting(line);
    case kWaitingReply:
      return multi_line_ ? HandleMultiLine(line) : HandleReply(line);
    default:
      emit display("< " + line);
  }
}

void TPop3Cli::HandleGreeting(const std::string& line) {
  emit display("< " + line);
  if (line.empty() || line[0] != '+') {
    error_message_ = line;
    status_ = kPop3Error;
    socket_->disconnectFromHost();  // the request completes through the closed connection
    return;
  }
  const std::size_t lt = line.find('<');
  const std::size_t gt = lt == std::string::npos ? lt : line.find('>', lt);
  timestamp_ = gt == std::string::npos ? std::string() : line.substr(lt, gt - lt + 1);
  protocol_state_ = TPop3ProtocolState::pop3WaitingUser;
  emit sessionConnected(0);
  Complete(0);
}

void TPop3Cli::HandleReply(const std::string& line) {
  emit display("< " + line);
  // protocol_state_ stays as it was on a refusal: after a failed PASS it is still pop3WaitingPass,
  // so PASS may be tried again.
  if (line.empty() || line[0] != '+') {
    status_ = kPop3Error;
    if (error_message_.empty()) error_message_ = line;
    if (request_ == TPop3Request::Quit) {
      socket_->disconnectFromHost();
      return;
    }
    Complete(kPop3Error);
    return;
  }
  status_ = 0;
  // Must precede Complete(): within Open that call goes straight on to Pass(), which reads the new
  // state.
  protocol_state_ = success_state_;
  switch (next_) {
    case Next::kNone:
      if (request_ == TPop3Request::Quit) {
        // The QUIT completes when the connection has closed.
        socket_->disconnectFromHost();
        return;
      }
      return Complete(0);
    case Next::kStat: {
      const ListingLine l = ParseListLine(line);
      msg_count_ = l.number;
      msg_size_ = l.size;
      return Complete(0);
    }
    case Next::kListOne: {
      const ListingLine l = ParseListLine(line);
      // Clamped before the cast, so 5000000000 becomes 2147483647 rather than a wrapped number.
      MsgNum = static_cast<int>(std::min<std::int64_t>(l.number, INT32_MAX));
      msg_size_ = l.size;
      return Complete(0);
    }
    case Next::kUidlOne: {
      UidlLine u = ParseUidlLine(line);
      MsgNum = static_cast<int>(std::min<std::int64_t>(u.number, INT32_MAX));
      msg_uidl_ = std::move(u.uid);
      return Complete(0);
    }
    case Next::kLast:
      // ParseListLine wants two numbers and gives 0 for a lone one; the added " 0" turns "+OK 4"
      // into "+OK 4 0" and yields 4.
      MsgNum = static_cast<int>(std::min<std::int64_t>(ParseListLine(line + " 0").number, INT32_MAX));
      return Complete(0);
    case Next::kMultiList:
      multi_line_ = true;
      return emit listBegin();
    case Next::kMultiUidl:
      multi_line_ = true;
      return emit uidlBegin();
    case Next::kMultiMessage:
      multi_line_ = true;
      return emit messageBegin();
  }
}

void TPop3Cli::HandleMultiLine(const std::string& line) {
  // Tested on the raw line: a text line "." travels as ".." and would look like the end once
  // unstuffed.
  if (IsEndOfReply(line)) {
    multi_line_ = false;
    if (next_ == Next::kMultiList) emit listEnd();
    if (next_ == Next::kMultiUidl) emit uidlEnd();
    if (next_ == Next::kMultiMessage) emit messageEnd();
    last_response_.clear();
    return Complete(0);
  }
  last_response_ = std::string(Unstuff(line, OutputForSMTPServer == 1));
  switch (next_) {
    case Next::kMultiList: {
      const ListingLine l = ParseListLine(last_response_);
      MsgNum = static_cast<int>(std::min<std::int64_t>(l.number, INT32_MAX));
      msg_size_ = l.size;
      return emit listLine();
    }
    case Next::kMultiUidl: {
      UidlLine u = ParseUidlLine(last_response_);
      MsgNum = static_cast<int>(std::min<std::int64_t>(u.number, INT32_MAX));
      msg_uidl_ = std::move(u.uid);
      return emit uidlLine();
    }
    // RETR and TOP both land here; the handler reads LastResponse() during the signal, as the next
    // line overwrites it.
    default:
      return emit messageLine();
  }
}

}  // namespace px::pop3
