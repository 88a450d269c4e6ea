/*
 * Packs a list of files into one ZIP archive and turns absolute paths into the relative names its
 * entries carry. WriteZip fixes the set of usable sources first, reports their number and total
 * size, then compresses each into a hidden work file beside the archive. That file takes the
 * archive's name only after every step has succeeded, and is unlinked otherwise. EntryName works
 * on strings alone and never looks at the disk.
 */
#include "tools/tarrist/debug_zip.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/replace_file.h"
#include "utility/zip_writer.h"

namespace px::tarrist {

namespace {

// Turns the modification time into local calendar fields, since ZIP's time stamp has no zone. When
// the conversion fails the fields stay zero.
zip_fileinfo fileInfo(const struct stat& st) {
  zip_fileinfo zi{};
  std::tm tm{};
  const std::time_t t = st.st_mtime;
  if (::localtime_r(&t, &tm) != nullptr) {
    zi.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
    zi.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
    zi.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
    zi.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
    zi.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
    // tm_year counts from 1900 and minizip takes the full year, so 124 becomes 2024. The month
    // needs no shift: both count from 0.
    zi.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
  }
  return zi;
}

// Copies one open file into the open entry; false on a read or write error.
bool copyInto(zipFile zf, int fd) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing and is repeated; it is no error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (zipWriteInFileInZip(zf, buf, static_cast<unsigned>(n)) != ZIP_OK) return false;
  }
}

}  // namespace

std::string EntryName(const std::string& path, const std::vector<std::string>& baseDirs) {
  std::string rel = path;
  for (const std::string& base : baseDirs) {
    // The base must end with a slash: "/opt/px" would also match "/opt/pxother/a". The path must
    // be longer than the base, or nothing would be left for a name.
    if (!base.empty() && rel.size() > base.size() && rel.compare(0, base.size(), base) == 0) {
      rel = rel.substr(base.size());
      break;
    }
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= rel.size()) {
    std::size_t slash = rel.find_first_of("/\\", at);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(at, slash - at);
    if (part == "..") {
      // A ".." with nothing before it is dropped, so the name cannot climb out: "a/../../b" gives
      // "b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string name;
  for (const std::string& p : parts) name += (name.empty() ? "" : "/") + p;
  return name;
}

bool WriteZip(const std::string& archive, const std::vector<ZipEntry>& entries, const ZipProgress& progress,
              std::string* error) {
  std::vector<std::pair<const ZipEntry*, struct stat>> present;
  std::int64_t total = 0;
  for (const ZipEntry& e : entries) {
    struct stat st {};
    // Missing sources and those that are not regular files drop out here, before the count and
    // total are reported.
    if (::stat(e.source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    present.emplace_back(&e, st);
    total += st.st_size;
  }
  if (progress.count) progress.count(static_cast<int>(present.size()));
  if (progress.total) progress.total(total);

  // For "debugpxl.zip" this is ".debugpxl.zip.partial" in the same folder, so the later rename
  // stays within one file system.
  const std::string partial = join_path(dir_name(archive), "." + base_name(archive) + ".partial");
  ::unlink(partial.c_str());
  // O_EXCL refuses a name that exists, even a link, which is why a leftover of an earlier run is
  // unlinked just before.
  const int created = open_group_file(partial, O_WRONLY | O_CREAT | O_EXCL);
  if (created < 0) {
    *error = "cannot create " + partial + ": " + std::strerror(errno);
    return false;
  }
  // The archive goes into the file just made, through its descriptor: the
  // name is never opened again, so nothing put in its place since (a link)
  // is written through.
  std::FILE* stream = ::fdopen(created, "wb");
  if (stream == nullptr) {
    *error = "cannot write " + partial + ": " + std::strerror(errno);
    ::close(created);
    ::unlink(partial.c_str());
    return false;
  }
  if (progress.begun) progress.begun(partial);
  zipFile zf = zip_create_on(stream, partial.c_str());
  bool ok = zf != nullptr;
  if (!ok) *error = "cannot open " + partial + " as an archive";
  for (std::size_t i = 0; ok && i < present.size(); ++i) {
    const ZipEntry& e = *present[i].first;
    const int fd = ::open(e.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone since it was listed
    if (progress.file) progress.file(e.name, present[i].second.st_size);
    const zip_fileinfo zi = fileInfo(present[i].second);
    ok = zipOpenNewFileInZip(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Z_BEST_COMPRESSION) == ZIP_OK;
    if (ok) {
      ok = copyInto(zf, fd);
      // The entry is closed even after a failed copy, and a failed close counts as well, because
      // closing writes out the last compressed data.
      if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
    }
    ::close(fd);
    if (!ok) *error = "cannot add " + e.source + " as " + e.name;
  }
  // Closing writes the central directory, without which the archive is unreadable. It runs after a
  // failure too, but testing ok last keeps the first error's message.
  if (zf != nullptr && zipClose(zf, nullptr) != ZIP_OK && ok) {
    ok = false;
    *error = "cannot finish " + partial;
  }
  if (ok && !put_file_in_place(partial, archive)) {
    ok = false;
    *error = "cannot rename " + partial + " to " + archive + ": " + std::strerror(errno);
  }
  if (!ok) ::unlink(partial.c_str());
  return ok;
}

}  // namespace px::tarrist
