/*
 * Builds the load driver's request data as pure functions of a connection number and a counter, so
 * equal arguments give equal requests. The enqueue bodies all pass through envelope_request and
 * differ in the mailbox they choose; polls and acknowledgements name the same owner token that the
 * publications carry. Nothing here keeps a counter, so callers must advance i themselves to get
 * fresh ids.
 */
#include "load_requests.h"

#include "json/codec.h"
#include "messenger_relay_protocol/prekeys.h"

namespace relay_load {

namespace proto = messenger_relay_protocol;

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this file.
const base::Bytes kOwner = {'b', 'e', 'n', 'c', 'h'};

std::string mailbox_of(uint64_t i) { return "bench-mailbox-" + std::to_string(i % kMailboxes); }

proto::EnqueueRequest envelope_request(int connection, uint64_t i, std::string mailbox) {
  proto::EnqueueRequest request;
  auto& header = request.envelope.header;
  header.protocol_version = 3;
  header.envelope_id = "c" + std::to_string(connection) + "-" + std::to_string(i);
  header.recipient_mailbox = std::move(mailbox);
  header.nonce.assign(24, 0);
  // The counter goes in low byte first, so i = 258 gives 2, 1 and then six zeros. With the two
  // connection bytes after it, the nonce differs for each pair while connection fits in 16 bits.
  for (size_t b = 0; b < 8; ++b) header.nonce[b] = uint8_t(i >> (8 * b));
  header.nonce[8] = uint8_t(connection);
  header.nonce[9] = uint8_t(connection >> 8);
  header.size_bucket = 1024;
  header.ttl_secs = 86400;
  request.envelope.payload.sealed_blob.assign(kBlobBytes, uint8_t(i));
  request.sender_blind_token = header.nonce;
  // The first 16 bytes still hold all ten varying ones, so the token is as distinct as the nonce.
  request.sender_blind_token.resize(16);
  return request;
}

proto::EnqueueRequest enqueue_request(int connection, uint64_t i) {
  // The odd multiplier starts connections at different mailboxes: connection 1 begins at 7919 %
  // 1024 = 751.
  return envelope_request(connection, i, mailbox_of(uint64_t(connection) * 7919 + i));
}

std::string envelope_body(int connection, uint64_t i, std::string mailbox) {
  return wire_json::to_json(envelope_request(connection, i, std::move(mailbox)));
}

std::string enqueue_body(int connection, uint64_t i) {
  return wire_json::to_json(enqueue_request(connection, i));
}

std::string filled_enqueue_body(int connection, uint64_t i) {
  return envelope_body(connection, i,
                       mailbox_of((uint64_t(connection) * 7919 + i) % kFilledMailboxes));
}

// Durable enqueues of the mixed phase, to the mailbox the even partner polls.
std::string partner_body(int connection, uint64_t i) {
  // The offset of 512 keeps ids and nonces apart from those enqueue_body makes for connections
  // below kMaxConnections. Clearing the low bit pairs connections: 5 sends as 517 to mailbox 4.
  return envelope_body(connection + 2 * kMaxConnections, i, mailbox_of(uint64_t(connection & ~1)));
}

std::string poll_body(int connection, uint64_t i) {
  return mailbox_poll_body(mailbox_of(uint64_t(connection) * 31 + i));
}

std::string mailbox_poll_body(std::string mailbox) {
  proto::PollRequest poll{std::move(mailbox), kOwner, {}, 10};
  return wire_json::to_json(poll);
}

std::optional<std::string> ack_body(std::string mailbox, std::string_view polled) {
  proto::AckRequest ack{std::move(mailbox), kOwner, {"none"}};
  if (auto envelopes = wire_json::from_json<std::vector<proto::Envelope>>(polled)) {
    // Dropping the preset id only after a successful parse lets an empty list below mean an empty
    // page.
    ack.envelope_ids.clear();
    for (const auto& envelope : *envelopes) ack.envelope_ids.push_back(envelope.header.envelope_id);
  }
  if (ack.envelope_ids.empty()) return std::nullopt;
  return wire_json::to_json(ack);
}

std::string prekey_publication_body(std::string mailbox) {
  proto::PublishPrekeysRequest publication;
  publication.bundle.mailbox = std::move(mailbox);
  publication.bundle.bundle_version = 1;
  publication.bundle.signed_prekey_blob = {1, 2, 3};
  publication.bundle.signed_prekey_sig = {4, 5, 6};
  publication.owner_token = kOwner;
  return wire_json::to_json(publication);
}

std::string registered_mailbox(uint64_t n) { return "registered-mailbox-" + std::to_string(n); }

std::string registration_body(uint64_t n, uint32_t generation) {
  proto::PublishPrekeysRequest publication;
  auto& bundle = publication.bundle;
  bundle.mailbox = registered_mailbox(n);
  bundle.bundle_version = 1;
  bundle.generation = generation;
  bundle.signed_prekey_blob.assign(32, uint8_t(n));
  bundle.signed_prekey_sig.assign(64, uint8_t(n >> 8));
  for (size_t k = 0; k < kRegistrationPrekeys; ++k) {
    base::Bytes key(32, uint8_t(k));
    // Numbers the keys across mailboxes: n = 2, k = 5 gives 205. Generation plays no part, so a
    // later one repeats the same keys.
    for (size_t b = 0; b < 8; ++b) key[b] = uint8_t((n * kRegistrationPrekeys + k) >> (8 * b));
    bundle.one_time_prekeys.push_back(std::move(key));
  }
  publication.owner_token = kOwner;
  return wire_json::to_json(publication);
}

}  // namespace relay_load
