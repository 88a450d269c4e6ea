/*
 * Translates numeric results into other codes and into English text. IPC results are first folded
 * into 32-bit HRESULT-style values, which a fixed table then turns into messages; system error
 * numbers take a separate path through a switch. The two text lookups treat unknown input
 * differently: one returns null, the other builds a generic message. Nothing here keeps mutable
 * state, so the functions can be called in any order.
 */
#include "scanservice/common/codes.h"

#include <cstdio>

#include "platform/error.h"

namespace pxscan {

std::int32_t MapIpcResult(std::int32_t code) {
  switch (code) {
    case 0:
      return 0;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      // The two offsets close the gap between the input ranges: 2..7 become
      // 0x8004700A..0x8004700F, and 12..17 continue at 0x80047010..0x80047015. For example, 14
      // gives 0x80047012, "Server Already Running..." in kTexts. Changing an offset shifts its
      // whole group onto the wrong messages.
      return hr(0x80047008u + static_cast<std::uint32_t>(code));
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
      return hr(0x80047004u + static_cast<std::uint32_t>(code));
    default:
      // Also catches 1, the gap 8..11 and negative values, so the original number is lost here.
      return PX_E_FAIL;
  }
}

namespace {
struct CodeText {
  std::uint32_t code;
  const char* text;
};
// Codes must stay unique because the lookup stops at the first match. Texts may repeat: 0x8004700B
// and 0x80047014 share one, so a message doesn't identify its code.
constexpr CodeText kTexts[] = {
    {0x00000000u, "The function completed successfully."},
    {0x80004005u, "The function failed."},
    {0x8000FFFFu,
     "In a case if the function was launched at the improper moment, for example before function Initialize."},
    {0x80040258u, "Scanning queue overflowed"},
    {0x80040259u, "Scanning queue is empty."},
    {0x8004025Au, "Time out."},
    {0x8004025Bu, "AntiVirus is busy"},
    {0x80047000u, "AntiVirus LoadLibrary Fails"},
    {0x80047001u, "AntiVirus UnLoadLibrary Fails"},
    {0x80047002u, "PXO_ScanAndClean File Input Parameter is emtpy"},
    {0x80047003u, "Unable to Load Parcelox Settings"},
    {0x80047004u, "PXL_Load Function Fails"},
    {0x80047005u, "AntiVirus has no usable virus database"},
    {0x8004700Au, "TBN IPC Client Uninitialization Fails"},
    {0x8004700Bu, "Server Down!!!"},
    {0x8004700Cu, "TBN IPC Client Initialization Fails"},
    {0x8004700Du, "Restart Server..."},
    {0x8004700Eu, "TBN IPC Client Function Fails"},
    {0x8004700Fu, "TBN IPC Client Initialization Not Called"},
    {0x80047010u, "Function UnSupported"},
    {0x80047011u, "TBN IPC Server Initialzation Fails"},
    {0x80047012u, "Server Already Running..."},
    {0x80047013u, "Server Restart!!!"},
    {0x80047014u, "Server Down!!!"},
    {0x80047015u, "WAITFORCLIENT Function Fails"},
    {0x80070057u, "One of the parameters is wrong."},
};
}  // namespace

const char* ErrorCodeText(std::int32_t code) {
  for (const auto& t : kTexts)
    if (t.code == static_cast<std::uint32_t>(code)) return t.text;
  // Codes without an entry, such as 0x80047006, end here, so callers must check for null before
  // using the text.
  return nullptr;
}

std::string SystemErrorText(std::uint32_t code) {
  switch (code) {
    case px::ERROR_SUCCESS:
      return "The operation completed successfully.";
    case px::ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case px::ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case px::ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case px::ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case px::ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough storage is available to process this command.";
    case px::ERROR_BAD_FORMAT:
      return "An attempt was made to load a program with an incorrect format.";
    case px::ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.";
    case px::ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case px::ERROR_MOD_NOT_FOUND:
      return "The specified module could not be found.";
    case px::ERROR_PROC_NOT_FOUND:
      return "The specified procedure could not be found.";
    case px::ERROR_ALREADY_EXISTS:
      return "Cannot create a file when that file already exists.";
    case px::ERROR_DLL_INIT_FAILED:
      return "A dynamic link library (DLL) initialization routine failed.";
    default: {
      // The longest result, for 4294967295, needs 26 bytes with its terminator, so 64 never
      // truncates.
      char buf[64];
      std::snprintf(buf, sizeof buf, "Unknown error %u.", code);
      // The std::string return value copies the characters before buf goes out of scope.
      return buf;
    }
  }
}

}  // namespace pxscan
