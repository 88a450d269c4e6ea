#pragma once
// A new ZIP archive (minizip) written into a stream its caller opened: a
// file the caller has just made without following a link
// (platform/group_files.h), so that the archive's name is never opened
// again and nothing put in its place since is written through. The
// includer links minizip.
#include <minizip/zip.h>

#include <cstdio>

namespace px {

// zipOpen2 for a new archive on `stream` (open for writing at its start);
// `name` only names it. The archive owns the stream from here: zipClose
// closes it, and so does a failure here (nullptr).
inline zipFile zip_create_on(std::FILE* stream, const char* name) {
  zlib_filefunc_def io;
  fill_fopen_filefunc(&io);
  io.zopen_file = [](voidpf opaque, const char*, int) -> voidpf { return opaque; };
  io.opaque = stream;
  return zipOpen2(name, APPEND_STATUS_CREATE, nullptr, &io);
}

}  // namespace px
