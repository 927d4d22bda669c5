#include "app_lib/lan/diagnostic_probe.h"

#include <array>
#include <set>

#include "base/encoding.h"
#include "base/secret.h"
#include "blake3/blake3.h"
#include "core_crypto/aead.h"
#include "core_crypto/random.h"
#include "messenger_app/face/relays.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/size_bucket.h"

namespace app_lib::lan {

namespace proto = messenger_relay_protocol;
namespace aead = core_crypto::aead;

namespace {

constexpr std::string_view kProbeAad = "tavrin-lan-diagnostic-probe-v1";
constexpr uint32_t kProbeTtlSecs = 3600;
constexpr uint8_t kProbeSenderToken = 0xAB;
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
  base::Bytes sealed(nonce.begin(), nonce.end());
  base::append(sealed,
               MUST(aead::encrypt(key, nonce, base::as_bytes(kProbeAad), base::as_bytes(text))));

  proto::Envelope envelope;
  envelope.header.protocol_version = 3;
  envelope.header.suite_id = 0;
  envelope.header.envelope_id = new_message_id();
  envelope.header.recipient_mailbox = std::string(mailbox);
  envelope.header.nonce.resize(12);
  core_crypto::random::generate_random_bytes(envelope.header.nonce);
  envelope.header.size_bucket = proto::size_bucket(sealed.size());
  envelope.header.ttl_secs = kProbeTtlSecs;
  envelope.payload.sealed_blob = std::move(sealed);
  return envelope;
}

std::string fp(base::ByteView bytes) { return base::to_hex(blake3::hash(bytes)).substr(0, 8); }

base::Result<std::string, std::string> send(const ProbeSwarm& swarm, std::string_view mailbox,
                                            std::string_view text) {
  proto::EnqueueRequest request;
  request.envelope = test_envelope(mailbox, text);
  request.sender_blind_token = base::Bytes(16, kProbeSenderToken);
  std::string fingerprint = fp(request.envelope.payload.sealed_blob);
  std::optional<std::string> via;
  for_each_relay(swarm, [&](const std::string& base, const auto& client) {
    if (!client.enqueue_envelope(request).has_value()) return true;
    via = base;
    return false;
  });
  if (!via)
    return base::fail("send failed (swarm size " + std::to_string(swarm.bases.size()) + ")");
  return "sent fp=" + fingerprint + " via=" + *via;
}

std::string recv(messenger_app::face::Relays& relays, messenger_app::face::Profile& db,
                 const ProbeSwarm& swarm, std::string_view mailbox, std::string_view owner) {
  proto::PollRequest request;
  request.mailbox = std::string(mailbox);
  auto stored = relays.mailbox_owner_token(db);
  request.owner_token = stored && *stored ? std::move(**stored) : base::to_bytes(owner);
  request.max = kPollMax;

  std::set<std::string> ids, fingerprints;
  for_each_relay(swarm, [&](const std::string&, const auto& client) {
    auto envelopes = client.poll_mailbox(request);
    if (!envelopes.has_value()) return true;
    for (const auto& envelope : *envelopes) {
      if (ids.insert(envelope.header.envelope_id).second)
        fingerprints.insert(fp(envelope.payload.sealed_blob));
    }
    return true;
  });
  std::string listed;
  for (const auto& fingerprint : fingerprints) {
    if (!listed.empty()) listed += ",";
    listed += fingerprint;
  }
  return "count=" + std::to_string(fingerprints.size()) + " fps=[" + listed + "]";
}

}  // namespace app_lib::lan
