#pragma once
// Secret key files of the product: a fixed number of random bytes in a file
// of the system root, made on first use with the mode asked for, the
// product group's (platform/group_files.h; so is the directory above it
// when it has to be made). Two programs that start together agree on one
// key: the file appears whole, and only once.
#include <cstddef>
#include <optional>
#include <string>

namespace px {

// The key in `path`, made of `size` random bytes (getrandom) when the file
// is missing. nullopt when it cannot be read or made, or has another size.
std::optional<std::string> load_or_create_key(const std::string& path, std::size_t size, unsigned mode);

}  // namespace px
