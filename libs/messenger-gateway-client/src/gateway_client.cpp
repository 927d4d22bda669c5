// Construction of gateway clients (transport rules and pins) and their chain binding.
#include "messenger_gateway_client/gateway_client.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "messenger_registration/network_label.h"
#include "messenger_relay_client/base_address.h"
#include "messenger_relay_client/tls_ca_file.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;
namespace labels = messenger_registration::network_label;

// Surrounding spaces and ASCII case do not count, so a genesis written in capitals agrees with the
// same one in lower case.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return base::ascii_lower(base::trim(a)) == base::ascii_lower(base::trim(b));
}

// An expectation that is set but empty counts as none, both for the network and for the genesis.
bool is_empty(const std::optional<std::string>& text) { return !text || text->empty(); }

// Gateways keep the direct time-outs whatever the route: 5 s to connect, the transport's
// seconds (at least 1) for the whole exchange.
http::ClientOptions base_options(const TransportConfig& transport,
                                 std::optional<std::string> proxy) {
  TransportConfig direct = transport;
  // Changed on a copy, so the time-outs come out as for a direct route while the caller's
  // configuration keeps its proxy choice.
  direct.use_proxy = false;
  auto timeouts = messenger_relay_client::transport_timeouts(direct);
  return {.connect_timeout = timeouts.connect,
          .request_timeout = timeouts.request,
          .proxy = std::move(proxy)};
}

// Only a bad proxy gets a kind of its own. Other construction failures become Unavailable, which
// is_retryable_read treats as worth another try.
GatewayError build_error(http::Error error) {
  return error == http::Error::InvalidProxy ? Kind::ProxyRequired : Kind::Unavailable;
}

// Drops every trailing slash, so bases that differ only in those are stored in one form.
std::string normalised_base(std::string_view base) {
  std::string out(base);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

}  // namespace

// Tells why a base may be used without a key pin. The reason matters as well as the fact:
// with_transport relaxes certificate checks for Loopback but not for Onion.
UnpinnedExemption unpinned_exemption(std::string_view base) {
  if (messenger_relay_client::base_is_loopback(base)) return UnpinnedExemption::Loopback;
  if (messenger_relay_client::base_is_onion(base)) return UnpinnedExemption::Onion;
  return UnpinnedExemption::None;
}

// An empty optional inside a success means "connect directly", and is returned only when a proxy
// is neither used nor required. A proxy that is wanted but has no URL, or is required but switched
// off, is an error, so traffic meant for a proxy does not go out directly instead.
base::Result<std::optional<std::string>, GatewayError> proxy_url_for(const TransportConfig& t) {
  if (t.use_proxy) {
    if (!t.proxy_url) return base::fail(GatewayError(Kind::ProxyRequired));
    return std::optional<std::string>(messenger_relay_client::normalize_proxy_url(*t.proxy_url));
  }
  if (t.proxy_required) return base::fail(GatewayError(Kind::ProxyRequired));
  return std::optional<std::string>();
}

// No key in gives no text out, which the mismatch error shows as a certificate that could not be
// read.
std::optional<std::string> presented_hex(const std::optional<Hash32>& key) {
  if (!key) return std::nullopt;
  return spki_pin::SpkiPin(*key).to_hex();
}

namespace {

// The pinned transport shared by pinned clients and bare pinned HTTP clients: its own
// connection pool, so no connection is ever shared with a client of another pin.
base::Result<http::Client, GatewayError> pinned_http(const spki_pin::SpkiPin& pin,
                                                     const std::optional<spki_pin::SpkiPin>& next,
                                                     std::shared_ptr<spki_pin::PinRefusals> log,
                                                     const TransportConfig& transport) {
  // The proxy rule is settled first, so a missing proxy is reported as ProxyRequired before any
  // TLS setup is tried.
  auto proxy = TRY(proxy_url_for(transport));
  auto tls = spki_pin::pinned_tls_config(pin, next, std::move(log));
  if (!tls) return base::fail(GatewayError(Kind::Unavailable));
  http::ClientOptions options = base_options(transport, std::move(proxy));
  options.tls = std::move(tls).value();
  auto http = http::Client::create(std::move(options));
  if (!http) return base::fail(build_error(http.error()));
  return std::move(http).value();
}

}  // namespace

// Accepts one pin with no successor. The refusal log made here is not handed back, unlike the one
// a pinned GatewayClient keeps beside its pin.
base::Result<http::Client, GatewayError> pinned_http_client_for(const spki_pin::SpkiPin& pin,
                                                                const TransportConfig& t) {
  return pinned_http(pin, std::nullopt, std::make_shared<spki_pin::PinRefusals>(), t);
}

// A body cap of 0 is raised to 1. The checked flag sits behind a shared_ptr, so clients holding
// the same pointer share the result of a server check.
GatewayClient::GatewayClient(std::string base, http::Client http, uint64_t max_body_bytes,
                             std::optional<Pin> pin)
    : base_(std::move(base)),
      http_(std::move(http)),
      max_body_bytes_(std::max<uint64_t>(1, max_body_bytes)),
      pin_(std::move(pin)),
      server_checked_(std::make_shared<std::atomic<bool>>(false)) {}

base::Result<GatewayClient, GatewayError> GatewayClient::for_gateway(
    std::string_view base, const TransportConfig& transport,
    const std::optional<spki_pin::SpkiPin>& pin) {
  if (pin) return pinned_on_keys(base, transport, *pin, std::nullopt);
  if (transport.tls_pin || unpinned_exemption(base) != UnpinnedExemption::None)
    return with_transport(base, transport);
  return base::fail(
      GatewayError(base.starts_with("http://") ? Kind::InsecureTransport : Kind::SpkiPinMissing));
}

base::Result<GatewayClient, GatewayError> GatewayClient::with_transport(
    std::string_view base, const TransportConfig& transport) {
  if (const auto& tls_pin = transport.tls_pin) {
    // Pin settings without a current key are an error, even when a next key is present; they are
    // not read as "no pin wanted".
    if (!tls_pin->current) return base::fail(GatewayError(Kind::SpkiPinMissing));
    std::optional<spki_pin::SpkiPin> next;
    if (tls_pin->next) next = spki_pin::SpkiPin(*tls_pin->next);
    return pinned_on_keys(base, transport, spki_pin::SpkiPin(*tls_pin->current), next);
  }

  UnpinnedExemption exemption = unpinned_exemption(base);
  if (base.starts_with("http://") && exemption == UnpinnedExemption::None)
    return base::fail(GatewayError(Kind::InsecureTransport));
  // An exemption judged on one reading of the base must hold for the host libcurl connects to.
  if (exemption != UnpinnedExemption::None &&
      http::curl_url_host(base) != messenger_relay_client::base_host(base))
    return base::fail(GatewayError(Kind::InsecureTransport));

  auto proxy = TRY(proxy_url_for(transport));
  http::ClientOptions options = base_options(transport, std::move(proxy));
  // A gateway on this machine presents a certificate of its own making.
  options.tls.verify_peer =
      !(base.starts_with("https://") && exemption == UnpinnedExemption::Loopback);
  options.tls.extra_root_pem = messenger_relay_client::tls_ca_pem();
  // The options are passed without a move because the retry below needs them again.
  auto http = http::Client::create(options);
  // If no client can be built with the extra root certificates, they are dropped and the build is
  // tried once more. An unusable CA file thus costs the extra roots and not the connection;
  // verify_peer keeps its value.
  if (!http && !options.tls.extra_root_pem.empty()) {
    options.tls.extra_root_pem.clear();
    http = http::Client::create(options);
  }
  if (!http) return base::fail(build_error(http.error()));
  return GatewayClient(normalised_base(base), std::move(http).value(), transport.max_body_bytes,
                       std::nullopt);
}

base::Result<GatewayClient, GatewayError> GatewayClient::pinned_on_keys(
    std::string_view base, const TransportConfig& transport, const spki_pin::SpkiPin& pin,
    const std::optional<spki_pin::SpkiPin>& next) {
  if (!base.starts_with("https://")) return base::fail(GatewayError(Kind::InsecureTransport));
  auto refusals = std::make_shared<spki_pin::PinRefusals>();
  http::Client http = TRY(pinned_http(pin, next, refusals, transport));
  return GatewayClient(normalised_base(base), std::move(http), transport.max_body_bytes,
                       Pin{pin, std::move(refusals)});
}

// Applies the same minimum of 1 as the constructor.
GatewayClient& GatewayClient::with_body_cap(uint64_t max_body_bytes) {
  max_body_bytes_ = std::max<uint64_t>(1, max_body_bytes);
  return *this;
}

// A new flag object is made instead of storing false in the old one. Any other client that shares
// the old flag keeps its result, while this one has to check the server again under the new
// binding. The setters for network, genesis and profiles follow the same rule.
GatewayClient& GatewayClient::with_chain(std::string network, const Hash32& genesis) {
  chain_ = ChainBinding{std::move(network), genesis};
  server_checked_ = std::make_shared<std::atomic<bool>>(false);
  return *this;
}

GatewayClient& GatewayClient::expect_network(std::string label) {
  network_ = std::move(label);
  server_checked_ = std::make_shared<std::atomic<bool>>(false);
  return *this;
}

GatewayClient& GatewayClient::expect_genesis_hex(std::string genesis_hex) {
  genesis_hex_ = std::move(genesis_hex);
  server_checked_ = std::make_shared<std::atomic<bool>>(false);
  return *this;
}

// Stored without checking. The signature is tested each time bound_genesis or trusted_anchor uses
// the checkpoint.
GatewayClient& GatewayClient::with_checkpoint(PinnedCheckpoint checkpoint) {
  checkpoint_ = std::move(checkpoint);
  return *this;
}

// The floor is not compared with anything here; it travels to the walker inside TrustedAnchor.
GatewayClient& GatewayClient::with_work_floor(u128 work_floor) {
  work_floor_ = work_floor;
  return *this;
}

// Only the pointer is kept, so the table must outlive this client, and also the errors made from
// it, as a retired chain's label is taken from the table.
GatewayClient& GatewayClient::with_profiles(const ChainProfiles& profiles) {
  profiles_ = &profiles;
  server_checked_ = std::make_shared<std::atomic<bool>>(false);
  return *this;
}

std::optional<spki_pin::SpkiPin> GatewayClient::pin() const {
  if (!pin_) return std::nullopt;
  return pin_->pin;
}

// The fallback is looked up on each call, so a client built before the process-wide table was
// installed still sees that table afterwards.
const ChainProfiles& GatewayClient::profiles() const {
  return profiles_ ? *profiles_ : chain_profiles();
}

base::Result<void, GatewayError> GatewayClient::check_network(std::string_view declared) const {
  // The relay server's table accepts no profile and therefore every network.
  bool desktop = !profiles().accepted().empty();
  // With accepted profiles the declared label must be a testnet one, whatever the caller expects.
  // The caller's own expectation below is a further condition and does not replace this one.
  if (desktop && labels::parse_network_label(declared) != labels::ChainNetwork::Testnet)
    return base::fail(GatewayError(Kind::ChainMismatch));
  if (is_empty(network_)) return base::ok();
  if (!labels::network_labels_agree(*network_, declared))
    return base::fail(GatewayError(Kind::ChainMismatch));
  return base::ok();
}

// A table without accepted profiles and no expected genesis let anything through, even a gateway
// that declares none. In all other cases a missing genesis is a mismatch.
base::Result<void, GatewayError> GatewayClient::check_genesis(
    std::optional<std::string_view> declared) const {
  const ChainProfiles& table = profiles();
  bool desktop = !table.accepted().empty();
  if (!desktop && is_empty(genesis_hex_)) return base::ok();
  if (!declared) return base::fail(GatewayError(Kind::GenesisMismatch));
  bool expected = is_empty(genesis_hex_) || same_text_ignoring_case(*declared, *genesis_hex_);
  // With accepted profiles the genesis must be in the table and also meet the caller's
  // expectation; without them the expectation alone decides. An expected genesis that the table
  // does not accept is therefore still refused.
  if (desktop ? table.testnet_profile_for(*declared) && expected : expected) return base::ok();
  // The refusal is already certain here; this step only gives it a more telling name. The lookup
  // returned a copy whose label dies with this function, so the loop finds the table's own entry.
  if (auto retired = table.retired_testnet_profile_for(*declared)) {
    // The label's text lives in the table, which outlives every client and error.
    for (const auto& profile : table.retired())
      if (profile == *retired) return base::fail(GatewayError::retired_chain(profile.label));
  }
  return base::fail(GatewayError(Kind::GenesisMismatch));
}

// The callback owns copies of the signed checkpoint and the key, so it works after the arguments
// are gone. It puts the current fields of the pinned checkpoint into the signed one before
// verifying, so a height, hash or genesis changed after pinning is what gets tested, not the value
// first signed.
PinnedCheckpoint pinned_checkpoint(
    const messenger_registration::checkpoint::SignedCheckpoint& signed_checkpoint,
    const std::array<uint8_t, 32>& release_key) {
  return {.height = signed_checkpoint.height,
          .block_hash = signed_checkpoint.block_hash,
          .network_label =
              std::string(signed_checkpoint.network.begin(), signed_checkpoint.network.end()),
          .genesis = signed_checkpoint.genesis,
          .signature_holds = [signed_checkpoint, release_key](const PinnedCheckpoint& pinned) {
            auto as_pinned = signed_checkpoint;
            as_pinned.height = pinned.height;
            as_pinned.block_hash = pinned.block_hash;
            as_pinned.genesis = pinned.genesis;
            return as_pinned.verify(release_key, base::as_bytes(pinned.network_label),
                                    pinned.genesis);
          }};
}

namespace {

// A checkpoint without a callback counts as not verified; calling an empty std::function would
// throw.
bool checkpoint_verifies(const PinnedCheckpoint& checkpoint) {
  return checkpoint.signature_holds && checkpoint.signature_holds(checkpoint);
}

}  // namespace

// A checkpoint takes precedence over the bound chain, and one that fails is an error, with no
// fallback to the chain's genesis. The two are not compared here; trusted_anchor does that.
base::Result<Hash32, GatewayError> GatewayClient::bound_genesis() const {
  if (checkpoint_) {
    if (!checkpoint_verifies(*checkpoint_))
      return base::fail(GatewayError(Kind::CheckpointUnanchored));
    return checkpoint_->genesis;
  }
  if (chain_) return chain_->genesis;
  return base::fail(GatewayError(Kind::ChainUnbound));
}

// Picks the block from which header proofs start. Without a checkpoint that is the bound genesis
// at height 0. With one, the signature must hold and, if a chain is bound as well, both must name
// the same genesis and network.
base::Result<TrustedAnchor, GatewayError> GatewayClient::trusted_anchor() const {
  if (!checkpoint_) {
    if (!chain_) return base::fail(GatewayError(Kind::ChainUnbound));
    return TrustedAnchor{.work_floor = work_floor_,
                         .block_identity = chain_->genesis,
                         .height = 0,
                         .kind = TrustedAnchor::Kind::Genesis};
  }
  const PinnedCheckpoint& checkpoint = *checkpoint_;
  // The height limit makes the later cast to uint32_t lossless: 4294967295 passes and 4294967296
  // is refused.
  bool anchored =
      checkpoint_verifies(checkpoint) && checkpoint.height <= std::numeric_limits<uint32_t>::max();
  if (anchored && chain_) {
    // Network names must match apart from ASCII case. Synonyms are not resolved here, unlike in
    // check_network.
    anchored = chain_->genesis == checkpoint.genesis &&
               base::ascii_lower(chain_->network) == base::ascii_lower(checkpoint.network_label);
  }
  if (!anchored) return base::fail(GatewayError(Kind::CheckpointUnanchored));
  return TrustedAnchor{.work_floor = work_floor_,
                       .block_identity = checkpoint.block_hash,
                       .height = uint32_t(checkpoint.height),
                       .kind = TrustedAnchor::Kind::Checkpoint};
}

namespace network_label {

// Returns the canonical label first and the synonym second. An unknown label gives nothing, and so
// does a canonical one, as there is no second name to report.
std::optional<std::pair<std::string, std::string>> canon_and_synonym(std::string_view label) {
  const auto* entry = labels::synonym_for(label);
  if (!entry) return std::nullopt;
  std::string_view canonical = labels::canonical_label(entry->network);
  if (entry->label == canonical) return std::nullopt;
  return std::pair(std::string(canonical), std::string(entry->label));
}

}  // namespace network_label

}  // namespace messenger_gateway_client
