#include "engine/notices/smtp_send.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string_view>

#include "engine/base/own_mail.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/base64_uu.h"
#include "engine/notices/smtp_reply.h"
#include "engine/notices/transport.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "utility/general.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

constexpr std::size_t kMaxFields = 99;
constexpr std::size_t kArgumentLineMax = 1719;
constexpr std::size_t kKeptReplyChars = 50;
constexpr std::size_t kRelayHostMax = 19;
constexpr std::size_t kSenderMax = 185;
constexpr std::size_t kRecipientMax = 187;
constexpr std::size_t kRecipientListMax = 993;
constexpr std::size_t kSubjectMax = 988;
constexpr std::size_t kBodyLineMax = 989;       // bytes of one body line sent
constexpr std::size_t kFlushBlock = 64 * 1024;  // of the message, as sent
// A message up to this size is held in memory until it is sent; a larger
// one (the original mail attached) goes on into the buffer file.
constexpr std::size_t kMemoryBufferMax = 1024 * 1024;
constexpr std::size_t kBase64Chunk = 57;
constexpr const char* kUnsetWarningsRelay = "0.0.0.0";

std::string Fmt(const char* text, const std::vector<std::string>& args) { return FormatCatalogueText(text, args); }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && px::iequals(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && px::iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string Cut(std::string s, std::size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

std::string DomainOf(const std::string& address) {
  auto at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

// The answer to a peer's challenge under `key`.
std::string DataToken(const std::string& key, const std::string& challenge) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac, &len) ||
      len < 32)
    return std::string(32, 'A');
  std::string token;
  for (unsigned i = 0; i < 32; ++i) token += static_cast<char>('A' + mac[i] % 26);
  return token;
}

// The main ini of `install_dir` as it stands now, read once.
px::SettingReader MainIniNow(const std::string& install_dir) {
  return IniSnapshotReader(px::profile_snapshot(install_dir + "PARCELOX.INI"));
}

SmtpRelay ChooseRelay(const std::string& install_dir, const px::SettingReader& main_ini);

// What the pass's first notice looked up, looked up now when it is the first.
const NoticePass::Lookups& PassLookups(NoticePass& pass, const std::string& install_dir) {
  if (const NoticePass::Lookups* kept = pass.lookups(install_dir)) return *kept;
  NoticePass::Lookups found;
  found.install_dir = install_dir;
  found.spooler =
      !px::find_program(install_dir, "SPOOLER.EXE").empty() && px::directory_exists(install_dir + "SPOOLOUT");
  found.own_mail = MakeOwnMailProver();
  found.temp_dir = px::temp_path();
  pass.KeepLookups(std::move(found));
  return *pass.lookups(install_dir);
}

// The notice's text file as it was read, kept open for its delete: a
// descriptor read to its end, whose close loses nothing.
struct OpenedBody {
  int fd = -1;
  struct stat st {};
  // The caller deletes the text after the attempt (a file of the temporary
  // folder); a notice the relay took has it deleted while the reply to QUIT
  // is on its way.
  bool delete_after = false;
  bool deleted = false;
  OpenedBody() = default;
  OpenedBody(const OpenedBody&) = delete;
  OpenedBody& operator=(const OpenedBody&) = delete;
  ~OpenedBody() {
    if (fd >= 0) ::close(fd);
  }
};

// Deletes the notice's text: the file as read, through the descriptor it
// was read by (unless its name was given to another file since), which is
// closed next; by its name when it was not read.
void DeleteNoticeText(OpenedBody& body, const std::string& path) {
  if (body.fd >= 0) {
    (void)px::delete_opened_file(body.fd, body.st, path);  // what is left is the temporary folder's
    ::close(body.fd);
    body.fd = -1;
  } else {
    (void)px::delete_file(path);
  }
  body.deleted = true;
}

std::string MakeRandomToken();

// One message's dialogue: settings, addresses and files live for one call.
class SmtpSession {
 public:
  SmtpSession(NoticePass& notice_pass, OpenedBody& opened_body) : pass(notice_pass), body_(opened_body) {}
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  NoticePass& pass;      // what this notice's pass knows of its relays
  std::string boundary;  // of this notice's parts ("" until the header is made: a new one)
  std::string install_dir;
  std::string ini;
  px::SettingReader settings;  // the main ini as it stood when the notice began
  std::shared_ptr<const OwnMailProver> own_mail;
  bool spool = false;
  std::string spool_reserve;  // the empty file reserving the job's name
  std::string spool_base;     // the job's path without extension

  std::string sender, sender_domain;
  std::vector<std::string> recipients;
  std::string recipient_text;
  std::string subject, body_file, log_file, attachments;
  std::string host, port;
  bool helo = false;
  std::string parceloxid;

  ~SmtpSession() { DropBuffer(); }

  // The notice's log is the report log, which other engines append to at
  // the same time: a line goes at its end in one append, as theirs do. It
  // stays open for the lines of the pass's notices.
  void Log(const std::string& message) {
    if (!log_file.empty()) pass.NoticeLog(log_file).Append(MakeStampedLine(message));
  }

  int Run();

 private:
  bool BeginSpoolJob();
  bool BeginDialogue();

  OpenedBody& body_;
  std::string message_id_;  // made once, when first wanted
  bool head_made_ = false;  // the header and text part are in memory already
  std::string body_text_;
  bool body_missing_ = false;  // sent as one empty line
  TransportContext* ctx_ = nullptr;
  std::string memory_;  // the message so far, while it fits kMemoryBufferMax
  std::string buffer_path_;
  std::FILE* buffer_ = nullptr;
  std::FILE* spool_msg_ = nullptr;
  bool line_start_ = true;
  std::string stuffed_;  // the bytes of the write in hand, stuffed
  std::string last_reply_;
  // What the server sent that no reply line has taken yet, and when the
  // reply being read must be in.
  std::string input_;
  std::size_t input_at_ = 0;
  std::chrono::steady_clock::time_point reply_deadline_;
  std::uint32_t reply_wait_ms_ = 0;  // the reply's whole wait, while nothing of it was waited for

  std::string SpoolFile(const char* ext) const { return spool_base + ext; }

  void DropBuffer() {
    memory_.clear();
    memory_.shrink_to_fit();
    if (buffer_) std::fclose(buffer_);
    buffer_ = nullptr;
    if (!buffer_path_.empty()) px::delete_file(buffer_path_);
    buffer_path_.clear();
    if (spool_msg_) std::fclose(spool_msg_);
    spool_msg_ = nullptr;
  }

  // The next byte the server sent: what has arrived is taken in one
  // receive, waiting for it until the reply's deadline. False when nothing
  // came in time or the connection ended.
  bool NextByte(char& c) {
    if (input_at_ == input_.size()) {
      input_.clear();
      input_at_ = 0;
      // The reply's first wait is its whole wait (which the socket may bound
      // by itself); a later one what is left of it.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(reply_deadline_ - std::chrono::steady_clock::now());
      const std::uint32_t wait = reply_wait_ms_     ? reply_wait_ms_
                                 : left.count() > 0 ? static_cast<std::uint32_t>(left.count())
                                                    : 0;
      reply_wait_ms_ = 0;
      char block[kSmtpReplyLineSize];
      const int n = ReceiveAvailableFromPort(ctx_, block, static_cast<int>(sizeof block), wait);
      if (n <= 0) return false;
      input_.assign(block, static_cast<std::size_t>(n));
    }
    c = input_[input_at_++];
    return true;
  }

  // Reads the reply to `command`, all of it within `wait_ms`.
  int GetSmtpReply(const std::string& command, std::uint32_t wait_ms = GetTransportTimings().receive_wait_ms) {
    reply_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    reply_wait_ms_ = wait_ms;
    const SmtpReply reply = ReadSmtpReply([this](char& c) { return NextByte(c); });
    switch (reply.kind) {
      case SmtpReplyKind::kPositive:
        last_reply_ = reply.line;
        return 1;
      case SmtpReplyKind::kBroken:
        if (command.rfind("\r\n.", 0) == 0)
          Log("Error receiving line from lower layer for terminating DOT command!\n");
        else
          Log(Fmt("Error receiving line from lower layer for command [%s]!\n", {command}));
        return 0;
      case SmtpReplyKind::kNegative:
        break;
    }
    Log(Fmt("Command Given: %s\n", {command}));
    Log(Fmt("Error Reply: %s\n", {reply.line}));
    return 0;
  }

  bool AppendCommandLine(const std::string& command) {
    const std::string path = SpoolFile(".TMC");
    std::FILE* f = px::fopen_group(px::resolve_case(path).c_str(), "ab");
    if (!f) return false;
    // Where the file ends decides the separator: unknown, the line is not
    // written (it would run on from the last one).
    const long end = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    bool ok = end >= 0;
    if (ok && end > 0) ok = std::fputs("\r\n", f) >= 0;
    ok = ok && std::fputs(command.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
  }

  int SendSmtpCommand(const std::string& command, std::uint32_t reply_wait_ms = GetTransportTimings().receive_wait_ms) {
    if (spool) {
      if (px::iequals(command, "DATA") || px::iequals(command, "QUIT")) return 1;
      return AppendCommandLine(command) ? 1 : 0;
    }
    return WriteCommand(command) ? GetSmtpReply(command, reply_wait_ms) : 0;
  }

  // A command on its way to the relay, its reply not yet read.
  bool WriteCommand(const std::string& command) {
    std::string wire = command + "\r\n";
    if (SendToPort(ctx_, wire.data(), static_cast<int>(wire.size())) == 1) return true;
    Log(Fmt("Error writing command [%s] to port!\n", {command}));
    return false;
  }

  // Raw bytes after DATA, to the spool message file, or held until the
  // message is whole: in memory, or in the buffer file once it is larger.
  int WriteRaw(const char* data, std::size_t length) {
    if (spool) {
      if (!spool_msg_) spool_msg_ = px::fopen_group(px::resolve_case(SpoolFile(".TMM")).c_str(), "ab");
      if (!spool_msg_) {
        Log("MSG Spooler File Open Error!\n");
        return 0;
      }
      return std::fwrite(data, 1, length, spool_msg_) == length ? 1 : 0;
    }
    if (!buffer_ && buffer_path_.empty()) {
      if (memory_.size() + length <= kMemoryBufferMax) {
        memory_.append(data, length);
        return 1;
      }
      // The notice (with the original mail, when its template shows it) is
      // for this process alone: the file is private from its creation, so
      // no one else can hold it open for what is written later.
      buffer_path_ = px::get_temp_file_name(px::temp_path(), "TARNBRIDGE", 0, 0600);
      if (!buffer_path_.empty()) buffer_ = px::fopen_group(buffer_path_.c_str(), "w+b");
      if (!buffer_) {
        if (!buffer_path_.empty()) px::delete_file(buffer_path_);
        buffer_path_ = "-";  // no buffer file: straight to the socket
      }
      // What memory held goes first.
      const std::string held = std::move(memory_);
      memory_.clear();
      if (!held.empty() && !WriteRaw(held.data(), held.size())) return 0;
    }
    if (buffer_) {
      if (std::fwrite(data, 1, length, buffer_) == length) return 1;
      Log(Fmt("Error writing the message buffer %s!\n", {buffer_path_}));
      return 0;
    }
    return SendToPort(ctx_, data, static_cast<int>(length));
  }

  // A line of the message after DATA and its line end, written with every
  // line that begins with "." stuffed, by way of one buffer that every line
  // reuses.
  int SendLine(std::string_view line) {
    stuffed_.clear();
    Stuff(line);
    Stuff("\r\n");
    return WriteRaw(stuffed_.data(), stuffed_.size());
  }

  void Stuff(std::string_view data) {
    for (char c : data) {
      if (line_start_ && c == '.') stuffed_ += '.';
      stuffed_ += c;
      line_start_ = c == '\n';
    }
  }

  // Sends the message from its buffer file, with the end-of-data line
  // `end` in its last block, so the peer has the end of the message as soon
  // as the rest. Each block waits until the socket takes more (SendToPort):
  // the peer sets the pace.
  int FlushMessageToPeer(const std::string& end) {
    if (!buffer_) {
      // The message is in memory, or went straight to the socket.
      if (buffer_path_ == "-") buffer_path_.clear();
      memory_ += end;
      const int sent = SendToPort(ctx_, memory_.data(), static_cast<int>(memory_.size()));
      DropBuffer();
      if (sent != 1) {
        Log("Error writing to port!\n");
        return 0;
      }
      return 1;
    }
    // A buffer not written or read whole would go out as a shorter message
    // that the peer takes as complete.
    if (std::fflush(buffer_) != 0 || std::ferror(buffer_) || std::fseek(buffer_, 0, SEEK_SET) != 0) {
      Log(Fmt("Error writing the message buffer %s!\n", {buffer_path_}));
      DropBuffer();
      return 0;
    }
    std::vector<char> block(kFlushBlock + end.size());
    int ok = 1;
    for (bool last = false; ok && !last;) {
      std::size_t n = std::fread(block.data(), 1, kFlushBlock, buffer_);
      if (n < kFlushBlock) {
        if (std::ferror(buffer_)) {
          Log(Fmt("Error reading the message buffer %s!\n", {buffer_path_}));
          ok = 0;
          break;
        }
        std::memcpy(block.data() + n, end.data(), end.size());
        n += end.size();
        last = true;
      }
      if (SendToPort(ctx_, block.data(), static_cast<int>(n)) != 1) {
        Log("Error writing to port!\n");
        ok = 0;
      }
    }
    DropBuffer();
    return ok;
  }

  int Base64EncodeFileToPeer(const std::string& path) {
    std::FILE* in = px::fopen_group(px::resolve_case(path).c_str(), "rb");
    if (!in) {
      Log("Can't open input file:eb64 module\n");
      return 0;
    }
    unsigned char chunk[kBase64Chunk];
    std::string encoded;
    int ok = 1;
    for (;;) {
      std::size_t n = std::fread(chunk, 1, sizeof chunk, in);
      if (n == 0) break;
      Base64EncodeBuffer(chunk, static_cast<int>(n), encoded);
      if (!SendLine(encoded)) {
        ok = 0;
        break;
      }
    }
    // A file not read whole would go out as a shorter attachment that the
    // peer takes as complete.
    if (ok && std::ferror(in)) {
      Log(Fmt("Error reading the attachment %s!\n", {path}));
      ok = 0;
    }
    std::fclose(in);
    return ok;
  }

  // The notice's text, read before anything goes to the relay: a notice
  // whose text is there but cannot be read is not begun (no dialogue left
  // in the middle, no job spooled).
  int ReadBody() {
    const int read = ReadBodyFile(body_text_);
    if (read == 0) {
      Log(Fmt("Unable to open body file %s!\n", {body_file}));
      // A body that is there but does not open (a directory, a file denied
      // to us) would leave the notice without its text: like a body not read
      // whole, it keeps the notice from going. Only a missing one is sent
      // as an empty line.
      if (!body_file.empty() && px::path_exists(body_file)) return 0;
      body_missing_ = true;
      return 1;
    }
    // Nor is a body cut short by a read error sent as if whole.
    if (read < 0) {
      Log(Fmt("Error reading the body file %s!\n", {body_file}));
      return 0;
    }
    return 1;
  }

  int SendBody() {
    const bool html = body_file.size() > 4 && EndsWithNoCase(body_file, ".HTM");
    if (!SendLine("--" + boundary)) return 0;
    if (!SendLine(html ? "Content-type: text/HTML;" : "Content-type: text/plain;")) return 0;
    if (!SendLine("Content-Transfer-Encoding: 7bit") || !SendLine("")) return 0;
    if (body_missing_) return SendLine("");
    // A line longer than a mail line may be goes out as several, each cut
    // between two characters.
    std::string line;
    for (std::string_view rest = body_text_; NextTextLine(rest, line);) {
      std::size_t at = 0;
      do {
        const std::size_t n = px::utf8_cut(std::string_view(line).substr(at), kBodyLineMax);
        if (!SendLine(std::string_view(line).substr(at, n))) return 0;
        at += n;
      } while (at < line.size());
    }
    return 1;
  }

  // The body file's text as a text-mode reader takes it, read whole (in one
  // read where the file shows its size): 1; 0 when it does not open; -1
  // when it cannot be read whole. The name as given is opened first, and
  // looked for whatever its letter case only when it is missing. The file
  // stays open (body_) for its delete.
  int ReadBodyFile(std::string& text) {
    if (body_file.empty()) return 0;
    const std::string path = px::to_native_separators(body_file);
    int fd = px::open_group_file(path, O_RDONLY, nullptr, &body_.st);
    if (fd < 0 && errno == ENOENT) fd = px::open_group_file(px::resolve_case(path), O_RDONLY, nullptr, &body_.st);
    if (fd < 0) return 0;
    body_.fd = fd;
    return px::read_rest(fd, &text, px::kReadFileMaxBytes, &body_.st) ? 1 : -1;
  }

  int SendAttachments() {
    for (const std::string& path : CommaListItems(attachments)) {
      if (!px::file_exists(path)) continue;
      Log(Fmt("Sending Attachment: %s\n", {path}));
      std::string copy = path;
      const std::string name = getfnptr(copy);
      if (!SendLine("--" + boundary) || !SendLine("Content-Type: application/x-unknown-content-type-comfile;") ||
          !SendLine("\tname=\"" + name + "\"") || !SendLine("Content-Transfer-Encoding: base64") ||
          !SendLine("Content-Disposition: attachment;") || !SendLine("\tfilename=\"" + name + "\"") || !SendLine("") ||
          !Base64EncodeFileToPeer(path))
        return 0;
    }
    return 1;
  }

  // The message's header and text part (no log line, no wait), held in
  // memory; the attachments follow (SendRest).
  int SendHead() {
    if (boundary.empty()) boundary = NewNoticeBoundary();
    std::vector<std::string> headers;
    headers.push_back("X-Originator: Parcelox");
    const std::string& message_id = MessageId();
    const std::string proof = own_mail ? own_mail->Proof(message_id) : std::string();
    if (!proof.empty()) headers.push_back(std::string(kOwnMailProofHeader) + ": " + proof);
    if (!parceloxid.empty()) headers.push_back("X-Parcelox: " + parceloxid);
    if (px::ReadOn(keys::general::kSetNullReturnPath, settings)) headers.push_back("Return-Path: <>");
    if (!px::ReadOn(keys::general::kMaskFromAddress, settings)) headers.push_back("From: " + sender);
    headers.push_back("To: " + recipient_text);
    headers.push_back("Message-id: " + message_id);
    std::string date;
    GetDTInfo(date);
    headers.push_back("Date: " + date);
    headers.push_back("MIME-Version: 1.0");
    headers.push_back("Subject: " + subject);
    headers.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"");
    headers.push_back("Content-Transfer-Encoding: 7bit");
    headers.push_back("");
    for (const auto& h : headers)
      if (!SendLine(h)) return 0;
    return SendBody();
  }

  int SendRest() { return SendAttachments() && SendLine("--" + boundary + "--") ? 1 : 0; }

  // The header and text part made while the relay has yet to answer, where
  // they are sure to stay in memory (a line of the text may double as it is
  // sent, each with its line end and a stuffed dot): nothing of them can
  // fail or be logged before the relay takes the data.
  void MakeHeadAhead() {
    constexpr std::size_t kHeaderRoom = 16 * 1024;
    if (spool || 2 * body_text_.size() + kHeaderRoom > kMemoryBufferMax) return;
    head_made_ = SendHead() == 1;
  }

  const std::string& MessageId() {
    if (message_id_.empty())
      message_id_ = "<" + MakeRandomToken() + MakeRandomToken() + MakeRandomToken() + MakeRandomToken() + "@" +
                    sender_domain + ">";
    return message_id_;
  }

  // QUIT ends the dialogue whatever its reply says; a server slow to give
  // it holds the engine no longer than its bound. A connection already
  // given up (a wait ran out, the peer closed, a send went out in part) is
  // out of step: a QUIT there would follow a command still unanswered or
  // land inside the message, and wait in vain.
  void QuitStep() {
    if (spool || !ctx_ || ctx_->broken) return;
    SendSmtpCommand("QUIT", GetSmtpTimings().quit_reply_wait_ms);
  }

  // The QUIT step of a notice the relay took: its text, when the caller
  // has it deleted, goes while the reply to QUIT is on its way.
  void QuitStepAfterAcceptance() {
    const bool quit_sent = !spool && ctx_ && !ctx_->broken && WriteCommand("QUIT");
    if (body_.delete_after) DeleteNoticeText(body_, body_file);
    if (quit_sent) GetSmtpReply("QUIT", GetSmtpTimings().quit_reply_wait_ms);
  }

  std::string Relay() const { return host + ":" + port; }

  // The dialogue failed. A relay that let one of its waits run out would
  // cost every further notice the same wait: it is not waited on again in
  // this pass.
  void NoteSilentRelay() {
    if (!ctx_ || !ctx_->timed_out) return;
    pass.NoteSilent(Relay());
    Log(Fmt("SMTPSender: %s gave no answer in time; no further notice goes to it in this pass!\n", {Relay()}));
  }

  void Release() {
    DropBuffer();
    FreeContext(ctx_);
    ctx_ = nullptr;
  }
};

std::string MakeRandomToken() {
  std::string t;
  creattemp1(t, 0);
  std::string digits;
  for (char c : t)
    if (c >= '0' && c <= '9') digits += c;
  return digits.substr(0, 8);
}

// Spool mode: the job's first lines, once the text is read.
bool SmtpSession::BeginSpoolJob() {
  if (!ReadBody()) return false;
  ResolveHost(host);
  Log(Fmt("Sending SMTP message to %s on port %s...\n", {host, port}));
  if (!AppendCommandLine("@" + host) || !AppendCommandLine(port)) return false;
  InformPvtSendIfLoaded();
  return true;
}

// Direct mode: the connection to the relay and its greeting. The connect
// is begun before the notice is made ready (its text read, its first log
// line, its header and text part made), so that the relay takes the
// connection and writes its greeting meanwhile; the log says each step as
// it says them one after the other. A text that cannot be read ends the
// notice before anything is sent.
bool SmtpSession::BeginDialogue() {
  ctx_ = AllocateContext(kTransportTcp);
  if (!ctx_) {
    if (ReadBody()) Log("SMTPSender: AllocateContext failed!\n");
    return false;
  }
  SetLocalPort(ctx_, nullptr);
  ResolveHost(host);
  const std::string host_part = host.substr(0, host.find(':'));
  const bool silent = pass.IsSilent(Relay());
  bool opened = false;
  if (!silent) {
    SetRemoteAddress(ctx_, host_part.c_str(), port.c_str());
    opened = OpenPort(ctx_) == 1;
    if (opened) {
      InformPvtSendIfLoaded();
      (void)BeginConnection(ctx_);  // a connect that failed at once fails CompleteConnection
    }
  }
  if (!ReadBody()) {
    Release();
    return false;
  }
  Log(Fmt("Sending SMTP message to %s on port %s...\n", {host, port}));
  if (silent) {
    Log(Fmt("SMTPSender: %s gave no answer in time earlier in this pass; notice not sent!\n", {Relay()}));
    Release();
    return false;
  }
  if (!opened) {
    Log("SMTPSender: OpenPort failed!\n");
    Release();
    return false;
  }
  MakeHeadAhead();
  if (!CompleteConnection(ctx_)) {
    Log(Fmt("SMTPSender: EstablishConnection with %s failed!\n", {host_part}));
    NoteSilentRelay();
    Release();
    return false;
  }
  if (!GetSmtpReply("GetWelcomeString")) {
    Log(Fmt("Unable to Connect to %s:%s!\n", {host, port}));
    NoteSilentRelay();
    Release();
    return false;
  }
  return true;
}

int SmtpSession::Run() {
  if (!(spool ? BeginSpoolJob() : BeginDialogue())) return 0;

  auto fail = [&] {
    NoteSilentRelay();
    QuitStep();
    Release();
    return 0;
  };

  if (!SendSmtpCommand((helo ? "HELO " : "EHLO ") + sender_domain)) return fail();
  std::string kept;
  if (!spool) kept = last_reply_.substr(0, kKeptReplyChars);
  if (!SendSmtpCommand("MAIL FROM:<" + sender + ">")) return fail();
  for (const auto& r : recipients)
    if (!SendSmtpCommand("RCPT TO:<" + r + ">")) return fail();
  if (!spool) {
    std::string data = "DATA";
    if (kept.size() >= 12 && px::iequals(kept.substr(4, 8), "Parcelox")) {
      const std::string challenge = kept.size() > 13 ? kept.substr(13, 13) : std::string();
      data += " " + DataToken(px::ReadText(keys::smtpsend::kPeerProofKey, settings), challenge);
    }
    if (!SendSmtpCommand(data)) return fail();
  }

  if ((!head_made_ && !SendHead()) || !SendRest()) return fail();

  if (!spool) {
    if (!FlushMessageToPeer("\r\n.\r\n") || !GetSmtpReply("\r\n.")) return fail();
    QuitStepAfterAcceptance();
  } else if (spool_msg_) {
    bool ok = std::fclose(spool_msg_) == 0;
    spool_msg_ = nullptr;
    if (!ok) return fail();
  }
  Release();
  return 1;
}

// The notice sender reads its settings straight from the files (not
// through the registry mirror of the main ini).
std::string ReadIni(const std::string& path, const px::SettingKey& key) {
  return px::ReadText(key, IniFileReader(path));
}

}  // namespace

SmtpTimings& GetSmtpTimings() {
  static SmtpTimings timings;
  return timings;
}

std::vector<std::string> SplitNoticeArgumentLine(const std::string& line_in) {
  const std::string line = line_in.substr(0, kArgumentLineMax);
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (fields.size() < kMaxFields) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      std::size_t end = line.find('"', i + 1);
      if (end == std::string::npos) end = line.size();
      fields.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      std::size_t end = line.find(' ', i);
      if (end == std::string::npos) end = line.size();
      fields.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return fields;
}

std::string StripAddressNoise(const std::string& address) {
  std::string out;
  for (char c : address)
    if (c != '\r' && c != '\n' && c != '<' && c != '>') out += c;
  processmystring1(out);
  return out;
}

bool IsPlainAddress(const std::string& a) {
  auto at = a.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= a.size() || a.find('@', at + 1) != std::string::npos)
    return false;
  for (char ch : a) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::strchr("<>()[],;:\\\"", c)) return false;
  }
  return true;
}

bool ResolveHost(std::string& host) {
  if (host.find_first_not_of("0123456789.") == std::string::npos) return !host.empty();
  const std::string name = host.substr(0, host.find(':'));
  const SmtpTimings& timing = GetSmtpTimings();
  for (int attempt = 0; attempt <= timing.resolve_retries; ++attempt) {
    if (attempt) px::sleep_ms(timing.resolve_retry_ms);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res) {
      char text[INET_ADDRSTRLEN] = "";
      const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
      bool ok = ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr;
      ::freeaddrinfo(res);
      if (ok) {
        host = text;
        return true;
      }
    }
  }
  return false;
}

bool InformPvtSendIfLoaded() {
  // The names of the loaded modules are looked at where they stand, without
  // a copy of each: the look precedes every connect of a notice.
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        const char* name = info->dlpi_name;
        if (!name || !*name) return 0;
        const char* slash = std::strrchr(name, '/');
        if (::strcasecmp(slash ? slash + 1 : name, "tbntsp.so") != 0) return 0;
        *static_cast<std::string*>(data) = name;
        return 1;
      },
      &found);
  if (found.empty()) return false;
  void* handle = ::dlopen(found.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return false;
  using Fn = int (*)(const char*);
  auto fn = reinterpret_cast<Fn>(::dlsym(handle, "InformPvtSend"));
  if (fn) fn("TBNPVTSND");
  ::dlclose(handle);
  return fn != nullptr;
}

std::string MakeDataToken(const std::string& install_dir, const std::string& challenge) {
  return DataToken(ReadIni(install_dir + "PARCELOX.INI", keys::smtpsend::kPeerProofKey), challenge);
}

bool CheckDataToken(const std::string& install_dir, const std::string& challenge, const std::string& token) {
  return token.size() == 32 && MakeDataToken(install_dir, challenge) == token;
}

SmtpRelay ChooseSmtpRelay(const std::string& install_dir) { return ChooseRelay(install_dir, MainIniNow(install_dir)); }

namespace {

SmtpRelay ChooseRelay(const std::string& install_dir, const px::SettingReader& main_ini) {
  const std::string ini = install_dir + "PARCELOX.INI";
  SmtpRelay relay;
  relay.port = px::ReadText(keys::smtpsend::kSmtpPort, main_ini);
  relay.host = Cut(px::ReadText(keys::smtpsend::kSmtpServer, main_ini), kRelayHostMax);
  const std::string pinfo = px::ReadText(keys::general::kParceloxPInfo, main_ini);
  const char choice = pinfo.empty() ? '\0' : pinfo[0];

  if (choice == '1') {
    std::string app = px::ReadText(keys::general::kAppPath, main_ini);
    removeslash(app);
    const std::string kelsall = app + "/kelsall.ini";
    if (px::file_exists(kelsall)) {
      relay.port = ReadIni(kelsall, keys::kelsall::kSmtpIn);
      if (px::iequals(ReadIni(kelsall, keys::kelsall::kBindtoIP), "yes"))
        relay.host = Cut(ReadIni(kelsall, keys::kelsall::kDomainIP), kRelayHostMax);
    }
  } else if (choice == '2') {
    if (px::reg_key_exists(px::HKEY_LOCAL_MACHINE, keys::outside::kVpop3)) {
      relay.port = std::to_string(KeyNumber(keys::outside::kSMTPClientPort));
      const bool same = KeyOn(keys::outside::kSameAllowedIPAddress);
      std::string bytes =
          KeyValue(same ? keys::outside::kPOP3AllowedIPAddress : keys::outside::kSMTPAllowedIPAddress).value_or("");
      bytes.resize(4, '\0');
      const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
      if (!b[0] && !b[1] && !b[2] && !b[3])
        relay.host = "127.0.0.1";
      else
        relay.host =
            std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
    }
  } else if (choice == '3') {
    if (px::file_exists(install_dir + "SMTP.INI")) {
      relay.port = ReadIni(install_dir + "SMTP.INI", keys::smtp::kPort);
      const std::string bind = KeyText(keys::smtp_server::kBindIP);
      relay.host = bind.rfind("0.0.0.0", 0) == 0 ? "127.0.0.1" : bind;
    }
  } else if (choice == '4') {
    const std::string mail_ini = install_dir + "MAIL.INI";
    px::SettingReader warnings_ini = main_ini;
    if (px::file_exists(mail_ini)) {
      const std::string p = ReadIni(mail_ini, keys::mail_ini::kWarningsToSmtpPort);
      const std::string h = ReadIni(mail_ini, keys::mail_ini::kWarningsToSmtpServer);
      // MAIL.INI goes only once its values are kept.
      const bool port_kept = WriteKey(keys::general::kWarningsToSmtpPort, p, ini);
      if (!port_kept) ReportUnwrittenKey(keys::general::kWarningsToSmtpPort, ini);
      const bool server_kept = port_kept && WriteKey(keys::general::kWarningsToSmtpServer, h, ini);
      if (port_kept && !server_kept) ReportUnwrittenKey(keys::general::kWarningsToSmtpServer, ini);
      if (server_kept) RemoveFile(mail_ini);
      warnings_ini = MainIniNow(install_dir);  // as just written
    }
    relay.port = px::ReadText(keys::general::kWarningsToSmtpPort, warnings_ini);
    relay.host = Cut(px::ReadText(keys::general::kWarningsToSmtpServer, warnings_ini), kRelayHostMax);
    if (relay.port.empty()) relay.port = "25";
    if (relay.host.empty() || relay.host == kUnsetWarningsRelay) {
      std::string server, port;
      GetDefaultSMTPAddress(&server, kRelayHostMax + 1, &port, nullptr, 0);
      relay.host = server.empty() ? "127.0.0.1" : server;
      relay.port = port.empty() ? "25" : port;
    }
  }
  if (std::atoi(relay.port.c_str()) == 0) relay.port = "25";
  return relay;
}

}  // namespace

std::string NewNoticeBoundary() {
  // 96 random bits, drawn from the kernel at once; what it does not give
  // (it always does, for so few) from the library's random device.
  unsigned char bits[12];
  std::size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EINTR)
      break;
  }
  if (got < sizeof bits) {
    std::random_device random;
    for (std::size_t i = got; i < sizeof bits; ++i) bits[i] = static_cast<unsigned char>(random());
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = kNoticeBoundary;
  out += '_';
  for (unsigned char b : bits) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

int SendSmtpMail(const std::string& install_dir, const char* sender, const char* recipients, const char* subject,
                 const char* body_file, const char* log_file, const char* attachments, const char* boundary) {
  NoticePass own;
  return SendSmtpMail(install_dir, sender, recipients, subject, body_file, log_file, attachments, boundary, own);
}

namespace {

// SendSmtpMail, leaving the notice's text file open in `body` when it was
// read.
int SendNoticeMail(const std::string& install_dir, const char* sender_in, const char* recipients_in,
                   const char* subject_in, const char* body_in, const char* log_in, const char* attachments_in,
                   const char* boundary, NoticePass& pass, OpenedBody& body) {
  if (!sender_in || !recipients_in || !subject_in || !body_in || !log_in) return 0;
  SmtpSession s(pass, body);
  if (boundary) s.boundary = boundary;  // "": a new one, drawn when the header is made
  s.install_dir = install_dir;
  s.ini = install_dir + "PARCELOX.INI";
  s.body_file = body_in;
  s.log_file = log_in;
  s.attachments = attachments_in ? attachments_in : "";

  s.settings = MainIniNow(install_dir);
  s.helo = px::ReadNumber(keys::general::kSendHELO, s.settings) == 1;
  s.parceloxid = px::ReadText(keys::general::kParceloxID, s.settings);

  // Addresses: mail-derived text loses line breaks and angle brackets.
  std::string sender = StripAddressNoise(sender_in);
  std::vector<std::string> recipients;
  for (const auto& item : CommaListItems(recipients_in)) {
    std::string r = StripAddressNoise(item);
    if (!r.empty()) recipients.push_back(r);
  }
  std::string sender_domain = DomainOf(sender);
  if (sender.find('@') != std::string::npos) sender.resize(sender.find('@'));
  std::string rcpt_domain;
  for (const auto& r : recipients)
    if (r.find('@') != std::string::npos) {
      rcpt_domain = DomainOf(r);
      break;
    }
  if (sender.empty() && recipients.empty()) {
    s.Log("Both from and to are blank!\n");
    return 0;
  }
  if (sender_domain.empty() && rcpt_domain.empty()) {
    s.Log("Both from_domain and to_domain  are blank!\n");
    return 0;
  }
  if (sender.empty()) {
    sender = recipients.front();
    if (sender.find('@') != std::string::npos) sender.resize(sender.find('@'));
  }
  if (recipients.empty()) recipients.push_back(sender + "@" + (sender_domain.empty() ? rcpt_domain : sender_domain));
  if (sender_domain.empty()) sender_domain = rcpt_domain;
  if (rcpt_domain.empty()) rcpt_domain = sender_domain;
  sender += "@" + sender_domain;
  for (auto& r : recipients)
    if (r.find('@') == std::string::npos) r += "@" + rcpt_domain;

  if (!IsPlainAddress(sender) || sender.size() > kSenderMax) {
    s.Log(Fmt("Refusing sender address %s: not a plain address!\n", {sender}));
    return 0;
  }
  for (const auto& r : recipients) {
    if (!IsPlainAddress(r) || r.size() > kRecipientMax) {
      s.Log(Fmt("Refusing recipient address %s: not a plain address!\n", {r}));
      continue;
    }
    if (!s.recipient_text.empty() && s.recipient_text.size() + 1 + r.size() > kRecipientListMax) {
      s.Log(Fmt("Recipient list too long; leaving out %s!\n", {r}));
      continue;
    }
    if (!s.recipient_text.empty()) s.recipient_text += ",";
    s.recipient_text += r;
    s.recipients.push_back(r);
  }
  if (s.recipients.empty()) {
    s.Log("No usable recipient address!\n");
    return 0;
  }
  s.sender = sender;
  s.sender_domain = sender_domain;
  std::string subject = subject_in;
  for (char& c : subject)
    if (c == '\r' || c == '\n') c = ' ';
  s.subject = Cut(subject, kSubjectMax);

  // Spool mode: the outside spooler and its folder beside the engine. The
  // job's name is reserved by an empty file that stays in the folder.
  const NoticePass::Lookups& lookups = PassLookups(pass, install_dir);
  s.own_mail = lookups.own_mail;
  if (lookups.spooler) {
    const std::string spool_dir = install_dir + "SPOOLOUT";
    s.spool = true;
    s.spool_reserve = px::get_temp_file_name(px::resolve_case(spool_dir), "PXLPL");
    if (s.spool_reserve.size() < 4) {
      s.Log("Failed to SPOOL SMTP Message!\n");
      return 0;
    }
    s.spool_base = s.spool_reserve.substr(0, s.spool_reserve.size() - 4);
  }

  const SmtpRelay relay = ChooseRelay(install_dir, s.settings);
  s.host = relay.host;
  s.port = relay.port;

  const int result = s.Run();
  if (!s.spool) {
    if (result) s.Log(Fmt("SMTP Message sent successfully to %s.\n", {s.recipient_text}));
    return result;
  }
  const std::string tmm = s.spool_base + ".TMM", tmc = s.spool_base + ".TMC";
  const std::string msg = s.spool_base + ".MSG", cmd = s.spool_base + ".CMD";
  // A failed job leaves nothing behind: its files and the reserving file go.
  auto abandon = [&](const char* text, const std::string& message_file) {
    s.Log(text);
    px::delete_file(message_file);
    px::delete_file(tmc);
    px::delete_file(s.spool_reserve);
    return 0;
  };
  if (!result) return abandon("Failed to SPOOL SMTP Message!\n", tmm);
  if (!px::move_file(tmm, msg)) return abandon("Unable to Spool message! Move to .MSG failed!!!", tmm);
  if (!px::move_file(tmc, cmd)) return abandon("Unable to Spool message! Move to .CMD failed!!!", msg);
  s.Log("SMTP Message spooled successfully.\n");
  return 1;
}

}  // namespace

int SendSmtpMail(const std::string& install_dir, const char* sender, const char* recipients, const char* subject,
                 const char* body_file, const char* log_file, const char* attachments, const char* boundary,
                 NoticePass& pass) {
  OpenedBody body;
  return SendNoticeMail(install_dir, sender, recipients, subject, body_file, log_file, attachments, boundary, pass,
                        body);
}

int DeliverNotice(const std::string& install_dir, const NoticeArguments& n, NoticePass& pass) {
  std::srand(px::tick_count());
  // A text of the temporary folder goes after the attempt, or once the
  // relay has taken the notice.
  OpenedBody body;
  body.delete_after = !n.body_file.empty() && StartsWithNoCase(n.body_file, PassLookups(pass, install_dir).temp_dir);
  const int result =
      SendNoticeMail(install_dir, n.sender.c_str(), n.recipients.c_str(), n.subject.c_str(), n.body_file.c_str(),
                     n.log_file.c_str(), n.attachments.c_str(), n.boundary.c_str(), pass, body);
  if (body.delete_after && !body.deleted) DeleteNoticeText(body, n.body_file);
  return result;
}

int DeliverNotice(const std::string& install_dir, const NoticeArguments& notice) {
  NoticePass own;
  return DeliverNotice(install_dir, notice, own);
}

int DeliverMessage(const std::string& install_dir, const std::string& argument_line) {
  const auto fields = SplitNoticeArgumentLine(argument_line);
  if (fields.size() < 5) return 0;
  NoticeArguments n;
  n.sender = fields[0];
  n.recipients = fields[1];
  n.subject = fields[2];
  n.body_file = fields[3];
  n.log_file = fields[4];
  if (fields.size() > 5) n.attachments = fields[5];
  return DeliverNotice(install_dir, n);
}

}  // namespace px::engine
