// Where an unconfigured profile's LAN record comes from: the network defaults file
// "lan-defaults.json" shipped in the program's resource directories, or operator anchors given
// through the environment (the file TAVRIN_ANCHORS_FILE names, in the same format, or the
// variables TAVRIN_REGISTRY_URL, TAVRIN_ROOT_PUBKEY_HEX, TAVRIN_SWARM_CA_FILE and
// TAVRIN_NETWORK). Every source ends in `configure`; a source that is present but wrong is
// refused and no other one is tried in its place. Functions on the caller's database handle
// and thread.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib::lan {

inline constexpr std::string_view kDefaultsFileName = "lan-defaults.json";

// The defaults file as read; the texts untrimmed.
struct LanDefaults {
  std::string registry_url;
  std::string root_pubkey_hex;
  std::string network;  // also taken from "chain_id"; empty when absent
  std::string ca_path;  // absolute, or relative to the file's directory; empty when absent
  bool operator==(const LanDefaults&) const = default;
};

// A JSON object with the strings "registry_url" and "root_pubkey_hex" and optionally "network"
// (or "chain_id") and "ca_path"; other members are ignored, a member given twice refuses the
// file. The error is "lan-defaults.json parse error: " and the parser's text.
base::Result<LanDefaults, std::string> parse_defaults(base::ByteView bytes);

// The CA file of a defaults file read at `file`: its "ca_path" (trimmed; a relative one joined to
// the file's directory, without looking at the file system), else "ca.crt" beside the file when
// that exists outside a "/.mount_" path, else empty.
std::string resolve_ca_path(const std::filesystem::path& file, std::string_view ca_path);

struct LanBootstrapOutcome {
  enum class Kind {
    AlreadyConfigured,  // the record names a registry; nothing was read or written
    NoDefaults,         // no shipped directory holds a readable defaults file
    Configured,         // a source was read and configured
    NoAnchors,          // the environment names no operator anchors
    Rejected,           // a present source was refused, or the record could not be read
  };
  Kind kind;
  std::string reason;  // for Rejected
  bool operator==(const LanBootstrapOutcome&) const = default;
};

// The first readable defaults file of `dirs` decides, unless the profile is configured already.
LanBootstrapOutcome bootstrap_from_defaults(messenger_app::face::Session& session,
                                            messenger_app::face::Profile& db,
                                            std::span<const std::filesystem::path> dirs);
// The same over a configured profile too (never AlreadyConfigured).
LanBootstrapOutcome bootstrap_from_defaults_forced(messenger_app::face::Session& session,
                                                   messenger_app::face::Profile& db,
                                                   std::span<const std::filesystem::path> dirs);
// The operator anchors of the environment, unless the profile is configured already.
LanBootstrapOutcome bootstrap_from_external_anchors(messenger_app::face::Session& session,
                                                    messenger_app::face::Profile& db);

}  // namespace app_lib::lan
