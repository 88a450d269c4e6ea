/*
 * Reads the one setting that turns extended mode on and passes a registry read fault to the
 * caller.
 */
#include "tools/vantaro/vantaro_context.h"

#include "utility/setting_catalogue.h"

namespace px::vantaro {

bool ExtendedModeOn(RegistryReadFault& fault) {
  const SettingFiles files({});
  const bool on = ReadOn(keys::outside::kVantaroEnableAll, files.Reader());
  // A fault the caller already holds is kept, so the first one survives several calls.
  if (files.RegistryFault().failed() && !fault.failed()) fault = files.RegistryFault();
  return on;
}

}  // namespace px::vantaro
