// GatewayClient: the client of one chain gateway. It fixes how the gateway is reached
// (cleartext only to a loopback host or an onion service, TLS elsewhere only pinned to the
// gateway's SPKI digest, an optional SOCKS proxy, fixed time-outs, no redirects), which chain
// its answers must belong to, and how every answer is read (a once-per-client check of the
// gateway's server information, bodies under a byte cap, a refused key told apart from an
// outage). Built once and then bound; afterwards shared read-only by any number of threads,
// apart from the once-only latch of the server check (an atomic flag shared by copies) and the
// pin refusal log. Requests block their thread (run them on a blocking pool) and end early
// when their stop token is raised.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "http/client.h"
#include "json/codec.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/header_chain.h"
#include "messenger_gateway_client/inclusion.h"
#include "messenger_gateway_client/network_records.h"
#include "messenger_gateway_client/registration_lookup.h"
#include "messenger_gateway_client/roster_anchor.h"
#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_gateway_client/roster_registry.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_gateway_client/server_info.h"
#include "messenger_gateway_client/shielded_output.h"
#include "messenger_gateway_client/spki_pin.h"
#include "messenger_gateway_client/trusted_anchor.h"
#include "messenger_gateway_client/verified_roster.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/checkpoint.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_gateway_client {

namespace proven_headers {
class ProvenHeaders;
}

using messenger_relay_client::TransportConfig;

// Why a base may be reached without a pin.
enum class UnpinnedExemption { Loopback, Onion, None };
UnpinnedExemption unpinned_exemption(std::string_view base);

// The proxy every request of a client goes through: "socks5"/"socks4" become "socks5h"/
// "socks4a" and a bare host:port gets "socks5h://", so names are resolved at the proxy.
// ProxyRequired when a proxy is demanded and none is given.
base::Result<std::optional<std::string>, GatewayError> proxy_url_for(const TransportConfig& t);

// The cap of an answer that holds one entry per roster member (the relay registry, the roster
// v2 and boundary answers, the harvested descriptors): the client's own cap and this much per
// member on top, as each entry takes about 1 to 2 KiB, so that a roster of tens of thousands of
// relays is read whole while a gateway still cannot make a client read without bound.
inline constexpr uint64_t kRosterBodyBytesPerMember = 4096;
uint64_t roster_body_cap(uint64_t base_cap, uint64_t members);

// The 64 lower-case hex digits of a presented key, or nothing.
std::optional<std::string> presented_hex(const std::optional<Hash32>& key);

// A bare HTTP client pinned to one key, for callers that build their own requests (relay-list
// sources, the payment gateway); its refusal log is not kept.
base::Result<http::Client, GatewayError> pinned_http_client_for(const spki_pin::SpkiPin& pin,
                                                                const TransportConfig& t);

// A release-signed checkpoint a client may be anchored on instead of the genesis. The
// signature check comes with the checkpoint: `signature_holds` answers whether the release key
// signed these fields for this network and genesis.
struct PinnedCheckpoint {
  uint64_t height = 0;
  Hash32 block_hash{};  // internal order
  std::string network_label;
  Hash32 genesis{};  // internal order
  std::function<bool(const PinnedCheckpoint&)> signature_holds;
};

// A signed release checkpoint as an anchor: its fields, with a signature check that verifies
// the pinned fields, as they then stand, against `release_key`.
PinnedCheckpoint pinned_checkpoint(
    const messenger_registration::checkpoint::SignedCheckpoint& signed_checkpoint,
    const std::array<uint8_t, 32>& release_key);

// The chain a client is bound to by with_chain.
struct ChainBinding {
  std::string network;
  Hash32 genesis{};  // internal order
  bool operator==(const ChainBinding&) const = default;
};

class GatewayClient {
 public:
  // The constructor every caller uses. With a pin: pinned_on_keys. Without: the transport's
  // own TLS pin, or a loopback or onion base, builds through with_transport; any other base is
  // refused, "http://" with InsecureTransport and the rest with SpkiPinMissing.
  static base::Result<GatewayClient, GatewayError> for_gateway(
      std::string_view base, const TransportConfig& transport,
      const std::optional<spki_pin::SpkiPin>& pin);
  // By the transport's TLS pin: none builds unpinned (cleartext only to loopback and onion
  // bases; certificate checks off only for https to loopback), a current key builds pinned on
  // the current and next keys, a pin without a current key is SpkiPinMissing.
  static base::Result<GatewayClient, GatewayError> with_transport(std::string_view base,
                                                                  const TransportConfig& transport);
  // Pinned TLS only ("https://" bases, loopback included); the extra CA file is not consulted.
  static base::Result<GatewayClient, GatewayError> pinned_on_keys(
      std::string_view base, const TransportConfig& transport, const spki_pin::SpkiPin& pin,
      const std::optional<spki_pin::SpkiPin>& next);

  // Binding, done by the owner before the first request. Each starts the server check afresh.
  GatewayClient& with_chain(std::string network, const Hash32& genesis);
  GatewayClient& expect_network(std::string label);
  GatewayClient& expect_genesis_hex(std::string genesis_hex);
  GatewayClient& with_checkpoint(PinnedCheckpoint checkpoint);
  GatewayClient& with_work_floor(u128 work_floor);
  // The cap of every answer body read from now on; at least one byte.
  GatewayClient& with_body_cap(uint64_t max_body_bytes);
  // The profile table the chain checks judge by; without one, the program's installed table.
  // A table with no accepted profile gives the relay server's rules. The table must outlive
  // the client and its errors, which quote its labels.
  GatewayClient& with_profiles(const ChainProfiles& profiles);

  const std::string& base() const { return base_; }
  uint64_t max_body_bytes() const { return max_body_bytes_; }
  const std::optional<std::string>& network() const { return network_; }
  const std::optional<std::string>& genesis_hex() const { return genesis_hex_; }
  const std::optional<ChainBinding>& chain() const { return chain_; }
  u128 work_floor() const { return work_floor_; }
  std::optional<spki_pin::SpkiPin> pin() const;
  bool server_checked() const { return server_checked_->load(std::memory_order_acquire); }

  // ChainMismatch unless the declared label is acceptable and agrees with `network`.
  base::Result<void, GatewayError> check_network(std::string_view declared) const;
  // GenesisMismatch or RetiredChain unless the declared genesis is acceptable.
  base::Result<void, GatewayError> check_genesis(std::optional<std::string_view> declared) const;
  // The genesis (internal order) of the checkpoint, else of the chain binding.
  base::Result<Hash32, GatewayError> bound_genesis() const;
  // Where header walks start: the checkpoint when there is one, else the bound genesis.
  base::Result<TrustedAnchor, GatewayError> trusted_anchor() const;

  // One GET of `url`, any status; Unavailable, or a pin refusal recorded during it.
  base::Result<http::Response, GatewayError> raw_get(const std::string& url,
                                                     std::stop_token stop = {}) const;
  // raw_get after the once-per-client server check, whose error is answered in its place.
  base::Result<http::Response, GatewayError> get(const std::string& url,
                                                 std::stop_token stop = {}) const;
  // The whole body under the cap: Malformed for a Content-Length that is unusable or above the
  // cap and for a longer body, Unavailable when a chunk fails. Nothing partial is kept.
  base::Result<base::Bytes, GatewayError> read_capped_body(http::Response response) const;
  // A 2xx answer's body read as exactly one JSON value of T; Status for any other status,
  // Malformed for any decoding fault.
  template <class T>
  base::Result<T, GatewayError> read_capped_json(http::Response response) const {
    TRY(check_success(response));
    base::Bytes body = TRY(read_capped_body(std::move(response)));
    auto value = wire_json::from_json<T>(base::ByteView(body));
    if (!value.has_value()) return base::fail(GatewayError(GatewayError::Kind::Malformed));
    return std::move(value).value();
  }
  // The `reason` of a (404) answer's JSON body; nothing on any fault.
  std::optional<std::string> not_found_reason(http::Response response) const;

  // The base, one "/" and the route without its leading slashes: status and capped body
  // whatever the status, without the server check.
  base::Result<std::pair<uint16_t, base::Bytes>, GatewayError> get_route_raw(
      std::string_view route, std::stop_token stop = {}) const;

  // The gateway's own description, checked for network and genesis ("/server/info"). It neither
  // reads nor sets the server-check latch.
  base::Result<ServerInfo, GatewayError> server_info(std::stop_token stop = {}) const;

  // Network economy and staked relays.
  // ChainMismatch when the answer names a network (as "network" or "chain_id") that
  // check_network refuses.
  base::Result<NetworkParams, GatewayError> network_params(std::stop_token stop = {}) const;
  base::Result<RelayList, GatewayError> network_relays(std::stop_token stop = {}) const;
  base::Result<std::vector<RelayEpoch>, GatewayError> relay_epochs(uint32_t limit,
                                                                   std::stop_token stop = {}) const;
  // The roster v2 answer ("/network/roster/v2") through RosterV2::from_wire, whose refusal is
  // returned as it is.
  base::Result<roster_v2::RosterV2, GatewayError> roster_v2(std::stop_token stop = {}) const;
  // The roster the chain committed at its last epoch boundary ("/network/roster/boundary"),
  // read against the bound genesis; for any status but 200 the gateway's refusal. A body of a
  // 200 answer that does not survive the reading is the reader's error.
  base::Result<roster_boundary::BoundaryReply, GatewayError> roster_boundary(
      const messenger_registration::roster::RosterNetworks& networks =
          messenger_registration::roster::release_roster_networks(),
      std::stop_token stop = {}) const;
  // The block the gateway names as the roster's anchor ("/network/roster/anchor"): Status
  // outside 2xx, Malformed for a body or a named anchor that does not read.
  base::Result<RosterAnchorAnswer, GatewayError> roster_anchor(std::stop_token stop = {}) const;
  // The relay registry with the rows the roster leaves are rebuilt from ("/network/relays"):
  // Status outside 2xx, Malformed for a body that is no registry.
  base::Result<RosterRegistry, GatewayError> roster_registry(std::stop_token stop = {}) const;
  // The roster snapshot ("/network/roster/snapshot") and the registry, the members rebuilt from
  // them against the bound genesis. The registry, one row per member, is read under the cap
  // roster_body_cap makes of the snapshot's member count.
  base::Result<VerifiedRosterMembers, GatewayError> roster_members(
      const messenger_registration::roster::RosterNetworks& networks =
          messenger_registration::roster::release_roster_networks(),
      std::stop_token stop = {}) const;
  // Malformed, with nothing sent, for an address of white space only.
  base::Result<RelayPayouts, GatewayError> relay_payouts(std::string_view address, uint32_t limit,
                                                         uint32_t offset,
                                                         std::stop_token stop = {}) const;

  // Where a transaction sits: Malformed (nothing sent) for an id that is not 64 hex digits;
  // NotConfirmed or NotInBlock for a 404 naming that reason; TxidMismatch for an answer about
  // another transaction. The answer is not proven here.
  base::Result<RawInclusion, GatewayError> tx_inclusion(std::string_view txid,
                                                        std::stop_token stop = {}) const;

  // One page of headers from the block `anchor` (internal order) towards `target_height`:
  // Status for a non-2xx answer, Malformed for a body that is no page, an echo of another
  // anchor, a count that differs, no headers, a negative height or a header that does not
  // decode.
  base::Result<HeaderChainPage, GatewayError> header_chain(const Hash32& anchor,
                                                           uint64_t target_height,
                                                           std::stop_token stop = {}) const;
  // Pages chained from `anchor` to `target_height`, each starting where the last one ended,
  // within the round budget its first page fixes; the first refusal (UnverifiedHeaderChain
  // with its walk_refusal text) or request error ends it, and nothing is retried.
  base::Result<WalkedSegment, GatewayError> walk_from(
      const messenger_registration::chainproof::Anchor& anchor, uint64_t target_height,
      std::stop_token stop = {}) const;

  // tx_inclusion, then its merkleblock proof checked: Malformed for proof or id text that is
  // not hex, BadProof when the proof does not place the transaction under its header's root.
  base::Result<VerifiedInclusion, GatewayError> verify_inclusion_with_tx(
      std::string_view txid, std::stop_token stop = {}) const;
  // verify_inclusion_with_tx without the answer's texts: the inclusion and its height.
  base::Result<std::pair<messenger_registration::proof::MerkleInclusion, uint64_t>, GatewayError>
  verify_inclusion(std::string_view txid, std::stop_token stop = {}) const;
  // Proves from the trusted anchor that the chain holds, at `height`, a header under which
  // `inclusion` sits: walked from the memory's floor when it offers one (once more from the
  // trusted anchor when that walk is answered 404 or 409), then proven into the memory.
  base::Result<void, GatewayError> prove_with_memory(
      const messenger_registration::proof::MerkleInclusion& inclusion, uint64_t height,
      proven_headers::ProvenHeaders& memory, std::stop_token stop = {}) const;
  // verify_inclusion, then prove_with_memory.
  base::Result<std::pair<messenger_registration::proof::MerkleInclusion, uint64_t>, GatewayError>
  verify_inclusion_proving(std::string_view txid, proven_headers::ProvenHeaders& memory,
                           std::stop_token stop = {}) const;

  // Shielded output `index` of the transaction, or nothing at the end of its list (a 404 with
  // the reason "output_index_out_of_range"). Malformed (nothing sent) for an id that is not 64
  // hex digits, and for an answer whose fields are not hex of 32, 32 and 580 bytes; NotConfirmed
  // for the reason "transaction_not_found"; Status for any other 404 and any other status.
  base::Result<std::optional<ShieldedOutput>, GatewayError> full_output(
      std::string_view txid, uint32_t index, std::stop_token stop = {}) const;

  // The registration index (a path beginning with "/"); a 404 is Status like any other.
  base::Result<RegistrationList, GatewayError> registration_answer(const std::string& path,
                                                                   std::stop_token stop = {}) const;
  base::Result<std::vector<RegistrationHit>, GatewayError> registration_list(
      const std::string& path, std::stop_token stop = {}) const;
  // Exactly 64 hex digits, else Malformed with nothing sent; asked in lower case, hits of
  // another commitment dropped.
  base::Result<CommitmentLookup, GatewayError> lookup_commitment(std::string_view commitment,
                                                                 std::stop_token stop = {}) const;
  // ASCII letters and digits only, else Malformed with nothing sent; hits filed under another
  // address (letter case counts) dropped, hits without an address kept.
  base::Result<std::vector<RegistrationHit>, GatewayError> resolve_by_address(
      std::string_view address, std::stop_token stop = {}) const;
  // tx_inclusion, then confirm_from_response.
  base::Result<ConfirmedRegistration, GatewayError> confirm_registration(
      std::string_view txid, std::stop_token stop = {}) const;
  // lookup_commitment, then first_confirmed over its hits with confirm_registration.
  base::Result<std::optional<ConfirmedRegistration>, GatewayError>
  resolve_and_confirm_by_commitment(std::string_view commitment, std::stop_token stop = {}) const;

 private:
  struct Pin {
    spki_pin::SpkiPin pin;
    std::shared_ptr<spki_pin::PinRefusals> refusals;
  };

  GatewayClient(std::string base, http::Client http, uint64_t max_body_bytes,
                std::optional<Pin> pin);

  static base::Result<void, GatewayError> check_success(const http::Response& response);
  const ChainProfiles& profiles() const;
  // `get` of base + path, the status judged and the body read as T.
  template <class T>
  base::Result<T, GatewayError> get_json(const std::string& path, std::stop_token stop) const {
    http::Response response = TRY(get(base_ + path, std::move(stop)));
    return read_capped_json<T>(std::move(response));
  }

  std::string base_;
  http::Client http_;
  uint64_t max_body_bytes_;
  std::optional<std::string> network_;
  std::optional<std::string> genesis_hex_;
  std::optional<ChainBinding> chain_;
  std::optional<PinnedCheckpoint> checkpoint_;
  u128 work_floor_ = 0;
  std::optional<Pin> pin_;
  const ChainProfiles* profiles_ = nullptr;  // null: the installed table
  // Set once the server check passed; shared by copies of a bound client.
  std::shared_ptr<std::atomic<bool>> server_checked_;
};

namespace network_label {

// The canonical label of the label's network and the synonym as the table writes it, when the
// label is a synonym; nothing for an unknown label and for a canonical one.
std::optional<std::pair<std::string, std::string>> canon_and_synonym(std::string_view label);

}  // namespace network_label

}  // namespace messenger_gateway_client
