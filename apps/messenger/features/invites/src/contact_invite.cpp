/*
 * Turns contact details into a prefixed base64 JSON link and back, and records what such a link
 * says about a person. Both builders fill a wire record that encode_wire serialises;
 * parse_contact_invite reverses this and treats a bad anchor as absent instead of refusing the
 * link. Relays for an anchor come from the verified relay list in the database, narrowed to the
 * mailbox's swarm. Pinning an identity and remembering a reply mailbox are the two database writes
 * made directly here, and neither replaces a non-empty value it finds stored.
 */
#include "messenger_app/invites/contact_invite.h"

#include "base/clock.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_registration/swarm.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::invite {

namespace {

namespace messaging = messenger_app::messaging;

using messenger_registration::relays::RelayEndpoint;

// The members of one object in order, with the commas between them.
class ObjectWriter {
 public:
  // The braces follow the object's lifetime: the constructor opens the object and the destructor
  // closes it. A nested writer therefore has to go out of scope before its parent writes another
  // key, and the underlying writer must outlive both.
  explicit ObjectWriter(wire_json::Writer& w) : w_(w) { w_.begin_object(); }
  ~ObjectWriter() { w_.end_object(); }
  // The key written; its value follows on the returned writer.
  wire_json::Writer& key(std::string_view name) {
    // The comma goes before every key but the first, so members that are left out leave no stray
    // comma behind.
    if (!first_) w_.comma();
    first_ = false;
    w_.key(name);
    return w_;
  }
  void text(std::string_view name, std::string_view value) { key(name).string(value); }

 private:
  wire_json::Writer& w_;
  bool first_ = true;
};

void write_anchor(wire_json::Writer& w, const AnchorWire& anchor) {
  ObjectWriter members(w);
  members.text("net", anchor.net);
  members.text("gen", anchor.gen);
  members.key("h").unsigned_integer(anchor.h);
  members.text("blk", anchor.blk);
  members.key("rly").begin_array();
  for (size_t i = 0; i < anchor.rly.size(); ++i) {
    // ObjectWriter places commas between members only, so those between array elements are written
    // here. The relay object closes at the end of each pass, before the next comma.
    if (i) w.comma();
    ObjectWriter relay(w);
    relay.text("id", anchor.rly[i].id);
    relay.text("h", anchor.rly[i].h);
    relay.text("o", anchor.rly[i].o);
  }
  w.end_array();
}

// No identity becomes empty text, which encode_wire still writes for "idk" but leaves out for
// "aidk".
std::string identity_field(base::ByteView identity) {
  return identity.empty() ? std::string() : base::to_base64(identity, base::Base64::UrlUnpadded);
}

bool is_identity_record(const base::Bytes& bytes) {
  return wire_json::from_json<messenger_crypto::IdentityPublicKey>(bytes).has_value();
}

// The writer sends base64; older writers sent hex, which may also read as base64. A record
// that only one reading turns into an identity key decides; otherwise base64 wins.
base::Bytes decode_identity(std::string_view idk) {
  if (idk.empty()) return {};
  // Hex digits all belong to the base64 alphabet, so success here does not prove the form: eight
  // hex digits read as 6 bytes in base64 and as 4 in hex. That is why both readings are made
  // before choosing.
  auto b64 = base::from_base64(idk, base::Base64::UrlUnpadded);
  std::optional<base::Bytes> hex_bytes;
  if (idk.size() % 2 == 0) {
    if (auto decoded = base::from_hex(idk)) hex_bytes = std::move(decoded).value();
  }
  if (hex_bytes && is_identity_record(*hex_bytes)) {
    if (b64 && is_identity_record(*b64)) return std::move(b64).value();
    return std::move(*hex_bytes);
  }
  if (b64) return std::move(b64).value();
  // Text that neither reading accepts gives empty bytes, the same result as an absent key.
  return hex_bytes.value_or(base::Bytes{});
}

// All or nothing: a blank net, no relays, more than kMaxAnchorRelays, one relay without any
// address, or a hash that is not 32 bytes of hex drops the whole anchor. The net is trimmed only
// for the test and kept as written, so comparisons must trim it again, as check_anchor does.
std::optional<InviteAnchor> usable_anchor(const AnchorWire& wire) {
  if (base::trim(wire.net).empty()) return std::nullopt;
  if (wire.rly.empty() || wire.rly.size() > kMaxAnchorRelays) return std::nullopt;
  InviteAnchor anchor{.net = wire.net, .height = wire.h};
  for (const auto& relay : wire.rly) {
    if (relay.h.empty() && relay.o.empty()) return std::nullopt;
    anchor.relays.push_back({relay.id, relay.h, relay.o});
  }
  auto genesis = decode_anchor::h32(wire.gen);
  auto block = decode_anchor::h32(wire.blk);
  if (!genesis || !block) return std::nullopt;
  anchor.genesis = *genesis;
  anchor.block = *block;
  return anchor;
}

std::string_view trimmed(std::string_view text) { return base::trim(text); }

}  // namespace

std::string encode_wire(const Wire& wire) {
  wire_json::Writer w;
  {
    // This scope closes the JSON object before the text is taken from the writer. Version,
    // mailbox, name and identity are written even when empty; the remaining members appear only
    // when they hold something.
    ObjectWriter members(w);
    members.key("v").unsigned_integer(wire.v);
    members.text("mbx", wire.mbx);
    members.text("name", wire.name);
    members.text("idk", wire.idk);
    if (!wire.rly.empty()) members.text("rly", wire.rly);
    if (wire.anc) write_anchor(members.key("anc"), *wire.anc);
    if (!wire.amb.empty()) members.text("amb", wire.amb);
    if (!wire.aidk.empty()) members.text("aidk", wire.aidk);
    if (!wire.ak.empty()) members.text("ak", wire.ak);
  }
  std::string json = w.take();
  return std::string(kInvitePrefix) +
         base::to_base64(base::as_bytes(json), base::Base64::UrlUnpadded);
}

// Makes a link without an anchor: version 1 when there is no identity, version 2 when there is
// one. The mailbox is not checked here, but parse_contact_invite refuses a link whose mailbox is
// empty.
std::string build_contact_invite(std::string_view mailbox, std::string_view name,
                                 base::ByteView identity, std::string_view relay,
                                 const InviteAccount& account, base::ByteView account_key) {
  return encode_wire({.v = uint16_t(identity.empty() ? 1 : 2),
                      .mbx = std::string(mailbox),
                      .name = std::string(name),
                      .idk = identity_field(identity),
                      .rly = std::string(relay),
                      .amb = account.mailbox,
                      .aidk = identity_field(account.identity),
                      .ak = messaging::account_key_text(account_key)});
}

// Relays with neither address are skipped and do not count towards the limit, since one such entry
// would make usable_anchor reject the whole anchor on reading.
std::string build_contact_invite_v3(std::string_view mailbox, std::string_view name,
                                    base::ByteView identity, const InviteAnchor& anchor,
                                    const InviteAccount& account, base::ByteView account_key) {
  std::vector<RelayWire> taken;
  for (const auto& relay : anchor.relays) {
    if (taken.size() == kMaxAnchorRelays) break;
    if (relay.web.empty() && relay.onion.empty()) continue;
    taken.push_back({relay.id, relay.web, relay.onion});
  }
  Wire wire{.v = 2,
            .mbx = std::string(mailbox),
            .name = std::string(name),
            .idk = identity_field(identity),
            .amb = account.mailbox,
            .aidk = identity_field(account.identity),
            .ak = messaging::account_key_text(account_key)};
  // The first relay taken is repeated in the plain relay field, its web address preferred over its
  // onion one, so a reader that ignores the anchor still finds a relay. This must precede the move
  // of the list into the anchor below.
  if (!taken.empty()) wire.rly = taken.front().h.empty() ? taken.front().o : taken.front().h;
  // Version 3 needs both a net name and at least one relay taken. Otherwise the link stays at
  // version 2 without an anchor: a blank net with two good relays still yields the first of them
  // in the plain field.
  if (!trimmed(anchor.net).empty() && !taken.empty()) {
    wire.v = 3;
    wire.anc = AnchorWire{.net = anchor.net,
                          .gen = hex(anchor.genesis),
                          .h = anchor.height,
                          .blk = hex(anchor.block),
                          .rly = std::move(taken)};
  }
  return encode_wire(wire);
}

std::string hex(std::span<const uint8_t, 32> bytes) { return base::to_hex(bytes); }

namespace decode_anchor {
std::optional<std::array<uint8_t, 32>> h32(std::string_view text) {
  auto bytes = base::from_hex_fixed<32>(text);
  if (!bytes) return std::nullopt;
  return *bytes;
}
}  // namespace decode_anchor

// A missing prefix, bad base64, bad JSON or an empty mailbox refuses the link. Faults further in
// are softer: an unusable anchor becomes none, and an undecodable identity or account key becomes
// empty bytes. The version is passed on as written, so a version 3 invite can arrive without an
// anchor; test the anchor itself, not the number.
std::optional<ContactInvite> parse_contact_invite(std::string_view text) {
  std::string_view link = trimmed(text);
  if (!link.starts_with(kInvitePrefix)) return std::nullopt;
  auto json = base::from_base64(link.substr(kInvitePrefix.size()), base::Base64::UrlUnpadded);
  if (!json) return std::nullopt;
  auto wire = wire_json::from_json<Wire>(*json);
  if (!wire || wire->mbx.empty()) return std::nullopt;
  return ContactInvite{.mailbox = std::move(wire->mbx),
                       .name = std::move(wire->name),
                       .identity = decode_identity(wire->idk),
                       .relay = std::move(wire->rly),
                       .anchor = wire->anc ? usable_anchor(*wire->anc) : std::nullopt,
                       .version = wire->v,
                       .account = {.mailbox = std::string(trimmed(wire->amb)),
                                   .identity = decode_identity(wire->aidk)},
                       .account_key = messaging::account_key_of(wire->ak).value_or(base::Bytes())};
}

// The entries must pass the check for the time `now` before the stored list is read for its chain
// id. If either step gives nothing, there is no list.
std::optional<VerifiedRelayList> verified_list(messenger_store::EncryptedDb& db, int64_t now) {
  auto entries = swarm_routing::verified_relay_list_v2_now(db, now);
  if (!entries) return std::nullopt;
  auto stored = swarm_routing::stored_relay_list_v2(db);
  if (!stored) return std::nullopt;
  return VerifiedRelayList{std::move(stored->list.chain_id), std::move(*entries)};
}

std::optional<std::string> our_chain_id(messenger_store::EncryptedDb& db) {
  auto list = verified_list(db, static_cast<int64_t>(base::unix_seconds()));
  if (!list) return std::nullopt;
  return std::move(list->chain_id);
}

// Takes relays in the order the swarm selection returns them, skips those without an address and
// stops at kMaxAnchorRelays. An anchor without relays is never returned, as it would be unusable
// to a reader.
std::optional<InviteAnchor> anchor_for_mailbox_at(messenger_store::EncryptedDb& db,
                                                  std::string_view mailbox, int64_t now) {
  auto list = verified_list(db, now);
  if (!list) return std::nullopt;
  // Only the net and the relays are filled in; genesis, height and block keep their defaults.
  InviteAnchor anchor{.net = list->chain_id};
  for (const RelayEndpoint* entry : messenger_registration::swarm::swarm_for_mailbox_scored_by(
           list->entries, mailbox, list->chain_id, true)) {
    if (anchor.relays.size() == kMaxAnchorRelays) break;
    std::string onion = entry->onion.value_or("");
    if (entry->https.empty() && onion.empty()) continue;
    anchor.relays.push_back({entry->label, entry->https, std::move(onion)});
  }
  if (anchor.relays.empty()) return std::nullopt;
  return anchor;
}

std::optional<InviteAnchor> anchor_for_mailbox(messenger_store::EncryptedDb& db,
                                               std::string_view mailbox) {
  return anchor_for_mailbox_at(db, mailbox, static_cast<int64_t>(base::unix_seconds()));
}

// The order of the tests decides the answer: an absent anchor is Unanchored whatever we hold, and
// a missing or blank chain of ours is NoLocalChain before anything is compared. Names are compared
// trimmed but case-sensitively, so " main " matches "main" and "Main" does not.
AnchorCheck check_anchor(std::optional<std::string_view> theirs,
                         std::optional<std::string_view> ours) {
  if (!theirs) return {AnchorCheck::Unanchored{}};
  std::string their_net(trimmed(*theirs));
  std::string_view our_net = ours ? trimmed(*ours) : std::string_view();
  if (our_net.empty()) return {AnchorCheck::NoLocalChain{std::move(their_net)}};
  if (their_net == our_net) return {AnchorCheck::Match{}};
  return {AnchorCheck::Mismatch{std::move(their_net), std::string(our_net)}};
}

// Pins on first sight: an identity already stored is compared and never overwritten, giving Known
// or Conflict without a write. An empty identity returns NoKey before the database is touched.
base::Result<PinOutcome, std::string> pin_invited_identity(messenger_store::EncryptedDb& db,
                                                           std::string_view contact_id,
                                                           base::ByteView identity) {
  if (identity.empty()) return PinOutcome::NoKey;
  auto as_text = [](const messenger_store::StoreError& e) { return messenger_store::debug(e); };
  auto stored = messenger_store::get_crypto_contact_identity(db, contact_id);
  if (!stored) return base::fail(as_text(stored.error()));
  if (*stored && !(*stored)->empty()) {
    // A request card carries a whole prekey header whose signed prekey changes with every
    // code; the person is the identity key inside it.
    const bool same = messaging::same_pinned_identity(**stored, identity);
    return same ? PinOutcome::Known : PinOutcome::Conflict;
  }
  // The contact is written with wallet, identity and trust together, so the present wallet and
  // trust are read first and carried over. A blocked contact stays blocked after gaining a key;
  // any other trust becomes unverified, because the new key has not been checked.
  auto wallet = messenger_store::get_crypto_contact_wallet(db, contact_id);
  if (!wallet) return base::fail(as_text(wallet.error()));
  auto trust = messenger_store::get_crypto_contact_trust(db, contact_id);
  if (!trust) return base::fail(as_text(trust.error()));
  std::string_view new_trust = *trust == messenger_store::kTrustBlocked
                                   ? messenger_store::kTrustBlocked
                                   : messenger_store::kTrustUnverified;
  // This is a view into the wallet read above, which must stay alive until the write.
  std::optional<std::string_view> wallet_address;
  if (*wallet) wallet_address = **wallet;
  auto written =
      messenger_store::put_crypto_contact(db, contact_id, wallet_address, identity, new_trust);
  if (!written) return base::fail(as_text(written.error()));
  return PinOutcome::Pinned;
}

// The first mailbox stays: with "a" stored, offering "b" returns false and leaves "a". True means
// that this call wrote the mailbox, so false does not by itself signal an error.
bool remember_reply_mailbox(messenger_store::EncryptedDb& db, std::string_view contact_id,
                            std::string_view mailbox) {
  if (mailbox.empty()) return false;
  std::string key = messenger_store::contact_mailbox_key(contact_id);
  auto stored = messenger_store::get_blob(db, key);
  if (stored && !stored->empty()) return false;
  return messenger_store::put_blob(db, key, base::as_bytes(mailbox)).has_value();
}

}  // namespace messenger_app::invite
