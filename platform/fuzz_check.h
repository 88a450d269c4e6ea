// Fuzz targets: a property of the parsed input that must hold, or the
// fuzzer stops on this input (a trap, which every sanitizer build reports
// with the input that broke it).
#pragma once

namespace px::fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace px::fuzz
