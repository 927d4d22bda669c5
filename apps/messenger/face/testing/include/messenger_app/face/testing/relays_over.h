// Another session's relays (the core's own by default) whose routing reads of a relay target a
// test may answer and watch: the bases of a mailbox's swarm answer `swarm` and whether the relay
// lists name an onion endpoint answers `onion_endpoint` when those are set, and the other
// relays' answers when not; the swarm's read and the remembering of the profile's TLS pins (done
// by the other relays) append a line to `log` when one is set ("swarm-bases <mailbox>[
// via-proxy]", "remember-pins"), and the routes are the core's rules over these. Every other
// operation is the other relays'. Used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/forwarding_families.h"

namespace messenger_app::face::testing {

class RelaysOver : public ForwardingRelays {
 public:
  explicit RelaysOver(Relays& under = core_session().relays())
      : ForwardingRelays([&under]() -> Relays& { return under; }), under_(under) {}

  std::vector<std::string>* log = nullptr;
  std::optional<std::vector<std::string>> swarm;  // set empty: no relay serves any mailbox
  std::optional<bool> onion_endpoint;

  std::optional<std::vector<std::string>> swarm_bases(Profile& profile, std::string_view mailbox,
                                                      bool onion) override {
    note("swarm-bases " + std::string(mailbox) + (onion ? " via-proxy" : ""));
    return swarm ? swarm : under_.swarm_bases(profile, mailbox, onion);
  }
  bool has_onion_endpoint(Profile& profile) override {
    return onion_endpoint ? *onion_endpoint : under_.has_onion_endpoint(profile);
  }
  void remember_profile_pins(Profile& profile) override {
    note("remember-pins");
    under_.remember_profile_pins(profile);
  }
  // The core's rule over the answers above.
  RelayTarget relay_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override;
  std::optional<RelayTarget> reachable_route(Profile& profile,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view mailbox) override;
  RelayTarget own_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override;
  bool own_jobs_routed(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override;
  TransportConfig request_transport(Profile& profile,
                                    const std::optional<OnionProxy>& onion_proxy) override;
  std::optional<TransportConfig> walk_transport(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) override;

 private:
  void note(std::string line) {
    if (log) log->push_back(std::move(line));
  }

  Relays& under_;
};

}  // namespace messenger_app::face::testing
