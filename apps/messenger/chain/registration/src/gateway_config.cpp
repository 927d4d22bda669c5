/*
 * Stores the gateway addresses, trust level and network name, and decides when addresses from a
 * bootstrap list may replace them. The seeded marker records the pair that seeding last wrote, and
 * seeding overwrites a non-empty stored pair only while it still equals that marker. Saving by
 * hand writes the manual marker, which stops later seeding, unless the saved pair is the seeded
 * one. Both paths handle the marker and the addresses inside one immediate transaction, so neither
 * decides on a marker that another writer has since changed.
 */
#include "messenger_app/registration/gateway_config.h"

#include <optional>

#include "base/utf8.h"
#include "messenger_app/first_contact/gateway_targets.h"
#include "messenger_app/registration/account_room.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

using namespace gateway_seeding;

std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }

base::Result<void, std::string> put_text(messenger_store::EncryptedDb& db, std::string_view key,
                                         std::string_view value) {
  auto written = messenger_store::put_blob(db, key, base::as_bytes(value));
  if (!written) return base::fail(messenger_store::debug(written.error()));
  return base::ok();
}

// The same with the key named in the error.
base::Result<void, std::string> put_text_named(messenger_store::EncryptedDb& db,
                                               std::string_view key, std::string_view value) {
  auto written = put_text(db, key, value);
  if (!written) return base::fail(std::string(key) + ": " + written.error());
  return base::ok();
}

// A marker "primary\nbackup" (or a bare primary) as its pair; none for an empty marker.
std::optional<std::pair<std::string, std::string>> seeded_pair(std::string_view marker) {
  if (marker.empty()) return std::nullopt;
  size_t feed = marker.find('\n');
  // Without a line feed the whole text is the primary, untrimmed. "a\nb" gives ("a", "b") and
  // "a\n" gives ("a", "").
  if (feed == std::string_view::npos) return std::pair(std::string(marker), std::string());
  return std::pair(trimmed(marker.substr(0, feed)), trimmed(marker.substr(feed + 1)));
}

}  // namespace

// save_gateway stores these texts and load_gateway compares against the same literals, so both
// must change together.
std::string_view label(GatewayTrust trust) {
  switch (trust) {
    case GatewayTrust::SelfHosted:
      return "self-hosted";
    case GatewayTrust::Official:
      return "official";
    case GatewayTrust::Unknown:
      break;
  }
  return "unknown";
}

// An absent address loads as empty text. A trust text other than the two known ones leaves the
// default of GatewayConfig in place, and so does an absent or empty network.
GatewayConfig load_gateway(messenger_store::EncryptedDb& db) {
  GatewayConfig config;
  config.url = blob_str(db, kGatewayUrlKey).value_or("");
  config.backup_url = blob_str(db, kGatewayBackupKey).value_or("");
  auto trust = blob_str(db, kGatewayTrustKey);
  if (trust == "official") {
    config.trust = GatewayTrust::Official;
  } else if (trust == "self-hosted") {
    config.trust = GatewayTrust::SelfHosted;
  }
  auto network = blob_str(db, kNetworkKey);
  if (network && !network->empty()) config.network = *network;
  return config;
}

// Opens no transaction itself, so an error midway can leave earlier keys written unless the caller
// holds one, as save_gateway_by_human does.
base::Result<void, std::string> save_gateway(messenger_store::EncryptedDb& db,
                                             const GatewayConfig& config) {
  TRY(put_text(db, kGatewayUrlKey, trimmed(config.url)));
  TRY(put_text(db, kGatewayBackupKey, trimmed(config.backup_url)));
  TRY(put_text(db, kGatewayTrustKey, label(config.trust)));
  TRY(put_text(db, kNetworkKey, trimmed(config.network)));
  return base::ok();
}

base::Result<void, std::string> save_gateway_by_human(messenger_store::EncryptedDb& db,
                                                      const GatewayConfig& config) {
  auto tx = db.immediate_tx();
  if (!tx) return base::fail(messenger_store::debug(tx.error()));
  std::string marker = TRY(blob_str_strict(db, kGatewaySeededKey));
  TRY(save_gateway(db, config));
  // Saving the seeded pair again keeps the marker, so later seeding may still update it. The
  // config side is trimmed because save_gateway stores it trimmed.
  auto pair = seeded_pair(marker);
  if (!pair || *pair != std::pair(trimmed(config.url), trimmed(config.backup_url)))
    TRY(put_text_named(db, kGatewaySeededKey, kManualMarker));
  auto committed = tx->commit();
  if (!committed) return base::fail(messenger_store::debug(committed.error()));
  return base::ok();
}

std::vector<std::string> gateway_targets(const GatewayConfig& config) {
  std::vector<std::string> targets;
  targets.reserve(2);
  std::string primary = trimmed(config.url);
  std::string backup = trimmed(config.backup_url);
  if (!primary.empty()) targets.push_back(primary);
  // A backup equal to the primary is dropped, so no address is listed twice.
  if (!backup.empty() && backup != primary) targets.push_back(std::move(backup));
  return targets;
}

std::vector<std::string> gateway_targets_from_db(messenger_store::EncryptedDb& db) {
  return gateway_targets(load_gateway(db));
}

void note_active_gateway(messenger_store::EncryptedDb& db, std::string_view base) {
  // Only informative: the settings screen shows its slot.
  (void)put_text(db, kGatewayActiveKey, trimmed(base));
}

// The slot is worked out on each call by comparing the noted address with the current config, so
// an address noted before the config changed can read as "other".
std::pair<std::string, std::string> active_gateway_status(messenger_store::EncryptedDb& db) {
  GatewayConfig config = load_gateway(db);
  auto active = blob_str(db, kGatewayActiveKey);
  if (!active) return {"none", ""};
  std::string backup = trimmed(config.backup_url);
  std::string slot = "other";
  if (active->empty()) {
    slot = "none";
  } else if (*active == trimmed(config.url)) {
    slot = "primary";
  } else if (!backup.empty() && *active == backup) {
    slot = "backup";
  }
  return {std::move(slot), std::move(*active)};
}

GatewaySeeding seed_gateways_from_bootstrap(
    messenger_store::EncryptedDb& db,
    std::span<const messenger_registration::bootstrap::BootstrapGateway> gateways) {
  struct Candidate {
    std::string base;
    std::string operator_name;
  };
  std::vector<Candidate> candidates;
  for (const auto& target : first_contact::gateway_targets_from_list(gateways).targets) {
    if (!target.pin) continue;
    std::string operator_name;
    for (const auto& entry : gateways) {
      // The list entry is matched by its base key, the form compared with target.url; with no
      // match the operator name stays empty.
      if (first_contact::base_key(entry.url) == target.url) {
        operator_name = trimmed(entry.operator_name);
        break;
      }
    }
    candidates.push_back({target.url, std::move(operator_name)});
  }
  if (candidates.empty()) return NoPinnedGateway{};

  std::string primary = candidates[0].base;
  std::string backup;
  // The first candidate run by another operator becomes the backup: operators A, A, B give
  // candidates 0 and 2. With A, A the next step falls back to candidate 1.
  for (size_t i = 1; i < candidates.size() && backup.empty(); ++i)
    if (candidates[i].operator_name != candidates[0].operator_name) backup = candidates[i].base;
  if (backup.empty() && candidates.size() > 1) backup = candidates[1].base;
  return seed_gateways(db, std::move(primary), std::move(backup));
}

GatewaySeeding seed_gateways(messenger_store::EncryptedDb& db, std::string primary,
                             std::string backup) {
  if (in_enforced_room(db)) return Skipped{};

  auto tx = db.immediate_tx();
  if (!tx) return WriteFailed{messenger_store::debug(tx.error())};
  auto stored_primary = blob_str_strict(db, kGatewayUrlKey);
  auto stored_backup = blob_str_strict(db, kGatewayBackupKey);
  auto marker = blob_str_strict(db, kGatewaySeededKey);
  // All three reads must succeed before anything is decided, since a failed read taken as empty
  // could let seeding overwrite an address set by hand.
  for (const auto* read : {&stored_primary, &stored_backup, &marker})
    if (!*read) return ReadFailed{read->error()};

  if (*marker == kManualMarker) return KeptByHand{};
  std::pair stored(*stored_primary, *stored_backup);
  // A non-empty pair that differs from its marker counts as set by hand and stays. A stored ("a",
  // "b") under marker "a\nb" may be replaced by ("c", "d"), and the marker then becomes "c\nd".
  if (!stored.first.empty() || !stored.second.empty()) {
    if (seeded_pair(*marker) != stored) return KeptByHand{};
  }
  if (stored == std::pair(primary, backup)) return Unchanged{};

  for (auto [key, value] : {std::pair{kGatewayUrlKey, std::string_view(primary)},
                            std::pair{kGatewayBackupKey, std::string_view(backup)}}) {
    if (auto written = put_text_named(db, key, value); !written)
      return WriteFailed{written.error()};
  }
  // Goes into the same transaction as the addresses: a new pair under the old marker would look
  // set by hand to the next seeding.
  if (auto written = put_text_named(db, kGatewaySeededKey, primary + "\n" + backup); !written)
    return WriteFailed{written.error()};
  if (auto committed = tx->commit(); !committed)
    return WriteFailed{messenger_store::debug(committed.error())};
  return Seeded{std::move(primary), std::move(backup)};
}

}  // namespace messenger_app::registration
