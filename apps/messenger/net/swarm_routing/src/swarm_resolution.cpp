/*
 * Works out which relays serve a mailbox from what is in the encrypted store. The sources are
 * tried in a fixed order: version 2 list, version 1 list, then, only when no trust anchor is
 * stored, the chain swarm and the bootstrap anchors. SwarmSources loads a source when it is first
 * needed and keeps the result, so one instance can resolve several mailboxes with a single read of
 * each source. Building members also records TLS pins in the shared pin book, so resolving has a
 * side effect beyond its return value.
 */
#include "messenger_app/swarm_routing/swarm_resolution.h"

#include <chrono>

#include "base/utf8.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_registration/swarm.h"

namespace messenger_app::swarm_routing {

using messenger_registration::relays::RelayEndpoint;

namespace {

int64_t clock_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A system clock set before the Unix epoch is treated as time 0, so the age checks do not
  // receive a negative time from here.
  return seconds < 0 ? 0 : int64_t(seconds);
}

bool has_onion(const RelayEndpoint& entry) { return entry.onion && !base::blank(*entry.onion); }

NextPinSupplier chain_supplier(const ChainSwarm& swarm) {
  // The lambda holds a reference, so the swarm must outlive the supplier. Callers pass a local or
  // the swarm cached in SwarmSources and use the supplier within the same call.
  return [&swarm](const RelayEndpoint& entry) { return swarm.next_pin_for(entry); };
}

// All anchors become members whatever the mailbox is, because no scoring takes place here. They
// carry neither a next pin nor a relay key.
SwarmResolveMembers::Members anchor_members(const BootstrapAnchorSwarm& swarm) {
  std::vector<std::pair<std::string, RelayTlsPin>> pins;
  SwarmResolveMembers::Members out;
  for (const auto& anchor : swarm.anchors) {
    RelayTlsPin pin{anchor.spki_sha256, std::nullopt};
    pins.emplace_back(anchor.base, pin);
    out.members.push_back({anchor.base, pin, std::nullopt});
  }
  pin_book().record(pins);
  return out;
}

}  // namespace

std::optional<std::vector<SwarmMember>> members_from(std::span<const RelayEndpoint> entries,
                                                     const NextPinSupplier& next,
                                                     std::string_view mailbox, bool onion,
                                                     std::string_view chain_id) {
  // Pins are recorded for the whole list, not just for the relays picked for this mailbox, and
  // this happens even when the function ends with nullopt.
  remember_pins(entries, next);
  std::vector<SwarmMember> members;
  for (const RelayEndpoint* entry : messenger_registration::swarm::swarm_for_mailbox_scored_by(
           entries, mailbox, chain_id, true)) {
    // The onion address is used only if it was asked for and the entry has one; otherwise the
    // https address is taken. An entry whose chosen address is blank after trimming is left out.
    std::string_view base = base::trim(onion && entry->onion ? *entry->onion : entry->https);
    if (base.empty()) continue;
    std::optional<std::array<uint8_t, 32>> relay_key;
    // A relay key of another length does not exclude the relay; the member is added with an empty
    // relay_key.
    if (entry->relay_pubkey.size() == 32) {
      relay_key.emplace();
      std::copy(entry->relay_pubkey.begin(), entry->relay_pubkey.end(), relay_key->begin());
    }
    members.push_back({std::string(base),
                       RelayTlsPin::from_descriptor_fields(entry->tls_spki, next(*entry)),
                       relay_key});
  }
  // An empty selection becomes nullopt, which lets SwarmSources::resolve go on to its next source.
  if (members.empty()) return std::nullopt;
  return members;
}

std::optional<std::vector<SwarmMember>> swarm_members_v2(messenger_store::EncryptedDb& db,
                                                         std::string_view mailbox, bool onion,
                                                         int64_t now) {
  auto endpoints = verified_relay_list_v2_now(db, now);
  auto list = stored_relay_list_v2(db);
  if (!endpoints || !list) return std::nullopt;
  return members_from(*endpoints, no_next_pin, mailbox, onion, list->list.chain_id);
}

const std::optional<SwarmSources::Listed>& SwarmSources::v2() {
  // There are two levels of optional: the outer one tells whether the store was read, the inner
  // one whether a valid list was found. A failed load is remembered too, so an instance does not
  // notice a list stored after its first read.
  if (!v2_) {
    auto endpoints = verified_relay_list_v2_now(db_, now_);
    auto list = stored_relay_list_v2(db_);
    v2_.emplace();
    // Endpoints and chain id come from two separate reads and are kept only as a pair, because
    // scoring the relays needs both.
    if (endpoints && list) v2_->emplace(Listed{std::move(*endpoints), list->list.chain_id});
  }
  return *v2_;
}

const std::optional<SwarmSources::Listed>& SwarmSources::v1() {
  if (!v1_) {
    auto endpoints = verified_relay_list_v1(db_, now_);
    auto chain_id = stored_v1_chain_id(db_);
    v1_.emplace();
    if (endpoints && chain_id) v1_->emplace(Listed{std::move(*endpoints), std::move(*chain_id)});
  }
  return *v1_;
}

bool SwarmSources::anchored() {
  if (!anchored_) anchored_ = trust_anchor_present(db_);
  return *anchored_;
}

const std::optional<ChainSwarm>& SwarmSources::chain() {
  // Assigning an empty result still engages the outer optional, so the absence of a swarm is
  // cached just like its presence.
  if (!chain_) chain_ = stored_chain_swarm(db_, now_);
  return *chain_;
}

const std::optional<BootstrapAnchorSwarm>& SwarmSources::anchors() {
  if (!anchors_) anchors_ = stored_bootstrap_anchor_swarm(db_, now_);
  return *anchors_;
}

SwarmResolveMembers SwarmSources::resolve(std::string_view mailbox, bool onion) {
  using R = SwarmResolveMembers;
  auto listed = [&](const std::optional<Listed>& list) -> std::optional<std::vector<SwarmMember>> {
    if (!list) return std::nullopt;
    return members_from(list->endpoints, no_next_pin, mailbox, onion, list->chain_id);
  };
  // A source is passed over when it is invalid and also when it yields no usable member. With an
  // expired version 2 list and a valid version 1 list, the answer comes from version 1.
  if (auto members = listed(v2())) return {R::Members{*members}};
  if (auto members = listed(v1())) return {R::Members{*members}};
  // A device that holds a trust anchor stops here with NoValidList. Moving this check below the
  // next two sources would let a swarm that no pinned key vouches for replace an expired signed
  // list.
  if (anchored()) return {R::NoValidList{}};
  if (const auto& swarm = chain()) {
    if (auto members =
            members_from(swarm->endpoints, chain_supplier(*swarm), mailbox, onion, swarm->chain_id))
      return {R::Members{*members}};
  }
  // Reached also when a chain swarm exists but gave no usable address for this mailbox.
  if (const auto& found = anchors()) return {anchor_members(*found)};
  return {R::NoSource{}};
}

SwarmResolveMembers resolve_swarm_members_at(messenger_store::EncryptedDb& db,
                                             std::string_view mailbox, bool onion, int64_t now) {
  return SwarmSources(db, now).resolve(mailbox, onion);
}

SwarmResolveMembers resolve_swarm_members(messenger_store::EncryptedDb& db,
                                          std::string_view mailbox, bool onion) {
  return resolve_swarm_members_at(db, mailbox, onion, clock_now());
}

// Returns nullopt for both NoValidList and NoSource; a caller that must tell them apart needs
// resolve_swarm_members.
std::optional<std::vector<std::string>> swarm_bases(messenger_store::EncryptedDb& db,
                                                    std::string_view mailbox, bool onion) {
  auto resolved = resolve_swarm_members(db, mailbox, onion);
  auto* members = std::get_if<SwarmResolveMembers::Members>(&resolved.value);
  if (!members) return std::nullopt;
  return bases_of(members->members);
}

std::optional<std::string> self_host_relay_in_use(messenger_store::EncryptedDb& db,
                                                  std::string_view mailbox, bool onion,
                                                  int64_t now) {
  auto resolved = resolve_swarm_members_at(db, mailbox, onion, now);
  // The self-hosted relay counts only when there is no source whatsoever. NoValidList also gives
  // nullopt here, so an expired list does not switch the device to it.
  if (!std::holds_alternative<SwarmResolveMembers::NoSource>(resolved.value)) return std::nullopt;
  return relay_bootstrap::self_host_relay(db);
}

// Records pins from all three endpoint sources without the precedence used in resolve: the chain
// swarm contributes even when a trust anchor is stored. Anchor pins are not loaded here;
// anchor_members records them when it runs.
void remember_profile_pins(messenger_store::EncryptedDb& db) {
  int64_t now = clock_now();
  if (auto endpoints = verified_relay_list_v2_now(db, now)) remember_pins(*endpoints, no_next_pin);
  if (auto endpoints = verified_relay_list_v1(db, now)) remember_pins(*endpoints, no_next_pin);
  if (auto swarm = stored_chain_swarm(db, now))
    remember_pins(swarm->endpoints, chain_supplier(*swarm));
}

// Applies the same rule as resolve: once a trust anchor is stored, the chain swarm is withheld
// even if it is fresh.
std::optional<ChainSwarm> rootless_chain_swarm(messenger_store::EncryptedDb& db, int64_t now) {
  if (trust_anchor_present(db)) return std::nullopt;
  return stored_chain_swarm(db, now);
}

std::optional<std::vector<std::string>> rootless_chain_swarm_bases(messenger_store::EncryptedDb& db,
                                                                   std::string_view mailbox,
                                                                   bool onion, int64_t now) {
  auto swarm = rootless_chain_swarm(db, now);
  if (!swarm) return std::nullopt;
  auto members =
      members_from(swarm->endpoints, chain_supplier(*swarm), mailbox, onion, swarm->chain_id);
  if (!members) return std::nullopt;
  return bases_of(*members);
}

bool has_onion_endpoint(messenger_store::EncryptedDb& db) {
  auto any_onion = [](const std::vector<RelayEndpoint>& endpoints) {
    return std::any_of(endpoints.begin(), endpoints.end(), has_onion);
  };
  if (auto v2 = verified_relay_list_v2_now(db, clock_now()); v2 && any_onion(*v2)) return true;
  // The version 2 list must be valid at the current time, but the version 1 list is read without
  // its age limit, so an old one still counts.
  auto v1 = verified_relay_list_v1(db, std::nullopt);
  return v1 && any_onion(*v1);
}

std::vector<std::string> relay_list_bridges(messenger_store::EncryptedDb& db) {
  std::vector<std::string> bridges;
  auto v1 = verified_relay_list_v1(db, std::nullopt);
  if (!v1) return bridges;
  for (const auto& entry : *v1) {
    if (entry.bridge && !base::blank(*entry.bridge)) bridges.push_back(*entry.bridge);
  }
  return bridges;
}

std::vector<std::pair<std::string, std::string>> swarm_labeled(messenger_store::EncryptedDb& db,
                                                               std::string_view mailbox,
                                                               bool onion) {
  std::vector<std::pair<std::string, std::string>> labeled;
  // As the age limit is not applied, this can return labels from a version 1 list that resolve
  // would pass over as too old.
  auto v1 = verified_relay_list_v1(db, std::nullopt);
  auto chain_id = stored_v1_chain_id(db);
  if (!v1 || !chain_id) return labeled;
  for (const RelayEndpoint* entry :
       messenger_registration::swarm::swarm_for_mailbox_scored_by(*v1, mailbox, *chain_id, true)) {
    std::string_view host = onion && entry->onion ? *entry->onion : entry->https;
    // Cuts everything up to the first scheme separator and then all trailing slashes, so an https
    // address of host:443 followed by two slashes becomes host:443. An address without a scheme
    // keeps its start.
    if (size_t scheme = host.find("://"); scheme != std::string_view::npos)
      host.remove_prefix(scheme + 3);
    while (host.ends_with('/')) host.remove_suffix(1);
    labeled.emplace_back(entry->label, std::string(host));
  }
  return labeled;
}

}  // namespace messenger_app::swarm_routing
