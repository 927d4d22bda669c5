/*
 * Records which ids the relays of a pass acknowledged and turns the gaps into requests. `own_acks`
 * drops repeated ids before a single acknowledgement is built, `AckRound::note` files results by
 * relay slot, and `fan_out_acks` asks `missing_on` for each slot's remainder. Slots are matched by
 * index alone, so the client list must keep the order used when noting.
 */
#include "messenger_app/acks/mailbox_acks.h"

#include <algorithm>
#include <utility>

#include "messenger_app/delivery/fan_out.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

proto::AckRequest ack_request(std::string_view mailbox, const base::Bytes& owner_token,
                              std::vector<std::string> ids) {
  return {std::string(mailbox), owner_token, std::move(ids)};
}

}  // namespace

std::vector<std::string> own_acks(std::span<const std::string> ids) {
  // The views point into `ids`, not into `kept`, whose strings may move when the vector grows.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> kept;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) kept.push_back(id);
  }
  return kept;
}

AckRound::AckRound(size_t relay_slots) : acked_by_slot_(relay_slots) {}

void AckRound::note(size_t slot,
                    const base::Result<std::vector<std::string>, RelayClientError>& outcome) {
  if (!outcome) return;
  for (const std::string& id : *outcome) {
    // `all_` decides whether an id is new and `ordered_` holds its place, so the two must grow
    // together.
    if (all_.insert(id).second) ordered_.push_back(id);
    if (slot < acked_by_slot_.size()) acked_by_slot_[slot].insert(id);
  }
}

std::vector<std::string> AckRound::missing_on(size_t slot) const {
  if (slot >= acked_by_slot_.size()) return ordered_;
  std::vector<std::string> missing;
  for (const std::string& id : ordered_) {
    if (!acked_by_slot_[slot].contains(id)) missing.push_back(id);
  }
  return missing;
}

base::Result<std::vector<std::string>, RelayClientError> ack_own_on(
    const RelayClient& client, std::string_view mailbox, const base::Bytes& owner_token,
    std::span<const std::string> ids, std::stop_token stop) {
  std::vector<std::string> distinct = own_acks(ids);
  if (distinct.empty()) return distinct;
  // The request gets a copy of `distinct`, since the list itself is returned once the relay has
  // accepted it.
  TRY(client.ack_envelope(ack_request(mailbox, owner_token, distinct), std::move(stop)));
  return distinct;
}

void fan_out_acks(std::span<const std::optional<RelayClient>> clients, std::string_view mailbox,
                  const base::Bytes& owner_token, const AckRound& round, std::stop_token stop) {
  struct Task {
    const RelayClient* client;
    proto::AckRequest request;
  };
  std::vector<Task> tasks;
  for (size_t slot = 0; slot < clients.size(); ++slot) {
    if (!clients[slot]) continue;
    std::vector<std::string> missing = round.missing_on(slot);
    if (missing.empty()) continue;
    // The task points at a client inside `clients`, so the caller must keep that list alive until
    // this call returns.
    tasks.push_back({&*clients[slot], ack_request(mailbox, owner_token, std::move(missing))});
  }
  if (tasks.empty()) return;
  std::chrono::milliseconds hedge{0};
  // The longest hedge among the relays asked applies to the whole call: 200 ms and 500 ms give 500
  // ms.
  for (const Task& task : tasks) hedge = std::max(hedge, task.client->hedge());
  // A relay that said nothing at all gives no answer: it starts no grace for the others.
  fan_out::ask_all_within_hedged<bool>(
      tasks.size(), kAckFanOutDeadline, hedge,
      [&](size_t i, std::stop_token task_stop) -> std::optional<bool> {
        auto acked = tasks[i].client->ack_envelope(tasks[i].request, std::move(task_stop));
        if (!acked && acked.error().unanswered()) return std::nullopt;
        // An error that is still an answer yields `false`, not nullopt, and so counts as answered.
        return acked.has_value();
      },
      std::move(stop));
}

}  // namespace messenger_app::messaging
