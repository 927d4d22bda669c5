// RSABSSA-SHA384-PSS-Randomized (RFC 9474): prepare, blind, blind-sign, finalize and verify.
// The messages passed to blind, finalize and verify are prepared messages (randomizer || msg).
// Pure functions apart from the injected random source; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "blind_rsa/error.h"
#include "blind_rsa/keys.h"
#include "blind_rsa/random.h"

namespace blind_rsa {

inline constexpr size_t kRandomizerSize = 32;
inline constexpr size_t kSaltSize = 48;

using Randomizer = std::array<uint8_t, kRandomizerSize>;

struct Prepared {
  Randomizer randomizer;
  base::Bytes message;  // randomizer || msg
};

// The randomized preparation: 32 fresh bytes prefixed to the message.
Prepared prepare(base::ByteView msg, const RandomFill& random = os_random);
// randomizer || msg, for a randomizer that is already known (finalize and verify).
base::Bytes prepared_message(const Randomizer& randomizer, base::ByteView msg);

struct BlindingResult {
  base::Bytes blinded_message;  // modulus_size bytes, sent to the signer
  base::SecretBytes inverse;    // the inverse of the blinding factor, modulus_size bytes
};

// Draws the 48-byte PSS salt and then the blinding factor from `random`, in that order; the
// factor is read as modulus_size big-endian bytes, masked to the modulus bit length, and drawn
// again while it is 0 or not below n.
base::Result<BlindingResult, Error> blind(const PublicKey& key, base::ByteView prepared,
                                          const RandomFill& random = os_random);

// The signer's step: the raw RSA private operation on a blinded message, checked against the
// public key before it is returned.
base::Result<base::Bytes, Error> blind_sign(const SecretKey& key, base::ByteView blinded_message);

// Unblinds the signer's answer and returns the signature once it verifies.
base::Result<base::Bytes, Error> finalize(const PublicKey& key, base::ByteView prepared,
                                          base::ByteView blind_signature,
                                          const base::SecretBytes& inverse);

// RSASSA-PSS verification with SHA-384, MGF1-SHA-384 and a 48-byte salt.
base::Result<void, Error> verify(const PublicKey& key, base::ByteView prepared,
                                 base::ByteView signature);

}  // namespace blind_rsa
