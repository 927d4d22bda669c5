// The core's own identity rotation (the identity root and its keys, the rotation's marks, the
// recovery walk, the journals of its payments): each operation is the core's function of the
// same name.
#include "families.h"

namespace messenger_app::face {
namespace {

using messenger_store::EncryptedDb;

// Two kinds of operation meet here: those answered at once by the registration functions, and
// rotate_identity and retry_deactivation, which are handed to the messaging worker. The class
// itself has no state, so the order of calls matters only through the store and the worker.
class CoreRotation final : public Rotation {
 public:
  base::Result<IdentityRoot, std::string> identity_root(EncryptedDb& db) override {
    return registration::identity_root(db);
  }
  Compartment current_compartment(EncryptedDb& db) override {
    return registration::current_compartment(db);
  }
  // A plain number with no error beside it, unlike identity_root: a caller cannot see from this
  // value alone that something went wrong.
  uint32_t rotation_index(EncryptedDb& db) override { return registration::rotation_index(db); }
  base::Result<core_crypto::signatures::KeyPair, std::string> account_identity_seedless(
      EncryptedDb& db) override {
    return registration::account_identity_seedless(db);
  }
  base::Result<OpenCommitment, std::string> open_commitment_at(EncryptedDb& db,
                                                               uint32_t rotation) override {
    return registration::open_commitment_at(db, rotation);
  }
  base::Result<ProofInputs, std::string> issue_proof_inputs(EncryptedDb& db,
                                                            bool private_layer) override {
    return registration::issue_proof_inputs(db, private_layer);
  }

  bool rotation_recovery_pending(EncryptedDb& db) override {
    return registration::rotation_recovery_pending(db);
  }
  bool rotation_keys_revoked(EncryptedDb& db) override {
    return registration::rotation_keys_revoked(db);
  }
  bool rotation_number_understated(EncryptedDb& db) override {
    return registration::rotation_number_understated(db);
  }
  // The form for a caller that must stop: it gives an error with words to pass on, where
  // rotation_recovery_pending gives only a yes or no.
  base::Result<void, std::string> require_recovered_rotation(EncryptedDb& db) override {
    return registration::require_recovered_rotation(db);
  }
  base::Result<void, std::string> mark_rotation_recovery_pending(EncryptedDb& db) override {
    return registration::mark_rotation_recovery_pending(db);
  }
  // The counterpart of rotation_keys_revoked, as the next method is of
  // rotation_number_understated. Both can fail, so the result must be checked before the notice is
  // treated as dismissed.
  base::Result<void, std::string> acknowledge_rotation_keys_revoked(EncryptedDb& db) override {
    return registration::acknowledge_rotation_keys_revoked(db);
  }
  base::Result<void, std::string> acknowledge_rotation_number_understated(
      EncryptedDb& db) override {
    return registration::acknowledge_rotation_number_understated(db);
  }

  // Takes a RotationProfile instead of a bare store handle, and a stop token so that another
  // thread can ask the walk to end. The token is moved on because this method has no further use
  // for it.
  base::Result<uint32_t, RotationRecoveryError> recover_rotation_index(
      RotationProfile& profile, std::string_view base,
      const messenger_relay_client::TransportConfig& transport, std::stop_token stop) override {
    return registration::recover_rotation_index(profile, base, transport, std::move(stop));
  }

  std::optional<RotationBroadcast> rotation_broadcast(EncryptedDb& db, bool tombstone) override {
    return registration::rotation_broadcast(db, tombstone);
  }
  void clear_rotation_notes(EncryptedDb& db) override { registration::clear_rotation_notes(db); }
  // The old rotation number is the caller's to supply; it is not read from rotation_index here.
  // The array type fixes the target at 32 bytes, so a shorter or longer one does not compile.
  base::Result<std::string, std::string> signed_tombstone_op_return_hex(
      EncryptedDb& db, const std::array<uint8_t, 32>& target, uint32_t old_rotation) override {
    return registration::signed_tombstone_op_return_hex(db, target, old_rotation);
  }

  // core_worker reaches the runtime worker inside the face's handle. The strings are taken by
  // value and moved along, so they do not depend on the caller's copies. A return from this call
  // says nothing about whether the rotation succeeded.
  void rotate_identity(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway, std::string relay) override {
    core_worker(worker).rotate_identity(transport, std::move(network), std::move(gateway),
                                        std::move(relay));
  }
  // Takes no relay, unlike rotate_identity; otherwise it is handed over in the same way, with no
  // result returned here.
  void retry_deactivation(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                          std::string network, std::string gateway) override {
    core_worker(worker).retry_deactivation(transport, std::move(network), std::move(gateway));
  }
};

}  // namespace

// The same reference on every call, to an object made at first use; a caller may keep it for the
// life of the program.
Rotation& core_rotation() {
  static CoreRotation family;
  return family;
}

}  // namespace messenger_app::face
