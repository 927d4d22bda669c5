// A stand-in for the identity rotation (the keys of the identity root, the rotation's marks, the
// recovery walk, the journals of its payments): each operation records its name in `calls`; the
// marks and the rotation number are the fields the test sets, and the writes change them unless
// named in `refusals`, which refuse with the text given there. The fake has no identity root, so
// what derives keys refuses, and the walk answers `recovered`; the jobs posted to a worker record
// their name alone. Used by one thread at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "messenger_app/face/rotation.h"

namespace messenger_app::face::testing {

class FakeRotation : public Rotation {
 public:
  std::vector<std::string> calls;
  // The writes that refuse, by operation name, with what they refuse with.
  std::map<std::string, std::string> refusals;
  Compartment compartment = Compartment::Open;
  uint32_t rotation = 0;
  bool recovery_pending = false;
  bool keys_revoked = false;
  bool number_understated = false;
  base::Result<uint32_t, RotationRecoveryError> recovered =
      base::fail(RotationRecoveryError{.kind = RotationRecoveryError::Kind::NoChainAnswer});
  std::map<bool, RotationBroadcast> broadcasts;  // by tombstone

  Compartment current_compartment(Profile&) override {
    calls.push_back("current_compartment");
    return compartment;
  }
  uint32_t rotation_index(Profile&) override {
    calls.push_back("rotation_index");
    return rotation;
  }
  base::Result<OpenCommitment, Error> open_commitment_at(Profile&, uint32_t) override {
    return no_root("open_commitment_at");
  }
  base::Result<base::Bytes, Error> signed_group_slot_message(Profile&, std::string_view, uint64_t,
                                                             base::ByteView) override {
    return no_root("signed_group_slot_message");
  }

  bool rotation_recovery_pending(Profile&) override {
    calls.push_back("rotation_recovery_pending");
    return recovery_pending;
  }
  bool rotation_keys_revoked(Profile&) override {
    calls.push_back("rotation_keys_revoked");
    return keys_revoked;
  }
  bool rotation_number_understated(Profile&) override {
    calls.push_back("rotation_number_understated");
    return number_understated;
  }
  base::Result<void, Error> require_recovered_rotation(Profile&) override {
    calls.push_back("require_recovered_rotation");
    if (recovery_pending) return base::fail(Error{RotationError::RecoveryPending, ""});
    return base::ok();
  }
  base::Result<void, Error> mark_rotation_recovery_pending(Profile&) override {
    TRY(write("mark_rotation_recovery_pending"));
    recovery_pending = true;
    return base::ok();
  }
  base::Result<void, Error> acknowledge_rotation_keys_revoked(Profile&) override {
    TRY(write("acknowledge_rotation_keys_revoked"));
    keys_revoked = false;
    return base::ok();
  }
  base::Result<void, Error> acknowledge_rotation_number_understated(Profile&) override {
    TRY(write("acknowledge_rotation_number_understated"));
    number_understated = false;
    return base::ok();
  }

  base::Result<uint32_t, RotationRecoveryError> recover_rotation_index(RotationProfile&,
                                                                       std::string_view,
                                                                       const TransportConfig&,
                                                                       std::stop_token) override {
    calls.push_back("recover_rotation_index");
    return recovered;
  }

  std::optional<RotationBroadcast> rotation_broadcast(Profile&, bool tombstone) override {
    calls.push_back("rotation_broadcast");
    auto found = broadcasts.find(tombstone);
    if (found == broadcasts.end()) return std::nullopt;
    return found->second;
  }
  void clear_rotation_notes(Profile&) override {
    calls.push_back("clear_rotation_notes");
    broadcasts.clear();
  }
  base::Result<std::string, Error> signed_tombstone_op_return_hex(Profile&,
                                                                  const std::array<uint8_t, 32>&,
                                                                  uint32_t) override {
    return no_root("signed_tombstone_op_return_hex");
  }
  void rotate_identity(Profile&, Worker&, const std::optional<OnionProxy>&, std::string,
                       std::string) override {
    calls.push_back("rotate_identity");
  }
  void retry_deactivation(Profile&, Worker&, const std::optional<OnionProxy>&, std::string,
                          std::string) override {
    calls.push_back("retry_deactivation");
  }

 private:
  base::Failure<Error> no_root(std::string name) {
    calls.push_back(std::move(name));
    return base::fail(Error{RotationError::NoIdentityKeys, "the fake holds no identity root"});
  }
  base::Result<void, Error> write(std::string name) {
    calls.push_back(name);
    if (auto refused = refusals.find(name); refused != refusals.end())
      return base::fail(Error{RotationError::Store, refused->second});
    return base::ok();
  }
};

}  // namespace messenger_app::face::testing
