// The CA file that unpinned HTTP clients trust beside the system roots: a record's own CA path,
// else the first usable "ca.crt" of the directories the program ships its network defaults in;
// and the text of that root for the relay registry's client.
// The choice is published through the relay client's process setting (set_tls_ca_file), which
// every client reads when it is built; the environment is never written. The shipped directory
// list is recorded once per process; everything here is safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_lib/lan/lan_config.h"

namespace messenger_app::face {
class Session;
}  // namespace messenger_app::face

namespace app_lib::lan {

// More than any PEM file of one root certificate; a CA file is read up to this size.
inline constexpr uint64_t kMaxCaFileBytes = 1 << 20;

// Records the shipped resource directories, in lookup order. The first call wins; later ones
// change nothing.
void set_bundled_dirs(std::vector<std::filesystem::path> dirs);
// The recorded directories; empty before the first recording.
std::span<const std::filesystem::path> bundled_dirs();

// The first "ca.crt" of the shipped directories that reads as a PEM certificate.
std::optional<std::filesystem::path> resolve_bundled_ca();

// Publishes to the session's relay clients the record's trimmed CA path when it names an existing
// entry; else the shipped "ca.crt" when there is one; else a configured but missing path anyway.
// A blank path with no shipped file leaves the setting as it is.
void apply_ca(messenger_app::face::Session& session, const LanConfig& record);

// The root the registry's client trusts beside the system roots: the record's trimmed CA file
// when it holds a PEM certificate, else the shipped "ca.crt" (a configured file that is missing
// or no certificate is reported on standard error); nothing when neither reads.
std::optional<std::string> registry_ca_text(const LanConfig& record);

}  // namespace app_lib::lan
