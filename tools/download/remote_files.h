#pragma once
// The remote file list of a run and the decisions made on it, the same for
// the FTP, HTTP and network-path transfers:
//
//  - the lists as each source gives them: an FTP name list (NLST), the web
//    server's "dirlist.txt", a network directory;
//  - which names may become files in Tempdir at all;
//  - the selection (comparefiles): only files whose size differs from the
//    local copy are fetched, and "avp.set" with any "*.avc";
//  - whether an FTP run resumes the partial files of an earlier failed
//    attempt at the same version (toresumedownload);
//  - the integrity check of the downloaded "*.avc" files (chkfiles).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/files.h"

namespace px::download {

// One remote file: its name and its size in bytes as the source announced
// it. `announced` is false where no size is known (a server that refused
// SIZE, the "avp.set" the selection adds); such a file is taken as it
// arrives.
struct RemoteFile {
  QString name;
  qint64 size = 0;
  bool announced = true;
};
using RemoteFiles = QList<RemoteFile>;

// A name that may become a file in Tempdir: not empty, not ".", no "/" or
// "\", no "..", no control character.
bool IsSafeRemoteName(const QString& name);

// Opens a download target for writing (created afresh, or with `append`
// opened at its end) without following a symbolic link in its place: a
// link planted in Tempdir is refused, never written through.
File OpenDownloadTarget(const QString& path, bool append);

// The most bytes a file list (the FTP name list, "dirlist.txt") may have:
// a list is read whole, so a server may not make it any size it likes.
inline constexpr qint64 kMaxFileListBytes = 64LL << 20;

// An FTP name list as stored in "filelist.lst": one name a line (CR LF or
// LF), each trimmed; empty lines count as names.
QStringList ReadNameList(const QByteArray& bytes);

// "dirlist.txt" of the web server: text lines end at CR (a LF right after
// the CR belongs to that line end); a line holding "<HTML>" in any case is
// skipped whole; within a line every piece ended by a LF is one record,
// text after the last LF is not. A record, trimmed, is a name, blanks and
// a decimal size. Records without a size are returned in `malformed`.
RemoteFiles ParseDirList(const QByteArray& bytes, QStringList* malformed);

// The entries of a network directory other than "." and "..",
// subdirectories included (size 0). nullopt with the system's error code in
// `error` when the directory cannot be listed.
std::optional<RemoteFiles> ReadFilesInDir(const QString& directory, quint32* error);

// The path of a remote file's local copy in Tempdir or DestDir.
QString LocalPath(const QString& directory, const QString& name);

// The local copies the selection compares with: the files of Tempdir and
// of DestDir, each directory listed once. A name is found as the platform
// finds files: the exact name first, else the first name of another
// letter case in byte order.
class LocalCopies {
 public:
  LocalCopies(const QString& tempDir, const QString& destDir);
  // The length of the copy of `name` in Tempdir, else in DestDir; nullopt
  // when neither holds a file of that name.
  std::optional<qint64> Size(const QString& name) const;
  // Whether Tempdir holds a copy of `name`.
  bool InTempdir(const QString& name) const;

 private:
  struct Listing {
    std::unordered_map<std::string, qint64> exact;
    std::unordered_map<std::string, qint64> folded;  // by the name in lower case
    void read(const QString& dir);
    std::optional<qint64> find(const std::string& name) const;
  };
  Listing temp_, dest_;
};

// Keeps the files to fetch: drops every file whose local copy (in Tempdir,
// else in DestDir) has its size, and every file of size 0 without a local
// copy; then, when some "*.avc" remains and no "AVP.SET", appends the list
// with the size of its local copy, under the name the remote list gave it
// (a site that tells letter cases apart has no "avp.set" beside its
// "AVP.SET"), or "avp.set" when the list names none.
//
// True when a file it dropped has its copy in Tempdir: a download of an
// earlier run that no hand-over may name any more (a run killed before
// its end, an update the engine dropped because a run held the lock).
bool CompareFiles(RemoteFiles& files, const LocalCopies& local);
bool CompareFiles(RemoteFiles& files, const QString& tempDir, const QString& destDir);

// A list as the run takes it: the names that may become files, and the
// names and records refused (to be logged).
struct CheckedList {
  RemoteFiles files;
  QStringList refused;
  // Set by the selection: a file it left out lies in Tempdir (CompareFiles).
  bool fetchedBefore = false;
};
// Drops the names IsSafeRemoteName refuses; `malformed` records are
// refused too.
CheckedList CheckNames(RemoteFiles files, const QStringList& malformed = {});
// The list file `path` as the run takes it: an FTP name list (`dirList`
// false) or an HTTP directory list. One that cannot be read whole names no
// file and is refused itself, with the reason: no list is no empty list.
CheckedList ReadCheckedList(const QString& path, bool dirList);

// A version stamp "mm/dd/yyyy hh:nn:ss" (month first; the time, its
// seconds and an AM/PM mark optional); nullopt when it is none.
std::optional<QDateTime> ParseVersionStamp(const QString& text);

// Whether the run resumes: both stamps read as the same moment and Tempdir
// holds something other than a directory.
bool ToResumeDownload(const QString& oldLastVer, const QString& currentVer, const QString& tempDir);

// Checks every "*.avc" of Tempdir: the file holds its own length as an
// unsigned 32-bit little-endian number at offset 140 (bytes past its end
// read as 0). A file that fails is deleted and reported through `failed`
// with its full path; one that cannot be opened is skipped. True when none
// failed.
bool CheckFiles(const QString& tempDir, const std::function<void(const QString& path)>& failed);

}  // namespace px::download
