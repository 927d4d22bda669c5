// Network: what the desktop asks of the core about the network. So far the transports (which
// rung of the transport ladder reaches a relay, and whether a VPN is configured), the onion
// routes through a swarm's relays, and the relay an operator runs (its binding code, the address
// of its service key, the network's stake terms, its entry on chain and the preview of a
// stake). The relays' bootstrap, routing and coordination are still reached past the face.
// Implemented by the core's own session (core_session.h) and by the test fake
// (testing/fake_session.h). Called on the thread of the desktop's command; the reachability
// probes and the stake preview make requests and block until they end.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/relay_wizard/relay_status.h"
#include "messenger_app/relay_wizard/stake_prepare.h"
#include "messenger_gateway_client/network_records.h"
#include "messenger_registration/onion.h"
#include "messenger_registration/transport_ladder.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::face {

// The records of the relay an operator runs, as the page shows them: the saved binding of the
// relay to this profile, the relay's entry in the network's list, the network's stake terms, the
// operator's status made of them, and the preview of a stake.
using relay_wizard::MyRelayStatus;
using relay_wizard::OnchainRelay;
using relay_wizard::RelayParams;
using relay_wizard::SavedBinding;
using relay_wizard::StakePrepare;

// The address that tops up the relay's service key, with the key's hash.
struct ServiceKey {
  std::string address;
  std::string key_hash;  // 40 lower-case hex digits
  bool operator==(const ServiceKey&) const = default;
};

using Transport = messenger_registration::transport_ladder::Transport;
using OnionHops = std::vector<messenger_registration::onion::OnionHop>;

class Network {
 public:
  virtual ~Network() = default;

  // Transports. Whether a VPN is configured on this machine; the name of a rung ("direct",
  // "vpn", "obfs4", …); whether the relay at `base` answers through `transport`; and the first
  // rung of `ladder` that reaches it, a bridge through the pluggable-transport client at
  // `bridge_socks` (nothing when none reaches it).
  virtual bool vpn_configured() = 0;
  virtual std::string_view transport_label(const Transport& rung) = 0;
  virtual bool transport_reachable(std::string_view base,
                                   const messenger_relay_client::TransportConfig& transport) = 0;
  virtual std::optional<Transport> first_reaching(std::span<const Transport> ladder,
                                                  std::string_view base,
                                                  const std::optional<std::string>& bridge_socks,
                                                  bool ghost) = 0;

  // An onion route over the relays at `bases` (onion hops only when `allow_onion`), first hop
  // first; nothing when they do not make one.
  virtual std::optional<OnionHops> onion_route(
      std::span<const std::string> bases, const messenger_relay_client::TransportConfig& transport,
      bool allow_onion) = 0;

  // The relay an operator runs. The binding saved in the profile (nothing when none is); the
  // binding code from `tavrin-relay setup` checked and saved; the service key's address saved
  // for the profile's network (nothing when none usable is), and a new one checked and saved.
  virtual std::optional<SavedBinding> saved_binding(Profile& profile) = 0;
  virtual base::Result<SavedBinding, Error> bind_relay_code(Profile& profile,
                                                            std::string_view code) = 0;
  virtual std::optional<ServiceKey> saved_service_key(Profile& profile,
                                                      std::string_view network_label) = 0;
  virtual base::Result<ServiceKey, Error> bind_service_address(Profile& profile,
                                                               std::string_view address,
                                                               std::string_view network_label) = 0;
  // The network's stake terms and the note that explains them, from the gateway's parameters;
  // the relay paid to `payout_address` in the network's list, if it is there.
  virtual RelayParams stake_terms(const messenger_gateway_client::NetworkParams& params) = 0;
  virtual std::string stake_note(const messenger_gateway_client::NetworkParams& params) = 0;
  virtual std::optional<OnchainRelay> find_own_relay(
      const messenger_gateway_client::RelayList& list, std::string_view payout_address) = 0;
  // The preview of a stake paid from the account of `seed`, asking `gateways` in order.
  virtual base::Result<StakePrepare, Error> stake_preview(
      base::ByteView seed, std::string_view payout_address, std::string_view network_label,
      std::span<const std::string> gateways,
      const messenger_relay_client::TransportConfig& transport) = 0;
};

}  // namespace messenger_app::face
