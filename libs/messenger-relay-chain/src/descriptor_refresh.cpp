#include "messenger_relay_server/descriptor_refresh.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <unordered_map>

#include "base/debug_text.h"
#include "base/stoppable_pause.h"
#include "base/utf8.h"
#include "cache_view.h"
#include "json/codec.h"
#include "messenger_relay_server/announce_seq.h"
#include "messenger_relay_server/console_lines.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/relay_keys.h"

namespace messenger_relay_server::roster_descriptors {

namespace {

using messenger_registration::descriptor::Hash32;

bool refresh_same_key(base::ByteView a, base::ByteView b) { return std::ranges::equal(a, b); }

bool is_own(const std::optional<IdentityKey>& own, base::ByteView key) {
  return own && refresh_same_key(*own, key);
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const DescriptorAnchor* anchor_of(const ChainAnchors& chain, base::ByteView key) {
  auto found = std::ranges::find_if(chain.anchors, [&](const DescriptorAnchor& a) {
    return refresh_same_key(a.relay_pubkey, key);
  });
  return found == chain.anchors.end() ? nullptr : &*found;
}

// Entries a list of the status line names before it only counts the rest: across a roster of
// thousands the whole list would make one line of megabytes.
constexpr size_t kNamedEntries = 10;

std::string render(const std::vector<Named>& list) {
  std::string out;
  for (size_t i = 0; i < list.size() && i < kNamedEntries; ++i) {
    if (!out.empty()) out += "; ";
    out += list[i].first.substr(0, 16) + "…: " + list[i].second;
  }
  if (list.size() > kNamedEntries)
    out += "; … (+" + std::to_string(list.size() - kNamedEntries) + ")";
  return out;
}

}  // namespace

std::string display(const AnchorSource& source) {
  switch (source.kind) {
    case AnchorSource::Kind::NoTrep:
      return "в ростере шлюза нет записей TREP: " + source.text;
    case AnchorSource::Kind::NoVerifiedRoster:
      return "проверенного ростера ещё нет — чужие дескрипторы принимать не для кого";
    case AnchorSource::Kind::Gateway:
      return "шлюз не отдал ростер v2: " + source.text;
    case AnchorSource::Kind::TipOutOfRange:
      return "вершина " + std::to_string(source.tip) + " вне высот записи TREP";
  }
  return "AnchorSource";
}

std::string DescriptorRefresh::line() const {
  std::string out = "roster descriptors (D-520): held " + std::to_string(held) + " of " +
                    std::to_string(anchored) + " anchored members";
  if (!missing.empty()) out += " | missing: " + render(missing);
  if (!refused.empty()) out += " | refused: " + render(refused);
  if (store) out += " | store: " + *store;
  return out;
}

namespace {

// One pass over a view of the cache: settle (floors, stale anchors, pruning), then, with what
// the gateway gave for the wanted relays, accept and report. Writes go to the store through
// `apply` whenever kWritesPerLockHold of them are pending and at the end of each step.
class Pass {
 public:
  Pass(CacheView view, const std::optional<IdentityKey>& own, const ChainAnchors& chain,
       ApplyWrites apply)
      : view_(std::move(view)), own_(own), chain_(chain), apply_(std::move(apply)) {
    out_.height = chain.height;
    for (const auto& anchor : chain.anchors)
      anchors_.try_emplace(hex(anchor.relay_pubkey), &anchor);
  }

  // False when a store failure ended the pass.
  bool settle() {
    // Floors first: a descriptor pruned below keeps what it held. A floor already stored as it
    // is needs no write.
    for (const auto& d : view_.descriptors()) {
      const auto& key = d.descriptor.relay_pubkey;
      auto floor = view_.floor(key);
      if (!floor) return end_with(floor.error());
      const uint64_t held = floor->value_or(d.seq);
      if (!view_.floor_stored_as(key, held)) view_.save_floor(key, held);
      if (view_.pending() >= kWritesPerLockHold && !flush_or_end()) return false;
    }
    if (!flush_or_end()) return false;

    for (const auto& anchor : chain_.anchors) {
      if (is_own(own_, anchor.relay_pubkey)) continue;
      auto floor = view_.floor(anchor.relay_pubkey);
      if (!floor) return end_with(floor.error());
      if (*floor && **floor > anchor.seq) {
        stale_.insert(hex(anchor.relay_pubkey));
        out_.refused.push_back(
            {hex(anchor.relay_pubkey), display(DescriptorRefusal::stale(**floor, anchor.seq))});
      }
    }

    std::vector<SignedRelayDescriptor> kept;
    for (const auto& d : view_.descriptors()) {
      if (auto why = prune_reason(d)) {
        out_.pruned.push_back({hex(d.descriptor.relay_pubkey), *why});
        view_.drop(d.descriptor.relay_pubkey);
      } else {
        kept.push_back(d);
      }
    }
    if (!out_.pruned.empty()) {
      // A failed write of the pruned cache is reported and the pass goes on with the cache as
      // the store still holds it.
      if (auto written = view_.flush(apply_); !written) out_.store = written.error().text;
      std::vector<std::string> gone;
      for (const auto& [name, reason] : out_.pruned) gone.push_back(name);
      forget_accepted(gone);
    }
    for (const auto& d : kept) note_accepted(d);
    return true;
  }

  // The anchored members, not this relay, not stale, whose anchored descriptor the cache lacks.
  std::set<std::string> wanted() const {
    std::set<std::string> out;
    for (const auto& anchor : chain_.anchors) {
      std::string key_hex = hex(anchor.relay_pubkey);
      if (is_own(own_, anchor.relay_pubkey) || stale_.contains(key_hex)) continue;
      if (!holds_anchored(anchor)) out.insert(std::move(key_hex));
    }
    return out;
  }

  void accept(const std::vector<SignedRelayDescriptor>& descriptors) {
    for (const auto& anchor : chain_.anchors) {
      std::string key_hex = hex(anchor.relay_pubkey);
      if (is_own(own_, anchor.relay_pubkey) || stale_.contains(key_hex)) continue;
      if (holds_anchored(anchor)) ++out_.unchanged;
    }
    for (const auto& d : descriptors) {
      const auto& key = d.descriptor.relay_pubkey;
      if (key.size() != 32 || is_own(own_, key)) continue;
      std::string key_hex = hex(key);
      auto anchor = anchors_.find(key_hex);
      if (anchor == anchors_.end() || stale_.contains(key_hex)) continue;
      if (holds_anchored(*anchor->second)) continue;
      if (auto accepted = accept_into(view_, d, anchor->second, chain_.height); !accepted) {
        out_.refused.push_back({key_hex, display(accepted.error())});
        continue;
      }
      pending_.push_back(d);
      if (view_.pending() >= kWritesPerLockHold) flush_accepted();
    }
    flush_accepted();
  }

  DescriptorRefresh finish(const std::vector<Named>& failures) && {
    // By name, the first of each: a gateway that fails every member of a roster of thousands
    // would otherwise have each missing member looked for along the whole list.
    std::unordered_map<std::string, const std::string*> refused_by, failed_by;
    for (const auto& [name, why] : out_.refused) refused_by.emplace(name, &why);
    for (const auto& [name, why] : failures) failed_by.emplace(base::ascii_lower(name), &why);
    for (const auto& anchor : chain_.anchors) {
      if (is_own(own_, anchor.relay_pubkey)) continue;
      ++out_.anchored;
      if (view_.cached(anchor.relay_pubkey)) continue;
      std::string key_hex = hex(anchor.relay_pubkey);
      std::string reason;
      if (auto refused = refused_by.find(key_hex); refused != refused_by.end()) {
        reason = "отвергнут: " + *refused->second;
      } else if (auto failed = failed_by.find(key_hex); failed != failed_by.end()) {
        reason = "шлюз не достал: " + *failed->second;
      } else {
        reason = "шлюз не отдал дескриптор этого реле";
      }
      out_.missing.push_back({key_hex, reason});
    }
    std::string own_hex = own_ ? hex(*own_) : std::string();
    for (const auto& failure : chain_.failures) {
      if (own_ && iequal(failure.first, own_hex)) continue;
      out_.missing.push_back(failure);
    }
    out_.held = view_.size();
    return std::move(out_);
  }

  // The result so far, when settle ended the pass.
  DescriptorRefresh ended() && { return std::move(out_); }

 private:
  bool end_with(const DescriptorRefusal& refusal) {
    out_.store = display(refusal);
    return false;
  }
  bool flush_or_end() {
    auto flushed = view_.flush(apply_);
    return flushed ? true : end_with(flushed.error());
  }
  // The accepted descriptors written: each becomes an accepted peer; when the write fails, each
  // is refused with the store's text instead.
  void flush_accepted() {
    if (auto flushed = view_.flush(apply_); !flushed) {
      for (const auto& d : pending_) {
        out_.refused.push_back({hex(d.descriptor.relay_pubkey), display(flushed.error())});
      }
    } else {
      for (const auto& d : pending_) {
        out_.accepted.push_back(hex(d.descriptor.relay_pubkey));
        note_accepted(d);
      }
    }
    pending_.clear();
  }
  bool holds_anchored(const DescriptorAnchor& anchor) const {
    const auto* cached = view_.cached(anchor.relay_pubkey);
    return cached && cached->anchor_hash() == anchor.anchor_hash;
  }
  std::optional<std::string> prune_reason(const SignedRelayDescriptor& d) const {
    const auto& key = d.descriptor.relay_pubkey;
    if (is_own(own_, key)) return "свой дескриптор кэшу не принадлежит";
    auto anchor = anchors_.find(hex(key));
    if (anchor == anchors_.end()) return "цепь больше не якорит это реле в проверенном ростере";
    if (chain_.height > d.valid_until_height) {
      return "истёк: высота " + std::to_string(chain_.height) + " > " +
             std::to_string(d.valid_until_height);
    }
    if (d.seq > anchor->second->seq || d.anchor_hash() == anchor->second->anchor_hash) {
      return std::nullopt;
    }
    return "якорь в цепи сменился (seq " + std::to_string(anchor->second->seq) + "), держим seq " +
           std::to_string(d.seq);
  }

  CacheView view_;
  const std::optional<IdentityKey>& own_;
  const ChainAnchors& chain_;
  ApplyWrites apply_;
  std::map<std::string, const DescriptorAnchor*> anchors_;  // by key hex: its first anchor
  std::set<std::string> stale_;                             // key hexes
  std::vector<SignedRelayDescriptor> pending_;              // accepted, not yet written
  DescriptorRefresh out_;
};

}  // namespace

DescriptorRefresh refresh_from_chain(RelayStore& store, const std::optional<IdentityKey>& own,
                                     const ChainAnchors& chain,
                                     const std::vector<SignedRelayDescriptor>& descriptors,
                                     const std::vector<Named>& failures) {
  auto view = CacheView::read_all(store);
  if (!view) {
    DescriptorRefresh out;
    out.height = chain.height;
    out.store = display(view.error());
    return out;
  }
  Pass pass(std::move(view).value(), own, chain, apply_on(store));
  if (!pass.settle()) return std::move(pass).ended();
  pass.accept(descriptors);
  return std::move(pass).finish(failures);
}

namespace {

std::optional<Hash32> hash_of(const DescriptorAnchor* anchor) {
  return anchor ? std::optional<Hash32>(anchor->anchor_hash) : std::nullopt;
}

// The note when the chain anchors a descriptor of this relay that the relay does not hold.
std::optional<std::string> unheld_anchor_note(RelayStore& store, const DescriptorAnchor* anchor) {
  if (!anchor || announce_seq::holds_descriptor(store, anchor->anchor_hash)) return std::nullopt;
  return "own TREP at the boundary anchors descriptor " + hex(anchor->anchor_hash).substr(0, 16) +
         "…, which this relay does not hold: clients refuse it until a new TREP reaches the next "
         "boundary";
}

}  // namespace

std::optional<std::string> hold_own_anchor(RelayStore& store, const std::optional<IdentityKey>& own,
                                           const ChainAnchors& chain) {
  const DescriptorAnchor* anchor = own ? anchor_of(chain, *own) : nullptr;
  if (auto noted = announce_seq::note_boundary_anchor(store, hash_of(anchor)); !noted) {
    return "own anchor not recorded: " + announce::debug_text(noted.error());
  }
  return unheld_anchor_note(store, anchor);
}

namespace {

// What `job(reader)` gives on one of the store's read connections, beside the writer; nothing
// when the readers are gone.
template <class T, class Job>
std::optional<T> read_beside(const StoreHandle& store, Job job) {
  auto promise = std::make_shared<std::promise<T>>();
  auto read = promise->get_future();
  store->read([promise, &job](RelayStore& reader) { promise->set_value(job(reader)); });
  try {
    return read.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// The view of the cache, read on a read connection of its file; the Store refusal when it cannot
// be read.
base::Result<CacheView, DescriptorRefusal> read_view(const StoreHandle& store) {
  return store->cache_read([](RelayStore& reader) { return CacheView::read_all(reader); });
}

// hold_own_anchor for a pass: read beside the writer, which is taken only when the anchor to
// record changed, since the writer's own reads wait behind the checkpoints of a large harvest.
std::optional<std::string> note_own_anchor(const StoreHandle& store,
                                           const std::optional<IdentityKey>& own,
                                           const ChainAnchors& chain,
                                           std::chrono::microseconds& longest) {
  const DescriptorAnchor* anchor = own ? anchor_of(chain, *own) : nullptr;
  struct Seen {
    bool recorded = false;
    std::optional<std::string> note;
  };
  auto seen = read_beside<Seen>(store, [&](RelayStore& reader) {
    return Seen{announce_seq::boundary_anchor_recorded(reader, hash_of(anchor)),
                unheld_anchor_note(reader, anchor)};
  });
  if (seen && seen->recorded) return seen->note;
  return store->locked([&](RelayStore& s) {
    const auto from = std::chrono::steady_clock::now();
    auto noted = hold_own_anchor(s, own, chain);
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - from));
    return noted;
  });
}

// The relay_meta mark, in the descriptor cache's file, that it took what the mail's file held.
constexpr std::string_view kCacheCarriedKey = "roster_descriptor_cache_carried_v1";

// The longest a pass waits for the log's checkpoints before one hold of the store lock.
constexpr std::chrono::seconds kLongestCheckpointWait{2};

// Writes under the descriptor cache's lock, in as many holds as kLockHoldWrites lets them take,
// in their order; the longest hold noted for the pass. Before each hold the pass lets the cache
// log's checkpoints catch up: a first harvest of a large roster writes faster than they move the
// log into the cache's file, and a commit that finds them too far behind checkpoints itself while
// the lock is held. A failure after some holds leaves their writes in the cache, where the next
// pass reads them back: each is a replacement or a deletion, which that pass may make again.
ApplyWrites locked_apply(const StoreHandle& store, std::chrono::microseconds& longest,
                         std::stop_token stop) {
  return [&store, &longest, stop](
             const PeerDescriptorWrites& writes) -> base::Result<void, DescriptorRefusal> {
    for (size_t done = 0; done < writes.size();) {
      store->wait_for_cache_checkpoints(kLongestCheckpointWait, stop);
      auto written = store->cache_locked([&](RelayStore& cache) {
        const auto from = std::chrono::steady_clock::now();
        auto made = cache.write_peer_descriptors(writes, done, kLockHoldWrites);
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - from));
        return made;
      });
      if (!written) return base::fail(store_refusal(written.error()));
      done += *written;
    }
    return base::ok();
  };
}

}  // namespace

std::string refresh_pass(const chain_roster::ChainRosterConfig& config, const StoreHandle& store,
                         MemberRetries& retries, std::stop_token stop) {
  auto roster = membership::last_verified_roster();
  if (!roster) {
    return "roster descriptors (D-520) held: " +
           display(AnchorSource{AnchorSource::Kind::NoVerifiedRoster});
  }
  auto chain = fetch_chain_anchors(config, roster->members, stop);
  if (!chain) return "roster descriptors (D-520) held: " + display(chain.error());
  note_placements(config.chain_id, chain->placements);
  auto own = relay_identity_pubkey(store);
  std::chrono::microseconds longest{0}, cache_longest{0};
  DescriptorRefresh refresh;
  if (auto view = read_view(store); !view) {
    refresh.height = chain->height;
    refresh.store = display(view.error());
  } else {
    Pass pass(std::move(view).value(), own, *chain, locked_apply(store, cache_longest, stop));
    if (pass.settle()) {
      // Only the members whose anchored descriptor is not held are fetched: from the gateway
      // those not looked for there yet (with none, the gateway is not asked at all), each alone
      // those whose retry is due.
      const std::set<std::string> wanted = pass.wanted();
      const std::set<std::string> from_gateway = retries.for_gateway(wanted, *chain);
      const auto now = MemberRetries::Clock::now();
      const std::vector<const DescriptorAnchor*> alone = retries.due(wanted, *chain, now);
      GatewayDescriptors harvested;
      if (!from_gateway.empty()) {
        harvested = harvest_descriptors(config, *chain, from_gateway, stop);
      }
      for (const DescriptorAnchor* anchor : alone) {
        if (stop.stop_requested()) break;
        if (auto own = ask_member(*anchor, stop)) {
          harvested.descriptors.push_back(std::move(own).value());
        } else {
          harvested.failures.push_back({hex(anchor->relay_pubkey), std::move(own).error()});
        }
      }
      pass.accept(harvested.descriptors);
      retries.note(pass.wanted(), *chain, from_gateway, harvested.answered, alone, now);
      refresh = std::move(pass).finish(harvested.failures);
    } else {
      refresh = std::move(pass).ended();
    }
  }
  std::optional<std::string> note = note_own_anchor(store, own, *chain, longest);
  counters().descriptor_lock_max_micros.store(uint64_t(longest.count()));
  counters().descriptor_cache_lock_max_micros.store(uint64_t(cache_longest.count()));
  std::string line = refresh.line();
  if (note) line += " | " + *note;
  if (!refresh.accepted.empty() || !refresh.pruned.empty()) {
    line += " | accepted " + std::to_string(refresh.accepted.size()) + " pruned " +
            std::to_string(refresh.pruned.size()) + " at height " + std::to_string(refresh.height);
  }
  return line;
}

base::Result<void, DescriptorRefusal> carry_cache_over(const StoreHandle& store) {
  auto carried =
      store->cache_read([](RelayStore& cache) { return cache.get_meta(kCacheCarriedKey); });
  if (!carried) return base::fail(store_refusal(carried.error()));
  if (*carried) return base::ok();
  // A cache that holds floors was written by a harvest since a carry-over that failed: what the
  // mail's file holds is older, and carrying it would lower those floors.
  auto floors = store->cache_read(
      [](RelayStore& cache) { return cache.meta_with_prefix(kFloorKeyPrefix); });
  if (!floors) return base::fail(store_refusal(floors.error()));
  PeerDescriptorWrites writes;
  if (floors->empty()) {
    using Old = base::Result<PeerDescriptorWrites, messenger_relay_store::RelayError>;
    auto old = read_beside<Old>(store, [](RelayStore& mail) -> Old {
      PeerDescriptorWrites writes;
      writes.meta = TRY(mail.meta_with_prefix(kFloorKeyPrefix));
      writes.rows = TRY(mail.peer_descriptors());
      return writes;
    });
    if (!old) return base::fail(DescriptorRefusal::store("read connections closed"));
    if (!*old) return base::fail(store_refusal(old->error()));
    writes = std::move(**old);
  }
  writes.meta.emplace_back(std::string(kCacheCarriedKey), base::Bytes{1});
  auto written =
      store->cache_locked([&](RelayStore& cache) { return cache.write_peer_descriptors(writes); });
  if (!written) return base::fail(store_refusal(written.error()));
  return base::ok();
}

std::jthread spawn_descriptor_refresh(chain_roster::ChainRosterConfig config,
                                      std::chrono::seconds period, StoreHandle store) {
  return std::jthread(
      [config = std::move(config), period, store = std::move(store)](std::stop_token stop) {
        if (auto carried = carry_cache_over(store); !carried) {
          detail::status_line(
              "Tavrin relay: roster descriptors of the mail's store not carried "
              "over: " +
              display(carried.error()));
        }
        std::string last;
        MemberRetries retries(period);
        do {
          std::string line = refresh_pass(config, store, retries, stop);
          if (line != last) {
            detail::status_line("Tavrin relay: " + line);
            last = std::move(line);
          }
        } while (base::pause_unless_stopped(period, stop));
      });
}

}  // namespace messenger_relay_server::roster_descriptors
