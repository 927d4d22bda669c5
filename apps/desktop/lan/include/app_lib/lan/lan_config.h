// A profile's LAN configuration record: the registry that publishes the signed relay list, the
// root key the list must be signed under, an extra CA file and the network name, which the core
// keeps in the profile and `configure` alone writes; the relay coordinator's settings derived
// from it; and the hint this build carries for the set-up screen. Functions on the caller's
// database handle and thread, reaching the core through the session given; they take no lock of
// their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/relays.h"
#include "messenger_app/face/transport.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib::lan {

inline constexpr std::string_view kSuggestedNetwork = "ttav-closed";
// The network name of the relay settings when the record names none.
inline constexpr std::string_view kDefaultNetworkName = "tavrin-testnet";

inline constexpr std::string_view kRootKeyNotHex = "root pubkey must be 64 hex chars";
inline constexpr std::string_view kRootKeyNotEd25519 =
    "root pubkey is not a valid Ed25519 public key";
inline constexpr std::string_view kRegistryUrlRefused =
    "registry URL must be https:// (http allowed only for loopback)";

// The record as the core stores it.
using LanConfig = messenger_app::face::LanConfig;
using messenger_app::face::TransportConfig;

// Whether the record names a registry (its registry URL is not blank).
bool configured(const LanConfig& record);

// The stored record; the empty record when it is missing or does not read as one. A failing
// read is an error (the store's words in its detail): it says nothing about whether the profile
// is configured.
base::Result<LanConfig, messenger_app::face::Error> read_cfg(messenger_app::face::Session& session,
                                                             messenger_app::face::Profile& db);
// read_cfg with a failing read counted as the empty record too. Never fails.
LanConfig load_cfg(messenger_app::face::Session& session, messenger_app::face::Profile& db);

// Checks the root key (64 hex digits of an Ed25519 public key) and the registry URL (https, or
// plain http to a loopback host that libcurl reads the same), pins the key, stores the record
// of the four trimmed texts and applies its CA file. A refusal at the checks changes nothing; a
// failing store leaves the new key pinned and the old record in place.
base::Result<void, std::string> configure(messenger_app::face::Session& session,
                                          messenger_app::face::Profile& db,
                                          std::string_view registry_url,
                                          std::string_view root_pubkey_hex,
                                          std::string_view ca_path, std::string_view network);

// The trimmed root key of the stored record; none when blank.
std::optional<std::string> current_root_hex(messenger_app::face::Session& session,
                                            messenger_app::face::Profile& db);

// Configures `target` with the record of `source` when that names a registry.
base::Result<void, std::string> mirror_config(messenger_app::face::Session& session,
                                              messenger_app::face::Profile& source,
                                              messenger_app::face::Profile& target);

// Forgets the stored signed relay list, keeping its epoch and version floors; the record and the
// pinned root key stay. "Store" when a write fails.
base::Result<void, std::string> reset(messenger_app::face::Session& session,
                                      messenger_app::face::Profile& db);

// The relay coordinator's settings from the record and the transport: the registry base without
// trailing "/", the network name (kDefaultNetworkName when blank), the profile's self-hosted
// relay while no swarm resolves for its mailbox, and the transport's use-proxy flag.
messenger_app::face::RelaySettings settings_over(
    messenger_app::face::Session& session, messenger_app::face::Profile& db,
    const LanConfig& record, const messenger_app::face::TransportConfig& transport);
// settings_over the stored record and the profile's own transport.
messenger_app::face::RelaySettings settings(messenger_app::face::Session& session,
                                            messenger_app::face::Profile& db);

// Unix seconds; 0 for a clock set before 1970.
uint64_t now();

// The build's built-in registry address and relay-list root key (build settings
// TAVRIN_REGISTRY_URL and TAVRIN_RELAY_LIST_ROOT_PUBKEY; empty in a build that sets none), no
// CA file and the network "ttav-closed". Reads nothing; never fails.
LanConfig build_suggested_anchors();

}  // namespace app_lib::lan
