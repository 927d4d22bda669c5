// The byte strings that group signatures cover, rebuilt by verifiers from the parsed record so
// that key order, whitespace and unknown keys of the received text never matter; and the
// builders of signed message and distribution payloads and the signing of owner snapshots.
// Each byte string is a domain label and a zero byte, then the record's own bytes. Signatures
// are Ed25519 of the device's Olm identity key. Pure functions except sign_control (a
// borrowed profile database, on its thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

inline constexpr std::string_view kNotControllerSignature =
    "Снимок подписывает управляющее устройство владельца";

namespace v2 {

inline constexpr std::string_view kMessageLabel{"TAVRIN/group-message/v2\0", 24};
inline constexpr std::string_view kSnapshotLabel{"TAVRIN/group-snapshot/v2\0", 25};
inline constexpr std::string_view kDistributionLabel{"TAVRIN/group-distribution/v2\0", 29};

// The label, u16 version, then group id, sender mailbox, signer text (as it stands), the
// generation and, after the u32 index, the raw body, each behind a u64 length; big-endian.
base::Bytes signed_bytes(const GroupMsg& message);
// The label, then the compact JSON of the control with an empty signature.
base::Bytes control_bytes(const GroupCtrl& control);
// The label, then the compact JSON of the distribution with an empty signature and without
// its identity binding; it holds the chain key.
base::SecretBytes distribution_bytes(const GroupDist& distribution);

// Signs the control with this device's identity, which must be the control's controller
// (GroupProtocol kNotControllerSignature otherwise, the control unchanged); errors of
// own_identity. Writes nothing.
messaging::Result<void> sign_control(messenger_store::EncryptedDb& db, GroupCtrl& control);

}  // namespace v2

// "\0TGRPM2\0" and a version-2 GroupMsg signed by `device`, which stands in `signer`.
base::Bytes signed_group_message_payload(std::string_view group_id, std::string_view sender_mailbox,
                                         uint32_t index, base::ByteView ct,
                                         const messenger_crypto::DeviceIdentity& device,
                                         const Generation& generation);

// "\0TGRPD2\0" and a GroupDist of the chain signed by `device`; the caller passes the
// device's own binding, and the account's identity binding where it has one.
base::SecretBytes signed_group_distribution_plaintext(
    std::string_view group_id, std::string_view sender_mailbox, const base::Secret<32>& chain_key,
    uint32_t iteration, v2::ChainBinding binding, const messenger_crypto::DeviceIdentity& device,
    std::optional<v2::IdentityBinding> identity_binding = std::nullopt);

}  // namespace messenger_app::groups
