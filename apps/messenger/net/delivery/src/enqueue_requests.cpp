/*
 * Builds enqueue requests for sealed envelopes, the copies that go to single relays, and prekey
 * fetch requests. A sealed blob first becomes one request that is tied to no relay; request_for
 * then makes each relay's copy and decides whether it carries the invite token. The free functions
 * read the blinding key or the invite from the store on each call, whereas CopyAddressing reads
 * both once and then works from its own members. Senders and prekey requesters are both named by a
 * blind token derived from the blinding key, the mailbox and the epoch of the given time.
 */
#include "messenger_app/delivery/enqueue_requests.h"

#include <algorithm>

#include "base/utf8.h"
#include "blake3/blake3.h"
#include "messenger_app/delivery/anti_spam.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_relay_protocol/size_bucket.h"

namespace messenger_app::messaging {

namespace proto = messenger_relay_protocol;

namespace {

Result<SenderBlindToken> blind_token_for(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                         std::chrono::system_clock::time_point now) {
  auto key = TRY(load_or_create_blinding_key(db));
  return sender_blind_token(key, mailbox, blind_epoch(now));
}

// Gives none for an absent or unreadable enrollment, a missing member, an empty base or a blank
// token, without telling them apart; copies then simply carry no invite token.
std::optional<EnrolledInvite> enrolled_invite(messenger_store::EncryptedDb& db) {
  auto stored = stored_personal_relay_enrollment(db);
  const auto* enrollment = std::get_if<PersonalRelayEnrollment>(&stored);
  if (!enrollment || !enrollment->relay_base || !enrollment->token) return std::nullopt;
  if (enrollment->relay_base->empty()) return std::nullopt;
  std::string_view token = base::trim(*enrollment->token);
  if (token.empty()) return std::nullopt;
  return EnrolledInvite{*enrollment->relay_base, std::string(token)};
}

// The copy for the relay at `relay_base`: the token only when it is the enrolled relay.
proto::EnqueueRequest request_for(const std::optional<EnrolledInvite>& invite,
                                  std::string_view relay_base,
                                  const proto::EnqueueRequest& request) {
  // The token is cleared before the comparison, so a request that already carries one, such as a
  // copy made for the enrolled relay, cannot take it along to another relay.
  proto::EnqueueRequest copy = request;
  copy.invite_token.reset();
  // Only the base asked for is normalised here; the stored one was normalised by
  // record_personal_relay_invite when it was written.
  if (invite && invite->relay_base == swarm_routing::normalise_base(relay_base))
    copy.invite_token = invite->token;
  return copy;
}

}  // namespace

// The nonce is the first 8 bytes of the BLAKE3 digest of the id, so building a request again under
// the same envelope id gives the same nonce.
std::array<uint8_t, 8> envelope_nonce(std::string_view envelope_id) {
  auto digest = blake3::hash(base::as_bytes(envelope_id));
  std::array<uint8_t, 8> nonce;
  std::copy_n(digest.begin(), nonce.size(), nonce.begin());
  return nonce;
}

namespace {

// Needs no store and cannot report a failure; the invite token stays unset, as it depends on the
// relay and is left to request_for.
proto::EnqueueRequest sealed_request(const BlindingKey& key, std::string_view mailbox,
                                     std::string_view envelope_id, base::Bytes sealed,
                                     uint32_t ttl_secs, std::chrono::system_clock::time_point now) {
  auto nonce = envelope_nonce(envelope_id);
  proto::EnqueueRequest request;
  auto& header = request.envelope.header;
  header.protocol_version = kEnvelopeProtocolVersion;
  header.suite_id = kEnvelopeSuiteId;
  header.envelope_id = std::string(envelope_id);
  header.recipient_mailbox = std::string(mailbox);
  header.nonce.assign(nonce.begin(), nonce.end());
  // The size must be read before the blob is moved into the payload below, after which `sealed`
  // has no dependable length.
  header.size_bucket = proto::size_bucket(sealed.size());
  header.ttl_secs = ttl_secs;
  request.envelope.payload.sealed_blob = std::move(sealed);
  const SenderBlindToken token = sender_blind_token(key, mailbox, blind_epoch(now));
  request.sender_blind_token.assign(token.begin(), token.end());
  return request;
}

// copies[i] belongs to relay_bases[i], and a base listed twice gets two copies. Each copy is a
// whole request with its sealed blob, so three relays mean three blobs in memory besides the
// original.
std::vector<proto::EnqueueRequest> requests_for(const std::optional<EnrolledInvite>& invite,
                                                std::span<const std::string> relay_bases,
                                                const proto::EnqueueRequest& request) {
  std::vector<proto::EnqueueRequest> copies;
  copies.reserve(relay_bases.size());
  for (const std::string& base : relay_bases) copies.push_back(request_for(invite, base, request));
  return copies;
}

}  // namespace

Result<proto::EnqueueRequest> enqueue_request_for_sealed_at(
    messenger_store::EncryptedDb& db, std::string_view mailbox, std::string_view envelope_id,
    base::Bytes sealed, uint32_t ttl_secs, std::chrono::system_clock::time_point now) {
  // The key is the one step that can fail; its error is returned and no request is built.
  const BlindingKey key = TRY(load_or_create_blinding_key(db));
  return sealed_request(key, mailbox, envelope_id, std::move(sealed), ttl_secs, now);
}

Result<proto::EnqueueRequest> enqueue_request_for_sealed(messenger_store::EncryptedDb& db,
                                                         std::string_view mailbox,
                                                         std::string_view envelope_id,
                                                         base::Bytes sealed, uint32_t ttl_secs) {
  return enqueue_request_for_sealed_at(db, mailbox, envelope_id, std::move(sealed), ttl_secs,
                                       std::chrono::system_clock::now());
}

proto::EnqueueRequest enqueue_request_for_relay(messenger_store::EncryptedDb& db,
                                                std::string_view relay_base,
                                                const proto::EnqueueRequest& request) {
  return request_for(enrolled_invite(db), relay_base, request);
}

std::vector<proto::EnqueueRequest> enqueue_requests_for_relays(
    messenger_store::EncryptedDb& db, std::span<const std::string> relay_bases,
    const proto::EnqueueRequest& request) {
  // The invite is read once for the whole list, so all copies are made from the same enrollment.
  return requests_for(enrolled_invite(db), relay_bases, request);
}

// A snapshot: an invite recorded afterwards is not seen until read is called again. A key that
// cannot be loaded or created is an error, while a missing invite is not.
Result<CopyAddressing> CopyAddressing::read(messenger_store::EncryptedDb& db) {
  BlindingKey key = TRY(load_or_create_blinding_key(db));
  return CopyAddressing(std::move(key), enrolled_invite(db));
}

proto::EnqueueRequest CopyAddressing::request_for_sealed_at(
    std::string_view mailbox, std::string_view envelope_id, base::Bytes sealed, uint32_t ttl_secs,
    std::chrono::system_clock::time_point now) const {
  // The epoch comes from this call's `now`, not from the time of read, so a long-lived object
  // still moves on to the next epoch's blind token.
  return sealed_request(key_, mailbox, envelope_id, std::move(sealed), ttl_secs, now);
}

std::vector<proto::EnqueueRequest> CopyAddressing::requests_for_relays(
    std::span<const std::string> relay_bases, const proto::EnqueueRequest& request) const {
  return requests_for(invite_, relay_bases, request);
}

proto::EnqueueRequest enqueue_request_for_onion(
    messenger_store::EncryptedDb& db, std::span<const messenger_registration::onion::OnionHop> hops,
    const proto::EnqueueRequest& request) {
  std::string_view base;
  // The last hop is the relay that stores the envelope, so the invite is matched against its base.
  // No hops, or a base that is not UTF-8, leave `base` empty, and enrolled_invite turns away an
  // empty stored base that could otherwise match it.
  if (!hops.empty() && base::valid_utf8(hops.back().base)) base = hops.back().base;
  return enqueue_request_for_relay(db, base, request);
}

std::optional<proto::EnqueueToken> attach_token(messenger_store::EncryptedDb& db) {
  auto taken = anti_spam::take_enqueue_token(db);
  // A failed store and an empty stock both end as no token; the error text is dropped here.
  if (!taken.has_value()) return std::nullopt;
  return std::move(*taken);
}

Result<proto::FetchPrekeysRequest> prekey_fetch_request_at(
    messenger_store::EncryptedDb& db, std::string_view mailbox,
    std::chrono::system_clock::time_point now) {
  auto token = TRY(blind_token_for(db, mailbox, now));
  // The requester id is the blind token in hex rather than anything that names the profile
  // directly.
  return proto::FetchPrekeysRequest{.mailbox = std::string(mailbox),
                                    .requester_id = hex_token(token)};
}

Result<proto::FetchPrekeysRequest> prekey_fetch_request(messenger_store::EncryptedDb& db,
                                                        std::string_view mailbox) {
  return prekey_fetch_request_at(db, mailbox, std::chrono::system_clock::now());
}

}  // namespace messenger_app::messaging
