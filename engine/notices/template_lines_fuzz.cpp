// libFuzzer target: a warning template read as the engine reads it, each
// text line filled with its macros. Input: the template file's bytes. A
// line never holds a line break; the lines are the file's text, their
// breaks aside; a filled line brings no line break in.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/mime/message.h"
#include "engine/notices/template_lines.h"
#include "engine/notices/warnings.h"
#include "platform/fuzz_check.h"
#include "utility/text_file_test_support.h"

using namespace px::engine;

using px::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TextModeFile file("templatelines-fuzz");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* f = file.open(bytes);
  check(f != nullptr);
  TemplateLines read = ReadTemplateLines(f);
  px::textfile_close(f);

  // The text up to its Ctrl-Z, without the line breaks.
  std::string text = bytes.substr(0, bytes.find('\x1a'));
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  std::string joined;
  bool html = false;
  const WarningMacros macros{"a@b.example", "c@d.example", "Subject\r\nBcc: x@y", "Deleted", "Eicar",
                             "<id@x>",      "money"};
  MessageContext context;
  for (std::string& line : read.lines) {
    check(line.find_first_of("\r\n") == std::string::npos);
    joined += line;
    const std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.size() - start >= 6) {
      std::string head = line.substr(start, 6);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (head == "<html>") html = true;
    }
    if (TemplateLineKindOf(line) == TemplateLineKind::kText) {
      ExpandTemplateMacros(context, line, macros, read.html);
      check(line.find_first_of("\r\n") == std::string::npos);
    }
  }
  check(joined == text);
  check(html == read.html);
  return 0;
}
