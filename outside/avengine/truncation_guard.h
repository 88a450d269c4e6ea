#pragma once
// What keeps a file cut short while the engine reads it through a mapping
// from ending the process. A read of a mapped page that now lies past the
// file's end raises SIGBUS, whose default action ends the whole process:
// the scan server with every client's scan, or the program that loads the
// engine itself. Whoever may write a scanned file can cut it short at any
// time.
//
// While a thread reads a file through a mapping it has made known here
// (MappingWatch), a SIGBUS for an address in that mapping puts zero pages
// in the place of the mapping from the faulting page to its end, and the
// watch tells that the file changed under it: what was read is no whole
// look at the file, and the scan is answered as one that could not read
// it. Every other SIGBUS (another thread's, another address, one sent by a
// process) goes on to the handler that was there before, or to the default
// action, as if the guard were not there.
//
// libclamav reads a descriptor into memory of its own (pread), never
// through a mapping, and needs nothing of this.
#include <cstddef>

namespace pxav {

// Puts the guard's SIGBUS handler in place, once per process; later calls
// do nothing. False when it could not be installed.
bool InstallTruncationGuard();

// The most mappings watched at once in a process (a mapping per file being
// read, a few per scan).
inline constexpr std::size_t kMaxWatchedMappings = 1024;

struct WatchSlot;

// A mapping of a file that this thread reads, made known to the guard for
// as long as this lives (and on this thread only). With kMaxWatchedMappings
// watched already it watches nothing (watching()), and the file must not be
// read through the mapping.
class MappingWatch {
 public:
  MappingWatch(const void* data, std::size_t size);
  ~MappingWatch();
  MappingWatch(const MappingWatch&) = delete;
  MappingWatch& operator=(const MappingWatch&) = delete;

  bool watching() const { return slot_ != nullptr; }
  // The file was cut short while it was read: the pages past its new end
  // read as zeros.
  bool changed() const;

 private:
  WatchSlot* slot_ = nullptr;
};

}  // namespace pxav
