// Olm messages: the normal message of the double ratchet, the pre-key message that opens a
// session, and either of them tagged with its type and written as JSON text
// {"type":0|1,"body":"<unpadded base64>"}. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "olm/errors.h"
#include "olm/keys.h"
#include "olm/session_keys.h"

namespace olm {

inline constexpr uint8_t kMessageVersion = 3;

enum class MessageType : uint8_t { PreKey = 0, Normal = 1 };

// The bytes of a normal message: version, ratchet key, chain index, ciphertext, then the
// authentication code. Where the fields end depends on the code's length, which the receiving
// session knows, so only the version is checked here.
class Message {
 public:
  // UnsupportedVersion for another version byte, MalformedMessage for empty bytes.
  static base::Result<Message, Error> from_bytes(base::ByteView bytes);

  const base::Bytes& bytes() const { return bytes_; }
  // The sender's ratchet key, which names the chain the message continues, when it is the
  // message's first field (as every encoder writes it); nothing otherwise.
  std::optional<Curve25519PublicKey> ratchet_key() const;

 private:
  explicit Message(base::Bytes bytes) : bytes_(std::move(bytes)) {}
  base::Bytes bytes_;
};

// The message an initiator sends until it hears back: the session's keys and a normal message.
class PreKeyMessage {
 public:
  PreKeyMessage(const SessionKeys& keys, Message message);
  // Every key field and the message are required; unknown fields are skipped.
  static base::Result<PreKeyMessage, Error> from_bytes(base::ByteView bytes);

  const SessionKeys& keys() const { return keys_; }
  const Message& message() const { return message_; }
  std::string session_id() const { return keys_.session_id(); }
  const base::Bytes& bytes() const { return bytes_; }

 private:
  PreKeyMessage(const SessionKeys& keys, Message message, base::Bytes bytes);

  SessionKeys keys_;
  Message message_;
  base::Bytes bytes_;
};

class OlmMessage {
 public:
  OlmMessage(PreKeyMessage message) : value_(std::move(message)) {}
  OlmMessage(Message message) : value_(std::move(message)) {}

  static base::Result<OlmMessage, Error> from_parts(MessageType type, base::ByteView bytes);
  // An object with an integer "type" of 0 or 1 and a base64 "body" (padding optional); other
  // keys are skipped, a repeated key is MalformedMessage.
  static base::Result<OlmMessage, Error> from_json_text(std::string_view text);

  MessageType type() const;
  const base::Bytes& bytes() const;
  std::string to_json_text() const;

  // The message when it has that type, else null.
  const PreKeyMessage* pre_key() const { return std::get_if<PreKeyMessage>(&value_); }
  const Message* normal() const { return std::get_if<Message>(&value_); }

 private:
  std::variant<PreKeyMessage, Message> value_;
};

}  // namespace olm
