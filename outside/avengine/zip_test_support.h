#pragma once
// ZIP archives for tests. Build writes them byte by byte (entries stored or
// deflated), also in the shapes that readers see otherwise than the
// scanner: local entries the central directory does not list, sizes that
// disagree, data a deflate stream does not use. PythonZips has python3's
// zipfile write them as a common writer makes them: with other methods
// (LZMA, bzip2), streamed (data descriptors), with zip64 records.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/testsupport.h"

namespace ziptest {

enum Method : std::uint16_t { kStored = 0, kDeflated = 8, kBzip2 = 12, kLzma = 14 };

struct Entry {
  std::string name;
  std::string content;
  std::uint16_t method = kDeflated;
  std::uint16_t flags = 0;  // general purpose flags besides that of `descriptor`
  bool listed = true;       // in the central directory
  bool descriptor = false;  // the sizes in a data descriptor after the data, 0 in the local header
  // Untruths, for the shapes readers see otherwise.
  std::optional<std::uint32_t> local_uncompressed, central_uncompressed;
  std::optional<std::string> local_name;
  std::string trailing;  // bytes after the packed data, counted in its compressed size
  std::string extra;     // the extra field of both headers

  Entry(std::string n, std::string c, std::uint16_t m = kDeflated)
      : name(std::move(n)), content(std::move(c)), method(m) {}
  Entry& Flags(std::uint16_t f) {
    flags = f;
    return *this;
  }
  Entry& Unlisted() {
    listed = false;
    return *this;
  }
  Entry& Descriptor() {
    descriptor = true;
    return *this;
  }
  Entry& LocalSize(std::uint32_t v) {
    local_uncompressed = v;
    return *this;
  }
  Entry& CentralSize(std::uint32_t v) {
    central_uncompressed = v;
    return *this;
  }
  Entry& LocalName(std::string v) {
    local_name = std::move(v);
    return *this;
  }
  Entry& Trailing(std::string v) {
    trailing = std::move(v);
    return *this;
  }
  Entry& Extra(std::string v) {
    extra = std::move(v);
    return *this;
  }
};

inline void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::uint32_t Crc(const std::string& s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Raw deflate, as an entry holds it.
inline std::string Deflate(const std::string& s) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, s.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An archive as python3's zipfile writes it: `files` (name, content) packed
// with `method`; `stream`: written as to a pipe (data descriptors); `zip64`:
// with zip64 records for every entry.
struct PythonArchive {
  std::vector<std::pair<std::string, std::string>> files;
  std::uint16_t method = kDeflated;
  bool stream = false;
  bool zip64 = false;
};

// The archives, written by one run of python3 (names without blanks).
inline std::vector<std::string> PythonZips(const std::vector<PythonArchive>& archives) {
  px::test::TempDir dir("pyzip");
  std::string manifest;
  int n = 0;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const PythonArchive& a = archives[i];
    manifest += "archive " + dir.sub("out" + std::to_string(i)) + " " + std::to_string(a.method) + " " +
                (a.stream ? "1" : "0") + " " + (a.zip64 ? "1" : "0") + "\n";
    for (const auto& [name, content] : a.files) {
      const std::string path = dir.sub("f" + std::to_string(n++));
      px::test::write_file(path, content);
      manifest += "file " + name + " " + path + "\n";
    }
  }
  px::test::write_file(dir.sub("manifest"), manifest);
  const px::test::ProgramRun run = px::test::run_program(
      {"/usr/bin/env", "python3", "-c",
       "import sys, zipfile\n"
       "class Pipe:\n"
       "    def __init__(self, f): self.f = f\n"
       "    def write(self, b): return self.f.write(b)\n"
       "    def flush(self): self.f.flush()\n"
       "def write(out, method, stream, zip64, files):\n"
       "    with open(out, 'wb') as f:\n"
       "        with zipfile.ZipFile(Pipe(f) if stream else f, 'w', compression=method) as z:\n"
       "            for name, path in files:\n"
       "                with z.open(name, 'w', force_zip64=zip64) as w:\n"
       "                    w.write(open(path, 'rb').read())\n"
       "archive = None\n"
       "for line in open(sys.argv[1]).read().splitlines() + ['archive']:\n"
       "    word = line.split(' ')\n"
       "    if word[0] == 'file':\n"
       "        archive[4].append((word[1], word[2]))\n"
       "        continue\n"
       "    if archive: write(*archive)\n"
       "    if len(word) > 1: archive = [word[1], int(word[2]), word[3] == '1', word[4] == '1', []]\n",
       dir.sub("manifest")});
  if (run.code != 0) throw std::runtime_error("python3 zipfile: " + run.err);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < archives.size(); ++i)
    out.push_back(px::test::read_file(dir.sub("out" + std::to_string(i))));
  return out;
}

inline std::string PythonZip(const std::vector<std::pair<std::string, std::string>>& files, std::uint16_t method,
                             bool stream = false, bool zip64 = false) {
  return PythonZips({{files, method, stream, zip64}}).front();
}

// `content` packed with `method` (stored or deflated) as an entry holds it.
inline std::string Pack(const std::string& content, std::uint16_t method) {
  if (method == kStored) return content;
  if (method == kDeflated) return Deflate(content);
  throw std::runtime_error("Build packs only stored and deflated entries (PythonZips writes the others)");
}

// A Unicode Path extra field (0x7075) naming an entry `utf8`, for a header
// named `header_name`.
inline std::string UnicodePath(const std::string& header_name, const std::string& utf8) {
  std::string field;
  Put(field, 0x7075, 2);
  Put(field, 5 + utf8.size(), 2);
  Put(field, 1, 1);  // version
  Put(field, Crc(header_name), 4);
  return field + utf8;
}

// The archive: the local entries in order, then the central directory of
// the listed ones and the end record (which says `count` entries when
// given).
inline std::string Build(const std::vector<Entry>& entries, std::optional<std::uint16_t> count = {}) {
  std::string out, central;
  std::uint16_t listed = 0;
  for (const Entry& e : entries) {
    const std::string data = Pack(e.content, e.method) + e.trailing;
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
    const std::uint32_t crc = Crc(e.content), size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t usize = static_cast<std::uint32_t>(e.content.size());
    auto head = [&](std::string& to, const std::string& name, std::uint32_t c, std::uint32_t s, std::uint32_t u) {
      Put(to, 20, 2);  // version needed
      Put(to, flags, 2);
      Put(to, e.method, 2);
      Put(to, 0x5021, 4);  // DOS time and date
      Put(to, c, 4);
      Put(to, s, 4);
      Put(to, u, 4);
      Put(to, name.size(), 2);
      Put(to, e.extra.size(), 2);
    };
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::string local_name = e.local_name.value_or(e.name);
    Put(out, 0x04034b50, 4);
    if (e.descriptor)
      head(out, local_name, 0, 0, 0);
    else
      head(out, local_name, crc, size, e.local_uncompressed.value_or(usize));
    out += local_name + e.extra + data;
    if (e.descriptor) {
      Put(out, 0x08074b50, 4);
      Put(out, crc, 4);
      Put(out, size, 4);
      Put(out, e.local_uncompressed.value_or(usize), 4);
    }
    if (!e.listed) continue;
    ++listed;
    Put(central, 0x02014b50, 4);
    Put(central, 20, 2);  // version made by
    head(central, e.name, crc, size, e.central_uncompressed.value_or(usize));
    Put(central, 0, 2);  // comment
    Put(central, 0, 2);  // disk
    Put(central, 0, 2);  // internal attributes
    Put(central, 0, 4);  // external attributes
    Put(central, offset, 4);
    central += e.name + e.extra;
  }
  const std::uint32_t at = static_cast<std::uint32_t>(out.size());
  out += central;
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);  // disks
  Put(out, count.value_or(listed), 2);
  Put(out, count.value_or(listed), 2);
  Put(out, central.size(), 4);
  Put(out, at, 4);
  Put(out, 0, 2);  // comment
  return out;
}

inline std::uint64_t Get(const std::string& in, std::size_t at, int bytes) {
  if (at > in.size() || in.size() - at < static_cast<std::size_t>(bytes))
    throw std::runtime_error("ZIP field past the end");
  std::uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<unsigned char>(in[at + i]);
  return v;
}
inline void Set(std::string& out, std::size_t at, std::uint64_t v, int bytes) {
  std::string field;
  Put(field, v, bytes);
  out.replace(at, field.size(), field);
}

// Where the end record of `zip` (one without a comment) stands.
inline std::size_t EndRecord(const std::string& zip) {
  if (zip.size() < 22 || Get(zip, zip.size() - 22, 4) != 0x06054b50) throw std::runtime_error("no end record");
  return zip.size() - 22;
}

// The archive with its directory told by zip64 records (the zip64 end
// record and its locator before an end record of 0xFFFF fields), as
// writers make them for archives of more than 65,535 entries.
inline std::string WithZip64End(const std::string& zip) {
  const std::size_t end = EndRecord(zip);
  std::string out = zip.substr(0, end);
  Put(out, 0x06064b50, 4);
  Put(out, 44, 8);  // size of the rest of the record
  Put(out, 45, 2);  // version made by
  Put(out, 45, 2);  // version needed
  Put(out, 0, 8);   // disks
  Put(out, Get(zip, end + 8, 2), 8);
  Put(out, Get(zip, end + 10, 2), 8);
  Put(out, Get(zip, end + 12, 4), 8);
  Put(out, Get(zip, end + 16, 4), 8);
  Put(out, 0x07064b50, 4);
  Put(out, 0, 4);  // disk
  Put(out, end, 8);
  Put(out, 1, 4);  // disks in all
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);
  Put(out, 0xFFFFFFFF, 4);
  Put(out, 0xFFFFFFFFFFFFFFFF, 8);
  Put(out, 0, 2);
  return out;
}

// The archive with the offsets it records moved on by `by` bytes, as an
// archive is when put `by` bytes into a file and its offsets counted from
// the file's start (zip -A): those of the entries in the central directory
// (`entries`) and that of the directory in the end records (`directory`).
// Moving only one of them makes offsets that lie.
inline std::string MovedOffsets(std::string zip, std::uint64_t by, bool entries = true, bool directory = true) {
  const std::size_t end = EndRecord(zip);
  const bool wide = Get(zip, end + 16, 4) == 0xFFFFFFFF;
  std::size_t end64 = 0;
  if (wide) {
    end64 = Get(zip, end - 20 + 8, 8);
    Set(zip, end - 20 + 8, end64 + by, 8);
  }
  const std::uint64_t directory_at = wide ? Get(zip, end64 + 48, 8) : Get(zip, end + 16, 4);
  const std::uint64_t directory_size = wide ? Get(zip, end64 + 40, 8) : Get(zip, end + 12, 4);
  if (directory) {
    if (wide)
      Set(zip, end64 + 48, directory_at + by, 8);
    else
      Set(zip, end + 16, directory_at + by, 4);
  }
  for (std::size_t p = directory_at; entries && p < directory_at + directory_size;) {
    if (Get(zip, p, 4) != 0x02014b50 || Get(zip, p + 42, 4) == 0xFFFFFFFF) throw std::runtime_error("central record");
    Set(zip, p + 42, Get(zip, p + 42, 4) + by, 4);
    p += 46 + Get(zip, p + 28, 2) + Get(zip, p + 30, 2) + Get(zip, p + 32, 2);
  }
  return zip;
}

}  // namespace ziptest
