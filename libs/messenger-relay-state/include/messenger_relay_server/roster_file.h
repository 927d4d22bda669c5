// A verified roster (members and epoch, from a root-signed roster file or a chain anchor), its
// canonical bytes, and the check of the operator's roster file against the roster root key.
// Plain values and pure functions, apart from reading the file; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"

namespace messenger_relay_server::membership {

using IdentityKey = std::array<uint8_t, 32>;

struct VerifiedRoster {
  std::vector<IdentityKey> members;  // in the source's order, no key twice
  uint64_t epoch = 0;

  // What the roster root key signs: the epoch (u64), the member count (its low 32 bits, u32),
  // then each key's 32 bytes, all big-endian; 12 + 32 * n bytes.
  base::Bytes canonical_bytes() const;
  bool has_member(const IdentityKey& key) const;
  bool operator==(const VerifiedRoster&) const = default;
};

// Why a roster file was refused.
struct MembershipError {
  enum class Kind : uint8_t { Unreadable, Malformed, Signature };
  Kind kind;
  std::string detail;  // the file system's or the JSON reader's text, or the member fault
  bool operator==(const MembershipError&) const = default;
};

// "roster file unreadable: {}", "roster file malformed: {}",
// "roster snapshot signature did not verify".
std::string display(const MembershipError& error);

// The 64 hex digits (either case) of a valid Ed25519 public key; nothing otherwise.
std::optional<core_crypto::signatures::PublicKey> parse_root_pubkey(std::string_view text);

// Reads the JSON file {"epoch", "members", "sig"} and checks, in order: every member key is 64
// hex digits of 32 bytes and none repeats (malformed), the signature is 128 hex digits and
// verifies under the root key over "tavrin-relay:v1:roster-snapshot", 0x01, 0x1F and the
// canonical bytes (signature).
base::Result<VerifiedRoster, MembershipError> load_verified_roster(
    const std::string& path, const core_crypto::signatures::PublicKey& root);

}  // namespace messenger_relay_server::membership
