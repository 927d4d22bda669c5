/*
 * Accepts signed descriptors of peer relays, keeps them in the relay store, and mirrors the
 * accepted ones in process-wide memory for quick lookup. accept_descriptor checks against a cache
 * view, flushes it, and only then notes the peer, so the list follows the store. Roster placements
 * live beside the list in their own locked cell, and one counter covers changes to both. published
 * joins the stored rows with the last verified roster to pick what is handed out.
 */
#include "messenger_relay_server/roster_descriptors.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/encoding.h"
#include "cache_view.h"
#include "json/codec.h"
#include "messenger_registration/network_label.h"
#include "messenger_relay_server/announce_seq.h"
#include "messenger_relay_server/announce_settings.h"
#include "messenger_relay_server/membership.h"

namespace messenger_relay_server::roster_descriptors {

namespace {

using Kind = DescriptorRefusal::Kind;

// In acceptance order, one per relay; each pass notes every held peer again, so that a roster
// of thousands needs the index to find a relay's entry.
struct AcceptedList {
  // Writers take this exclusively and accepted_peers takes it shared, so readers can copy the list
  // side by side.
  std::shared_mutex mutex;
  std::map<uint64_t, AcceptedPeer> peers;                 // guarded by mutex; by acceptance
  // Holds the number under which a relay sits in peers. Both maps must change together under one
  // lock, or forget would miss a row or erase another relay's.
  std::unordered_map<std::string, uint64_t> accepted_as;  // guarded by mutex; identity_hex
  // Never handed out twice, so a relay accepted again moves to the end: held as 0 while next is 5,
  // it is erased and returns as 5.
  uint64_t next = 0;                                      // guarded by mutex

  // An unknown identity is a no-op, which lets note_accepted call this for first-time peers too.
  // The peers row goes first because its number is read through the index entry.
  void forget(const std::string& identity_hex) {  // mutex held
    auto entry = accepted_as.find(identity_hex);
    if (entry == accepted_as.end()) return;
    peers.erase(entry->second);
    accepted_as.erase(entry);
  }
};

AcceptedList& accepted_list() {
  static AcceptedList list;
  return list;
}

struct PlacementCell {
  std::mutex mutex;
  std::shared_ptr<const RosterPlacements> placements;  // guarded by mutex
};

std::atomic<uint64_t>& peer_changes() {
  static std::atomic<uint64_t> changes{0};
  return changes;
}

PlacementCell& placement_cell() {
  static PlacementCell cell;
  return cell;
}

bool same_key(base::ByteView a, base::ByteView b) { return std::ranges::equal(a, b); }

// Strips every trailing slash, so "a//" and "a" compare equal. The result borrows the caller's
// characters and must not outlive them.
std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

std::string json_text(const SignedRelayDescriptor& d) { return wire_json::to_json(d); }

class StoreDescriptors final : public DescriptorSource {
 public:
  std::optional<std::string> anchored(RelayStore& store,
                                      const core_crypto::signatures::KeyPair& key) const override {
    auto d = announce_seq::anchored_descriptor(store, key);
    if (!d) return std::nullopt;
    return json_text(*d);
  }

  base::Result<std::string, std::string> latest(
      RelayStore& store, const core_crypto::signatures::KeyPair& key) const override {
    auto settings = announce::settings_from_env(store.limits().max_db_bytes);
    auto d = announce_seq::latest_descriptor(store, key, settings);
    if (!d) return base::fail(announce::display(d.error()));
    return json_text(*d);
  }

  std::vector<std::string> published(std::optional<std::string> own, RelayStore& store,
                                     std::optional<uint32_t> tip) const override {
    std::optional<SignedRelayDescriptor> own_descriptor;
    if (own) {
      // An own descriptor that does not parse is left out without an error, and the peers' rows
      // are still published.
      if (auto parsed = wire_json::from_json<SignedRelayDescriptor>(*own)) {
        own_descriptor = std::move(parsed).value();
      }
    }
    return roster_descriptors::published(own_descriptor, store, tip);
  }
};

}  // namespace

std::string display(const DescriptorRefusal& refusal) {
  switch (refusal.kind) {
    case Kind::Unparsable:
      return "не разбирается как подписанный дескриптор";
    case Kind::NoAnchor:
      return "якоря TREP этого реле нет среди якорей проверенного ростера — принять нечем";
    case Kind::Descriptor:
      return refusal.error ? messenger_registration::descriptor::display(*refusal.error) : "";
    case Kind::StaleSeq:
      return "держим номер " + std::to_string(refusal.held) + ", предложен " +
             std::to_string(refusal.offered) + " — свежий не заменяется старым";
    case Kind::Store:
      return "хранилище: " + refusal.text;
  }
  // Reached only for a kind that no case above handles.
  return "DescriptorRefusal";
}

std::string hex(base::ByteView bytes) { return base::to_hex(bytes); }

// A failed read also gives an empty list, so callers cannot tell it from an empty cache.
std::vector<SignedRelayDescriptor> cached_descriptors(RelayStore& store) {
  auto view = CacheView::read_all(store);
  if (!view) return {};
  return view->descriptors();
}

base::Result<std::optional<uint64_t>, DescriptorRefusal> descriptor_floor(RelayStore& store,
                                                                          base::ByteView key) {
  auto view = TRY(CacheView::read_one(store, key));
  return view.floor(key);
}

base::Result<void, DescriptorRefusal> save_floor(RelayStore& store, base::ByteView key,
                                                 uint64_t seq) {
  auto view = TRY(CacheView::read_one(store, key));
  view.save_floor(key, seq);
  return view.flush(apply_on(store));
}

base::Result<void, DescriptorRefusal> accept_descriptor(
    RelayStore& store, const SignedRelayDescriptor& d, const std::vector<DescriptorAnchor>& anchors,
    uint32_t height) {
  const auto& key = d.descriptor.relay_pubkey;
  // A relay with no matching anchor is not refused here: accept_into gets a null pointer and
  // decides.
  auto anchor = std::ranges::find_if(
      anchors, [&](const DescriptorAnchor& a) { return same_key(a.relay_pubkey, key); });
  auto view = TRY(CacheView::read_one(store, key));
  TRY(accept_into(view, d, anchor == anchors.end() ? nullptr : &*anchor, height));
  // The floor and the row go in together: a descriptor is never cached above what is held.
  TRY(view.flush(apply_on(store)));
  // Runs only after the flush succeeded, so a refused or unsaved descriptor does not reach the
  // in-memory list from here.
  note_accepted(d);
  return base::ok();
}

void note_accepted(const SignedRelayDescriptor& d) {
  AcceptedPeer peer;
  peer.identity_hex = hex(d.descriptor.relay_pubkey);
  peer.endpoint_url = d.descriptor.endpoint.https;
  peer.onion_endpoint_url = d.descriptor.endpoint.onion;
  peer.pin = messenger_relay_client::RelayTlsPin::from_descriptor_fields(
      d.descriptor.endpoint.tls_spki, d.tls_spki_next);
  peer.diversity = {d.descriptor.endpoint.operator_id, d.descriptor.endpoint.provider_id,
                    d.descriptor.endpoint.geo};
  auto& list = accepted_list();
  std::unique_lock lock(list.mutex);
  // Dropping the old entry first keeps one row per relay; otherwise the earlier row would stay in
  // peers with nothing in the index pointing to it.
  list.forget(peer.identity_hex);
  // Both maps get the same number, because next is raised only in the line below. The index is
  // also filled before peer is moved away.
  list.accepted_as[peer.identity_hex] = list.next;
  list.peers.emplace(list.next++, std::move(peer));
  // Raised after the change and still under the lock, so a reader who sees the new count and then
  // asks for the peers gets the new entry.
  peer_changes().fetch_add(1);
}

void forget_accepted(const std::vector<std::string>& key_hexes) {
  // Returns before the counter, so an empty request does not look like a change. A non-empty one
  // raises it even if none of the keys was held.
  if (key_hexes.empty()) return;
  auto& list = accepted_list();
  std::unique_lock lock(list.mutex);
  for (const auto& key_hex : key_hexes) list.forget(key_hex);
  peer_changes().fetch_add(1);
}

// Returns a copy in acceptance order, so callers can walk it without holding the lock.
std::vector<AcceptedPeer> accepted_peers() {
  auto& list = accepted_list();
  std::shared_lock lock(list.mutex);
  std::vector<AcceptedPeer> peers;
  peers.reserve(list.peers.size());
  for (const auto& [order, peer] : list.peers) peers.push_back(peer);
  return peers;
}

// Replaces the whole set instead of merging into it. The new set is built before the lock is
// taken, which leaves only a pointer swap inside.
void note_placements(
    std::string_view chain_id,
    const std::vector<std::pair<std::array<uint8_t, 32>,
                                messenger_registration::relays::PlacementId>>& placements) {
  auto noted = std::make_shared<RosterPlacements>();
  auto network = messenger_registration::network_label::parse_network_label(chain_id);
  // A label that parses is stored in its canonical form; one that does not is kept as given.
  noted->chain_id =
      network ? std::string(messenger_registration::network_label::canonical_label(*network))
              : std::string(chain_id);
  // emplace keeps the first placement if a key is repeated.
  for (const auto& [key, placement] : placements)
    noted->by_identity_hex.emplace(hex(key), placement);
  auto& cell = placement_cell();
  std::lock_guard lock(cell.mutex);
  cell.placements = std::move(noted);
  peer_changes().fetch_add(1);
}

// Read this before the data it guards: a change that slips in between then costs one extra refresh
// instead of going unnoticed.
uint64_t peer_generation() { return peer_changes().load(); }

// Null until note_placements has run. A snapshot already handed out stays whole after a later
// replacement, since sets are swapped and not edited.
std::shared_ptr<const RosterPlacements> placements() {
  auto& cell = placement_cell();
  std::lock_guard lock(cell.mutex);
  return cell.placements;
}

// Compares only the https endpoint, letter for letter apart from trailing slashes. If two peers
// share an address, the one accepted earlier wins.
std::optional<messenger_relay_client::RelayTlsPin> pin_for_url(std::string_view url) {
  auto wanted = without_trailing_slashes(url);
  for (const auto& peer : accepted_peers()) {
    if (without_trailing_slashes(peer.endpoint_url) == wanted) return peer.pin;
  }
  return std::nullopt;
}

std::vector<std::string> published(const std::optional<SignedRelayDescriptor>& own,
                                   RelayStore& store, std::optional<uint32_t> tip) {
  std::vector<std::string> out;
  if (own) out.push_back(json_text(*own));
  auto roster = membership::last_verified_roster();
  // Without a verified roster no peer can be vouched for, so only the own descriptor goes out.
  if (!roster || roster->members.empty()) return out;
  auto rows = store.peer_descriptors();
  if (!rows) return out;
  for (auto& row : *rows) {
    const auto& key = row.relay_key;
    // Must come before the copy below, which reads exactly 32 bytes.
    if (key.size() != 32) continue;
    membership::IdentityKey member;
    std::copy_n(key.begin(), 32, member.begin());
    if (!roster->has_member(member)) continue;
    // The last valid height still counts: at tip 100 a row valid until 100 stays and one valid
    // until 99 is dropped. Without a tip no row is dropped for age.
    if (tip && row.valid_until_height < *tip) continue;
    // The own descriptor already leads the list, so a stored row under the same key would repeat
    // it.
    if (own && same_key(own->descriptor.relay_pubkey, key)) continue;
    out.push_back(std::move(row.json));
  }
  return out;
}

std::shared_ptr<const DescriptorSource> descriptor_source() {
  return std::make_shared<StoreDescriptors>();
}

}  // namespace messenger_relay_server::roster_descriptors
