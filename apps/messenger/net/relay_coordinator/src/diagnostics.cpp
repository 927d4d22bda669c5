#include "messenger_app/relay_coordinator/diagnostics.h"

#include "base/encoding.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "messenger_app/swarm_routing/relay_list_store.h"

namespace messenger_app::relay_coordinator {
namespace {

// The endpoint's base for the report: the onion address when asked for and present, else the
// https base; a blank choice falls back to whichever of the two is not blank.
std::optional<std::string> report_base(const messenger_registration::relays::RelayEndpoint& e,
                                       bool use_onion) {
  auto blank = [](std::string_view text) { return base::trim(text).empty(); };
  const std::string& chosen = use_onion && e.onion ? *e.onion : e.https;
  if (!blank(chosen)) return chosen;
  if (e.onion && !blank(*e.onion)) return *e.onion;
  if (!blank(e.https)) return e.https;
  return std::nullopt;
}

}  // namespace

std::string relay_fingerprint(std::string_view text) {
  return base::to_hex(blake3::hash(base::as_bytes(text))).substr(0, 8);
}

Diagnostics diagnostics(messenger_store::EncryptedDb& db, const RelaySettings& settings,
                        const ConnectionStatus& status) {
  Diagnostics d;
  if (!settings.relays.empty()) {
    for (const auto& relay : settings.relays) {
      d.relay_labels.emplace_back("self-host");
      d.relay_fingerprints.push_back(relay_fingerprint(relay));
    }
  } else if (auto stored = swarm_routing::stored_relay_list_v2(db)) {
    for (const auto& endpoint : stored->list.endpoints) {
      auto base = report_base(endpoint, settings.use_onion);
      if (!base) continue;
      d.relay_labels.push_back(endpoint.label);
      d.relay_fingerprints.push_back(relay_fingerprint(*base));
    }
  }
  // Codes in ascending order, so that of two codes with one name the higher one wins.
  std::map<uint64_t, uint64_t> by_code;
  for (const auto& [code_text, count] : stored_sync_counts(db)) {
    uint64_t code = 0;
    for (char c : code_text) {
      if (c < '0' || c > '9' || code > UINT64_MAX / 10 - 1) {
        code = 0;
        break;
      }
      code = code * 10 + uint64_t(c - '0');
    }
    by_code[code] = count;
  }
  for (const auto& [code, count] : by_code)
    d.error_counts[std::string(name(outcome_of_code(code).value_or(SyncOutcome::NotConfigured)))] =
        count;
  d.state = status.state;
  d.list_epoch = status.list_epoch;
  d.list_version = status.list_version;
  d.list_expires_at = status.list_expires_at;
  d.reachable_relays = status.reachable_relays;
  d.total_relays = status.total_relays;
  d.last_sync = status.last_sync;
  return d;
}

}  // namespace messenger_app::relay_coordinator
