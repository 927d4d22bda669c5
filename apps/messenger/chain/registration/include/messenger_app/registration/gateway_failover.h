// Reading the chain from a profile's gateways in order: each read classified as done, worth
// another gateway, or refused with a fixed Russian text; the failover routine over the targets;
// its instances for the network parameters, the staked relay list and the handle price ladder;
// and the worker's relay-list read of one gateway, which a raised stop ends at once. Reads
// block their thread and hold no database handle: callers read the targets under their lock,
// release it, and take it again only to note the gateway that answered.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::registration {

namespace gw = messenger_gateway_client;

// The user's text for a gateway refusal: dedicated texts for a 404 without a reason, a
// transaction still in the mempool and the chain refusals, the debug form for the rest.
std::string gateway_refusal_ru(const gw::GatewayError& error);

namespace read_steps {
template <class T>
struct Done {
  T value;
};
// Another gateway may answer.
struct TryNext {
  std::string text;
};
// Another gateway would not change the answer.
struct Refused {
  std::string text;
};
}  // namespace read_steps

template <class T>
using ReadStep = std::variant<read_steps::Done<T>, read_steps::TryNext, read_steps::Refused>;

// Done with the value; for an error its refusal text, TryNext when the read is retryable.
template <class T>
ReadStep<T> read_step(base::Result<T, gw::GatewayError> read) {
  if (read) return read_steps::Done<T>{std::move(read).value()};
  std::string text = gateway_refusal_ru(read.error());
  if (read.error().is_retryable_read()) return read_steps::TryNext{std::move(text)};
  return read_steps::Refused{std::move(text)};
}

// "шлюзы недоступны: ни один из {count} не ответил по существу (…) — последний {last}".
std::string every_gateway_unavailable(size_t count, std::string_view last_failure);

// The value with the target that gave it. Targets are tried in order until one is Done or
// Refused; a Refused target's text ends it at once as "{target}: {text}".
template <class T, class Attempt>
base::Result<std::pair<T, std::string>, std::string> gateway_failover(
    std::span<const std::string> targets, Attempt&& attempt) {
  if (targets.empty()) return base::fail(std::string(kNoGatewayConfigured));
  std::string last_failure;
  for (const std::string& target : targets) {
    ReadStep<T> step = attempt(target);
    if (auto* done = std::get_if<read_steps::Done<T>>(&step))
      return std::pair(std::move(done->value), target);
    if (auto* refused = std::get_if<read_steps::Refused>(&step))
      return base::fail(target + ": " + refused->text);
    last_failure = target + ": " + std::get<read_steps::TryNext>(step).text;
  }
  return base::fail(every_gateway_unavailable(targets.size(), last_failure));
}

// One target's read through the first-contact client builder (the remembered pin applied); a
// client that cannot be built refuses the target with the error's debug form.
template <class T, class Read>
ReadStep<T> gateway_read_attempt(std::string_view target,
                                 const messenger_relay_client::TransportConfig& transport,
                                 Read&& read) {
  auto client = first_contact::gateway_client(target, transport);
  if (!client) return read_steps::Refused{gw::debug(client.error())};
  return read_step<T>(read(*client));
}

base::Result<std::pair<gw::NetworkParams, std::string>, std::string> network_params_failover(
    std::span<const std::string> targets, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});
base::Result<std::pair<gw::RelayList, std::string>, std::string> network_relays_failover(
    std::span<const std::string> targets, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

// The handle price ladder ("/tavid/ladder") of the first target that answers one that passes the
// ladder checks; a ladder that fails them ends the walk at once, no other gateway asked.
base::Result<std::pair<gw::tavid_ladder::TavidLadder, std::string>, std::string>
tavid_ladder_failover(std::span<const std::string> targets,
                      const messenger_relay_client::TransportConfig& transport,
                      std::stop_token stop = {});

namespace relay_list_reads {
// The debug form of the gateway error, of a client build as of the read.
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};
}  // namespace relay_list_reads
using WorkerRelayListRead =
    std::variant<gw::RelayList, relay_list_reads::Failed, relay_list_reads::Cancelled>;

// The relay-list job of the messaging worker: one gateway, no failover. A stop raised before or
// during the read wins over its result; the request is aborted, not waited for.
WorkerRelayListRead worker_relay_list_read(std::string_view base,
                                           const messenger_relay_client::TransportConfig& transport,
                                           std::stop_token stop);

}  // namespace messenger_app::registration
