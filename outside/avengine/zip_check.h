#pragma once
// The structure check of ZIP archives (and of the formats built on them,
// office documents and Java archives): an archive whose contents one reader
// sees one way and another reader another way, or that the engine cannot
// unpack, is one the engine cannot vouch for. Such an archive comes back
// suspect under a heuristic name:
//   "Heuristics.Broken.Zip.Truncated"   no end record, or the central
//                                       directory runs past it
//   "Heuristics.Zip.UnsupportedMethod"  an entry packed with any method but
//                                       stored or deflate
//   "Heuristics.Zip.Zip64"              an entry whose local header keeps its
//                                       sizes only in the zip64 extra field
//                                       (the engine does not unpack it), or
//                                       a directory only zip64 end records
//                                       tell (the engine does not read it)
//   "Heuristics.Zip.UnlistedEntry"      a local entry the central directory
//                                       does not list (readers that walk the
//                                       local headers find it, the engine not)
//   "Heuristics.Zip.SizeMismatch"       an entry whose sizes disagree: local
//                                       header, central directory, data
//                                       descriptor and the data itself
//   "Heuristics.Zip.Inconsistent"       any other disagreement between the
//                                       central directory and the entries
//                                       (names, methods, overlapping
//                                       entries, entry counts, a record that
//                                       points at no entry, offsets that do
//                                       not lead to the entries), and behind
//                                       a prefix its offsets count, an entry
//                                       whose sizes follow its data (the
//                                       engine walks the local headers of
//                                       such an archive)
//   "Heuristics.Limits.Exceeded.MaxFiles"  more entries than the engine
//                                       unpacks (told before any is read)
// The archive is found where readers find it: at the beginning of the file,
// or after a prefix (a self-extractor's stub, a document it is appended
// to, junk) when its end record, in the last 64 KiB and 22 bytes, leads
// to a central directory record where unzip and 7-Zip look for one. Bytes
// of an end record by chance (in a PDF, an image, another archive) lead to
// none, and such a file is no archive here.
#include <cstddef>
#include <cstdint>

namespace pxav {

// Null for a file that holds no archive or one that passes; otherwise the
// heuristic name. Reads only `size` bytes of `data`; of a file that is no
// archive, its first 4 bytes and last 64 KiB and 22 bytes; the deflated
// entries are inflated (up to their declared sizes) to check them. More than
// `max_entries` entries are a finding of their own. `prefix` (when given)
// is set to the length of the prefix of an archive that passes and has one
// (0 otherwise): the engine does not always find such an archive itself.
const char* ZipSuspect(const unsigned char* data, std::size_t size, std::uint64_t max_entries = UINT64_MAX,
                       std::size_t* prefix = nullptr);

}  // namespace pxav
