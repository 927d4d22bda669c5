#include "messenger_registration/relays.h"

#include <algorithm>
#include <atomic>

#include "base/canonical.h"
#include "base/debug_text.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_registration/network_label.h"
#include "messenger_registration/signed_bytes.h"
#include "messenger_relay_client/base_address.h"

namespace messenger_registration::relays {

namespace {

namespace signatures = core_crypto::signatures;

bool placed(const RelayEndpoint& endpoint) {
  return std::any_of(endpoint.placement_id.begin(), endpoint.placement_id.end(),
                     [](uint8_t b) { return b != 0; });
}

std::atomic<const PlainBases*> installed_plain_bases{nullptr};

// Empty, TLS, or plain HTTP to this machine as `rule` knows it.
bool acceptable_https(std::string_view https, PlainBases rule) {
  if (https.empty() || https.starts_with("https://") || https.starts_with("http://127.0.0.1") ||
      https.starts_with("http://localhost"))
    return true;
  return rule == PlainBases::AnyLoopback && https.starts_with("http://") &&
         messenger_relay_client::base_is_loopback(https);
}

void write_optional(base::CanonicalWriter& w, const std::optional<std::string>& text) {
  w.text(text ? std::string_view(*text) : std::string_view());
}

}  // namespace

void install_plain_bases(PlainBases rule) {
  auto* held = new PlainBases(rule);
  const PlainBases* expected = nullptr;
  if (!installed_plain_bases.compare_exchange_strong(expected, held))
    base::fatal("relay list bases: installed twice");
}

PlainBases plain_bases() {
  const PlainBases* held = installed_plain_bases.load(std::memory_order_acquire);
  return held ? *held : PlainBases::ThisMachine;
}

bool chain_agrees(std::string_view chain_id, std::string_view expected) {
  return chain_id == expected || network_label::network_labels_agree(chain_id, expected);
}

base::Bytes RelayList::canonical_bytes() const {
  base::CanonicalWriter w;
  w.text(chain_id).u32(version).u32(static_cast<uint32_t>(endpoints.size()));
  for (const auto& e : endpoints) {
    w.text(e.label).text(e.https);
    write_optional(w, e.onion);
    write_optional(w, e.bridge);
    w.u8(e.official ? 1 : 0);
    write_optional(w, e.operator_id);
    write_optional(w, e.provider_id);
    write_optional(w, e.geo);
    w.bytes(e.relay_pubkey).bytes(e.tls_spki).bytes(e.placement_id);
  }
  return w.take();
}

bool RelayList::is_well_formed() const {
  return !endpoints.empty() && !check_placements() && !check_bases();
}

std::optional<std::string> RelayList::check_placements() const {
  for (const auto& e : endpoints) {
    if (!placed(e)) return e.label;
  }
  return std::nullopt;
}

std::optional<std::string> RelayList::check_bases(PlainBases rule) const {
  for (const auto& e : endpoints) {
    if (!acceptable_https(e.https, rule) || (!e.onion && base::trim(e.https).empty()))
      return e.label;
  }
  return std::nullopt;
}

bool SignedRelayList::signed_by(base::ByteView root_key) const {
  return verify_bytes(root_key, signatures::kRelayListV1, list.canonical_bytes(), sig);
}

std::optional<std::vector<RelayEndpoint>> SignedRelayList::verified_endpoints(
    base::ByteView root_key, std::string_view expected) const {
  if (!chain_agrees(list.chain_id, expected) || !list.is_well_formed() || !signed_by(root_key)) {
    return std::nullopt;
  }
  return list.endpoints;
}

base::Bytes EpochDelegation::canonical_bytes() const {
  base::CanonicalWriter w;
  w.bytes(epoch_pubkey).u64(epoch);
  w.u64(static_cast<uint64_t>(not_before)).u64(static_cast<uint64_t>(not_after));
  w.text(chain_id);
  return w.take();
}

bool EpochDelegation::verify(base::ByteView root_key, base::ByteView signature) const {
  return verify_bytes(root_key, signatures::kRelayEpochDelegation, canonical_bytes(), signature);
}

base::Bytes SignedRelayListV2::list_canonical() const {
  base::CanonicalWriter w;
  w.raw(list.canonical_bytes());
  w.u64(epoch).u64(static_cast<uint64_t>(expires_at));
  w.u32(static_cast<uint32_t>(disabled_relays.size()));
  for (const auto& label : disabled_relays) w.text(label);
  w.bytes(delegation.epoch_pubkey);
  return w.take();
}

bool SignedRelayListV2::chains_agree(std::string_view expected) const {
  return chain_agrees(list.chain_id, expected) && chain_agrees(delegation.chain_id, expected);
}

bool SignedRelayListV2::epochs_match() const { return delegation.epoch == epoch; }

bool SignedRelayListV2::delegation_signed_by(base::ByteView root_key) const {
  return delegation.verify(root_key, delegation_sig);
}

ListWindow SignedRelayListV2::window_at(int64_t now) const {
  if (now < delegation.not_before) return ListWindow::NotYetValid;
  if (now > valid_until()) return ListWindow::Expired;
  return ListWindow::Valid;
}

int64_t SignedRelayListV2::valid_until() const {
  return std::min(delegation.not_after, expires_at);
}

bool SignedRelayListV2::meets_epoch_floor(uint64_t floor) const { return epoch >= floor; }

bool SignedRelayListV2::list_signed_by_epoch_key() const {
  // verify_bytes refuses an epoch key that is not a valid 32-byte point and a short signature.
  return verify_bytes(delegation.epoch_pubkey, signatures::kRelayListV2, list_canonical(),
                      list_sig);
}

std::vector<RelayEndpoint> SignedRelayListV2::usable_endpoints() const {
  std::vector<RelayEndpoint> usable;
  for (const auto& e : list.endpoints) {
    if (std::find(disabled_relays.begin(), disabled_relays.end(), e.label) ==
        disabled_relays.end()) {
      usable.push_back(e);
    }
  }
  return usable;
}

bool SignedRelayListV2::serves_nobody() const {
  return std::all_of(list.endpoints.begin(), list.endpoints.end(), [&](const RelayEndpoint& e) {
    return std::find(disabled_relays.begin(), disabled_relays.end(), e.label) !=
           disabled_relays.end();
  });
}

std::optional<std::vector<RelayEndpoint>> SignedRelayListV2::verify(base::ByteView root_key,
                                                                    std::string_view expected,
                                                                    int64_t now,
                                                                    uint64_t epoch_floor) const {
  if (!chains_agree(expected) || !epochs_match() || !delegation_signed_by(root_key) ||
      window_at(now) != ListWindow::Valid || !meets_epoch_floor(epoch_floor) ||
      !list_signed_by_epoch_key() || !list.is_well_formed()) {
    return std::nullopt;
  }
  auto usable = usable_endpoints();
  if (usable.empty()) return std::nullopt;
  return usable;
}

PlacementSource placement_source_from(std::string_view text) {
  if (text == "node-v1") return PlacementSource::NodeV1;
  if (text == "gateway-derived-v1") return PlacementSource::GatewayDerivedV1;
  return PlacementSource::Other;
}

base::Result<PlacedRosterMember, RosterMemberError> RosterMemberV2Wire::check() const {
  using E = RosterMemberError;
  auto relay_bytes = base::from_hex_fixed<32>(base::trim(relay_id));
  if (!relay_bytes) return base::fail(E{E::BadRelayId{index}});
  std::string shown = base::ascii_lower(relay_id);
  auto source = placement_source_from(placement_source);
  if (!placement_id || base::trim(*placement_id).empty()) {
    std::string reason = placement_unavailable_reason.empty() ? "причина шлюзом не названа"
                                                              : placement_unavailable_reason;
    return base::fail(E{E::PlacementUnavailable{std::move(shown), std::move(reason)}});
  }
  if (source != PlacementSource::NodeV1) {
    std::string reason = placement_derived_reason.empty()
                             ? "placement_source = " + base::debug_quoted(placement_source)
                             : placement_derived_reason;
    return base::fail(E{E::PlacementDerived{std::move(shown), std::move(reason), source}});
  }
  auto placement = base::from_hex_fixed<32>(base::trim(*placement_id));
  if (!placement) return base::fail(E{E::BadPlacementId{std::move(shown)}});
  // The node writes the placement as a number, most significant byte first.
  std::reverse(placement->begin(), placement->end());
  return PlacedRosterMember{index, *relay_bytes, *placement, PlacementSource::NodeV1};
}

}  // namespace messenger_registration::relays
