/*
 * Sorts what the relays of a swarm answered to an enqueue request and turns the totals into a chat
 * status. A relay's answers are gathered in a RelayAnswers, count_answers moves them into the
 * quorum and the tally, and classify_write judges the result. A receipt that the quorum records
 * counts as proof; a plain success, or a receipt it turns down, is only unproven.
 */
#include "messenger_app/swarm_write/swarm_write.h"

#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/receipts/receipt_retry.h"

namespace messenger_app::messaging {

// With two required, two accepted receipts give AcceptedByRelay; one receipt, or none but one
// unproven success, gives Degraded; nothing at all gives Failed. Unproven successes never make up
// for a missing receipt.
ChatStatus classify_write(const relay_receipts::WriteQuorum& quorum, uint64_t unproven) {
  if (quorum.accepted().size() >= quorum.required()) return ChatStatus::AcceptedByRelay;
  if (!quorum.accepted().empty() || unproven > 0) return ChatStatus::Degraded;
  return ChatStatus::Failed;
}

messenger_relay_client::RelayClientError telling_refusal(
    const std::optional<messenger_relay_client::RelayClientError>& earlier,
    const messenger_relay_client::RelayClientError& later) {
  using Kind = messenger_relay_client::RelayClientError::Kind;
  if (!earlier) return later;
  const bool earlier_answered = earlier->kind() != Kind::RelayUnavailable;
  const bool later_answered = later.kind() != Kind::RelayUnavailable;
  if (earlier_answered != later_answered) return later_answered ? later : *earlier;
  // Of two silences, one after the request may have gone tells that the message may arrive.
  if (!earlier_answered && earlier->may_have_arrived() != later.may_have_arrived())
    return later.may_have_arrived() ? later : *earlier;
  // Reached when both answered or both silences are alike. The longer wait wins, so 30 and then 60
  // seconds keeps the later error; on a tie the earlier one stays.
  return later.retry_after_secs() > earlier->retry_after_secs() ? later : *earlier;
}

relay_receipts::EnvelopeBinding envelope_binding(
    const messenger_relay_protocol::EnqueueRequest& request) {
  const auto& header = request.envelope.header;
  return {header.recipient_mailbox, header.envelope_id, header.nonce};
}

namespace swarm_write_detail {

void notice_mailbox_available(receipt_retry::MailboxNotices& notices,
                              const messenger_relay_protocol::EnqueueRequest& request,
                              std::string_view base) {
  notices.available(request.envelope.header.recipient_mailbox, base, unix_now_secs());
}

// Returns true only for a refusal that no rule settles and that the relay did answer; the other
// outcomes are noted in answers and give false.
bool take_first_answer(
    base::Result<relay_receipts::EnqueueResponseV2, messenger_relay_client::RelayClientError> first,
    const WriteRules& rules, RelayAnswers& answers) {
  using Kind = messenger_relay_client::RelayClientError::Kind;
  if (first) {
    answers.receipts.push_back(std::move(first->receipt));
    return false;
  }
  // Comes before refused is set, so a conflict counted as stored leaves no refusal behind.
  if (rules.conflict_is_stored && first.error().kind() == Kind::Conflict) {
    ++answers.already_stored;
    return false;
  }
  // Set ahead of the token and silence checks, so the error stays on record when they return false
  // and take_plain_answer can weigh it against a later one.
  answers.refused = first.error();
  if (rules.spend_tokens && first.error().kind() == Kind::Unauthorized) {
    answers.wants_token = true;
    return false;
  }
  if (first.error().unanswered()) {
    answers.unanswered = true;
    return false;
  }
  return true;
}

void take_plain_answer(const base::Result<messenger_relay_protocol::EnqueueResponse,
                                          messenger_relay_client::RelayClientError>& plain,
                       RelayAnswers& answers) {
  if (plain) {
    ++answers.plain;
  } else {
    answers.refused = telling_refusal(answers.refused, plain.error());
  }
}

void count_answers(const RelayAnswers& answers, relay_receipts::WriteQuorum& quorum, Tally& tally) {
  for (const auto& receipt : answers.receipts) {
    if (!quorum.record(receipt)) ++tally.unproven;
  }
  tally.unproven += answers.plain;
  tally.already_stored += answers.already_stored;
}

std::optional<messenger_relay_protocol::EnqueueToken> token_for_relay(
    messenger_store::EncryptedDb& db, const WriteRules& rules,
    std::optional<messenger_relay_protocol::EnqueueToken>& held) {
  // Without hold_token each call attaches a token of its own and held is left alone. With it, the
  // first token obtained is given to later calls too; while held is empty, the next call tries
  // again.
  if (!rules.hold_token) return attach_token(db);
  if (!held) held = attach_token(db);
  return held;
}

}  // namespace swarm_write_detail

void count_detached(std::span<const std::optional<swarm_write_detail::RelayAnswers>> answered,
                    DetachedWrite& write) {
  swarm_write_detail::Tally tally;
  for (size_t i = 0; i < answered.size() && i < write.moved.size(); ++i) {
    if (!answered[i]) continue;
    const size_t counted_before = write.write.quorum.accepted().size();
    const swarm_write_detail::Tally before = tally;
    swarm_write_detail::count_answers(*answered[i], write.write.quorum, tally);
    // Marks whether this relay changed a total: a recorded receipt or one more unproven or already
    // stored answer does, a bare refusal does not. A relay with no entry yet keeps its earlier
    // mark.
    write.moved[i] = write.write.quorum.accepted().size() != counted_before || tally != before;
  }
  // Assigned and not added, since the tally starts from zero in each call.
  write.write.unproven = tally.unproven;
}

ChatStatus replicate_and_classify(std::span<const messenger_relay_client::RelayClient> relays,
                                  std::span<const relay_receipts::RelayKey> relay_keys,
                                  messenger_store::EncryptedDb& db,
                                  const messenger_relay_protocol::EnqueueRequest& request,
                                  std::stop_token stop) {
  return replicate_and_classify_via(relays, relay_keys, db, request, stop);
}

// These explicit instantiations emit the templates for RelayClient here, so other code can link to
// them.
template uint64_t enqueue_over_swarm(std::span<const messenger_relay_client::RelayClient>,
                                     messenger_store::EncryptedDb&,
                                     const messenger_relay_protocol::EnqueueRequest&,
                                     relay_receipts::WriteQuorum&, std::stop_token);
template SwarmWrite enqueue_prepared_over_swarm(
    std::span<const messenger_relay_client::RelayClient>, std::span<const relay_receipts::RelayKey>,
    messenger_store::EncryptedDb&, const messenger_relay_protocol::EnqueueRequest&,
    std::stop_token);

}  // namespace messenger_app::messaging
