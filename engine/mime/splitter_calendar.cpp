// The splitter's calendar texts: the files an iCalendar part carries inline
// (calendar.h), taken out as calendar readers offer them.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/mime/calendar.h"
#include "engine/mime/headers.h"
#include "engine/mime/splitter_state.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/text.h"

namespace px::engine::split {

// Streams the host's text through a CalendarReader in 64 KB blocks. The three handlers share the
// locals above them: begin opens a work file, data decodes base64 into it, end closes it and hands
// it to carried_file under its names.
void Splitter::calendar_files(const PartNode& host) {
  const std::string host_path = host.path;
  std::FILE* in = px::fopen_group(host_path, "rb");
  if (!in) {
    result.Fail("reading", host_path, errno);
    return;
  }
  std::FILE* out = nullptr;
  std::string path;
  std::vector<std::string> given;
  Base64Stream b64;
  bool stop = false;
  CalendarReader::Handler handler;
  handler.begin = [&](const std::vector<std::string>& names) {
    // The read loop tests stop only between blocks, so the reader may still announce files from
    // the current one; they are refused here.
    if (stop || !count_part()) {
      stop = true;
      return;
    }
    out = open_work_file(path);
    if (!out) {
      stop = true;
      return;
    }
    given = names;
    // A fresh decoder keeps leftover state and the damaged flag of one file out of the next.
    b64 = Base64Stream();
  };
  handler.data = [&](std::string_view chars) {
    if (out) base64_feed(b64, chars, out);
  };
  handler.end = [&] {
    if (!out) return;
    base64_end(b64, out);
    close_written(out, path);
    // Null means no file is open: data and end then do nothing.
    out = nullptr;
    std::vector<std::string> names;
    // Keeps the first occurrence of each name, in order.
    for (const std::string& raw : given)
      for (const std::string& name : AttachmentNamesOf(raw, m.double_extension, &m.double_extension_name))
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (names.empty()) names.push_back(px::to_upper_ascii(px::base_name(path)));
    // It came in base64: scanned whatever the census says.
    carried_file(host_path, path, names, px::engine::kEncodingBase64, b64.damaged,
                 given.empty() ? std::string() : given.front());
  };
  CalendarReader reader(std::move(handler));
  char buffer[64 * 1024];
  std::size_t got = 0;
  while (!stop && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) reader.Feed(std::string_view(buffer, got));
  // A read error may leave errno at 0, so EIO stands in.
  if (std::ferror(in)) result.Fail("reading", host_path, errno ? errno : EIO);
  reader.Finish();
  std::fclose(in);
}

}  // namespace px::engine::split
