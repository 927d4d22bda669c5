#include "messenger_app/publication/prekey_delivery.h"

#include <algorithm>

#include "json/codec.h"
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

// The two phases over any kind of target: `send` publishes a record to target i.
template <class Send>
Result<void> publish_in_two_phases(size_t targets, const proto::PrekeyBundleRecord& record,
                                   std::optional<MessagingError>& last_error,
                                   std::stop_token stop, Send&& send) {
  auto shares = one_time_prekey_shares(record.one_time_prekeys, targets);
  std::vector<size_t> accepted;
  std::vector<base::Bytes> leftovers;
  for (size_t i = 0; i < targets; ++i) {
    if (stop.stop_requested()) {
      // Not sent, as a relay client says of a request it did not make.
      if (!last_error) last_error = MessagingError::relay(RelayClientError::Kind::RelayUnavailable);
      leftovers.insert(leftovers.end(), shares[i].begin(), shares[i].end());
      continue;
    }
    auto sent = send(i, with_share(record, shares[i]));
    if (sent) {
      accepted.push_back(i);
    } else {
      leftovers.insert(leftovers.end(), shares[i].begin(), shares[i].end());
    }
  }
  if (!leftovers.empty()) {
    for (size_t i : accepted) {
      if (stop.stop_requested()) break;
      if (send(i, with_share(record, leftovers), /*leftovers=*/true)) break;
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
  return publish_in_two_phases(
      clients.size(), record, last_error, stop,
      [&](size_t i, proto::PrekeyBundleRecord share, bool leftovers = false) {
        auto sent = clients[i].publish_prekeys({std::move(share), token}, stop);
        if (!sent && !leftovers) keep_the_owner_refusal(last_error, MessagingError::relay(sent.error()));
        return sent.has_value();
      });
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
  std::vector<std::optional<std::vector<OnionHop>>> routes(bases.size());
  auto result = publish_in_two_phases(
      bases.size(), record, last_error, stop,
      [&](size_t i, proto::PrekeyBundleRecord share, bool leftovers = false) {
        if (!leftovers) routes[i] = onion_route_ending_at(bases, i, transport, transport.use_proxy, stop);
        if (!routes[i]) return false;
        auto sent = publish_over_onion_route(*routes[i], transport, std::move(share), owner_token, stop);
        if (!sent && !leftovers) last_error = sent.error();
        return sent.has_value();
      });
  if (!result && !last_error) {
    return base::fail(MessagingError::relay(
        RelayClientError{messenger_relay_client::RelayClientError::Kind::ProxyRequired}));
  }
  return result;
}

}  // namespace messenger_app::messaging
