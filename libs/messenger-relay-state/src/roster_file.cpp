/*
 * Loads a signed list of member keys from a JSON file and hands it out only once the root key has
 * verified it. The text is parsed into a plain file record, its hex members are decoded into a
 * roster, and the signature is checked over bytes rebuilt from that roster, not over the file's
 * text. Each failure is returned as an error with a kind, which can be turned into a message.
 */
#include "messenger_relay_server/roster_file.h"

#include <algorithm>
#include <set>

#include "base/canonical.h"
#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_relay_server/read_file.h"

namespace messenger_relay_server::membership {

namespace {

namespace signatures = core_crypto::signatures;

struct RosterFileV1 {
  static constexpr std::string_view kJsonName = "RosterFileV1";
  uint64_t epoch = 0;
  std::vector<std::string> members;
  std::string sig;

  template <class V>
  void fields(V& v) {
    v("epoch", epoch);
    v("members", members);
    v("sig", sig);
  }
};

MembershipError malformed(std::string detail) {
  return {MembershipError::Kind::Malformed, std::move(detail)};
}

}  // namespace

// These are the bytes the root signature covers: epoch, member count, then the keys in file order.
// Changing the order, a width or a field makes existing signatures fail.
base::Bytes VerifiedRoster::canonical_bytes() const {
  base::CanonicalWriter out;
  out.u64(epoch).u32(uint32_t(members.size()));
  for (const auto& key : members) out.raw(key);
  return out.take();
}

bool VerifiedRoster::has_member(const IdentityKey& key) const {
  return std::ranges::find(members, key) != members.end();
}

std::string display(const MembershipError& error) {
  switch (error.kind) {
    case MembershipError::Kind::Unreadable:
      return "roster file unreadable: " + error.detail;
    case MembershipError::Kind::Malformed:
      return "roster file malformed: " + error.detail;
    case MembershipError::Kind::Signature:
      return "roster snapshot signature did not verify";
  }
  return error.detail;
}

std::optional<signatures::PublicKey> parse_root_pubkey(std::string_view text) {
  auto bytes = base::from_hex_fixed<signatures::kPublicKeySize>(text);
  if (!bytes) return std::nullopt;
  auto key = signatures::PublicKey::from_bytes(*bytes);
  if (!key) return std::nullopt;
  return *key;
}

base::Result<VerifiedRoster, MembershipError> load_verified_roster(
    const std::string& path, const signatures::PublicKey& root) {
  auto text = detail::read_file(path);
  if (!text) return base::fail(MembershipError{MembershipError::Kind::Unreadable, text.error()});
  auto file = wire_json::from_json<RosterFileV1>(std::string_view(*text));
  if (!file) return base::fail(malformed(wire_json::display(file.error())));

  VerifiedRoster roster;
  roster.epoch = file->epoch;
  std::set<IdentityKey> taken;
  for (const auto& member : file->members) {
    auto bytes = base::from_hex(member);
    if (!bytes) return base::fail(malformed("member key not hex"));
    // The length must be checked before the copy below, which writes into a fixed-size key and
    // does no bounds check of its own.
    if (bytes->size() != 32) return base::fail(malformed("member key is not 32 bytes"));
    IdentityKey key;
    std::ranges::copy(*bytes, key.begin());
    // Duplicates are found on the decoded bytes, so two different spellings of one key in the file
    // would still collide.
    if (!taken.insert(key).second) return base::fail(malformed("duplicate member key"));
    roster.members.push_back(key);
  }

  const MembershipError bad_signature{MembershipError::Kind::Signature, {}};
  auto sig = base::from_hex_fixed<signatures::kSignatureSize>(file->sig);
  // A signature that is not hex of the right length gets the same error as one that does not
  // verify, not the malformed kind.
  if (!sig) return base::fail(bad_signature);
  const auto& purpose = signatures::kRosterSnapshot;
  if (!root.verify(base::as_bytes(purpose.label), signatures::kVersion, purpose.purpose,
                   roster.canonical_bytes(), signatures::Signature::from_bytes(*sig))) {
    return base::fail(bad_signature);
  }
  return roster;
}

}  // namespace messenger_relay_server::membership
