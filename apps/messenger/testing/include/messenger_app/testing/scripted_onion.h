// Test stand-ins for onion sends: an OnionTransport that records each packet and answers from
// a script, and a route of generated hop keys whose packets the test peels, layer by layer, as
// the relays would (the relay server's own peel), to read what the terminal receives. Tests
// that include this link messenger_app_onion and messenger_relay_server. Single-threaded.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core_crypto/device_pairing.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_relay_server/onion_layers.h"

namespace messenger_app::testing {

class ScriptedOnion final : public messaging::OnionTransport {
 public:
  struct Call {
    std::string first_hop;
    messenger_relay_protocol::OnionForwardRequest request;
  };

  explicit ScriptedOnion(messaging::Result<messaging::ForwardAnswer> answer)
      : answer_(std::move(answer)) {}

  messaging::Result<messaging::ForwardAnswer> forward(
      std::string_view first_hop, const messenger_relay_client::TransportConfig&,
      const messenger_relay_protocol::OnionForwardRequest& request,
      std::stop_token) const override {
    calls_.push_back({std::string(first_hop), request});
    return answer_;
  }

  const std::vector<Call>& calls() const { return calls_; }

 private:
  messaging::Result<messaging::ForwardAnswer> answer_;
  mutable std::vector<Call> calls_;
};

// `count` hops at "https://hop<i>.route.test", each with a generated onion key.
class PeelingRoute {
 public:
  explicit PeelingRoute(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      keys_.push_back(core_crypto::device_pairing::PairingKey::generate());
      hops_.push_back(
          {"https://hop" + std::to_string(i) + ".route.test", keys_.back().public_bytes()});
    }
  }

  const std::vector<messaging::OnionHop>& hops() const { return hops_; }

  // What the last hop reads from `packet`, each earlier layer naming the next hop's base;
  // nothing (and a test failure) when a layer does not peel as it should.
  std::optional<base::Bytes> terminal_payload(base::ByteView packet) const {
    base::Bytes current(packet.begin(), packet.end());
    for (size_t i = 0; i < keys_.size(); ++i) {
      auto peeled = messenger_relay_server::peel(keys_[i], current);
      if (!peeled) {
        ADD_FAILURE() << "hop " << i << " cannot peel its layer";
        return std::nullopt;
      }
      const bool last = i + 1 == keys_.size();
      if (auto* terminal = std::get_if<messenger_relay_server::PeeledTerminal>(&*peeled)) {
        if (last) return std::move(terminal->payload);
        ADD_FAILURE() << "hop " << i << " is not the last but reads a request";
        return std::nullopt;
      }
      auto& forward = std::get<messenger_relay_server::PeeledForward>(*peeled);
      if (last || base::as_text(forward.next_hop) != hops_[i + 1].base) {
        ADD_FAILURE() << "hop " << i << " forwards to " << base::as_text(forward.next_hop);
        return std::nullopt;
      }
      current = std::move(forward.inner);
    }
    return std::nullopt;
  }

 private:
  std::vector<core_crypto::device_pairing::PairingKey> keys_;
  std::vector<messaging::OnionHop> hops_;
};

}  // namespace messenger_app::testing
