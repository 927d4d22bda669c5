// FirstContact: what the desktop asks of the core about reaching the network for the first time.
// The signed bootstrap document settled for a profile, with what an accepted one leads to (its
// gateway pins and the profile's gateways seeded from it); the process's book of gateway TLS pins
// it vouched for and the gateway clients built through it; the relay entry points of the stored
// relay list, and the choice among the copies that several sources returned; the chain-first
// handshake over the bootstrap gateways, the roster handshake after a relay list was adopted,
// and their outcome in the profile; the profile's proven-header memory and its release-checkpoint
// audit; the profile's LAN record. Implemented by the core's own session (core_session.h) and by
// the test fake (testing/fake_session.h). Called on the thread of the desktop's command or walk;
// the handshakes make requests and block until they end or their stop token is raised.
//
// The records the family hands out come with it, with the rules over them: the bootstrap
// document's states and the build's release data, the gateway and anchor targets a document
// names, the handshake's inputs, answers and refusals, the descriptor harvest's bookkeeping and
// its pass loop (whose asking and pausing are the caller's), and the chain hashes' hex forms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/relays.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/first_contact/chain_handshake.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_app/first_contact/descriptor_asks.h"
#include "messenger_app/first_contact/descriptor_harvest.h"
#include "messenger_app/first_contact/gateway_targets.h"
#include "messenger_app/first_contact/harvest_passes.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/first_contact/relay_list_adoption.h"
#include "messenger_app/first_contact/roster_handshake.h"
#include "messenger_app/relay_bootstrap/bootstrap_settle.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::face {

// The signed bootstrap document: what it is judged against (the chain this build serves and the
// release key), the document with its signature, the state a settle leaves.
using relay_bootstrap::BootstrapState;
using relay_bootstrap::SignedDocument;
using relay_bootstrap::VerificationContext;
// The gateways and anchors a document names, as targets pinned to the keys it vouches for, and
// the entries dropped for a pin that does not read; a gateway's base key.
using first_contact::anchor_targets_from_file;
using first_contact::base_key;
using first_contact::gateway_targets_from_file;
using first_contact::GatewayTarget;
using first_contact::GatewayTargets;
using first_contact::RefusedTarget;
// Chain hashes as 32-byte values, from their hex forms.
using first_contact::genesis_internal_from_display;
using first_contact::Hash32;
// The relay-descriptor harvest: its retries, one ask and its judgement, the bookkeeping of what
// the anchors gave, and the pass loop.
using first_contact::DescriptorAsk;
using first_contact::DescriptorHarvest;
using first_contact::DescriptorReask;
using first_contact::DescriptorRetry;
using first_contact::harvest_descriptors;
// The handshakes: what a chain-first one is asked with, what either accepts, why a network was
// refused (in the user's words by display), and a refusing source.
using first_contact::AcceptedNetwork;
using first_contact::ChainFirstContact;
using first_contact::HandshakeRetry;
using first_contact::RosterHandshakeError;
using first_contact::SourceRefusal;
// The proven-header memory, how a fresh one is made, and its checkpoint audit's status.
using first_contact::CheckpointStatus;
using first_contact::FreshProvenHeaders;
using first_contact::ProvenHeaders;
// The copies of the signed relay list that sources handed in, judged one at a time as they come
// (one refresh's own value, on the store it was made for), and the adoption they end in.
using first_contact::ListAdoption;
using first_contact::RelayListTally;

// A profile's LAN record: the registry that publishes the signed relay list (empty: not
// configured), the root key the list must be signed under, a CA file trusted beside the system
// roots (empty for none) and the network name. Stored as a JSON object of these four strings, in
// this order.
struct LanConfig {
  static constexpr std::string_view kJsonName = "LanConfig";

  std::string registry_url;
  std::string root_pubkey_hex;
  std::string ca_path;
  std::string network;

  template <class V>
  void fields(V& v) {
    v("registry_url", registry_url);
    v("root_pubkey_hex", root_pubkey_hex);
    v("ca_path", ca_path);
    v("network", network);
  }
  bool operator==(const LanConfig&) const = default;
};

// Where a gateway base's pin comes from and whether a direct client can be built for it, as
// the network settings show it.
struct GatewayPinReport {
  static constexpr std::string_view kJsonName = "GatewayPinReport";
  std::string base;                        // the base's key
  std::optional<std::string> spki_sha256;  // 64 lower-case hex digits
  // "bootstrap-file", "loopback", "onion", "none" or "unset" (empty base).
  std::string source;
  std::optional<std::string> refusal;  // why no client builds: "InsecureTransport", ...

  template <class V>
  void fields(V& v) {
    v("base", base);
    v("spki_sha256", spki_sha256);
    v("source", source);
    v("refusal", refusal);
  }
  bool operator==(const GatewayPinReport&) const = default;
};

// What a chain-first walk found: the chain handshake's network or its refusal, or the
// transport's refusal to build the walk's client.
struct ChainFirstAnswer {
  struct TransportRefused {
    std::string text;
  };
  std::variant<ChainFirstContact, RosterHandshakeError, TransportRefused> value;
};

// What a chain-first handshake is asked with: the chain it is to find (reached through
// `transport`, its genesis in internal order, the proven headers it extends and which chain the
// genesis is), the bootstrap gateways in file order (empty bases skipped), the caller's refusals
// (dropped gateways), the account mailbox id or empty, and the anchors' first harvest.
struct ChainContext {
  const TransportConfig& transport;
  std::string_view chain_id;
  Hash32 genesis{};
  ProvenHeaders& headers;
  const messenger_registration::roster::RosterNetworks& networks;
};
struct ChainHandshakeInputs {
  ChainContext chain;
  std::span<const GatewayTarget> targets;
  std::span<const SourceRefusal> initial_refusals;
  std::string_view mailbox;
  const DescriptorHarvest& harvest;
  HandshakeRetry retry;
};

class FirstContact {
 public:
  virtual ~FirstContact() = default;

  // The bootstrap document. The program's own: the override file TAVRIN_BOOTSTRAP_FILE names,
  // else the document this build embeds (none on the developer network), under this build's
  // chain and release key; on the developer network its gateway stands in for the document's
  // when none is accepted. The same under `context` with `embedded` and the developer network's
  // gateway `devnet_gateway` when given. Either decides now against the profile's serial floor,
  // which an accepted serial above it raises, for the network `network_hint`, and stores the
  // summary line; an accepted document's gateway pins are remembered for the process and the
  // profile's gateways seeded from it (gateways set by hand stay), else `devnet_gateway` seeded
  // as the only one. A refusal ("[lan] bootstrap file: " and the summary) and a failed seeding
  // ("[lan] bootstrap gateways not seeded: ", "[lan] devnet gateway not seeded: " and its text)
  // are told on standard error. The summary line of the last settle (nothing when absent or
  // unreadable).
  virtual BootstrapState settle_bootstrap_file(Profile& profile, std::string_view network_hint) = 0;
  virtual BootstrapState settle_bootstrap_file_under(Profile& profile,
                                                     const VerificationContext& context,
                                                     std::optional<SignedDocument> embedded,
                                                     std::string_view network_hint,
                                                     std::optional<std::string> devnet_gateway) = 0;
  virtual std::optional<std::string> stored_bootstrap_state(Profile& profile) = 0;

  // The process's book of gateway pins, which a settled document fills: where a base's pin comes
  // from and whether a client builds for it.
  virtual GatewayPinReport gateway_pin_report(std::string_view base) = 0;
  // A bare HTTP client pinned to `pin` through `transport`, for a source whose requests the
  // caller builds itself.
  virtual base::Result<http::Client, messenger_gateway_client::GatewayError> pinned_http_client(
      const messenger_gateway_client::spki_pin::SpkiPin& pin, const TransportConfig& transport) = 0;

  // The relay list. The https bases of the stored list that verifies at `now`, each once, in
  // list order; a tally of the copies sources hand in for `network` at `now`; and the adoption of
  // the best of `bodies` all at once, as a tally given them in that order would adopt.
  virtual std::vector<std::string> entry_points(Profile& profile, int64_t now) = 0;
  virtual RelayListTally relay_list_tally(Profile& profile, std::string_view network,
                                          int64_t now) = 0;
  virtual ListAdoption adopt_best_of(Profile& profile, std::span<const base::Bytes> bodies,
                                     std::string_view network, int64_t now) = 0;

  // The handshakes. The chain-first one over the bootstrap gateways (missing descriptors re-asked
  // once through `reask`); the roster handshake after adoption over `gateways`, the refusals of
  // `dropped` first; nothing persisted by either. Their outcome noted in the profile as the line
  // status screens show, and that line.
  virtual base::Result<ChainFirstContact, RosterHandshakeError> chain_handshake(
      const ChainHandshakeInputs& inputs, DescriptorReask reask, std::stop_token stop) = 0;
  virtual base::Result<AcceptedNetwork, RosterHandshakeError> network_handshake(
      std::span<const GatewayTarget> gateways, std::span<const SourceRefusal> dropped,
      std::string_view mailbox, std::string_view network, const TransportConfig& transport,
      const DescriptorHarvest& harvest, std::stop_token stop) = 0;
  virtual void note_handshake_outcome(Profile& profile, const AcceptedNetwork& accepted) = 0;
  virtual void note_handshake_refusal(Profile& profile, const RosterHandshakeError& error) = 0;
  virtual std::optional<std::string> stored_handshake_outcome(Profile& profile) = 0;
  // A transport that refused to carry a handshake's requests, noted as the last outcome: too few
  // roster statements (0 of 2), the one refusal ("transport", `reason`).
  virtual void note_transport_refusal(Profile& profile, std::string reason) = 0;

  // The end of the chain-first walk of `document` at `now` (Unix seconds): `headers` saved, then
  // the answer recorded: the chain swarm stored and Updated; the bootstrap anchors as the
  // pre-registration swarm and NoChainRelaysYet when two sources or more found the chain's
  // verified roster empty and none gave a usable statement; else RegistryUnreachable. Every
  // answer but a transport refusal notes the sync's time; a refusal, and a swarm that could not
  // be stored, are told on standard error.
  virtual SyncOutcome settle_chain_first_walk(
      Profile& profile, const messenger_registration::bootstrap::TavrinBootstrapV1& document,
      int64_t now, ProvenHeaders& headers, const ChainFirstAnswer& answer) = 0;

  // The proven headers. The memory stored for `genesis` (internal order), anchored at the genesis
  // alone when none reads, merged into the one `fresh` makes when given; `headers` merged with
  // what other walks saved meanwhile and stored (a "rejected" audit's first save empties the
  // chain swarm), ProvenHeadersNotKept with the failed step's text and the store left as it was,
  // or at best effort; the
  // audit status of the memory stored for the accepted chain.
  virtual std::shared_ptr<ProvenHeaders> stored_proven_headers(Profile& profile,
                                                               const Hash32& genesis,
                                                               const FreshProvenHeaders& fresh) = 0;
  virtual base::Result<void, Error> keep_proven_headers_required(Profile& profile,
                                                                 ProvenHeaders& headers) = 0;
  virtual void keep_proven_headers(Profile& profile, ProvenHeaders& headers) = 0;
  virtual std::optional<CheckpointStatus> checkpoint_status(Profile& profile) = 0;
  // The release-checkpoint audit of `headers` over the gateways of `document` (on the chain and
  // genesis it names) through `transport`, each client pinned as the pin book pins it: the walk,
  // ready to run until the audit is settled or its stop token is raised, its effect on the
  // headers; nothing when there is nothing to walk (the genesis does not read, or no gateway's
  // client builds).
  virtual std::function<void(std::stop_token)> checkpoint_audit(
      const messenger_registration::bootstrap::TavrinBootstrapV1& document,
      const TransportConfig& transport, std::shared_ptr<ProvenHeaders> headers) = 0;

  // The LAN record. The stored one, the empty record when it is missing or does not read as one
  // (a failing read is a Store error: it says nothing of whether the profile is configured); and
  // the record stored in its place, as given.
  virtual base::Result<LanConfig, Error> stored_lan_config(Profile& profile) = 0;
  virtual base::Result<void, Error> keep_lan_config(Profile& profile, const LanConfig& record) = 0;
};

}  // namespace messenger_app::face
