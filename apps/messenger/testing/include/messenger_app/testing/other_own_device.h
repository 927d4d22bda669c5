// One listed device in a test of a device fan-out (one of the account's other devices, or one of
// a contact's): its keys, the entry the fan-out is given for it, and how it reads the copies
// meant for it (the first opens its inbound session, the later ones go on it).
// Single-threaded test helper.
#pragma once

#include <optional>
#include <string>

#include "json/codec.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_relay_protocol/mailbox.h"

namespace messenger_app::testing {

// One listed device, as the fan-out sees it and as it reads its copies.
struct OtherDevice {
  PeerDevice keys;
  std::string id;
  std::optional<messenger_crypto::MessengerSession> inbound;

  OtherDevice(char fill, bool with_envelope_key = true)
      : id(64, fill), listed(keys.publication(1, with_envelope_key).header_blob()) {}
  registration::SendTarget entry() const { return {id, listed}; }

  // The self echo of a copy, read as the device does; nothing when it does not open or is not
  // a copy for this device.
  std::optional<messaging::SelfEcho> open(const messenger_relay_protocol::EnqueueRequest& copy,
                                          const SenderProfile& a) {
    auto payload = open_copy(copy.envelope, a);
    if (!payload) return std::nullopt;
    return messaging::parse_self_echo(*payload);
  }

  // The payload of a copy marked for this device, bound to the envelope's id; nothing when it
  // does not open or is not a copy for this device.
  std::optional<base::Bytes> open_copy(const messenger_relay_protocol::Envelope& copy,
                                       const SenderProfile& a) {
    auto json = messenger_crypto::envelope_wrap::unwrap(keys.wrap, copy.payload.sealed_blob);
    if (!json) return std::nullopt;
    auto olm = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(*json)).sealed;
    std::optional<base::Bytes> frame;
    if (!inbound) {
      auto first = keys.identity.accept_inbound_first(olm, a.own().curve25519_b64());
      if (!first) return std::nullopt;
      frame = base::Bytes(first->plaintext.view().begin(), first->plaintext.view().end());
      inbound.emplace(std::move(first->session));
    } else {
      auto plain = inbound->decrypt(olm);
      if (!plain) return std::nullopt;
      frame = base::Bytes(plain->view().begin(), plain->view().end());
    }
    auto bound = messaging::bound_plain(*frame, base::as_bytes(copy.header.envelope_id));
    if (!bound) return std::nullopt;
    auto marked =
        messaging::device_copy(*bound, std::string_view(id).substr(0, messaging::kDeviceTagSize));
    if (marked.kind != messaging::DeviceCopy::Kind::ForThisDevice) return std::nullopt;
    return std::move(marked.payload);
  }

  base::Bytes listed;
};

}  // namespace messenger_app::testing
