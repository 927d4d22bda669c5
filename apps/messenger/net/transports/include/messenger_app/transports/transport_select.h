// Choosing the way out to a relay: each rung of the transport ladder with the relay-client
// configuration that reaches through it (none where it cannot be used: direct for a Vazovo
// identity, a bridge without a pluggable-transport client), and the walk that probes the rungs
// one after the other, in ladder order, until one answers. The probe of a rung asks one relay
// for its information; it blocks the calling thread within the relay client's time-outs.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "messenger_registration/transport_ladder.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::transport_select {

using messenger_registration::transport_ladder::Transport;

// "direct", "vpn", "obfs4" (a bridge whose line is an obfs4 line) or "bridge".
std::string_view transport_label(const Transport& transport);

// Direct: the direct configuration, none for a Vazovo identity. Bridge: a SOCKS5 configuration
// through the pluggable-transport client at `bridge_socks` that must not fall back to a direct
// connection; none without a client. VPN: the direct configuration (the system routes it into
// the tunnel), for a Vazovo identity too.
std::optional<messenger_relay_client::TransportConfig> transport_config_for(
    const Transport& transport, const std::optional<std::string>& bridge_socks, bool ghost);

// Whether the relay at `base` answers its information request under `config`; a client the
// pin or cleartext rules refuse counts as no answer, without any traffic.
bool transport_reachable(std::string_view base,
                         const messenger_relay_client::TransportConfig& config,
                         std::stop_token stop = {});

// The first rung, in order, whose probe succeeds; each is probed only after the one before it
// failed.
std::optional<Transport> select_transport_with(
    std::span<const Transport> ladder, const std::function<bool(const Transport&)>& probe);

}  // namespace messenger_app::transport_select
