/*
 * Walks the crypto contacts and settles the retry record that each may have.
 * first_set_retry_step_with loads a record, drops it when it is over, leaves it when it is not
 * due, and otherwise lets resend write the envelopes before it reschedules. The relays come from a
 * RetrySwarmSource, which first_set_retry_step builds over real relay clients. A record is saved
 * or cleared only after its envelopes were gone through, so a stop in between leaves it unchanged,
 * while the tally keeps what was added until then.
 */
#include "messenger_app/pair_mailboxes/first_set_retry_step.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/encoding.h"
#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_store/contacts.h"

namespace messenger_app::messaging {

namespace {

namespace store = messenger_store;

// Whether the retry is over before anything is sent.
bool retry_over(store::EncryptedDb& db, const store::CryptoContactListItem& contact,
                const FirstSetRetry& retry, uint64_t now) {
  // A creation time ahead of now, as after the clock was set back, counts as age 0; the unsigned
  // subtraction would otherwise wrap to a huge age and end the retry.
  const uint64_t age = now > retry.created_unix ? now - retry.created_unix : 0;
  return retry.attempts >= kFirstSetMostResends || age > kFirstSetLongestLifeSecs ||
         contact.trust_state == store::kTrustIdentityChanged ||
         contact.trust_state == store::kTrustBlocked ||
         !first_set_root_stands(db, contact.contact_id, retry);
}

// The sealed bytes of every stored envelope, or nothing when one does not decode.
std::optional<std::vector<base::Bytes>> decoded_envelopes(const FirstSetRetry& retry) {
  // All or nothing, so that sealed[i] belongs to retry.envs[i]; resend relies on the equal
  // indexes.
  std::vector<base::Bytes> sealed;
  for (const StoredFirstSetEnvelope& envelope : retry.envs) {
    auto bytes = base::from_base64(envelope.sealed);
    if (!bytes) return std::nullopt;
    sealed.push_back(std::move(*bytes));
  }
  return sealed;
}

// What the re-send of one retry came to.
struct Resend {
  bool taken = false;
  std::optional<ChatStatus> first_status;  // of the envelope under the first message's id
};

// Writes every envelope that yields a request; nothing when stopped.
std::optional<Resend> resend(store::EncryptedDb& db, const FirstSetRetry& retry,
                             std::vector<base::Bytes> sealed, const RetrySwarm& swarm,
                             FirstSetRetryTally& tally, std::stop_token stop) {
  Resend out;
  if (!swarm.write) return out;
  for (size_t i = 0; i < retry.envs.size(); ++i) {
    if (stop.stop_requested()) return std::nullopt;
    const std::string& id = retry.envs[i].id;
    auto request =
        enqueue_request_for_sealed(db, retry.mailbox, id, std::move(sealed[i]), swarm.ttl_secs);
    if (!request) continue;
    const SwarmWrite write = swarm.write(*request);
    // A stop seen after a write drops its result. Envelopes written before it go out again at a
    // later step under the same ids, as the record is unchanged.
    if (stop.stop_requested()) return std::nullopt;
    const ChatStatus status = classify_write(write.quorum, write.unproven);
    tally.relay_acceptances += write.quorum.accepted().size() + write.unproven;
    tally.already_held += write.already_stored;
    // Relays that answer Conflict already hold the envelope, so the re-send counts as taken even
    // when the status is Failed; first_status stays unset in that case.
    if (status != ChatStatus::Failed || write.already_stored > 0) out.taken = true;
    if (id == retry.first_id && status != ChatStatus::Failed) out.first_status = status;
  }
  return out;
}

}  // namespace

FirstSetRetryTally first_set_retry_step_with(store::EncryptedDb& db, bool ghost, uint64_t now,
                                             const RetrySwarmSource& swarm, const RandomU64& random,
                                             std::stop_token stop) {
  FirstSetRetryTally tally;
  auto contacts = store::list_crypto_contacts(db);
  if (!contacts) return tally;
  for (const store::CryptoContactListItem& contact : *contacts) {
    if (stop.stop_requested()) return tally;
    const std::string& contact_id = contact.contact_id;
    std::optional<FirstSetRetry> retry = load_first_set_retry(db, contact_id);
    if (!retry) continue;
    std::optional<std::vector<base::Bytes>> sealed;
    if (!retry_over(db, contact, *retry, now)) sealed = decoded_envelopes(*retry);
    if (!sealed) {
      first_set_retry_clear(db, contact_id);
      ++tally.cleared;
      continue;
    }
    // Comes after the removal above, so a retry that is over is cleared even in ghost mode or
    // before it is due.
    if (retry->next_due_unix > now || ghost) continue;

    std::optional<Resend> sent =
        resend(db, *retry, std::move(*sealed), swarm(contact_id, retry->mailbox), tally, stop);
    if (!sent) return tally;
    // Attempts rise only for a re-send that was taken, so a swarm out of reach does not use up the
    // counted re-sends; such a retry ends by its age instead.
    uint64_t base_delay = kFirstSetUntakenDelaySecs;
    if (sent->taken) {
      ++retry->attempts;
      base_delay = first_set_resend_base_delay(retry->attempts);
      ++tally.resent;
    } else {
      ++tally.not_taken;
    }
    retry->next_due_unix = now + jittered_delay(base_delay, random());
    // The last counted re-send clears the record at once: with a limit of 12, attempts go from 11
    // to 12, and both resent and cleared go up.
    if (retry->attempts >= kFirstSetMostResends) {
      first_set_retry_clear(db, contact_id);
      ++tally.cleared;
    } else {
      save_first_set_retry(db, contact_id, *retry);
    }
    // Works on the loaded copy, so the row is raised even when the record has just been cleared.
    if (sent->first_status) {
      first_set_retry_lift_status(db, retry->chat_id, retry->first_id, *sent->first_status);
    }
  }
  return tally;
}

FirstSetRetryTally first_set_retry_step(store::EncryptedDb& db,
                                        const messenger_relay_client::TransportConfig& transport,
                                        uint64_t now, std::stop_token stop,
                                        const RandomU64& random) {
  auto swarm = [&](std::string_view contact_id, std::string_view mailbox) -> RetrySwarm {
    // Shared, because the clients must live on inside the returned write, and std::function needs
    // a callable that can be copied.
    auto clients =
        std::make_shared<SwarmClients>(contact_swarm_clients(db, contact_id, mailbox, transport));
    if (clients->clients.empty()) return {};
    const uint32_t ttl = relay_term_cache::for_relays(db, clients->clients, stop);
    auto write = [&db, clients, stop](const messenger_relay_protocol::EnqueueRequest& request) {
      return enqueue_prepared_over_swarm(
          std::span<const messenger_relay_client::RelayClient>(clients->clients),
          clients->relay_keys, db, request, stop);
    };
    return {std::move(write), ttl};
  };
  return first_set_retry_step_with(db, transport.require_tls_hops, now, swarm, random, stop);
}

}  // namespace messenger_app::messaging
