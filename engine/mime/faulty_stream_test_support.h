#pragma once
// Test support: a read stream over a file whose seeks or reads fail where
// the test says, as a message on a failing disk or a stream that cannot go
// back does. Unbuffered, so every seek and read reaches the file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace px::engine {

struct StreamFaults {
  long seek_fails_to = -1;  // a seek to this offset fails (ESPIPE)
  long seek_back_max = -1;  // a seek further back than this many bytes fails (ESPIPE)
  long read_fails_at = -1;  // a read at or past this offset fails (EIO)
};

namespace detail {

struct FaultyFile {
  int fd = -1;
  off_t pos = 0;
  StreamFaults faults;
};

inline ssize_t FaultyRead(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<FaultyFile*>(cookie);
  if (f->faults.read_fails_at >= 0 && f->pos + static_cast<off_t>(size) > f->faults.read_fails_at) {
    if (f->pos >= f->faults.read_fails_at) {
      errno = EIO;
      return -1;
    }
    size = static_cast<size_t>(f->faults.read_fails_at - f->pos);  // the bytes before the fault come
  }
  const ssize_t n = ::pread(f->fd, buf, size, f->pos);
  if (n > 0) f->pos += n;
  return n;
}

inline int FaultySeek(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<FaultyFile*>(cookie);
  off64_t to = *offset;
  if (whence == SEEK_CUR) to += f->pos;
  if (whence == SEEK_END) to += ::lseek(f->fd, 0, SEEK_END);
  const bool fault = whence != SEEK_CUR && (to == f->faults.seek_fails_to ||
                                            (f->faults.seek_back_max >= 0 && f->pos - to > f->faults.seek_back_max));
  if (to < 0 || fault) {
    errno = to < 0 ? EINVAL : ESPIPE;
    return -1;
  }
  f->pos = to;
  *offset = to;
  return 0;
}

inline int FaultyClose(void* cookie) {
  auto* f = static_cast<FaultyFile*>(cookie);
  const int rc = ::close(f->fd);
  delete f;
  return rc;
}

}  // namespace detail

// Opens `path` for reading with `faults`; nullptr when it cannot be opened.
inline std::FILE* OpenFaultyStream(const std::string& path, StreamFaults faults) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* file = new detail::FaultyFile{fd, 0, faults};
  std::FILE* f = ::fopencookie(file, "rb", {detail::FaultyRead, nullptr, detail::FaultySeek, detail::FaultyClose});
  if (!f) {
    detail::FaultyClose(file);
    return nullptr;
  }
  if (std::setvbuf(f, nullptr, _IONBF, 0) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

}  // namespace px::engine
