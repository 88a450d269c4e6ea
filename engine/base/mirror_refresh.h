#pragma once
// The registry mirror the settings are read through: the converters that
// copy the ini files into it, run when a settings file changed, and whether
// the main ini's settings can be used.
#include <optional>
#include <string>

namespace px::engine {

// Runs a converter of the install directory and waits for it. "" when it
// ended with 0, else what went wrong, for a report line.
std::string RunConverter(const char* program, const std::string& argument);

// The converters, each followed by a fresh look at the mirror; a failure is
// reported. A main ini that cannot be copied keeps its archive attribute
// set, so the next look tries again, and is a settings fault (MainIniFault)
// until a copy succeeds.
void MirrorMainIni();
void MirrorCatalogue();
void MirrorSmtpIni();

// Refreshes the registry mirror of the main ini, the catalogue and smtp.ini
// when their archive attribute is set (at start-up and before each message).
// A main ini that cannot be copied into its mirror keeps its attribute set,
// so every later look tries again, and is a settings fault until it is
// copied.
void RefreshRegistryMirror();

// Why the main ini's settings cannot be used, naming the file: it exists but
// cannot be read whole, or its last copy into the mirror failed. Mail then
// waits in the spool: nothing is scanned with built-in defaults or with a
// mirror older than the file. Nullopt when the settings can be used.
std::optional<std::string> MainIniFault();

// The same for smtp.ini, which the engine reads directly: one that is there
// and cannot be read whole would give each message the built-in defaults
// (no local domains, the default hop limit) in place of its settings.
std::optional<std::string> SmtpIniFault();

// The same for the registry, which holds the mirror and the SMTP server's
// settings: a store that cannot be read (damaged, not this account's to
// read, a folder or a link in its place) would give each message the
// built-in defaults, or the ini file's values, in place of its settings.
// Answers read while it failed are not kept.
std::optional<std::string> RegistryFault();

}  // namespace px::engine
