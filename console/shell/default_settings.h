#pragma once
// The default settings writer: gives every key of the main ini
// "Parcelox.ini", "smtp.ini" and "Sorbek.ini" that is missing or empty the
// value a fresh installation has (the catalogue's fresh values,
// utility/setting_catalogue.h); a key that holds a value is never touched.
// Directories named by the values are not created. New files are made by
// the platform's profile writer (owner and group only); a file that is to
// receive a secret and that others could read is made private first.
#include <string>
#include <string_view>

namespace px {

// Writes `value` into section/key of the ini file when the key is missing
// or empty there (an empty value then creates the key with no value); does
// nothing otherwise. False when a needed write failed.
bool mailupdatekeyvalue(const std::string& iniFile, std::string_view section, std::string_view key,
                        std::string_view value);

// Completes the three files in `installDir` (ending in "/"; directory
// values are `installDir` followed by the folder's name). The default
// subjects of the warning sections name the product "Parcelox", or
// "Oxbarrow Parcelox" in the partner edition. False when a write failed.
bool WriteDefaultSettings(const std::string& installDir, bool partner);

}  // namespace px
