#pragma once
// TPop3Cli: the POP3 client component (RFC 1939) of the downloader. Every
// command is sent at once and completes later with exactly one
// request-done notice, posted so that its handler runs after the handler
// that completed the request has returned; replies of several lines are
// delivered line by line through signals. Runs on the window thread over a
// QTcpSocket.
//
// Lines keep every byte: CR LF and a bare LF end a line, a lone CR is data.
// A line over 1 MiB fails the request (error 500, "-ERR line too long") and
// drops the connection. The password never reaches the display signal.
#include <QObject>
#include <QTcpSocket>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "pop3/pop3_lines.h"

namespace px::pop3 {

// Raised by calls that the current state forbids.
class Pop3Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TPop3ProtocolState { pop3Disconnected, pop3WaitingUser, pop3WaitingPass, pop3Transaction };

// The request kinds and their numbers.
enum class TPop3Request {
  Connect = 0,
  User = 1,
  Pass = 2,
  RPop = 3,
  Quit = 4,
  Stat = 5,
  List = 6,
  Retr = 7,
  Top = 8,
  Dele = 9,
  Noop = 10,
  Last = 11,
  RSet = 12,
  Uidl = 13,
  APop = 14,
  Open = 15,
};

class TPop3Cli : public QObject {
  Q_OBJECT
 public:
  // The component states.
  enum State {
    kReady = 0,
    kLookingUp = 1,
    kConnecting = 2,
    kConnected = 3,
    kInternal = 4,  // within a composite request
    kWaitingGreeting = 5,
    kWaitingReply = 6,
    kAborting = 7,
  };

  explicit TPop3Cli(QObject* parent = nullptr);
  ~TPop3Cli() override;

  // Properties.
  std::string Host;
  std::string Port = "pop3";
  std::string UserName;
  std::string PassWord;
  int MsgNum = 0;
  int MsgLines = 0;
  int OutputForSMTPServer = 0;  // 1 keeps ".." lines as received

  const std::string& ErrorMessage() const { return error_message_; }
  const std::string& LastResponse() const { return last_response_; }
  TPop3ProtocolState ProtocolState() const { return protocol_state_; }
  State ComponentState() const { return state_; }
  bool Connected() const { return connected_; }
  std::int64_t MsgCount() const { return msg_count_; }
  std::int64_t MsgSize() const { return msg_size_; }
  const std::string& MsgUidl() const { return msg_uidl_; }
  // Bytes received from servers since the component was made.
  std::int64_t BytesReceived() const { return bytes_received_; }

  // Requests; each completes with one requestDone unless it raises.
  void Connect();
  void Open();  // connect, USER and PASS as one request (Open)
  void User();
  void Pass();
  void RPop();
  void APop();
  void Quit();
  void Stat();
  void List();
  void Retr();
  void Top();
  void Dele();
  void Noop();
  void Last();
  void RSet();
  void Uidl();
  void Abort();

 signals:
  void display(const std::string& text);
  void response(const std::string& line);
  void stateChange(int state);
  void sessionConnected(int error);
  void sessionClosed(int error);
  void requestDone(px::pop3::TPop3Request request, int error);
  void messageBegin();
  void messageLine();  // the line is in LastResponse()
  void messageEnd();
  void listBegin();
  void listLine();  // MsgNum and MsgSize set
  void listEnd();
  void uidlBegin();
  void uidlLine();  // MsgNum and MsgUidl set
  void uidlEnd();

 private:
  enum class Next { kNone, kStat, kListOne, kUidlOne, kLast, kMultiList, kMultiUidl, kMultiMessage };

  void SetState(State s);
  void Raise(const std::string& text);
  void CheckReady();
  void CheckTransaction(const char* command);
  void Send(TPop3Request request, const std::string& command, TPop3ProtocolState on_success, Next next,
            const std::string& shown = {});
  void Complete(int error);
  void PostDone(TPop3Request request, int error);
  void OnConnected();
  void OnReadyRead();
  void OnDisconnected();
  void OnSocketError(QAbstractSocket::SocketError error);
  void HandleLine(const std::string& line);
  void HandleGreeting(const std::string& line);
  void HandleReply(const std::string& line);
  void HandleMultiLine(const std::string& line);
  void TooLong();
  void OpenStep(int error);
  int SocketErrorNumber(QAbstractSocket::SocketError error) const;
  quint16 PortNumber() const;

  std::unique_ptr<QTcpSocket> socket_;
  LineSplitter lines_;
  State state_ = kReady;
  TPop3ProtocolState protocol_state_ = TPop3ProtocolState::pop3Disconnected;
  TPop3ProtocolState success_state_ = TPop3ProtocolState::pop3Disconnected;
  TPop3Request request_ = TPop3Request::Connect;
  Next next_ = Next::kNone;
  bool connected_ = false;
  bool done_ = true;
  bool multi_line_ = false;
  int status_ = 0;
  std::string error_message_, last_response_, msg_uidl_, timestamp_;
  std::int64_t msg_count_ = 0, msg_size_ = 0;
  std::int64_t bytes_received_ = 0;
  // Composite request (Open): the step that runs next, -1 when none.
  int open_step_ = -1;
  bool aborting_open_ = false;
};

}  // namespace px::pop3

Q_DECLARE_METATYPE(px::pop3::TPop3Request)
