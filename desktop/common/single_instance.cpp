/*
 * Takes a program's single-instance lock and, when the lock cannot be made, tells the user why.
 */
#include "desktop/common/single_instance.h"

#include <cstdio>
#include <string>

#include "desktop/common/msgbox_seam.h"
#include "platform/error.h"
#include "utility/general.h"

namespace px {

SingleInstance TakeSingleInstance(const char* name) {
  SingleInstance out;
  out.lock = NamedMutex::create(name, true, &out.second);
  if (out.lock == nullptr) {
    // A lock that could not be made is not a second instance: second is reset and error holds the
    // reason, so the caller can tell the two cases apart.
    out.second = false;
    out.error = last_error();
  }
  return out;
}

int SayInstanceLockUnmade(const char* program, const QString& what, const char* name, std::uint32_t error) {
  std::string why;
  GetLastErrorTextx(why, 256, error);
  const QString text = QStringLiteral(
                           "%1 cannot start: its single-instance lock \"%2\" in the system root cannot be "
                           "made: %3")
                           .arg(what, QString::fromLatin1(name), QString::fromStdString(why));
  // The message goes to stderr as well as to a box, so it is also found where the program was
  // started from a terminal.
  std::fprintf(stderr, "%s: %s\n", program, text.toLocal8Bit().constData());
  showStandardWarning(nullptr, QStringLiteral("Error"), text);
  return 1;
}

}  // namespace px
