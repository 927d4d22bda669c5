// The contact invite link "tavrin:contact#…" that one user hands another: its wire object,
// building (with or without a chain anchor naming the sender's network and swarm), parsing,
// the network comparison, and the two contact-table effects of accepting one (pinning the
// invited identity key, remembering the reply mailbox). Free functions; the database functions
// run on the caller's thread with the database it holds under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_registration/relays.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::invite {

inline constexpr std::string_view kInvitePrefix = "tavrin:contact#";
// The writer puts at most this many relays into an anchor; a reader takes 1 to this many.
inline constexpr size_t kMaxAnchorRelays = 3;

// The wire objects, members in the order the writer emits them.
struct RelayWire {
  static constexpr std::string_view kJsonName = "RelayWire";
  std::string id;  // the relay's label in the relay list
  std::string h;   // clear-web base URL
  std::string o;   // onion base URL
  template <class V>
  void fields(V& v) {
    v("id", id, wire_json::defaulted);
    v("h", h, wire_json::defaulted);
    v("o", o, wire_json::defaulted);
  }
  bool operator==(const RelayWire&) const = default;
};

struct AnchorWire {
  static constexpr std::string_view kJsonName = "AnchorWire";
  std::string net;  // chain id
  std::string gen;  // genesis hash, 64 hex digits
  uint64_t h = 0;   // block height
  std::string blk;  // block hash, 64 hex digits
  std::vector<RelayWire> rly;
  template <class V>
  void fields(V& v) {
    v("net", net);
    v("gen", gen);
    v("h", h);
    v("blk", blk);
    v("rly", rly);
  }
  bool operator==(const AnchorWire&) const = default;
};

struct Wire {
  static constexpr std::string_view kJsonName = "Wire";
  uint16_t v = 0;   // 1 no identity key, 2 identity key without anchor, 3 anchored
  std::string mbx;  // the sender's mailbox
  std::string name;
  std::string idk;  // identity key record, URL-safe base64 without padding (or hex on reading)
  std::string rly;  // written only when not empty
  std::optional<AnchorWire> anc;
  std::string amb;   // the account's mailbox behind another compartment's; written when not empty
  std::string aidk;  // the account's identity key record, as idk; written when not empty
  // The account key that signs the account's device list, in hex as a card names it; written
  // when not empty.
  std::string ak;
  template <class V>
  void fields(V& visit) {
    visit("v", v);
    visit("mbx", mbx);
    visit("name", name, wire_json::defaulted);
    visit("idk", idk, wire_json::defaulted);
    visit("rly", rly, wire_json::defaulted);
    visit("anc", anc, wire_json::omit_when_absent);
    visit("amb", amb, wire_json::defaulted);
    visit("aidk", aidk, wire_json::defaulted);
    visit("ak", ak, wire_json::defaulted);
  }
  bool operator==(const Wire&) const = default;
};

struct InviteRelay {
  std::string id;
  std::string web;
  std::string onion;  // empty when the relay has none
  bool operator==(const InviteRelay&) const = default;
};

struct InviteAnchor {
  std::string net;
  std::vector<InviteRelay> relays;  // 1 to 3 in a parsed link
  std::array<uint8_t, 32> genesis{};
  uint64_t height = 0;
  std::array<uint8_t, 32> block{};
  bool operator==(const InviteAnchor&) const = default;
};

// The account behind a link whose mailbox and key are another compartment's, as an invite
// code's link names the request channel: the account's own mailbox and identity key record,
// by which the receiver files the link under the contact it may already have for the account
// and names it as it names that account everywhere. Empty texts for a link of the account
// itself.
struct InviteAccount {
  std::string mailbox;
  base::Bytes identity;
  bool operator==(const InviteAccount&) const = default;
};

// A parsed link.
struct ContactInvite {
  std::string mailbox;  // as received, not trimmed
  std::string name;
  base::Bytes identity;  // the identity key record; empty when absent or undecodable
  std::string relay;
  std::optional<InviteAnchor> anchor;
  uint16_t version = 0;   // carried, never judged
  InviteAccount account;  // mailbox trimmed; identity decoded as `identity` is
  // The account key, by which the receiver knows the account's other devices from their first
  // message on; empty when absent or not 32 bytes of lower-case hex.
  base::Bytes account_key;
  bool operator==(const ContactInvite&) const = default;
};

// The link text of a wire object: compact JSON, URL-safe base64 without padding, the prefix.
std::string encode_wire(const Wire& wire);

// Version 2 with an identity key, 1 without; no anchor.
std::string build_contact_invite(std::string_view mailbox, std::string_view name,
                                 base::ByteView identity, std::string_view relay,
                                 const InviteAccount& account = {},
                                 base::ByteView account_key = {});
// Version 3 with the anchor's first three relays that have an address, when its chain id is
// not blank and at least one relay was taken; otherwise version 2. The top-level relay is the
// first taken relay's web address, else its onion address.
std::string build_contact_invite_v3(std::string_view mailbox, std::string_view name,
                                    base::ByteView identity, const InviteAnchor& anchor,
                                    const InviteAccount& account = {},
                                    base::ByteView account_key = {});

// 64 lower-case hex digits.
std::string hex(std::span<const uint8_t, 32> bytes);

namespace decode_anchor {
// Exactly 32 bytes of hex digits in either case.
std::optional<std::array<uint8_t, 32>> h32(std::string_view text);
}  // namespace decode_anchor

// Any malformed link gives nothing; a damaged anchor or identity key is dropped, not refused.
// The text is trimmed of Unicode white space; the prefix is case-sensitive.
std::optional<ContactInvite> parse_contact_invite(std::string_view text);

// The chain id of the stored version 2 relay list with the entries that verify at `now`.
struct VerifiedRelayList {
  std::string chain_id;
  std::vector<messenger_registration::relays::RelayEndpoint> entries;
};
std::optional<VerifiedRelayList> verified_list(messenger_store::EncryptedDb& db, int64_t now);
// The chain id of verified_list at the system clock's now.
std::optional<std::string> our_chain_id(messenger_store::EncryptedDb& db);

// The first three relays of the mailbox's swarm that have an address, under the verified
// list's chain id; genesis, height and block are zeros. Nothing without a verified list or
// without such a relay.
std::optional<InviteAnchor> anchor_for_mailbox_at(messenger_store::EncryptedDb& db,
                                                  std::string_view mailbox, int64_t now);
// At the system clock's now (0 before 1970).
std::optional<InviteAnchor> anchor_for_mailbox(messenger_store::EncryptedDb& db,
                                               std::string_view mailbox);

// The invite's network against ours; texts carried trimmed.
struct AnchorCheck {
  struct Unanchored {
    bool operator==(const Unanchored&) const = default;
  };
  struct NoLocalChain {
    std::string theirs;
    bool operator==(const NoLocalChain&) const = default;
  };
  struct Mismatch {
    std::string theirs;
    std::string ours;
    bool operator==(const Mismatch&) const = default;
  };
  struct Match {
    bool operator==(const Match&) const = default;
  };
  std::variant<Unanchored, NoLocalChain, Mismatch, Match> value;
  bool operator==(const AnchorCheck&) const = default;
};
// `theirs` is the anchor's net (absent without anchor), `ours` our_chain_id. Compared
// byte for byte after trimming.
AnchorCheck check_anchor(std::optional<std::string_view> theirs,
                         std::optional<std::string_view> ours);

enum class PinOutcome : uint8_t {
  Pinned,    // stored now
  Known,     // the same key was already pinned
  Conflict,  // another key is pinned and was left in place
  NoKey,     // the invite carried no key
};

// Stores the key for a contact that has none, keeping its wallet address and a "Blocked"
// trust state (any other state becomes "Unverified"). The error is the store error's debug text.
base::Result<PinOutcome, std::string> pin_invited_identity(messenger_store::EncryptedDb& db,
                                                           std::string_view contact_id,
                                                           base::ByteView identity);

// Stores "mb:" + contact id -> mailbox unless a non-empty value is there; true when it wrote.
bool remember_reply_mailbox(messenger_store::EncryptedDb& db, std::string_view contact_id,
                            std::string_view mailbox);

}  // namespace messenger_app::invite
