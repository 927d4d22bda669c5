// Rotation: the operations of the identity rotation (the keys the account's identity root yields
// at the current rotation, the marks a rotation and its recovery leave in the profile's store,
// the walk that establishes the rotation number from the chain, and the journals of the
// rotation's payments) that the desktop asks of the core, on the open profile's store or through
// the handle that lends it, and the rotation's jobs posted to the profile's running worker.
// Implemented by the core's own session (core_session.h) and by the test fake
// (testing/fake_session.h). Called on the thread of the desktop's command, under the lock that
// guards the borrowed database handle; the walk is blocking and asks chain gateways.
//
// The records the family hands out come with it, with the pure rules over them: the refusal of
// an unrecovered rotation, the open layer's commitment, the payments' journals and the walk's
// errors in their words.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/identity_seed.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face {

// The refusal of a step while a recovery of the rotation number is pending.
inline constexpr std::string_view kRotationPendingRefusal = "identity-rotation-pending";

// The open layer's identity commitment at a rotation and the public key it commits to.
struct OpenCommitment {
  std::array<uint8_t, 32> commitment{};
  std::array<uint8_t, 32> identity_public_key{};
};

// The journal of one of a rotation's payments: its latest signed transaction and the outputs it
// spends, the state its broadcast left ("sent", "refused", "unanswered"; empty before the answer
// and in entries of older builds), and the payment gateway and network it went to with the time
// it was signed (Unix seconds).
struct RotationSpentOutput {
  std::string txid;
  uint32_t vout = 0;
  bool operator==(const RotationSpentOutput&) const = default;
};
struct RotationBroadcast {
  std::string txid;
  std::vector<RotationSpentOutput> inputs;
  std::string state;
  std::string gateway;
  std::string network;
  uint64_t signed_at = 0;
  bool operator==(const RotationBroadcast&) const = default;
};

// Why the walk did not establish the rotation number: a number the chain left unanswered (the
// next gateway may answer it), nothing to walk from, every number below the first free one
// revoked, or no free number within the walk's bound; with the words that say so.
struct RotationRecoveryError {
  enum class Kind { NoChainAnswer, NotEstablished, AllKeysRevoked, Exhausted };
  Kind kind = Kind::NoChainAnswer;
  std::string text;
  bool operator==(const RotationRecoveryError&) const = default;
};

// The handle the walk borrows the open profile through, for each of its reads and writes: runs
// `work` with the profile, or answers ProfileClosed in its own words, with `work` not run, when it
// cannot lend one (the profile was closed or switched meanwhile).
class RotationProfile {
 public:
  virtual ~RotationProfile() = default;
  virtual base::Result<void, Error> with_db_handle(const std::function<void(Profile&)>& work) = 0;
};

class Rotation {
 public:
  virtual ~Rotation() = default;

  // The compartment of the profile's account kind and its stored rotation number; the open
  // layer's commitment at `rotation`; and a group relay slot's message for version `seq` of the
  // group `slot_id`, carrying the pinned `descriptor` as it stands, signed by the account identity
  // at the profile's compartment and rotation, as its JSON text (NoIdentityKeys, in the core's
  // words, when the root gives no key).
  virtual Compartment current_compartment(Profile& profile) = 0;
  virtual uint32_t rotation_index(Profile& profile) = 0;
  virtual base::Result<OpenCommitment, Error> open_commitment_at(Profile& profile,
                                                                 uint32_t rotation) = 0;
  virtual base::Result<base::Bytes, Error> signed_group_slot_message(Profile& profile,
                                                                     std::string_view slot_id,
                                                                     uint64_t seq,
                                                                     base::ByteView descriptor) = 0;

  // The marks: a recovery of the rotation number pending, the identity keys revoked, a number a
  // restored backup says is understated; the refusal of a step while a recovery is pending; the
  // recovery marked as owed; the two acknowledgements.
  virtual bool rotation_recovery_pending(Profile& profile) = 0;
  virtual bool rotation_keys_revoked(Profile& profile) = 0;
  virtual bool rotation_number_understated(Profile& profile) = 0;
  virtual base::Result<void, Error> require_recovered_rotation(Profile& profile) = 0;
  virtual base::Result<void, Error> mark_rotation_recovery_pending(Profile& profile) = 0;
  virtual base::Result<void, Error> acknowledge_rotation_keys_revoked(Profile& profile) = 0;
  virtual base::Result<void, Error> acknowledge_rotation_number_understated(Profile& profile) = 0;

  // Blocking: the rotation number the chain establishes, asked of the chain gateway at `base`,
  // with its outcome stored through `profile`.
  virtual base::Result<uint32_t, RotationRecoveryError> recover_rotation_index(
      RotationProfile& profile, std::string_view base, const TransportConfig& transport,
      std::stop_token stop) = 0;

  // The rotation's payments: the journal of the registration's or the tombstone's (none when
  // absent or unreadable), both journals emptied, and the OP_RETURN of the tombstone by which the
  // identity at `old_rotation` retires `target`.
  virtual std::optional<RotationBroadcast> rotation_broadcast(Profile& profile, bool tombstone) = 0;
  virtual void clear_rotation_notes(Profile& profile) = 0;
  virtual base::Result<std::string, Error> signed_tombstone_op_return_hex(
      Profile& profile, const std::array<uint8_t, 32>& target, uint32_t old_rotation) = 0;

  // Posted to the profile's running worker, each through the way the profile's requests go
  // under `onion_proxy` (Relays::request_transport): the rotation itself, its next rotation
  // number registered through `gateway` for the `network` label (the new bundle published where
  // the profile's own work goes, Relays::own_route), then the old key's signed tombstone once
  // that is confirmed; and the retried deactivation of a rotated-out identity. Outcomes arrive
  // as events; a worker that has gone drops them.
  virtual void rotate_identity(Profile& profile, Worker& worker,
                               const std::optional<OnionProxy>& onion_proxy, std::string network,
                               std::string gateway) = 0;
  virtual void retry_deactivation(Profile& profile, Worker& worker,
                                  const std::optional<OnionProxy>& onion_proxy, std::string network,
                                  std::string gateway) = 0;
};

}  // namespace messenger_app::face
