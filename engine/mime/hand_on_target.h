#pragma once
// The name a message file goes under when it leaves the spool: in the
// delivery directory, and in the quarantine.
#include <string>

namespace px::engine {

// The file name the message file `path` leaves the spool under: its file
// name in capitals with inner dots as "_" and "G" as last character.
std::string HandOnName(const std::string& path);

// The name the message file `path` goes under in `dir`: its file name in
// capitals with inner dots as "_" and "G" as last character, or random
// digits and ".MSG" when that name is taken. `free` (when given) tells
// whether the name was found free in every letter case, so a move need not
// look again.
std::string HandOnTarget(const std::string& dir, const std::string& path, bool* free = nullptr);

}  // namespace px::engine
