// Sealed short contact cards "tavrin:c#<blob id>#<key>": a longer text (a contact invite link)
// sealed under a fresh key and stored on relays under the BLAKE3 id of the sealed blob, so that
// the short link carries only the id and the key and relays see an opaque blob. Sealing,
// parsing, opening, the hourly upload sender token, and publishing to and resolving from a list
// of relays. The pure functions are stateless and thread-safe; the two relay operations block
// the calling thread, ask the relays strictly one after another and hold no lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::card {

inline constexpr std::string_view kCardPrefix = "tavrin:c#";
inline constexpr std::string_view kCardAad = "tavrin-msg:v1:short-card";
// The longest blob id a link may carry.
inline constexpr size_t kMaxLinkBlobId = 128;

inline constexpr std::string_view kNoRelaysToPublish =
    "нет релеев в сварме для публикации карточки";
inline constexpr std::string_view kNoRelaysToResolve = "нет релеев в сварме для разбора карточки";
inline constexpr std::string_view kNotAShortCard = "не короткая карточка (tavrin:c#…)";
inline constexpr std::string_view kBlobIdMismatch =
    "карточка на релее не совпадает со ссылкой (blob_id)";
inline constexpr std::string_view kCannotOpen =
    "не удалось расшифровать карточку (повреждена/не та ссылка)";

struct SealedCard {
  std::string blob_id;  // 64 lower-case hex digits
  base::Bytes blob;     // 24-byte nonce, ciphertext and tag
  std::string link;     // the only holder of the key
};

struct CardLink {
  std::string blob_id;  // as written, its case kept
  base::Secret<32> key;
};

using SenderToken = std::array<uint8_t, 16>;

// A fresh key and nonce; cannot fail.
SealedCard seal_card(base::ByteView text);
// Lower-case hex of the BLAKE3 hash of the whole blob.
std::string blob_id_of(base::ByteView blob);
// Trimmed of Unicode white space; an id of 1 to 128 hex digits of either case and a key of
// exactly 32 bytes in URL-safe base64 without padding; anything else gives nothing.
std::optional<CardLink> parse_card_link(std::string_view text);
// The text, or nothing for a blob that is too short or does not open under the key.
std::optional<base::Bytes> open_card(base::ByteView blob, std::span<const uint8_t, 32> key);

// The keyed BLAKE3 token of the hour of `now` under the account's blinding key; nothing when
// the key can be neither read nor made.
std::optional<SenderToken> contact_card_sender_token_at(messenger_store::EncryptedDb& db,
                                                        std::chrono::system_clock::time_point now);
std::optional<SenderToken> contact_card_sender_token(messenger_store::EncryptedDb& db);

// Uploads the blob to every relay in order; the card's link when at least one relay took it,
// else the last failure's text.
base::Result<std::string, std::string> publish_sealed_card_swarm(
    std::span<const std::string> bases, const SealedCard& card,
    const messenger_relay_client::TransportConfig& transport, const SenderToken& sender_token,
    std::stop_token stop = {});

// The card text from the first relay whose blob matches the link's id and opens under its key;
// else the last failure's text.
base::Result<base::Bytes, std::string> resolve_card_link_swarm(
    std::span<const std::string> bases, std::string_view link,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

}  // namespace messenger_app::card
