// libFuzzer target: the tray's reading of the version page (and a proxy's
// refresh page) the update check fetches. The input is the page's body, read
// as the check reads it: the refresh delay, the body's comma-text tokens,
// the version stamp they give and its time, and the dates kept in the ini.
//
// A delay is whole seconds up to ten; a stamp the check takes (and writes
// into the main ini as the last version) holds nothing the ini writer
// refuses, and reads back as the same time.
#include <cstdint>
#include <string_view>

#include "desktop/common/list_helpers.h"
#include "platform/text.h"
#include "tray/version_check.h"

using namespace px::lanter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const QString page = QString::fromLatin1(input.data(), static_cast<qsizetype>(input.size()));

  if (const std::optional<int> delay = AnalyseResponse(page)) {
    if (*delay < 0 || *delay > 10000 || *delay % 1000 != 0) __builtin_trap();
  }

  const QStringList tokens = px::CommaTextItems(TextFromBody(page));
  bool complete = false;
  const QString offered = VersionText(tokens, &complete);
  if (complete != (tokens.size() >= 7)) __builtin_trap();
  const QDateTime time = ReadVersionTime(offered);
  if (time.isValid()) {
    if (px::has_control_character(offered.toStdString())) __builtin_trap();
    const QString again = time.toString(QStringLiteral("M/d/yyyy h:m:s"));
    if (ReadVersionTime(again) != time) __builtin_trap();
  }
  // The dates the tray keeps, read from a value as it could stand there.
  (void)changedate(page);
  (void)changedate(offered);
  (void)ReadVersionTime(page);
  return 0;
}
