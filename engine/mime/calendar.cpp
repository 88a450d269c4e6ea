// iCalendar text read for the files it carries inline.
#include "engine/mime/calendar.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace px::engine {

namespace {

constexpr std::size_t kNameMax = 256;          // a property's or a parameter's name
constexpr std::size_t kNamesMax = 16;          // names of one file
constexpr std::size_t kDataBatch = 16 * 1024;  // file characters handed on at once

// A parameter value with its RFC 6868 escapes read: "^n" a line break, "^'"
// a double quote, "^^" a caret; any other "^" stays.
std::string Caret(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char next = i + 1 < v.size() ? v[i + 1] : '\0';
    if (v[i] == '^' && (next == 'n' || next == 'N' || next == '\'' || next == '^')) {
      out += next == '\'' ? '"' : next == '^' ? '^' : '\n';
      ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

bool Base64Word(std::string_view v) { return px::iequals(v, "BASE64") || px::iequals(v, "B"); }

}  // namespace

bool IsCalendarType(std::string_view media_type) {
  return px::iequals(media_type, "text/calendar") || px::iequals(media_type, "application/ics") ||
         px::iequals(media_type, "text/x-vcalendar");
}

bool IsCalendarName(std::string_view name) {
  for (const char* ext : {".ics", ".ical", ".icalendar", ".ifb", ".vcs"})
    if (px::iends_with(name, ext)) return true;
  return false;
}

CalendarReader::CalendarReader(Handler handler) : handler_(std::move(handler)) {}

void CalendarReader::ParameterEnds() {
  // vCalendar lets a parameter stand by its value alone.
  if (Base64Word(param_)) base64_ = true;
  param_.clear();
}

void CalendarReader::ValueEnds() {
  if (px::iequals(param_, "ENCODING") && Base64Word(value_)) base64_ = true;
  if (px::iends_with(param_, "FILENAME"))
    for (const std::string& name : {value_, Caret(value_)})
      if (!name.empty() && names_.size() < kNamesMax && std::find(names_.begin(), names_.end(), name) == names_.end())
        names_.push_back(name);
  value_.clear();
}

void CalendarReader::ValueBegins() {
  state_ = State::kValue;
  if (!px::iequals(name_, "ATTACH") || !base64_) return;
  file_ = true;
  if (handler_.begin) handler_.begin(names_);
}

void CalendarReader::FlushData() {
  if (pending_.empty()) return;
  if (handler_.data) handler_.data(pending_);
  pending_.clear();
}

void CalendarReader::LineEnds() {
  if (file_) {
    FlushData();
    if (handler_.end) handler_.end();
  }
  file_ = base64_ = in_line_ = false;
  name_.clear();
  param_.clear();
  value_.clear();
  names_.clear();
}

void CalendarReader::Char(char c) {
  switch (state_) {
    case State::kName:
      if (c == ';') {
        state_ = State::kParamName;
      } else if (c == ':') {
        ValueBegins();
      } else if (name_.size() < kNameMax) {
        name_ += c;
      }
      return;
    case State::kParamName:
      if (c == '=') {
        state_ = State::kParamValueStart;
      } else if (c == ';' || c == ':') {
        ParameterEnds();
        if (c == ':') ValueBegins();
      } else if (param_.size() < kNameMax) {
        param_ += c;
      }
      return;
    case State::kParamValueStart:
      if (c == '"') {
        state_ = State::kQuoted;
        return;
      }
      state_ = State::kParamValue;
      [[fallthrough]];
    case State::kParamValue:
    case State::kAfterQuote:
      if (c == ',' || c == ';' || c == ':') {
        ValueEnds();
        if (c == ',') state_ = State::kParamValueStart;  // another value of the same parameter
        if (c == ';') {
          param_.clear();
          state_ = State::kParamName;
        }
        if (c == ':') ValueBegins();
        return;
      }
      break;  // text after a closing quote is read on as part of the value
    case State::kQuoted:
      if (c == '"') {
        state_ = State::kAfterQuote;
        return;
      }
      break;
    case State::kValue:
      if (!file_) return;
      pending_ += c;
      if (pending_.size() >= kDataBatch) FlushData();
      return;
    case State::kLineStart:
    case State::kAfterCr:
      return;
  }
  // A character of a parameter value: its last kCalendarValueMax bytes are kept.
  value_ += c;
  if (value_.size() >= 2 * kCalendarValueMax) value_.erase(0, value_.size() - kCalendarValueMax);
}

void CalendarReader::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (state_ == State::kAfterCr) {
      state_ = resume_;
      if (c == '\n') {
        state_ = State::kLineStart;
        continue;
      }
      Char('\r');  // a CR alone ends no line
    }
    if (state_ == State::kLineStart) {
      if (in_line_ && (c == ' ' || c == '\t')) {
        state_ = resume_;  // a folded line goes on
        continue;
      }
      LineEnds();
      state_ = State::kName;
      in_line_ = true;
    }
    if (c == '\r') {
      resume_ = state_;
      state_ = State::kAfterCr;
    } else if (c == '\n') {
      resume_ = state_;
      state_ = State::kLineStart;
    } else {
      Char(c);
    }
  }
  FlushData();
}

void CalendarReader::Finish() {
  if (state_ == State::kAfterCr) {
    state_ = resume_;
    Char('\r');
  }
  LineEnds();
  state_ = State::kLineStart;
}

}  // namespace px::engine
