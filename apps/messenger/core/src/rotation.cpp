// The core's own identity rotation (the keys of the identity root, the rotation's marks, the
// recovery walk, the journals of its payments): each operation is the core's function of the
// same name.
#include "json/codec.h"
#include "messenger_app/core/families.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/registration/rotation_journal.h"
#include "messenger_app/registration/rotation_recovery.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_relay_protocol/group_slot.h"

namespace messenger_app::face {

// Both constants must hold the same words: rotation_step recognises the pending refusal by the
// registration's constant, while job_relay_over answers with the face's. If one changed alone, the
// same refusal would reach the page in two wordings, so the build stops here instead.
static_assert(kRotationPendingRefusal == registration::kRotationPendingRefusal);

namespace {

using messenger_store::EncryptedDb;

// A rotation step's failure: a step refused while the recovery is pending, worded by the page;
// the rest in the core's words under the kind of the step.
template <class T>
base::Result<T, Error> rotation_step(base::Result<T, std::string> done, RotationError kind) {
  // The registration reports failures as plain text, so the pending refusal can only be told apart
  // by comparing the whole string. Words that differ in a single character fall through to `kind`
  // and keep their text.
  return with_face_error(std::move(done), [kind](std::string words) {
    if (words == registration::kRotationPendingRefusal)
      return Error{RotationError::RecoveryPending, ""};
    return Error{kind, std::move(words)};
  });
}

OpenCommitment to_face_commitment(const registration::OpenCommitment& at) {
  return {.commitment = at.commitment, .identity_public_key = at.identity_public_key};
}

// The journal comes by value so that its strings and the txid of each input can be moved out; a
// caller that passes its journal with std::move must not read it afterwards. The inputs keep their
// order.
RotationBroadcast to_face_broadcast(registration::RotationBroadcast journal) {
  RotationBroadcast face{.txid = std::move(journal.txid),
                         .state = std::move(journal.state),
                         .gateway = std::move(journal.gateway),
                         .network = std::move(journal.network),
                         .signed_at = journal.signed_at};
  for (auto& input : journal.inputs)
    face.inputs.push_back({.txid = std::move(input.txid), .vout = input.vout});
  return face;
}

RotationRecoveryError to_face_recovery_error(const registration::RotationRecoveryError& error) {
  using Internal = registration::RotationRecoveryError;
  using Kind = RotationRecoveryError::Kind;
  // Each alternative instantiates the lambda anew, and `if constexpr` keeps just the return that
  // matches. An alternative added to the variant without a branch here would deduce void, and
  // std::visit, which needs one return type for every alternative, would not compile.
  const Kind kind = std::visit(
      [](const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, Internal::NoChainAnswer>) return Kind::NoChainAnswer;
        if constexpr (std::is_same_v<Value, Internal::NotEstablished>) return Kind::NotEstablished;
        if constexpr (std::is_same_v<Value, Internal::AllKeysRevoked>) return Kind::AllKeysRevoked;
        if constexpr (std::is_same_v<Value, Internal::Exhausted>) return Kind::Exhausted;
      },
      error.value);
  // The text is made from the whole error, not from the reduced kind, so it is not limited to what
  // the enum can tell.
  return {.kind = kind, .text = registration::display(error)};
}

// The core's walk borrows the store through the desktop's handle of the open profile.
class LentRotationProfile final : public registration::RotationProfile {
 public:
  // Keeps a bare reference, so the lender must outlive this object. recover_rotation_index meets
  // that by building it on the stack for a single walk.
  explicit LentRotationProfile(face::RotationProfile& lender) : lender_(lender) {}
  base::Result<void, std::string> with_db_handle(
      const std::function<void(EncryptedDb&)>& work) override {
    // Two callbacks are nested: the lender hands over a Profile, and db_of turns it into the
    // EncryptedDb that `work` expects. `work` is captured by reference, so the lender has to run
    // the callback before its with_db_handle returns.
    auto lent = lender_.with_db_handle([&work](Profile& profile) { work(db_of(profile)); });
    // The registration's interface knows failures as strings, so only the detail goes on and the
    // error's kind ends here.
    if (!lent) return base::fail(std::move(lent).error().detail);
    return base::ok();
  }

 private:
  face::RotationProfile& lender_;
};

// Has no fields of its own: whatever an operation needs comes in with its arguments, which is why
// one shared object can serve any open profile.
class CoreRotation final : public Rotation {
 public:
  Compartment current_compartment(Profile& profile) override {
    return face_compartment(registration::current_compartment(db_of(profile)));
  }
  uint32_t rotation_index(Profile& profile) override {
    return registration::rotation_index(db_of(profile));
  }
  // TRY leaves the method with an error that rotation_step has already translated. A caller
  // therefore sees RecoveryPending when the words match the pending refusal, and NoIdentityKeys
  // for any other failure to open the commitment.
  base::Result<OpenCommitment, Error> open_commitment_at(Profile& profile,
                                                         uint32_t rotation) override {
    return to_face_commitment(
        TRY(rotation_step(registration::open_commitment_at(db_of(profile), rotation),
                          RotationError::NoIdentityKeys)));
  }
  base::Result<base::Bytes, Error> signed_group_slot_message(Profile& profile,
                                                             std::string_view slot_id, uint64_t seq,
                                                             base::ByteView descriptor) override {
    // The signing key is fetched before anything is built, so a profile without usable identity
    // keys gets an error and never an unsigned message.
    auto owner = TRY(rotation_step(registration::account_identity_seedless(db_of(profile)),
                                   RotationError::NoIdentityKeys));
    // The slot id and the descriptor arrive as views into the caller's memory; the message gets
    // copies that it owns.
    messenger_relay_protocol::group_slot::GroupSlotMessageV2 message{
        .slot_id = std::string(slot_id),
        .seq = seq,
        .descriptor = base::Bytes(descriptor.begin(), descriptor.end())};
    // Signing has to stand between filling the three fields and serialising: the signature is made
    // over a complete message, and the JSON below then carries it.
    message.sign(owner);
    return base::to_bytes(wire_json::to_json(message));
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
  // job_relay_over calls this before it settles a relay and treats a failure of either kind,
  // RecoveryPending or Store, as a reason to hold the job.
  base::Result<void, Error> require_recovered_rotation(Profile& profile) override {
    return rotation_step(registration::require_recovered_rotation(db_of(profile)),
                         RotationError::Store);
  }
  base::Result<void, Error> mark_rotation_recovery_pending(Profile& profile) override {
    return rotation_step(registration::mark_rotation_recovery_pending(db_of(profile)),
                         RotationError::Store);
  }
  base::Result<void, Error> acknowledge_rotation_keys_revoked(Profile& profile) override {
    return rotation_step(registration::acknowledge_rotation_keys_revoked(db_of(profile)),
                         RotationError::Store);
  }
  base::Result<void, Error> acknowledge_rotation_number_understated(Profile& profile) override {
    return rotation_step(registration::acknowledge_rotation_number_understated(db_of(profile)),
                         RotationError::Store);
  }

  // Takes the lending RotationProfile instead of an open Profile, so the walk reaches the store
  // only inside with_db_handle callbacks and need not hold it between them.
  base::Result<uint32_t, RotationRecoveryError> recover_rotation_index(
      RotationProfile& profile, std::string_view base, const TransportConfig& transport,
      std::stop_token stop) override {
    LentRotationProfile lent(profile);
    auto walked = registration::recover_rotation_index(lent, base, core_transport(transport),
                                                       std::move(stop));
    if (!walked) return base::fail(to_face_recovery_error(walked.error()));
    return *walked;
  }

  // Having no journal is an ordinary answer, given as nullopt, and not an error. `tombstone` goes
  // on to the registration with the profile.
  std::optional<RotationBroadcast> rotation_broadcast(Profile& profile, bool tombstone) override {
    auto journal = registration::rotation_broadcast(db_of(profile), tombstone);
    if (!journal) return std::nullopt;
    return to_face_broadcast(std::move(*journal));
  }
  void clear_rotation_notes(Profile& profile) override {
    registration::clear_rotation_notes(db_of(profile));
  }
  base::Result<std::string, Error> signed_tombstone_op_return_hex(
      Profile& profile, const std::array<uint8_t, 32>& target, uint32_t old_rotation) override {
    return rotation_step(
        registration::signed_tombstone_op_return_hex(db_of(profile), target, old_rotation),
        RotationError::NoIdentityKeys);
  }

  void rotate_identity(Profile& profile, Worker& worker,
                       const std::optional<OnionProxy>& onion_proxy, std::string network,
                       std::string gateway) override {
    // Transport and relay are taken from the same route, so they belong together. They are
    // separate members, which makes the order in which the call's arguments are evaluated, one
    // read and one moved, irrelevant.
    RelayTarget own = core_relays().own_route(profile, onion_proxy);
    core_worker(worker).rotate_identity(core_transport(own.transport), std::move(network),
                                        std::move(gateway), std::move(own.relay));
  }
  void retry_deactivation(Profile& profile, Worker& worker,
                          const std::optional<OnionProxy>& onion_proxy, std::string network,
                          std::string gateway) override {
    core_worker(worker).retry_deactivation(requests_of(profile, onion_proxy), std::move(network),
                                           std::move(gateway));
  }
};

}  // namespace

// The object is built on the first call, which C++ guards against concurrent callers, and every
// later call returns the same one.
Rotation& core_rotation() {
  static CoreRotation family;
  return family;
}

}  // namespace messenger_app::face
