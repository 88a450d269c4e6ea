// report: the outside report generator ("Report.exe"), as far as the tray
// monitor relies on it.
//
//   report <day folder>/        writes the four report texts the tray mails
//                               into the folder: "RepDailyAnalysis.txt",
//                               "RepMailsRecvd.txt", "RepMailsSent.txt",
//                               "RepRecvdBylocalUsers.txt"
//
// Every run records its arguments in "<system root>/report.log"
// (outside/recording.h). The texts say how many lines the folder's
// "REPORT.LOG" holds; the statistics proper are the generator's own
// business. Exit status 0, or 1 when a text cannot be written.
#include <string>

#include "outside/recording.h"

int main(int argc, char** argv) {
  bool ok = px::outside::record_run("report", argc, argv);
  if (argc < 2) return ok ? 0 : 1;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "/s" || std::string(argv[i]) == "/S") return ok ? 0 : 1;
  }
  const std::string folder = argv[1];
  std::string log;
  std::size_t lines = 0;
  if (px::read_file(px::join_path(folder, "REPORT.LOG"), &log)) {
    for (char c : log) lines += c == '\n' ? 1 : 0;
  }
  const std::string summary = "Report lines: " + std::to_string(lines) + "\r\n";
  for (const char* name : {"RepDailyAnalysis.txt", "RepMailsRecvd.txt", "RepMailsSent.txt", "RepRecvdBylocalUsers.txt"}) {
    ok = px::write_file(px::join_path(folder, name), std::string(name) + "\r\n" + summary) && ok;
  }
  return ok ? 0 : 1;
}
