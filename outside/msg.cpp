// msg: the desktop alert program the engine starts for its alert boxes.
//
//   msg "<LF>text" style [title tip picture]
//
// A mail gateway has no desktop to show a box on: the alert goes to the
// system log instead (syslog(3), facility mail, priority warning, tag
// "parcelox-alert"), as one line "<title>: <text>" (the text alone without
// a title), its line breaks and tabs as blanks and its other control
// characters as "?". The text may name what mail brought (attachments,
// virus names); it is never a format. With PARCELOX_SYSLOG_ECHO=1 the line
// also goes to standard error as the system log gets it (tests read it
// there). Exit status 0; 1 without a text.
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/test_seams.h"

namespace {

// `text` on one line: line breaks and tabs as blanks (runs of them as one),
// other control characters as "?", no blanks at either end.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c < ' ' || c == 0x7f ? '?' : ch;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string text = OneLine(argv[1]);
  const std::string title = argc > 3 ? OneLine(argv[3]) : std::string();
  const std::string line = title.empty() ? text : title + ": " + text;
  const char* echo = px::seam::Value(px::seam::kSyslogEcho);
  const int options = echo != nullptr && std::strcmp(echo, "1") == 0 ? LOG_PERROR : 0;
  openlog("parcelox-alert", LOG_PID | options, LOG_MAIL);
  syslog(LOG_WARNING, "%s", line.c_str());
  closelog();
  return 0;
}
