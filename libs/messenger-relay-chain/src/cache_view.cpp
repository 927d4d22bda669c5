/*
 * Keeps an in-memory picture of relay descriptors and their sequence floors. read_all or read_one
 * fills it, accept_into checks a descriptor against its anchor and floor, and an accepted one goes
 * in through save_floor and put. Each change lands in three places together: the maps that later
 * reads consult, the pending writes, and the undo list. flush hands the pending writes to a
 * callback and, on failure, replays the undo list backwards. A view discarded before flush leaves
 * the store as it was.
 */
#include "cache_view.h"

#include <algorithm>

#include "json/codec.h"

namespace messenger_relay_server::roster_descriptors {

namespace {

using Kind = DescriptorRefusal::Kind;
using messenger_relay_store::PeerDescriptorRow;

std::string floor_key(base::ByteView key) { return std::string(kFloorKeyPrefix) + hex(key); }

// Most significant byte first: 258 becomes 00 00 00 00 00 00 01 02. floor() decodes in the same
// order, so the two must change together.
base::Bytes be64(uint64_t value) {
  base::Bytes out(8);
  for (int i = 7; i >= 0; --i, value >>= 8) out[size_t(i)] = uint8_t(value & 0xff);
  return out;
}

}  // namespace

DescriptorRefusal store_refusal(messenger_relay_store::RelayError error) {
  return DescriptorRefusal::store(std::string(messenger_relay_store::variant_name(error)));
}

ApplyWrites apply_on(RelayStore& store) {
  return [&store](const PeerDescriptorWrites& writes) -> base::Result<void, DescriptorRefusal> {
    if (auto written = store.write_peer_descriptors(writes); !written) {
      return base::fail(store_refusal(written.error()));
    }
    return base::ok();
  };
}

PeerDescriptorRow cache_row(const SignedRelayDescriptor& d) {
  return {d.descriptor.relay_pubkey, d.seq, d.valid_until_height, wire_json::to_json(d)};
}

base::Result<CacheView, DescriptorRefusal> CacheView::read_all(RelayStore& store) {
  CacheView view;
  auto rows = store.peer_descriptors();
  if (!rows) return base::fail(store_refusal(rows.error()));
  for (const auto& row : *rows) view.add_row(row);
  auto floors = store.meta_with_prefix(kFloorKeyPrefix);
  if (!floors) return base::fail(store_refusal(floors.error()));
  for (auto& [key, value] : *floors) view.floors_.emplace(std::move(key), std::move(value));
  return view;
}

base::Result<CacheView, DescriptorRefusal> CacheView::read_one(RelayStore& store,
                                                               base::ByteView key) {
  CacheView view;
  auto row = store.peer_descriptor(key);
  if (!row) return base::fail(store_refusal(row.error()));
  // The result holds an optional: a relay with no row is not an error and simply leaves the view
  // empty.
  if (*row) view.add_row(**row);
  auto floor = store.get_meta(floor_key(key));
  if (!floor) return base::fail(store_refusal(floor.error()));
  if (*floor) view.floors_.emplace(floor_key(key), std::move(**floor));
  return view;
}

void CacheView::add_row(const PeerDescriptorRow& row) {
  // A row that no longer reads as a descriptor is as good as absent.
  auto parsed = wire_json::from_json<SignedRelayDescriptor>(row.json);
  if (!parsed) return;
  // The map key comes from the parsed descriptor, not from the row's own key column. If two rows
  // name the same relay, the later one wins and the earlier entry is marked not live. Nothing goes
  // to writes_ or undo_, since these rows came from the store.
  std::string key = hex(parsed->descriptor.relay_pubkey);
  if (auto held = live_.find(key); held != live_.end()) entries_[held->second].live = false;
  // The index is taken before the push, so it names the slot about to be filled. Entries are never
  // erased, only marked, which keeps the indices in live_ and undo_ valid.
  live_[key] = entries_.size();
  entries_.push_back({std::move(parsed).value()});
}

base::Result<std::optional<uint64_t>, DescriptorRefusal> CacheView::floor(
    base::ByteView key) const {
  std::optional<uint64_t> floor;
  if (auto stored = floors_.find(floor_key(key)); stored != floors_.end()) {
    if (stored->second.size() != 8) {
      return base::fail(DescriptorRefusal::store("нечитаемый пол номера дескриптора"));
    }
    uint64_t value = 0;
    for (uint8_t byte : stored->second) value = (value << 8) | byte;
    floor = value;
  }
  // A stored floor of 5 with a cached seq of 7 gives 7; a cached descriptor without a stored floor
  // gives its own seq; with neither, the result stays empty.
  if (const auto* d = cached(key)) floor = std::max(floor.value_or(0), d->seq);
  return floor;
}

// Looks at the stored value only. With seq 7 cached and no floor stored, floor() gives 7 but this
// is false for 7.
bool CacheView::floor_stored_as(base::ByteView key, uint64_t seq) const {
  auto stored = floors_.find(floor_key(key));
  return stored != floors_.end() && stored->second == be64(seq);
}

const SignedRelayDescriptor* CacheView::cached(base::ByteView key) const {
  auto held = live_.find(hex(key));
  // The pointer leads into entries_, so a later put may reallocate the vector and leave it
  // dangling.
  return held == live_.end() ? nullptr : &entries_[held->second].descriptor;
}

std::vector<SignedRelayDescriptor> CacheView::descriptors() const {
  std::vector<SignedRelayDescriptor> out;
  out.reserve(live_.size());
  for (const auto& entry : entries_) {
    if (entry.live) out.push_back(entry.descriptor);
  }
  return out;
}

void CacheView::save_floor(base::ByteView key, uint64_t seq) {
  std::string meta_key = floor_key(key);
  std::optional<base::Bytes> was;
  if (auto stored = floors_.find(meta_key); stored != floors_.end()) was = stored->second;
  // The old value, or its absence, is recorded before the map changes. meta_key is copied here and
  // on the next line because the last line moves it away.
  undo_.push_back(FloorWas{meta_key, std::move(was)});
  floors_[meta_key] = be64(seq);
  writes_.meta.emplace_back(std::move(meta_key), be64(seq));
}

// The floor stays as it is, so a stored floor still holds back older descriptors after the row is
// gone. An unknown key adds no pending write.
void CacheView::drop(base::ByteView key) {
  std::string key_hex = hex(key);
  auto held = live_.find(key_hex);
  if (held == live_.end()) return;
  undo_.push_back(RowWas{key_hex, held->second});
  entries_[held->second].live = false;
  live_.erase(held);
  writes_.dropped.emplace_back(key.begin(), key.end());
}

void CacheView::put(const SignedRelayDescriptor& d) {
  std::string key_hex = hex(d.descriptor.relay_pubkey);
  std::optional<size_t> was;
  if (auto held = live_.find(key_hex); held != live_.end()) {
    was = held->second;
    entries_[held->second].live = false;
  }
  undo_.push_back(RowWas{key_hex, was});
  live_[key_hex] = entries_.size();
  entries_.push_back({d});
  writes_.rows.push_back(cache_row(d));
}

void CacheView::undo() {
  // Newest first, because one relay may have changed twice. If put moved it from entry 0 to 1 and
  // then to 2, going backwards restores 1 and then 0; going forwards would end on 1.
  for (auto change = undo_.rbegin(); change != undo_.rend(); ++change) {
    if (auto* floor = std::get_if<FloorWas>(&*change)) {
      if (floor->value) {
        floors_[floor->meta_key] = *floor->value;
      } else {
        floors_.erase(floor->meta_key);
      }
      continue;
    }
    const auto& row = std::get<RowWas>(*change);
    if (auto now = live_.find(row.hex); now != live_.end()) {
      entries_[now->second].live = false;
      live_.erase(now);
    }
    if (row.entry) {
      entries_[*row.entry].live = true;
      live_[row.hex] = *row.entry;
    }
  }
}

base::Result<void, DescriptorRefusal> CacheView::flush(const ApplyWrites& apply) {
  if (writes_.empty()) return base::ok();
  auto applied = apply(writes_);
  if (!applied) undo();
  // Both lists are cleared on either outcome. Refused writes are not retried by the next flush,
  // and an undo list kept after a success would let a later failure roll back what the store
  // already holds.
  writes_ = {};
  undo_.clear();
  return applied;
}

base::Result<void, DescriptorRefusal> accept_into(CacheView& view, const SignedRelayDescriptor& d,
                                                  const DescriptorAnchor* anchor, uint32_t height) {
  const auto& key = d.descriptor.relay_pubkey;
  if (key.size() != 32 || !anchor) return base::fail(DescriptorRefusal{Kind::NoAnchor});
  if (auto checked = d.check_against_anchor(*anchor, height); !checked) {
    return base::fail(DescriptorRefusal{Kind::Descriptor, checked.error()});
  }
  auto floor = TRY(view.floor(key));
  // With a floor of 7, seq 6 is refused and seq 8 passes. Seq 7 is refused while a descriptor is
  // cached, but passes when none is, so a dropped relay can return with the same number.
  if (floor && (d.seq < *floor || (d.seq == *floor && view.cached(key)))) {
    return base::fail(DescriptorRefusal::stale(*floor, d.seq));
  }
  // Every check stands above this line, so a refusal leaves the view unchanged. Floor and row
  // become pending together and reach the store in one flush.
  view.save_floor(key, d.seq);
  view.put(d);
  return base::ok();
}

}  // namespace messenger_relay_server::roster_descriptors
