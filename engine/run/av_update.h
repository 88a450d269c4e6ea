#pragma once
// Commit of downloaded anti-virus updates at engine start.
//
// The update downloader leaves the new database files in the main ini's
// [config] tempdir and "DOWNLOAD.SEM" in the install directory. The next
// engine start installs them into [config] destdir before it looks at any
// mail, merges "remove.ini" into [General] AttachmentsNotAllowed, leaves the
// scanner reload pending, regenerates the virus-name list, broadcasts
// "VIRUSDATAUPDATED" and sends the update notice. A polling engine that
// sees a download come in ends its run between two messages, so that the
// dispatcher's next start installs it however busy the gateway is.
//
// Installation is all or nothing: every file is first copied beside its
// target under a staging name that the anti-virus engine does not load, and
// only when every copy succeeded are the staged files renamed over the old
// ones. A failed copy leaves the old database as it was and is reported.
// Before the swap the anti-virus engine library (kavssdi.so of the install
// directory) must load the database folder as it will then be: a database
// it cannot load (a file cut short on the way, say) is refused, the old one
// stays, and the refused download is deleted so that the next one fetches
// it again.
#include <array>
#include <cstdint>
#include <string>

namespace px::engine {

// Installs a waiting download; `install_dir` ends with "/". Everything it
// does is reported in the report log.
void CommitAVUpdates(const std::string& install_dir);

// Whether a download has finished since the start-up's commit:
// "DOWNLOAD.SEM" is there and is not the one that commit left (a download
// it could not install stays for the next start, but is not news).
bool UpdateWaiting(const std::string& install_dir);

// Adds the patterns of `path` (one per line; a line beginning "<html>" ends
// the list) to [General] AttachmentsNotAllowed of the main ini, leaving out
// entries already listed (ignoring case). A file that cannot be read whole
// adds nothing and is said in the report log.
void MergeRemoveList(const std::string& path);

// The command-line scanner travels as "AVPDOS32.EX_" with its first four
// bytes combined by exclusive or with this value; the packing side uses the
// same value.
inline constexpr std::array<unsigned char, 4> kAvpdosHeaderKey = {0x5A, 0xC3, 0x17, 0x8E};

// Restores `packed` into `restored`: true when the restored file begins
// with "MZ" (it is kept); otherwise no restored file stays behind.
bool RestorePackedScanner(const std::string& packed, const std::string& restored);

// The suffix of a staged file while an update is being installed.
inline constexpr const char* kStagingSuffix = ".pxnew";

// Whether the anti-virus engine library of `install_dir` loads the
// databases of `folder`. Tried in a child process, so nothing of the trial
// stays in this one (the library keeps its state for the life of the
// process). True when no such library is installed: then nothing here
// loads the databases (the command-line scanner too scans with this
// library, and without it scans nothing).
bool DatabaseLoads(const std::string& install_dir, const std::string& folder);

}  // namespace px::engine
