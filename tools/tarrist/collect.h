#pragma once
// What the debug-information collector takes along: the list of files and
// wildcard patterns of one installation (logs, settings, registry exports,
// the mail server's files, the problem text and the system report), and
// its staging into private, secret-free copies for the archive.
//
// Paths are native ("/" separated); a pattern holds "*" or "?" in its last
// component and matches with DOS rules (platform/files.h).
#include <functional>
#include <string>
#include <vector>

#include "tools/tarrist/debug_zip.h"
#include "utility/setting_keys.h"

namespace px::tarrist {

// How long one registry export may take before it is given up.
inline constexpr int kRegistryExportWaitMs = 30000;

struct CollectOptions {
  std::string appDir;  // the program's (install) directory, ending with "/"
  // Says what is being added ("Adding <pattern> to debug...").
  std::function<void(const std::string&)> status;
  // Lets the window breathe while a registry export runs.
  std::function<void()> pump;
};

// The selection of steps 3 to 11 of a collection, in order: report
// directory logs, the installation's ini, dat and text files, the registry
// exports, the Windows directory's logs and WIN.INI, the mail server's
// files of the installed edition, the problem text and the system report.
class Selection {
 public:
  const std::vector<std::string>& items() const { return items_; }
  // The first registry read of the selection that could not be made (the
  // mail server's files it names are then missing from the list).
  const RegistryReadFault& registryFault() const { return registryFault_; }
  void noteRegistryFault(const RegistryReadFault& fault) {
    if (!registryFault_.failed()) registryFault_ = fault;
  }

  // Adds a pattern when a file matches it and it is not in the list yet.
  void addPattern(const std::string& pattern, const CollectOptions& options);
  // Adds a file or pattern as it is (unless it is in the list already).
  void add(const std::string& item);

 private:
  std::vector<std::string> items_;
  RegistryReadFault registryFault_;
};

Selection SelectFiles(const CollectOptions& options);

// "regedit" in the Windows directory, else in the system directory; ""
// when neither holds it.
std::string FindRegistryEditor();

// Runs the registry editor to export `key` ("HKEY_LOCAL_MACHINE\...") into
// `file`, and waits for it at most `waitMs`. True when the export ended
// well and the file is there.
bool ExportRegistry(const std::string& file, const std::string& key, const CollectOptions& options,
                    int waitMs = kRegistryExportWaitMs);

// The files the selection stands for: each pattern's matching files, each
// plain item that exists; every file once, in list order.
std::vector<std::string> ExpandSelection(const std::vector<std::string>& items);

// A private folder that holds the redacted copies; removed with its
// content when the object goes. It lives in the user's temporary folder,
// never in the installation: a run that is killed leaves it where only its
// own user could clear it, and the next run of that user does (a folder
// whose name says which process made it, once that process has ended).
class StagingFolder {
 public:
  // Made below `parent` (mode 0700, named "tarrist-<pid>-<start>-XXXXXX");
  // valid() tells whether that worked. The staging folders of this user's
  // collectors that have ended are removed from `parent` first.
  explicit StagingFolder(const std::string& parent);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Gives the archive's entries, each named after its original (EntryName
  // against `appDir`, then the system root): every file is copied here with its secrets blanked
  // (redact.h) and the copy is the source; a key file is left out. A file
  // that is there and cannot be read whole or copied is left out too, and
  // named in `leftOut` with the reason ("<path>: <why>"); one gone since it
  // was listed is passed over.
  std::vector<ZipEntry> stage(const std::vector<std::string>& files, const std::string& appDir,
                              std::vector<std::string>* leftOut);

 private:
  std::string path_;
};

}  // namespace px::tarrist
