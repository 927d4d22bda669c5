// Roster membership at start-up and the guard that keeps the data routes closed while the relay
// is not listed. The decision here is the one for a relay with neither a chain gateway nor a
// roster file; a relay configured with either is refused until the roster components exist.
// LiveMembership is shared by the guard and whatever re-decides it; any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/server/router.h"

namespace messenger_relay_server {

enum class MembershipState { DevLocal, Unlisted, RosterActive };
enum class RosterSource { ChainZizu, File, FileLegacyDeclared, None };

std::string_view state_name(MembershipState state);  // "DEV_LOCAL", "UNLISTED", "ROSTER_ACTIVE"
std::string_view source_name(RosterSource source);   // "CHAIN_ZIZU", "FILE", ..., "NONE"

struct RelayMembership {
  MembershipState state = MembershipState::Unlisted;
  RosterSource source = RosterSource::None;
  std::optional<std::string> warning;
};

// The membership settings start-up hands over; texts are set and not empty when present.
struct RosterSettings {
  std::optional<std::string> roster_file;
  std::optional<std::string> roster_root_pubkey;
};

// DEV_LOCAL for a loopback listen address, UNLISTED with a warning otherwise, and the decided
// state published to the membership_state metric. A chain gateway (TAVRIN_RELAY_GATEWAY_URL)
// or a roster file is refused with the text of the "relay config error" line.
base::Result<RelayMembership, std::string> decide_membership(std::string_view listen_addr,
                                                             const RosterSettings& roster);

// True for 127.0.0.0/8, ::1 and "localhost" in any case, with a port.
bool listen_addr_is_loopback(std::string_view listen_addr);

class LiveMembership {
 public:
  explicit LiveMembership(MembershipState state)
      : state_(std::make_shared<std::atomic<MembershipState>>(state)) {}
  MembershipState state() const { return state_->load(); }
  void set(MembershipState state) { state_->store(state); }

 private:
  std::shared_ptr<std::atomic<MembershipState>> state_;
};

// While UNLISTED, every path but /health, /v1/relay/info, /v1/relay/attest and
// /v1/relay/descriptor answers 503 {"error":"RelayNotInFinalizedRoster","state":"UNLISTED"}.
http::server::Middleware membership_guard(LiveMembership membership);

}  // namespace messenger_relay_server
