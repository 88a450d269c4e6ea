#pragma once
// The report log "REPORT.LOG" and the message catalogue "PARCELOX.LAN".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace px {
struct SettingKey;
}

namespace px::engine {

inline constexpr std::size_t kCatalogueTextMax = 999;
inline constexpr std::size_t kReportLineMax = 19999;

// Fills "%s"-style conversions of `text` with `args` in order. Only the
// given arguments are substituted: a conversion without an argument, and
// every other character, stays as it stands. "%%" gives "%" when there are
// arguments. Text from the catalogue or from mail is never a format.
std::string FormatCatalogueText(const std::string& text, const std::vector<std::string>& args);

// Replaces the two-character escapes backslash-t and backslash-n by a blank
// followed by a TAB or a line feed (same length).
void ExpandCatalogueEscapes(std::string& text);

// Reports one message: catalogue text for `id` (built-in `text` as default),
// formatted with up to two arguments, as "[mode] => message\n" on the
// console (unless quiet) and in REPORT.LOG (once its path is set). Control
// characters in the arguments (text from mail) become blanks.
void ReportMessage(const char* id, const char* text, const char* arg1 = nullptr, const char* arg2 = nullptr);

// Reports that `key` could not be written into `ini_path` (the main ini when
// empty), with the reason: the last error, or why the file cannot be read
// whole (it is then left as it is).
void ReportUnwrittenKey(const px::SettingKey& key, const std::string& ini_path = "");

// The report line for a message, without printing it.
std::string MakeReportLine(const char* id, const char* text, const char* arg1, const char* arg2);

// Catalogue lookup with one trailing line feed dropped and escapes expanded,
// at most `size` - 1 characters.
std::string GetLangMessage(const char* id, const char* builtin, std::size_t size);

// Catalogue lookup (at most 999 characters), escapes left as they are.
std::string GetLanguageText(const char* id, const char* builtin);

// Appends one line to the report log, serialised with the named mutex
// "ReportLogBusy" while the report mutex is on, in one write at the log's
// end as it is then (a line another engine appended meanwhile is never
// written over). Line ends become CR LF. `break_before`: a log that does
// not end in a line end gets one first.
void AppendReportLog(const std::string& path, const std::string& line, bool break_before = false);

// The report log kept open for a run of lines with waits between them (the
// steps of one notice): each line goes as AppendReportLog puts it (under
// "ReportLogBusy" while the report mutex is on, in one write at the log's
// end as it is then, with `break_before` a line end first where the log does
// not end in one); with `keep_open`, without the log being opened again for
// each while its path still names the file that was opened (closed when the
// instance ends).
class ReportLogAppender {
 public:
  ReportLogAppender(std::string path, bool break_before, bool keep_open = true);
  ~ReportLogAppender();
  ReportLogAppender(const ReportLogAppender&) = delete;
  ReportLogAppender& operator=(const ReportLogAppender&) = delete;
  void Append(const std::string& line);
  const std::string& path() const { return path_; }

 private:
  int Open();
  void Close();

  std::string path_;
  bool break_before_;
  bool keep_open_;
  int fd_ = -1;
  std::string opened_;         // the path the log was opened by
  long long end_ = -1;         // where this instance's last line ended the log
  long long opened_size_ = 0;  // the log's size when it was opened
  unsigned long long dev_ = 0, ino_ = 0;
};

// While an instance lives, report lines bound for the log are collected and
// appended in one write, under one hold of "ReportLogBusy", when the
// outermost instance ends (or at flush()). The console still gets every
// line at once. Meant for a short run of lines with no waiting in between
// (the lines that open a message and its header pass), so that they cost
// one claim of the log instead of one each.
class ReportLogBatch {
 public:
  ReportLogBatch();
  ~ReportLogBatch();
  ReportLogBatch(const ReportLogBatch&) = delete;
  ReportLogBatch& operator=(const ReportLogBatch&) = delete;
  // Appends what was collected so far.
  static void flush();
};

// While an instance lives, report lines bound for the log are held back
// as in a ReportLogBatch; keep() lets them go on to the log, and an
// instance that ends without it drops them. The console still gets every
// line at once. For the lines of a try whose end may show them to say
// nothing new.
class ReportLogHold {
 public:
  ReportLogHold();
  ~ReportLogHold();
  ReportLogHold(const ReportLogHold&) = delete;
  ReportLogHold& operator=(const ReportLogHold&) = delete;
  void keep() { kept_ = true; }

 private:
  std::size_t from_;       // where its lines begin among those held back
  unsigned long appends_;  // appends of held lines before it began
  bool kept_ = false;
};

// Reports the text of the last error with id XXX.
void ReportLastError(bool to_box);

// Rotates REPORT.LOG and the logs beside it when [General] MaxReportSize is set.
void TrimLogs();
// Renames `path` to `path` + ".OLD" (replacing an older one) when it is
// larger than `limit_kb` KB.
void RotateLog(const std::string& path, long limit_kb);
// The same for REPORT.LOG, keeping the day's earlier parts for the day's
// report: a `path` + ".OLD" that was written today is not replaced but kept
// as `path` + ".OLD.<n>" (1, 2, ... in the order of rotation); the parts of
// earlier days go.
void RotateReportLog(const std::string& path, long limit_kb);

// Desktop alerts through the alert program MSG.EXE of the install directory.
void ShowAlertById(const char* id, const char* builtin_text, const char* builtin_title, unsigned style,
                   const char* a1 = nullptr, const char* a2 = nullptr, const char* a3 = nullptr);
void ShowAlert(const std::string& text, const std::string& title, unsigned style);

// Starts a program (argument vector); with `wait`, waits for it and returns
// its exit code; otherwise STILL_ACTIVE once started, or -1 when it could
// not be started.
long RunShownProgram(const std::vector<std::string>& argv, bool wait);

}  // namespace px::engine
