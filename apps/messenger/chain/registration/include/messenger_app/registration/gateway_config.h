// A profile's chain gateway configuration: the primary and backup gateway, a trust label and
// the network label, kept as separate blobs of the profile database; the ordered targets it
// yields; the memory of the gateway that answered last; and its seeding from the gateways of a
// settled bootstrap file, which never overrides gateways the user set by hand. Synchronous
// functions on a borrowed database handle (the caller's lock guards it); the two writers that
// must not be seen half done run in one immediate transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kGatewayUrlKey = "reg_gateway_url";
inline constexpr std::string_view kGatewayBackupKey = "reg_gateway_url_backup";
inline constexpr std::string_view kGatewayTrustKey = "reg_gateway_trust";
inline constexpr std::string_view kNetworkKey = "reg_network";
inline constexpr std::string_view kGatewayActiveKey = "reg_gateway_active";
inline constexpr std::string_view kGatewaySeededKey = "reg_gateway_seeded";
// The seeding marker of gateways the user saved by hand.
inline constexpr std::string_view kManualMarker = "manual";

// Carried through loading and saving; nothing branches on it.
enum class GatewayTrust : uint8_t { SelfHosted, Official, Unknown };
// "self-hosted", "official", "unknown".
std::string_view label(GatewayTrust trust);

struct GatewayConfig {
  std::string url;         // the primary base; empty when none is set
  std::string backup_url;  // empty when none is set
  GatewayTrust trust = GatewayTrust::Unknown;
  std::string network = "testnet";
  bool operator==(const GatewayConfig&) const = default;
};

// Never fails: a blob that is absent, not UTF-8 or unreadable counts as absent.
GatewayConfig load_gateway(messenger_store::EncryptedDb& db);
// The four blobs, trimmed, in order; the first failing write ends it with the store error's
// debug text, earlier writes standing (callers wanting all or nothing hold a transaction).
base::Result<void, std::string> save_gateway(messenger_store::EncryptedDb& db,
                                             const GatewayConfig& config);
// save_gateway in one immediate transaction, marking the gateways "manual" unless the saved
// pair is exactly the one the bootstrap seeding wrote.
base::Result<void, std::string> save_gateway_by_human(messenger_store::EncryptedDb& db,
                                                      const GatewayConfig& config);

// The refusal of a chain read or payment when the profile has no gateway.
inline constexpr std::string_view kNoGatewayConfigured = "не настроен шлюз (вкладка Настройки)";

// The trimmed primary, then the trimmed backup when it is set and differs: at most two bases.
std::vector<std::string> gateway_targets(const GatewayConfig& config);
std::vector<std::string> gateway_targets_from_db(messenger_store::EncryptedDb& db);

// Remembers the base that answered last; a failing write is dropped.
void note_active_gateway(messenger_store::EncryptedDb& db, std::string_view base);
// The slot of the remembered base ("primary", "backup", "other" or "none") and the stored text.
std::pair<std::string, std::string> active_gateway_status(messenger_store::EncryptedDb& db);

namespace gateway_seeding {
struct Seeded {
  std::string primary;
  std::string backup;  // may be empty
  bool operator==(const Seeded&) const = default;
};
struct Unchanged {
  bool operator==(const Unchanged&) const = default;
};
struct KeptByHand {
  bool operator==(const KeptByHand&) const = default;
};
struct Skipped {
  bool operator==(const Skipped&) const = default;
};
struct NoPinnedGateway {
  bool operator==(const NoPinnedGateway&) const = default;
};
struct ReadFailed {
  std::string text;
  bool operator==(const ReadFailed&) const = default;
};
struct WriteFailed {
  std::string text;
  bool operator==(const WriteFailed&) const = default;
};
}  // namespace gateway_seeding

using GatewaySeeding =
    std::variant<gateway_seeding::Seeded, gateway_seeding::Unchanged, gateway_seeding::KeptByHand,
                 gateway_seeding::Skipped, gateway_seeding::NoPinnedGateway,
                 gateway_seeding::ReadFailed, gateway_seeding::WriteFailed>;

// The first pinned gateway of the file as primary and, as backup, the first later pinned one of
// another operator (else the second pinned one), seeded as below; NoPinnedGateway without one.
GatewaySeeding seed_gateways_from_bootstrap(
    messenger_store::EncryptedDb& db,
    std::span<const messenger_registration::bootstrap::BootstrapGateway> gateways);
// Seeds the pair (`backup` may be empty): writes only while the stored pair is empty or still
// the pair the seeding wrote last, never for an account in the enforced privacy room.
GatewaySeeding seed_gateways(messenger_store::EncryptedDb& db, std::string primary,
                             std::string backup);

}  // namespace messenger_app::registration
