/*
 * Builds the bytes that group messages, controls and distributions are signed over, and fills in
 * the signatures. Each kind begins its signed bytes with its own label constant and leaves the
 * signature out, so signer and checker can derive the same bytes from a record. Message and
 * distribution payloads are then a tag followed by the record's JSON, signature included, while a
 * control is signed in place. Distributions hold the chain key and are therefore returned in
 * SecretBytes.
 */
#include "messenger_app/groups/signed_bytes.h"

#include <string>

#include "base/canonical.h"
#include "messenger_app/groups/group_state.h"

namespace messenger_app::groups {

namespace {

// The label and the record's text, with the text's own buffer wiped.
base::SecretBytes label_and_json(std::string_view label, std::string json) {
  base::SecretBytes out(label.size() + json.size());
  std::copy(label.begin(), label.end(), out.span().begin());
  std::copy(json.begin(), json.end(), out.span().begin() + label.size());
  base::wipe(json.data(), json.size());
  return out;
}

}  // namespace

namespace v2 {

// Field order and integer widths are part of what is signed; changing either makes earlier
// signatures fail to verify.
base::Bytes signed_bytes(const GroupMsg& message) {
  base::CanonicalWriter w;
  w.raw(kMessageLabel)
      .u16(message.version)
      .text_u64(message.group_id)
      .text_u64(message.sender_mailbox)
      .text_u64(message.signer)
      .bytes_u64(message.generation)
      .u32(message.index)
      .bytes_u64(message.ct);
  return w.take();
}

base::Bytes control_bytes(const GroupCtrl& control) {
  GroupCtrl unsigned_copy = control;
  // Cleared on a copy, so the bytes come out the same whether or not the control already carries a
  // signature, and the caller's record keeps its own.
  unsigned_copy.signature.clear();
  base::Bytes out = base::to_bytes(kSnapshotLabel);
  std::string json = wire_json::to_json(unsigned_copy);
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

base::SecretBytes distribution_bytes(const GroupDist& distribution) {
  GroupDist unsigned_copy = distribution.clone();
  unsigned_copy.signature.clear();
  // The identity binding is not covered by the signature, which is why it can be attached after
  // signing.
  unsigned_copy.identity_binding.reset();
  return label_and_json(kDistributionLabel, wire_json::to_json(unsigned_copy));
}

messaging::Result<void> sign_control(messenger_store::EncryptedDb& db, GroupCtrl& control) {
  messenger_crypto::DeviceIdentity device = TRY(own_identity(db));
  // Checked before anything is written, so a control that names another controller is left
  // untouched.
  if (control.controller != device.public_key().ed25519_b64)
    return base::fail(messaging::MessagingError::group_protocol(kNotControllerSignature));
  control.signature = device.sign(control_bytes(control));
  return base::ok();
}

}  // namespace v2

base::Bytes signed_group_message_payload(std::string_view group_id, std::string_view sender_mailbox,
                                         uint32_t index, base::ByteView ct,
                                         const messenger_crypto::DeviceIdentity& device,
                                         const Generation& generation) {
  GroupMsg message;
  message.version = 2;
  message.signer = device.public_key().ed25519_b64;
  message.generation = generation;
  message.group_id = std::string(group_id);
  message.sender_mailbox = std::string(sender_mailbox);
  message.index = index;
  message.ct.assign(ct.begin(), ct.end());
  // The other fields must be set by now: a later change to one that signed_bytes covers would no
  // longer match the signature.
  message.signature = device.sign(v2::signed_bytes(message));
  base::Bytes out = base::to_bytes(kMessageTag);
  std::string json = wire_json::to_json(message);
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

base::SecretBytes signed_group_distribution_plaintext(
    std::string_view group_id, std::string_view sender_mailbox, const base::Secret<32>& chain_key,
    uint32_t iteration, v2::ChainBinding binding, const messenger_crypto::DeviceIdentity& device,
    std::optional<v2::IdentityBinding> identity_binding) {
  GroupDist distribution;
  distribution.binding = std::move(binding);
  distribution.group_id = std::string(group_id);
  distribution.sender_mailbox = std::string(sender_mailbox);
  distribution.chain_key = base::SecretBytes(chain_key.view());
  distribution.iteration = iteration;
  distribution.signature = device.sign(v2::distribution_bytes(distribution).view());
  distribution.identity_binding = std::move(identity_binding);
  return label_and_json(kDistributionTag, wire_json::to_json(distribution));
}

}  // namespace messenger_app::groups
