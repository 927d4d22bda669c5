/*
 * Builds a sealed probe envelope, offers it to a swarm's relays until one accepts, and separately
 * polls the relays for what they hold. Both directions go through for_each_relay(), whose visitor
 * returns true to go on and false to stop. The two sides meet in fp(): the fingerprint that
 * send_probe() returns can be looked for in the result of probe_fingerprints().
 */
#include "messenger_app/relay_coordinator/diagnostic_probe.h"

#include <array>
#include <set>

#include "base/encoding.h"
#include "base/secret.h"
#include "blake3/blake3.h"
#include "core_crypto/aead.h"
#include "core_crypto/random.h"
#include "messenger_relay_protocol/size_bucket.h"

namespace messenger_app::relay_coordinator {

namespace proto = messenger_relay_protocol;
namespace aead = core_crypto::aead;

namespace {

constexpr std::string_view kProbeAad = "tavrin-lan-diagnostic-probe-v1";
constexpr uint32_t kProbeTtlSecs = 3600;
constexpr size_t kSenderBlindTokenSize = 16;
constexpr uint64_t kPollMax = 50;

std::string new_message_id() {
  std::array<uint8_t, 16> id;
  core_crypto::random::generate_random_bytes(id);
  return base::to_hex(id);
}

// Each relay of the swarm that a client can be built for, in order, until `visit` says stop.
template <class Visit>
void for_each_relay(const ProbeSwarm& swarm, Visit visit) {
  for (const auto& base : swarm.bases) {
    auto client = swarm.client_for(base);
    if (!client.has_value()) continue;
    if (!visit(base, *client)) return;
  }
}

}  // namespace

proto::Envelope test_envelope(std::string_view mailbox, std::string_view text) {
  base::Secret<aead::kKeySize> secret;
  core_crypto::random::generate_random_bytes(secret.span());
  aead::AeadKey key(std::move(secret));
  auto nonce = core_crypto::random::generate_nonce();
  // The blob is the nonce followed by the encryption output. Key and nonce are fresh on each call,
  // so two probes with the same text still get different blobs.
  base::Bytes sealed(nonce.begin(), nonce.end());
  base::append(sealed,
               MUST(aead::encrypt(key, nonce, base::as_bytes(kProbeAad), base::as_bytes(text))));

  proto::Envelope envelope;
  envelope.header.protocol_version = 3;
  envelope.header.suite_id = 0;
  envelope.header.envelope_id = new_message_id();
  envelope.header.recipient_mailbox = std::string(mailbox);
  // These 12 random bytes are drawn separately; the nonce that sealed the blob is the one at the
  // blob's front.
  envelope.header.nonce.resize(12);
  core_crypto::random::generate_random_bytes(envelope.header.nonce);
  // The size must be read before the blob is moved into the payload below.
  envelope.header.size_bucket = proto::size_bucket(sealed.size());
  envelope.header.ttl_secs = kProbeTtlSecs;
  envelope.payload.sealed_blob = std::move(sealed);
  return envelope;
}

proto::EnqueueRequest probe_request(std::string_view mailbox, std::string_view text,
                                    uint8_t filler) {
  proto::EnqueueRequest request;
  request.envelope = test_envelope(mailbox, text);
  request.sender_blind_token = base::Bytes(kSenderBlindTokenSize, filler);
  return request;
}

// Eight hex characters are the first 4 bytes of the hash: 0a 1b 2c 3d gives "0a1b2c3d". That is
// short enough for different blobs to share one.
std::string fp(base::ByteView bytes) { return base::to_hex(blake3::hash(bytes)).substr(0, 8); }

std::optional<ProbeSent> send_probe(const ProbeSwarm& swarm, std::string_view mailbox,
                                    std::string_view text) {
  // Built once, outside the loop, so each relay tried gets the same envelope id and blob. If a
  // relay keeps the probe but its reply is lost, the copy on the next relay is still counted once
  // when polling.
  const proto::EnqueueRequest request = probe_request(mailbox, text, kProbeSenderToken);
  std::optional<ProbeSent> sent;
  for_each_relay(swarm, [&](const std::string& base, const auto& client) {
    if (!client.enqueue_envelope(request).has_value()) return true;
    sent = ProbeSent{.fingerprint = fp(request.envelope.payload.sealed_blob), .via = base};
    return false;
  });
  return sent;
}

std::vector<std::string> probe_fingerprints(const ProbeSwarm& swarm, std::string_view mailbox,
                                            base::Bytes owner_token) {
  proto::PollRequest request;
  request.mailbox = std::string(mailbox);
  request.owner_token = std::move(owner_token);
  request.max = kPollMax;

  std::set<std::string> ids, fingerprints;
  for_each_relay(swarm, [&](const std::string&, const auto& client) {
    auto envelopes = client.poll_mailbox(request);
    if (!envelopes.has_value()) return true;
    for (const auto& envelope : *envelopes) {
      // An envelope held by three relays arrives three times under one id, and only its first copy
      // is hashed. Different ids whose fingerprints are equal still merge into one entry.
      if (ids.insert(envelope.header.envelope_id).second)
        fingerprints.insert(fp(envelope.payload.sealed_blob));
    }
    return true;
  });
  return {fingerprints.begin(), fingerprints.end()};
}

}  // namespace messenger_app::relay_coordinator
