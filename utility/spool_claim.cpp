#include "utility/spool_claim.h"

#include <string>

#include "utility/general.h"

namespace px {

std::unique_ptr<px::NamedMutex> ClaimSpoolFile(std::string_view file_name, bool* held_elsewhere) {
  std::string name(file_name);
  lowerstring(name);
  bool existed = false;
  auto claim = px::NamedMutex::create(name, true, &existed);
  if (held_elsewhere) *held_elsewhere = claim && existed;
  if (claim && existed) claim.reset();
  return claim;
}

}  // namespace px
