// The keys under which a profile's store holds what the core keeps there for the desktop, spelled
// out again for the tests that read or write a profile's store by hand: a key the core renames
// fails them, as it would fail the profiles already on disk. Constants; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace messenger_app::testing {

inline constexpr std::string_view kAccountBackupKeyRecordKey = "account_backup_key_record";
inline constexpr std::string_view kCoverTrafficKey = "cover_traffic_on";
inline constexpr std::string_view kDeviceIdKey = "md_device_id";
inline constexpr std::string_view kIceConfigKey = "ice_config_v1";
inline constexpr std::string_view kLastSyncAtKey = "lan_last_sync_at_v1";
inline constexpr std::string_view kLanConfigKey = "lan_swarm_config_v1";
inline constexpr std::string_view kOwnerTokenKey = "owner_token";
// The identity's relay and proxy settings, the page's JSON record.
inline constexpr std::string_view kNetworkSettingsKey = "app_settings_v1";
// The bare backup key of older builds, and the size of its record once moved (no domain).
inline constexpr std::string_view kLegacyAccountBackupKey = "account_backup_key";
inline constexpr size_t kAccountBackupKeyRecordSize = 41;
// What a linked device keeps of the donor's answer: the certificate; and the second copy of its
// own identity that earlier builds kept beside the primary one.
inline constexpr std::string_view kEnrollmentCertKey = "enrollment_cert";
inline constexpr std::string_view kEnrollmentDeviceKey = "enrollment_device_priv";

// The bootstrap document's summary line and the proven headers of the chain walks.
inline constexpr std::string_view kBootstrapStateKey = "bootstrap_file_state_v1";
inline constexpr std::string_view kProvenHeadersKey = "proven_headers_v1";
// The gateway that answered last, and which gateways the seeding wrote ("manual" once the user
// set them by hand).
inline constexpr std::string_view kGatewayActiveKey = "reg_gateway_active";
inline constexpr std::string_view kGatewaySeededKey = "reg_gateway_seeded";
inline constexpr std::string_view kManualMarker = "manual";
// The rotation number, the marks a recovery and a restored backup leave, and the journals of the
// rotation's two payments.
inline constexpr std::string_view kRotationIndexKey = "reg_rotation_index";
inline constexpr std::string_view kRotationRecoveryPendingKey = "reg_rotation_recovery_pending.v1";
inline constexpr std::string_view kRotationKeysRevokedKey = "reg_rotation_keys_revoked.v1";
inline constexpr std::string_view kRotationBackupHintKey = "reg_rotation_backup_hint.v1";
inline constexpr std::string_view kRotationUnderstatedSeenKey = "reg_rotation_understated_seen.v1";
inline constexpr std::string_view kRotationRegTxKey = "reg_pending_rotation_reg_tx.v1";
inline constexpr std::string_view kRotationTombTxKey = "reg_pending_rotation_tomb_tx.v1";
// The identity slots of the profile's own account and of the donor a linked device copies.
inline constexpr std::string_view kPrimarySlot = "primary";
inline constexpr std::string_view kDonorAccountSlot = "donor-primary";

}  // namespace messenger_app::testing
