#pragma once
// The virus-name list exporter: writes the names of all viruses the
// anti-virus engine's database holds into a text file, one name a line
// (CR LF), through the engine vendor's virus-list component.
#include <cstdint>
#include <string>

#include "scanservice/common/helper.h"

namespace pxvlist {

inline constexpr const char* kComponentLibrary = "kavvlg.dll";
inline constexpr std::size_t kNameBufferSize = 512;
inline constexpr std::size_t kPathMax = 259;

// Writes the list into `output_path` and logs into `log` (whose path it
// sets from the product's settings). Returns the number of names written,
// or a negative HRESULT; on failure no output file stays behind.
std::int32_t GetVirusList(const std::string& output_path, pxscan::ComponentLog& log);

// Registers the component library `library` (loaded by its plain name)
// through its DllRegisterServer. The outcome is seen by the next creation.
void RegisterComponent(const char* library, pxscan::ComponentLog& log);

// The program: the output path from the command line (the arguments
// joined by blanks, at most 259 characters), else "vlist.txt" in the current
// directory. Exit code 0 when the list was written, 1 when not.
int FallowbyMain(int argc, char** argv);

}  // namespace pxvlist
