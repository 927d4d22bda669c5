#include "messenger_app/publication/prekey_delivery.h"

#include <algorithm>
#include <chrono>

#include "json/codec.h"
#include "messenger_app/delivery/fan_out.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_relay_client/onion_payload.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
using messenger_relay_client::RelayClientError;

proto::PrekeyBundleRecord with_share(const proto::PrekeyBundleRecord& record,
                                     std::vector<base::Bytes> share) {
  proto::PrekeyBundleRecord copy = record;
  copy.one_time_prekeys = std::move(share);
  return copy;
}

// What one relay made of its share in phase one: taken, or the error to report (nothing for a
// relay still silent when the hedge ended, which is left).
struct ShareOutcome {
  bool taken = false;
  std::optional<MessagingError> error;  // nothing: no relay was asked (no route)
};

// The two phases over any kind of target: `send(i, record, stop)` publishes a record to target i
// and answers its outcome; `keep(slot, error)` keeps the error to report. Phase one asks every
// target at once and leaves one still silent the `hedge` after another answered (a relay cut off
// costs the publication that, not its stall once for every relay); its share counts as not taken,
// as a stalled one always did. The errors are then kept in target order, as if the targets had been
// asked one after another. Phase two offers the shares not taken to the takers in order until one
// takes them.
template <class Send>
Result<void> publish_in_two_phases(size_t targets, const proto::PrekeyBundleRecord& record,
                                   std::optional<MessagingError>& last_error,
                                   std::chrono::milliseconds hedge, std::stop_token stop,
                                   Send&& send,
                                   void (*keep)(std::optional<MessagingError>&, MessagingError)) {
  auto shares = one_time_prekey_shares(record.one_time_prekeys, targets);
  const std::vector<std::optional<ShareOutcome>> outcomes = fan_out::ask_all_hedged<ShareOutcome>(
      targets, 1, hedge,
      [&](size_t i, std::stop_token ask_stop) -> std::optional<ShareOutcome> {
        ShareOutcome outcome = send(i, with_share(record, shares[i]), ask_stop);
        // A request the stop cut short is no answer.
        if (ask_stop.stop_requested()) return std::nullopt;
        return outcome;
      },
      stop);
  std::vector<size_t> accepted;
  std::vector<base::Bytes> leftovers;
  for (size_t i = 0; i < targets; ++i) {
    const std::optional<ShareOutcome>& outcome = outcomes[i];
    if (outcome && outcome->taken) {
      accepted.push_back(i);
      continue;
    }
    if (outcome && outcome->error) {
      keep(last_error, *outcome->error);
    } else if (!outcome && !last_error) {
      // Not finished: as a relay client says of a request it did not make.
      last_error = MessagingError::relay(RelayClientError::Kind::RelayUnavailable);
    }
    leftovers.insert(leftovers.end(), shares[i].begin(), shares[i].end());
  }
  if (!leftovers.empty()) {
    for (size_t i : accepted) {
      if (stop.stop_requested()) break;
      if (send(i, with_share(record, leftovers), stop).taken) break;
    }
  }
  if (!accepted.empty()) return base::ok();
  return base::fail(last_error.value_or(MessagingError(MessagingError::Kind::Crypto)));
}

}  // namespace

std::vector<std::vector<base::Bytes>> one_time_prekey_shares(std::span<const base::Bytes> keys,
                                                             size_t relay_count) {
  const size_t n = std::max<size_t>(relay_count, 1);
  std::vector<std::vector<base::Bytes>> shares(n);
  for (size_t i = 0; i < keys.size(); ++i) shares[i % n].push_back(keys[i]);
  return shares;
}

void keep_the_owner_refusal(std::optional<MessagingError>& slot, MessagingError error) {
  if (slot && slot->kind == MessagingError::Kind::Relay) {
    const auto* held = std::get_if<RelayClientError>(&slot->payload);
    if (held && held->kind() == RelayClientError::Kind::Unauthorized) return;
  }
  slot = std::move(error);
}

Result<void> publish_record_to_any(std::span<const messenger_relay_client::RelayClient> clients,
                                   base::ByteView owner_token,
                                   const proto::PrekeyBundleRecord& record, std::stop_token stop) {
  std::optional<MessagingError> last_error;
  const base::Bytes token(owner_token.begin(), owner_token.end());
  std::chrono::milliseconds hedge{0};
  for (const auto& client : clients) hedge = std::max(hedge, client.hedge());
  return publish_in_two_phases(
      clients.size(), record, last_error, hedge, stop,
      [&](size_t i, proto::PrekeyBundleRecord share, std::stop_token send_stop) {
        auto sent = clients[i].publish_prekeys({std::move(share), token}, send_stop);
        if (sent) return ShareOutcome{.taken = true};
        return ShareOutcome{.error = MessagingError::relay(sent.error())};
      },
      keep_the_owner_refusal);
}

std::optional<std::vector<OnionHop>> onion_route_ending_at(
    std::span<const std::string> bases, size_t exit,
    const messenger_relay_client::TransportConfig& transport, bool allow_onion,
    std::stop_token stop) {
  const size_t n = bases.size();
  if (exit >= n) return std::nullopt;
  std::vector<std::string> path;
  for (size_t j = 1; j <= std::min<size_t>(2, n - 1); ++j) path.push_back(bases[(exit + j) % n]);
  path.push_back(bases[exit]);
  auto route = build_onion_route_with_ttl(path, transport, allow_onion, std::move(stop));
  if (!route) return std::nullopt;
  return std::move(route->hops);
}

Result<void> publish_over_onion_route(const std::vector<OnionHop>& route,
                                      const messenger_relay_client::TransportConfig& transport,
                                      proto::PrekeyBundleRecord record, base::ByteView owner_token,
                                      std::stop_token stop) {
  proto::OnionTerminalRequest request{proto::OnionTerminalRequest::PublishPrekeys{
      std::move(record), base::Bytes(owner_token.begin(), owner_token.end())}};
  base::Bytes reply = TRY(onion_terminal_roundtrip(
      messenger_relay_client::onion_terminal_payload(request), route, transport, std::move(stop)));
  if (!wire_json::from_json<proto::PublishResponse>(base::ByteView(reply))) {
    return base::fail(MessagingError(MessagingError::Kind::Crypto));
  }
  return base::ok();
}

Result<void> publish_record_over_onion(base::ByteView owner_token, std::string_view mailbox,
                                       messenger_store::EncryptedDb& db,
                                       const messenger_relay_client::TransportConfig& transport,
                                       const proto::PrekeyBundleRecord& record,
                                       std::stop_token stop) {
  std::vector<std::string> bases = swarm_routing::swarm_bases(db, mailbox, transport.use_proxy)
                                       .value_or(std::vector<std::string>{});
  std::optional<MessagingError> last_error;
  // Each route is built once, in phase one, by the task of its exit relay.
  std::vector<std::optional<std::vector<OnionHop>>> routes(bases.size());
  auto result = publish_in_two_phases(
      bases.size(), record, last_error, messenger_relay_client::transport_timeouts(transport).hedge,
      stop,
      [&](size_t i, proto::PrekeyBundleRecord share, std::stop_token send_stop) {
        if (!routes[i])
          routes[i] = onion_route_ending_at(bases, i, transport, transport.use_proxy, send_stop);
        // No route is no answer of a relay: it leaves the reported error as it is.
        if (!routes[i]) return ShareOutcome{};
        auto sent = publish_over_onion_route(*routes[i], transport, std::move(share), owner_token,
                                             send_stop);
        if (sent) return ShareOutcome{.taken = true};
        return ShareOutcome{.error = sent.error()};
      },
      [](std::optional<MessagingError>& slot, MessagingError error) { slot = std::move(error); });
  if (!result && !last_error) {
    return base::fail(MessagingError::relay(
        RelayClientError{messenger_relay_client::RelayClientError::Kind::ProxyRequired}));
  }
  return result;
}

}  // namespace messenger_app::messaging
