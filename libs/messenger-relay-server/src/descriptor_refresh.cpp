/*
 * Keeps the cached descriptors of other relays in step with the anchors the gateway reports for
 * the verified roster. A background thread runs a pass per period: it takes the last verified
 * roster, fetches anchors and descriptors over the network, and only then locks the store to
 * prune, accept and count. Failures travel as pairs of name and reason and end in one status line,
 * which is printed when it differs from the previous one. The relay's own descriptor is kept out
 * of the cache and is checked separately against its anchor.
 */
#include "messenger_relay_server/descriptor_refresh.h"

#include <algorithm>
#include <thread>

#include "base/debug_text.h"
#include "base/stoppable_pause.h"
#include "console_lines.h"
#include "json/codec.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_relay_server/announce_seq.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/relay_keys.h"

namespace messenger_relay_server::roster_descriptors {

namespace {

using messenger_gateway_client::GatewayClient;
using messenger_registration::descriptor::Hash32;
using messenger_gateway_client::GatewayError;
namespace roster_v2 = messenger_gateway_client::roster_v2;
namespace boundary = messenger_gateway_client::roster_boundary;

constexpr std::string_view kDescriptorsRoute = "/network/roster/descriptors";

struct GatewayFailureWire {
  static constexpr std::string_view kJsonName = "GatewayFailure";
  std::string relay_id;
  std::string source;
  std::string reason;

  template <class V>
  void fields(V& v) {
    // The fields are defaulted, so a failure that lacks relay_id still reads and entry_name can
    // fall back on its source.
    v("relay_id", relay_id, wire_json::defaulted);
    v("source", source, wire_json::defaulted);
    v("reason", reason, wire_json::defaulted);
  }
};

// One harvested entry with its descriptor kept as the JSON text it came in, so that an entry
// whose descriptor does not read is reported by name rather than refusing the whole body.
struct GatewayEntry {
  std::string relay_id;
  std::string source;
  std::string descriptor;
};

struct GatewayBody {
  std::vector<GatewayEntry> descriptors;
  std::vector<GatewayFailureWire> failures;
};

using JsonResult = base::Result<void, wire_json::JsonError>;

// Reads one element of the descriptors array. relay_id and source may be absent, but a missing
// descriptor is an error that passes up through TRY and refuses the whole body. Unknown members
// are skipped, so a gateway may add fields.
JsonResult read_entry(wire_json::Reader& r, std::string_view text, GatewayEntry& entry) {
  TRY(r.begin_object());
  bool has_descriptor = false;
  std::string_view key;
  while (TRY(r.next_member(key))) {
    if (key == "relay_id") {
      TRY(r.read_string(entry.relay_id));
    } else if (key == "source") {
      TRY(r.read_string(entry.source));
    } else if (key == "descriptor") {
      // The reader steps over the value without interpreting it, and the two offsets cut its raw
      // text out of the body. The offsets index the same text the reader was built on, so both
      // must come from one buffer.
      size_t from = r.offset();
      TRY(r.skip_value());
      entry.descriptor = std::string(text.substr(from, r.offset() - from));
      has_descriptor = true;
    } else {
      TRY(r.skip_value());
    }
  }
  if (!has_descriptor) {
    return base::fail(r.error(wire_json::JsonErrorKind::MissingField,
                              "missing field `descriptor` in struct GatewayDescriptor"));
  }
  return base::ok();
}

base::Result<GatewayBody, wire_json::JsonError> read_gateway_body(std::string_view text) {
  wire_json::Reader r(text);
  GatewayBody body;
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    if (key == "descriptors") {
      // If the member occurs twice, the later array replaces the earlier one instead of adding to
      // it.
      body.descriptors.clear();
      TRY(r.begin_array());
      while (TRY(r.next_element())) TRY(read_entry(r, text, body.descriptors.emplace_back()));
    } else if (key == "failures") {
      TRY(wire_json::read(r, body.failures));
    } else {
      TRY(r.skip_value());
    }
  }
  TRY(r.finish());
  return body;
}

// Works for harvested entries and for the gateway's own failures alike, since both have relay_id
// and source.
template <class Entry>
std::string entry_name(const Entry& entry) {
  return entry.relay_id.empty() ? entry.source : entry.relay_id;
}

bool refresh_same_key(base::ByteView a, base::ByteView b) { return std::ranges::equal(a, b); }

// While the relay has no identity key this is false for every key, so no descriptor is treated as
// its own.
bool is_own(const std::optional<IdentityKey>& own, base::ByteView key) {
  return own && refresh_same_key(*own, key);
}

// The sizes are compared first because std::equal reads b without knowing its end. The cast
// matters too: std::tolower is undefined for a negative char.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a pointer into chain.anchors, valid only while that vector is neither changed nor
// destroyed, or null when the key has no anchor.
const DescriptorAnchor* anchor_of(const ChainAnchors& chain, base::ByteView key) {
  auto found = std::ranges::find_if(
      chain.anchors, [&](const DescriptorAnchor& a) { return refresh_same_key(a.relay_pubkey, key); });
  return found == chain.anchors.end() ? nullptr : &*found;
}

std::string render(const std::vector<Named>& list) {
  std::string out;
  for (const auto& [name, reason] : list) {
    if (!out.empty()) out += "; ";
    // Names are cut to 16 characters to keep the status line short, so a 32-byte key in hex shows
    // its first 8 bytes. A shorter name is printed whole, still followed by the ellipsis.
    out += name.substr(0, 16) + "…: " + reason;
  }
  return out;
}

AnchorSource gateway_failed(std::string text) {
  return {AnchorSource::Kind::Gateway, std::move(text)};
}

// Takes the anchors from the roster v2, so the height that goes with them is the gateway's tip
// rather than a boundary.
base::Result<ChainAnchors, AnchorSource> from_roster_v2(const GatewayClient& client,
                                                        const std::vector<IdentityKey>& verified,
                                                        std::stop_token stop) {
  auto roster = client.roster_v2(std::move(stop));
  if (!roster) return base::fail(gateway_failed(messenger_gateway_client::display(roster.error())));
  return anchors_from_roster_v2(*roster, verified);
}

// Prefers the roster at the boundary. A refusal of kind NotYet falls back on the roster v2 at
// once, RouteUnsupported does so only after asking whether an anchor exists, and Failed is
// returned as an error.
base::Result<ChainAnchors, AnchorSource> chain_anchors(const GatewayClient& client,
                                                       const std::vector<IdentityKey>& verified,
                                                       std::stop_token stop) {
  auto reply = client.roster_boundary(messenger_registration::roster::release_roster_networks(),
                                      stop);
  if (!reply) return base::fail(gateway_failed(messenger_gateway_client::display(reply.error())));
  if (auto* answer = std::get_if<boundary::RosterBoundaryAnswer>(&*reply)) {
    return anchors_from_roster_v2(answer->roster, verified);
  }
  const auto& refusal = std::get<boundary::BoundaryRefusal>(*reply);
  switch (refusal.kind) {
    case boundary::BoundaryRefusal::Kind::NotYet:
      return from_roster_v2(client, verified, stop);
    case boundary::BoundaryRefusal::Kind::RouteUnsupported: {
      // An older gateway: the roster v2 stands in only while the chain names no anchor, since
      // its TREP records are the tip's and not the boundary's.
      auto anchor = client.roster_anchor(stop);
      // Not knowing whether the chain names an anchor is treated as a failure, since the fallback
      // is allowed only when there is certainly none.
      if (!anchor) {
        return base::fail(gateway_failed(messenger_gateway_client::display(anchor.error())));
      }
      if (!anchor->anchor) return from_roster_v2(client, verified, stop);
      return base::fail(gateway_failed(boundary::display(refusal)));
    }
    case boundary::BoundaryRefusal::Kind::Failed:
      break;
  }
  return base::fail(gateway_failed(boundary::display(refusal)));
}

// Does not return an error: a failure of the whole request comes back as an empty descriptor list
// and one failure named "*". fetch_chain_descriptors looks for that name and spreads the reason
// over the anchored relays.
GatewayDescriptors harvest(const GatewayClient& client, std::stop_token stop) {
  auto answer = client.get_route_raw(kDescriptorsRoute, std::move(stop));
  if (!answer) return {{}, {{"*", messenger_gateway_client::display(answer.error())}}};
  if (answer->first != 200) {
    return {{},
            {{"*", "шлюз ответил " + std::to_string(answer->first) + " на " +
                       std::string(kDescriptorsRoute)}}};
  }
  auto read = descriptors_from_gateway_body(answer->second);
  if (!read) return {{}, {{"*", read.error()}}};
  return std::move(read).value();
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

// The height is left out here, so a chain that merely grows does not by itself change the line and
// cause it to be printed again.
std::string DescriptorRefresh::line() const {
  std::string out = "roster descriptors (D-520): held " + std::to_string(held) + " of " +
                    std::to_string(anchored) + " anchored members";
  if (!missing.empty()) out += " | missing: " + render(missing);
  if (!refused.empty()) out += " | refused: " + render(refused);
  if (store) out += " | store: " + *store;
  return out;
}

// Sorts the verified members into anchors and failures. Roster members outside the verified list
// are ignored, and a verified key that the roster does not name becomes a failure, so no verified
// member drops out silently.
base::Result<ChainAnchors, AnchorSource> anchors_from_roster_v2(
    const roster_v2::RosterV2& roster, const std::vector<IdentityKey>& verified) {
  if (!roster.trep_available) {
    return base::fail(AnchorSource{AnchorSource::Kind::NoTrep, roster.trep_unavailable_reason});
  }
  // The height is narrowed to 32 bits below, so it must fit first: 4294967295 passes and
  // 4294967296 is refused, as is a negative tip.
  if (roster.tip_height < 0 || roster.tip_height > int64_t(UINT32_MAX)) {
    return base::fail(AnchorSource{AnchorSource::Kind::TipOutOfRange, {},
                                   static_cast<uint64_t>(roster.tip_height)});
  }
  ChainAnchors chain;
  chain.height = static_cast<uint32_t>(roster.tip_height);
  std::vector<IdentityKey> seen;
  for (const auto& member : roster.members) {
    const IdentityKey& key = member.placement.relay_id;
    if (std::ranges::find(verified, key) == verified.end()) continue;
    // Only the first entry for a key counts. The key is marked as seen before its anchor is
    // examined, so a member whose anchor fails is not reported a second time by the closing loop.
    if (std::ranges::find(seen, key) != seen.end()) continue;
    seen.push_back(key);
    if (member.trep_anchor) {
      auto anchor = member.trep_anchor->descriptor_anchor(key);
      if (anchor) {
        chain.anchors.push_back(std::move(anchor).value());
      } else {
        chain.failures.push_back({hex(key), anchor.error()});
      }
      continue;
    }
    chain.failures.push_back({hex(key), "нет записи TREP: " + member.trep_unavailable_reason});
  }
  for (const auto& key : verified) {
    if (std::ranges::find(seen, key) != seen.end()) continue;
    chain.failures.push_back({hex(key), "шлюз не назвал этого члена в ростере v2"});
  }
  return chain;
}

// An error here means the body as a whole did not read. A descriptor that does not read on its own
// becomes a named failure, and the other entries are still used.
base::Result<GatewayDescriptors, std::string> descriptors_from_gateway_body(base::ByteView body) {
  auto parsed = read_gateway_body(base::as_text(body));
  if (!parsed) {
    return base::fail(std::string(kDescriptorsRoute) +
                      ": тело не разбирается: " + wire_json::display(parsed.error()));
  }
  GatewayDescriptors out;
  for (const auto& entry : parsed->descriptors) {
    auto d = wire_json::from_json<SignedRelayDescriptor>(entry.descriptor);
    if (d) {
      out.descriptors.push_back(std::move(d).value());
    } else {
      out.failures.push_back({entry_name(entry), "байты не разбираются как подписанный дескриптор"});
    }
  }
  for (const auto& failure : parsed->failures) {
    out.failures.push_back({entry_name(failure), failure.reason});
  }
  return out;
}

// Anchors come first and are required: without them nothing could be judged, so their error ends
// the fetch. A failed harvest still yields a result, which lets refresh_from_chain prune by the
// new anchors and name what is missing.
base::Result<ChainDescriptors, AnchorSource> fetch_chain_descriptors(
    const chain_roster::ChainRosterConfig& config, const std::vector<IdentityKey>& verified,
    std::stop_token stop) {
  auto client = chain_roster::bound_gateway_client(config);
  if (!client) return base::fail(gateway_failed(chain_roster::door_refusal(config.gateway_url,
                                                                            client.error())));
  ChainDescriptors out;
  out.chain = TRY(chain_anchors(*client, verified, stop));
  out.harvested = harvest(*client, stop);
  // A "*" failure is turned into one failure per anchored relay, because refresh_from_chain looks
  // reasons up by key. With three anchors and a reply of 503, three entries carry the same reason.
  // The reason is copied before clear() destroys the element it came from.
  auto everyone = std::ranges::find_if(out.harvested.failures,
                                       [](const Named& f) { return f.first == "*"; });
  if (everyone != out.harvested.failures.end()) {
    std::string reason = everyone->second;
    out.harvested.failures.clear();
    for (const auto& anchor : out.chain.anchors) {
      out.harvested.failures.push_back({hex(anchor.relay_pubkey), reason});
    }
  }
  return out;
}

// Runs in a fixed order: save floors, find stale anchors, prune the cache, offer the harvested
// descriptors, then count what is held. It works on the store directly, so the caller must hold
// the store's lock throughout, as refresh_pass does. A floor that cannot be read or saved ends the
// run before anything is pruned or accepted.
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
    // An existing floor is written back as it is, and only a missing one takes the cached seq:
    // with no floor and a cached seq of 7, 7 is saved.
    if (auto saved = save_floor(store, key, floor->value_or(d.seq)); !saved) {
      return end_with(saved.error());
    }
  }

  // Hex keys whose anchor lies below the floor already reached, as with a floor of 7 and an anchor
  // at seq 5. They are refused here once, and the loop over harvested descriptors passes them by.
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
    // Stays empty for a descriptor that is kept; otherwise it holds the first reason that applies,
    // so the order of the tests decides what is reported. The null test must come before the
    // branches that read the anchor.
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
  // The cache is rewritten only when something was pruned. A failed write is noted in out.store
  // and the run goes on; forget_accepted is called for the pruned keys either way.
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
    // The key comes from a gateway answer, so its length is checked before it is used. Descriptors
    // skipped here or for want of an anchor are not listed as refused.
    if (key.size() != 32 || is_own(own, key)) continue;
    const DescriptorAnchor* anchor = anchor_of(chain, key);
    if (!anchor || std::ranges::find(stale, hex(key)) != stale.end()) continue;
    // Read anew on each turn, because accepting an earlier descriptor may have changed the cache.
    auto current = cached_descriptors(store);
    // Compares the cached descriptor with the anchor, not the harvested one. Once the anchored
    // descriptor is held, whatever the gateway sent for that key is counted as unchanged and goes
    // no further.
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

  // Taken after the last acceptance, so the counts below describe the state this run leaves
  // behind.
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
    // Both names come from hex() and can be compared exactly. The gateway's names are its own
    // text, so the next search ignores letter case.
    auto refused = std::ranges::find_if(out.refused, [&](const Named& r) { return r.first == key_hex; });
    auto failed = std::ranges::find_if(failures, [&](const Named& f) { return iequal(f.first, key_hex); });
    // A refusal by this relay outranks a failure reported by the gateway, and silence is the last
    // resort.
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
  // Verified members without a usable anchor are listed as missing but do not count as anchored,
  // so the line may read "held 3 of 3" and still name a missing relay.
  for (const auto& failure : chain.failures) {
    if (own && iequal(failure.first, own_hex)) continue;
    out.missing.push_back(failure);
  }
  out.held = final_cache.size();
  return out;
}

// Returns a note for the status line, or nothing when there is no own anchor or the anchored
// descriptor is held.
std::optional<std::string> hold_own_anchor(RelayStore& store, const std::optional<IdentityKey>& own,
                                           const ChainAnchors& chain) {
  const DescriptorAnchor* anchor = own ? anchor_of(chain, *own) : nullptr;
  std::optional<Hash32> recorded;
  // When the chain has no anchor for this relay, the empty value is passed on as well, so the
  // record is told of the absence too.
  if (anchor) recorded = anchor->anchor_hash;
  if (auto noted = announce_seq::note_boundary_anchor(store, recorded); !noted) {
    return "own anchor not recorded: " + announce::debug_text(noted.error());
  }
  if (!anchor || announce_seq::holds_descriptor(store, anchor->anchor_hash)) return std::nullopt;
  return "own TREP at the boundary anchors descriptor " + hex(anchor->anchor_hash).substr(0, 16) +
         "…, which this relay does not hold: clients refuse it until a new TREP reaches the next "
         "boundary";
}

// One complete pass, told as a line of text. Without a verified roster or a successful fetch it
// returns early and the store's cache stays as it was.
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
  // The fetch has finished by now, so the lock is not held during network calls. Both steps run
  // under one lock and see the same state of the store.
  store->locked([&](RelayStore& s) {
    refresh = refresh_from_chain(s, own, fetched->chain, fetched->harvested.descriptors,
                                 fetched->harvested.failures);
    note = hold_own_anchor(s, own, fetched->chain);
  });
  std::string line = refresh.line();
  if (note) line += " | " + *note;
  // The height is shown only with a change, which keeps quiet passes at different heights from
  // producing different lines.
  if (!refresh.accepted.empty() || !refresh.pruned.empty()) {
    line += " | accepted " + std::to_string(refresh.accepted.size()) + " pruned " +
            std::to_string(refresh.pruned.size()) + " at height " + std::to_string(refresh.height);
  }
  return line;
}

// The caller must keep the returned jthread: destroying it requests a stop and waits for the
// thread to end. The arguments are moved into the lambda, so the thread does not refer to the
// caller's locals.
std::jthread spawn_descriptor_refresh(chain_roster::ChainRosterConfig config,
                                      std::chrono::seconds period, StoreHandle store) {
  return std::jthread([config = std::move(config), period,
                       store = std::move(store)](std::stop_token stop) {
    std::string last;
    // The first pass runs at once and the pause follows it. The stop token also goes into the
    // pass, so the fetch can see a stop request.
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
