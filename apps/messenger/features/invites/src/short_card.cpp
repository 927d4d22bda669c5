/*
 * Seals a text into a blob whose hash is its address on the relays and whose key travels only in
 * the link. Publishing offers the blob to the relays one by one and succeeds if one accepts it.
 * Resolving parses the link, then goes through the relays until one returns a blob that has the
 * right hash and opens under the key. In both loops a failing relay is passed over and its error
 * kept, to be reported if none succeeds.
 */
#include "messenger_app/invites/short_card.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "core_crypto/nonce_prefixed.h"
#include "core_crypto/random.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/swarm_routing/relay_clients.h"

namespace messenger_app::card {

namespace {

namespace rc = messenger_relay_client;

// Stands where the sender-blind token of a message names its mailbox.
constexpr std::string_view kCardTokenLabel = "tavrin:publish:contact-sealed-card";

// A client for the next relay; without one, why not goes into `last_error`.
std::optional<rc::RelayClient> client_for(const std::string& base,
                                          const rc::TransportConfig& transport,
                                          std::string& last_error) {
  auto client = swarm_routing::relay_client(base, transport);
  if (!client) {
    last_error = rc::debug(client.error());
    return std::nullopt;
  }
  return std::move(client).value();
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

SealedCard seal_card(base::ByteView text) {
  base::Secret<32> key;
  core_crypto::random::generate_random_bytes(key.span());
  base::Bytes blob = core_crypto::aead::seal_nonce_prefixed(
      core_crypto::aead::AeadKey(key.view()), kCardAad, text, "short card seal failed");
  // The id covers the finished blob, nonce included, so sealing the same text twice gives
  // different ids. The link is 9 + 64 + 1 + 43 = 117 characters long, and whoever has it can read
  // the card, so handle it like the key itself.
  std::string blob_id = blob_id_of(blob);
  std::string link = std::string(kCardPrefix) + blob_id + "#" +
                     base::to_base64(key.view(), base::Base64::UrlUnpadded);
  return {std::move(blob_id), std::move(blob), std::move(link)};
}

std::string blob_id_of(base::ByteView blob) { return base::to_hex(blake3::hash(blob)); }

std::optional<CardLink> parse_card_link(std::string_view text) {
  std::string_view link = base::trim(text);
  if (!link.starts_with(kCardPrefix)) return std::nullopt;
  std::string_view rest = link.substr(kCardPrefix.size());
  // The first "#" after the prefix ends the id. A second one would fall into the key part, where
  // it is not a base64 character, and the link would be refused.
  size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view id = rest.substr(0, hash);
  if (id.empty() || id.size() > kMaxLinkBlobId || !std::ranges::all_of(id, is_hex_digit)) {
    return std::nullopt;
  }
  auto key = base::from_base64(rest.substr(hash + 1), base::Base64::UrlUnpadded);
  // The length is checked before the bytes go into the fixed 32-byte secret.
  if (!key || key->size() != 32) return std::nullopt;
  CardLink parsed{std::string(id), base::Secret<32>::from(*key)};
  // Clears the plain decoded copy of the key, and so has to follow the line that reads it.
  base::wipe(key->data(), key->size());
  return parsed;
}

std::optional<base::Bytes> open_card(base::ByteView blob, std::span<const uint8_t, 32> key) {
  return core_crypto::aead::open_nonce_prefixed(core_crypto::aead::AeadKey(key), kCardAad, blob);
}

std::optional<SenderToken> contact_card_sender_token_at(messenger_store::EncryptedDb& db,
                                                        std::chrono::system_clock::time_point now) {
  // May write to the database, since a missing key is created here. The same key and the same hour
  // give the same token.
  auto key = messaging::load_or_create_blinding_key(db);
  if (!key) return std::nullopt;
  return messaging::sender_blind_token(*key, kCardTokenLabel, messaging::blind_epoch(now));
}

std::optional<SenderToken> contact_card_sender_token(messenger_store::EncryptedDb& db) {
  return contact_card_sender_token_at(db, std::chrono::system_clock::now());
}

base::Result<std::string, std::string> publish_sealed_card_swarm(
    std::span<const std::string> bases, const SealedCard& card,
    const rc::TransportConfig& transport, const SenderToken& sender_token, std::stop_token stop) {
  std::string last_error(kNoRelaysToPublish);
  bool published = false;
  // Does not end at the first success, so that as many relays as possible hold the card. If the
  // first and third fail and the second accepts, the link is returned and both errors are dropped.
  for (const auto& base : bases) {
    // A stop ends the loop but does not undo earlier uploads: if one had succeeded, the link is
    // still returned.
    if (stop.stop_requested()) break;
    auto client = client_for(base, transport, last_error);
    if (!client) continue;
    // The answer only has to be a well-formed upload record; its fields are not compared.
    auto uploaded = client->upload_registration_bundle(card.blob_id, sender_token, card.blob, stop);
    if (uploaded) {
      published = true;
    } else {
      last_error = rc::display(uploaded.error());
    }
  }
  if (published) return card.link;
  return base::fail(std::move(last_error));
}

base::Result<base::Bytes, std::string> resolve_card_link_swarm(std::span<const std::string> bases,
                                                               std::string_view link,
                                                               const rc::TransportConfig& transport,
                                                               std::stop_token stop) {
  if (bases.empty()) return base::fail(std::string(kNoRelaysToResolve));
  auto parsed = parse_card_link(link);
  if (!parsed) return base::fail(std::string(kNotAShortCard));
  // Each failing relay overwrites this text. If the first cannot be reached and the last returns
  // foreign bytes, the caller is told of the id mismatch.
  std::string last_error(kNoRelaysToResolve);
  for (const auto& base : bases) {
    if (stop.stop_requested()) break;
    auto client = client_for(base, transport, last_error);
    if (!client) continue;
    // The stop token is passed as a copy because the next pass of the loop needs it again.
    auto blob = client->fetch_blob(parsed->blob_id, stop);
    if (!blob) {
      last_error = rc::display(blob.error());
      continue;
    }
    // Exact comparison: an id written in upper case never matches a fetched blob.
    if (blob_id_of(*blob) != parsed->blob_id) {
      last_error = kBlobIdMismatch;
      continue;
    }
    // The hash shows that the blob is the one the link names, while opening shows that the link's
    // key fits it. An altered key in an otherwise correct link passes the first test and fails
    // here.
    auto text = open_card(*blob, parsed->key.view());
    if (!text) {
      last_error = kCannotOpen;
      continue;
    }
    return std::move(*text);
  }
  return base::fail(std::move(last_error));
}

}  // namespace messenger_app::card
