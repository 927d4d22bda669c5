/*
 * Fetches the chain's descriptor anchors and the descriptors meant to match them, and keeps the
 * schedule for asking members again. The anchors come first, because the harvest, the direct asks
 * and MemberRetries all work from them. In a pass, for_gateway picks the members to look for at
 * the gateway, due picks those to ask alone, and note records the result after the descriptors
 * were accepted. The pointers that due returns lead into the ChainAnchors it was given, which must
 * outlive them.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <variant>

#include "http/capped_body.h"
#include "http/client.h"
#include "json/codec.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_relay_server/descriptor_refresh.h"

namespace messenger_relay_server::roster_descriptors {

namespace {

using messenger_gateway_client::GatewayClient;
using messenger_registration::descriptor::AddrKind;

// A member's own descriptor route, how long its answer may take and how large it may be.
constexpr std::string_view kMemberDescriptorPath = "/v1/relay/descriptor";
constexpr std::chrono::milliseconds kMemberAskTimeout{10000};
constexpr uint64_t kMemberDescriptorCap = 64 * 1024;
namespace boundary = messenger_gateway_client::roster_boundary;

AnchorSource gateway_failed(std::string text) {
  return {AnchorSource::Kind::Gateway, std::move(text)};
}

base::Result<ChainAnchors, AnchorSource> from_roster_v2(const GatewayClient& client,
                                                        const std::vector<IdentityKey>& verified,
                                                        std::stop_token stop) {
  auto roster = client.roster_v2(std::move(stop));
  if (!roster) return base::fail(gateway_failed(messenger_gateway_client::display(roster.error())));
  return anchors_from_roster_v2(*roster, verified);
}

// The boundary answer is preferred, as it already holds the roster to read anchors from. NotYet
// falls back to the current roster v2, a missing route does so only under the condition below, and
// Failed is returned as an error.
base::Result<ChainAnchors, AnchorSource> chain_anchors(const GatewayClient& client,
                                                       const std::vector<IdentityKey>& verified,
                                                       std::stop_token stop) {
  auto reply =
      client.roster_boundary(messenger_registration::roster::release_roster_networks(), stop);
  if (!reply) return base::fail(gateway_failed(messenger_gateway_client::display(reply.error())));
  if (auto* answer = std::get_if<boundary::RosterBoundaryAnswer>(&*reply)) {
    return anchors_from_roster_v2(answer->roster, verified);
  }
  const auto& refusal = std::get<boundary::BoundaryRefusal>(*reply);
  switch (refusal.kind) {
    case boundary::BoundaryRefusal::Kind::NotYet:
      return from_roster_v2(client, verified, stop);
    case boundary::BoundaryRefusal::Kind::RouteUnsupported: {
      // An older gateway: the roster v2 stands in only while the chain names no anchor, since
      // its TREP records are the tip's and not the boundary's.
      auto anchor = client.roster_anchor(stop);
      if (!anchor) {
        return base::fail(gateway_failed(messenger_gateway_client::display(anchor.error())));
      }
      // The check above is for a failed request; this one is for a gateway that answered and named
      // no anchor.
      if (!anchor->anchor) return from_roster_v2(client, verified, stop);
      return base::fail(gateway_failed(boundary::display(refusal)));
    }
    case boundary::BoundaryRefusal::Kind::Failed:
      break;
  }
  return base::fail(gateway_failed(boundary::display(refusal)));
}

// A failure of the whole request comes back as a single entry named "*" with no descriptors, the
// form harvest_descriptors looks for.
GatewayDescriptors harvest(const GatewayClient& client, const WantedRelays& wanted,
                           std::stop_token stop) {
  auto answer = client.get_route_raw(kDescriptorsRoute, std::move(stop));
  if (!answer) return {{}, {{"*", messenger_gateway_client::display(answer.error())}}};
  if (answer->first != 200) {
    return {{},
            {{"*", "шлюз ответил " + std::to_string(answer->first) + " на " +
                       std::string(kDescriptorsRoute)}}};
  }
  auto read = descriptors_from_gateway_body(answer->second, wanted);
  if (!read) return {{}, {{"*", read.error()}}};
  return std::move(read).value();
}

}  // namespace

base::Result<ChainAnchors, AnchorSource> fetch_chain_anchors(
    const chain_roster::ChainRosterConfig& config, const std::vector<IdentityKey>& verified,
    std::stop_token stop) {
  auto client = chain_roster::roster_gateway_client(config);
  if (!client) {
    return base::fail(
        gateway_failed(chain_roster::door_refusal(config.gateway_url, client.error())));
  }
  return chain_anchors(*client, verified, std::move(stop));
}

// Callers get failures by relay even when the gateway as a whole failed: the "*" entry is replaced
// by one entry for each anchor, with the same reason. With three anchors and a reply of 503, that
// makes three failures.
GatewayDescriptors harvest_descriptors(const chain_roster::ChainRosterConfig& config,
                                       const ChainAnchors& chain, const WantedRelays& wanted,
                                       std::stop_token stop) {
  GatewayDescriptors out;
  if (auto client = chain_roster::roster_gateway_client(config)) {
    out = harvest(*client, wanted, std::move(stop));
  } else {
    out.failures = {{"*", chain_roster::door_refusal(config.gateway_url, client.error())}};
  }
  auto everyone = std::ranges::find_if(out.failures, [](const Named& f) { return f.first == "*"; });
  if (everyone != out.failures.end()) {
    // Copied out first, because everyone points into the list that is cleared below.
    std::string reason = everyone->second;
    // Tells MemberRetries::note that the gateway gave no usable answer, so the pass is not counted
    // as a miss for the members it asked about.
    out.answered = false;
    out.failures.clear();
    for (const auto& anchor : chain.anchors)
      out.failures.push_back({hex(anchor.relay_pubkey), reason});
  }
  return out;
}

// Nullopt when the port is 0, when the address length does not fit its kind, or when the address
// cannot be formatted.
std::optional<std::string> member_base(const DescriptorAnchor& anchor) {
  if (anchor.port == 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  std::string host;
  // The length is checked before the call because inet_ntop takes no input size and reads 4 bytes
  // for IPv4 and 16 for IPv6.
  if (anchor.addr_kind == AddrKind::Ipv4 && anchor.addr.size() == 4) {
    if (!inet_ntop(AF_INET, anchor.addr.data(), text, sizeof text)) return std::nullopt;
    host = text;
  } else if (anchor.addr_kind == AddrKind::Ipv6 && anchor.addr.size() == 16) {
    if (!inet_ntop(AF_INET6, anchor.addr.data(), text, sizeof text)) return std::nullopt;
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    host = "[" + std::string(text) + "]";
  } else {
    return std::nullopt;
  }
  return "https://" + host + ":" + std::to_string(anchor.port);
}

// The body is only parsed here; refresh_pass hands the descriptor to accept together with the
// harvested ones. The error text becomes the reason listed for this member.
base::Result<SignedRelayDescriptor, std::string> ask_member(const DescriptorAnchor& anchor,
                                                            std::stop_token stop) {
  auto base = member_base(anchor);
  if (!base) return base::fail(std::string("якорь не называет адреса, по которому реле спросить"));
  http::ClientOptions options;
  options.request_timeout = kMemberAskTimeout;
  options.tls.verify_peer = false;
  auto client = http::Client::create(std::move(options));
  if (!client) return base::fail(std::string(http::display(client.error())));
  auto response = client->send({.url = *base + std::string(kMemberDescriptorPath)}, stop);
  if (!response) return base::fail(*base + ": " + std::string(http::display(response.error())));
  if (response->status() != 200) {
    return base::fail(*base + " ответил " + std::to_string(response->status()));
  }
  // A body over the cap counts as unread, like one that breaks off.
  auto body = http::read_body_under_cap(std::move(response).value(), kMemberDescriptorCap);
  if (!body) return base::fail(*base + ": тело ответа не прочитано");
  auto descriptor = wire_json::from_json<SignedRelayDescriptor>(*body);
  if (!descriptor) return base::fail(*base + ": байты не разбираются как подписанный дескриптор");
  return std::move(descriptor).value();
}

// Picks the wanted members with no record for their present anchor. When the anchor hash changes,
// a different descriptor is sought, so the member goes back to the gateway whatever its earlier
// misses.
std::set<std::string> MemberRetries::for_gateway(const std::set<std::string>& wanted,
                                                 const ChainAnchors& chain) const {
  std::set<std::string> out;
  for (const auto& anchor : chain.anchors) {
    std::string key_hex = hex(anchor.relay_pubkey);
    if (!wanted.contains(key_hex)) continue;
    auto retry = retries_.find(key_hex);
    if (retry == retries_.end() || retry->second.anchor_hash != anchor.anchor_hash) {
      out.insert(std::move(key_hex));
    }
  }
  return out;
}

// The counterpart of for_gateway: it needs a record with the same anchor hash and a retry time
// that has come, so one anchor cannot be chosen by both.
std::vector<const DescriptorAnchor*> MemberRetries::due(const std::set<std::string>& wanted,
                                                        const ChainAnchors& chain,
                                                        Clock::time_point now) const {
  std::vector<const DescriptorAnchor*> out;
  for (const auto& anchor : chain.anchors) {
    // The asks run one after another and may take up to 10 seconds each, so this limit bounds the
    // length of a pass. Members left out stay due for a later one.
    if (out.size() == kAloneAsksPerPass) break;
    std::string key_hex = hex(anchor.relay_pubkey);
    if (!wanted.contains(key_hex)) continue;
    auto retry = retries_.find(key_hex);
    if (retry != retries_.end() && retry->second.anchor_hash == anchor.anchor_hash &&
        retry->second.next <= now) {
      out.push_back(&anchor);
    }
  }
  return out;
}

// still_wanted must be computed after the descriptors were accepted. Records of members that are
// no longer wanted go first, so the steps below touch only those still lacking their descriptor.
void MemberRetries::note(const std::set<std::string>& still_wanted, const ChainAnchors& chain,
                         const std::set<std::string>& asked_gateway, bool gateway_answered,
                         const std::vector<const DescriptorAnchor*>& asked_alone,
                         Clock::time_point now) {
  std::erase_if(retries_, [&](const auto& entry) { return !still_wanted.contains(entry.first); });
  // Without an answer no record is made, and for_gateway names the same members again in the next
  // pass.
  if (gateway_answered) {
    for (const auto& anchor : chain.anchors) {
      std::string key_hex = hex(anchor.relay_pubkey);
      if (!asked_gateway.contains(key_hex) || !still_wanted.contains(key_hex)) continue;
      // Also overwrites a record kept for an older anchor, which starts the count again at one
      // miss.
      retries_[key_hex] = {anchor.anchor_hash, 1, now + wait_after(1)};
    }
  }
  for (const DescriptorAnchor* anchor : asked_alone) {
    auto retry = retries_.find(hex(anchor->relay_pubkey));
    // No record is left when the direct ask brought the descriptor, as the erase above removed it.
    if (retry == retries_.end()) continue;
    ++retry->second.misses;
    // now is the time the caller took before asking, so time spent on the asks counts towards the
    // wait.
    retry->second.next = now + wait_after(retry->second.misses);
  }
}

// Doubles the first wait for each miss after the first: starting from 60 seconds, one, two and
// three misses give 60, 120 and 240, as long as kLongestWait is not reached. The loop stops at
// that limit, so a large miss count cannot overflow the duration, and min trims the last doubling.
std::chrono::seconds MemberRetries::wait_after(uint32_t misses) const {
  std::chrono::seconds wait = first_wait_;
  for (uint32_t i = 1; i < misses && wait < kLongestWait; ++i) wait *= 2;
  return std::min(wait, kLongestWait);
}

}  // namespace messenger_relay_server::roster_descriptors
