// The chain gateways and relay anchors that the settled bootstrap file names, as targets: a base
// key with the TLS pin the file vouches for. A pin text that does not read drops its entry into
// a refused list, so it never becomes an unpinned target. Plain values and pure functions; any
// thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_gateway_client/spki_pin.h"
#include "messenger_registration/bootstrap.h"

namespace messenger_app::first_contact {

using messenger_gateway_client::spki_pin::SpkiPin;

// A gateway's base key: Unicode white space trimmed, then every trailing "/" removed; two bases
// are the same gateway when their keys are byte-equal.
std::string base_key(std::string_view base);

struct GatewayTarget {
  std::string url;  // the base key
  std::optional<SpkiPin> pin;

  static GatewayTarget unpinned(std::string_view base);
  bool operator==(const GatewayTarget&) const = default;
};

// An entry dropped because its pin text is no pin.
struct RefusedTarget {
  std::string base;  // the base key
  std::string reason;
  bool operator==(const RefusedTarget&) const = default;
};

struct GatewayTargets {
  std::vector<GatewayTarget> targets;  // file order, one per base key
  std::vector<RefusedTarget> refused;  // file order
  bool operator==(const GatewayTargets&) const = default;
};

// Entries in file order; an empty key is skipped, and the first entry of a key wins, pinned or
// not, without a later entry's pin text being looked at.
GatewayTargets gateway_targets_from_list(
    std::span<const messenger_registration::bootstrap::BootstrapGateway> gateways);
GatewayTargets gateway_targets_from_file(
    const messenger_registration::bootstrap::TavrinBootstrapV1& file);
// The same over the file's quorum-capable (clearnet) anchors, their endpoint as the base.
GatewayTargets anchor_targets_from_file(
    const messenger_registration::bootstrap::TavrinBootstrapV1& file);

}  // namespace messenger_app::first_contact
