// The forwarding policy of both onion routes: which next hops may be reached (the hosts of
// accepted peers, or the operator's fallback allowlist, each on its announced scheme and port;
// loopback only under the development flag) and the process-wide per-minute forward limit.
// The next hops of the accepted peers are derived once per roster generation and shared; the
// rate window has its own mutex; the rest is pure or reads the environment on every call.
// Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "messenger_relay_client/tls_pin.h"
#include "messenger_relay_server/replica_roster.h"

namespace messenger_relay_server {

inline constexpr uint64_t kDefaultForwardsPerMinute = 600;

// A next-hop base as the policy compares it: scheme ("http" or "https"), host in lower case
// (an IPv6 address without brackets), port (the scheme's default when not written) and path
// (without trailing "/").
struct HopOrigin {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  std::string path;

  // The base to send to: scheme://host[:port]path, the port left out when it is the default.
  std::string base() const;
  bool operator==(const HopOrigin&) const = default;
};

// Nothing unless the text is an http or https base URL without user name, query, fragment,
// percent escapes, back-slashes, white space or dot segments.
std::optional<HopOrigin> hop_origin(std::string_view base);

struct AllowedHop {
  HopOrigin origin;
  std::optional<messenger_relay_client::RelayTlsPin> pin;
};

// The endpoints (and onion endpoints) of the accepted peers; with none, the entries of
// TAVRIN_RELAY_FORWARD_ALLOWLIST: a base URL names its scheme and port, a bare host (kept as
// written) means https on port 443.
std::vector<AllowedHop> forward_allowlist(const std::vector<AcceptedPeer>& peers);

// An allowlist looked up by origin: the first entry of each origin answers for it.
class ForwardHops {
 public:
  explicit ForwardHops(std::vector<AllowedHop> allowed);
  const AllowedHop* find(const HopOrigin& origin) const;
  size_t size() const { return allowed_.size(); }

 private:
  std::vector<AllowedHop> allowed_;
  std::unordered_map<std::string, size_t> first_of_;  // origin's key: its first entry
};

// The allowlist of the roster's accepted peers, derived from them once per generation (at most
// once per rederive_after while it keeps moving) and shared by every forward; with no accepted
// peer, the fallback list of the environment, derived as seldom.
std::shared_ptr<const ForwardHops> forward_hops(const ReplicaRoster& roster);

enum class ForwardRefusal { EmptyHost, LoopbackNeedsFlag, NotPermitted };
std::string_view display(ForwardRefusal refusal);

// The granted next hop: the base to reach and the pin of the peer it belongs to.
struct ForwardTarget {
  std::string base;
  std::optional<messenger_relay_client::RelayTlsPin> pin;
};

// Loopback hosts are allowed on any port exactly when `allow_loopback` is set; every other host
// must match an allowlist entry in scheme, host, port and path.
base::Result<ForwardTarget, ForwardRefusal> forward_allowed(std::string_view next_hop,
                                                            bool allow_loopback,
                                                            const ForwardHops& allowlist);

// TAVRIN_RELAY_FORWARD_MAX_PER_MIN as a decimal u64 with an optional "+", else 600; 0 is no limit.
uint64_t forward_rate_limit();

// A fixed window of one calendar minute.
class ForwardRateWindow {
 public:
  // Counts one forward in `minute` and tells whether it is within `limit` (0: no limit, not
  // counted). A refused forward stays counted.
  bool admit(uint64_t limit, uint64_t minute);

 private:
  std::mutex mutex_;
  uint64_t minute_ = 0;  // mutex_
  uint64_t count_ = 0;   // mutex_
};

// The process-wide window, shared by both onion routes, at the current minute.
bool forward_rate_ok();

}  // namespace messenger_relay_server
