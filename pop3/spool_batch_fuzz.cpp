// The ".batch" reader: any bytes. What it takes for a complete batch must
// come back the same through the writer, and every spool file of it must
// be a ".ms_" renamed to a name beside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"
#include "pop3/spool_batch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool complete = false;
  const auto batch = px::pop3::ParseBatch(text, &complete);
  if (!batch) return 0;
  if (!complete) {
    if (!batch->files.empty() || !batch->uids.empty() || !batch->mids.empty()) std::abort();
    return 0;
  }
  for (const auto& f : batch->files)
    if (!f.temp.ends_with(".ms_") || px::dir_name(f.temp) != px::dir_name(f.final_path)) std::abort();
  bool again = false;
  const auto back = px::pop3::ParseBatch(px::pop3::EncodeBatch(*batch), &again);
  if (!back || !again || !(*back == *batch)) std::abort();
  return 0;
}
