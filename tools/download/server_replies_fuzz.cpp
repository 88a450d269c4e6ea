// libFuzzer target: what the update downloader reads from a server. The
// input is read as each of them: an FTP name list, the web server's
// "dirlist.txt", a version stamp (its first line), and the control stream
// of an FTP server our own FTP client speaks to (a loopback listener sends
// the input and closes; the client logs in, changes directory, asks for a
// size and quotes a command until the connection ends).
//
// No name the run would write into Tempdir leaves it; sizes are never
// negative; a request succeeds only on a reply of its kind, and every
// failure is a reply code or a transfer error, never 0.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/common/local_path.h"
#include "platform/control_peer_testutil.h"
#include "tools/download/ftp_backend.h"
#include "tools/download/remote_files.h"

using namespace px::download;

namespace {

void CheckNamesStayIn(const CheckedList& checked) {
  for (const RemoteFile& f : checked.files) {
    if (!IsSafeRemoteName(f.name) || f.size < 0) __builtin_trap();
    const std::string local = px::toLocalPath(f.name);
    if (local.empty() || local == "." || local == ".." || local.find('/') != std::string::npos ||
        local.find('\0') != std::string::npos)
      __builtin_trap();
  }
}

// The first digits of a reply each request takes as success.
const char* Accepted(FtpRequest r) {
  switch (r) {
    case FtpRequest::User:
    case FtpRequest::Pass:
      return "23";
    case FtpRequest::Quote:
      return "123";
    default:
      return "2";
  }
}

// False when the session ended (a transfer error).
bool Check(FtpRequest r, const FtpOutcome& o) {
  if (o.size < 0 || o.reply.contains(u'\n')) __builtin_trap();
  if (o.error == 0) {
    if (o.reply.isEmpty() || o.reply[0] == u'\0' || !std::strchr(Accepted(r), o.reply[0].toLatin1())) __builtin_trap();
  } else if (o.error < 100 || (o.error > 599 && o.error < kTransferErrorBase)) {
    __builtin_trap();
  }
  return o.error < kTransferErrorBase;
}

void TalkFtp(std::string_view input) {
  static px::test::ControlPeer server;
  static FtpInterrupt interrupt;
  std::thread peer = server.serve(std::string(input));
  FtpBackend::Events events;
  events.display = [](const QString& line) {
    if (line.contains(u'\n')) __builtin_trap();
  };
  const auto ftp = MakeOwnFtp(events, interrupt);
  FtpParams p;
  p.host = QStringLiteral("127.0.0.1");
  p.port = server.port();
  p.user = QStringLiteral("anonymous");
  p.password = QStringLiteral("secret");
  p.directory = QStringLiteral("updates");
  p.file = QStringLiteral("avp.set");
  p.command = QStringLiteral("SITE IDLE 60");
  p.timeoutMs = 60000;
  // One connection (a second Open would dial a listener nobody serves),
  // then the session's requests over and over until it ends.
  const FtpRequest requests[] = {FtpRequest::User,    FtpRequest::Pass, FtpRequest::Cwd,
                                 FtpRequest::TypeSet, FtpRequest::Size, FtpRequest::Quote};
  bool lost = !Check(FtpRequest::Open, ftp->run(FtpRequest::Open, p));
  for (int round = 0; round < 4 && !lost; ++round) {
    for (const FtpRequest r : requests) {
      if (!Check(r, ftp->run(r, p))) {
        lost = true;
        break;
      }
    }
  }
  ftp->close();
  peer.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const QByteArray bytes(input.data(), static_cast<qsizetype>(input.size()));

  RemoteFiles names;
  for (const QString& name : ReadNameList(bytes)) {
    if (name.contains(u'\n') || name != name.trimmed()) __builtin_trap();
    names.append({name, 0, false});
  }
  CheckNamesStayIn(CheckNames(names));

  QStringList malformed;
  const RemoteFiles listed = ParseDirList(bytes, &malformed);
  for (const RemoteFile& f : listed) {
    if (f.name.isEmpty() || f.size < 0 || !f.announced) __builtin_trap();
  }
  CheckNamesStayIn(CheckNames(listed, malformed));

  const QString first = QString::fromUtf8(bytes).section(u'\n', 0, 0);
  if (const auto stamp = ParseVersionStamp(first); stamp && !stamp->isValid()) __builtin_trap();

  TalkFtp(input);
  return 0;
}
