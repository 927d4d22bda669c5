/*
 * Turns two gateway answers into what a descriptor refresh works with. anchors_from_roster_v2 sets
 * roster v2 against the verified members and yields anchors, placements and named failures;
 * descriptors_from_gateway_body reads the harvested descriptors in two stages, the envelope first
 * and each descriptor after it. In both, trouble with one relay becomes a failure under its name,
 * while trouble with the answer as a whole is returned as the error.
 */
#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_relay_server/descriptor_refresh.h"

namespace messenger_relay_server::roster_descriptors {

namespace {

namespace roster_v2 = messenger_gateway_client::roster_v2;

struct GatewayFailureWire {
  static constexpr std::string_view kJsonName = "GatewayFailure";
  std::string relay_id;
  std::string source;
  std::string reason;

  template <class V>
  void fields(V& v) {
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

// text must be the very text that r reads, because the reader's offsets are used to cut the
// descriptor out of it. Only descriptor is required; unknown members are skipped.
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
      // The value is skipped, not parsed, and the offsets on both sides bound it: from 20 to 50
      // gives substr(20, 30).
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
      // A repeated descriptors key replaces the earlier list instead of adding to it.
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

// Serves harvested entries and reported failures alike. The name is empty when both fields are.
template <class Entry>
std::string entry_name(const Entry& entry) {
  return entry.relay_id.empty() ? entry.source : entry.relay_id;
}

}  // namespace

// The verified list decides who counts, and the roster only supplies data. With A, B and C
// verified and a roster naming A with a good anchor, B without a TREP record and the unknown D,
// the result has placements for A and B, an anchor for A, and failures for B and C; D is ignored.
base::Result<ChainAnchors, AnchorSource> anchors_from_roster_v2(
    const roster_v2::RosterV2& roster, const std::vector<IdentityKey>& verified) {
  if (!roster.trep_available) {
    return base::fail(AnchorSource{AnchorSource::Kind::NoTrep, roster.trep_unavailable_reason});
  }
  // The height is kept in 32 bits below, so a negative tip or one above 4294967295 is refused
  // rather than wrapped.
  if (roster.tip_height < 0 || roster.tip_height > int64_t(UINT32_MAX)) {
    return base::fail(AnchorSource{
        AnchorSource::Kind::TipOutOfRange, {}, static_cast<uint64_t>(roster.tip_height)});
  }
  ChainAnchors chain;
  chain.height = static_cast<uint32_t>(roster.tip_height);
  // Sets: a roster of thousands would make walks of the lists per member cost millions of steps.
  const std::set<IdentityKey> members(verified.begin(), verified.end());
  // Used twice: it lets the first row of a repeated relay win, and afterwards shows which verified
  // keys the roster never named.
  std::set<IdentityKey> seen;
  for (const auto& member : roster.members) {
    const IdentityKey& key = member.placement.relay_id;
    if (!members.contains(key)) continue;
    if (!seen.insert(key).second) continue;
    // Recorded before the anchor is examined, so a member whose anchor fails still has its
    // placement.
    chain.placements.emplace_back(key, member.placement.placement_id);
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
    if (seen.contains(key)) continue;
    chain.failures.push_back({hex(key), "шлюз не назвал этого члена в ростере v2"});
  }
  return chain;
}

base::Result<GatewayDescriptors, std::string> descriptors_from_gateway_body(
    base::ByteView body, const WantedRelays& wanted) {
  auto parsed = read_gateway_body(base::as_text(body));
  if (!parsed) {
    return base::fail(std::string(kDescriptorsRoute) +
                      ": тело не разбирается: " + wire_json::display(parsed.error()));
  }
  GatewayDescriptors out;
  for (const auto& entry : parsed->descriptors) {
    // An unset wanted admits everything. An entry without a relay_id passes too, since there is no
    // name to filter by. The set must hold lowercase hex, because only the entry's side is lowered
    // here.
    if (wanted && !entry.relay_id.empty() && !wanted->contains(base::ascii_lower(entry.relay_id))) {
      continue;
    }
    auto d = wire_json::from_json<SignedRelayDescriptor>(entry.descriptor);
    if (d) {
      out.descriptors.push_back(std::move(d).value());
    } else {
      out.failures.push_back(
          {entry_name(entry), "байты не разбираются как подписанный дескриптор"});
    }
  }
  // The gateway's own failures are passed on without the wanted filter.
  for (const auto& failure : parsed->failures) {
    out.failures.push_back({entry_name(failure), failure.reason});
  }
  return out;
}

}  // namespace messenger_relay_server::roster_descriptors
