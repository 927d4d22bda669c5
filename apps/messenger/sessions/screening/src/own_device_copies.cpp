#include "messenger_app/screening/own_device_copies.h"

#include <algorithm>
#include <cctype>

#include "json/codec.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/envelope_wrap.h"

namespace messenger_app::messaging {

namespace {

using messenger_crypto::DeviceIdentity;
using messenger_crypto::MessengerSession;
using messenger_crypto::PlainMessage;

// The plaintext of the first duplicate that opens the message: a candidate session's, else a
// new inbound session's on a duplicate of the identity.
std::optional<PlainMessage> open_on_duplicates(base::ByteView message_text,
                                               std::span<const CandidateSession> candidates,
                                               const DeviceIdentity& identity) {
  for (const CandidateSession& candidate : candidates) {
    MessengerSession duplicate = candidate.session.clone();
    if (auto plain = duplicate.decrypt(message_text)) return std::move(plain).value();
  }
  auto duplicate = DeviceIdentity::deserialize(identity.serialize().view());
  if (!duplicate) return std::nullopt;
  auto first = duplicate->accept_inbound_first(message_text);
  if (!first) return std::nullopt;
  return std::move(first->plaintext);
}

}  // namespace

std::optional<std::string> own_device_tag(messenger_store::EncryptedDb& db) {
  return own_device_tag(registration::device_fp_hex_if_any(db));
}

std::optional<std::string> own_device_tag(const std::optional<std::string>& device_fp_hex) {
  if (!device_fp_hex) return std::nullopt;
  return device_fp_hex->substr(0, kDeviceTagSize);
}

bool legacy_copy_of_another_device(std::string_view envelope_id,
                                   std::optional<std::string_view> own_tag) {
  const size_t hash = envelope_id.rfind('#');
  if (hash == std::string_view::npos) return false;
  const std::string_view tag = envelope_id.substr(hash + 1);
  if (tag.size() != kDeviceTagSize ||
      !std::ranges::all_of(tag, [](char c) { return std::isxdigit(uint8_t(c)) != 0; })) {
    return false;
  }
  if (!own_tag || own_tag->size() != kDeviceTagSize) return true;
  return tag != *own_tag;
}

bool handled_blob_is_another_devices(messenger_store::EncryptedDb& db, base::ByteView sealed_blob,
                                     std::span<const CandidateSession> candidates,
                                     const DeviceIdentity& identity,
                                     std::optional<std::string_view> own_tag) {
  if (auto inner = unwrap_own(db, sealed_blob)) {
    return handled_copy_opens_for_another_device(*inner, candidates, identity, own_tag);
  }
  // Wrapped for an envelope key that this device does not hold.
  if (!sealed_blob.empty() && sealed_blob[0] == messenger_crypto::envelope_wrap::kVersion) {
    return true;
  }
  return handled_copy_opens_for_another_device(sealed_blob, candidates, identity, own_tag);
}

bool handled_copy_opens_for_another_device(base::ByteView bytes,
                                           std::span<const CandidateSession> candidates,
                                           const DeviceIdentity& identity,
                                           std::optional<std::string_view> own_tag) {
  auto record = wire_json::from_json<messenger_crypto::EncryptedEnvelope>(bytes);
  if (!record) return false;
  auto plain = open_on_duplicates(record->sealed, candidates, identity);
  if (!plain) return false;
  auto unframed = unpad_plain(plain->view());
  if (!unframed) return false;
  DeviceCopy copy = device_copy(*unframed, own_tag);
  base::wipe(unframed->data(), unframed->size());
  base::wipe(copy.payload.data(), copy.payload.size());
  return copy.kind == DeviceCopy::Kind::Elsewhere;
}

}  // namespace messenger_app::messaging
