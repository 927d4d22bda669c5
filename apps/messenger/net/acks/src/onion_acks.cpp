/*
 * Plans acknowledgement batches by wrapping trial packets and comparing their lengths, then sends
 * the batches in turn. `ack_own_over_onion` removes repeats, has `onion_ack_batches` split the ids
 * against the reference request, and builds each batch with the same `onion_ack_payload` and hops
 * that the plan measured.
 */
#include "messenger_app/acks/onion_acks.h"

#include <utility>

#include "json/codec.h"
#include "messenger_app/acks/mailbox_acks.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_relay_client/onion_payload.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/onion.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
namespace onion = messenger_registration::onion;

MessagingError crypto() { return MessagingError(MessagingError::Kind::Crypto); }

}  // namespace

base::Bytes onion_ack_payload(std::string_view mailbox, const base::Bytes& owner_token,
                              std::span<const std::string> ids) {
  proto::AckRequest ack{std::string(mailbox), owner_token, {ids.begin(), ids.end()}};
  return messenger_relay_client::onion_terminal_payload({std::move(ack)});
}

Result<OnionAckPlan> onion_ack_batches(const std::vector<onion::OnionHop>& hops,
                                       std::string_view mailbox, const base::Bytes& owner_token,
                                       std::span<const std::string> ids,
                                       base::ByteView reference) {
  auto reference_packet = onion::wrap_with_reply(hops, reference);
  if (!reference_packet) return base::fail(crypto());
  const size_t limit = reference_packet->packet.size();
  // Measures a trial packet over the same hops as the reference. A candidate that cannot be
  // wrapped counts as not fitting.
  auto fits = [&](std::span<const std::string> candidate) {
    auto wrapped = onion::wrap_with_reply(hops, onion_ack_payload(mailbox, owner_token, candidate));
    return wrapped && wrapped->packet.size() <= limit;
  };

  OnionAckPlan plan;
  std::vector<std::string> current;
  for (const std::string& id : ids) {
    // Example with room for two ids: a and b fit, c does not, so c is taken back, {a, b} is closed
    // and c starts the next batch, which is added after the loop.
    current.push_back(id);
    if (fits(current)) continue;
    current.pop_back();
    if (!current.empty()) plan.batches.push_back(std::exchange(current, {}));
    // An id that did not fit in company is tried alone. An oversized id still closes the batch
    // before it, so a, an oversized id and b give {a} and {b}.
    if (fits(std::span(&id, 1))) {
      current.push_back(id);
    } else {
      plan.oversized.push_back(id);
    }
  }
  if (!current.empty()) plan.batches.push_back(std::move(current));
  return plan;
}

Result<std::vector<std::string>> ack_own_over_onion(
    std::span<const std::string> ids, const std::vector<onion::OnionHop>& hops,
    const messenger_relay_client::TransportConfig& transport, std::string_view mailbox,
    const base::Bytes& owner_token, base::ByteView reference, std::stop_token stop) {
  std::vector<std::string> distinct = own_acks(ids);
  // Returns before planning, so an empty list succeeds even if the hops could not be wrapped.
  if (distinct.empty()) return distinct;
  OnionAckPlan plan = TRY(onion_ack_batches(hops, mailbox, owner_token, distinct, reference));
  std::vector<std::string> acknowledged;
  for (std::vector<std::string>& batch : plan.batches) {
    base::Bytes reply = TRY(onion_terminal_roundtrip(onion_ack_payload(mailbox, owner_token, batch),
                                                     hops, transport, stop));
    if (!wire_json::from_json<proto::AckResponse>(base::ByteView(reply))) {
      return base::fail(crypto());
    }
    // The ids are moved out only here, after the payload was built from `batch`.
    acknowledged.insert(acknowledged.end(), std::make_move_iterator(batch.begin()),
                        std::make_move_iterator(batch.end()));
  }
  return acknowledged;
}

}  // namespace messenger_app::messaging
