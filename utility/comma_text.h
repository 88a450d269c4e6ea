#pragma once
// Comma text: how a list kept as one text is split into items where the
// programs read it "as comma text". A comma or a blank (any character up
// to the space) outside double quotes ends an item; blanks after a comma
// are skipped; two commas in a row give an empty item; an item that begins
// with a double quote runs to the next double quote (two in a row stand for
// one) and may hold blanks and commas, or, when no closing quote follows,
// to the end of the text without its last character.
#include <string>
#include <string_view>
#include <vector>

namespace px {

std::vector<std::string> SplitCommaText(std::string_view text);

// The items joined with ","; an empty item or one holding a blank, a control
// character, a comma or a double quote is written in double quotes (inner
// quotes doubled), so SplitCommaText gives the items back.
std::string JoinCommaText(const std::vector<std::string>& items);

}  // namespace px
