// Fuzz target: what a device reads from a blob that a relay delivers to its mailbox. Anyone may
// wrap a blob to a device's public envelope key, so every layer under the wrap is a stranger's:
// the padded frame, the JSON record around the Olm message, the message text and the message
// itself, which a session parses before its authentication code decides. The readers answer
// without a fault and leave the sessions as they were; a frame that reads wraps and unwraps
// back to the same payload.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/padding.h"
#include "olm/message.h"
#include "shared_fixtures.h"
#include "check.h"

namespace {

namespace wrap = messenger_crypto::envelope_wrap;
namespace padding = messenger_crypto::padding;

using fuzz_fixture::check;

const wrap::WrapSecret& envelope_secret() {
  static const wrap::WrapSecret secret = [] {
    std::array<uint8_t, wrap::kKeySize> bytes{};
    bytes.fill(fuzz_fixture::kEnvelopeSecretByte);
    return wrap::WrapSecret::from_bytes(bytes);
  }();
  return secret;
}

// Each side's session reads the message on a copy, as the inbound path tries its candidates;
// a pre-key message may also start a session on Bob's account, whose one-time key is spent.
void olm_message(const olm::OlmMessage& message) {
  fuzz_fixture::OlmPair& pair = fuzz_fixture::olm_pair();
  (void)pair.alice_session.clone().decrypt(message);
  (void)pair.bob_session.clone().decrypt(message);
  if (const olm::PreKeyMessage* pre_key = message.pre_key()) {
    (void)pair.bob_session.matches(*pre_key);
    check(!pair.bob.create_inbound_session(*pre_key, olm::SessionConfig::Version2));
  }
  auto again = olm::OlmMessage::from_json_text(message.to_json_text());
  check(again && again->type() == message.type() && again->bytes() == message.bytes());
}

void message_text(std::string_view text) {
  if (auto message = olm::OlmMessage::from_json_text(text)) olm_message(*message);
}

void record(base::ByteView inner) {
  auto envelope = wire_json::from_json<messenger_crypto::EncryptedEnvelope>(inner);
  if (!envelope) return;
  auto again =
      wire_json::from_json<messenger_crypto::EncryptedEnvelope>(wire_json::to_json(*envelope));
  check(again.has_value() && *again == *envelope);
  message_text(base::as_text(envelope->sealed));
}

void frame(base::ByteView bytes) {
  auto payload = padding::unpad(bytes);
  if (!payload) return;
  auto wrapped = wrap::wrap(envelope_secret().public_key(), *payload);
  check(wrapped.has_value());
  auto unwrapped = wrap::unwrap(envelope_secret(), *wrapped);
  check(unwrapped.has_value() && *unwrapped == *payload);
}

void wrapped_blob(base::ByteView blob) {
  if (auto inner = wrap::unwrap(envelope_secret(), blob)) record(*inner);
}

void message_bytes(base::ByteView bytes) {
  for (olm::MessageType type : {olm::MessageType::PreKey, olm::MessageType::Normal}) {
    if (auto message = olm::OlmMessage::from_parts(type, bytes)) olm_message(*message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView input(data, size);
  wrapped_blob(input);
  frame(input);
  record(input);
  message_text(base::as_text(input));
  message_bytes(input);
  return 0;
}
