// Network: what the desktop asks of the core about the network. So far its gate (the one that
// keeps network work and settings changes apart), the transports (which rung of the transport
// ladder reaches a relay, whether a VPN is configured and whether a relay answers), the onion
// routes through a swarm's relays and a payload sent along one, and the relay an operator runs
// (its binding code, the address of its service key, the network's stake terms, its entry on
// chain and the preview of a stake), and the network labels this build knows and takes. The
// relays' bootstrap, routing and coordination are still reached past the face. Implemented by the
// core's own session (core_session.h) and by the test fake (testing/fake_session.h). Called on
// the thread of the desktop's command; the reachability probes, the onion forward and the stake
// preview make requests and block until they end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/network_gate.h"
#include "messenger_app/face/network_records.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"

namespace messenger_app::face {

// The records of the relay an operator runs, as the page shows them (their fields in the page's
// names and order): the saved binding of the relay to this profile, the relay's entry in the
// network's list, the network's stake terms, the operator's status made of them, and the
// preview of a stake with where the next block falls in the relay payout epoch.
struct SavedBinding {
  static constexpr std::string_view kJsonName = "SavedBinding";
  std::string relay_id;  // 64 lower-case hex digits
  std::string endpoint;

  template <class V>
  void fields(V& v) {
    v("relay_id", relay_id);
    v("endpoint", endpoint);
  }
  bool operator==(const SavedBinding&) const = default;
};

struct OnchainRelay {
  static constexpr std::string_view kJsonName = "OnchainRelay";
  std::string relay_id;
  std::string status;
  std::string payout_address;
  uint64_t stake_sat = 0;  // 0, "" and 0 when the entry has no stake
  std::string stake_txid;
  uint32_t stake_vout = 0;
  uint64_t register_height = 0;
  uint64_t deregister_height = 0;
  uint64_t unlock_height = 0;
  uint64_t income_epoch_sat = 0;
  uint64_t income_epoch_index = 0;

  template <class V>
  void fields(V& v) {
    v("relay_id", relay_id);
    v("status", status);
    v("payout_address", payout_address);
    v("stake_sat", stake_sat);
    v("stake_txid", stake_txid);
    v("stake_vout", stake_vout);
    v("register_height", register_height);
    v("deregister_height", deregister_height);
    v("unlock_height", unlock_height);
    v("income_epoch_sat", income_epoch_sat);
    v("income_epoch_index", income_epoch_index);
  }
  bool operator==(const OnchainRelay&) const = default;
};

struct RelayParams {
  static constexpr std::string_view kJsonName = "RelayParams";
  std::optional<uint64_t> min_stake_sat;  // none when the gateway names no registration stake
  std::optional<uint64_t> unlock_delay;

  template <class V>
  void fields(V& v) {
    v("min_stake_sat", min_stake_sat);
    v("unlock_delay", unlock_delay);
  }
  bool operator==(const RelayParams&) const = default;
};

struct MyRelayStatus {
  static constexpr std::string_view kJsonName = "MyRelayStatus";
  std::optional<SavedBinding> bound;
  std::optional<OnchainRelay> on_chain;
  RelayParams params;
  std::string receive_address;
  std::string note;

  template <class V>
  void fields(V& v) {
    v("bound", bound);
    v("on_chain", on_chain);
    v("params", params);
    v("receive_address", receive_address);
    v("note", note);
  }
  bool operator==(const MyRelayStatus&) const = default;
};

struct EpochWindow {
  static constexpr std::string_view kJsonName = "EpochWindow";
  int64_t next_height = 0;
  int64_t epoch_len = 0;
  int64_t boundary_height = 0;  // the first multiple of the length above next_height
  int64_t blocks_left = 0;      // 1 to epoch_len
  int64_t margin = 0;           // a quarter of the length, at most 10

  template <class V>
  void fields(V& v) {
    v("next_height", next_height);
    v("epoch_len", epoch_len);
    v("boundary_height", boundary_height);
    v("blocks_left", blocks_left);
    v("margin", margin);
  }
  bool operator==(const EpochWindow&) const = default;
};

struct StakePrepare {
  static constexpr std::string_view kJsonName = "StakePrepare";
  uint64_t min_stake_sat = 0;
  uint64_t balance_sat = 0;  // without the relay's current stake output
  bool enough = false;       // balance >= stake + fee (saturating)
  uint64_t missing_sat = 0;
  uint64_t fee_est_sat = 0;
  std::string payout_address;
  std::optional<uint64_t> unlock_delay;
  bool already_staked = false;
  EpochWindow epoch;
  bool wait_for_boundary = false;
  std::vector<std::string> warnings;

  template <class V>
  void fields(V& v) {
    v("min_stake_sat", min_stake_sat);
    v("balance_sat", balance_sat);
    v("enough", enough);
    v("missing_sat", missing_sat);
    v("fee_est_sat", fee_est_sat);
    v("payout_address", payout_address);
    v("unlock_delay", unlock_delay);
    v("already_staked", already_staked);
    v("epoch", epoch);
    v("wait_for_boundary", wait_for_boundary);
    v("warnings", warnings);
  }
  bool operator==(const StakePrepare&) const = default;
};

// One rung of the transport ladder a relay is tried on: direct, over a bridge (its line as the
// relay list carries it, and whether it is an obfs4 one) or through the configured VPN; with the
// rung's name ("direct", "obfs4", "bridge", "vpn").
struct TransportRung {
  enum class Kind : uint8_t { Direct, Bridge, Vpn };
  Kind kind = Kind::Direct;
  std::string bridge_line;
  bool obfs4 = false;
  std::string label;
  bool operator==(const TransportRung&) const = default;
};

// One relay of an onion route: its base address as the route reaches it, and its onion public key
// (X25519).
struct OnionHop {
  std::string base;
  std::array<uint8_t, 32> onion_pubkey{};
  bool operator==(const OnionHop&) const = default;
};

// The address that tops up the relay's service key, with the key's hash.
struct ServiceKey {
  std::string address;
  std::string key_hash;  // 40 lower-case hex digits
  bool operator==(const ServiceKey&) const = default;
};

// The relay and proxy settings a profile saved: its relay's base address (empty or none: no relay
// of its own), whether its requests go through the SOCKS proxy at `socks5_url` and whether a
// direct connection is forbidden.
struct NetworkSettings {
  std::optional<std::string> relay_url;
  bool use_proxy = false;
  std::optional<std::string> socks5_url;
  bool proxy_required = false;
  bool operator==(const NetworkSettings&) const = default;
};

// What the stored relay and proxy settings become when the profile's own relay moves: given their
// text as stored (nothing when none is; Store, with the store's words, when it cannot be read),
// the text to keep, or the refusal that leaves the store as it was.
using SettingsMerge = std::function<base::Result<std::string, Error>(
    const base::Result<std::optional<std::string>, Error>& stored)>;

class Network {
 public:
  virtual ~Network() = default;

  // A gate of its own (network_gate.h): the desktop's state makes the one its network work and
  // its workers share.
  virtual std::shared_ptr<NetworkActivity> make_network_activity() = 0;

  // Transports. Whether a VPN is configured on this machine; the rungs a relay is tried on, in
  // order, for the relay list's bridge lines (blank ones dropped), a configured VPN and an
  // account whose privacy room forbids direct connections (`ghost`); whether the relay at `base`
  // answers through `transport`; and the first rung of `ladder` that reaches it, a bridge
  // through the pluggable-transport client at `bridge_socks` (nothing when none reaches it).
  virtual bool vpn_configured() = 0;
  virtual std::vector<TransportRung> transport_ladder(std::span<const std::string> bridges,
                                                      bool vpn, bool ghost) = 0;
  virtual bool transport_reachable(std::string_view base, const TransportConfig& transport) = 0;
  virtual std::optional<TransportRung> first_reaching(
      std::span<const TransportRung> ladder, std::string_view base,
      const std::optional<std::string>& bridge_socks, bool ghost) = 0;

  // One information request of the relay at `base` through `transport`: nothing when it
  // answered; NetworkError::RelayRefused when the pin and proxy rules let no client reach it,
  // RelayMalformed or RelayFailed when the request failed (each in the relay client's words).
  virtual base::Result<void, Error> reach_relay(std::string_view base,
                                                const TransportConfig& transport) = 0;

  // An onion route over the relays at `bases` (onion hops only when `allow_onion`), first hop
  // first; nothing when they do not make one. `payload` sealed in one layer per hop of `route`
  // and handed to the route's first hop through `transport`: the base address it was handed to
  // (blank when the hop's is no UTF-8 text); NetworkError::OnionUnsealable when a hop's key
  // seals no layer, else the first hop's refusal as reach_relay words it.
  virtual std::optional<std::vector<OnionHop>> onion_route(std::span<const std::string> bases,
                                                           const TransportConfig& transport,
                                                           bool allow_onion) = 0;
  virtual base::Result<std::string, Error> forward_onion(std::span<const OnionHop> route,
                                                         const TransportConfig& transport,
                                                         base::ByteView payload) = 0;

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
  virtual RelayParams stake_terms(const NetworkParams& params) = 0;
  virtual std::string stake_note(const NetworkParams& params) = 0;
  // The canonical label of the network that `label` names and `label` as the network table
  // writes it, when it is a synonym ("testnet" for "ttav-closed"); nothing for an unknown label
  // and for a canonical one.
  virtual std::optional<std::pair<std::string, std::string>> network_synonym(
      std::string_view label) = 0;
  // Whether this build takes `label` (any of its spellings) for a network to work on: true
  // exactly for the test network.
  virtual bool network_accepted(std::string_view label) = 0;
  virtual std::optional<OnchainRelay> find_own_relay(const RelayList& list,
                                                     std::string_view payout_address) = 0;
  // The preview of a stake paid from the account of `seed`, asking `gateways` in order.
  virtual base::Result<StakePrepare, Error> stake_preview(base::ByteView seed,
                                                          std::string_view payout_address,
                                                          std::string_view network_label,
                                                          std::span<const std::string> gateways,
                                                          const TransportConfig& transport) = 0;

  // The profile's own network switches, kept in its store. The cover traffic switch, on only
  // when it was set on; it set (Store, with the store's words, when the write fails). The ICE
  // settings of the profile's calls as the text they were saved as (nothing when none is saved or
  // it cannot be read), and a new text saved. The relay and proxy settings: nothing when none are
  // saved, Store (with the store's words) when they cannot be read, Refused (with the reader's
  // words) when what is saved is not the settings object. And the same settings as the routes go
  // by, failing closed: none when none are saved, and no relay and a required proxy that is not
  // given when they cannot be read, so that nothing goes out directly meanwhile.
  virtual bool cover_traffic(Profile& profile) = 0;
  virtual base::Result<void, Error> set_cover_traffic(Profile& profile, bool on) = 0;
  virtual std::optional<std::string> ice_settings(Profile& profile) = 0;
  virtual base::Result<void, Error> save_ice_settings(Profile& profile, std::string_view text) = 0;
  virtual base::Result<std::optional<NetworkSettings>, Error> network_settings(
      Profile& profile) = 0;
  virtual std::optional<NetworkSettings> route_settings(Profile& profile) = 0;
  // The profile's own relay moved to `relay`, in one transaction, all of it or none: the settings'
  // text that `merge` makes written, then, for settings the user saved, the move from the relay
  // hosted before noted for the contacts, and, for an enrolment in an invite-only relay, its
  // invite `token` recorded; and `relay` kept as the self-hosted relay. Store, with the store's
  // words, when a step fails; `merge`'s refusal as it gave it.
  virtual base::Result<void, Error> save_relay_settings(Profile& profile, std::string_view relay,
                                                        const SettingsMerge& merge) = 0;
  virtual base::Result<void, Error> enrol_personal_relay(Profile& profile, std::string_view relay,
                                                         std::string_view token,
                                                         const SettingsMerge& merge) = 0;
};

}  // namespace messenger_app::face
