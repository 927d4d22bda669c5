#include "messenger_relay_server/descriptor_refresh.h"

#include <algorithm>
#include <thread>

#include "base/debug_text.h"
#include "base/stoppable_pause.h"
#include "json/codec.h"
#include "messenger_relay_server/announce_seq.h"
#include "messenger_relay_server/console_lines.h"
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
  auto found = std::ranges::find_if(
      chain.anchors, [&](const DescriptorAnchor& a) { return refresh_same_key(a.relay_pubkey, key); });
  return found == chain.anchors.end() ? nullptr : &*found;
}

std::string render(const std::vector<Named>& list) {
  std::string out;
  for (const auto& [name, reason] : list) {
    if (!out.empty()) out += "; ";
    out += name.substr(0, 16) + "…: " + reason;
  }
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

DescriptorRefresh refresh_from_chain(RelayStore& store, const std::optional<IdentityKey>& own,
                                     const ChainAnchors& chain,
                                     const std::vector<SignedRelayDescriptor>& descriptors,
                                     const std::vector<Named>& failures) {
  DescriptorRefresh out;
  out.height = chain.height;
  auto end_with = [&](const DescriptorRefusal& refusal) {
    out.store = display(refusal);
    return out;
  };

  // Floors first: a descriptor pruned below keeps what it held.
  auto cache = cached_descriptors(store);
  for (const auto& d : cache) {
    const auto& key = d.descriptor.relay_pubkey;
    auto floor = descriptor_floor(store, key);
    if (!floor) return end_with(floor.error());
    if (auto saved = save_floor(store, key, floor->value_or(d.seq)); !saved) {
      return end_with(saved.error());
    }
  }

  std::vector<std::string> stale;
  for (const auto& anchor : chain.anchors) {
    if (is_own(own, anchor.relay_pubkey)) continue;
    auto floor = descriptor_floor(store, anchor.relay_pubkey);
    if (!floor) return end_with(floor.error());
    if (*floor && **floor > anchor.seq) {
      stale.push_back(hex(anchor.relay_pubkey));
      out.refused.push_back(
          {hex(anchor.relay_pubkey), display(DescriptorRefusal::stale(**floor, anchor.seq))});
    }
  }

  std::vector<SignedRelayDescriptor> kept;
  for (const auto& d : cache) {
    const auto& key = d.descriptor.relay_pubkey;
    const DescriptorAnchor* anchor = anchor_of(chain, key);
    std::optional<std::string> why;
    if (is_own(own, key)) {
      why = "свой дескриптор кэшу не принадлежит";
    } else if (!anchor) {
      why = "цепь больше не якорит это реле в проверенном ростере";
    } else if (chain.height > d.valid_until_height) {
      why = "истёк: высота " + std::to_string(chain.height) + " > " +
            std::to_string(d.valid_until_height);
    } else if (d.seq > anchor->seq || d.anchor_hash() == anchor->anchor_hash) {
      why = std::nullopt;
    } else {
      why = "якорь в цепи сменился (seq " + std::to_string(anchor->seq) + "), держим seq " +
            std::to_string(d.seq);
    }
    if (why) {
      out.pruned.push_back({hex(key), *why});
    } else {
      kept.push_back(d);
    }
  }
  if (!out.pruned.empty()) {
    if (auto written = store.put_meta(kCacheKey, base::as_bytes(wire_json::to_json(kept)));
        !written) {
      out.store = std::string(messenger_relay_store::variant_name(written.error()));
    }
    std::vector<std::string> gone;
    for (const auto& [name, reason] : out.pruned) gone.push_back(name);
    forget_accepted(gone);
  }
  for (const auto& d : kept) note_accepted(d);

  for (const auto& d : descriptors) {
    const auto& key = d.descriptor.relay_pubkey;
    if (key.size() != 32 || is_own(own, key)) continue;
    const DescriptorAnchor* anchor = anchor_of(chain, key);
    if (!anchor || std::ranges::find(stale, hex(key)) != stale.end()) continue;
    auto current = cached_descriptors(store);
    bool unchanged = std::ranges::any_of(current, [&](const auto& c) {
      return refresh_same_key(c.descriptor.relay_pubkey, key) && c.anchor_hash() == anchor->anchor_hash;
    });
    if (unchanged) {
      ++out.unchanged;
      continue;
    }
    if (auto accepted = accept_descriptor(store, d, chain.anchors, chain.height); accepted) {
      out.accepted.push_back(hex(key));
    } else {
      out.refused.push_back({hex(key), display(accepted.error())});
    }
  }

  auto final_cache = cached_descriptors(store);
  for (const auto& anchor : chain.anchors) {
    if (is_own(own, anchor.relay_pubkey)) continue;
    ++out.anchored;
    bool held = std::ranges::any_of(final_cache, [&](const auto& c) {
      return refresh_same_key(c.descriptor.relay_pubkey, anchor.relay_pubkey);
    });
    if (held) continue;
    std::string key_hex = hex(anchor.relay_pubkey);
    std::string reason;
    auto refused = std::ranges::find_if(out.refused, [&](const Named& r) { return r.first == key_hex; });
    auto failed = std::ranges::find_if(failures, [&](const Named& f) { return iequal(f.first, key_hex); });
    if (refused != out.refused.end()) {
      reason = "отвергнут: " + refused->second;
    } else if (failed != failures.end()) {
      reason = "шлюз не достал: " + failed->second;
    } else {
      reason = "шлюз не отдал дескриптор этого реле";
    }
    out.missing.push_back({key_hex, reason});
  }
  std::string own_hex = own ? hex(*own) : std::string();
  for (const auto& failure : chain.failures) {
    if (own && iequal(failure.first, own_hex)) continue;
    out.missing.push_back(failure);
  }
  out.held = final_cache.size();
  return out;
}

std::optional<std::string> hold_own_anchor(RelayStore& store, const std::optional<IdentityKey>& own,
                                           const ChainAnchors& chain) {
  const DescriptorAnchor* anchor = own ? anchor_of(chain, *own) : nullptr;
  std::optional<Hash32> recorded;
  if (anchor) recorded = anchor->anchor_hash;
  if (auto noted = announce_seq::note_boundary_anchor(store, recorded); !noted) {
    return "own anchor not recorded: " + announce::debug_text(noted.error());
  }
  if (!anchor || announce_seq::holds_descriptor(store, anchor->anchor_hash)) return std::nullopt;
  return "own TREP at the boundary anchors descriptor " + hex(anchor->anchor_hash).substr(0, 16) +
         "…, which this relay does not hold: clients refuse it until a new TREP reaches the next "
         "boundary";
}

std::string refresh_pass(const chain_roster::ChainRosterConfig& config, const StoreHandle& store,
                         std::stop_token stop) {
  auto roster = membership::last_verified_roster();
  if (!roster) {
    return "roster descriptors (D-520) held: " +
           display(AnchorSource{AnchorSource::Kind::NoVerifiedRoster});
  }
  auto fetched = fetch_chain_descriptors(config, roster->members, std::move(stop));
  if (!fetched) return "roster descriptors (D-520) held: " + display(fetched.error());
  auto own = relay_identity_pubkey(store);
  DescriptorRefresh refresh;
  std::optional<std::string> note;
  store->locked([&](RelayStore& s) {
    refresh = refresh_from_chain(s, own, fetched->chain, fetched->harvested.descriptors,
                                 fetched->harvested.failures);
    note = hold_own_anchor(s, own, fetched->chain);
  });
  std::string line = refresh.line();
  if (note) line += " | " + *note;
  if (!refresh.accepted.empty() || !refresh.pruned.empty()) {
    line += " | accepted " + std::to_string(refresh.accepted.size()) + " pruned " +
            std::to_string(refresh.pruned.size()) + " at height " + std::to_string(refresh.height);
  }
  return line;
}

std::jthread spawn_descriptor_refresh(chain_roster::ChainRosterConfig config,
                                      std::chrono::seconds period, StoreHandle store) {
  return std::jthread([config = std::move(config), period,
                       store = std::move(store)](std::stop_token stop) {
    std::string last;
    do {
      std::string line = refresh_pass(config, store, stop);
      if (line != last) {
        detail::status_line("Tavrin relay: " + line);
        last = std::move(line);
      }
    } while (base::pause_unless_stopped(period, stop));
  });
}

}  // namespace messenger_relay_server::roster_descriptors
