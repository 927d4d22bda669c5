#include "messenger_app/screening/first_accept.h"

#include "json/codec.h"
#include "messenger_crypto/first_message_guard.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

using messenger_crypto::DeviceIdentity;
using messenger_crypto::FirstMessageGuard;

constexpr int64_t kNewIdentitySuite = 1;

struct SlotIdentity {
  DeviceIdentity identity;
  base::Bytes public_blob;
  int64_t suite_id;
};

// The stored identity of the slot, else an independent duplicate of the caller's.
Result<SlotIdentity> slot_identity_for_accept(messenger_store::EncryptedDb& db,
                                              std::string_view slot,
                                              const DeviceIdentity& in_memory) {
  auto row = TRY(messenger_store::get_crypto_identity(db, slot));
  if (row) {
    auto restored = DeviceIdentity::deserialize(row->private_blob.view());
    if (!restored) return base::fail(MessagingError::Kind::Crypto);
    return SlotIdentity{std::move(restored).value(), std::move(row->public_blob), row->suite_id};
  }
  auto duplicate = DeviceIdentity::deserialize(in_memory.serialize().view());
  if (!duplicate) return base::fail(MessagingError::Kind::Crypto);
  base::Bytes public_blob = base::to_bytes(wire_json::to_json(duplicate->public_key()));
  return SlotIdentity{std::move(duplicate).value(), std::move(public_blob), kNewIdentitySuite};
}

// A guard that is missing or does not parse starts empty.
Result<FirstMessageGuard> load_guard(messenger_store::EncryptedDb& db) {
  auto stored = TRY(messenger_store::read_blob(db, kFirstMessageGuardKey));
  if (!stored) return FirstMessageGuard();
  auto guard = FirstMessageGuard::deserialize(*stored);
  if (!guard) return FirstMessageGuard();
  return std::move(guard).value();
}

}  // namespace

struct FirstAcceptFrameMaker {
  static FirstAcceptFrame make(messenger_store::TxScope tx, DeviceIdentity identity) {
    return FirstAcceptFrame(std::move(tx), std::move(identity));
  }
};

Result<void> FirstAcceptFrame::commit(DeviceIdentity& slot_identity) && {
  // The frame is finished whatever the commit gives: its identity goes with it on failure.
  FirstAcceptFrame frame = std::move(*this);
  TRY(frame.tx_.commit());
  frame.hold_.release();
  slot_identity = std::move(frame.identity_);
  return base::ok();
}

Result<FirstAcceptOutcome> accept_first_and_persist(messenger_store::EncryptedDb& db,
                                                    std::string_view slot,
                                                    const DeviceIdentity& slot_identity,
                                                    const messenger_crypto::EncryptedEnvelope& envelope,
                                                    std::optional<std::string_view> expected_sender) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  SlotIdentity slot_state = TRY(slot_identity_for_accept(db, slot, slot_identity));
  FirstMessageGuard guard = TRY(load_guard(db));

  auto accepted = slot_state.identity.accept_inbound_first_guarded(envelope.sealed,
                                                                   expected_sender, guard);
  if (!accepted) return FirstAcceptOutcome(FirstRefused{accepted.error()});
  // Without stored sessions to continue, an accepted message always opens a new one.
  if (!accepted->opened) return base::fail(MessagingError::Kind::Crypto);

  TRY(messenger_store::put_crypto_identity(db, slot, slot_state.public_blob,
                                           slot_state.identity.serialize().view(),
                                           slot_state.suite_id));
  TRY(messenger_store::put_blob(db, kFirstMessageGuardKey, guard.serialize()));
  return FirstAcceptOutcome(FirstAccepted{
      .frame = FirstAcceptFrameMaker::make(std::move(tx), std::move(slot_state.identity)),
      .session = std::move(*accepted->opened),
      .plaintext = std::move(accepted->plaintext),
      .sender = std::move(accepted->sender)});
}

}  // namespace messenger_app::messaging
