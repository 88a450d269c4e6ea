#include "outside/avengine/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outside/avengine/seven_zip_sizes.h"
#include "outside/avengine/signed_data.h"

namespace pxav {

namespace {

// Files up to this size stay in memory.
constexpr std::size_t kInMemory = 1u << 20;
// The memory the legacy LZMA decoder may take (its dictionary).
constexpr std::uint64_t kLzmaMemory = 256ull << 20;
constexpr std::size_t kBlock = 1u << 16;
// OpenSSL reads signed data whole and holds its content beside it, a few
// times the size of the blob at most (streamed in small pieces): larger
// signed data is not read, as a file over the limit is not (about as much
// memory as the LZMA decoder may use).
constexpr std::uint64_t kSignedDataMax = 64ull << 20;
// What an RPM payload may hold besides its files: per file a cpio header, a
// name of up to a path's length and padding, and the trailer.
constexpr std::uint64_t kCpioEntryRoom = 110 + 4096 + 8;

// An unnamed file of `folder` (removed when closed); -1 when none can be made.
int TemporaryFile(const std::string& folder) {
  const std::string dir = folder.empty() ? "/tmp" : folder;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/pxav-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// `n` more bytes of a file that holds `size` so far, counted against the
// budget: kWhole while they fit.
UnpackEnd Charge(UnpackBudget& budget, std::uint64_t size, std::size_t n) {
  if (std::chrono::steady_clock::now() > budget.deadline) return UnpackEnd::kMaxScanTime;
  if (n > budget.max_file_size || size > budget.max_file_size - n) return UnpackEnd::kMaxFileSize;
  if (n > budget.bytes_left) return UnpackEnd::kMaxScanSize;
  budget.bytes_left -= n;
  return UnpackEnd::kWhole;
}

// One file as it comes out, counted against the budget.
class Output {
 public:
  Output(UnpackBudget& budget, std::string name) : budget_(budget), name_(std::move(name)) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
  }

  // kWhole while the bytes fit the budget and were kept.
  UnpackEnd Add(const void* bytes, std::size_t n) {
    if (const UnpackEnd charged = Charge(budget_, size_, n); charged != UnpackEnd::kWhole) return charged;
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (fd_ < 0 && memory_.size() + n <= kInMemory) {
      memory_.insert(memory_.end(), p, p + n);
    } else {
      if (fd_ < 0) {
        fd_ = TemporaryFile(budget_.temp_folder);
        if (fd_ < 0 || !WriteAll(fd_, memory_.data(), memory_.size())) return UnpackEnd::kNoTempFile;
        memory_.clear();
      }
      if (!WriteAll(fd_, p, n)) return UnpackEnd::kNoTempFile;
    }
    size_ += n;
    return UnpackEnd::kWhole;
  }

  // Hands the file over: kWhole, or kStopped when the receiver stops.
  UnpackEnd Hand(const std::function<bool(const UnpackedFile&)>& receive) {
    UnpackedFile file;
    file.name = name_;
    file.size = size_;
    if (fd_ >= 0) {
      if (::lseek(fd_, 0, SEEK_SET) != 0) return UnpackEnd::kNoTempFile;
      file.fd = fd_;
    } else {
      file.data = memory_.data();
    }
    return receive(file) ? UnpackEnd::kWhole : UnpackEnd::kStopped;
  }

  std::uint64_t size() const { return size_; }

 private:
  UnpackBudget& budget_;
  std::string name_;
  std::vector<unsigned char> memory_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A file counted against the budget's number of files.
bool TakeFile(UnpackBudget& budget) {
  if (budget.files_left == 0) return false;
  --budget.files_left;
  return true;
}

// A data failure after some bytes: what came before is handed over first.
UnpackEnd Failed(Output& out, UnpackEnd why, const std::function<bool(const UnpackedFile&)>& receive) {
  if (out.size() > 0 && out.Hand(receive) == UnpackEnd::kStopped) return UnpackEnd::kStopped;
  return why;
}

UnpackEnd UnpackLzma(const unsigned char* data, std::size_t size, UnpackBudget& budget,
                     const std::function<bool(const UnpackedFile&)>& receive) {
  if (!TakeFile(budget)) return UnpackEnd::kMaxFiles;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, kLzmaMemory) != LZMA_OK) return UnpackEnd::kUnreadable;
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  Output out(budget, "");
  unsigned char block[kBlock];
  s.next_in = data;
  s.avail_in = size;
  for (;;) {
    s.next_out = block;
    s.avail_out = sizeof block;
    const lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    if (const UnpackEnd kept = out.Add(block, sizeof block - s.avail_out); kept != UnpackEnd::kWhole) return kept;
    if (rc == LZMA_STREAM_END) break;
    if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR || rc == LZMA_OPTIONS_ERROR)
      return Failed(out, UnpackEnd::kUnreadable, receive);
    if (rc != LZMA_OK) return Failed(out, UnpackEnd::kBroken, receive);
  }
  return out.Hand(receive);
}

// A MIME entity as the one part of a mail around it: libclamav reads a mail
// whose own header runs past about a kilobyte, or lacks a Content-Type, as
// plain text and leaves its attachments shut, while it reads any part's
// header whole. The boundary is one the entity does not hold: random, so
// that no entity can be made to hold the one it will get (one taken in
// turn from a list could be, and each would cost a search of the entity).
UnpackEnd UnpackMimeEntity(const unsigned char* data, std::size_t size, UnpackBudget& budget,
                           const std::function<bool(const UnpackedFile&)>& receive) {
  if (!TakeFile(budget)) return UnpackEnd::kMaxFiles;
  Output out(budget, "");
  const auto* eol = static_cast<const unsigned char*>(std::memchr(data, '\n', size));
  const std::string nl = eol && eol > data && eol[-1] == '\r' ? "\r\n" : "\n";
  std::string boundary;
  while (boundary.empty() || ::memmem(data, size, boundary.data(), boundary.size())) {
    unsigned char random[16];
    ::arc4random_buf(random, sizeof random);
    boundary = "=_entity_";
    for (const unsigned char c : random) {
      boundary += "0123456789abcdef"[c >> 4];
      boundary += "0123456789abcdef"[c & 15];
    }
  }
  const std::string head = "MIME-Version: 1.0" + nl + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" +
                           nl + nl + "--" + boundary + nl;
  const std::string tail = nl + "--" + boundary + "--" + nl;
  UnpackEnd end = out.Add(head.data(), head.size());
  for (std::size_t at = 0; at < size && end == UnpackEnd::kWhole; at += kBlock)
    end = out.Add(data + at, std::min(kBlock, size - at));
  if (end == UnpackEnd::kWhole) end = out.Add(tail.data(), tail.size());
  return end == UnpackEnd::kWhole ? out.Hand(receive) : end;
}

// The content of signed data as one file (none without a content), handed
// over from the memory the reader holds it in; a MIME entity as above.
UnpackEnd UnpackSignedData(const unsigned char* data, std::size_t size, UnpackBudget& budget,
                           const std::function<bool(const UnpackedFile&)>& receive) {
  if (std::chrono::steady_clock::now() > budget.deadline) return UnpackEnd::kMaxScanTime;
  if (size > std::min(kSignedDataMax, budget.max_file_size)) return UnpackEnd::kMaxFileSize;
  UnpackEnd end = UnpackEnd::kWhole;
  const SignedRead read = ReadSignedData(data, size, [&](const unsigned char* content, std::size_t n) {
    if (n == 0) return;
    if (IsMimeEntity(content, n)) {
      end = UnpackMimeEntity(content, n, budget, receive);
      return;
    }
    if (!TakeFile(budget)) {
      end = UnpackEnd::kMaxFiles;
      return;
    }
    end = Charge(budget, 0, n);
    UnpackedFile file;
    file.data = content;
    file.size = n;
    if (end == UnpackEnd::kWhole && !receive(file)) end = UnpackEnd::kStopped;
  });
  return read == SignedRead::kUnreadable ? UnpackEnd::kUnreadable : end;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Whether libarchive's failure is an encrypted entry or directory.
bool EncryptedFailure(archive* a, archive_entry* entry) {
  if (entry && (archive_entry_is_encrypted(entry))) return true;
  if (archive_read_has_encrypted_entries(a) > 0) return true;
  // The 7z reader says so only in its message when the directory itself is encrypted.
  const char* why = archive_error_string(a);
  return why && std::string(why).find("encrypted") != std::string::npos;
}

// A number of `digits` hexadecimal digits; false for any other character.
bool HexField(const unsigned char* p, int digits, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const unsigned char c = p[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    value = value << 4 | static_cast<unsigned>(d);
  }
  return true;
}

// The bytes of a cpio archive (the new ASCII form RPM payloads are written
// in) libarchive may be given: up to the first entry whose name, or whose
// link target, runs past the end, or the first bytes where no header of
// that form stands. libarchive takes memory for a name or a link target of
// the size the header declares before it finds the archive too short (four
// gigabytes from a few bytes), and it searches past bytes that are no
// header for the next one; given the archive only up to there, it hands
// over what came before and finds the archive cut short. A file's data
// that runs past the end is left to libarchive, which reads it in blocks.
std::size_t CpioReadableLength(const unsigned char* p, std::size_t size) {
  constexpr std::size_t kHeader = 110;
  std::size_t at = 0;
  while (size - at >= kHeader) {
    const unsigned char* h = p + at;
    if (std::memcmp(h, "07070", 5) != 0 || (h[5] != '1' && h[5] != '2')) return at;
    // libarchive takes a header only when all its fields are hexadecimal.
    std::uint64_t field = 0, mode = 0, file_size = 0, name_size = 0;
    for (std::size_t f = 6; f < kHeader; f += 8)
      if (!HexField(h + f, 8, field)) return at;
    if (!HexField(h + 14, 8, mode) || !HexField(h + 54, 8, file_size) || !HexField(h + 94, 8, name_size)) return at;
    const std::size_t left = size - at - kHeader;
    if (name_size > left) return at;
    const std::size_t data = (at + kHeader + name_size + 3) & ~std::size_t{3};
    if (name_size == 11 && std::memcmp(h + kHeader, "TRAILER!!!", 11) == 0) return size;
    const bool link = (mode & 0170000) == 0120000;
    if (data > size || file_size > size - data) return link ? at : size;
    at = (data + file_size + 3) & ~std::size_t{3};
    if (at > size) return size;
  }
  return size;
}

// Hands over every file of the opened archive `a`; `raw`: the raw reader
// over `filter`.
UnpackEnd UnpackEntries(archive* a, bool raw, int filter, UnpackEnd data_failure, UnpackBudget& budget,
                        const std::function<bool(const UnpackedFile&)>& receive) {
  unsigned char block[kBlock];
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return UnpackEnd::kWhole;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return EncryptedFailure(a, entry) ? UnpackEnd::kEncrypted : data_failure;
    // The raw reader passes bytes through when its filter did not take them.
    if (raw && archive_filter_code(a, 0) != filter) return data_failure;
    if (archive_entry_is_encrypted(entry)) return UnpackEnd::kEncrypted;
    if (std::chrono::steady_clock::now() > budget.deadline) return UnpackEnd::kMaxScanTime;
    // ar members often carry no file type in their mode: files all the same.
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != 0) continue;
    if (!TakeFile(budget)) return UnpackEnd::kMaxFiles;
    const char* name = archive_entry_pathname(entry);
    Output out(budget, name ? name : "");
    for (;;) {
      const la_ssize_t n = archive_read_data(a, block, sizeof block);
      if (n == 0) break;
      if (n < 0) return Failed(out, EncryptedFailure(a, entry) ? UnpackEnd::kEncrypted : data_failure, receive);
      if (const UnpackEnd kept = out.Add(block, static_cast<std::size_t>(n)); kept != UnpackEnd::kWhole) return kept;
    }
    if (const UnpackEnd handed = out.Hand(receive); handed != UnpackEnd::kWhole) return handed;
  }
}

// An RPM package: its payload unpacked first as the package manager does
// (the lead and headers passed over, the compressor undone; one that
// libarchive would hand to an outside program is not taken), within what
// the scan may still unpack and its files' headers, then its cpio archive
// read from memory, up to what CpioReadableLength allows.
UnpackEnd UnpackRpm(const unsigned char* data, std::size_t size, UnpackBudget& budget,
                    const std::function<bool(const UnpackedFile&)>& receive) {
  std::unique_ptr<archive, ArchiveDeleter> owner(archive_read_new());
  archive* a = owner.get();
  if (!a) return UnpackEnd::kUnreadable;
  int rc = archive_read_support_filter_rpm(a);
  for (auto* payload :
       {archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_xz,
        archive_read_support_filter_lzma, archive_read_support_filter_zstd})
    if (rc == ARCHIVE_OK) rc = payload(a);
  if (rc == ARCHIVE_OK) rc = archive_read_support_format_raw(a);
  if (rc != ARCHIVE_OK || archive_read_open_memory(a, data, size) != ARCHIVE_OK) return UnpackEnd::kUnreadable;
  archive_entry* entry = nullptr;
  rc = archive_read_next_header(a, &entry);
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return UnpackEnd::kUnreadable;
  const int filters = archive_filter_count(a);
  bool rpm = false;
  for (int i = 0; i < filters; ++i) rpm = rpm || archive_filter_code(a, i) == ARCHIVE_FILTER_RPM;
  if (!rpm) return UnpackEnd::kUnreadable;

  UnpackBudget room = budget;
  const std::uint64_t headers = budget.files_left > (UINT64_MAX - 512) / kCpioEntryRoom
                                    ? UINT64_MAX - 512
                                    : budget.files_left * kCpioEntryRoom + 512;
  room.bytes_left = budget.bytes_left > UINT64_MAX - headers ? UINT64_MAX : budget.bytes_left + headers;
  room.max_file_size = room.bytes_left;
  Output payload(room, "");
  // A payload that breaks off, or runs past what the scan may unpack: the
  // files before are handed over, and the package is unreadable or over
  // the limit.
  UnpackEnd stop = UnpackEnd::kWhole;
  unsigned char block[kBlock];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      stop = UnpackEnd::kUnreadable;
      break;
    }
    const UnpackEnd kept = payload.Add(block, static_cast<std::size_t>(n));
    if (kept == UnpackEnd::kMaxFileSize || kept == UnpackEnd::kMaxScanSize) {
      stop = UnpackEnd::kMaxScanSize;
      break;
    }
    if (kept != UnpackEnd::kWhole) return kept;
  }
  owner.reset();

  UnpackEnd end = UnpackEnd::kUnreadable;
  const UnpackEnd handed = payload.Hand([&](const UnpackedFile& file) {
    const unsigned char* bytes = file.data;
    void* mapped = MAP_FAILED;
    if (file.fd >= 0 && file.size > 0) {
      mapped = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, file.fd, 0);
      if (mapped == MAP_FAILED) {
        end = UnpackEnd::kNoTempFile;
        return true;
      }
      bytes = static_cast<const unsigned char*>(mapped);
    }
    std::unique_ptr<archive, ArchiveDeleter> cpio(archive_read_new());
    const std::size_t length = CpioReadableLength(bytes, file.size);
    if (cpio && archive_read_support_format_cpio(cpio.get()) == ARCHIVE_OK &&
        archive_read_open_memory(cpio.get(), bytes, length) == ARCHIVE_OK)
      end = UnpackEntries(cpio.get(), false, ARCHIVE_FILTER_NONE, UnpackEnd::kUnreadable, budget, receive);
    cpio.reset();
    if (mapped != MAP_FAILED) ::munmap(mapped, file.size);
    return true;
  });
  if (handed != UnpackEnd::kWhole) return handed;
  if (stop == UnpackEnd::kMaxScanSize && end == UnpackEnd::kUnreadable) return stop;
  return end == UnpackEnd::kWhole ? stop : end;
}

UnpackEnd UnpackArchive(ContainerKind kind, const unsigned char* data, std::size_t size, UnpackBudget& budget,
                        const std::function<bool(const UnpackedFile&)>& receive) {
  std::unique_ptr<archive, ArchiveDeleter> owner(archive_read_new());
  archive* a = owner.get();
  if (!a) return UnpackEnd::kUnreadable;
  int filter = ARCHIVE_FILTER_NONE;
  bool raw = true;
  int rc = ARCHIVE_OK;
  switch (kind) {
    case ContainerKind::k7z:
      rc = archive_read_support_format_7zip(a);
      raw = false;
      break;
    case ContainerKind::kAr:
      rc = archive_read_support_format_ar(a);
      raw = false;
      break;
    case ContainerKind::kRar:
      rc = archive_read_support_format_rar(a);
      if (rc == ARCHIVE_OK) rc = archive_read_support_format_rar5(a);
      raw = false;
      break;
    case ContainerKind::kBzip2:
      rc = archive_read_support_filter_bzip2(a);
      filter = ARCHIVE_FILTER_BZIP2;
      break;
    case ContainerKind::kZstd:
      rc = archive_read_support_filter_zstd(a);
      filter = ARCHIVE_FILTER_ZSTD;
      break;
    case ContainerKind::kCompress:
      rc = archive_read_support_filter_compress(a);
      filter = ARCHIVE_FILTER_COMPRESS;
      break;
    case ContainerKind::kLz4:
      rc = archive_read_support_filter_lz4(a);
      filter = ARCHIVE_FILTER_LZ4;
      break;
    case ContainerKind::kLzip:
      rc = archive_read_support_filter_lzip(a);
      filter = ARCHIVE_FILTER_LZIP;
      break;
    case ContainerKind::kLzop:
      rc = archive_read_support_filter_lzop(a);
      filter = ARCHIVE_FILTER_LZOP;
      break;
    default:
      return UnpackEnd::kUnreadable;
  }
  // A filter that only an outside program would run is not taken.
  if (rc != ARCHIVE_OK) return UnpackEnd::kUnreadable;
  if (raw && archive_read_support_format_raw(a) != ARCHIVE_OK) return UnpackEnd::kUnreadable;
  const UnpackEnd data_failure = WeakMark(kind) ? UnpackEnd::kBroken : UnpackEnd::kUnreadable;
  // libarchive takes memory for a 7z header, for some of its streams and
  // for the files it lists, as many as the archive declares: sizes outside
  // the archive's own bytes, or over what the scan may still unpack, are
  // not handed to it.
  if (kind == ContainerKind::k7z) {
    const SevenZipSizes sizes = CheckSevenZipSizes(data, size, budget.bytes_left, budget.files_left);
    if (sizes == SevenZipSizes::kDamaged) return data_failure;
    if (sizes == SevenZipSizes::kOverTheLimit) return UnpackEnd::kMaxScanSize;
    if (sizes == SevenZipSizes::kTooManyFiles) return UnpackEnd::kMaxFiles;
  }
  if (archive_read_open_memory(a, data, size) != ARCHIVE_OK) return data_failure;
  return UnpackEntries(a, raw, filter, data_failure, budget, receive);
}

}  // namespace

UnpackEnd Unpack(const FoundContainer& found, const unsigned char* data, std::size_t size, UnpackBudget& budget,
                 const std::function<bool(const UnpackedFile&)>& receive) {
  if (!data || found.offset > size || found.kind == ContainerKind::kNone) return UnpackEnd::kUnreadable;
  data += found.offset;
  size -= found.offset;
  if (found.kind == ContainerKind::kLzma) return UnpackLzma(data, size, budget, receive);
  if (found.kind == ContainerKind::kPkcs7) return UnpackSignedData(data, size, budget, receive);
  if (found.kind == ContainerKind::kMail) return UnpackMimeEntity(data, size, budget, receive);
  if (found.kind == ContainerKind::kRpm) return UnpackRpm(data, size, budget, receive);
  return UnpackArchive(found.kind, data, size, budget, receive);
}

}  // namespace pxav
