// libFuzzer target: the blanking of the files the debug-information
// collector packs, which are anybody's text (ini files edited by hand, other
// mail servers' files, registry exports, site lists). The first input byte
// picks the file's name, the rest is the file.
//
// A file packed is already blanked: blanking it again changes nothing (a
// secret the first pass left is found by the second), where no address was
// masked in it and it reads in the encoding it was read in. An ini file
// keeps its lines; a secret file is never packed.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "desktop/common/text_codec.h"
#include "platform/fuzz_check.h"
#include "tools/tarrist/redact.h"

using px::fuzz::check;
using namespace px::tarrist;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"Parcelox.ini", "mxcache.ini",  "popacct.dat", "Parcelox.reg",
                                       "ftpsites.txt", "httpsite.txt", "REPORT.LOG",  "userdata.key"};
  if (size < 1) return 0;
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string once = Redact(name, bytes);
  switch (RedactKindOf(name)) {
    case RedactKind::kLeaveOut:
      check(once.empty());
      return 0;
    case RedactKind::kIni:
      check(std::count(once.begin(), once.end(), '\n') == std::count(bytes.begin(), bytes.end(), '\n'));
      break;
    case RedactKind::kRegistryFile:
    case RedactKind::kText:
      break;
  }
  // An address's login masked may take text of the line's structure with
  // it (the "=" of "scheme://user:pass=word@host" in an ini line's key), and
  // the line then reads otherwise: there the second pass may blank more.
  // A site list in the Windows code page whose only bytes that are no UTF-8
  // stood in a password reads as UTF-8 once blanked, its lines otherwise.
  const auto encoding = [](std::string_view text) {
    return px::decodeText(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).encoding;
  };
  if (once.find("://") == std::string::npos && encoding(once) == encoding(bytes)) check(Redact(name, once) == once);
  return 0;
}
