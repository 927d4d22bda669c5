/*
 * Parses the v2 roster answer and turns a member's trep record into a DescriptorAnchor.
 * RosterV2::from_wire parses the body, passes raw members through checked_member and then has
 * their placement checked, which sorts them into members or refused. RosterTrep::descriptor_anchor
 * is a separate, later step: it takes the identity key from its caller and reports failures as
 * text instead of a GatewayError.
 */
#include "messenger_gateway_client/roster_v2.h"

#include <algorithm>

#include "address_text.h"
#include "base/debug_text.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_gateway_client::roster_v2 {
namespace {

using messenger_registration::descriptor::AddrKind;
using messenger_registration::descriptor::DescriptorAnchor;

GatewayError malformed() { return GatewayError(GatewayError::Kind::Malformed); }

// Checks and moves everything but the placement, which from_wire fills in afterwards. The raw
// member's strings are moved from, yet raw.placement stays intact for that later step.
base::Result<RosterV2Member, GatewayError> checked_member(RawRosterV2Member& raw) {
  RosterV2Member m;
  // Three wire states are kept apart: null means the hash is unavailable, an empty string means
  // there is no service key, and 40 hex digits give a known key. The empty test must precede
  // parse_hash160, which would reject an empty string as a bad hash.
  if (!raw.service_key_hash) {
    m.service_key_hash = ServiceKeyUnavailable{std::move(raw.service_key_hash_unavailable_reason)};
  } else if (raw.service_key_hash->empty()) {
    m.service_key_hash = ServiceKeyNone{std::move(raw.service_key_hash_absent_reason)};
  } else if (auto hash = parse_hash160(*raw.service_key_hash)) {
    m.service_key_hash = ServiceKeyKnown{*hash};
  } else {
    return base::fail(
        GatewayError::roster_mismatch("service_key_hash is neither the empty string nor 40 hex"));
  }
  // leaf_internal may be empty, but if it has text it must be 64 hex digits.
  if (!raw.leaf_internal.empty() && !is_hex64(raw.leaf_internal)) return base::fail(malformed());
  // Both fields are optional, so the loop holds pointers to optionals: *hash asks whether a value
  // is there, **hash is its text.
  for (const auto* hash : {&raw.descriptor_hash, &raw.spki_next}) {
    if (*hash && !is_hex64(**hash)) return base::fail(malformed());
  }
  m.stake_sat = raw.stake_sat;
  m.payout_address = std::move(raw.payout_address);
  m.leaf_internal = std::move(raw.leaf_internal);
  m.descriptor_hash = std::move(raw.descriptor_hash);
  m.spki_next = std::move(raw.spki_next);
  m.trep_anchor = std::move(raw.trep_anchor);
  m.trep_unavailable_reason = std::move(raw.trep_unavailable_reason);
  return m;
}

}  // namespace

std::optional<Hash20> parse_hash160(std::string_view text) { return fixed_hex<20>(text); }

// Unlike parse_hash160, this accepts surrounding whitespace.
std::optional<Hash32> unhex32(std::string_view text) { return fixed_hex<32>(base::trim(text)); }

std::string RosterV2Member::relay_id_hex() const { return base::to_hex(placement.relay_id); }

base::Result<DescriptorAnchor, std::string> RosterTrep::descriptor_anchor(
    const Hash32& identity_key) const {
  // The result stores seq and valid_until_height in 32 bits, so wider values are refused here
  // instead of being cut by the casts below.
  if (seq > 0xffffffffu) return base::fail("trep.seq " + std::to_string(seq) + " шире 4 байт");
  if (valid_until_height < 0 || valid_until_height > 0xffffffffll) {
    return base::fail("trep.valid_until_height " + std::to_string(valid_until_height) + " вне u32");
  }
  const auto anchor = unhex32(anchor_hash);
  if (!anchor) {
    return base::fail("trep.anchor_hash " + base::debug_quoted(anchor_hash) + " — не 64 hex");
  }
  std::optional<Hash32> next;
  if (spki_next) {
    next = unhex32(*spki_next);
    if (!next)
      return base::fail("trep.spki_next " + base::debug_quoted(*spki_next) + " — не 64 hex");
  }
  DescriptorAnchor out;
  const std::string type = base::ascii_lower(base::trim(addr_type));
  std::optional<base::Bytes> address;
  std::string_view expected;
  if (type == "ipv4") {
    out.addr_kind = AddrKind::Ipv4;
    address = ipv4_bytes(base::trim(addr));
    expected = "IPv4";
  } else if (type == "ipv6") {
    out.addr_kind = AddrKind::Ipv6;
    address = ipv6_bytes(base::trim(addr));
    expected = "IPv6";
  } else if (type == "onion") {
    out.addr_kind = AddrKind::Onion;
    // An onion address is expected as the 32-byte key in 64 hex digits, not as a host name.
    if (auto key = unhex32(addr)) address = base::Bytes(key->begin(), key->end());
    expected = "ключ onion v3";
  } else {
    return base::fail("trep.addr_type " + base::debug_quoted(type) + " — не ipv4/ipv6/onion");
  }
  // The three address branches share this exit; expected names the form that the chosen type
  // called for.
  if (!address) {
    return base::fail("trep.addr " + base::debug_quoted(addr) + " — не " + std::string(expected));
  }
  out.relay_pubkey = identity_key;
  out.seq = static_cast<uint32_t>(seq);
  out.anchor_hash = *anchor;
  out.tls_spki_next = next;
  out.addr = std::move(*address);
  out.port = port;
  out.valid_until_height = static_cast<uint32_t>(valid_until_height);
  return out;
}

base::Result<RosterV2, GatewayError> RosterV2::from_wire(base::ByteView body) {
  auto raw = wire_json::from_json<RawRosterV2>(body);
  if (!raw) return base::fail(malformed());
  if (raw->member_count < 0 || static_cast<uint64_t>(raw->member_count) != raw->members.size()) {
    return base::fail(
        GatewayError::roster_mismatch("member_count disagrees with the number of members served"));
  }
  if (raw->trep_record_count < 0 || raw->trep_expired_count < 0) return base::fail(malformed());
  RosterV2 out;
  for (auto& raw_member : raw->members) {
    auto member = TRY(checked_member(raw_member));
    // A bad placement does not fail the answer: the member goes to refused with its relay_id,
    // index and error. A failure in checked_member above does end the whole parse. On success
    // members and refused therefore add up to member_count.
    auto placed = raw_member.placement.check();
    if (placed) {
      member.placement = *placed;
      out.members.push_back(std::move(member));
    } else {
      out.refused.push_back(
          {raw_member.placement.relay_id, raw_member.placement.index, std::move(placed.error())});
    }
  }
  // Moves just the shared summary base; the counts are separate fields that change type, so they
  // are set one by one.
  static_cast<RosterV2Summary&>(out) = std::move(static_cast<RosterV2Summary&>(*raw));
  out.member_count = static_cast<uint32_t>(raw->member_count);
  out.trep_record_count = static_cast<uint32_t>(raw->trep_record_count);
  out.trep_expired_count = static_cast<uint32_t>(raw->trep_expired_count);
  return out;
}

}  // namespace messenger_gateway_client::roster_v2
