#pragma once
// The claim on a spool file. Before an engine opens a spool file it creates
// a named mutex, owned, whose name is the file's name (without its
// directory) in lower case; it holds it until it has handed the message on,
// quarantined or deleted it, whatever it does to the file on the way (a
// rebuilt message renamed over it, a new envelope written beside it). A
// file whose claim exists belongs to whoever holds it. The tray monitor's
// fail-safe mover takes the same claim before it moves a file past the
// scanner, so it never moves a message an engine is working on.
#include <memory>
#include <string_view>

#include "platform/named.h"

namespace px {

// Claims the spool file named `file_name`: the held claim, or nullptr. With
// nullptr, `held_elsewhere` tells whether someone else holds it (false: the
// claim itself failed, the system's error is the last error).
std::unique_ptr<px::NamedMutex> ClaimSpoolFile(std::string_view file_name, bool* held_elsewhere);

}  // namespace px
