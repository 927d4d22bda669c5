/*
 * Builds and reads the plaintext payloads exchanged between devices: acknowledgements, copies
 * marked for one device, self echoes, contact cards and pair roots. A builder puts the kind's
 * magic in front and the matching reader checks it first, so a payload of another kind is turned
 * away instead of misread. Variable text is either prefixed with a two-byte length, which
 * append_lp writes and take_lp_str reads, or, in contact cards, split by zero bytes. No state is
 * kept between calls.
 */
#include "messenger_app/messaging/inner_payload.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/utf8.h"

namespace messenger_app::messaging {

namespace {

void append(base::Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
void append(base::Bytes& out, base::ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The length goes out high byte first, so 300 bytes of text start with 0x01 0x2C. Two bytes hold
// at most 65535, which is the longest text a caller may pass.
void append_lp(base::Bytes& out, std::string_view text) {
  out.push_back(uint8_t(text.size() >> 8));
  out.push_back(uint8_t(text.size()));
  append(out, text);
}

bool hex_digit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool has_magic(base::ByteView payload, std::string_view magic) {
  return payload.size() >= magic.size() && base::as_text(payload.first(magic.size())) == magic;
}

base::Bytes ack_payload(std::string_view message_id) {
  base::Bytes out;
  out.reserve(kAckMagic.size() + 2 + message_id.size());
  append(out, kAckMagic);
  append_lp(out, message_id);
  return out;
}

std::optional<std::string> parse_ack(base::ByteView payload) {
  if (!has_magic(payload, kAckMagic)) return std::nullopt;
  auto text = take_lp_str(payload.subspan(kAckMagic.size()));
  // Bytes left over after the ID make the whole payload invalid.
  if (!text || !text->rest.empty()) return std::nullopt;
  return std::string(text->text);
}

// The tag length takes one byte. device_copy accepts only a tag of kDeviceTagSize hex digits, so a
// copy marked with any other tag is opened by no device.
base::Bytes mark_for_device(std::string_view device_tag, base::ByteView payload) {
  base::Bytes out;
  out.reserve(kDeviceCopyMagic.size() + 1 + device_tag.size() + payload.size());
  append(out, kDeviceCopyMagic);
  out.push_back(uint8_t(device_tag.size()));
  append(out, device_tag);
  append(out, payload);
  return out;
}

// Without the magic the plaintext comes back whole as NotACopy. With it, a short head, a malformed
// tag, another device's tag or an unknown own tag all give Elsewhere and an empty body, so a
// damaged copy is not shown as an ordinary message.
DeviceCopy device_copy(base::ByteView plaintext, std::optional<std::string_view> own_tag) {
  if (!has_magic(plaintext, kDeviceCopyMagic)) {
    return {DeviceCopy::Kind::NotACopy, base::Bytes(plaintext.begin(), plaintext.end())};
  }
  constexpr size_t kHead = kDeviceCopyMagic.size() + 1 + kDeviceTagSize;
  // Offset 8 is the tag length and offset 9 the tag's first byte, which holds only while the magic
  // is eight bytes long. The size test must come first to keep the index in range.
  if (plaintext.size() < kHead || plaintext[8] != kDeviceTagSize) {
    return {DeviceCopy::Kind::Elsewhere, {}};
  }
  base::ByteView tag = plaintext.subspan(9, kDeviceTagSize);
  if (!std::all_of(tag.begin(), tag.end(), hex_digit) || !own_tag ||
      base::as_text(tag) != *own_tag) {
    return {DeviceCopy::Kind::Elsewhere, {}};
  }
  base::ByteView rest = plaintext.subspan(kHead);
  return {DeviceCopy::Kind::ForThisDevice, base::Bytes(rest.begin(), rest.end())};
}

// The text and the rest are views into `bytes`, so the caller's buffer must outlive them. For
// example, 00 02 'h' 'i' '!' gives "hi" and a rest of one byte.
std::optional<LengthPrefixedText> take_lp_str(base::ByteView bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const size_t n = size_t(bytes[0]) << 8 | bytes[1];
  if (bytes.size() - 2 < n) return std::nullopt;
  std::string_view text = base::as_text(bytes.subspan(2, n));
  if (!base::valid_utf8(text)) return std::nullopt;
  return LengthPrefixedText{text, bytes.subspan(2 + n)};
}

base::Bytes self_echo_plaintext(std::string_view chat_id, std::string_view message_id,
                                base::ByteView body) {
  base::Bytes out;
  out.reserve(kSelfEchoMagic.size() + 4 + chat_id.size() + message_id.size() + body.size());
  append(out, kSelfEchoMagic);
  append_lp(out, chat_id);
  append_lp(out, message_id);
  // The body has no length of its own: whatever follows the two IDs belongs to it.
  append(out, body);
  return out;
}

std::optional<SelfEcho> parse_self_echo(base::ByteView payload) {
  if (!has_magic(payload, kSelfEchoMagic)) return std::nullopt;
  auto chat = take_lp_str(payload.subspan(kSelfEchoMagic.size()));
  if (!chat) return std::nullopt;
  auto message = take_lp_str(chat->rest);
  if (!message) return std::nullopt;
  return SelfEcho{std::string(chat->text), std::string(message->text),
                  base::Bytes(message->rest.begin(), message->rest.end())};
}

base::Bytes contact_card_plaintext(std::string_view first, std::string_view second,
                                   std::string_view relay) {
  base::Bytes out;
  out.reserve(kContactCardMagic.size() + first.size() + 2 + second.size() + relay.size());
  append(out, kContactCardMagic);
  append(out, first);
  // A relay without a second part still gets both zeros, or it would be read back as the second
  // part: "A", "", "r" becomes A 0 0 r.
  if (!second.empty() || !relay.empty()) {
    out.push_back(0);
    append(out, second);
  }
  if (!relay.empty()) {
    out.push_back(0);
    append(out, relay);
  }
  return out;
}

std::optional<ContactCard> parse_contact_card(base::ByteView payload) {
  if (!has_magic(payload, kContactCardMagic)) return std::nullopt;
  std::string_view rest = base::as_text(payload.subspan(kContactCardMagic.size()));
  const size_t zero = rest.find('\0');
  std::string_view first = rest.substr(0, zero);
  std::string_view second = zero == std::string_view::npos ? "" : rest.substr(zero + 1);
  const size_t second_zero = second.find('\0');
  std::string_view relay =
      second_zero == std::string_view::npos ? "" : second.substr(second_zero + 1);
  // The second part is cut only now because the relay was taken from its tail: from "A\0B\0R" it
  // is "B\0R" until this line and "B" after it.
  second = second.substr(0, second_zero);
  if (!base::valid_utf8(first)) return std::nullopt;
  first = base::trim(first);
  if (first.empty()) return std::nullopt;
  // Only the first part is required. Invalid UTF-8 in the second part or the relay empties that
  // part and keeps the card.
  const auto text = [](std::string_view part) {
    return std::string(base::valid_utf8(part) ? base::trim(part) : "");
  };
  return ContactCard{std::string(first), text(second), text(relay)};
}

std::string account_key_text(base::ByteView account_key) { return base::to_hex(account_key); }

std::optional<base::Bytes> account_key_of(std::string_view second) {
  // Upper-case hex is refused, so a key has a single accepted spelling; 64 digits give 32 bytes.
  if (second.size() != 64 || second != base::ascii_lower(second)) return std::nullopt;
  auto key = base::from_hex(second);
  if (!key) return std::nullopt;
  return std::move(key).value();
}

base::Bytes pair_root_payload(const PairRoot& root) {
  base::Bytes out;
  out.reserve(kPairRootPayloadSize);
  append(out, kPairRootMagic);
  append(out, root.view());
  return out;
}

std::optional<PairRoot> parse_pair_root(base::ByteView payload) {
  // The exact size leaves no room for trailing bytes, so what follows the magic is the root alone.
  if (payload.size() != kPairRootPayloadSize || !has_magic(payload, kPairRootMagic)) {
    return std::nullopt;
  }
  return PairRoot::from(payload.subspan(kPairRootMagic.size()));
}

}  // namespace messenger_app::messaging
