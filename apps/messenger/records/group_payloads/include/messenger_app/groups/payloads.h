// The four payloads of sender-key groups, each an 8-byte tag followed by one compact JSON
// record: owner snapshots and removal proposals (GroupCtrl), group messages (GroupMsg) and
// sender-key distributions (GroupDist); the records stored beside them (chain bindings,
// pending invites, owed snapshots); the recognisers that sort a decrypted plaintext, and the
// three parsers. Writers follow the field order below with no whitespace, because signatures
// are made over that exact text. Pure functions and plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/identity_public_key.h"

namespace messenger_app::groups {

inline constexpr size_t kTagSize = 8;
inline constexpr std::string_view kSnapshotTag{"\0TGRPK2\0", kTagSize};
inline constexpr std::string_view kProposalTag{"\0TGRPR2\0", kTagSize};
inline constexpr std::string_view kMessageTag{"\0TGRPM2\0", kTagSize};
inline constexpr std::string_view kDistributionTag{"\0TGRPD2\0", kTagSize};

inline constexpr std::string_view kLegacyGroupRefused =
    "Старый формат группы отвергнут: требуется группа v2";

// True when the plaintext begins with the first six bytes of any group tag, whatever its
// version digit: such a payload never reaches a chat, even when no parser takes it.
bool is_group_control(base::ByteView plaintext);

// GroupProtocol with kLegacyGroupRefused for a version-1 snapshot, message or distribution.
messaging::Result<void> reject_legacy(base::ByteView plaintext);

using messenger_crypto::IdentityPublicKey;
using Generation = std::array<uint8_t, 32>;

// One roster entry; on the wire an array of exactly three strings.
struct Member {
  std::string member_id;
  std::string member_mailbox;
  std::string role;  // "owner", "admin" or "member"
  bool operator==(const Member&) const = default;
};

// Field forms of the group records.
namespace forms {

// A member list: an array of member triples.
struct Members {
  static void write(wire_json::Writer& w, const std::vector<Member>& members);
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r,
                                                       std::vector<Member>& members);
};
inline constexpr Members members{};

// A set of texts: an array in ascending byte order without repeats; read in any order.
struct TextSet {
  static void write(wire_json::Writer& w, const std::set<std::string>& texts);
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r,
                                                       std::set<std::string>& texts);
};
inline constexpr TextSet text_set{};

}  // namespace forms

// The message body: standard base64 written with "=" padding and read only in that canonical
// form (non-zero leftover bits refuse it).
namespace ct_b64 {
void write(wire_json::Writer& w, const base::Bytes& bytes);
base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, base::Bytes& bytes);
struct Form {
  static void write(wire_json::Writer& w, const base::Bytes& bytes) { ct_b64::write(w, bytes); }
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, base::Bytes& bytes) {
    return ct_b64::read(r, bytes);
  }
};
inline constexpr Form form{};
}  // namespace ct_b64

// Mailbox id of a member → the identity keys of that member's devices.
using AuthorKeys = std::map<std::string, std::vector<IdentityPublicKey>>;

// An owner snapshot (`proposal` false, signed by the controlling device) or a removal
// proposal (`proposal` true, empty signature and author keys). Key and signature texts are
// unpadded standard base64, kept exactly as received.
struct GroupCtrl {
  static constexpr std::string_view kJsonName = "GroupCtrl";
  std::string signature;
  std::string controller;
  AuthorKeys author_keys;
  bool proposal = false;
  std::string group_id;
  std::string name;
  std::string owner_id;
  std::vector<Member> members;
  uint64_t epoch = 0;

  template <class V>
  void fields(V& v) {
    v("signature", signature);
    v("controller", controller);
    v("author_keys", author_keys);
    v("proposal", proposal);
    v("group_id", group_id);
    v("name", name);
    v("owner_id", owner_id);
    v("members", members, forms::members);
    v("epoch", epoch);
  }
  bool operator==(const GroupCtrl&) const = default;
};

// A group message as it travels to member mailboxes.
struct GroupMsg {
  static constexpr std::string_view kJsonName = "GroupMsg";
  uint16_t version = 2;
  std::string signer;
  Generation generation{};
  std::string signature;
  std::string group_id;
  std::string sender_mailbox;
  uint32_t index = 0;
  base::Bytes ct;  // 24-byte nonce, then the ciphertext

  template <class V>
  void fields(V& v) {
    v("version", version);
    v("signer", signer);
    v("generation", generation);
    v("signature", signature);
    v("group_id", group_id);
    v("sender_mailbox", sender_mailbox);
    v("index", index);
    v("ct", ct, ct_b64::form);
  }
  bool operator==(const GroupMsg&) const = default;
};

namespace v2 {

// Binds a sender chain to the device that owns it; a new chain gets a new generation.
struct ChainBinding {
  static constexpr std::string_view kJsonName = "ChainBinding";
  Generation generation{};
  IdentityPublicKey identity;

  template <class V>
  void fields(V& v) {
    v("generation", generation);
    v("identity", identity);
  }
  bool operator==(const ChainBinding&) const = default;
};

// An account's two identities, each signing that the other is the same account's: the
// "primary" one behind its account mailbox and the "request" one behind the request mailbox
// its private registration names. A member who pinned either key can then read what the
// other signs in a group.
struct IdentityBinding {
  static constexpr std::string_view kJsonName = "IdentityBinding";
  IdentityPublicKey primary;
  IdentityPublicKey request;
  std::string primary_signature;
  std::string request_signature;

  template <class V>
  void fields(V& v) {
    v("primary", primary);
    v("request", request);
    v("primary_signature", primary_signature);
    v("request_signature", request_signature);
  }
  bool operator==(const IdentityBinding&) const = default;
};

}  // namespace v2

// A sender-key distribution: the distributing device's current chain key and iteration.
// Move-only, since it holds the chain key.
struct GroupDist {
  static constexpr std::string_view kJsonName = "GroupDist";
  std::string signature;
  v2::ChainBinding binding;
  std::string group_id;
  std::string sender_mailbox;
  base::SecretBytes chain_key;  // 32 bytes in every distribution the parser accepts
  uint32_t iteration = 0;
  // Outside the signed bytes, as a reader that does not know the field drops it; it proves
  // itself.
  std::optional<v2::IdentityBinding> identity_binding;

  template <class V>
  void fields(V& v) {
    v("signature", signature);
    v("binding", binding);
    v("group_id", group_id);
    v("sender_mailbox", sender_mailbox);
    v("chain_key", chain_key);
    v("iteration", iteration);
    v("identity_binding", identity_binding, wire_json::omit_when_absent);
  }
  GroupDist clone() const;
  bool operator==(const GroupDist&) const = default;
};

// A snapshot of a group this profile has not joined, offered to the user.
struct PendingGroupInvite {
  static constexpr std::string_view kJsonName = "PendingGroupInvite";
  std::string group_id;
  std::string name;
  std::string owner_id;
  std::vector<Member> members;
  uint64_t epoch = 0;
  std::string sender;  // the peer whose one-to-one channel delivered the snapshot

  template <class V>
  void fields(V& v) {
    v("group_id", group_id);
    v("name", name);
    v("owner_id", owner_id);
    v("members", members, forms::members);
    v("epoch", epoch);
    v("sender", sender);
  }
  bool operator==(const PendingGroupInvite&) const = default;
};

namespace removal {

// A signed snapshot that some member mailboxes still have to receive.
struct Owed {
  static constexpr std::string_view kJsonName = "Owed";
  GroupCtrl snapshot;
  std::set<std::string> mailboxes;

  template <class V>
  void fields(V& v) {
    v("snapshot", snapshot);
    v("mailboxes", mailboxes, forms::text_set);
  }
  bool operator==(const Owed&) const = default;
};

// The members a group's snapshots have removed since this device knew the group (a member
// added again leaves it), the mailboxes of those the snapshot that dropped them has not
// reached yet, and, by mailbox, that snapshot as it was first sent to an untold one: the only
// snapshot it is ever sent, so that it learns nothing of the group after it left.
struct FormerMembers {
  static constexpr std::string_view kJsonName = "FormerMembers";
  std::vector<Member> members;
  std::set<std::string> untold;
  std::map<std::string, GroupCtrl> removals;

  template <class V>
  void fields(V& v) {
    v("members", members, forms::members);
    v("untold", untold, forms::text_set);
    v("removals", removals, wire_json::defaulted);
  }
  bool operator==(const FormerMembers&) const = default;
};

}  // namespace removal

// A JSON text read as one of these records, or nothing: the strict rules of the wire codec
// (every field, no key twice, unknown keys skipped, nesting at most 128 deep) with nothing but
// whitespace after the value.
template <class T>
std::optional<T> read_record(base::ByteView json) {
  auto parsed = wire_json::from_json<T>(json);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}
// A control's reader, owner keys and roster included, is large and several libraries read
// controls: it is compiled once, in payloads.cpp.
extern template std::optional<GroupCtrl> read_record<GroupCtrl>(base::ByteView json);

// What a well-formed snapshot offers; its signature, controller and author keys are dropped.
struct SnapshotOffer {
  std::string group_id;
  std::string name;
  std::string owner_id;
  std::vector<Member> members;
  uint64_t epoch = 0;
  bool operator==(const SnapshotOffer&) const = default;
};

// The parsers never say why they refused: a wrong tag and a refused record are alike.
// A "\0TGRPK2\0" payload whose GroupCtrl is not a proposal.
std::optional<SnapshotOffer> parse_group_control(base::ByteView plaintext);
// A "\0TGRPM2\0" payload; its version is checked by the verifier, not here.
std::optional<GroupMsg> parse_group_message(base::ByteView plaintext);
// A "\0TGRPD2\0" payload whose chain key is 32 bytes.
std::optional<GroupDist> parse_group_distribution(base::ByteView plaintext);

}  // namespace messenger_app::groups
