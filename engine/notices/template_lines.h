#pragma once
// A warning template as the engine reads it: its lines, each whole, whether
// it is an HTML template, and what each line stands for (a comment, one of
// the placeholders that bring in a whole text, or text whose macros are
// filled).
#include <cstdio>
#include <string>
#include <vector>

namespace px::engine {

struct TemplateLines {
  std::vector<std::string> lines;
  // A line begins with "<html>" (any case, after blanks and tabs): every
  // text filled in is then escaped.
  bool html = false;
};

// The lines of the template open as `in` (a text-mode stream).
TemplateLines ReadTemplateLines(std::FILE* in);

enum class TemplateLineKind {
  kComment,                // "#...": not written
  kActualMail,             // <show_actual_mail>
  kInvalidAttachmentList,  // <show_invalid_attachment_list>
  kVirusList,              // <show_virus_list>
  kUpdateMessage,          // <show_update_message>
  kText,                   // written with its macros filled
};
// What a line stands for, by its start after blanks and tabs (a
// placeholder in any case).
TemplateLineKind TemplateLineKindOf(const std::string& line);

}  // namespace px::engine
