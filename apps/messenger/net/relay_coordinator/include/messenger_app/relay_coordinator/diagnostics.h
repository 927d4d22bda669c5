// The diagnostics record a user can copy into a report: the connection state, the stored list's
// terms, each relay's label with a short fingerprint of its base, and the count of syncs per
// outcome. Built from a ConnectionStatus and the profile's store on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/relay_coordinator/connection_status.h"
#include "messenger_app/relay_coordinator/relay_settings.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_coordinator {

inline constexpr std::string_view kAppVersion = "0.1.0";

struct Diagnostics {
  std::string app_version{kAppVersion};
  ConnectionState state = ConnectionState::NoValidRelayList;
  std::optional<uint64_t> list_epoch;
  std::optional<uint32_t> list_version;
  std::optional<int64_t> list_expires_at;
  std::vector<std::string> relay_labels;
  std::vector<std::string> relay_fingerprints;  // same length and order as relay_labels
  uint64_t reachable_relays = 0;
  uint64_t total_relays = 0;
  SyncOutcome last_sync = SyncOutcome::NotConfigured;
  std::map<std::string, uint64_t> error_counts;  // outcome name to syncs
  bool operator==(const Diagnostics&) const = default;
};

// The first 8 lower-case hex digits of BLAKE3 of the text.
std::string relay_fingerprint(std::string_view text);

Diagnostics diagnostics(messenger_store::EncryptedDb& db, const RelaySettings& settings,
                        const ConnectionStatus& status);

}  // namespace messenger_app::relay_coordinator
