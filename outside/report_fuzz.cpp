// libFuzzer target: the report generator's reading of the engine's report
// log. The log carries text a mail's sender chose (subjects, addresses,
// attachment names), so it is read as any bytes: the input is REPORT.LOG of
// a folder of its own, or, split at its first NUL byte, a rotated part
// (REPORT.LOG.OLD.1) and REPORT.LOG. Each mail's rows are built as the
// generator writes them into the viewer's day files: a row keeps its columns
// and stays one line, whatever the log said, and holds no NUL byte (a line
// that does is passed over).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#define main report_tool_main
#include "outside/report.cpp"
#undef main

#include "platform/testsupport.h"

namespace {

// The row ends in its one line end; it holds `fields` values and no NUL.
void CheckRow(const std::string& row, std::size_t fields) {
  if (row.size() < 2 || row.compare(row.size() - 2, 2, "\r\n") != 0) __builtin_trap();
  const std::string_view body(row.data(), row.size() - 2);
  if (body.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) __builtin_trap();
  if (static_cast<std::size_t>(std::count(body.begin(), body.end(), ';')) != fields) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("report-fuzz");
  const std::string dir = tmp.str();
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul != std::string_view::npos) {
    px::test::write_file(dir + "/REPORT.LOG.OLD.1", input.substr(0, nul));
    px::test::write_file(dir + "/REPORT.LOG", input.substr(nul + 1));
  } else {
    px::test::write_file(dir + "/REPORT.LOG", input);
  }

  Logs logs = LogsOf(dir);
  if (!logs.unreadable.empty() || logs.current.empty()) __builtin_trap();
  (void)NewestMailDate(logs.current);
  DetailRows rows;
  std::string unreadable;
  PassedOver passed;
  const bool read = ReadLogs(
      logs,
      [&](std::unique_ptr<Mail> mp) {
        const Mail& m = *mp;
        const std::string details = MailRow(m);
        CheckRow(details, 7);
        std::string atts;
        for (const Att& a : m.atts) {
          const std::string row = AttachmentRow(a);
          CheckRow(row, 5);
          atts += row;
        }
        rows.keep(m.begun, details, atts);
      },
      &unreadable, passed);
  if (!read) __builtin_trap();
  std::FILE* details = std::tmpfile();
  std::FILE* atts = std::tmpfile();
  if (!details || !atts || !rows.write(details, atts)) __builtin_trap();
  std::fclose(details);
  std::fclose(atts);
  return 0;
}
