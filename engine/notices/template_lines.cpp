/*
 * Splits a warning template into whole lines and sorts each by how it starts, both steps looking
 * past leading blanks and tabs.
 */
#include "engine/notices/template_lines.h"

#include "platform/text.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

std::string Trimmed(const std::string& line) {
  std::size_t b = line.find_first_not_of(" \t");
  // A blank line has no first character to cut from; substr at npos would throw.
  if (b == std::string::npos) return "";
  std::size_t e = line.find_last_not_of(" \t");
  return line.substr(b, e - b + 1);
}

}  // namespace

TemplateLines ReadTemplateLines(std::FILE* in) {
  TemplateLines t;
  std::string line;
  while (ReadTextLine(in, line)) {
    // Any line can set this, even the last, so the flag holds for the template only once reading
    // ends.
    if (px::istarts_with(Trimmed(line), "<html>")) t.html = true;
    t.lines.push_back(line);
  }
  return t;
}

TemplateLineKind TemplateLineKindOf(const std::string& line) {
  const std::string t = Trimmed(line);
  // "  # note" is a comment, "Item # 5" is text; an empty line falls through to kText.
  if (!t.empty() && t[0] == '#') return TemplateLineKind::kComment;
  if (px::istarts_with(t, "<show_actual_mail>")) return TemplateLineKind::kActualMail;
  if (px::istarts_with(t, "<show_invalid_attachment_list>")) return TemplateLineKind::kInvalidAttachmentList;
  if (px::istarts_with(t, "<show_virus_list>")) return TemplateLineKind::kVirusList;
  if (px::istarts_with(t, "<show_update_message>")) return TemplateLineKind::kUpdateMessage;
  return TemplateLineKind::kText;
}

}  // namespace px::engine
