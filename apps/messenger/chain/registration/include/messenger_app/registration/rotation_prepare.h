// Preparing an identity rotation: the guard, the target number, the check that the new
// identity can be derived, and the resumable steps that advance the rotation number, prepare
// the new open layer and sign the tombstone of the old one. Each step writes as it goes; the
// stored marker lets a repeated call continue where a failed one stopped. The database's
// thread (the messaging worker's identity-rotation job).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// Why a rotation whose new registration is confirmed cannot be prepared again: the old
// identity's tombstone is still to be sent.
inline constexpr std::string_view kRotationStageTwoRefusal =
    "старая личность ещё не деактивирована: новая регистрация подтверждена, а надгробие прежней "
    "не разослано — прежняя остаётся активной и находимой; повторите деактивацию";

// A registration layer prepared to be paid: its OP_RETURN record, the 512-byte memo that a
// shielded payment carries instead, the commitment the chain will show, the layer's label
// ("Register Open Layer" or "Register Private Layer") and its price.
struct PreparedHandoff {
  std::string record_op_return_hex;
  std::string memo_hex;
  std::string network;
  std::string expected_commitment_hex;
  std::string label;
  uint64_t price_atoms = 0;
  bool private_layer = false;
  bool operator==(const PreparedHandoff&) const = default;
};

// The two calls of the registration service that a rotation makes.
class OpenLayerPreparer {
 public:
  virtual ~OpenLayerPreparer() = default;
  // Prepares the open layer for the current identity at the service's default price, storing
  // the new "reg_expected_commitment_open".
  virtual base::Result<PreparedHandoff, std::string> prepare_open_layer(
      messenger_store::EncryptedDb& db, std::string_view network_label) = 0;
  // The handoff of the open layer prepared before, rebuilt from the stored open bundle.
  virtual base::Result<PreparedHandoff, std::string> rebuild_open_handoff(
      messenger_store::EncryptedDb& db, std::string_view network_label) = 0;
};

struct RotationPreparation {
  PreparedHandoff handoff;
  std::string tombstone_hex;  // OP_RETURN script of the signed tombstone of the old identity
};

base::Result<RotationPreparation, std::string> prepare_rotation(messenger_store::EncryptedDb& db,
                                                                OpenLayerPreparer& service,
                                                                std::string_view network_label);

// The steps after the marker: the rotation number, a fresh open row, the new open layer, the
// marker's prepared flag, the tombstone; the first failing write stops with its refusal.
base::Result<RotationPreparation, std::string> finish_rotation_prepare(
    messenger_store::EncryptedDb& db, OpenLayerPreparer& service, std::string_view network_label,
    const std::array<uint8_t, 32>& old_commitment, uint32_t rotation);

}  // namespace messenger_app::registration
