#pragma once
// The users' export "UserData.reg" without passwords in the clear: every
// "Pass" value of the export is replaced by its sealed form (AES-256-GCM
// under the product key "<system root>/keys/userdata.key", 32 random bytes
// made 0600 on first use; the user's name, in lower case, is bound to the
// value), and the reload after an import opens it again. The import file is
// checked first: only user keys with "Pass" and "Access" may come in.
#include <optional>
#include <string>
#include <string_view>

namespace px::advopt {

// "<system root>/keys/userdata.key".
std::string UserDataKeyPath();

// True when the value has the sealed form.
bool IsSealedPassword(std::string_view value);
// The sealed form of `clear` for `user`; nullopt when the key is not there
// and cannot be made.
std::optional<std::string> SealPassword(std::string_view user, std::string_view clear);
// The clear password of a sealed value; nullopt when it cannot be opened
// (another key, another user, a changed value, no key).
std::optional<std::string> UnsealPassword(std::string_view user, std::string_view sealed);

// Replaces each "Pass" value of the registry file by its sealed form
// (values sealed already stay); the file keeps mode 0600 and is replaced
// whole. False with `error` when the file cannot be read, sealed or written
// (the file is then left as it was).
bool SealUserDataFile(const std::string& path, std::string* error);

// Checks a file before it is imported: REGEDIT4, every key below the
// users' key, only the string values "Pass" and "Access". False with
// `error` naming what is wrong.
bool CheckUserDataFile(const std::string& path, std::string* error);

// The export's UTF-16 conversion: a file that starts with FF FE is
// rewritten from its first "[" on as one byte per UTF-16 unit, after the
// 11 bytes "REGEDIT4" LF CR LF (the old registry editor's form); any other
// file stays. The copy goes to the name with the extension ".re_" and
// replaces the file only when it was written whole.
void is2000(const std::string& path);

}  // namespace px::advopt
