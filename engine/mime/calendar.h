#pragma once
// iCalendar text (RFC 5545, and the vCalendar 1.0 it grew from) as calendar
// readers read it for the files it carries. A file travels inline in an
// ATTACH property whose ENCODING parameter is BASE64 ("B" in vCalendar,
// where the parameter may also stand without its name; RFC 5545 adds
// VALUE=BINARY, which readers do not insist on): its value is the file in
// base64, and readers offer it under its X-FILENAME parameter (or
// FILENAME, or a vendor's "...FILENAME").
//
// CalendarReader takes the text in pieces of any size, as it comes:
// content lines unfolded (a line end, CR LF or LF alone, followed by one
// blank or TAB joins the next line, the blank left out), each property
// taken apart into its name, its parameters (values quoted or not, lists
// of values) and its value. The value of an inline file is handed on piece
// by piece, never held; of a parameter value the last
// kCalendarValueMax bytes are kept (a file name's end is what readers and
// the policy go by), of a property's name and a parameter's name the
// first 256, of names at most 16 a file.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace px::engine {

inline constexpr std::size_t kCalendarValueMax = 4096;

// Calendar text that calendar readers open: a part of type text/calendar
// (or application/ics, text/x-vcalendar), or an attachment named *.ics,
// *.ical, *.icalendar, *.ifb or *.vcs.
bool IsCalendarType(std::string_view media_type);
bool IsCalendarName(std::string_view name);

class CalendarReader {
 public:
  struct Handler {
    // An inline file begins: every name readers may offer it under, as the
    // parameters give them (none: readers offer it unnamed). A parameter
    // value with RFC 6868 "^" escapes gives its decoded form too.
    std::function<void(const std::vector<std::string>& names)> begin;
    // The next characters of its base64 value, line folds taken out.
    std::function<void(std::string_view base64)> data;
    // Its value ended.
    std::function<void()> end;
  };
  explicit CalendarReader(Handler handler);

  void Feed(std::string_view bytes);
  // The end of the text: a value still open ends.
  void Finish();

 private:
  enum class State {
    kLineStart,
    kAfterCr,
    kName,
    kParamName,
    kParamValueStart,
    kQuoted,
    kAfterQuote,
    kParamValue,
    kValue
  };

  // One character of a logical line (never a line end).
  void Char(char c);
  void ParameterEnds();  // a parameter ends without a value
  void ValueEnds();      // a value of the parameter in hand ends
  void ValueBegins();
  void LineEnds();
  void FlushData();

  Handler handler_;
  State state_ = State::kLineStart;
  State resume_ = State::kName;  // where a folded line goes on
  bool in_line_ = false;         // a logical line has begun
  std::string name_;             // the property's name
  std::string param_;            // the parameter's name
  std::string value_;            // its value in hand (its last kCalendarValueMax bytes)
  bool base64_ = false;          // ENCODING=BASE64 (or B) stood
  std::vector<std::string> names_;
  bool file_ = false;    // the value in hand is an inline file's
  std::string pending_;  // file characters not yet handed on
};

}  // namespace px::engine
