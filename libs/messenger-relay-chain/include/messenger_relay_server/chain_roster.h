// The relay's chain source as the environment configures it: the gateway address, its key pins,
// the chain it must serve, the unanchored window, the declared file fallback height and the
// refresh interval; the start check that refuses a gateway reached without a pin, and the one
// way every part of the relay builds its gateway client. The readers look at the process
// environment on every call and hold no state; any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_relay_client/tls_pin.h"
#include "messenger_relay_server/chain_roster_error.h"

namespace messenger_gateway_client {
class GatewayClient;
}

namespace messenger_relay_server::chain_roster {

inline constexpr const char* kGatewayUrlVar = "TAVRIN_RELAY_GATEWAY_URL";
inline constexpr const char* kGatewaySpkiVar = "TAVRIN_RELAY_GATEWAY_SPKI";
inline constexpr const char* kGatewaySpkiNextVar = "TAVRIN_RELAY_GATEWAY_SPKI_NEXT";
inline constexpr const char* kChainGenesisVar = "TAVRIN_RELAY_CHAIN_GENESIS";
inline constexpr const char* kChainIdVar = "TAVRIN_RELAY_CHAIN_ID";
inline constexpr const char* kUnanchoredUntilVar = "TAVRIN_RELAY_ROSTER_UNANCHORED_UNTIL_HEIGHT";
inline constexpr const char* kLegacyFromHeightVar = "TAVRIN_RELAY_ROSTER_LEGACY_FROM_HEIGHT";
inline constexpr const char* kTipRefreshVar = "TAVRIN_RELAY_TIP_REFRESH_SECS";

inline constexpr std::string_view kDefaultChainId = "tavrin-testnet";
inline constexpr std::chrono::seconds kDefaultTipRefresh{60};

// The chain source's settings, shared read-only by start-up and the chain tasks.
struct ChainRosterConfig {
  std::string gateway_url;  // trimmed once; every client of the relay uses this text
  std::string chain_id;
  std::array<uint8_t, 32> genesis{};  // internal order: the configured digits reversed
  std::optional<messenger_relay_client::RelayTlsPin> pin;
  std::optional<int64_t> unanchored_until;  // the window admits 0 <= h < end
  bool operator==(const ChainRosterConfig&) const = default;
};

// TAVRIN_RELAY_GATEWAY_URL trimmed; nothing when unset or blank. The start check, the chain
// configuration and the token route all take the address from here, so a value with
// surrounding blanks is the same gateway everywhere.
std::optional<std::string> gateway_url_from_env();

// No chain source (no gateway address), the configuration, or why it cannot be read
// (NotBound, Pin or Window). A refusal does not stop the relay: it becomes the chain answer of
// the start decision.
base::Result<std::optional<ChainRosterConfig>, ChainRosterError> chain_roster_config_from_env();

// The gateway key pins from the two texts (each trimmed): a current digest with an optional
// next one, nothing when neither is given, or the refusal text.
base::Result<std::optional<messenger_relay_client::RelayTlsPin>, std::string>
gateway_pin_from_values(std::optional<std::string_view> current,
                        std::optional<std::string_view> next);
base::Result<std::optional<messenger_relay_client::RelayTlsPin>, std::string>
gateway_pin_from_env();

// The pins, then a client for the trimmed address when there is one (built and dropped, no
// request sent). A refusal ends start-up with status 2.
base::Result<void, std::string> check_gateway_at_start(std::optional<std::string_view> url,
                                                       std::optional<std::string_view> current,
                                                       std::optional<std::string_view> next);
base::Result<void, std::string> check_gateway_from_env();

// A direct client with a 15-second time-out and an 8 MiB answer cap, carrying the pin; the
// client refuses cleartext off loopback and .onion, a pin over cleartext, and TLS off loopback
// and .onion without a pin. The caller includes messenger_gateway_client/gateway_client.h.
base::Result<messenger_gateway_client::GatewayClient, messenger_gateway_client::GatewayError>
gateway_client(std::string_view url, const std::optional<messenger_relay_client::RelayTlsPin>& pin);

// gateway_client for the configuration's address and pin, bound to its chain id and genesis:
// every chain request of the relay's tasks goes through such a client. The gateway's own
// network label is held to the chain id when the id names a network this build knows.
base::Result<messenger_gateway_client::GatewayClient, messenger_gateway_client::GatewayError>
bound_gateway_client(const ChainRosterConfig& config);

// bound_gateway_client with its answer cap sized by the roster (roster_body_cap): by the
// members of the last verified roster, or, while none is known, by a roster of 25,000.
base::Result<messenger_gateway_client::GatewayClient, messenger_gateway_client::GatewayError>
roster_gateway_client(const ChainRosterConfig& config);

// The text for a gateway whose client cannot be built.
std::string door_refusal(std::string_view url, const messenger_gateway_client::GatewayError& error);

// The unanchored window end: nothing when absent or blank, else a positive signed height.
base::Result<std::optional<int64_t>, std::string> parse_unanchored_until_height(
    std::optional<std::string_view> text);
// The declared file fallback height: nothing when absent or blank, else an unsigned height.
base::Result<std::optional<uint64_t>, std::string> parse_legacy_from_height(
    std::optional<std::string_view> text);
base::Result<std::optional<uint64_t>, std::string> legacy_from_height_from_env();

// TAVRIN_RELAY_TIP_REFRESH_SECS, 60 seconds when unset, unreadable or 0.
std::chrono::seconds tip_refresh_interval();

}  // namespace messenger_relay_server::chain_roster
