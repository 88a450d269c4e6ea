// A windowed program's single-instance lock: the first start takes the
// named mutex and holds it while it runs; a second start finds it taken and
// ends at once. A lock that cannot be made (another account's file or link
// in its place in the system root) is no second start: the program says why,
// in a box and on standard error, and ends with 1.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "platform/named.h"

namespace px {

struct SingleInstance {
  std::unique_ptr<NamedMutex> lock;  // held while the program runs
  bool second = false;               // another start holds the lock
  std::uint32_t error = 0;           // why it could not be made (no lock, not second)
};

// Takes the lock `name` before the program's QApplication is made.
SingleInstance TakeSingleInstance(const char* name);

// Says (in a box, so after the QApplication is made, and on standard error
// as "<program>: ...") that `what` cannot start because the lock `name`
// could not be made, with the reason `error`; returns 1, the exit code.
int SayInstanceLockUnmade(const char* program, const QString& what, const char* name, std::uint32_t error);

}  // namespace px
