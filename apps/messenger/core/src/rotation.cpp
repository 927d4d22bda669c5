// The core's own identity rotation (the identity root and its keys, the rotation's marks, the
// recovery walk, the journals of its payments): each operation is the core's function of the
// same name.
#include "families.h"

namespace messenger_app::face {
namespace {

using messenger_store::EncryptedDb;

// The core's walk borrows the store through the desktop's handle of the open profile.
class LentRotationProfile final : public registration::RotationProfile {
 public:
  explicit LentRotationProfile(face::RotationProfile& lender) : lender_(lender) {}
  base::Result<void, std::string> with_db_handle(
      const std::function<void(EncryptedDb&)>& work) override {
    return lender_.with_db_handle([&work](Profile& profile) { work(db_of(profile)); });
  }

 private:
  face::RotationProfile& lender_;
};

class CoreRotation final : public Rotation {
 public:
  base::Result<IdentityRoot, std::string> identity_root(Profile& profile) override {
    return registration::identity_root(db_of(profile));
  }
  Compartment current_compartment(Profile& profile) override {
    return registration::current_compartment(db_of(profile));
  }
  uint32_t rotation_index(Profile& profile) override {
    return registration::rotation_index(db_of(profile));
  }
  base::Result<core_crypto::signatures::KeyPair, std::string> account_identity_seedless(
      Profile& profile) override {
    return registration::account_identity_seedless(db_of(profile));
  }
  base::Result<OpenCommitment, std::string> open_commitment_at(Profile& profile,
                                                               uint32_t rotation) override {
    return registration::open_commitment_at(db_of(profile), rotation);
  }
  base::Result<ProofInputs, std::string> issue_proof_inputs(Profile& profile,
                                                            bool private_layer) override {
    return registration::issue_proof_inputs(db_of(profile), private_layer);
  }

  bool rotation_recovery_pending(Profile& profile) override {
    return registration::rotation_recovery_pending(db_of(profile));
  }
  bool rotation_keys_revoked(Profile& profile) override {
    return registration::rotation_keys_revoked(db_of(profile));
  }
  bool rotation_number_understated(Profile& profile) override {
    return registration::rotation_number_understated(db_of(profile));
  }
  base::Result<void, std::string> require_recovered_rotation(Profile& profile) override {
    return registration::require_recovered_rotation(db_of(profile));
  }
  base::Result<void, std::string> mark_rotation_recovery_pending(Profile& profile) override {
    return registration::mark_rotation_recovery_pending(db_of(profile));
  }
  base::Result<void, std::string> acknowledge_rotation_keys_revoked(Profile& profile) override {
    return registration::acknowledge_rotation_keys_revoked(db_of(profile));
  }
  base::Result<void, std::string> acknowledge_rotation_number_understated(
      Profile& profile) override {
    return registration::acknowledge_rotation_number_understated(db_of(profile));
  }

  base::Result<uint32_t, RotationRecoveryError> recover_rotation_index(
      RotationProfile& profile, std::string_view base,
      const messenger_relay_client::TransportConfig& transport, std::stop_token stop) override {
    LentRotationProfile lent(profile);
    return registration::recover_rotation_index(lent, base, transport, std::move(stop));
  }

  std::optional<RotationBroadcast> rotation_broadcast(Profile& profile, bool tombstone) override {
    return registration::rotation_broadcast(db_of(profile), tombstone);
  }
  void clear_rotation_notes(Profile& profile) override {
    registration::clear_rotation_notes(db_of(profile));
  }
  base::Result<std::string, std::string> signed_tombstone_op_return_hex(
      Profile& profile, const std::array<uint8_t, 32>& target, uint32_t old_rotation) override {
    return registration::signed_tombstone_op_return_hex(db_of(profile), target, old_rotation);
  }

  void rotate_identity(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway, std::string relay) override {
    core_worker(worker).rotate_identity(transport, std::move(network), std::move(gateway),
                                        std::move(relay));
  }
  void retry_deactivation(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                          std::string network, std::string gateway) override {
    core_worker(worker).retry_deactivation(transport, std::move(network), std::move(gateway));
  }
};

}  // namespace

Rotation& core_rotation() {
  static CoreRotation family;
  return family;
}

}  // namespace messenger_app::face
