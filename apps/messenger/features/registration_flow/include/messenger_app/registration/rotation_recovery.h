// Establishing the identity's rotation number from the chain: numbers 0, 1, 2 … are asked one
// after another for what the chain holds of their open-layer commitment (free, taken by a
// confirmed registration, revoked by a tombstone the number's own key signed), the search ends
// at the first free one and its outcome is stored; and the guard a paying job runs first, which
// refuses when the stored number has since been revoked and walks again. Blocking functions on
// the caller's thread; the database is reached only through the profile handle.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "messenger_app/registration/rotation_profile.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

enum class RotationSlot : uint8_t { Free, Taken, Revoked };

struct RotationRecoveryError {
  struct NoChainAnswer {
    uint32_t rotation = 0;
    std::string reason;
    bool operator==(const NoChainAnswer&) const = default;
  };
  struct NotEstablished {
    std::string text;
    bool operator==(const NotEstablished&) const = default;
  };
  struct AllKeysRevoked {
    uint32_t free_number = 0;
    bool operator==(const AllKeysRevoked&) const = default;
  };
  struct Exhausted {
    bool operator==(const Exhausted&) const = default;
  };
  std::variant<NoChainAnswer, NotEstablished, AllKeysRevoked, Exhausted> value;
  bool operator==(const RotationRecoveryError&) const = default;
};

std::string display(const RotationRecoveryError& error);

// The commitment and identity public key of a number.
struct RotationKeys {
  std::array<uint8_t, 32> commitment{};
  std::array<uint8_t, 32> identity_public_key{};
};
using CommitmentSource = std::function<base::Result<RotationKeys, RotationRecoveryError>(uint32_t)>;
using SlotCheck = std::function<base::Result<RotationSlot, RotationRecoveryError>(
    uint32_t rotation, const RotationKeys& keys)>;

// The highest taken number below the first free one; 0 when number 0 is free; AllKeysRevoked
// when every number below the first free one is revoked. Stores nothing.
base::Result<uint32_t, RotationRecoveryError> search_rotation_index(const CommitmentSource& source,
                                                                   const SlotCheck& check);

// What the chain holds for one number, through the gateway's registrations of its commitment,
// each hit confirmed; NoChainAnswer when the gateway's answer cannot be believed.
base::Result<RotationSlot, RotationRecoveryError> rotation_slot_on_chain(
    const messenger_gateway_client::GatewayClient& client, const RotationKeys& keys,
    uint32_t rotation, std::stop_token stop = {});

// The walk with a given slot check, its outcome stored (the recovery mark then settled).
base::Result<uint32_t, RotationRecoveryError> recover_rotation_index_with(RotationProfile& profile,
                                                                         const SlotCheck& check);
// The walk through one chain gateway.
base::Result<uint32_t, RotationRecoveryError> recover_rotation_index(
    RotationProfile& profile, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

// Nothing to go on, or the refusal of a paying step whose stored rotation number (settled by an
// earlier walk) has been revoked on the chain meanwhile; the number is then walked again.
std::optional<std::string> refuse_a_revoked_number(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

}  // namespace messenger_app::registration
