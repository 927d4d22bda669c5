// The control payloads of the messaging core inside a sealed message, each behind an 8-byte
// magic (a zero byte, six ASCII characters, a zero byte), with big-endian length fields:
// delivery receipts, copies for one device, self echoes, contact cards and pair roots (the
// attachment descriptor has its own header). Writers cannot fail; readers return nothing for a
// payload that is not theirs or not well formed. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kAckMagic{"\0TACK01\0", 8};
inline constexpr std::string_view kDeviceCopyMagic{"\0TDEV01\0", 8};
inline constexpr std::string_view kSelfEchoMagic{"\0TSELF1\0", 8};
inline constexpr std::string_view kContactCardMagic{"\0TCARD1\0", 8};
inline constexpr std::string_view kPairRootMagic{"\0TPR001\0", 8};

inline constexpr size_t kDeviceTagSize = 12;
inline constexpr size_t kPairRootPayloadSize = 40;
using PairRoot = base::Secret<32>;

// True when `payload` begins with `magic`.
bool has_magic(base::ByteView payload, std::string_view magic);

// Delivery receipt: the magic and the received message's id behind its 16-bit length.
base::Bytes ack_payload(std::string_view message_id);
// The id, when the length covers exactly the rest and it is UTF-8.
std::optional<std::string> parse_ack(base::ByteView payload);

// A copy for one device: the magic, the tag behind its 8-bit length, the payload.
base::Bytes mark_for_device(std::string_view device_tag, base::ByteView payload);

struct DeviceCopy {
  enum class Kind : uint8_t {
    NotACopy,       // `payload` is the whole plaintext
    ForThisDevice,  // `payload` is what follows the 21-byte head
    Elsewhere,      // another device's copy, or a malformed one; `payload` is empty
  };
  Kind kind;
  base::Bytes payload;
};

// Sorts a plaintext by whether it is a copy for `own_tag` (12 hex digits, compared byte for
// byte); a device without a tag takes every copy for another device's.
DeviceCopy device_copy(base::ByteView plaintext, std::optional<std::string_view> own_tag);

struct LengthPrefixedText {
  std::string_view text;
  base::ByteView rest;
};
// A UTF-8 text behind its 16-bit length, and the bytes behind it.
std::optional<LengthPrefixedText> take_lp_str(base::ByteView bytes);

// Self echo: an own sent message for the sender's other devices.
struct SelfEcho {
  std::string chat_id;
  std::string message_id;
  base::Bytes body;  // any bytes, possibly empty
};
base::Bytes self_echo_plaintext(std::string_view chat_id, std::string_view message_id,
                                base::ByteView body);
std::optional<SelfEcho> parse_self_echo(base::ByteView payload);

// Contact card: the sender's mailbox id, and an optional second text after a zero byte. An
// account with more than one device names its account key there (account_key_text), so that
// its contacts can verify the account's signed device list and know its linked devices. A
// third text after a further zero byte names the relay the sender is reached through, where
// the network names none (a relay of the sender's own, which it may change).
struct ContactCard {
  std::string first;
  std::string second;  // empty when absent or not UTF-8
  std::string relay;   // empty when absent or not UTF-8
};
// An empty second text (with no relay) writes neither the zero byte nor the text; an empty
// relay writes neither its zero byte nor its text.
base::Bytes contact_card_plaintext(std::string_view first, std::string_view second,
                                   std::string_view relay = {});
// Every text trimmed of white space; nothing when the first is not UTF-8 or blank.
std::optional<ContactCard> parse_contact_card(base::ByteView payload);
// A card's second text naming a 32-byte account key: its 64 lower-case hex digits; and the key
// a second text names, nothing for any other text.
std::string account_key_text(base::ByteView account_key);
std::optional<base::Bytes> account_key_of(std::string_view second);

// Pair root: exactly the magic and the 32-byte root.
base::Bytes pair_root_payload(const PairRoot& root);
std::optional<PairRoot> parse_pair_root(base::ByteView payload);

}  // namespace messenger_app::messaging
