/*
 * Reads and writes the bytes of Olm messages and their JSON form. Both kinds start with a version
 * byte followed by numbered fields, and a pre-key message carries a whole normal message, version
 * byte included, as one of its fields. Parsers collect fields in any order into optionals and then
 * require each of them. Message::from_bytes leaves the fields unread; decode_message splits them
 * once the length of the authentication code is known. JSON text is reduced to a type and bytes
 * and then goes through from_parts.
 */
#include "olm/message.h"

#include "base/encoding.h"
#include "json.h"
#include "message_codec.h"
#include "primitives.h"
#include "wire.h"

namespace olm {
namespace {

// Field numbers of the normal message, followed by those of the pre-key message. The sets are
// independent: number 1 is the ratchet key in the first and the one-time key in the second. They
// are part of the wire format, so a changed number breaks exchange with peers.
constexpr uint32_t kRatchetKeyField = 1;
constexpr uint32_t kChainIndexField = 2;
constexpr uint32_t kCiphertextField = 4;

constexpr uint32_t kOneTimeKeyField = 1;
constexpr uint32_t kBaseKeyField = 2;
constexpr uint32_t kIdentityKeyField = 3;
constexpr uint32_t kMessageField = 4;

base::Result<void, Error> check_version(base::ByteView bytes) {
  // This has to come before the read of the first byte. It also means that a Message built by
  // from_bytes has at least its version byte.
  if (bytes.empty()) return base::fail(Error::MalformedMessage);
  if (bytes[0] != kMessageVersion) return base::fail(Error::UnsupportedVersion);
  return base::ok();
}

// Takes a byte-string field once; a second occurrence or a varint in its place is malformed.
template <class T>
base::Result<void, Error> take_once(std::optional<T>& slot, const detail::WireField& field) {
  if (slot || !field.is_bytes) return base::fail(Error::MalformedMessage);
  // A key is checked for length and copied, with a bad one reported as a malformed message. Other
  // fields are stored as a view, so the input must outlive the slot.
  if constexpr (std::is_same_v<T, Curve25519PublicKey>) {
    auto key = Curve25519PublicKey::from_bytes(field.bytes);
    if (!key) return base::fail(Error::MalformedMessage);
    slot = *key;
  } else {
    slot = field.bytes;
  }
  return base::ok();
}

}  // namespace

namespace detail {

// Cuts the authentication code off the end before reading fields, since it carries no field
// number. With 60 bytes and an 8-byte code, the first 52 are the authenticated part, the fields
// are bytes 1 to 51, and the code is bytes 52 to 59.
base::Result<DecodedMessage, Error> decode_message(base::ByteView bytes, size_t mac_size) {
  TRY(check_version(bytes));
  // Without this check the subtraction below would wrap around on short input. Exactly 1 +
  // mac_size bytes pass here but hold no fields, so they fail at the check for required fields.
  if (bytes.size() < 1 + mac_size) return base::fail(Error::MalformedMessage);
  const base::ByteView authenticated = bytes.first(bytes.size() - mac_size);
  std::optional<Curve25519PublicKey> ratchet_key;
  std::optional<uint32_t> chain_index;
  std::optional<base::ByteView> ciphertext;
  WireReader reader(authenticated.subspan(1));
  // TRY returns on a broken field, while an empty optional marks the end of the input and stops
  // the loop.
  while (auto field = TRY(reader.next())) {
    switch (field->number) {
      case kRatchetKeyField:
        TRY(take_once(ratchet_key, *field));
        break;
      case kChainIndexField:
        // A varint can exceed 32 bits. Without the range check an index of 4294967296 would be cut
        // down to 0.
        if (chain_index || field->is_bytes || field->value > UINT32_MAX)
          return base::fail(Error::MalformedMessage);
        chain_index = uint32_t(field->value);
        break;
      case kCiphertextField:
        TRY(take_once(ciphertext, *field));
        break;
      default:
        break;
    }
  }
  if (!ratchet_key || !chain_index || !ciphertext) return base::fail(Error::MalformedMessage);
  return DecodedMessage{*ratchet_key, *chain_index, *ciphertext, authenticated,
                        bytes.subspan(authenticated.size())};
}

// Leaves out the authentication code, which decode_message expects straight after these bytes. The
// ratchet key has to stay the first field, because Message::ratchet_key looks nowhere else.
base::Bytes encode_message_fields(const Curve25519PublicKey& ratchet_key, uint32_t chain_index,
                                  base::ByteView ciphertext) {
  return WireWriter()
      .raw_byte(kMessageVersion)
      .bytes_field(kRatchetKeyField, ratchet_key.bytes())
      .varint_field(kChainIndexField, chain_index)
      .bytes_field(kCiphertextField, ciphertext)
      .take();
}

}  // namespace detail

// The keys are joined without separators, which is unambiguous as each has 32 bytes: 96 bytes go
// in, and the 32-byte hash becomes 43 characters.
std::string SessionKeys::session_id() const {
  base::Bytes input;
  base::append(input, identity_key.bytes());
  base::append(input, base_key.bytes());
  base::append(input, one_time_key.bytes());
  return base::to_base64(detail::sha256(input), base::Base64::StandardUnpadded);
}

// Success says nothing about the fields, so decode_message can still refuse the message.
base::Result<Message, Error> Message::from_bytes(base::ByteView bytes) {
  TRY(check_version(bytes));
  return Message(base::Bytes(bytes.begin(), bytes.end()));
}

// Reads just one field, because the end of the fields is unknown here and further reading could
// run into the authentication code. A read error, an end of input, another field or a bad key
// length all give nothing.
std::optional<Curve25519PublicKey> Message::ratchet_key() const {
  detail::WireReader reader(base::ByteView(bytes_).subspan(1));
  auto field = reader.next();
  if (!field || !*field || (*field)->number != kRatchetKeyField || !(*field)->is_bytes)
    return std::nullopt;
  auto key = Curve25519PublicKey::from_bytes((*field)->bytes);
  if (!key) return std::nullopt;
  return *key;
}

PreKeyMessage::PreKeyMessage(const SessionKeys& keys, Message message)
    : keys_(keys), message_(std::move(message)) {
  // Encodes from message_, since the parameter has already been moved from. Fields go out in the
  // order of their numbers, which is not the order of the members in SessionKeys.
  bytes_ = detail::WireWriter()
               .raw_byte(kMessageVersion)
               .bytes_field(kOneTimeKeyField, keys_.one_time_key.bytes())
               .bytes_field(kBaseKeyField, keys_.base_key.bytes())
               .bytes_field(kIdentityKeyField, keys_.identity_key.bytes())
               .bytes_field(kMessageField, message_.bytes())
               .take();
}

// Keeps the bytes as received instead of encoding them again, so skipped fields and an unusual
// field order survive in bytes().
PreKeyMessage::PreKeyMessage(const SessionKeys& keys, Message message, base::Bytes bytes)
    : keys_(keys), message_(std::move(message)), bytes_(std::move(bytes)) {}

base::Result<PreKeyMessage, Error> PreKeyMessage::from_bytes(base::ByteView bytes) {
  TRY(check_version(bytes));
  std::optional<Curve25519PublicKey> one_time_key, base_key, identity_key;
  std::optional<base::ByteView> inner;
  detail::WireReader reader(bytes.subspan(1));
  while (auto field = TRY(reader.next())) {
    switch (field->number) {
      case kOneTimeKeyField:
        TRY(take_once(one_time_key, *field));
        break;
      case kBaseKeyField:
        TRY(take_once(base_key, *field));
        break;
      case kIdentityKeyField:
        TRY(take_once(identity_key, *field));
        break;
      case kMessageField:
        TRY(take_once(inner, *field));
        break;
      default:
        break;
    }
  }
  if (!one_time_key || !base_key || !identity_key || !inner)
    return base::fail(Error::MalformedMessage);
  // The inner message has a version byte of its own, so UnsupportedVersion can come from here even
  // when the outer version was right.
  Message message = TRY(Message::from_bytes(*inner));
  return PreKeyMessage(SessionKeys{*identity_key, *base_key, *one_time_key}, std::move(message),
                       base::Bytes(bytes.begin(), bytes.end()));
}

// Any type but PreKey is read as a normal message, so callers that start from a number must check
// its range first, as from_json_text does.
base::Result<OlmMessage, Error> OlmMessage::from_parts(MessageType type, base::ByteView bytes) {
  if (type == MessageType::PreKey) return OlmMessage(TRY(PreKeyMessage::from_bytes(bytes)));
  return OlmMessage(TRY(Message::from_bytes(bytes)));
}

base::Result<OlmMessage, Error> OlmMessage::from_json_text(std::string_view text) {
  const detail::Json tree = TRY(detail::parse_json(text, Error::MalformedMessage));
  if (!tree.is_object()) return base::fail(Error::MalformedMessage);
  auto type = tree.find("type");
  auto body = tree.find("body");
  // A type written as 1.0 is a float to the parser and is refused.
  if (type == tree.end() || body == tree.end() || !type->is_number_integer() ||
      !body->is_string()) {
    return base::fail(Error::MalformedMessage);
  }
  // An unsigned value too large for int64_t turns negative here and fails the range check below.
  const int64_t type_number = type->get<int64_t>();
  if (type_number != 0 && type_number != 1) return base::fail(Error::MalformedMessage);
  auto bytes =
      base::from_base64(body->get_ref<const std::string&>(), base::Base64::StandardAnyPadding);
  if (!bytes) return base::fail(Error::MalformedMessage);
  return from_parts(MessageType(type_number), *bytes);
}

MessageType OlmMessage::type() const {
  return pre_key() ? MessageType::PreKey : MessageType::Normal;
}

const base::Bytes& OlmMessage::bytes() const {
  return pre_key() ? pre_key()->bytes() : normal()->bytes();
}

// The body needs no escaping, as the base64 alphabet has neither quotes nor backslashes.
std::string OlmMessage::to_json_text() const {
  return "{\"type\":" + std::to_string(int(type())) + ",\"body\":\"" +
         base::to_base64(bytes(), base::Base64::StandardUnpadded) + "\"}";
}

}  // namespace olm
