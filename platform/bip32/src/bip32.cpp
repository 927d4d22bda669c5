/*
 * Derives secp256k1 private keys from a seed, step by step down a path. One HMAC-SHA512 helper
 * makes both the master key and the material for each child, and derive_path feeds indices, such
 * as those from parse_path, to derive_child in order. Bad input comes back as an Error, while a
 * failing HMAC or an invalid key given to public_key is fatal.
 */
#include "bip32/bip32.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

#include "secp256k1_shared/context.h"

namespace bip32 {
namespace {

// HMAC-SHA512 split into the left half (key or tweak) and the right half (chain code).
ExtendedPrivateKey hmac_split(base::ByteView key, base::ByteView data) {
  base::Secret<64> digest;
  unsigned int length = 0;
  if (!HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
            digest.data(), &length) ||
      length != 64)
    base::fatal("bip32: HMAC-SHA512 failed");
  ExtendedPrivateKey out;
  std::copy_n(digest.data(), 32, out.key.data());
  std::copy_n(digest.data() + 32, 32, out.chain_code.data());
  return out;
}

}  // namespace

std::string_view display(Error error) {
  switch (error) {
    case Error::SeedLength:
      return "seed must be 16 to 64 bytes";
    case Error::InvalidMaster:
      return "seed gives an invalid master key";
    case Error::InvalidChild:
      return "child key is invalid at this index";
    case Error::PathSyntax:
      return "malformed derivation path";
    case Error::PathIndexRange:
      return "path step must be below 2^31";
  }
  return "unknown BIP-32 error";
}

base::Result<ExtendedPrivateKey, Error> master_key(base::ByteView seed) {
  if (seed.size() < 16 || seed.size() > 64) return base::fail(Error::SeedLength);
  // The fixed text is the HMAC key and the seed is the message; changing either role or the text
  // would change the keys derived from existing seeds.
  auto master = hmac_split(base::as_bytes("Bitcoin seed"), seed);
  if (!secp256k1_ec_seckey_verify(secp256k1_shared::context(), master.key.data()))
    return base::fail(Error::InvalidMaster);
  return master;
}

base::Result<std::vector<uint32_t>, Error> parse_path(std::string_view path) {
  // A lone "m" is valid and gives an empty list, for which derive_path returns a copy of the root.
  if (path.empty() || path[0] != 'm') return base::fail(Error::PathSyntax);
  path.remove_prefix(1);
  std::vector<uint32_t> steps;
  // Each round consumes a slash, the digits and at most one hardening mark. Leftovers such as the
  // "x" of "m/1x" fail the slash check of the next round.
  while (!path.empty()) {
    if (path[0] != '/') return base::fail(Error::PathSyntax);
    path.remove_prefix(1);
    size_t digits = 0;
    while (digits < path.size() && path[digits] >= '0' && path[digits] <= '9') ++digits;
    // No empty step, no sign, no leading zero.
    if (digits == 0 || (digits > 1 && path[0] == '0')) return base::fail(Error::PathSyntax);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(path.data(), path.data() + digits, value);
    // On overflow from_chars leaves value at 0, so the range check alone would let a number beyond
    // 64 bits through.
    if (ec == std::errc::result_out_of_range || value >= kHardened)
      return base::fail(Error::PathIndexRange);
    if (ec != std::errc() || end != path.data() + digits) return base::fail(Error::PathSyntax);
    path.remove_prefix(digits);
    uint32_t step = static_cast<uint32_t>(value);
    if (!path.empty() && (path[0] == '\'' || path[0] == 'h')) {
      // The value is below 2^31, so the top bit is free: 84' becomes 0x80000054.
      step |= kHardened;
      path.remove_prefix(1);
    }
    steps.push_back(step);
  }
  return steps;
}

base::Result<ExtendedPrivateKey, Error> derive_child(const ExtendedPrivateKey& parent,
                                                     uint32_t index) {
  // Data: 0x00 ‖ key for a hardened step, the compressed public key otherwise; then the index.
  base::Secret<37> data;
  if (index & kHardened) {
    // Byte 0 is not written on this branch; the leading 0x00 is the buffer's initial content.
    std::copy_n(parent.key.data(), 32, data.data() + 1);
  } else {
    const auto point = public_key(parent.key);
    std::copy(point.begin(), point.end(), data.data());
  }
  // The index goes in big-endian: 0x80000001 fills bytes 33 to 36 with 80 00 00 01.
  for (int i = 0; i < 4; ++i) data.data()[33 + i] = static_cast<uint8_t>(index >> (24 - 8 * i));
  auto child = hmac_split(parent.chain_code.view(), data.view());
  // child key = tweak + parent key; the library refuses a tweak not below the order and a zero
  // sum.
  base::Secret<32> tweak = std::move(child.key);
  // The addition works in place, so it runs on a clone and the parent stays intact.
  // child.chain_code already holds its final value.
  child.key = parent.key.clone();
  if (!secp256k1_ec_seckey_tweak_add(secp256k1_shared::context(), child.key.data(), tweak.data()))
    return base::fail(Error::InvalidChild);
  return child;
}

base::Result<ExtendedPrivateKey, Error> derive_path(const ExtendedPrivateKey& root,
                                                    std::span<const uint32_t> path) {
  // Cloning leaves the root usable for further derivations.
  ExtendedPrivateKey current{root.key.clone(), root.chain_code.clone()};
  for (uint32_t step : path) current = TRY(derive_child(current, step));
  return current;
}

std::array<uint8_t, 33> public_key(const base::Secret<32>& private_key) {
  secp256k1_pubkey point;
  if (!secp256k1_ec_pubkey_create(secp256k1_shared::context(), &point, private_key.data()))
    base::fatal("bip32: public key of an invalid private key");
  std::array<uint8_t, 33> out{};
  // Holds the buffer's capacity on entry and the written size on return.
  size_t length = out.size();
  secp256k1_ec_pubkey_serialize(secp256k1_shared::context(), out.data(), &length, &point,
                                SECP256K1_EC_COMPRESSED);
  return out;
}

}  // namespace bip32
