// Hierarchical deterministic keys on secp256k1: the master key of a seed, private child
// derivation (hardened and normal) and derivation paths. Keys and chain codes live in wiping
// secrets; extended keys are never serialised here. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace bip32 {

enum class Error : uint8_t {
  SeedLength,      // a seed outside 16..64 bytes
  InvalidMaster,   // the seed's master key is zero or not below the group order
  InvalidChild,    // a child key that is zero or not below the group order: use the next index
  PathSyntax,      // not "m" followed by "/"-separated decimal steps, each optionally hardened
  PathIndexRange,  // a step of 2^31 or more
};

std::string_view display(Error error);

inline constexpr uint32_t kHardened = 0x80000000u;

struct ExtendedPrivateKey {
  base::Secret<32> key;
  base::Secret<32> chain_code;
};

base::Result<ExtendedPrivateKey, Error> master_key(base::ByteView seed);

// "m/84'/1'/0'/0/7": a hardened step is written with ' or h.
base::Result<std::vector<uint32_t>, Error> parse_path(std::string_view path);

base::Result<ExtendedPrivateKey, Error> derive_child(const ExtendedPrivateKey& parent,
                                                     uint32_t index);
base::Result<ExtendedPrivateKey, Error> derive_path(const ExtendedPrivateKey& root,
                                                    std::span<const uint32_t> path);

// The compressed (33-byte) public key of a valid private key.
std::array<uint8_t, 33> public_key(const base::Secret<32>& private_key);

}  // namespace bip32
