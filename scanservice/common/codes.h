#pragma once
// Result and error codes of the scanning service: the small IPC layer codes,
// the HRESULT-style codes of the client library and their texts.
#include <cstdint>
#include <string>

#include "abi/brannock.h"

namespace pxscan {

// IPC layer codes (client layer 0, 2..7; server layer 12..17).
enum : std::int32_t {
  TBNIPC_CALL_SUCCESS = 0,
  TBNIPCC_ERROR_CLIENTUNINIT = 2,
  TBNIPCC_ERROR_SERVERDOWN = 3,
  TBNIPCC_ERROR_CLIENTINIT = 4,
  TBNIPCC_ERROR_RESTARTSERVER = 5,
  TBNIPCC_ERROR_CALLIPCFUNC = 6,
  TBNIPCC_ERROR_INITNOTDONE = 7,
  TBNIPCS_ERROR_UNSUPPORTED = 12,
  TBNIPCS_ERROR_SERVERINIT = 13,
  TBNIPCS_ERROR_ALREADYRUNNING = 14,
  TBNIPCS_SERVER_RESTART = 15,
  TBNIPCS_SERVER_SHUTDOWN = 16,
  TBNIPCS_ERROR_WAITFORCLIENT = 17,
};

// HRESULT-style codes (as int32).
inline constexpr std::int32_t hr(std::uint32_t v) { return static_cast<std::int32_t>(v); }
inline constexpr std::int32_t PX_S_OK = 0;
inline constexpr std::int32_t PX_E_FAIL = hr(0x80004005u);
inline constexpr std::int32_t PX_E_NOTIMPL = hr(0x80004001u);
inline constexpr std::int32_t PX_E_UNEXPECTED = hr(0x8000FFFFu);
inline constexpr std::int32_t PX_E_INVALIDARG = hr(0x80070057u);
inline constexpr std::int32_t PXO_E_LOADLIBRARY = hr(0x80047000u);
inline constexpr std::int32_t PXO_E_UNLOADLIBRARY = hr(0x80047001u);
inline constexpr std::int32_t PXO_E_EMPTYINPUT = hr(0x80047002u);
inline constexpr std::int32_t PXO_E_SETTINGS = hr(0x80047003u);
inline constexpr std::int32_t PXO_E_PXLLOAD = hr(0x80047004u);
// The engine has no usable virus database: it scans nothing (a scan result
// as well as an error code).
inline constexpr std::int32_t PXO_E_NODATABASE = hr(0x80047005u);
inline constexpr std::int32_t PXO_E_SERVERDOWN = kPxlServerDown;
inline constexpr std::int32_t PXO_E_CLIENTINIT = hr(0x8004700Cu);
inline constexpr std::int32_t PXO_E_WAITFORCLIENT = hr(0x80047015u);

// Scan results of PXL_ScanAndCleanFile (abi/brannock.h).
using ::kScanError;
using ::kScanServerLost;

// The IPC-code table: 0 -> 0, 2..7 and 12..17 -> 0x8004700A..0x80047015,
// anything else -> 0x80004005.
std::int32_t MapIpcResult(std::int32_t code);

// The text of a client error code; nullptr when the code is not in the table.
const char* ErrorCodeText(std::int32_t code);

// A text for a Win32 last-error code (what FormatMessage would give, as far as
// this platform knows it).
std::string SystemErrorText(std::uint32_t code);

}  // namespace pxscan
