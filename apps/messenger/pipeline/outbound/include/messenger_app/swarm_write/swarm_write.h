// Writing one sealed envelope to every relay of the recipient's swarm and judging the write by
// the relays' signed storage receipts: the relays side by side, the receipt-carrying enqueue
// first, an anti-spam token where a relay demands one, the plain enqueue as the fallback (not to
// a relay that gave no answer at all), at most three exchanges per relay. Every receipt goes
// through a write quorum that counts only valid receipts from distinct expected relays; a relay
// that took the envelope without such a receipt is "unproven". Each relay whose counts moved tells
// the receipt retry that the mailbox is reachable there (the contacts concerned looked up once per
// write). Generic over EnqueueTransport. Blocking calls on the caller's thread (the messaging
// worker) with its store handle, the exchanges themselves on a window's threads; a raised stop
// abandons the exchanges in flight and the answers not yet counted.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/enqueue_transport.h"
#include "messenger_app/delivery/fan_out.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"
#include "relay_receipts/write_quorum.h"

namespace messenger_app::messaging {

// The write classification: AcceptedByRelay once the quorum counted its required number of
// relays, Degraded with at least one counted relay or one unproven relay, else Failed.
ChatStatus classify_write(const relay_receipts::WriteQuorum& quorum, uint64_t unproven);

// What a receipt for the request's envelope must name: its mailbox, its envelope id and the
// hash of its header nonce.
relay_receipts::EnvelopeBinding envelope_binding(
    const messenger_relay_protocol::EnqueueRequest& request);

// The outcome of a write that made its own quorum. `already_stored` counts the relays that
// answered that they already hold this envelope id (409); `refusal` is what the relays that
// took nothing answered (telling_refusal), for a sender that decides when to try again.
struct SwarmWrite {
  relay_receipts::WriteQuorum quorum;
  uint64_t unproven = 0;
  uint64_t already_stored = 0;
  std::optional<messenger_relay_client::RelayClientError> refusal;
};

// Of two refusals, the one that tells more: a relay's own answer over an unreachable relay,
// of two unreachable ones the one whose request may have arrived, then the longer Retry-After;
// the earlier one when neither tells more.
messenger_relay_client::RelayClientError telling_refusal(
    const std::optional<messenger_relay_client::RelayClientError>& earlier,
    const messenger_relay_client::RelayClientError& later);

namespace swarm_write_detail {

// How one of the three writes treats a relay's refusal.
struct WriteRules {
  bool spend_tokens = false;        // 401/403: pay with an anti-spam token
  bool hold_token = false;          // one token for the whole write rather than one per relay
  bool conflict_is_stored = false;  // 409: the relay holds the envelope; no plain enqueue
};

// The relays that took the envelope without a counted receipt, those that already held it, and
// the telling refusal of those that took nothing. Two tallies are equal by their counts.
struct Tally {
  uint64_t unproven = 0;
  uint64_t already_stored = 0;
  std::optional<messenger_relay_client::RelayClientError> refusal;
  bool operator==(const Tally& other) const {
    return unproven == other.unproven && already_stored == other.already_stored;
  }
};

// Tells the receipt retry that the request's mailbox was reachable on the relay at `base`.
void notice_mailbox_available(receipt_retry::MailboxNotices& notices,
                              const messenger_relay_protocol::EnqueueRequest& request,
                              std::string_view base);
// The token for a relay that demands one: the held one, else one from the pool (kept as the
// held one under `hold_token`). None when the pool is empty or cannot be read.
std::optional<messenger_relay_protocol::EnqueueToken> token_for_relay(
    messenger_store::EncryptedDb& db, const WriteRules& rules,
    std::optional<messenger_relay_protocol::EnqueueToken>& held);

// What one relay answered, before the quorum counts it.
struct RelayAnswers {
  std::vector<relay_receipts::StorageReceiptV1> receipts;  // of receipt-carrying enqueues taken
  uint64_t plain = 0;                                      // plain enqueues taken
  uint64_t already_stored = 0;                             // 409s under conflict_is_stored
  bool wants_token = false;  // 401/403 under spend_tokens: the caller may pay and ask again
  bool unanswered = false;   // the relay gave no answer at all
  // The telling refusal among its answers (telling_refusal); nothing when it refused none.
  std::optional<messenger_relay_client::RelayClientError> refused;
};

// exchange_with in its two steps, for a caller that sends many copies' requests together: what
// the receipt-carrying enqueue's answer says, true when the plain enqueue is to be asked next;
// and what the plain enqueue's answer adds.
bool take_first_answer(
    base::Result<relay_receipts::EnqueueResponseV2, messenger_relay_client::RelayClientError> first,
    const WriteRules& rules, RelayAnswers& answers);
void take_plain_answer(const base::Result<messenger_relay_protocol::EnqueueResponse,
                                          messenger_relay_client::RelayClientError>& plain,
                       RelayAnswers& answers);

// The exchanges with one relay over its own request, which touch no store: the
// receipt-carrying enqueue, and after its refusal the plain one, except that a relay that gave
// no answer at all is not waited on twice, and one that demands a token under `spend_tokens`
// is left for the caller to pay.
template <EnqueueTransport T>
RelayAnswers exchange_with(const T& relay, const messenger_relay_protocol::EnqueueRequest& own,
                           const WriteRules& rules, std::stop_token stop) {
  RelayAnswers answers;
  if (take_first_answer(relay.enqueue_envelope_v2(own, stop), rules, answers))
    take_plain_answer(relay.enqueue_envelope(own, stop), answers);
  return answers;
}

// The same pair again over a copy of the relay's request that carries a paid token.
template <EnqueueTransport T>
RelayAnswers paid_exchange(const T& relay, const messenger_relay_protocol::EnqueueRequest& paid,
                           const WriteRules& rules, std::stop_token stop) {
  WriteRules unpaid = rules;
  unpaid.spend_tokens = false;  // one payment per relay
  return exchange_with(relay, paid, unpaid, stop);
}

// Counts one relay's answers: each receipt into the quorum, one it refuses as unproven.
void count_answers(const RelayAnswers& answers, relay_receipts::WriteQuorum& quorum, Tally& tally);

// How long the relays of a write are waited for once one of them answered: the relays' own
// hedge (RelayClient::hedge), the longest among them; nothing for a stand-in that has none,
// whose relays are all waited for.
template <EnqueueTransport T>
std::optional<std::chrono::milliseconds> swarm_hedge(std::span<const T> relays) {
  if constexpr (requires(const T& relay) {
                  { relay.hedge() } -> std::convertible_to<std::chrono::milliseconds>;
                }) {
    std::chrono::milliseconds longest{0};
    for (const T& relay : relays)
      longest = std::max<std::chrono::milliseconds>(longest, relay.hedge());
    return longest;
  } else {
    return std::nullopt;
  }
}

// Every relay of the swarm side by side (a whole swarm at once), and once one answered the
// others for at most the swarm's hedge: a relay cut off costs the hedge, and is left without
// an answer. The relays' own requests are made, their answers counted (in the relays' order),
// their tokens paid and their notices given on the caller's thread with its store handle, the
// exchanges on the fan-out's threads. A relay that demands a token is paid (unless it is the
// personal relay whose invite must be renewed: a token would not help) and asked again on the
// caller's thread.
template <EnqueueTransport T>
void write_to_swarm(std::span<const T> relays, messenger_store::EncryptedDb& db,
                    const messenger_relay_protocol::EnqueueRequest& request,
                    relay_receipts::WriteQuorum& quorum, Tally& tally, const WriteRules& rules,
                    std::stop_token stop) {
  std::vector<std::string> bases;
  for (const T& relay : relays) bases.emplace_back(relay.base());
  const std::vector<messenger_relay_protocol::EnqueueRequest> own =
      enqueue_requests_for_relays(db, bases, request);
  const std::optional<std::chrono::milliseconds> hedge = swarm_hedge(relays);
  // How each relay that gave no answer went silent (each task writes its own slot; all are
  // joined before the answers are read).
  std::vector<std::optional<messenger_relay_client::RelayClientError>> silences(relays.size());
  std::vector<std::optional<RelayAnswers>> answered = fan_out::ask_all_hedged<RelayAnswers>(
      relays.size(), hedge ? 1 : 0, hedge.value_or(std::chrono::milliseconds(0)),
      [&](size_t i, std::stop_token task_stop) -> std::optional<RelayAnswers> {
        RelayAnswers answers = exchange_with(relays[i], own[i], rules, task_stop);
        if (!answers.unanswered) return answers;
        silences[i] = answers.refused;
        return std::nullopt;
      },
      stop);
  if (stop.stop_requested()) return;
  // A held token is dropped with the write, never put back: a relay may have spent it.
  std::optional<messenger_relay_protocol::EnqueueToken> held;
  receipt_retry::MailboxNotices notices(db);
  for (size_t i = 0; i < relays.size(); ++i) {
    // One left by the hedge had its request under way: the relay may still take it.
    const RelayAnswers answers = answered[i].value_or(
        RelayAnswers{.unanswered = true,
                     .refused = silences[i].value_or(
                         messenger_relay_client::RelayClientError::no_answer_after_sending())});
    const size_t counted_before = quorum.accepted().size();
    const Tally before = tally;
    const std::string_view base = relays[i].base();
    count_answers(answers, quorum, tally);
    std::optional<messenger_relay_client::RelayClientError> refused = answers.refused;
    if (answers.wants_token && !personal_relay_invite_needs_renewal_at(db, base)) {
      if (auto token = token_for_relay(db, rules, held)) {
        messenger_relay_protocol::EnqueueRequest paid = own[i];
        paid.token = std::move(token);
        const RelayAnswers again = paid_exchange(relays[i], paid, rules, stop);
        count_answers(again, quorum, tally);
        if (again.refused) refused = telling_refusal(refused, *again.refused);
      }
    }
    if (stop.stop_requested()) return;
    if (quorum.accepted().size() != counted_before || tally != before) {
      notice_mailbox_available(notices, request, base);
    } else if (refused) {
      tally.refusal = telling_refusal(tally.refusal, *refused);
    }
  }
}

// A write under its own quorum from the swarm's keys and the request's binding.
template <EnqueueTransport T>
SwarmWrite write_with_own_quorum(std::span<const T> relays,
                                 std::span<const relay_receipts::RelayKey> relay_keys,
                                 messenger_store::EncryptedDb& db,
                                 const messenger_relay_protocol::EnqueueRequest& request,
                                 const WriteRules& rules, std::stop_token stop) {
  relay_receipts::WriteQuorum quorum(relay_keys, envelope_binding(request));
  Tally tally;
  write_to_swarm(relays, db, request, quorum, tally, rules, stop);
  return {std::move(quorum), tally.unproven, tally.already_stored, tally.refusal};
}

}  // namespace swarm_write_detail

// The first delivery of a freshly sealed envelope into the caller's quorum (made from the
// swarm's relay keys and envelope_binding(request)). Every relay is tried, also after the
// quorum is met; each relay that demands a token is paid with a token of its own. The unproven
// count.
template <EnqueueTransport T>
uint64_t enqueue_over_swarm(std::span<const T> relays, messenger_store::EncryptedDb& db,
                            const messenger_relay_protocol::EnqueueRequest& request,
                            relay_receipts::WriteQuorum& quorum, std::stop_token stop = {}) {
  swarm_write_detail::Tally tally;
  swarm_write_detail::write_to_swarm(relays, db, request, quorum, tally, {.spend_tokens = true},
                                     stop);
  return tally.unproven;
}

// The write of an envelope sealed earlier: its own quorum, at most one token for the whole
// write, and relays that already hold the envelope counted apart.
template <EnqueueTransport T>
SwarmWrite enqueue_prepared_over_swarm(std::span<const T> relays,
                                       std::span<const relay_receipts::RelayKey> relay_keys,
                                       messenger_store::EncryptedDb& db,
                                       const messenger_relay_protocol::EnqueueRequest& request,
                                       std::stop_token stop = {}) {
  return swarm_write_detail::write_with_own_quorum(
      relays, relay_keys, db, request,
      {.spend_tokens = true, .hold_token = true, .conflict_is_stored = true}, stop);
}

// A write of group, channel and self-test sends whose store work the caller does: each relay's
// own request made beforehand (enqueue_requests_for_relays, in the relays' order), and the relays
// whose counts moved reported instead of noticed. It touches no store, so that writes of
// several copies may run side by side; the caller then tells the receipt retry of the relays in
// `moved`.
struct DetachedWrite {
  SwarmWrite write;
  std::vector<bool> moved;  // by relay
};

// Counts into `write` the answers of its relays, in the relays' order (none for a relay that gave
// no answer).
void count_detached(std::span<const std::optional<swarm_write_detail::RelayAnswers>> answered,
                    DetachedWrite& write);

// The write of group, channel and self-test sends: its own quorum, no token, nothing asked of
// the personal relay; every refusal of the receipt-carrying enqueue falls back to the plain one.
template <EnqueueTransport T>
ChatStatus replicate_and_classify_via(std::span<const T> relays,
                                      std::span<const relay_receipts::RelayKey> relay_keys,
                                      messenger_store::EncryptedDb& db,
                                      const messenger_relay_protocol::EnqueueRequest& request,
                                      std::stop_token stop = {}) {
  SwarmWrite write =
      swarm_write_detail::write_with_own_quorum(relays, relay_keys, db, request, {}, stop);
  return classify_write(write.quorum, write.unproven);
}

ChatStatus replicate_and_classify(std::span<const messenger_relay_client::RelayClient> relays,
                                  std::span<const relay_receipts::RelayKey> relay_keys,
                                  messenger_store::EncryptedDb& db,
                                  const messenger_relay_protocol::EnqueueRequest& request,
                                  std::stop_token stop = {});

extern template uint64_t enqueue_over_swarm(std::span<const messenger_relay_client::RelayClient>,
                                            messenger_store::EncryptedDb&,
                                            const messenger_relay_protocol::EnqueueRequest&,
                                            relay_receipts::WriteQuorum&, std::stop_token);
extern template SwarmWrite enqueue_prepared_over_swarm(
    std::span<const messenger_relay_client::RelayClient>, std::span<const relay_receipts::RelayKey>,
    messenger_store::EncryptedDb&, const messenger_relay_protocol::EnqueueRequest&,
    std::stop_token);

}  // namespace messenger_app::messaging
