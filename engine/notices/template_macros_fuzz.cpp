// libFuzzer target: a warning template line and the texts from mail that
// fill its macros. Input: a flag byte (bit 0: an HTML notice, bit 1: the
// message has recipients), then NUL-separated pieces: the template line,
// the texts of %F %S %A %V %I %C and the %T fallback, then the recipients.
// A text from mail never brings a line break or a control character into
// the notice, nor markup into an HTML one; the recipient list stays within
// its bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/message.h"
#include "engine/notices/warnings.h"
#include "platform/fuzz_check.h"

namespace {

using px::fuzz::check;

std::size_t Controls(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  }));
}

std::size_t Markup(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return c == '<' || c == '>'; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool html = (data[0] & 1) != 0;
  const bool with_recipients = (data[0] & 2) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t nul = rest.find('\0', from);
    pieces.emplace_back(rest.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
    if (nul == std::string_view::npos) break;
    from = nul + 1;
  }
  pieces.resize(std::max<std::size_t>(pieces.size(), 8));
  const std::string line_in = pieces[0];
  px::engine::WarningMacros m;
  m.from = pieces[1].c_str();
  m.subject = pieces[2].c_str();
  m.action = pieces[3].c_str();
  m.virus = pieces[4].c_str();
  m.message_id = pieces[5].c_str();
  m.content = pieces[6].c_str();
  m.recipients = pieces[7].c_str();
  px::engine::MessageContext context;
  if (with_recipients) context.state.recipients.assign(pieces.begin() + 8, pieces.end());

  std::string line = line_in;
  px::engine::ExpandTemplateMacros(context, line, m, html);
  check(Controls(line) == Controls(line_in));
  if (html) check(Markup(line) == Markup(line_in));
  if (line_in.find('%') == std::string::npos) check(line == line_in);
  return 0;
}
