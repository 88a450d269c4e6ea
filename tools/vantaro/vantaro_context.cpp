#include "tools/vantaro/vantaro_context.h"

#include "utility/setting_catalogue.h"

namespace px::vantaro {

bool ExtendedModeOn() {
  const SettingFiles files({});
  return ReadOn(keys::outside::kVantaroEnableAll, files.Reader());
}

}  // namespace px::vantaro
