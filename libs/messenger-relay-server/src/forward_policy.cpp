/*
 * Decides whether this relay may forward to a given next hop, and how often. Addresses are first
 * reduced to scheme, host, port and path, so that the allowlist and the requested hop are compared
 * in the same form. The list is built from accepted peers, or from the environment when there are
 * none, and indexed for lookup. The rate is counted separately, in one window shared by the whole
 * process.
 */
#include "messenger_relay_server/forward_policy.h"

#include <algorithm>

#include "base/utf8.h"
#include "messenger_relay_client/base_address.h"
#include "messenger_relay_server/env.h"

namespace messenger_relay_server {

namespace {

uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The percent sign is not accepted, so a dot segment written as %2e%2e cannot pass the segment
// test in clean_path; "?" and "#" are refused as well.
bool path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// Without "@" in this set, an address with user information before the host is refused.
bool authority_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == ':' || c == '[' || c == ']';
}

// "" or a path of plain segments, trailing "/" removed.
std::optional<std::string> clean_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!std::all_of(path.begin(), path.end(), path_char)) return std::nullopt;
  size_t at = 0;
  // Here at stands on the "/" before a segment. "/api/v1" yields "api" and "v1", while "/a//b"
  // yields an empty segment and is refused.
  while (at < path.size()) {
    size_t end = path.find('/', at + 1);
    std::string_view segment = path.substr(at + 1, end == path.npos ? path.npos : end - at - 1);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    at = end == path.npos ? path.size() : end;
  }
  return std::string(path);
}

// Accepts 1 to 65535. The length and digit tests come first, so an empty text, a sign or a space
// is refused before parsing.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto value = parse_decimal(text, 65535);
  if (!value || *value == 0) return std::nullopt;
  return uint16_t(*value);
}

std::vector<std::string_view> split_items(std::string_view text) {
  std::vector<std::string_view> items;
  size_t start = 0;
  // The bound includes text.size(), so a text ending in a comma gets one more turn, whose empty
  // item is dropped. "a, ,b" gives "a" and "b".
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    auto item = trim(text.substr(start, comma == text.npos ? text.npos : comma - start));
    if (!item.empty()) items.push_back(item);
    if (comma == text.npos) break;
    start = comma + 1;
  }
  return items;
}

ForwardRateWindow& process_window() {
  // Created on first use and shared by all callers, so the limit applies to the process and not to
  // a connection.
  static ForwardRateWindow window;
  return window;
}

}  // namespace

std::string HopOrigin::base() const {
  std::string out = scheme + "://";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != default_port(scheme)) out += ":" + std::to_string(port);
  return out + path;
}

std::optional<HopOrigin> hop_origin(std::string_view base) {
  size_t separator = base.find("://");
  if (separator == base.npos) return std::nullopt;
  HopOrigin origin;
  origin.scheme = base::ascii_lower(base.substr(0, separator));
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::string_view rest = base.substr(separator + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  auto path = clean_path(slash == rest.npos ? std::string_view() : rest.substr(slash));
  if (!path || authority.empty()) return std::nullopt;
  if (!std::all_of(authority.begin(), authority.end(), authority_char)) return std::nullopt;
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  // A bracketed host has colons of its own, so the port is looked for only after the "]", and
  // anything there other than ":" is refused.
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == authority.npos) return std::nullopt;
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (size_t colon = authority.find(':'); colon != authority.npos) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  auto host = messenger_relay_client::base_host(origin.scheme + "://" + std::string(host_text));
  if (!host || host->empty()) return std::nullopt;
  origin.host = std::move(*host);
  if (port_text) {
    auto port = parse_port(*port_text);
    if (!port) return std::nullopt;
    origin.port = *port;
  } else {
    origin.port = default_port(origin.scheme);
  }
  origin.path = std::move(*path);
  return origin;
}

// Peer addresses that do not parse are left out. An onion address is listed without a pin, while
// the ordinary endpoint carries the one from connection_pin.
std::vector<AllowedHop> forward_allowlist(const std::vector<AcceptedPeer>& peers) {
  std::vector<AllowedHop> allowed;
  for (const auto& peer : peers) {
    if (auto origin = hop_origin(peer.endpoint_url))
      allowed.push_back({std::move(*origin), connection_pin(peer)});
    if (!peer.onion_endpoint_url) continue;
    if (auto origin = hop_origin(*peer.onion_endpoint_url))
      allowed.push_back({std::move(*origin), std::nullopt});
  }
  // Tests the peers, not the list: with any accepted peer the environment is not consulted, even
  // if none of the addresses could be used.
  if (!peers.empty()) return allowed;
  auto listed = env_text("TAVRIN_RELAY_FORWARD_ALLOWLIST");
  if (!listed) return allowed;
  for (auto item : split_items(*listed)) {
    if (item.find("://") != item.npos) {
      if (auto origin = hop_origin(item)) allowed.push_back({std::move(*origin), std::nullopt});
    } else {
      // An item without a scheme stands for https on port 443 with an empty path.
      allowed.push_back({HopOrigin{"https", std::string(item), 443, ""}, std::nullopt});
    }
  }
  return allowed;
}

std::string_view display(ForwardRefusal refusal) {
  switch (refusal) {
    case ForwardRefusal::EmptyHost:
      return "empty forward host";
    case ForwardRefusal::LoopbackNeedsFlag:
      return "loopback forward target requires the development flag";
    case ForwardRefusal::NotPermitted:
      break;
  }
  return "forward target not permitted by accepted descriptors or fallback allowlist";
}

namespace {

// Scheme, host, port and path, each field ended so that no two origins share a key.
std::string key_of(const HopOrigin& origin) {
  return origin.scheme + '\n' + origin.host + '\n' + std::to_string(origin.port) + '\n' +
         origin.path;
}

}  // namespace

// The body must use allowed_, since the parameter has been moved from. try_emplace keeps the first
// index for a repeated origin, so the pin of the earliest entry counts.
ForwardHops::ForwardHops(std::vector<AllowedHop> allowed) : allowed_(std::move(allowed)) {
  first_of_.reserve(allowed_.size());
  for (size_t i = 0; i < allowed_.size(); ++i) first_of_.try_emplace(key_of(allowed_[i].origin), i);
}

// The pointer refers into this object and must not outlive it.
const AllowedHop* ForwardHops::find(const HopOrigin& origin) const {
  auto found = first_of_.find(key_of(origin));
  return found == first_of_.end() ? nullptr : &allowed_[found->second];
}

std::shared_ptr<const ForwardHops> forward_hops(const ReplicaRoster& roster) {
  return derived_for_generation(
      roster, roster.forward_cell.get(),
      [](const ReplicaRoster& sources, const ForwardHops*) {
        const auto peers =
            sources.accepted_peers ? sources.accepted_peers() : std::vector<AcceptedPeer>();
        // Without a source of accepted peers the vector is empty, which lets forward_allowlist
        // turn to the environment.
        return std::make_shared<const ForwardHops>(forward_allowlist(peers));
      },
      [](const ForwardHops&) { return true; });
}

// An address that does not parse is reported as EmptyHost. On success the target holds the rebuilt
// address, not the caller's text, together with the pin of the matching entry.
base::Result<ForwardTarget, ForwardRefusal> forward_allowed(std::string_view next_hop,
                                                            bool allow_loopback,
                                                            const ForwardHops& allowlist) {
  auto origin = hop_origin(next_hop);
  if (!origin) return base::fail(ForwardRefusal::EmptyHost);
  std::string base = origin->base();
  const AllowedHop* listed = allowlist.find(*origin);
  // Loopback is decided before the list: without the flag it is refused even when listed, and with
  // the flag it is allowed even when unlisted.
  if (messenger_relay_client::base_is_loopback(base)) {
    if (!allow_loopback) return base::fail(ForwardRefusal::LoopbackNeedsFlag);
    return ForwardTarget{std::move(base), listed ? listed->pin : std::nullopt};
  }
  if (!listed) return base::fail(ForwardRefusal::NotPermitted);
  return ForwardTarget{std::move(base), listed->pin};
}

uint64_t forward_rate_limit() {
  auto text = env_text("TAVRIN_RELAY_FORWARD_MAX_PER_MIN");
  if (!text) return kDefaultForwardsPerMinute;
  // Text that is not a number falls back on the default, whereas a 0 is passed on and switches the
  // limit off in admit.
  return parse_decimal(*text).value_or(kDefaultForwardsPerMinute);
}

// Refused calls are counted too. With a limit of 2, the third call in a minute raises the count to
// 3 and is refused; any different minute starts again at 1. The mutex keeps the minute and its
// count in step between threads.
bool ForwardRateWindow::admit(uint64_t limit, uint64_t minute) {
  if (limit == 0) return true;
  std::lock_guard lock(mutex_);
  if (minute == minute_) {
    ++count_;
  } else {
    minute_ = minute;
    count_ = 1;
  }
  return count_ <= limit;
}

bool forward_rate_ok() { return process_window().admit(forward_rate_limit(), now_secs() / 60); }

}  // namespace messenger_relay_server
